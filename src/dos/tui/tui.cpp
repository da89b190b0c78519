/* Drawing layer of the text user interface on the in-memory text screen. */
#include "dos/tui/tui.h"

#include "core/log.h"
#include "core/misc.h"
#include "dos/platform/textscreen.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

int tui_attribute = 0x07;

int screen_width;
int screen_height;

/* Both CBM character sets, 256 glyphs of 16 rows each. */
uint8_t charset_block[2][TUI_CHARSET_BYTES];
bool charsets_ready;

/* The CBM graphic characters of the second set, each at the code that the
 * image browser's translation tables give it, as 8x8 designs (rows top
 * first, most significant bit leftmost).  Box-drawing lines are two pixels
 * thick through the middle (rows 3-4, columns 3-4) so that they join. */
struct cbm_graphic {
    uint8_t code;
    uint8_t rows[8];
};

const cbm_graphic cbm_graphics[] = {
    {0x80, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}}, /* horizontal line, middle */
    {0x81, {0x08, 0x1C, 0x3E, 0x7F, 0x7F, 0x1C, 0x3E, 0x00}}, /* spade */
    {0x82, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}}, /* vertical line, middle */
    {0x83, {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}}, /* horizontal line */
    {0x84, {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* horizontal line, higher */
    {0x85, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* horizontal line, near the top */
    {0x86, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}}, /* horizontal line, lower */
    {0x87, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}}, /* vertical line, left of middle */
    {0x88, {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, /* vertical line, right of middle */
    {0x89, {0x00, 0x00, 0x00, 0xE0, 0xF0, 0x38, 0x18, 0x18}}, /* rounded corner, left to down */
    {0x8A, {0x18, 0x18, 0x1C, 0x0F, 0x07, 0x00, 0x00, 0x00}}, /* rounded corner, up to right */
    {0x8B, {0x18, 0x18, 0x38, 0xF0, 0xE0, 0x00, 0x00, 0x00}}, /* rounded corner, up to left */
    {0x8C, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xFF, 0xFF}}, /* lower left corner */
    {0x8D, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}}, /* diagonal, top left to bottom right */
    {0x8E, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}}, /* diagonal, bottom left to top right */
    {0x8F, {0xFF, 0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}}, /* upper left corner */
    {0x90, {0xFF, 0xFF, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03}}, /* upper right corner */
    {0x91, {0x00, 0x3C, 0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x00}}, /* filled circle */
    {0x92, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}}, /* horizontal line, near the bottom */
    {0x93, {0x36, 0x7F, 0x7F, 0x7F, 0x3E, 0x1C, 0x08, 0x00}}, /* heart */
    {0x94, {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}}, /* vertical line, near the left */
    {0x95, {0x00, 0x00, 0x00, 0x07, 0x0F, 0x1C, 0x18, 0x18}}, /* rounded corner, right to down */
    {0x96, {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}}, /* diagonal cross */
    {0x97, {0x00, 0x3C, 0x42, 0x42, 0x42, 0x42, 0x3C, 0x00}}, /* circle */
    {0x98, {0x1C, 0x1C, 0x6B, 0x7F, 0x6B, 0x08, 0x1C, 0x00}}, /* club */
    {0x99, {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02}}, /* vertical line, near the right */
    {0x9A, {0x08, 0x1C, 0x3E, 0x7F, 0x3E, 0x1C, 0x08, 0x00}}, /* diamond */
    {0x9B, {0x18, 0x18, 0x18, 0xFF, 0xFF, 0x18, 0x18, 0x18}}, /* cross */
    {0x9C, {0xC0, 0xC0, 0x30, 0x30, 0xC0, 0xC0, 0x30, 0x30}}, /* checkered left half */
    {0x9D, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}}, /* vertical line, middle */
    {0x9E, {0x00, 0x00, 0x7F, 0x36, 0x36, 0x36, 0x63, 0x00}}, /* pi */
    {0x9F, {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01}}, /* upper right triangle */
    {0xA0, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* upper three eighths */
    {0xA1, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}}, /* lower three eighths */
    {0xA2, {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0xFF, 0xFF}}, /* lower right corner */
    {0xA3, {0x00, 0x00, 0x00, 0x00, 0xF0, 0xF0, 0xF0, 0xF0}}, /* lower left quadrant */
    {0xA4, {0x0F, 0x0F, 0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00}}, /* upper right quadrant */
    {0xA5, {0x18, 0x18, 0x18, 0xF8, 0xF8, 0x00, 0x00, 0x00}}, /* box corner, up and left */
    {0xA6, {0xF0, 0xF0, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00}}, /* upper left quadrant */
    {0xA7, {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}}, /* upper left and lower right quadrants */
    {0xA9, {0x38, 0x44, 0x40, 0xF0, 0x40, 0x40, 0xFE, 0x00}}, /* pound sign */
    {0xAA, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}}, /* fine checkerboard */
    {0xAB, {0x33, 0x99, 0xCC, 0x66, 0x33, 0x99, 0xCC, 0x66}}, /* stripes falling to the right */
    {0xAC, {0x33, 0x66, 0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99}}, /* stripes rising to the right */
    {0xE0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* shifted space */
    {0xE1, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}}, /* left half */
    {0xE2, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}, /* lower half */
    {0xE3, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* top line */
    {0xE4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}}, /* bottom line */
    {0xE5, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}}, /* left line */
    {0xE6, {0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33}}, /* checkerboard */
    {0xE7, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}}, /* right line */
    {0xE8, {0x00, 0x00, 0x00, 0x00, 0xCC, 0xCC, 0x33, 0x33}}, /* checkered lower half */
    {0xE9, {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80}}, /* upper left triangle */
    {0xEA, {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03}}, /* right quarter */
    {0xEB, {0x18, 0x18, 0x18, 0x1F, 0x1F, 0x18, 0x18, 0x18}}, /* box tee, right */
    {0xEC, {0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F}}, /* lower right quadrant */
    {0xED, {0x18, 0x18, 0x18, 0x1F, 0x1F, 0x00, 0x00, 0x00}}, /* box corner, up and right */
    {0xEE, {0x00, 0x00, 0x00, 0xF8, 0xF8, 0x18, 0x18, 0x18}}, /* box corner, left and down */
    {0xEF, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}}, /* lower quarter */
    {0xF0, {0x00, 0x00, 0x00, 0x1F, 0x1F, 0x18, 0x18, 0x18}}, /* box corner, right and down */
    {0xF1, {0x18, 0x18, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00}}, /* box tee, up */
    {0xF2, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x18, 0x18, 0x18}}, /* box tee, down */
    {0xF3, {0x18, 0x18, 0x18, 0xF8, 0xF8, 0x18, 0x18, 0x18}}, /* box tee, left */
    {0xF4, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}}, /* left quarter */
    {0xF5, {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0}}, /* left three eighths */
    {0xF6, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}}, /* right three eighths */
    {0xF7, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* upper quarter */
    {0xFB, {0x00, 0x01, 0x03, 0x06, 0x8C, 0xD8, 0x70, 0x20}}, /* check mark */
};

