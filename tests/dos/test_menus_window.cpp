/* The menus in the emulator's window, under a virtual X server, driven with
 * xdotool as a user would: quitting, saving the configuration, the reset
 * menu, a snapshot saved and loaded back, a disk attached through the file
 * selector, a program of a disk previewed and autostarted, the window
 * closed from the menus, and the frame rate in the menu's title line.  The
 * text on the screenshots is read back cell by cell with the PC font. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/platform/pcfont.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"
#include "dos/close_button.h"

namespace {

using xvfb::pixel;
using xvfb::ppm_image;
using xvfb::read_ppm;

#define REQUIRE_MENU_WINDOW_TOOLS()                                                                                \
    do {                                                                                                           \
        const std::string missing_tool = xvfb::missing_tool({"xvfb-run", "xwd", "convert", "xdotool", "timeout"}); \
        if (!missing_tool.empty())                                                                                 \
            GTEST_SKIP() << missing_tool << " is not installed: the menu window tests need a virtual X server "    \
                         << "(packages xvfb, x11-apps, imagemagick, xdotool)";                                     \
        REQUIRE_SHARED_FILE(testutil::shared_path("roms/open-roms") + "/kernal");                                  \
        if (!testutil::file_exists(PCFONT_FILE_16))                                                                \
            GTEST_SKIP() << PCFONT_FILE_16 << " is not installed (package console-setup-linux)";                   \
    } while (0)

/* Run again with this variable set, the test program presses the window's
 * close button (the session's step "close"). */
#define CLOSE_HELPER_ENV "MERO_MENU_WINDOW_PRESS_CLOSE"
#define CLOSE_HELPER_TEST "MenuWindow.ClosingTheWindowInTheMenusQuitsCleanly"

/* The session: the emulator (a copy in the test's directory, so that its
 * configuration file lands there) in the background, killed after 90
 * seconds at the latest; once it has booted, the steps given as arguments:
 * "menu" presses Esc and waits until the menu screen shows (its blue
 * background at 600,200), "closed" waits until it is gone, "key:K" and
 * "type:TEXT" type into the window, "shot:NAME" takes NAME.ppm, "wait:S"
 * sleeps, "until:COMMAND" runs the shell command in the test's directory
 * until it succeeds (60 seconds at most), "close" presses the window's
 * close button.  Then the program is given some seconds to end by itself
 * and its exit status is kept in "status". */
const char *const session_script =
    "mero=$1; roms=$2; dir=$3; self=$4; shift 4\n"
    "cd \"$dir\"\n"
    "timeout -s KILL 90 \"$mero\" -directory \"$roms\" -logfile \"$dir/mero.log\" >\"$dir/out.txt\" 2>&1 &\n"
    "pid=$!\n"
    "i=0\n"
    "while ! grep -q 'Main CPU: RESET.' \"$dir/mero.log\" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done\n"
    "sleep 2\n"
    "xdotool mousemove 100 100\n"
    "blue() { xwd -root -silent | convert xwd:- -crop 1x1+600+200 -depth 8 txt:- | grep -c '#0000AA'; }\n"
    "for step in \"$@\"; do\n"
    "  case \"$step\" in\n"
    "  menu) xdotool key Escape; i=0; while [ \"$(blue)\" != 1 ] && [ $i -lt 100 ]; do sleep 0.3; i=$((i+1)); done; sleep 0.5 ;;\n"
    "  closed) i=0; while [ \"$(blue)\" = 1 ] && [ $i -lt 100 ]; do sleep 0.3; i=$((i+1)); done ;;\n"
    "  key:*) sleep 0.7; xdotool key \"${step#key:}\" ;;\n"
    "  type:*) sleep 0.7; xdotool type --delay 200 \"${step#type:}\" ;;\n"
    "  shot:*) sleep 1; " XVFB_SHOT "\"$dir/${step#shot:}.ppm\" ;;\n"
    "  wait:*) sleep \"${step#wait:}\" ;;\n"
    "  until:*) i=0; while ! sh -c \"${step#until:}\" >/dev/null 2>&1 && [ $i -lt 200 ]; do sleep 0.3; "
    "i=$((i+1)); done ;;\n"
    "  close) sleep 0.7; " CLOSE_HELPER_ENV "=1 \"$self\" --gtest_filter=" CLOSE_HELPER_TEST
    " >\"$dir/close.txt\" 2>&1 ;;\n"
    "  esac\n"
    "done\n"
    "i=0\n"
    "while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done\n"
    "kill $pid 2>/dev/null\n"
    "wait $pid\n"
    "echo $? >\"$dir/status\"\n"
    "exit 0\n";

