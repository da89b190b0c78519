/* SEAM: no graphics output yet. */
#include "dos/surface.h"

int surface_setup(void) { return 0; }
