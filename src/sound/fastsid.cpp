/* The own SID engine.  Each output sample advances the three voices' phase
 * accumulators, envelopes and noise generators by one sample's worth of
 * cycles, looks the waveforms up in tables, runs the optional filter and
 * mixes the voices with the master volume. */
#include "sound/fastsid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c64/maincpu.h"
#include "core/misc.h"
#include "core/registry.h"
#include "sound/sound.h"

namespace {

// Register writes are stored and flagged at once but take effect when the next batch of samples
// starts: fastsid_calculate_samples first refreshes the filter and the flagged voices, then calls
// fastsid_sample for each output value. There the oscillators move first, then the envelopes, and
// last each voice's envelope is multiplied by its waveform, filtered and summed. fastsid_open must
// be followed by fastsid_init, which links the voices and derives the rates. The waveform, noise
// and filter tables are file-wide, so engines share what the latest fastsid_init built.
enum fastsid_env_mode { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 3, ENV_IDLE = 4 };

struct fastsid_state;

// One oscillator with its envelope and filter memory. Levels and phases are fixed-point integers
// whose overflow is part of the method.
struct fastsid_voice {
    fastsid_state *engine;
    fastsid_voice *prev; /* ring-modulation and sync source */
    fastsid_voice *next;
    int number;
    // A full turn of the waveform is 2^32, so the overflow of the addition is the wrap, and the
    // top 12 bits index a wave table.
    uint32_t phase;
    uint32_t phase_step;
    uint8_t noise_on;
    // 31 bits: 0x7fffffff is full level, and a set top bit means the last step went out of range.
    uint32_t env_level;
    int32_t env_step;
    // The current segment ends when the level, read as signed, falls below this.
    int32_t env_limit;
    uint8_t sync_on;
    uint8_t filtered;
    // Set by a register write, cleared by fastsid_setup_voice once the derived fields match the
    // registers again.
    uint8_t dirty;
    // Remembers a gate flip, so that switching the gate off and on between two batches still
    // restarts the attack.
    uint8_t gate_changed;
    uint8_t env_mode;
    uint8_t attack, decay, sustain, release;
    uint8_t *regs; /* the voice's 7 registers */
    uint32_t noise_reg;
    // Null while the voice plays noise, which has no table.
    const uint16_t *wave;
    uint32_t wave_offset;
    uint32_t wave_shift;
    // Indexed by the top phase bit of the previous voice. Entry 0 stays 0; entry 1 is 0x7fff when
    // ring modulation inverts the wave.
    uint16_t ring_xor[2];
    int8_t filter_io;
    float filter_low;
    float filter_band;
};

// The state behind the opaque sid_engine_instance handle; fastsid_of converts between them without
// any check.
struct fastsid_state {
    fastsid_voice voices[3];
    uint8_t regs[32];
    uint8_t voice3_on;
    uint8_t volume;
    // Envelope change per output sample for each of the 16 rate settings, before the slowing by
    // thresholds.
    int rate_step[16];
    uint32_t sustain_level[16];
    // Phase steps per unit of the frequency register: cycles per sample times 256, since the phase
    // has 8 bits more than the chip's 24-bit accumulator.
    int freq_scale;
    uint8_t settings_dirty;
    uint8_t model_8580;
    uint8_t last_byte;
    uint8_t last_byte_bits; /* bits not yet faded, 8 = fresh */
    uint32_t last_byte_clock;
    int filter_on;
    float cutoff_coef;
    float resonance_coef;
    uint8_t filter_mode;
    // The mode the filter memory belongs to; a difference from filter_mode clears that memory.
    uint8_t filter_mode_seen;
    uint16_t cutoff_value;
};

fastsid_state *fastsid_of(sid_engine_instance *instance) { return reinterpret_cast<fastsid_state *>(instance); }

constexpr uint32_t NOISE_SEED = 0x7ffff8;
constexpr int LAST_BYTE_DECAY_CYCLES = 13;

} // namespace

// Relative durations in units of about 2 ms for a full rise: setting 0 takes about 2 ms, setting
// 15 about 8 s.
const int fastsid_adsr_rates[16] = { 1, 4, 8, 12, 19, 28, 34, 40, 50, 125, 250, 400, 500, 1500, 2500, 4000 };
// Levels at which decay and release halve their speed, imitating an exponential fall. In the 8-bit
// scale of register 0x1c they are 96, 56, 28, 16, 8 and 0. The closing 0 ends the search in
// fastsid_threshold_index.
const uint32_t fastsid_env_thresholds[6] = { 0x30000000, 0x1c000000, 0x0e000000, 0x08000000, 0x04000000, 0 };

/* ------------------------------------------------------------------------ */
/* Tables */

static uint16_t wave_silence[2];
static uint16_t wave_triangle[4096];
static uint16_t wave_sawtooth[4096];
static uint16_t wave_saw_triangle[4096];
// Twice the normal length: a low half followed by a high half. A voice starts its 4096-entry
// window at 4096 minus the pulse width.
static uint16_t wave_pulse[8192];
static uint16_t wave_pulse_held[4096];
static uint16_t wave_pulse_triangle[8192];
static uint16_t wave_pulse_saw[8192];
static uint16_t wave_pulse_saw_triangle[8192];
static uint8_t noise_low[256], noise_middle[256], noise_high[256];
static int decay_steps[9];

