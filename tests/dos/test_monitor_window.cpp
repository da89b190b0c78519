/* The monitor's console in the program's window, under a virtual X server:
 * it opens from the JAM box and from the main menu, takes commands typed
 * with xdotool, shows their output on the text screen, and leaving it
 * lets the emulation run on.  The test program runs itself under the
 * server as the "child", which writes the text screen to a file at every
 * key wait; the script types once the screen shows what it waits for. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "dos/platform/conio.h"
#include "dos/platform/textscreen.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

namespace {

const char *const CHILD_ENV = "MERO_MONITOR_WINDOW_CHILD_DIR";

std::string child_dir(void)
{
    const char *dir = std::getenv(CHILD_ENV);
    return dir != nullptr ? dir : "";
}

std::string screen_text(void)
{
    std::string text;
    for (int y = 0; y < textscreen_height(); y++) {
        std::string row;
        for (int x = 0; x < textscreen_width(); x++)
            row += static_cast<char>(textscreen_char_at(x, y));
        text += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

/* Every key wait leaves the screen for the script, once the window shows
 * the text screen and has the keyboard: a key typed while the window still
 * showed the picture would be dropped as one meant for the emulation. */
int announcing_key_source(void)
{
    if (conio_show() < 0)
        return -1;
    const std::string dir = child_dir();
    testutil::write_file(dir + "/grid.new", screen_text());
    std::rename((dir + "/grid.new").c_str(), (dir + "/grid.txt").c_str());
    return conio_getxkey();
}

/* The program: a JAM at $1100; at $2000 a store of $5A to $C100 and a
 * loop. */
constexpr uint16_t MARK = 0xc100;

void start_child_machine(void)
{
    const std::string dir = child_dir();
    testutil::write_blank_roms(dir);
    ASSERT_EQ(headless_init_windowed(dir.c_str(), (dir + "/mero.log").c_str(), nullptr), 0);
    headless_run_cycles(1000);
    textscreen_set_key_source(announcing_key_source);
    mem_ram[0x1100] = 0x02;
    const uint8_t program[] = {0xa9, 0x5a, 0x8d, 0x00, 0xc1, 0x4c, 0x05, 0x20};
    for (size_t i = 0; i < sizeof program; i++)
        mem_ram[0x2000 + i] = program[i];
    mem_ram[MARK] = 0;
}

bool marked(void *) { return mem_ram[MARK] == 0x5a; }

/* The script's helpers: the child in the background, a wait for text on
 * its screen. */
#define SCRIPT_START(test)                                                                                         \
    "D=\"$2\"\n" "MERO_MONITOR_WINDOW_CHILD_DIR=\"$D\" timeout -s KILL 60 \"$1\" --gtest_filter=" test             \
    " >\"$D/child.out\" 2>&1 &\n"                                                                                  \
    "pid=$!\n"                                                                                                     \
    "wait_for() { i=0; while ! grep -qF \"$1\" \"$D/grid.txt\" 2>/dev/null; do i=$((i+1)); "                      \
    "if [ $i -gt 600 ]; then echo \"the screen never showed $1\"; kill $pid; exit 1; fi; sleep 0.1; done; }\n"
#define SCRIPT_END "wait $pid\necho \"child status $?\"\n"

const char *const jam_script =
    SCRIPT_START("MonitorWindowChild.JamOpensTheConsole")
    "wait_for 'JAM at $1100'\n"
    "xdotool mousemove 100 100\n"
    "xdotool key m\n"
    "wait_for '(C:$1100)'\n"
    "xdotool type --delay 80 'm c000 c00f'\n"
    "xdotool key Return\n"
    "wait_for '>C:c000'\n"
    "xdotool type --delay 80 'g 200O'\n"
    "xdotool key BackSpace\n"
    "xdotool type --delay 80 '0'\n"
    "wait_for '(C:$c010) g 2000'\n"
    "xdotool key Return\n"
    SCRIPT_END;

