/* Speed limiter and frame skip.  The tick count and the sound correction are
 * shared with the timer callback: the emulation side changes them only with
 * the timer's interrupts disabled, and its waits only read the tick count.
 * A wait sleeps until the timer thread signals its next tick; it never
 * spins. */
#include "dos/speed.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/kbd.h"
#include "dos/platform/timer.h"
#include "dos/ui.h"
#include "sound/sound.h"

namespace {

// Paces the emulation by comparing two counts: speed_tick_count, raised by speed_timer_tick on the
// timer's thread, and speed_skip_count, the frames skipped since both were last cleared. Once per
// frame speed_do_frame calls the machine's hook, reprograms the timer if the wanted limit has
// changed, applies a pending sound correction and lets speed_decide wait, skip or draw; sound,
// measurement and the front end follow.
const speed_services host_services = {
    sound_flush, kbd_run_commands, keybuf_flush, joystick_poll, ui_set_warp_led, ui_update_leds, ui_draw_speed_field,
};

const timer_source *speed_timer = nullptr;
const speed_services *speed_calls = &host_services;

int speed_max_percent = 100; /* "Speed" */
int speed_refresh_rate = 0;  /* "RefreshRate" */
int speed_warp_enabled = 0;  /* "WarpMode" */

int (*speed_frame_hook)(void);
double speed_frames_per_second = 50.0;
long speed_cycles_per_second = 985248;

/* The limit (percent) for which the timer is programmed; 0 no timer, -1
 * nothing programmed yet. */
int speed_programmed_limit = -1;
std::atomic<int> speed_tick_count{ 0 };
// Whole frames still to be worked off: a positive count adds ticks in speed_do_frame, a negative
// one swallows them in speed_timer_tick.
std::atomic<int> speed_sound_correction{ 0 };
int speed_skip_count = 0;

int speed_frame_count = 0;
int speed_skipped_frames = 0;
int speed_interrupted = 1;
double speed_last_time = 0.0;
uint32_t speed_last_clock = 0;
double speed_measured_fps = 0.0;
double speed_measured_percent = 0.0;

/* A debugging hook: with MERO_DEBUG_STALL_MS set in the environment the
 * emulation thread sleeps that many milliseconds every 25 frames, as a busy
 * host would hold it up (key events then pile up meanwhile).  0: never. */
int speed_debug_stall_ms = 0;
int speed_debug_frames = 0;

void speed_debug_stall(void)
{
    if (speed_debug_stall_ms <= 0 || ++speed_debug_frames < 25)
        return;
    speed_debug_frames = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(speed_debug_stall_ms));
}

const timer_source *timer(void) { return speed_timer != nullptr ? speed_timer : timer_host_source(); }

// PIT ticks per frame, rounded: at 50 frames a second 100 percent gives 23863.62 and so 23864, 200
// percent gives 11932. The limit must not be 0.
long speed_period(int limit)
{
    return static_cast<long>(static_cast<double>(TIMER_PIT_HZ) / (limit / 100.0 * speed_frames_per_second) + 0.5);
}

/* Programs the tick callback for the limit; a refusal leaves the emulation
 * unpaced. */
void speed_install_tick(int limit)
{
    // Limit 0 keeps speed_decide from waiting for ticks that would not come.
    if (timer()->install_int(speed_timer_tick, speed_period(limit)) < 0) {
        speed_programmed_limit = 0;
        speed_max_percent = 0;
    }
}

/* Waits until the timer has run past the frames emulated since the counts
 * were last cleared. */
void speed_wait_for_tick(void)
{
    // Needs an installed tick and enabled interrupts: the callback's thread must get in to raise
    // the count this loop waits for.
    while (speed_skip_count >= speed_tick_count.load())
        timer()->idle();
}

// Both counts go to 0 under the lock, so no tick falls between the two. Surplus ticks are dropped:
// a late host does not have to make them up.
void speed_clear_counts(void)
{
    timer_interrupts_disable();
    speed_skip_count = 0;
    speed_tick_count.store(0);
    timer_interrupts_enable();
}