static float filter_lowpass[2048];
static float filter_bandpass[2048];
static float filter_resonance[16];
// Maps the top 8 bits of a voice's output to a signed filter input.
static int8_t filter_amp[256];

/* The sampled combined waveforms. */
static uint8_t combined_st[4096];
static uint8_t combined_pt8580[4096];
static uint8_t combined_ps8580[4096];
static uint8_t combined_pst8580[4096];
static uint8_t combined_pt6581[512];
// The combined waveforms do not depend on engine or settings, so one build serves the whole run.
static bool combined_built;

/* The 12-bit triangle as the accumulator's bits below the top one; folded
 * in the second half where the top bit inverts it. */
static unsigned combined_triangle(unsigned j, bool folded)
{
    // At j = 2047 this gives 4094; folded, j = 2048 gives 4095 and j = 4095 gives 1.
    unsigned t = (j << 1) & 0xfff;
    if (folded && j >= 2048)
        t = ~(j << 1) & 0xfff;
    return t;
}

/* A combined waveform drives each output bit only while the bits of both
 * waveforms agree there; a bit that is low pulls its neighbours down, the
 * more the nearer it is.  drive holds the bits both waveforms set; up and
 * down are the pull of a low bit one place above and below, decaying by
 * the ratios with each further place.  The 8 top bits are the output. */
static uint8_t combined_bits(unsigned drive, double up, double up_ratio, double down, double down_ratio)
{
    unsigned out = 0;
    // Bits 0 to 3 are not output, yet they still pull on the others when low.
    for (int k = 4; k < 12; k++) {
        if (!((drive >> k) & 1))
            continue;
        // For drive 0xff0 with down 0.5 and ratio 0.65, bit 4 is pulled by 0.5 + 0.325 + 0.211 +
        // 0.137 = 1.17 and drops out. Bit 5 gets 0.76 and stays, so the result is 0xfe.
        double pull = 0.0;
        for (int n = 0; n < 12; n++) {
            if (n == k || ((drive >> n) & 1))
                continue;
            const int d = n > k ? n - k : k - n;
            pull += n > k ? up * std::pow(up_ratio, d - 1) : down * std::pow(down_ratio, d - 1);
        }
        if (pull < 1.0)
            out |= 1u << (k - 4);
    }
    return static_cast<uint8_t>(out);
}

/* Sets the rows that were measured where the pull model misses them. */
static void combined_pin(uint8_t *table, int index, uint8_t value) { table[index] = value; }

/* The table first reaches its maximum at index. */
static void combined_pin_first_maximum(uint8_t *table, int size, int index)
{
    uint8_t top = 0;
    for (int j = 0; j < size; j++)
        if (table[j] > top)
            top = table[j];
    table[index] = top;
    // Earlier entries that tie with the maximum are lowered by one, so a search for the first
    // maximum stops at index.
    for (int j = 0; j < index; j++)
        if (table[j] >= top)
            table[j] = static_cast<uint8_t>(top - 1);
}

static void combined_build(void)
{
    if (combined_built)
        return;
    for (unsigned j = 0; j < 4096; j++) {
        combined_st[j] = combined_bits(j & combined_triangle(j, false), 0.5, 0.7, 0.4, 0.5);
        // A high pulse sets all bits, so the other waveform alone is the drive here and in the
        // next line.
        combined_pt8580[j] = combined_bits(combined_triangle(j, true), 0.5, 0.95, 0.5, 0.65);
        combined_ps8580[j] = combined_bits(j, 0.5, 0.95, 0.5, 0.65);
        combined_pst8580[j] = combined_bits(j & combined_triangle(j, false), 0.6, 0.9, 0.6, 0.7);
    }
    /* The 8580's pulse+saw sets in at the first full byte of the saw, more
     * weakly than the pull model has it. */
    for (int j = 0; j < 255; j++)
        combined_ps8580[j] = 0;
    // The pins come after the range has been cleared, which would otherwise wipe them out.
    combined_pin(combined_ps8580, 255, 7);
    combined_pin(combined_ps8580, 383, 3);
    combined_pin(combined_ps8580, 447, 1);
    combined_pin(combined_ps8580, 511, 31);

    /* The 6581 keeps its pulse+triangle low except around the top of the
     * triangle, where the pull of the few low bits is weak; two early
     * spikes and a peak a little behind the top were measured. */
    for (unsigned k = 0; k < 512; k++)
        combined_pt6581[k] = combined_bits(combined_triangle(k << 3 | 4, true), 0.7, 0.9, 0.6, 0.9);
    combined_pin(combined_pt6581, 123, 95);
    combined_pin(combined_pt6581, 151, 112);
    // Follows the other pins, because the scan for the maximum has to see their values.
    combined_pin_first_maximum(combined_pt6581, 512, 269);
    combined_built = true;
}

