/* Printers: the driver and output registries, the selection per printer,
 * the subsystem's set-up order and the byte feed. */
#include "peripherals/printer/printer.h"

#include <cstring>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "peripherals/printer/drv_ascii.h"
#include "peripherals/printer/drv_mps803.h"
#include "peripherals/printer/interface_serial.h"
#include "peripherals/printer/interface_userport.h"
#include "peripherals/printer/output_graphics.h"
#include "peripherals/printer/output_text.h"

namespace {

// Connects each printer to a selected driver and a selected output. The resource setters look a
// name up in the registered lists and copy the record into the printer's slot; the interfaces then
// call driver_select functions, and output_select functions carry the driver's product on to the
// output. chain_open and chain_secondary remember how a printer was opened, so that a new
// selection can reopen it the same way. Registration has to come before selection, and set-up
// opens the log channels before a printer is opened. printer_feed_driver runs a driver on a spare
// slot with an output that counts bytes.
log_channel driver_select_log = LOG_NONE;

// Records are held by value, and the slots below hold copies again, so a list that grows and moves
// its elements leaves no slot pointing at old memory.
std::vector<printer_driver> drivers;
std::vector<printer_output> outputs;

/* The selected records per slot; a name of null: nothing selected yet. */
printer_driver driver_slot[PRINTER_SLOTS];
printer_output output_slot[PRINTER_SLOTS];

/* The resource values. */
char *driver_names[PRINTER_COUNT];
char *output_names[PRINTER_COUNT];

/* Whether the printer's driver is open, and with which secondary address. */
bool chain_open[PRINTER_SLOTS];
// Meaningful only once the slot has been opened. It keeps its value after a close, which
// replace_open_chain relies on when it reopens.
int chain_secondary[PRINTER_SLOTS];

/* A printer that is open when its driver or output changes would go on
 * with an output that was never opened, and what it prints would be lost:
 * the old chain is closed and the new one opened in its place. */
template <typename Record> void replace_open_chain(Record *slot, const Record &chosen, unsigned int prnr)
{
    // chain_open is tested first because a slot without a selection has a null name, which strcmp
    // must not get. Choosing the same name again leaves an open printer undisturbed.
    bool reopen = chain_open[prnr] && strcmp(slot->name, chosen.name) != 0;
    if (reopen)
        driver_select_close(prnr, chain_secondary[prnr]);
    *slot = chosen;
    // The close above had to go through the old record and this open goes through the new one, so
    // the copy stands between them. If the open fails, chain_open stays false from the close.
    if (reopen)
        driver_select_open(prnr, chain_secondary[prnr]);
}

int set_driver(registry_value value, intptr_t prnr)
{
    // Slot 3, the feed slot, is refused as well: the name arrays have entries only for the three
    // real printers.
    if (prnr < 0 || prnr >= static_cast<intptr_t>(PRINTER_COUNT))
        return -1;
    const char *name = registry_as_str(value);
    for (const printer_driver &d : drivers) {
        // The first record with an equal name is taken. The resource text changes only after a
        // match, so an unknown or null name returns -1 and leaves both the selection and its name
        // as they were.
        if (name && strcmp(d.name, name) == 0) {
            replace_open_chain(&driver_slot[prnr], d, static_cast<unsigned int>(prnr));
            misc_replace_string(&driver_names[prnr], name);
            return 0;
        }
    }
    return -1;
}

int set_output(registry_value value, intptr_t prnr)
{
    if (prnr < 0 || prnr >= static_cast<intptr_t>(PRINTER_COUNT))
        return -1;
    const char *name = registry_as_str(value);
    for (const printer_output &o : outputs) {
        if (name && strcmp(o.name, name) == 0) {
            // Changing the output also closes and reopens the driver, since the chain is opened
            // and closed through the driver.
            replace_open_chain(&output_slot[prnr], o, static_cast<unsigned int>(prnr));
            misc_replace_string(&output_names[prnr], name);
            return 0;
        }
    }
    return -1;
}

// The last field of each row is the printer number that set_driver receives as prnr.
const resource driver_select_resources[] = {
    {"Printer4Driver", RES_STRING, registry_str("ascii"), &driver_names[PRINTER_IEC_4], set_driver, PRINTER_IEC_4},
    {"Printer5Driver", RES_STRING, registry_str("ascii"), &driver_names[PRINTER_IEC_5], set_driver, PRINTER_IEC_5},
    {"PrinterUserportDriver", RES_STRING, registry_str("ascii"), &driver_names[PRINTER_USERPORT], set_driver,
     PRINTER_USERPORT},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const resource output_select_resources[] = {
    {"Printer4Output", RES_STRING, registry_str("text"), &output_names[PRINTER_IEC_4], set_output, PRINTER_IEC_4},
    {"Printer5Output", RES_STRING, registry_str("text"), &output_names[PRINTER_IEC_5], set_output, PRINTER_IEC_5},
    {"PrinterUserportOutput", RES_STRING, registry_str("text"), &output_names[PRINTER_USERPORT], set_output,
     PRINTER_USERPORT},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry driver_select_options[] = {
    {"-pr4drv", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer4Driver", 0, "<name>",
     "Specify name of printer driver for device #4"},
    {"-pr5drv", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer5Driver", 0, "<name>",
     "Specify name of printer driver for device #5"},
    {"-pruserdrv", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterUserportDriver", 0, "<name>",
     "Specify name of printer driver for the userport printer"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

const cmdline_entry output_select_options[] = {
    {"-pr4output", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer4Output", 0, "<name>",
     "Specify name of output device for device #4"},
    {"-pr5output", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer5Output", 0, "<name>",
     "Specify name of output device for device #5"},
    {"-pruseroutput", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterUserportOutput", 0, "<name>",
     "Specify name of output device for the userport printer"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

const printer_driver *driver_of(unsigned int prnr)
{
    // Null covers both a number beyond the slots and a slot with nothing selected, so the callers
    // need only one test.
    return prnr < PRINTER_SLOTS && driver_slot[prnr].name ? &driver_slot[prnr] : nullptr;
}

const printer_output *output_of(unsigned int prnr)
{
    return prnr < PRINTER_SLOTS && output_slot[prnr].name ? &output_slot[prnr] : nullptr;
}

/* The output of the feed slot: counts the bytes. */
long feed_received;

int feed_open(unsigned int, const printer_page *) { return 0; }
void feed_close(unsigned int) {}
int feed_putc(unsigned int, uint8_t)
{
    // Counts every byte the driver passes on, which can differ from the number of bytes fed to it.
    feed_received++;
    return 0;
}
int feed_getc(unsigned int, uint8_t *byte)
{
    *byte = 0;
    return 0;
}
int feed_flush(unsigned int) { return 0; }

const printer_output feed_output = {"feed", feed_open, feed_close, feed_putc, feed_getc, feed_flush};

} // namespace

// Nothing checks for a name already in the list; the setters search from the front, so the earlier
// record would win.
void driver_select_add(const printer_driver *driver) { drivers.push_back(*driver); }
void printer_output_add(const printer_output *output) { outputs.push_back(*output); }

int driver_select_open(unsigned int prnr, int secondary)
{
    const printer_driver *d = driver_of(prnr);
    // The slot is marked open only after the driver has succeeded, so a closed printer that fails
    // to open is not reopened by a later change of selection.
    if (!d || d->open(prnr, secondary) < 0)
        return -1;
    chain_open[prnr] = true;
    chain_secondary[prnr] = secondary;
    return 0;
}

void driver_select_close(unsigned int prnr, int secondary)
{
    if (const printer_driver *d = driver_of(prnr))
        d->close(prnr, secondary);
    // The range is tested again because a null driver does not tell an unselected slot from a
    // number beyond the array. The driver's close is called even if the slot is not marked open.
    if (prnr < PRINTER_SLOTS)
        chain_open[prnr] = false;
}

int driver_select_putc(unsigned int prnr, int secondary, uint8_t byte)
{
    const printer_driver *d = driver_of(prnr);
    // The secondary address is the caller's for each byte, not the one remembered at open.
    return d ? d->putc(prnr, secondary, byte) : -1;
}

int driver_select_getc(unsigned int prnr, int secondary, uint8_t *byte)
{
    const printer_driver *d = driver_of(prnr);
    return d ? d->getc(prnr, secondary, byte) : -1;
}

int driver_select_flush(unsigned int prnr, int secondary)
{
    const printer_driver *d = driver_of(prnr);
    return d ? d->flush(prnr, secondary) : -1;
}

int output_select_open(unsigned int prnr, const printer_page *page)
{
    const printer_output *o = output_of(prnr);
    // The page description goes to the output unchanged; a driver learns from the -1 that its slot
    // has no output.
    return o ? o->open(prnr, page) : -1;
}

void output_select_close(unsigned int prnr)
{
    if (const printer_output *o = output_of(prnr))
        o->close(prnr);
}

int output_select_putc(unsigned int prnr, uint8_t byte)
{
    const printer_output *o = output_of(prnr);
    return o ? o->putc(prnr, byte) : -1;
}

int output_select_getc(unsigned int prnr, uint8_t *byte)
{
    const printer_output *o = output_of(prnr);
    return o ? o->getc(prnr, byte) : -1;
}

int output_select_flush(unsigned int prnr)
{
    const printer_output *o = output_of(prnr);
    return o ? o->flush(prnr) : -1;
}

/* The outputs and drivers join their lists here, so that both are complete
 * before the selections take their factory values. */
int printer_add_resources(void)
{
    // The first failure ends the chain and the tables after it are not added. The order matters:
    // were the selection table added ahead of the outputs, set_output would search an empty list
    // for "text" and refuse it.
    if (output_graphics_init_resources() < 0 || output_text_init_resources() < 0 ||
        registry_add_table(output_select_resources) < 0 || drv_ascii_init_resources() < 0 ||
        drv_mps803_init_resources() < 0 || registry_add_table(driver_select_resources) < 0 ||
        interface_serial_init_resources() < 0 || interface_userport_init_resources() < 0)
        return -1;
    return 0;
}

/* The user port's options come first: an option is found by a prefix of
 * its name, and "-pruser" begins "-prusertxtdev", "-pruseroutput" and
 * "-pruserdrv", so only a name registered before them is taken whole. */
int printer_add_options(void)
{
    if (interface_userport_init_cmdline_options() < 0 || output_graphics_init_cmdline_options() < 0 ||
        output_text_init_cmdline_options() < 0 || cmdline_add_table(output_select_options) < 0 ||
        cmdline_add_table(driver_select_options) < 0 || interface_serial_init_cmdline_options() < 0)
        return -1;
    return 0;
}

void printer_setup(void)
{
    // The outputs and drivers come before the interfaces because interface_userport_init may open
    // a printer at once, and an output that fails then reports to its log channel.
    output_graphics_init();
    output_text_init();
    drv_ascii_init();
    drv_mps803_setup();
    driver_select_log = log_channel_open("Driver Select");
    interface_serial_init();
    interface_userport_init();
}

/* The outputs have nothing to do at a reset. */
void printer_reset(void) {}

void printer_shutdown(void)
{
    // Closing is what completes the host files: the graphics output writes its page only when the
    // last holder closes, and the text output then closes its stream.
    interface_serial_close_unit(4);
    interface_serial_close_unit(5);
    interface_userport_close();
}

long printer_feed_driver(const char *driver_name, int secondary, const uint8_t *bytes, size_t count)
{
    // The two drivers are named directly instead of searched in the registered list, so this works
    // before any resource has been added.
    const printer_driver *const builtin[] = {&drv_ascii_driver, &drv_mps803_driver};
    const printer_driver *chosen = nullptr;
    for (const printer_driver *d : builtin) {
        if (driver_name && strcmp(d->name, driver_name) == 0)
            chosen = d;
    }
    if (!chosen)
        return -1;
    // The slots are filled by hand because set_driver and set_output refuse slot 3. The output
    // must be in place before the driver runs, since its bytes are delivered by slot number.
    driver_slot[PRINTER_FEED] = *chosen;
    output_slot[PRINTER_FEED] = feed_output;
    drv_mps803_clear(PRINTER_FEED);
    feed_received = 0;
    // The driver is called directly, not through driver_select_open, so chain_open stays false for
    // this slot. A failed open returns -1 just as an unknown name does.
    if (chosen->open(PRINTER_FEED, secondary) < 0)
        return -1;
    // The result of each byte is ignored, so one that the driver refuses does not stop those after
    // it.
    for (size_t i = 0; i < count; i++)
        chosen->putc(PRINTER_FEED, secondary, bytes[i]);
    chosen->close(PRINTER_FEED, secondary);
    // Read after the close, so bytes that a driver hands over only while closing are counted too.
    return feed_received;
}
