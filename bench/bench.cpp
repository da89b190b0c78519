/* mero_bench: measures the emulator's hot paths.
 *
 * Until the machine exists it times the core services the CPU loop leans on
 * every cycle: the alarm dispatch with a few chips' worth of alarms re-arming
 * themselves, and the interrupt-line updates.  Run it in a Release build:
 *     mero_bench [seconds-per-case]
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    printf("alarm dispatch per instruction: %.2f ns\n", bench_alarm_dispatch(seconds));
    printf("IRQ line raise/release:         %.2f ns\n", bench_irq_lines(seconds));
    return 0;
}
