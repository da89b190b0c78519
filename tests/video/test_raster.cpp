/* The raster object: set-up, geometry and viewport, frame buffer, palette,
 * binding to the (memory) surface and the refresh of the changed area. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/main.h"
#include "core/registry.h"
#include "dos/surface.h"
#include "support/testutil.h"
#include "video/color.h"
#include "video/gfxoutput.h"
#include "video/palette.h"
#include "video/raster.h"

namespace {

/* Static storage, as the video chip keeps its raster. */
raster r;

// Shared by the tests, so each one that checks the count sets it to 0 first.
int table_refreshes;
void count_table_refresh()
{
    table_refreshes++;
}

// The handler receives a size but no raster, so it can serve just the one static raster of these
// tests.
void fit_on_exposure(unsigned int width, unsigned int height)
{
    raster_fit_viewport(&r, width, height);
}

// With 16 entries no channel wraps: red ends at 240, green at 15 and blue at 76.
// raster_set_palette takes the palette over, so the tests do not free it themselves.
palette *make_palette(unsigned int count)
{
    palette *p = palette_create(count, nullptr);
    for (unsigned int i = 0; i < count; i++) {
        p->entries[i].red = static_cast<uint8_t>(i * 16);
        p->entries[i].green = static_cast<uint8_t>(255 - i * 16);
        p->entries[i].blue = static_cast<uint8_t>(i * 5 + 1);
    }
    return p;
}

/* A small screen: 64 x 12 pixels with 8 frame-buffer pixels left and right,
 * a 32 x 6 graphics window (4 text columns) at (16, 3), lines 1 to 10
 * displayed. */
void small_layout()
{
    // The frame buffer gets 8 + 64 + 8 = 80 columns and 12 lines. Expected positions in the tests
    // below are derived from these numbers.
    raster_set_layout(&r, 64, 12, 32, 6, 4, 1, 16, 3, 0, 1, 10, 8, 8);
}

/* Opens the small raster on a memory surface of the given mode. */
void open_small(unsigned int width, unsigned int height, int depth = 8)
{
    // The order matters: the memory mode comes first because the surface takes its size from it,
    // and the exposure handler is in place before the surface opens so that the viewport can be
    // fitted. A failed assertion leaves just this helper, not the calling test.
    console_mode = 0;
    ASSERT_EQ(0, surface_set_memory_mode(width, height, depth));
    raster_setup(&r, 2, 1);
    raster_set_exposure_handler(&r, fit_on_exposure);
    raster_set_refresh_enabled(&r, 1);
    small_layout();
    ASSERT_EQ(0, raster_set_palette(&r, make_palette(16)));
    raster_set_title(&r, "MERO: test");
    ASSERT_EQ(0, raster_open_surface(&r));
    // Allocates the frame buffer again, so a pointer recorded while the surface was opened no
    // longer matches r.frame_buffer.
    ASSERT_EQ(0, raster_set_pixel_size(&r, 1, 1, 1));
}

// Takes x from the left edge of the screen and skips the extra columns: in the small layout fb(0,
// 1) is byte 80 + 8 = 88. The reference holds until the buffer is allocated again.
uint8_t &fb(int x, int line)
{
    return r.frame_buffer[line * r.fb_width + r.extra_left + x];
}

void expect_rect(const surface_refresh_record &got, int sx, int sy, int tx, int ty, int w, int h,
                 bool same_buffer = true)
{
    // Skipped when the buffer was replaced after the refresh, as happens at the end of open_small.
    if (same_buffer) {
        EXPECT_EQ(r.frame_buffer, got.frame_buffer);
    }
    EXPECT_EQ(r.fb_width, got.pitch);
    EXPECT_EQ(sx, got.source_x);
    EXPECT_EQ(sy, got.source_y);
    EXPECT_EQ(tx, got.target_x);
    EXPECT_EQ(ty, got.target_y);
    EXPECT_EQ(w, got.width);
    EXPECT_EQ(h, got.height);
}

} // namespace

