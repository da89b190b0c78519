/* End to end: a program of our own plays a steady tone on the headless
 * machine with sound recorded by the "wav" device; the file is a valid WAVE
 * file of the expected rate and length whose dominant frequency is the one
 * the SID's frequency register gives, with the own engine and with reSID. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "sound/pitch.h"
#include "sound/sound.h"
#include "support/testutil.h"

using pitch::crossing_frequency;
using pitch::dominant_frequency;
using testutil::TempDir;

namespace {

constexpr uint16_t PROGRAM = 0xc000;
// The program sets this byte to 1 once the tone is playing, which gives the test a fixed point in
// time.
constexpr uint16_t READY = 0xc100;
constexpr double PAL_CLOCK = 985248.0;
// Must agree with what the tone program stores in the SID. It gives 7382 * 985248 / 2^24, about
// 433.5 Hz.
constexpr int FREQUENCY_REGISTER = 0x1cd6;
constexpr int RATE = 44100;

struct EngineCase {
    const char *name;
    int use_resid;
};
// Found by GoogleTest through its name and argument, so that messages show the engine's name and
// not the raw bytes of the struct.
void PrintTo(const EngineCase &c, std::ostream *os) { *os << c.name; }

uint32_t le32(const std::vector<unsigned char> &b, size_t at)
{
    // The top byte is made unsigned before the shift, because a value of 0x80 or more moved up by
    // 24 bits does not fit in an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
unsigned le16(const std::vector<unsigned char> &b, size_t at) { return b[at] | b[at + 1] << 8; }

class SidWav : public ::testing::TestWithParam<EngineCase> {
protected:
    TempDir dir;
};

} // namespace

TEST_P(SidWav, ToneIsRecordedAtItsFrequency)
{
    const std::string roms = testutil::shared_path("roms/open-roms");
    REQUIRE_SHARED_FILE(roms + "/kernal");
    const std::string wav = dir.file("tone.wav");
    ASSERT_EQ(headless_init(roms.c_str(), dir.file("mero.log").c_str()), 0);
    ASSERT_EQ(registry_set("SoundDeviceName", registry_str("wav")), 0);
    ASSERT_EQ(registry_set("SoundDeviceArg", registry_str(wav.c_str())), 0);
    ASSERT_EQ(registry_set("SoundSampleRate", registry_int(RATE)), 0);
    ASSERT_EQ(registry_set("SidUseResid", registry_int(GetParam().use_resid)), 0);
    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);

    const uint32_t start = maincpu_clock;
    headless_run_cycles(2000);
    const std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path("tone"));
    ASSERT_FALSE(program.empty());
    memcpy(mem_ram + PROGRAM, program.data(), program.size());
    // Cleared before the program starts, so that a 1 already in memory cannot end the wait too
    // early.
    mem_ram[READY] = 0;
    headless_registers()->pc = PROGRAM;
    ASSERT_TRUE(headless_run_until([](void *) { return mem_ram[READY] == 1; }, nullptr, 10000, 1));
    const uint32_t tone_start = maincpu_clock;
    headless_run_cycles(static_cast<uint32_t>(2 * PAL_CLOCK));
    const uint32_t end = maincpu_clock;
    // The file is read only after the close, when the lengths in its header must agree with its
    // size.
    sound_close();

    const std::vector<unsigned char> b = testutil::read_bytes(wav);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 1u);
    EXPECT_EQ(le32(b, 24), static_cast<uint32_t>(RATE));
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    const uint32_t data = le32(b, 40);
    ASSERT_EQ(data + 44, b.size());
    EXPECT_EQ(le32(b, 4), data + 36);

    /* Whole fragments of 1024 frames go out once per frame; the device
     * opened within the first frame. */
    const size_t frames = data / 2;
    const double most = static_cast<double>(end - start) * RATE / PAL_CLOCK;
    EXPECT_LE(static_cast<double>(frames), most + 1);
    // Allows for one video frame of cycles before the device opened, about 895 samples, and for
    // two fragments of 1024 that were not written.
    EXPECT_GE(static_cast<double>(frames), most - 20000 * RATE / PAL_CLOCK - 2 * 1024);

    if (testutil::have_program("sox")) {
        const testutil::RunResult rate = testutil::run({ "sox", "--i", "-r", wav });
        EXPECT_EQ(rate.status, 0) << rate.err;
        EXPECT_EQ(rate.out, "44100\n");
        const testutil::RunResult samples = testutil::run({ "sox", "--i", "-s", wav });
        EXPECT_EQ(samples.status, 0) << samples.err;
        EXPECT_EQ(samples.out, std::to_string(frames) + "\n");
    }

    /* One second of the tone, from a quarter second after it started. */
    const size_t tone_frame = static_cast<size_t>(static_cast<double>(frames) - static_cast<double>(end - tone_start) * RATE / PAL_CLOCK);
    // The start of the tone is counted back from the end of the file. Samples not written at the
    // close would make that point too early; the quarter second, 11025 frames, covers the 2048 of
    // two fragments.
    const size_t from = tone_frame + RATE / 4;
    ASSERT_LE(from + RATE, frames);
    std::vector<double> s(RATE);
    double mean = 0;
    for (size_t i = 0; i < s.size(); i++) {
        // The samples start after the 44 header bytes, two bytes each. The cast brings back the
        // sign: 0xffff becomes -1.
        s[i] = static_cast<int16_t>(le16(b, 44 + 2 * (from + i)));
        mean += s[i];
    }
    mean /= static_cast<double>(s.size());
    double peak = 0;
    for (double &v : s) {
        // With the mean taken out, a constant offset counts neither as loudness nor against the
        // zero crossings.
        v -= mean;
        peak = std::fmax(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 1000) << "the tone is audible";
    const double expected = FREQUENCY_REGISTER * PAL_CLOCK / 16777216.0;
    EXPECT_NEAR(dominant_frequency(s, RATE), expected, 2.0);
    EXPECT_NEAR(crossing_frequency(s, RATE), expected, 2.0);
}

// The names become the last part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SidWav, ::testing::Values(EngineCase{ "own", 0 }, EngineCase{ "resid", 1 }),
                         [](const ::testing::TestParamInfo<EngineCase> &info) { return std::string(info.param.name); });
