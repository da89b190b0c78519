/* Commands to a drive's command channel and names opened on its channels:
 * the input is lines ended by a carriage return; a line's first byte picks
 * a command (even) or an open of the rest as a name on a channel, read or
 * written (odd).  The disk is a formatted image of the type the input's
 * first byte picks. */
#include <cstdint>

#include "disk_fixture.h"
#include "support.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_iec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    int type = fuzz::disk_types[in.byte() % fuzz::disk_type_count];
    std::string path = fuzz::temp_file("image");
    fuzz::write_file(path, fuzz::formatted_disk(type));
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    if (vd == nullptr)
        return 0;

    for (int lines = 0; lines < 32 && !in.empty(); lines++) {
        uint8_t kind = in.byte();
        std::vector<uint8_t> text = in.until(0x0d);
        if ((kind & 1) == 0) {
            fuzz::send_command(vd, text);
            continue;
        }
        unsigned int secondary = (kind >> 1) & 15;
        if (vdrive_iec_open(vd, reinterpret_cast<const char *>(text.data()), static_cast<int>(text.size()),
                            secondary) == 0) {
            for (int i = 0; i < (kind >> 5) * 100; i++) {
                uint8_t b = static_cast<uint8_t>(i);
                if ((kind & 0x10 ? vdrive_iec_write(vd, b, secondary) : vdrive_iec_read(vd, &b, secondary)) != 0)
                    break;
            }
        }
        if (kind & 0x80)
            vdrive_iec_close(vd, secondary);
    }
    fuzz::read_whole_disk(vd);
    vdrive_private_close(vd);
    return 0;
}
