/* Running the machine outside the program's main loop, for the tests and
 * the benchmark: without a user interface, or with the real window.
 *
 * The program itself enters maincpu_loop and never comes back.  Here the
 * machine is set up as start-up does it, and the loop is left at an
 * instruction boundary through the machine's own mechanisms: an alarm raises
 * a CPU trap, and the trap function ends the run by throwing.  Between runs
 * the registers stand in maincpu_regs and RAM in mem_ram, both free to read
 * and change; the next run takes them up again. */
#ifndef MERO_C64_HEADLESS_H
#define MERO_C64_HEADLESS_H

#include <cstdint>

struct cpu_registers;
struct speed_services;

/* The memory surface of a run with video: the whole PAL picture. */
constexpr unsigned HEADLESS_SURFACE_WIDTH = 384;
constexpr unsigned HEADLESS_SURFACE_HEIGHT = 272;

/* Sets the machine up with the ROM images found in rom_directory (a search
 * path as for "-directory"), no signal handlers.  log_file names the log
 * file, "-" for standard output, or null for no log.  Without video the
 * machine runs in console mode (no picture is drawn); with it the VIC-II
 * draws into a memory surface.  Returns 0, or -1 when the machine cannot be
 * set up. */
int headless_init(const char *rom_directory, const char *log_file, bool video = false);

/* The same start-up with the program's real window and the host's timer:
 * the user interface and the surface are set up as the program does it
 * (the window opens with the first picture, so an X display is needed),
 * speed_do_frame calls the given services (null: the front end's own) and
 * sound goes to the configured device.  The runs below work alike.
 * Returns 0, or -1 when the machine cannot be set up. */
int headless_init_windowed(const char *rom_directory, const char *log_file, const speed_services *services);

/* Runs until maincpu_clock has advanced by at least the given cycles; the
 * first run starts with the reset of the main CPU. */
void headless_run_cycles(uint32_t cycles);

/* Runs until the condition, tested every interval cycles at an instruction
 * boundary, holds (returns true) or max_cycles have passed (returns false). */
bool headless_run_until(bool (*condition)(void *context), void *context, uint64_t max_cycles, uint32_t interval);

/* A condition for headless_run_until, with a headless_led_watch as context:
 * drive 8's LED has gone on and has been off for quiet_cycles since (a load
 * or a command has finished). */
struct headless_led_watch {
    uint32_t quiet_cycles;
    bool seen_on = false;
    uint32_t off_since = 0;
};
bool headless_led_went_off(void *watch);

/* The registers as the CPU left them after the last run; changes take effect
 * at the next run. */
cpu_registers *headless_registers(void);

#endif