// Builds the tables on demand, so it also works before an engine is initialised. An index out of
// range or an unknown kind gives -1.
int fastsid_combined_wave(int kind, int index)
{
    combined_build();
    const int size = kind == FASTSID_WAVE_PT6581 ? 512 : 4096;
    if (index < 0 || index >= size)
        return -1;
    switch (kind) {
    case FASTSID_WAVE_ST:
        return combined_st[index];
    case FASTSID_WAVE_PT8580:
        return combined_pt8580[index];
    case FASTSID_WAVE_PS8580:
        return combined_ps8580[index];
    case FASTSID_WAVE_PST8580:
        return combined_pst8580[index];
    case FASTSID_WAVE_PT6581:
        return combined_pt6581[index];
    default:
        return -1;
    }
}

static void fastsid_build_wave_tables(int model_8580)
{
    // The combined tables must exist before they are scaled below.
    combined_build();
    wave_silence[0] = wave_silence[1] = 0;
    for (int j = 0; j < 4096; j++) {
        // Waves are 15 bits wide: the triangle climbs to 32752 at j = 2047, turns at 32767 and
        // ends at 15.
        wave_triangle[j] = static_cast<uint16_t>(j < 2048 ? j << 4 : ~(j << 4) & 0xffff);
        wave_sawtooth[j] = static_cast<uint16_t>(j << 3);
        wave_saw_triangle[j] = static_cast<uint16_t>(combined_st[j] << 7);
        // With pulse width 2048 the window starts at entry 2048: its first 2048 entries are low
        // and the rest high.
        wave_pulse[j] = 0;
        wave_pulse[j + 4096] = 0x7fff;
        wave_pulse_held[j] = 0x7fff;
        wave_pulse_triangle[j] = 0;
        wave_pulse_saw[j] = 0;
        wave_pulse_saw_triangle[j] = 0;
        if (model_8580) {
            wave_pulse_triangle[j + 4096] = static_cast<uint16_t>(combined_pt8580[j] << 7);
            wave_pulse_saw[j + 4096] = static_cast<uint16_t>(combined_ps8580[j] << 7);
            wave_pulse_saw_triangle[j + 4096] = static_cast<uint16_t>(combined_pst8580[j] << 7);
        } else {
            // The 6581 table has 512 entries, so eight neighbouring phases share one.
            wave_pulse_triangle[j + 4096] = static_cast<uint16_t>(combined_pt6581[j >> 3] << 7);
            wave_pulse_saw[j + 4096] = 0;
            wave_pulse_saw_triangle[j + 4096] = 0;
        }
    }
}

static void fastsid_build_noise_tables(void)
{
    for (int j = 0; j < 256; j++) {
        // The three tables gather register bits 22, 20, 16, 13, 11, 7, 4 and 2 into output bits 7
        // to 0, one table for each byte of the register.
        noise_low[j] = static_cast<uint8_t>(((j >> 5) & 0x04) | ((j >> 3) & 0x02) | ((j >> 2) & 0x01));
        noise_middle[j] = static_cast<uint8_t>((j & 0x08) | ((j >> 1) & 0x10));
        noise_high[j] = static_cast<uint8_t>(((j << 1) & 0x80) | ((j << 2) & 0x40) | ((j << 5) & 0x20));
    }
    for (int &step : decay_steps)
        step = LAST_BYTE_DECAY_CYCLES;
}

uint32_t fastsid_noise_step(uint32_t reg, int steps)
{
    // Does several shifts at once: each new low bit is bit 22 xor bit 17 of the register at that
    // moment. This holds up to 18 steps, as no new bit is yet needed as input; the callers use 0
    // to 16. Zero steps return the register unchanged.
    return (reg << steps) | (((reg >> (23 - steps)) ^ (reg >> (18 - steps))) & ((1u << steps) - 1));
}

uint8_t fastsid_noise_output(uint32_t reg)
{
    return static_cast<uint8_t>(noise_low[reg & 0xff] | noise_middle[(reg >> 8) & 0xff] |
                                noise_high[(reg >> 16) & 0xff]);
}

static void fastsid_build_filter_tables(int sample_rate, int filter_on)
{
    // The coefficients are tuned for 44100 samples per second; at a lower rate each sample has to
    // move the filter further.
    const double scale = 44100.0 / sample_rate;
    for (int k = 0; k < 2048; k++) {
        // Exponential in k: at 44100 it runs from about 0.067 and meets the cap of 1.0 near k =
        // 1382.
        double lp = (std::exp(k / 2048.0 * std::log(400.0)) / 60.0 + 0.05) * scale;
        if (lp < 0.01)
            lp = 0.01;
        if (lp > 1.0)
            lp = 1.0;
        filter_lowpass[k] = static_cast<float>(lp);
        filter_bandpass[k] = static_cast<float>((0.002 + k * 0.00010644531) * scale);
    }
    // This is a damping factor: 2.0 for resonance 0 down to 1.0 for resonance 15.
    for (int i = 0; i < 16; i++)
        filter_resonance[i] = static_cast<float>(2.0 - i / 15.0);
    // With the filter on, inputs shrink to -89..88, leaving the filter headroom within a signed
    // byte.
    const double a = filter_on ? 0.7 : 1.0;
    for (int i = 0; i < 256; i++)
        filter_amp[i] = static_cast<int8_t>(std::trunc(a * (i - 128)));
}

