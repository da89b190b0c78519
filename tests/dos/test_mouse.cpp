/* The PC mouse as a 1351: the "Mouse" resource and options, the set-up
 * messages, the buttons on control port 1 and the position the SID's
 * potentiometer registers read, through a fake mouse source. */
#include "dos/mouse.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cmdline.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/platform/input.h"
#include "support/testutil.h"

namespace {

int get_int(const char *name)
{
    registry_value value = -1;
    EXPECT_EQ(registry_get(name, &value), 0) << name;
    return registry_as_int(value);
}

/* A mouse whose driver installs or not, and whose movement the test sets. */
struct FakeMouse {
    static int install_result;
    static input_mouse_callback callback;
    static int dx, dy, fetches;
    static int install() { return install_result; }
    static void set_callback(input_mouse_callback cb) { callback = cb; }
    static void get_mickeys(int *x, int *y)
    {
        *x = dx;
        *y = dy;
        dx = dy = 0;
        fetches++;
    }
    /* The driver reports a movement. */
    static void move(int x, int y)
    {
        dx += x;
        dy += y;
        if (callback)
            callback(INPUT_MOUSE_MOVE);
    }
    static const mouse_source source;
};
int FakeMouse::install_result;
input_mouse_callback FakeMouse::callback;
int FakeMouse::dx, FakeMouse::dy, FakeMouse::fetches;
const mouse_source FakeMouse::source = {FakeMouse::install, FakeMouse::set_callback, FakeMouse::get_mickeys};

class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        input_set_mouse_source(&FakeMouse::source);
        ASSERT_EQ(testutil::open_log_file(dir.file("log"), [] { return mouse_add_resources(); }), 0);
    }
    void TearDown() override { input_set_mouse_source(nullptr); }

    /* Set up with a mouse driver present and "Mouse" on. */
    void available_and_on()
    {
        FakeMouse::install_result = 0;
        ASSERT_EQ(mouse_setup(), 0);
        ASSERT_EQ(registry_set("Mouse", registry_int(1)), 0);
        ASSERT_EQ(FakeMouse::callback, &mouse_button_callback);
    }

    testutil::TempDir dir;
};

} // namespace

TEST_F(Mouse, ResourceAndOptions)
{
    EXPECT_EQ(get_int("Mouse"), 0);
    EXPECT_EQ(mouse_is_enabled(), 0);
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(mouse_add_options(), 0);
    char prog[] = "mero", o1[] = "-mouse", a1[] = "1", o2[] = "+mouse";
    char *argv[] = {prog, o1, a1, nullptr};
    int argc = 3;
    ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
    EXPECT_EQ(get_int("Mouse"), 1);
    EXPECT_EQ(mouse_is_enabled(), 1);
    char *argv2[] = {prog, o2, nullptr};
    argc = 2;
    ASSERT_EQ(cmdline_process_args(&argc, argv2), 0);
    EXPECT_EQ(get_int("Mouse"), 0);

    char *help = cmdline_options_string();
    ASSERT_NE(help, nullptr);
    std::string text = help;
    free(help);
    EXPECT_NE(text.find("Enable emulation of the 1351 proportional mouse"), std::string::npos);
    EXPECT_NE(text.find("Disable emulation of the 1351 proportional mouse"), std::string::npos);
}

TEST_F(Mouse, SetupFailure)
{
    FakeMouse::install_result = -1;
    ASSERT_EQ(registry_set("Mouse", registry_int(1)), 0);
    EXPECT_EQ(mouse_setup(), -1);
    EXPECT_EQ(FakeMouse::callback, nullptr);
    EXPECT_EQ(testutil::read_file(dir.file("log")),
              "Attempting to initialize the mouse driver... \nMouse initialization failed!\n");
    /* Without a driver the pots read 0xFF and the setter installs nothing. */
    EXPECT_EQ(mouse_read_pot(0x19), 0xff);
    EXPECT_EQ(mouse_read_pot(0x1a), 0xff);
    ASSERT_EQ(registry_set("Mouse", registry_int(1)), 0);
    EXPECT_EQ(FakeMouse::callback, nullptr);
}

TEST_F(Mouse, NoMouseByDefault)
{
    input_set_mouse_source(nullptr);
    EXPECT_EQ(mouse_setup(), -1);
    EXPECT_EQ(mouse_read_pot(0x19), 0xff);
}

