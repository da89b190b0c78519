/* The monitor's console: see console.h. */
#include "dos/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/main.h"
#include "core/misc.h"
#include "dos/platform/textscreen.h"
#include "dos/surface.h"
#include "sound/sound.h"

namespace {

// Longest input line in characters, without its end. The window ignores further keys at 1023; the
// terminal's buffer has one more byte for the closing zero.
constexpr int LINE_MAX = 1023;
constexpr int TEXT_ATTRIBUTE = 0x07; /* light grey on black */
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_BACKSPACE = 8;

/* ------------------------------------------------------------------------ */
/* The window: the console's own screen, copied to the text screen while
 * the console is open. */

uint8_t window_cells[CONSOLE_WINDOW_ROWS][CONSOLE_WINDOW_COLUMNS];
// False until the first write or opening. Static storage starts as zero bytes, not spaces, so both
// paths fill the cells before they use them.
bool window_cleared;
/* The cursor; a column of CONSOLE_WINDOW_COLUMNS means the next character
 * goes to the start of the next row. */
int window_x, window_y;
// Decides whether changes reach the text screen. While it is false, writing and scrolling change
// only window_cells and the cursor, and the next window_open draws the result.
bool window_is_open;
// Remembers how window_open got to text mode, so that window_close takes the matching way back.
bool window_entered_text_mode;

void window_clear_cells(void)
{
    std::memset(window_cells, ' ', sizeof window_cells);
    window_cleared = true;
}

void window_show_cursor(void)
{
    if (!window_is_open)
        return;
    // With the cursor waiting at column 80, the last cell is shown instead. window_x itself stays
    // as it is, or the pending wrap would be lost.
    const int x = window_x < CONSOLE_WINDOW_COLUMNS ? window_x : CONSOLE_WINDOW_COLUMNS - 1;
    textscreen_gotoxy(x + 1, window_y + 1);
}

void window_redraw(void)
{
    if (!window_is_open)
        return;
    for (int y = 0; y < CONSOLE_WINDOW_ROWS; y++)
        for (int x = 0; x < CONSOLE_WINDOW_COLUMNS; x++)
            textscreen_put_cell(x, y, window_cells[y][x], TEXT_ATTRIBUTE);
    window_show_cursor();
}

void window_put_cell(int x, int y, int character)
{
    window_cells[y][x] = static_cast<uint8_t>(character);
    if (window_is_open)
        textscreen_put_cell(x, y, character, TEXT_ATTRIBUTE);
}

void window_newline(void)
{
    window_x = 0;
    if (++window_y < CONSOLE_WINDOW_ROWS)
        return;
    window_y = CONSOLE_WINDOW_ROWS - 1;
    // Scrolls up one row: 42 rows of 80 bytes, 3360 in all, move over the top one. The two areas
    // overlap, which memmove allows and memcpy does not. The cursor stays on the emptied bottom
    // row.
    std::memmove(window_cells[0], window_cells[1], sizeof window_cells - sizeof window_cells[0]);
    std::memset(window_cells[CONSOLE_WINDOW_ROWS - 1], ' ', sizeof window_cells[0]);
    window_redraw();
}

void window_put_char(unsigned char c)
{
    switch (c) {
    case '\n':
        window_newline();
        return;
    case '\r':
        window_x = 0;
        return;
    case '\t':
        // Writes at least one space, then goes on to the next multiple of 8: from column 5 three
        // spaces, from column 8 eight.
        do
            window_put_char(' ');
        while (window_x % 8 != 0 && window_x < CONSOLE_WINDOW_COLUMNS);
        return;
    default:
        // The wrap waits until a character needs the room. So 80 characters followed by a line end
        // move down one row, not two.
        if (window_x >= CONSOLE_WINDOW_COLUMNS)
            window_newline();
        window_put_cell(window_x, window_y, c);
        window_x++;
        return;
    }
}

/* Keys typed while output runs stay queued, except Ctrl-C, which stops
 * the output. */
bool window_ctrl_c_pressed(void)
{
    std::vector<int> keys;
    bool pressed = false;
    // The queue is emptied before any key is put back. Pushing inside this loop would keep
    // textscreen_kbhit true, and the loop might not end.
    while (textscreen_kbhit()) {
        const int key = textscreen_getxkey();
        if (key < 0)
            break;
        if (key == KEY_CTRL_C)
            pressed = true;
        else
            keys.push_back(key);
    }
    for (int key : keys)
        textscreen_push_key(key);
    return pressed;
}

void window_open(void)
{
    if (!window_cleared)
        window_clear_cells();
    window_entered_text_mode = surface_in_graphics() != 0;
    if (window_entered_text_mode) {
        sound_suspend();
        surface_enter_text_mode();
    }
    textscreen_textmode(CONSOLE_WINDOW_ROWS);
    textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
    // Has to come before window_redraw, which does nothing while the window counts as closed.
    window_is_open = true;
    window_redraw();
}

void window_close(void)
{
    window_is_open = false;
    if (window_entered_text_mode)
        surface_leave_text_mode();
    else
        textscreen_textmode(25);
    window_entered_text_mode = false;
}

int window_write(const char *text)
{
    if (!window_cleared)
        window_clear_cells();
    for (const char *p = text; *p != '\0'; p++)
        window_put_char(static_cast<unsigned char>(*p));
    window_show_cursor();
    // The check follows the output, so this text is already written in full when -1 asks the
    // caller to stop. While the window is closed the keyboard is left alone.
    if (window_is_open && window_ctrl_c_pressed())
        return -1;
    return 0;
}

char *window_read_line(const char *prompt)
{
    window_write(prompt);
    std::vector<char> line;
    for (;;) {
        const int key = textscreen_getxkey();
        // At the end of input the characters typed so far are dropped.
        if (key < 0)
            return nullptr;
        if (key == '\r' || key == '\n') {
            window_newline();
            window_show_cursor();
            line.push_back('\0');
            return stralloc(line.data());
        }
        if (key == KEY_BACKSPACE) {
            if (line.empty())
                continue;
            line.pop_back();
            // Steps back over the last typed character. From the waiting column 80 that is 79;
            // from column 0 it is the last column of the row above, because typed text wraps
            // there.
            if (window_x > 0) {
                window_x--;
            } else if (window_y > 0) {
                window_y--;
                window_x = CONSOLE_WINDOW_COLUMNS - 1;
            }
            if (window_x >= CONSOLE_WINDOW_COLUMNS)
                window_x = CONSOLE_WINDOW_COLUMNS - 1;
            window_put_cell(window_x, window_y, ' ');
            window_show_cursor();
            continue;
        }
        /* Printable characters of the PC character set; control and
         * extended keys do nothing here. */
        if (key < ' ' || key == 127 || key > 0xff || static_cast<int>(line.size()) >= LINE_MAX)
            continue;
        line.push_back(static_cast<char>(key));
        window_put_char(static_cast<unsigned char>(key));
        window_show_cursor();
    }
}

const console_driver window_driver = {80, 25, window_open, window_close, window_write, window_read_line};

/* ------------------------------------------------------------------------ */
/* The terminal of console mode */

void terminal_open(void) {}
void terminal_close(void) {}

int terminal_write(const char *text)
{
    // Flushed on each write, so that text without a line end shows at once. A failed write gives
    // the same negative answer as Ctrl-C in the window.
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) == EOF)
        return -1;
    return 0;
}

