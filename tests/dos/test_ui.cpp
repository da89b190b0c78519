/* The front-end glue: settings and options, the status-bar fields, the
 * keyboard LEDs, the error and JAM boxes, the menu entered from a CPU trap
 * and the exit handler. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/registry.h"
#include "dos/platform/allegro.h"
#include "dos/platform/textscreen.h"
#include "dos/statusbar.h"
#include "dos/surface.h"
#include "dos/tui/tui.h"
#include "dos/menu_c64.h"
#include "dos/ui.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// A missing setting is reported with its name but does not end the test. The start value -99 is
// not a value the tests expect, so a lookup that fails and leaves it untouched makes the caller's
// comparison fail too.
int resource_value(const char *name)
{
    registry_value value = -99;
    EXPECT_EQ(registry_get(name, &value), 0) << name;
    return registry_as_int(value);
}

/* The count characters whose 8x8 cells start at (x, y) of the bar, read
 * back in the given colour by matching each cell with the glyphs of the
 * graphics library's built-in font; '?' for a cell that matches none.
 * Only the left columns of each cell are compared (a field drawn at
 * overlapping positions covers the rest). */
std::string bar_text(int x, int y, int color, size_t count, int columns = 8)
{
    // Keeps the leftmost columns of a glyph row, bit 7 being the left pixel: 8 columns give 0xff,
    // and 6 give 0xff00 >> 6 = 0x3fc, cut to 0xfc.
    const uint8_t mask = static_cast<uint8_t>(0xff00 >> columns);
    const uint8_t *bar = statusbar_bitmap();
    std::string text;
    for (size_t n = 0; n < count; n++) {
        // One byte per pixel row, in the layout of the font's glyphs. A pixel counts as set when
        // it has exactly the wanted colour, so text drawn in another colour reads as blank cells
        // here rather than as its letters.
        uint8_t cell[8] = {};
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if (bar[(y + row) * STATUSBAR_WIDTH + x + 8 * static_cast<int>(n) + bit] == color)
                    cell[row] |= static_cast<uint8_t>(0x80 >> bit);
        char found = '?';
        // The search goes up from the space and stops at the first match. With a narrow mask
        // several glyphs can look alike, and then the lowest character code is returned.
        for (int c = ' '; c < 127 && found == '?'; c++) {
            uint8_t glyph[8];
            if (allegro_layer_font_glyph(c, glyph) < 0)
                continue;
            bool same = true;
            for (int row = 0; row < 8; row++)
                same = same && (glyph[row] & mask) == (cell[row] & mask);
            if (same)
                found = static_cast<char>(c);
        }
        text += found;
    }
    return text;
}

// The length of the expected text decides how many cells are read, so its leading spaces are
// checked as blank cells. As a macro it makes a failure point at the line of the test that used
// it.
#define EXPECT_TEXT(x, y, color, expected) \
    EXPECT_EQ(bar_text((x), (y), (color), std::strlen(expected)), std::string(expected))

int bar_pixel(int x, int y) { return statusbar_bitmap()[y * STATUSBAR_WIDTH + x]; }

/* True when every pixel of the rectangle has the colour. */
bool bar_box(int x1, int y1, int x2, int y2, int color)
{
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            if (bar_pixel(x, y) != color)
                return false;
    return true;
}

// Takes a size where bar_box takes inclusive corners: (90, 2, 8, 8) covers columns 90 to 97 and
// rows 2 to 9. Empty means the raw pixel value 0, not a colour looked up with statusbar_color.
bool bar_empty(int x, int y, int w, int h) { return bar_box(x, y, x + w - 1, y + h - 1, 0); }

// Gives each test a new registry and command line with the front end's settings and options in
// them. The defaults are applied after the settings were added, and FactoryValues reads what that
// left. A failed step here keeps the test body from running, while TearDown still releases the
// bar.
class Ui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(cmdline_setup(), 0);
        ASSERT_EQ(ui_add_resources(), 0);
        ASSERT_EQ(ui_add_options(), 0);
        registry_apply_defaults();
        ASSERT_EQ(ui_setup(nullptr, nullptr), 0);
    }
    void TearDown() override { statusbar_destroy(); }
};

} // namespace

/* ---------------------------------------------------------------------- */
/* Settings and options. */