int speed_set_max(registry_value value, intptr_t)
{
    const int v = registry_as_int(value);
    if (v < 0)
        return -1;
    speed_max_percent = v;
    sound_set_speed_percent(v);
    return 0;
}

int speed_set_refresh(registry_value value, intptr_t)
{
    const int v = registry_as_int(value);
    if (v < 0)
        return -1;
    speed_refresh_rate = v;
    return 0;
}

int speed_set_warp(registry_value value, intptr_t)
{
    speed_warp_enabled = registry_as_int(value);
    sound_set_warp_mode(speed_warp_enabled);
    return 0;
}

const resource speed_resources[] = {
    { "Speed", RES_INTEGER, registry_int(100), &speed_max_percent, speed_set_max, 0 },
    { "RefreshRate", RES_INTEGER, registry_int(0), &speed_refresh_rate, speed_set_refresh, 0 },
    { "WarpMode", RES_INTEGER, registry_int(0), &speed_warp_enabled, speed_set_warp, 0 },
    { nullptr, 0, 0, nullptr, nullptr, 0 },
};

const cmdline_entry speed_options[] = {
    { "-speed", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Speed", 0, "<percent>",
      "Limit emulation speed to specified value" },
    { "-refresh", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "RefreshRate", 0, "<value>",
      "Update every <value> frames (`0' for automatic)" },
    { "-warp", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "WarpMode", registry_int(1), nullptr, "Enable warp mode" },
    { "+warp", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "WarpMode", registry_int(0), nullptr, "Disable warp mode" },
    { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
};

/* Step 6 of a frame: the frame-skip decision. */
int speed_decide(int limit)
{
    // Ten frames are skipped while the count goes from 0 to 9, then one is drawn: 1 in 11.
    if (speed_warp_enabled) {
        if (speed_skip_count <= 9) {
            ++speed_skip_count;
            return 1;
        }
        speed_clear_counts();
        return 0;
    }
    // Pacing and drawing are separate here: with a limit set, skipped frames wait for the timer
    // too. A rate of 3 skips at counts 0 and 1 and draws at 2; a rate of 1 skips nothing.
    if (speed_refresh_rate > 0) {
        if (limit != 0 && speed_skip_count >= speed_tick_count.load())
            speed_wait_for_tick();
        if (speed_skip_count < speed_refresh_rate - 1) {
            ++speed_skip_count;
            return 1;
        }
        speed_clear_counts();
        return 0;
    }
    // A frame that is on time or early waits and is drawn; a late one is skipped. With 3 ticks
    // counted and no more arriving, three frames are skipped and the fourth is drawn. After ten
    // skips a frame is drawn even if still late.
    if (limit != 0 && speed_skip_count >= speed_tick_count.load()) {
        speed_wait_for_tick();
        speed_clear_counts();
        return 0;
    }
    if (speed_skip_count <= 9) {
        ++speed_skip_count;
        return 1;
    }
    speed_clear_counts();
    return 0;
}

void speed_measure(void)
{
    // At 50 frames a second 100 calls just count and the next one measures, so an interval has 101
    // frames; hence the + 1 below.
    if (2.0 * speed_frames_per_second > speed_frame_count) {
        ++speed_frame_count;
        return;
    }
    const double now = timer()->now();
    if (!speed_interrupted) {
        const double dt = now - speed_last_time;
        speed_measured_fps = (speed_frame_count - speed_skipped_frames + 1) / dt;
        // The unsigned difference stays right across a wrap of the clock. 1970496 cycles in 2
        // seconds at 985248 a second give 100 percent.
        speed_measured_percent =
            static_cast<uint32_t>(maincpu_clock - speed_last_clock) / dt / speed_cycles_per_second * 100.0;
    }
    speed_last_time = now;
    speed_last_clock = maincpu_clock;
    speed_interrupted = 0;
    speed_frame_count = 0;
    speed_skipped_frames = 0;
    speed_calls->ui_draw_speed_field(static_cast<float>(speed_measured_percent), static_cast<float>(speed_measured_fps),
                                     speed_warp_enabled);
}

} // namespace

