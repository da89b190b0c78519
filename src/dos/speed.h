/* Speed limiter and frame skip.
 *
 * Once per emulated frame the video chip asks whether the next frame is to be
 * drawn.  The answer paces the emulation against a host timer that ticks once
 * per emulated frame at the wanted speed, skips frames when the host falls
 * behind (or always, in warp mode and at a fixed refresh rate), lets the sound
 * core move the pacing by whole frames, measures the real speed and frame
 * rate, and runs the front end's per-frame work. */
#ifndef MERO_DOS_SPEED_H
#define MERO_DOS_SPEED_H

#include <cstdint>

struct timer_source;

/* What speed_do_frame calls besides the machine's frame function; the
 * front end's own functions unless replaced. */
struct speed_services {
    int (*sound_flush)(int relative_speed);
    void (*kbd_run_commands)(void);
    void (*keybuf_flush)(void);
    void (*joystick_poll)(void);
    void (*ui_set_warp_led)(int on);
    void (*ui_update_leds)(void);
    void (*ui_draw_speed_field)(float speed_percent, float frames_per_second, int warp);
};

/* Replaces the timer source and the per-frame services; null keeps (or puts
 * back) the host's.  Called before speed_setup. */
void speed_set_platform(const timer_source *timer, const speed_services *services);

int speed_add_resources(void);
int speed_add_options(void);
void speed_setup(int (*frame_function)(void));
void speed_set_machine_timing(double frames_per_second, long cycles_per_second);
/* Returns 1 when the next frame is to be skipped, 0 when it is drawn. */
int speed_do_frame(void *surface, int skipped);
void speed_restart_measure(void);
void speed_restart_measure_from_sound(void);
/* The last measured frame rate and speed in percent; -1.0 while the
 * measurement is interrupted. */
double speed_get_fps(void);
double speed_get_percent(void);
/* The timer callback: one frame's worth of host time has passed. */
void speed_timer_tick(void);
void speed_clk_overflow_callback(uint32_t amount, void *data);

#endif
