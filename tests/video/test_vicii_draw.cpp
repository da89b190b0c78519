/* The VIC-II's drawing modes on a raster laid out as the chip lays out its
 * own: the nine modes' pixels and foreground masks, the agreement of the
 * whole-line, span and cached painters, x-scroll, mid-line changes and the
 * line-cache comparison. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/main.h"
#include "dos/surface.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/vicii/vicii_draw.h"
#include "video/vicii/vicii_sprites.h"
#include "video/vicii/viciitypes.h"
#include "video/vicii_raster_fixture.h"

namespace {

raster &r = vicii.raster;
uint8_t ram[0x10000];
uint8_t chargen[0x1000];

constexpr int LINE = 100;
constexpr int RC = 3;
constexpr int VCBASE = 40;
constexpr uint8_t SENTINEL = 13;

/* The chip's raster with the extended background colours set. */
void open_vicii_raster()
{
    vicii_test_open_raster(ram, chargen, RC);
    vicii.vcbase = VCBASE;
    vicii.ext_bg_color[0] = 2;
    vicii.ext_bg_color[1] = 5;
    vicii.ext_bg_color[2] = 4;
}

const raster_mode_ops &mode_ops(int mode)
{
    return r.modes->modes[mode];
}

uint8_t &mask_of(uint8_t *mask, int column)
{
    return mask[VICII_GFX_MASK_OFFSET + column];
}

/* Bitmap byte of column i on this row. */
uint8_t &bitmap_byte(int column)
{
    return ram[0x2000 + ((VCBASE * 8 + RC + 8 * column) & 0x1FFF)];
}

class VicDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_vicii_raster();
        vicii_test_at_line(LINE);
    }
    void TearDown() override { raster_free(&r); }
};

/* ------------------------------------------------------------------------ */
/* The nine modes on four known columns. */

struct ModeCase {
    const char *name;
    int mode;       /* the drawing mode */
    int video_mode; /* the raster's video_mode (the idle mode draws by it) */
    uint8_t screen[4];
    uint8_t color[4];
    uint8_t glyph[4]; /* character data of each column's character */
    uint8_t bitmap[4];
    const char *expected; /* columns 0 to 3 */
    uint8_t mask[4];
};

