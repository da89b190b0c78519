/* Raster line drawing: borders, change lists, next-line changes, the line
 * cache, sprites and the changed area, with a tiny fake drawing-mode table in
 * place of the video chip's modes. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/main.h"
#include "dos/surface.h"
#include "video/palette.h"
#include "video/raster.h"

namespace {

// The drawing callbacks are handed no raster, so they read and write this one directly. The
// fixture opens it before a test and frees it afterwards.
raster r;

/* The fake chip: four text columns of 8 pixels, each one solid colour (0:
 * nothing in front of the background), and an idle mode that paints the
 * cells in the idle colour. */
int column_color[4];
uint8_t sprite_ss; /* sprite-sprite collisions the sprite drawer reports */

// Log of what the raster asked the fake chip to do. Tests assign a fresh Calls() just before the
// step of interest, so the counts cover that step alone.
struct Calls {
    int paint_line = 0;
    int cache_fill = 0;
    std::vector<std::pair<int, int>> cached;         /* paint_cached columns */
    std::vector<std::array<int, 3>> background;      /* first, last, background colour */
    std::vector<std::pair<int, int>> foreground;     /* paint_foreground columns */
    std::vector<std::pair<uint8_t *, uint8_t *>> sprites; /* line, mask */
};
Calls calls;

// Left pixel of a text column, counted from line_ptr, which already points past the extra pixels
// at the left. With gfx_x 16 and xscroll 3, column 1 starts at 16 + 3 + 8 = 27.
int cell_x(int column)
{
    return r.gfx_x + r.xscroll + 8 * column;
}

void paint_cell(int column, int color)
{
    memset(r.line_ptr + cell_x(column), color, 8);
}

// Compares the colours stored in the entry with the current ones, stores the new ones and returns
// 1 with an inclusive column range to repaint, or 0 if nothing differs. Changes in columns 0 and 3
// give the range 0 to 3, unchanged columns between them included.
int text_cache_fill(raster_line_cache *e, int *first, int *last, int redraw_all)
{
    calls.cache_fill++;
    int f = -1, l = -1;
    for (int c = 0; c < 4; c++) {
        if (e->mode_data_1[c] != column_color[c]) {
            e->mode_data_1[c] = static_cast<uint8_t>(column_color[c]);
            if (f < 0)
                f = c;
            l = c;
        }
    }
    // This comes after the comparison, so a forced redraw also finds the entry brought up to date;
    // text_paint_cached paints from the entry.
    if (redraw_all) {
        *first = 0;
        *last = 3;
        return 1;
    }
    if (f < 0)
        return 0;
    *first = f;
    *last = l;
    return 1;
}

// Takes its colours from the cache entry and puts the mask there too, so the entry holds what is
// needed to test sprites against this line. The uncached functions use r.foreground_mask instead.
void text_paint_cached(raster_line_cache *e, int first, int last)
{
    calls.cached.push_back({first, last});
    for (int c = first; c <= last; c++) {
        paint_cell(c, e->mode_data_1[c]);
        e->foreground_mask[c] = e->mode_data_1[c] ? 0xFF : 0;
    }
}

// Paints straight from column_color without touching a cache entry. A column of colour 0 is
// painted in colour 0 here; the background shows through it only when the line is painted by
// text_paint_background and text_paint_foreground.
void text_paint_line()
{
    calls.paint_line++;
    for (int c = 0; c < 4; c++) {
        paint_cell(c, column_color[c]);
        r.foreground_mask[c] = column_color[c] ? 0xFF : 0;
    }
}

// Here first and last are pixels, not columns, and last is included: 0 to 63 fills 64 bytes.
void text_paint_background(int first, int last)
{
    calls.background.push_back({first, last, r.background_color});
    memset(r.line_ptr + first, r.background_color, static_cast<size_t>(last - first + 1));
}

// Runs over a background already painted, so a column of colour 0 is left as it is. Its mask byte
// is still cleared, otherwise a sprite would collide with what an earlier line had there.
void text_paint_foreground(int first, int last)
{
    calls.foreground.push_back({first, last});
    for (int c = first; c <= last; c++) {
        if (column_color[c])
            paint_cell(c, column_color[c]);
        r.foreground_mask[c] = column_color[c] ? 0xFF : 0;
    }
}

// One stored colour stands for all four columns, so a change repaints the full range. It is kept
// in mode_data_2, apart from the text colours in mode_data_1.
int idle_cache_fill(raster_line_cache *e, int *first, int *last, int redraw_all)
{
    calls.cache_fill++;
    if (redraw_all || e->mode_data_2[0] != r.idle_color) {
        e->mode_data_2[0] = static_cast<uint8_t>(r.idle_color);
        *first = 0;
        *last = 3;
        return 1;
    }
    return 0;
}

