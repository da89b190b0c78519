/* Keys typed into the emulator's window reach the C64: under a virtual X
 * server the program boots on the free ROMs, keys typed with xdotool reach
 * BASIC, Esc shows the menu in the window and gives it back.
 *
 * Each test runs again as a child under the virtual server and drives the
 * session from there: it starts the program, types, and waits for what the
 * screen must show with a generous deadline (never for a fixed time), so a
 * loaded machine only makes it slower. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/platform/pcfont.h"
#include "dos/xvfb_support.h"
#include "peripherals/tape_fixture.h"
#include "support/testutil.h"

namespace {

using xvfb::pixel;
using xvfb::ppm_image;

const char *const inner_variable = "MERO_TYPING_TEST_INNER";
constexpr double DEADLINE = 60; /* seconds for anything the screen must show */

#define REQUIRE_TYPING_TOOLS()                                                                                     \
    do {                                                                                                           \
        const std::string missing_tool = xvfb::missing_tool({"Xvfb", "xwd", "convert", "xdotool"});                \
        if (!missing_tool.empty())                                                                                 \
            GTEST_SKIP() << missing_tool << " is not installed: the typing test needs a virtual X server "         \
                         << "(packages xvfb, x11-apps, imagemagick, xdotool)";                                     \
    } while (0)

/* The outer half of a test: runs it again under the virtual server and
 * returns; the inner half goes on below the macro. */
#define RUN_UNDER_X(test_name)                                                                                     \
    do {                                                                                                           \
        if (getenv(inner_variable) == nullptr) {                                                                   \
            REQUIRE_TYPING_TOOLS();                                                                                \
            xvfb::run_test_under_x("640x480x24", test_name, inner_variable);                                      \
            return;                                                                                                \
        }                                                                                                          \
    } while (0)

bool is_white(const ppm_image &image, int x, int y)
{
    const uint32_t c = pixel(image, x, y);
    return (c >> 16 & 0xFF) >= 0xF0 && (c >> 8 & 0xFF) >= 0xF0 && (c & 0xFF) >= 0xF0;
}

/* Probes over the picture (the window sits at the top left, 320 x 200 on
 * this screen). */
int white_probes(const ppm_image &image, int *probes)
{
    int white = 0;
    *probes = 0;
    for (int y = 40; y < 200; y += 16)
        for (int x = 8; x < 320; x += 16) {
            ++*probes;
            white += is_white(image, x, y);
        }
    return white;
}

bool mostly_white(const ppm_image &image)
{
    int probes = 0;
    const int white = white_probes(image, &probes);
    return white > probes * 3 / 4;
}

/* The program in the window on the free ROMs, and what the session saw. */
class session {
public:
    explicit session(const std::vector<std::string> &extra_env = {}, const std::vector<std::string> &options = {})
        : reader_(testutil::shared_path("roms/open-roms/chargen"))
    {
        /* No sound card: the library's sound modules, loaded and unloaded
         * again, keep memory of their own that a leak check at the orderly
         * exit would blame on the program. */
        std::vector<std::string> argv = {testutil::mero_binary(), "-directory", testutil::shared_path("roms/open-roms"),
                                         "-logfile", dir_.file("mero.log"), "-sounddev", "dummy"};
        argv.insert(argv.end(), options.begin(), options.end());
        started_ = program_.start(argv, dir_.file("out.txt"), extra_env);
    }

    /* The screen as it is now. */
    bool shot(ppm_image *image)
    {
        return xvfb::screenshot(dir_.file("shot.ppm"), image);
    }

    /* Waits until the screen satisfies the condition; the screen it saw
     * last goes to image. */
    bool wait_for_screen(const std::function<bool(const ppm_image &)> &condition, ppm_image *image)
    {
        return xvfb::wait_until([&] { return shot(image) && condition(*image); }, DEADLINE);
    }

    /* Booted: "READY." stands on the screen. */
    bool wait_for_boot(ppm_image *image)
    {
        if (!started_ || !reader_.usable())
            return false;
        return wait_for_screen([&](const ppm_image &s) { return text_row(s, "ready.") >= 0; }, image);
    }