TEST(RasterSetup, StartsWithoutBufferAndWithForcedRepaint)
{
    console_mode = 0;
    ASSERT_EQ(0, raster_setup(&r, 3, 2));
    EXPECT_EQ(1u, r.pixel_width);
    EXPECT_EQ(1u, r.pixel_height);
    EXPECT_EQ(nullptr, r.frame_buffer);
    EXPECT_EQ(nullptr, r.surface);
    EXPECT_EQ(0, r.fb_width);
    // Set from the start, so that the first frame is painted in full.
    EXPECT_EQ(1, r.force_repaint);
    EXPECT_EQ(0, r.repaint_count);
    EXPECT_EQ(1, r.changed_empty);
    EXPECT_EQ(nullptr, r.cache);

    ASSERT_NE(nullptr, r.modes);
    EXPECT_EQ(3, r.modes->count);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nullptr, r.modes->modes[i].cache_fill);
        EXPECT_EQ(nullptr, r.modes->modes[i].paint_line);
    }
    EXPECT_EQ(0, r.modes->idle_mode);
    // Valid modes are 0 to count - 1. Of three modes, number 3 is refused and the old idle mode
    // stays, while 2 is accepted.
    EXPECT_EQ(-1, raster_mode_table_set_idle(r.modes, 3));
    EXPECT_EQ(0, r.modes->idle_mode);
    EXPECT_EQ(0, raster_mode_table_set_idle(r.modes, 2));
    EXPECT_EQ(2, r.modes->idle_mode);

    ASSERT_NE(nullptr, r.sprites);
    EXPECT_EQ(2, r.sprites->count);
    ASSERT_NE(nullptr, r.sprites->sprites);
    EXPECT_EQ(r.sprites->data_a, r.sprites->current_data);
    EXPECT_EQ(r.sprites->data_b, r.sprites->next_data);
    EXPECT_EQ(nullptr, r.sprites->draw);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(0, r.foreground_mask[i]);
        EXPECT_EQ(0, r.scratch_mask[i]);
    }
    raster_free(&r);

    // The same raster can be set up again once it has been freed. Without sprites their arrays
    // stay null.
    raster_setup(&r, 1, 0);
    EXPECT_EQ(nullptr, r.sprites->sprites);
    EXPECT_EQ(nullptr, r.sprites->data_a);
    EXPECT_EQ(nullptr, r.sprites->data_b);
    raster_free(&r);
}

TEST(RasterSetup, ResetReturnsToTheTopOfAFrame)
{
    open_small(80, 16);
    int target = 0;
    // Both changes are still pending when the reset comes. It must drop them without applying
    // them, which is why target has to be 0 afterwards.
    raster_add_background_change(&r, 3, 0, &target, 1);
    raster_add_next_line_change(&r, 0, &target, 2);
    r.current_line = 7;
    r.line_ptr = nullptr;
    r.xscroll = r.yscroll = 3;
    r.skip_frame = r.den_seen = r.vertical_border = r.blank_line = 1;
    r.open_left = r.open_right = r.display_blanked = r.idle_state = 1;
    r.row_counter = 5;
    r.video_mode = 1;
    r.border_color = 9;
    raster_reset(&r);
    EXPECT_EQ(0, r.background_changes.count);
    EXPECT_EQ(0, r.next_line_changes.count);
    EXPECT_EQ(0, r.line_has_changes);
    EXPECT_EQ(0, target);
    EXPECT_EQ(0, r.current_line);
    EXPECT_EQ(r.frame_buffer + 8, r.line_ptr);
    for (int value : {r.xscroll, r.yscroll, r.skip_frame, r.den_seen, r.vertical_border, r.blank_line, r.open_left,
                      r.open_right, r.display_blanked, r.idle_state, r.row_counter, r.video_mode})
        EXPECT_EQ(0, value);
    // The border colour and the layout survive a reset; it clears just the state of the running
    // frame.
    EXPECT_EQ(9, r.border_color);
    EXPECT_EQ(64, r.screen_width);
    raster_free(&r);
}

TEST(RasterSurface, OpenAllocatesTheFrameBufferAndTakesTheSurfaceSize)
{
    table_refreshes = 0;
    open_small(80, 16);
    ASSERT_NE(nullptr, r.surface);
    /* The surface chooses its size. */
    EXPECT_EQ(80u, r.surface_width);
    EXPECT_EQ(16u, r.surface_height);
    EXPECT_EQ(80u, r.surface->width);

    // The width includes the extra columns on both sides, 8 + 64 + 8.
    EXPECT_EQ(80, r.fb_width);
    EXPECT_EQ(12, r.fb_height);
    EXPECT_EQ(80, raster_fb_pitch(&r));
    ASSERT_NE(nullptr, r.frame_buffer);
    for (int i = 0; i < 80 * 12; i++)
        ASSERT_EQ(0, r.frame_buffer[i]);
    EXPECT_EQ(r.frame_buffer + 8, r.line_ptr);
    EXPECT_NE(nullptr, r.scratch_line);
    ASSERT_NE(nullptr, r.cache);
    // There is one cache entry per line, and each starts invalid so that no line is taken for
    // already drawn.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(1, r.cache[i].invalid);
    EXPECT_EQ(&r, raster_find_by_surface(r.surface));
    EXPECT_EQ(nullptr, raster_find_by_surface(nullptr));

    /* The surface fills the pixel table; the wide tables follow it. */
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(i, r.pixel_table[i]);
    // The wide tables repeat the byte across the word, so that several equal pixels can be written
    // at once: 5 becomes 0x0505 and then 0x05050505.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(r.pixel_table[i] * 257u, r.pixel_table_16[i]);
        EXPECT_EQ(r.pixel_table_16[i] * 65537u, r.pixel_table_32[i]);
    }

    /* Opening showed the whole screen, centred on the larger surface. */
    EXPECT_EQ(1, r.surface->refresh_count);
    /* (The pixel-size change after opening gave the buffer its final place.) */
    expect_rect(r.surface->last_refresh, 8, 0, 8, 2, 64, 12, false);
    EXPECT_EQ(RENDER_MODE_1X1, r.surface->render.render_mode);
    raster_free(&r);
}

