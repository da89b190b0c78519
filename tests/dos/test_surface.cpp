/* The surface without a display: the VGA mode table with its resources and
 * options, the sizes and colours a surface takes from the selected mode,
 * the lines kept free for the status bar, the bar's colours in deeper
 * modes, the surface table and the text-mode round trip; and, under a
 * virtual X server, the fallback to mode 0 when the window refuses the
 * selected mode, and the window kept without the display once the server
 * went away. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/platform/allegro.h"
#include "dos/platform/textscreen.h"
#include "dos/statusbar.h"
#include "dos/statusbar_resource.h"
#include "dos/surface.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"
#include "video/palette.h"
#include "video/render.h"

namespace {

using statusbar_standin::bar_resources;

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

/* ---------------------------------------------------------------------- */
/* Refused modes, in a real window under a virtual X server.  That server
 * takes every mode, so the child stands in for a display that refuses the
 * 360 x 240 mode (VGA mode 1) and takes the others. */

namespace {

const char *const FALLBACK_CHILD_ENV = "MERO_SURFACE_FALLBACK_CHILD_DIR";

std::string fallback_child_dir(void)
{
    const char *dir = std::getenv(FALLBACK_CHILD_ENV);
    return dir != nullptr ? dir : "";
}

int refuse_mode_1(int width, int height, int depth)
{
    return !(width == 360 && height == 240 && depth == 8);
}

/* The text of the screen row in the middle, where a box shows its text,
 * each time a box waits for a key; the box then gets Enter. */
std::string boxes_seen;
int record_box_key(void)
{
    std::string row;
    for (int x = 0; x < textscreen_width(); x++)
        row += static_cast<char>(textscreen_char_at(x, (textscreen_height() - 5) / 2 + 2));
    boxes_seen += row + "\n";
    return 13;
}

} // namespace

/* Runs only as the child of the test below. */
TEST_F(Surface, RefusedModeChild)
{
    if (fallback_child_dir().empty())
        GTEST_SKIP() << "runs under the virtual X server only, started by Surface.RefusedModeFallsBackToModeZero";
    allegro_layer_set_mode_check(refuse_mode_1);
    textscreen_set_key_source(record_box_key);
    ASSERT_EQ(0, registry_set("VGAMode", registry_int(1)));
    surface_setup();
    surface *s = create();
    ASSERT_NE(nullptr, s);
    int width = 0, height = 0, depth = 0;
    allegro_layer_get_mode(&width, &height, &depth);
    std::string report = testutil::format("created %ux%u %d, window %dx%d %d, VGAMode %d, boxes %d\n", s->width,
                                          s->height, s->depth, width, height, depth, get_int("VGAMode"),
                                          static_cast<int>(boxes_seen.size()));

    /* The menu selects the refused mode again; leaving text mode falls
     * back with a message box. */
    ASSERT_EQ(0, registry_set("VGAMode", registry_int(1)));
    surface_enter_text_mode();
    surface_leave_text_mode();
    allegro_layer_get_mode(&width, &height, &depth);
    report += testutil::format("left %ux%u %d, window %dx%d %d, VGAMode %d, graphics %d\n", s->width, s->height,
                               s->depth, width, height, depth, get_int("VGAMode"), surface_in_graphics());
    report += boxes_seen;
    testutil::write_file(fallback_child_dir() + "/report", report);
    testutil::write_file(fallback_child_dir() + "/log", log());
    surface_destroy(s);
}

