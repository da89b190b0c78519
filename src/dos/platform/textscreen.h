/* The text screen: a grid of 80x25 or 80x43 cells (character and attribute:
 * foreground | background << 4 | 0x80 blink) in the 16 VGA text colours, a
 * cursor, a font of 256 glyphs (8x16 for 25 lines, 8x8 for 43) and the key
 * input of the text user interface, all held in memory.  The window layer
 * draws the grid and feeds the keys; until then, and in tests, keys come
 * from the queue and an optional key source.
 *
 * Coordinates of the cell calls are 0-based; textscreen_gotoxy is 1-based
 * like the console call it stands for.  Every write is clipped to the grid. */
#ifndef MERO_DOS_PLATFORM_TEXTSCREEN_H
#define MERO_DOS_PLATFORM_TEXTSCREEN_H

#include <cstdint>

enum {
    TEXTSCREEN_COLUMNS = 80,
    TEXTSCREEN_MAX_ROWS = 43,
    TEXTSCREEN_GLYPHS = 256,
    TEXTSCREEN_MAX_GLYPH_HEIGHT = 16
};

/* Cursor shapes. */
enum { TEXTSCREEN_CURSOR_HIDDEN = 0, TEXTSCREEN_CURSOR_NORMAL = 1, TEXTSCREEN_CURSOR_SOLID = 2 };

/* Special keys of textscreen_getxkey: plain keys are their character code,
 * extended keys 0x100 plus the scan code. */
enum {
    TEXTSCREEN_KEY_HOME = 0x147,
    TEXTSCREEN_KEY_UP = 0x148,
    TEXTSCREEN_KEY_PGUP = 0x149,
    TEXTSCREEN_KEY_LEFT = 0x14B,
    TEXTSCREEN_KEY_RIGHT = 0x14D,
    TEXTSCREEN_KEY_END = 0x14F,
    TEXTSCREEN_KEY_DOWN = 0x150,
    TEXTSCREEN_KEY_PGDN = 0x151,
    TEXTSCREEN_KEY_DEL = 0x153
};

/* Text mode with 25 or 43 lines: clears the grid to spaces in light grey on
 * black, puts the cursor home and shows it, and selects the glyph height
 * (16 or 8).  Other line counts are refused with -1. */
int textscreen_textmode(int lines);
/* Columns and rows of the current mode (80x25 before any textmode call). */
int textscreen_width(void);
int textscreen_height(void);

void textscreen_put_cell(int x, int y, int character, int attribute);
void textscreen_set_attribute(int x, int y, int attribute);
/* Character or attribute of a cell; -1 outside the grid. */
int textscreen_char_at(int x, int y);
int textscreen_attr_at(int x, int y);

/* Cursor, 1-based; a position outside the grid is ignored. */
void textscreen_gotoxy(int column, int row);
int textscreen_wherex(void);
int textscreen_wherey(void);
void textscreen_set_cursor(int shape);
int textscreen_cursor_shape(void);

/* Key input.  textscreen_getxkey takes the oldest queued key; with an empty
 * queue it asks the key source, which waits for a key and returns it, or -1
 * when no key will ever come.  Without a source an empty queue gives -1. */
typedef int (*textscreen_key_source)(void);
void textscreen_set_key_source(textscreen_key_source source);
int textscreen_push_key(int key);
int textscreen_kbhit(void);
int textscreen_getxkey(void);

/* Raw PC keyboard scan-code bytes (set 1, with the 0xE0 prefix and the Pause
 * sequence), for the routine that captures a key number; -1 when none. */
int textscreen_push_scan_byte(int byte);
int textscreen_read_scan_byte(void);

/* PC speaker tone in Hz; 0 switches it off. */
void textscreen_sound(int frequency);
int textscreen_sound_frequency(void);

/* The font: glyph rows, one byte per pixel row, most significant bit
 * leftmost.  textscreen_load_font copies count glyphs of bytes_per_glyph
 * rows (1 to 16) into the slots from first on; glyphs beyond slot 255 are
 * dropped.  Returns the number of glyphs copied, or -1. */
int textscreen_glyph_height(void);
const uint8_t *textscreen_glyph(int code);
int textscreen_load_font(const uint8_t *glyphs, int bytes_per_glyph, int count, int first);

#endif
