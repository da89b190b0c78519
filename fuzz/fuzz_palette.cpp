/* A palette file of the sixteen C64 colours. */
#include <cstdint>
#include <string>

#include "support.h"
#include "video/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz::temp_file("colours.mpf");
    fuzz::write_file(path, data, size);
    palette *p = palette_create(16, nullptr);
    // A palette is written out only if its file loaded; it is freed on both paths, so nothing
    // piles up from one input to the next.
    if (palette_load(path.c_str(), p) == 0) {
        std::string saved = fuzz::temp_file("saved.mpf");
        palette_save(saved.c_str(), p);
    }
    palette_free(p);
    return 0;
}
