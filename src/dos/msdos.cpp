/* Platform helpers on Linux.
 *
 * The core asks this module for host facts (program name and directory, the
 * default configuration and log files, the system-file search path), for path
 * tests and names (full, backup and temporary names) and for running external
 * programs with their output redirected into files.  It also owns the
 * platform start-up (return to the starting directory at exit) and the
 * handling of fatal signals. */

#include "dos/msdos.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "dos/ui.h"

extern char **environ;

/* A copy of the program's path (argument 0) and the working directory at
 * start-up. */
static std::string msdos_program_path;
static char *msdos_start_dir = nullptr;
static int msdos_exit_handler_registered = 0;

/* Cached answers, computed on first use. */
static char *msdos_cached_program_name = nullptr;
static char *msdos_cached_boot_path = nullptr;
static char *msdos_cached_search_path = nullptr;
static char *msdos_last_config_name = nullptr;

/* The directory of the program: the directory part of its path made absolute,
 * or "./" when the path has no directory part.  Resolved once, at start-up,
 * while the working directory is still the one the path is relative to. */
static std::string msdos_program_directory;
static int msdos_program_directory_known = 0;

static std::string msdos_resolve_program_dir(void)
{
    size_t slash = msdos_program_path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    std::string dir = msdos_program_path.substr(0, slash);
    if (dir.empty())
        return "/";
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) != nullptr)
        return resolved;
    return dir;
}

static std::string msdos_program_dir(void)
{
    if (!msdos_program_directory_known) {
        msdos_program_directory = msdos_resolve_program_dir();
        msdos_program_directory_known = 1;
    }
    return msdos_program_directory;
}

/* Joins a directory and a name with exactly one '/'. */
static std::string msdos_join(const std::string &dir, const char *name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

static void msdos_restore_start_dir(void)
{
    if (msdos_start_dir != nullptr && chdir(msdos_start_dir) != 0) {
        /* Nothing left to report to at this point. */
    }
}

int msdos_init(int *argc, char **argv)
{
    /* From the very start: the banner may already go to a pipe whose
     * reader has gone. */
    signal(SIGPIPE, SIG_IGN);
    if (argc != nullptr && *argc > 0 && argv != nullptr && argv[0] != nullptr)
        msdos_program_path = argv[0];
    msdos_program_directory_known = 0;
    msdos_program_dir();

    free(msdos_start_dir);
    msdos_start_dir = nullptr;
    std::string cwd(1024, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE)
            break;
        cwd.resize(cwd.size() * 2);
    }
    if (cwd[0] != '\0')
        msdos_start_dir = stralloc(cwd.c_str());

    if (!msdos_exit_handler_registered) {
        atexit(msdos_restore_start_dir);
        msdos_exit_handler_registered = 1;
    }
    return 0;
}

/* Writes the text with write(2) only: safe inside a signal handler. */
static void msdos_write_all(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t done = write(fd, text, length);
        if (done <= 0) {
            if (done < 0 && errno == EINTR)
                continue;
            return;
        }
        text += done;
        length -= static_cast<size_t>(done);
    }
}

/* A fatal signal: a last line into the log and onto standard error, then out
 * without the at-exit handlers, which would write disk images back from a
 * state that can no longer be trusted. */
static void msdos_fatal_signal_handler(int signum)
{
    char line[48];
    char digits[12];
    int count = 0;
    unsigned int value = signum < 0 ? 0u : static_cast<unsigned int>(signum);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < static_cast<int>(sizeof digits));

    static const char head[] = "Received signal ";
    size_t length = 0;
    memcpy(line, head, sizeof head - 1);
    length = sizeof head - 1;
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '.';
    line[length++] = '\n';

    int log_fd = log_get_fd();
    if (log_fd >= 0 && log_fd != STDERR_FILENO)
        msdos_write_all(log_fd, line, length);
    msdos_write_all(STDERR_FILENO, line, length);
    _exit(-1 & 0xff);
}

