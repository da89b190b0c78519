/* The PC mouse as a 1351.
 *
 * SEAM: the set-up call the machine makes. */
#ifndef MERO_DOS_MOUSE_H
#define MERO_DOS_MOUSE_H

int mouse_setup(void);
int mouse_add_resources(void);
int mouse_add_options(void);

#endif