void idle_paint_cached(raster_line_cache *e, int first, int last)
{
    calls.cached.push_back({first, last});
    for (int c = first; c <= last; c++) {
        paint_cell(c, e->mode_data_2[0]);
        e->foreground_mask[c] = 0;
    }
}

void idle_paint_line()
{
    calls.paint_line++;
    for (int c = 0; c < 4; c++) {
        paint_cell(c, r.idle_color);
        r.foreground_mask[c] = 0;
    }
}

void idle_paint_background(int first, int last)
{
    memset(r.line_ptr + first, r.idle_color, static_cast<size_t>(last - first + 1));
}

void idle_paint_foreground(int first, int last)
{
    for (int c = first; c <= last; c++)
        r.foreground_mask[c] = 0;
}

/* Draws every sprite with DMA as a solid bar; a bar over a cell whose mask
 * byte is set collides with the background. */
void draw_sprites(uint8_t *line, uint8_t *mask)
{
    // Logs the pointers as well as the call, so a test can tell whether the raster passed the
    // frame buffer or the scratch line.
    calls.sprites.push_back({line, mask});
    raster_sprite_state *state = r.sprites;
    // Both results are cleared first, so they describe this line and do not pile up from line to
    // line.
    state->line_ss_collisions = 0;
    state->line_sb_collisions = 0;
    for (int i = 0; i < state->count; i++) {
        if (!(state->dma_mask & (1 << i)))
            continue;
        const raster_sprite &s = state->sprites[i];
        const int width = s.x_expand ? 48 : 24;
        for (int x = s.x; x < s.x + width; x++) {
            // Bars may stick out of the screen; without this test the store below would run past
            // the line.
            if (x < 0 || x >= r.screen_width)
                continue;
            line[x] = static_cast<uint8_t>(s.color);
            // The mask has one byte for 8 pixels, counted from the scrolled start of column 0.
            // With xscroll 0, a bar at 20 covers offsets 4 to 27 and so tests mask bytes 0 to 3.
            const int offset = x - cell_x(0);
            if (offset >= 0 && offset < 32 && mask[offset / 8])
                state->line_sb_collisions |= static_cast<uint8_t>(1 << i);
        }
        // The collision value is the one the test preset; no overlap is worked out. With no sprite
        // fetched it stays 0.
        state->line_ss_collisions |= sprite_ss;
    }
}

/* A 64 x 12 screen with 8 extra frame-buffer pixels on each side; graphics
 * window 32 x 6 at (16, 3); lines 1 to 10 displayed and, on the 64 x 10
 * surface, shown; display lines 3 to 8 between the upper and lower border. */
void open_raster(int sprite_count = 1)
{
    // These flags are global and outlive a test, so they are put back before the raster is set up.
    console_mode = psid_mode = 0;
    ASSERT_EQ(0, surface_set_memory_mode(64, 10, 8));
    raster_setup(&r, 2, sprite_count);
    raster_mode_table_set(r.modes, 0, text_cache_fill, text_paint_cached, text_paint_line, text_paint_background,
                          text_paint_foreground);
    raster_mode_table_set(r.modes, 1, idle_cache_fill, idle_paint_cached, idle_paint_line, idle_paint_background,
                          idle_paint_foreground);
    ASSERT_EQ(0, raster_mode_table_set_idle(r.modes, 1));
    raster_sprite_state_set_draw_function(r.sprites, draw_sprites);
    raster_set_refresh_enabled(&r, 1);
    raster_set_layout(&r, 64, 12, 32, 6, 4, 1, 16, 3, 0, 1, 10, 8, 8);
    ASSERT_EQ(0, raster_set_palette(&r, palette_create(16, nullptr)));
    ASSERT_EQ(0, raster_open_surface(&r));
    ASSERT_EQ(0, raster_set_pixel_size(&r, 1, 1, 1));
    ASSERT_EQ(1u, r.first_shown_line);
    ASSERT_EQ(10u, r.last_shown_line);
    ASSERT_EQ(0u, r.first_shown_column);
    r.display_start_line = 3;
    r.display_stop_line = 9;
    r.display_left = 16;
    r.display_right = 48;
    // A frame starts above the display window, hence with the border closed.
    r.vertical_border = 1;
    r.border_color = 14;
    // The three colours start out equal; a test that has to tell them apart changes one of them.
    r.background_color = r.xscroll_color = r.idle_color = 6;
    const int colors[4] = {1, 2, 3, 4};
    memcpy(column_color, colors, sizeof(colors));
    sprite_ss = 0;
    // Comes last, to drop whatever the setup itself may have logged.
    calls = Calls();
}

uint8_t fb(int x, int line)
{
    return r.frame_buffer[line * r.fb_width + r.extra_left + x];
}

/* One hexadecimal digit per pixel of a screen line. */
std::string row(int line)
{
    std::string text;
    for (int x = 0; x < r.screen_width; x++)
        text += "0123456789abcdef"[fb(x, line) & 15];
    return text;
}

