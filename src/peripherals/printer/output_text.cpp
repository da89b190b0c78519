/* The "text" printer output. */
#include "peripherals/printer/output_text.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "peripherals/printer/printer.h"

namespace {

// Writes printer bytes to three text devices, each with at most one stream shared by the printers
// that use it. Opening a printer looks up its chosen device, opens the stream if nobody has done
// so yet, and sets the printer's bit in holders. Later calls find the stream through open_device
// rather than chosen_device, so a changed choice takes effect only at the next open. The stream
// ends when the last holder's bit is cleared, and created then makes the next open append.
constexpr int TEXT_DEVICES = 3;

struct text_device {
    char *name;         /* the resource value */
    FILE *stream;
    std::string target; /* what the stream writes to */
    unsigned int holders; /* one bit per printer slot that has it open */
    bool created;         /* already created in this session: opens append */
    bool failed;          /* a write failed since the stream was opened */
};

text_device devices[TEXT_DEVICES];

/* The text device chosen per printer, and the one it has open (-1). */
int chosen_device[PRINTER_COUNT];
// Starts at -1 because 0 is a valid device number; one entry for each slot.
int open_device[PRINTER_SLOTS] = {-1, -1, -1, -1};

log_channel text_log = LOG_NONE;

int set_device_name(registry_value value, intptr_t d)
{
    const char *name = registry_as_str(value);
    // Only the name changes here. A stream that is already open goes on writing to its old target,
    // and the new name is used once the last holder has closed it and a printer opens the device
    // again.
    if (misc_replace_string(&devices[d].name, name ? name : "") == 0)
        devices[d].created = false; /* another file: the first open creates it */
    return 0;
}

int set_chosen_device(registry_value value, intptr_t prnr)
{
    int d = registry_as_int(value);
    // A number outside 0 to 2 is refused and the earlier choice kept, since it would index past
    // the device table.
    if (d < 0 || d >= TEXT_DEVICES)
        return -1;
    chosen_device[prnr] = d;
    return 0;
}

const resource text_resources[] = {
    {"PrinterTextDevice1", RES_STRING, registry_str("meroprnt.out"), &devices[0].name, set_device_name, 0},
    {"PrinterTextDevice2", RES_STRING, registry_str("LPT1:"), &devices[1].name, set_device_name, 1},
    {"PrinterTextDevice3", RES_STRING, registry_str("LPT2:"), &devices[2].name, set_device_name, 2},
    {"Printer4TextDevice", RES_INTEGER, registry_int(0), &chosen_device[PRINTER_IEC_4], set_chosen_device,
     PRINTER_IEC_4},
    {"Printer5TextDevice", RES_INTEGER, registry_int(0), &chosen_device[PRINTER_IEC_5], set_chosen_device,
     PRINTER_IEC_5},
    {"PrinterUserportTextDevice", RES_INTEGER, registry_int(0), &chosen_device[PRINTER_USERPORT],
     set_chosen_device, PRINTER_USERPORT},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry text_options[] = {
    {"-prtxtdev1", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterTextDevice1", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev2", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterTextDevice2", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev3", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterTextDevice3", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-pr4txtdev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer4TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #4"},
    {"-pr5txtdev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Printer5TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #5"},
    {"-prusertxtdev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PrinterUserportTextDevice", 0, "<0-2>",
     "Specify printer text output device for userport printer"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

/* The host file of a device name: the PC's printer ports become the
 * Linux printer devices when those can be written. */
std::string host_name(const char *name)
{
    static const char *const ports[][2] = {{"LPT1:", "/dev/lp0"}, {"LPT2:", "/dev/lp1"}};
    for (const auto &port : ports) {
        // Case does not matter, so "lpt1:" also stands for /dev/lp0. Any other name matches no
        // port and is returned unchanged as a file name.
        if (strcasecmp(name, port[0]) != 0)
            continue;
        // Tested at each opening of the stream, so a printer device that has become writable is
        // picked up at the next one.
        if (access(port[1], W_OK) == 0) {
            log_info(text_log, "Printer device `%s' prints to %s.", name, port[1]);
            return port[1];
        }
        log_info(text_log, "Printer device `%s' prints to the file `%s' in the working folder (%s cannot be written).",
                 name, name, port[1]);
        return name;
    }
    return name;
}

void text_close(unsigned int prnr);

/* The stream of the printer's open device, or null. */
text_device *device_of(unsigned int prnr)
{
    if (prnr >= PRINTER_SLOTS || open_device[prnr] < 0)
        return nullptr;
    text_device *dev = &devices[open_device[prnr]];
    return dev->stream ? dev : nullptr;
}

// Logs the first failure of a stream and stays quiet for the rest until the device is opened
// afresh, so a long print to a broken device gives one message. Call it directly after the failing
// call, while errno still holds the reason.
void report_write_failure(text_device *dev)
{
    if (!dev->failed)
        log_err(text_log, "Cannot write to printer device `%s': %s.", dev->target.c_str(), strerror(errno));
    dev->failed = true;
}

int text_open(unsigned int prnr, const printer_page *)
{
    // The limit is PRINTER_COUNT, not PRINTER_SLOTS, because chosen_device has no entry for the
    // feed slot.
    if (prnr >= PRINTER_COUNT)
        return -1;
    int d = chosen_device[prnr];
    if (d < 0 || d >= TEXT_DEVICES || misc_is_empty_string(devices[d].name))
        return -1;
    // Opening again on the same device keeps the stream and the holder bit as they are.
    if (open_device[prnr] == d && devices[d].stream)
        return 0;
    // The printer gives up its former device before taking another, or its bit would stay set
    // there and that stream would never close. If the new device then fails to open, the printer
    // has none and its bytes are answered with -1.
    text_close(prnr);
    text_device *dev = &devices[d];
    if (!dev->stream) {
        std::string target = host_name(dev->name);
        // "wb" empties the file at the first open of the session, "ab" keeps what earlier opens
        // wrote. The flag is set only after a successful open, so a failed first attempt is
        // followed by another "wb".
        FILE *stream = fopen(target.c_str(), dev->created ? "ab" : "wb");
        if (!stream) {
            log_err(text_log, "Cannot open printer device `%s': %s.", target.c_str(), strerror(errno));
            return -1;
        }
        /* Whole lines go out at once, so that a device that cannot be
         * written is noticed at the line that failed. */
        setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
        dev->stream = stream;
        dev->target = target;
        dev->created = true;
        dev->failed = false;
    }
    dev->holders |= 1u << prnr;
    open_device[prnr] = d;
    return 0;
}

void text_close(unsigned int prnr)
{
    if (prnr >= PRINTER_SLOTS || open_device[prnr] < 0)
        return;
    text_device *dev = &devices[open_device[prnr]];
    open_device[prnr] = -1;
    dev->holders &= ~(1u << prnr);
    // With holders 3 (printers 0 and 1), closing printer 0 leaves 2 and the stream stays open for
    // printer 1.
    if (dev->holders == 0 && dev->stream) {
        // Closing writes out what is still buffered, so an error can show up only here. The target
        // name and errno are still valid for the report.
        if (fclose(dev->stream) != 0)
            report_write_failure(dev);
        dev->stream = nullptr;
    }
}

int text_putc(unsigned int prnr, uint8_t byte)
{
    text_device *dev = device_of(prnr);
    if (!dev)
        return -1;
    // The stream is line buffered, so an error may belong to earlier bytes of the same line and
    // not to this one.
    if (fputc(byte, dev->stream) == EOF) {
        report_write_failure(dev);
        return -1;
    }
    return 0;
}

int text_getc(unsigned int prnr, uint8_t *byte)
{
    text_device *dev = device_of(prnr);
    if (!dev)
        return -1;
    int c = fgetc(dev->stream);
    *byte = static_cast<uint8_t>(c == EOF ? 0 : c);
    return c == EOF ? -1 : 0;
}

int text_flush(unsigned int prnr)
{
    text_device *dev = device_of(prnr);
    if (!dev)
        return -1;
    // The stream is shared, so this also sends out what other printers have buffered on the same
    // device.
    if (fflush(dev->stream) != 0) {
        report_write_failure(dev);
        return -1;
    }
    return 0;
}

const printer_output text_output = {"text", text_open, text_close, text_putc, text_getc, text_flush};

} // namespace

int output_text_init_resources(void)
{
    printer_output_add(&text_output);
    return registry_add_table(text_resources);
}

int output_text_init_cmdline_options(void) { return cmdline_add_table(text_options); }

void output_text_init(void) { text_log = log_channel_open("Printer Output"); }
