/* The control-port devices: resources and options, the key-driven joysticks
 * and the PC joysticks through a fake joystick source. */
#include "dos/joystick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/cmdline.h"
#include "core/registry.h"
#include "dos/kbd.h"
#include "dos/platform/input.h"
#include "support/testutil.h"

namespace {

// Uses EXPECT, since ASSERT needs a function that returns nothing. A failed lookup is reported
// with the resource's name.
int get_int(const char *name)
{
    registry_value value = -1;
    EXPECT_EQ(registry_get(name, &value), 0) << name;
    return registry_as_int(value);
}

class Joystick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the registry comes first, then the joystick resources, and only then
        // the defaults, which can reach no resource that is not yet registered.
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(joystick_add_resources(), 0);
        registry_apply_defaults();
    }
    // The source is kept outside the fixture, so it is taken away here or the fake sticks would
    // stay plugged in for the next test.
    void TearDown() override { input_set_joystick_source(nullptr); }

    // Goes through the registry, as a setting by the user would, instead of touching the driver's
    // state.
    void devices(int port1, int port2)
    {
        ASSERT_EQ(registry_set("JoyDevice1", registry_int(port1)), 0);
        ASSERT_EQ(registry_set("JoyDevice2", registry_int(port2)), 0);
    }
};

/* Standard output of fn, through a file in place of descriptor 1. */
template <typename F> std::string capture_stdout(F fn)
{
    testutil::TempDir dir;
    std::string name = dir.file("out");
    // Text still in the buffer from before would otherwise be written into the file.
    fflush(stdout);
    // Keeps the real standard output on a second descriptor, to be put back after fn.
    int saved = dup(1);
    FILE *file = fopen(name.c_str(), "w");
    dup2(fileno(file), 1);
    fn();
    // The flush has to come before descriptor 1 is put back, or the text of fn would go to the
    // real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(file);
    return testutil::read_file(name);
}

/* A fake pair of game-port joysticks. */
struct FakeSticks {
    // The source is a table of plain functions without an object, so the state is static. It lasts
    // from one test to the next, and each test sets the fields it relies on.
    static int present;
    // Counts the calls of poll, to show when the driver reads the hardware.
    static int polls;
    static int x[2], y[2], buttons[2];
    static int count() { return present; }
    static void poll() { polls++; }
    static void axes(int stick, int *ax, int *ay)
    {
        *ax = x[stick];
        *ay = y[stick];
    }
    static int get_buttons(int stick) { return buttons[stick]; }
    static const joystick_source source;
};
int FakeSticks::present, FakeSticks::polls, FakeSticks::x[2], FakeSticks::y[2], FakeSticks::buttons[2];
const joystick_source FakeSticks::source = {FakeSticks::count, FakeSticks::poll, FakeSticks::axes,
                                            FakeSticks::get_buttons};

// The order is that of the driver's direction numbers, and direction_bits below follows it: entry
// i of both means the same direction.
const char *const direction_names[] = {"NorthWest", "North", "NorthEast", "East", "SouthEast",
                                       "South",     "SouthWest", "West",  "Fire"};
// Up is 0x01, down 0x02, left 0x04, right 0x08 and fire 0x10. A diagonal is the sum of two, as
// NorthWest is 0x01 + 0x04 = 0x05.
const uint8_t direction_bits[] = {0x05, 0x01, 0x09, 0x08, 0x0a, 0x02, 0x06, 0x04, 0x10};

/* The directions of bits with left and right, up and down swapped, without
 * the fire bit. */
uint8_t mirrored(uint8_t bits)
{
    // For example 0x19 (up, right, fire) gives 0x06: right 0x08 moves down to left 0x04, up 0x01
    // moves up to down 0x02, and fire is dropped.
    return static_cast<uint8_t>((bits & 0x04) << 1 | (bits & 0x08) >> 1 | (bits & 0x01) << 1 | (bits & 0x02) >> 1);
}

} // namespace