std::string px(int count, char digit)
{
    return std::string(static_cast<size_t>(count), digit);
}

std::string cells(char a, char b, char c, char d)
{
    return px(8, a) + px(8, b) + px(8, c) + px(8, d);
}

// What a display line looks like with the colours of open_raster: 16 border pixels, four cells of
// 8 and 16 border pixels, 64 in total.
const std::string display_row = px(16, 'e') + cells('1', '2', '3', '4') + px(16, 'e');
const std::string border_row = px(64, 'e');

void draw_lines(int count)
{
    for (int i = 0; i < count; i++)
        raster_draw_line(&r);
}

void draw_to(int line)
{
    while (r.current_line != line)
        raster_draw_line(&r);
}

void draw_frame()
{
    ASSERT_EQ(0, r.current_line);
    draw_lines(12);
}

/* The host bitmap shows exactly what the frame buffer holds in the shown
 * part, i.e. every change reached the surface. */
void expect_bitmap_matches_frame_buffer()
{
    for (unsigned int y = 0; y < 10; y++)
        for (unsigned int x = 0; x < 64; x++)
            ASSERT_EQ(fb(static_cast<int>(x), static_cast<int>(y) + 1), surface_get_pixel(r.surface, x, y))
                << "at " << x << "," << y;
}

void expect_last_refresh(int sx, int sy, int tx, int ty, int w, int h)
{
    const surface_refresh_record &got = r.surface->last_refresh;
    EXPECT_EQ(sx, got.source_x);
    EXPECT_EQ(sy, got.source_y);
    EXPECT_EQ(tx, got.target_x);
    EXPECT_EQ(ty, got.target_y);
    EXPECT_EQ(w, got.width);
    EXPECT_EQ(h, got.height);
}

/* Sprite 0 as a bar of colour 13 at x, fetched on the given lines. */
void place_sprite(int x, int x_expand = 0)
{
    r.sprites->sprites[0].x = x;
    r.sprites->sprites[0].x_expand = x_expand;
    r.sprites->sprites[0].color = 13;
}

// Draws one whole frame and sets the sprite's DMA anew before each line, on for the listed lines
// and off for the others. An empty list gives a frame without the sprite.
void draw_frame_with_sprite_on(std::initializer_list<int> lines)
{
    ASSERT_EQ(0, r.current_line);
    for (int line = 0; line < 12; line++) {
        bool on = false;
        for (int l : lines)
            on = on || l == line;
        r.sprites->dma_mask = on ? 1 : 0;
        // Drawing a line ends with dma_mask being loaded from new_dma_mask, so the two are kept
        // equal.
        r.sprites->new_dma_mask = r.sprites->dma_mask;
        raster_draw_line(&r);
    }
}

class RasterDraw : public ::testing::Test {
protected:
    void SetUp() override { open_raster(); }
    void TearDown() override { raster_free(&r); }
};

} // namespace

TEST_F(RasterDraw, FirstFrameDrawsEveryShownLineAndRefreshesIt)
{
    // Opening the surface may already have refreshed it, so the count is compared with this
    // starting value.
    const int opened = r.surface->refresh_count;
    draw_frame();
    EXPECT_EQ(px(64, '0'), row(0)); /* not displayed */
    EXPECT_EQ(border_row, row(1));
    EXPECT_EQ(border_row, row(2));
    for (int line = 3; line <= 8; line++)
        EXPECT_EQ(display_row, row(line)) << line;
    EXPECT_EQ(border_row, row(9));
    EXPECT_EQ(border_row, row(10));
    EXPECT_EQ(px(64, '0'), row(11));
    EXPECT_EQ(6, calls.paint_line);

    /* One frame's worth of shown lines ends the forced repaint, and the end
     * of the frame hands the drawn lines to the surface. */
    EXPECT_EQ(0, r.force_repaint);
    EXPECT_EQ(opened + 1, r.surface->refresh_count);
    expect_last_refresh(8, 1, 0, 0, 64, 10);
    expect_bitmap_matches_frame_buffer();
    EXPECT_EQ(0, r.current_line);
    EXPECT_EQ(r.frame_buffer + 8, r.line_ptr);

    /* Sprites of lines nobody sees are drawn into the scratch line. */
    ASSERT_EQ(12u, calls.sprites.size());
    for (int line = 0; line < 12; line++) {
        const bool display = line >= 3 && line <= 8;
        EXPECT_EQ(display ? r.frame_buffer + line * 80 + 8 : r.scratch_line + 8, calls.sprites[line].first) << line;
        EXPECT_EQ(display ? r.foreground_mask : r.scratch_mask, calls.sprites[line].second) << line;
    }
}

