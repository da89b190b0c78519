/* SEAM: no status bar yet, so it is never shown. */
#include "dos/statusbar.h"

int statusbar_is_shown(void) { return 0; }