/* ---------------------------------------------------------------------- */

TEST_F(Joystick, ResourcesAndRanges)
{
    EXPECT_EQ(get_int("JoyDevice1"), 0);
    EXPECT_EQ(get_int("JoyDevice2"), 0);
    /* Any device number is stored; the unknown ones select nothing. */
    for (int value : {0, 1, 5, 6, -1}) {
        EXPECT_EQ(registry_set("JoyDevice1", registry_int(value)), 0);
        EXPECT_EQ(get_int("JoyDevice1"), value);
        EXPECT_EQ(registry_set("JoyDevice2", registry_int(value)), 0);
        EXPECT_EQ(get_int("JoyDevice2"), value);
    }

    // Names are put together from set and direction, as in "KeySet1NorthWest".
    for (int set = 1; set <= 2; set++) {
        for (const char *direction : direction_names) {
            std::string name = testutil::format("KeySet%d%s", set, direction);
            SCOPED_TRACE(name);
            EXPECT_EQ(get_int(name.c_str()), 0);
            EXPECT_EQ(registry_set(name.c_str(), registry_int(KBD_KEY_CODES - 1)), 0);
            EXPECT_EQ(get_int(name.c_str()), KBD_KEY_CODES - 1);
            /* Only key codes of the keyboard driver are taken. */
            EXPECT_LT(registry_set(name.c_str(), registry_int(KBD_KEY_CODES)), 0);
            EXPECT_LT(registry_set(name.c_str(), registry_int(-1)), 0);
            // A refused value leaves the one stored before.
            EXPECT_EQ(get_int(name.c_str()), KBD_KEY_CODES - 1);
            EXPECT_EQ(registry_set(name.c_str(), registry_int(0)), 0);
            EXPECT_EQ(get_int(name.c_str()), 0);
        }
    }
}

TEST_F(Joystick, DirectionNames)
{
    for (int i = 0; i < JOYSTICK_DIRECTIONS; i++)
        EXPECT_STREQ(joystick_direction_name(i), direction_names[i]);
    // Numbers on either side of the range 0 to 8 give a null pointer, not a name.
    EXPECT_EQ(joystick_direction_name(-1), nullptr);
    EXPECT_EQ(joystick_direction_name(9), nullptr);
}

TEST_F(Joystick, Options)
{
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(joystick_add_options(), 0);
    // argv holds pointers to writable characters, so the words are arrays and not string literals.
    char prog[] = "mero", o1[] = "-joydev1", a1[] = "2", o2[] = "-joydev2", a2[] = "4";
    char *argv[] = {prog, o1, a1, o2, a2, nullptr};
    // The closing null pointer is not counted.
    int argc = 5;
    ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
    EXPECT_EQ(get_int("JoyDevice1"), 2);
    EXPECT_EQ(get_int("JoyDevice2"), 4);

    // The caller owns the help text. It is copied first, so it can be freed before the checks,
    // which may then fail without leaking it.
    char *help = cmdline_options_string();
    ASSERT_NE(help, nullptr);
    std::string text = help;
    free(help);
    EXPECT_NE(text.find("-joydev1"), std::string::npos);
    EXPECT_NE(text.find("<number>"), std::string::npos);
    EXPECT_NE(text.find("Set input device for joystick #1"), std::string::npos);
    EXPECT_NE(text.find("Set input device for joystick #2"), std::string::npos);
}

/* ---------------------------------------------------------------------- */

