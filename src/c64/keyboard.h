/* Keyboard matrix and joystick latches.
 *
 * SEAM: the set-up call start-up makes. */
#ifndef MERO_C64_KEYBOARD_H
#define MERO_C64_KEYBOARD_H

void keyboard_setup(void);

#endif
