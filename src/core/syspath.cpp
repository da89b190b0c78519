/* System-file search and loading. */
#include "core/syspath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/freeroms.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"

/* The machine's built-in list that "$$" stands for. */
static char *syspath_default_path;
/* The list actually searched: "Directory" with "$$" expanded and every
 * element absolute.  Null until the setter first runs. */
static char *syspath_expanded_path;
/* The value of "Directory". */
static char *syspath_directory;
/* Whether "Directory" holds "$$": only then may a ROM built into the program
 * stand in for one that is found nowhere along the list. */
static bool syspath_builtin_allowed;

/* The current directory is read into a buffer of this size when a relative
 * path name is made absolute. */
static constexpr size_t SYSPATH_CWD_BUFFER = 896;
/* Longest name plus current directory accepted for a path name. */
static constexpr size_t SYSPATH_MAX_PATH = 1018;
/* Longest search candidate: element, separator and name. */
static constexpr size_t SYSPATH_MAX_CANDIDATE = 1019;

static const resource syspath_resources[] = {
    {"Directory", RES_STRING, registry_str("$$"), &syspath_directory, syspath_set_directory, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry syspath_options[] = {
    {"-directory", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Directory", 0, "<path>",
     "Define search path to locate system files"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int syspath_init(const char *machine_name)
{
    const char *path = msdos_default_search_path(machine_name);
    free(syspath_default_path);
    syspath_default_path = stralloc(path ? path : "");
    return 0;
}

int syspath_add_resources(void) { return registry_add_table(syspath_resources); }

int syspath_add_options(void) { return cmdline_add_table(syspath_options); }

int syspath_set_directory(registry_value value, intptr_t param)
{
    (void)param;
    const char *text = registry_as_str(value);
    if (!text)
        text = "";
    misc_replace_string(&syspath_directory, text);
    syspath_builtin_allowed = strstr(syspath_directory, "$$") != nullptr;

    char *expanded =
        misc_substitute(syspath_directory, "$$", syspath_default_path ? syspath_default_path : "");
    const char *list = expanded ? expanded : syspath_directory;

    /* The current directory of this moment: relative elements keep pointing
     * where they point now, whatever directory the program changes to. */
    char *cwd = nullptr;
    bool cwd_read = false;
    std::string result;
    const char *element = list;
    for (;;) {
        const char *end = strchr(element, ';');
        std::string part = end ? std::string(element, end) : std::string(element);
        if (msdos_is_relative_path(part.c_str())) {
            if (!cwd_read) {
                cwd = misc_current_dir();
                cwd_read = true;
            }
            if (cwd) {
                result += cwd;
                result += '/';
            }
        }
        result += part;
        if (!end)
            break;
        result += ';';
        element = end + 1;
    }
    free(cwd);
    free(expanded);

    free(syspath_expanded_path);
    syspath_expanded_path = stralloc(result.c_str());
    return 0;
}

/* A name with '/' in it: made absolute against the current directory and
 * normalised while it is copied.  Whether the file exists is not tested. */
static char *findpath_normalise(const char *name)
{
    std::string out;
    size_t cwd_length = 0;
    if (msdos_is_relative_path(name)) {
        char cwd[SYSPATH_CWD_BUFFER];
        if (!getcwd(cwd, sizeof cwd))
            return nullptr;
        cwd_length = strlen(cwd);
        out = cwd;
        if (out.empty() || out.back() != '/')
            out += '/';
    }
    if (strlen(name) + cwd_length > SYSPATH_MAX_PATH) {
        errno = ENAMETOOLONG;
        return nullptr;
    }

    for (const char *p = name; *p; p++) {
        out += *p;
        if (*p != '/')
            continue;
        size_t n = out.size();
        if (n >= 2 && out[n - 2] == '/') {
            /* "//": the second '/' goes. */
            out.pop_back();
        } else if (n >= 3 && out[n - 3] == '/' && out[n - 2] == '.') {
            /* "/./": the '.' element goes. */
            out.resize(n - 2);
        } else if (n >= 4 && out[n - 4] == '/' && out[n - 3] == '.' && out[n - 2] == '.') {
            /* "/../": the '..' element and the element before it go, but
             * nothing before the start of the path. */
            out.resize(n - 3);
            if (out.size() >= 2) {
                size_t slash = out.rfind('/', out.size() - 2);
                out.resize(slash == std::string::npos ? 0 : slash + 1);
            }
        }
    }
    return stralloc(out.c_str());
}

char *findpath(const char *name, const char *path_list, int mode)
{
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    if (strchr(name, '/'))
        return findpath_normalise(name);

    errno = ENOENT;
    if (!path_list)
        return nullptr;

    size_t name_length = strlen(name);
    const char *element = path_list;
    for (;;) {
        const char *end = strchr(element, ';');
        size_t length = end ? static_cast<size_t>(end - element) : strlen(element);
        if (length + name_length + 1 <= SYSPATH_MAX_CANDIDATE) {
            std::string candidate(element, length);
            if (candidate.empty() || candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (access(candidate.c_str(), mode) == 0)
                return stralloc(candidate.c_str());
        }
        if (!end)
            break;
        element = end + 1;
    }
    return nullptr;
}

FILE *syspath_open(const char *name, char **full_name, const char *mode)
{
    if (full_name)
        *full_name = nullptr;
    if (!mode) {
        errno = EINVAL;
        return nullptr;
    }
    char *full = findpath(name, syspath_expanded_path, R_OK);
    if (!full)
        return nullptr;

    FILE *stream = fopen(full, mode);
    /* A directory passes the access test and opens for reading here, but it
     * is no system file. */
    struct stat status;
    if (stream && fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
        fclose(stream);
        stream = nullptr;
        errno = EISDIR;
    }
    if (!stream) {
        int saved = errno;
        free(full);
        errno = saved;
        return nullptr;
    }
    if (full_name)
        *full_name = full;
    else
        free(full);
    return stream;
}

int syspath_locate(const char *name, char **full_name)
{
    FILE *stream = syspath_open(name, full_name, "rb");
    if (!stream)
        return -1;
    fclose(stream);
    return 0;
}

/* The free ROM built into the program, when the search path names the
 * built-in list and nothing along it holds the file: it is loaded as a file
 * of its size would be. */
static int syspath_load_builtin(const char *name, void *destination, unsigned int minimum, unsigned int maximum)
{
    const freeroms_file *rom = syspath_builtin_allowed ? freeroms_find(name) : nullptr;
    if (!rom || rom->size < minimum || rom->size > maximum)
        return -1;
    log_info(LOG_PLAIN, "Loading system file `%s' built into MERO (the free Open ROMs).", name);
    memcpy(static_cast<unsigned char *>(destination) + (maximum - rom->size), rom->data, rom->size);
    return static_cast<int>(rom->size);
}

int syspath_load(const char *name, void *destination, unsigned int minimum, unsigned int maximum)
{
    char *full = nullptr;
    FILE *stream = syspath_open(name, &full, "rb");
    if (!stream)
        return syspath_load_builtin(name, destination, minimum, maximum);

    log_info(LOG_PLAIN, "Loading system file `%s'.", full);

    int result = -1;
    long length = misc_file_length(stream);
    unsigned char *area = static_cast<unsigned char *>(destination);
    if (length < 0) {
        /* The length cannot be known: nothing is read. */
    } else if (static_cast<unsigned long long>(length) < minimum) {
        log_err(LOG_PLAIN, "ROM %s: short file.", full);
    } else {
        unsigned long long n = static_cast<unsigned long long>(length);
        size_t offset = 0;
        bool failed = false;
        if (n == static_cast<unsigned long long>(maximum) + 2) {
            log_warn(LOG_PLAIN, "ROM `%s': two bytes too large - removing assumed start address.",
                     full);
            /* The start address is read aside: the area may be smaller than
             * two bytes. */
            unsigned char address[2];
            failed = fread(address, 1, sizeof address, stream) != sizeof address;
            n = maximum;
        } else if (n < maximum) {
            offset = static_cast<size_t>(maximum - n);
        } else if (n > maximum) {
            log_warn(LOG_PLAIN, "ROM `%s': long file, discarding end.", full);
            n = maximum;
        }
        size_t got = n && !failed ? fread(area + offset, 1, static_cast<size_t>(n), stream) : 0;
        if (!failed && got >= minimum)
            result = static_cast<int>(got);
    }

    fclose(stream);
    free(full);
    return result;
}

const char *syspath_search_list(void) { return syspath_expanded_path ? syspath_expanded_path : ""; }

void syspath_report_missing(log_channel channel, const char *name)
{
    if (!name || !*name)
        return;
    /* A name with '/' is a path, which findpath does not test. */
    char *full = findpath(name, syspath_expanded_path, R_OK);
    bool found = full != nullptr && access(full, R_OK) == 0;
    free(full);
    if (found)
        return;
    if (strchr(name, '/'))
        log_err(channel, "The file `%s' does not exist.", name);
    else
        log_err(channel, "`%s' is in none of the folders searched: %s (\"-directory\" takes a ';'-separated list of folders).",
                name, syspath_search_list());
}
