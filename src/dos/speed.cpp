/* SEAM: the speed limiter is not built yet.  These calls keep start-up and
 * the snapshot layer working; nothing is paced. */
#include "dos/speed.h"

static int (*speed_frame_function)(void);

int speed_add_resources(void) { return 0; }
int speed_add_options(void) { return 0; }
void speed_setup(int (*frame_function)(void)) { speed_frame_function = frame_function; }
void speed_set_machine_timing(double, long) {}

int speed_do_frame(void *, int)
{
    if (speed_frame_function)
        speed_frame_function();
    return 0;
}

void speed_restart_measure(void) {}
