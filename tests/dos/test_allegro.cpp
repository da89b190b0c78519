/* The Allegro layer without a display: the scan-code bytes of key changes,
 * and that surfaces in console mode or a memory mode never start the
 * library; and under a virtual X server, an X error and the display lost
 * inside a drawing call told to the program instead of ending it. */
#include <gtest/gtest.h>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/main.h"
#include "dos/platform/allegro.h"
#include "dos/surface.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

/* The library's X connection, to make a request the server refuses.  Last:
 * the X headers define macros with ordinary names. */
#include <xalleg.h>

namespace {

std::vector<uint8_t> bytes_of(int allegro_scancode)
{
    uint8_t out[6];
    const int n = allegro_layer_key_bytes(allegro_scancode, out);
    return std::vector<uint8_t>(out, out + (n > 0 ? n : 0));
}

struct key_case {
    const char *name;
    int key;
    std::vector<uint8_t> press, release;
};

} // namespace

TEST(AllegroKeys, KeyChangesBecomeSetOneBytes)
{
    const key_case cases[] = {
        {"A", KEY_A, {0x1e}, {0x9e}},
        {"Z", KEY_Z, {0x2c}, {0xac}},
        {"1", KEY_1, {0x02}, {0x82}},
        {"0", KEY_0, {0x0b}, {0x8b}},
        {"F1", KEY_F1, {0x3b}, {0xbb}},
        {"F12", KEY_F12, {0x58}, {0xd8}},
        {"Escape", KEY_ESC, {0x01}, {0x81}},
        {"Left shift", KEY_LSHIFT, {0x2a}, {0xaa}},
        {"Right shift", KEY_RSHIFT, {0x36}, {0xb6}},
        {"Keypad 7", KEY_7_PAD, {0x47}, {0xc7}},
        {"Keypad *", KEY_ASTERISK, {0x37}, {0xb7}},
        {"102nd key", KEY_BACKSLASH2, {0x56}, {0xd6}},
        /* The grey keys carry the 0xE0 prefix on make and break. */
        {"Home", KEY_HOME, {0xe0, 0x47}, {0xe0, 0xc7}},
        {"Cursor up", KEY_UP, {0xe0, 0x48}, {0xe0, 0xc8}},
        {"Delete", KEY_DEL, {0xe0, 0x53}, {0xe0, 0xd3}},
        {"Keypad /", KEY_SLASH_PAD, {0xe0, 0x35}, {0xe0, 0xb5}},
        {"Keypad Enter", KEY_ENTER_PAD, {0xe0, 0x1c}, {0xe0, 0x9c}},
        {"Right control", KEY_RCONTROL, {0xe0, 0x1d}, {0xe0, 0x9d}},
        {"AltGr", KEY_ALTGR, {0xe0, 0x38}, {0xe0, 0xb8}},
        /* Pause: the whole sequence when pressed, nothing when released. */
        {"Pause", KEY_PAUSE, {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}, {}},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.press, bytes_of(c.key));
        EXPECT_EQ(c.release, bytes_of(c.key | 0x80));
    }
}

TEST(AllegroKeys, KeysWithoutPcCodeGiveNothing)
{
    EXPECT_TRUE(bytes_of(0).empty());
    EXPECT_TRUE(bytes_of(0x80).empty());
    EXPECT_TRUE(bytes_of(KEY_MAX).empty());
}

/* Console mode and a headless memory mode keep the memory surface: the
 * library is never started, so no display is needed. */
TEST(AllegroSurface, NoWindowInConsoleOrMemoryMode)
{
    testutil::TempDir dir;
    ASSERT_EQ(0, testutil::open_log_file(dir.file("mero.log")));

    console_mode = 1;
    surface_setup();
    unsigned int width = 0, height = 0;
    surface *s = surface_create("C64", &width, &height, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, allegro_layer_active());
    surface_destroy(s);

    console_mode = 0;
    ASSERT_EQ(0, surface_set_memory_mode(64, 32, 8));
    surface_setup();
    s = surface_create("C64", &width, &height, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(64u, width);
    EXPECT_EQ(32u, height);
    EXPECT_EQ(0, allegro_layer_active());
    surface_destroy(s);
    EXPECT_EQ(std::string::npos, testutil::read_file(dir.file("mero.log")).find("Using mode"));
}

/* Before any window: no mode, and sizes or depths no window can have are
 * refused before the library is started. */
TEST(AllegroWindowLayer, NoModeBeforeTheWindowAndBadModesRefused)
{
    int width = -1, height = -1, depth = -1;
    EXPECT_EQ(-1, allegro_layer_get_mode(&width, &height, &depth));
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);
    EXPECT_EQ(0, depth);
    EXPECT_EQ(-1, allegro_layer_set_mode(320, 200, 12));
    EXPECT_EQ(-1, allegro_layer_set_mode(0, 200, 8));
    EXPECT_EQ(-1, allegro_layer_set_mode(320, -1, 8));
    EXPECT_EQ(0, allegro_layer_active());
    EXPECT_EQ(0, allegro_layer_set_text_mode(0, 0, 0));
    EXPECT_EQ(0, allegro_layer_text_mode());
}