TEST(RasterSurface, NoRefreshAtOpenWhileRefreshIsDisabled)
{
    console_mode = 0;
    ASSERT_EQ(0, surface_set_memory_mode(80, 16, 8));
    // Refresh is never switched on here, and a new raster starts with it off, so neither the
    // opening nor an explicit request reaches the surface.
    raster_setup(&r, 1, 0);
    small_layout();
    ASSERT_EQ(0, raster_open_surface(&r));
    EXPECT_EQ(0, r.surface->refresh_count);
    raster_refresh_all(&r);
    EXPECT_EQ(0, r.surface->refresh_count);
    raster_free(&r);
}

TEST(RasterSurface, LayoutChangesKeepTheLinePointerInsideTheNewBuffer)
{
    open_small(80, 16);
    /* The chip resets the raster before it sets the layout again. */
    raster_reset(&r);
    raster_set_layout(&r, 72, 12, 32, 6, 4, 1, 16, 3, 0, 1, 10, 8, 8);
    // The wider screen needs 8 + 72 + 8 columns, so the buffer is allocated again and line_ptr
    // must follow it.
    EXPECT_EQ(88, r.fb_width);
    EXPECT_EQ(r.frame_buffer + 8, r.line_ptr);
    EXPECT_EQ(72, r.screen_width);

    /* A shorter screen starts a frame past its end over at line 0. */
    r.current_line = 11;
    raster_set_layout(&r, 72, 8, 32, 6, 4, 1, 16, 3, 0, 1, 7, 8, 8);
    EXPECT_EQ(0, r.current_line);
    EXPECT_EQ(8, r.fb_height);
    EXPECT_EQ(r.frame_buffer + 8, r.line_ptr);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(1, r.cache[i].invalid);

    /* Only the other fields change: the buffer stays. */
    uint8_t *buffer = r.frame_buffer;
    raster_set_layout(&r, 72, 8, 16, 4, 2, 1, 20, 2, 1, 0, 7, 8, 8);
    EXPECT_EQ(buffer, r.frame_buffer);
    EXPECT_EQ(16, r.gfx_width);
    EXPECT_EQ(20, r.gfx_x);
    EXPECT_EQ(1, r.center_viewport);
    raster_free(&r);
}

namespace {

// One layout and surface size with the viewport expected from them. A surface larger than the
// screen leaves a blank margin, given by the offsets: (400 - 384) / 2 = 8 and (320 - 312) / 2 = 4.
// A smaller one shows a part of the screen, given by the first column and the line range.
struct ViewportCase {
    const char *name;
    // When set, the shown part is centred on the screen instead of the graphics window: (384 -
    // 300) / 2 = 42 and (312 - 200) / 2 = 56.
    int center;
    int first_displayed, last_displayed;
    // Surface pixels per raster pixel in both directions. A 640 x 400 surface with size 2 shows as
    // much as a 320 x 200 one.
    unsigned int pixel_size;
    unsigned int width, height;
    unsigned int first_column, x_offset;
    unsigned int first_line, last_line, y_offset;
};

/* The video chip's geometry: 384 x 312, graphics 320 x 200 at (32, 51). */
const ViewportCase viewport_cases[] = {
    {"larger surface shows everything centred", 0, 16, 287, 1, 400, 320, 0, 8, 0, 311, 4},
    {"smaller surface centres the graphics window", 0, 16, 287, 1, 300, 200, 32, 0, 51, 250, 0},
    {"smaller surface centres the screen", 1, 16, 287, 1, 300, 200, 42, 0, 56, 255, 0},
    {"excess lines within gfx_y", 0, 16, 287, 1, 360, 240, 12, 0, 31, 270, 0},
    {"excess beyond gfx_y starts at 0, moved onto displayed", 0, 16, 287, 1, 384, 272, 0, 0, 16, 287, 0},
    {"shown lines after the displayed ones are moved", 0, 16, 100, 1, 300, 200, 32, 0, 16, 215, 0},
    {"doubled pixels", 0, 16, 287, 2, 640, 400, 32, 0, 51, 250, 0},
};

} // namespace

