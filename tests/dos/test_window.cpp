/* The emulator in a real window, under a virtual X server: the window opens
 * in each VGA mode the server accepts, the mode is logged, the machine's
 * start screen reaches the window in the mode's depth (scaled to fit the
 * desktop), the status bar shows its strip, and a real run measures its
 * speed for the status bar.
 *
 * The start screen the window must show is taken from the same machine run
 * headless in the test process: its memory surface holds the picture as
 * palette indexes, and the raster's own viewport rules tell where each of
 * its pixels lands in a window of the mode's size. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/kbd.h"
#include "dos/platform/allegro.h"
#include "dos/speed.h"
#include "dos/statusbar_resource.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "sound/sound.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"

namespace {

using xvfb::ppm_image;
using xvfb::read_ppm;

struct rgb {
    int r, g, b;
};

rgb pixel_at(const ppm_image &image, int x, int y)
{
    const uint32_t c = xvfb::pixel(image, x, y);
    return {static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)};
}

/* The window's depth and the VGA palette's 6 bits round the colours. */
bool close_to(const rgb &a, const rgb &b)
{
    return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

std::string text(const rgb &c)
{
    return testutil::format("(%d,%d,%d)", c.r, c.g, c.b);
}

#define REQUIRE_X_TOOLS()                                                                                          \
    do {                                                                                                           \
        const std::string missing_tool = xvfb::missing_tool({"Xvfb", "xwd", "convert", "xwininfo"});               \
        if (!missing_tool.empty())                                                                                 \
            GTEST_SKIP() << missing_tool << " is not installed: the window tests need a virtual X server "         \
                         << "(packages xvfb, x11-apps, x11-utils, imagemagick)";                                   \
    } while (0)

const char *const inner_variable = "MERO_WINDOW_TEST_INNER";

/* The outer half of a test: runs it again as a child under a virtual
 * server with the screen given and returns; the inner half goes on below
 * the macro. */
#define RUN_UNDER_X(screen_size)                                                                                   \
    do {                                                                                                           \
        if (getenv(inner_variable) == nullptr) {                                                                   \
            REQUIRE_X_TOOLS();                                                                                     \
            const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();            \
            xvfb::run_test_under_x(screen_size,                                                                    \
                                   (std::string(info->test_suite_name()) + "." + info->name()).c_str(),            \
                                   inner_variable);                                                                \
            return;                                                                                                \
        }                                                                                                          \
    } while (0)

/* What one session saw. */
struct session {
    std::string log, tree;
    ppm_image shot;
    bool have_shot = false;
    bool satisfied = false; /* the condition held before the deadline */
    int exit_status = -1;   /* after SIGTERM */
};

/* Under the virtual server: the emulator in the background until the
 * screenshot and the log satisfy the condition (or a generous deadline
 * passes), then the window tree, and the emulator is stopped with SIGTERM,
 * which it takes as the orderly exit. */
session run_session(const testutil::TempDir &dir, const std::vector<std::string> &extra_args,
                    const std::function<bool(const session &)> &done)
{
    /* No sound card: the library's sound modules, loaded and unloaded
     * again, keep memory of their own that a leak check at the orderly exit
     * would blame on the program. */
    std::vector<std::string> argv = {testutil::mero_binary(), "-directory", testutil::shared_path("roms/open-roms"),
                                     "-logfile", dir.file("mero.log"), "-sounddev", "dummy"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    session result;
    xvfb::background_program program;
    if (!program.start(argv, dir.file("out.txt")))
        return result;
    result.satisfied = xvfb::wait_until(
        [&] {
            result.log = testutil::read_file(dir.file("mero.log"));
            result.have_shot = xvfb::screenshot(dir.file("shot.ppm"), &result.shot);
            return result.have_shot && done(result);
        },
        60);
    result.tree = testutil::run({"xwininfo", "-root", "-children"}).out;
    result.exit_status = program.stop(SIGTERM, 60);
    result.log = testutil::read_file(dir.file("mero.log"));
    return result;
}

/* The start screen, headless: palette indexes of the whole picture and the
 * palette's colours, and where the raster puts a picture column and line
 * in a surface of a given size. */
struct start_screen {
    unsigned int width = 0, height = 0;
    std::vector<uint8_t> index;
    std::vector<rgb> colours;
    raster *r = nullptr;
    /* First shown column and line of the headless surface, and its offsets. */
    int column0 = 0, line0 = 0, x_offset = 0, y_offset = 0;

    rgb at(unsigned int x, unsigned int y) const { return colours[index[y * width + x]]; }
};

bool boot_headless(start_screen *screen)
{
    if (headless_init(testutil::shared_path("roms/open-roms").c_str(), nullptr, true) < 0)
        return false;
    headless_run_cycles(4 * 985248);
    surface *s = vicii_get_surface();
    screen->r = raster_find_by_surface(s);
    if (s == nullptr || s->depth != 8 || screen->r == nullptr || s->current_palette == nullptr)
        return false;
    screen->width = s->width;
    screen->height = s->height;
    for (unsigned int y = 0; y < s->height; y++)
        for (unsigned int x = 0; x < s->width; x++)
            screen->index.push_back(static_cast<uint8_t>(surface_get_pixel(s, x, y)));
    for (unsigned int i = 0; i < 256; i++) {
        const palette_entry *e = i < s->current_palette->count ? &s->current_palette->entries[i] : nullptr;
        screen->colours.push_back(e ? rgb{e->red, e->green, e->blue} : rgb{0, 0, 0});
    }
    screen->column0 = static_cast<int>(screen->r->first_shown_column);
    screen->line0 = static_cast<int>(screen->r->first_shown_line);
    screen->x_offset = static_cast<int>(screen->r->surface_x_offset);
    screen->y_offset = static_cast<int>(screen->r->surface_y_offset);
    return true;
}

/* The sessions' virtual screen is 1024 x 768: a window shows its mode's
 * picture scaled by the largest whole factor that fits within 768 x 576. */
int window_scale(int width, int height)
{
    const int by_width = 768 / width, by_height = 576 / height;
    const int factor = by_width < by_height ? by_width : by_height;
    return factor > 1 ? factor : 1;
}

struct mode_case {
    const char *name;
    int vga_mode; /* -1: the default, no option */
    int width, height, depth;
};

const mode_case window_modes[] = {
    {"Default", -1, 320, 200, 8},     {"Mode0", 0, 320, 200, 8},        {"Mode1", 1, 360, 240, 8},
    {"Mode2", 2, 360, 270, 8},        {"Mode3", 3, 376, 282, 8},        {"Mode4", 4, 400, 300, 8},
    {"Mode5", 5, 640, 480, 8},        {"Mode6", 6, 800, 600, 8},        {"Mode7", 7, 1024, 768, 8},
    {"Mode8", 8, 320, 200, 16},       {"Mode9", 9, 400, 300, 16},       {"Mode10", 10, 640, 480, 16},
    {"Mode11", 11, 800, 600, 16},     {"Mode12", 12, 1024, 768, 16},    {"Mode13", 13, 640, 480, 32},
    {"Mode14", 14, 800, 600, 32},     {"Mode15", 15, 1024, 768, 32},
};

void PrintTo(const mode_case &m, std::ostream *out)
{
    *out << m.width << "x" << m.height << " at " << m.depth << " bits";
}

class WindowMode : public ::testing::TestWithParam<mode_case> {};

} // namespace

/* How a screenshot compares with the headless start screen. */
struct comparison {
    int compared = 0, characters = 0, wrong = 0;
    std::string first_wrong, border, background;
};

TEST_P(WindowMode, ShowsTheStartScreen)
{
    REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms/kernal"));
    RUN_UNDER_X("1024x768x24");
    const mode_case &m = GetParam();

    start_screen expected;
    ASSERT_TRUE(boot_headless(&expected));

    /* Where the raster puts the picture in a window of this size. */
    raster_fit_viewport(expected.r, static_cast<unsigned int>(m.width), static_cast<unsigned int>(m.height));
    const int column0 = static_cast<int>(expected.r->first_shown_column);
    const int line0 = static_cast<int>(expected.r->first_shown_line);
    const int x_offset = static_cast<int>(expected.r->surface_x_offset);
    const int y_offset = static_cast<int>(expected.r->surface_y_offset);
    const int bar_lines = m.height > 200 ? 12 : 0; /* the automatic status bar */
    /* The window shows the mode scaled: a mode pixel is a square of k x k
     * window pixels (the default 320 x 200 becomes 640 x 400). */
    const int k = window_scale(m.width, m.height);

    /* The window pixel that shows headless pixel (hx, hy); false when the
     * window does not show it. */
    auto window_pixel = [&](unsigned int hx, unsigned int hy, int *wx, int *wy) {
        *wx = static_cast<int>(hx) - expected.x_offset + expected.column0 - column0 + x_offset;
        *wy = static_cast<int>(hy) - expected.y_offset + expected.line0 - line0 + y_offset;
        return *wx >= 0 && *wx < m.width && *wy >= bar_lines && *wy < m.height;
    };

    /* Border (left of the text area), background (bottom right of the text
     * area) and every pixel of the first ten text rows, which hold the
     * start message and "READY." (the cursor row below blinks). */
    const unsigned int text_left = 32, text_top = 35;
    auto compare = [&](const ppm_image &shot) {
        comparison c;
        auto shot_at = [&](int x, int y) { return pixel_at(shot, x * k, y * k); };
        int wx = 0, wy = 0;
        if (window_pixel(16, 136, &wx, &wy) && !close_to(expected.at(16, 136), shot_at(wx, wy)))
            c.border = testutil::format("border at %d,%d: ", wx, wy) + text(shot_at(wx, wy)) + " instead of " +
                       text(expected.at(16, 136));
        if (!window_pixel(text_left + 300, text_top + 190, &wx, &wy))
            c.background = "the background is outside the window";
        else if (!close_to(expected.at(text_left + 300, text_top + 190), shot_at(wx, wy)))
            c.background = testutil::format("background at %d,%d: ", wx, wy) + text(shot_at(wx, wy));
        const rgb background = expected.at(text_left + 300, text_top + 190);
        for (unsigned int hy = text_top; hy < text_top + 80; hy++)
            for (unsigned int hx = text_left; hx < text_left + 320; hx++) {
                if (!window_pixel(hx, hy, &wx, &wy))
                    continue;
                c.compared++;
                const rgb want = expected.at(hx, hy);
                if (!close_to(want, background))
                    c.characters++;
                for (int dy = 0; dy < k; dy++)
                    for (int dx = 0; dx < k; dx++) {
                        const rgb got = pixel_at(shot, wx * k + dx, wy * k + dy);
                        if (!close_to(want, got) && c.wrong++ == 0)
                            c.first_wrong = testutil::format("%d,%d: ", wx * k + dx, wy * k + dy) + text(got) +
                                            " instead of " + text(want);
                    }
            }
        return c;
    };

    testutil::TempDir dir;
    std::vector<std::string> args = {"-warp"};
    if (m.vga_mode >= 0) {
        args.push_back("-vgamode");
        args.push_back(std::to_string(m.vga_mode));
    }
    const std::string refused = testutil::format("Cannot enable %dx%d (%dBit) graphics.", m.width, m.height, m.depth);
    const session run = run_session(dir, args, [&](const session &now) {
        if (now.log.find(refused) != std::string::npos)
            return true;
        const comparison c = compare(now.shot);
        return c.wrong == 0 && c.border.empty() && c.background.empty();
    });
    if (run.log.find(refused) != std::string::npos)
        GTEST_SKIP() << "the X server refuses " << m.width << "x" << m.height << " at " << m.depth << " bits";

    const std::string used = testutil::format("Video: Using mode %dx%d (%dBit) (linear).\n", m.width, m.height, m.depth);
    EXPECT_NE(std::string::npos, run.log.find(used)) << run.log;
    /* Without a window manager the window sits at the top left. */
    EXPECT_NE(std::string::npos, run.tree.find(testutil::format(" %dx%d+0+0 ", m.width * k, m.height * k)))
        << run.tree;
    EXPECT_EQ(0, run.exit_status) << "SIGTERM ends the program in order";
    ASSERT_TRUE(run.have_shot) << "no screenshot";
    ASSERT_EQ(1024, run.shot.width);
    const comparison c = compare(run.shot);
    EXPECT_TRUE(c.border.empty()) << c.border;
    EXPECT_TRUE(c.background.empty()) << c.background;
    EXPECT_GT(c.characters, 500) << "the start message is missing from the headless picture";
    EXPECT_GT(c.compared, 10000);
    EXPECT_EQ(0, c.wrong) << c.wrong << " of " << c.compared << " pixels differ, first at " << c.first_wrong;
    EXPECT_TRUE(run.satisfied) << "the window never showed the start screen";
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowMode, ::testing::ValuesIn(window_modes),
                         [](const ::testing::TestParamInfo<mode_case> &info) { return std::string(info.param.name); });

/* A mode taller than 200 lines shows the automatic status bar: a black
 * strip over the top 12 lines with the speed text in light grey, centred,
 * while the picture's border fills the rest of the window. */
TEST(WindowStatusBar, StripWithSpeedTextAtTheTop)
{
    REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms/kernal"));
    RUN_UNDER_X("1024x768x24");
    testutil::TempDir dir;
    /* The speed text comes with the first measurement, about two seconds
     * of emulated time after the start. */
    const session run = run_session(dir, {"-vgamode", "1"}, [](const session &now) {
        int grey = 0;
        for (int y = 0; y < 24 && y < now.shot.height; y++)
            for (int x = 0; x < 720 && x < now.shot.width; x++)
                grey += close_to(pixel_at(now.shot, x, y), {222, 222, 222});
        return grey > 0 && !close_to(pixel_at(now.shot, 10, 240), {0, 0, 0});
    });
    ASSERT_TRUE(run.have_shot) << "no screenshot";
    EXPECT_TRUE(run.satisfied) << "no speed text in the bar";
    EXPECT_NE(std::string::npos, run.log.find("Video: Using mode 360x240 (8Bit) (linear).\n")) << run.log;

    /* The window shows the mode scaled: a mode pixel is k x k pixels. */
    const int k = window_scale(360, 240);
    const rgb black = {0, 0, 0}, grey = {222, 222, 222};
    const rgb border = pixel_at(run.shot, 5 * k, 120 * k);
    EXPECT_FALSE(close_to(border, black)) << "no picture below the bar";
    int text_pixels = 0, other = 0;
    for (int y = 0; y < 12 * k; y++)
        for (int x = 0; x < 360 * k; x++) {
            const rgb c = pixel_at(run.shot, x, y);
            const bool in_bar = x >= 20 * k && x < 340 * k;
            if (in_bar && close_to(c, grey))
                text_pixels++;
            else if (!close_to(c, black))
                other++;
        }
    EXPECT_EQ(0, other) << "the strip holds only the bar's black and its text";
    EXPECT_GT(text_pixels, 20 * k * k) << "no speed text in the bar";
    EXPECT_TRUE(close_to(border, pixel_at(run.shot, 5 * k, 12 * k))) << "the picture starts right below the bar";
}

namespace {

/* The machine runs in the test process with the real window and the host's
 * timer; what the status bar was last given. */
float shown_speed = -2, shown_fps = -2;
int speed_fields;
void record_speed_field(float speed_percent, float frames_per_second, int warp)
{
    shown_speed = speed_percent;
    shown_fps = frames_per_second;
    speed_fields++;
    ui_draw_speed_field(speed_percent, frames_per_second, warp);
}

const speed_services recording_services = {
    sound_flush, kbd_run_commands, keybuf_flush, joystick_poll, ui_set_warp_led, ui_update_leds, record_speed_field,
};

} // namespace

/* A real run at the factory speed, paced by the host timer: the status bar
 * is given measurements of the speed and the frame rate, the same the menu
 * reads.  How fast the run went is the benchmark's to tell (a loaded host
 * runs slowly); here the run only goes on until a measurement came (the
 * first one after each restart of the measurement only sets its start). */
TEST(WindowPacing, RealRunGivesTheStatusBarItsMeasurements)
{
    REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms/kernal"));
    if (getenv(inner_variable) == nullptr) {
        REQUIRE_X_TOOLS();
        xvfb::run_test_under_x("640x480x24", "WindowPacing.RealRunGivesTheStatusBarItsMeasurements", inner_variable);
        return;
    }
    testutil::TempDir dir;
    ASSERT_EQ(0, headless_init_windowed(testutil::shared_path("roms/open-roms").c_str(), dir.file("mero.log").c_str(),
                                        &recording_services));
    /* The machine runs on without a break (a pause would drain the sound
     * and restart the measurement) until the deadline. */
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool measured = false;
    while (!measured && std::chrono::steady_clock::now() < give_up) {
        headless_run_cycles(985248 / 10);
        measured = speed_fields >= 2 && shown_speed > 0 && shown_fps > 0;
    }
    const std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(std::string::npos, log.find("Video: Using mode 320x200 (8Bit) (linear).\n")) << log;
    ASSERT_TRUE(measured) << "no measurement reached the status bar: " << speed_fields << " fields, last " << shown_speed << " % " << shown_fps << " fps";
    EXPECT_FLOAT_EQ(shown_speed, static_cast<float>(speed_get_percent()));
    EXPECT_FLOAT_EQ(shown_fps, static_cast<float>(speed_get_fps()));
    printf("measured: %.1f %%, %.1f frames/s\n", shown_speed, shown_fps);
}

namespace {

using statusbar_standin::bar_resources;

/* The window's colour at (x, y) as 8-bit components. */
rgb screen_colour(int x, int y)
{
    BITMAP *shown = allegro_layer_screen();
    const int depth = bitmap_color_depth(shown);
    const int c = getpixel(shown, x, y);
    return {getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c)};
}

} // namespace

