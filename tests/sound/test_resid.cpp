/* The reSID adapter: its init settings and log lines, registers restored
 * from the shadow block, and samples made from cycle counts. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/registry.h"
#include "sound/resid.h"
#include "sound/sid.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

constexpr int PAL_CLOCK = 985248;

int add_sid_resources() { return sid_add_resources(); }

class Resid : public ::testing::Test {
protected:
    TempDir dir;
    uint8_t regs[32] = {};
    sid_engine_instance *sid = nullptr;

    void SetUp() override { ASSERT_EQ(testutil::open_log_file(dir.file("mero.log"), add_sid_resources), 0); }
    // Only the instance kept in sid is closed here, and only if the test got as far as opening it.
    // A test that opens a further chip closes that one itself.
    void TearDown() override
    {
        if (sid)
            resid_engine.close(sid);
    }
    void set(const char *name, int value) { ASSERT_EQ(registry_set(name, registry_int(value)), 0) << name; }
    std::string log() { return testutil::read_file(dir.file("mero.log")); }

    /* Runs the chip for the cycles, in batches as the sound core would. */
    std::vector<int16_t> run(int cycles, int batch = 19656)
    {
        std::vector<int16_t> out;
        int16_t buffer[4096];
        while (cycles > 0) {
            int n = cycles < batch ? cycles : batch;
            cycles -= n;
            // Each call lowers n by the cycles it used and returns the samples it made, so
            // repeating until n is 0 loses no cycles even when the buffer fills up. A batch of
            // 19656 cycles at 44100 Hz is about 880 samples and fits in one call.
            while (n > 0) {
                const int made = resid_engine.calculate_samples(sid, buffer, 4096, 1, &n);
                out.insert(out.end(), buffer, buffer + made);
            }
        }
        return out;
    }
};

/* The tone's frequency from the rising zero crossings around the mean. */
double tone_frequency(const std::vector<int16_t> &s, size_t from, int rate)
{
    double mean = 0;
    for (size_t i = from; i < s.size(); i++)
        mean += s[i];
    mean /= static_cast<double>(s.size() - from);
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < s.size(); i++) {
        // The first comparison is strict and the second is not, so a sample lying exactly on the
        // mean gives one crossing and not two.
        if (s[i - 1] < mean && s[i] >= mean) {
            if (crossings == 0)
                first = i;
            last = i;
            crossings++;
        }
    }
    if (crossings < 2)
        return 0;
    // The crossings bound the periods, so n of them span n - 1. Three crossings at samples 100,
    // 200 and 300 at 44100 Hz give 2 * 44100 / 200 = 441 Hz.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

} // namespace

// One instance goes through init once per row, so init must pick up the changed settings each
// time. The pass frequency is the passband percentage of half the rate: 44100 / 2 * 90 / 100 =
// 19845 and 48000 / 2 * 50 / 100 = 12000. It is named only when resampling, and a sampling value
// of 7 is reported as fast.
TEST_F(Resid, InitLogsModelFilterAndMethod)
{
    struct Case {
        int model, filters, sampling, passband, rate;
        const char *line;
    } cases[] = {
        { 0, 1, 2, 90, 44100, "reSID: MOS6581, filter on, sampling rate 44100Hz - resampling, pass to 19845Hz\n" },
        { 1, 0, 0, 90, 44100, "reSID: MOS8580, filter off, sampling rate 44100Hz - fast\n" },
        { 0, 1, 1, 90, 22050, "reSID: MOS6581, filter on, sampling rate 22050Hz - interpolating\n" },
        { 1, 1, 2, 50, 48000, "reSID: MOS8580, filter on, sampling rate 48000Hz - resampling, pass to 12000Hz\n" },
        { 0, 0, 7, 90, 11025, "reSID: MOS6581, filter off, sampling rate 11025Hz - fast\n" },
    };
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    for (const Case &c : cases) {
        set("SidModel", c.model);
        set("SidFilters", c.filters);
        set("SidResidSampling", c.sampling);
        set("SidResidPassband", c.passband);
        EXPECT_EQ(resid_engine.init(sid, c.rate, PAL_CLOCK), 1);
        EXPECT_NE(log().find(c.line), std::string::npos) << c.line << log();
    }
}

// Here init answers 0 for a refusal, where success is 1. A rate of twice the clock would need two
// samples in every cycle.
TEST_F(Resid, InitRefusesARateItCannotSample)
{
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(resid_engine.init(sid, 2 * PAL_CLOCK, PAL_CLOCK), 0);
    EXPECT_EQ(resid_engine.init(sid, 0, PAL_CLOCK), 0);
    EXPECT_NE(log().find("reSID: Out of spec, increase sampling rate or decrease maximum speed\n"), std::string::npos)
        << log();
}