TEST_F(Ui, FactoryValues)
{
    EXPECT_EQ(resource_value("UseLeds"), 1);
    EXPECT_EQ(resource_value("ShowStatusbar"), 2);
}

TEST_F(Ui, OptionsSetTheResources)
{
    // Each start value differs from the expected one, so an option that does nothing fails. The
    // signs work in opposite ways: -leds switches on, while -statusbar switches off. +statusbar
    // has to turn the factory value 2 into 1.
    struct Case {
        const char *option;
        const char *resource;
        int start, value;
    } cases[] = {
        {"-leds", "UseLeds", 0, 1},
        {"+leds", "UseLeds", 1, 0},
        {"-statusbar", "ShowStatusbar", 2, 0},
        {"+statusbar", "ShowStatusbar", 2, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(registry_set(c.resource, registry_int(c.start)), 0);
        // The argument vector needs writable strings, so the literals are copied into arrays; the
        // longest option, "+statusbar", takes 11 of the 16 bytes with its terminator. Vector and
        // count are built anew for each case because the parser gets the count by address.
        char program[] = "mero";
        char option[16];
        std::strcpy(option, c.option);
        char *argv[] = {program, option, nullptr};
        int argc = 2;
        ASSERT_EQ(cmdline_process_args(&argc, argv), 0) << c.option;
        EXPECT_EQ(resource_value(c.resource), c.value) << c.option;
    }
}

TEST_F(Ui, HelpTexts)
{
    // The caller owns the returned text and releases it with free, so it is copied into a string
    // first and the checks below work on the copy.
    char *help = cmdline_options_string();
    ASSERT_NE(help, nullptr);
    std::string text = help;
    free(help);
    for (const char *t : {"Enable usage of PC keyboard LEDs", "Disable usage of PC keyboard LEDs",
                          "Disable the Statusbar", "Enable the Statusbar"})
        EXPECT_NE(text.find(t), std::string::npos) << t;
}

TEST_F(Ui, ShowStatusbarPutsTheBarOnAndOffTheScreen)
{
    // The fill value 0xEE tells pixels that were never written from those cleared to 0. The
    // 360-pixel surface leaves 20 pixels on either side of the 320-pixel bar.
    std::vector<uint8_t> pixels(360 * 240, 0xEE);
    surface s{};
    s.width = 360;
    s.height = 240;
    s.depth = 8;
    s.bytes_per_line = 360;
    s.bitmap = pixels.data();
    statusbar_add_target(&s);
    statusbar_set_width(360);
    statusbar_set_auto(0);

    // Puts some text into the bar's bitmap before it is shown. Without it the pixel comparison
    // could succeed on two blank images; the count in set below proves that something was really
    // copied.
    ui_draw_speed_field(100.0f, 50.0f, 0);
    ASSERT_EQ(registry_set("ShowStatusbar", registry_int(1)), 0);
    EXPECT_EQ(pixels[0], 0) << "the strip left of the bar is cleared";
    int set = 0;
    for (int y = 0; y < STATUSBAR_HEIGHT; y++)
        for (int x = 0; x < STATUSBAR_WIDTH; x++) {
            ASSERT_EQ(pixels[y * 360 + 20 + x], bar_pixel(x, y)) << "the bar is copied at x = 20";
            set += bar_pixel(x, y) != 0;
        }
    EXPECT_GT(set, 0);

    // Filling again separates the two effects of switching off: the bar's area is overwritten with
    // 0, as seen at row 2, bar column 10, while the strip beside it keeps 0xEE.
    std::fill(pixels.begin(), pixels.end(), 0xEE);
    ASSERT_EQ(registry_set("ShowStatusbar", registry_int(0)), 0);
    EXPECT_EQ(pixels[2 * 360 + 20 + 10], 0) << "the empty bitmap replaces the bar";
    EXPECT_EQ(pixels[0], 0xEE);
    // The target's bitmap points into the local vector, so the status bar has to let go of it
    // before the vector is destroyed at the end of the test.
    statusbar_clear_targets();
}

/* ---------------------------------------------------------------------- */
/* Status-bar fields. */

TEST_F(Ui, SpeedField)
{
    const int light = statusbar_color(1);
    // Both numbers are rounded and right-aligned: 99.6 becomes " 100%" and 49.5 becomes "50fps".
    // The percentage covers columns 2 to 41, the frame rate 46 to 85 and the warp mark 90 to 97.
    ui_draw_speed_field(99.6f, 49.5f, 1);
    EXPECT_TEXT(2, 2, light, " 100%");
    EXPECT_TEXT(2 + 44, 2, light, "50fps");
    EXPECT_TEXT(2 + 88, 2, light, "W");

    ui_draw_speed_field(7.2f, 5.0f, 0);
    EXPECT_TEXT(2, 2, light, "   7%");
    EXPECT_TEXT(2 + 44, 2, light, " 5fps");
    EXPECT_TRUE(bar_empty(90, 2, 8, 8)) << "no warp mark";
    EXPECT_TRUE(bar_empty(2 + 40, 2, 4, 8)) << "between the numbers";

    // A negative speed stands for a suspended machine. The word has 9 characters and covers 72
    // pixels, so columns 74 to 97 must be blank; that includes the place of the warp mark,
    // although warp is passed as 1.
    ui_draw_speed_field(-1.0f, 50.0f, 1);
    EXPECT_TEXT(2, 2, light, "suspended");
    EXPECT_TRUE(bar_empty(2 + 72, 2, 96 - 72, 8)) << "the old numbers are gone";
    EXPECT_TRUE(bar_empty(0, 0, 320, 2)) << "nothing above the fields";
}

TEST_F(Ui, DriveFields)
{
    const int blue = statusbar_color(4), light = statusbar_color(1);
    int led_colors[2] = {1, 0};
    // Mask 3 enables drives 0 and 1, which are shown as units 8 and 9. The colour array picks the
    // colour of each lit LED: entry 1 for unit 8 gives bar colour 7, entry 0 for unit 9 gives bar
    // colour 6.
    ui_set_drive_status_mask(3, led_colors);
    ui_show_drive_track(0, 18.5); /* half-track 37 */
    ui_show_drive_track(1, 1.0);
    ui_show_drive_led(0, 1);
    ui_show_drive_led(1, 1);

    struct Field {
        int x;
        const char *unit, *track, *tenths;
        int led;
    } fields[] = {
        {180, "8", "18", "5", statusbar_color(7)},
        {250, "9", " 1", "0", statusbar_color(6)},
    };
    for (const Field &f : fields) {
        // All offsets count from the field's left edge. The track number is split into two padded
        // digits, the point and the tenths, so 18.5 is read as "18", "." and "5", and 1.0 as " 1",
        // "." and "0".
        EXPECT_TEXT(f.x, 2, blue, f.unit);
        EXPECT_TEXT(f.x + 14, 2, light, f.track);
        /* The tenths start 6 pixels after the point. */
        EXPECT_EQ(bar_text(f.x + 30, 2, light, 1, 6), ".");
        EXPECT_TEXT(f.x + 36, 2, light, f.tenths);
        EXPECT_TRUE(bar_box(f.x + 48, 4, f.x + 55, 6, f.led)) << f.x;
    }

    // An LED that is off is still drawn, in bar colour 3. The box becomes empty only when the
    // drive leaves the mask, as the next step shows.
    ui_show_drive_led(1, 0);
    EXPECT_TRUE(bar_box(250 + 48, 4, 250 + 55, 6, statusbar_color(3)));

    /* Unit 9 no longer emulated: its field is empty, unit 8 stays. */
    ui_set_drive_status_mask(1, led_colors);
    EXPECT_TRUE(bar_empty(250, 2, 60, 8));
    EXPECT_TEXT(180, 2, blue, "8");
}

// The drive LED is never switched off by its own call here. Dropping the drive from the mask must
// clear its state as well, or the second update would still send 4 for a drive that is gone.
TEST_F(Ui, ClearedMaskSwitchesTheDriveLedOff)
{
    int led_colors[2] = {1, 1};
    ui_set_drive_status_mask(1, led_colors);
    ui_show_drive_led(0, 1);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 4);
    ui_set_drive_status_mask(0, led_colors);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 0);
    EXPECT_TRUE(bar_empty(180, 2, 60, 8));
}

