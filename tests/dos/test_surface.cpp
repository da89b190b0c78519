/* The surface without a display: the VGA mode table with its resources and
 * options, the sizes and colours a surface takes from the selected mode,
 * the lines kept free for the status bar, the bar's colours in deeper
 * modes, the surface table and the text-mode round trip. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/platform/allegro.h"
#include "dos/statusbar.h"
#include "dos/surface.h"
#include "support/testutil.h"
#include "video/palette.h"
#include "video/render.h"

namespace {

int show_statusbar;
int store_int(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    return 0;
}

/* The user interface owns "ShowStatusbar"; the tests stand in for it. */
const resource bar_resources[] = {
    {"ShowStatusbar", RES_INTEGER, registry_int(2), &show_statusbar, store_int,
     reinterpret_cast<intptr_t>(&show_statusbar)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int get_int(const char *name)
{
    registry_value value = 0;
    EXPECT_EQ(0, registry_get(name, &value)) << name;
    return registry_as_int(value);
}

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

class Surface : public ::testing::Test {
protected:
    testutil::TempDir dir;
    palette *colours = nullptr;
    uint8_t pixel_table[256] = {};

    void SetUp() override
    {
        ASSERT_EQ(0, testutil::open_log_file(dir.file("mero.log"), [] {
            if (registry_add_table(bar_resources) < 0)
                return -1;
            return surface_add_resources();
        }));
        ASSERT_EQ(0, statusbar_create());
        colours = make_palette(16);
    }
    void TearDown() override
    {
        statusbar_destroy();
        palette_free(colours);
    }

    surface *create(surface_exposure_handler handler = nullptr)
    {
        unsigned int width = 0, height = 0;
        surface *s = surface_create("C64", &width, &height, 1, handler, colours, pixel_table);
        if (s != nullptr) {
            EXPECT_EQ(s->width, width);
            EXPECT_EQ(s->height, height);
        }
        return s;
    }

    std::string log() { return testutil::read_file(dir.file("mero.log")); }
};

/* A frame buffer of one value, rendered 1:1. */
struct Frame {
    std::vector<uint8_t> pixels;
    int pitch;
    Frame(int width, int height, uint8_t value)
        : pixels(static_cast<size_t>(width) * height, value), pitch(width)
    {
    }
};

void refresh(surface *s, const Frame &f, int target_y, int height)
{
    s->render.render_mode = RENDER_MODE_1X1;
    surface_refresh(s, f.pixels.data(), f.pitch, 0, 0, 0, target_y, f.pitch, height);
}

} // namespace

TEST(VgaModes, TableGivesSizesDepthsAndMenuNames)
{
    const vga_mode expected[SURFACE_VGA_MODES] = {
        {320, 200, 8, " 320x200  8Bit"},   {360, 240, 8, " 360x240  8Bit"},  {360, 270, 8, " 360x270  8Bit"},
        {376, 282, 8, " 376x282  8Bit"},   {400, 300, 8, " 400x300  8Bit"},  {640, 480, 8, " 640x480  8Bit"},
        {800, 600, 8, " 800x600  8Bit"},   {1024, 768, 8, "1024x768  8Bit"}, {320, 200, 16, " 320x200 16Bit"},
        {400, 300, 16, " 400x300 16Bit"},  {640, 480, 16, " 640x480 16Bit"}, {800, 600, 16, " 800x600 16Bit"},
        {1024, 768, 16, "1024x768 16Bit"}, {640, 480, 32, " 640x480 32Bit"}, {800, 600, 32, " 800x600 32Bit"},
        {1024, 768, 32, "1024x768 32Bit"},
    };
    for (int i = 0; i < SURFACE_VGA_MODES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].width, vga_modes[i].width);
        EXPECT_EQ(expected[i].height, vga_modes[i].height);
        EXPECT_EQ(expected[i].depth, vga_modes[i].depth);
        EXPECT_STREQ(expected[i].name, vga_modes[i].name);
    }
}

TEST_F(Surface, ResourcesRefuseModesOutsideTheTable)
{
    EXPECT_EQ(0, get_int("VGAMode"));
    EXPECT_EQ(0, get_int("TripleBuffering"));
    const struct {
        int value, result, stored;
    } cases[] = {{15, 0, 15}, {16, -1, 15}, {-1, -1, 15}, {0, 0, 0}, {7, 0, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.result, registry_set("VGAMode", registry_int(c.value)));
        EXPECT_EQ(c.stored, get_int("VGAMode"));
    }
}

