/* The "ascii" printer driver: the bytes go to the output unchanged, and a
 * carriage return is followed by a line feed. */
#ifndef MERO_PERIPHERALS_PRINTER_DRV_ASCII_H
#define MERO_PERIPHERALS_PRINTER_DRV_ASCII_H

#include "peripherals/printer/printer.h"

extern const printer_driver drv_ascii_driver;

/* Registers the driver.  0. */
int drv_ascii_init_resources(void);
/* Opens the log channel "Drv-Ascii". */
void drv_ascii_init(void);

#endif
