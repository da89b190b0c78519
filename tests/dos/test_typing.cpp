/* Keys typed into the emulator's window reach the C64: under a virtual X
 * server the program boots, a BASIC command typed with xdotool turns the
 * screen's background white, and a screenshot shows it. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/platform/pcfont.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

namespace {

using xvfb::pixel;
using xvfb::ppm_image;
using xvfb::read_ppm;

#define REQUIRE_TYPING_TOOLS()                                                                                     \
    do {                                                                                                           \
        const std::string missing_tool = xvfb::missing_tool({"xvfb-run", "xwd", "convert", "xdotool", "timeout"}); \
        if (!missing_tool.empty())                                                                                 \
            GTEST_SKIP() << missing_tool << " is not installed: the typing test needs a virtual X server "         \
                         << "(packages xvfb, x11-apps, imagemagick, xdotool)";                                     \
    } while (0)

bool is_white(const ppm_image &image, int x, int y)
{
    const uint32_t c = pixel(image, x, y);
    return (c >> 16 & 0xFF) >= 0xF0 && (c >> 8 & 0xFF) >= 0xF0 && (c & 0xFF) >= 0xF0;
}

/* The emulator started in the background with its output going to
 * `output` (killed after 40 seconds at the latest), then a wait until it
 * has booted (a few seconds after its reset). */
#define START_AND_WAIT_FOR_BOOT(output)                                                                            \
    "timeout -s KILL 40 \"$1\" -directory \"$2\" -logfile \"$3\" >" output " 2>&1 &\n"                            \
    "pid=$!\n"                                                                                                     \
    "i=0\n"                                                                                                        \
    "while ! grep -q 'Main CPU: RESET.' \"$3\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"    \
    "sleep 4\n"

/* Probes over the picture (the window sits at the top left, 320 x 200). */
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

/* The emulator in the background (killed after 40 seconds at the latest),
 * a screenshot once it has booted (a few seconds after its reset), the command typed with the pointer over
 * the window, a second screenshot.  Paths come as arguments. */
const char *const session_script =
    START_AND_WAIT_FOR_BOOT("\"$6\"")
    XVFB_SHOT "\"$4\"\n"
    "xdotool mousemove 100 100\n"
    "sleep 0.3\n"
    "xdotool type --delay 150 'poke53281,1'\n"
    "xdotool key --delay 150 Return\n"
    "sleep 2\n"
    XVFB_SHOT "\"$5\"\n"
    XVFB_STOP_PROGRAM;

} // namespace

