/* SEAM: no file-system drive yet. */
#include "peripherals/fsdevice.h"

int fsdevice_add_resources(void) { return 0; }
int fsdevice_add_options(void) { return 0; }
