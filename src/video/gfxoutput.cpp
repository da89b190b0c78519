/* SEAM: graphics output is not built yet. */
#include "video/gfxoutput.h"

void picture_output_setup(void) {}
void screenshot_open_log(void) {}