float fastsid_lowpass_coef(int k) { return (k >= 0 && k < 2048) ? filter_lowpass[k] : 0.0f; }
float fastsid_bandpass_coef(int k) { return (k >= 0 && k < 2048) ? filter_bandpass[k] : 0.0f; }
float fastsid_resonance_coef(int i) { return (i >= 0 && i < 16) ? filter_resonance[i] : 0.0f; }
int fastsid_amplification(int i) { return (i >= 0 && i < 256) ? filter_amp[i] : 0; }

/* ------------------------------------------------------------------------ */
/* Filter */

/* The filter state can run away at extreme settings; the byte it leaves is
 * its low 8 bits, and a value that no longer is a number counts as 0. */
static int8_t fastsid_wrap_byte(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The remainder is taken before the cast, which keeps the cast within the range of int. 300
    // becomes 44 and -130 becomes 126.
    const double t = std::fmod(std::trunc(value), 256.0);
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<int>(t) & 0xff));
}

static int8_t fastsid_clamp_byte(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Unlike fastsid_wrap_byte this saturates: 300 becomes 127.
    const double t = std::trunc(value);
    if (t < -128.0)
        return -128;
    if (t > 127.0)
        return 127;
    return static_cast<int8_t>(t);
}

static void fastsid_update_filter(fastsid_state *s)
{
    const uint8_t *r = s->regs;
    s->volume = r[24] & 15;
    // Bit 7 of register 24 silences voice 3 unless bit 2 of register 23 sends that voice to the
    // filter.
    s->voice3_on = !(r[24] & 0x80) || (r[23] & 0x04);
    if (s->filter_on) {
        for (int i = 0; i < 3; i++)
            s->voices[i].filtered = (r[23] >> i) & 1;
        s->filter_mode = r[24] & 0x70;
        // The modes use different formulas, so low and band values left by another mode are
        // dropped rather than carried on.
        if (s->filter_mode != s->filter_mode_seen) {
            s->filter_mode_seen = s->filter_mode;
            for (fastsid_voice &v : s->voices)
                v.filter_low = v.filter_band = 0.0f;
        }
        // Eleven bits, so the value stays below the 2048 table entries: 0x80 and 5 give 1029.
        s->cutoff_value = static_cast<uint16_t>((r[22] << 3) | (r[21] & 7));
        s->cutoff_coef = s->filter_mode == 0x20 ? filter_bandpass[s->cutoff_value] : filter_lowpass[s->cutoff_value];
        // Damping falls as the cutoff coefficient rises but not below 1: 2.0 - 0.3 leaves 1.7,
        // while 1.0 - 0.3 is raised to 1.0.
        s->resonance_coef = filter_resonance[r[23] >> 4] - s->cutoff_coef;
        if (s->resonance_coef < 1.0f)
            s->resonance_coef = 1.0f;
    } else {
        for (fastsid_voice &v : s->voices)
            v.filtered = 0;
    }
    s->settings_dirty = 0;
}

/* One sample of a voice through the filter: o is its unfiltered output. */
static uint32_t fastsid_filter_voice(fastsid_state *s, fastsid_voice *v, uint32_t o)
{
    // Envelope and wave are 15 bits each, so o stays below 2^30 and the shift gives 0 to 255.
    const int x = filter_amp[o >> 22];
    v->filter_io = static_cast<int8_t>(x);
    if (v->filtered) {
        const float low = v->filter_low, band = v->filter_band;
        const float c = s->cutoff_coef, r = s->resonance_coef;
        float low2, band2;
        switch (s->filter_mode) {
        // A voice routed to the filter with no mode selected goes to the middle level, and its
        // filter memory is held.
        case 0:
            v->filter_io = 0;
            low2 = low;
            band2 = band;
            break;
        case 0x20:
            low2 = low + band * c;
            band2 = band + (x - low2) - band * r * c;
            v->filter_io = fastsid_wrap_byte(static_cast<double>(band2) - low2 / 4.0);
            break;
        case 0x40:
            low2 = static_cast<float>(low + 0.1 * band * c);
            band2 = band + (x - low2) - band * r * c;
            v->filter_io = fastsid_clamp_byte(static_cast<double>(band2) - x / 8);
            break;
        default:
            low2 = low + band * c;
            band2 = band + ((x - low2) - band * r) * c;
            if (s->filter_mode == 0x10 || s->filter_mode == 0x30)
                v->filter_io = fastsid_wrap_byte(low2);
            else if (s->filter_mode == 0x60)
                v->filter_io = fastsid_wrap_byte(x - low2);
            else /* 0x50, 0x70: the input less half the high pass */
                v->filter_io = fastsid_wrap_byte(x - std::floor(std::trunc(static_cast<double>(x - low2)) / 2.0));
            break;
        }
        // The new values are stored for the next sample; modes differ in what they output, but all
        // keep this pair.
        v->filter_low = low2;
        v->filter_band = band2;
    }
    // Returns to the unsigned 30-bit scale of unfiltered voices, so fastsid_sample can sum both
    // kinds alike.
    return static_cast<uint32_t>(v->filter_io + 128) << 22;
}