TEST(RasterViewport, FitsTheScreenOntoTheSurface)
{
    console_mode = 0;
    for (const ViewportCase &c : viewport_cases) {
        SCOPED_TRACE(c.name);
        raster_setup(&r, 1, 0);
        raster_set_layout(&r, 384, 312, 320, 200, 40, 25, 32, 51, c.center, c.first_displayed, c.last_displayed,
                          136, 136);
        ASSERT_EQ(0, raster_set_pixel_size(&r, c.pixel_size, c.pixel_size, 1));
        // Cleared so that the check below can tell that the fitting itself asks for a repaint.
        r.force_repaint = 0;
        raster_fit_viewport(&r, c.width, c.height);
        EXPECT_EQ(c.first_column, r.first_shown_column);
        EXPECT_EQ(c.x_offset, r.surface_x_offset);
        EXPECT_EQ(c.first_line, r.first_shown_line);
        EXPECT_EQ(c.last_line, r.last_shown_line);
        EXPECT_EQ(c.y_offset, r.surface_y_offset);
        // The stored size stays in surface pixels, even when the raster pixels are doubled.
        EXPECT_EQ(c.width, r.surface_width);
        EXPECT_EQ(c.height, r.surface_height);
        EXPECT_EQ(1, r.force_repaint);
        raster_free(&r);
    }
}

TEST(RasterViewport, FirstShownColumnNeverLeftOfTheScreen)
{
    console_mode = 0;
    raster_setup(&r, 1, 0);
    /* A narrow graphics window near the left edge on a wide surface. */
    raster_set_layout(&r, 384, 312, 100, 200, 12, 25, 4, 51, 0, 16, 287, 0, 0);
    // Half of the surplus is (300 - 100) / 2 = 100, but just 4 columns lie left of the window. The
    // column is unsigned, so it has to stop at 0 instead of wrapping round.
    raster_fit_viewport(&r, 300, 200);
    EXPECT_EQ(0u, r.first_shown_column);
    raster_free(&r);
}

TEST(RasterViewport, ModeChangeRefitsThroughTheExposureHandler)
{
    table_refreshes = 0;
    open_small(64, 10);
    // Installed after the opening and before the mode change, so the single call counted below
    // belongs to raster_rebuild_all.
    raster_set_table_refresh_callback(&r, count_table_refresh);
    EXPECT_EQ(0u, r.first_shown_column);
    EXPECT_EQ(1u, r.first_shown_line);

    ASSERT_EQ(0, surface_set_memory_mode(40, 8, 8));
    // Applying the mode resizes the open surface and calls the exposure handler, which fits the
    // viewport again. This is the link between a changed mode and the raster's own fields.
    surface_apply_vga_mode();
    EXPECT_EQ(40u, r.surface->width);
    EXPECT_EQ(40u, r.surface_width);
    EXPECT_EQ(8u, r.surface_height);
    // 40 columns leave 8 beyond the graphics window, so the view starts at 16 - 4 = 12. 8 lines
    // leave 2, so it starts at 3 - 1 = 2 and ends at 9.
    EXPECT_EQ(12u, r.first_shown_column);
    EXPECT_EQ(2u, r.first_shown_line);
    EXPECT_EQ(9u, r.last_shown_line);

    r.force_repaint = 0;
    // Takes no argument and reaches the raster through the internal list. It refreshes the tables
    // and forces a repaint but keeps the viewport.
    raster_rebuild_all();
    EXPECT_EQ(1, table_refreshes);
    EXPECT_EQ(1, r.force_repaint);
    EXPECT_EQ(12u, r.first_shown_column);
    raster_free(&r);
}

TEST(RasterPalette, SurfaceTurnsThePaletteIntoHostColours)
{
    open_small(80, 16, 32);
    table_refreshes = 0;
    raster_set_table_refresh_callback(&r, count_table_refresh);
    r.force_repaint = 0;
    palette *p = make_palette(16);
    ASSERT_EQ(0, raster_set_palette(&r, p));
    // The raster and the surface share the caller's palette object; no copy is made.
    EXPECT_EQ(p, r.palette);
    EXPECT_EQ(p, r.surface->current_palette);
    EXPECT_EQ(1, table_refreshes);
    EXPECT_EQ(1, r.force_repaint);
    // The pixel table still holds plain indices, and the host colours sit in the renderer's table.
    // Entry 1 has red 16, green 239 and blue 6, which gives 0x10ef06.
    for (unsigned int i = 0; i < 16; i++) {
        EXPECT_EQ(i, r.pixel_table[i]);
        const uint32_t rgb = (uint32_t{p->entries[i].red} << 16) | (p->entries[i].green << 8) | p->entries[i].blue;
        EXPECT_EQ(rgb, r.surface->render.colors[i]);
    }
    /* Setting the palette it already has frees nothing. */
    ASSERT_EQ(0, raster_set_palette(&r, p));
    EXPECT_EQ(p, r.palette);
    raster_free(&r);
}

