/* The VIC-II's sprites: X positions, pixels (hires, multicolour, expanded),
 * the data chosen around the fetch point, priorities against each other and
 * the graphics, collisions, clipping by the borders, cached lines and the
 * collision interrupts of the draw alarm. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/main.h"
#include "dos/surface.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/vicii_draw.h"
#include "video/vicii/vicii_sprites.h"
#include "video/vicii/viciitypes.h"
#include "video/vicii_raster_fixture.h"
#include "video/vicii_test_support.h"

namespace {

raster &r = vicii.raster;
uint8_t ram[0x10000];
uint8_t chargen[0x1000];

constexpr int LINE = 100;
constexpr int RC = 0;
constexpr uint8_t SENTINEL = 13;

/* The chip's raster with an empty text screen in colour 6 and every sprite
 * off the line. */
void open_vicii_raster()
{
    vicii_test_open_raster(ram, chargen, RC);
    vicii.first_displayed_line = 16;
    vicii.last_displayed_line = 287;
    vicii.ram_base_phi1 = vicii.ram_base_phi2 = ram;
    for (int n = 0; n < 8; n++)
        r.sprites->sprites[n].x = 512;
}

raster_sprite &sprite(int n)
{
    return r.sprites->sprites[n];
}

/* Sprite n at raster x with this line's data, fetched for the line. */
void place(int n, int x, uint32_t data, int color)
{
    raster_sprite &s = sprite(n);
    s.x = x;
    s.color = color;
    r.sprites->current_data[n] = static_cast<int>(data);
    r.sprites->dma_mask |= static_cast<uint8_t>(1 << n);
    r.sprites->new_dma_mask |= static_cast<uint8_t>(1 << n);
}

void draw_sprites()
{
    vicii_draw_sprites(r.line_ptr, r.foreground_mask);
}

/* Character 1 with glyph byte g in column `column` (colour 1). */
void put_char(int column, uint8_t glyph)
{
    vicii.vbuf[column] = 1;
    vicii.cbuf[column] = 1;
    chargen[1 * 8 + RC] = glyph;
}

/* Draws the current line through the raster and puts the line back. */
void draw_line()
{
    const int line = r.current_line;
    raster_draw_line(&r);
    vicii_test_at_line(line);
}

class VicSprites : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_vicii_raster();
        vicii_test_at_line(LINE);
        vicii_test_fill_line(SENTINEL);
    }
    void TearDown() override { raster_free(&r); }
};

/* ------------------------------------------------------------------------ */
/* X positions. */

struct SetXCase {
    const char *name;
    int pixels_per_line;
    int old_x;
    int x9;
    int raster_x; /* beam at the store */
    int now;      /* x for the rest of this line */
    int next;     /* x from the next line on */
};

const SetXCase set_x_cases[] = {
    {"X 0 is raster pixel 8", 504, 512, 0, -65535, 8, 8},
    {"X 448 is the last unwrapped PAL position", 504, 512, 448, -65535, 456, 456},
    {"X 503 wraps to pixel 7 on PAL", 504, 512, 503, -65535, 7, 7},
    {"X 449 wraps to pixel -47 on PAL", 504, 512, 449, -65535, -47, -47},
    {"X 465 wraps to pixel -47 on NTSC", 520, 512, 465, -65535, -47, -47},
    {"X 464 does not wrap on NTSC", 520, 512, 464, -65535, 472, 472},
    {"X 505 past the end of a PAL line is on no line", 504, 512, 505, -65535, 512, 512},
    {"moved left but still ahead of the beam: moves now", 504, 300, 200, 100, 208, 208},
    {"moved left behind the beam before being drawn: hidden", 504, 300, 92, 150, 512, 100},
    {"moved left after being drawn: stays", 504, 100, 40, 200, 100, 48},
    {"moved right before being drawn: moves now", 504, 300, 350, 100, 358, 358},
    {"moved right after being drawn: stays", 504, 100, 300, 200, 100, 308},
};

