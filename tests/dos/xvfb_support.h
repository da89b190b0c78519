/* What the window tests share: the virtual X server they run under, the
 * tools they need there, and the screenshots they read back as binary PPM
 * files. */
#ifndef MERO_TESTS_DOS_XVFB_SUPPORT_H
#define MERO_TESTS_DOS_XVFB_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testutil.h"

/* The shell command that writes a screenshot of the whole virtual screen to
 * the PPM file named right after it, e.g. XVFB_SHOT "\"$4\"\n". */
#define XVFB_SHOT "xwd -root -silent | convert xwd:- -strip -depth 8 ppm:"

/* The end of a session script: the program started in the background as
 * $pid is stopped and waited for. */
#define XVFB_STOP_PROGRAM                                                                                          \
    "kill $pid 2>/dev/null\n"                                                                                      \
    "wait $pid 2>/dev/null\n"                                                                                      \
    "exit 0\n"

namespace xvfb {

struct ppm_image {
    int width = 0, height = 0;
    std::string pixels; /* RGB, 3 bytes a pixel */
};

/* A binary PPM with 255 as its largest value; false when it is not one. */
inline bool read_ppm(const std::string &name, ppm_image *image)
{
    const std::string data = testutil::read_file(name);
    int maxval = 0, consumed = 0;
    if (sscanf(data.c_str(), "P6 %d %d %d%n", &image->width, &image->height, &maxval, &consumed) != 3 ||
        maxval != 255 || image->width <= 0 || image->height <= 0)
        return false;
    const size_t size = static_cast<size_t>(image->width) * image->height * 3;
    const size_t start = static_cast<size_t>(consumed) + 1; /* one white-space byte after the header */
    if (data.size() < start + size)
        return false;
    image->pixels = data.substr(start, size);
    return true;
}

/* The pixel at (x, y) as 0xRRGGBB. */
inline uint32_t pixel(const ppm_image &image, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    const auto *p = reinterpret_cast<const unsigned char *>(image.pixels.data() + at);
    return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

/* The first of the tools not found along PATH; empty when all are there. */
inline std::string missing_tool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools)
        if (!testutil::have_program(tool))
            return tool;
    return "";
}

/* The path of this test program, to run it again as a child; empty when
 * it cannot be read. */
inline std::string self_path(void)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    return self;
}

/* The shell program that runs a command under a virtual X server of its
 * own: $1 is the screen, the command follows.  Tests run in parallel, and
 * searching for a free server number from outside races with the others
 * (two take the same number, or the search gives up and the command runs
 * without a server); the server picks a free number itself and tells it
 * once it accepts connections.  The command's exit status is the
 * program's. */
#define XVFB_PRIVATE_SERVER                                                                                        \
    "d=$(mktemp -d) || exit 1\n"                                                                                   \
    "Xvfb -displayfd 3 -nolisten tcp -screen 0 \"$1\" 3>\"$d/display\" 2>\"$d/log\" &\n"                           \
    "server=$!\n"                                                                                                  \
    "shift\n"                                                                                                      \
    "i=0\n"                                                                                                        \
    "while ! grep -q '[0-9]' \"$d/display\"; do\n"                                                                 \
    "  i=$((i+1))\n"                                                                                               \
    "  if [ $i -gt 1200 ] || ! kill -0 $server 2>/dev/null; then\n"                                                \
    "    echo 'the virtual X server did not start:' >&2; cat \"$d/log\" >&2\n"                                     \
    "    kill $server 2>/dev/null; rm -r \"$d\"; exit 1\n"                                                         \
    "  fi\n"                                                                                                       \
    "  sleep 0.1\n"                                                                                                \
    "done\n"                                                                                                       \
    "DISPLAY=:$(cat \"$d/display\") \"$@\"\n"                                                                      \
    "status=$?\n"                                                                                                  \
    "kill $server; wait $server\n"                                                                                 \
    "rm -r \"$d\"\n"                                                                                               \
    "exit $status\n"

/* The command line that runs `command` under a virtual X server of its own
 * whose screen is `screen` ("WIDTHxHEIGHTxDEPTH"). */
