/* An o65 object file relocated to a page given by the input's first byte. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "c64/o65.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t length = size - 1;
    uint8_t *copy = static_cast<uint8_t *>(malloc(length ? length : 1));
    memcpy(copy, data + 1, length);
    uint8_t *image = copy;
    o65_relocate(&image, &length, static_cast<uint16_t>(data[0] << 8));
    free(copy);
    return 0;
}
