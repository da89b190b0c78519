/* Printer 2 on the user port. */
#include "peripherals/printer/interface_userport.h"

#include "c64/cia.h"
#include "core/cmdline.h"
#include "core/registry.h"
#include "peripherals/printer/printer.h"

namespace {

// Prints what CIA 2 puts on the user port. The data byte is latched first; a falling strobe then
// sends the latched byte to the printer's driver and pulses FLAG. The resource setter, the strobe,
// the set-up and the close share userport_open, and a byte reaches the driver only while it is
// set.
int userport_open; /* also the value of "PrinterUserport" */
uint8_t latched = 0xff;
int strobe_level = 1;

/* Before the printers are set up (the command line and the configuration
 * file come first) the value is only kept; the set-up opens the driver. */
bool ready;

int set_enabled(registry_value value, intptr_t)
{
    int on = registry_as_int(value);
    if (!ready) {
        userport_open = on ? 1 : 0;
        return 0;
    }
    // Only a change acts, so switching on twice opens the driver once. If the open fails,
    // userport_open stays 0 and the printer counts as off.
    if (on && !userport_open) {
        if (driver_select_open(PRINTER_USERPORT, PRINTER_SECONDARY_USERPORT) >= 0)
            userport_open = 1;
    } else if (!on && userport_open) {
        driver_select_close(PRINTER_USERPORT, PRINTER_SECONDARY_USERPORT);
        userport_open = 0;
    }
    return 0;
}

const resource userport_resources[] = {
    {"PrinterUserport", RES_INTEGER, registry_int(0), &userport_open, set_enabled, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry userport_options[] = {
    {"-pruser", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "PrinterUserport", registry_int(1), nullptr,
     "Enable the userport printer emulation"},
    {"+pruser", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "PrinterUserport", registry_int(0), nullptr,
     "Disable the userport printer emulation"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

void printer_userport_latch_data(uint8_t byte) { latched = byte; }

void printer_userport_strobe(int level)
{
    if (userport_open && strobe_level != 0 && level == 0) {
        driver_select_putc(PRINTER_USERPORT, PRINTER_SECONDARY_USERPORT, latched);
        /* The printer's acknowledge. */
        cia2_userport_set_flag_line(1);
        cia2_userport_set_flag_line(0);
    }
    // Followed while the printer is off too: switched on with the strobe already low, it prints
    // nothing until the line has risen and fallen again.
    strobe_level = level;
}

void interface_userport_init(void)
{
    ready = true;
    if (userport_open) {
        // set_enabled opens the driver only on a change from 0, so the kept 1 must be cleared or
        // nothing would be opened.
        userport_open = 0;
        set_enabled(registry_int(1), 0);
    }
}

void interface_userport_close(void)
{
    if (userport_open) {
        driver_select_close(PRINTER_USERPORT, PRINTER_SECONDARY_USERPORT);
        userport_open = 0;
    }
}

int interface_userport_init_resources(void) { return registry_add_table(userport_resources); }
int interface_userport_init_cmdline_options(void) { return cmdline_add_table(userport_options); }