TEST_F(Resid, SamplesFollowTheCyclesGiven)
{
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    ASSERT_EQ(resid_engine.init(sid, 44100, PAL_CLOCK), 1);

    /* One second in frame-sized batches gives one second of samples. */
    const std::vector<int16_t> second = run(PAL_CLOCK);
    EXPECT_NEAR(static_cast<double>(second.size()), 44100.0, 1.0);

    /* A buffer too small keeps the cycles it could not use. */
    int16_t buffer[10];
    int cycles = 1000;
    EXPECT_EQ(resid_engine.calculate_samples(sid, buffer, 10, 1, &cycles), 10);
    // A sample takes 985248 / 44100, about 22.3 cycles, so ten use about 223 and leave 777. The
    // bounds 747 and 802 leave room for a part of a sample carried over from the run before.
    EXPECT_GT(cycles, 1000 - 11 * 23);
    EXPECT_LT(cycles, 1000 - 9 * 22);
    int rest = cycles;
    int16_t big[100];
    const int made = resid_engine.calculate_samples(sid, big, 100, 1, &rest);
    EXPECT_EQ(rest, 0);
    EXPECT_NEAR(made, cycles * 44100.0 / PAL_CLOCK, 1.0);

    /* Interleaved output leaves the other channel alone. */
    int16_t pair[20];
    for (int16_t &v : pair)
        v = 0x5555;
    // 230 cycles are about 10.3 samples. The step of 2 puts them at the even indexes, so the odd
    // ones must keep the fill value.
    cycles = 10 * 23;
    const int n = resid_engine.calculate_samples(sid, pair, 10, 2, &cycles);
    ASSERT_GE(n, 9);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(pair[2 * i + 1], 0x5555);
}

TEST_F(Resid, OpenRestoresTheRegistersAndPlaysThem)
{
    /* Voice 3: a sawtooth of register 0x1000 at full level. */
    regs[14] = 0x00;
    regs[15] = 0x10;
    regs[19] = 0x00;
    regs[20] = 0xf0;
    regs[18] = 0x21;
    regs[24] = 0x0f;
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    set("SidFilters", 0);
    ASSERT_EQ(resid_engine.init(sid, 44100, PAL_CLOCK), 1);
    const std::vector<int16_t> s = run(PAL_CLOCK / 2);
    // The frequency is register * clock / 2^24, here 4096 * 985248 / 16777216, about 240.5 Hz. The
    // first tenth of a second is left out of the measurement.
    EXPECT_NEAR(tone_frequency(s, 4410, 44100), 0x1000 * static_cast<double>(PAL_CLOCK) / 16777216.0, 2.0);
    /* OSC3 moves, ENV3 is at the top. */
    const int a = resid_engine.read(sid, 0x1b);
    // 100 cycles add 100 * 0x1000 = 409600 to the 24-bit phase. OSC3 shows its top 8 bits, so it
    // moves on by at least 6.
    run(100);
    EXPECT_NE(resid_engine.read(sid, 0x1b), a);
    EXPECT_EQ(resid_engine.read(sid, 0x1c), 0xff);

    /* Stores go to the chip: gate off releases the envelope. */
    resid_engine.store(sid, 18, 0x20);
    run(PAL_CLOCK / 2);
    EXPECT_EQ(resid_engine.read(sid, 0x1c), 0);

    /* A reset silences the chip and leaves a flat output. */
    resid_engine.store(sid, 18, 0x21);
    // The voice has to be sounding again before the reset, or a flat output afterwards would prove
    // nothing.
    run(PAL_CLOCK / 10);
    resid_engine.reset(sid, 12345);
    const std::vector<int16_t> after = run(PAL_CLOCK / 10);
    int lo = 32767, hi = -32768;
    // Starts 10 ms after the reset. The spread is checked and not the level, so a constant offset
    // in the output is allowed.
    for (size_t i = 441; i < after.size(); i++) {
        lo = after[i] < lo ? after[i] : lo;
        hi = after[i] > hi ? after[i] : hi;
    }
    EXPECT_LT(hi - lo, 64);
    EXPECT_NEAR(static_cast<double>(after.size()), 4410.0, 1.0);
}

// The second init changes the model of a chip that is already playing, and no register is stored
// after it, so the tone has to survive init. 0x2000 * 985248 / 2^24 is about 481 Hz.
TEST_F(Resid, ModelChangeKeepsTheTone)
{
    regs[0] = 0x00;
    regs[1] = 0x20;
    regs[6] = 0xf0;
    regs[4] = 0x11;
    regs[24] = 0x0f;
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    set("SidModel", 0);
    ASSERT_EQ(resid_engine.init(sid, 44100, PAL_CLOCK), 1);
    run(PAL_CLOCK / 10);
    set("SidModel", 1);
    ASSERT_EQ(resid_engine.init(sid, 44100, PAL_CLOCK), 1);
    const std::vector<int16_t> s = run(PAL_CLOCK / 2);
    EXPECT_NEAR(tone_frequency(s, 4410, 44100), 0x2000 * static_cast<double>(PAL_CLOCK) / 16777216.0, 3.0);
}

TEST_F(Resid, TwoChipsAtOnceAndStateText)
{
    sid = resid_engine.open(regs);
    ASSERT_NE(sid, nullptr);
    sid_engine_instance *second = resid_engine.open(regs);
    ASSERT_NE(second, nullptr);
    // The text is on the heap and belongs to the caller, who frees it even when it is empty.
    char *text = resid_engine.state_text(sid);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
    resid_engine.rebase_clock(sid, 1000);
    resid_engine.close(second);
    /* The chip handed back can be taken again. */
    second = resid_engine.open(regs);
    EXPECT_NE(second, nullptr);
    if (second)
        resid_engine.close(second);
}
