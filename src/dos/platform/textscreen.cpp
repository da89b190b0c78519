/* The text screen held in memory: cell grid, cursor, font and key input. */
#include "dos/platform/textscreen.h"

#include <cstring>
#include <deque>
#include <string>

#include "core/log.h"
#include "dos/platform/pcfont.h"

namespace {

// Keeps a whole text screen in static memory and turns it into pixels on request. Writers change
// cells, cursor or font and raise a change counter, and textscreen_render combines each cell with
// its glyph and the cursor. Grid and font are filled at first use or by textscreen_textmode, which
// resets both. Keys and scan bytes have separate queues, each emptied before its optional outside
// source is asked. Nothing here takes a lock, so threads sharing the screen must keep their calls
// apart.
struct text_cell {
    uint8_t character;
    uint8_t attribute;
};

constexpr uint8_t DEFAULT_ATTRIBUTE = 0x07;

text_cell grid[TEXTSCREEN_MAX_ROWS][TEXTSCREEN_COLUMNS];
int rows = 25;
// Static storage starts as zero bytes, not as spaces with attribute 0x07, so the first access has
// to clear the grid.
bool grid_ready = false;
int cursor_x;
int cursor_y;
int cursor_shape = TEXTSCREEN_CURSOR_NORMAL;
int glyph_height = 16;
uint8_t font[TEXTSCREEN_GLYPHS][TEXTSCREEN_MAX_GLYPH_HEIGHT];
std::deque<int> key_queue;
std::deque<int> scan_queue;
textscreen_key_source key_source;
textscreen_key_pending key_pending;
textscreen_scan_source scan_source;
void (*scan_discard)(void);
void (*key_discard)(void);
int speaker_frequency;
// Unsigned, so it wraps round to 0; compare it for a difference, not for a larger value.
unsigned int changes;

/* The PC fonts of both glyph heights, read at their first use. */
struct pc_font {
    std::string file_name;
    bool read;
    uint8_t glyphs[PCFONT_BYTES];
};
pc_font pc_fonts[2] = {{PCFONT_FILE_16, false, {}}, {PCFONT_FILE_8, false, {}}};
// While false, the next use of the font refills every slot from the PC font, and glyphs a caller
// loaded are lost.
bool font_ready;

pc_font &font_for_height(int height)
{
    return pc_fonts[height == 16 ? 0 : 1];
}

/* Puts the PC font of the current glyph height into the slots. */
void load_pc_font(void)
{
    pc_font &f = font_for_height(glyph_height);
    if (!f.read) {
        // Set before the attempt, so a failed read counts too: the placeholders are kept and the
        // file is not tried again until textscreen_set_font_file clears the flag.
        f.read = true;
        int height = pcfont_read(f.file_name.c_str(), f.glyphs);
        // A failed read gives -1 and has already logged its reason, so only a font of the wrong
        // height needs its own message; both cases end in placeholders.
        if (height != glyph_height) {
            if (height > 0)
                log_err(LOG_PLAIN, "Cannot use the PC font %s: its glyphs are %d rows high, not %d.",
                        f.file_name.c_str(), height, glyph_height);
            log_warn(LOG_PLAIN, "Using placeholder glyphs for the %d-row text font.", glyph_height);
            pcfont_placeholder(f.glyphs, glyph_height);
        }
    }
    // Both arrays hold 256 glyphs of 16 bytes, so one copy fills the slots; 8-row glyphs keep the
    // same 16-byte spacing.
    std::memcpy(font, f.glyphs, sizeof font);
    font_ready = true;
    changes++;
}

void ensure_font(void)
{
    if (!font_ready)
        load_pc_font();
}

void clear_grid(void)
{
    // Covers all 43 rows, also in 25-line mode.
    for (auto &row : grid)
        for (auto &cell : row)
            cell = {' ', DEFAULT_ATTRIBUTE};
    grid_ready = true;
}

// Tests against the rows of the current mode: in 25-line mode row 30 is refused although the array
// has room for it.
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
    // Must follow the change of glyph_height, which picks the font; its changes++ also counts the
    // grid and cursor reset above.
    load_pc_font();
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
    // The casts keep the low 8 bits, so character 0x141 is stored as 0x41.
    grid[y][x] = {static_cast<uint8_t>(character), static_cast<uint8_t>(attribute)};
    changes++;
}

void textscreen_set_attribute(int x, int y, int attribute)
{
    if (!inside(x, y))
        return;
    grid[y][x].attribute = static_cast<uint8_t>(attribute);
    changes++;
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
    changes++;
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
    if (shape >= TEXTSCREEN_CURSOR_HIDDEN && shape <= TEXTSCREEN_CURSOR_SOLID) {
        cursor_shape = shape;
        changes++;
    }
}

int textscreen_cursor_shape(void)
{
    return cursor_shape;
}

void textscreen_set_key_source(textscreen_key_source source)
{
    key_source = source;
}