TEST_F(Surface, OptionsSetTheResources)
{
    ASSERT_EQ(0, cmdline_setup());
    ASSERT_EQ(0, surface_add_options());
    char prog[] = "mero", o1[] = "-vgamode", a1[] = "13", o2[] = "-triplebuf";
    char *argv[] = {prog, o1, a1, o2, nullptr};
    int argc = 4;
    ASSERT_EQ(0, cmdline_process_args(&argc, argv));
    EXPECT_EQ(13, get_int("VGAMode"));
    EXPECT_EQ(1, get_int("TripleBuffering"));

    /* "+triplebuf" does what its help text says. */
    char o3[] = "+triplebuf";
    char *argv2[] = {prog, o3, nullptr};
    argc = 2;
    ASSERT_EQ(0, cmdline_process_args(&argc, argv2));
    EXPECT_EQ(0, get_int("TripleBuffering"));

    char a4[] = "16";
    char *argv3[] = {prog, o1, a4, nullptr};
    argc = 3;
    EXPECT_LT(cmdline_process_args(&argc, argv3), 0);
    EXPECT_EQ(13, get_int("VGAMode"));

    char *help = cmdline_options_string();
    EXPECT_STREQ("\n-vgamode <mode>\n\tSet VGA mode to <mode>\n"
                 "-triplebuf\n\tTry to use triple buffering when possible\n"
                 "+triplebuf\n\tDisable usage of triple buffering\n",
                 help);
    free(help);
}

/* Without a memory mode a surface takes the selected row of the table
 * (headless here: no window is opened), and the bar is automatic in modes
 * taller than 200 lines. */
TEST_F(Surface, SurfaceTakesTheSelectedModeAndIgnoresRequestedSizes)
{
    const struct {
        int mode;
        unsigned int width, height;
        int depth;
        int bar_shown;
    } cases[] = {{0, 320, 200, 8, 0}, {1, 360, 240, 8, 1}, {9, 400, 300, 16, 1}, {13, 640, 480, 32, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(0, registry_set("VGAMode", registry_int(c.mode)));
        surface *s = create();
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.width, s->width);
        EXPECT_EQ(c.height, s->height);
        EXPECT_EQ(c.depth, s->depth);
        EXPECT_EQ(c.width * static_cast<unsigned int>(c.depth / 8), s->bytes_per_line);
        EXPECT_EQ(c.bar_shown, statusbar_is_shown());
        surface_resize(s, 100, 50);
        EXPECT_EQ(c.width, s->width);
        EXPECT_EQ(c.height, s->height);
        surface_destroy(s);
    }
    EXPECT_EQ(0, allegro_layer_active());
}

TEST_F(Surface, StatusBarLinesStayFreeOfThePicture)
{
    ASSERT_EQ(0, surface_set_memory_mode(64, 32, 8));
    surface *s = create();
    ASSERT_NE(nullptr, s);
    const Frame frame(64, 32, 5);

    ASSERT_EQ(0, registry_set("ShowStatusbar", registry_int(1)));
    refresh(s, frame, 0, 8); /* lines 0-7: all under the bar */
    for (unsigned int y = 0; y < 32; y++)
        ASSERT_EQ(0u, surface_get_pixel(s, 3, y)) << y;

    refresh(s, frame, 0, 21); /* lines 0-20: only 12-20 are drawn */
    for (unsigned int y = 0; y < 32; y++)
        EXPECT_EQ(y >= 12 && y <= 20 ? 5u : 0u, surface_get_pixel(s, 3, y)) << y;

    ASSERT_EQ(0, registry_set("ShowStatusbar", registry_int(0)));
    refresh(s, frame, 0, 2);
    EXPECT_EQ(5u, surface_get_pixel(s, 3, 0));
    surface_destroy(s);
}

