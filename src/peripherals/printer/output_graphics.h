/* The "graphics" printer output: each byte of the driver is a dot of the
 * print line ("*" ink, anything else paper), a line feed ends the line, and
 * the lines fill a page image written as a BMP file through the "BMP"
 * graphics-output driver: "prngfx.bmp", and "prngfx2.bmp", "prngfx3.bmp" ...
 * for the further pages of the session.
 *
 * All printers that choose this output print on the same page, each with
 * its own print line.  The page lives for the session: while a printer has
 * it open its file exists, and when the last printer closes it the whole
 * page is written (the rows not printed yet as paper) and the file closed,
 * so a later open continues the same page and rewrites its file with all
 * it holds.  A page whose rows are full is finished and the next line
 * starts the next page.  The page takes its size from the driver (columns,
 * rows) and its palette (ink first, paper second; black on white for a
 * driver without one). */
#ifndef MERO_PERIPHERALS_PRINTER_OUTPUT_GRAPHICS_H
#define MERO_PERIPHERALS_PRINTER_OUTPUT_GRAPHICS_H

int output_graphics_init_resources(void);
int output_graphics_init_cmdline_options(void);
/* Opens the log channel. */
void output_graphics_init(void);

#endif