TEST_F(Ui, TapeField)
{
    const int x = 112, y = 2;
    // The control state is set while no image is attached. Nothing is drawn, but the value is
    // remembered: after the attach the record box appears without a second call.
    ui_show_tape_control(4);
    EXPECT_TRUE(bar_empty(x, y, 54, 8)) << "no image, no field";

    ui_show_tape_attached(1);
    ui_show_tape_motor(1);
    ui_show_tape_counter(7);
    EXPECT_TEXT(x, y, statusbar_color(4), "T");
    EXPECT_EQ(bar_pixel(x + 10, y), statusbar_color(5)) << "motor box";
    EXPECT_EQ(bar_pixel(x + 17, y + 6), statusbar_color(5));
    // The symbols are checked by a few pixels on their outline. The play triangle has its tip at
    // column 14 of row 3, so column 15 must show the motor box's colour again.
    EXPECT_EQ(bar_pixel(x + 12, y + 1), statusbar_color(0)) << "play symbol";
    EXPECT_EQ(bar_pixel(x + 14, y + 3), statusbar_color(0));
    EXPECT_EQ(bar_pixel(x + 15, y + 3), statusbar_color(5));
    EXPECT_TRUE(bar_box(x + 20, y + 2, x + 22, y + 4, statusbar_color(6))) << "recording";
    EXPECT_TEXT(x + 26, y, statusbar_color(1), "007");

    ui_show_tape_motor(0);
    ui_show_tape_control(0);
    // The box behind the symbol shows the motor: bar colour 5 while it runs, 2 while it stands.
    // The record mark's place is drawn in colour 0 when not recording, so it stays visible as a
    // dark box.
    EXPECT_EQ(bar_pixel(x + 10, y), statusbar_color(2));
    EXPECT_TRUE(bar_box(x + 12, y + 2, x + 15, y + 4, statusbar_color(0))) << "stop box";
    EXPECT_EQ(bar_pixel(x + 16, y + 3), statusbar_color(2));
    EXPECT_TRUE(bar_box(x + 20, y + 2, x + 22, y + 4, statusbar_color(0)));

    // Forward and rewind are mirror images, with columns 11 and 16 changing places. In row 3 the
    // forward symbol reaches column 16 and leaves 11 free; for rewind it is the other way round.
    ui_show_tape_control(2);
    EXPECT_EQ(bar_pixel(x + 11, y + 1), statusbar_color(0)) << "forward";
    EXPECT_EQ(bar_pixel(x + 16, y + 3), statusbar_color(0));
    EXPECT_EQ(bar_pixel(x + 11, y + 3), statusbar_color(2));
    ui_show_tape_control(3);
    EXPECT_EQ(bar_pixel(x + 11, y + 3), statusbar_color(0)) << "rewind";
    EXPECT_EQ(bar_pixel(x + 16, y + 1), statusbar_color(0));
    EXPECT_EQ(bar_pixel(x + 16, y + 3), statusbar_color(2));

    ui_show_tape_attached(0);
    EXPECT_TRUE(bar_empty(x, y, 54, 8));
}