/* ------------------------------------------------------------------------ */
/* Voices */

static int fastsid_threshold_index(uint32_t level)
{
    // Finds the first threshold not above the level: 0x10000000 lies below 0x1c000000 but above
    // 0x0e000000, giving 2.
    if (level >= fastsid_env_thresholds[0])
        return 0;
    int k = 1;
    while (k < 5 && fastsid_env_thresholds[k] > level)
        k++;
    return k;
}

// Sets step and limit for a mode, moving on to another mode when the level already calls for it.
// Decay and sustain may call each other, but their conditions exclude one another, so the calls
// end.
static void fastsid_env_enter(fastsid_voice *v, int mode)
{
    fastsid_state *s = v->engine;
    switch (mode) {
    case ENV_ATTACK:
        v->env_step = s->rate_step[v->attack];
        // A rising level turns negative as a signed number once it passes 0x7fffffff, so a limit
        // of 0 detects the top.
        v->env_limit = 0;
        break;
    case ENV_DECAY: {
        if (v->env_level <= s->sustain_level[v->sustain]) {
            fastsid_env_enter(v, ENV_SUSTAIN);
            return;
        }
        const int k = fastsid_threshold_index(v->env_level);
        // The fall is halved k times, so it slows from one threshold to the next.
        v->env_step = (-s->rate_step[v->decay]) >> k;
        // Stops at whichever comes first on the way down, the sustain level or the next threshold;
        // fastsid_sample then enters the mode again with a new k.
        const uint32_t floor_level = s->sustain_level[v->sustain] > fastsid_env_thresholds[k]
                                         ? s->sustain_level[v->sustain]
                                         : fastsid_env_thresholds[k];
        v->env_limit = static_cast<int32_t>(floor_level);
        break;
    }
    case ENV_SUSTAIN:
        // Lowering the sustain setting while the note is held resumes the decay; raising it leaves
        // the level where it is.
        if (v->env_level > s->sustain_level[v->sustain]) {
            fastsid_env_enter(v, ENV_DECAY);
            return;
        }
        v->env_step = 0;
        v->env_limit = 0;
        break;
    case ENV_RELEASE: {
        if (v->env_level == 0) {
            fastsid_env_enter(v, ENV_IDLE);
            return;
        }
        const int k = fastsid_threshold_index(v->env_level);
        v->env_step = (-s->rate_step[v->release]) >> k;
        v->env_limit = static_cast<int32_t>(fastsid_env_thresholds[k]);
        break;
    }
    default:
        v->env_step = 0;
        v->env_limit = 0;
        mode = ENV_IDLE;
        break;
    }
    v->env_mode = static_cast<uint8_t>(mode);
}