TEST(Typing, KeysTypedIntoTheWindowReachTheC64)
{
    REQUIRE_TYPING_TOOLS();
    const std::string roms = testutil::shared_path("roms/open-roms");
    REQUIRE_SHARED_FILE(roms + "/kernal");

    testutil::TempDir dir;
    const std::string before = dir.file("before.ppm"), after = dir.file("after.ppm");
    const std::string output = dir.file("out.txt");
    const testutil::RunResult r =
        testutil::run(xvfb::command("640x480x24", {"sh", "-c", session_script, "sh", testutil::mero_binary(), roms,
                                                   dir.file("mero.log"), before, after, output}),
                      dir.path(), {}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;

    ppm_image image;
    int probes = 0;
    ASSERT_TRUE(read_ppm(before, &image)) << "no screenshot before typing";
    const int white_before = white_probes(image, &probes);
    EXPECT_LT(white_before, probes / 4) << "the background is white before the POKE";
    ASSERT_TRUE(read_ppm(after, &image)) << "no screenshot after typing";
    const int white = white_probes(image, &probes);
    EXPECT_GT(white, probes * 3 / 4) << white << " of " << probes << " probes white after the POKE\n"
                                     << testutil::read_file(dir.file("mero.log"));

    /* The mouse driver of the library is there under X. */
    const std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(std::string::npos, log.find("Attempting to initialize the mouse driver... \nMouse is available.\n"))
        << log;

    /* Start-up looked for PC joysticks through the library and said what it
     * found; a container has none. */
    if (!testutil::file_exists("/dev/input/js0")) {
        const std::string text = testutil::read_file(output);
        EXPECT_NE(std::string::npos, text.find("Checking for joysticks... No joysticks found.\n")) << text;
    }
}

namespace {

/* A screenshot of the booted picture; Esc opens the menu on the text screen
 * in the window, a second Esc closes it; a screenshot of each.  Then, with
 * the pointer left where it was, a BASIC command is typed and a last
 * screenshot taken. */
const char *const menu_script =
    START_AND_WAIT_FOR_BOOT("/dev/null")
    "xdotool mousemove 100 100\n"
    "sleep 0.3\n"
    XVFB_SHOT "\"$4\"\n"
    "xdotool key Escape\n"
    "sleep 1.5\n"
    XVFB_SHOT "\"$5\"\n"
    "xdotool key Escape\n"
    "sleep 1.5\n"
    XVFB_SHOT "\"$6\"\n"
    "xdotool type --delay 150 'poke53281,1'\n"
    "xdotool key --delay 150 Return\n"
    "sleep 2\n"
    XVFB_SHOT "\"$7\"\n"
    XVFB_STOP_PROGRAM;

/* The screenshots of one menu session. */
struct menu_session {
    ppm_image booted, menu, closed, typed;
    bool have_booted = false, have_menu = false, have_closed = false, have_typed = false;
    std::string log;
};

#define REQUIRE_MENU_TOOLS()                                                                                       \
    do {                                                                                                           \
        REQUIRE_TYPING_TOOLS();                                                                                    \
        REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms") + "/kernal");                                  \
        if (!testutil::file_exists(PCFONT_FILE_16))                                                                \
            GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";                   \
    } while (0)

void run_menu_session(menu_session *session)
{
    testutil::TempDir dir;
    const std::string names[4] = {dir.file("booted.ppm"), dir.file("menu.ppm"), dir.file("closed.ppm"),
                                  dir.file("typed.ppm")};
    const testutil::RunResult r =
        testutil::run(xvfb::command("640x480x24", {"sh", "-c", menu_script, "sh", testutil::mero_binary(),
                                                   testutil::shared_path("roms/open-roms"), dir.file("mero.log"),
                                                   names[0], names[1], names[2], names[3]}),
                      dir.path(), {}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    session->have_booted = read_ppm(names[0], &session->booted);
    session->have_menu = read_ppm(names[1], &session->menu);
    session->have_closed = read_ppm(names[2], &session->closed);
    session->have_typed = read_ppm(names[3], &session->typed);
    session->log = testutil::read_file(dir.file("mero.log"));
}

} // namespace

TEST(Typing, EscShowsTheMenuScreenInTheWindowAndClosesIt)
{
    REQUIRE_MENU_TOOLS();
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));

    ASSERT_TRUE(session.have_menu) << "no screenshot of the menu";
    const ppm_image &image = session.menu;
    /* The menu screen: "MERO version " and the version black on light grey in the PC
     * font's letters, the rows below light grey on blue, the window 640 x
     * 400. */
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
    ASSERT_TRUE(session.have_closed) << "no screenshot after the menu";
    EXPECT_EQ(pixel(session.closed, 600, 200), 0x000000u) << "outside the window";
    EXPECT_NE(pixel(session.closed, 160, 150), 0x0000AAu);
}

/* The picture comes back from the true-colour text screen in the colours it
 * had: every pixel as before the menu, but for the blinking cursor's cell. */
TEST(Typing, PictureKeepsItsColoursAfterTheMenu)
{
    REQUIRE_MENU_TOOLS();
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));
    ASSERT_TRUE(session.have_booted) << "no screenshot before the menu";
    ASSERT_TRUE(session.have_closed) << "no screenshot after the menu";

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
    REQUIRE_MENU_TOOLS();
    menu_session session;
    ASSERT_NO_FATAL_FAILURE(run_menu_session(&session));
    ASSERT_TRUE(session.have_typed) << "no screenshot after typing";
    int probes = 0;
    const int white = white_probes(session.typed, &probes);
    EXPECT_GT(white, probes * 3 / 4) << white << " of " << probes << " probes white after the POKE\n" << session.log;
}