/* Ctrl-C, a kill or the end of the terminal: the program is to end as
 * the menu's Quit ends it.  Only the request is made here; the emulation
 * thread takes it between two instructions. */
static void msdos_exit_signal_handler(int)
{
    ui_request_exit();
}

/* The core-dump flag of the last msdos_init_signals, -1 before it. */
static int msdos_signals_core_dumps = -1;

template <size_t N>
static void msdos_install_handler(const int (&signals)[N], void (*handler)(int), int flags)
{
    for (int signum : signals) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        sigaction(signum, &action, nullptr);
    }
}

void msdos_init_signals(int core_dumps)
{
    msdos_signals_core_dumps = core_dumps;
    static const int exit_signals[] = {SIGINT, SIGTERM, SIGHUP};
    msdos_install_handler(exit_signals, msdos_exit_signal_handler, SA_RESTART);
    /* A reader that has gone away (the log on a pipe into head, say) only
     * makes that write fail: the program goes on and still ends through
     * its orderly exit.  Set again here for a library that took it over. */
    signal(SIGPIPE, SIG_IGN);
    if (core_dumps)
        return;
    static const int fatal_signals[] = {SIGSEGV, SIGILL, SIGQUIT, SIGBUS, SIGFPE};
    msdos_install_handler(fatal_signals, msdos_fatal_signal_handler, SA_RESETHAND);
}

void msdos_reinstall_signals(void)
{
    if (msdos_signals_core_dumps >= 0)
        msdos_init_signals(msdos_signals_core_dumps);
}

int msdos_print_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vfprintf(stderr, format, args);
    va_end(args);
    return result;
}

const char *msdos_program_name(void)
{
    if (msdos_cached_program_name == nullptr) {
        size_t slash = msdos_program_path.rfind('/');
        std::string name = slash == std::string::npos ? msdos_program_path
                                                       : msdos_program_path.substr(slash + 1);
        size_t dot = name.find('.');
        if (dot != std::string::npos)
            name.erase(dot);
        msdos_cached_program_name = stralloc(name.c_str());
    }
    return msdos_cached_program_name;
}

const char *msdos_boot_path(void)
{
    if (msdos_cached_boot_path == nullptr)
        msdos_cached_boot_path = stralloc(msdos_program_dir().c_str());
    return msdos_cached_boot_path;
}

const char *msdos_default_search_path(const char *machine_name)
{
    if (msdos_cached_search_path == nullptr) {
        std::string dir = msdos_program_dir();
        std::string path = msdos_join(dir, machine_name != nullptr ? machine_name : "") + ";" +
                           msdos_join(dir, "DRIVES") + ";" + msdos_join(dir, "PRINTER");
        msdos_cached_search_path = stralloc(path.c_str());
    }
    return msdos_cached_search_path;
}

int msdos_is_relative_path(const char *path)
{
    if (path == nullptr || path[0] == '/')
        return 0;
    return 1;
}

int msdos_full_path(char **out, const char *name)
{
    if (name == nullptr)
        name = "";
    /* The file itself need not exist yet, so only its directory is resolved;
     * a name that is "." or ".." is a directory and resolved as a whole. */
    const char *slash = strrchr(name, '/');
    std::string file = slash == nullptr ? name : slash + 1;
    const bool whole = file == "." || file == "..";
    std::string dir = whole             ? std::string(name)
                      : slash == nullptr ? std::string(".")
                      : slash == name    ? std::string("/")
                                         : std::string(name, slash);
    if (whole)
        file.clear();

    char resolved[PATH_MAX];
    if (name[0] == '\0' || realpath(dir.c_str(), resolved) == nullptr) {
        log_warn(LOG_NONE, "zfile_list_add: warning, illegal file name `%s'.", name);
        *out = stralloc(name);
        return 0;
    }
    std::string full = resolved;
    if (!file.empty())
        full = msdos_join(full, file.c_str());
    *out = stralloc(full.c_str());
    return 0;
}

