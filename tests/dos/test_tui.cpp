/* The text-screen drawing layer: printing, windows, saved areas, the menu
 * screen and the character sets, checked on the cell grid. */
#include "dos/tui/tui.h"

#include "core/log.h"
#include "core/registry.h"
#include "dos/platform/textscreen.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* Characters of a row, frame characters shown as '+', '=' and '|'. */
std::string row_text(int y, int x = 0, int count = 80)
{
    // Cells come back as character codes and are narrowed to char, so rows can be compared with
    // plain string literals.
    std::string text;
    for (int i = 0; i < count; i++) {
        int c = textscreen_char_at(x + i, y);
        switch (c) {
        // The double-line corners all become '+', so a test sees that a corner is there but not
        // which of the four it is.
        case 201: case 187: case 200: case 188: text += '+'; break;
        case 205: text += '='; break;
        case 186: text += '|'; break;
        default: text += static_cast<char>(c); break;
        }
    }
    return text;
}

/* Fills the screen with a pattern that no drawing produces. */
void fill_background(void)
{
    // Goes by the real screen size, so even the bottom row, which the menu screen leaves alone,
    // holds the pattern. A cell that still reads '.' in 0x1E was not drawn on, or was restored.
    for (int y = 0; y < textscreen_height(); y++)
        for (int x = 0; x < textscreen_width(); x++)
            textscreen_put_cell(x, y, '.', 0x1E);
}

std::string open_log(testutil::TempDir &dir)
{
    // The path lies inside the caller's temporary directory, so that directory has to outlive the
    // log's use.
    std::string path = dir.file("tui.log");
    testutil::open_log_file(path);
    return path;
}

} // namespace

TEST(Tui, GeometryIsReadOnFirstUse)
{
    // The size is asked for before tui_init is called here, and the call afterwards must not
    // change it.
    EXPECT_EQ(tui_screen_width(), 80);
    EXPECT_EQ(tui_screen_height(), 25);
    tui_init();
    EXPECT_EQ(tui_screen_height(), 25);
}

TEST(Tui, SetColorsComposesTheAttribute)
{
    // The arguments are foreground, background and blink: the attribute is foreground + 16 *
    // background, plus 0x80 for blink. So 14, 4, 1 gives 0x0E + 0x40 + 0x80 = 0xCE.
    EXPECT_EQ(tui_set_colors(15, 7, 0), 0x7F);
    EXPECT_EQ(tui_set_colors(14, 4, 1), 0xCE);
    EXPECT_EQ(tui_set_colors(0, 3, 0), 0x30);
    tui_init();
    tui_set_colors(14, 4, 0);
    // tui_put_char takes no colour; it draws in the attribute set last, here 0x4E.
    tui_put_char(2, 2, 'Q');
    EXPECT_EQ(textscreen_char_at(2, 2), 'Q');
    EXPECT_EQ(textscreen_attr_at(2, 2), 0x4E);
}

TEST(Tui, PrintAtHonoursTheFieldWidth)
{
    const struct {
        int width;
        // The text is "ab12", four characters. Width 0 prints it as it is, width 2 cuts it to
        // "ab", and width 6 pads it with two blanks that overwrite the background.
        const char *expected;
    } cases[] = {{0, "ab12......"}, {2, "ab........"}, {6, "ab12  ...."}};
    for (const auto &c : cases) {
        tui_init();
        fill_background();
        tui_set_colors(0, 7, 0);
        tui_print_at(3, 4, c.width, "%s%d", "ab", 12);
        EXPECT_EQ(row_text(4, 3, 10), c.expected) << c.width;
        EXPECT_EQ(textscreen_attr_at(3, 4), 0x70);
    }
}