TEST(RasterPalette, WithoutSurfaceThePaletteIsKeptForLater)
{
    console_mode = 0;
    raster_setup(&r, 1, 0);
    table_refreshes = 0;
    raster_set_table_refresh_callback(&r, count_table_refresh);
    palette *first = make_palette(4);
    ASSERT_EQ(0, raster_set_palette(&r, first));
    // Replaces a palette that no surface has seen yet. The tables are refreshed for both calls,
    // and the second palette is the one released at the end.
    palette *second = make_palette(16);
    ASSERT_EQ(0, raster_set_palette(&r, second));
    EXPECT_EQ(second, r.palette);
    EXPECT_EQ(2, table_refreshes);
    raster_free(&r);
}

TEST(RasterPalette, TooManyColoursFailTheOpen)
{
    testutil::TempDir dir;
    const std::string log_name = dir.file("mero.log");
    ASSERT_EQ(0, testutil::open_log_file(log_name));
    surface_setup();

    console_mode = 0;
    raster_setup(&r, 1, 0);
    small_layout();
    // Accepted for now, because without a surface nothing checks the number of colours. The limit
    // takes effect when the surface opens.
    ASSERT_EQ(0, raster_set_palette(&r, make_palette(257)));
    EXPECT_EQ(-1, raster_open_surface(&r));
    // A failed open must not leave half a set-up behind: neither surface nor frame buffer remains.
    EXPECT_EQ(nullptr, r.surface);
    EXPECT_EQ(nullptr, r.frame_buffer);
    const std::string log = testutil::read_file(log_name);
    const size_t at = log.find("Too many colors requested.\n");
    ASSERT_NE(std::string::npos, at) << log;
    // Searches backwards for the start of the line that holds the message, so that its prefix can
    // be checked. If no newline comes before it, the message is on the first line.
    const size_t line_start = log.rfind('\n', at);
    EXPECT_EQ(0, log.compare(line_start == std::string::npos ? 0 : line_start + 1, 7, "Video: ")) << log;
    raster_free(&r);
}

namespace {

struct ChangedCase {
    const char *name;
    // Inclusive screen coordinates of the changed area, so left 10 and right 20 are 11 columns.
    unsigned int left, top, right, bottom;
    bool refreshed;
    // The expected copy: sx counts the 8 extra columns of the frame buffer, tx and ty are surface
    // positions. For the first large case these are 10 + 8 = 18, 10 + 4 = 14 and 2 + 1 = 3.
    int sx, sy, tx, ty, w, h;
};

/* On a 72 x 14 surface the screen is shown whole at (4, 1). */
const ChangedCase large_surface_cases[] = {
    {"inside", 10, 2, 20, 5, true, 18, 2, 14, 3, 11, 4},
    {"whole screen", 0, 0, 63, 11, true, 8, 0, 4, 1, 64, 12},
};

/* On a 40 x 8 surface the shown part starts at column 12, line 2. */
const ChangedCase small_surface_cases[] = {
    {"inside", 14, 3, 20, 5, true, 22, 3, 2, 1, 7, 3},
    {"left of the shown origin", 5, 4, 20, 5, true, 20, 4, 0, 2, 9, 2},
    {"above the shown origin", 14, 1, 20, 4, true, 22, 2, 2, 0, 7, 3},
    {"wholly above", 14, 0, 20, 1, false, 0, 0, 0, 0, 0, 0},
    {"wholly left", 0, 3, 5, 5, false, 0, 0, 0, 0, 0, 0},
    {"below the surface", 14, 8, 20, 11, true, 22, 8, 2, 6, 7, 2},
    {"right of the surface", 40, 4, 63, 4, true, 48, 4, 28, 2, 12, 1},
};

// Needs an open raster whose viewport matches the table. It writes the changed area straight into
// the fields, as drawing would leave it, and looks at the copy that reaches the surface.
void run_changed_cases(const ChangedCase *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const ChangedCase &c = cases[i];
        SCOPED_TRACE(c.name);
        r.changed_empty = 0;
        r.changed_left = c.left;
        r.changed_top = c.top;
        r.changed_right = c.right;
        r.changed_bottom = c.bottom;
        const int before = r.surface->refresh_count;
        raster_refresh_changed_area(&r);
        // The area counts as handled even when none of it is visible; otherwise it would be merged
        // into later changes.
        EXPECT_EQ(1, r.changed_empty);
        if (c.refreshed) {
            // Asserted, because without a new refresh the record below would still describe an
            // earlier one.
            ASSERT_EQ(before + 1, r.surface->refresh_count);
            expect_rect(r.surface->last_refresh, c.sx, c.sy, c.tx, c.ty, c.w, c.h);
        } else {
            EXPECT_EQ(before, r.surface->refresh_count);
        }
    }
}

} // namespace

