/* Printers.
 *
 * SEAM: the set-up and reset calls the machine makes. */
#ifndef MERO_PERIPHERALS_PRINTER_PRINTER_H
#define MERO_PERIPHERALS_PRINTER_PRINTER_H

#include <cstdint>

void printer_setup(void);
int printer_add_resources(void);
int printer_add_options(void);
void printer_reset(void);
/* SEAM: registers the switched-on serial printers 4 and 5 with the serial
 * layer; 0, or -1 when one cannot be attached.  No printer is built yet, so
 * none is switched on. */
int printer_serial_attach_enabled(void);

/* SEAM: the user-port printer as CIA 2 drives it: the data latch (port B
 * pins) and the strobe (PA2, active on a falling edge). */
void printer_userport_latch_data(uint8_t byte);
void printer_userport_strobe(int level);

#endif