TEST_F(VicSprites, SetXPlacesMovesAndHidesAsTheBeamDictates)
{
    for (const SetXCase &c : set_x_cases) {
        SCOPED_TRACE(c.name);
        vicii.pixels_per_line = c.pixels_per_line;
        sprite(3).x = c.old_x;
        r.next_line_changes.count = 0;
        vicii_sprite_set_x(3, c.x9, c.raster_x);
        EXPECT_EQ(c.now, sprite(3).x);
        ASSERT_EQ(1, r.next_line_changes.count);
        raster_change_list_apply(&r.next_line_changes);
        EXPECT_EQ(c.next, sprite(3).x);
    }
}

TEST_F(VicSprites, SetXWhileSkippingTakesEffectAtOnce)
{
    r.skip_frame = 1;
    sprite(0).x = 100;
    vicii_sprite_set_x(0, 300, 200);
    EXPECT_EQ(308, sprite(0).x);
    EXPECT_EQ(0, r.next_line_changes.count);
}

TEST_F(VicSprites, SetXIgnoresSpritesThatDoNotExist)
{
    vicii_sprite_set_x(8, 100, 0);
    vicii_sprite_set_x(-1, 100, 0);
    EXPECT_EQ(0, r.next_line_changes.count);
}

/* ------------------------------------------------------------------------ */
/* Pixels. */

TEST_F(VicSprites, HiresSpriteIsDrawnFromItsPosition)
{
    place(0, 108, 0x800001, 1); /* X 100: leftmost and rightmost pixel */
    draw_sprites();
    EXPECT_EQ("d1" + vicii_test_px(22, 'd') + "1d", vicii_test_pixels(107, 26));
    EXPECT_EQ(0, r.sprites->line_ss_collisions);
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
}

TEST_F(VicSprites, ExpandedSpriteDoublesEveryPixel)
{
    place(0, 108, 0xC00001, 1);
    sprite(0).x_expand = 1;
    draw_sprites();
    EXPECT_EQ("d1111" + vicii_test_px(42, 'd') + "11d", vicii_test_pixels(107, 50));
}

TEST_F(VicSprites, MulticolourSpritePairs)
{
    /* %00 transparent, %01 $D025, %10 the sprite's colour, %11 $D026. */
    r.sprites->mc_color_1 = 2;
    r.sprites->mc_color_2 = 3;
    place(0, 100, 0x1B0000, 1);
    sprite(0).multicolor = 1;
    draw_sprites();
    EXPECT_EQ("dd221133" + vicii_test_px(16, 'd'), vicii_test_pixels(100, 24));

    vicii_test_fill_line(SENTINEL);
    sprite(0).x_expand = 1;
    draw_sprites();
    EXPECT_EQ("dddd222211113333" + vicii_test_px(32, 'd'), vicii_test_pixels(100, 48));
}

TEST_F(VicSprites, SpriteLeftOfTheScreenIsDrawnIntoTheMargin)
{
    place(0, -47, 0xFFFFFF, 1); /* X 449 on PAL */
    draw_sprites();
    EXPECT_EQ("d" + vicii_test_px(24, '1') + "d", vicii_test_pixels(-48, 26));
}

TEST_F(VicSprites, NothingIsDrawnWithoutSpriteDma)
{
    place(0, 100, 0xFFFFFF, 1);
    place(1, 100, 0xFFFFFF, 2);
    r.sprites->dma_mask = r.sprites->new_dma_mask = 0;
    r.sprites->line_ss_collisions = 0xFF;
    r.sprites->line_sb_collisions = 0xFF;
    draw_sprites();
    EXPECT_EQ(vicii_test_px(384, 'd'), vicii_test_pixels(0, 384));
    EXPECT_EQ(0, r.sprites->line_ss_collisions);
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
    EXPECT_EQ(0, vicii.ss_collisions);
}

