/* Disk images for the fuzz targets: a freshly formatted image of each type
 * (made once per process), the walk that reads everything on a disk
 * through the virtual drive, as the C64 would, and the input's lines run on
 * a drive's channels. */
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

class Input;

/* A drive's channels: the virtual drive's or the host folder's calls. */
struct drive_calls {
    int (*open)(vdrive *, const char *, int, unsigned int);
    int (*close)(vdrive *, unsigned int);
    int (*read)(vdrive *, uint8_t *, unsigned int);
    int (*write)(vdrive *, uint8_t, unsigned int);
    void (*command)(vdrive *, const std::vector<uint8_t> &);
};

/* Runs up to max_lines lines of the input, each ended by a carriage return,
 * on the drive.  A line's first byte picks: even, the rest is a command;
 * odd, the rest is a name opened on secondary address (byte >> 1) & 15, then
 * (byte >> 5) * 100 bytes written (bit 4 set) or read, and with bit 7 set
 * the channel closed again. */
void run_channel_lines(vdrive *vd, const drive_calls &calls, Input &in, int max_lines);

} // namespace fuzz

#endif