    /* The row of the picture that begins with the text, or -1; the
     * background is that of the bottom right cell, which stays blank. */
    int text_row(const ppm_image &image, const std::string &text) const
    {
        if (image.width < 320 || image.height < 200)
            return -1;
        return reader_.find_row(image, text, 1, pixel(image, 316, 196));
    }
    std::string row_text(const ppm_image &image, int row) const
    {
        return reader_.row(image, row, 1, pixel(image, 316, 196));
    }

    void xdotool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        testutil::run(argv);
    }

    /* A file of the session's own folder. */
    std::string file(const std::string &name) const { return dir_.file(name); }

    std::string log() const { return testutil::read_file(dir_.file("mero.log")); }
    std::string output() const { return testutil::read_file(dir_.file("out.txt")); }
    int stop() { return program_.stop(SIGTERM, DEADLINE); }

private:
    testutil::TempDir dir_;
    xvfb::background_program program_;
    xvfb::c64_screen_reader reader_;
    bool started_ = false;
};

} // namespace

TEST(Typing, KeysTypedIntoTheWindowReachTheC64)
{
    RUN_UNDER_X("Typing.KeysTypedIntoTheWindowReachTheC64");
    session s;
    ppm_image image;
    ASSERT_TRUE(s.wait_for_boot(&image)) << "the start screen never showed\n" << s.log();
    EXPECT_FALSE(mostly_white(image)) << "the background is white before the POKE";

    s.xdotool({"mousemove", "100", "100"});
    s.xdotool({"type", "--delay", "150", "poke53281,1"});
    s.xdotool({"key", "Return"});
    EXPECT_TRUE(s.wait_for_screen(mostly_white, &image)) << "the POKE did not turn the background white\n"
                                                         << s.log();

    /* The mouse driver of the library is there under X. */
    const std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("Attempting to initialize the mouse driver... \nMouse is available.\n"))
        << log;
    EXPECT_EQ(0, s.stop());

    /* Start-up looked for PC joysticks through the library and said what it
     * found; a container has none. */
    if (!testutil::file_exists("/dev/input/js0")) {
        const std::string text = s.output();
        EXPECT_NE(std::string::npos, text.find("Checking for joysticks... No joysticks found.\n")) << text;
    }
}

/* A BASIC line of 40 characters typed at 20 ms a key while the emulation
 * thread stalls now and then (the debugging hook holds it up for 300 ms
 * every 25 frames, as a busy host would): every key arrives, in order, the
 * doubled letters twice. */
TEST(Typing, EveryKeyOfAFastLineArrivesWhileTheEmulationStalls)
{
    RUN_UNDER_X("Typing.EveryKeyOfAFastLineArrivesWhileTheEmulationStalls");
    session s({"MERO_DEBUG_STALL_MS=300"});
    ppm_image image;
    ASSERT_TRUE(s.wait_for_boot(&image)) << "the start screen never showed\n" << s.log();

    const std::string line = "10 rem next need keep all ee ll 99 zz xy";
    ASSERT_EQ(40u, line.size());
    s.xdotool({"mousemove", "100", "100"});
    s.xdotool({"type", "--delay", "20", line});
    const bool arrived = s.wait_for_screen([&](const ppm_image &shot) { return s.text_row(shot, line) >= 0; }, &image);
    std::string rows;
    for (int r = 0; r < 25; r++)
        rows += s.row_text(image, r) + "\n";
    EXPECT_TRUE(arrived) << "the typed line is not on the screen:\n" << rows;
    EXPECT_EQ(0, s.stop());
}