TEST_F(VicSprites, SpriteOffTheLineIsNotDrawn)
{
    place(0, 512, 0xFFFFFF, 1);
    draw_sprites();
    EXPECT_EQ(vicii_test_px(384, 'd'), vicii_test_pixels(0, 384));
}

/* Which data a sprite shows: the data of this line while its DMA ran at
 * the start of the line, left of the fetch point; a sprite whose DMA starts
 * on this line only right of the fetch point, with the new data once the
 * beam is past its own fetch. */
struct DataCase {
    const char *name;
    int n;
    int x;
    bool dma;     /* DMA at the start of the line */
    bool new_dma; /* DMA after this line's sprite check */
    char shown;   /* 'c' current data, 'n' next data, '-' nothing */
};

const DataCase data_cases[] = {
    {"running DMA left of the fetch point", 7, 300, true, true, 'c'},
    {"last DMA line left of the fetch point", 7, 300, true, false, 'c'},
    {"DMA starting on this line left of the fetch point", 7, 300, false, true, '-'},
    {"last DMA line right of the fetch point", 7, 400, true, false, '-'},
    {"DMA starting right of the fetch point", 7, 400, false, true, 'c'},
    {"DMA starting past the sprite's own fetch", 0, 380, false, true, 'n'},
    {"running DMA past the sprite's own fetch", 0, 380, true, true, 'n'},
    {"no DMA", 7, 300, false, false, '-'},
};

TEST_F(VicSprites, DataAroundTheFetchPoint)
{
    for (const DataCase &c : data_cases) {
        SCOPED_TRACE(c.name);
        vicii_test_fill_line(SENTINEL);
        for (int n = 0; n < 8; n++)
            sprite(n).x = 512;
        raster_sprite_state *state = r.sprites;
        sprite(c.n).x = c.x;
        sprite(c.n).color = 1;
        state->current_data[c.n] = 0xF00000; /* 4 pixels */
        state->next_data[c.n] = 0xFF0000;    /* 8 pixels */
        state->dma_mask = c.dma ? static_cast<uint8_t>(1 << c.n) : 0;
        state->new_dma_mask = c.new_dma ? static_cast<uint8_t>(1 << c.n) : 0;
        draw_sprites();
        const std::string expected = c.shown == 'c'   ? "1111dddd"
                                     : c.shown == 'n' ? "11111111"
                                                      : "dddddddd";
        EXPECT_EQ(expected + "d", vicii_test_pixels(c.x, 9));
    }
}

/* A sprite across the fetch point shows the first c = 363 + 16n - x pixels
 * of its data and then repeats the last one taken. */
struct CutCase {
    const char *name;
    int x;
    int expand;
    int multicolor;
    uint32_t data;
    const char *expected; /* from x */
};

const CutCase cut_cases[] = {
    {"hires, set pixel repeated 7 times", 350, 0, 0, 0xFFFFFF, "11111111111111111111ddddd"},
    {"hires, clear pixel repeated", 350, 0, 0, 0xFFF7FF, "111111111111ddddddddddddd"},
    {"expanded hires", 330, 1, 0, 0xFFFFFF, "1111111111111111111111111111111111111111ddddd"},
    {"nothing left before the fetch point", 364, 0, 0, 0xFFFFFF, "ddddddddddddddddddddddddd"},
    {"multicolour, even count: the last pair's colour", 351, 0, 1, 0x1B1B1B, "dd221133dd222222222dddddd"},
    {"multicolour, odd count: the last bit as %x0 from one pixel later", 350, 0, 1, 0x1B1B1B,
     "dd221133dd221d111111ddddd"},
    {"not cut right of the window", 375, 0, 0, 0xFFFFFF, "111111111111111111111111d"},
};

