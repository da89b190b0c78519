/* SEAM: autostart is not built yet; it recognises nothing. */
#include "peripherals/autostart.h"

int autostart_setup(uint32_t, int, uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
int autostart_recognize(const char *, const char *, int, int) { return -1; }
/* SEAM: the menus' calls stand in until autostart lands; none can begin. */
int autostart_disk(const char *, const char *, unsigned int, int) { return -1; }
int autostart_tape(const char *, const char *, unsigned int, int) { return -1; }
int autostart_device(int) { return -1; }
void autostart_step(void) {}
void autostart_reset(void) {}