TEST_F(RasterDraw, SettledStaticScreenWithoutCacheRefreshesTheGraphicsWindow)
{
    draw_frame();
    const int before = r.surface->refresh_count;
    // The mark is colour 0 where the border is 14, so it would vanish if the line were painted
    // again.
    r.frame_buffer[1 * 80 + 8] = 0; /* an unchanged border line is left alone */
    calls = Calls();
    draw_frame();
    EXPECT_EQ(0, fb(0, 1));
    EXPECT_EQ(6, calls.paint_line);
    EXPECT_EQ(0, calls.cache_fill);
    EXPECT_EQ(before + 1, r.surface->refresh_count);
    // Only the window is handed on: 32 pixels by 6 lines, though the first frame refreshed the
    // full 64 by 10.
    expect_last_refresh(8 + 16, 3, 16, 2, 32, 6);
}

TEST_F(RasterDraw, BorderStoresSplitABorderLineAtTheirPixels)
{
    draw_frame();
    draw_to(1);
    // The two stores cut the line at 10 and 40: pixels 0 to 9 keep the old colour, 10 to 39 get
    // colour 3 and 40 to 63 colour 5.
    raster_add_border_change(&r, 10, 0, &r.border_color, 3);
    raster_add_border_change(&r, 40, 0, &r.border_color, 5);
    EXPECT_EQ(1, r.line_has_changes);
    draw_lines(1);
    EXPECT_EQ(px(10, 'e') + px(30, '3') + px(24, '5'), row(1));
    EXPECT_EQ(5, r.border_color);
    EXPECT_EQ(0, r.line_has_changes);
    EXPECT_EQ(0, r.border_changes.count);
    // A line in several colours cannot be described by one, so the entry holds 255, a value
    // outside the 16 palette entries.
    EXPECT_EQ(255, r.cache[1].border_color);
    EXPECT_EQ(1, r.cache[1].border_only);

    /* The next border line has no changes, but another colour. */
    draw_lines(1);
    EXPECT_EQ(px(64, '5'), row(2));

    /* A store at pixel 0 colours the whole line. */
    draw_to(9);
    raster_add_border_change(&r, 0, 0, &r.border_color, 7);
    draw_lines(1);
    EXPECT_EQ(px(64, '7'), row(9));
}

TEST_F(RasterDraw, BackgroundChangesCutTheLineIntoSpans)
{
    column_color[1] = 0; /* the background shows in column 1 (pixels 24-31) */
    draw_frame();
    draw_to(4);
    calls = Calls();
    raster_add_background_change(&r, 0, 0, &r.background_color, 9);
    draw_lines(1);
    /* A change at pixel 0 is applied before anything is drawn. */
    ASSERT_EQ(1u, calls.background.size());
    EXPECT_EQ((std::array<int, 3>{0, 63, 9}), calls.background[0]);
    EXPECT_EQ(px(16, 'e') + cells('1', '9', '3', '4') + px(16, 'e'), row(4));
    EXPECT_EQ(1, r.cache[4].invalid);

    calls = Calls();
    // Pixel 28 lies in the middle of column 1, so that cell shows 4 pixels of each colour. The
    // first span uses colour 9, which the change on the line before left in place.
    raster_add_background_change(&r, 28, 0, &r.background_color, 2);
    draw_lines(1);
    ASSERT_EQ(2u, calls.background.size());
    EXPECT_EQ((std::array<int, 3>{0, 27, 9}), calls.background[0]);
    EXPECT_EQ((std::array<int, 3>{28, 63, 2}), calls.background[1]);
    EXPECT_EQ(px(16, 'e') + px(8, '1') + px(4, '9') + px(4, '2') + px(8, '3') + px(8, '4') + px(16, 'e'), row(5));
}

TEST_F(RasterDraw, ForegroundChangesCutAtCharacterColumns)
{
    draw_frame();
    draw_to(4);
    calls = Calls();
    // Foreground positions are text columns, not pixels as for border and background. Columns 0
    // and 1 are painted with the old values, then the change is applied and columns 2 and 3
    // follow.
    raster_add_foreground_change(&r, 2, 0, &column_color[2], 7);
    draw_lines(1);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}), calls.foreground);
    EXPECT_EQ(px(16, 'e') + cells('1', '2', '7', '4') + px(16, 'e'), row(4));

    calls = Calls();
    // A change at column 0 comes before any painting, so one span is enough. Column 2 is still 7,
    // because the earlier change was stored in column_color itself.
    raster_add_foreground_change(&r, 0, 0, &column_color[0], 5);
    draw_lines(1);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}}), calls.foreground);
    EXPECT_EQ(px(16, 'e') + cells('5', '2', '7', '4') + px(16, 'e'), row(5));
}

