/* Speed limiter and frame skip.
 *
 * SEAM: only what the core needs today; the pacing itself comes with the
 * front end. */
#ifndef MERO_DOS_SPEED_H
#define MERO_DOS_SPEED_H

#include <cstdint>

int speed_add_resources(void);
int speed_add_options(void);
void speed_setup(int (*frame_function)(void));
void speed_set_machine_timing(double frames_per_second, long cycles_per_second);
int speed_do_frame(void *surface, int skipped);
void speed_restart_measure(void);

#endif