// Derives all playing values from the voice's seven registers. It needs the rate and sustain
// arrays and freq_scale, which fastsid_init fills beforehand.
static void fastsid_setup_voice(fastsid_voice *v)
{
    fastsid_state *s = v->engine;
    const uint8_t *d = v->regs;
    const uint8_t control = d[4];

    v->attack = d[5] >> 4;
    v->decay = d[5] & 15;
    v->sustain = d[6] >> 4;
    v->release = d[6] & 15;
    v->sync_on = (control >> 1) & 1;

    // With a 985248 Hz clock and 44100 samples per second freq_scale is 5719; register value 7493
    // then steps by 42852467, which is about 440 Hz.
    v->phase_step = static_cast<uint32_t>((d[0] | d[1] << 8) * s->freq_scale);
    // The test bit holds the oscillator at phase 0 and reseeds the noise register.
    if (control & 0x08) {
        v->phase_step = 0;
        v->phase = 0;
        v->noise_reg = NOISE_SEED;
    }

    const int pw = ((d[3] & 0x0f) << 8) | d[2];
    const bool ring = control & 0x04;
    v->noise_on = 0;
    v->wave_shift = 20;
    v->wave_offset = 0;
    v->ring_xor[1] = 0;
    // Noise together with another waveform is silent and empties the noise register. From zero the
    // feedback yields more zeros, so noise stays silent until the test bit reseeds it.
    if (control >= 0x90) {
        v->wave = wave_silence;
        // A shift of 31 leaves index 0 or 1, matching the two entries of wave_silence.
        v->wave_shift = 31;
        v->noise_reg = 0;
    } else {
        switch (control >> 4) {
        case 0:
            v->wave = wave_silence;
            v->wave_shift = 31;
            break;
        case 1:
            v->wave = wave_triangle;
            if (ring)
                v->ring_xor[1] = 0x7fff;
            break;
        case 2:
            v->wave = wave_sawtooth;
            break;
        case 3:
            v->wave = wave_saw_triangle;
            if (ring)
                v->ring_xor[1] = 0x7fff;
            break;
        case 4:
            // Under the test bit the phase stands at 0, so the pulse is taken from a table that is
            // high throughout, whatever the width.
            v->wave = (control & 0x08) ? wave_pulse_held : &wave_pulse[4096 - pw];
            break;
        case 5:
            v->wave = &wave_pulse_triangle[4096 - pw];
            v->wave_offset = static_cast<uint32_t>(4096 - pw) << 20;
            if (ring)
                v->ring_xor[1] = 0x7fff;
            break;
        case 6:
            v->wave = &wave_pulse_saw[4096 - pw];
            v->wave_offset = static_cast<uint32_t>(4096 - pw) << 20;
            break;
        case 7:
            v->wave = &wave_pulse_saw_triangle[4096 - pw];
            v->wave_offset = static_cast<uint32_t>(4096 - pw) << 20;
            if (ring && s->model_8580)
                v->ring_xor[1] = 0x7fff;
            break;
        default: /* 8: noise */
            v->wave = nullptr;
            v->wave_shift = 0;
            v->noise_on = 1;
            break;
        }
    }

    const bool gate = control & 0x01;
    switch (v->env_mode) {
    case ENV_ATTACK:
    case ENV_DECAY:
    case ENV_SUSTAIN:
        // A gate that is now off releases the note. One that flipped but is on again restarts the
        // attack. Otherwise the same mode is entered again, so that changed rates take effect at
        // once.
        if (!gate)
            fastsid_env_enter(v, ENV_RELEASE);
        else if (v->gate_changed)
            fastsid_env_enter(v, ENV_ATTACK);
        else
            fastsid_env_enter(v, v->env_mode);
        break;
    default:
        // From release or idle an open gate starts the attack from the present level, not from
        // zero.
        fastsid_env_enter(v, gate ? static_cast<int>(ENV_ATTACK) : static_cast<int>(v->env_mode));
        break;
    }
    v->dirty = 0;
    v->gate_changed = 0;
}

/* The voice's waveform value at its current phase (15 bits). */
static uint32_t fastsid_wave_value(const fastsid_voice *v)
{
    // noise_reg moves on by 16 steps per phase wrap; the top four phase bits supply the 0 to 15
    // steps made since then. This test must come first, as wave is null for noise.
    if (v->noise_on)
        return static_cast<uint32_t>(fastsid_noise_output(fastsid_noise_step(v->noise_reg, v->phase >> 28))) << 7;
    return v->wave[(v->phase + v->wave_offset) >> v->wave_shift] ^ v->ring_xor[v->prev->phase >> 31];
}

static void fastsid_sync(fastsid_voice *v)
{
    // The steps made since the last wrap are stored before the phase is cleared, otherwise the
    // noise would jump back.
    v->noise_reg = fastsid_noise_step(v->noise_reg, v->phase >> 28);
    v->phase = 0;
}

static int16_t fastsid_sample(fastsid_state *s)
{
    fastsid_voice *v = s->voices;

    /* Oscillators; a carry of a voice resets the next one when that one
     * is synchronised. */
    bool sync1 = false, sync2 = false;
    for (int i = 0; i < 3; i++) {
        const uint32_t old = v[i].phase;
        v[i].phase += v[i].phase_step;
        // A sum smaller than the old phase means that the 32-bit addition wrapped.
        if (v[i].phase < old) {
            v[i].noise_reg = fastsid_noise_step(v[i].noise_reg, 16);
            if (i == 0 && v[1].sync_on)
                sync1 = true;
            else if (i == 1 && v[2].sync_on)
                sync2 = true;
            else if (i == 2 && v[0].sync_on)
                fastsid_sync(&v[0]);
        }
    }
    if (sync2)
        fastsid_sync(&v[2]);
    if (sync1)
        fastsid_sync(&v[1]);

    /* Envelopes */
    for (int i = 0; i < 3; i++) {
        fastsid_voice *e = &v[i];
        // Adding a negative step as unsigned wraps modulo 2^32 and so subtracts.
        e->env_level += static_cast<uint32_t>(e->env_step);
        if (static_cast<int32_t>(e->env_level) < e->env_limit) {
            switch (e->env_mode) {
            case ENV_ATTACK:
                // The attack overshot the top; the level is pulled back to full before the decay
                // starts.
                e->env_level = 0x7fffffff;
                fastsid_env_enter(e, ENV_DECAY);
                break;
            case ENV_DECAY:
            case ENV_RELEASE:
                // The last segment can step below zero, and the clamp lets fastsid_env_enter see 0
                // and go idle.
                if (static_cast<int32_t>(e->env_level) < 0)
                    e->env_level = 0;
                fastsid_env_enter(e, e->env_mode);
                break;
            default:
                break;
            }
        }
    }

    /* Outputs */
    uint32_t out[3];
    for (int i = 0; i < 3; i++) {
        const uint32_t env = v[i].env_level >> 16;
        if (env && (i != 2 || s->voice3_on))
            out[i] = env * fastsid_wave_value(&v[i]);
        else
            out[i] = 0;
        // Silent voices pass through too, which keeps their filter memory moving.
        if (s->filter_on)
            out[i] = fastsid_filter_voice(s, &v[i], out[i]);
    }
    // Three values below 2^30 fit in 32 bits, and the shift leaves 0 to 3071. Taking off 1536
    // centres this, and at volume 15 the result spans -23040 to 23025, within 16 bits.
    const uint32_t sum = (out[0] + out[1] + out[2]) >> 20;
    return static_cast<int16_t>(s->volume * (static_cast<int>(sum) - 1536));
}