TEST(Tui, PrintingPastTheRightEdgeIsClipped)
{
    tui_init();
    fill_background();
    tui_set_colors(0, 7, 0);
    // Eight characters from column 76 leave room for four, in columns 76 to 79. The rest is
    // dropped, and the next check shows that it does not run on into row 4.
    tui_print_at(76, 3, 0, "%s", "abcdefgh");
    EXPECT_EQ(row_text(3, 74, 6), "..abcd");
    EXPECT_EQ(row_text(4, 0, 4), "....");
    // Four cells from column -2 cover columns -2 to 1, so just columns 0 and 1 show. The part off
    // the left edge still counts towards the length.
    tui_fill_row(-2, 5, '#', 4);
    EXPECT_EQ(row_text(5, 0, 3), "##.");
    // Rows 23 to 27 are asked for and the screen ends at row 24, so the last visible row must be
    // filled and the rest ignored.
    tui_fill_column(1, 23, '#', 5);
    EXPECT_EQ(textscreen_char_at(1, 24), '#');
}

TEST(Tui, WindowHasFrameTitleAndShadow)
{
    tui_init();
    fill_background();
    tui_area *area = nullptr;
    // The window covers columns 10 to 21 and rows 5 to 8. With its two blanks the title starts at
    // 10 + (12 - 2 - 4) / 2 = 13, which leaves two frame characters to its left and four to its
    // right.
    tui_open_window(10, 5, 12, 4, 15, 7, "Ab", &area);

    EXPECT_EQ(row_text(5, 8, 16), "..+== Ab ====+..");
    EXPECT_EQ(row_text(6, 8, 16), "..|          |..");
    EXPECT_EQ(row_text(7, 8, 16), "..|          |..");
    EXPECT_EQ(row_text(8, 8, 16), "..+==========+..");
    // Row 9 lies under the shadow, which recolours cells but keeps their characters, so the dots
    // remain.
    EXPECT_EQ(row_text(9, 8, 16), "................");
    // The checked range reaches past window and shadow on each side, so a stray attribute next to
    // them is caught too.
    for (int y = 4; y <= 10; y++)
        for (int x = 8; x <= 25; x++) {
            int expected = 0x1E;
            // The window is tested first because it hides most of its shadow. The shadow is the
            // same rectangle moved two columns right and one row down: columns 12 to 23, rows 6 to
            // 9.
            if (y >= 5 && y <= 8 && x >= 10 && x <= 21)
                expected = 0x7F;
            else if (y >= 6 && y <= 9 && x >= 12 && x <= 23)
                expected = 0x08;
            ASSERT_EQ(textscreen_attr_at(x, y), expected) << x << "," << y;
        }

    ASSERT_NE(area, nullptr);
    // The saved area includes the shadow: 12 + 2 columns and 4 + 1 rows. Without these a restore
    // would leave the shadow's colours behind.
    EXPECT_EQ(area->width, 14);
    EXPECT_EQ(area->height, 5);
    // Restoring needs the window's own corner again. It does not release the area, which the
    // caller frees separately; freeing a null area is allowed.
    tui_restore_area(area, 10, 5);
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            ASSERT_EQ(textscreen_char_at(x, y), '.') << x << "," << y;
            ASSERT_EQ(textscreen_attr_at(x, y), 0x1E) << x << "," << y;
        }
    tui_free_area(area);
    tui_free_area(nullptr);
}

TEST(Tui, TitleLongerThanTheWindowStartsLeftOfIt)
{
    tui_init();
    fill_background();
    // With a null area pointer the window is drawn and nothing is saved for a later restore.
    tui_open_window(20, 5, 6, 3, 15, 7, "Longtitle", nullptr);
    /* 20 + (6 - 9 - 4) / 2 = 17 */
    EXPECT_EQ(row_text(5, 16, 14), ". Longtitle ..");
    tui_open_window(20, 10, 6, 3, 15, 7, "", nullptr);
    EXPECT_EQ(row_text(10, 20, 6), "+====+");
}