const ModeCase mode_cases[] = {
    /* Glyph $81 in white on blue: one white pixel, six blue, one white. */
    {"standard text", 0, 0, {1, 2, 3, 4}, {1, 2, 0, 15}, {0x81, 0xF0, 0xFF, 0x00}, {0, 0, 0, 0},
     "16666661" "22226666" "00000000" "66666666", {0x81, 0xF0, 0xFF, 0x00}},
    /* Colour bit 3 selects multicolour cells: %00 $D021, %01 $D022, %10
     * $D023, %11 the colour AND 7; otherwise hires in the colour AND 7. */
    {"multicolour text", 1, 1, {1, 2, 3, 4}, {9, 3, 8, 15}, {0x1B, 0x81, 0xE4, 0x55}, {0, 0, 0, 0},
     "66225511" "36666663" "00552266" "22222222", {0x0F, 0x81, 0xF0, 0x00}},
    {"hires bitmap", 2, 2, {0x2E, 0x10, 0xF0, 0x07}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0xC3, 0xFF, 0x0F, 0xAA},
     "22eeee22" "11111111" "0000ffff" "07070707", {0xC3, 0xFF, 0x0F, 0xAA}},
    {"multicolour bitmap", 3, 3, {0x2E, 0x9A, 0x00, 0xFF}, {7, 3, 0, 15}, {0, 0, 0, 0}, {0x1B, 0xE4, 0x00, 0xAA},
     "6622ee77" "33aa9966" "66666666" "ffffffff", {0x0F, 0xF0, 0x00, 0xFF}},
    /* The top two screen bits pick $D021-$D024 as the background; the
     * character is the low six bits. */
    {"extended-colour text", 4, 4, {0x01, 0x42, 0x83, 0xC4}, {1, 3, 7, 0}, {0x81, 0x81, 0x81, 0xC0}, {0, 0, 0, 0},
     "16666661" "32222223" "75555557" "00444444", {0x81, 0x81, 0x81, 0xC0}},
    {"invalid mode 5", 5, 5, {1, 2, 3, 4}, {1, 2, 9, 15}, {0x81, 0xF0, 0xFF, 0x1B}, {0xFF, 0xFF, 0xFF, 0xFF},
     "00000000" "00000000" "00000000" "00000000", {0, 0, 0, 0}},
    {"invalid mode 6", 6, 6, {1, 2, 3, 4}, {1, 2, 9, 15}, {0x81, 0xF0, 0xFF, 0x1B}, {0xFF, 0xFF, 0xFF, 0xFF},
     "00000000" "00000000" "00000000" "00000000", {0, 0, 0, 0}},
    {"invalid mode 7", 7, 7, {1, 2, 3, 4}, {1, 2, 9, 15}, {0x81, 0xF0, 0xFF, 0x1B}, {0xFF, 0xFF, 0xFF, 0xFF},
     "00000000" "00000000" "00000000" "00000000", {0, 0, 0, 0}},
    /* Idle: the idle byte $81 in every column. */
    {"idle in standard text", 8, 0, {1, 2, 3, 4}, {1, 2, 9, 15}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
     "06666660" "06666660" "06666660" "06666660", {0x81, 0x81, 0x81, 0x81}},
    {"idle in multicolour text", 8, 1, {1, 2, 3, 4}, {9, 9, 9, 9}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
     "06666660" "06666660" "06666660" "06666660", {0x81, 0x81, 0x81, 0x81}},
    {"idle in extended-colour text", 8, 4, {0xC1, 2, 3, 4}, {1, 2, 9, 15}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
     "06666660" "06666660" "06666660" "06666660", {0x81, 0x81, 0x81, 0x81}},
    /* $81 = %10 00 00 01: %00 pairs in $D021, the others black. */
    {"idle in multicolour bitmap", 8, 3, {0x2E, 2, 3, 4}, {7, 2, 9, 15}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF},
     "00666600" "00666600" "00666600" "00666600", {0xC0, 0xC0, 0xC0, 0xC0}},
    {"idle in hires bitmap", 8, 2, {0x2E, 2, 3, 4}, {7, 2, 9, 15}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF},
     "00000000" "00000000" "00000000" "00000000", {0x81, 0x81, 0x81, 0x81}},
    {"idle in invalid mode 5", 8, 5, {1, 2, 3, 4}, {1, 2, 9, 15}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
     "00000000" "00000000" "00000000" "00000000", {0x81, 0x81, 0x81, 0x81}},
    {"idle in invalid mode 7", 8, 7, {1, 2, 3, 4}, {1, 2, 9, 15}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0},
     "00000000" "00000000" "00000000" "00000000", {0x81, 0x81, 0x81, 0x81}},
};

/* Loads a case into the chip: columns 4 to 39 stay character/screen 0 with
 * colour 0 and empty data. */
void load_case(const ModeCase &c)
{
    const int char_mask = c.video_mode == 4 ? 0x3F : 0xFF;
    for (int i = 0; i < 4; i++) {
        vicii.vbuf[i] = c.screen[i];
        vicii.cbuf[i] = c.color[i];
        chargen[(c.screen[i] & char_mask) * 8 + RC] = c.glyph[i];
        bitmap_byte(i) = c.bitmap[i];
    }
    r.video_mode = c.video_mode;
    r.idle_state = c.mode == VICII_IDLE_MODE;
    vicii.idle_byte = 0x81;
    /* The fill colours as the chip sets them per video mode. */
    switch (c.video_mode) {
    case 2:
        r.idle_color = 0;
        r.xscroll_color = 9; /* the last matrix colour */
        break;
    case 5:
    case 6:
    case 7:
        r.idle_color = r.xscroll_color = 0;
        break;
    default:
        r.idle_color = r.xscroll_color = r.background_color;
        break;
    }
}

