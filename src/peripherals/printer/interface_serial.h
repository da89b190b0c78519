/* Printers 0 and 1 as serial units 4 and 5 of the virtual-device layer.
 *
 * A printer opens at the C64's OPEN, or at the first byte sent without one,
 * and closes at CLOSE.  A driver or output that fails answers the Kernal
 * status $80 (device not present), so the C64 sees that nothing was
 * printed. */
#ifndef MERO_PERIPHERALS_PRINTER_INTERFACE_SERIAL_H
#define MERO_PERIPHERALS_PRINTER_INTERFACE_SERIAL_H

int interface_serial_init_resources(void);
int interface_serial_init_cmdline_options(void);
/* Opens the log channel "Serial Interface". */
void interface_serial_init(void);
/* Closes printer 4 or 5 by unit number as the interface does on its own
 * (secondary -1), when it is open.  0, or -1 for another unit. */
int interface_serial_close_unit(unsigned int unit);

#endif
