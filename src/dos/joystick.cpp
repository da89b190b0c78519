/* SEAM: joysticks are not built yet. */
#include "dos/joystick.h"

uint8_t joystick_port_state[3];

int joystick_add_resources(void) { return 0; }
int joystick_add_options(void) { return 0; }
void joystick_detect(void) {}
void joystick_poll(void) {}

/* SEAM: no key-driven joystick yet, so no key is used. */
int joystick_key_event(int, int) { return 0; }
