/* The own SID engine: waveforms, ring modulation, sync, noise, envelopes,
 * mixing and register reads. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/registry.h"
#include "sound/fastsid.h"
#include "sound/sid.h"

// Drives the SID engine through its function table and compares samples, voice state and register
// reads with values worked out in the tests. A test that needs an engine calls open() first, which
// sets the resources and then creates and initialises it; store() and voice() write registers, and
// run() or one() makes samples. view() shows the voice state the last sample left behind, so a
// loop of one() and view() can predict a sample from its own phase and envelope through mixed().
// Tests that open an engine per case clear regs and close the previous one first.
constexpr int PAL_CLOCK = 985248;

class FastSid : public ::testing::Test {
protected:
    // Handed to the engine by open(), so it has to outlive the engine; as a fixture member it
    // does, since TearDown closes the engine before the fixture is destroyed.
    uint8_t regs[32] = {};
    sid_engine_instance *sid = nullptr;
    // The sample rate of the last open(), kept so that tests can turn sample counts into
    // milliseconds and envelope steps.
    int rate = 44100;

    // The order matters: the registry must exist before the SID resources are added, and these
    // must be added before defaults are applied or open() sets "SidFilters" and "SidModel".
    void SetUp() override
    {
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(sid_add_resources(), 0);
        registry_apply_defaults();
    }
    void TearDown() override
    {
        // Stays null in tests that never open an engine, such as the one that only looks up the
        // combined waveform tables.
        if (sid)
            fastsid_engine.close(sid);
    }

    /* Opens and initialises the engine with "SidFilters" and "SidModel". */
    void open(int filters, int model = 0, int sample_rate = 44100)
    {
        // Both resources are set before the engine is opened and initialised, because the tables
        // it works with depend on them: amplification(0) is -89 with filters on and -128 with
        // filters off.
        ASSERT_EQ(registry_set("SidFilters", registry_int(filters)), 0);
        ASSERT_EQ(registry_set("SidModel", registry_int(model)), 0);
        rate = sample_rate;
        sid = fastsid_engine.open(regs);
        ASSERT_NE(sid, nullptr);
        ASSERT_EQ(fastsid_engine.init(sid, sample_rate, PAL_CLOCK), 1);
    }
    void store(int reg, int value) { fastsid_engine.store(sid, static_cast<uint16_t>(reg), static_cast<uint8_t>(value)); }
    /* A voice's frequency, pulse width, control and envelope registers. */
    void voice(int v, int freq, int pw, int control, int ad, int sr)
    {
        // Each voice has seven registers, so voice index 2 starts at register 14. The control
        // register (offset 4) comes last although it is not the highest, so that the gate rises
        // with frequency, pulse width and envelope rates already in place.
        store(7 * v + 0, freq & 0xff);
        store(7 * v + 1, freq >> 8);
        store(7 * v + 2, pw & 0xff);
        store(7 * v + 3, pw >> 8);
        store(7 * v + 5, ad);
        store(7 * v + 6, sr);
        store(7 * v + 4, control);
    }
    std::vector<int16_t> run(int count)
    {
        // EXPECT is used here and in view() because the ASSERT macros return without a value and
        // so do not compile in a function that returns one.
        std::vector<int16_t> samples(static_cast<size_t>(count));
        int cycles = 0;
        EXPECT_EQ(fastsid_engine.calculate_samples(sid, samples.data(), count, 1, &cycles), count);
        return samples;
    }
    int16_t one() { return run(1)[0]; }
    fastsid_voice_view view(int v)
    {
        // In the checks below env_mode reads 0 in attack, 1 in decay, 2 in sustain, 3 in release
        // and 4 when idle. env_level has 31 bits, with 0x7fffffff as its top, and phase uses all
        // 32 bits, so phase >> 20 is the 12-bit waveform index.
        fastsid_voice_view out{};
        EXPECT_EQ(fastsid_get_voice(sid, v, &out), 0);
        return out;
    }
};

/* Peak-to-peak swing of the samples from index from on. */
inline int swing(const std::vector<int16_t> &s, size_t from)
{
    // Both bounds start at the opposite extreme, so the first sample examined replaces them. from
    // must lie inside the samples: with nothing to examine the result is -65535.
    int lo = 32767, hi = -32768;
    for (size_t i = from; i < s.size(); i++) {
        lo = s[i] < lo ? s[i] : lo;
        hi = s[i] > hi ? s[i] : hi;
    }
    return hi - lo;
}

