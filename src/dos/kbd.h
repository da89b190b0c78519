/* The PC keyboard driver and hot keys.
 *
 * SEAM: the calls the machine makes. */
#ifndef MERO_DOS_KBD_H
#define MERO_DOS_KBD_H

int kbd_add_resources(void);
int kbd_add_options(void);
int kbd_init_c64(void);

#endif
