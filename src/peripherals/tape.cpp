/* SEAM: no tape layer yet; every attach fails, detach has nothing to do, the
 * trap handlers do nothing. */
#include "peripherals/tape.h"

int tape_setup(const tape_kernal_addresses *, const kernal_trap *) { return 0; }
int tape_attach_image(const char *) { return -1; }
int tape_detach_image(void) { return 0; }
/* SEAM: stands in until the tape layer lands; no tape is ever attached. */
const char *tape_get_file_name(void) { return nullptr; }

void tape_find_header_trap(void) {}
void tape_receive_trap(void) {}