/* What a case's whole line looks like from column 0 at `start`. */
void expect_case_line(const ModeCase &c, int start, const uint8_t *mask, const char *how)
{
    SCOPED_TRACE(std::string(c.name) + ", " + how);
    EXPECT_EQ(c.expected, vicii_test_pixels(start, 32));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(c.mask[i], mask[VICII_GFX_MASK_OFFSET + i]) << "column " << i;
}

TEST_F(VicDraw, EachModePaintsItsPixelsAndMask)
{
    for (const ModeCase &c : mode_cases) {
        SCOPED_TRACE(c.name);
        load_case(c);
        for (int xscroll : {0, 5}) {
            SCOPED_TRACE("xscroll " + std::to_string(xscroll));
            r.xscroll = xscroll;
            vicii_test_fill_line(SENTINEL);
            memset(r.foreground_mask, 0xEE, sizeof r.foreground_mask);
            mode_ops(c.mode).paint_line();
            expect_case_line(c, 32 + xscroll, r.foreground_mask, "whole line");

            /* Exactly 320 pixels and 40 mask bytes are written. */
            EXPECT_EQ(SENTINEL, r.line_ptr[31 + xscroll]);
            EXPECT_EQ(SENTINEL, r.line_ptr[352 + xscroll]);
            EXPECT_EQ(0xEE, mask_of(r.foreground_mask, -1));
            EXPECT_EQ(0xEE, mask_of(r.foreground_mask, 40));

            /* Columns 4 to 39 show character/screen 0 of colour 0. */
            const std::string column4 = vicii_test_pixels(32 + xscroll + 32, 8);
            EXPECT_EQ(column4, vicii_test_pixels(32 + xscroll + 8 * 39, 8));
        }
    }
}

/* Drawn in spans (background, then foreground over it) or from the line
 * cache, every mode shows the same pixels and mask as drawn whole. */
TEST_F(VicDraw, SpanAndCachedPaintersAgreeWithTheWholeLine)
{
    for (const ModeCase &c : mode_cases) {
        SCOPED_TRACE(c.name);
        load_case(c);
        r.xscroll = 2;
        vicii_test_fill_line(SENTINEL);
        mode_ops(c.mode).paint_line();
        const std::string whole = vicii_test_pixels(0, 384);
        std::vector<uint8_t> whole_mask(r.foreground_mask, r.foreground_mask + 256);

        vicii_test_fill_line(SENTINEL);
        memset(r.foreground_mask, 0, sizeof r.foreground_mask);
        mode_ops(c.mode).paint_background(0, 383);
        mode_ops(c.mode).paint_foreground(0, 17);
        mode_ops(c.mode).paint_foreground(18, 39);
        EXPECT_EQ(whole.substr(34, 320), vicii_test_pixels(34, 320)) << "spans";
        EXPECT_EQ(whole_mask, std::vector<uint8_t>(r.foreground_mask, r.foreground_mask + 256)) << "spans";
        /* The scroll gap and the rest of the span take the fill colour. */
        const int fill = c.mode == VICII_IDLE_MODE ? r.idle_color : r.xscroll_color;
        EXPECT_EQ(vicii_test_px(34, "0123456789abcdef"[fill]), vicii_test_pixels(0, 34));

        raster_line_cache e;
        raster_line_cache_init(&e);
        int first = -5, last = -5;
        ASSERT_EQ(1, mode_ops(c.mode).cache_fill(&e, &first, &last, 1));
        EXPECT_EQ(0, first);
        EXPECT_EQ(39, last);
        vicii_test_fill_line(SENTINEL);
        mode_ops(c.mode).paint_cached(&e, first, last);
        EXPECT_EQ(whole.substr(34, 320), vicii_test_pixels(34, 320)) << "cached";
        EXPECT_EQ(whole_mask, std::vector<uint8_t>(e.foreground_mask, e.foreground_mask + 256)) << "cached";
    }
}

