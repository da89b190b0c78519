/* SEAM: no SID yet. */
#include "sound/sid.h"

int sid_add_resources(void) { return 0; }
int sid_add_options(void) { return 0; }
void sid_reset(void) {}