/* ---------------------------------------------------------------------- */
/* Keyboard LEDs. */

TEST_F(Ui, LedsAreSentOnlyWhenChanged)
{
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 0) << "the first update always sends";
    ui_set_warp_led(1);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 1);
    // The drive passes state 5, which counts simply as lit. The expected 5 is the sum of the warp
    // bit 1 and the drive bit 4; drive 1 shares that bit with drive 0.
    ui_show_drive_led(1, 5);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 5);
}

// Kept outside the test because the sink is a lambda without captures and can reach only static
// data.
static std::vector<int> sunk_leds;

TEST_F(Ui, LedBytesGoToTheSink)
{
    ui_set_led_sink([](int leds) { sunk_leds.push_back(leds); });
    ui_update_leds();
    ui_set_warp_led(1);
    ui_update_leds();
    ui_update_leds(); /* no change: nothing sent */
    // Two changes before one update give a single byte: warp goes off and the drive comes on, so 1
    // is followed directly by 4. After the sink is removed the state is still followed, but the
    // list keeps its three entries.
    ui_show_drive_led(0, 1);
    ui_set_warp_led(0);
    ui_update_leds();
    EXPECT_EQ(sunk_leds, (std::vector<int>{0, 1, 4}));
    ui_set_led_sink(nullptr);
    ui_show_drive_led(0, 0);
    ui_update_leds();
    EXPECT_EQ(sunk_leds.size(), 3u);
    EXPECT_EQ(ui_keyboard_leds(), 0);
}

