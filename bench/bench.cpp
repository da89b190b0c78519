/* mero_bench: measures the emulator's hot paths.
 *
 * The machine runs headless: a CPU-bound 6502 program written here
 * (bench/cpuloop.s) on the 6510 with the full memory map, timed in emulated
 * cycles per second; the RAM expansion unit moving 64 KB at a time on the
 * same machine; then the machine with sound on, once per SID engine.
 * Beside it the core services the CPU loop leans on every cycle are
 * timed alone: the alarm dispatch with a few chips' worth of alarms
 * re-arming themselves, and the interrupt-line updates.  Then, in a process
 * of its own, the machine with the free ROMs and a true 1541 (bench_drive):
 * idle and during a LOAD, beside the machine without true drive emulation.
 *
 * With a display (DISPLAY set, e.g. under xvfb-run) a second process runs the
 * same program on the machine with the real window: the video chip, the
 * renderer and the Allegro surface at work, in warp mode and with every
 * frame drawn as fast as the host can, in two VGA modes; then ten seconds
 * at the factory speed, paced by the host timer, with the speed and frame
 * rate the status bar is given and the processor time taken meanwhile.  Run it in a Release build:
 *     mero_bench [seconds-per-case]
 *     xvfb-run -a -s "-screen 0 1024x768x24" mero_bench [seconds-per-case]
 *     mero_bench --window [seconds-per-case]   (the window part alone)
 *     mero_bench --drive [seconds-per-case]    (the true drive part alone)
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_reu.h"
#include "bench_drive.h"
#include "bench_run.h"
#include "bench_sound.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/kbd.h"
#include "dos/speed.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "sound/sound.h"
#include "video/vicii/vicii.h"

extern char **environ;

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
 * ones are written into a temporary directory for the set-up function. */
bool bench_with_blank_roms(int (*setup)(const char *dir), std::string *error)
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
    int result = setup(dir);
    for (const auto &rom : roms)
        unlink((std::string(dir) + "/" + rom.name).c_str());
    rmdir(dir);
    if (result < 0) {
        *error = "the machine cannot be set up";
        return false;
    }
    return true;
}

int bench_headless_setup(const char *dir)
{
    return headless_init(dir, nullptr);
}

/* Puts the benchmark program at $1000 of RAM; false when it is missing. */
bool bench_load_program(void)
{
    FILE *f = fopen(MERO_BENCH_PROGRAM, "rb");
    size_t n = f ? fread(mem_ram + 0x1000, 1, 0x1000, f) : 0;
    if (f)
        fclose(f);
    if (n == 0) {
        fprintf(stderr, "mero_bench: cannot read %s\n", MERO_BENCH_PROGRAM);
        return false;
    }
    return true;
}

double bench_machine(double seconds)
{
    headless_run_cycles(1);
    if (!bench_load_program())
        exit(1);
    headless_registers()->pc = 0x1000;

    double elapsed = 0;
    const uint64_t cycles = bench_run_machine(seconds, 10000000, &elapsed);
    return static_cast<double>(cycles) / elapsed;
}


/* ------------------------------------------------------------------------ */
/* The machine in a real window */

/* What the status bar was last given. */
float window_speed_shown = -1, window_fps_shown = -1;
void window_record_speed(float speed_percent, float frames_per_second, int warp)
{
    window_speed_shown = speed_percent;
    window_fps_shown = frames_per_second;
    ui_draw_speed_field(speed_percent, frames_per_second, warp);
}

const speed_services window_services = {
    sound_flush, kbd_run_commands, keybuf_flush, joystick_poll, ui_set_warp_led, ui_update_leds, window_record_speed,
};

/* The machine with the window, the host timer and no log. */
int window_setup(const char *dir)
{
    return headless_init_windowed(dir, nullptr, &window_services);
}

/* Processor time used by every thread of the process so far. */
double process_cpu_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct window_rates {
    double frames_per_second; /* emulated */
    double drawn_per_second;  /* rendered into the window */
};

/* Runs for the given host time; frames are PAL frames of 312 lines of 63
 * cycles. */
window_rates window_measure(double seconds)
{
    const surface *s = vicii_get_surface();
    const int drawn_before = s != nullptr ? s->refresh_count : 0;
    uint64_t cycles = 0;
    auto start = bench_clock::now();
    double elapsed = 0;
    do {
        uint32_t before = maincpu_clock;
        headless_run_cycles(200000);
        cycles += maincpu_clock - before;
        elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
    } while (elapsed < seconds);
    const int drawn = s != nullptr ? s->refresh_count - drawn_before : 0;
    return {static_cast<double>(cycles) / 19656.0 / elapsed, drawn / elapsed};
}

