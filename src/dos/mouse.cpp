/* SEAM: no mouse yet. */
#include "dos/mouse.h"

int mouse_setup(void) { return 0; }
int mouse_add_resources(void) { return 0; }
int mouse_add_options(void) { return 0; }