TEST_F(VicSprites, SpriteCutAtTheFetchPoint)
{
    r.sprites->mc_color_1 = 2;
    r.sprites->mc_color_2 = 3;
    for (const CutCase &c : cut_cases) {
        SCOPED_TRACE(c.name);
        vicii_test_fill_line(SENTINEL);
        place(0, c.x, c.data, 1);
        r.sprites->next_data[0] = static_cast<int>(c.data);
        sprite(0).x_expand = c.expand;
        sprite(0).multicolor = c.multicolor;
        draw_sprites();
        const std::string expected = c.expected;
        EXPECT_EQ(expected, vicii_test_pixels(c.x, static_cast<int>(expected.size())));
    }
}

/* ------------------------------------------------------------------------ */
/* Priorities and collisions. */

TEST_F(VicSprites, LowerSpriteWinsAndBothCollide)
{
    place(1, 110, 0xFFFFFF, 2);
    place(0, 100, 0xFFFFFF, 1);
    place(2, 200, 0xFFFFFF, 3); /* alone */
    draw_sprites();
    EXPECT_EQ(vicii_test_px(24, '1') + vicii_test_px(10, '2') + "d", vicii_test_pixels(100, 35));
    EXPECT_EQ(vicii_test_px(24, '3'), vicii_test_pixels(200, 24));
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
    EXPECT_EQ(0x03, vicii.ss_collisions);
    EXPECT_EQ(0, r.sprites->line_sb_collisions);

    /* Transparent pixels neither hide nor collide. */
    vicii_test_fill_line(SENTINEL);
    r.sprites->current_data[0] = 0xFFF000; /* 12 pixels: 100 .. 111 */
    r.sprites->current_data[1] = 0x00FFFF; /* from 118 */
    vicii.ss_collisions = 0;
    draw_sprites();
    EXPECT_EQ(0, r.sprites->line_ss_collisions);
    EXPECT_EQ(0, vicii.ss_collisions);
    EXPECT_EQ(vicii_test_px(12, '1') + vicii_test_px(6, 'd') + vicii_test_px(16, '2'), vicii_test_pixels(100, 34));
}

TEST_F(VicSprites, CollisionAccumulatorsCollectOverLines)
{
    place(0, 100, 0xFFFFFF, 1);
    place(1, 110, 0xFFFFFF, 2);
    draw_sprites();
    sprite(1).x = 512;
    place(4, 100, 0xFFFFFF, 5);
    draw_sprites();
    EXPECT_EQ(0x11, r.sprites->line_ss_collisions);
    EXPECT_EQ(0x13, vicii.ss_collisions);
}

TEST_F(VicSprites, BackgroundPrioritySpriteHidesBehindForeground)
{
    /* Column 0 holds foreground pixels 32 .. 35. */
    r.foreground_mask[VICII_GFX_MASK_OFFSET] = 0xF0;
    place(0, 28, 0xFFFFFF, 1);
    draw_sprites();
    EXPECT_EQ(vicii_test_px(24, '1'), vicii_test_pixels(28, 24)); /* in front */
    EXPECT_EQ(0x01, r.sprites->line_sb_collisions);
    EXPECT_EQ(0x01, vicii.sb_collisions);

    vicii_test_fill_line(SENTINEL);
    sprite(0).in_background = 1;
    draw_sprites();
    EXPECT_EQ("1111dddd" + vicii_test_px(16, '1'), vicii_test_pixels(28, 24));
    EXPECT_EQ(0x01, r.sprites->line_sb_collisions);

    /* The mask moves with the x-scroll. */
    vicii_test_fill_line(SENTINEL);
    r.xscroll = 3;
    draw_sprites();
    EXPECT_EQ("1111111dddd" + vicii_test_px(13, '1'), vicii_test_pixels(28, 24));
}

TEST_F(VicSprites, BackgroundCollisionFollowsTheScrolledForeground)
{
    /* Only the leftmost pixel of column 0 is foreground: x 32 + xscroll. */
    r.foreground_mask[VICII_GFX_MASK_OFFSET] = 0x80;
    place(0, 35, 0x800000, 1); /* one pixel at 35 */
    for (int xscroll = 0; xscroll < 8; xscroll++) {
        r.xscroll = xscroll;
        draw_sprites();
        EXPECT_EQ(xscroll == 3 ? 0x01 : 0x00, r.sprites->line_sb_collisions) << xscroll;
    }
}