TEST_F(RasterDraw, BorderChangesOnADisplayLine)
{
    draw_frame();
    draw_to(4);
    raster_add_border_change(&r, 8, 0, &r.border_color, 3);
    // Its effect first shows where the right border begins: pixels 48 to 55 have colour 4, until
    // the next store at 56.
    raster_add_border_change(&r, 30, 0, &r.border_color, 4); /* inside the window: no pixel of its own */
    raster_add_border_change(&r, 56, 0, &r.border_color, 5);
    draw_lines(1);
    EXPECT_EQ(px(8, 'e') + px(8, '3') + cells('1', '2', '3', '4') + px(8, '4') + px(8, '5'), row(4));
    EXPECT_EQ(5, r.border_color);

    /* An open left border takes its changes without drawing. */
    r.open_left = 1;
    // The left side shows xscroll_color, 6, so the store at 8 leaves no edge there. It still sets
    // the colour with which the right border starts at 48.
    raster_add_border_change(&r, 8, 0, &r.border_color, 2);
    raster_add_border_change(&r, 56, 0, &r.border_color, 7);
    draw_lines(1);
    EXPECT_EQ(px(16, '6') + cells('1', '2', '3', '4') + px(8, '2') + px(8, '7'), row(5));

    /* So does an open right border. */
    r.open_right = 1;
    // The left border is closed again and shows 7, left over from the line before; the right side
    // shows 6 and hides this store, which must reach border_color all the same.
    raster_add_border_change(&r, 56, 0, &r.border_color, 9);
    draw_lines(1);
    EXPECT_EQ(px(16, '7') + cells('1', '2', '3', '4') + px(16, '6'), row(6));
    EXPECT_EQ(9, r.border_color);
}

TEST_F(RasterDraw, NextLineChangesTakeEffectAfterTheLine)
{
    draw_frame();
    draw_to(4);
    raster_add_next_line_change(&r, 0, &r.border_color, 2);
    // A next-line change does not count as a change on this line, so the line can be drawn as an
    // ordinary one.
    EXPECT_EQ(0, r.line_has_changes);
    draw_lines(1);
    EXPECT_EQ(display_row, row(4));
    EXPECT_EQ(2, r.border_color);
    EXPECT_EQ(0, r.next_line_changes.count);
    draw_lines(1);
    EXPECT_EQ(px(16, '2') + cells('1', '2', '3', '4') + px(16, '2'), row(5));
}

TEST_F(RasterDraw, AFullChangeListIsNeverWrittenPastItsEnd)
{
    draw_frame();
    draw_to(1);
    // More stores than the list can hold, ten to a pixel: store i is at pixel i / 10 with colour i
    // % 16, so the last is at pixel 59 with colour 599 % 16 = 7.
    for (int i = 0; i < 600; i++) {
        raster_add_border_change(&r, i / 10, 0, &r.border_color, i % 16);
        ASSERT_LE(r.border_changes.count, RASTER_CHANGE_LIST_SIZE);
    }
    /* The first 512 took effect at once when the list filled up. */
    EXPECT_EQ(600 - 512, r.border_changes.count);
    // Store 512 found the list full, so stores 0 to 511 were applied and emptied it, which leaves
    // 88 entries and colour 511 % 16 = 15 before the line is even drawn.
    EXPECT_EQ(511 % 16, r.border_color);
    draw_lines(1);
    EXPECT_EQ(599 % 16, r.border_color);
    EXPECT_EQ(0, r.border_changes.count);
    /* The rest still took effect at their pixels. */
    EXPECT_EQ(511 % 16, fb(0, 1));
    // The first store still in the list is number 512 at pixel 51, so pixel 50 is the last one
    // with the early colour.
    EXPECT_EQ(511 % 16, fb(50, 1));
    EXPECT_EQ(599 % 16, fb(63, 1));

    raster_change_list list = {};
    int target = -1;
    // One more addition than the list has room for: the extra one applies the others, of which the
    // last sets target to the list size minus 1, and then becomes entry 0.
    for (int i = 0; i <= RASTER_CHANGE_LIST_SIZE; i++)
        raster_change_list_add(&list, i, 0, &target, i);
    EXPECT_EQ(1, list.count);
    EXPECT_EQ(RASTER_CHANGE_LIST_SIZE - 1, target);
    EXPECT_EQ(RASTER_CHANGE_LIST_SIZE, list.entries[0].value);
}

