/* Ending the program on purpose: Ctrl-C, a kill, a hang-up and the window's
 * close button all take the orderly exit, so the at-exit handlers finish
 * what is being written (here a WAV recording, whose header sizes are filled
 * in only at the close) and the status is 0.  The display going away takes
 * the same exit, with a status of its own. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dos/close_button.h"
#include "dos/ui.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

namespace {

uint32_t le32(const std::string &data, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

/* The processor time the process has used so far, in seconds. */
double cpu_seconds(pid_t pid)
{
    const std::string stat = testutil::read_file(testutil::format("/proc/%d/stat", static_cast<int>(pid)));
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    /* After the name come the fields from the state (3) on; utime and
     * stime are fields 14 and 15. */
    std::istringstream fields(stat.substr(name_end + 2));
    std::string skipped;
    for (int field = 3; field < 14; field++)
        fields >> skipped;
    unsigned long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* The emulator recording its sound into a WAV file, with the free ROMs,
 * logging into a file of its own or, with log "-", onto its standard
 * output, which goes to output (a file of its own when empty). */
class recording {
public:
    explicit recording(const std::vector<std::string> &extra_args, const std::string &log = "",
                       const std::string &output = "", const std::vector<std::string> &extra_env = {})
        : log_(log.empty() ? dir_.file("mero.log") : log), output_(output.empty() ? dir_.file("out.txt") : output)
    {
        std::vector<std::string> argv = {testutil::mero_binary(),
                                         "-directory",
                                         testutil::shared_path("roms/open-roms"),
                                         "-logfile",
                                         log_,
                                         "-sounddev",
                                         "wav",
                                         "-soundarg",
                                         wav()};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        started_ = program_.start(argv, output_, extra_env);
    }

    std::string wav() const { return dir_.file("sound.wav"); }
    std::string log() const { return log_ == "-" ? std::string() : testutil::read_file(log_); }
    std::string output() const { return testutil::read_file(output_); }
    pid_t pid() const { return program_.pid(); }

    /* Runs until the machine has started and a second of sound is in the
     * file (22050 samples of 2 bytes after the header). */
    bool wait_for_sound()
    {
        return started_ && xvfb::wait_until(
                               [&] {
                                   return (log_ == "-" || log().find("Main CPU: RESET.") != std::string::npos) &&
                                          testutil::read_file(wav()).size() > 44 + 2 * 22050;
                               },
                               60);
    }

    bool wait_for_log(const std::function<bool(const std::string &)> &condition)
    {
        return started_ && xvfb::wait_until([&] { return condition(log()); }, 60);
    }

    int stop(int signum) { return program_.stop(signum, 60); }
    int wait() { return program_.wait(60); }

    /* The finished file's two sizes agree with its length, and soxi (when
     * installed) reads the length the data holds. */
    void expect_finished_wav() const
    {
        const std::string data = testutil::read_file(wav());
        ASSERT_GT(data.size(), 44u + 2 * 22050);
        EXPECT_EQ(le32(data, 4), data.size() - 8) << "RIFF size";
        EXPECT_EQ(le32(data, 40), data.size() - 44) << "data size";
        if (!testutil::have_program("soxi"))
            return;
        const testutil::RunResult samples = testutil::run({"soxi", "-s", wav()});
        ASSERT_EQ(0, samples.status) << samples.err;
        const unsigned long channels = static_cast<unsigned char>(data[22]);
        EXPECT_EQ(std::stoul(samples.out) * 2 * channels, data.size() - 44) << samples.out;
    }

private:
    testutil::TempDir dir_;
    std::string log_;
    std::string output_;
    xvfb::background_program program_;
    bool started_ = false;
};

} // namespace

/* In console mode, without a window: each of the three signals. */
TEST(OrderlyExit, InterruptTerminateAndHangUpFinishTheRecording)
{
    for (int signum : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testutil::format("signal %d", signum));
        recording r({"-console"});
        ASSERT_TRUE(r.wait_for_sound()) << r.log();
        EXPECT_EQ(0, r.stop(signum)) << r.log();
        EXPECT_NE(std::string::npos, r.log().find("\nExiting...")) << r.log();
        r.expect_finished_wav();
    }
}

/* The log on a pipe whose reader goes away after two lines (as with
 * "| head -2"): the writes fail, the program goes on and a signal still
 * ends it through the orderly exit. */
