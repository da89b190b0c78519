/* The benchmark of the RAM expansion unit: on the headless machine the
 * benchmark has set up, a program of a few bytes starts one 64 KB transfer
 * (C64 to REU, through the whole memory map with its I/O side effects) after
 * the other, so that nearly every emulated cycle is a byte the unit moves.
 * It prints the host time per byte moved beside the host time per cycle of
 * the 6510 alone (measured before), and what moving 64 KB in every frame
 * takes of a PAL frame's real time. */
#ifndef MERO_BENCH_BENCH_REU_H
#define MERO_BENCH_BENCH_REU_H

void bench_reu(double seconds, double cpu_cycles_per_second);

#endif
