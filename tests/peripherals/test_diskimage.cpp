/* Disk images: geometry and file layout of every format, recognition,
 * sector access with error information, the D64 write bound, creation, and
 * G64 tracks. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peripherals/diskimage.h"
#include "peripherals/gcr.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// The fixture for tests that need an image or the log. They share one disk_image, opened through
// open() and closed by the next open(), by the test itself or by TearDown(), and they judge errors
// by return values together with the lines found in a log file of their own.
class DiskImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_name_ = dir_.file("mero.log");
        // The log file has to be open before the disk image code opens its log, and both before
        // the first image call, or the lines the tests look for would not be in the file.
        ASSERT_EQ(0, testutil::open_log_file(log_name_));
        disk_image_open_log();
    }
    void TearDown() override
    {
        // A set fd marks an open image. A test may thus close image_ itself or stop at a failed
        // ASSERT, and the image is closed once in either case.
        if (image_.fd)
            disk_image_close(&image_);
    }
    std::string log() { return testutil::read_file(log_name_); }
    // The line end is part of the search, so a message that goes on, such as one with "(read
    // only)" behind it, does not match its shorter form. The log grows through the whole test, so
    // a match may also come from an earlier call.
    bool logged(const std::string &line) { return log().find(line + "\n") != std::string::npos; }

    int open(const std::string &name, int read_only = 0)
    {
        if (image_.fd)
            disk_image_close(&image_);
        image_ = disk_image{};
        // The name is a heap copy because closing the image clears it along with the rest. If
        // opening fails there is nothing to close, so the copy is freed here and the pointer
        // cleared.
        image_.name = strdup(name.c_str());
        image_.read_only = read_only;
        int result = disk_image_open(&image_);
        if (result < 0) {
            free(image_.name);
            image_.name = nullptr;
        }
        return result;
    }

    TempDir dir_;
    std::string log_name_;
    disk_image image_{};
};

std::vector<uint8_t> pattern(unsigned int block)
{
    std::vector<uint8_t> d(256);
    // Only the low byte is kept. Blocks 256 apart would be equal by the factor 31 alone; the term
    // with block >> 8 tells them apart: block 1 starts with 31 and block 257 with 32.
    for (int i = 0; i < 256; i++)
        d[i] = static_cast<uint8_t>(block * 31 + static_cast<unsigned int>(i) * 5 + (block >> 8));
    return d;
}

// One block format as the tests expect it. The size is that of a freshly created file and includes
// the header: size = header + 256 x blocks.
struct Format {
    int type;
    const char *log_name;
    long size;
    int tracks;
    int blocks;
    int header; /* bytes in front of block 0 */
};

// The sizes follow from the block counts: 683 x 256 = 174848 for a D64, 3200 x 256 = 819200 for a
// D81. A QDK holds the blocks of a D64 behind 64 more bytes.
const Format formats[] = {
    {DISK_IMAGE_TYPE_D64, "D64", 174848, 35, 683, 0},   {DISK_IMAGE_TYPE_D67, "D67", 176640, 35, 690, 0},
    {DISK_IMAGE_TYPE_D71, "D71", 349696, 70, 1366, 0},  {DISK_IMAGE_TYPE_D81, "D81", 819200, 80, 3200, 0},
    {DISK_IMAGE_TYPE_D80, "D80", 533248, 77, 2083, 0},  {DISK_IMAGE_TYPE_D82, "D82", 1066496, 154, 4166, 0},
    {DISK_IMAGE_TYPE_QDK, "QDK", 174848 + 64, 35, 683, 64},
};

int sectors(int type, unsigned int track)
{
    // The library's table has no entry for this type and would give 0, so the fixed count of 40
    // per track is supplied here.
    if (type == DISK_IMAGE_TYPE_D81)
        return 40;
    // The second side of a D82 repeats the first, but the library's table ends at track 77. Track
    // 78 is looked up as track 1 of a D80, which has 29 sectors.
    if (type == DISK_IMAGE_TYPE_D82 && track > 77)
        return disk_image_sectors_on_track(DISK_IMAGE_TYPE_D80, track - 77);
    return disk_image_sectors_on_track(type, track);
}