/* The design of a CBM graphic code of the second set; null for the other
 * codes. */
const uint8_t *cbm_graphic_design(int code)
{
    for (const cbm_graphic &g : cbm_graphics)
        if (g.code == code)
            return g.rows;
    return nullptr;
}

void double_rows(const uint8_t design[8], uint8_t *glyph)
{
    for (int row = 0; row < 8; row++) {
        glyph[row * 2] = design[row];
        glyph[row * 2 + 1] = design[row];
    }
}

/* The PC glyph of a code shrunk to an 8x8 design (every other row of an
 * 8x16 glyph, the glyph itself in the 8-line mode). */
void pc_design(int code, uint8_t design[8])
{
    const uint8_t *glyph = textscreen_glyph(code);
    int step = textscreen_glyph_height() >= 16 ? 2 : 1;
    for (int row = 0; row < 8; row++)
        design[row] = glyph[row * step];
}

/* Set 1: every glyph an 8x8 design with doubled rows.  Set 2: the PC font
 * (letters, digits, punctuation, frames, arrows and shades keep their PC
 * shapes) with the CBM graphics in their codes. */
void build_charsets(void)
{
    for (int code = 0; code < 256; code++) {
        uint8_t design[8];
        uint8_t *set1 = charset_block[0] + code * 16;
        uint8_t *set2 = charset_block[1] + code * 16;
        if (const uint8_t *graphic = cbm_graphic_design(code)) {
            double_rows(graphic, set1);
            double_rows(graphic, set2);
        } else {
            pc_design(code, design);
            double_rows(design, set1);
            const uint8_t *glyph = textscreen_glyph(code);
            if (textscreen_glyph_height() >= 16)
                std::memcpy(set2, glyph, 16);
            else
                double_rows(glyph, set2);
        }
    }
}

void read_geometry(void)
{
    if (screen_width == 0 || screen_height == 0)
        tui_init();
}

void put_cell(int column, int row, int character)
{
    textscreen_put_cell(column, row, character, tui_attribute);
}

} // namespace

void tui_init(void)
{
    textscreen_textmode(25);
    screen_width = textscreen_width();
    screen_height = textscreen_height();
}

int tui_screen_width(void)
{
    read_geometry();
    return screen_width;
}

int tui_screen_height(void)
{
    read_geometry();
    return screen_height;
}

int tui_set_colors(int foreground, int background, int blink)
{
    tui_attribute = (foreground & 0x0f) | ((background & 0x07) << 4) | (blink ? 0x80 : 0);
    return tui_attribute;
}

