/* The log: informational lines, warnings and errors, each tagged with the
 * name of the writing module's channel.  Lines written before log_open_file
 * are dropped. */
#ifndef MERO_CORE_LOG_H
#define MERO_CORE_LOG_H

#include <cstdarg>
#include <cstdio>

typedef int log_channel;

constexpr log_channel LOG_PLAIN = -2; /* default channel: lines without prefix */
constexpr log_channel LOG_NONE = -1;  /* lines are dropped */

enum log_level { LOG_LEVEL_INFO = 0, LOG_LEVEL_WARNING = 1, LOG_LEVEL_ERROR = 2 };

log_channel log_channel_open(const char *name);
int log_channel_close(log_channel channel);

int log_info(log_channel channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_warn(log_channel channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_err(log_channel channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_dbg(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_emit(log_channel channel, int level, const char *format, va_list args);

int log_open_file(void);
int log_set_stream(FILE *stream);
/* File descriptor of the open log stream, or -1: lets a signal handler
 * write a last line with write(2). */
int log_get_fd(void);
/* While on (non-zero), every error line is also kept aside; off forgets
 * them.  log_show_kept_errors writes the kept lines to standard error
 * (unless the log itself goes there) and forgets them: start-up shows them
 * when the program ends before the machine runs. */
void log_keep_errors_for_stderr(int on);
void log_show_kept_errors(void);
int log_add_resources(void);
int log_add_options(void);

#endif
