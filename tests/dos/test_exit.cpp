/* Ending the program on purpose: Ctrl-C, a kill, a hang-up and the window's
 * close button all take the orderly exit, so the at-exit handlers finish
 * what is being written (here a WAV recording, whose header sizes are filled
 * in only at the close) and the status is 0.  The display going away takes
 * the same exit, with a status of its own. */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <cstdlib>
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

/* The emulator recording its sound into a WAV file, with the free ROMs. */
class recording {
public:
    explicit recording(const std::vector<std::string> &extra_args, const std::vector<std::string> &extra_env = {})
    {
        std::vector<std::string> argv = {testutil::mero_binary(),
                                         "-directory",
                                         testutil::shared_path("roms/open-roms"),
                                         "-logfile",
                                         dir_.file("mero.log"),
                                         "-sounddev",
                                         "wav",
                                         "-soundarg",
                                         wav()};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        started_ = program_.start(argv, dir_.file("out.txt"), extra_env);
    }

    std::string wav() const { return dir_.file("sound.wav"); }
    std::string log() const { return testutil::read_file(dir_.file("mero.log")); }
    std::string output() const { return testutil::read_file(dir_.file("out.txt")); }

    /* Runs until the machine has started and a second of sound is in the
     * file (22050 samples of 2 bytes after the header). */
    bool wait_for_sound()
    {
        return started_ && xvfb::wait_until(
                               [&] {
                                   return log().find("Main CPU: RESET.") != std::string::npos &&
                                          testutil::read_file(wav()).size() > 44 + 2 * 22050;
                               },
                               60);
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
        recording r({"-8", disk}, {"DISPLAY=" + server.display()});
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
