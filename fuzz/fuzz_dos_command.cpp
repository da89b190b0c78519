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

    static const fuzz::drive_calls calls = {vdrive_iec_open, vdrive_iec_close, vdrive_iec_read, vdrive_iec_write,
                                            fuzz::send_command};
    fuzz::run_channel_lines(vd, calls, in, 32);
    fuzz::read_whole_disk(vd);
    vdrive_private_close(vd);
    return 0;
}