namespace {

/* The menu's text screen shows in the window (the title row on light grey
 * and light grey on blue below it, 640 x 400); the picture shows only the
 * 320 x 200 window. */
bool menu_shown(const ppm_image &image) { return pixel(image, 600, 200) == 0x0000AAu; }
bool picture_shown(const ppm_image &image) { return pixel(image, 600, 200) == 0x000000u; }

/* The screenshots of one menu session: booted, the menu, the picture back
 * after the menu, and after a BASIC command typed then. */
struct menu_session {
    ppm_image booted, menu, closed, typed;
    std::string log;
};

void run_menu_session(menu_session *m)
{
    session s;
    ASSERT_TRUE(s.wait_for_boot(&m->booted)) << "the start screen never showed\n" << s.log();
    s.xdotool({"mousemove", "100", "100"});
    s.xdotool({"key", "Escape"});
    ASSERT_TRUE(s.wait_for_screen(menu_shown, &m->menu)) << "the menu never showed\n" << s.log();
    s.xdotool({"key", "Escape"});
    ASSERT_TRUE(s.wait_for_screen(
        [&](const ppm_image &shot) { return picture_shown(shot) && s.text_row(shot, "ready.") >= 0; }, &m->closed))
        << "the picture never came back\n"
        << s.log();
    s.xdotool({"type", "--delay", "150", "poke53281,1"});
    s.xdotool({"key", "Return"});
    s.wait_for_screen(mostly_white, &m->typed);
    m->log = s.log();
    EXPECT_EQ(0, s.stop());
}

} // namespace

TEST(Typing, EscShowsTheMenuScreenInTheWindowAndClosesIt)
{
    RUN_UNDER_X("Typing.EscShowsTheMenuScreenInTheWindowAndClosesIt");
    if (!testutil::file_exists(PCFONT_FILE_16))
        GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));

    const ppm_image &image = session.menu;
    /* The menu screen: "MERO version " and the version black on light grey
     * in the PC font's letters, the rows below light grey on blue, the
     * window 640 x 400. */
    std::vector<uint8_t> font(PCFONT_BYTES);
    ASSERT_EQ(16, pcfont_read(PCFONT_FILE_16, font.data()));
    const char *header = "MERO version " MERO_VERSION;
    for (int i = 0; header[i] != '\0'; i++) {
        const uint8_t *glyph = font.data() + static_cast<unsigned char>(header[i]) * PCFONT_MAX_HEIGHT;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(pixel(image, i * 8 + x, y), (glyph[y] & (0x80 >> x)) ? 0x000000u : 0xAAAAAAu)
                    << "character " << i << " pixel " << x << "," << y;
    }
    EXPECT_EQ(pixel(image, 600, 200), 0x0000AAu);
    EXPECT_EQ(pixel(image, 639, 16), 0x0000AAu);
    EXPECT_EQ(pixel(image, 320, 420), 0x000000u) << "below the window";

    /* Closed again: the 320 x 200 picture, nothing of the text screen. */
    EXPECT_EQ(pixel(session.closed, 600, 200), 0x000000u) << "outside the window";
    EXPECT_NE(pixel(session.closed, 160, 150), 0x0000AAu);
}

/* The picture comes back from the true-colour text screen in the colours it
 * had: every pixel as before the menu, but for the blinking cursor's cell. */
TEST(Typing, PictureKeepsItsColoursAfterTheMenu)
{
    RUN_UNDER_X("Typing.PictureKeepsItsColoursAfterTheMenu");
    if (!testutil::file_exists(PCFONT_FILE_16))
        GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));

    const uint32_t background = pixel(session.booted, 200, 150);
    EXPECT_EQ(pixel(session.closed, 200, 150), background);
    int differ = 0;
    std::string first;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (pixel(session.closed, x, y) != pixel(session.booted, x, y) && differ++ == 0)
                first = testutil::format("%d,%d: %06x instead of %06x", x, y, pixel(session.closed, x, y),
                                         pixel(session.booted, x, y));
    EXPECT_LE(differ, 64) << differ << " pixels changed, first at " << first;
}

/* Once the menu has given the window back, keys typed into it reach the
 * C64 again without the pointer having moved. */
TEST(Typing, KeysReachTheC64AfterTheMenuCloses)
{
    RUN_UNDER_X("Typing.KeysReachTheC64AfterTheMenuCloses");
    if (!testutil::file_exists(PCFONT_FILE_16))
        GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));
    EXPECT_TRUE(mostly_white(session.typed)) << "the POKE did not turn the background white\n" << session.log;
}

