/* SEAM: the virtual drive is not built yet. */
#include "peripherals/vdrive/vdrive.h"

void vdrive_setup(void) {}