/* The glyphs handed out for the status bar are those the library itself
 * draws with its built-in font (the library started without a display). */
TEST(AllegroFont, GlyphsAreTheBuiltInFontsOwn)
{
    uint8_t rows[8];
    ASSERT_EQ(0, allegro_layer_font_glyph('%', rows)) << "without a started library";
    ASSERT_EQ(0, install_allegro(SYSTEM_NONE, &errno, nullptr));
    BITMAP *cell = create_bitmap_ex(8, 8, 8);
    ASSERT_NE(nullptr, cell);
    for (int c = ' '; c < 127; c++) {
        clear_to_color(cell, 0);
        const char text[2] = {static_cast<char>(c), '\0'};
        textout_ex(cell, font, text, 0, 0, 1, 0);
        ASSERT_EQ(0, allegro_layer_font_glyph(c, rows)) << c;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                EXPECT_EQ(getpixel(cell, x, y) == 1, (rows[y] & (0x80 >> x)) != 0)
                    << "'" << text << "' at (" << x << ", " << y << ")";
    }
    EXPECT_EQ(-1, allegro_layer_font_glyph(0x1ff, rows));
    destroy_bitmap(cell);
    allegro_exit();
}

namespace {

const char *const x_error_child = "MERO_X_ERROR_CHILD";
const char *const drawing_loss_child = "MERO_DRAWING_LOSS_CHILD";

} // namespace

/* A request the server refuses (on a window that does not exist) gives an
 * X error, which the X library's own handler answers by ending the program
 * on the thread that met it.  The program is told instead, once; the
 * display stays, and the library is stopped as always. */
TEST(AllegroWindowLayer, XErrorIsToldOnce)
{
    if (getenv(x_error_child) == nullptr) {
        if (!testutil::have_program("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: the test needs a virtual X server (package xvfb)";
        xvfb::run_test_under_x("640x480x24", "AllegroWindowLayer.XErrorIsToldOnce", x_error_child);
        return;
    }
    allegro_layer_set_lost_handler(xvfb::display_losses::note);
    ASSERT_EQ(0, allegro_layer_set_mode(320, 200, 32));
    for (int i = 0; i < 2; i++) {
        XLOCK();
        XMapWindow(_xwin.display, 0x7fffffff);
        XSync(_xwin.display, False);
        XUNLOCK();
    }
    EXPECT_EQ(1, xvfb::display_losses::told.load());
    EXPECT_STREQ("X error 3 on request 8.0", xvfb::display_losses::reason.load());
    EXPECT_EQ(0, allegro_layer_display_lost());
    EXPECT_EQ(0, allegro_layer_get_mode(nullptr, nullptr, nullptr));
    allegro_layer_exit();
    EXPECT_EQ(0, allegro_layer_active());
}

/* The X server ends while the drawing thread is inside the library (it
 * holds the library's X lock, so the input thread keeps out): the loss is
 * met and told there and the drawing call returns; a call on the lost
 * display from another thread then fails at once instead of waiting for
 * the thread that met the loss. */
TEST(AllegroWindowLayer, LostDisplayMetByTheDrawingThread)
{
    if (getenv(drawing_loss_child) == nullptr) {
        if (!testutil::have_program("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: the test needs a virtual X server (package xvfb)";
        xvfb::run_test_under_x(nullptr, "AllegroWindowLayer.LostDisplayMetByTheDrawingThread", drawing_loss_child);
        return;
    }
    xvfb::private_server server;
    ASSERT_TRUE(server.start("640x480x24")) << server.output();
    setenv("DISPLAY", server.display().c_str(), 1);
    allegro_layer_set_lost_handler(xvfb::display_losses::note);
    ASSERT_EQ(0, allegro_layer_set_mode(320, 200, 32));
    XLOCK();
    ASSERT_TRUE(server.stop());
    allegro_layer_clear();
    XSync(_xwin.display, False);
    XUNLOCK();
    EXPECT_EQ(1, xvfb::display_losses::told.load());
    EXPECT_STREQ("the connection to the X server broke", xvfb::display_losses::reason.load());
    EXPECT_EQ(1, allegro_layer_display_lost());
    /* Another thread's call on the lost display, as the input thread's
     * next poll, fails at once. */
    static std::atomic<bool> answered{false};
    std::thread([] {
        XLOCK();
        XPending(_xwin.display);
        XUNLOCK();
        answered.store(true);
    }).detach();
    EXPECT_TRUE(xvfb::wait_until([] { return answered.load(); }, 30));
    allegro_layer_clear();
    EXPECT_EQ(0, allegro_layer_get_mode(nullptr, nullptr, nullptr));
    allegro_layer_exit();
    EXPECT_EQ(0, allegro_layer_active());
}