TEST(RasterRefresh, ChangedAreaIsClippedToTheShownPart)
{
    open_small(72, 14);
    run_changed_cases(large_surface_cases, std::size(large_surface_cases));
    raster_free(&r);

    open_small(40, 8);
    // The expected values of the small table rest on this origin. An area from column 5 to 20 is
    // cut to 12 to 20, so it is 9 wide and lands at 0, and one from column 40 lands at 28, where
    // 12 columns are left.
    ASSERT_EQ(12u, r.first_shown_column);
    ASSERT_EQ(2u, r.first_shown_line);
    run_changed_cases(small_surface_cases, std::size(small_surface_cases));
    raster_free(&r);
}

TEST(RasterRefresh, NothingWhenEmptyOrDisabled)
{
    open_small(72, 14);
    const int before = r.surface->refresh_count;
    r.changed_empty = 1;
    raster_refresh_changed_area(&r);
    EXPECT_EQ(before, r.surface->refresh_count);

    raster_set_refresh_enabled(&r, 0);
    r.changed_empty = 0;
    raster_refresh_changed_area(&r);
    raster_refresh_all(&r);
    EXPECT_EQ(before, r.surface->refresh_count);
    // With refresh off the area is kept and not thrown away, unlike an area that lies outside the
    // view.
    EXPECT_EQ(0, r.changed_empty);
    raster_free(&r);
}

TEST(RasterRefresh, PalMarginNeverReachesLeftOfTheShownOrigin)
{
    registry_init("C64");
    ASSERT_EQ(0, color_add_resources(2));
    // The defaults are applied before the option is set, so that they cannot replace the value
    // chosen here.
    registry_apply_defaults();
    ASSERT_EQ(0, registry_set("PALEmulation", registry_int(1)));

    open_small(72, 14);
    const ChangedCase left_edge[] = {
        /* 4 more pixels on either side and one more line, cut at column 0. */
        {"at the left edge", 0, 2, 10, 4, true, 8, 2, 4, 3, 15, 4},
        {"inside", 10, 2, 20, 4, true, 14, 2, 10, 3, 19, 4},
    };
    // Columns 0 to 10 grow to -4 to 14 and are cut to 0 to 14, which makes 15. Columns 10 to 20
    // grow to 6 to 24, which makes 19 from buffer column 14. The extra line is added at the
    // bottom.
    run_changed_cases(left_edge, std::size(left_edge));
    raster_free(&r);

    open_small(40, 8);
    const ChangedCase shown_edge[] = {
        {"at the shown origin", 12, 2, 20, 3, true, 20, 2, 0, 0, 13, 3},
    };
    // The cut is at the first shown column and not at the screen's edge: 12 to 20 grows to 8 to 24
    // and becomes 12 to 24, so 13 columns are copied to target 0.
    run_changed_cases(shown_edge, std::size(shown_edge));
    raster_free(&r);
}

namespace {

// Works out the expected bitmap value independently of the renderer. At 16 bits the channels keep
// 5, 6 and 5 bits: red 16, green 239, blue 6 give 0x1760. Depths 24 and 32 share the last case.
uint32_t host_value(int depth, const palette_entry &e)
{
    switch (depth) {
    case 8:
        // Not used for a comparison: at 8 bits the caller takes the palette index itself.
        return 0;
    case 16:
        return static_cast<uint32_t>(((e.red >> 3) << 11) | ((e.green >> 2) << 5) | (e.blue >> 3));
    default:
        return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
    }
}

} // namespace

