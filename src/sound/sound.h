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
/* SEAM: the speed limiter's calls.  sound_flush answers by how many frames
 * (1, 0 or -1) the pacing is to move; relative speed in percent, 0 in warp
 * mode. */
int sound_flush(int relative_speed);
void sound_set_speed_percent(int percent);
void sound_set_warp_mode(int warp);

#endif
