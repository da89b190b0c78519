/* SEAM: joysticks are not built yet. */
#include "dos/joystick.h"

int joystick_add_resources(void) { return 0; }
int joystick_add_options(void) { return 0; }
void joystick_detect(void) {}