TEST(DiskGeometry, SectorsPerTrackAndZones)
{
    // Both ends of a range belong to it. The ranges meet where the sector count changes, so a
    // border that is off by one track fails.
    struct Range {
        int type;
        unsigned int first, last;
        int sectors;
    } ranges[] = {
        {1541, 1, 17, 21}, {1541, 18, 24, 19}, {1541, 25, 30, 18}, {1541, 31, 42, 17}, {0, 1, 17, 21},
        {0, 31, 42, 17},   {2040, 1, 17, 21},  {2040, 18, 24, 20}, {2040, 25, 30, 18}, {2040, 31, 35, 17},
        {1571, 1, 17, 21}, {1571, 31, 35, 17}, {1571, 36, 52, 21}, {1571, 53, 59, 19}, {1571, 60, 65, 18},
        {1571, 66, 70, 17}, {8050, 1, 39, 29}, {8050, 40, 53, 27}, {8050, 54, 64, 25}, {8050, 65, 77, 23},
        {8250, 1, 39, 29}, {8250, 65, 77, 23},
    };
    for (const Range &r : ranges)
        for (unsigned int t = r.first; t <= r.last; t++)
            EXPECT_EQ(r.sectors, disk_image_sectors_on_track(r.type, t)) << r.type << " track " << t;
    // A track past the end, or a type without a table, gives 0 sectors, so a loop over the sectors
    // of such a track does nothing.
    EXPECT_EQ(0, disk_image_sectors_on_track(1541, 43));
    EXPECT_EQ(0, disk_image_sectors_on_track(8250, 78));
    EXPECT_EQ(0, disk_image_sectors_on_track(2040, 36));
    EXPECT_EQ(0, disk_image_sectors_on_track(1581, 1));

    // The table counts tracks from 1, the two zone functions from 0, hence the t - 1 below. A -1
    // means that the 1541 function is not asked for that track.
    struct Zone {
        unsigned int first, last;
        int zone1541, zone1571;
    } zones[] = {{1, 17, 3, 3},  {18, 24, 2, 2},  {25, 30, 1, 1},  {31, 35, 0, 0},
                 {36, 42, 0, 3}, {43, 48, 0, 3},  {53, 59, -1, 2}, {60, 65, -1, 1}, {66, 72, -1, 0}};
    for (const Zone &z : zones)
        for (unsigned int t = z.first; t <= z.last; t++) {
            if (z.zone1541 >= 0) {
                // The drives differ from track 36 on: for a 1541 these are extra inner tracks in
                // zone 0, while a 1571 starts its second side there, in zone 3 again.
                EXPECT_EQ(z.zone1541, disk_image_speed_zone_1541(t - 1)) << t;
            }
            EXPECT_EQ(z.zone1571, disk_image_speed_zone_1571(t - 1)) << t;
        }
    EXPECT_EQ(3, disk_image_speed_zone_1571(51));
}

TEST(DiskGeometry, BlockNumbers)
{
    // A block of -1 stands for a place that doesn't exist: track 0, a sector past the end of its
    // track, a track past the last one, or an unknown type. Track 18, sector 0 is 17 x 21 = 357,
    // and track 42, sector 16 is 683 + 6 x 17 + 16 = 801.
    struct Case {
        int type;
        unsigned int track, sector;
        int block;
    } cases[] = {
        {1541, 1, 0, 0},    {1541, 1, 20, 20},    {1541, 1, 21, -1},   {1541, 18, 0, 357},  {1541, 18, 19, -1},
        {1541, 35, 16, 682}, {1541, 36, 0, 683},  {1541, 42, 16, 801}, {1541, 43, 0, -1},   {1541, 0, 0, -1},
        {0, 18, 1, 358},    {2040, 18, 19, 376},  {2040, 35, 16, 689}, {2040, 36, 0, -1},   {1571, 36, 0, 683},
        {1571, 53, 0, 1040}, {1571, 70, 16, 1365}, {1571, 71, 0, -1},  {1581, 1, 39, 39},   {1581, 40, 0, 1560},
        {1581, 1, 40, -1},  {1581, 80, 39, 3199}, {1581, 81, 0, -1},   {8050, 39, 0, 1102}, {8050, 77, 22, 2082},
        {8050, 78, 0, -1},  {8250, 78, 0, 2083},  {8250, 154, 22, 4165}, {8250, 155, 0, -1}, {8250, 78, 29, -1},
        {100, 1, 0, -1},    {1234, 1, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.block, disk_image_block_number(c.type, c.track, c.sector))
            << c.type << " " << c.track << "/" << c.sector;

    /* Every block of every block format has its place, in order. */
    for (const Format &f : formats) {
        // Expecting the next number for each sector in turn excludes gaps and double places at
        // once, and the total at the end excludes missing ones.
        int next = 0;
        for (unsigned int t = 1; t <= static_cast<unsigned int>(f.tracks); t++)
            for (int s = 0; s < sectors(f.type, t); s++)
                ASSERT_EQ(next++, disk_image_block_number(f.type, t, static_cast<unsigned int>(s))) << f.log_name;
        EXPECT_EQ(f.blocks, next) << f.log_name;
    }
}

TEST_F(DiskImageTest, UnknownSectorTypesAreLogged)
{
    // The return values are tested elsewhere; here the calls are made for their log lines, one for
    // a track past the map and one for a type without a map.
    disk_image_sectors_on_track(1541, 43);
    disk_image_sectors_on_track(1234, 1);
    EXPECT_TRUE(logged("Disk Access: Track 43 exceeds sector map."));
    EXPECT_TRUE(logged("Disk Access: Unknown disk type 1234.  Cannot calculate sectors per track"));
}

/* Creating, recognising, and writing and reading every block of each
 * format at its exact file position. */
TEST_F(DiskImageTest, EveryFormatIsCreatedRecognisedAndLaidOut)
{
    for (const Format &f : formats) {
        SCOPED_TRACE(f.log_name);
        std::string name = dir_.file(std::string("image.") + f.log_name);
        ASSERT_EQ(0, disk_image_create(name.c_str(), f.type));
        // The size is checked before the file is opened, since it is what most of these formats
        // are recognised by.
        ASSERT_EQ(static_cast<size_t>(f.size), testutil::read_bytes(name).size());
        ASSERT_EQ(0, open(name));
        EXPECT_EQ(f.type, image_.type);
        EXPECT_EQ(f.tracks, image_.tracks);
        EXPECT_EQ(0, image_.read_only);
        EXPECT_EQ(nullptr, image_.error_bytes);
        EXPECT_TRUE(logged(testutil::format("Disk Access: %s disk image recognised: %s, %d tracks.", f.log_name,
                                            name.c_str(), f.tracks)));
        for (unsigned int t = 1; t <= static_cast<unsigned int>(f.tracks); t++)
            for (int s = 0; s < sectors(f.type, t); s++) {
                // Each sector gets the pattern of its block number, so the finished file can be
                // checked block by block without going through tracks and sectors again.
                int block = disk_image_block_number(f.type, t, static_cast<unsigned int>(s));
                ASSERT_EQ(0, disk_image_put_sector(&image_, pattern(static_cast<unsigned int>(block)).data(), t,
                                                   static_cast<unsigned int>(s)));
            }
        ASSERT_EQ(0, disk_image_close(&image_));

        // Read as a plain file after closing, so it shows what really lies on the host. Block b
        // must start at header + 256 x b: block 1 of a QDK at 320.
        auto bytes = testutil::read_bytes(name);
        ASSERT_EQ(static_cast<size_t>(f.size), bytes.size());
        for (int b = 0; b < f.blocks; b++)
            ASSERT_EQ(0, memcmp(&bytes[f.header + 256 * b], pattern(static_cast<unsigned int>(b)).data(), 256))
                << "block " << b;

        // The second open asks for read-only, which shows in the log line and makes the write
        // below fail, while reading still works.
        ASSERT_EQ(0, open(name, 1));
        EXPECT_EQ(1, image_.read_only);
        EXPECT_TRUE(logged(testutil::format("Disk Access: %s disk image recognised: %s, %d tracks (read only).",
                                            f.log_name, name.c_str(), f.tracks)));
        uint8_t buffer[256];
        unsigned int last = static_cast<unsigned int>(f.tracks);
        // The last sector of the last track has to be the last block of the file; an error in any
        // track's sector count before it would shift it.
        int last_sector = sectors(f.type, last) - 1;
        ASSERT_EQ(0, disk_image_get_sector(&image_, buffer, last, static_cast<unsigned int>(last_sector)));
        EXPECT_EQ(0, memcmp(buffer, pattern(static_cast<unsigned int>(f.blocks - 1)).data(), 256));
        EXPECT_EQ(-1, disk_image_put_sector(&image_, buffer, 1, 0));
        EXPECT_TRUE(logged("Disk Access: Error - Attempt to write to read-only disk image."));
        disk_image_close(&image_);
    }
}

TEST_F(DiskImageTest, QdkHeader)
{
    std::string name = dir_.file("q.qdk");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_QDK));
    auto bytes = testutil::read_bytes(name);
    const uint8_t header[9] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, 35, 1};
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(0, memcmp(bytes.data(), header, 9));
    // The rest of the 64 bytes up to block 0 is zero, so nothing left over in memory gets into the
    // file.
    for (int i = 9; i < 64; i++)
        EXPECT_EQ(0, bytes[i]);

    /* The track count comes from byte 7, at most 42. */
    bytes[7] = 40;
    // The file keeps the size of 35 tracks and still opens with 40, so the header alone decides
    // the track count here. With 43 it is no longer taken for a QDK and, as no other format fits,
    // it ends as an unknown image.
    testutil::write_bytes(name, bytes);
    ASSERT_EQ(0, open(name));
    EXPECT_EQ(40, image_.tracks);
    bytes[7] = 43;
    testutil::write_bytes(name, bytes);
    EXPECT_EQ(-1, open(name));
    EXPECT_TRUE(logged("Disk Access: Unknown disk image `" + name + "'."));
}