inline std::vector<std::string> command(const char *screen, std::initializer_list<std::string> command)
{
    std::vector<std::string> argv = {"sh", "-c", XVFB_PRIVATE_SERVER, "sh", screen};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

/* Runs this test program again for the one test named, with
 * `inner_variable`=1 in its environment: under a virtual X server whose
 * screen is `screen`, or without one when `screen` is null (the child
 * starts its own); a test failure when the child did not pass. */
inline void run_test_under_x(const char *screen, const char *test_name, const char *inner_variable)
{
    const std::string self = self_path();
    ASSERT_FALSE(self.empty());
    testutil::TempDir dir;
    const std::initializer_list<std::string> child = {self, std::string("--gtest_filter=") + test_name};
    const testutil::RunResult r = testutil::run(screen != nullptr ? command(screen, child) : std::vector(child),
                                                dir.path(), {std::string(inner_variable) + "=1"}, 240);
    /* A test the child skipped (a mode the server refuses) is skipped here
     * as well, with the child's reason. */
    if (r.status == 0 && r.out.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped under the virtual server:\n" << r.out;
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test.")) << r.out << r.err;
}

/* Polls the condition every tenth of a second until it holds (true) or the
 * seconds have passed (false).  Generous deadlines: a loaded machine is
 * slow, but a condition is all that is waited for. */
inline bool wait_until(const std::function<bool()> &condition, double seconds)
{
    return testutil::wait_until(condition, seconds, 0.1);
}

/* A screenshot of the whole virtual screen; false when none could be had. */
inline bool screenshot(const std::string &file, ppm_image *image)
{
    testutil::run({"sh", "-c", XVFB_SHOT "\"$1\"", "sh", file});
    return read_ppm(file, image);
}

/* A program started in the background with an argument vector (no shell),
 * its standard output and error going to a file.  Killed when the object
 * goes away while it still runs. */
class background_program {
public:
    background_program() = default;
    background_program(const background_program &) = delete;
    background_program &operator=(const background_program &) = delete;
    ~background_program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::vector<std::string> &argv, const std::string &output,
               const std::vector<std::string> &extra_env = {})
    {
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0)
                _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            testutil::exec_child(argv, extra_env);
        }
        return true;
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /* Waits for the program to end: its exit status, -2 when a signal
     * ended it, -1 when it still runs after the seconds (it is left
     * running). */
    int wait(double seconds)
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    /* Sends the signal, then waits as wait does. */
    int stop(int signum, double seconds)
    {
        if (pid_ > 0)
            kill(pid_, signum);
        return wait(seconds);
    }

private:
    pid_t pid_ = -1;
};

/* A virtual X server of the test's own, to be stopped while a program uses
 * it.  The server picks a free display number itself (tests run in
 * parallel) and tells it once it accepts connections. */
class private_server {
public:
    private_server() = default;
    private_server(const private_server &) = delete;
    private_server &operator=(const private_server &) = delete;

    /* Starts the server with a screen of "WIDTHxHEIGHTxDEPTH"; false when it
     * did not come up within a generous deadline. */
    bool start(const char *screen)
    {
        if (!server_.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen},
                           dir_.file("server.txt")))
            return false;
        return wait_until([&] { return !(display_ = announced_display()).empty(); }, 120);
    }

    /* ":N", or empty before the server is up. */
    const std::string &display() const { return display_; }
    /* What the server wrote, for a failure message. */
    std::string output() const { return testutil::read_file(dir_.file("server.txt")); }

    /* Ends the server as a terminated X session does: every client loses
     * its connection.  True when it ended. */
    bool stop() { return server_.stop(SIGTERM, 60) != -1; }

private:
    /* The number the server writes on a line of its own when it is ready
     * (its other output are messages). */
    std::string announced_display() const
    {
        const std::string text = output();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                return "";
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return ":" + line;
            start = end + 1;
        }
        return "";
    }

    testutil::TempDir dir_;
    background_program server_;
    std::string display_;
};

/* A handler for the Allegro layer's news of a lost display (or an X
 * error): how often it was told, and the last reason. */
namespace display_losses {
inline std::atomic<int> told;
inline std::atomic<const char *> reason;
inline void note(const char *why)
{
    reason.store(why);
    told.fetch_add(1);
}
} // namespace display_losses

/* The text of a C64 screen in the window at the top left, read back from a
 * screenshot: each 8 x 8 cell (scaled by the window's factor) is compared
 * with the glyphs of the character ROM's upper-case set; pixels other than
 * the background colour are the glyph's set pixels.  Letters come back in
 * lower case (as they were typed), other screen codes 32-63 as their ASCII
 * characters, an unknown cell as '~'. */
class c64_screen_reader {
public:
    explicit c64_screen_reader(const std::string &chargen_file) : rom_(testutil::read_bytes(chargen_file)) {}

    bool usable() const { return rom_.size() >= 2048; }

    std::string row(const ppm_image &image, int row, int scale, uint32_t background) const
    {
        std::string text;
        for (int column = 0; column < 40; column++)
            text += cell(image, column, row, scale, background);
        return text;
    }

    /* The first row that begins with the text, or -1. */
    int find_row(const ppm_image &image, const std::string &text, int scale, uint32_t background) const
    {
        for (int r = 0; r < 25; r++)
            if (row(image, r, scale, background).compare(0, text.size(), text) == 0)
                return r;
        return -1;
    }

private:
    char cell(const ppm_image &image, int column, int row, int scale, uint32_t background) const
    {
        uint8_t bits[8];
        for (int y = 0; y < 8; y++) {
            bits[y] = 0;
            for (int x = 0; x < 8; x++) {
                const int px = (column * 8 + x) * scale, py = (row * 8 + y) * scale;
                if (px >= image.width || py >= image.height)
                    return '~';
                if (pixel(image, px, py) != background)
                    bits[y] |= static_cast<uint8_t>(0x80 >> x);
            }
        }
        for (int code = 0; code < 64; code++)
            if (memcmp(bits, rom_.data() + code * 8, 8) == 0)
                return code == 0 ? '@' : code < 27 ? static_cast<char>('a' + code - 1) : code < 32 ? '~'
                                                                                          : static_cast<char>(code);
        return '~';
    }

    std::vector<unsigned char> rom_;
};

} // namespace xvfb

#endif