struct session {
    testutil::TempDir dir;
    /* The ROM folder the emulator starts with. */
    std::string roms = testutil::shared_path("roms/open-roms");
    int status = -1;
    std::string log;

    /* Runs the steps; false when the session itself could not run. */
    bool run(const std::vector<std::string> &steps)
    {
        const std::string mero = dir.file("mero");
        std::filesystem::copy_file(testutil::mero_binary(), mero);
        std::vector<std::string> argv = xvfb::command(
            "1024x768x24", {"sh", "-c", session_script, "sh", mero, roms, dir.path(), xvfb::self_path()});
        argv.insert(argv.end(), steps.begin(), steps.end());
        /* The library's sound drivers are modules it loads and unloads;
         * what they keep at exit is not ours to free. */
        const testutil::RunResult r = testutil::run(argv, dir.path(), {"ASAN_OPTIONS=detect_leaks=0"}, 240);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        log = testutil::read_file(dir.file("mero.log"));
        const std::string status_text = testutil::read_file(dir.file("status"));
        status = status_text.empty() ? -1 : std::atoi(status_text.c_str());
        return r.status == 0;
    }

    bool shot(const std::string &name, ppm_image *image) const { return read_ppm(dir.file(name + ".ppm"), image); }
};

/* The text of count cells of a row of the 80x25 text screen at the top left
 * of the screenshot: each cell is matched with the PC font's glyphs, the
 * cell's background being the colour of most of its pixels; '?' for a cell
 * that matches none. */
std::string screen_text(const ppm_image &image, int row, int column, int count)
{
    static std::vector<uint8_t> font;
    if (font.empty()) {
        font.resize(PCFONT_BYTES);
        if (pcfont_read(PCFONT_FILE_16, font.data()) != 16)
            return "(no font)";
    }
    std::string text;
    for (int c = column; c < column + count; c++) {
        std::vector<uint32_t> colours;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8; x++)
                colours.push_back(pixel(image, c * 8 + x, row * 16 + y));
        uint32_t background = colours[0];
        size_t most = 0;
        for (uint32_t candidate : colours) {
            const size_t n = static_cast<size_t>(std::count(colours.begin(), colours.end(), candidate));
            if (n > most) {
                most = n;
                background = candidate;
            }
        }
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ch++) {
            bool same = true;
            for (int y = 0; y < 16 && same; y++)
                for (int x = 0; x < 8 && same; x++)
                    same = ((font[ch * PCFONT_MAX_HEIGHT + y] & (0x80 >> x)) != 0) ==
                           (colours[static_cast<size_t>(y * 8 + x)] != background);
            if (same)
                found = static_cast<char>(ch);
        }
        text += found;
    }
    return text;
}

/* The background colour of a text cell. */
uint32_t cell_background(const ppm_image &image, int row, int column)
{
    return pixel(image, column * 8 + 7, row * 16 + 15);
}

constexpr uint32_t CYAN = 0x00AAAA, BLUE = 0x0000AA;

} // namespace