TEST_F(DiskImageTest, D64SizesWithAndWithoutErrorInformation)
{
    for (int tracks = 35; tracks <= 42; tracks++) {
        // Each track past 35 adds 17 blocks, so 40 tracks have 683 + 85 = 768.
        int blocks = 683 + 17 * (tracks - 35);
        for (int with_errors = 0; with_errors <= 1; with_errors++) {
            SCOPED_TRACE(testutil::format("%d tracks, errors %d", tracks, with_errors));
            std::string name = dir_.file(testutil::format("d%d_%d.d64", tracks, with_errors));
            // With error information a block takes 257 bytes: 256 of data, and one more in the
            // list behind all the data. For 35 tracks this makes 175531 bytes instead of 174848.
            std::vector<uint8_t> bytes(static_cast<size_t>((with_errors ? 257 : 256) * blocks), 0);
            testutil::write_bytes(name, bytes);
            ASSERT_EQ(0, open(name));
            EXPECT_EQ(DISK_IMAGE_TYPE_D64, image_.type);
            EXPECT_EQ(tracks, image_.tracks);
            EXPECT_EQ(with_errors != 0, image_.error_bytes != nullptr);
        }
    }
    // One byte more and one less than a plain 35-track image, one byte less than an image with
    // error information, and an empty file. The size must fit exactly.
    for (long size : {174849L, 174847L, 175530L, 0L}) {
        SCOPED_TRACE(size);
        std::string name = dir_.file("odd.d64");
        testutil::write_bytes(name, std::vector<uint8_t>(static_cast<size_t>(size), 0));
        EXPECT_EQ(-1, open(name));
        // fd must stay null after a failed open; the fixture would otherwise try to close an image
        // that was never opened.
        EXPECT_EQ(nullptr, image_.fd);
    }
    EXPECT_TRUE(logged("Disk Access: Unknown disk image `" + dir_.file("odd.d64") + "'."));
    EXPECT_EQ(-1, open(dir_.file("missing.d64")));
    EXPECT_TRUE(logged("Disk Access: Error - Cannot open file `" + dir_.file("missing.d64") + "'."));
}