#include "c64/maincpu.h"

namespace {

/* The 15-bit value of the plain waveforms at the 12-bit phase j. */
uint32_t triangle(uint32_t j) { return j < 2048 ? j << 4 : (~(j << 4)) & 0xffff; }
// The lowest three bits stay 0, so the sawtooth peaks at 4095 << 3 = 32760, slightly below the
// 0x7fff of a high pulse.
uint32_t sawtooth(uint32_t j) { return j << 3; }

/* A voice alone at full volume, no filter: the mixed sample. */
int mixed(uint32_t env_level, uint32_t value)
{
    // The envelope's upper 15 bits times a 15-bit value give 30 bits, of which the top 10 are
    // kept. Full level and value 0x7fff give 1023, thus 15 * (1023 - 1536) = -7695. A silent voice
    // gives 15 * -1536 = -23040, the resting level many tests compare with; it is not 0 because
    // the three voices together carry an offset of -1536.
    const uint32_t out = (env_level >> 16) * value;
    return 15 * (static_cast<int>(out >> 20) - 1536);
}

} // namespace

TEST_F(FastSid, CombinedWaveformTablesHaveTheirMeasuredRows)
{
    // Spot values around the places where the tables change, such as the first entries above 0; an
    // index shifted by one shows up here.
    struct Row {
        int kind, index, value;
    } rows[] = {
        { FASTSID_WAVE_ST, 125, 0 },      { FASTSID_WAVE_ST, 126, 1 },      { FASTSID_WAVE_ST, 127, 3 },
        { FASTSID_WAVE_ST, 252, 7 },      { FASTSID_WAVE_ST, 255, 7 },      { FASTSID_WAVE_PT8580, 509, 0 },
        { FASTSID_WAVE_PT8580, 510, 28 }, { FASTSID_WAVE_PT8580, 511, 63 }, { FASTSID_WAVE_PS8580, 255, 7 },
        { FASTSID_WAVE_PS8580, 383, 3 },  { FASTSID_WAVE_PS8580, 447, 1 },  { FASTSID_WAVE_PS8580, 511, 31 },
        { FASTSID_WAVE_PST8580, 1022, 0 }, { FASTSID_WAVE_PST8580, 1023, 15 }, { FASTSID_WAVE_PST8580, 2039, 112 },
        { FASTSID_WAVE_PT6581, 123, 95 }, { FASTSID_WAVE_PT6581, 151, 112 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(fastsid_combined_wave(r.kind, r.index), r.value) << "table " << r.kind << " index " << r.index;

    // Everything before the first nonzero entry. ASSERT stops at the first wrong index, so a
    // broken table does not report hundreds of failures.
    struct Zeros {
        int kind, below;
    } zeros[] = { { FASTSID_WAVE_ST, 126 }, { FASTSID_WAVE_PT8580, 510 }, { FASTSID_WAVE_PST8580, 1023 },
                  { FASTSID_WAVE_PS8580, 255 }, { FASTSID_WAVE_PT6581, 123 } };
    for (const Zeros &z : zeros)
        for (int j = 0; j < z.below; j++)
            ASSERT_EQ(fastsid_combined_wave(z.kind, j), 0) << "table " << z.kind << " index " << j;

    struct Peak {
        int kind, size, index;
    } peaks[] = { { FASTSID_WAVE_ST, 4096, 4088 }, { FASTSID_WAVE_PT8580, 4096, 2041 }, { FASTSID_WAVE_PT6581, 512, 269 } };
    for (const Peak &p : peaks) {
        int first = 0;
        // The comparison is strict, so the lowest index wins when the maximum occurs more than
        // once.
        for (int j = 1; j < p.size; j++)
            if (fastsid_combined_wave(p.kind, j) > fastsid_combined_wave(p.kind, first))
                first = j;
        EXPECT_EQ(first, p.index) << "table " << p.kind;
    }
    // Indexes outside a table give -1 rather than a wave value. The 6581 pulse and triangle table
    // has 512 entries, so 512 is the first index past its end.
    EXPECT_EQ(fastsid_combined_wave(FASTSID_WAVE_PT6581, 512), -1);
    EXPECT_EQ(fastsid_combined_wave(FASTSID_WAVE_ST, -1), -1);
}

TEST_F(FastSid, NoiseGeneratorTapsAndOutputBits)
{
    /* Output bits 0-7 come from register bits 2, 4, 7, 11, 13, 16, 20, 22. */
    const int taps[8] = { 2, 4, 7, 11, 13, 16, 20, 22 };
    open(0);
    // One register bit at a time must give exactly one output bit, which also proves the order of
    // the bits. The check after the loop sets all other register bits and expects 0, so no further
    // bit leaks into the output.
    for (int bit = 0; bit < 8; bit++)
        EXPECT_EQ(fastsid_noise_output(1u << taps[bit]), 1u << bit) << "bit " << bit;
    EXPECT_EQ(fastsid_noise_output(~0u & ~((1u << 2) | (1u << 4) | (1u << 7) | (1u << 11) | (1u << 13) | (1u << 16) |
                                           (1u << 20) | (1u << 22))),
              0);
    /* One step shifts left and feeds bit 22 XOR bit 17 in at bit 0. */
    EXPECT_EQ(fastsid_noise_step(1u << 22, 1), (1u << 23) | 1u);
    EXPECT_EQ(fastsid_noise_step(1u << 17, 1), (1u << 18) | 1u);
    // With both feedback bits set the XOR is 0 and nothing enters at bit 0. The result keeps bit
    // 23: the step does not cut the register to 23 bits, which is why the comparison below masks
    // both sides.
    EXPECT_EQ(fastsid_noise_step((1u << 22) | (1u << 17), 1), (1u << 23) | (1u << 18));
    /* n steps at once equal n single steps in the low 23 bits. */
    uint32_t v = 0x7ffff8;
    for (int i = 0; i < 16; i++)
        v = fastsid_noise_step(v, 1);
    EXPECT_EQ(fastsid_noise_step(0x7ffff8, 16) & 0x7fffff, v & 0x7fffff);
}

/* Every sample of one voice follows its waveform at the phase the voice
 * reached, scaled by the envelope. */
TEST_F(FastSid, WaveformsFollowThePhase)
{
    // wave gets the 12-bit phase and the pulse width and returns the expected 15-bit value. A
    // pulse is high from the width upwards, so 0xc00 leaves 4096 - 3072 = 1024 steps, a quarter,
    // and width 0 is high throughout. The combined table holds 8-bit values, hence the shift by 7.
    struct Case {
        const char *name;
        int control;
        int pw;
        uint32_t (*wave)(uint32_t j, int pw);
    } cases[] = {
        { "triangle", 0x11, 0, [](uint32_t j, int) { return triangle(j); } },
        { "sawtooth", 0x21, 0, [](uint32_t j, int) { return sawtooth(j); } },
        { "pulse 50%", 0x41, 0x800, [](uint32_t j, int pw) { return j >= static_cast<uint32_t>(pw) ? 0x7fffu : 0u; } },
        { "pulse 25%", 0x41, 0xc00, [](uint32_t j, int pw) { return j >= static_cast<uint32_t>(pw) ? 0x7fffu : 0u; } },
        { "pulse 0", 0x41, 0, [](uint32_t, int) { return 0x7fffu; } },
        { "saw+triangle", 0x31, 0,
          [](uint32_t j, int) { return static_cast<uint32_t>(fastsid_combined_wave(FASTSID_WAVE_ST, static_cast<int>(j))) << 7; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        open(0);
        store(24, 15);
        voice(0, 0x1cd6, c.pw, c.control, 0x00, 0xf0);
        // Samples are made one by one because view() shows only the current state; after a longer
        // run the phases and levels behind the earlier samples would be gone. 3000 samples cover
        // about 29 periods and include the attack, so the scaling is checked at rising levels too.
        for (int i = 0; i < 3000; i++) {
            const int sample = one();
            const fastsid_voice_view v = view(0);
            ASSERT_EQ(sample, mixed(v.env_level, c.wave(v.phase >> 20, c.pw))) << "sample " << i;
        }
    }
}

TEST_F(FastSid, PulseAtHalfWidthIsLowInTheFirstHalfOfThePhase)
{
    open(0);
    store(24, 15);
    voice(0, 0x2000, 0x800, 0x41, 0x00, 0xf0);
    int low = 0, high = 0;
    for (int i = 0; i < 2000; i++) {
        const int sample = one();
        const fastsid_voice_view v = view(0);
        // The low half gives the resting level whatever the envelope does, since 0 times any level
        // is 0; the high half depends on the level reached.
        if (v.phase < 0x80000000u) {
            EXPECT_EQ(sample, -23040);
            low++;
        } else {
            EXPECT_EQ(sample, mixed(v.env_level, 0x7fff));
            high++;
        }
    }
    // A period is about 92 samples, so each half should see roughly 1000 of the 2000. The bounds
    // make sure that both branches really ran.
    EXPECT_GT(low, 500);
    EXPECT_GT(high, 500);
}

TEST_F(FastSid, RingModulationFollowsTheTopBitOfThePreviousVoice)
{
    open(0);
    store(24, 15);
    /* Voice 2 (index 2) runs silently as the modulator of voice index 0. */
    voice(2, 0x0777, 0, 0x20, 0x00, 0x00);
    // Control 0x15 is triangle, ring modulation and gate. The modulator has its gate off and so
    // adds nothing to the mix, yet its phase keeps running.
    voice(0, 0x1234, 0, 0x15, 0x00, 0xf0);
    int inverted = 0;
    for (int i = 0; i < 4000; i++) {
        const int sample = one();
        const fastsid_voice_view v = view(0), m = view(2);
        // While the modulator's phase is in its upper half all 15 bits of the triangle are
        // inverted: 0x7ff0 becomes 0x000f.
        const uint32_t value = triangle(v.phase >> 20) ^ ((m.phase >> 31) ? 0x7fffu : 0u);
        ASSERT_EQ(sample, mixed(v.env_level, value)) << "sample " << i;
        inverted += static_cast<int>(m.phase >> 31);
    }
    EXPECT_GT(inverted, 1000);
}

TEST_F(FastSid, HardSyncResetsThePhaseAtTheSourcesCarry)
{
    /* Voice index 1 is synchronised by voice index 0, index 0 by index 2. */
    for (int target = 0; target < 2; target++) {
        SCOPED_TRACE(target);
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        open(0);
        // The source is the voice before the target, wrapping round: target 0 gives 2, target 1
        // gives 0.
        const int source = (target + 2) % 3;
        voice(source, 0x3000, 0, 0x20, 0x00, 0x00);
        // The target is slower than its source and gets through only about 0.36 of its cycle
        // between two resets. It cannot wrap by itself, so a phase of 0 can only come from the
        // sync.
        voice(target, 0x1111, 0, 0x23, 0x00, 0xf0);
        int syncs = 0;
        uint32_t before = view(source).phase;
        for (int i = 0; i < 3000; i++) {
            one();
            const uint32_t after = view(source).phase;
            // A phase smaller than before means the source has wrapped. The target must then stand
            // at exactly 0, with no remainder carried over, and at any other sample it must have
            // moved on.
            if (after < before) {
                ASSERT_EQ(view(target).phase, 0u) << "sample " << i;
                syncs++;
            } else {
                ASSERT_NE(view(target).phase, 0u) << "sample " << i;
            }
            before = after;
        }
        // The source runs at about 722 Hz, which makes about 49 wraps in 3000 samples.
        EXPECT_GT(syncs, 40);
    }
}

TEST_F(FastSid, NoiseTestBitAndSilence)
{
    open(0);
    store(24, 15);
    /* Noise without frequency holds one value. */
    voice(0, 0, 0, 0x81, 0x00, 0xf0);
    // The register is clocked by the voice's phase, so at frequency 0 it keeps its starting value
    // 0x7ffff8.
    std::vector<int16_t> s = run(400);
    const fastsid_voice_view v = view(0);
    EXPECT_EQ(s.back(), mixed(v.env_level, static_cast<uint32_t>(fastsid_noise_output(v.noise_reg)) << 7));
    EXPECT_EQ(view(0).noise_reg, 0x7ffff8u);

    /* Noise with frequency changes its value. */
    voice(0, 0x8000, 0, 0x81, 0x00, 0xf0);
    s = run(400);
    EXPECT_GT(swing(s, 200), 1000);

    /* Noise with another waveform is silent and clears the register, which
     * stays 0 until the test bit seeds it again. */
    store(4, 0x91);
    s = run(200);
    EXPECT_EQ(view(0).noise_reg, 0u);
    EXPECT_EQ(s.back(), -23040);
    // Noise alone does not bring the register back: with all bits 0 the feedback is 0 too, so
    // stepping it changes nothing.
    store(4, 0x81);
    run(200);
    EXPECT_EQ(view(0).noise_reg, 0u);
    store(4, 0x89);
    one();
    EXPECT_EQ(view(0).noise_reg, 0x7ffff8u);

    /* The test bit holds the phase at 0 and the pulse high. */
    voice(0, 0x4000, 0x800, 0x49, 0x00, 0xf0);
    s = run(100);
    // Without the test bit a phase of 0 would lie below the width 0x800 and give a low pulse; the
    // high output therefore comes from the test bit itself.
    EXPECT_EQ(view(0).phase, 0u);
    EXPECT_EQ(view(0).phase_step, 0u);
    EXPECT_EQ(s.back(), mixed(view(0).env_level, 0x7fff));
}

/* Attack times: a full sweep takes 2.13 ms times the rate value at PAL. */
TEST_F(FastSid, AttackReachesTheTopInItsTime)
{
    struct Case {
        int attack;
        double ms;
    } cases[] = { { 0, 2.13 }, { 1, 8.5 }, { 4, 40.4 }, { 8, 106.4 }, { 10, 532.2 }, { 13, 3193 }, { 15, 8515 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attack);
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        open(0);
        voice(0, 0x1000, 0, 0x11, c.attack << 4, 0xf0);
        // One sample is made before env_mode is first looked at, so that the gate has taken
        // effect; it counts towards the time, hence n = 1.
        one();
        int n = 1;
        // The limit only ends a run that never leaves attack: the slowest case needs about 375500
        // samples.
        while (view(0).env_mode == 0 && n < 1000000) {
            one();
            n++;
        }
        const double ms = n * 1000.0 / rate;
        // The fixed 0.05 ms allows for whole samples, about 0.023 ms each, which matters at the
        // fastest rate where 1 % is less than one sample.
        EXPECT_NEAR(ms, c.ms, c.ms * 0.01 + 0.05);
        EXPECT_EQ(view(0).env_mode, 1) << "attack goes on into decay";
    }
}

/* Decay and release halve their speed below each threshold; the expected
 * times are the sum of the segments. */
TEST_F(FastSid, DecayAndReleaseSlowDownAtTheThresholds)
{
    // The levels at which the speed halves, from the top down to 0. The first entry is replaced in
    // each case by the level the envelope really starts from.
    uint32_t edges[7] = { 0x7fffffff, 0x30000000, 0x1c000000, 0x0e000000, 0x08000000, 0x04000000, 0 };
    struct Case {
        int rate_nibble;
        bool release;
    } cases[] = { { 0, false }, { 5, false }, { 9, true }, { 3, true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate_nibble);
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        open(0);
        // 985248 * 256 / 44100 is cut to 5719, so the full-speed step is 5719 * 4000 = 22876000
        // divided by the table entry of the rate.
        const int freq_scale = PAL_CLOCK * 256 / rate;
        const double step = static_cast<double>(static_cast<unsigned>(freq_scale) * 4000u /
                                                static_cast<unsigned>(fastsid_adsr_rates[c.rate_nibble]));
        if (c.release) {
            voice(0, 0x1000, 0, 0x11, 0x00, 0xf0 | c.rate_nibble);
            // 200 samples are well over the 94 or so that attack 0 needs, so the release starts
            // from the sustain level of nibble 15.
            run(200);
            store(4, 0x10);
        } else {
            // Sustain 0 lets the decay run down through all six segments. The loop ends on the
            // sample that leaves attack, where the counting starts.
            voice(0, 0x1000, 0, 0x11, c.rate_nibble, 0x00);
            do
                one();
            while (view(0).env_mode == 0);
        }
        edges[0] = view(0).env_level;
        double expected = 0;
        // Segment k runs at step / 2^k. From 0x30000000 to 0x1c000000 there are 335544320 units;
        // with a step of 22876000 halved to 11438000 they take about 29.3 samples.
        for (int k = 0; k < 6; k++)
            expected += (edges[k] - edges[k + 1]) / (step / (1 << k));
        int n = 0;
        // A release ends in idle (4), a decay to sustain 0 in sustain (2), both at level 0.
        const int done = c.release ? 4 : 2;
        while (view(0).env_mode != done && n < 2000000) {
            one();
            n++;
        }
        EXPECT_EQ(view(0).env_level, 0u);
        /* Each segment ends up to one step early or late. */
        EXPECT_NEAR(n, expected, 8 + expected * 0.002);
    }
}

TEST_F(FastSid, SustainHoldsAndALowerNibbleDecaysAgain)
{
    open(0);
    voice(0, 0x1000, 0, 0x11, 0x00, 0xa0);
    run(2000);
    fastsid_voice_view v = view(0);
    EXPECT_EQ(v.env_mode, 2);
    // The sustain level is the nibble times 0x8888888: 10 gives 0x55555550 and 15 gives
    // 0x7ffffff8, just under the top. Decay stops at or below it, by less than one step, and the
    // level then holds exactly.
    const uint32_t level = 10u * 0x8888888u;
    EXPECT_LE(v.env_level, level);
    EXPECT_GT(v.env_level, level - 0x01600000u) << "within one step of decay 0";
    run(500);
    EXPECT_EQ(view(0).env_level, v.env_level);

    // Lowering sustain with the gate still up sends the voice from sustain back to decay, down to
    // the new level 4 * 0x8888888 = 0x22222220.
    store(6, 0x40);
    one();
    EXPECT_EQ(view(0).env_mode, 1);
    run(3000);
    EXPECT_EQ(view(0).env_mode, 2);
    EXPECT_LE(view(0).env_level, 4u * 0x8888888u);

    /* Gate off releases to idle; gate on attacks again. */
    store(4, 0x10);
    run(2000);
    EXPECT_EQ(view(0).env_mode, 4);
    store(4, 0x11);
    one();
    EXPECT_EQ(view(0).env_mode, 0);
}

TEST_F(FastSid, MixingOfSilentVoicesAndVolume)
{
    // Silence is an offset times the volume: -1536 * 8 = -12288 with filters off. With filters on
    // each of the three voices counts 4 * -89, which makes -1068 * 15 = -16020. Volume 0 gives 0
    // either way.
    struct Case {
        int filters, volume, expected;
    } cases[] = { { 0, 15, -23040 }, { 0, 0, 0 }, { 0, 8, -12288 }, { 1, 15, -16020 }, { 1, 0, 0 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "filters " << c.filters << " volume " << c.volume);
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        open(c.filters);
        store(24, c.volume);
        for (int16_t s : run(50))
            ASSERT_EQ(s, c.expected);
    }
    /* Voice 3 off (bit 7 of the mode register) silences a sounding voice 3
     * unless it is routed through the filter. */
    for (uint8_t &r : regs)
        r = 0;
    fastsid_engine.close(sid);
    open(0);
    voice(2, 0x1000, 0, 0x21, 0x00, 0xf0);
    store(24, 0x8f);
    // Switched off, the voice still contributes its resting offset, so the mix is -23040 and not a
    // level for two voices.
    for (int16_t s : run(300))
        ASSERT_EQ(s, -23040);
    store(24, 0x0f);
    // The first 100 samples are skipped to leave out the attack; the remaining 200 hold a full
    // period of about 183 samples.
    EXPECT_GT(swing(run(300), 100), 10000);
}

TEST_F(FastSid, RegisterReads)
{
    open(0);
    // Reads depend on the clock, so it is set by hand here and moved on for each case.
    maincpu_clock = 1000;
    store(0x00, 0xff);
    EXPECT_EQ(fastsid_engine.read(sid, 0x19), 0xff);
    EXPECT_EQ(fastsid_engine.read(sid, 0x1a), 0xff);
    // A write-only register returns the last value stored, which loses its low bits one by one:
    // the first after 14 cycles, the next every 13. At 104 cycles seven are gone and 0x80 is left;
    // the eighth goes at 14 + 7 * 13 = 105. Each case stores 0xff anew, so the times do not add
    // up.
    struct Case {
        uint32_t after;
        int value;
    } cases[] = { { 0, 0xff }, { 13, 0xff }, { 14, 0xfe }, { 20, 0xfe }, { 27, 0xfc }, { 104, 0x80 }, { 105, 0x00 }, { 110, 0x00 } };
    for (const Case &c : cases) {
        store(0x05, 0xff);
        maincpu_clock += c.after;
        EXPECT_EQ(fastsid_engine.read(sid, 0x05), c.value) << c.after << " cycles";
        EXPECT_EQ(fastsid_engine.read(sid, 0x12), c.value) << "any write-only register";
    }

    /* ENV3 and OSC3 show voice 3. */
    voice(2, 0x1000, 0, 0x21, 0x00, 0xf0);
    run(300);
    const fastsid_voice_view v = view(2);
    // Both registers show the top 8 bits: the 31-bit level shifted by 23 and the 15-bit waveform
    // shifted by 7.
    EXPECT_EQ(fastsid_engine.read(sid, 0x1c), v.env_level >> 23);
    EXPECT_EQ(fastsid_engine.read(sid, 0x1b), sawtooth(v.phase >> 20) >> 7);
}

TEST_F(FastSid, StateTextAndReset)
{
    open(0);
    maincpu_clock = 4242;
    store(24, 9);
    voice(0, 0x1000, 0x800, 0x41, 0x00, 0xf0);
    run(10);
    char *text = fastsid_engine.state_text(sid);
    ASSERT_NE(text, nullptr);
    // The caller owns the text and releases it with free(), so it is copied first for the checks
    // and their messages.
    const std::string s = text;
    free(text);
    EXPECT_EQ(s.rfind("#SID: clk=4242 v=9 s3=1\n#SID: V0: e=", 0), 0u) << s;
    // Ten samples are too few to finish the attack, hence the A. Frequency 0x1000 is printed as
    // 256.0, which is 4096 / 16, and the width 0x800 of 4096 as 50.0%.
    EXPECT_NE(s.find("(A) w= 256.0Hz(4) f="), std::string::npos) << s;
    EXPECT_NE(s.find("p= 50.0%\n#SID: V1: e=  0.0%(I) w=   0.0Hz(0) f=  0.0% p=  0.0%\n"), std::string::npos) << s;

    /* A reset stores 0 everywhere: the gate falls, the volume goes. */
    fastsid_engine.reset(sid, 5000);
    run(1);
    // One sample after the reset the level has not yet fallen to 0, so the voice is in release and
    // not yet idle.
    EXPECT_EQ(view(0).env_mode, 3);
    EXPECT_EQ(run(1)[0], 0);
}

/* ------------------------------------------------------------------------ */
/* Filter */

TEST_F(FastSid, FilterTablesDependOnTheSampleRate)
{
    open(1, 0, 44100);
    EXPECT_NEAR(fastsid_lowpass_coef(0), 1.0 / 60 + 0.05, 1e-6);
    EXPECT_FLOAT_EQ(fastsid_lowpass_coef(2047), 1.0f);
    EXPECT_NEAR(fastsid_bandpass_coef(0), 0.002, 1e-7);
    EXPECT_NEAR(fastsid_bandpass_coef(2047), 0.002 + 2047 * 0.00010644531, 1e-6);
    EXPECT_FLOAT_EQ(fastsid_resonance_coef(0), 2.0f);
    EXPECT_FLOAT_EQ(fastsid_resonance_coef(15), 1.0f);
    // With filters on, the range -128 to 127 shrinks to 0.7 of itself, cut towards zero: -89.6
    // becomes -89 and 88.9 becomes 88.
    EXPECT_EQ(fastsid_amplification(0), -89);
    EXPECT_EQ(fastsid_amplification(128), 0);
    EXPECT_EQ(fastsid_amplification(255), 88);
    // The lookup functions take no engine, so the next open() replaces what they return; the
    // values must be saved before that.
    const float lp_mid = fastsid_lowpass_coef(1000), bp_mid = fastsid_bandpass_coef(1000);

    fastsid_engine.close(sid);
    open(0, 0, 22050);
    // Half the sample rate doubles the coefficients, so that the filter moves equally far in the
    // same time. The low-pass one is limited to 1, which is why entry 2047 stays the same.
    EXPECT_NEAR(fastsid_lowpass_coef(0), 2 * (1.0 / 60 + 0.05), 1e-6);
    EXPECT_NEAR(fastsid_lowpass_coef(1000), 2 * lp_mid, 1e-6);
    EXPECT_NEAR(fastsid_bandpass_coef(1000), 2 * bp_mid, 1e-6);
    EXPECT_FLOAT_EQ(fastsid_lowpass_coef(2047), 1.0f);
    EXPECT_EQ(fastsid_amplification(0), -128);
    EXPECT_EQ(fastsid_amplification(255), 127);
}

namespace {

struct FilterCase {
    const char *name;
    int mode;   /* bits 4-6 of register 24 */
    int cutoff; /* 11 bits */
    int low_hz, high_hz;
    /* Bounds of the filtered swing relative to the unfiltered one. */
    double low_min, low_max, high_min, high_max;
};
// GoogleTest finds this by its parameter type and prints the case name in messages instead of the
// bytes of the struct.
void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

} // namespace

class FastSidFilter : public FastSid, public ::testing::WithParamInterface<FilterCase> {
protected:
    /* Swing of a triangle tone of voice 0, routed through the filter or
     * not, once the filter has settled. */
    int tone_swing(int hz, int mode, int cutoff, bool routed)
    {
        for (uint8_t &r : regs)
            r = 0;
        if (sid)
            fastsid_engine.close(sid);
        // open() can stop at a failed ASSERT before it sets sid; null keeps TearDown from closing
        // the old engine again.
        sid = nullptr;
        open(1);
        // The 11-bit cutoff is split into its low 3 bits and its high 8: 2000 gives 0 and 250.
        store(21, cutoff & 7);
        store(22, cutoff >> 3);
        store(23, routed ? 0x01 : 0x00);
        store(24, mode | 15);
        // The phase accumulator has 24 bits, so a tone of 100 Hz needs 100 * 2^24 / 985248 =
        // 1702.8, rounded to 1703.
        const int freq = static_cast<int>(hz * 16777216.0 / PAL_CLOCK + 0.5);
        voice(0, freq, 0, 0x11, 0x00, 0xf0);
        // Half a second is made and only its second half measured, so the attack and the settling
        // of the filter do not count.
        return swing(run(rate / 2), static_cast<size_t>(rate / 4));
    }
};

TEST_P(FastSidFilter, AttenuatesWhatItShould)
{
    const FilterCase &c = GetParam();
    // The reference tone uses the same settings with only the routing off. Filters stay on in
    // both, so the smaller amplification cancels out and the ratio shows the filter alone.
    const double low = static_cast<double>(tone_swing(c.low_hz, c.mode, c.cutoff, true)) /
                       tone_swing(c.low_hz, c.mode, c.cutoff, false);
    const double high = static_cast<double>(tone_swing(c.high_hz, c.mode, c.cutoff, true)) /
                        tone_swing(c.high_hz, c.mode, c.cutoff, false);
    EXPECT_GE(low, c.low_min) << c.low_hz << " Hz";
    EXPECT_LE(low, c.low_max) << c.low_hz << " Hz";
    EXPECT_GE(high, c.high_min) << c.high_hz << " Hz";
    EXPECT_LE(high, c.high_max) << c.high_hz << " Hz";
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FastSidFilter,
                         ::testing::Values(FilterCase{ "lowpass", 0x10, 0, 100, 3200, 0.7, 1.1, 0.0, 0.1 },
                                           FilterCase{ "highpass", 0x40, 2047, 100, 3200, 0.0, 0.3, 0.7, 1.2 },
                                           FilterCase{ "bandpass_low_side", 0x20, 2000, 100, 3200, 0.0, 0.4, 1.0, 1.6 },
                                           FilterCase{ "bandpass_high_side", 0x20, 2000, 3200, 12000, 1.0, 1.6, 0.0, 0.6 }),
                         [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST_F(FastSid, FilterModeZeroSilencesRoutedVoicesOnly)
{
    open(1);
    store(23, 0x01);
    store(24, 0x0f);
    voice(0, 0x1000, 0, 0x21, 0x00, 0xf0);
    // Silence with filters on is -16020, a third of it from each voice. The routed voice adds 0 in
    // place of its -89 * 4 * 15 = -5340, which leaves a steady -10680 although it is sounding.
    for (int16_t s : run(500))
        ASSERT_EQ(s, -16020 + 15 * 4 * 89) << "voice 0 contributes filter byte 0";
    store(23, 0x00);
    EXPECT_GT(swing(run(500), 100), 5000);
}