TEST_F(VicDraw, CharacterRowAndBitmapAddressing)
{
    /* The glyph row is the row counter; the bitmap byte of column i is
     * (vcbase x 8 + RC + 8 i) AND $1FFF of the 8 KB bitmap. */
    vicii.vbuf[5] = 0x41;
    vicii.cbuf[5] = 1;
    chargen[0x41 * 8 + RC] = 0x0F;
    chargen[0x41 * 8 + RC + 1] = 0xF0;
    mode_ops(0).paint_line();
    EXPECT_EQ("66661111", vicii_test_pixels(32 + 40, 8));

    vicii.vcbase = 1000; /* 8000 + 3 + 8 x 39 wraps at 8 KB */
    ram[0x2000 + ((8000 + RC + 8 * 39) & 0x1FFF)] = 0x3C;
    vicii.vbuf[39] = 0x10;
    r.video_mode = 2;
    mode_ops(2).paint_line();
    EXPECT_EQ("00111100", vicii_test_pixels(32 + 8 * 39, 8));
    EXPECT_EQ(0x3C, mask_of(r.foreground_mask, 39));
}

/* ------------------------------------------------------------------------ */
/* Whole lines through the raster. */

/* Draws the current line through the raster and puts the line back, as the
 * next frame would come to it. */
void draw_line()
{
    const int line = r.current_line;
    raster_draw_line(&r);
    vicii_test_at_line(line);
}

TEST_F(VicDraw, XScrollShiftsTheWindowAndFillsTheGap)
{
    r.video_mode = 2;
    r.xscroll_color = 9;
    for (int i = 0; i < 40; i++) {
        vicii.vbuf[i] = 0x10;
        bitmap_byte(i) = 0xFF;
    }
    r.xscroll = 3;
    draw_line();
    /* Border, the 3-pixel gap, then 320 white pixels of which the last 3 lie
     * under the right border. */
    EXPECT_EQ(vicii_test_px(32, 'e') + vicii_test_px(3, '9') + vicii_test_px(317, '1') + vicii_test_px(32, 'e'), vicii_test_pixels(0, 384));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(0xFF, mask_of(r.foreground_mask, i));
}

TEST_F(VicDraw, BackgroundChangeInMidLineRecoloursTheRestOfTheLine)
{
    vicii.vbuf[0] = vicii.vbuf[20] = 1;
    vicii.cbuf[0] = vicii.cbuf[20] = 1;
    chargen[1 * 8 + RC] = 0x81;
    /* $D021 := 2 stored at cycle 30: x = 136, inside column 13. */
    raster_add_background_change(&r, 136, 0, &r.xscroll_color, 2);
    raster_add_background_change(&r, 136, 0, &r.idle_color, 2);
    raster_add_background_change(&r, 136, 0, &r.background_color, 2);
    draw_line();
    EXPECT_EQ("16666661", vicii_test_pixels(32, 8));
    EXPECT_EQ(vicii_test_px(8, '6'), vicii_test_pixels(128, 8));
    EXPECT_EQ(vicii_test_px(8, '2'), vicii_test_pixels(136, 8));
    EXPECT_EQ("12222221", vicii_test_pixels(32 + 160, 8));
    EXPECT_EQ(2, r.background_color);
}

TEST_F(VicDraw, ModeChangeAtAColumnSwitchesTheForeground)
{
    for (int i = 0; i < 40; i++) {
        vicii.vbuf[i] = 1;
        vicii.cbuf[i] = 1;
    }
    chargen[1 * 8 + RC] = 0x81;
    /* The invalid mode 6 from column 20: black cells, and the mask of the
     * whole line cleared. */
    raster_add_foreground_change(&r, 20, 0, &r.video_mode, 6);
    draw_line();
    EXPECT_EQ("16666661", vicii_test_pixels(32 + 8 * 19, 8));
    EXPECT_EQ(vicii_test_px(8, '0'), vicii_test_pixels(32 + 8 * 20, 8));
    EXPECT_EQ(vicii_test_px(8, '0'), vicii_test_pixels(32 + 8 * 39, 8));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(0, mask_of(r.foreground_mask, i)) << i;
}