TEST_F(DiskImageTest, ErrorBytesGiveResultCodes)
{
    const int blocks = 683;
    std::string name = dir_.file("errors.d64");
    std::vector<uint8_t> bytes(257 * blocks, 0);
    // Pairs of an error byte and the result expected for it. The bytes 0, 1, 6, 12 and 255 count
    // as no error and give 0; the others give the error number that the drive would report.
    const int codes[][2] = {{0, 0},   {1, 0},   {2, 20},  {3, 21},  {4, 22},  {5, 23},  {6, 0},   {7, 25},
                            {8, 26},  {9, 27},  {10, 28}, {11, 29}, {12, 0},  {15, 74}, {16, 24}, {255, 0}};
    const int count = static_cast<int>(sizeof codes / sizeof codes[0]);
    // The error bytes start behind the 683 blocks of data, in block order, so the first code of
    // the table belongs to block 100.
    for (int i = 0; i < count; i++)
        bytes[256 * blocks + 100 + i] = static_cast<uint8_t>(codes[i][0]);
    for (int i = 0; i < 256; i++)
        bytes[256 * 100 + i] = static_cast<uint8_t>(i);
    testutil::write_bytes(name, bytes);
    ASSERT_EQ(0, open(name));
    ASSERT_NE(nullptr, image_.error_bytes);
    for (int i = 0; i < count; i++) {
        uint8_t buffer[256];
        /* Blocks 100 and on are track 5, sector 16 and on. */
        int block = 100 + i;
        // The first 17 tracks have 21 sectors each: 100 / 21 = 4 with 16 over gives track 5,
        // sector 16. The last code falls on block 115, track 6, sector 10, so the simple division
        // holds for the whole table.
        unsigned int track = 1 + static_cast<unsigned int>(block / 21);
        unsigned int sector = static_cast<unsigned int>(block % 21);
        EXPECT_EQ(codes[i][1], disk_image_get_sector(&image_, buffer, track, sector)) << "byte " << codes[i][0];
        // Reading has to deliver the data as well as the code, and block 100 counts up from 0 so
        // that this can be seen.
        if (i == 0) {
            for (int k = 0; k < 256; k++)
                ASSERT_EQ(k, buffer[k]);
        }
    }
}