/* ------------------------------------------------------------------------ */
/* The engine operations */

static sid_engine_instance *fastsid_open(uint8_t *registers)
{
    // Zeroed memory leaves the voices unlinked and without rates until fastsid_init runs; the
    // register contents are taken over from the caller.
    fastsid_state *s = static_cast<fastsid_state *>(xcalloc(1, sizeof(fastsid_state)));
    memcpy(s->regs, registers, sizeof s->regs);
    return reinterpret_cast<sid_engine_instance *>(s);
}

static int fastsid_init(sid_engine_instance *instance, int sample_rate, int cycles_per_second)
{
    fastsid_state *s = fastsid_of(instance);
    registry_value filters, model;
    // Missing settings or a sample rate of zero or less end with 0 before anything in the state is
    // changed.
    if (registry_get("SidFilters", &filters) < 0 || registry_get("SidModel", &model) < 0)
        return 0;
    if (sample_rate <= 0)
        return 0;

    s->freq_scale = static_cast<int>(static_cast<long long>(cycles_per_second) * 256 / sample_rate);
    for (int i = 0; i < 16; i++) {
        s->rate_step[i] = static_cast<int>(static_cast<unsigned>(s->freq_scale) * 4000u /
                                           static_cast<unsigned>(fastsid_adsr_rates[i]));
        // Setting 15 gives 0x7ffffff8, just under the full level of 0x7fffffff.
        s->sustain_level[i] = static_cast<uint32_t>(i) * 0x8888888u;
    }

    s->settings_dirty = 1;
    s->filter_on = registry_as_int(filters);
    s->cutoff_coef = s->resonance_coef = 0.0f;
    s->cutoff_value = 0;
    s->filter_mode = s->filter_mode_seen = 0;
    // Must precede fastsid_update_filter, which reads its coefficients from these tables.
    fastsid_build_filter_tables(sample_rate, s->filter_on);
    fastsid_update_filter(s);

    for (int i = 0; i < 3; i++) {
        fastsid_voice *v = &s->voices[i];
        v->engine = s;
        // The voices form a ring: voice 0 takes its sync and ring modulation from voice 2.
        v->prev = &s->voices[(i + 2) % 3];
        v->next = &s->voices[(i + 1) % 3];
        v->number = i;
        v->regs = s->regs + 7 * i;
        v->noise_reg = NOISE_SEED;
        v->filter_io = 0;
        v->filter_low = v->filter_band = 0.0f;
        v->dirty = 1;
        fastsid_setup_voice(v);
    }

    s->model_8580 = registry_as_int(model) == 1;
    fastsid_build_wave_tables(s->model_8580);
    fastsid_build_noise_tables();
    return 1;
}

static void fastsid_close(sid_engine_instance *instance) { free(fastsid_of(instance)); }

static uint8_t fastsid_read(sid_engine_instance *instance, uint16_t reg)
{
    fastsid_state *s = fastsid_of(instance);
    reg &= 0x1f;
    switch (reg) {
    case 0x19:
    case 0x1a:
        return 0xff;
    case 0x1b: {
        /* Voice 3 as it stands at this very cycle: the samples the core
         * has not made yet are added to a copy of its phase. */
        fastsid_voice *v = &s->voices[2];
        // The look-ahead works on the live voice, so phase and noise register are saved and put
        // back; a read must not alter the sound.
        const uint32_t saved_phase = v->phase, saved_noise = v->noise_reg;
        const uint32_t due = static_cast<uint32_t>(sound_samples_due());
        const uint32_t inc = (due * (v->phase_step & 0xffff)) & 0xffff;
        if (v->noise_on && v->phase + inc < v->phase)
            v->noise_reg = fastsid_noise_step(v->noise_reg, 16);
        v->phase += inc;
        // Before fastsid_init the voice has neither table nor noise, and the read gives 0.
        uint32_t value = v->wave || v->noise_on ? fastsid_wave_value(v) : 0;
        v->phase = saved_phase;
        v->noise_reg = saved_noise;
        return static_cast<uint8_t>(value >> 7);
    }
    case 0x1c:
        // The 31-bit level is cut to its top 8 bits, so full level reads as 255.
        return static_cast<uint8_t>(s->voices[2].env_level >> 23);
    default:
        /* A write-only register shows the last byte written, its bits
         * fading one by one. */
        while (s->last_byte_bits > 0 &&
               static_cast<int32_t>(maincpu_clock - (s->last_byte_clock + decay_steps[8 - s->last_byte_bits])) > 0) {
            // Bits go from bit 0 upwards, one per 13 cycles: 27 cycles after the write two are
            // gone. Moving the clock along with them makes repeated reads continue instead of
            // starting over.
            s->last_byte_clock += decay_steps[8 - s->last_byte_bits];
            s->last_byte &= static_cast<uint8_t>(~(1u << (8 - s->last_byte_bits)));
            s->last_byte_bits--;
        }
        return s->last_byte;
    }
}