char *msdos_backup_name(const char *path)
{
    std::string name = path != nullptr ? path : "";
    size_t slash = name.rfind('/');
    size_t file_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    /* A leading dot names a hidden file; it does not start an extension. */
    if (dot != std::string::npos && dot > file_start)
        name.erase(dot);
    name += ".BAK";
    return stralloc(name.c_str());
}

const char *msdos_config_file_name(void)
{
    free(msdos_last_config_name);
    msdos_last_config_name = stralloc(msdos_join(msdos_program_dir(), "merorc").c_str());
    return msdos_last_config_name;
}

const char *msdos_config_save_name(void)
{
    return msdos_config_file_name();
}

const char *msdos_default_fliplist_name(void)
{
    return nullptr;
}

FILE *msdos_open_log_file(void)
{
    return fopen(msdos_join(msdos_program_dir(), "mero.log").c_str(), "w");
}

int msdos_log_hook(const char *prefix, const char *line)
{
    (void)prefix;
    (void)line;
    return 0;
}

char *msdos_quote_argument(const char *text)
{
    return stralloc(text);
}

char *msdos_file_argument(const char *text)
{
    return stralloc(text);
}

char *msdos_temp_file_name(void)
{
    const char *candidates[] = {getenv("TMPDIR"), getenv("temp"), getenv("tmp"), "/tmp"};
    for (const char *dir : candidates) {
        if (dir == nullptr || dir[0] == '\0')
            continue;
        std::string templ = msdos_join(dir, "meroXXXXXX");
        int fd = mkstemp(templ.data());
        if (fd < 0)
            continue;
        close(fd);
        return stralloc(templ.c_str());
    }
    return nullptr;
}

static int msdos_ends_with(const char *name, size_t length, const char *suffix)
{
    size_t suffix_length = strlen(suffix);
    return length >= suffix_length && strcasecmp(name + length - suffix_length, suffix) == 0;
}

int msdos_has_gzip_extension(const char *name)
{
    if (name == nullptr)
        return 0;
    size_t length = strlen(name);
    if (length >= 4 && msdos_ends_with(name, length, ".gz"))
        return 1;
    if (length >= 3 && msdos_ends_with(name, length, ".z"))
        return 1;
    if (length >= 4 && name[length - 4] == '.' && tolower(static_cast<unsigned char>(name[length - 1])) == 'z')
        return 1;
    return 0;
}

/* Creates (or truncates) a redirection target; -1 with the message logged. */
static int msdos_open_redirection(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        log_info(LOG_PLAIN, "open(\"%s\") failed: %s.", name, strerror(errno));
    return fd;
}

int msdos_spawn(const char *program, const char *const *argv, const char *stdout_file,
                const char *stderr_file)
{
    if (program == nullptr || argv == nullptr)
        return -1;

    int out_fd = -1, err_fd = -1;
    if (stdout_file != nullptr) {
        out_fd = msdos_open_redirection(stdout_file);
        if (out_fd < 0)
            return -1;
    }
    if (stderr_file != nullptr) {
        err_fd = msdos_open_redirection(stderr_file);
        if (err_fd < 0) {
            if (out_fd >= 0)
                close(out_fd);
            return -1;
        }
    }

    /* The redirection is done in the child only, so this process's own
     * standard output and error are never touched. */
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    /* The tool starts with the default handling of the signals this program
     * ignores or catches. */
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int error = posix_spawnp(&pid, program, &actions, &attributes, const_cast<char *const *>(argv),
                             environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
    if (error != 0)
        return -1;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void msdos_show_option_help(int count, const cmdline_entry *options)
{
    printf("\nAvailable command-line options:\n\n");
    for (int i = 0; i < count; i++) {
        const cmdline_entry *option = &options[i];
        fputs(option->name != nullptr ? option->name : "", stdout);
        if (option->needs_argument && option->argument_name != nullptr)
            printf(" %s", option->argument_name);
        printf("\n\t%s\n", option->description != nullptr ? option->description : "");
    }
    putchar('\n');
}
