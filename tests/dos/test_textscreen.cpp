/* The in-memory text screen: geometry, clipped cell writes, cursor, keys,
 * scan bytes and the font slots. */
#include "dos/platform/textscreen.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TextScreen, ModesSetGeometryAndClearTheGrid)
{
    EXPECT_EQ(textscreen_width(), 80);
    EXPECT_EQ(textscreen_height(), 25);
    textscreen_put_cell(3, 3, 'X', 0x4E);
    textscreen_gotoxy(10, 5);
    textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);

    ASSERT_EQ(textscreen_textmode(43), 0);
    EXPECT_EQ(textscreen_height(), 43);
    EXPECT_EQ(textscreen_glyph_height(), 8);
    EXPECT_EQ(textscreen_char_at(3, 3), ' ');
    EXPECT_EQ(textscreen_attr_at(3, 3), 0x07);
    EXPECT_EQ(textscreen_char_at(79, 42), ' ');
    EXPECT_EQ(textscreen_wherex(), 1);
    EXPECT_EQ(textscreen_wherey(), 1);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_NORMAL);

    ASSERT_EQ(textscreen_textmode(25), 0);
    EXPECT_EQ(textscreen_glyph_height(), 16);
    EXPECT_EQ(textscreen_char_at(0, 25), -1);

    EXPECT_EQ(textscreen_textmode(30), -1);
    EXPECT_EQ(textscreen_height(), 25);
}

TEST(TextScreen, WritesAreClippedToTheGrid)
{
    textscreen_textmode(25);
    const struct {
        int x, y;
    } outside[] = {{80, 0}, {-1, 1}, {0, 25}, {0, -1}, {1000, 1000}};
    for (const auto &cell : outside) {
        textscreen_put_cell(cell.x, cell.y, 'Z', 0x1F);
        textscreen_set_attribute(cell.x, cell.y, 0x1F);
        EXPECT_EQ(textscreen_char_at(cell.x, cell.y), -1);
        EXPECT_EQ(textscreen_attr_at(cell.x, cell.y), -1);
    }
    /* Nothing wrapped into a neighbouring row. */
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            ASSERT_EQ(textscreen_char_at(x, y), ' ') << x << "," << y;
            ASSERT_EQ(textscreen_attr_at(x, y), 0x07) << x << "," << y;
        }

    textscreen_put_cell(79, 24, 0xC9, 0x9F);
    EXPECT_EQ(textscreen_char_at(79, 24), 0xC9);
    EXPECT_EQ(textscreen_attr_at(79, 24), 0x9F);
    textscreen_set_attribute(79, 24, 0x08);
    EXPECT_EQ(textscreen_char_at(79, 24), 0xC9);
    EXPECT_EQ(textscreen_attr_at(79, 24), 0x08);
}

TEST(TextScreen, CursorIsOneBasedAndStaysOnTheGrid)
{
    textscreen_textmode(25);
    textscreen_gotoxy(80, 25);
    EXPECT_EQ(textscreen_wherex(), 80);
    EXPECT_EQ(textscreen_wherey(), 25);
    textscreen_gotoxy(81, 1);
    textscreen_gotoxy(0, 3);
    EXPECT_EQ(textscreen_wherex(), 80);
    EXPECT_EQ(textscreen_wherey(), 25);
    textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_SOLID);
    textscreen_set_cursor(7);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_SOLID);
}

static std::vector<int> source_keys;
static int source_calls;
static int scripted_source(void)
{
    source_calls++;
    if (source_keys.empty())
        return -1;
    int key = source_keys.front();
    source_keys.erase(source_keys.begin());
    return key;
}

TEST(TextScreen, KeysComeFromTheQueueThenFromTheSource)
{
    EXPECT_EQ(textscreen_kbhit(), 0);
    EXPECT_EQ(textscreen_getxkey(), -1);

    textscreen_push_key('a');
    textscreen_push_key(TEXTSCREEN_KEY_UP);
    EXPECT_EQ(textscreen_push_key(-5), -1);
    source_keys = {TEXTSCREEN_KEY_DEL};
    textscreen_set_key_source(scripted_source);
    EXPECT_EQ(textscreen_kbhit(), 1);
    EXPECT_EQ(textscreen_getxkey(), 'a');
    EXPECT_EQ(textscreen_getxkey(), 0x148);
    EXPECT_EQ(source_calls, 0);
    EXPECT_EQ(textscreen_kbhit(), 0);
    EXPECT_EQ(source_calls, 0); /* kbhit never waits */
    EXPECT_EQ(textscreen_getxkey(), 0x153);
    EXPECT_EQ(textscreen_getxkey(), -1);
    EXPECT_EQ(source_calls, 2);
}

TEST(TextScreen, ScanBytesQueueInOrder)
{
    EXPECT_EQ(textscreen_read_scan_byte(), -1);
    EXPECT_EQ(textscreen_push_scan_byte(0xE0), 0);
    EXPECT_EQ(textscreen_push_scan_byte(0x48), 0);
    EXPECT_EQ(textscreen_push_scan_byte(256), -1);
    EXPECT_EQ(textscreen_read_scan_byte(), 0xE0);
    EXPECT_EQ(textscreen_read_scan_byte(), 0x48);
    EXPECT_EQ(textscreen_read_scan_byte(), -1);
}

TEST(TextScreen, LoadingGlyphsCopiesIntoTheFontSlots)
{
    std::vector<uint8_t> glyphs(3 * 8);
    for (size_t i = 0; i < glyphs.size(); i++)
        glyphs[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(textscreen_load_font(glyphs.data(), 8, 3, 0x41), 3);
    const uint8_t *b = textscreen_glyph(0x42);
    for (int row = 0; row < 8; row++)
        EXPECT_EQ(b[row], 9 + row);
    for (int row = 8; row < 16; row++)
        EXPECT_EQ(b[row], 0);
    EXPECT_EQ(textscreen_glyph(0x40)[0], 0);
    EXPECT_EQ(textscreen_glyph(0x44)[0], 0);

    /* Glyphs past slot 255 are dropped, not written beyond the font. */
    EXPECT_EQ(textscreen_load_font(glyphs.data(), 8, 3, 254), 2);
    EXPECT_EQ(textscreen_glyph(255)[0], 9);

    const struct {
        const uint8_t *data;
        int bytes, count, first;
    } refused[] = {{nullptr, 16, 1, 0}, {glyphs.data(), 0, 1, 0}, {glyphs.data(), 17, 1, 0},
                   {glyphs.data(), 8, -1, 0}, {glyphs.data(), 8, 1, 256}, {glyphs.data(), 8, 1, -1}};
    for (const auto &row : refused)
        EXPECT_EQ(textscreen_load_font(row.data, row.bytes, row.count, row.first), -1);
}

TEST(TextScreen, SpeakerToneIsRecorded)
{
    EXPECT_EQ(textscreen_sound_frequency(), 0);
    textscreen_sound(2000);
    EXPECT_EQ(textscreen_sound_frequency(), 2000);
    textscreen_sound(0);
    EXPECT_EQ(textscreen_sound_frequency(), 0);
}
