/* A disk image a user attaches: the first byte picks a formatted image of
 * one type to patch with the rest of the input, or takes the rest as the
 * whole file.  Its listing is read as the image browser does; the virtual
 * drive lists it, reads every file, writes a file,
 * validates and scratches. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disk_fixture.h"
#include "support.h"
#include "peripherals/imagelisting.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_iec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    unsigned int mode = in.byte();
    std::vector<uint8_t> image;
    if (mode < 0x80)
        image = fuzz::patched(fuzz::formatted_disk(fuzz::disk_types[mode % fuzz::disk_type_count]), in);
    else
        image = in.rest();
    std::string path = fuzz::temp_file("image");
    fuzz::write_file(path, image);

    if (image_listing *listing = image_listing_from_disk(path.c_str())) {
        free(image_listing_to_text(listing, 0));
        image_listing_free(listing);
    }
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    if (vd == nullptr)
        return 0;
    fuzz::read_whole_disk(vd);
    static const char name[] = "NEW FILE";
    if (vdrive_iec_open(vd, name, static_cast<int>(strlen(name)), 1) == 0) {
        for (int i = 0; i < 300; i++)
            vdrive_iec_write(vd, static_cast<uint8_t>(i), 1);
    }
    vdrive_iec_close(vd, 1);
    for (const char *command : {"V", "S:N*"}) {
        const uint8_t *text = reinterpret_cast<const uint8_t *>(command);
        fuzz::send_command(vd, std::vector<uint8_t>(text, text + strlen(command)));
    }
    vdrive_private_close(vd);
    return 0;
}
