/* The text screen held in memory: cell grid, cursor, font and key input. */
#include "dos/platform/textscreen.h"

#include <cstring>
#include <deque>

namespace {

struct text_cell {
    uint8_t character;
    uint8_t attribute;
};

constexpr uint8_t DEFAULT_ATTRIBUTE = 0x07;

text_cell grid[TEXTSCREEN_MAX_ROWS][TEXTSCREEN_COLUMNS];
int rows = 25;
bool grid_ready = false;
int cursor_x;
int cursor_y;
int cursor_shape = TEXTSCREEN_CURSOR_NORMAL;
int glyph_height = 16;
uint8_t font[TEXTSCREEN_GLYPHS][TEXTSCREEN_MAX_GLYPH_HEIGHT];
std::deque<int> key_queue;
std::deque<int> scan_queue;
textscreen_key_source key_source;
int speaker_frequency;

void clear_grid(void)
{
    for (auto &row : grid)
        for (auto &cell : row)
            cell = {' ', DEFAULT_ATTRIBUTE};
    grid_ready = true;
}

bool inside(int x, int y)
{
    if (!grid_ready)
        clear_grid();
    return x >= 0 && x < TEXTSCREEN_COLUMNS && y >= 0 && y < rows;
}

} // namespace

int textscreen_textmode(int lines)
{
    if (lines != 25 && lines != 43)
        return -1;
    rows = lines;
    glyph_height = lines == 25 ? 16 : 8;
    clear_grid();
    cursor_x = 0;
    cursor_y = 0;
    cursor_shape = TEXTSCREEN_CURSOR_NORMAL;
    return 0;
}

int textscreen_width(void)
{
    return TEXTSCREEN_COLUMNS;
}

int textscreen_height(void)
{
    return rows;
}

void textscreen_put_cell(int x, int y, int character, int attribute)
{
    if (!inside(x, y))
        return;
    grid[y][x] = {static_cast<uint8_t>(character), static_cast<uint8_t>(attribute)};
}

void textscreen_set_attribute(int x, int y, int attribute)
{
    if (!inside(x, y))
        return;
    grid[y][x].attribute = static_cast<uint8_t>(attribute);
}

int textscreen_char_at(int x, int y)
{
    return inside(x, y) ? grid[y][x].character : -1;
}

int textscreen_attr_at(int x, int y)
{
    return inside(x, y) ? grid[y][x].attribute : -1;
}

void textscreen_gotoxy(int column, int row)
{
    if (!inside(column - 1, row - 1))
        return;
    cursor_x = column - 1;
    cursor_y = row - 1;
}

int textscreen_wherex(void)
{
    return cursor_x + 1;
}

int textscreen_wherey(void)
{
    return cursor_y + 1;
}

void textscreen_set_cursor(int shape)
{
    if (shape >= TEXTSCREEN_CURSOR_HIDDEN && shape <= TEXTSCREEN_CURSOR_SOLID)
        cursor_shape = shape;
}

int textscreen_cursor_shape(void)
{
    return cursor_shape;
}

void textscreen_set_key_source(textscreen_key_source source)
{
    key_source = source;
}

int textscreen_push_key(int key)
{
    if (key < 0)
        return -1;
    key_queue.push_back(key);
    return 0;
}

int textscreen_kbhit(void)
{
    return key_queue.empty() ? 0 : 1;
}

int textscreen_getxkey(void)
{
    if (!key_queue.empty()) {
        int key = key_queue.front();
        key_queue.pop_front();
        return key;
    }
    return key_source != nullptr ? key_source() : -1;
}

int textscreen_push_scan_byte(int byte)
{
    if (byte < 0 || byte > 0xff)
        return -1;
    scan_queue.push_back(byte);
    return 0;
}

int textscreen_read_scan_byte(void)
{
    if (scan_queue.empty())
        return -1;
    int byte = scan_queue.front();
    scan_queue.pop_front();
    return byte;
}

void textscreen_sound(int frequency)
{
    speaker_frequency = frequency > 0 ? frequency : 0;
}

int textscreen_sound_frequency(void)
{
    return speaker_frequency;
}

int textscreen_glyph_height(void)
{
    return glyph_height;
}

const uint8_t *textscreen_glyph(int code)
{
    return font[code & 0xff];
}

int textscreen_load_font(const uint8_t *glyphs, int bytes_per_glyph, int count, int first)
{
    if (glyphs == nullptr || bytes_per_glyph < 1 || bytes_per_glyph > TEXTSCREEN_MAX_GLYPH_HEIGHT ||
        count < 0 || first < 0 || first >= TEXTSCREEN_GLYPHS)
        return -1;
    if (count > TEXTSCREEN_GLYPHS - first)
        count = TEXTSCREEN_GLYPHS - first;
    for (int i = 0; i < count; i++) {
        std::memset(font[first + i], 0, sizeof font[0]);
        std::memcpy(font[first + i], glyphs + i * bytes_per_glyph, bytes_per_glyph);
    }
    return count;
}
