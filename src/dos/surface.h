/* The video surface on the graphics library.
 *
 * SEAM: the set-up call start-up makes. */
#ifndef MERO_DOS_SURFACE_H
#define MERO_DOS_SURFACE_H

int surface_setup(void);

#endif
