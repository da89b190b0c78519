/* A tape image: with the input's first byte even a T64 (its directory
 * listed, every file read through the tape traps' reader), odd a TAP (the
 * datasette measures it and plays every gap forward and backward). */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peripherals/datasette.h"
#include "peripherals/imagelisting.h"
#include "peripherals/t64.h"
#include "peripherals/tap.h"
#include "support.h"

static void read_t64(const std::string &path)
{
    if (image_listing *listing = image_listing_from_tape(path.c_str())) {
        free(image_listing_to_text(listing, 1));
        image_listing_free(listing);
    }
    t64_image *image = t64_open(path.c_str());
    if (image == nullptr)
        return;
    for (int files = 0; files < 300 && t64_next_file(image, files == 0) >= 0; files++) {
        t64_current_entry(image);
        uint8_t buffer[256];
        for (int blocks = 0; blocks < 300 && t64_read(image, buffer, sizeof buffer) > 0; blocks++)
            ;
    }
    t64_close(image);
}

static void play_tap(const std::string &path)
{
    tap_image *image = tap_open(path.c_str());
    if (image == nullptr)
        return;
    datasette_use_image(image);
    for (int direction : {1, -1}) {
        for (long gaps = 0; gaps < 1 << 20 && datasette_fetch_gap(direction) != 0; gaps++)
            ;
    }
    datasette_use_image(nullptr);
    tap_close(image);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string path = fuzz::temp_file(data[0] & 1 ? "tape.tap" : "tape.t64");
    fuzz::write_file(path, data + 1, size - 1);
    if (data[0] & 1)
        play_tap(path);
    else
        read_t64(path);
    return 0;
}
