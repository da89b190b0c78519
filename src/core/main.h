/* Start-up, the main options and shut-down.
 *
 * main_run is the program: it brings every subsystem up in one fixed order,
 * applies the configuration file and the command line, opens the log,
 * initialises the machine and enters the main CPU loop, which never returns.
 * Everything that must happen at the end is done by at-exit handlers. */
#ifndef MERO_CORE_MAIN_H
#define MERO_CORE_MAIN_H

#include <cstdint>

/* Set by the argument pre-scan ("-console", "-msid") before anything else;
 * read-only for every other module. */
extern int console_mode;
extern int psid_mode;

/* Returns -1 after a failed start-up; does not return otherwise. */
int main_run(int argc, char **argv);

int startup_add_resources(void);
int startup_add_options(void);
int startup_init_modules(void);
int main_add_options(void);
int main_parse_args(int argc, char **argv);
char *main_decode_hex_escapes(const char *text);
void main_attach_from_args(void);
int main_load_psid(void);

int main_show_help(const char *argument, intptr_t extra);
int main_set_defaults(const char *argument, intptr_t extra);
int main_set_autostart(const char *argument, intptr_t extra);
int main_set_console_mode(const char *argument, intptr_t extra);
int cmdline_attach(const char *name, intptr_t unit);

int core_dump_add_resources(void);

/* The names collected from the command line; they live until exit. */
const char *main_autostart_name(void);
const char *main_disk_name(int unit);
const char *main_tape_name(void);

#endif