TEST_F(RasterDraw, SkippedFrameDrawsNothingYetEveryChangeTakesEffect)
{
    draw_frame();
    // With the buffer cleared, a single pixel drawn during the skipped frame would show in the
    // check below.
    memset(r.frame_buffer, 0, static_cast<size_t>(r.fb_width) * r.fb_height);
    const int before = r.surface->refresh_count;
    raster_set_skip(&r, 1);
    calls = Calls();
    draw_to(1);
    // One change of each kind follows, each on a line where it would be drawn if the frame were
    // not skipped. The chip's colours have to stay right for the next drawn frame.
    raster_add_border_change(&r, 20, 0, &r.border_color, 3);
    draw_lines(1);
    EXPECT_EQ(3, r.border_color);
    draw_to(4);
    raster_add_background_change(&r, 10, 0, &r.background_color, 9);
    raster_add_foreground_change(&r, 1, 0, &column_color[1], 11);
    raster_add_next_line_change(&r, 0, &r.xscroll_color, 5);
    draw_lines(1);
    EXPECT_EQ(9, r.background_color);
    EXPECT_EQ(11, column_color[1]);
    EXPECT_EQ(5, r.xscroll_color);
    draw_to(0);

    for (int i = 0; i < r.fb_width * r.fb_height; i++)
        ASSERT_EQ(0, r.frame_buffer[i]);
    EXPECT_EQ(0, calls.paint_line);
    EXPECT_TRUE(calls.background.empty());
    EXPECT_TRUE(calls.sprites.empty());
    EXPECT_EQ(before, r.surface->refresh_count);
}

TEST_F(RasterDraw, LineCacheSkipsUnchangedLinesAndColumns)
{
    raster_enable_cache(&r, 1);
    draw_frame();
    EXPECT_EQ(0, calls.paint_line);
    EXPECT_EQ(6, calls.cache_fill);
    // The first frame has no earlier contents to rely on, so each display line is painted over its
    // full range.
    EXPECT_EQ((std::vector<std::pair<int, int>>(6, {0, 3})), calls.cached);
    for (int line = 3; line <= 8; line++)
        EXPECT_EQ(display_row, row(line));

    /* A static screen: nothing drawn, nothing changed, no refresh. */
    const int before = r.surface->refresh_count;
    calls = Calls();
    draw_frame();
    EXPECT_EQ(0, calls.paint_line);
    // The fill function still runs for each display line, since its comparison is what finds the
    // line unchanged.
    EXPECT_EQ(6, calls.cache_fill);
    EXPECT_TRUE(calls.cached.empty());
    EXPECT_EQ(1, r.changed_empty);
    EXPECT_EQ(before, r.surface->refresh_count);

    /* One changed column is drawn and refreshed alone. */
    column_color[2] = 9;
    calls = Calls();
    draw_frame();
    EXPECT_EQ((std::vector<std::pair<int, int>>(6, {2, 2})), calls.cached);
    for (int line = 3; line <= 8; line++)
        EXPECT_EQ(px(16, 'e') + cells('1', '2', '9', '4') + px(16, 'e'), row(line));
    /* With sprites about, the refresh starts at the graphics window. */
    EXPECT_EQ(before + 1, r.surface->refresh_count);
    // Column 2 ends at pixel 16 + 3 * 8 = 40, so starting from the window's edge at 16 the width
    // is 24 rather than 8.
    expect_last_refresh(8 + 16, 3, 16, 2, 24, 6);
    expect_bitmap_matches_frame_buffer();
}

TEST_F(RasterDraw, WithoutSpritesOnlyTheChangedColumnsAreRefreshed)
{
    // The fixture has already opened a raster with one sprite; it is freed before being set up
    // again with none.
    raster_free(&r);
    open_raster(0);
    raster_enable_cache(&r, 1);
    draw_frame();
    draw_frame();
    column_color[2] = 9;
    calls = Calls();
    draw_frame();
    EXPECT_EQ((std::vector<std::pair<int, int>>(6, {2, 2})), calls.cached);
    // Column 2 alone: it starts at pixel 16 + 2 * 8 = 32 and is 8 wide.
    expect_last_refresh(8 + 32, 3, 32, 2, 8, 6);
    expect_bitmap_matches_frame_buffer();
}

TEST_F(RasterDraw, WithoutCacheEveryDisplayLineIsRedrawn)
{
    draw_frame();
    calls = Calls();
    draw_frame();
    draw_frame();
    // Two frames of six display lines, although nothing on the screen changed.
    EXPECT_EQ(12, calls.paint_line);
    EXPECT_EQ(0, calls.cache_fill);
    EXPECT_TRUE(calls.cached.empty());
}