TEST(Tui, WindowAtTheScreenEdgeIsClippedAndRestored)
{
    tui_init();
    fill_background();
    tui_area *area = nullptr;
    // The window would span columns 74 to 83 and rows 22 to 25. Columns 80 to 83 and the bottom
    // frame in row 25 are off the screen, so row 24 shows a side piece, not a corner.
    tui_open_window(74, 22, 10, 4, 14, 4, nullptr, &area);
    EXPECT_EQ(row_text(22, 72, 8), "..+=====");
    EXPECT_EQ(row_text(24, 72, 8), "..|     ");
    /* Nothing wrapped onto the left of the next rows. */
    EXPECT_EQ(row_text(23, 0, 4), "....");
    EXPECT_EQ(textscreen_attr_at(0, 23), 0x1E);
    // The restore is given the same partly off-screen corner and has to clip in the same way as
    // the drawing did.
    tui_restore_area(area, 74, 22);
    for (int y = 20; y < 25; y++)
        EXPECT_EQ(row_text(y, 70, 10), "..........");
    tui_free_area(area);
}

TEST(Tui, SavingAgainResizesTheArea)
{
    tui_init();
    fill_background();
    tui_area *area = nullptr;
    tui_save_area(&area, 0, 0, 2, 2);
    tui_area *first = area;
    textscreen_put_cell(5, 5, 'k', 0x12);
    // Saving into an existing area keeps the tui_area object, so pointers to it stay valid, while
    // its size and cells are replaced.
    tui_save_area(&area, 5, 5, 3, 2);
    EXPECT_EQ(area, first);
    EXPECT_EQ(area->width, 3);
    EXPECT_EQ(area->height, 2);
    // An area may be put back somewhere other than where it was taken: cell (5, 5) lands on (0,
    // 0), and the '.' from (6, 5) on (1, 0).
    tui_restore_area(area, 0, 0);
    EXPECT_EQ(textscreen_char_at(0, 0), 'k');
    EXPECT_EQ(textscreen_attr_at(0, 0), 0x12);
    EXPECT_EQ(textscreen_char_at(1, 0), '.');
    tui_free_area(area);
}

TEST(Tui, ClearScreenDrawsTheMenuScreen)
{
    tui_init();
    fill_background();
    tui_clear_screen();
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_HIDDEN);
    const std::string header = "MERO version " MERO_VERSION;
    EXPECT_EQ(row_text(0), header + std::string(80 - header.size(), ' '));
    EXPECT_EQ(textscreen_attr_at(79, 0), 0x70);
    // The blue area ends at row 23. Row 24 is not cleared, as the checks after the loop show by
    // finding the old pattern there.
    for (int y = 1; y <= 23; y++) {
        ASSERT_EQ(row_text(y), std::string(80, ' '));
        ASSERT_EQ(textscreen_attr_at(0, y), 0x17);
        ASSERT_EQ(textscreen_attr_at(79, y), 0x17);
    }
    EXPECT_EQ(row_text(24, 0, 3), "...");
    EXPECT_EQ(textscreen_attr_at(0, 24), 0x1E);
    // Clearing leaves 0x17 as the current attribute, so later output without a colour of its own
    // matches the background.
    tui_put_char(0, 24, 'x');
    EXPECT_EQ(textscreen_attr_at(0, 24), 0x17);
}

TEST(Tui, GotoPlacesTheCursor)
{
    tui_init();
    // tui_goto counts from 0 while wherex and wherey count from 1, so (79, 24) reads back as (80,
    // 25).
    tui_goto(0, 0);
    EXPECT_EQ(textscreen_wherex(), 1);
    tui_goto(79, 24);
    EXPECT_EQ(textscreen_wherex(), 80);
    EXPECT_EQ(textscreen_wherey(), 25);
}

TEST(Tui, FlushKeysDropsOnlyPendingKeys)
{
    textscreen_push_key('a');
    textscreen_push_key('b');
    tui_flush_keys();
    EXPECT_EQ(textscreen_kbhit(), 0);
    // The beep must not leave a tone sounding: the frequency is back at 0 once the call returns.
    tui_beep();
    EXPECT_EQ(textscreen_sound_frequency(), 0);
}

