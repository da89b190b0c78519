/* SEAM: the feeder and its option come with the machine. */
#include "c64/keybuf.h"

int keybuf_add_options(void) { return 0; }
