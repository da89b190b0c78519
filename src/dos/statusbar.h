/* The status bar.
 *
 * SEAM: only the question the keyboard driver's hot key asks. */
#ifndef MERO_DOS_STATUSBAR_H
#define MERO_DOS_STATUSBAR_H

/* Nonzero while the status bar is shown. */
int statusbar_is_shown(void);

#endif
