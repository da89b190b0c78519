/* SEAM: no printers yet. */
#include "peripherals/printer/printer.h"

void printer_setup(void) {}
void printer_reset(void) {}

/* SEAM: the user-port printer is never enabled yet; the latch and the strobe
 * level are only kept. */
static uint8_t printer_userport_data;
static int printer_userport_level = 1;

void printer_userport_latch_data(uint8_t byte) { printer_userport_data = byte; }

void printer_userport_strobe(int level) { printer_userport_level = level; }
int printer_add_resources(void) { return 0; }
int printer_add_options(void) { return 0; }

int printer_serial_attach_enabled(void)
{
    return 0;
}