void tui_put_char(int column, int row, int character)
{
    put_cell(column, row, character);
}

void tui_fill_row(int column, int row, int character, int count)
{
    for (int i = 0; i < count; i++)
        put_cell(column + i, row, character);
}

void tui_fill_column(int column, int row, int character, int count)
{
    for (int i = 0; i < count; i++)
        put_cell(column, row + i, character);
}

void tui_print_at(int column, int row, int field_width, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = misc_vformat(format, args);
    va_end(args);
    int length = static_cast<int>(std::strlen(text));
    int width = field_width > 0 ? field_width : length;
    for (int i = 0; i < width; i++)
        put_cell(column + i, row, i < length ? static_cast<unsigned char>(text[i]) : ' ');
    free(text);
}

void tui_shadow(int column, int row, int width, int height)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            textscreen_set_attribute(column + x, row + y, 8);
}

void tui_save_area(tui_area **area, int column, int row, int width, int height)
{
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
    tui_area *record = *area;
    if (record == nullptr) {
        record = static_cast<tui_area *>(xmalloc(sizeof *record));
        record->cells = static_cast<uint8_t *>(xmalloc(size > 0 ? size : 1));
    } else {
        record->cells = static_cast<uint8_t *>(xrealloc(record->cells, size > 0 ? size : 1));
    }
    record->width = width;
    record->height = height;
    uint8_t *cell = record->cells;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            /* Cells beyond the grid are kept as blanks; restoring them is
             * clipped away again. */
            int character = textscreen_char_at(column + x, row + y);
            int attribute = textscreen_attr_at(column + x, row + y);
            *cell++ = static_cast<uint8_t>(character < 0 ? ' ' : character);
            *cell++ = static_cast<uint8_t>(attribute < 0 ? 0x07 : attribute);
        }
    }
    *area = record;
}

void tui_restore_area(const tui_area *area, int column, int row)
{
    if (area == nullptr)
        return;
    const uint8_t *cell = area->cells;
    for (int y = 0; y < area->height; y++) {
        for (int x = 0; x < area->width; x++) {
            textscreen_put_cell(column + x, row + y, cell[0], cell[1]);
            cell += 2;
        }
    }
}

void tui_free_area(tui_area *area)
{
    if (area == nullptr)
        return;
    free(area->cells);
    free(area);
}

void tui_open_window(int column, int row, int width, int height, int frame_foreground,
                     int frame_background, const char *title, tui_area **save)
{
    if (save != nullptr)
        tui_save_area(save, column, row, width + 2, height + 1);
    tui_shadow(column + 2, row + 1, width, height);

    tui_set_colors(frame_foreground, frame_background, 0);
    put_cell(column, row, 201);
    tui_fill_row(column + 1, row, 205, width - 2);
    put_cell(column + width - 1, row, 187);
    for (int y = row + 1; y < row + height - 1; y++) {
        put_cell(column, y, 186);
        tui_fill_row(column + 1, y, ' ', width - 2);
        put_cell(column + width - 1, y, 186);
    }
    put_cell(column, row + height - 1, 200);
    tui_fill_row(column + 1, row + height - 1, 205, width - 2);
    put_cell(column + width - 1, row + height - 1, 188);

    if (title != nullptr && title[0] != '\0') {
        int length = static_cast<int>(std::strlen(title));
        tui_print_at(column + (width - length - 4) / 2, row, 0, " %s ", title);
    }
}

void tui_clear_screen(void)
{
    int width = tui_screen_width();
    int height = tui_screen_height();
    textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);
    tui_set_colors(0, 7, 0);
    tui_print_at(0, 0, width, "MERO version %s", MERO_VERSION);
    tui_set_colors(7, 1, 0);
    for (int y = 1; y <= height - 2; y++)
        tui_fill_row(0, y, ' ', width);
}

void tui_goto(int column, int row)
{
    textscreen_gotoxy(column + 1, row + 1);
}

void tui_flush_keys(void)
{
    while (textscreen_kbhit())
        textscreen_getxkey();
}

void tui_beep(void)
{
    textscreen_sound(2000);
    textscreen_sound(0);
}

int tui_prepare_charsets(void)
{
    if (charsets_ready)
        return 0;
    build_charsets();
    charsets_ready = true;
    log_info(LOG_PLAIN, "Prepared custom CBM character sets.");
    return 0;
}

int tui_set_charset(int set)
{
    if (tui_prepare_charsets() < 0)
        return -1;
    if (set == 0) {
        log_dbg("Default charset not available.");
        return -1;
    }
    if (set != 1 && set != 2) {
        log_dbg("Unknown character set %d.", set);
        return -1;
    }
    textscreen_load_font(charset_block[set - 1], 16, 256, 0);
    return 0;
}

const uint8_t *tui_charset_data(int set)
{
    if (set != 1 && set != 2)
        return nullptr;
    return charset_block[set - 1];
}
