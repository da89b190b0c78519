/* Printers 0 and 1 on serial units 4 and 5. */
#include "peripherals/printer/interface_serial.h"

#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "peripherals/printer/printer.h"
#include "peripherals/serial.h"

namespace {

// Connects two units of the serial layer to the printer drivers. The settings go through
// set_enabled, which registers or removes a unit's device functions. The serial layer calls these,
// and they work on a printer number, which is the unit less FIRST_UNIT. is_open records whether
// the driver has been opened; the open, write, close, flush and detach paths all consult it before
// they reach the driver. Driver failures on open and write go back to the serial layer as
// STATUS_NOT_PRESENT.
constexpr unsigned int FIRST_UNIT = 4;
constexpr int STATUS_OK = 0;
constexpr int STATUS_NOT_PRESENT = 0x80;

// The values of the two settings, index 0 for unit 4 and 1 for unit 5; set_enabled writes them
// only after attach or detach has succeeded.
int enabled[2];
int is_open[2];

log_channel interface_log = LOG_NONE;

int open_printer(unsigned int prnr, unsigned int secondary)
{
    // A second open counts as success and leaves the driver alone; its secondary address is not
    // passed on.
    if (is_open[prnr]) {
        log_err(interface_log, "Open printer #%i while still open - ignoring.", prnr + FIRST_UNIT);
        return STATUS_OK;
    }
    if (driver_select_open(prnr, static_cast<int>(secondary)) < 0) {
        log_err(interface_log, "Couldn't open device #%i.", prnr + FIRST_UNIT);
        return STATUS_NOT_PRESENT;
    }
    is_open[prnr] = 1;
    return STATUS_OK;
}

int write_printer(unsigned int prnr, uint8_t byte, unsigned int secondary)
{
    // A write without an open opens the driver with the write's own secondary address, which is
    // also how printing resumes after interface_serial_close_unit.
    if (!is_open[prnr]) {
        log_info(interface_log, "Auto-opening printer #%i.", prnr + FIRST_UNIT);
        if (open_printer(prnr, secondary) != STATUS_OK)
            return STATUS_NOT_PRESENT;
    }
    return driver_select_putc(prnr, static_cast<int>(secondary), byte) < 0 ? STATUS_NOT_PRESENT : STATUS_OK;
}

int close_printer(unsigned int prnr, int secondary)
{
    if (is_open[prnr]) {
        driver_select_close(prnr, secondary);
        is_open[prnr] = 0;
    } else {
        log_err(interface_log, "Close printer #%i while being closed - ignoring.", prnr + FIRST_UNIT);
    }
    return STATUS_OK;
}

/* The device functions of one unit. */
template <unsigned int P> int device_open(vdrive *, const char *, int, unsigned int secondary)
{
    return open_printer(P, secondary);
}

template <unsigned int P> int device_write(vdrive *, uint8_t byte, unsigned int secondary)
{
    return write_printer(P, byte, secondary);
}

// Nothing can be read from a printer here: the byte is left untouched and the driver is not asked.
template <unsigned int P> int device_read(vdrive *, uint8_t *, unsigned int) { return STATUS_NOT_PRESENT; }

template <unsigned int P> int device_close(vdrive *, unsigned int secondary)
{
    return close_printer(P, static_cast<int>(secondary));
}

template <unsigned int P> void device_flush(vdrive *, unsigned int secondary)
{
    if (is_open[P])
        driver_select_flush(P, static_cast<int>(secondary));
    else
        log_err(interface_log, "Flush printer #%i while being closed - ignoring.", P + FIRST_UNIT);
}

int attach(unsigned int prnr)
{
    static const char *const names[] = {"Printer #4 device", "Printer #5 device"};
    is_open[prnr] = 0;
    int failed = prnr == 0 ? serial_register_unit(FIRST_UNIT, names[0], device_read<0>, device_write<0>,
                                                  device_open<0>, device_close<0>, device_flush<0>)
                           : serial_register_unit(FIRST_UNIT + 1, names[1], device_read<1>, device_write<1>,
                                                  device_open<1>, device_close<1>, device_flush<1>);
    if (failed) {
        log_err(interface_log, "Cannot attach serial printer #%i.", prnr + FIRST_UNIT);
        return -1;
    }
    return 0;
}

int detach(unsigned int prnr)
{
    if (is_open[prnr]) {
        // The flush needs the driver still open, so it comes before the close; the unit is
        // unregistered last.
        driver_select_flush(prnr, PRINTER_SECONDARY_NONE);
        driver_select_close(prnr, PRINTER_SECONDARY_NONE);
        is_open[prnr] = 0;
    }
    serial_unregister_unit(prnr + FIRST_UNIT);
    return 0;
}

/* The C64 reaches the printers only through the Kernal traps, so a printer
 * beside a true drive gets nothing: say why, and how to change it. */
void tell_traps_are_off(void)
{
    log_warn(interface_log,
             "Serial printers are served through the Kernal traps, which are off while a true drive runs: "
             "start with \"+truedrive\" or switch off \"True Drive Emulation\" in the menu's "
             "\"Disk Drive Settings\" to turn them back on.");
}

int set_enabled(registry_value value, intptr_t prnr)
{
    int on = registry_as_int(value) ? 1 : 0;
    // An unchanged value stops here, or a unit would be registered a second time or removed while
    // it is not registered.
    if (on == enabled[prnr])
        return 0;
    // On failure enabled keeps its old value, so a refused attach leaves the printer off.
    if ((on ? attach(static_cast<unsigned int>(prnr)) : detach(static_cast<unsigned int>(prnr))) < 0)
        return -1;
    enabled[prnr] = on;
    if (on && serial_traps_taken_away())
        tell_traps_are_off();
    return 0;
}

// The last column is the printer number that set_enabled receives as prnr.
const resource serial_resources[] = {
    {"Printer4", RES_INTEGER, registry_int(0), &enabled[0], set_enabled, 0},
    {"Printer5", RES_INTEGER, registry_int(0), &enabled[1], set_enabled, 1},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry serial_options[] = {
    {"-printer4", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Printer4", registry_int(1), nullptr,
     "Enable the IEC device #4 printer emulation"},
    {"+printer4", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Printer4", registry_int(0), nullptr,
     "Disable the IEC device #4 printer emulation"},
    {"-printer5", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Printer5", registry_int(1), nullptr,
     "Enable the IEC device #5 printer emulation"},
    {"+printer5", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Printer5", registry_int(0), nullptr,
     "Disable the IEC device #5 printer emulation"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

int printer_serial_attach_enabled(void)
{
    int result = 0;
    // Both units are tried even when the first one fails; a single failure makes the result -1.
    for (unsigned int prnr = 0; prnr < 2; prnr++) {
        if (enabled[prnr] && attach(prnr) < 0)
            result = -1;
    }
    return result;
}

void printer_serial_traps_taken_away(void)
{
    if (enabled[0] || enabled[1])
        tell_traps_are_off();
}

int interface_serial_close_unit(unsigned int unit)
{
    if (unit != FIRST_UNIT && unit != FIRST_UNIT + 1)
        return -1;
    unsigned int prnr = unit - FIRST_UNIT;
    // The unit stays registered and enabled, and only the driver is closed. A printer that is not
    // open is no error: the answer is still 0, and unlike close_printer nothing is logged.
    if (is_open[prnr]) {
        driver_select_close(prnr, PRINTER_SECONDARY_NONE);
        is_open[prnr] = 0;
    }
    return 0;
}

int interface_serial_init_resources(void) { return registry_add_table(serial_resources); }
int interface_serial_init_cmdline_options(void) { return cmdline_add_table(serial_options); }
void interface_serial_init(void) { interface_log = log_channel_open("Serial Interface"); }