void speed_set_platform(const timer_source *timer_source_, const speed_services *services)
{
    speed_timer = timer_source_;
    speed_calls = services != nullptr ? services : &host_services;
}

int speed_add_resources(void) { return registry_add_table(speed_resources); }

int speed_add_options(void) { return cmdline_add_table(speed_options); }

void speed_setup(int (*frame_function)(void))
{
    timer()->install();
    speed_frame_hook = frame_function;
    speed_interrupted = 1;
    const char *stall = getenv("MERO_DEBUG_STALL_MS");
    speed_debug_stall_ms = stall != nullptr ? atoi(stall) : 0;
    overflow_guard_add_callback(&maincpu_overflow_guard, speed_clk_overflow_callback, nullptr);
}

void speed_set_machine_timing(double frames_per_second, long cycles_per_second)
{
    speed_frames_per_second = frames_per_second;
    speed_cycles_per_second = cycles_per_second;
    // The tick period depends on the frame rate, so an installed tick is reprogrammed: at 100
    // percent, going from 50 to 60 frames a second shortens it from 23864 to 19886.
    if (speed_programmed_limit <= 0)
        timer()->remove_int(speed_timer_tick);
    else
        speed_install_tick(speed_programmed_limit);
}

int speed_do_frame(void *, int skipped)
{
    if (speed_frame_hook != nullptr)
        speed_frame_hook();
    speed_debug_stall();

    // Percentage 0 with automatic skipping still needs ticks to tell early from late, so it
    // becomes 100; with a fixed refresh rate it runs without the timer.
    int limit;
    if (speed_warp_enabled)
        limit = 0;
    else if (speed_max_percent != 0)
        limit = speed_max_percent;
    else if (speed_refresh_rate == 0)
        limit = 100;
    else
        limit = 0;

    if (limit != speed_programmed_limit) {
        speed_programmed_limit = limit;
        if (limit == 0)
            timer()->remove_int(speed_timer_tick);
        else
            speed_install_tick(limit);
    }

    if (skipped)
        ++speed_skipped_frames;

    timer_interrupts_disable();
    // One pending frame is used up per call: a correction of 2 gives two frames an extra tick
    // each, which shortens their waits.
    if (speed_sound_correction.load() > 0) {
        speed_sound_correction.fetch_sub(1);
        speed_tick_count.fetch_add(1);
    }
    timer_interrupts_enable();

    // Passes the programmed limit, not the wanted one, since a refused timer has set it to 0.
    const int answer = speed_decide(speed_programmed_limit);

    if (speed_warp_enabled) {
        speed_calls->sound_flush(0);
    } else {
        const int correction = speed_calls->sound_flush(speed_max_percent);
        timer_interrupts_disable();
        speed_sound_correction.fetch_add(correction);
        timer_interrupts_enable();
    }

    speed_measure();

    speed_calls->kbd_run_commands();
    speed_calls->keybuf_flush();
    speed_calls->joystick_poll();
    speed_calls->ui_set_warp_led(speed_warp_enabled);
    speed_calls->ui_update_leds();
    /* A close button, Ctrl-C or a kill: the orderly exit, between two
     * instructions. */
    ui_check_exit_request();
    return answer;
}

// The next full count in speed_measure then sets a new start instead of giving figures.
void speed_restart_measure(void) { speed_interrupted = 1; }

void speed_restart_measure_from_sound(void) { speed_interrupted = 1; }

double speed_get_fps(void) { return speed_interrupted ? -1.0 : speed_measured_fps; }

double speed_get_percent(void) { return speed_interrupted ? -1.0 : speed_measured_percent; }

void speed_timer_tick(void)
{
    // A correction of -2 makes the next two ticks go uncounted, so the emulation is held back by
    // two frames.
    if (speed_sound_correction.load() < 0)
        speed_sound_correction.fetch_add(1);
    else
        speed_tick_count.fetch_add(1);
}

// Moves the measurement's start along with the clock, so the cycle difference in speed_measure
// stays the same.
void speed_clk_overflow_callback(uint32_t amount, void *) { speed_last_clock -= amount; }
