/* The datasette.
 *
 * SEAM: the calls the processor port and the machine make. */
#ifndef MERO_PERIPHERALS_DATASETTE_H
#define MERO_PERIPHERALS_DATASETTE_H

void datasette_setup(void);
int datasette_add_resources(void);
int datasette_add_options(void);
void datasette_reset(void);
void datasette_switch_motor(int on);
void datasette_write_edge(int level);

#endif
