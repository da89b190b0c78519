/* The scanner of monitor command lines (generated from mon_lex.l): the
 * calls that give it a line and the state it shares with the parser. */
#ifndef MERO_MONITOR_MON_LEX_H
#define MERO_MONITOR_MON_LEX_H

/* Makes the buffer the scanner's input.  It must end with two NUL bytes
 * (the line, a newline, then two NULs), which the scanner uses in place. */
void mon_lex_set_line(char *buffer);
/* Releases the scanner's record of the last line. */
void mon_lex_free_line(void);

/* The next token starts a new command (after an error, or once the address
 * of `a' switched assembly mode on). */
void mon_lex_new_command(void);
/* Set by the command word `a' until its instruction has been read. */
int mon_lex_assembly_pending(void);
void mon_lex_clear_assembly_pending(void);
/* The column where the last token began, counted from the start of the
 * current command. */
int mon_lex_token_column(void);

int yylex(void);

#endif
