/* Printer 2 on the user port: CIA 2's port B carries the data, PA2 the
 * strobe, and FLAG takes the printer's acknowledge.  "PrinterUserport"
 * switches it on, which opens its driver, and off, which closes it. */
#ifndef MERO_PERIPHERALS_PRINTER_INTERFACE_USERPORT_H
#define MERO_PERIPHERALS_PRINTER_INTERFACE_USERPORT_H

int interface_userport_init_resources(void);
int interface_userport_init_cmdline_options(void);
/* The printers are set up: a printer switched on before opens now. */
void interface_userport_init(void);
/* Closes the printer's driver when it is open (at exit). */
void interface_userport_close(void);

#endif
