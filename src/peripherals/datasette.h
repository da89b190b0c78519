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

/* SEAM: deck commands: 0 stop, 1 play, 2 forward, 3 rewind, 4 record,
 * 5 reset, 6 reset counter. */
void datasette_control(int command);

#endif
