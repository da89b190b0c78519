/* The compressed-file layer.
 *
 * zfile_fopen recognises files that are packed (gzip, bzip2) or that hold an
 * image in another form (zip or lha archive, zipcode set, Lynx archive, TZX
 * tape), unpacks them into a temporary file with an external tool and hands
 * out a stream on that file.  zfile_fclose packs a file opened for writing
 * back (gzip and bzip2 only) and removes the temporary file.  Every file
 * opened here is kept in a list until it is closed.
 *
 * The tools run without a shell, from an argument vector; a name that begins
 * with '-' is never handed over where the tool could take it for an option. */

#include "core/zfile.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "dos/msdos.h"

/* Kinds of file. */
enum {
    ZFILE_PLAIN = 0,
    ZFILE_GZIP = 1,
    ZFILE_BZIP2 = 2,
    ZFILE_ARCHIVE = 3,
    ZFILE_ZIPCODE = 4,
    ZFILE_LYNX = 5,
    ZFILE_TZX = 6
};

struct zfile_entry {
    char *temp_name;  /* the unpacked file handed out, or null */
    char *file_name;  /* the caller's file, as a full path */
    int write_mode;   /* opened with "w", "a" or "+" */
    FILE *stream;     /* handed to the caller; null once closed */
    int kind;
    zfile_entry *previous;
    zfile_entry *next;
    int close_action; /* 1 or 2: delete file_name after the close */
    char *request;
};

/* How an archiver wants a member name written on its command line. */
enum { MEMBER_PLAIN = 0, MEMBER_PATTERN_ESCAPED = 1 };

struct zfile_archiver {
    const char *program;
    const char *list_argument;
    const char *extract_argument;
    const char *extension;
    const char *header_word;
    int member_style;
};

/* unzip treats member names as patterns (a leading '-' as an option), so
 * they are escaped; lhasa's "p" prints a banner before the data unless it is
 * quiet. */
static const zfile_archiver zfile_archivers[] = {
    {"unzip", "-l", "-p", ".zip", "Name", MEMBER_PATTERN_ESCAPED},
    {"lha", "l", "pq", ".lzh", "Name", MEMBER_PLAIN},
};

static const char *const zfile_image_extensions[] = {
    ".d64", ".d71", ".d80", ".d81", ".d82", ".g64", ".g41",
    ".qdk", ".dsk", ".t64", ".p00", ".prg", ".lnx", ".tap",
};

static int zfile_initialized = 0;
static log_channel zfile_log = LOG_NONE;
static zfile_entry *zfile_list = nullptr;

/* What zfile_unpack_any found out. */
struct zfile_unpacked {
    int kind = ZFILE_PLAIN;
    char *temp_name = nullptr; /* kinds 1 to 6 */
    int refused = 0;           /* kinds 3 to 5 asked for writing */
};

/* One step of the search: not this kind, this kind unpacked, or this kind but
 * not to be opened for writing. */
enum { UNPACK_NO = 0, UNPACK_DONE = 1, UNPACK_REFUSED = 2 };

static int zfile_ends_with(const char *name, const char *suffix)
{
    size_t length = strlen(name), suffix_length = strlen(suffix);
    return length >= suffix_length && strcasecmp(name + length - suffix_length, suffix) == 0;
}

/* A file to unpack, ready for a tool that knows no "--": a relative name
 * that begins with '-' gets "./" in front. */
static std::string zfile_path_argument(const char *name)
{
    char *quoted = msdos_quote_argument(name);
    std::string argument = quoted;
    free(quoted);
    if (argument[0] == '-' && msdos_is_relative_path(argument.c_str()))
        argument = "./" + argument;
    return argument;
}

static std::string zfile_member_argument(const char *member, int style)
{
    char *copy = msdos_file_argument(member);
    std::string argument;
    if (style == MEMBER_PATTERN_ESCAPED) {
        for (const char *p = copy; *p != '\0'; p++) {
            if (*p == '*' || *p == '?' || *p == '[' || *p == ']' || *p == '\\' ||
                (p == copy && *p == '-'))
                argument += '\\';
            argument += *p;
        }
    } else {
        argument = copy;
    }
    free(copy);
    return argument;
}

static int zfile_run(const std::vector<std::string> &arguments, const char *stdout_file)
{
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return msdos_spawn(argv[0], argv.data(), stdout_file, nullptr);
}

