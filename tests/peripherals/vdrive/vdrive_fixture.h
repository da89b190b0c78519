/* Helpers of the virtual drive tests: empty disks of every format made
 * without the format command, files written and read through the channel
 * functions, the listing taken apart, and raw block access to image files
 * for checks that do not trust the drive's own reader. */
#ifndef MERO_TESTS_VDRIVE_FIXTURE_H
#define MERO_TESTS_VDRIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"
#include "peripherals/vdrive/vdrive_command.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_iec.h"
#include "support/testutil.h"
#include "../raw_image.h"

namespace vdfix {

using Bytes = std::vector<uint8_t>;

/* The image type of a format. */
inline int image_type(int format)
{
    static const int types[] = {1541, 1571, 1581, 8050, 8250, 2040};
    return types[format];
}

/* An empty disk as a freshly formatted one looks: every block free except
 * the directory track's header, BAM and first directory block (and the
 * BAM blocks of the 8050 and 8250 on track 38); the 1571's track 53 stays
 * in use.  The image file is created and bound to a private record. */
inline vdrive *blank_disk(const std::string &path, int type, const char *name = "TEST", const char *id = "ID")
{
    if (disk_image_create(path.c_str(), type) < 0)
        return nullptr;
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    if (!vd)
        return nullptr;
    vdrive_bam_build_fresh(vd, name, id);
    for (int t = 1; t <= vd->num_tracks; t++) {
        if (vd->format == VDRIVE_IMAGE_FORMAT_1571 && t == 53)
            continue;
        int n = vdrive_sectors_per_track(vd->format, (unsigned int)t);
        for (int s = 0; s < n; s++)
            vdrive_bam_free_sector(vd->format, vd->bam, (unsigned int)t, (unsigned int)s);
    }
    vdrive_bam_allocate_sector(vd->format, vd->bam, vd->bam_track, vd->bam_sector);
    vdrive_bam_allocate_sector(vd->format, vd->bam, vd->dir_track, vd->dir_sector);
    if (vd->format == VDRIVE_IMAGE_FORMAT_1581) {
        vdrive_bam_allocate_sector(vd->format, vd->bam, 40, 1);
        vdrive_bam_allocate_sector(vd->format, vd->bam, 40, 2);
    }
    if (vd->format == VDRIVE_IMAGE_FORMAT_8050 || vd->format == VDRIVE_IMAGE_FORMAT_8250) {
        for (unsigned int s : {0u, 3u, 6u, 9u})
            if (vd->format == VDRIVE_IMAGE_FORMAT_8250 || s < 6)
                vdrive_bam_allocate_sector(vd->format, vd->bam, 38, s);
    }
    uint8_t dir[256] = {0};
    dir[1] = 0xff;
    disk_image_put_sector(vd->image, dir, vd->dir_track, vd->dir_sector);
    vdrive_bam_write(vd);
    return vd;
}

/* Marks every block of the tracks first to last in use. */
inline void fill_tracks(vdrive *vd, unsigned int first, unsigned int last)
{
    for (unsigned int t = first; t <= last; t++)
        for (int s = 0; s < vdrive_sectors_per_track(vd->format, t); s++)
            vdrive_bam_allocate_sector(vd->format, vd->bam, t, (unsigned int)s);
}

inline Bytes pattern_bytes(size_t n, unsigned int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 31 + seed * 7 + (i >> 8)) & 0xff);
    return b;
}

/* The command channel's reply as the C64 reads it. */
inline std::string reply(vdrive *vd)
{
    const vdrive_channel &p = vd->channels[VDRIVE_COMMAND_CHANNEL];
    if (!p.buffer || p.length < 0)
        return "";
    return std::string((const char *)p.buffer, (size_t)p.length + 1);
}

/* The reply, then the status cleared as a reader of channel 15 does. */
inline std::string take_status(vdrive *vd)
{
    std::string line = reply(vd);
    vdrive_command_put_status(vd, 0, 0, 0);
    return line;
}

inline int open_name(vdrive *vd, const std::string &name, unsigned int secondary)
{
    return vdrive_iec_open(vd, name.c_str(), (int)name.size(), secondary);
}

/* Writes a file; the Kernal status of the first failing step, else that of
 * the close. */
inline int save(vdrive *vd, const std::string &name, const Bytes &data, unsigned int secondary = 1)
{
    int st = open_name(vd, name, secondary);
    if (st != 0)
        return st;
    for (uint8_t b : data) {
        st = vdrive_iec_write(vd, b, secondary);
        if (st != 0) {
            vdrive_iec_close(vd, secondary);
            return st;
        }
    }
    return vdrive_iec_close(vd, secondary);
}

struct ReadResult {
    int open_status = -1;
    Bytes data;
    int end_status = 0; /* the status that ended the reading */
    uint8_t end_byte = 0;
    bool ended = false;
};

/* Reads a channel to its end ($40 or an error), at most limit bytes. */
inline ReadResult read_all(vdrive *vd, unsigned int secondary, size_t limit = 1 << 20)
{
    ReadResult r;
    r.open_status = 0;
    for (size_t i = 0; i < limit; i++) {
        uint8_t b = 0;
        int st = vdrive_iec_read(vd, &b, secondary);
        if (st != 0) {
            r.end_status = st;
            r.end_byte = b;
            r.ended = true;
            break;
        }
        r.data.push_back(b);
    }
    return r;
}

/* Opens, reads to the end and closes a file. */
inline ReadResult load(vdrive *vd, const std::string &name, unsigned int secondary = 0)
{
    int st = open_name(vd, name, secondary);
    if (st != 0) {
        ReadResult r;
        r.open_status = st;
        return r;
    }
    ReadResult r = read_all(vd, secondary);
    vdrive_iec_close(vd, secondary);
    return r;
}

/* A test on an empty 1541 disk of a name and ID, its status line read. */
class BlankDiskTest : public ::testing::Test {
protected:
    BlankDiskTest(const char *name, const char *id) : name_(name), id_(id) {}

    void SetUp() override
    {
        vd = blank_disk(dir.file("disk.d64"), 1541, name_, id_);
        ASSERT_NE(vd, nullptr);
        take_status(vd);
    }
    void TearDown() override
    {
        if (vd)
            vdrive_private_close(vd);
    }

    testutil::TempDir dir;
    vdrive *vd = nullptr;

private:
    const char *name_;
    const char *id_;
};

/* One line of a listing taken apart. */
struct ListingLine {
    int number;       /* the line number: blocks */
    std::string text; /* the bytes after it up to the 0 */
};

/* Splits a listing program (after its load address) into its lines; the
 * first is the header, the last the "BLOCKS FREE." line. */
inline std::vector<ListingLine> split_listing(const Bytes &program)
{
    std::vector<ListingLine> lines;
    size_t i = 2;
    while (i + 4 <= program.size()) {
        if (program[i] == 0 && program[i + 1] == 0)
            break;
        ListingLine l;
        l.number = program[i + 2] | (program[i + 3] << 8);
        i += 4;
        while (i < program.size() && program[i] != 0)
            l.text.push_back((char)program[i++]);
        i++;
        lines.push_back(l);
    }
    return lines;
}

/* The listing as LOAD "$",8 gets it. */
inline Bytes listing(vdrive *vd, const std::string &name = "$")
{
    ReadResult r = load(vd, name, 0);
    return r.data;
}

/* Raw access to the blocks of an image file, independent of the image layer. */
using rawimage::RawImage;

} // namespace vdfix

#endif
