/* The PC mouse as a 1351 proportional mouse on control port 1.
 *
 * While "Mouse" is on, the mouse driver's callback turns the left button
 * into fire and the right button into up on port 1 and notes movement; the
 * SID's potentiometer registers read the position through mouse_read_pot.
 *
 * Threads: mouse_button_callback runs on the mouse driver's thread; it
 * changes single bits of joystick_port_state atomically and sets the
 * movement flag.  Everything else runs on the emulation thread. */
#ifndef MERO_DOS_MOUSE_H
#define MERO_DOS_MOUSE_H

/* Initialises the PC mouse; 0, or -1 when no mouse driver is available. */
int mouse_setup(void);
int mouse_add_resources(void);
int mouse_add_options(void);

/* Setter of "Mouse". */
int mouse_set_enabled(int value);
/* The value of "Mouse". */
int mouse_is_enabled(void);

/* The mouse driver's callback, with the event flags of the platform's mouse
 * source. */
void mouse_button_callback(int flags);

/* POTX (register 0x19) or POTY (0x1A) of the 1351: 0xFF without a mouse
 * driver.  After a movement the position counters first take a third of the
 * mickeys moved since the last fetch. */
int mouse_read_pot(int reg);

#endif