static void zfile_remove(char *name)
{
    if (name != nullptr) {
        unlink(name);
        free(name);
    }
}

/* Runs the tool with its standard output in a new temporary file; the file
 * on success, null (and no file left behind) on failure. */
static char *zfile_run_into_temp(const std::vector<std::string> &arguments)
{
    char *temp = msdos_temp_file_name();
    if (temp == nullptr)
        return nullptr;
    if (zfile_run(arguments, temp) != 0) {
        zfile_remove(temp);
        return nullptr;
    }
    return temp;
}

/* The header word as a word of its own ending at cut. */
static int zfile_header_word_at(const char *line, size_t cut, const char *word)
{
    size_t length = strlen(word);
    if (cut < length || strncasecmp(line + cut - length, word, length) != 0)
        return 0;
    if (cut > length && !isspace(static_cast<unsigned char>(line[cut - length - 1])))
        return 0;
    return line[cut] == '\0' || isspace(static_cast<unsigned char>(line[cut]));
}

/* A rule of dashes under the header line: where its last run of dashes
 * begins, or -1 when the line is no rule.  Listings whose header word stands
 * to the right of the name column (lhasa's) have their names under it. */
static int zfile_rule_last_run(const char *line)
{
    int start = -1, seen_dash = 0;
    for (int i = 0; line[i] != '\0'; i++) {
        if (line[i] == '-') {
            if (i == 0 || line[i - 1] != '-')
                start = i;
            seen_dash = 1;
        } else if (!isspace(static_cast<unsigned char>(line[i]))) {
            return -1;
        }
    }
    return seen_dash ? start : -1;
}

std::string zfile_find_member(FILE *listing, const char *header_word)
{
    char line[1024];
    long column = -1;
    int header_line_seen = 0;
    while (fgets(line, sizeof line, listing) != nullptr) {
        if (header_line_seen) {
            header_line_seen = 0;
            int rule_column = zfile_rule_last_run(line);
            if (rule_column >= 0) {
                column = rule_column;
                continue;
            }
        }
        long length = static_cast<long>(strlen(line));
        for (long cut = length - 1; cut >= 0; cut--) {
            if (column < 0) {
                if (zfile_header_word_at(line, static_cast<size_t>(cut), header_word)) {
                    column = cut - static_cast<long>(strlen(header_word));
                    header_line_seen = 1;
                }
                continue;
            }
            if (cut <= column)
                break;
            const char *text = line + column;
            long text_length = cut - column;
            if (cut > column + 2 && text[0] >= '1' && text[0] <= '4' && text[1] == '!')
                return std::string(text, static_cast<size_t>(text_length));
            for (const char *extension : zfile_image_extensions) {
                long extension_length = static_cast<long>(strlen(extension));
                if (text_length >= extension_length &&
                    strncasecmp(text + text_length - extension_length, extension,
                                static_cast<size_t>(extension_length)) == 0)
                    return std::string(text, static_cast<size_t>(text_length));
            }
        }
    }
    return std::string();
}

static int zfile_unpack_archive(const char *name, int write_mode, const zfile_archiver *archiver,
                                char **temp_out)
{
    if (strlen(name) <= strlen(archiver->extension) || !zfile_ends_with(name, archiver->extension))
        return UNPACK_NO;

    std::string archive = zfile_path_argument(name);
    char *listing_name =
        zfile_run_into_temp({archiver->program, archiver->list_argument, archive});
    if (listing_name == nullptr)
        return UNPACK_NO;
    std::string member;
    FILE *listing = fopen(listing_name, "r");
    if (listing != nullptr) {
        member = zfile_find_member(listing, archiver->header_word);
        fclose(listing);
    }
    zfile_remove(listing_name);
    if (member.empty())
        return UNPACK_NO;

    if (write_mode)
        return UNPACK_REFUSED;

    std::vector<std::string> arguments = {archiver->program, archiver->extract_argument, archive};
    if (member.size() > 2 && member[0] >= '1' && member[0] <= '4' && member[1] == '!') {
        /* A zipcode set: its four parts, one after another. */
        for (char part = '1'; part <= '4'; part++) {
            std::string part_name = std::string(1, part) + "!" + member.substr(2);
            arguments.push_back(zfile_member_argument(part_name.c_str(), archiver->member_style));
        }
    } else {
        arguments.push_back(zfile_member_argument(member.c_str(), archiver->member_style));
    }
    *temp_out = zfile_run_into_temp(arguments);
    return *temp_out != nullptr ? UNPACK_DONE : UNPACK_NO;
}

