/* SEAM: no keyboard driver yet. */
#include "dos/kbd.h"

int kbd_add_resources(void) { return 0; }
int kbd_add_options(void) { return 0; }
int kbd_init_c64(void) { return 0; }
