/* The RAM expansion unit moving 64 KB at a time. */
#include "bench_reu.h"
#include "bench_run.h"

#include <cstdio>
#include <cstring>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "core/registry.h"

namespace {

constexpr uint16_t BENCH_REU_PROGRAM = 0xc000;
constexpr double BENCH_REU_PAL_FRAME_SECONDS = 19656.0 / 985248.0;

/* SEI, then over and over: LDA #$B0, STA $DF01 (execute at once, autoload
 * keeps the registers, C64 to REU), JMP. */
const uint8_t bench_reu_program[] = {0x78, 0xa9, 0xb0, 0x8d, 0x01, 0xdf, 0x4c, 0x01, 0xc0};

} // namespace

void bench_reu(double seconds, double cpu_cycles_per_second)
{
    if (registry_set("REU", registry_int(1)) < 0) {
        printf("REU: the unit cannot be switched on, skipped\n");
        return;
    }
    headless_run_cycles(1);
    /* C64 address $0000, REU address $000000, length 0 (65536). */
    for (uint16_t reg = 2; reg <= 10; reg++)
        mem_store(static_cast<uint16_t>(0xdf00 + reg), 0);
    memcpy(mem_ram + BENCH_REU_PROGRAM, bench_reu_program, sizeof bench_reu_program);
    headless_registers()->pc = BENCH_REU_PROGRAM;

    double elapsed = 0;
    const uint64_t cycles = bench_run_machine(seconds, 10000000, &elapsed);
    registry_set("REU", registry_int(0));

    /* Each round is the transfer plus 9 cycles of the program. */
    const double bytes = static_cast<double>(cycles) * 65536.0 / (65536.0 + 9.0);
    const double ns_per_byte = elapsed * 1e9 / bytes;
    const double ns_per_cycle = 1e9 / cpu_cycles_per_second;
    printf("REU moving 64 KB at a time:     %.2f ns per byte moved (6510 alone: %.2f ns per cycle)\n", ns_per_byte,
           ns_per_cycle);
    printf("REU moving 64 KB per frame:     %.1f %% of a PAL frame's time\n",
           ns_per_byte * 65536.0 / 1e9 / BENCH_REU_PAL_FRAME_SECONDS * 100.0);
    fflush(stdout);
}