TEST_F(VicSprites, NoBackgroundCollisionInIdleState)
{
    memset(r.foreground_mask + VICII_GFX_MASK_OFFSET, 0xFF, 40);
    place(0, 100, 0xFFFFFF, 1);
    place(1, 110, 0xFFFFFF, 2);
    vicii.idle_state = 1;
    draw_sprites();
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
    EXPECT_EQ(0, vicii.sb_collisions);
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
}

/* ------------------------------------------------------------------------ */
/* Sprites on lines drawn by the raster. */

TEST_F(VicSprites, SpritesOverTextLineWithPriorityAndBorders)
{
    /* Glyph $F0 in columns 0 and 2: foreground 32 .. 35 and 48 .. 51. */
    put_char(0, 0xF0);
    put_char(2, 0xF0);
    place(0, 20, 0xFFFFFF, 2);  /* crosses the left border */
    place(1, 340, 0xFFFFFF, 3); /* crosses the right border */
    place(2, 44, 0xFFFFFF, 4);  /* behind the text */
    sprite(2).in_background = 1;
    draw_line();
    EXPECT_EQ(vicii_test_px(32, 'e'), vicii_test_pixels(0, 32));
    EXPECT_EQ(vicii_test_px(12, '2'), vicii_test_pixels(32, 12)); /* over the glyph */
    EXPECT_EQ("4444" "1111" + vicii_test_px(16, '4'), vicii_test_pixels(44, 24));
    EXPECT_EQ(vicii_test_px(12, '3'), vicii_test_pixels(340, 12));
    EXPECT_EQ(vicii_test_px(32, 'e'), vicii_test_pixels(352, 32));
    EXPECT_EQ(0x05, r.sprites->line_sb_collisions);
    EXPECT_EQ(0, r.sprites->line_ss_collisions);
}

TEST_F(VicSprites, BackgroundSpriteBehindTextHidesTheSpriteBehindIt)
{
    put_char(0, 0xFF); /* foreground 32 .. 39 */
    place(0, 28, 0xFFFFFF, 2);
    sprite(0).in_background = 1;
    place(1, 36, 0xFFFFFF, 3);
    draw_line();
    /* 28 .. 31 border; text at 32 .. 39 (sprite 1 too is hidden there by
     * sprite 0), sprite 0 visible 40 .. 51, then sprite 1. */
    EXPECT_EQ(vicii_test_px(8, '1') + vicii_test_px(12, '2') + vicii_test_px(8, '3') + "6", vicii_test_pixels(32, 29));
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
    EXPECT_EQ(0x03, r.sprites->line_sb_collisions);
}

TEST_F(VicSprites, InvalidModeShowsBackgroundSpritesWhole)
{
    put_char(0, 0xFF);
    r.video_mode = 6;
    place(0, 32, 0xFFFFFF, 2);
    sprite(0).in_background = 1;
    draw_line();
    EXPECT_EQ(vicii_test_px(24, '2') + vicii_test_px(8, '0'), vicii_test_pixels(32, 32));
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
}

TEST_F(VicSprites, BorderLineFindsOnlySpriteCollisions)
{
    r.vertical_border = 1;
    put_char(0, 0xFF);
    place(0, 32, 0xFFFFFF, 1);
    place(1, 40, 0xFFFFFF, 2);
    draw_line();
    EXPECT_EQ(vicii_test_px(384, 'e'), vicii_test_pixels(0, 384));
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
    EXPECT_EQ(0x03, vicii.ss_collisions);
}

