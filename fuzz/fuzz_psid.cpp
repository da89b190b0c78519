/* A PSID tune for the SID-player mode: read, then the player driver and the
 * tune installed into RAM and every subtune started. */
#include <cstdint>
#include <cstdio>

#include "c64/psid.h"
#include "core/log.h"
#include "core/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        registry_init("C64");
        log_add_resources();
        psid_add_resources();
        registry_apply_defaults();
        ready = true;
    }
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (stream == nullptr)
        return 0;
    int rc = psid_read_tune(stream);
    fclose(stream);
    if (rc != 0)
        return 0;
    psid_install_driver();
    psid_init_tune();
    int default_tune = 0;
    int tunes = psid_tune_info(&default_tune);
    for (int tune = 0; tune <= tunes && tune < 4; tune++) {
        psid_set_tune(tune);
        psid_init_tune();
    }
    psid_set_tune(-1);
    return 0;
}