TEST_F(Joystick, NumericKeypad)
{
    // Scan codes with the port bits they give. Two keys mean down (76 and 80) and two mean fire
    // (82 and 100).
    struct {
        int code;
        uint8_t bits;
    } keys[] = {{71, 0x05}, {72, 0x01}, {73, 0x09}, {75, 0x04},  {76, 0x02}, {77, 0x08},
                {79, 0x06}, {80, 0x02}, {81, 0x0a}, {82, 0x10}, {100, 0x10}};
    devices(JOYDEV_NUMPAD, JOYDEV_NONE);
    for (const auto &k : keys) {
        SCOPED_TRACE(k.code);
        // A result other than 0 says that a joystick took the key; 0 leaves it for the keyboard.
        EXPECT_NE(joystick_key_event(k.code, 1), 0);
        EXPECT_EQ(joystick_port_state[1], k.bits);
        EXPECT_EQ(joystick_port_state[2], 0);
        EXPECT_NE(joystick_key_event(k.code, 0), 0);
        EXPECT_EQ(joystick_port_state[1], 0);
    }
    /* Other keys go to the C64 keyboard. */
    for (int code : {0, 74, 78, 83, 16, 99})
        EXPECT_EQ(joystick_key_event(code, 1), 0) << code;
    EXPECT_EQ(joystick_port_state[1], 0);
}

TEST_F(Joystick, KeypadDrivesBothPortsAndReleasesItsOwnBits)
{
    // With both ports on the keypad, one key event changes both.
    devices(JOYDEV_NUMPAD, JOYDEV_NUMPAD);
    joystick_key_event(71, 1); /* Numpad 7: up and left */
    EXPECT_EQ(joystick_port_state[1], 0x05);
    EXPECT_EQ(joystick_port_state[2], 0x05);
    joystick_key_event(72, 0); /* releasing Numpad 8 clears up only */
    // A release clears the bits of its own key, even if that key was never pressed: 0x05 without
    // 0x01 leaves 0x04.
    EXPECT_EQ(joystick_port_state[1], 0x04);
    EXPECT_EQ(joystick_port_state[2], 0x04);
}

TEST_F(Joystick, KeypadUnusedWithoutAPortOnIt)
{
    // Port 1 is on a key set and 6 is no known device, so the keypad key is not taken and no port
    // changes.
    devices(JOYDEV_KEYSET1, 6);
    EXPECT_EQ(joystick_key_event(72, 1), 0);
    EXPECT_EQ(joystick_port_state[1], 0);
    EXPECT_EQ(joystick_port_state[2], 0);
}

TEST_F(Joystick, KeySets)
{
    /* Set 1 on the letters Q W E D C X Z A and Space, set 2 on digits 1-9. */
    const int set1[] = {16, 17, 18, 32, 46, 45, 44, 30, 57};
    // Entry i of each list is the key for direction i, so the two sets share no key.
    const int set2[] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < JOYSTICK_DIRECTIONS; i++) {
        ASSERT_EQ(registry_set(testutil::format("KeySet1%s", direction_names[i]).c_str(), registry_int(set1[i])), 0);
        ASSERT_EQ(registry_set(testutil::format("KeySet2%s", direction_names[i]).c_str(), registry_int(set2[i])), 0);
    }
    // The ports are crossed on purpose: set 2 drives port 1 and set 1 port 2, so a mix-up of set
    // and port numbers would show.
    devices(JOYDEV_KEYSET2, JOYDEV_KEYSET1);
    for (int i = 0; i < JOYSTICK_DIRECTIONS; i++) {
        SCOPED_TRACE(direction_names[i]);
        EXPECT_NE(joystick_key_event(set1[i], 1), 0);
        EXPECT_EQ(joystick_port_state[2], direction_bits[i]);
        EXPECT_EQ(joystick_port_state[1], 0);
        // The key of set 1 is still held here, which shows that the two ports do not disturb each
        // other.
        EXPECT_NE(joystick_key_event(set2[i], 1), 0);
        EXPECT_EQ(joystick_port_state[1], direction_bits[i]);
        EXPECT_NE(joystick_key_event(set1[i], 0), 0);
        EXPECT_NE(joystick_key_event(set2[i], 0), 0);
        EXPECT_EQ(joystick_port_state[1], 0);
        EXPECT_EQ(joystick_port_state[2], 0);
    }
    /* Keys of neither set, and the keypad with no port on it, are not used. */
    EXPECT_EQ(joystick_key_event(19, 1), 0);
    EXPECT_EQ(joystick_key_event(72, 1), 0);

    /* A set no port uses takes no key. */
    devices(JOYDEV_KEYSET2, JOYDEV_NONE);
    // The second argument is the set counted from 0: 0 goes with JOYDEV_KEYSET1 and 1 with
    // JOYDEV_KEYSET2.
    EXPECT_EQ(joystick_handle_keyset(JOYDEV_KEYSET1, 0, set1[0], 1), 0);
    EXPECT_EQ(joystick_key_event(set1[0], 1), 0);
    EXPECT_EQ(joystick_port_state[1], 0);
    EXPECT_EQ(joystick_port_state[2], 0);
    // set2[1] is the key for North, so port 1 gets 0x01.
    EXPECT_EQ(joystick_handle_keyset(JOYDEV_KEYSET2, 1, set2[1], 1), 1);
    EXPECT_EQ(joystick_port_state[1], 0x01);
}

