/* The log: one text stream (a file, standard output or none) that every
 * module writes through its channel. */
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"

/* Channel names by handle; a null name marks a free slot. */
static char **channel_names = nullptr;
static int channel_count = 0;

static FILE *log_stream = nullptr;

/* Folding of repeated lines, so that a loop that logs the same few lines
 * again and again (a JAM answered by a reset, for ever) cannot fill the
 * disk.  A group of up to LOG_FOLD_LINES lines that has come
 * LOG_FOLD_ROUNDS times in a row is not written again while it keeps
 * coming; when something else comes (or at exit) one line says how often
 * it came.  Every other line is written at once, as it comes. */
constexpr size_t LOG_FOLD_LINES = 8;
constexpr size_t LOG_FOLD_ROUNDS = 10;
/* The last lines logged (written or left out), oldest first, at most
 * LOG_FOLD_ROUNDS * LOG_FOLD_LINES. */
static std::vector<std::string> log_recent;
/* While folding: the size of the group (the last lines of log_recent) and
 * the lines left out so far. */
static size_t log_fold_size = 0;
static unsigned long log_fold_skipped = 0;
/* Set at exit: from then on every line is written at once. */
static bool log_fold_off = false;

/* While set, error lines are kept, to be shown on standard error should the
 * program end before its start-up is complete: the user started it from a
 * terminal and must learn why it ended. */
static int log_keep_errors = 0;
static std::string log_kept_errors;

/* Whether the log stream is standard error itself (or the same terminal or
 * file), where an echo would show every line twice. */
static bool log_stream_is_stderr(void)
{
    if (log_stream == nullptr)
        return false;
    struct stat log_status, err_status;
    if (fstat(fileno(log_stream), &log_status) != 0 || fstat(STDERR_FILENO, &err_status) != 0)
        return false;
    return log_status.st_dev == err_status.st_dev && log_status.st_ino == err_status.st_ino;
}

/* Resource "LogFileName". */
static char *log_file_name = nullptr;

static const char *const level_texts[] = { "", "Warning - ", "Error - " };

static int log_set_logfile_name(registry_value value, intptr_t /* param */)
{
    misc_replace_string(&log_file_name, registry_as_str(value));
    return 0;
}

static const resource log_resources[] = {
    { "LogFileName", RES_STRING, registry_str(""), &log_file_name, log_set_logfile_name, 0 },
    { nullptr, 0, 0, nullptr, nullptr, 0 },
};

