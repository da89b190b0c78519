/* The monitor's command words: one table of names, abbreviations, parser
 * tokens, argument classes and help texts, the lookup the scanner uses and
 * the help command. */
#ifndef MERO_MONITOR_MON_COMMAND_H
#define MERO_MONITOR_MON_COMMAND_H

/* Argument classes: how the scanner reads what follows the word. */
enum {
    MON_ARGS_NORMAL = 0,
    MON_ARGS_FILENAME = 1,
    MON_ARGS_REGISTERS = 2,
    MON_ARGS_REST_OF_LINE = 3,
    MON_ARGS_BANKNAME = 4,
    MON_ARGS_CPUTYPE = 5
};

/* The row of the word, or -1.  An exact name or abbreviation gives partial
 * length 0; otherwise the row of the latest abbreviation that begins the
 * word, with the abbreviation's length. */
int mon_find_command(const char *word, int *partial_length);
int mon_command_token(int row);
int mon_command_arg_class(int row);
/* The help of one command, or the list of all (word null). */
void mon_show_help(const char *word);

#endif
