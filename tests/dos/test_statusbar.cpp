/* The status bar: visibility, centring on its targets, colours and the
 * behaviour without a graphics mode or bitmaps. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/registry.h"
#include "dos/statusbar.h"
#include "dos/statusbar_resource.h"
#include "dos/surface.h"

namespace {

/* An 8-bit memory target of the given size, filled with 0xEE. */
struct Target {
    // s.bitmap points into this vector, so a copied Target would still draw into the pixels of the
    // original.
    std::vector<uint8_t> pixels;
    surface s{};
    Target(unsigned width, unsigned height) : pixels(width * height, 0xEE)
    {
        s.width = width;
        s.height = height;
        s.depth = 8;
        s.bytes_per_line = width;
        s.bitmap = pixels.data();
    }
    // Uses the width as the line stride, which matches bytes_per_line at 8 bits; x and y are not
    // checked.
    uint8_t at(unsigned x, unsigned y) const { return pixels[y * s.width + x]; }
};

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(registry_add_table(statusbar_standin::bar_resources), 0);
        registry_apply_defaults();
        ASSERT_EQ(statusbar_create(), 0);
    }
    // Also runs after a test that has already destroyed the bar, so a second statusbar_destroy()
    // must do no harm.
    void TearDown() override { statusbar_destroy(); }

    /* Puts the screen into a mode of the given size with one target. */
    void mode(Target &t)
    {
        // Drops the target of an earlier call, so that updates go to this one alone.
        statusbar_clear_targets();
        statusbar_add_target(&t.s);
        statusbar_set_width(static_cast<int>(t.s.width));
        // 12 is the height of the bar. A mode of exactly 200 lines gets 0 and hides an automatic
        // bar.
        statusbar_set_auto(t.s.height > 200 ? 12 : 0);
    }
};

} // namespace

TEST_F(StatusBar, BitmapsStartCleared)
{
    const uint8_t *bar = statusbar_bitmap();
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < STATUSBAR_WIDTH * STATUSBAR_HEIGHT; i++)
        ASSERT_EQ(bar[i], 0) << i;
}

TEST_F(StatusBar, VisibilityFollowsTheResourceAndTheMode)
{
    // Setting 0 hides the bar, 1 shows it even at 200 lines, and 2 leaves the choice to the mode.
    struct Case {
        int setting;
        unsigned width, height;
        int shown;
    } cases[] = {
        {0, 360, 240, 0}, {1, 320, 200, 1}, {2, 320, 200, 0}, {2, 360, 240, 1}, {2, 640, 480, 1},
    };
    for (const Case &c : cases) {
        Target t(c.width, c.height);
        mode(t);
        ASSERT_EQ(registry_set("ShowStatusbar", registry_int(c.setting)), 0);
        EXPECT_EQ(statusbar_is_shown(), c.shown) << c.setting << " " << c.width << "x" << c.height;
    }
}

TEST_F(StatusBar, UpdateCopiesTheBarCentredAtTheTop)
{
    Target t(360, 240);
    mode(t);
    uint8_t *bar = statusbar_bitmap();
    bar[0] = 5;                                                   /* top left */
    bar[(STATUSBAR_HEIGHT - 1) * STATUSBAR_WIDTH + STATUSBAR_WIDTH - 1] = 6; /* bottom right */
    statusbar_update();
    // The bar is 320 wide, so in 360 columns it starts at (360 - 320) / 2 = 20 and covers x 20 to
    // 339, y 0 to 11.
    EXPECT_EQ(t.at(20, 0), 5);
    EXPECT_EQ(t.at(339, 11), 6);
    EXPECT_EQ(t.at(21, 0), 0);
    EXPECT_EQ(t.at(19, 0), 0xEE) << "left of the bar";
    EXPECT_EQ(t.at(340, 11), 0xEE) << "right of the bar";
    EXPECT_EQ(t.at(20, 12), 0xEE) << "below the bar";

    /* Removing puts the empty strip in its place. */
    statusbar_remove();
    EXPECT_EQ(t.at(20, 0), 0);
    EXPECT_EQ(t.at(339, 11), 0);
    // Removing clears just the area of the bar; the margins keep their contents, unlike with
    // statusbar_clear_strip().
    EXPECT_EQ(t.at(19, 0), 0xEE);
}

