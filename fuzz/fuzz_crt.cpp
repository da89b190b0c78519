/* A CRT cartridge file attached to a running machine, which then runs into
 * the cartridge for a while (its code may switch banks and modes) before it
 * is detached again. */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/headless.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        if (headless_init(MERO_FUZZ_ROM_DIR, nullptr, false) != 0)
            abort();
        headless_run_cycles(1000);
        ready = true;
    }
    std::string path = fuzz::temp_file("cartridge.crt");
    fuzz::write_file(path, data, size);
    if (cartridge_attach_image(CARTRIDGE_CRT, path.c_str()) == 0) {
        headless_run_cycles(20000);
        cartridge_detach_image();
        headless_run_cycles(100);
    }
    return 0;
}
