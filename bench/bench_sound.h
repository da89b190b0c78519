/* The benchmark of the machine with sound on: the whole machine runs
 * headless while a program of a few bytes keeps a tone playing and touches
 * the SID every hundred cycles or so; the samples go to the "dummy" device.
 * Once per SID engine (the own engine, reSID) it prints the emulated cycles
 * per second and the share of a real PAL C64's speed.
 *
 * It uses the headless machine that the benchmark has set up already, or
 * sets one up on blank ROM images. */
#ifndef MERO_BENCH_BENCH_SOUND_H
#define MERO_BENCH_BENCH_SOUND_H

void bench_sound(void);

#endif
