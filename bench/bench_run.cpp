/*
 * Times the emulated machine against the host's steady clock, slice by slice.
 */
#include "bench_run.h"

#include <chrono>

#include "c64/headless.h"
#include "c64/maincpu.h"

uint64_t bench_run_machine(double seconds, uint32_t slice, double *elapsed)
{
    uint64_t cycles = 0;
    const auto start = std::chrono::steady_clock::now();
    do {
        const uint32_t before = maincpu_clock;
        headless_run_cycles(slice);
        // Summing the difference of each slice into 64 bits lets the total outgrow a 32-bit clock.
        cycles += maincpu_clock - before;
        *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (*elapsed < seconds);
    return cycles;
}