static void fastsid_mark_register(fastsid_state *s, uint16_t reg, uint8_t byte)
{
    if (reg < 21) {
        fastsid_voice *v = &s->voices[reg / 7];
        v->dirty = 1;
        // Compares with the old register value, so it has to run before the new byte is stored.
        if (reg % 7 == 4 && ((s->regs[reg] ^ byte) & 1))
            v->gate_changed = 1;
    } else {
        s->settings_dirty = 1;
    }
    s->regs[reg] = byte;
}

static void fastsid_store(sid_engine_instance *instance, uint16_t reg, uint8_t byte)
{
    fastsid_state *s = fastsid_of(instance);
    reg &= 0x1f;
    fastsid_mark_register(s, reg, byte);
    s->last_byte = byte;
    s->last_byte_bits = 8;
    s->last_byte_clock = maincpu_clock;
}

static void fastsid_reset(sid_engine_instance *instance, uint32_t clock)
{
    fastsid_state *s = fastsid_of(instance);
    // Clearing goes through the marking function, so the voices and the filter settings are
    // recalculated at the next batch and an open gate counts as changed.
    for (uint16_t reg = 0; reg < 32; reg++)
        fastsid_mark_register(s, reg, 0);
    s->last_byte = 0;
    s->last_byte_bits = 8;
    s->last_byte_clock = clock;
}

static int fastsid_calculate_samples(sid_engine_instance *instance, int16_t *buffer, int count, int interleave,
                                     int *)
{
    fastsid_state *s = fastsid_of(instance);
    // Pending register changes are applied once per call, so a write takes effect at the next
    // batch boundary.
    if (s->settings_dirty)
        fastsid_update_filter(s);
    for (fastsid_voice &v : s->voices)
        if (v.dirty)
            fastsid_setup_voice(&v);
    // An interleave of 2 fills slots 0, 2, 4 and so on, leaving those between for another channel.
    for (int i = 0; i < count; i++)
        buffer[i * interleave] = fastsid_sample(s);
    return count;
}

static void fastsid_rebase_clock(sid_engine_instance *instance, uint32_t amount)
{
    // The stored clock moves back along with the main clock, so the age of the last byte is
    // unchanged.
    fastsid_of(instance)->last_byte_clock -= amount;
}

static char *fastsid_state_text(sid_engine_instance *instance)
{
    fastsid_state *s = fastsid_of(instance);
    char text[1024];
    int used = snprintf(text, sizeof text, "#SID: clk=%ld v=%d s3=%d\n", static_cast<long>(maincpu_clock),
                        s->volume, s->voice3_on);
    // snprintf reports the length it wanted, so used may pass the buffer size; the condition then
    // stops the loop before the remaining size goes wrong.
    for (int i = 0; i < 3 && used >= 0 && used < static_cast<int>(sizeof text); i++) {
        const fastsid_voice *v = &s->voices[i];
        const double scale = s->freq_scale ? 16.0 * s->freq_scale : 1.0;
        const int pw = ((v->regs[3] & 0x0f) << 8) | v->regs[2];
        used += snprintf(text + used, sizeof text - used,
                         "#SID: V%d: e=%5.1f%%(%c) w=%6.1fHz(%c) f=%5.1f%% p=%5.1f%%\n", i,
                         v->env_level * 100.0 / 2147483647.0, "ADSRI"[v->env_mode > 4 ? 4 : v->env_mode],
                         v->phase_step / scale, "0123456789abcdef"[v->regs[4] >> 4], v->phase * 100.0 / 4294967295.0,
                         pw / 40.95);
    }
    return stralloc(text);
}

// Copies a voice's raw values without advancing anything. A null pointer or a voice outside 0 to 2
// gives -1 and leaves the view untouched.
int fastsid_get_voice(sid_engine_instance *instance, int voice, fastsid_voice_view *view)
{
    if (!instance || voice < 0 || voice > 2 || !view)
        return -1;
    const fastsid_voice *v = &fastsid_of(instance)->voices[voice];
    view->phase = v->phase;
    view->phase_step = v->phase_step;
    view->env_level = v->env_level;
    view->env_step = v->env_step;
    view->env_limit = v->env_limit;
    view->env_mode = v->env_mode;
    view->noise_reg = v->noise_reg;
    return 0;
}

// The entries are matched by position, so their order must follow the members of sid_engine.
const sid_engine fastsid_engine = {
    fastsid_open, fastsid_init,  fastsid_close,        fastsid_read,       fastsid_store,
    fastsid_reset, fastsid_calculate_samples, fastsid_rebase_clock, fastsid_state_text,
};
