/* Headless runs: see headless.h. */
#include "c64/headless.h"

#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "dos/platform/timer.h"
#include "dos/speed.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "drive/drive.h"

namespace {

struct headless_stop {};

struct alarm headless_alarm;
bool headless_started;

/* The current run: stop at the first trap (plain run), or when the condition
 * holds or the cycle budget is spent. */
bool (*headless_condition)(void *);
void *headless_condition_context;
uint32_t headless_interval;
uint32_t headless_start_clock;
uint32_t headless_budget;
bool headless_met;

void headless_trap(uint16_t, void *)
{
    if (!headless_condition)
        throw headless_stop{};
    if (headless_condition(headless_condition_context)) {
        headless_met = true;
        throw headless_stop{};
    }
    if (maincpu_clock - headless_start_clock >= headless_budget)
        throw headless_stop{};
}

void headless_alarm_fired(int32_t offset, void *)
{
    if (headless_condition)
        alarm_set(&headless_alarm, maincpu_clock - static_cast<uint32_t>(offset) + headless_interval);
    else
        alarm_cancel(&headless_alarm);
    interrupt_raise_trap(&maincpu_interrupt_state, headless_trap, nullptr);
}

/* Enters the loop and comes back when the trap throws. */
void headless_enter(void)
{
    try {
        if (headless_started) {
            maincpu_resume();
        } else {
            headless_started = true;
            maincpu_loop();
        }
    } catch (const headless_stop &) {
    }
    alarm_cancel(&headless_alarm);
}

} // namespace

namespace {

enum class headless_display { console, memory, window };

/* Start-up as the program does it, up to the point where it would enter
 * the CPU loop. */
int headless_start(const char *rom_directory, const char *log_file, headless_display display,
                   const speed_services *services)
{
    console_mode = display == headless_display::console ? 1 : 0;
    /* A surface as large as the whole PAL picture, so every displayed line
     * is drawn into the frame buffer. */
    if (display == headless_display::memory)
        surface_set_memory_mode(HEADLESS_SURFACE_WIDTH, HEADLESS_SURFACE_HEIGHT, 8);
    drive_build_units();
    syspath_init("C64");
    if (startup_add_resources() < 0 || startup_add_options() < 0)
        return -1;
    registry_apply_defaults();
    /* Fatal signals stay with the runtime (and its sanitizers). */
    registry_set("DoCoreDump", registry_int(1));
    if (rom_directory)
        registry_set("Directory", registry_str(rom_directory));
    if (log_file) {
        registry_set("LogFileName", registry_str(log_file));
        log_open_file();
    }
    if (display == headless_display::window) {
        /* The host's timer paces the run; the frame services are the
         * caller's or the front end's own. */
        speed_set_platform(nullptr, services);
        if (ui_setup(nullptr, nullptr) < 0)
            return -1;
        surface_setup();
    } else {
        /* Headless runs are not paced: every frame is drawn and nothing
         * waits. */
        speed_set_platform(timer_unpaced_source(), nullptr);
        /* Nor by the sound ring: the engines run, their samples go nowhere.
         * A test that wants them chooses another device after this call. */
        registry_set("SoundDeviceName", registry_str("dummy"));
    }
    if (startup_init_modules() < 0)
        return -1;
    alarm_setup(&headless_alarm, maincpu_alarm_queue, "Headless", headless_alarm_fired, nullptr);
    return 0;
}

} // namespace

int headless_init(const char *rom_directory, const char *log_file, bool video)
{
    return headless_start(rom_directory, log_file, video ? headless_display::memory : headless_display::console,
                          nullptr);
}

int headless_init_windowed(const char *rom_directory, const char *log_file, const speed_services *services)
{
    return headless_start(rom_directory, log_file, headless_display::window, services);
}

void headless_run_cycles(uint32_t cycles)
{
    headless_condition = nullptr;
    alarm_set(&headless_alarm, maincpu_clock + cycles);
    headless_enter();
}

bool headless_run_until(bool (*condition)(void *context), void *context, uint64_t max_cycles, uint32_t interval)
{
    headless_condition = condition;
    headless_condition_context = context;
    headless_interval = interval ? interval : 1;
    headless_met = false;
    while (!headless_met && max_cycles > 0) {
        headless_budget = static_cast<uint32_t>(max_cycles < 0x40000000u ? max_cycles : 0x40000000u);
        headless_start_clock = maincpu_clock;
        alarm_set(&headless_alarm, maincpu_clock + headless_interval);
        headless_enter();
        uint32_t ran = maincpu_clock - headless_start_clock;
        max_cycles = ran >= max_cycles ? 0 : max_cycles - ran;
    }
    headless_condition = nullptr;
    return headless_met;
}

bool headless_led_went_off(void *watch)
{
    auto *w = static_cast<headless_led_watch *>(watch);
    if (drive[0].led_status) {
        w->seen_on = true;
        w->off_since = 0;
        return false;
    }
    if (!w->seen_on)
        return false;
    if (!w->off_since)
        w->off_since = maincpu_clock | 1;
    return maincpu_clock - w->off_since > w->quiet_cycles;
}

cpu_registers *headless_registers(void) { return &maincpu_regs; }
