/* SEAM: no tape layer yet; every attach fails, detach has nothing to do. */
#include "peripherals/tape.h"

int tape_attach_image(const char *) { return -1; }
int tape_detach_image(void) { return 0; }
