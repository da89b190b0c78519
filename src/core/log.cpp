/* The log: one text stream (a file, standard output or none) that every
 * module writes through its channel. */
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"

/* Channel names by handle; a null name marks a free slot. */
static char **channel_names = nullptr;
static int channel_count = 0;

static FILE *log_stream = nullptr;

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
        if (fputs(prefix, log_stream) == EOF)
            result = -1;
        if (vfprintf(log_stream, format, args) < 0)
            result = -1;
        if (fputc('\n', log_stream) == EOF)
            result = -1;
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
        log_stream = msdos_open_log_file();
        if (log_stream)
            setvbuf(log_stream, nullptr, _IOLBF, 0);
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
    log_stream = stream;
    return 0;
}

int log_set_stream(FILE *stream)
{
    if (stream == nullptr)
        return -1;
    log_stream = stream;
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
