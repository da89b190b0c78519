/* End to end: PSID files of the tone tune, version 1 and 2, on the CIA
 * timer and the raster interrupt, with two subtunes and flagged NTSC, played
 * by "mero -msid -console -sounddev wav" on the free ROMs.  The recording is
 * not silent, its dominant pitch is the tune's note at the clock rate the
 * tune asks for, and Debian's sidplayfp hears the same file at the same
 * pitch. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "psid_fixture.h"
#include "sound/pitch.h"
#include "support/testutil.h"

extern char **environ;

using namespace psidfix;
using testutil::TempDir;

namespace {

constexpr int RATE = 44100;
constexpr double PAL_CLOCK = 985248, NTSC_CLOCK = 1022730;

double note(int song, double clock) { return TONE_FREQUENCY[song] * clock / 16777216.0; }

struct PlayCase {
    const char *name;
    Header header;
    bool load_address_in_data;
    std::vector<std::string> mero_args;
    std::vector<std::string> sidplayfp_args;
    double pitch;
    const char *log_line;
};
void PrintTo(const PlayCase &c, std::ostream *os) { *os << c.name; }

Header cia_v1()
{
    Header h;
    h.version = 1;
    h.speed = 1;
    return h;
}

Header raster_v2_load_in_data()
{
    Header h;
    h.load = 0;
    h.init = 0;
    return h;
}

Header two_songs()
{
    Header h;
    h.tunes = 2;
    h.default_tune = 1;
    h.speed = 2;
    return h;
}

Header ntsc()
{
    Header h;
    h.flags = 2 << 2;
    return h;
}

const PlayCase play_cases[] = {
    {"CiaTimerVersion1", cia_v1(), false, {}, {}, note(0, PAL_CLOCK), "Msid: Using CIA 1 interrupt"},
    {"RasterVersion2", raster_v2_load_in_data(), true, {}, {}, note(0, PAL_CLOCK), "Msid: Using VICII interrupt"},
    {"SecondSubtune", two_songs(), false, {"-tune", "2"}, {"-o2"}, note(1, PAL_CLOCK),
     "Msid: Playing tune 2 out of 2 (default=1)"},
    {"SubtuneOutOfRange", two_songs(), false, {"-tune", "5"}, {}, note(0, PAL_CLOCK), "Msid: Warning - Tune out of range."},
    {"NtscFlagged", ntsc(), false, {}, {}, note(0, NTSC_CLOCK), "Msid: Using NTSC sync"},
    {"NtscFlaggedKeptPal", ntsc(), false, {"-keepenv"}, {"-vpf"}, note(0, PAL_CLOCK), "Msid: Using PAL sync"},
};

off_t file_size(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_size : 0;
}

/* Runs the program until the WAVE file holds the given seconds of sound;
 * it plays on forever, so it is stopped then.  False when it ended or the
 * deadline passed first. */
bool record_until(const std::vector<std::string> &argv, const std::string &wav, double seconds)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;

    const off_t wanted = 44 + static_cast<off_t>(seconds * RATE) * 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    bool recorded = false, ended = false;
    while (!recorded && !ended && std::chrono::steady_clock::now() < deadline) {
        int status;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        recorded = file_size(wav) >= wanted;
        if (!recorded && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return recorded;
}

/* The pitch of one second of the recording from its second second on;
 * peak is its largest excursion from the mean. */
double pitch_of(const std::string &wav, double *peak)
{
    const std::vector<double> s = pitch::wav_samples(testutil::read_bytes(wav), RATE, RATE);
    *peak = 0;
    for (double v : s)
        *peak = std::fmax(*peak, std::fabs(v));
    return s.size() == RATE ? pitch::dominant_frequency(s, RATE) : 0;
}

class PsidPlayback : public ::testing::TestWithParam<PlayCase> {
protected:
    TempDir dir;
};

TEST_P(PsidPlayback, PlaysTheTunesNote)
{
    const PlayCase &c = GetParam();
    const std::string roms = testutil::shared_path("roms/open-roms");
    REQUIRE_SHARED_FILE(roms + "/kernal");
    Bytes data = tone_data();
    if (c.load_address_in_data)
        data.insert(data.begin(), {static_cast<uint8_t>(TONE_LOAD), static_cast<uint8_t>(TONE_LOAD >> 8)});
    const std::string tune = dir.file("tone.sid"), wav = dir.file("out.wav"), log = dir.file("mero.log");
    testutil::write_bytes(tune, psid_file(c.header, data));

    std::vector<std::string> argv = {testutil::mero_binary(), "-msid", "-console", "-directory", roms, "-logfile", log,
                                     "-sounddev", "wav", "-soundarg", wav};
    argv.insert(argv.end(), c.mero_args.begin(), c.mero_args.end());
    argv.push_back(tune);
    ASSERT_TRUE(record_until(argv, wav, 2.5)) << testutil::read_file(log);
    const std::string text = testutil::read_file(log);
    EXPECT_NE(text.find(std::string(c.log_line) + "\n"), std::string::npos) << text;

    double peak;
    const double heard = pitch_of(wav, &peak);
    EXPECT_GT(peak, 1000) << "the tune is audible";
    EXPECT_NEAR(heard, c.pitch, 1.0);

    if (!testutil::have_program("sidplayfp"))
        GTEST_SKIP() << "sidplayfp is not installed (scripts/install-deps.sh installs it)";
    const std::string reference = dir.file("sidplayfp.wav");
    std::vector<std::string> sidplayfp = {"sidplayfp", "-q", "-m", "-t3", "-w" + reference};
    sidplayfp.insert(sidplayfp.end(), c.sidplayfp_args.begin(), c.sidplayfp_args.end());
    sidplayfp.push_back(tune);
    const testutil::RunResult r = testutil::run(sidplayfp, dir.path(), {}, 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    double reference_peak;
    const double expected = pitch_of(reference, &reference_peak);
    EXPECT_GT(reference_peak, 1000);
    EXPECT_NEAR(heard, expected, expected * 0.01) << "mero and sidplayfp agree within 1 %";
}

INSTANTIATE_TEST_SUITE_P(Tunes, PsidPlayback, ::testing::ValuesIn(play_cases),
                         [](const ::testing::TestParamInfo<PlayCase> &info) { return std::string(info.param.name); });

} // namespace
