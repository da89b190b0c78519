/* The machine level: set-up, reset, power-up, shutdown, the CPU JAM
 * question, timing, and the machine's own resources and options. */
#ifndef MERO_C64_MACHINE_H
#define MERO_C64_MACHINE_H

#include <cstdint>

#include "core/log.h"

/* machine_jam answers */
enum {
    MACHINE_JAM_CONTINUE = 0,
    MACHINE_JAM_RESET = 1,
    MACHINE_JAM_HARD_RESET = 2,
    MACHINE_JAM_MONITOR = 3
};

int machine_add_resources(void);
int machine_add_options(void);
int machine_setup(void);
void machine_reset(void);
void machine_hard_reset(void);
void machine_shutdown(void);
int machine_jam(const char *format, ...) __attribute__((format(printf, 1, 2)));
int machine_load_psid(const char *file_name);
int machine_frame_hook(void);
/* The machine's log channel "C64" (LOG_NONE before the set-up). */
log_channel machine_log_channel(void);

/* Snapshots of the whole machine, taken and restored while the main CPU
 * stands between two instructions (registers in maincpu_regs).
 * machine_snapshot_write saves the ROM images too when save_roms is set and
 * the drives' disks when save_disks is; the file appears under its name only
 * once it is complete, so a failed write leaves an existing file as it was.
 * machine_snapshot_read reads and checks the whole file before the machine
 * changes: a file that is missing, not a snapshot, damaged, of another
 * machine or version, or that does not fit the machine, is refused (the log
 * says why, except for a file that is no snapshot at all) and the machine
 * runs on untouched.  Whatever the bytes of the file, it returns.  Both
 * return 0 or -1. */
int machine_snapshot_write(const char *file_name, int save_roms, int save_disks);
int machine_snapshot_read(const char *file_name);

/* Glue for the other subsystems. */
constexpr int MACHINE_RESTORE_SOURCE = 8; /* NMI source of the RESTORE key */
int machine_press_restore(int pressed);
void machine_catch_up(int delta);
int machine_select_psid_tune(int tune);
int machine_check_sid2_base(int address);
void machine_refresh_video_pointers(void);
void machine_tape_pulse(void);
void machine_put_tape_sense(int pressed);
struct screenshot;
struct surface;
/* -1 unless the surface is the VIC-II's; then fills the screenshot record. */
int machine_surface_screenshot(screenshot *shot, surface *s);

/* Timing: video standard -1 PAL, -2 NTSC, -3 old NTSC. */
constexpr int MACHINE_TIMING_PAL = -1;
constexpr int MACHINE_TIMING_NTSC = -2;
constexpr int MACHINE_TIMING_NTSC_OLD = -3;
void machine_set_timing(int video_standard);
uint32_t machine_clock_rate(void);
uint32_t machine_cycles_per_frame(void);
double machine_frames_per_second(void);

#endif
