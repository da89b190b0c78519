/* The IEEE-488 bus and its virtual devices.
 *
 * SEAM: the switch of the virtual devices' state machine. */
#ifndef MERO_PERIPHERALS_PARALLEL_H
#define MERO_PERIPHERALS_PARALLEL_H

/* Nonzero switches the virtual IEEE-488 devices' state machine on, 0 off. */
void parallel_set_emulation(int on);

#endif