TEST(MenuWindow, ResetMenuConfigurationAndQuit)
{
    REQUIRE_MENU_WINDOW_TOOLS();
    session s;
    ASSERT_TRUE(s.run({"menu", "key:r", "shot:reset1", "key:h", "closed", "wait:1", "menu", "key:r", "shot:reset2",
                       "key:Escape", "key:c", "key:w", "shot:saved", "key:Escape", "key:q", "key:y"}));
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_NE(s.log.find("\nExiting..."), std::string::npos) << s.log;

    /* "Reset?" opens on "Not Really!", also after a hard reset. */
    for (const char *name : {"reset1", "reset2"}) {
        ppm_image image;
        ASSERT_TRUE(s.shot(name, &image)) << name;
        EXPECT_NE(screen_text(image, 9, 30, 20).find(" Reset? "), std::string::npos) << name;
        EXPECT_EQ(screen_text(image, 10, 32, 11), "Not Really!") << name;
        EXPECT_EQ(cell_background(image, 10, 32), CYAN) << name;
        EXPECT_EQ(screen_text(image, 12, 32, 15), "Do a Hard Reset") << name;
        EXPECT_NE(cell_background(image, 12, 32), CYAN) << name;
    }

    ppm_image saved;
    ASSERT_TRUE(s.shot("saved", &saved));
    EXPECT_EQ(screen_text(saved, 12, 26, 28), "Settings saved successfully.");
    const std::string config = testutil::read_file(s.dir.file("merorc"));
    EXPECT_EQ(config.find("[C64]\n"), 0u) << config;
    EXPECT_NE(config.find("\nVideoStandard=-1\n"), std::string::npos) << config;
}

TEST(MenuWindow, SnapshotSavedAsSnapBecomesSnapMsfAndLoadsBack)
{
    REQUIRE_MENU_WINDOW_TOOLS();
    session s;
    ASSERT_TRUE(s.run({"menu", "key:f", "key:w", "key:f", "type:snap", "key:Return", "key:End", "key:Return",
                       "shot:saved", "key:Escape", "key:Escape", "key:Escape", "key:Escape", "closed", "wait:1",
                       "menu", "key:f", "key:l", "type:s", "shot:selector", "key:Return", "closed", "shot:running",
                       "menu", "key:q", "key:y"}));
    EXPECT_EQ(s.status, 0) << s.log;
    struct stat st;
    ASSERT_EQ(stat(s.dir.file("snap.msf").c_str(), &st), 0) << "no snap.msf";
    EXPECT_GT(st.st_size, 65536);

    ppm_image image;
    ASSERT_TRUE(s.shot("saved", &image));
    EXPECT_EQ(screen_text(image, 12, 26, 28), "Snapshot saved successfully.");
    /* The selector lists it (after ".."), highlighted by the typed "s". */
    ASSERT_TRUE(s.shot("selector", &image));
    EXPECT_EQ(screen_text(image, 5, 4, 10), " snap.msf ");
    EXPECT_EQ(cell_background(image, 5, 5), CYAN);
    /* Loaded, the menus closed and the machine runs on. */
    ASSERT_TRUE(s.shot("running", &image));
    EXPECT_NE(pixel(image, 600, 200), BLUE);
    EXPECT_EQ(s.log.find("Cannot load snapshot"), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("Cannot save snapshot"), std::string::npos) << s.log;
}