TEST_F(Ui, LedsAreTrackedWhileUnused)
{
    ASSERT_EQ(registry_set("UseLeds", registry_int(0)), 0);
    ui_set_warp_led(1);
    // The update records the new state even though it sends nothing, and -1 means that no byte was
    // ever sent. Switching the setting back on therefore finds no difference; the drive LED then
    // makes one, and 1 + 4 = 5 goes out.
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), -1) << "nothing sent";

    ASSERT_EQ(registry_set("UseLeds", registry_int(1)), 0);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), -1) << "no change since the last update";
    ui_show_drive_led(0, 1);
    ui_update_leds();
    EXPECT_EQ(ui_keyboard_leds(), 5) << "the whole current state at the next change";
}

/* ---------------------------------------------------------------------- */
/* Boxes. */

namespace {

/* What the screen showed when a box waited for a key. */
std::vector<std::string> seen_screens;

// Every row ends in a newline, so a searched text cannot match across two rows and a single row
// can be cut out at its newline.
std::string screen_text(void)
{
    std::string text;
    for (int y = 0; y < textscreen_height(); y++) {
        for (int x = 0; x < textscreen_width(); x++)
            text += static_cast<char>(textscreen_char_at(x, y));
        text += '\n';
    }
    return text;
}

// Serves as the key source: each call stores one screen and answers -1, meaning no key, which
// closes the box. The number of stored screens is thus the number of times a key was asked for.
int snapshot_and_close(void)
{
    seen_screens.push_back(screen_text());
    return -1;
}

// The text screen is set up after the front end, and the key source comes last. TearDown takes the
// source away first, so no later test calls it.
class UiBox : public Ui {
protected:
    void SetUp() override
    {
        Ui::SetUp();
        tui_init();
        seen_screens.clear();
        textscreen_set_key_source(snapshot_and_close);
    }
    void TearDown() override
    {
        textscreen_set_key_source(nullptr);
        Ui::TearDown();
    }
};

} // namespace

TEST_F(UiBox, CpuJamShowsTheErrorBoxAndAsksForAHardReset)
{
    EXPECT_EQ(ui_show_cpu_jam("   Main CPU: JAM at $FCE2   "), 1);
    ASSERT_FALSE(seen_screens.empty()) << "the box waited for a key";
    EXPECT_NE(seen_screens[0].find("Error!"), std::string::npos) << seen_screens[0];
    EXPECT_NE(seen_screens[0].find("Main CPU: JAM at $FCE2"), std::string::npos) << seen_screens[0];
}

TEST_F(UiBox, CpuJamClosedWithMAsksForTheMonitor)
{
    // A pushed key is taken before the key source is asked; otherwise its -1 would close the box
    // with result 1. M in either case gives 2, and another key such as Return gives the hard
    // reset.
    for (int key : {'m', 'M'}) {
        textscreen_push_key(key);
        EXPECT_EQ(ui_show_cpu_jam("   Main CPU: JAM at $FCE2   "), 2);
    }
    textscreen_push_key('\r');
    EXPECT_EQ(ui_show_cpu_jam("   Main CPU: JAM at $FCE2   "), 1);
}

TEST_F(UiBox, ErrorTextIsShownUnchanged)
{
    // The JAM text must not be used as a format string, or its "%d" would be replaced.
    // ui_show_error does take a format, so its "%d%%" comes out as "3%".
    ui_show_cpu_jam("100%d sure");
    ASSERT_FALSE(seen_screens.empty());
    EXPECT_NE(seen_screens.back().find("100%d sure"), std::string::npos);

    ui_show_error("Cannot open `%s' (%d%%).", "x.d64", 3);
    ASSERT_EQ(seen_screens.size(), 2u);
    EXPECT_NE(seen_screens.back().find("Error!"), std::string::npos);
    EXPECT_NE(seen_screens.back().find("Cannot open `x.d64' (3%)."), std::string::npos) << seen_screens.back();
}

TEST_F(UiBox, ExtendQuestionWithoutKeysIsNo)
{
    EXPECT_EQ(ui_ask_extend_image(), 0);
    ASSERT_FALSE(seen_screens.empty());
    EXPECT_NE(seen_screens[0].find("Extend disk image in drive 8 to 40 tracks?  (Y/N)"), std::string::npos);
}

/* ---------------------------------------------------------------------- */
/* The machine: JAM, menu trap, exit. */

