/* SEAM: no sound yet; every call succeeds and does nothing. */
#include "sound/sound.h"

int sound_add_resources(void) { return 0; }
int sound_add_options(void) { return 0; }
void sound_setup(long, int) {}
void sound_set_timing(long, int) {}
void sound_close(void) {}
int sound_flush(int) { return 0; }
void sound_set_speed_percent(int) {}
void sound_set_warp_mode(int) {}
