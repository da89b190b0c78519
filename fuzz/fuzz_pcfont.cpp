/* A console font (PSF1 or PSF2 with a Unicode table) for the text screen. */
#include <cstdint>
#include <vector>

#include "dos/platform/pcfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> glyphs(PCFONT_BYTES);
    const char *error = nullptr;
    pcfont_parse(data, size, glyphs.data(), &error);
    return 0;
}
