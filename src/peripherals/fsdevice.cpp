/* The file-system drive: a host directory served as a CBM disk unit.
 *
 * Every name that reaches a unit is resolved against the unit's directory
 * and its current subdirectory: absolute names are refused, and ".." may
 * climb only as far as the unit's directory.  Whatever is opened must also
 * stay below that directory when symbolic links are followed (existing
 * objects are checked with realpath, new files are created with O_EXCL and
 * O_NOFOLLOW in a parent that is checked the same way).  Each unit keeps its
 * own current directory, channels and status line. */
#include "peripherals/fsdevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/charset.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "peripherals/attach.h"
#include "peripherals/p00.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_command.h"

namespace {

// Units 8 to 11 are served; unit n keeps its state in units[n - FIRST_UNIT], so unit 9 uses
// units[1].
constexpr int FIRST_UNIT = 8;
constexpr int NUM_UNITS = 4;

// The KERNAL values tell the serial layer how a call went; the detailed DOS number travels
// separately, through set_status and the reply read from channel 15.
constexpr int KERNAL_OK = 0;
constexpr int KERNAL_FAIL = 2;
constexpr int KERNAL_EOF = 0x40;
constexpr uint8_t END_BYTE = 199; /* delivered with end of file */

// A zeroed channel has mode MODE_WRITE although nothing is open on it, so read, write and close
// also test fd or dir and don't rely on the mode alone.
enum { MODE_WRITE = 0, MODE_READ = 1, MODE_APPEND = 2, MODE_LISTING = 3 };
// These numbers index type_names and type_letters, so the order of the three lists must stay the
// same.
enum { TYPE_DEL = 0, TYPE_SEQ = 1, TYPE_PRG = 2, TYPE_USR = 3, TYPE_REL = 4 };

// make_entry_line copies exactly three characters of an entry, so each name here must be three
// letters long.
const char *const type_names[] = {"DEL", "SEQ", "PRG", "USR", "REL"};
// The letter becomes the first character of a P00 extension, for example 'P' in "GAME.P00".
const char type_letters[] = {'D', 'S', 'P', 'U', 'R'};

constexpr int COMMAND_MAX = 1024;

// One open object of a unit. At most one of fd and dir is set, and both null means the channel is
// free; fsdevice_open refuses a channel that has either. The mode keeps its value after a close.
struct fs_channel {
    FILE *fd;
    DIR *dir;
    int mode;
    std::string dir_path;       /* host path of the listed directory */
    std::vector<uint8_t> line;  /* the listing line being delivered */
    // Index of the next byte of line to deliver; once it reaches the size of the line,
    // fsdevice_read has the next line built.
    size_t line_pos;
    // Set when the closing bytes of the listing have been placed in line; end of file is answered
    // after those have been read as well.
    int eof;
    unsigned int address;       /* BASIC address of the next listing line */
    // The file type from the last open, which fsdevice_p00_create uses for its extension. A
    // listing overwrites it for each entry it examines.
    int type;
    // An empty pattern lets every name through. This one is compared with host names, the PETSCII
    // one with the names in P00 headers.
    std::string pattern;        /* listing pattern, ASCII */
    std::string pattern_petscii;
};

// State of one unit, zeroed at program start. Channel 15 has no fs_channel state in use: it works
// on status, reply and command instead.
struct fs_unit {
    fs_channel channels[SERIAL_MAX_CHANNELS];
    // The last DOS status. While it holds an error, set_status drops further errors, so the first
    // one is what the C64 gets to read.
    int status;
    std::string reply;
    size_t reply_pos;
    // Command bytes gather here through fsdevice_write and are carried out by fsdevice_flush,
    // which also sets the length back to zero.
    uint8_t command[COMMAND_MAX];
    int command_length;
    std::string cwd; /* current subdirectory below the unit's directory, "" at the top */
    /* Settings. */
    char *dir;
    // Nonzero makes listings show P00 files under the name in their header and lets an open find
    // them by that name.
    int convert_p00;
    // Nonzero makes a newly created file a P00 file; zero makes it a plain host file.
    int save_p00;
    // Nonzero keeps host objects that are not P00 files out of listings, reads, scratches and
    // renames.
    int hide_cbm;
};

fs_unit units[NUM_UNITS];

/* ------------------------------------------------------------------------ */
/* Settings */

int set_dir(registry_value value, intptr_t param)
{
    // A null text is stored as an empty one, which unit_root treats as no directory, so the unit
    // then refuses every path.
    const char *text = registry_as_str(value);
    misc_replace_string(&units[param].dir, text ? text : "");
    return 0;
}

int set_convert_p00(registry_value value, intptr_t param)
{
    units[param].convert_p00 = registry_as_int(value);
    return 0;
}

int set_save_p00(registry_value value, intptr_t param)
{
    units[param].save_p00 = registry_as_int(value);
    return 0;
}

int set_hide_cbm(registry_value value, intptr_t param)
{
    int v = registry_as_int(value);
    // Hiding is refused while conversion is off: no entry would be translated then, so
    // make_entry_line would skip them all and a listing would consist of its header and end mark.
    // The old setting stays in force.
    if (v == 1 && units[param].convert_p00 == 0)
        return -1;
    units[param].hide_cbm = v;
    return 0;
}

// The last field of an entry is the index into units, 0 to 3, and not the unit number. The setters
// use it without a range check, so a new entry must stay within NUM_UNITS.
const resource fsdevice_resources[] = {
    {"FSDevice8ConvertP00", RES_INTEGER, registry_int(1), &units[0].convert_p00, set_convert_p00, 0},
    {"FSDevice9ConvertP00", RES_INTEGER, registry_int(1), &units[1].convert_p00, set_convert_p00, 1},
    {"FSDevice10ConvertP00", RES_INTEGER, registry_int(1), &units[2].convert_p00, set_convert_p00, 2},
    {"FSDevice11ConvertP00", RES_INTEGER, registry_int(1), &units[3].convert_p00, set_convert_p00, 3},
    {"FSDevice8Dir", RES_STRING, registry_str("."), &units[0].dir, set_dir, 0},
    {"FSDevice9Dir", RES_STRING, registry_str("."), &units[1].dir, set_dir, 1},
    {"FSDevice10Dir", RES_STRING, registry_str("."), &units[2].dir, set_dir, 2},
    {"FSDevice11Dir", RES_STRING, registry_str("."), &units[3].dir, set_dir, 3},
    {"FSDevice8SaveP00", RES_INTEGER, registry_int(1), &units[0].save_p00, set_save_p00, 0},
    {"FSDevice9SaveP00", RES_INTEGER, registry_int(1), &units[1].save_p00, set_save_p00, 1},
    {"FSDevice10SaveP00", RES_INTEGER, registry_int(1), &units[2].save_p00, set_save_p00, 2},
    {"FSDevice11SaveP00", RES_INTEGER, registry_int(0), &units[3].save_p00, set_save_p00, 3},
    {"FSDevice8HideCBMFiles", RES_INTEGER, registry_int(0), &units[0].hide_cbm, set_hide_cbm, 0},
    {"FSDevice9HideCBMFiles", RES_INTEGER, registry_int(0), &units[1].hide_cbm, set_hide_cbm, 1},
    {"FSDevice10HideCBMFiles", RES_INTEGER, registry_int(0), &units[2].hide_cbm, set_hide_cbm, 2},
    {"FSDevice11HideCBMFiles", RES_INTEGER, registry_int(0), &units[3].hide_cbm, set_hide_cbm, 3},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// Here the parameter is the real unit number, 8 to 11, unlike in the resource setters, because
// fsdevice_set_host_dir does the subtraction. The added slash is harmless to join, which does not
// put in a second one.
int option_fs_dir(const char *argument, intptr_t unit)
{
    std::string dir = argument ? argument : "";
    dir += "/";
    fsdevice_set_host_dir(dir.c_str(), static_cast<unsigned int>(unit));
    return 0;
}

const cmdline_entry fsdevice_options[] = {
    {"-fs8", CMDLINE_CALL_FUNCTION, 1, option_fs_dir, 8, nullptr, 0, "<name>",
     "Use <name> as directory for file system device #8"},
    {"-fs9", CMDLINE_CALL_FUNCTION, 1, option_fs_dir, 9, nullptr, 0, "<name>",
     "Use <name> as directory for file system device #9"},
    {"-fs10", CMDLINE_CALL_FUNCTION, 1, option_fs_dir, 10, nullptr, 0, "<name>",
     "Use <name> as directory for file system device #10"},
    {"-fs11", CMDLINE_CALL_FUNCTION, 1, option_fs_dir, 11, nullptr, 0, "<name>",
     "Use <name> as directory for file system device #11"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

/* ------------------------------------------------------------------------ */
/* Units, status */

/* The unit a vdrive record belongs to. */
fs_unit *unit_of(vdrive *vd)
{
    // A null record or a unit outside 8 to 11 gives null; the callers turn that into a failure or
    // do nothing.
    if (!vd || vd->unit < FIRST_UNIT || vd->unit >= FIRST_UNIT + NUM_UNITS)
        return nullptr;
    return &units[vd->unit - FIRST_UNIT];
}

// Sets the status number and builds the reply that channel 15 will deliver from its first byte.
// Callers that finish an operation well pass CBMDOS_IPE_OK, which also clears an older error.
void set_status(fs_unit *u, int number, vdrive *vd = nullptr)
{
    // The first error wins: a later nonzero number is dropped until the status goes back to zero,
    // by a success, by closing channel 15 or by reading the reply to its end. The version message
    // does not count as an error here.
    if (number != 0 && u->status != 0 && u->status != CBMDOS_IPE_DOS_VERSION)
        return;
    u->status = number;
    u->reply_pos = 0;
    // The answer to a memory read is raw bytes without number, text or carriage return. It may
    // contain zeros, which is why the reply is delivered by its size and not up to a terminator.
    if (number == CBMDOS_IPE_MEMORY_READ) {
        u->reply.clear();
        if (vd)
            for (int i = 0; i < vd->mem_length && i < static_cast<int>(sizeof vd->mem_buffer); i++)
                u->reply += static_cast<char>(vd->mem_buffer[i]);
        return;
    }
    const char *text =
        number == CBMDOS_IPE_DOS_VERSION ? "MERO FS DRIVER V2.0" : vdrive_command_errortext(number);
    char line[128];
    // The two trailing fields stay 00, since a host directory has no track or sector to report.
    // The carriage return ends the line for the C64.
    snprintf(line, sizeof line, "%02d,%s,00,00\r", number, text);
    u->reply = line;
    if (number != 0 && number != CBMDOS_IPE_DOS_VERSION)
        log_info(LOG_PLAIN, "Fsdevice: ERR = %02d, %s", number, text);
}

/* Sets the DOS status and answers the Kernal failure. */
int fail(fs_unit *u, int number)
{
    set_status(u, number);
    return KERNAL_FAIL;
}

/* ------------------------------------------------------------------------ */
/* Paths that stay inside the unit's directory */

/* The unit's directory, or empty when it has none. */
std::string unit_root(const fs_unit *u)
{
    // Null and empty are treated alike. real_inside fails on an empty root, so no object can be
    // opened through such a unit.
    if (!u->dir || !*u->dir)
        return "";
    return u->dir;
}

// Adds a slash only where one is missing: "/tmp" and "/tmp/" with "a" both give "/tmp/a". An empty
// name returns dir itself, which is how the empty relative path comes to mean the unit's
// directory. An empty dir would give the absolute "/a", so callers depend on the checks that
// refuse an empty root.
std::string join(const std::string &dir, const std::string &name)
{
    if (name.empty())
        return dir;
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

/* Resolves name against the unit's current subdirectory, lexically: the
 * result is a relative path below the unit's directory ("" for the
 * directory itself).  false for an absolute name or one that climbs out. */
bool resolve_relative(const fs_unit *u, const std::string &name, std::string *rel)
{
    if (!name.empty() && name[0] == '/')
        return false;
    std::vector<std::string> parts;
    // The lambda is run first on cwd and then on name, pushing onto the same stack, so ".." in the
    // name can take away parts of cwd. With cwd "games/new", the name "../old" gives "games/old",
    // while "../../.." finds the stack empty and fails.
    auto push_components = [&parts](const std::string &path) {
        size_t start = 0;
        // The comparison admits start equal to the size: that round sees an empty part, skips it
        // and moves start past the end, which ends the loop. Empty text and a trailing slash need
        // no case of their own.
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos)
                slash = path.size();
            std::string part = path.substr(start, slash - start);
            start = slash + 1;
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                // Nothing left to remove means the name would climb above the unit's directory.
                // The whole name is refused even if later parts would lead back in.
                if (parts.empty())
                    return false;
                parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
        return true;
    };
    if (!push_components(u->cwd) || !push_components(name))
        return false;
    // The parts are joined without leading, trailing or double slashes, the form cwd is kept in.
    // The caller's string is not touched when the function has failed before this point.
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    *rel = out;
    return true;
}

/* Whether the real location of path is the unit's directory or below it. */
bool real_inside(const fs_unit *u, const std::string &path)
{
    std::string root = unit_root(u);
    if (root.empty())
        return false;
    char real_root[PATH_MAX], real_path[PATH_MAX];
    // realpath resolves links and needs the object to exist, so a missing path counts as not
    // inside. A file about to be created must therefore be checked through its parent directory.
    if (!realpath(root.c_str(), real_root) || !realpath(path.c_str(), real_path))
        return false;
    size_t n = strlen(real_root);
    if (strncmp(real_root, real_path, n) != 0)
        return false;
    // A common prefix is not enough: with root "/srv/c64" the path "/srv/c64x/a" shares all eight
    // characters, but the next one is 'x' and not a slash or the end. The root "/" is a case of
    // its own, because its slash is already part of the prefix.
    return real_path[n] == 0 || real_path[n] == '/' || (n == 1 && real_root[0] == '/');
}

// For example "/srv/a" gives "/srv", "/a" gives "/" and a name without a slash gives ".".
std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

/* The host path of a name for the unit; false when it would leave the
 * unit's directory or the unit has none.  The parent directory's real
 * location is checked; the object itself is checked by its user. */
bool host_path(const fs_unit *u, const std::string &name, std::string *path)
{
    std::string rel, root = unit_root(u);
    if (root.empty() || !resolve_relative(u, name, &rel))
        return false;
    *path = join(root, rel);
    // The unit's directory is checked itself, as its parent lies outside. For other names the
    // parent is checked, so the last element may be missing but the directories before it must
    // exist.
    if (rel.empty())
        return real_inside(u, *path);
    return real_inside(u, parent_of(*path));
}

/* The unit's current directory. */
std::string current_dir(const fs_unit *u) { return join(unit_root(u), u->cwd); }

/* lstat-free existence test that does not follow a final link. */
bool exists_nofollow(const std::string &path)
{
    struct stat st;
    // A dangling symbolic link counts as existing, so creating or renaming treats its name as
    // taken.
    return lstat(path.c_str(), &st) == 0;
}

/* Opens an existing regular file for reading when its real location stays
 * inside the unit's directory. */
FILE *open_existing(const fs_unit *u, const std::string &path, const char *mode)
{
    struct stat st;
    // stat follows links, so a link to a regular file is accepted as long as its target lies
    // inside the unit's directory. Directories, devices and pipes are turned away before fopen,
    // which could block on a pipe.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !real_inside(u, path))
        return nullptr;
    return fopen(path.c_str(), mode);
}

/* Opens an existing regular file for writing and empties it, for a save
 * that replaces it: never through a symbolic link, and only when the object
 * opened is the regular file that was checked. */
FILE *open_truncated(const fs_unit *u, const std::string &path)
{
    struct stat before, after;
    // lstat looks at the name itself, so a symbolic link is not a regular file here and is
    // refused.
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || !real_inside(u, path))
        return nullptr;
    // O_TRUNC is left out on purpose of order: nothing may be emptied until fstat has shown which
    // object was opened.
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    // Device and inode number together identify a file; if the name was given to another object
    // between lstat and open, they differ. ftruncate stands last in the chain, so it runs only
    // after the other tests have passed.
    if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose will close both. If fdopen fails, the
    // descriptor is still ours and has to be closed here.
    FILE *f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

/* Creates a new file; never through a symbolic link, never over an existing
 * object. */
FILE *create_new(const std::string &path)
{
    // O_EXCL makes the existence test and the creation one step, so a file that appeared after an
    // earlier check is not overwritten. The process's umask reduces the 0666.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

DIR *open_dir_inside(const fs_unit *u, const std::string &path)
{
    // opendir follows symbolic links, so the real location has to be checked first.
    if (!real_inside(u, path))
        return nullptr;
    return opendir(path.c_str());
}

/* Letter case does not matter between C64 names and host names: the C64's
 * ordinary letters arrive as lower-case ASCII, and a host file may be
 * called "GAME" or "Game". */
char fold_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both strings must end together: "GAME" equals "game", but "game" does not equal "game2".
bool same_ignoring_case(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (fold_case(a[i]) != fold_case(b[i]))
            return false;
    return i == a.size() && !b[i];
}

/* The host path of an object named like the last element of path whatever
 * the case of its letters: path itself when it exists, else the first
 * entry of its directory whose name differs only in case, else path. */
std::string match_case(const fs_unit *u, const std::string &path)
{
    // An exact spelling wins over one that differs in case, so "game" and "GAME" can both be
    // reached when both exist.
    if (exists_nofollow(path))
        return path;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = open_dir_inside(u, dir);
    if (!d)
        return path;
    // When no entry fits, the path comes back as it was asked for, so a caller that creates a file
    // uses the given spelling. When several entries fit, the one readdir delivers first is taken,
    // and that order is not fixed.
    std::string found = path;
    while (struct dirent *e = readdir(d)) {
        if (same_ignoring_case(name, e->d_name)) {
            found = join(dir, e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

/* A host name as the listing shows it: letters of either case become the
 * C64's ordinary letters. */
uint8_t host_char_to_petscii(char c)
{
    return charset_ascii_to_petscii(static_cast<unsigned char>(fold_case(c)));
}

/* ------------------------------------------------------------------------ */
/* P00 files */

/* Translates a host name of directory dir (name buffer of at least 17
 * bytes; the translated name replaces it). */
bool translate_in(const fs_unit *u, const std::string &dir, char *name, fs_channel *ch)
{
    // On success name holds the CBM name from the header and ch, if given, the type from the
    // extension: "GAME.P00" may turn into "MY GAME". On failure both are left unchanged, so the
    // caller can go on with the host name.
    int type = p00_type_from_name(name);
    if (type < 0)
        return false;
    FILE *f = open_existing(u, join(dir, name), "rb");
    if (!f)
        return false;
    char cbm_name[P00_NAME_LENGTH + 1];
    int rc = p00_load_header(f, cbm_name, nullptr);
    fclose(f);
    if (rc < 0)
        return false;
    cbm_name[P00_NAME_LENGTH] = 0;
    strcpy(name, cbm_name);
    if (ch)
        ch->type = type;
    return true;
}

// Searches the unit's current directory for the first P00 file whose header name matches, and
// hands it back open; the caller must close it. A directory part in name is not followed. The path
// is set only when a file is found.
FILE *p00_search_unit(const fs_unit *u, const char *name, int length, std::string *path_out)
{
    std::string dir = current_dir(u);
    DIR *d = open_dir_inside(u, dir);
    if (!d)
        return nullptr;
    // The copy supplies the terminator the matching function needs; name itself is used by length
    // alone.
    std::string pattern(name, static_cast<size_t>(length));
    FILE *found = nullptr;
    while (struct dirent *e = readdir(d)) {
        // The extension is tested first, so files that cannot be P00 files are not opened.
        if (p00_type_from_name(e->d_name) < 0)
            continue;
        std::string path = join(dir, e->d_name);
        FILE *f = open_existing(u, path, "rb");
        if (!f)
            continue;
        char cbm_name[P00_NAME_LENGTH + 1];
        if (p00_load_header(f, cbm_name, nullptr) == 0) {
            cbm_name[P00_NAME_LENGTH] = 0;
            if (fsdevice_p00_name_matches(pattern.c_str(), cbm_name)) {
                // Leaving the loop here skips the fclose below, which keeps the matching file open
                // for the caller.
                found = f;
                *path_out = path;
                break;
            }
        }
        fclose(f);
    }
    closedir(d);
    return found;
}

/* The lowest free P00 host name of the base name and type; empty when all
 * hundred are taken. */
std::string free_p00_name(const std::string &dir, const char *base, int type)
{
    // With "GAME.P00" and "GAME.P01" taken, the result is "GAME.P02". The name is only found free,
    // not reserved; create_new fails if something else takes it in the meantime.
    for (int n = 0; n < 100; n++) {
        char name[32];
        snprintf(name, sizeof name, "%s.%c%02d", base, type_letters[type], n);
        std::string path = join(dir, name);
        if (!exists_nofollow(path))
            return path;
    }
    return "";
}

/* Writes the header of a P00 file of the CBM name (at most 16 bytes used)
 * at the file's position. */
bool write_p00_header(FILE *f, const char *name, int length)
{
    // The initialiser zeroes the bytes after the eight of the signature, so a short name is padded
    // with zeros: "AB" leaves fourteen of them in the sixteen-byte name field. The name starts at
    // offset 8, where command_rename also writes.
    unsigned char header[P00_HEADER_SIZE] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
    if (length > P00_NAME_LENGTH)
        length = P00_NAME_LENGTH;
    if (length > 0)
        memcpy(header + 8, name, static_cast<size_t>(length));
    return fwrite(header, sizeof header, 1, f) == 1;
}

// Makes a P00 file that holds only its header and closes it again; fsdevice_open then reopens it
// to append the data. Returns 0, or 1 when no name is free or the file cannot be made.
int p00_create_unit(const fs_unit *u, const char *name, int length, std::string *path, int type)
{
    char base[P00_NAME_LENGTH + 1];
    if (length > P00_NAME_LENGTH)
        length = P00_NAME_LENGTH;
    fsdevice_p00_host_name(name, length, base);
    std::string dir = current_dir(u);
    // create_new guards the last element of the path only, so the directory has to be checked
    // here.
    if (!real_inside(u, dir))
        return 1;
    *path = free_p00_name(dir, base, type);
    if (path->empty())
        return 1;
    FILE *f = create_new(*path);
    if (!f)
        return 1;
    bool ok = write_p00_header(f, name, length);
    // The header may still be in the stream's buffer until fclose, so a full disk can show up at
    // this point and must count as a failure.
    if (fclose(f) != 0)
        ok = false;
    return ok ? 0 : 1;
}

bool has_wildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

/* Host wildcard match of the drive's file names. */
bool host_name_matches(const char *pattern, const char *name)
{
    size_t nlen = strlen(name);
    for (size_t i = 0; pattern[i]; i++) {
        // The first '*' accepts whatever is left of the name, and pattern text after it is
        // ignored: "ga*x" matches "game".
        if (pattern[i] == '*')
            return true;
        if (pattern[i] == '?')
            continue;
        if (i >= nlen || fold_case(pattern[i]) != fold_case(name[i]))
            return false;
    }
    // The loop has compared the pattern but not looked for surplus characters in the name: "ab"
    // must not match "abc", and here 2 >= 3 is false.
    return strlen(pattern) >= nlen;
}

// Finds the first plain host file in the current directory that fits the pattern. P00 files are
// passed over, since p00_search_unit looks for them by header name. Without a match the caller's
// path is not changed.
bool find_wildcard_unit(const fs_unit *u, const char *pattern, std::string *path)
{
    std::string dir = current_dir(u);
    DIR *d = open_dir_inside(u, dir);
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (!host_name_matches(pattern, e->d_name))
            continue;
        /* Only a regular file inside the unit's directory can be loaded:
         * ".", ".." and subdirectories match "*" too, and taking one of
         * them made the load fail (or fall back to some P00 file) although
         * a plain file matched as well. */
        std::string candidate = join(dir, e->d_name);
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !real_inside(u, candidate))
            continue;
        char name[PATH_MAX];
        snprintf(name, sizeof name, "%s", e->d_name);
        // Names longer than 16 bytes are taken as plain without trying a translation, the same
        // limit make_entry_line uses.
        if (strlen(name) >= P00_NAME_LENGTH + 1 || !translate_in(u, dir, name, nullptr)) {
            *path = candidate;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

/* ------------------------------------------------------------------------ */
/* Listing */

void put_word(std::vector<uint8_t> &v, unsigned int word)
{
    // Low byte first, as the 6502 stores addresses: 0x0401 becomes 01 04.
    v.push_back(static_cast<uint8_t>(word & 0xff));
    v.push_back(static_cast<uint8_t>(word >> 8));
}

/* Sets the line's link (bytes at offset) to the address after it. */
void finish_line(fs_channel *ch, size_t link_offset)
{
    // The zero ends the BASIC line and belongs to its length. For a header with a path of up to 16
    // characters the line then has 32 bytes, of which 30 count from the link at offset 2, so the
    // address goes from 0x0401 to 0x041F and the link bytes are 1F 04.
    ch->line.push_back(0);
    ch->address += static_cast<unsigned int>(ch->line.size() - link_offset);
    ch->line[link_offset] = static_cast<uint8_t>(ch->address & 0xff);
    ch->line[link_offset + 1] = static_cast<uint8_t>(ch->address >> 8);
}

// Builds the first line of a listing, which fsdevice_read delivers like the later ones. It alone
// starts with the two bytes of the load address, which is why its link is at offset 2 and not 0.
void make_header(fs_channel *ch, const std::string &shown_path)
{
    ch->line.clear();
    ch->line_pos = 0;
    ch->address = 0x0401;
    put_word(ch->line, 0x0401);
    put_word(ch->line, 0); /* link */
    put_word(ch->line, 0); /* line number */
    ch->line.push_back(0x12);
    ch->line.push_back('"');
    size_t count = 0;
    for (char c : shown_path) {
        ch->line.push_back(host_char_to_petscii(c));
        count++;
    }
    // One count serves both paddings: to 16 inside the quotes and on to 22 behind them. The path
    // "/tmp" gets 12 blanks inside and 6 outside; a path of 22 characters or more gets none and
    // makes the line longer.
    for (; count < 16; count++)
        ch->line.push_back(' ');
    ch->line.push_back('"');
    for (; count < 22; count++)
        ch->line.push_back(' ');
    finish_line(ch, 2);
}

/* The listing's own pattern rule ('*' followed by a character skips to that
 * character without backtracking).  With fold, letters match in either case
 * (host names); without, byte for byte (the CBM names of P00 files). */
bool listing_matches(const std::string &pattern, const char *name, bool fold = false)
{
    auto same = [fold](char a, char b) { return fold ? fold_case(a) == fold_case(b) : a == b; };
    if (pattern.empty())
        return true;
    if (!*name)
        return false;
    size_t p = 0, n = 0, nlen = strlen(name);
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '*') {
            if (p + 1 == pattern.size())
                return true;
            char next = pattern[p + 1];
            // Stops at the first fitting character and does not come back. "a*e" matches "apple",
            // as the search goes from index 1 to 4 and the 'e' ends the name. It does not match
            // "aeae": the search stops at index 1 and "ae" is left over.
            while (n < nlen && !same(name[n], next))
                n++;
            if (n == nlen)
                return false;
            p++;
            continue;
        }
        if (n >= nlen)
            return false;
        if (c != '?' && !same(c, name[n]))
            return false;
        p++;
        n++;
    }
    // Without a closing '*' the pattern has to use up the whole name.
    return n == nlen;
}

// Reads entries until one passes the filters and turns it into one BASIC line whose line number is
// the size in blocks. At the end of the directory it builds the end mark instead. It leaves at
// least two bytes in line, which fsdevice_read relies on when it takes the first one at once.
void make_entry_line(fs_unit *u, fs_channel *ch)
{
    ch->line.clear();
    ch->line_pos = 0;
    for (;;) {
        struct dirent *e = readdir(ch->dir);
        if (!e) {
            // A link of zero ends a BASIC program. The flag set with it makes the read after these
            // two bytes answer end of file.
            ch->line.push_back(0);
            ch->line.push_back(0);
            ch->eof = 1;
            return;
        }
        std::string host_name = e->d_name;
        // Plain files have no CBM type and are shown as PRG; translate_in replaces this with the
        // type of a P00 file.
        ch->type = TYPE_PRG;
        char name[P00_NAME_LENGTH + 1] = {0};
        bool translated = false;
        // The length test also protects the strcpy, as name has room for 16 characters and the
        // terminator.
        if (u->convert_p00 && host_name.size() <= P00_NAME_LENGTH) {
            strcpy(name, host_name.c_str());
            translated = translate_in(u, ch->dir_path, name, ch);
        }
        // Subdirectories, "." and ".." are never translated, so they disappear from the listing
        // too.
        if (!translated && u->hide_cbm)
            continue;
        // A header name is PETSCII and is compared byte for byte; a host name is compared with the
        // ASCII pattern in either case.
        if (translated ? !listing_matches(ch->pattern_petscii, name)
                       : !listing_matches(ch->pattern, host_name.c_str(), true))
            continue;

        std::string path = join(ch->dir_path, host_name);
        struct stat st;
        unsigned int blocks = 0;
        bool is_dir = false;
        if (stat(path.c_str(), &st) == 0) {
            // A CBM block holds 254 bytes of data, and a part of one counts in full: 254 bytes
            // give 1 block, 255 give 2 and an empty file 0. If stat fails, the entry is still
            // listed with 0 blocks.
            blocks = static_cast<unsigned int>((static_cast<unsigned long long>(st.st_size) + 253) / 254);
            is_dir = S_ISDIR(st.st_mode);
        }
        size_t link = ch->line.size();
        put_word(ch->line, 0);
        put_word(ch->line, blocks & 0xffff);
        size_t text_start = ch->line.size();
        // LIST prints the block count in front of this text, so fewer digits need more blanks to
        // keep the names in one column: 5 blocks get three, 50 get two and 500 get one.
        int blanks = blocks < 10 ? 3 : blocks < 100 ? 2 : blocks < 1000 ? 1 : 0;
        ch->line.insert(ch->line.end(), static_cast<size_t>(blanks), ' ');
        ch->line.push_back('"');
        size_t name_length;
        if (translated) {
            name_length = strlen(name);
            ch->line.insert(ch->line.end(), name, name + name_length);
        } else {
            name_length = host_name.size();
            for (char c : host_name)
                ch->line.push_back(host_char_to_petscii(c));
        }
        ch->line.push_back('"');
        // Name and blanks together fill 17 places, so the types line up; a longer name pushes its
        // type to the right.
        if (name_length < 17)
            ch->line.insert(ch->line.end(), 17 - name_length, ' ');
        const char *type = is_dir ? "DIR" : type_names[ch->type];
        ch->line.insert(ch->line.end(), type, type + 3);
        // The text is filled to 27 bytes. A four-letter name with a one-digit size has 3 + 1 + 4 +
        // 1 + 13 + 3 = 25, so two blanks follow.
        while (ch->line.size() - text_start < 27)
            ch->line.push_back(' ');
        finish_line(ch, link);
        return;
    }
}

// Splits the name into directory and pattern: "games/a*" lists what fits "a*" in "games", while
// "games" lists that directory in full. An empty directory part means the unit's current
// directory. Nothing in the channel's listing state changes if the directory cannot be opened.
int open_listing(fs_unit *u, fs_channel *ch, const std::string &ascii_name, const std::string &petscii_name)
{
    std::string dir_name, pattern, pattern_petscii;
    size_t slash = ascii_name.rfind('/');
    std::string last = slash == std::string::npos ? ascii_name : ascii_name.substr(slash + 1);
    if (has_wildcard(last)) {
        pattern = last;
        // The position found in the ASCII text is used for the PETSCII one too, which works
        // because both have the same length byte for byte.
        pattern_petscii = slash == std::string::npos ? petscii_name : petscii_name.substr(slash + 1);
        dir_name = slash == std::string::npos ? "" : ascii_name.substr(0, slash);
    } else {
        dir_name = ascii_name;
    }
    std::string path;
    DIR *d = nullptr;
    if (host_path(u, dir_name, &path))
        d = open_dir_inside(u, path);
    // The spelling as given is tried first, and then the same name with its capital letters made
    // small.
    if (!d) {
        std::string lower = dir_name;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (host_path(u, lower, &path))
            d = open_dir_inside(u, path);
    }
    if (!d)
        return fail(u, CBMDOS_IPE_NOT_FOUND);
    // The channel now owns the open directory, and fsdevice_close has to close it. The first entry
    // is read only after the header has been delivered.
    ch->dir = d;
    ch->dir_path = path;
    ch->pattern = pattern;
    ch->pattern_petscii = pattern_petscii;
    ch->eof = 0;
    ch->mode = MODE_LISTING;
    make_header(ch, path);
    set_status(u, CBMDOS_IPE_OK);
    return KERNAL_OK;
}

/* ------------------------------------------------------------------------ */
/* Commands */

int errno_status(int permission, int otherwise)
{
    // Reads errno, so it has to be called straight after the failed call, before anything else can
    // change it.
    return (errno == EPERM || errno == EACCES || errno == EROFS) ? permission : otherwise;
}

// Moves the unit to another subdirectory. cwd is assigned after all checks, so a failed command
// leaves the unit where it was.
int command_cd(fs_unit *u, const std::string &arg)
{
    std::string rel;
    if (!resolve_relative(u, arg, &rel))
        return CBMDOS_IPE_NOT_FOUND;
    std::string path = join(unit_root(u), rel);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno_status(CBMDOS_IPE_PERMISSION, CBMDOS_IPE_NOT_FOUND);
    if (!S_ISDIR(st.st_mode) || !real_inside(u, path))
        return CBMDOS_IPE_NOT_FOUND;
    // Search permission is what allows names below the directory to be opened, so it is tested
    // before moving in.
    if (access(path.c_str(), X_OK) != 0)
        return CBMDOS_IPE_PERMISSION;
    // The resolved path is stored and not the argument: ".." given in "a/b" leaves "a". Later
    // names can thus be resolved against a cwd free of "..".
    u->cwd = rel;
    return CBMDOS_IPE_OK;
}

int command_md(fs_unit *u, const std::string &arg)
{
    std::string path;
    if (!host_path(u, arg, &path))
        return CBMDOS_IPE_NOT_FOUND;
    if (mkdir(path.c_str(), 0770) == 0)
        return CBMDOS_IPE_OK;
    // This covers any object of that name, not just a directory.
    if (errno == EEXIST)
        return CBMDOS_IPE_FILE_EXISTS;
    if (errno == EACCES || errno == EPERM || errno == EROFS)
        return CBMDOS_IPE_PERMISSION;
    if (errno == ENOENT)
        return CBMDOS_IPE_NOT_FOUND;
    return CBMDOS_IPE_INVAL;
}

int command_rd(fs_unit *u, const std::string &arg)
{
    std::string path, rel;
    // An empty relative path is the unit's own directory, which must not be removed, for example
    // by ".." from a first-level subdirectory.
    if (!resolve_relative(u, arg, &rel) || rel.empty() || !host_path(u, arg, &path))
        return CBMDOS_IPE_NOT_FOUND;
    if (rmdir(path.c_str()) == 0)
        return CBMDOS_IPE_OK;
    return errno_status(CBMDOS_IPE_PERMISSION, CBMDOS_IPE_NOT_EMPTY);
}

// Deletes one object per command. P00 files are looked up by their CBM name first; only if none
// matches is the argument taken as a host name, in either case.
int command_scratch(fs_unit *u, const std::string &ascii_arg, const std::string &petscii_arg)
{
    std::string path;
    FILE *f = p00_search_unit(u, petscii_arg.c_str(), static_cast<int>(petscii_arg.size()), &path);
    if (f) {
        fclose(f);
    } else {
        if (u->hide_cbm)
            return CBMDOS_IPE_NOT_FOUND;
        if (!host_path(u, ascii_arg, &path))
            return CBMDOS_IPE_NOT_FOUND;
        path = match_case(u, path);
        struct stat st;
        // Directories are left to the rd command. lstat does not follow a link, so a link to a
        // directory passes, and unlink then removes the link and not its target.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return CBMDOS_IPE_NOT_FOUND;
    }
    if (unlink(path.c_str()) != 0)
        return errno_status(CBMDOS_IPE_PERMISSION, CBMDOS_IPE_NOT_FOUND);
    return CBMDOS_IPE_DELETED;
}

// The argument has the form "new=old". A P00 file gets the new name in its header and, if needed,
// a new host name; another object is simply renamed on the host.
int command_rename(fs_unit *u, const std::string &ascii_arg, const std::string &petscii_arg)
{
    size_t eq = ascii_arg.find('=');
    if (eq == std::string::npos)
        return CBMDOS_IPE_SYNTAX;
    std::string new_ascii = ascii_arg.substr(0, eq), old_ascii = ascii_arg.substr(eq + 1);
    // The position of '=' in the ASCII text is valid for the PETSCII text as well: in "new=old" it
    // is 3 in both.
    std::string new_petscii = petscii_arg.substr(0, eq), old_petscii = petscii_arg.substr(eq + 1);

    std::string old_path;
    FILE *f = p00_search_unit(u, old_petscii.c_str(), static_cast<int>(old_petscii.size()), &old_path);
    if (f) {
        fclose(f);
        // All 16 bytes are written, so the zeros wipe out the rest of a longer old name. There is
        // no terminator, as the field in the file needs none.
        char name[P00_NAME_LENGTH] = {0};
        memcpy(name, new_petscii.data(), std::min(new_petscii.size(), sizeof name));
        int fd = open(old_path.c_str(), O_WRONLY | O_NOFOLLOW);
        if (fd < 0)
            return CBMDOS_IPE_NOT_FOUND;
        // Offset 8 is the name field behind the signature. pwrite changes just these bytes and
        // leaves the data of the file alone.
        bool ok = pwrite(fd, name, sizeof name, 8) == static_cast<ssize_t>(sizeof name);
        if (close(fd) != 0)
            ok = false;
        if (!ok)
            return CBMDOS_IPE_NOT_FOUND;
        char new_base[P00_NAME_LENGTH + 1], old_base[P00_NAME_LENGTH + 1];
        fsdevice_p00_host_name(new_petscii.data(), static_cast<int>(new_petscii.size()), new_base);
        std::string old_file = old_path.substr(old_path.rfind('/') + 1);
        std::string old_stem = old_file.substr(0, old_file.rfind('.'));
        snprintf(old_base, sizeof old_base, "%s", old_stem.c_str());
        // Different CBM names can lead to the same host name; then the file stays where it is.
        // Otherwise it gets the first free number for the new base and keeps its type.
        if (strcmp(new_base, old_base) != 0) {
            int type = p00_type_from_name(old_file.c_str());
            std::string new_path = free_p00_name(parent_of(old_path), new_base, type);
            if (new_path.empty() || rename(old_path.c_str(), new_path.c_str()) != 0)
                return CBMDOS_IPE_NOT_FOUND;
        }
        return CBMDOS_IPE_OK;
    }
    if (u->hide_cbm)
        return CBMDOS_IPE_NOT_FOUND;
    std::string new_path;
    // An empty new name would resolve to the current directory itself, so it is refused.
    if (!host_path(u, old_ascii, &old_path) || !host_path(u, new_ascii, &new_path) || new_ascii.empty())
        return CBMDOS_IPE_NOT_FOUND;
    old_path = match_case(u, old_path);
    // Finds a file that differs from the new name only in case, so that renaming to "game" is
    // refused when "GAME" exists.
    new_path = match_case(u, new_path);
    if (!exists_nofollow(old_path))
        return CBMDOS_IPE_NOT_FOUND;
    /* A rename never destroys another file: an existing new name is
     * refused as the CBM drive does. */
    if (exists_nofollow(new_path))
        return CBMDOS_IPE_FILE_EXISTS;
    if (rename(old_path.c_str(), new_path.c_str()) != 0)
        return errno_status(CBMDOS_IPE_PERMISSION, CBMDOS_IPE_NOT_FOUND);
    return CBMDOS_IPE_OK;
}

// Behind "M-R" come the address, low byte first, and the count; bytes that are absent count as
// zero. The bytes 00 C0 02 ask for two bytes at 0xC000.
int memory_read(vdrive *vd, const uint8_t *text, int length)
{
    uint16_t address = static_cast<uint16_t>((length > 3 ? text[3] : 0) | ((length > 4 ? text[4] : 0) << 8));
    int count = length > 5 ? text[5] : 0;
    return vdrive_command_read_rom(vd, address, count);
}

} // namespace

/* ------------------------------------------------------------------------ */

int fsdevice_add_resources(void) { return registry_add_table(fsdevice_resources); }
int fsdevice_add_options(void) { return cmdline_add_table(fsdevice_options); }

void fsdevice_set_host_dir(const char *directory, unsigned int unit)
{
    // The unit arrives as its real number and is checked before it is used as an index.
    if (unit < FIRST_UNIT || unit >= FIRST_UNIT + NUM_UNITS) {
        log_err(LOG_PLAIN, "Invalid unit number %d.", static_cast<int>(unit));
        return;
    }
    misc_replace_string(&units[unit - FIRST_UNIT].dir, directory ? directory : "");
}

int fsdevice_attach(unsigned int unit, const char *name)
{
    // If the serial layer refuses the unit, nothing else is changed and 1 is returned.
    if (serial_register_unit(unit, name, fsdevice_read, fsdevice_write, fsdevice_open, fsdevice_close,
                             fsdevice_flush))
        return 1;
    vdrive *vd = attach_get_vdrive(unit);
    if (vd)
        vd->format = 0;
    if (unit >= FIRST_UNIT && unit < FIRST_UNIT + NUM_UNITS) {
        fs_unit *u = &units[unit - FIRST_UNIT];
        // A fresh unit answers with the version message, as a CBM drive does after power-on. An
        // error still waiting to be read is kept.
        if (u->status == 0 || u->status == CBMDOS_IPE_DOS_VERSION)
            set_status(u, CBMDOS_IPE_DOS_VERSION);
    }
    return 0;
}

// Opens a listing, a file to read or a file to write on a channel; on channel 15 the name is a
// command instead. The name is split and converted first, then resolved to a host path, and a file
// is looked for both as plain and as P00. Failures leave fd and dir null, so the channel can be
// opened again.
int fsdevice_open(vdrive *vd, const char *name, int length, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return KERNAL_FAIL;
    fs_channel *ch = &u->channels[secondary];
    if (ch->fd || ch->dir)
        return KERNAL_FAIL;

    // The text is only collected here; fsdevice_flush carries it out. The result is that of the
    // last byte, or 0 for an empty name.
    if (secondary == 15) {
        int status = 0;
        for (int i = 0; i < length; i++)
            status = fsdevice_write(vd, static_cast<uint8_t>(name[i]), secondary);
        return status;
    }

    if (!name || length <= 0)
        return KERNAL_FAIL;
    const uint8_t *parsed = nullptr;
    unsigned int parsed_length = 0, type = 0;
    int write = secondary == 1;
    if (vdrive_split_name(reinterpret_cast<const uint8_t *>(name), static_cast<unsigned int>(length), &parsed,
                          &parsed_length, &write, &type, nullptr) != 0)
        return KERNAL_FAIL;
    // Without a type in the name, channels 0 and 1, used by LOAD and SAVE, mean PRG and the others
    // SEQ.
    if (type == 0)
        type = secondary <= 1 ? TYPE_PRG : TYPE_SEQ;
    // LOAD always reads and SAVE always writes, whatever mode the name asked for.
    if (secondary == 0)
        write = 0;
    else if (secondary == 1)
        write = 1;
    std::string petscii(reinterpret_cast<const char *>(parsed), parsed_length);
    // The conversion works in place on terminated text, so it gets a copy; the PETSCII form is
    // still needed to compare and write P00 names.
    std::vector<char> ascii_buf(petscii.begin(), petscii.end());
    ascii_buf.push_back(0);
    charset_convert_string(ascii_buf.data(), CHARSET_TO_ASCII);
    std::string ascii = ascii_buf.data();
    ch->type = static_cast<int>(type);
    ch->mode = write ? MODE_WRITE : MODE_READ;

    if (name[0] == '$') {
        if (secondary != 0 || write)
            return fail(u, CBMDOS_IPE_FILE_OPEN);
        return open_listing(u, ch, ascii, petscii);
    }

    std::string path;
    if (ascii.empty() || !host_path(u, ascii, &path))
        return fail(u, CBMDOS_IPE_NOT_FOUND);
    // A pattern cannot name a new file. For reading, path keeps its wildcard when no plain file
    // fits, so the stat further down will normally fail and the P00 search gets its turn.
    if (has_wildcard(ascii)) {
        if (write)
            return fail(u, CBMDOS_IPE_BAD_NAME);
        find_wildcard_unit(u, ascii.c_str(), &path);
    } else {
        path = match_case(u, path);
    }

    if (ch->mode == MODE_WRITE) {
        /* A name that begins with '@' ("@0:NAME", "@:NAME") replaces an
         * existing file of that name, as a CBM drive does; without it an
         * existing name is refused. */
        bool replace = name[0] == '@';
        // An existing plain file is replaced in place and stays plain, even if new files are saved
        // as P00.
        if (exists_nofollow(path)) {
            if (!replace)
                return fail(u, CBMDOS_IPE_FILE_EXISTS);
            ch->fd = open_truncated(u, path);
            if (!ch->fd)
                return fail(u, CBMDOS_IPE_FILE_EXISTS);
            set_status(u, CBMDOS_IPE_OK);
            return KERNAL_OK;
        }
        std::string old_p00;
        if (u->convert_p00) {
            // A P00 file with this CBM name counts as existing too, although its host name may
            // look quite different.
            FILE *f = p00_search_unit(u, petscii.c_str(), static_cast<int>(petscii.size()), &old_p00);
            if (f) {
                fclose(f);
                if (!replace)
                    return fail(u, CBMDOS_IPE_FILE_EXISTS);
                std::string old_file = old_p00.substr(old_p00.rfind('/') + 1);
                // Only a P00 file of the same type can be reused, since the type is part of its
                // host name.
                if (u->save_p00 && p00_type_from_name(old_file.c_str()) == static_cast<int>(type)) {
                    /* The same kind of P00 file: emptied and written anew
                     * under its host name. */
                    ch->fd = open_truncated(u, old_p00);
                    // Emptying the file removed its header as well, so it is written again before
                    // any data.
                    if (!ch->fd || !write_p00_header(ch->fd, petscii.data(), static_cast<int>(petscii.size()))) {
                        if (ch->fd)
                            fclose(ch->fd);
                        ch->fd = nullptr;
                        return fail(u, CBMDOS_IPE_FILE_EXISTS);
                    }
                    set_status(u, CBMDOS_IPE_OK);
                    return KERNAL_OK;
                }
                /* Otherwise the new file is made as usual below and the old
                 * one goes once that has succeeded. */
            }
        }
        if (!u->save_p00) {
            ch->fd = create_new(path);
            if (!ch->fd)
                return fail(u, errno_status(CBMDOS_IPE_PERMISSION, CBMDOS_IPE_NOT_FOUND));
        } else {
            std::string p00_path;
            if (p00_create_unit(u, petscii.data(), static_cast<int>(petscii.size()), &p00_path, static_cast<int>(type)) != 0)
                return fail(u, CBMDOS_IPE_FILE_EXISTS);
            // The file already holds its header; append mode puts the data behind it.
            int fd = open(p00_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
            ch->fd = fd >= 0 ? fdopen(fd, "ab") : nullptr;
            if (!ch->fd) {
                if (fd >= 0)
                    close(fd);
                return fail(u, CBMDOS_IPE_FILE_EXISTS);
            }
        }
        // Reached with a name only when '@' asked for a replacement that could not reuse the old
        // P00 file. It is deleted after the new file is open, so a failure above leaves the old
        // one in place.
        if (!old_p00.empty())
            unlink(old_p00.c_str());
        set_status(u, CBMDOS_IPE_OK);
        return KERNAL_OK;
    }

    struct stat st;
    // A plain file comes before a P00 file of the same CBM name. Asking for a P00 file by its host
    // name also ends up here and delivers its raw bytes, header included.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (u->hide_cbm)
            return fail(u, CBMDOS_IPE_NOT_FOUND);
        ch->fd = open_existing(u, path, "rb");
    } else if (u->convert_p00) {
        std::string p00_path;
        // The search has already read the header from this stream, and the open file passes to the
        // channel.
        ch->fd = p00_search_unit(u, petscii.c_str(), static_cast<int>(petscii.size()), &p00_path);
    }
    if (!ch->fd)
        return fail(u, CBMDOS_IPE_NOT_FOUND);
    set_status(u, CBMDOS_IPE_OK);
    return KERNAL_OK;
}

int fsdevice_close(vdrive *vd, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return KERNAL_FAIL;
    // Closing the command channel clears status and reply but leaves the other channels open.
    if (secondary == 15) {
        set_status(u, CBMDOS_IPE_OK);
        return KERNAL_OK;
    }
    fs_channel *ch = &u->channels[secondary];
    if (ch->mode == MODE_LISTING) {
        if (!ch->dir)
            return KERNAL_FAIL;
        closedir(ch->dir);
        ch->dir = nullptr;
        ch->line.clear();
        return KERNAL_OK;
    }
    if (!ch->fd)
        return KERNAL_FAIL;
    // Buffered data may reach the disk only now, so a write error can first appear here and is
    // reported for channels that write. The stream is gone even when fclose fails, so fd is
    // cleared in either case.
    int rc = fclose(ch->fd);
    ch->fd = nullptr;
    if (rc != 0 && ch->mode != MODE_READ)
        return fail(u, CBMDOS_IPE_WRITE_ERROR_VER);
    return KERNAL_OK;
}

// Delivers one byte. End of file comes as a separate answer after the last real byte, together
// with END_BYTE.
int fsdevice_read(vdrive *vd, uint8_t *byte, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return KERNAL_FAIL;
    if (secondary == 15) {
        if (u->reply.empty())
            set_status(u, CBMDOS_IPE_OK);
        if (u->reply_pos < u->reply.size()) {
            *byte = static_cast<uint8_t>(u->reply[u->reply_pos++]);
            return KERNAL_OK;
        }
        // The whole reply has been read, so the status goes back to OK and the next error can be
        // recorded again.
        set_status(u, CBMDOS_IPE_OK);
        *byte = END_BYTE;
        return KERNAL_EOF;
    }
    fs_channel *ch = &u->channels[secondary];
    switch (ch->mode) {
    case MODE_READ: {
        if (!ch->fd)
            return KERNAL_FAIL;
        int c = fgetc(ch->fd);
        if (c == EOF) {
            // fgetc returns EOF for a read error too; that must not look like a normal end of
            // file.
            if (ferror(ch->fd))
                return KERNAL_FAIL;
            *byte = END_BYTE;
            return KERNAL_EOF;
        }
        *byte = static_cast<uint8_t>(c);
        return KERNAL_OK;
    }
    case MODE_LISTING:
        if (!ch->dir)
            return KERNAL_FAIL;
        // The line is used up, so the next one is built on demand; a listing thus shows the
        // directory as it is while being read.
        if (ch->line_pos >= ch->line.size()) {
            if (ch->eof) {
                *byte = END_BYTE;
                return KERNAL_EOF;
            }
            make_entry_line(u, ch);
        }
        *byte = ch->line[ch->line_pos++];
        return KERNAL_OK;
    default:
        return KERNAL_FAIL;
    }
}

int fsdevice_write(vdrive *vd, uint8_t byte, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return KERNAL_FAIL;
    if (secondary == 15) {
        // The last place of the buffer stays unused, so a command can have 1023 bytes; a byte
        // beyond that is dropped with an error.
        if (u->command_length < COMMAND_MAX - 1) {
            u->command[u->command_length++] = byte;
            return KERNAL_OK;
        }
        return fail(u, CBMDOS_IPE_LONG_LINE);
    }
    fs_channel *ch = &u->channels[secondary];
    if ((ch->mode == MODE_WRITE || ch->mode == MODE_APPEND) && ch->fd) {
        if (fputc(byte, ch->fd) == EOF)
            return fail(u, CBMDOS_IPE_WRITE_ERROR_VER);
        return KERNAL_OK;
    }
    return KERNAL_FAIL;
}

// Carries out the command collected on channel 15 and sets the status from it. Other channels and
// an empty buffer are ignored, so a flush without a command does not disturb a waiting reply.
void fsdevice_flush(vdrive *vd, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary != 15 || u->command_length == 0)
        return;
    int length = u->command_length;
    u->command_length = 0;
    while (length > 0 && u->command[length - 1] == '\r')
        length--;

    std::string petscii(reinterpret_cast<const char *>(u->command), static_cast<size_t>(length));
    // This comes before the conversion, because the bytes behind "M-R" are binary and not text.
    // The record is passed on so that set_status can take the bytes read as the reply.
    if (length >= 3 && petscii.compare(0, 3, "M-R") == 0) {
        set_status(u, memory_read(vd, u->command, length), vd);
        return;
    }
    /* The ASCII copy keeps the PETSCII text's byte positions (no byte turns
     * into nothing), so one split serves both. */
    std::vector<char> copy(petscii.begin(), petscii.end());
    std::replace(copy.begin(), copy.end(), '\0', '\x01');
    copy.push_back(0);
    charset_convert_string(copy.data(), CHARSET_TO_ASCII);
    std::string ascii(copy.data(), petscii.size());
    size_t start = 0;
    while (start < ascii.size() && ascii[start] == ' ')
        start++;
    // Both texts lose the same number of leading blanks, which keeps their positions equal for the
    // split at the colon.
    ascii.erase(0, start);
    petscii.erase(0, start);

    size_t colon = ascii.find(':');
    // "cd:games" gives the command "cd" and the argument "games". Without a colon the whole text
    // is the command, and the status stays a syntax error.
    std::string cmd = ascii.substr(0, colon);
    bool has_arg = colon != std::string::npos;
    std::string arg = has_arg ? ascii.substr(colon + 1) : "";
    std::string petscii_arg = has_arg ? petscii.substr(colon + 1) : "";

    int status = CBMDOS_IPE_SYNTAX;
    // The two-letter words are compared in full before the tests on the first letter; otherwise
    // "rd" would be taken for a rename. Any other word that begins with 's' or 'r' is accepted,
    // such as "scratch" or "r0".
    if (cmd == "cd") {
        if (has_arg)
            status = command_cd(u, arg);
    } else if (cmd == "md") {
        if (has_arg)
            status = command_md(u, arg);
    } else if (cmd == "rd") {
        if (has_arg)
            status = command_rd(u, arg);
    } else if (!cmd.empty() && cmd[0] == 's' && has_arg) {
        status = command_scratch(u, arg, petscii_arg);
    } else if (!cmd.empty() && cmd[0] == 'r' && has_arg) {
        status = command_rename(u, arg, petscii_arg);
    }
    set_status(u, status);
}

void fsdevice_p00_translate_name(vdrive *vd, char *name, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return;
    // name must have room for 17 bytes. It is changed only if it is a readable P00 file of the
    // current directory, and the channel then takes over the type.
    translate_in(u, current_dir(u), name, &u->channels[secondary]);
}

FILE *fsdevice_p00_search(vdrive *vd, const char *name, int length, char *path)
{
    fs_unit *u = unit_of(vd);
    if (!u)
        return nullptr;
    std::string found;
    FILE *f = p00_search_unit(u, name, length, &found);
    // path, when given, must have room for FSDEVICE_PATH_MAX bytes; it is written only if a file
    // was found. The caller has to close the returned stream.
    if (f && path)
        snprintf(path, FSDEVICE_PATH_MAX, "%s", found.c_str());
    return f;
}

int fsdevice_p00_create(vdrive *vd, const char *name, int length, char *path, unsigned int secondary)
{
    fs_unit *u = unit_of(vd);
    if (!u || secondary >= SERIAL_MAX_CHANNELS)
        return 1;
    std::string made;
    // The type is whatever the channel was last given, so the channel should have been through an
    // open or a translation before.
    int rc = p00_create_unit(u, name, length, &made, u->channels[secondary].type);
    if (rc == 0 && path)
        snprintf(path, FSDEVICE_PATH_MAX, "%s", made.c_str());
    return rc;
}

void fsdevice_find_wildcard(vdrive *vd, const char *pattern, char *path, unsigned int)
{
    fs_unit *u = unit_of(vd);
    if (!u)
        return;
    std::string found;
    // Without a match path keeps its content, so a caller can put a default there beforehand.
    if (find_wildcard_unit(u, pattern, &found) && path)
        snprintf(path, FSDEVICE_PATH_MAX, "%s", found.c_str());
}
