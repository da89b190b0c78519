/* A fliplist file: read for every unit, then written out again. */
#include <cstdint>
#include <string>

#include "peripherals/fliplist.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz::temp_file("list.mfl");
    fuzz::write_file(path, data, size);
    if (fliplist_load(-1, path.c_str(), 0) == 0) {
        std::string saved = fuzz::temp_file("saved.mfl");
        fliplist_save(8, saved.c_str());
        fliplist_save(9, saved.c_str());
    }
    fliplist_load(-1, fuzz::temp_file("empty").c_str(), 0);
    return 0;
}