namespace {

// The directory holds both the ROM images and the log that some tests read back, so the caller's
// TempDir has to live as long as the machine is used.
void blank_machine(const TempDir &dir)
{
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    headless_run_cycles(1);
}

/* Where the CPU stood each time the menu read a key. */
std::vector<unsigned> menu_pcs;
// Runs while the menu waits inside the trap, so the program counter it stores is the place where
// the CPU was stopped. The value is cut to 16 bits to compare with plain addresses.
int record_pc_and_close(void)
{
    menu_pcs.push_back(static_cast<unsigned>(headless_registers()->pc) & 0xffff);
    seen_screens.push_back(screen_text());
    return -1;
}

} // namespace

TEST(UiMachine, JamOpcodeShowsTheBoxAndResetsTheMachine)
{
    TempDir dir;
    blank_machine(dir);
    tui_init();
    seen_screens.clear();
    textscreen_set_key_source(snapshot_and_close);
    mem_ram[0x0400] = 0x02; /* JAM */
    headless_registers()->pc = 0x0400;
    headless_run_cycles(200);
    // The source is removed before the first ASSERT, since a failed one returns at once and would
    // leave it installed for the following tests.
    textscreen_set_key_source(nullptr);
    ASSERT_FALSE(seen_screens.empty());
    EXPECT_NE(seen_screens[0].find("Error!"), std::string::npos);
    EXPECT_NE(seen_screens[0].find("Main CPU: JAM at $0400"), std::string::npos) << seen_screens[0];
    EXPECT_NE(static_cast<unsigned>(headless_registers()->pc) & 0xffff, 0x0401u) << "did not go on after the JAM";
    /* Headless is console mode: the text also reaches the log. */
    std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("   Main CPU: JAM at $0400   "), std::string::npos) << log;
}

namespace {

/* The cells when the box asked for its key, and how often it asked. */
std::vector<int> jam_cells;
// Counts the calls separately because jam_cells is cleared on each one and holds just the latest
// screen. Each cell is packed with the character in the low byte and the attribute above it, 80 to
// a row.
int jam_key_calls;
int answer_with_space(void)
{
    jam_key_calls++;
    jam_cells.clear();
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++)
            jam_cells.push_back(textscreen_char_at(x, y) | (textscreen_attr_at(x, y) << 8));
    return ' ';
}
int jam_char(int x, int y) { return jam_cells[y * 80 + x] & 0xff; }
int jam_attr(int x, int y) { return jam_cells[y * 80 + x] >> 8; }

} // namespace

TEST(UiMachine, JamBoxTakesOneKeyThenTheMachineIsHardReset)
{
    TempDir dir;
    blank_machine(dir);
    tui_init();
    jam_key_calls = 0;
    textscreen_set_key_source(answer_with_space);
    mem_ram[0x0400] = 0x02; /* JAM */
    // The values 0x02 and 0x55 differ from what power-up leaves at these addresses, 0x00 and 0xff,
    // so both checks at the end fail if RAM was not filled again.
    mem_ram[0x0441] = 0x55;
    headless_registers()->pc = 0x0400;
    headless_run_cycles(200);
    textscreen_set_key_source(nullptr);

    ASSERT_EQ(jam_key_calls, 1) << "the box waits for exactly one key";
    /* "   Main CPU: JAM at $0400   " is 28 characters: the box is 34 x 5 at
     * (23, 10), the text on its third row from column 26, all yellow on
     * red, with the shadow two columns right and one row down. */
    const std::string text = "   Main CPU: JAM at $0400   ";
    for (int i = 0; i < 28; i++) {
        EXPECT_EQ(jam_char(26 + i, 12), static_cast<unsigned char>(text[i])) << i;
        EXPECT_EQ(jam_attr(26 + i, 12), 0x4E) << i;
    }
    // The probes sit on both sides of each edge. The frame uses the double-line characters of the
    // PC's character set, and the title with its blanks fills columns 35 to 42. The shadow covers
    // columns 57 and 58 from row 11 and row 15 from column 25; the cells just outside, such as
    // (24, 15) and (59, 11), keep the background's 0x17.
    const struct {
        int x, y, character, attribute;
    } cells[] = {
        {23, 10, 201, 0x4E}, {24, 10, 205, 0x4E}, {56, 10, 187, 0x4E}, {23, 11, 186, 0x4E},
        {56, 13, 186, 0x4E}, {23, 14, 200, 0x4E}, {55, 14, 205, 0x4E}, {56, 14, 188, 0x4E},
        {24, 12, ' ', 0x4E}, {36, 10, 'E', 0x4E}, {41, 10, '!', 0x4E}, {35, 10, ' ', 0x4E}, {42, 10, ' ', 0x4E},
        {57, 11, ' ', 0x08}, {58, 15, ' ', 0x08}, {25, 15, ' ', 0x08}, {24, 15, ' ', 0x17},
        {59, 11, ' ', 0x17}, {57, 10, ' ', 0x17}, {0, 0, 'M', 0x70}, {0, 1, ' ', 0x17},
    };
    for (const auto &c : cells) {
        EXPECT_EQ(jam_char(c.x, c.y), c.character) << c.x << "," << c.y;
        EXPECT_EQ(jam_attr(c.x, c.y), c.attribute) << c.x << "," << c.y;
    }
    /* The answer is a hard reset: RAM holds the power-up pattern again and
     * the CPU did not go on after the JAM. */
    EXPECT_EQ(mem_ram[0x0400], 0x00);
    EXPECT_EQ(mem_ram[0x0441], 0xff);
    EXPECT_NE(static_cast<unsigned>(headless_registers()->pc) & 0xffff, 0x0401u);
}

