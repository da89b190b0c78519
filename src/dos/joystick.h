/* PC joysticks and key-driven joysticks.
 *
 * SEAM: the calls start-up makes. */
#ifndef MERO_DOS_JOYSTICK_H
#define MERO_DOS_JOYSTICK_H

int joystick_add_resources(void);
int joystick_add_options(void);
void joystick_detect(void);

#endif