TEST_F(DiskImageTest, SectorReadFailures)
{
    std::string name = dir_.file("plain.d64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_D64));
    ASSERT_EQ(0, open(name));
    uint8_t buffer[256];
    /* Within the 1541 geometry but beyond the image's own 35 tracks. */
    EXPECT_EQ(-1, disk_image_get_sector(&image_, buffer, 36, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Error reading T:36 S:0 from disk image."));
    EXPECT_EQ(66, disk_image_get_sector(&image_, buffer, 0, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Track 0, Sector 0 out of bounds."));
    EXPECT_EQ(66, disk_image_get_sector(&image_, buffer, 18, 19));
    EXPECT_EQ(66, disk_image_get_sector(&image_, buffer, 43, 0));

    // An image that was never opened: reading gives 74, drive not ready, while writing and closing
    // give -1. None of the three calls may touch a file.
    disk_image none{};
    EXPECT_EQ(74, disk_image_get_sector(&none, buffer, 18, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Attempt to read without disk image."));
    EXPECT_EQ(-1, disk_image_put_sector(&none, buffer, 18, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Attempt to write without disk image."));
    EXPECT_EQ(-1, disk_image_close(&none));

    EXPECT_EQ(0, disk_image_close(&image_));
    // Closing also lets go of the name, so the second close finds nothing open and reports it
    // instead of freeing anything twice.
    EXPECT_EQ(nullptr, image_.name);
    EXPECT_EQ(-1, disk_image_close(&image_));
}

/* A D64 is never written past its own last track: the error information
 * behind it stays, and the file keeps its size. */
TEST_F(DiskImageTest, D64WritesStayWithinTheImagesTracks)
{
    struct Case {
        int tracks;
        bool errors;
    } cases[] = {{35, false}, {35, true}, {40, true}, {42, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testutil::format("%d tracks, errors %d", c.tracks, c.errors));
        int blocks = 683 + 17 * (c.tracks - 35);
        std::string name = dir_.file("bound.d64");
        std::vector<uint8_t> bytes(static_cast<size_t>((c.errors ? 257 : 256) * blocks), 0);
        // A mix of the values 5 and 1, so that a block written over the error information, or a
        // shift of it, changes the comparison at the end.
        if (c.errors)
            for (int i = 0; i < blocks; i++)
                bytes[256 * blocks + i] = static_cast<uint8_t>(i % 3 == 0 ? 5 : 1);
        testutil::write_bytes(name, bytes);
        ASSERT_EQ(0, open(name));
        auto data = pattern(9);
        unsigned int last = static_cast<unsigned int>(c.tracks);
        // The last tracks, 31 and up, have 17 sectors, so sector 16 is the very last block. A
        // write that went one block too far would hit the error bytes.
        EXPECT_EQ(0, disk_image_put_sector(&image_, data.data(), last, 16));
        // For 42 tracks the next one is 43, outside the geometry anyway and tried below. For the
        // shorter images the next track exists on a 1541, and only the image's own track count can
        // stop the write.
        if (c.tracks < 42) {
            EXPECT_EQ(-1, disk_image_put_sector(&image_, data.data(), last + 1, 0));
            EXPECT_TRUE(logged(testutil::format("Disk Access: Error - Track: %u, Sector: 0 out of bounds.", last + 1)));
            uint8_t buffer[256];
            EXPECT_EQ(-1, disk_image_get_sector(&image_, buffer, last + 1, 0));
        }
        EXPECT_EQ(-1, disk_image_put_sector(&image_, data.data(), 43, 0));
        disk_image_close(&image_);
        auto after = testutil::read_bytes(name);
        ASSERT_EQ(bytes.size(), after.size());
        EXPECT_EQ(0, memcmp(&after[256 * (blocks - 1)], data.data(), 256));
        // Compares everything behind the data with what was there before; without error
        // information that length is 0 and nothing is compared.
        EXPECT_EQ(0, memcmp(after.data() + 256 * blocks, bytes.data() + 256 * blocks, after.size() - 256 * blocks));
    }
}

TEST_F(DiskImageTest, ReadOnlyFileIsOpenedForReading)
{
    // For root the open for writing would succeed in spite of the mode bits, and the image would
    // not become read-only.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    std::string name = dir_.file("ro.d64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_D64));
    ASSERT_EQ(0, chmod(name.c_str(), 0444));
    // The test asks for normal access and the file does not allow it. Opening still succeeds, and
    // read_only is set so that later writes are refused.
    ASSERT_EQ(0, open(name));
    EXPECT_EQ(1, image_.read_only);
}

TEST_F(DiskImageTest, CreateRefusesUnknownTypesAndWritesTap)
{
    std::string name = dir_.file("x.img");
    EXPECT_EQ(-1, disk_image_create(name.c_str(), 1542));
    EXPECT_TRUE(logged("Disk Access: Error - Wrong image type.  Cannot create disk image."));
    // The type is checked before the file is created, so a refused call leaves no empty file
    // behind.
    EXPECT_FALSE(testutil::file_exists(name));
    EXPECT_EQ(-1, disk_image_create(dir_.file("no/such/dir.d64").c_str(), DISK_IMAGE_TYPE_D64));
    EXPECT_TRUE(logged("Disk Access: Error - Cannot create disk image `" + dir_.file("no/such/dir.d64") + "'."));

    std::string tap = dir_.file("new.tap");
    ASSERT_EQ(0, disk_image_create(tap.c_str(), DISK_IMAGE_TYPE_TAP));
    auto bytes = testutil::read_bytes(tap);
    const uint8_t expect[24] = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W',
                                1,   0,   0,   0,   4,   0,   0,   0,   0,   0,   0,   0};
    // The header is the whole new file. Its size is checked first, since the comparison reads 24
    // bytes.
    ASSERT_EQ(24u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), expect, 24));
}

/* ---- G64 ---- */

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    // Low byte first. The top byte is cast to unsigned before the shift, because a value from 0x80
    // on shifted by 24 would not fit in a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    // The counterpart of le32(): 684, which is 0x2AC, becomes AC 02 00 00. It writes over four
    // bytes and doesn't make the vector longer.
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(DiskImageTest, CreatedG64Layout)
{
    std::string name = dir_.file("new.g64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_G64));
    auto b = testutil::read_bytes(name);
    // 684 bytes come before the first track: a header of 12 and two tables of 84 entries with 4
    // bytes each. Each of the 42 tracks takes 2 bytes of length and 7928 of data.
    ASSERT_EQ(684u + 42u * 7930u, b.size());
    EXPECT_EQ(0, memcmp(b.data(), "GCR-1541\0\x54\xf8\x1e", 12));
    // Indexed by speed zone: the faster the zone, the more bytes fit on a track.
    static const int zone_length[4] = {6250, 6666, 7142, 7692};
    for (unsigned int t = 1; t <= 42; t++) {
        SCOPED_TRACE(t);
        // The tables count half-tracks, so full tracks are two entries or 8 bytes apart: track 1
        // is at 12 and track 2 at 20. The entry between them belongs to the half-track and stays
        // 0, no data.
        uint32_t offset = le32(b, 12 + 8 * (t - 1));
        ASSERT_EQ(684u + 7930u * (t - 1), offset);
        EXPECT_EQ(0u, le32(b, 12 + 8 * (t - 1) + 4));
        int zone = disk_image_speed_zone_1541(t - 1);
        // The speed table follows the offset table, at 12 + 4 x 84 = 348, and is laid out the same
        // way.
        EXPECT_EQ(static_cast<uint32_t>(zone), le32(b, 12 + 4 * 84 + 8 * (t - 1)));
        EXPECT_EQ(0u, le32(b, 12 + 4 * 84 + 8 * (t - 1) + 4));
        int length = b[offset] | (b[offset + 1] << 8);
        EXPECT_EQ(zone_length[zone], length);
        const uint8_t *track = &b[offset + 2];
        int n = disk_image_sectors_on_track(DISK_IMAGE_TYPE_D64, t);
        for (int s = 0; s < n; s++) {
            uint8_t out[256];
            ASSERT_EQ(0, gcr_extract_sector(track, length, out, static_cast<int>(t), s));
            for (uint8_t v : out)
                ASSERT_EQ(0, v);
            uint8_t header[8];
            // Sectors are 360 bytes apart, and the header block starts behind 5 sync bytes. Five
            // GCR bytes decode to four, so two calls give its 8 bytes; the disk id is at 4 and 5,
            // filled with $A0.
            gcr_decode_5_bytes(track + 360 * s + 5, header);
            gcr_decode_5_bytes(track + 360 * s + 10, header + 4);
            EXPECT_EQ(0xa0, header[4]);
            EXPECT_EQ(0xa0, header[5]);
        }
        // The room behind the last sector up to the full 7928 bytes is filled with $FF: on track 1
        // from 21 x 360 = 7560 on.
        for (int i = 360 * n; i < 7928; i++)
            ASSERT_EQ(0xff, track[i]);
    }
}

TEST_F(DiskImageTest, G64SectorsReadAndWriteThroughTheFile)
{
    std::string name = dir_.file("rw.g64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_G64));
    ASSERT_EQ(0, open(name));
    EXPECT_EQ(DISK_IMAGE_TYPE_G64, image_.type);
    EXPECT_EQ(42, image_.tracks);
    EXPECT_TRUE(logged("Disk Access: GCR disk image recognised: " + name + ", 42 tracks."));
    // One track each from zones 3 and 2 and two from zone 0, so that sectors are found on tracks
    // of different lengths, and also past track 35.
    for (unsigned int t : {1u, 18u, 35u, 42u}) {
        auto data = pattern(t);
        ASSERT_EQ(0, disk_image_put_sector(&image_, data.data(), t, 3));
    }
    // Closing and opening again makes sure that the sectors are read back from the file.
    ASSERT_EQ(0, disk_image_close(&image_));
    ASSERT_EQ(0, open(name));
    for (unsigned int t : {1u, 18u, 35u, 42u}) {
        uint8_t buffer[256];
        ASSERT_EQ(0, disk_image_get_sector(&image_, buffer, t, 3));
        EXPECT_EQ(0, memcmp(buffer, pattern(t).data(), 256));
        // The sector in front of the written one must still hold its zeros, so the write has hit
        // its own place in the track and no more.
        ASSERT_EQ(0, disk_image_get_sector(&image_, buffer, t, 2));
        EXPECT_EQ(0, buffer[0]);
    }
    uint8_t buffer[256];
    EXPECT_EQ(-1, disk_image_get_sector(&image_, buffer, 0, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Track 0 out of bounds.  Cannot read GCR track."));
    EXPECT_EQ(-1, disk_image_get_sector(&image_, buffer, 43, 0));
    // Track 1 has the sectors 0 to 20. On a G64 a sector is searched for in the track's data, so a
    // wrong number shows up as one not found, with -1 and not the 66 of a D64.
    EXPECT_EQ(-1, disk_image_get_sector(&image_, buffer, 1, 21));
    EXPECT_TRUE(logged("Disk Access: Error - Cannot find track: 1 sector: 21 within GCR image."));
    EXPECT_EQ(-1, disk_image_put_sector(&image_, buffer, 43, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Track 43 out of bounds.  Cannot write GCR sector"));
    EXPECT_EQ(-1, disk_image_put_sector(&image_, buffer, 1, 21));
    EXPECT_TRUE(logged("Disk Access: Error - Could not find track 1 sector 21 in disk image"));
}

TEST_F(DiskImageTest, G64HeaderChecks)
{
    std::string name = dir_.file("h.g64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_G64));
    auto good = testutil::read_bytes(name);
    struct Case {
        size_t at;
        uint8_t value;
        const char *line;
    } cases[] = {
        {8, 1, "Disk Access: Error - Import GCR: Unknown GCR image version 1."},
        {9, 85, "Disk Access: Error - Import GCR: Invalid number of tracks (85)."},
        {9, 69, "Disk Access: Error - Import GCR: Invalid number of tracks (69)."},
        {10, 0xf9, "Disk Access: Error - Import GCR: Invalid track field number 7929."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from the good file again and changes one byte, so a refusal can only
        // come from that byte. In the last case the low byte F9 turns the track size 0x1EF8 (7928)
        // into 7929.
        auto b = good;
        b[c.at] = c.value;
        testutil::write_bytes(name, b);
        EXPECT_EQ(-1, open(name));
        EXPECT_TRUE(logged(c.line));
    }
    // 20 bytes end inside the table of track offsets, so the header can't be read in full.
    testutil::write_bytes(name, std::vector<uint8_t>(good.begin(), good.begin() + 20));
    EXPECT_EQ(-1, open(name));
    EXPECT_TRUE(logged("Disk Access: Error - Cannot read image header."));
}

/* A G64 of 70 half-tracks, track 2 with a speed-zone block, the other
 * tracks without data. */
std::vector<uint8_t> small_g64()
{
    const int n = 70;
    const int length = 6000;
    // The header and both tables, 12 + 2 x 4 x 70 = 572 bytes, all zero at first: a zero offset
    // means that a track has no data.
    std::vector<uint8_t> b(12 + 8 * n, 0);
    memcpy(b.data(), "GCR-1541", 8);
    b[9] = n;
    b[10] = 0xf8;
    b[11] = 0x1e;
    uint32_t track_at = static_cast<uint32_t>(b.size());
    // Track 2 has the third entry of the offset table, at 12 + 8 = 20. The offset is the current
    // end of the file, where the track is added next.
    put32(b, 12 + 8 * 1, track_at);
    b.push_back(static_cast<uint8_t>(length & 0xff));
    b.push_back(static_cast<uint8_t>(length >> 8));
    for (int i = 0; i < length; i++)
        b.push_back(static_cast<uint8_t>(i % 251));
    // A track field always has room for 7928 bytes, so the unused part behind the 6000 is filled
    // up; what follows has to start behind it.
    b.resize(b.size() + (7928 - length), 0);
    uint32_t zones_at = static_cast<uint32_t>(b.size());
    // The speed table starts at 12 + 4 x 70 = 292. In place of a zone from 0 to 3 this entry holds
    // a file offset, which says that the zones are listed byte by byte in a block of their own.
    put32(b, 12 + 4 * n + 8 * 1, zones_at);
    // A zone takes two bits, so one byte serves four track bytes and 6000 need 1500. 0x1B is 00 01
    // 10 11 in binary, read from the top. Ten such bytes cover the track bytes 0 to 39, and from
    // 40 on the zone is 3.
    for (int i = 0; i < (length + 3) / 4; i++)
        b.push_back(i < 10 ? 0x1b : 0xff); /* zones 0,1,2,3 then 3s */
    return b;
}

TEST_F(DiskImageTest, G64TracksLoadIntoTheGcrImage)
{
    std::string name = dir_.file("small.g64");
    testutil::write_bytes(name, small_g64());
    gcr_image *gcr = gcr_image_new();
    // Fills the slots with values that no load would leave there, so slots that were written can
    // be told from those left alone.
    memset(gcr->data, 0x11, sizeof gcr->data);
    memset(gcr->zone_map, 2, sizeof gcr->zone_map);
    for (auto &l : gcr->track_lengths)
        l = 1;
    // Sets up the image by hand, because open() clears the structure and with it the gcr pointer,
    // which has to be there before the image is opened.
    image_ = disk_image{};
    image_.name = strdup(name.c_str());
    image_.gcr = gcr; /* the tracks load while the image is opened */
    ASSERT_EQ(0, disk_image_open(&image_));
    EXPECT_EQ(35, image_.tracks);
    // Slots count from 0 and are 7928 bytes apart, so track 2 is slot 1 and its data start at
    // 7928.
    EXPECT_EQ(6000u, gcr->track_lengths[1]);
    for (int i = 0; i < 6000; i++)
        ASSERT_EQ(i % 251, gcr->data[7928 + i]);
    const uint8_t *zones = gcr->zone_map + 7928;
    EXPECT_EQ(0, zones[0]);
    EXPECT_EQ(1, zones[1]);
    EXPECT_EQ(2, zones[2]);
    EXPECT_EQ(3, zones[3]);
    EXPECT_EQ(3, zones[40]);
    EXPECT_EQ(3, zones[5999]);
    // The zones behind the track's 6000 bytes are cleared, so the old value 2 must be gone there.
    EXPECT_EQ(0, zones[6000]);
    // Slots 0, 2 and 34 are tracks without data; 35 and 41 lie behind the image's 35 tracks. Both
    // kinds are loaded as an empty track: 6250 bytes, the length of zone 0, and $FF through the
    // whole slot.
    for (int s : {0, 2, 34, 35, 41}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(6250u, gcr->track_lengths[s]);
        EXPECT_EQ(0xff, gcr->data[7928 * s]);
        EXPECT_EQ(0xff, gcr->data[7928 * s + 7927]);
        EXPECT_EQ(0, gcr->zone_map[7928 * s + 100]);
    }
    /* Slots 42-69 are left alone. */
    EXPECT_EQ(1u, gcr->track_lengths[42]);
    EXPECT_EQ(0x11, gcr->data[7928 * 69]);

    uint8_t buffer[7928];
    int length = 0;
    // Reads from the file and counts tracks from 1, so track 2 has to equal slot 1. A track
    // without data comes back as an empty one and not as an error.
    ASSERT_EQ(0, disk_image_read_g64_track(&image_, 2, buffer, &length));
    EXPECT_EQ(6000, length);
    EXPECT_EQ(0, memcmp(buffer, gcr->data + 7928, 6000));
    ASSERT_EQ(0, disk_image_read_g64_track(&image_, 3, buffer, &length));
    EXPECT_EQ(6250, length);
    EXPECT_EQ(0xff, buffer[0]);
    disk_image_close(&image_);
    gcr_image_free(gcr);
}

TEST_F(DiskImageTest, G64TrackLengthOutOfRangeFailsTheLoad)
{
    auto b = small_g64();
    uint32_t at = le32(b, 12 + 8);
    // The length is stored low byte first: 0x1387 is 4999, just below the 5000 or so that a real
    // track could have, and it is refused.
    b[at] = 0x87; /* 4999 */
    b[at + 1] = 0x13;
    std::string name = dir_.file("bad.g64");
    testutil::write_bytes(name, b);
    // Opening succeeds because no gcr_image is set yet, so the tracks are not looked at. The bad
    // length is met when they are loaded by hand below.
    ASSERT_EQ(0, open(name));
    gcr_image *gcr = gcr_image_new();
    image_.gcr = gcr;
    EXPECT_EQ(-1, disk_image_load_g64_tracks(&image_));
    EXPECT_TRUE(logged("Disk Access: Error - Track field length 4999 is not supported."));
    // Takes the pointer out before the gcr_image is freed, since the image is still open and
    // TearDown() will close it later.
    image_.gcr = nullptr;
    gcr_image_free(gcr);
}

TEST_F(DiskImageTest, G64TrackWrittenBackAndAppended)
{
    std::string name = dir_.file("w.g64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_G64));
    auto b = testutil::read_bytes(name);
    put32(b, 12 + 8 * 4, 0); /* track 5 has no data */
    testutil::write_bytes(name, b);
    ASSERT_EQ(0, open(name));

    // The $EE behind the 6800 bytes in use lets the test see whether the unused end of the
    // caller's buffer gets into the file.
    std::vector<uint8_t> track(7928, 0xee);
    for (int i = 0; i < 6800; i++)
        track[i] = static_cast<uint8_t>(i * 3);
    // Track 5 has no offset, so its data need a new place in the file; track 1 has one and is
    // written over.
    ASSERT_EQ(0, disk_image_write_g64_track(&image_, 5, 6800, nullptr, track.data()));
    ASSERT_EQ(0, disk_image_write_g64_track(&image_, 1, 6800, nullptr, track.data()));
    uint8_t buffer[7928];
    int length;
    ASSERT_EQ(0, disk_image_read_g64_track(&image_, 5, buffer, &length));
    EXPECT_EQ(6800, length);
    EXPECT_EQ(0, memcmp(buffer, track.data(), 6800));
    disk_image_close(&image_);

    auto after = testutil::read_bytes(name);
    // The file has grown by one track field for two writes: track 5 was added at the old end,
    // where its offset now points, and track 1 stayed in place.
    ASSERT_EQ(b.size() + 7930, after.size());
    EXPECT_EQ(b.size(), le32(after, 12 + 8 * 4));
    /* Bytes behind the length are written as 0. */
    EXPECT_EQ(0, after[b.size() + 2 + 6800]);
    EXPECT_EQ(0, after[b.size() + 2 + 7927]);
    EXPECT_EQ(0, after[684 + 2 + 7927]);
    // The zeros in the file must not come from clearing the caller's buffer, so the filler has to
    // be there still.
    EXPECT_EQ(0xee, track[7000]);

    ASSERT_EQ(0, open(name, 1));
    EXPECT_EQ(-1, disk_image_write_g64_track(&image_, 5, 6800, nullptr, track.data()));
    EXPECT_TRUE(logged("Disk Access: Error - Attempt to write to read-only disk image."));
}

TEST_F(DiskImageTest, G64SectorWritesThroughTheGcrImageAndItsZones)
{
    std::string name = dir_.file("z.g64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_G64));
    gcr_image *gcr = gcr_image_new();
    image_ = disk_image{};
    image_.name = strdup(name.c_str());
    image_.gcr = gcr;
    ASSERT_EQ(0, disk_image_open(&image_));
    // Track 1 lies in zone 3, so loading gives it 7692 bytes and the value 3 in the zone map.
    EXPECT_EQ(7692u, gcr->track_lengths[0]);
    EXPECT_EQ(3, gcr->zone_map[100]);

    /* Uniform zones: the sector lands in the gcr_image and in the file,
     * and the zone is stored as the track's speed. */
    memset(gcr->zone_map + 7928 * 19, 1, 7928);
    auto data = pattern(20);
    ASSERT_EQ(0, disk_image_put_sector(&image_, data.data(), 20, 4));
    uint8_t out[256];
    ASSERT_EQ(0, gcr_extract_sector(gcr->data + 7928 * 19, static_cast<int>(gcr->track_lengths[19]), out, 20, 4));
    EXPECT_EQ(0, memcmp(out, data.data(), 256));

    /* Zones varying within the track cannot be saved. */
    gcr->zone_map[7928 * 2 + 500] = 1;
    EXPECT_EQ(-1, disk_image_put_sector(&image_, data.data(), 3, 0));
    EXPECT_TRUE(logged("Disk Access: Error - Saving different speed zones is not supported yet."));
    EXPECT_TRUE(logged("Disk Access: Error - Failed writing track 3 to disk image."));
    // The gcr_image belongs to the test. The image lets go of it before it is closed, and then the
    // test frees it.
    image_.gcr = nullptr;
    disk_image_close(&image_);
    gcr_image_free(gcr);

    auto b = testutil::read_bytes(name);
    EXPECT_EQ(1u, le32(b, 12 + 4 * 84 + 8 * 19));
    // Opened without a gcr_image this time, so the sector can only come from the file.
    ASSERT_EQ(0, open(name));
    ASSERT_EQ(0, disk_image_get_sector(&image_, out, 20, 4));
    EXPECT_EQ(0, memcmp(out, data.data(), 256));
}

TEST_F(DiskImageTest, G64SpeedZoneBlocksAreNotRewritten)
{
    std::string name = dir_.file("small.g64");
    testutil::write_bytes(name, small_g64());
    ASSERT_EQ(0, open(name));
    // One zone for each byte of 70 slots, all 2, so the map itself is uniform and can't be the
    // reason for the refusal below.
    std::vector<uint8_t> zones(70 * 7928, 2);
    std::vector<uint8_t> track(7928, 0x55);
    // Track 2's speed entry is the offset of a zone block. Storing a plain zone there would lose
    // that block, so the write fails.
    EXPECT_EQ(-1, disk_image_write_g64_track(&image_, 2, 6000, zones.data(), track.data()));
    EXPECT_TRUE(logged("Disk Access: Error - Adding new speed zones is not supported yet."));
    EXPECT_EQ(0, disk_image_write_g64_track(&image_, 3, 6000, zones.data(), track.data()));
    disk_image_close(&image_);
    auto b = testutil::read_bytes(name);
    // Track 3 had speed 0 and no zone block, so its entry takes the 2 from the map. It lies at 12
    // + 4 x 70 + 16 = 308.
    EXPECT_EQ(2u, le32(b, 12 + 4 * 70 + 8 * 2));
}

} // namespace
