/* mero_bench: measures the emulator's hot paths.
 *
 * The machine runs headless: a CPU-bound 6502 program written here
 * (bench/cpuloop.s) on the 6510 with the full memory map, timed in emulated
 * cycles per second.  Beside it the core services the CPU loop leans on every
 * cycle are timed alone: the alarm dispatch with a few chips' worth of alarms
 * re-arming themselves, and the interrupt-line updates.  Run it in a Release
 * build:
 *     mero_bench [seconds-per-case]
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/misc.h"

namespace {

using bench_clock = std::chrono::steady_clock;

struct periodic_chip {
    struct alarm alarm;
    uint32_t period;
    uint32_t *cpu_clock;
    unsigned long fired;
};

void periodic_fire(int32_t offset, void *context)
{
    auto *chip = static_cast<periodic_chip *>(context);
    chip->fired++;
    alarm_set(&chip->alarm, *chip->cpu_clock - static_cast<uint32_t>(offset) + chip->period);
}

/* A CPU loop stand-in: one dispatch per "instruction" of 4 cycles. */
double bench_alarm_dispatch(double seconds)
{
    static alarm_queue queue;
    static periodic_chip chips[6];
    static const uint32_t periods[6] = {63, 19656, 1000, 4096, 257, 65};
    uint32_t cpu_clock = 0;

    alarm_queue_init(&queue, "Bench");
    for (int i = 0; i < 6; i++) {
        chips[i].period = periods[i];
        chips[i].cpu_clock = &cpu_clock;
        alarm_setup(&chips[i].alarm, &queue, "Chip", periodic_fire, &chips[i]);
        alarm_set(&chips[i].alarm, periods[i]);
    }

    unsigned long instructions = 0;
    auto start = bench_clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 1000000; i++) {
            alarm_queue_dispatch(&queue, &cpu_clock);
            cpu_clock += 4;
        }
        instructions += 1000000;
        elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e9 / static_cast<double>(instructions);
}

double bench_irq_lines(double seconds)
{
    static interrupt_state state;
    interrupt_state_init(&state, 16, nullptr);
    unsigned long operations = 0;
    uint32_t clock = 0;
    auto start = bench_clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 1000000; i++) {
            interrupt_set_irq(&state, 2, 1, clock);
            interrupt_set_irq(&state, 2, 0, clock + 1);
            clock += 2;
        }
        operations += 2000000;
        elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e9 / static_cast<double>(operations);
}

/* The program runs from RAM, so the ROM images only have to exist: blank
 * ones are written into a temporary directory. */
bool bench_machine_setup(std::string *error)
{
    char dir[] = "/tmp/merobench.XXXXXX";
    if (!mkdtemp(dir)) {
        *error = "cannot create a temporary directory";
        return false;
    }
    std::vector<unsigned char> blank(C64_KERNAL_ROM_SIZE, 0);
    static const struct {
        const char *name;
        int size;
    } roms[] = {{"kernal", C64_KERNAL_ROM_SIZE}, {"basic", C64_BASIC_ROM_SIZE}, {"chargen", C64_CHARGEN_ROM_SIZE}};
    for (const auto &rom : roms) {
        std::string name = std::string(dir) + "/" + rom.name;
        save_file(name.c_str(), blank.data(), rom.size);
    }
    int result = headless_init(dir, nullptr);
    for (const auto &rom : roms)
        unlink((std::string(dir) + "/" + rom.name).c_str());
    rmdir(dir);
    if (result < 0) {
        *error = "the machine cannot be set up";
        return false;
    }
    return true;
}

double bench_machine(double seconds)
{
    headless_run_cycles(1);
    FILE *f = fopen(MERO_BENCH_PROGRAM, "rb");
    size_t n = f ? fread(mem_ram + 0x1000, 1, 0x1000, f) : 0;
    if (f)
        fclose(f);
    if (n == 0) {
        fprintf(stderr, "mero_bench: cannot read %s\n", MERO_BENCH_PROGRAM);
        exit(1);
    }
    headless_registers()->pc = 0x1000;

    const uint32_t slice = 10000000;
    uint64_t cycles = 0;
    auto start = bench_clock::now();
    double elapsed = 0;
    do {
        uint32_t before = maincpu_clock;
        headless_run_cycles(slice);
        cycles += maincpu_clock - before;
        elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
    } while (elapsed < seconds);
    return static_cast<double>(cycles) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    std::string error;
    if (!bench_machine_setup(&error)) {
        fprintf(stderr, "mero_bench: %s\n", error.c_str());
        return 1;
    }
    double cps = bench_machine(seconds);
    printf("6510 running bench/cpuloop.s:   %.1f million cycles/s (%.0f x a PAL C64)\n", cps / 1e6,
           cps / 985248.0);
    printf("alarm dispatch per instruction: %.2f ns\n", bench_alarm_dispatch(seconds));
    printf("IRQ line raise/release:         %.2f ns\n", bench_irq_lines(seconds));
    return 0;
}