TEST_F(StatusBar, HiddenBarIsNotCopied)
{
    Target t(320, 200);
    mode(t);
    statusbar_bitmap()[0] = 5;
    statusbar_update(); /* automatic, 200 lines: hidden */
    EXPECT_EQ(t.at(0, 0), 0xEE);
    // Changing the setting copies nothing that this test relies on; the update that follows brings
    // the pixel to the target.
    ASSERT_EQ(registry_set("ShowStatusbar", registry_int(1)), 0);
    statusbar_update();
    EXPECT_EQ(t.at(0, 0), 5);
}

TEST_F(StatusBar, ClearStripClearsTheWholeWidth)
{
    Target t(360, 240);
    mode(t);
    statusbar_clear_strip();
    EXPECT_EQ(t.at(0, 0), 0);
    // The last pixel of the strip: full width, 12 lines high.
    EXPECT_EQ(t.at(359, 11), 0);
    EXPECT_EQ(t.at(0, 12), 0xEE);
}

TEST_F(StatusBar, NothingHappensInTextModeOrWithoutBitmaps)
{
    Target t(360, 240);
    /* No target: text mode. */
    statusbar_bitmap()[0] = 5;
    // mode() has not run yet, so t is not a target and must keep its fill value.
    statusbar_update();
    statusbar_remove();
    statusbar_clear_strip();
    EXPECT_EQ(t.at(20, 0), 0xEE);

    mode(t);
    // The target stays registered while the bitmaps go, so the calls below have somewhere to draw
    // but nothing to copy.
    statusbar_destroy();
    EXPECT_EQ(statusbar_bitmap(), nullptr);
    statusbar_update();
    statusbar_remove();
    EXPECT_EQ(t.at(20, 0), 0xEE);
}

TEST_F(StatusBar, ColoursFollowTheSurfacePalette)
{
    statusbar_rgb colors[256] = {};
    // Status colour n takes entry 16 + n, so colour 6, the red one, lands in entry 22. The
    // components are 6-bit VGA values with a maximum of 63.
    statusbar_append_colors(16, colors);
    for (int n = 0; n < STATUSBAR_COLORS; n++)
        EXPECT_EQ(statusbar_color(n), 16 + n);
    EXPECT_EQ(statusbar_color(6), 22);
    EXPECT_EQ(colors[22].r, 63);
    EXPECT_EQ(colors[22].g, 0);
    EXPECT_EQ(colors[20].b, 50);
    EXPECT_EQ(colors[17].r, 55);

    /* Deeper modes: the colours take the first palette entries. */
    statusbar_append_colors(0, colors);
    for (int n = 0; n < STATUSBAR_COLORS; n++)
        EXPECT_EQ(statusbar_color(n), n);
    EXPECT_EQ(colors[7].g, 63);
}

TEST_F(StatusBar, ColoursPastTheLastPaletteEntryAreNotWrittenThere)
{
    statusbar_rgb colors[256] = {};
    // From 252 on there is room for colours 0 to 3 in entries 252 to 255; colour 4 would already
    // need entry 256.
    statusbar_append_colors(252, colors);
    EXPECT_EQ(statusbar_color(0), 252);
    EXPECT_EQ(statusbar_color(3), 255);
    EXPECT_EQ(colors[255].r, 15);
    /* Yellow and green are packed colours, not entries beyond the array. */
    EXPECT_NE(statusbar_color(5), statusbar_color(7));
}

TEST(StatusBarNoResource, IsHiddenWithoutTheSetting)
{
    // A fresh registry without bar_resources has no ShowStatusbar, and the bar must then count as
    // hidden.
    ASSERT_EQ(registry_init("C64"), 0);
    EXPECT_EQ(statusbar_is_shown(), 0);
}