/* ------------------------------------------------------------------------ */
/* The line cache. */

struct CacheCase {
    const char *name;
    int mode;
    std::function<void()> change;
    int changed; /* expected result */
    int first, last;
};

void prepare_cache_screen(int mode)
{
    for (int i = 0; i < 40; i++) {
        vicii.vbuf[i] = static_cast<uint8_t>(i + 1);
        vicii.cbuf[i] = static_cast<uint8_t>(i & 15);
        chargen[(i + 1) * 8 + RC] = static_cast<uint8_t>(0x11 * (i & 15));
        bitmap_byte(i) = static_cast<uint8_t>(0x0F + i);
    }
    r.video_mode = mode == VICII_IDLE_MODE ? 0 : mode;
    r.idle_state = mode == VICII_IDLE_MODE;
    vicii.idle_byte = 0x55;
}

const CacheCase cache_cases[] = {
    {"text colours", 0, [] { vicii.cbuf[7] ^= 1; vicii.cbuf[20] ^= 1; }, 1, 7, 20},
    {"text glyph", 0, [] { chargen[13 * 8 + RC] ^= 0x80; }, 1, 12, 12},
    {"text background", 0, [] { r.background_color = 3; }, 1, 0, 39},
    {"text character pointer", 0, [] { vicii.chargen_ptr = vicii_make_ptr(VICII_PTR_RAM, 0x3000); }, 1, 0, 39},
    {"text screen code with the same glyph", 0, [] { vicii.vbuf[3] = 4 + 16; }, 0, 0, 0},
    {"multicolour text $D022", 1, [] { vicii.ext_bg_color[0] = 7; }, 1, 0, 39},
    {"multicolour text $D023", 1, [] { vicii.ext_bg_color[1] = 7; }, 1, 0, 39},
    {"multicolour text $D024 unused", 1, [] { vicii.ext_bg_color[2] = 7; }, 0, 0, 0},
    {"hires bitmap screen byte", 2, [] { vicii.vbuf[3] = 0x77; }, 1, 3, 3},
    {"hires bitmap data", 2, [] { bitmap_byte(30) ^= 0xFF; }, 1, 30, 30},
    {"hires bitmap background unused", 2, [] { r.background_color = 3; }, 0, 0, 0},
    {"multicolour bitmap background", 3, [] { r.background_color = 3; }, 1, 0, 39},
    {"multicolour bitmap colour", 3, [] { vicii.cbuf[39] ^= 8; }, 1, 39, 39},
    {"extended text $D024", 4, [] { vicii.ext_bg_color[2] = 1; }, 1, 0, 39},
    {"extended text screen byte", 4, [] { vicii.vbuf[0] |= 0x40; }, 1, 0, 0},
    {"invalid mode", 5, [] { vicii.cbuf[0] ^= 1; r.background_color = 3; }, 0, 0, 0},
    {"idle byte", 8, [] { vicii.idle_byte = 0xAA; }, 1, 0, 39},
    {"idle background", 8, [] { r.background_color = 3; }, 1, 0, 39},
    {"idle under another video mode", 8, [] { r.video_mode = 3; }, 1, 0, 39},
    {"idle screen data unused", 8, [] { vicii.cbuf[5] ^= 1; vicii.vbuf[6] ^= 1; }, 0, 0, 0},
};