TEST(Tui, CharacterSetsLoadIntoTheFont)
{
    testutil::TempDir dir;
    std::string log = open_log(dir);
    /* A PC font in place: glyph c has every row equal to c. */
    static uint8_t pc_font[256 * 16];
    // Rows 0 to 7 hold c and rows 8 to 15 its complement: glyph 0x41 is 0x41 above and 0xBE below.
    // The two halves differ, so a glyph copied from one half alone would not match.
    for (int c = 0; c < 256; c++)
        for (int row = 0; row < 16; row++)
            pc_font[c * 16 + row] = static_cast<uint8_t>(row < 8 ? c : c ^ 0xFF);
    // The font has to be loaded before the sets are prepared, since set 2 takes its letters and
    // frames from it.
    textscreen_load_font(pc_font, 16, 256, 0);

    // The valid numbers are 1 and 2. Both refusals return -1, but each writes its own log message,
    // which is looked for at the end.
    EXPECT_EQ(tui_set_charset(0), -1);
    EXPECT_EQ(tui_set_charset(3), -1);
    ASSERT_EQ(tui_set_charset(2), 0);
    ASSERT_EQ(tui_prepare_charsets(), 0);

    const uint8_t *set1 = tui_charset_data(1);
    const uint8_t *set2 = tui_charset_data(2);
    ASSERT_NE(set1, nullptr);
    ASSERT_NE(set2, nullptr);
    EXPECT_EQ(tui_charset_data(3), nullptr);
    for (int c = 0; c < 256; c++) {
        // Set 1 is an 8x8 design stretched to 16 rows by doubling, so bytes 0 and 1, 2 and 3 and
        // so on are equal.
        for (int row = 0; row < 8; row++)
            ASSERT_EQ(set1[c * 16 + row * 2], set1[c * 16 + row * 2 + 1]) << c;
        // Set 2 was the one selected, and preparing the sets afterwards must not have changed the
        // font on the screen.
        ASSERT_EQ(std::memcmp(textscreen_glyph(c), set2 + c * 16, 16), 0) << c;
    }
    /* Letters, frames, shades and arrows keep their PC shapes in set 2. */
    for (int c : {0x41, 0x7A, 0x30, 186, 201, 205, 177, 24, 30, 31})
        EXPECT_EQ(std::memcmp(set2 + c * 16, pc_font + c * 16, 16), 0) << c;

    ASSERT_EQ(tui_set_charset(1), 0);
    EXPECT_EQ(std::memcmp(textscreen_glyph(0x41), set1 + 0x41 * 16, 16), 0);

    std::string text = testutil::read_file(log);
    EXPECT_NE(text.find("Default charset not available.\n"), std::string::npos);
    EXPECT_NE(text.find("Unknown character set 3.\n"), std::string::npos);
    size_t first = text.find("Prepared custom CBM character sets.\n");
    ASSERT_NE(first, std::string::npos);
    // Both the selection of set 2 and the explicit prepare call need the sets, yet the work may be
    // logged just once.
    EXPECT_EQ(text.find("Prepared custom CBM character sets.", first + 1), std::string::npos);
}

/* The CBM graphics of set 2 stand where the image browser's translation
 * puts them; each case names pixels (column, row of the 8x8 design) that
 * must be set and pixels that must be clear for the glyph to read as that
 * graphic.  Both rows of every design row are the same. */