/* The surface in a real window: a rectangle of the picture reaches the
 * window through the back buffer when triple buffering is possible (and
 * the log says so), straight otherwise, and the overscan colour fills the
 * window around the picture but not the status bar's lines. */
TEST(WindowSurface, TripleBufferingAndOverscan)
{
    if (getenv(inner_variable) == nullptr) {
        REQUIRE_X_TOOLS();
        xvfb::run_test_under_x("640x480x24", "WindowSurface.TripleBufferingAndOverscan", inner_variable);
        return;
    }
    testutil::TempDir dir;
    ASSERT_EQ(0, testutil::open_log_file(dir.file("mero.log"), [] {
        return registry_add_table(bar_resources) < 0 ? -1 : surface_add_resources();
    }));
    console_mode = 0;
    surface_setup();
    palette *colours = palette_create(16, nullptr);
    for (unsigned int i = 0; i < 16; i++) {
        colours->entries[i].red = static_cast<uint8_t>(i * 16);
        colours->entries[i].green = static_cast<uint8_t>(255 - i * 16);
        colours->entries[i].blue = static_cast<uint8_t>(i * 8 + 40);
    }
    const struct {
        int mode, triple;
        const char *log_line;
    } cases[] = {
        {1, 1, "Video: Using mode 360x240 (8Bit) (linear); triple buffering possible.\n"},
        {13, 0, "Video: Using mode 640x480 (32Bit) (linear).\n"},
        {5, 0, "Video: Using mode 640x480 (8Bit) (linear).\n"},
    };
    const std::vector<uint8_t> frame(64 * 32, 5);
    uint8_t pixel_table[256];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(0, registry_set("VGAMode", registry_int(c.mode)));
        ASSERT_EQ(0, registry_set("TripleBuffering", registry_int(1)));
        unsigned int width = 0, height = 0;
        surface *s = surface_create("C64", &width, &height, 1, nullptr, colours, pixel_table);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.triple, s->triple_buffering);
        EXPECT_NE(std::string::npos, testutil::read_file(dir.file("mero.log")).find(c.log_line));
        ASSERT_EQ(static_cast<int>(width), allegro_layer_screen()->w);
        ASSERT_EQ(static_cast<int>(height), allegro_layer_screen()->h);

        s->render.render_mode = RENDER_MODE_1X1;
        surface_refresh(s, frame.data(), 64, 0, 0, 100, 100, 64, 32);
        surface_set_overscan(s, 2);
        const rgb picture = {5 * 16, 255 - 5 * 16, 5 * 8 + 40}, overscan = {2 * 16, 255 - 2 * 16, 2 * 8 + 40};
        EXPECT_TRUE(close_to(picture, screen_colour(120, 110))) << text(screen_colour(120, 110));
        EXPECT_TRUE(close_to(overscan, screen_colour(20, 200))) << text(screen_colour(20, 200));
        EXPECT_TRUE(close_to(overscan, screen_colour(200, 110))) << text(screen_colour(200, 110));
        /* The automatic bar owns the top lines of these modes. */
        EXPECT_FALSE(close_to(overscan, screen_colour(20, 5))) << text(screen_colour(20, 5));
        surface_destroy(s);
    }
    palette_free(colours);
}

