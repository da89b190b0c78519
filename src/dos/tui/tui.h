/* Drawing layer of the text user interface: cells with the current
 * attribute, framed windows with a shadow, saved screen areas, the cursor,
 * the beep, key flushing and the two CBM character sets of the text font. */
#ifndef MERO_DOS_TUI_TUI_H
#define MERO_DOS_TUI_TUI_H

#include <cstdint>

/* A saved rectangle: its cells (character, attribute) row by row. */
struct tui_area {
    int width;
    int height;
    uint8_t *cells;
};

enum { TUI_CHARSET_BYTES = 4096 };

void tui_init(void);
int tui_screen_width(void);
int tui_screen_height(void);
/* Sets the attribute of every following write (foreground in bits 0-3,
 * background in bits 4-6, bit 7 blink) and returns it. */
int tui_set_colors(int foreground, int background, int blink);
void tui_put_char(int column, int row, int character);
void tui_fill_row(int column, int row, int character, int count);
void tui_fill_column(int column, int row, int character, int count);
void tui_print_at(int column, int row, int field_width, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void tui_shadow(int column, int row, int width, int height);
void tui_save_area(tui_area **area, int column, int row, int width, int height);
void tui_restore_area(const tui_area *area, int column, int row);
void tui_free_area(tui_area *area);
void tui_open_window(int column, int row, int width, int height, int frame_foreground,
                     int frame_background, const char *title, tui_area **save);
void tui_clear_screen(void);
void tui_goto(int column, int row);
void tui_flush_keys(void);
void tui_beep(void);
int tui_prepare_charsets(void);
int tui_set_charset(int set);
/* The glyphs of set 1 or 2 (256 x 16 bytes), null for another number. */
const uint8_t *tui_charset_data(int set);

#endif