static int zfile_unpack_with(const char *program, const char *name, char **temp_out)
{
    char *quoted = msdos_quote_argument(name);
    std::string argument = quoted;
    free(quoted);
    *temp_out = zfile_run_into_temp({program, "-cd", "--", argument});
    return *temp_out != nullptr ? UNPACK_DONE : UNPACK_NO;
}

static int zfile_unpack_bzip2(const char *name, char **temp_out)
{
    if (strlen(name) < 5 || !zfile_ends_with(name, ".bz2"))
        return UNPACK_NO;
    return zfile_unpack_with("bzip2", name, temp_out);
}

/* Reads one sector record of a zipcode file into the 256-byte buffer; 0 on
 * success, nonzero when the record is short, of another track, or would not
 * fit the buffer. */
static int zfile_read_zipcode_record(FILE *stream, int track, int *sector, unsigned char *buffer)
{
    int header = getc(stream);
    int number = getc(stream);
    if (header == EOF || number == EOF)
        return -1;
    if ((header & 0x3f) != track)
        return -1;
    *sector = number;

    if (header & 0x80) {
        int length = getc(stream);
        int marker = getc(stream);
        if (length == EOF || marker == EOF)
            return -1;
        int position = 0;
        for (int used = 0; used < length;) {
            int byte = getc(stream);
            if (byte == EOF)
                return -1;
            used++;
            if (byte != marker) {
                if (position >= 256)
                    return -1;
                buffer[position++] = static_cast<unsigned char>(byte);
                continue;
            }
            int count = getc(stream);
            int value = getc(stream);
            if (count == EOF || value == EOF)
                return -1;
            used += 2;
            if (position + count > 256)
                return -1;
            memset(buffer + position, value, static_cast<size_t>(count));
            position += count;
        }
    } else if (header & 0x40) {
        int value = getc(stream);
        if (value == EOF)
            return -1;
        memset(buffer, value, 256);
    } else {
        if (fread(buffer, 1, 256, stream) != 256)
            return -1;
    }
    return 0;
}

/* Runs kortd with options, the name of a new temporary file, then input:
 * the tool writes the image into that file itself.  UNPACK_DONE with the
 * file in *temp_out, else UNPACK_NO and no file left behind. */
