/* SEAM: no keyboard matrix yet. */
#include "c64/keyboard.h"

void keyboard_setup(void) {}
