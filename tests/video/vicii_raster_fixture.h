/* The VIC-II's raster laid out as the chip lays out its own, for the tests
 * of the drawing modes and the sprites: 384 x 312 with 120 extra pixels on
 * each side, the graphics window 320 x 200 at (32, 51), lines 16 to 287
 * displayed, border 14 and background 6, RAM and character ROM in the
 * test's own arrays. */
#ifndef MERO_TESTS_VIDEO_VICII_RASTER_FIXTURE_H
#define MERO_TESTS_VIDEO_VICII_RASTER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/main.h"
#include "dos/surface.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/vicii/vicii_draw.h"
#include "video/vicii/vicii_sprites.h"
#include "video/vicii/viciitypes.h"

inline void vicii_test_open_raster(uint8_t (&ram)[0x10000], uint8_t (&chargen)[0x1000], int row_counter)
{
    raster &r = vicii.raster;
    console_mode = psid_mode = 0;
    vicii = vicii_state{};
    memset(ram, 0, sizeof ram);
    memset(chargen, 0, sizeof chargen);
    ASSERT_EQ(0, surface_set_memory_mode(384, 312, 8));
    ASSERT_EQ(0, raster_setup(&r, VICII_NUM_VMODES, VICII_NUM_SPRITES));
    ASSERT_EQ(0, raster_mode_table_set_idle(r.modes, VICII_IDLE_MODE));
    raster_set_refresh_enabled(&r, 1);
    raster_set_layout(&r, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 120, 120);
    ASSERT_EQ(0, raster_set_palette(&r, palette_create(16, nullptr)));
    ASSERT_EQ(0, raster_open_surface(&r));
    ASSERT_EQ(0, raster_set_pixel_size(&r, 1, 1, 1));
    vicii_draw_init();
    vicii_draw_modes_register();
    vicii_sprites_init();
    vicii.pixels_per_line = 504;
    vicii.ptr_bases[VICII_PTR_RAM] = ram;
    vicii.ptr_bases[VICII_PTR_CHARGEN] = chargen;
    vicii.chargen_ptr = vicii_make_ptr(VICII_PTR_CHARGEN, 0);
    vicii.bitmap_ptr = vicii_make_ptr(VICII_PTR_RAM, 0x2000);
    r.display_start_line = 51;
    r.display_stop_line = 251;
    r.display_left = 32;
    r.display_right = 352;
    r.vertical_border = 0;
    r.border_color = 14;
    r.background_color = r.xscroll_color = r.idle_color = 6;
    r.row_counter = row_counter;
}

/* The raster's current line becomes line. */
inline void vicii_test_at_line(int line)
{
    raster &r = vicii.raster;
    r.current_line = line;
    r.line_ptr = r.frame_buffer + r.extra_left + line * r.fb_width;
}

/* The whole current line, extra pixels included, set to value. */
inline void vicii_test_fill_line(uint8_t value)
{
    raster &r = vicii.raster;
    memset(r.line_ptr - r.extra_left, value, static_cast<size_t>(r.fb_width));
}

/* One hexadecimal digit per pixel of the current line. */
inline std::string vicii_test_pixels(int from, int count)
{
    const raster &r = vicii.raster;
    std::string text;
    for (int x = from; x < from + count; x++)
        text += "0123456789abcdef"[r.line_ptr[x] & 15];
    return text;
}

/* count pixels of one colour, as vicii_test_pixels writes them. */
inline std::string vicii_test_px(int count, char digit)
{
    return std::string(static_cast<size_t>(count), digit);
}

#endif
