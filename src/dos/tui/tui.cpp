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

/* Codes of the second set that hold the CBM graphic characters. */
bool is_cbm_graphic_code(int code)
{
    return (code >= 0x80 && code <= 0xA7) || (code >= 0xA9 && code <= 0xAC) ||
           (code >= 0xE0 && code <= 0xF7) || code == 0xFB;
}

/* An 8x8 block-graphic design: lines, blocks, shades, quadrants and
 * diagonals, chosen by the graphic's index. */
void graphic_design(int index, uint8_t design[8])
{
    int family = index % 12;
    int n = (index / 12) % 8;
    for (int row = 0; row < 8; row++) {
        uint8_t bits = 0;
        switch (family) {
        case 0: bits = static_cast<uint8_t>(0x80 >> n); break;
        case 1: bits = row == n ? 0xFF : 0x00; break;
        case 2: bits = static_cast<uint8_t>(0xFF00 >> (n + 1)); break;
        case 3: bits = row <= n ? 0xFF : 0x00; break;
        case 4: bits = static_cast<uint8_t>((1 << (n + 1)) - 1); break;
        case 5: bits = row >= 7 - n ? 0xFF : 0x00; break;
        case 6: bits = ((row + n) & 1) ? 0x55 : 0xAA; break;
        case 7:
            if (row < 4)
                bits = static_cast<uint8_t>(((n & 1) ? 0xF0 : 0) | ((n & 2) ? 0x0F : 0));
            else
                bits = static_cast<uint8_t>(((n & 4) ? 0xF0 : 0) | ((n & 1) ? 0 : 0x0F));
            break;
        case 8: bits = static_cast<uint8_t>(0x80 >> row); break;
        case 9: bits = static_cast<uint8_t>(0x01 << row); break;
        case 10: bits = (row == 3 || row == 4) ? 0xFF : 0x18; break;
        default: {
            static const uint8_t ball[8] = {0x00, 0x3C, 0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x00};
            bits = (n & 1) ? static_cast<uint8_t>(ball[row] ^ 0xFF) : ball[row];
            break;
        }
        }
        design[row] = bits;
    }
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
    int graphic = 0;
    for (int code = 0; code < 256; code++) {
        uint8_t design[8];
        uint8_t *set1 = charset_block[0] + code * 16;
        uint8_t *set2 = charset_block[1] + code * 16;
        if (is_cbm_graphic_code(code)) {
            graphic_design(graphic++, design);
            double_rows(design, set1);
            double_rows(design, set2);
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
    tui_print_at(0, 0, width, "MERO version %s", "1.9");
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