TEST_F(Surface, ColoursAndStatusColoursPerDepth)
{
    const struct {
        int depth;
        int first_status_color; /* palette index of status colour 0 */
    } cases[] = {{8, 16}, {16, 0}, {32, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_EQ(0, surface_set_memory_mode(40, 8, c.depth));
        surface *s = create();
        ASSERT_NE(nullptr, s);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(i, pixel_table[i]);
        for (int n = 0; n < STATUSBAR_COLORS; n++)
            EXPECT_EQ(c.first_status_color + n, statusbar_color(n));
        /* Status colour 6 (red) in the surface's 256 colours. */
        const surface_rgb &red = s->colors[c.first_status_color + 6];
        EXPECT_EQ(63, red.r);
        EXPECT_EQ(0, red.g);
        if (c.depth == 8) {
            /* The picture's colours as VGA 6-bit values. */
            EXPECT_EQ(colours->entries[3].red >> 2, s->colors[3].r);
            EXPECT_EQ(colours->entries[3].green >> 2, s->colors[3].g);
            EXPECT_EQ(3u, s->render.colors[3] & 0xff);
        }
        surface_destroy(s);
    }
}

/* The 8-bit bar in a deeper mode comes out in its own colours. */
TEST_F(Surface, StatusBarIsConvertedInDeeperModes)
{
    const struct {
        int depth;
        uint32_t red, grey;
    } cases[] = {{8, 0, 0}, {16, 0xf800, 0xdefb}, {32, 0xff0000, 0xdedede}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_EQ(0, surface_set_memory_mode(360, 240, c.depth));
        surface *s = create();
        ASSERT_NE(nullptr, s);
        ASSERT_EQ(0, registry_set("ShowStatusbar", registry_int(1)));
        uint8_t *bar = statusbar_bitmap();
        bar[0] = static_cast<uint8_t>(statusbar_color(6));
        bar[1] = static_cast<uint8_t>(statusbar_color(1));
        statusbar_update();
        if (c.depth == 8) {
            EXPECT_EQ(static_cast<uint32_t>(statusbar_color(6)), surface_get_pixel(s, 20, 0));
            EXPECT_EQ(static_cast<uint32_t>(statusbar_color(1)), surface_get_pixel(s, 21, 0));
        } else {
            EXPECT_EQ(c.red, surface_get_pixel(s, 20, 0));
            EXPECT_EQ(c.grey, surface_get_pixel(s, 21, 0));
        }
        surface_destroy(s);
        bar[0] = bar[1] = 0;
    }
}

TEST_F(Surface, TooManyColoursGiveNoSurface)
{
    surface_setup();
    palette *big = make_palette(257);
    unsigned int width = 0, height = 0;
    EXPECT_EQ(nullptr, surface_create("C64", &width, &height, 1, nullptr, big, pixel_table));
    palette_free(big);
    EXPECT_NE(std::string::npos, log().find("Video: Error - Too many colors requested.\n")) << log();
}

namespace {
int exposures[3];
unsigned int exposed_width, exposed_height;
void exposed0(unsigned int w, unsigned int h)
{
    exposures[0]++;
    exposed_width = w;
    exposed_height = h;
}
void exposed1(unsigned int, unsigned int) { exposures[1]++; }
void exposed2(unsigned int, unsigned int) { exposures[2]++; }
} // namespace

/* Leaving text mode switches every surface of the table back; a third
 * surface takes the second slot. */
TEST_F(Surface, TextModeRoundTripAndTheSurfaceTable)
{
    ASSERT_EQ(0, surface_set_memory_mode(360, 240, 8));
    surface *first = create(exposed0);
    surface *second = create(exposed1);
    surface *third = create(exposed2);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(1, surface_in_graphics());

    ASSERT_EQ(0, registry_set("ShowStatusbar", registry_int(1)));
    statusbar_bitmap()[0] = static_cast<uint8_t>(statusbar_color(5));
    surface_enter_text_mode();
    EXPECT_EQ(0, surface_in_graphics());
    statusbar_update(); /* nothing in text mode */
    EXPECT_EQ(0u, surface_get_pixel(third, 20, 0));

    surface_leave_text_mode();
    EXPECT_EQ(1, surface_in_graphics());
    EXPECT_EQ(1, exposures[0]);
    EXPECT_EQ(0, exposures[1]);
    EXPECT_EQ(1, exposures[2]);
    EXPECT_EQ(360u, exposed_width);
    EXPECT_EQ(240u, exposed_height);
    /* The bar is back on the screen (the last surface switched). */
    EXPECT_EQ(static_cast<uint32_t>(statusbar_color(5)), surface_get_pixel(third, 20, 0));

    surface_destroy(first);
    surface_destroy(second);
    surface_destroy(third);
}

/* Only the current surface (the one that drew last) follows a new
 * geometry. */
TEST_F(Surface, ApplyVgaModeExposesTheCurrentSurface)
{
    ASSERT_EQ(0, surface_set_memory_mode(64, 32, 8));
    surface *s = create(exposed0);
    ASSERT_NE(nullptr, s);
    surface_apply_vga_mode();
    EXPECT_EQ(0, exposures[0]) << "no surface has drawn yet";
    const Frame frame(64, 32, 1);
    refresh(s, frame, 0, 32);
    surface_apply_vga_mode();
    EXPECT_EQ(1, exposures[0]);
    EXPECT_EQ(64u, exposed_width);
    EXPECT_EQ(32u, exposed_height);
    surface_destroy(s);
}
