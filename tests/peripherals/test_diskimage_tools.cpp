/* Images written by Debian's cc1541 and cbmconvert: their format is
 * recognised and their directory and file blocks lie where the geometry
 * says (second sides and extra tracks included). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "peripherals/diskimage.h"
#include "support/testutil.h"

namespace {

// Each case has an external tool write a 9000-byte program into a new image, which is then opened
// through the disk image code. The test follows the on-disk links itself: from the expected
// directory sector to the first file entry, then block by block through the file. The bytes
// collected must equal the input, so a wrong track or sector offset shows up as a wrong link or
// wrong data. The case table supplies the command, the expected geometry and the lowest track
// allowed.
struct ToolCase {
    const char *label;
    std::vector<std::string> argv; /* "IMAGE" stands for the image's path */
    const char *image_name;
    int type, tracks;
    unsigned int dir_track, dir_sector;
    unsigned int lowest_track; /* every file block lies on this track or above */
};

// GoogleTest prints a failing case's parameter through this operator, so the label appears instead
// of a raw dump of the struct.
std::ostream &operator<<(std::ostream &out, const ToolCase &c) { return out << c.label; }

// The last number repeats the argument of -r where the command has one, which forces the file onto
// the extra tracks or the upper half of the disk; without -r it is 1.
const ToolCase tool_cases[] = {
    {"cc1541_d64", {"cc1541", "-n", "TOOLS", "-f", "DATA", "-w", "data.prg", "IMAGE"}, "t.d64", 1541, 35, 18, 1, 1},
    {"cc1541_d64_40", {"cc1541", "-n", "TOOLS", "-4", "-r", "36", "-f", "DATA", "-w", "data.prg", "IMAGE"}, "t.d64",
     1541, 40, 18, 1, 36},
    {"cc1541_d71", {"cc1541", "-n", "TOOLS", "-r", "36", "-f", "DATA", "-w", "data.prg", "IMAGE"}, "t.d71", 1571, 70,
     18, 1, 36},
    {"cc1541_d81", {"cc1541", "-n", "TOOLS", "-r", "41", "-f", "DATA", "-w", "data.prg", "IMAGE"}, "t.d81", 1581, 80,
     40, 3, 41},
    {"cbmconvert_d64", {"cbmconvert", "-v0", "-D4", "IMAGE", "data.prg"}, "c.d64", 1541, 35, 18, 1, 1},
    {"cbmconvert_d71", {"cbmconvert", "-v0", "-D7", "IMAGE", "data.prg"}, "c.d71", 1571, 70, 18, 1, 1},
    {"cbmconvert_d81", {"cbmconvert", "-v0", "-D8", "IMAGE", "data.prg"}, "c.d81", 1581, 80, 40, 3, 1},
};

class DiskImageTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(DiskImageTools, FilesLieWhereTheGeometrySays)
{
    const ToolCase &c = GetParam();
    if (!testutil::have_program(c.argv[0]))
        GTEST_SKIP() << c.argv[0] << " is not installed";
    testutil::TempDir dir;
    std::vector<uint8_t> data(9000);
    data[0] = 0x01;
    data[1] = 0x08;
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 2 is 26, byte 258 is
    // 27.
    for (size_t i = 2; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    testutil::write_bytes(dir.file("data.prg"), data);
    std::string path = dir.file(c.image_name);
    std::vector<std::string> argv = c.argv;
    for (auto &a : argv)
        if (a == "IMAGE")
            a = path;
    auto result = testutil::run(argv, dir.path());
    ASSERT_EQ(0, result.status) << result.err;

    disk_image image{};
    image.name = strdup(path.c_str());
    image.read_only = 1;
    ASSERT_EQ(0, disk_image_open(&image));
    EXPECT_EQ(c.type, image.type);
    EXPECT_EQ(c.tracks, image.tracks);

    /* The first file of the directory. */
    uint8_t block[256];
    unsigned int t = c.dir_track, s = c.dir_sector;
    unsigned int file_track = 0, file_sector = 0;
    // Bytes 0 and 1 link to the next directory sector, and track 0 ends the chain. The guard stops
    // a chain that loops.
    for (int guard = 0; t != 0 && file_track == 0 && guard < 40; guard++) {
        ASSERT_EQ(0, disk_image_get_sector(&image, block, t, s));
        for (int e = 0; e < 8 && file_track == 0; e++)
            if (block[32 * e + 2] != 0) {
                EXPECT_EQ(0x82, block[32 * e + 2]);
                file_track = block[32 * e + 3];
                file_sector = block[32 * e + 4];
            }
        t = block[0];
        s = block[1];
    }
    ASSERT_NE(0u, file_track);

    std::vector<uint8_t> read;
    unsigned int highest = 0;
    for (int guard = 0; file_track != 0 && guard < 100; guard++) {
        EXPECT_GE(file_track, c.lowest_track);
        highest = std::max(highest, file_track);
        ASSERT_EQ(0, disk_image_get_sector(&image, block, file_track, file_sector));
        // In the last block byte 1 is the index of the final used byte. Here 9000 = 35 * 254 +
        // 110, so block 36 holds 111 and bytes 2 to 111 are taken.
        if (block[0] == 0) {
            read.insert(read.end(), block + 2, block + block[1] + 1);
            break;
        }
        read.insert(read.end(), block + 2, block + 256);
        file_track = block[0];
        file_sector = block[1];
    }
    EXPECT_EQ(data, read);
    EXPECT_LE(highest, static_cast<unsigned int>(c.tracks));
    disk_image_close(&image);
}

// Labels become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tools, DiskImageTools, ::testing::ValuesIn(tool_cases),
                         [](const ::testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.label); });

} // namespace