/* Without an X server to talk to, the library cannot start and the program
 * cannot set any mode: it says so (the failed start once), in the log and
 * on standard error, and ends with -1 instead of running without a
 * picture. */
TEST(WindowStartup, NoDisplayEndsStartUpCleanly)
{
    REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms/kernal"));
    testutil::TempDir dir;
    const testutil::RunResult r =
        testutil::run({testutil::mero_binary(), "-directory", testutil::shared_path("roms/open-roms"), "-logfile",
                       dir.file("mero.log")},
                      dir.path(), {"DISPLAY=:31999"}, 30);
    EXPECT_EQ(255, r.status) << r.out << r.err;
    const std::string log = testutil::read_file(dir.file("mero.log"));
    const char *const lines[] = {
        "Video: Error - Cannot initialize Allegro.\n",
        "Video: Error - Cannot enable 320x200 (8Bit) graphics.\n",
        "Video: Error - Falling back to default VGA mode.\n",
        "Video: Error - Even default VGA mode doesn't work. Exiting...\n",
    };
    size_t at = 0;
    for (const char *line : lines) {
        at = log.find(line, at);
        EXPECT_NE(std::string::npos, at) << line << " missing from\n" << log;
        if (at == std::string::npos)
            break;
    }
    EXPECT_EQ(std::string::npos, log.find("Using mode")) << log;
    const size_t first = log.find("Cannot initialize Allegro");
    EXPECT_EQ(std::string::npos, log.find("Cannot initialize Allegro", first + 1)) << log;
    /* Started from a terminal, the user reads the reason there too. */
    EXPECT_NE(std::string::npos,
              r.err.find("Video: Error - No window can be opened: no X display could be reached (DISPLAY is "
                         "\":31999\")"))
        << r.err;
    for (const char *line : lines)
        EXPECT_NE(std::string::npos, r.err.find(line)) << line << " missing from standard error:\n" << r.err;
}