TEST(MenuWindow, DiskAttachedThroughTheFileSelector)
{
    REQUIRE_MENU_WINDOW_TOOLS();
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 is not installed (package cc1541)";
    session s;
    const std::string program = s.dir.file("prog.prg");
    testutil::write_bytes(program, {0x01, 0x08, 0x00, 0x00});
    ASSERT_EQ(testutil::run({"cc1541", "-q", "-n", "menu test", "-f", "prog", "-w", program, s.dir.file("game.d64")})
                  .status,
              0);
    ASSERT_TRUE(s.run({"menu", "key:a", "key:8", "type:g", "key:Return", "shot:attached", "key:Escape", "key:q",
                       "key:y"}));
    EXPECT_EQ(s.status, 0) << s.log;
    const std::string image = s.dir.file("game.d64");
    EXPECT_NE(s.log.find("Unit 8: D64 disk image attached: " + image + "."), std::string::npos) << s.log;
    /* Quit detached it. */
    EXPECT_NE(s.log.find("Unit 8: D64 disk image detached: " + image + "."), std::string::npos) << s.log;
    ppm_image shot;
    ASSERT_TRUE(s.shot("attached", &shot));
    const std::string row = screen_text(shot, 6, 0, 80);
    EXPECT_NE(row.find("Drive #8:"), std::string::npos) << row;
    EXPECT_NE(row.find("game.d64"), std::string::npos) << row;
}

/* The program chosen in the image browser's preview is autostarted and
 * runs.  The free Kernal lacks the bytes the serial traps look for, so the
 * emulator starts with the tests' own Kernal; the program writes its result
 * ("MERO" and 17 x 23) to a file on unit 8, here into the disk it came
 * from, which cbmconvert reads back. */
TEST(MenuWindow, ProgramPreviewedOnADiskIsAutostartedAndRuns)
{
    REQUIRE_MENU_WINDOW_TOOLS();
    for (const char *tool : {"cc1541", "cbmconvert"})
        if (!testutil::have_program(tool))
            GTEST_SKIP() << tool << " is not installed (package " << tool << ")";
    session s;
    s.roms = s.dir.file("roms");
    ASSERT_EQ(mkdir(s.roms.c_str(), 0755), 0);
    testutil::write_blank_roms(s.roms);
    testutil::write_bytes(s.roms + "/kernal", testutil::read_bytes(testutil::asm_path("autokernal")));
    std::vector<unsigned char> program = {0x01, 0x08};
    const std::vector<unsigned char> code = testutil::read_bytes(testutil::asm_path("resultprog"));
    program.insert(program.end(), code.begin(), code.end());
    testutil::write_bytes(s.dir.file("other.prg"), {0x01, 0x08, 0x00, 0x00});
    testutil::write_bytes(s.dir.file("result.prg"), program);
    testutil::write_bytes(s.dir.file("expected"), {'M', 'E', 'R', 'O', 391 & 0xff, 391 >> 8});
    ASSERT_EQ(testutil::run({"cc1541", "-q", "-n", "menu test", "-f", "other", "-w", s.dir.file("other.prg"), "-f",
                             "result prog", "-w", s.dir.file("result.prg"), s.dir.file("game.d64")})
                  .status,
              0);
    const std::string result_written =
        "rm -rf out && mkdir out && cd out && cbmconvert -N -d ../game.d64 && cmp -s result.seq ../expected";
    ASSERT_TRUE(s.run({"menu", "key:a", "key:8", "type:g", "key:space", "shot:preview", "key:Down", "shot:chosen",
                       "key:Return", "closed", "until:" + result_written, "menu", "key:q", "key:y"}));
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_EQ(testutil::read_file(s.dir.file("out/result.seq")), "MERO\x87\x01") << s.log;
    EXPECT_NE(s.log.find("AUTOSTART: Resetting the machine to autostart 'RESULT PROG'"), std::string::npos) << s.log;
    EXPECT_NE(s.log.find("AUTOSTART: Starting program."), std::string::npos) << s.log;

    /* The browser lists both programs and the blocks free; Down moved the
     * highlight to the second. */
    ppm_image preview, chosen;
    ASSERT_TRUE(s.shot("preview", &preview));
    ASSERT_TRUE(s.shot("chosen", &chosen));
    int first = -1, blocks_free = -1;
    for (int row = 0; row < 25; row++) {
        const std::string text = screen_text(preview, row, 0, 80);
        if (first < 0 && text.find("\"OTHER") != std::string::npos)
            first = row;
        if (text.find("blocks free.") != std::string::npos)
            blocks_free = row;
    }
    ASSERT_GE(first, 0);
    EXPECT_GT(blocks_free, first);
    const std::string second = screen_text(preview, first + 1, 0, 80);
    const size_t column = second.find("\"RESULT PROG");
    ASSERT_NE(column, std::string::npos) << second;
    const int x = static_cast<int>(column);
    EXPECT_EQ(cell_background(preview, first, x), CYAN);
    EXPECT_NE(cell_background(preview, first + 1, x), CYAN);
    EXPECT_NE(cell_background(chosen, first, x), CYAN);
    EXPECT_EQ(cell_background(chosen, first + 1, x), CYAN);
}