int bench_window(double seconds)
{
    std::string error;
    if (!bench_with_blank_roms(window_setup, &error)) {
        fprintf(stderr, "mero_bench: %s\n", error.c_str());
        return 1;
    }
    headless_run_cycles(1);
    if (!bench_load_program())
        return 1;
    headless_registers()->pc = 0x1000;
    /* A picture that changes all the time: a hires bitmap at $2000, where
     * the program keeps writing, in front of the border; without the line
     * cache every line is drawn again. */
    mem_store(0xd011, 0x3b);
    mem_store(0xd016, 0x08);
    mem_store(0xd018, 0x18);
    mem_store(0xd020, 0x0e);
    for (int i = 0; i < 1000; i++)
        mem_ram[0x0400 + i] = static_cast<uint8_t>(0x10 + (i & 0x0f));
    registry_set("VideoCache", registry_int(0));

    for (int mode : {0, 13}) {
        if (mode != 0) {
            /* A new mode takes effect when the menus give the window back. */
            registry_set("VGAMode", registry_int(mode));
            surface_enter_text_mode();
            surface_leave_text_mode();
        }
        const char *name = vga_modes[mode].name;
        while (*name == ' ')
            name++;
        registry_set("WarpMode", registry_int(1));
        const window_rates warp = window_measure(seconds);
        printf("window %s, warp:           %6.0f frames/s (%.0f drawn/s, %.0f %% speed)\n", name,
               warp.frames_per_second, warp.drawn_per_second, warp.frames_per_second * 19656.0 / 985248.0 * 100.0);
        fflush(stdout);
        /* "Speed" 0 with a fixed refresh rate runs without a limit. */
        registry_set("WarpMode", registry_int(0));
        registry_set("Speed", registry_int(0));
        registry_set("RefreshRate", registry_int(1));
        const window_rates every = window_measure(seconds);
        printf("window %s, every frame drawn: %6.0f frames/s\n", name, every.drawn_per_second);
        fflush(stdout);
        registry_set("Speed", registry_int(100));
        registry_set("RefreshRate", registry_int(0));
    }

    /* The real pacing: ten seconds at the factory speed in the default
     * mode, as the status bar reports it, and the processor time the
     * process took meanwhile (all its threads) as a share of one core: the
     * limiter sleeps while it waits for the next tick. */
    registry_set("VGAMode", registry_int(0));
    surface_enter_text_mode();
    surface_leave_text_mode();
    speed_restart_measure();
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = bench_clock::now();
    const window_rates paced = window_measure(10.0);
    const double cpu_share = (process_cpu_seconds() - cpu_before) /
                             std::chrono::duration<double>(bench_clock::now() - wall_before).count() * 100.0;
    printf("window 320x200, 10 s at 100 %%: status bar %.1f %% and %.1f fps (%.1f frames/s emulated), "
           "CPU use %.0f %% of one core\n",
           window_speed_shown, window_fps_shown, paced.frames_per_second, cpu_share);
    fflush(stdout);
    return 0;
}

/* Runs "mero_bench <option> <seconds>" and waits for it: a part that sets
 * up a machine of its own, which can be done only once in a process.  What
 * goes wrong is reported under the part's name. */
void bench_child(const char *option, const char *what, double seconds)
{
    fflush(stdout);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        printf("%s: cannot find the benchmark program, skipped\n", what);
        return;
    }
    self[n] = '\0';
    std::string option_text = option;
    std::string seconds_text = std::to_string(seconds);
    char *argv[] = {self, option_text.data(), seconds_text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
        printf("%s: cannot start the measurement, skipped\n", what);
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        printf("%s: the measurement failed\n", what);
}

/* The window part in a process of its own. */
void bench_window_child(double seconds)
{
    if (getenv("DISPLAY") == nullptr) {
        printf("window: no display (start mero_bench under xvfb-run to measure the window), skipped\n");
        return;
    }
    bench_child("--window", "window", seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const bool window_only = argc > 1 && std::string(argv[1]) == "--window";
    const bool drive_only = argc > 1 && std::string(argv[1]) == "--drive";
    const int seconds_arg = window_only || drive_only ? 2 : 1;
    double seconds = argc > seconds_arg ? atof(argv[seconds_arg]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    if (drive_only)
        return bench_drive(seconds);
    if (window_only) {
        if (getenv("DISPLAY") == nullptr) {
            printf("window: no display (start mero_bench under xvfb-run to measure the window), skipped\n");
            return 0;
        }
        return bench_window(seconds);
    }
    std::string error;
    if (!bench_with_blank_roms(bench_headless_setup, &error)) {
        fprintf(stderr, "mero_bench: %s\n", error.c_str());
        return 1;
    }
    double cps = bench_machine(seconds);
    printf("6510 running bench/cpuloop.s:   %.1f million cycles/s (%.0f x a PAL C64)\n", cps / 1e6,
           cps / 985248.0);
    fflush(stdout);
    bench_reu(seconds, cps);
    /* The same machine, now with sound, once per SID engine. */
    bench_sound();
    printf("alarm dispatch per instruction: %.2f ns\n", bench_alarm_dispatch(seconds));
    printf("IRQ line raise/release:         %.2f ns\n", bench_irq_lines(seconds));
    bench_child("--drive", "true drive", seconds);
    bench_window_child(seconds);
    return 0;
}
