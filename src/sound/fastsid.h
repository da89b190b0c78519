/* The own SID engine: a table-driven emulation of the SID's three voices
 * that works per output sample (not per cycle): phase accumulators,
 * envelopes, noise, waveform tables, the filter and the mixing into one
 * signed 16-bit sample. */
#ifndef MERO_SOUND_FASTSID_H
#define MERO_SOUND_FASTSID_H

#include <cstdint>

#include "sound/sid.h"

/* The engine's operations. */
extern const sid_engine fastsid_engine;

/* The sampled combined waveforms (values 0-255): saw+triangle (both
 * models, 4096 entries), pulse+triangle, pulse+saw and pulse+saw+triangle of
 * the 8580 (4096 each) and pulse+triangle of the 6581 (512, indexed by the
 * 12-bit phase >> 3). */
enum fastsid_wave_kind {
    FASTSID_WAVE_ST = 0,
    FASTSID_WAVE_PT8580 = 1,
    FASTSID_WAVE_PS8580 = 2,
    FASTSID_WAVE_PST8580 = 3,
    FASTSID_WAVE_PT6581 = 4
};
/* The entry, or -1 for an index outside the table. */
int fastsid_combined_wave(int kind, int index);

/* The rate values of the 16 attack, decay and release settings: the
 * envelope's step per sample is 4000 / value times the frequency scale, so
 * a full attack at the PAL clock takes about 2.13 ms times the value. */
extern const int fastsid_adsr_rates[16];
/* The levels below which decay and release slow down by half each. */
extern const uint32_t fastsid_env_thresholds[6];

/* The filter tables of the last init. */
float fastsid_lowpass_coef(int k);  /* 0-2047 */
float fastsid_bandpass_coef(int k); /* 0-2047 */
float fastsid_resonance_coef(int i); /* 0-15 */
int fastsid_amplification(int i);   /* 0-255 */

/* Shift register steps of the noise generator. */
uint32_t fastsid_noise_step(uint32_t reg, int steps);
/* The 8-bit output of the noise shift register. */
uint8_t fastsid_noise_output(uint32_t reg);

/* A voice's state, for tests and the state text. */
struct fastsid_voice_view {
    uint32_t phase;
    uint32_t phase_step;
    uint32_t env_level;
    int32_t env_step;
    int32_t env_limit;
    int env_mode; /* 0 attack, 1 decay, 2 sustain, 3 release, 4 idle */
    uint32_t noise_reg;
};
int fastsid_get_voice(sid_engine_instance *instance, int voice, fastsid_voice_view *view);

#endif
