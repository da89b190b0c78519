/* The command-line option registry: modules declare their options in tables
 * of cmdline_entry records; the registry parses the arguments once. */
#ifndef MERO_CORE_CMDLINE_H
#define MERO_CORE_CMDLINE_H

#include <cstdint>

#include "core/registry.h"

enum cmdline_entry_kind { CMDLINE_SET_RESOURCE = 0, CMDLINE_CALL_FUNCTION = 1 };

typedef int (*cmdline_function)(const char *argument, intptr_t extra);

/* One option; a table ends with a record whose name is null. */
struct cmdline_entry {
    const char *name;          /* with its sign: "-autostart", "+core" */
    int kind;                  /* cmdline_entry_kind */
    int needs_argument;        /* 1: the next word is the argument */
    cmdline_function function; /* CMDLINE_CALL_FUNCTION */
    intptr_t extra;            /* CMDLINE_CALL_FUNCTION: handed to function */
    const char *resource_name; /* CMDLINE_SET_RESOURCE */
    registry_value value;      /* CMDLINE_SET_RESOURCE without argument */
    const char *argument_name; /* shown in the help listing, or null */
    const char *description;
};

int cmdline_setup(void);
int cmdline_add_table(const cmdline_entry *table);
int cmdline_process_args(int *argc, char **argv);
void cmdline_print_help(intptr_t unused);
/* The per-option part of the help listing as one heap string. */
char *cmdline_options_string(void);

#endif
