/* Bytes a C64 program prints: fed to the ASCII or the MPS-803 driver on a
 * secondary address, in the graphics and text modes the input asks for. */
#include <cstdint>

#include "peripherals/printer/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    printer_feed_driver((data[0] & 1) ? "mps803" : "ascii", data[1] & 15, data + 2, size - 2);
    return 0;
}