static int zfile_kortd_into_temp(const std::vector<std::string> &options, const std::vector<std::string> &input,
                                 char **temp_out)
{
    char *temp = msdos_temp_file_name();
    if (temp == nullptr)
        return UNPACK_NO;
    std::vector<std::string> arguments = {"kortd"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(temp);
    arguments.insert(arguments.end(), input.begin(), input.end());
    if (zfile_run(arguments, nullptr) != 0) {
        zfile_remove(temp);
        return UNPACK_NO;
    }
    *temp_out = temp;
    return UNPACK_DONE;
}

static int zfile_unpack_zipcode(const char *name, int write_mode, char **temp_out)
{
    const char *slash = strrchr(name, '/');
    const char *file_part = slash != nullptr ? slash + 1 : name;
    if (strlen(file_part) <= 2 || file_part[1] != '!')
        return UNPACK_NO;

    FILE *stream = fopen(name, "rb");
    if (stream == nullptr)
        return UNPACK_NO;
    int is_zipcode = fseek(stream, 4, SEEK_SET) == 0;
    unsigned char buffer[256];
    bool seen[21] = {};
    for (int i = 0; is_zipcode && i < 20; i++) {
        int sector = -1;
        if (zfile_read_zipcode_record(stream, 1, &sector, buffer) != 0 || sector < 0 ||
            sector > 20 || seen[sector])
            is_zipcode = 0;
        else
            seen[sector] = true;
    }
    fclose(stream);
    if (!is_zipcode)
        return UNPACK_NO;
    if (write_mode)
        return UNPACK_REFUSED;
    return zfile_kortd_into_temp({"-zcreate"}, {zfile_path_argument(name)}, temp_out);
}

static int zfile_is_lynx(FILE *stream)
{
    if (getc(stream) != 0x01 || getc(stream) != 0x08)
        return 0;
    /* Skip the BASIC loader: it ends with three zero bytes in a row. */
    int zeros = 0;
    while (zeros < 3) {
        int byte = getc(stream);
        if (byte == EOF)
            return 0;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    if (getc(stream) != 0x0d)
        return 0;
    char line[256];
    int length = 0;
    for (;;) {
        int byte = getc(stream);
        if (byte == EOF || length >= 254)
            return 0;
        line[length++] = static_cast<char>(byte);
        if (byte == 0x0d)
            break;
    }
    line[length] = '\0';
    const char *p = line;
    while (*p == ' ')
        p++;
    long count = 0;
    while (isdigit(static_cast<unsigned char>(*p)) && count < 1000000)
        count = count * 10 + (*p++ - '0');
    return count != 0;
}

static int zfile_unpack_lynx(const char *name, int write_mode, char **temp_out)
{
    FILE *stream = fopen(name, "rb");
    if (stream == nullptr)
        return UNPACK_NO;
    int is_lynx = zfile_is_lynx(stream);
    fclose(stream);
    if (!is_lynx)
        return UNPACK_NO;
    if (write_mode)
        return UNPACK_REFUSED;
    return zfile_kortd_into_temp({"-format", "lynximage,00", "qdk"}, {"-unlynx", zfile_path_argument(name)},
                                 temp_out);
}

static int zfile_unpack_tzx(const char *name, char **temp_out)
{
    if (strlen(name) < 4 || !zfile_ends_with(name, ".tzx"))
        return UNPACK_NO;
    *temp_out = zfile_run_into_temp({"64tzxtap", zfile_path_argument(name)});
    return *temp_out != nullptr ? UNPACK_DONE : UNPACK_NO;
}

static zfile_unpacked zfile_unpack_any(const char *name, int write_mode)
{
    zfile_unpacked result;
    char *temp = nullptr;
    int found;

    for (const zfile_archiver &archiver : zfile_archivers) {
        found = zfile_unpack_archive(name, write_mode, &archiver, &temp);
        if (found != UNPACK_NO) {
            result.kind = ZFILE_ARCHIVE;
            result.temp_name = temp;
            result.refused = found == UNPACK_REFUSED;
            return result;
        }
    }

    struct step {
        int kind;
        int (*try_kind)(const char *name, int write_mode, char **temp_out);
    };
    static const step steps[] = {
        {ZFILE_GZIP,
         [](const char *n, int, char **t) {
             return msdos_has_gzip_extension(n) ? zfile_unpack_with("gzip", n, t) : UNPACK_NO;
         }},
        {ZFILE_BZIP2, [](const char *n, int, char **t) { return zfile_unpack_bzip2(n, t); }},
        {ZFILE_ZIPCODE, zfile_unpack_zipcode},
        {ZFILE_LYNX, zfile_unpack_lynx},
        {ZFILE_TZX, [](const char *n, int, char **t) { return zfile_unpack_tzx(n, t); }},
    };
    for (const step &s : steps) {
        found = s.try_kind(name, write_mode, &temp);
        if (found != UNPACK_NO) {
            result.kind = s.kind;
            result.temp_name = temp;
            result.refused = found == UNPACK_REFUSED;
            return result;
        }
    }
    return result;
}

static void zfile_list_add(const char *name, char *temp_name, int kind, int write_mode, FILE *stream)
{
    zfile_entry *entry = static_cast<zfile_entry *>(xcalloc(1, sizeof(zfile_entry)));
    msdos_full_path(&entry->file_name, name);
    entry->temp_name = temp_name;
    entry->kind = kind;
    entry->write_mode = write_mode;
    entry->stream = stream;
    entry->close_action = 0;
    entry->request = nullptr;
    entry->previous = nullptr;
    entry->next = zfile_list;
    if (zfile_list != nullptr)
        zfile_list->previous = entry;
    zfile_list = entry;
}

FILE *zfile_fopen(const char *name, const char *mode)
{
    if (!zfile_initialized) {
        zfile_log = log_channel_open("ZFile");
        zfile_list = nullptr;
        zfile_initialized = 1;
    }
    if (name == nullptr || mode == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }

    /* Appending writes too: such a file must be packed back as well. */
    int write_mode = strchr(mode, 'w') != nullptr || strchr(mode, '+') != nullptr ||
                     strchr(mode, 'a') != nullptr;
    if (write_mode && access(name, W_OK) != 0)
        return nullptr;

    zfile_unpacked unpacked = zfile_unpack_any(name, write_mode);
    if (unpacked.refused) {
        errno = EACCES;
        return nullptr;
    }
    if (unpacked.kind == ZFILE_PLAIN) {
        FILE *stream = fopen(name, mode);
        if (stream == nullptr)
            return nullptr;
        zfile_list_add(name, nullptr, ZFILE_PLAIN, write_mode, stream);
        return stream;
    }

    FILE *stream = fopen(unpacked.temp_name, mode);
    if (stream == nullptr) {
        int error = errno;
        zfile_remove(unpacked.temp_name);
        errno = error;
        return nullptr;
    }
    zfile_list_add(name, unpacked.temp_name, unpacked.kind, write_mode, stream);
    return stream;
}

/* Packs the unpacked file source back into destination; 0 or -1.  The old
 * destination survives under its backup name until the new one is
 * complete. */
static int compress(const char *source, const char *destination, int kind)
{
    switch (kind) {
    case ZFILE_GZIP:
    case ZFILE_BZIP2:
        break;
    case ZFILE_ARCHIVE:
        log_err(zfile_log, "compress: trying to compress archive-file.");
        return -1;
    case ZFILE_ZIPCODE:
        log_err(zfile_log, "compress: trying to compress zipcode-file.");
        return -1;
    case ZFILE_LYNX:
        log_err(zfile_log, "compress: trying to compress lynx-file.");
        return -1;
    case ZFILE_TZX:
        log_err(zfile_log, "compress: trying to compress tzx-file.");
        return -1;
    default:
        log_err(zfile_log, "compress: unknown compression type");
        return -1;
    }

    if (access(destination, W_OK) != 0)
        return -1;

    char *backup = msdos_backup_name(destination);
    if (rename(destination, backup) != 0) {
        log_err(zfile_log, "Could not make pre-compression backup.");
        free(backup);
        return -1;
    }

    const char *program = kind == ZFILE_GZIP ? "gzip" : "bzip2";
    if (zfile_run({program, "-c", "--", source}, destination) != 0) {
        if (rename(backup, destination) != 0)
            log_err(zfile_log, "Could not restore backup file after failed compression.");
        free(backup);
        return -1;
    }
    if (unlink(backup) != 0)
        log_err(zfile_log, "Warning: could not remove backup file.");
    free(backup);
    return 0;
}

static void zfile_delete_logged(const char *name)
{
    if (unlink(name) != 0)
        log_err(zfile_log, "Cannot unlink `%s': %s", name, strerror(errno));
}

static int zfile_close_entry(zfile_entry *entry)
{
    if (entry->temp_name != nullptr) {
        if (entry->write_mode && compress(entry->temp_name, entry->file_name, entry->kind) < 0)
            return -1;
        zfile_delete_logged(entry->temp_name);
    }
    if (entry->close_action == 1 || entry->close_action == 2)
        zfile_delete_logged(entry->file_name);

    if (entry->previous != nullptr)
        entry->previous->next = entry->next;
    else
        zfile_list = entry->next;
    if (entry->next != nullptr)
        entry->next->previous = entry->previous;
    free(entry->temp_name);
    free(entry->file_name);
    free(entry->request);
    free(entry);
    return 0;
}

int zfile_fclose(FILE *stream)
{
    if (!zfile_initialized) {
        errno = EBADF;
        return -1;
    }
    if (stream == nullptr) {
        errno = EBADF;
        return -1;
    }
    for (zfile_entry *entry = zfile_list; entry != nullptr; entry = entry->next) {
        if (entry->stream != stream)
            continue;
        /* The stream is gone after fclose, whatever its answer; an entry
         * that stays must not be found again through a reused pointer. */
        entry->stream = nullptr;
        if (fclose(stream) != 0)
            return -1;
        if (zfile_close_entry(entry) < 0) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }
    return fclose(stream);
}

int zfile_set_close_action(const char *name, int action, const char *request)
{
    if (name == nullptr)
        return -1;
    char *full_name = nullptr;
    msdos_full_path(&full_name, name);
    for (zfile_entry *entry = zfile_list; entry != nullptr; entry = entry->next) {
        if (strcmp(entry->file_name, full_name) == 0) {
            entry->close_action = action;
            free(entry->request);
            entry->request = request != nullptr ? stralloc(request) : nullptr;
            free(full_name);
            return 0;
        }
    }
    free(full_name);
    return -1;
}