TEST_F(Joystick, KeySetFirstMatchWinsAndEmptySetTakesCodeZero)
{
    /* Factory sets are all 0: the untranslated grey keys (code 0) hit
     * NorthWest, the first direction. */
    devices(JOYDEV_KEYSET1, JOYDEV_NONE);
    EXPECT_NE(joystick_key_event(0, 1), 0);
    EXPECT_EQ(joystick_port_state[1], 0x05);
    EXPECT_NE(joystick_key_event(0, 0), 0);
    EXPECT_EQ(joystick_port_state[1], 0);

    ASSERT_EQ(registry_set("KeySet1NorthWest", registry_int(30)), 0);
    ASSERT_EQ(registry_set("KeySet1East", registry_int(31)), 0);
    ASSERT_EQ(registry_set("KeySet1Fire", registry_int(31)), 0);
    EXPECT_NE(joystick_key_event(31, 1), 0);
    // East and Fire share code 31, but the search stops at the first match. East is direction 3
    // and Fire direction 8, so only 0x08 is set.
    EXPECT_EQ(joystick_port_state[1], 0x08);
    /* The remaining 0 entries: North comes first now. */
    EXPECT_NE(joystick_key_event(0, 1), 0);
    // East is still held, so North's 0x01 is added to its 0x08.
    EXPECT_EQ(joystick_port_state[1], 0x09);
}

/* ---------------------------------------------------------------------- */

