/* The "text" printer output: the driver's bytes go to one of three text
 * devices, each a host file or printer device named by a resource.
 *
 * A device is opened once per session for all printers that print to it:
 * the first open creates the file, and while a printer still prints to it
 * no other printer's close ends it; once the last has closed it, a later
 * open appends, so nothing printed earlier in the session is lost.  The
 * names "LPT1:" and "LPT2:" stand for the printer ports /dev/lp0 and
 * /dev/lp1 when these exist and can be written, otherwise for files of
 * those names in the working folder; the log says which.  A device that
 * cannot be opened or written is reported in the log, and the failing call
 * answers -1. */
#ifndef MERO_PERIPHERALS_PRINTER_OUTPUT_TEXT_H
#define MERO_PERIPHERALS_PRINTER_OUTPUT_TEXT_H

int output_text_init_resources(void);
int output_text_init_cmdline_options(void);
void output_text_init(void);

#endif
