/* The timed run that every whole-machine measurement of the benchmark makes. */
#ifndef MERO_BENCH_BENCH_RUN_H
#define MERO_BENCH_BENCH_RUN_H

#include <cstdint>

/* Runs the headless machine in slices of slice cycles until seconds of host
 * time have passed: the emulated cycles it ran, and in *elapsed the host
 * seconds they took. */
uint64_t bench_run_machine(double seconds, uint32_t slice, double *elapsed);

#endif
