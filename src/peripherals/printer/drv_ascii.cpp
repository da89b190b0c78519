/* The "ascii" printer driver. */
#include "peripherals/printer/drv_ascii.h"

#include "core/log.h"

namespace {

// Puts a plain text driver in front of the output_select layer: calls are handed on for the same
// printer number with the secondary address dropped, and only the byte path adds anything, a line
// feed.
log_channel drv_ascii_log = LOG_NONE;

constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;

int ascii_open(unsigned int prnr, int)
{
    const printer_page page = {480, 594, nullptr};
    return output_select_open(prnr, &page);
}

void ascii_close(unsigned int prnr, int) { output_select_close(prnr); }

int ascii_putc(unsigned int prnr, int, uint8_t byte)
{
    // A refused carriage return ends the call before the line feed, so 13 gives 13, 10 or an
    // error.
    if (output_select_putc(prnr, byte) < 0)
        return -1;
    if (byte == CARRIAGE_RETURN)
        return output_select_putc(prnr, LINE_FEED) < 0 ? -1 : 0;
    return 0;
}

int ascii_getc(unsigned int prnr, int, uint8_t *byte) { return output_select_getc(prnr, byte); }
int ascii_flush(unsigned int prnr, int) { return output_select_flush(prnr); }

} // namespace

const printer_driver drv_ascii_driver = {"ascii", ascii_open, ascii_close, ascii_putc, ascii_getc, ascii_flush};

int drv_ascii_init_resources(void)
{
    driver_select_add(&drv_ascii_driver);
    return 0;
}

void drv_ascii_init(void) { drv_ascii_log = log_channel_open("Drv-Ascii"); }
