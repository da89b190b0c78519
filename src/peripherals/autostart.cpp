/* SEAM: autostart is not built yet; it recognises nothing. */
#include "peripherals/autostart.h"

int autostart_recognize(const char *, const char *, int, int) { return -1; }
