/* SEAM: palettes are not built yet. */
#include "video/palette.h"

void palette_open_log(void) {}