/* The window's close button, pressed while the file selector waits for a
 * key, ends the program the orderly way: the disk attached is written back
 * and detached, "Exiting..." is logged and the status is 0. */
TEST(MenuWindow, ClosingTheWindowInTheMenusQuitsCleanly)
{
    if (std::getenv(CLOSE_HELPER_ENV) != nullptr) {
        ASSERT_TRUE(xvfb::press_close_button()) << "no window named mero";
        return;
    }
    REQUIRE_MENU_WINDOW_TOOLS();
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 is not installed (package cc1541)";
    session s;
    ASSERT_EQ(testutil::run({"cc1541", "-q", "-n", "menu test", s.dir.file("game.d64")}).status, 0);
    ASSERT_TRUE(s.run({"menu", "key:a", "key:8", "type:g", "key:Return", "key:8", "shot:selector", "close"}));
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_NE(s.log.find("\nExiting..."), std::string::npos) << s.log;
    EXPECT_NE(s.log.find("Unit 8: D64 disk image detached: " + s.dir.file("game.d64") + "."), std::string::npos)
        << s.log;
    EXPECT_NE(testutil::read_file(s.dir.file("close.txt")).find("[  PASSED  ] 1 test."), std::string::npos)
        << testutil::read_file(s.dir.file("close.txt"));
    ppm_image selector;
    ASSERT_TRUE(s.shot("selector", &selector));
    EXPECT_NE(screen_text(selector, 3, 0, 80).find(" Attach a disk image "), std::string::npos)
        << screen_text(selector, 3, 0, 80);
}

/* The title line shows the measured speed and frame rate; their ratio is
 * the video standard's frame rate (50.1 for PAL-G, 59.8 for NTSC-M), which
 * at full speed reads "59 fps" after the switch to NTSC-M. */
TEST(MenuWindow, TitleShowsTheFrameRateOfTheVideoStandard)
{
    REQUIRE_MENU_WINDOW_TOOLS();
    session s;
    ASSERT_TRUE(s.run({"wait:3", "menu", "shot:pal", "key:v", "key:i", "key:Escape", "key:Escape", "closed",
                       "wait:6", "menu", "shot:ntsc", "key:q", "key:y"}));
    EXPECT_EQ(s.status, 0) << s.log;
    const struct {
        const char *shot;
        double frames_per_second;
    } cases[] = {{"pal", 50.12}, {"ntsc", 59.83}};
    for (const auto &c : cases) {
        ppm_image image;
        ASSERT_TRUE(s.shot(c.shot, &image)) << c.shot;
        const std::string title = screen_text(image, 0, 20, 60);
        const size_t at = title.find("C64 emulator at ");
        int speed = 0, fps = 0, end = 0;
        ASSERT_TRUE(at != std::string::npos &&
                    std::sscanf(title.c_str() + at, "C64 emulator at %d%% speed, %d fps%n", &speed, &fps, &end) == 2 &&
                    at + static_cast<size_t>(end) == title.size())
            << c.shot << ": " << title;
        EXPECT_NEAR(fps, speed * c.frames_per_second / 100, 2.0) << c.shot << ": " << title;
        if (speed == 100) {
            EXPECT_EQ(fps, static_cast<int>(c.frames_per_second)) << c.shot << ": " << title;
        }
    }
}