TEST(Tui, CbmGraphicsOfTheSecondSet)
{
    ASSERT_EQ(tui_prepare_charsets(), 0);
    const uint8_t *set2 = tui_charset_data(2);
    ASSERT_NE(set2, nullptr);
    // x counts from the left, where bit 0x80 is column 0; y is a design row from 0 to 7, not one
    // of the glyph's 16 rows.
    struct pixel {
        int x, y;
    };
    const struct {
        // The font position, which differs from the PETSCII value: $61 stands 0x20 higher at 0x81
        // and $A1 0x40 higher at 0xE1, while $BD stands at 0xA5.
        int code;
        const char *graphic;
        // The clear pixels matter as much as the set ones, since a solid block would pass every
        // check for set pixels.
        std::vector<pixel> set, clear;
    } cases[] = {
        /* PETSCII $61: the spade, pointed at the top, with a foot. */
        {0x81, "spade", {{4, 0}, {1, 3}, {7, 3}, {4, 6}}, {{0, 0}, {7, 0}, {0, 7}, {1, 5}}},
        /* $73: the heart, two lobes and a point at the bottom. */
        {0x93, "heart", {{2, 0}, {5, 0}, {1, 2}, {4, 6}}, {{4, 0}, {1, 5}, {7, 6}}},
        /* $7A: the diamond. */
        {0x9A, "diamond", {{4, 0}, {1, 3}, {7, 3}, {4, 6}}, {{1, 0}, {1, 6}, {7, 0}}},
        /* $78: the club. */
        {0x98, "club", {{4, 0}, {1, 2}, {7, 3}, {4, 6}}, {{0, 0}, {3, 2}, {0, 3}, {1, 5}}},
        /* $1C: the pound sign. */
        {0xA9, "pound", {{3, 0}, {1, 2}, {0, 3}, {6, 6}}, {{7, 0}, {6, 3}, {7, 4}}},
        /* $7B: the cross of two thick lines. */
        {0x9B, "cross", {{3, 0}, {4, 7}, {0, 3}, {7, 4}}, {{0, 0}, {7, 7}, {2, 2}}},
        /* $60 and $7D: horizontal and vertical lines through the middle. */
        {0x80, "horizontal line", {{0, 3}, {7, 4}}, {{3, 0}, {3, 7}}},
        {0x9D, "vertical line", {{3, 0}, {4, 7}}, {{0, 3}, {7, 4}}},
        /* $B0 and $BD: box corners. */
        {0xF0, "corner right and down", {{7, 3}, {3, 7}}, {{0, 3}, {3, 0}}},
        {0xA5, "corner up and left", {{0, 4}, {4, 0}}, {{7, 3}, {3, 7}}},
        /* $A1 and $A2: half blocks. */
        {0xE1, "left half", {{0, 0}, {3, 7}}, {{4, 0}, {7, 7}}},
        {0xE2, "lower half", {{0, 4}, {7, 7}}, {{0, 3}, {7, 0}}},
        /* $A6: the checkerboard. */
        {0xE6, "checkerboard", {{0, 0}, {2, 2}}, {{2, 0}, {0, 2}}},
        /* $5F and $A9: the triangles. */
        {0x9F, "upper right triangle", {{7, 0}, {7, 6}, {1, 0}}, {{0, 7}, {0, 1}}},
        {0xE9, "upper left triangle", {{0, 0}, {0, 6}, {6, 0}}, {{7, 7}, {7, 1}}},
        /* $BF: two quadrants. */
        {0xA7, "upper left and lower right", {{0, 0}, {7, 7}}, {{7, 0}, {0, 7}}},
        /* The lower-case set's $BA: the check mark. */
        {0xFB, "check mark", {{7, 1}, {0, 4}, {2, 6}}, {{0, 0}, {7, 7}}},
        /* $A0: the shifted space is blank. */
        {0xE0, "shifted space", {}, {{0, 0}, {3, 3}, {7, 7}}},
    };
    for (const auto &c : cases) {
        const uint8_t *glyph = set2 + c.code * 16;
        // Design row y starts at byte y * 2. For the spade's pixel (1, 3) that is byte 6 of glyph
        // 0x81, tested with 0x80 >> 1 = 0x40.
        for (const pixel &p : c.set)
            EXPECT_TRUE(glyph[p.y * 2] & (0x80 >> p.x)) << c.graphic << " (" << p.x << ", " << p.y << ") set";
        for (const pixel &p : c.clear)
            EXPECT_FALSE(glyph[p.y * 2] & (0x80 >> p.x)) << c.graphic << " (" << p.x << ", " << p.y << ") clear";
        // The pixel checks read just the first byte of each pair; this comparison extends them to
        // the second.
        for (int row = 0; row < 8; row++)
            EXPECT_EQ(glyph[row * 2], glyph[row * 2 + 1]) << c.graphic << " row " << row;
    }
}