TEST_F(VicSprites, CachedLineReportsItsCollisionsAgain)
{
    put_char(0, 0xFF);
    place(0, 30, 0xFFFFFF, 1);
    place(1, 40, 0xFFFFFF, 2);
    raster_enable_cache(&r, 1);
    draw_line();
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
    EXPECT_EQ(0x01, r.sprites->line_sb_collisions);
    r.force_repaint = 0;

    /* The next frame leaves the line alone, yet reports its collisions. */
    vicii.ss_collisions = vicii.sb_collisions = 0;
    r.sprites->line_ss_collisions = r.sprites->line_sb_collisions = 0;
    memset(r.line_ptr + 60, SENTINEL, 4);
    draw_line();
    EXPECT_EQ(vicii_test_px(4, 'd'), vicii_test_pixels(60, 4));
    EXPECT_EQ(0x03, r.sprites->line_ss_collisions);
    EXPECT_EQ(0x01, r.sprites->line_sb_collisions);
    EXPECT_EQ(0x03, vicii.ss_collisions);
    EXPECT_EQ(0x01, vicii.sb_collisions);

    /* A moved sprite redraws the line and finds the new collisions. */
    sprite(1).x = 100;
    vicii.ss_collisions = 0;
    draw_line();
    EXPECT_EQ(0, r.sprites->line_ss_collisions);
    EXPECT_EQ(0, vicii.ss_collisions);
    EXPECT_EQ(vicii_test_px(24, '2'), vicii_test_pixels(100, 24));
}

/* ------------------------------------------------------------------------ */
/* Collision registers and interrupts, through the chip's end of line. */

/* Static like the CPU's own queue. */
alarm_queue queue;

class VicSpriteIrq : public VicSprites {
protected:

    void SetUp() override
    {
        VicSprites::SetUp();
        interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
        alarm_queue_init(&queue, "maincpu");
        maincpu_alarm_queue = &queue;
        alarm_setup(&vicii.raster_draw_alarm, &queue, "VicIIRasterDraw", vicii_on_raster_draw, nullptr);
        alarm_setup(&vicii.raster_fetch_alarm, &queue, "VicIIRasterFetch", vicii_on_raster_fetch, nullptr);
        alarm_setup(&vicii.raster_irq_alarm, &queue, "VicIIRasterIrq", vicii_on_raster_irq, nullptr);
        vicii.fetch_clk = vicii.draw_clk = vicii.irq_clk = VICII_NO_CLOCK;
        vicii.cycles_per_line = 63;
        vicii.screen_height = 312;
        vicii.draw_cycle = 63;
        vicii.first_dma_line = 48;
        vicii.last_dma_line = 247;
        vicii.check_ss_coll = vicii.check_sb_coll = 1;
        vicii.initialized = 1;
        maincpu_clock = 1000;
        put_char(0, 0xFF);
    }

    /* The draw alarm at the end of the current line. */
    void end_of_line()
    {
        const int line = r.current_line;
        vicii_on_raster_draw(0, nullptr);
        vicii.draw_clk = VICII_NO_CLOCK;
        alarm_cancel(&vicii.raster_draw_alarm);
        vicii_test_at_line(line);
    }

    bool irq_raised() const { return maincpu_interrupt_state.irq_count > 0; }
};

TEST_F(VicSpriteIrq, SpriteSpriteCollisionSetsTheFlagOnceUntilRead)
{
    place(0, 100, 0xFFFFFF, 1);
    place(1, 110, 0xFFFFFF, 2);
    vicii.regs[0x1a] = 0x04;
    end_of_line();
    EXPECT_EQ(0x84, vicii.irq_status);
    EXPECT_TRUE(irq_raised());

    /* Acknowledged, a second collision raises nothing while $D01E holds
     * its bits unread. */
    vicii_store(0xD019, 0x04);
    EXPECT_EQ(0, vicii.irq_status);
    EXPECT_FALSE(irq_raised());
    end_of_line();
    EXPECT_EQ(0, vicii.irq_status);

    EXPECT_EQ(0x03, vicii_read(0xD01E));
    EXPECT_EQ(0x00, vicii_read(0xD01E));
    end_of_line();
    EXPECT_EQ(0x84, vicii.irq_status);
}