void textscreen_set_key_pending(textscreen_key_pending pending)
{
    key_pending = pending;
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
    if (!key_queue.empty())
        return 1;
    // The key source itself is not asked, as it may wait for a key; without a pending check only
    // the queue counts.
    return key_pending != nullptr && key_pending() ? 1 : 0;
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

void textscreen_set_key_discard(void (*discard)(void))
{
    key_discard = discard;
}

void textscreen_discard_source_keys(void)
{
    if (key_discard != nullptr)
        key_discard();
}

int textscreen_push_scan_byte(int byte)
{
    // Keeping to 0-255 leaves -1 free to mean that no byte came.
    if (byte < 0 || byte > 0xff)
        return -1;
    scan_queue.push_back(byte);
    return 0;
}

void textscreen_set_scan_source(textscreen_scan_source source)
{
    scan_source = source;
}

void textscreen_set_scan_discard(void (*discard)(void))
{
    scan_discard = discard;
}

void textscreen_discard_source_scan_bytes(void)
{
    if (scan_discard != nullptr)
        scan_discard();
}

int textscreen_read_scan_byte(void)
{
    if (scan_queue.empty())
        return scan_source != nullptr ? scan_source() : -1;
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
    ensure_font();
    // Points into the live slots, so a later font load or mode set changes the rows behind it.
    return font[code & 0xff];
}

int textscreen_load_font(const uint8_t *glyphs, int bytes_per_glyph, int count, int first)
{
    if (glyphs == nullptr || bytes_per_glyph < 1 || bytes_per_glyph > TEXTSCREEN_MAX_GLYPH_HEIGHT ||
        count < 0 || first < 0 || first >= TEXTSCREEN_GLYPHS)
        return -1;
    // Fill the slots first; otherwise the first draw would load the PC font over the caller's
    // glyphs.
    ensure_font();
    // With first 250 and count 10, only 6 glyphs fit and 6 is returned.
    if (count > TEXTSCREEN_GLYPHS - first)
        count = TEXTSCREEN_GLYPHS - first;
    for (int i = 0; i < count; i++) {
        // Clears the rows a shorter glyph leaves unwritten, which would still show the old one.
        std::memset(font[first + i], 0, sizeof font[0]);
        std::memcpy(font[first + i], glyphs + i * bytes_per_glyph, bytes_per_glyph);
    }
    changes++;
    return count;
}

int textscreen_set_font_file(int height, const char *file_name)
{
    if (height != 16 && height != 8)
        return -1;
    pc_font &f = font_for_height(height);
    f.file_name = file_name != nullptr ? file_name : (height == 16 ? PCFONT_FILE_16 : PCFONT_FILE_8);
    f.read = false;
    // Only the height in use is reloaded at the next font access; the other waits for its mode
    // set.
    if (height == glyph_height)
        font_ready = false;
    return 0;
}

uint32_t textscreen_vga_rgb(int color)
{
    static const uint32_t colors[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    return colors[color & 0x0f];
}

int textscreen_pixel_width(void)
{
    return TEXTSCREEN_COLUMNS * 8;
}

int textscreen_pixel_height(void)
{
    return rows * glyph_height;
}

void textscreen_render(uint32_t *pixels, int pitch, int blink_on)
{
    if (pixels == nullptr)
        return;
    ensure_font();
    if (!grid_ready)
        clear_grid();
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < TEXTSCREEN_COLUMNS; x++) {
            const text_cell &cell = grid[y][x];
            const uint32_t fg = textscreen_vga_rgb(cell.attribute & 0x0f);
            // Bit 7 is blink, not colour: 0x9E gives yellow (14) on blue (1), blinking.
            const uint32_t bg = textscreen_vga_rgb((cell.attribute >> 4) & 0x07);
            const bool glyph_shown = !(cell.attribute & 0x80) || blink_on;
            // Starting at glyph_height means no row belongs to the cursor; the normal shape takes
            // rows 14 and 15 of 16, or 6 and 7 of 8.
            int cursor_from = glyph_height;
            if (blink_on && x == cursor_x && y == cursor_y) {
                if (cursor_shape == TEXTSCREEN_CURSOR_SOLID)
                    cursor_from = 0;
                else if (cursor_shape == TEXTSCREEN_CURSOR_NORMAL)
                    cursor_from = glyph_height - 2;
            }
            for (int row = 0; row < glyph_height; row++) {
                const uint8_t bits = row >= cursor_from ? 0xff : (glyph_shown ? font[cell.character][row] : 0);
                // pitch counts pixels, not bytes, and must be at least 640 to keep rows from
                // overlapping.
                uint32_t *out = pixels + static_cast<size_t>(y * glyph_height + row) * pitch + x * 8;
                for (int bit = 0; bit < 8; bit++)
                    out[bit] = (bits & (0x80 >> bit)) ? fg : bg;
            }
        }
    }
}

unsigned int textscreen_change_count(void)
{
    return changes;
}