TEST_F(Mouse, SetupSuccessAndSetterInstallsCallback)
{
    FakeMouse::install_result = 0;
    EXPECT_EQ(mouse_setup(), 0);
    EXPECT_EQ(testutil::read_file(dir.file("log")),
              "Attempting to initialize the mouse driver... \nMouse is available.\n");
    EXPECT_EQ(FakeMouse::callback, nullptr); /* "Mouse" is off */
    ASSERT_EQ(registry_set("Mouse", registry_int(1)), 0);
    EXPECT_EQ(FakeMouse::callback, &mouse_button_callback);
    ASSERT_EQ(registry_set("Mouse", registry_int(0)), 0);
    EXPECT_EQ(FakeMouse::callback, nullptr);

    /* Set up with "Mouse" already on: the callback comes at once. */
    ASSERT_EQ(registry_set("Mouse", registry_int(1)), 0);
    FakeMouse::callback = nullptr;
    EXPECT_EQ(mouse_setup(), 0);
    EXPECT_EQ(FakeMouse::callback, &mouse_button_callback);
}

TEST_F(Mouse, ButtonsOnPortOne)
{
    available_and_on();
    struct {
        int flags;
        uint8_t port1;
    } steps[] = {
        {INPUT_MOUSE_LEFT_DOWN, 0x10},
        {INPUT_MOUSE_RIGHT_DOWN, 0x11},
        {INPUT_MOUSE_LEFT_UP, 0x01},
        {INPUT_MOUSE_MOVE, 0x01},
        {INPUT_MOUSE_RIGHT_UP, 0x00},
        /* Up comes before down in one event. */
        {INPUT_MOUSE_LEFT_UP | INPUT_MOUSE_LEFT_DOWN | INPUT_MOUSE_RIGHT_UP | INPUT_MOUSE_RIGHT_DOWN, 0x11},
    };
    joystick_port_state[2] = 0x0a;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.flags);
        FakeMouse::callback(s.flags);
        EXPECT_EQ(joystick_port_state[1], s.port1);
        EXPECT_EQ(joystick_port_state[2], 0x0a);
    }
    /* Other bits of port 1 stay as they are. */
    joystick_port_state[1] = 0x0c;
    FakeMouse::callback(INPUT_MOUSE_LEFT_DOWN);
    EXPECT_EQ(joystick_port_state[1], 0x1c);
    FakeMouse::callback(INPUT_MOUSE_LEFT_UP);
    EXPECT_EQ(joystick_port_state[1], 0x0c);
}

TEST_F(Mouse, MovementIntoPotValues)
{
    available_and_on();
    /* At rest: X counter 0, Y counter 0. */
    EXPECT_EQ(mouse_read_pot(0x19), 0x00);
    EXPECT_EQ(mouse_read_pot(0x1a), 0x7e);
    EXPECT_EQ(FakeMouse::fetches, 0); /* nothing fetched without movement */

    /* The counters each move leaves, and what the pots show of them. */
    struct {
        int dx, dy;
        int x, y;
    } moves[] = {
        {30, 0, 10, 0},    /* a third of the mickeys */
        {2, 2, 10, 0},     /* truncated */
        {7, -9, 12, 253},  /* Y wraps below 0 */
        {-40, 6, 255, 255}, /* -13: X wraps below 0 */
        {-5, -5, 254, 254}, /* -5 / 3 is -1, toward zero */
        {600, 0, 198, 254}, /* X wraps above 255 */
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(testutil::format("%d %d", m.dx, m.dy));
        FakeMouse::move(m.dx, m.dy);
        EXPECT_EQ(mouse_read_pot(0x19), (m.x >> 1) & 0x7e);
        EXPECT_EQ(mouse_read_pot(0x1a), ((255 - m.y) >> 1) & 0x7e);
    }
    /* Two concrete readings: X 198 is 0x62, Y 254 shows as 0. */
    EXPECT_EQ(mouse_read_pot(0x19), 0x62);
    EXPECT_EQ(mouse_read_pot(0x1a), 0x00);
    EXPECT_EQ(FakeMouse::fetches, 6); /* one fetch per movement */

    /* With "Mouse" off the callback is gone: movement is not noticed. */
    ASSERT_EQ(registry_set("Mouse", registry_int(0)), 0);
    FakeMouse::move(300, 0);
    EXPECT_EQ(mouse_read_pot(0x19), 0x62);
}
