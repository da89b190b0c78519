/* Disk images for the fuzz targets: a freshly formatted image of each type
 * (made once per process) and the walk that reads everything on a disk
 * through the virtual drive, as the C64 would. */
#ifndef MERO_FUZZ_DISK_FIXTURE_H
#define MERO_FUZZ_DISK_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

struct vdrive;

namespace fuzz {

/* The image types with a formatted base image. */
extern const int disk_types[];
extern const int disk_type_count;

/* The bytes of a formatted image of the type holding three small files. */
const std::vector<uint8_t> &formatted_disk(int type);

/* Reads the "$" listing and every file of the directory. */
void read_whole_disk(vdrive *vd);

/* Sends a command text to the drive's command channel and reads the reply. */
void send_command(vdrive *vd, const std::vector<uint8_t> &text);

} // namespace fuzz

#endif
