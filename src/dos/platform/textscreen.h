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
 * when no key will ever come.  Without a source an empty queue gives -1.
 * textscreen_kbhit is 1 while a key is queued or the pending check (when
 * one is set) reports one waiting at the source. */
typedef int (*textscreen_key_source)(void);
typedef int (*textscreen_key_pending)(void);
void textscreen_set_key_source(textscreen_key_source source);
void textscreen_set_key_pending(textscreen_key_pending pending);
int textscreen_push_key(int key);
int textscreen_kbhit(void);
int textscreen_getxkey(void);
/* Drops the keys waiting at the key source (not the queued ones); the
 * discard function comes with the source (null: none). */
void textscreen_set_key_discard(void (*discard)(void));
void textscreen_discard_source_keys(void);

/* Raw PC keyboard scan-code bytes (set 1, with the 0xE0 prefix and the Pause
 * sequence), for the routine that captures a key number.  With an empty
 * queue textscreen_read_scan_byte asks the scan source (which waits for a
 * byte, or gives -1 when none will come); without one it gives -1. */
typedef int (*textscreen_scan_source)(void);
void textscreen_set_scan_source(textscreen_scan_source source);
/* Drops the bytes waiting at the scan source (not the queued ones), so that
 * a capture sees only the key changes that come after it started; the
 * discard function comes with the source (null: none). */
void textscreen_set_scan_discard(void (*discard)(void));
void textscreen_discard_source_scan_bytes(void);
int textscreen_push_scan_byte(int byte);
int textscreen_read_scan_byte(void);

/* PC speaker tone in Hz; 0 switches it off. */
void textscreen_sound(int frequency);
int textscreen_sound_frequency(void);

/* The font: glyph rows, one byte per pixel row, most significant bit
 * leftmost.  textscreen_load_font copies count glyphs of bytes_per_glyph
 * rows (1 to 16) into the slots from first on; glyphs beyond slot 255 are
 * dropped.  Returns the number of glyphs copied, or -1.
 *
 * Like a VGA's BIOS, every text mode puts the PC font of its glyph height
 * back into the slots (the first use of the font does so too): the console
 * font of that height (PCFONT_FILE_16 or PCFONT_FILE_8, or the file set
 * with textscreen_set_font_file), read once and kept; when it cannot be
 * read the log says why and placeholder glyphs stand in. */
int textscreen_glyph_height(void);
const uint8_t *textscreen_glyph(int code);
int textscreen_load_font(const uint8_t *glyphs, int bytes_per_glyph, int count, int first);
/* The font file for glyph height 16 or 8 (null: the standard one); it is
 * read again at the next mode set.  0, or -1 for another height. */
int textscreen_set_font_file(int height, const char *file_name);

/* Drawing.  The 16 VGA text colours as 0xRRGGBB.  The screen in pixels is
 * 80 x 8 wide and rows x glyph height high (640 x 400 or 640 x 344).
 * textscreen_render draws the whole grid into pixels (0xRRGGBB, pitch
 * pixels a row): each cell its glyph in the foreground colour on the
 * background colour (bits 4-6); a cell with the blink bit shows its glyph
 * only while blink_on is set, and so does the cursor (the last two glyph
 * rows for the normal shape, the whole cell for the solid one, in the
 * cell's foreground colour). */
uint32_t textscreen_vga_rgb(int color);
int textscreen_pixel_width(void);
int textscreen_pixel_height(void);
void textscreen_render(uint32_t *pixels, int pitch, int blink_on);
/* Counts grid, cursor and font changes, so that a drawer can tell when it
 * must draw again. */
unsigned int textscreen_change_count(void);

#endif