namespace {

/* The tape field of the status bar (at the top left of the 320 x 200
 * window, the field at 112, 2): the deck's control symbol is drawn over the
 * motor box, and the point 15, 3 of the field lies inside the black box of
 * STOP but beside the triangle of PLAY. */
bool tape_stopped(const ppm_image &image) { return pixel(image, 112 + 15, 2 + 3) == 0x000000u; }
bool tape_playing(const ppm_image &image) { return !tape_stopped(image); }

} // namespace

/* The datasette's keys and the hard reset on Ctrl+Alt+Shift+Fn reach the
 * window under the X server's default keymap, which keeps Ctrl+Alt+F1 to
 * F12 for switching to a text console.  Where Ctrl+Alt+F5 does reach the
 * window, as the keysym XF86Switch_VT_5 of the F5 key (sent to the window
 * itself here), it is PLAY as well. */
TEST(Typing, DatasetteAndHardResetHotKeysReachTheWindow)
{
    RUN_UNDER_X("Typing.DatasetteAndHardResetHotKeysReachTheWindow");
    testutil::TempDir tape_dir;
    const std::string tape = tape_dir.file("long.tap");
    testutil::write_bytes(tape, tape_fixture::tap_file(tape_fixture::bytes(100000, 0xff)));
    session s({}, {"+statusbar", "-1", tape});
    ppm_image image;
    ASSERT_TRUE(s.wait_for_boot(&image)) << "the start screen never showed\n" << s.log();
    ASSERT_TRUE(s.wait_for_screen(tape_stopped, &image)) << "the tape field shows no STOP\n" << s.log();
    s.xdotool({"mousemove", "100", "100"});

    const testutil::RunResult window = testutil::run({"xdotool", "search", "--name", "^mero$"});
    const std::string window_id = window.out.substr(0, window.out.find('\n'));
    ASSERT_FALSE(window_id.empty()) << "no window named mero";
    const struct {
        const char *name;
        std::vector<std::string> play;
    } plays[] = {
        {"Ctrl+Alt+Shift+F5", {"key", "ctrl+alt+shift+F5"}},
        {"Ctrl+Alt+F5 as XF86Switch_VT_5", {"key", "--window", window_id, "ctrl+alt+F5"}},
    };
    for (const auto &[name, play] : plays) {
        SCOPED_TRACE(name);
        s.xdotool(play);
        EXPECT_TRUE(s.wait_for_screen(tape_playing, &image)) << "PLAY did not reach the datasette\n" << s.log();
        s.xdotool({"key", "ctrl+alt+shift+F8"});
        EXPECT_TRUE(s.wait_for_screen(tape_stopped, &image)) << "STOP did not reach the datasette\n" << s.log();
    }

    /* A program in RAM that a reset starts (the "CBM80" signature of a
     * cartridge at $8004, its start at $8009: the background turns white).
     * A soft reset would run it; the hard reset clears the RAM first and
     * BASIC starts.  The keymap is positional: the C64's colon is the PC's
     * semicolon key. */
    for (const char *line : {"poke32768,9;poke32769,128;poke32770,9;poke32771,128",
                             "poke32772,195;poke32773,194;poke32774,205;poke32775,56;poke32776,48",
                             "poke32777,169;poke32778,1;poke32779,141;poke32780,33;poke32781,208",
                             "poke32782,76;poke32783,14;poke32784,128"}) {
        s.xdotool({"type", "--delay", "60", line});
        s.xdotool({"key", "Return"});
    }
    ASSERT_TRUE(s.wait_for_screen([&](const ppm_image &shot) { return s.text_row(shot, "poke32782") >= 0; }, &image))
        << "the program was not typed\n"
        << s.log();
    s.xdotool({"key", "ctrl+alt+shift+F12"});
    EXPECT_TRUE(s.wait_for_screen(
        [&](const ppm_image &shot) { return s.text_row(shot, "poke32782") < 0 && s.text_row(shot, "ready.") >= 0; },
        &image))
        << "no start screen after the hard reset\n"
        << s.log();
    EXPECT_FALSE(mostly_white(image)) << "the program in RAM ran: a soft reset";
    EXPECT_EQ(0, s.stop());
}