TEST_F(Joystick, DetectReportsOnce)
{
    // The texts are compared exactly, including whether a newline ends them.
    struct {
        int present;
        const char *text;
    } cases[] = {{2, "Checking for joysticks... Two joysticks found."},
                 {1, "Checking for joysticks... One joystick found.\n"},
                 {0, "Checking for joysticks... No joysticks found.\n"}};
    for (const auto &c : cases) {
        // Each case runs in a child process, so what detection remembers in one does not reach the
        // next. Before the second call two sticks are made present: its silence then comes from
        // the repeat, not from a lack of sticks.
        EXPECT_EXIT(
            {
                FakeSticks::present = c.present;
                input_set_joystick_source(&FakeSticks::source);
                std::string first = capture_stdout([] { joystick_detect(); });
                FakeSticks::present = 2;
                std::string second = capture_stdout([] { joystick_detect(); });
                if (first != c.text || !second.empty()) {
                    // The exit status alone would not tell what was printed, so both texts go to
                    // the error output before the child fails.
                    fprintf(stderr, "first [%s] second [%s]", first.c_str(), second.c_str());
                    exit(1);
                }
                exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.present;
    }
}

TEST_F(Joystick, PollTwoSticks)
{
    FakeSticks::present = 2;
    input_set_joystick_source(&FakeSticks::source);
    // Detection asks the source for its count, so the source is set first. The capture only keeps
    // the message out of the test's output.
    capture_stdout([] { joystick_detect(); });
    devices(JOYDEV_PC1, JOYDEV_PC2);

    // A negative x is left and a negative y is up. Either button is fire, and both together set
    // the same bit: the last case is 0x01 + 0x08 + 0x10 = 0x19.
    struct {
        int x, y, buttons;
        uint8_t bits;
    } cases[] = {
        {0, 0, 0, 0x00},  {-1, 0, 0, 0x04}, {1, 0, 0, 0x08}, {0, -1, 0, 0x01},
        {0, 1, 0, 0x02},  {-1, -1, 0, 0x05}, {1, 1, 0, 0x0a}, {0, 0, INPUT_JOY_BUTTON1, 0x10},
        {0, 0, INPUT_JOY_BUTTON2, 0x10}, {1, -1, INPUT_JOY_BUTTON1 | INPUT_JOY_BUTTON2, 0x19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testutil::format("%d %d %d", c.x, c.y, c.buttons));
        FakeSticks::x[0] = c.x;
        FakeSticks::y[0] = c.y;
        FakeSticks::buttons[0] = c.buttons;
        FakeSticks::x[1] = -c.x; /* the second stick the other way round */
        FakeSticks::y[1] = -c.y;
        // The second stick has no button pressed, which is why mirrored leaves the fire bit out.
        FakeSticks::buttons[1] = 0;
        int polls = FakeSticks::polls;
        joystick_port_state[1] = 0xff; /* the whole byte is replaced */
        joystick_poll();
        // One poll of the source serves both ports.
        EXPECT_EQ(FakeSticks::polls, polls + 1);
        EXPECT_EQ(joystick_port_state[1], c.bits);
        EXPECT_EQ(joystick_port_state[2], mirrored(c.bits));
    }
}

TEST_F(Joystick, PollOneStickLeavesSecondAndOtherDevices)
{
    FakeSticks::present = 1;
    input_set_joystick_source(&FakeSticks::source);
    capture_stdout([] { joystick_detect(); });
    FakeSticks::x[0] = 1;
    // The second stick is pushed left with its button down, so reading it by mistake would change
    // the port's bits.
    FakeSticks::x[1] = -1;
    FakeSticks::buttons[1] = INPUT_JOY_BUTTON1;

    /* PC joystick 2 is not read when only one was found. */
    devices(JOYDEV_PC2, JOYDEV_PC1);
    // A value the sticks would not give, up and down together, shows that the port was left alone.
    joystick_port_state[1] = 0x03;
    joystick_poll();
    EXPECT_EQ(joystick_port_state[1], 0x03);
    EXPECT_EQ(joystick_port_state[2], 0x08);

    /* A port switched away keeps its last bits. */
    devices(JOYDEV_NUMPAD, JOYDEV_NONE);
    // If port 2 were still read, it would change from right (0x08) to left (0x04).
    FakeSticks::x[0] = -1;
    joystick_poll();
    EXPECT_EQ(joystick_port_state[2], 0x08);
    EXPECT_EQ(joystick_port_state[1], 0x03);
}

TEST_F(Joystick, PollWithoutSticksDoesNothing)
{
    FakeSticks::present = 0;
    // Other tests also count polls, so the count starts again from 0 here.
    FakeSticks::polls = 0;
    // The stick is pushed right, so a port that read it would show 0x08 instead of the 0x12 set
    // below.
    FakeSticks::x[0] = 1;
    input_set_joystick_source(&FakeSticks::source);
    capture_stdout([] { joystick_detect(); });
    devices(JOYDEV_PC1, JOYDEV_PC1);
    joystick_port_state[1] = 0x12;
    joystick_poll();
    // With no stick found, the source is not even polled, although both ports ask for PC joystick
    // 1.
    EXPECT_EQ(FakeSticks::polls, 0);
    EXPECT_EQ(joystick_port_state[1], 0x12);
    EXPECT_EQ(joystick_port_state[2], 0);
}
