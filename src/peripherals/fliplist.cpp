/* SEAM: fliplists are not built yet. */
#include "peripherals/fliplist.h"

int fliplist_load(int, const char *, int) { return -1; }