namespace {

/* Eight frames in which the chip changes columns, colours, scrolling, idle
 * state, borders and a sprite; the frame buffer after each frame. */
std::vector<std::string> run_scenario(bool cache)
{
    raster_enable_cache(&r, cache);
    std::vector<std::string> frames;
    for (int frame = 0; frame < 8; frame++) {
        // One column changes per frame, in turn. The colours run 1, 4, 7, 10, 13, 0, 3, 6, so
        // frame 5 also covers a column with nothing in front.
        column_color[frame % 4] = (frame * 3 + 1) % 16;
        if (frame == 2)
            r.border_color = 11;
        if (frame == 3)
            r.xscroll = 3;
        if (frame == 4)
            r.xscroll_color = 2;
        if (frame == 6)
            r.xscroll = 0;
        // The bar moves 6 pixels a frame. In frame 3 it is double width from 22 to 69 and so is
        // cut off at the screen edge, 63.
        place_sprite(4 + frame * 6, frame == 3);
        // The first and last frames are without the sprite, so it both appears and vanishes during
        // the run.
        const bool sprite_on = frame >= 1 && frame <= 6;
        for (int line = 0; line < 12; line++) {
            r.sprites->dma_mask = sprite_on && line >= 4 && line <= 6 ? 1 : 0;
            r.sprites->new_dma_mask = r.sprites->dma_mask;
            r.idle_state = (frame == 4 || frame == 5) && line == 5;
            r.idle_color = r.idle_state ? 12 : r.xscroll_color;
            if (frame == 6 && line == 4)
                raster_add_border_change(&r, 8, 0, &r.border_color, 10);
            if (frame == 5 && line == 7)
                r.open_right = 1;
            if (frame == 3 && line == 6)
                r.blank_line = 1;
            raster_draw_line(&r);
        }
        // The whole buffer is copied, extra pixels included, so a difference outside the shown
        // part counts too.
        frames.push_back(std::string(reinterpret_cast<const char *>(r.frame_buffer),
                                     static_cast<size_t>(r.fb_width) * r.fb_height));
        expect_bitmap_matches_frame_buffer();
        // A failed ASSERT leaves only the helper it is in, so the loop has to look for the failure
        // itself; this also tells which frame it was.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "frame " << frame << (cache ? " with" : " without") << " the cache";
            break;
        }
    }
    return frames;
}

} // namespace

TEST_F(RasterDraw, CacheOnOrOffGivesTheSameFrames)
{
    const std::vector<std::string> cached = run_scenario(true);
    // Has to be read before open_raster, which clears the log for the second run.
    const int cached_draws = calls.paint_line;
    raster_free(&r);
    open_raster();
    const std::vector<std::string> direct = run_scenario(false);
    ASSERT_EQ(cached.size(), direct.size());
    for (size_t i = 0; i < cached.size(); i++)
        EXPECT_EQ(cached[i], direct[i]) << "frame " << i;
    /* Only the lines with open borders were drawn without the cache. */
    EXPECT_LT(cached_draws, calls.paint_line);
}

TEST_F(RasterDraw, UnchangedCachedLineReportsItsCollisionsAgain)
{
    raster_enable_cache(&r, 1);
    place_sprite(20);
    sprite_ss = 0x01;
    draw_frame_with_sprite_on({4});
    EXPECT_EQ(1, r.cache[4].line_ss_collisions);
    EXPECT_EQ(1, r.cache[4].line_sb_collisions);

    draw_to(4);
    // Cleared by hand, so that the values checked below can only have come from the cache entry.
    r.sprites->line_ss_collisions = 0;
    r.sprites->line_sb_collisions = 0;
    r.sprites->dma_mask = 1;
    calls = Calls();
    draw_lines(1);
    // The sprite was not drawn again, yet its collisions must be reported, as the chip would
    // collide on each frame.
    EXPECT_TRUE(calls.sprites.empty());
    EXPECT_TRUE(calls.cached.empty());
    EXPECT_EQ(1, r.sprites->line_ss_collisions);
    EXPECT_EQ(1, r.sprites->line_sb_collisions);
}

TEST_F(RasterDraw, SpriteOverForegroundCollidesOnlyOnDisplayLines)
{
    place_sprite(20);
    // Bit 1, whereas a background collision of sprite 0 sets bit 0, so the two results cannot be
    // mixed up.
    sprite_ss = 0x02;
    draw_to(2);
    r.sprites->dma_mask = 1;
    draw_lines(1); /* a border line: drawn into the scratch line */
    EXPECT_EQ(0, r.sprites->line_sb_collisions);
    EXPECT_EQ(2, r.sprites->line_ss_collisions);
    EXPECT_EQ(border_row, row(2));

    draw_to(4);
    r.sprites->dma_mask = 1;
    draw_lines(1);
    EXPECT_EQ(1, r.sprites->line_sb_collisions);
    // The bar covers pixels 20 to 43 and leaves 4 pixels of column 0 and 4 of column 3.
    EXPECT_EQ(px(16, 'e') + px(4, '1') + px(24, 'd') + px(4, '4') + px(16, 'e'), row(4));
}