TEST(UiMachine, MenuTrapOpensTheMenuBetweenTwoInstructions)
{
    TempDir dir;
    blank_machine(dir);
    tui_init();
    menu_build_c64();
    /* INX; INY; JMP $0400 */
    const uint8_t program[] = {0xe8, 0xc8, 0x4c, 0x00, 0x04};
    std::memcpy(mem_ram + 0x0400, program, sizeof program);
    headless_registers()->pc = 0x0400;
    headless_run_cycles(20);

    menu_pcs.clear();
    seen_screens.clear();
    textscreen_set_key_source(record_pc_and_close);
    // The trap is served when the CPU runs on. The loop's instructions start at 0x0400, 0x0401 and
    // 0x0402; a program counter of 0x0403 or 0x0404 would mean that the menu opened in the middle
    // of the JMP.
    interrupt_raise_trap(&maincpu_interrupt_state, kbd_menu_trap, nullptr);
    headless_run_cycles(20);
    textscreen_set_key_source(nullptr);

    ASSERT_FALSE(menu_pcs.empty()) << "the menu did not run";
    for (unsigned pc : menu_pcs)
        EXPECT_TRUE(pc == 0x0400 || pc == 0x0401 || pc == 0x0402) << std::hex << pc;
    /* Nothing measured yet: the short title, ending in the last column. */
    const std::string &screen = seen_screens[0];
    std::string first_row = screen.substr(0, screen.find('\n'));
    EXPECT_EQ(first_row.substr(first_row.size() - 12), "C64 emulator") << first_row;
    EXPECT_EQ(first_row.find("speed"), std::string::npos);
    /* The LEDs showed the lock keys (none known without the library); no
     * emulated LED state was sent yet, so none came back after the menu. */
    EXPECT_EQ(ui_keyboard_leds(), 0);
}

TEST(UiMachine, ExitHandlerLogsAndShutsTheMachineDown)
{
    TempDir dir;
    blank_machine(dir);
    // The handler is called directly, not through exit, so the test process lives on and can read
    // the log after the shutdown.
    ui_at_exit();
    std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("\nExiting..."), std::string::npos) << log;
}

namespace {
/* Registered before the user interface's handler, so it runs after the
 * text screen was restored: writes a cell with the attribute in force. */
void report_attribute_at_exit(void)
{
    tui_put_char(0, 0, 'x');
    std::fprintf(stderr, "attribute %02x\n", textscreen_attr_at(0, 0));
}
} // namespace

TEST(UiExit, TextScreenIsRestoredWithTheNormalAttribute)
{
    // The statement runs in a child process, since exit would end the test program. The yellow on
    // red left behind would show as 4e with the blink bit added; 07, light grey on black, proves
    // that the handler reset the colours. The child's standard error is matched against the text.
    EXPECT_EXIT(
        {
            std::atexit(report_attribute_at_exit);
            ui_setup_tui();
            tui_set_colors(14, 4, 1); /* a menu left yellow on red, blinking */
            textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "attribute 07");
}
