/* PC joysticks and key-driven joysticks.
 *
 * SEAM: the port state CIA 1 reads and the calls start-up makes. */
#ifndef MERO_DOS_JOYSTICK_H
#define MERO_DOS_JOYSTICK_H

#include <cstdint>

/* Index 1 control port 1, index 2 control port 2; bits up 1, down 2, left 4,
 * right 8, fire 16; a set bit is a closed switch. */
extern uint8_t joystick_port_state[3];

int joystick_add_resources(void);
int joystick_add_options(void);
void joystick_detect(void);
/* SEAM: polls the PC joysticks; once per frame. */
void joystick_poll(void);

/* SEAM: the key-driven joysticks; nonzero when a joystick used the key
 * (internal key code of the keyboard driver, pressed 1 or 0). */
int joystick_key_event(int code, int pressed);

#endif
