/* The console the monitor talks to the user on.
 *
 * Normally an 80x43 text window on the program's text screen, with echo,
 * Backspace and scrolling; in console mode ("-console") the terminal's
 * standard input and output.  What the monitor prints while no console is
 * open (checkpoint hits, trace lines) is kept: the window shows it when it
 * opens again, the terminal prints it at once.
 *
 * The record's width and height are what the monitor lays its dumps out
 * for: 80 and 25, whatever the window's height. */
#ifndef MERO_DOS_CONSOLE_H
#define MERO_DOS_CONSOLE_H

struct mon_memspace;

struct console {
    int width;
    int height;
    int keep_open; /* this front end leaves it 0 */
    int spare;
};

/* Where a console reads and writes; the window and the terminal are two,
 * a test may set its own.  write answers a negative number when output
 * is to stop (Ctrl-C was pressed); read_line gives a new string without
 * its line end, or null at the end of input. */
struct console_driver {
    int width, height;
    void (*open)(void);
    void (*close)(void);
    int (*write)(const char *text);
    char *(*read_line)(const char *prompt);
};

/* null: the window, or the terminal in console mode. */
void console_set_driver(const console_driver *driver);
const console_driver *console_get_driver(void);

console *console_open(void);
int console_close(console *c);
int console_print(console *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* A new buffer of 1024 bytes with the line (at most 1023 characters,
 * trailing CR and LF removed), or null at the end of input. */
char *console_read_line(console *c, const char *prompt);
int console_setup(void);
int console_shutdown(void);

console *console_mon_open(void);
console *console_mon_open_first(void);
int console_mon_close(void);
int console_mon_close_final(void);
/* The console the monitor holds, or null. */
console *console_mon_current(void);
int console_mon_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *console_mon_read_line(console *c, const char *prompt);
void console_mon_notify(void);
void console_mon_set_memspaces(mon_memspace **spaces, int count);

/* The window console's screen: 80 x 43 cells of character and attribute,
 * kept while the window is closed. */
enum { CONSOLE_WINDOW_COLUMNS = 80, CONSOLE_WINDOW_ROWS = 43 };
int console_window_char_at(int column, int row);

#endif