TEST(SurfaceWindow, RefusedModeFallsBackToModeZero)
{
    const std::string tool = xvfb::missing_tool({"Xvfb", "timeout"});
    if (!tool.empty())
        GTEST_SKIP() << tool << " is not installed: the window test needs a virtual X server (package xvfb)";
    testutil::TempDir dir;
    const std::string self_path = xvfb::self_path();
    ASSERT_FALSE(self_path.empty());
    const testutil::RunResult r = testutil::run(
        xvfb::command("640x480x24",
                      {"timeout", "-s", "KILL", "40", self_path, "--gtest_filter=Surface.RefusedModeChild"}),
        dir.path(), {std::string(FALLBACK_CHILD_ENV) + "=" + dir.path()}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::string report = testutil::read_file(dir.file("report"));
    const std::string log = testutil::read_file(dir.file("log"));

    /* At creation: the refusal is logged, then the fallback, and the
     * surface and the window come up in mode 0 without a box. */
    EXPECT_NE(std::string::npos,
              report.find("created 320x200 8, window 320x200 8, VGAMode 0, boxes 0\n"))
        << report;
    const size_t refused = log.find("Video: Error - Cannot enable 360x240 (8Bit) graphics.\n");
    ASSERT_NE(std::string::npos, refused) << log;
    const size_t fallback = log.find("Video: Error - Falling back to default VGA mode.\n");
    ASSERT_NE(std::string::npos, fallback) << log;
    EXPECT_LT(refused, fallback);
    EXPECT_NE(std::string::npos, log.find("Using mode 320x200 (8Bit)", fallback)) << log;
    EXPECT_EQ(std::string::npos, log.find("Even default VGA mode")) << log;

    /* Leaving text mode: back in mode 0, and the error box said so. */
    EXPECT_NE(std::string::npos, report.find("left 320x200 8, window 320x200 8, VGAMode 0, graphics 1\n")) << report;
    EXPECT_NE(std::string::npos, report.find("Cannot enable the selected VGA mode, falling back to default."))
        << report;
    EXPECT_NE(std::string::npos, log.find("Cannot enable 360x240 (8Bit) graphics.", fallback)) << log;
}

namespace {

const char *const lost_display_child = "MERO_LOST_DISPLAY_CHILD";

} // namespace

/* The X server ends while the window is drawn into: the loss meets the
 * library's input thread or this thread inside the library, as it comes.
 * Either way it is told once, and the window goes on without the display
 * until the program ends: pictures drawn, the menus' text screen and back,
 * a new mode.  The layer's exit then leaves the library alone (its
 * shutdown would talk to the lost display). */
TEST_F(Surface, LostDisplayChild)
{
    if (getenv(lost_display_child) == nullptr)
        GTEST_SKIP() << "runs as the child of SurfaceWindow.LostDisplayKeepsTheWindowWithoutIt only";
    xvfb::private_server server;
    ASSERT_TRUE(server.start("640x480x24")) << server.output();
    setenv("DISPLAY", server.display().c_str(), 1);
    allegro_layer_set_lost_handler(xvfb::display_losses::note);
    surface_setup();
    surface *s = create();
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(0, allegro_layer_get_mode(nullptr, nullptr, nullptr));
    const Frame frame(static_cast<int>(s->width), static_cast<int>(s->height) - 12, 3);

    std::thread stopper([&server] { EXPECT_TRUE(server.stop()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (xvfb::display_losses::told.load() == 0 && std::chrono::steady_clock::now() < deadline)
        refresh(s, frame, 12, static_cast<int>(s->height) - 12);
    stopper.join();
    ASSERT_EQ(1, xvfb::display_losses::told.load());
    EXPECT_STREQ("the connection to the X server broke", xvfb::display_losses::reason.load());
    EXPECT_EQ(1, allegro_layer_display_lost());

    refresh(s, frame, 12, static_cast<int>(s->height) - 12);
    surface_enter_text_mode();
    surface_leave_text_mode();
    EXPECT_EQ(1, surface_in_graphics());
    refresh(s, frame, 12, static_cast<int>(s->height) - 12);
    int width = 0, height = 0, depth = 0;
    EXPECT_EQ(0, allegro_layer_get_mode(&width, &height, &depth));
    EXPECT_EQ(static_cast<int>(s->width), width);
    EXPECT_EQ(static_cast<int>(s->height), height);
    EXPECT_EQ(s->depth, depth);
    EXPECT_NE(nullptr, allegro_layer_screen());
    EXPECT_EQ(0, allegro_layer_set_mode(640, 480, 16));
    EXPECT_EQ(0, allegro_layer_get_mode(&width, &height, &depth));
    EXPECT_EQ(640, width);
    EXPECT_EQ(16, depth);
    EXPECT_EQ(1, xvfb::display_losses::told.load());
    surface_destroy(s);

    allegro_layer_exit();
    EXPECT_EQ(0, allegro_layer_active());
    EXPECT_EQ(-1, allegro_layer_init());
}

TEST(SurfaceWindow, LostDisplayKeepsTheWindowWithoutIt)
{
    if (!testutil::have_program("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed: the window test needs a virtual X server (package xvfb)";
    xvfb::run_test_under_x(nullptr, "Surface.LostDisplayChild", lost_display_child);
}
