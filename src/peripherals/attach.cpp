/* SEAM: no disk units yet; every attach fails. */
#include "peripherals/attach.h"

int attach_add_resources(void) { return 0; }
int attach_add_options(void) { return 0; }
void attach_setup(void) {}
int attach_disk(int, const char *) { return -1; }
void attach_shutdown(void) {}