TEST_F(VicDraw, CacheFillFindsTheChangedColumns)
{
    for (const CacheCase &c : cache_cases) {
        SCOPED_TRACE(c.name);
        raster_free(&r);
        open_vicii_raster();
        vicii_test_at_line(LINE);
        /* Screen codes 1 to 40 with glyphs repeating every 16: code 20
         * shows the same glyph as code 4. */
        prepare_cache_screen(c.mode);
        raster_line_cache e;
        raster_line_cache_init(&e);
        int first = -1, last = -1;
        ASSERT_EQ(1, mode_ops(c.mode).cache_fill(&e, &first, &last, 1));
        /* Unchanged: nothing to draw, and the collisions the line had count
         * again. */
        e.line_ss_collisions = 0x12;
        e.line_sb_collisions = 0x40;
        vicii.ss_collisions = 0x01;
        vicii.sb_collisions = 0;
        first = last = -1;
        ASSERT_EQ(0, mode_ops(c.mode).cache_fill(&e, &first, &last, 0));
        EXPECT_EQ(0x13, vicii.ss_collisions);
        EXPECT_EQ(0x40, vicii.sb_collisions);

        vicii.ss_collisions = vicii.sb_collisions = 0;
        c.change();
        first = last = -1;
        EXPECT_EQ(c.changed, mode_ops(c.mode).cache_fill(&e, &first, &last, 0));
        if (c.changed) {
            EXPECT_EQ(c.first, first);
            EXPECT_EQ(c.last, last);
            EXPECT_EQ(0, vicii.ss_collisions);
            /* The copies are up to date: asking again finds nothing. */
            EXPECT_EQ(0, mode_ops(c.mode).cache_fill(&e, &first, &last, 0));
        } else {
            EXPECT_EQ(0x12, vicii.ss_collisions);
        }
    }
}

TEST_F(VicDraw, CachedLineIsNotRedrawnAndChangedColumnsAreRedrawnAlone)
{
    prepare_cache_screen(0);
    raster_enable_cache(&r, 1);
    draw_line();
    r.force_repaint = 0;
    r.changed_empty = 1;

    /* A static screen: nothing is drawn, nothing changes. */
    memset(r.line_ptr + 100, SENTINEL, 4);
    draw_line();
    EXPECT_EQ(vicii_test_px(4, 'd'), vicii_test_pixels(100, 4));
    EXPECT_EQ(1, r.changed_empty);

    /* One changed colour redraws column 5 only (code 6, glyph $55). */
    EXPECT_EQ("65656565", vicii_test_pixels(72, 8));
    vicii.cbuf[5] = 1;
    draw_line();
    EXPECT_EQ("61616161", vicii_test_pixels(72, 8));
    EXPECT_EQ(vicii_test_px(4, 'd'), vicii_test_pixels(100, 4));
    ASSERT_EQ(0, r.changed_empty);
    EXPECT_LE(r.changed_left, 72u);
    EXPECT_EQ(79u, r.changed_right);
}

TEST_F(VicDraw, TableRefreshRebuildsTheTables)
{
    EXPECT_EQ(vicii_build_draw_tables, r.table_refresh_callback);
    vicii.vbuf[0] = 1;
    vicii.cbuf[0] = 1;
    chargen[1 * 8 + RC] = 0x81;
    r.table_refresh_callback();
    mode_ops(0).paint_line();
    EXPECT_EQ("16666661", vicii_test_pixels(32, 8));
}

TEST_F(VicDraw, ModeTableHoldsTheNineModesWithIdleEight)
{
    ASSERT_EQ(VICII_NUM_VMODES, r.modes->count);
    EXPECT_EQ(VICII_IDLE_MODE, r.modes->idle_mode);
    for (int m = 0; m < VICII_NUM_VMODES; m++) {
        const raster_mode_ops &ops = mode_ops(m);
        EXPECT_NE(nullptr, ops.cache_fill) << m;
        EXPECT_NE(nullptr, ops.paint_cached) << m;
        EXPECT_NE(nullptr, ops.paint_line) << m;
        EXPECT_NE(nullptr, ops.paint_background) << m;
        EXPECT_NE(nullptr, ops.paint_foreground) << m;
    }
    /* The invalid modes share one set of operations; the standard
     * background painter serves modes 0-7, the idle mode has its own. */
    EXPECT_EQ(mode_ops(5).paint_line, mode_ops(7).paint_line);
    EXPECT_EQ(mode_ops(0).paint_background, mode_ops(7).paint_background);
    EXPECT_NE(mode_ops(0).paint_background, mode_ops(8).paint_background);
}

} // namespace