static const cmdline_entry log_options[] = {
    { "-logfile", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "LogFileName", 0, "<name>",
      "Specify log file name" },
    { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
};

int log_add_resources(void)
{
    return registry_add_table(log_resources);
}

int log_add_options(void)
{
    return cmdline_add_table(log_options);
}

log_channel log_channel_open(const char *name)
{
    int slot;
    for (slot = 0; slot < channel_count; slot++) {
        if (channel_names[slot] == nullptr)
            break;
    }
    if (slot == channel_count) {
        channel_names = static_cast<char **>(
            xrealloc(channel_names, sizeof(char *) * static_cast<size_t>(channel_count + 1)));
        channel_count++;
    }
    channel_names[slot] = stralloc(name != nullptr ? name : "");
    return slot;
}

int log_channel_close(log_channel channel)
{
    if (channel < 0 || channel >= channel_count || channel_names[channel] == nullptr)
        return -1;
    free(channel_names[channel]);
    channel_names[channel] = nullptr;
    return 0;
}

static int log_write(const std::string &text)
{
    return fputs(text.c_str(), log_stream) == EOF ? -1 : 0;
}

/* Ends a fold: the line that says how often the group came again, then
 * the lines of a last, incomplete round. */
static int log_end_fold(void)
{
    int result = 0;
    if (log_fold_size == 0)
        return result;
    const unsigned long rounds = log_fold_skipped / log_fold_size;
    const size_t rest = log_fold_skipped % log_fold_size;
    if (rounds > 0) {
        std::string note = log_fold_size == 1 ? "Last line" : "Last " + std::to_string(log_fold_size) + " lines";
        note += " repeated " + std::to_string(rounds) + (rounds == 1 ? " more time.\n" : " more times.\n");
        result |= log_write(note);
    }
    for (size_t i = log_recent.size() - rest; i < log_recent.size(); i++)
        result |= log_write(log_recent[i]);
    log_fold_size = 0;
    log_fold_skipped = 0;
    return result;
}

static void log_end_fold_at_exit(void)
{
    if (log_stream != nullptr)
        log_end_fold();
    log_fold_off = true;
}

/* Whether the last lines logged are one group of size lines,
 * LOG_FOLD_ROUNDS times in a row. */
static bool log_recent_repeats(size_t size)
{
    const size_t count = log_recent.size();
    if (count < LOG_FOLD_ROUNDS * size)
        return false;
    for (size_t i = count - (LOG_FOLD_ROUNDS - 1) * size; i < count; i++) {
        if (log_recent[i] != log_recent[i - size])
            return false;
    }
    return true;
}

static int log_write_folded(const std::string &line)
{
    if (log_fold_off)
        return log_write(line);
    int result = 0;
    const bool expected = log_fold_size > 0 && line == log_recent[log_recent.size() - log_fold_size];
    if (expected) {
        log_fold_skipped++;
    } else {
        result = log_end_fold();
        result |= log_write(line);
    }
    log_recent.push_back(line);
    if (log_recent.size() > LOG_FOLD_ROUNDS * LOG_FOLD_LINES)
        log_recent.erase(log_recent.begin());
    for (size_t size = 1; log_fold_size == 0 && size <= LOG_FOLD_LINES; size++) {
        if (log_recent_repeats(size))
            log_fold_size = size;
    }
    return result;
}

/* A new log stream starts without a fold; the old one gets its fold's
 * end. */
static void log_use_stream(FILE *stream)
{
    static bool exit_handler_registered = false;
    if (!exit_handler_registered) {
        atexit(log_end_fold_at_exit);
        exit_handler_registered = true;
    }
    if (log_stream != nullptr)
        log_end_fold();
    log_stream = stream;
    log_recent.clear();
}

int log_emit(log_channel channel, int level, const char *format, va_list args)
{
    if (channel == LOG_NONE)
        return -1;

    char *prefix;
    if (channel == LOG_PLAIN) {
        prefix = stralloc("");
    } else {
        if (channel < 0 || channel >= channel_count || channel_names[channel] == nullptr)
            return -1;
        const char *name = channel_names[channel];
        if (*name == '\0') {
            prefix = stralloc("");
        } else {
            const char *level_text = (level >= 0 && level <= 2) ? level_texts[level] : "";
            prefix = misc_format("%s: %s", name, level_text);
        }
    }

    if (log_keep_errors && level == LOG_LEVEL_ERROR) {
        va_list copy;
        va_copy(copy, args);
        char *text = misc_vformat(format, copy);
        va_end(copy);
        log_kept_errors += prefix;
        log_kept_errors += text;
        log_kept_errors += '\n';
        free(text);
    }

    int result = 0;
    if (log_stream != nullptr) {
        /* Formatted by the C library, with its full set of conversions. */
        va_list copy;
        va_copy(copy, args);
        const int length = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length < 0) {
            result = -1;
        } else {
            std::string line = prefix;
            const size_t start = line.size();
            line.resize(start + static_cast<size_t>(length) + 1);
            vsnprintf(&line[start], static_cast<size_t>(length) + 1, format, args);
            line[start + static_cast<size_t>(length)] = '\n';
            result = log_write_folded(line);
        }
    } else {
        char *message = misc_vformat(format, args);
        char *piece = message;
        for (;;) {
            char *newline = strchr(piece, '\n');
            if (newline != nullptr)
                *newline = '\0';
            if (msdos_log_hook(*piece == '\0' ? "" : prefix, piece) < 0) {
                result = -1;
                break;
            }
            if (newline == nullptr)
                break;
            piece = newline + 1;
        }
        free(message);
    }

    free(prefix);
    return result;
}

int log_info(log_channel channel, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = log_emit(channel, LOG_LEVEL_INFO, format, args);
    va_end(args);
    return result;
}

int log_warn(log_channel channel, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = log_emit(channel, LOG_LEVEL_WARNING, format, args);
    va_end(args);
    return result;
}

int log_err(log_channel channel, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = log_emit(channel, LOG_LEVEL_ERROR, format, args);
    va_end(args);
    return result;
}

int log_dbg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = log_emit(LOG_PLAIN, LOG_LEVEL_INFO, format, args);
    va_end(args);
    return result;
}

int log_open_file(void)
{
    /* Channels must be opened after the log. */
    if (channel_count > 0)
        return -1;

    if (log_file_name == nullptr || *log_file_name == '\0') {
        /* Line-buffered, so that a crash loses no line already logged. */
        FILE *stream = msdos_open_log_file();
        if (stream) {
            setvbuf(stream, nullptr, _IOLBF, 0);
            log_use_stream(stream);
        }
        return 0;
    }

    FILE *stream;
    if (strcmp(log_file_name, "-") == 0) {
        stream = stdout;
    } else {
        stream = fopen(log_file_name, "w");
        if (stream == nullptr)
            return -1;
    }
    setvbuf(stream, nullptr, _IONBF, 0);
    log_use_stream(stream);
    return 0;
}

int log_set_stream(FILE *stream)
{
    if (stream == nullptr)
        return -1;
    log_use_stream(stream);
    return 0;
}

int log_get_fd(void)
{
    return log_stream != nullptr ? fileno(log_stream) : -1;
}

void log_keep_errors_for_stderr(int on)
{
    log_keep_errors = on;
    if (!on)
        log_kept_errors.clear();
}

void log_show_kept_errors(void)
{
    if (log_kept_errors.empty() || log_stream_is_stderr())
        return;
    fputs(log_kept_errors.c_str(), stderr);
    fflush(stderr);
    log_kept_errors.clear();
}
