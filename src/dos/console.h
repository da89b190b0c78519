/* The console used by the monitor.
 *
 * SEAM: the set-up and shutdown hooks. */
#ifndef MERO_DOS_CONSOLE_H
#define MERO_DOS_CONSOLE_H

int console_setup(void);
int console_shutdown(void);

#endif