TEST(RasterRefresh, RefreshAllPutsTheShownScreenOnTheBitmap)
{
    for (int depth : {8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        open_small(72, 14, depth);
        // Fills the extra columns too, so a copy that starts at the wrong column would show a
        // different pattern.
        for (int line = 0; line < r.fb_height; line++)
            for (int x = 0; x < r.fb_width; x++)
                r.frame_buffer[line * r.fb_width + x] = static_cast<uint8_t>((line * 7 + x) % 16);
        raster_refresh_all(&r);
        expect_rect(r.surface->last_refresh, 8, 0, 4, 1, 64, 12);
        for (unsigned int y = 0; y < 14; y++) {
            for (unsigned int x = 0; x < 72; x++) {
                // The 64 x 12 screen is centred on 72 x 14, which leaves a margin of 4 columns and
                // 1 line on each side. The margin must stay 0.
                const bool inside = x >= 4 && x < 68 && y >= 1 && y < 13;
                const int index = inside ? fb(static_cast<int>(x) - 4, static_cast<int>(y) - 1) : -1;
                uint32_t expected = 0;
                if (inside)
                    expected = depth == 8 ? static_cast<uint32_t>(index) : host_value(depth, r.palette->entries[index]);
                ASSERT_EQ(expected, surface_get_pixel(r.surface, x, y)) << x << "," << y;
            }
        }
        raster_free(&r);
    }
}

TEST(RasterRefresh, RefreshAllOfASmallerSurfaceShowsItsWindow)
{
    open_small(40, 8);
    raster_refresh_all(&r);
    // The source starts behind the 8 extra columns and the 12 columns hidden on the left, and the
    // copy fills the surface.
    expect_rect(r.surface->last_refresh, 8 + 12, 2, 0, 0, 40, 8);
    raster_free(&r);
}

TEST(RasterConsole, NoVideoButLinesAreCountedAndChangesApplied)
{
    // Either flag alone must switch the video off, so each round clears both and sets one.
    int *flags[] = {&console_mode, &psid_mode};
    for (int *flag : flags) {
        console_mode = psid_mode = 0;
        *flag = 1;
        raster_setup(&r, 1, 1);
        small_layout();
        raster_set_refresh_enabled(&r, 1);
        // Opening succeeds without creating anything, so callers need no special case for running
        // without video.
        ASSERT_EQ(0, raster_open_surface(&r));
        EXPECT_EQ(nullptr, r.surface);
        EXPECT_EQ(nullptr, r.frame_buffer);
        EXPECT_EQ(nullptr, r.line_ptr);

        int border = 0, next = 0;
        r.vertical_border = 1;
        raster_add_border_change(&r, 20, 0, &border, 5);
        raster_add_next_line_change(&r, 0, &next, 7);
        // Nothing is painted, but the line still counts and its pending changes are applied, since
        // emulated state depends on them.
        raster_draw_line(&r);
        EXPECT_EQ(5, border);
        EXPECT_EQ(7, next);
        EXPECT_EQ(1, r.current_line);
        for (int i = 1; i < 12; i++)
            raster_draw_line(&r);
        EXPECT_EQ(0, r.current_line);
        for (int i = 0; i < 25; i++)
            raster_draw_line(&r);
        EXPECT_EQ(1, r.current_line);
        raster_free(&r);
    }
    // The flags are global; left set, they would switch off the video for later tests.
    console_mode = psid_mode = 0;
}

TEST(RasterAllocator, SurfaceAllocatorIsUsedAndItsFailureLeavesNoBuffer)
{
    // Static memory with a longer pitch than the raster needs. It must not reach free, so the
    // release function tells it apart by its address.
    static uint8_t own[100 * 12];
    // Static, because the functions of the table are plain function pointers made from lambdas
    // that cannot capture locals.
    static int allocs, clears, frees;
    static bool fail;
    static frame_buffer_ops ops = {
        [](surface *, uint8_t **buffer, unsigned int, unsigned int, unsigned int *pitch) -> int {
            allocs++;
            if (fail)
                return -1;
            *buffer = own;
            *pitch = 100;
            return 0;
        },
        [](surface *, uint8_t *buffer) {
            // The first buffer was allocated before this table was installed but is released
            // through it, so any other address goes to free.
            if (buffer == own)
                frees++;
            else
                free(buffer);
        },
        [](surface *, uint8_t *buffer, uint8_t value, unsigned int width, unsigned int height, unsigned int) {
            clears++;
            memset(buffer, value, static_cast<size_t>(width) * height);
        },
    };
    allocs = clears = frees = 0;
    fail = false;
    open_small(72, 14);
    // Installed on the open surface, so the pixel-size change that follows is the first allocation
    // to use it.
    r.surface->fb_ops = &ops;
    memset(own, 0xAA, sizeof(own));
    ASSERT_EQ(0, raster_set_pixel_size(&r, 1, 1, 1));
    EXPECT_EQ(own, r.frame_buffer);
    // The allocator's pitch is kept apart from the width the raster works with, which stays 80.
    EXPECT_EQ(100, r.fb_alloc_pitch);
    EXPECT_EQ(80, r.fb_width);
    EXPECT_EQ(1, clears);
    EXPECT_EQ(0, own[0]);

    fail = true;
    EXPECT_EQ(-1, raster_set_pixel_size(&r, 1, 1, 1));
    // The old buffer is released even though no new one could be had, so the raster ends up
    // without a buffer and not with a stale one.
    EXPECT_EQ(1, frees);
    EXPECT_EQ(nullptr, r.frame_buffer);
    EXPECT_EQ(nullptr, r.line_ptr);
    EXPECT_EQ(0, r.fb_width);
    /* Without a buffer nothing is drawn or refreshed, but lines go on. */
    const int before = r.surface->refresh_count;
    for (int i = 0; i < 12; i++)
        raster_draw_line(&r);
    // Twelve lines make a full frame, so the counter is back at 0 although nothing could be drawn.
    EXPECT_EQ(0, r.current_line);
    raster_refresh_all(&r);
    EXPECT_EQ(before, r.surface->refresh_count);
    raster_free(&r);
}

TEST(RasterSetters, SmallSettersReachTheSurface)
{
    open_small(72, 14);
    // Cleared before the call, so that the repaint request can be traced to the setter.
    r.force_repaint = 0;
    raster_set_double_scan(&r, 1);
    EXPECT_EQ(1, r.double_scan);
    EXPECT_EQ(1, r.surface->render.double_scan);
    EXPECT_EQ(1, r.force_repaint);

    raster_set_double_size(&r, 1, 0);
    EXPECT_EQ(1, r.surface->render.double_size_x);
    EXPECT_EQ(0, r.surface->render.double_size_y);

    r.force_repaint = 0;
    r.repaint_count = 4;
    raster_enable_cache(&r, 1);
    EXPECT_EQ(1, r.cache_enabled);
    EXPECT_EQ(1, r.force_repaint);
    // Switching the cache restarts the repaint count, and the forced repaint replaces what was
    // drawn under the old setting.
    EXPECT_EQ(0, r.repaint_count);

    raster_set_skip(&r, 1);
    EXPECT_EQ(1, r.skip_frame);

    // A local array, so the raster has to keep its own copy of the text; the checks compare both
    // the address and the contents.
    char title[] = "Another title";
    raster_set_title(&r, title);
    EXPECT_NE(title, r.title);
    EXPECT_STREQ("Another title", r.title);
    raster_free(&r);
}

TEST(RasterInfo, FrameBufferInfoAndScreenshotDescribeTheBuffer)
{
    open_small(40, 8);
    raster_frame_buffer_info info;
    raster_get_frame_buffer_info(&r, &info);
    EXPECT_EQ(r.frame_buffer, info.buffer);
    EXPECT_EQ(80, info.pitch);
    // The first shown column, 12, plus the 8 extra columns. first_line is the first displayed
    // line, 1, and not the first shown one, which is 2 here.
    EXPECT_EQ(12 + 8, info.x_offset);
    EXPECT_EQ(1, info.first_line);
    raster_set_double_size(&r, 1, 1);
    raster_get_frame_buffer_info(&r, &info);
    // With doubled size both values are given in doubled pixels: 2 x 20 and 2 x 1.
    EXPECT_EQ(40, info.x_offset);
    EXPECT_EQ(2, info.first_line);

    screenshot s = {};
    // Fills the record with pointers to the raster's own palette, table and buffer, so it is
    // usable just as long as those stay in place. Its sizes are in frame-buffer pixels and ignore
    // the doubling set above.
    ASSERT_EQ(0, raster_screenshot(&r, &s));
    EXPECT_EQ(r.palette, s.palette);
    EXPECT_EQ(r.pixel_table, s.pixel_table);
    EXPECT_EQ(r.frame_buffer, s.frame_buffer);
    EXPECT_EQ(80, s.pitch);
    EXPECT_EQ(64, s.screen_width);
    EXPECT_EQ(12, s.screen_height);
    EXPECT_EQ(1, s.first_displayed_line);
    EXPECT_EQ(10, s.last_displayed_line);
    EXPECT_EQ(8, s.x_offset);
    EXPECT_EQ(1, s.x_size);
    EXPECT_EQ(1, s.y_size);
    EXPECT_EQ(20, s.first_shown_column);
    raster_free(&r);
}

TEST(RasterFree, ReleasesTheSurfaceAndEverythingOwned)
{
    open_small(72, 14);
    // Kept for its address alone; after raster_free the surface is gone and must not be read
    // through this pointer.
    surface *s = r.surface;
    raster_enable_cache(&r, 1);
    raster_free(&r);
    EXPECT_EQ(nullptr, r.surface);
    EXPECT_EQ(nullptr, r.frame_buffer);
    EXPECT_EQ(nullptr, r.cache);
    EXPECT_EQ(nullptr, r.palette);
    EXPECT_EQ(nullptr, r.title);
    /* Still listed, but no longer bound to the destroyed surface. */
    EXPECT_EQ(nullptr, raster_find_by_surface(s));
    // Must cope with a freed raster that is still in the list.
    raster_rebuild_all();
    // Destroying a null surface is allowed and does nothing.
    surface_destroy(nullptr);
}
