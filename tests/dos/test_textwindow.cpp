/* The text screen in the Allegro window: the key codes read from Allegro,
 * the BIOS flags, and, under a virtual X server, a dialog drawn with the PC
 * font and answered with keys typed into the window. */
#include <gtest/gtest.h>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/platform/conio.h"
#include "dos/platform/pcfont.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"
#include "dos/tui/tuimenu.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

TEST(TextWindowKeys, ReadkeyValuesBecomeKeyCodes)
{
    const struct {
        const char *name;
        int readkey_value, code;
    } cases[] = {
        {"a", (KEY_A << 8) | 'a', 'a'},
        {"shifted A", (KEY_A << 8) | 'A', 'A'},
        {"Enter", (KEY_ENTER << 8) | 13, 13},
        {"Esc", (KEY_ESC << 8) | 27, 27},
        {"Backspace", (KEY_BACKSPACE << 8) | 8, 8},
        {"Tab", (KEY_TAB << 8) | 9, 9},
        {"Space", (KEY_SPACE << 8) | ' ', ' '},
        {"Up", KEY_UP << 8, 0x148},
        {"Down", KEY_DOWN << 8, 0x150},
        {"Left", KEY_LEFT << 8, 0x14B},
        {"Right", KEY_RIGHT << 8, 0x14D},
        {"Home", KEY_HOME << 8, 0x147},
        {"End", KEY_END << 8, 0x14F},
        {"PgUp", KEY_PGUP << 8, 0x149},
        {"PgDn", KEY_PGDN << 8, 0x151},
        /* X11 gives the Delete key the character 127. */
        {"Del", (KEY_DEL << 8) | 127, 0x153},
        {"Del without character", KEY_DEL << 8, 0x153},
        {"Ins", KEY_INSERT << 8, 0x152},
        {"Home with a character", (KEY_HOME << 8) | 1, 0x147},
        {"F5 with a character", (KEY_F5 << 8) | 0x1b, 0x13F},
        {"Ctrl+Backspace", (KEY_BACKSPACE << 8) | 127, 127},
        {"keypad 1 with Num Lock", (KEY_1_PAD << 8) | '1', '1'},
        {"F1", KEY_F1 << 8, 0x13B},
        {"F10", KEY_F10 << 8, 0x144},
        {"F12", KEY_F12 << 8, 0x158},
        {"Alt+X (no character)", KEY_X << 8, 0x12D},
        {"Pause (no single code)", KEY_PAUSE << 8, -1},
        {"unknown key", 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conio_translate_key(c.readkey_value), c.code) << c.name;
}

TEST(TextWindowKeys, KeyShiftsBecomeBiosFlags)
{
    const struct {
        int shifts, flags;
    } cases[] = {
        {0, 0},
        {KB_SHIFT_FLAG, CONIO_LEFT_SHIFT},
        {KB_CTRL_FLAG, CONIO_CTRL},
        {KB_ALT_FLAG, CONIO_ALT},
        {KB_SCROLOCK_FLAG, CONIO_SCROLL_LOCK},
        {KB_NUMLOCK_FLAG, CONIO_NUM_LOCK},
        {KB_CAPSLOCK_FLAG, CONIO_CAPS_LOCK},
        {KB_SCROLOCK_FLAG | KB_CAPSLOCK_FLAG | KB_CTRL_FLAG, 0x10 | 0x40 | 0x04},
        {KB_LWIN_FLAG | KB_MENU_FLAG, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conio_bios_flags(c.shifts), c.flags) << std::hex << c.shifts;
    /* Without the library nothing is known. */
    EXPECT_EQ(conio_key_shifts(), 0);
    EXPECT_EQ(conio_kbhit(), 0);
}

/* ---------------------------------------------------------------------- */
/* Under a virtual X server.  The test runs again there and starts this
 * program a third time as the "child", which shows the dialogs in the
 * window and reads the keys typed into it.  The child tells at every key
 * wait how many waits it has begun, and when the key capture starts; each
 * key is typed only once the child waits for it, and the screenshot is the
 * first that shows the whole box, so a loaded machine only makes the test
 * slower. */

namespace {

const char *const CHILD_ENV = "MERO_TEXTWINDOW_CHILD_DIR";
const char *const INNER_ENV = "MERO_TEXTWINDOW_TEST_INNER";
const char *const BOX_TEXT = "Hello from the text screen";
constexpr double DEADLINE = 60; /* seconds for anything the session waits for */

std::string child_dir(void)
{
    const char *dir = std::getenv(CHILD_ENV);
    return dir != nullptr ? dir : "";
}

/* Replaces the file in one step, so that a reader never sees half of it. */
void announce(const std::string &name, const std::string &text)
{
    const std::string file = child_dir() + "/" + name;
    testutil::write_file(file + ".new", text);
    std::rename((file + ".new").c_str(), file.c_str());
}

/* Every key wait: the first shows the window with the box, then each one
 * tells how many have begun. */
int key_waits;
int announcing_key_source(void)
{
    if (key_waits == 0 && conio_show() < 0)
        return -1;
    announce("waits", std::to_string(++key_waits));
    return conio_getxkey();
}

/* The key capture asks for scan bytes only after it has dropped the older
 * ones: from its first request on, a key typed is the captured one. */
bool told_capture;
int announcing_scan_source(void)
{
    if (!told_capture) {
        told_capture = true;
        announce("capture", "1");
    }
    return conio_read_scan_byte();
}

using xvfb::pixel;
using xvfb::ppm_image;

/* Where the cell (column, row) of the screenshot differs from the glyph
 * drawn in fg on bg; empty when it matches. */
std::string cell_mismatch(const ppm_image &image, const uint8_t *glyph, int column, int row, uint32_t fg,
                          uint32_t bg)
{
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 8; x++) {
            const uint32_t want = (glyph[y] & (0x80 >> x)) ? fg : bg;
            const uint32_t got = pixel(image, column * 8 + x, row * 16 + y);
            if (got != want)
                return testutil::format("cell (%d, %d) pixel (%d, %d): %06X, not %06X", column, row, x, y, got,
                                        want);
        }
    return "";
}

/* What of the error box and the menu screen around it the screenshot does
 * not show as drawn with the PC font's glyphs; empty when all is there. */
std::vector<std::string> dialog_mismatches(const ppm_image &image, const std::vector<uint8_t> &font)
{
    if (image.width < 640 || image.height < 400)
        return {testutil::format("the screen is %dx%d", image.width, image.height)};
    std::vector<std::string> wrong;
    auto check = [&](const std::string &what, const uint8_t *glyph, int column, int row, uint32_t fg,
                     uint32_t bg) {
        const std::string mismatch = cell_mismatch(image, glyph, column, row, fg, bg);
        if (!mismatch.empty())
            wrong.push_back(what + ": " + mismatch);
    };
    const int n = static_cast<int>(std::strlen(BOX_TEXT));
    const int box_x = (80 - n - 6) / 2, box_y = (25 - 5) / 2;
    const int text_x = (80 - n) / 2;
    const uint32_t yellow = 0xFFFF55, red = 0xAA0000, black = 0, grey = 0xAAAAAA, blue = 0x0000AA;
    auto glyph = [&](char c) { return font.data() + static_cast<unsigned char>(c) * PCFONT_MAX_HEIGHT; };

    /* The message, yellow on red. */
    for (int i = 0; i < n; i++)
        check(testutil::format("character %d", i), glyph(BOX_TEXT[i]), text_x + i, box_y + 2, yellow, red);
    /* The frame's corners and the title. */
    check("top left corner", font.data() + 201 * 16, box_x, box_y, yellow, red);
    check("bottom right corner", font.data() + 188 * 16, box_x + n + 5, box_y + 4, yellow, red);
    const int title_x = box_x + (n + 6 - 6 - 4) / 2 + 1;
    for (int i = 0; i < 6; i++)
        check(testutil::format("title character %d", i), glyph("Error!"[i]), title_x + i, box_y, yellow, red);
    /* The shadow right of the box: spaces in dark grey on black. */
    check("shadow", glyph(' '), box_x + n + 6, box_y + 1, black, black);
    check("shadow corner", glyph(' '), box_x + n + 7, box_y + 5, black, black);
    /* The menu screen around it: the header black on light grey, the
     * background light grey on blue. */
    check("header", glyph('M'), 0, 0, black, grey);
    check("background", glyph(' '), 0, 1, grey, blue);
    check("bottom right background", glyph(' '), 79, 23, grey, blue);
    return wrong;
}

int announced_waits(const testutil::TempDir &dir)
{
    return std::atoi(testutil::read_file(dir.file("waits")).c_str());
}

void type_key(const std::string &key)
{
    const testutil::RunResult r = testutil::run({"xdotool", "key", key});
    EXPECT_EQ(0, r.status) << "xdotool key " << key << ": " << r.err;
}

} // namespace

/* Runs only as the child of the test below. */
TEST(TextWindowChild, ShowsDialogs)
{
    if (child_dir().empty())
        GTEST_SKIP() << "runs under the virtual X server only, started by TextWindow.DialogInTheWindow";
    tui_init();
    conio_install();
    textscreen_set_key_source(announcing_key_source);
    textscreen_set_scan_source(announcing_scan_source);
    tui_clear_screen();
    tui_error_box("%s", BOX_TEXT);
    const int first = textscreen_getxkey();
    const int second = textscreen_getxkey();
    const int third = textscreen_getxkey();
    const int answer = tui_yes_no_box("Really?");
    const int captured = tui_capture_key();
    testutil::write_file(child_dir() + "/keys",
                         testutil::format("%#x %#x %#x %d %d", first, second, third, answer, captured));
}

TEST(TextWindow, DialogInTheWindow)
{
    if (std::getenv(INNER_ENV) == nullptr) {
        const std::string tool = xvfb::missing_tool({"Xvfb", "xwd", "convert", "xdotool"});
        if (!tool.empty())
            GTEST_SKIP() << tool << " is not installed: the window test needs a virtual X server "
                         << "(packages xvfb, x11-apps, imagemagick, xdotool)";
        if (!testutil::file_exists(PCFONT_FILE_16))
            GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";
        xvfb::run_test_under_x("640x480x24", "TextWindow.DialogInTheWindow", INNER_ENV);
        return;
    }

    /* The PC font's own glyphs, read from the font file. */
    std::vector<uint8_t> font(PCFONT_BYTES);
    ASSERT_EQ(16, pcfont_read(PCFONT_FILE_16, font.data()));

    testutil::TempDir dir;
    const std::string self_path = xvfb::self_path();
    ASSERT_FALSE(self_path.empty());
    xvfb::background_program child;
    ASSERT_TRUE(child.start({self_path, "--gtest_filter=TextWindowChild.ShowsDialogs"}, dir.file("child.out"),
                            {std::string(CHILD_ENV) + "=" + dir.path()}));
    auto child_waits_for_key = [&](int n) {
        return xvfb::wait_until([&] { return announced_waits(dir) >= n; }, DEADLINE);
    };

    /* The error box waits for its key: the window shows it. */
    ASSERT_TRUE(child_waits_for_key(1)) << "the box never waited for a key\n"
                                        << testutil::read_file(dir.file("child.out"));
    ppm_image image;
    std::vector<std::string> wrong;
    const bool shown = xvfb::wait_until(
        [&] {
            wrong = xvfb::screenshot(dir.file("shot.ppm"), &image) ? dialog_mismatches(image, font)
                                                                    : std::vector<std::string>{"no screenshot"};
            return wrong.empty();
        },
        DEADLINE);
    std::string listed;
    for (const std::string &w : wrong)
        listed += w + "\n";
    EXPECT_TRUE(shown) << "the window never showed the whole box:\n" << listed;

    /* x closes the error box; Up, F1 and a are read as keys; the yes/no
     * box ignores q and takes y; each typed once the child waits for it. */
    testutil::run({"xdotool", "mousemove", "100", "100"});
    const char *const keys[] = {"x", "Up", "F1", "a", "q", "y"};
    int wait = 1;
    for (const char *key : keys) {
        ASSERT_TRUE(child_waits_for_key(wait)) << "no key wait before " << key << "\n"
                                               << testutil::read_file(dir.file("child.out"));
        type_key(key);
        wait++;
    }
    /* Then the key capture: the grey Right key. */
    ASSERT_TRUE(xvfb::wait_until([&] { return testutil::file_exists(dir.file("capture")); }, DEADLINE))
        << "the key capture never started\n"
        << testutil::read_file(dir.file("child.out"));
    type_key("Right");

    const int status = child.wait(DEADLINE);
    const std::string child_out = testutil::read_file(dir.file("child.out"));
    ASSERT_EQ(0, status) << child_out;
    EXPECT_NE(std::string::npos, child_out.find("[  PASSED  ] 1 test.")) << child_out;

    /* The keys typed into the window: x closed the error box, then Up and F1
     * as extended keys and a plain 'a'; the yes/no box ignored q and took
     * y; the key capture gave the key number of the grey Right key (93),
     * not that of the y still being let go. */
    EXPECT_EQ("0x148 0x13b 0x61 1 93", testutil::read_file(dir.file("keys"))) << child_out;
}
