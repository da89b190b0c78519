/* The "mps803" printer driver: a Commodore MPS-803 dot-matrix printer.
 *
 * Characters come from the printer's character ROM (the system file
 * "mps803": 512 glyphs of 7 rows, bits 7-2 of a row byte being the dot
 * columns 0-5 from the left) and bit-image bytes are dot columns; both fill
 * a line of 480 by 7 dots, which is printed as seven rows of 480 "*" and
 * space characters and a line feed each (three more line feeds follow a
 * text line).  Bytes 0-127 draw glyphs 0-127; a byte of 128 or more draws
 * its own glyph of the first set, or glyph 256 + byte of the second set
 * while the case flag is set (secondary address 7, code 145; codes 17 and
 * 13 clear it).  Nothing is drawn outside the 480 columns. */
#ifndef MERO_PERIPHERALS_PRINTER_DRV_MPS803_H
#define MERO_PERIPHERALS_PRINTER_DRV_MPS803_H

#include "peripherals/printer/printer.h"

constexpr unsigned int MPS803_CHARSET_SIZE = 3584;
constexpr unsigned int MPS803_COLUMNS = 480;
constexpr unsigned int MPS803_ROWS = 594;

extern const printer_driver drv_mps803_driver;

/* Registers the driver.  0. */
int drv_mps803_init_resources(void);
/* Opens the log "MPS-803", loads the character ROM "mps803" along the
 * search path (failure: "Could not load MPS-803 charset '%s'." and an
 * empty ROM) and the palette "mps803.mpf" (failure: "Cannot load palette
 * file `%s'." and -1; the palette then stays black dots on white paper).
 * 0 or -1. */
int drv_mps803_setup(void);
/* Forgets the printer's line and modes, as at power-on. */
void drv_mps803_clear(unsigned int prnr);

#endif
