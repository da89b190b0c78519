/* Platform helpers: the host facts and services the machine-independent core
 * asks for (program name and directory, default file names, search path,
 * path tests, backup and temporary names, running external programs, the
 * option help and start-up error output, fatal-signal handling). */
#ifndef MERO_DOS_MSDOS_H
#define MERO_DOS_MSDOS_H

#include <cstdio>

struct cmdline_entry;

int msdos_init(int *argc, char **argv);
void msdos_init_signals(int core_dumps);
/* Puts the handling of the last msdos_init_signals back, after a library
 * installed handlers of its own; nothing before the first call. */
void msdos_reinstall_signals(void);
int msdos_print_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *msdos_program_name(void);
const char *msdos_boot_path(void);
const char *msdos_default_search_path(const char *machine_name);
int msdos_is_relative_path(const char *path);
int msdos_full_path(char **out, const char *name);
char *msdos_backup_name(const char *path);
/* Both stay valid until the next call of either. */
const char *msdos_config_file_name(void);
const char *msdos_config_save_name(void);
const char *msdos_default_fliplist_name(void);
FILE *msdos_open_log_file(void);
int msdos_log_hook(const char *prefix, const char *line);
char *msdos_quote_argument(const char *text);
char *msdos_file_argument(const char *text);
/* A new, already created, empty temporary file; the caller removes it. */
char *msdos_temp_file_name(void);
int msdos_has_gzip_extension(const char *name);
/* Runs program (searched along PATH) with the null-terminated argument
 * vector (argv[0] included), standard output and error redirected into the
 * named files when given; returns the exit status, or -1. */
int msdos_spawn(const char *program, const char *const *argv, const char *stdout_file,
                const char *stderr_file);
void msdos_show_option_help(int count, const cmdline_entry *options);

#endif