TEST(OrderlyExit, ALogPipeWithoutReaderLeavesTheExitOrderly)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    recording r({"-console"}, "-", testutil::format("/dev/fd/%d", fds[1]));
    close(fds[1]);
    std::string head;
    char c;
    while (std::count(head.begin(), head.end(), '\n') < 2 && read(fds[0], &c, 1) == 1)
        head += c;
    close(fds[0]);
    EXPECT_EQ(0u, head.find("*** MERO Version")) << head;
    ASSERT_TRUE(r.wait_for_sound());
    EXPECT_EQ(0, r.stop(SIGTERM));
    r.expect_finished_wav();
}

/* A cartridge that jams at once after every reset: no frame ever
 * completes, yet each signal ends it in order, and the log, which would
 * repeat the JAM and the reset for ever, stays a few kilobytes. */
TEST(OrderlyExit, SignalsEndAJamAfterEveryReset)
{
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(testutil::format("signal %d", signum));
        testutil::TempDir dir;
        /* Cold start vector $8009, "CBM80", JAM. */
        std::vector<unsigned char> cart(8192, 0);
        const unsigned char start[] = {0x09, 0x80, 0x09, 0x80, 0xc3, 0xc2, 0xcd, 0x38, 0x30, 0x02};
        std::copy(std::begin(start), std::end(start), cart.begin());
        testutil::write_bytes(dir.file("jam.bin"), cart);
        recording r({"-console", "-cart8", dir.file("jam.bin")});

        const std::string jam = "Main CPU: JAM at $8009";
        ASSERT_TRUE(r.wait_for_log([&](const std::string &log) {
            const size_t first = log.find(jam);
            return first != std::string::npos && log.find(jam, first + 1) != std::string::npos;
        })) << r.log();
        /* A second of the loop: many thousand rounds. */
        const double begun = cpu_seconds(r.pid());
        ASSERT_TRUE(xvfb::wait_until([&] { return cpu_seconds(r.pid()) >= begun + 1; }, 60));
        EXPECT_EQ(0, r.stop(signum));
        const std::string log = r.log();
        EXPECT_LT(log.size(), 8192u);
        EXPECT_NE(std::string::npos, log.find("Last 2 lines repeated")) << log;
        EXPECT_NE(std::string::npos, log.find("\nExiting...")) << log;
    }
}

namespace {

const char *const inner_variable = "MERO_EXIT_TEST_INNER";

} // namespace

TEST(OrderlyExit, CloseButtonFinishesTheRecording)
{
    if (getenv(inner_variable) == nullptr) {
        const std::string missing = xvfb::missing_tool({"Xvfb", "xwd", "convert"});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed: the test needs a virtual X server (package xvfb)";
        xvfb::run_test_under_x("640x480x24", "OrderlyExit.CloseButtonFinishesTheRecording", inner_variable);
        return;
    }
    recording r({});
    ASSERT_TRUE(r.wait_for_sound()) << r.log();
    ASSERT_TRUE(xvfb::press_close_button()) << "no window named mero";
    EXPECT_EQ(0, r.wait()) << r.log();
    EXPECT_NE(std::string::npos, r.log().find("\nExiting...")) << r.log();
    r.expect_finished_wav();
}

/* The X server going away under a running window (the session ends, a
 * forwarded connection drops): the program ends through the orderly exit
 * all the same, on its own, with the status that says why.  The recording
 * is finished and the disk detached; nothing crashed or hung.  Six rounds:
 * the loss meets the library's input thread first or the emulation thread
 * drawing, as it comes. */
TEST(OrderlyExit, LostDisplayEndsTheProgramInOrder)
{
    if (!testutil::have_program("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed: the test needs a virtual X server (package xvfb)";
    for (int round = 1; round <= 6; round++) {
        SCOPED_TRACE(testutil::format("round %d", round));
        xvfb::private_server server;
        ASSERT_TRUE(server.start("640x480x24")) << server.output();
        testutil::TempDir disk_dir;
        const std::string disk = disk_dir.file("disk.d64");
        testutil::write_bytes(disk, testutil::read_bytes(testutil::shared_path("testdata/media/testdisk.d64")));
        recording r({"-8", disk}, "", "", {"DISPLAY=" + server.display()});
        ASSERT_TRUE(r.wait_for_sound()) << r.log();
        ASSERT_TRUE(server.stop());
        EXPECT_EQ(UI_EXIT_DISPLAY_LOST, r.wait()) << r.log() << r.output();
        const std::string log = r.log();
        EXPECT_NE(std::string::npos, log.find("\nThe display was lost (the connection to the X server broke).\n"))
            << log;
        EXPECT_NE(std::string::npos, log.find("\nExiting...")) << log;
        EXPECT_NE(std::string::npos, log.find("Unit 8: D64 disk image detached")) << log;
        EXPECT_EQ(std::string::npos, r.output().find("Received signal")) << r.output();
        r.expect_finished_wav();
    }
}
