/* The sound core.
 *
 * SEAM: the registration, set-up and close calls the machine and start-up
 * make; the sound core itself is not built yet. */
#ifndef MERO_SOUND_SOUND_H
#define MERO_SOUND_SOUND_H

int sound_add_resources(void);
int sound_add_options(void);
void sound_setup(long cycles_per_second, int cycles_per_frame);
void sound_set_timing(long cycles_per_second, int cycles_per_frame);
void sound_close(void);

#endif