const char *const menu_script =
    SCRIPT_START("MonitorWindowChild.MenuItemOpensTheConsole")
    "wait_for 'Monitor'\n"
    "xdotool mousemove 100 100\n"
    "xdotool key m\n"
    "wait_for '(C:$2000)'\n"
    "xdotool type --delay 80 'r'\n"
    "xdotool key Return\n"
    "wait_for 'NV-BDIZC'\n"
    "xdotool type --delay 80 'x'\n"
    "wait_for '(C:$2000) x'\n"
    "xdotool key Return\n"
    SCRIPT_END;

#define REQUIRE_X_TOOLS()                                                                                          \
    do {                                                                                                           \
        const std::string missing = xvfb::missing_tool({"Xvfb", "xdotool", "timeout"});                            \
        if (!missing.empty())                                                                                      \
            GTEST_SKIP() << missing << " is not installed: the window test needs a virtual X server "              \
                         << "(packages xvfb, xdotool)";                                                            \
    } while (0)

/* Runs the script; the last screen the child showed, after checking that
 * it passed. */
std::string run_session(const char *script)
{
    testutil::TempDir dir;
    const testutil::RunResult r = testutil::run(
        xvfb::command("800x600x24", {"sh", "-c", script, "sh", xvfb::self_path(), dir.path()}), dir.path(), {}, 90);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string child = testutil::read_file(dir.file("child.out"));
    EXPECT_NE(child.find("[  PASSED  ] 1 test."), std::string::npos) << child;
    EXPECT_NE(r.out.find("child status 0"), std::string::npos) << r.out << r.err;
    return testutil::read_file(dir.file("grid.txt"));
}

} // namespace

TEST(MonitorWindow, OpensFromTheJamBoxTakesTypedCommandsAndLeaves)
{
    REQUIRE_X_TOOLS();
    const std::string screen = run_session(jam_script);
    /* The console's screen while the last line was typed. */
    const std::string expected = "\n** Monitor\n(C:$1100) m c000 c00f\n"
                                 ">C:c000  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                                 "(C:$c010) g 2000\n";
    EXPECT_EQ(screen.substr(0, expected.size()), expected) << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 43) << "43 rows";
}

TEST(MonitorWindow, OpensFromTheMenuAndTheEmulationRunsOn)
{
    REQUIRE_X_TOOLS();
    const std::string screen = run_session(menu_script);
    EXPECT_NE(screen.find("\n** Monitor\n(C:$2000) r\n  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;2000 "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("(C:$2000) x"), std::string::npos) << screen;
}

/* The children, run by the tests above under the virtual server. */

TEST(MonitorWindowChild, JamOpensTheConsole)
{
    if (child_dir().empty())
        GTEST_SKIP() << "run by MonitorWindow.OpensFromTheJamBoxTakesTypedCommandsAndLeaves";
    start_child_machine();
    std::memset(mem_ram + 0xc000, 0, 16);
    headless_registers()->pc = 0x1100;
    ASSERT_TRUE(headless_run_until(marked, nullptr, 5000000, 100));
    /* Back in the picture. */
    EXPECT_EQ(surface_in_graphics(), 1);
}

namespace {

/* The main menu, as Esc opens it between two instructions. */
void menu_trap(uint16_t, void *) { ui_enter_menu(0); }

} // namespace

TEST(MonitorWindowChild, MenuItemOpensTheConsole)
{
    if (child_dir().empty())
        GTEST_SKIP() << "run by MonitorWindow.OpensFromTheMenuAndTheEmulationRunsOn";
    start_child_machine();
    headless_registers()->pc = 0x2000;
    interrupt_raise_trap(&maincpu_interrupt_state, menu_trap, nullptr);
    ASSERT_TRUE(headless_run_until(marked, nullptr, 5000000, 100));
    EXPECT_EQ(surface_in_graphics(), 1);
}
