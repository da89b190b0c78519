/* SEAM: the monitor console is not built yet. */
#include "dos/console.h"

int console_setup(void) { return 0; }
int console_shutdown(void) { return 0; }
