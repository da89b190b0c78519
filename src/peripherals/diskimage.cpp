/* SEAM: disk images are not built yet. */
#include "peripherals/diskimage.h"

void disk_image_open_log(void) {}