TEST_F(RasterDraw, MovingOrVanishingSpriteRedrawsItsLine)
{
    raster_enable_cache(&r, 1);
    place_sprite(20);
    draw_frame_with_sprite_on({4});
    draw_frame_with_sprite_on({4});
    const int before = r.surface->refresh_count;

    // At 30 the bar reaches to 53, into the right border, and uncovers pixels 20 to 29, which have
    // to be restored.
    place_sprite(30);
    calls = Calls();
    draw_frame_with_sprite_on({4});
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}}), calls.cached);
    EXPECT_EQ(before + 1, r.surface->refresh_count);
    expect_last_refresh(8 + 16, 4, 16, 3, 33, 1); /* the display window, 16 .. 48 */
    expect_bitmap_matches_frame_buffer();

    /* Its DMA stops: the extent it had is redrawn. */
    calls = Calls();
    draw_frame_with_sprite_on({});
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}}), calls.cached);
    EXPECT_EQ(0, r.cache[4].sprites[0].visible);
    EXPECT_EQ(display_row, row(4));
    expect_last_refresh(8 + 16, 4, 16, 3, 33, 1);
    expect_bitmap_matches_frame_buffer();

    /* And then nothing changes any more. */
    draw_frame_with_sprite_on({});
    // Two refreshes since the screen had settled: one for the move and one for the vanishing.
    EXPECT_EQ(before + 2, r.surface->refresh_count);
}

TEST_F(RasterDraw, PaletteChangeInMidFrameRefreshesEverything)
{
    draw_frame();
    draw_frame();
    draw_to(5);
    ASSERT_EQ(0, raster_set_palette(&r, palette_create(16, nullptr)));
    draw_to(0);
    expect_last_refresh(8, 1, 0, 0, 64, 10);
}

TEST_F(RasterDraw, BlankLineIsBorderForOneLine)
{
    draw_frame();
    draw_to(5);
    r.blank_line = 1;
    draw_lines(1);
    EXPECT_EQ(border_row, row(5));
    EXPECT_EQ(0, r.blank_line);
    EXPECT_EQ(1, r.cache[5].border_only);
    draw_lines(1);
    EXPECT_EQ(display_row, row(6));
}

TEST_F(RasterDraw, OpenRightBorderOpensTheNextLeftBorder)
{
    // Differs from the border colour, 14, so an open border can be told from a closed one.
    r.xscroll_color = 2;
    draw_frame();
    draw_to(4);
    r.open_right = 1;
    draw_lines(1);
    EXPECT_EQ(px(16, 'e') + cells('1', '2', '3', '4') + px(16, '2'), row(4));
    // Drawing the line hands open_right over to open_left and clears it, so the opening lasts from
    // the right edge of one line to the left edge of the next.
    EXPECT_EQ(1, r.open_left);
    EXPECT_EQ(0, r.open_right);
    draw_lines(1);
    EXPECT_EQ(px(16, '2') + cells('1', '2', '3', '4') + px(16, 'e'), row(5));
    EXPECT_EQ(0, r.open_left);
    draw_lines(1);
    EXPECT_EQ(display_row, row(6));
}

TEST_F(RasterDraw, IdleStateDrawsWithTheIdleMode)
{
    draw_frame();
    draw_to(4);
    r.idle_state = 1;
    r.idle_color = 12;
    draw_lines(1);
    EXPECT_EQ(px(16, 'e') + px(32, 'c') + px(16, 'e'), row(4));
}

TEST_F(RasterDraw, BlankedDisplayKeepsTheBorderClosedUntilABadLineWasSeen)
{
    r.display_blanked = 1;
    draw_frame();
    for (int line = 1; line <= 10; line++)
        EXPECT_EQ(border_row, row(line)) << line;

    r.den_seen = 1;
    draw_frame();
    EXPECT_EQ(border_row, row(2));
    EXPECT_EQ(display_row, row(3));
    EXPECT_EQ(display_row, row(8));
    EXPECT_EQ(border_row, row(9));
    EXPECT_EQ(1, r.vertical_border);
}

TEST_F(RasterDraw, PerLineStateAdvances)
{
    r.sprites->new_dma_mask = 0x05;
    r.blank_line = 1;
    draw_lines(1);
    EXPECT_EQ(1, r.current_line);
    // One buffer line further on: 80 bytes, plus the 8 extra pixels at the left.
    EXPECT_EQ(r.frame_buffer + 80 + 8, r.line_ptr);
    EXPECT_EQ(0x05, r.sprites->dma_mask);
    EXPECT_EQ(0, r.blank_line);
}

TEST_F(RasterDraw, ConsoleModeDrawsNothing)
{
    console_mode = 1;
    const int before = r.surface->refresh_count;
    raster_add_border_change(&r, 10, 0, &r.border_color, 3);
    draw_frame();
    console_mode = 0;
    for (int i = 0; i < r.fb_width * r.fb_height; i++)
        ASSERT_EQ(0, r.frame_buffer[i]);
    EXPECT_EQ(3, r.border_color);
    EXPECT_EQ(0, calls.paint_line);
    EXPECT_TRUE(calls.sprites.empty());
    EXPECT_EQ(before, r.surface->refresh_count);
}