TEST_F(VicSpriteIrq, SpriteBackgroundCollisionFlagWithoutEnableRaisesNoIrq)
{
    place(2, 30, 0xFFFFFF, 1);
    vicii.regs[0x1a] = 0;
    end_of_line();
    EXPECT_EQ(0x02, vicii.irq_status);
    EXPECT_FALSE(irq_raised());
    EXPECT_EQ(0x04, vicii_read(0xD01F));
    EXPECT_EQ(0x00, vicii_read(0xD01F));
}

TEST_F(VicSpriteIrq, CollisionChecksSwitchedOff)
{
    place(0, 30, 0xFFFFFF, 1);
    place(1, 40, 0xFFFFFF, 2);
    vicii.regs[0x1a] = 0x06;
    vicii.check_ss_coll = vicii.check_sb_coll = 0;
    end_of_line();
    /* The accumulators still collect, but no flag and no IRQ. */
    EXPECT_EQ(0x03, vicii.ss_collisions);
    EXPECT_EQ(0x01, vicii.sb_collisions);
    EXPECT_EQ(0, vicii.irq_status);
    EXPECT_FALSE(irq_raised());
    EXPECT_EQ(0x00, vicii_read(0xD01E));
    EXPECT_EQ(0x00, vicii_read(0xD01F));
}

/* ------------------------------------------------------------------------ */
/* A whole chip: registers, sprite DMA and drawing together. */

class VicSpriteChip : public ::testing::Test {
protected:
    void TearDown() override { vicii_shutdown(); }

    /* The frame-buffer row of a raster line. */
    static const uint8_t *row(int line)
    {
        const raster &chip = vicii.raster;
        return chip.frame_buffer + chip.extra_left + line * chip.fb_width;
    }

    /* Sprite pixels (colour 1) from raster x 108 on. */
    static int width_at(int line)
    {
        int n = 0;
        while (n < 24 && row(line)[108 + n] == 1)
            n++;
        return n;
    }

    /* Sprite 0 at X 100, Y 100 in colour 1 over background 6, its data line
     * k showing the k + 1 leftmost pixels; one frame drawn. */
    void draw_sprite_frame(int y_expand)
    {
        ASSERT_NE(vicii_test::setup_chip(-1, true), nullptr);
        for (int k = 0; k < 21; k++)
            mem_ram[0x2000 + 3 * k] = static_cast<uint8_t>(0xFF << (7 - (k & 7)));
        mem_ram[0x07F8] = 0x80; /* sprite 0 data at $2000 */
        uint32_t clk = vicii_test::clock_of(1, 20);
        const struct {
            uint16_t address;
            int value;
        } stores[] = {{0xD011, 0x1B}, {0xD018, 0x14}, {0xD021, 6}, {0xD000, 100},
                      {0xD001, 100},  {0xD027, 1},    {0xD017, y_expand}, {0xD015, 1}};
        for (const auto &st : stores) {
            vicii_test::store_at(clk, st.address, static_cast<uint8_t>(st.value));
            clk += 4;
        }
        vicii_test::run_to(vicii_test::clock_of(0, 1, 1));
    }

    /* The data fetched on line 100 shows from line 101 on, each data line
     * on `repeat` raster lines. */
    static void expect_sprite_lines(int repeat)
    {
        EXPECT_EQ(0, width_at(100));
        const int lines = 21 * repeat;
        for (int j = 0; j < lines; j++)
            EXPECT_EQ((j / repeat & 7) + 1, width_at(101 + j)) << "line " << 101 + j;
        EXPECT_EQ(0, width_at(101 + lines));
        EXPECT_EQ(6, row(101)[107]);
    }
};

TEST_F(VicSpriteChip, EachDataLineShowsOnce)
{
    draw_sprite_frame(0);
    expect_sprite_lines(1);
}

TEST_F(VicSpriteChip, YExpandedDataLinesShowTwice)
{
    draw_sprite_frame(1);
    expect_sprite_lines(2);
}

} // namespace