char *terminal_read_line(const char *prompt)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    // fgets stores at most 1023 characters and the zero. The rest of a longer line stays in stdin
    // for the next call. The caller frees the buffer.
    char *buffer = static_cast<char *>(xmalloc(LINE_MAX + 1));
    if (std::fgets(buffer, LINE_MAX + 1, stdin) == nullptr) {
        free(buffer);
        return nullptr;
    }
    size_t length = std::strlen(buffer);
    // A loop, as a line may end in CR LF: both go. The length test keeps an empty string from
    // being indexed at -1.
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        buffer[--length] = '\0';
    return buffer;
}

const console_driver terminal_driver = {80, 25, terminal_open, terminal_close, terminal_write,
                                        terminal_read_line};

const console_driver *chosen_driver;
console *monitor_console;

// Asked anew on every call, not remembered at opening. Change the driver only while no console is
// open, or close goes to another driver than open did.
const console_driver *driver(void)
{
    if (chosen_driver != nullptr)
        return chosen_driver;
    return console_mode ? &terminal_driver : &window_driver;
}

int write_formatted(const char *format, va_list args)
{
    // Drivers take plain text, so the formatting is done here, into a string that is freed after
    // the write.
    char *text = misc_vformat(format, args);
    int result = driver()->write(text);
    free(text);
    return result;
}

} // namespace

void console_set_driver(const console_driver *d) { chosen_driver = d; }
const console_driver *console_get_driver(void) { return driver(); }

console *console_open(void)
{
    const console_driver *d = driver();
    d->open();
    // The record belongs to the caller until console_close deletes it.
    return new console{d->width, d->height, 0, 0};
}

int console_close(console *c)
{
    driver()->close();
    delete c;
    return 0;
}

int console_print(console *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The driver's answer is dropped here; console_mon_print is the one that passes a request to
    // stop on to its caller.
    write_formatted(format, args);
    va_end(args);
    return 0;
}

char *console_read_line(console *, const char *prompt) { return driver()->read_line(prompt); }

int console_setup(void) { return 0; }
int console_shutdown(void) { return 0; }

// Repeated calls give the same record and are not counted, so a single console_mon_close ends it
// for all users.
console *console_mon_open(void)
{
    if (monitor_console == nullptr)
        monitor_console = console_open();
    return monitor_console;
}

console *console_mon_open_first(void) { return console_mon_open(); }

int console_mon_close(void)
{
    if (monitor_console != nullptr)
        console_close(monitor_console);
    // Reset so that a second close does nothing and the next open makes a new record.
    monitor_console = nullptr;
    return 0;
}

int console_mon_close_final(void) { return console_mon_close(); }

console *console_mon_current(void) { return monitor_console; }

int console_mon_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Needs no open console: the text goes straight to the driver, without a look at
    // monitor_console.
    int result = write_formatted(format, args);
    va_end(args);
    return result;
}

char *console_mon_read_line(console *, const char *prompt) { return console_read_line(monitor_console, prompt); }

void console_mon_notify(void) {}
void console_mon_set_memspaces(mon_memspace **, int) {}

int console_window_char_at(int column, int row)
{
    if (column < 0 || row < 0 || column >= CONSOLE_WINDOW_COLUMNS || row >= CONSOLE_WINDOW_ROWS)
        return -1;
    // Before the first fill the cells hold zeros, so a blank is answered in their place.
    return window_cleared ? window_cells[row][column] : ' ';
}
