/* The BAM of the virtual drive per disk format: track entries, allocate and
 * free, the search for new blocks, free counts, fresh BAMs, reading and
 * writing the BAM blocks, chain allocation. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "vdrive_fixture.h"

using namespace vdfix;

namespace {

// Checks where the entry of a track starts in the in-memory BAM, which holds the BAM blocks one
// after another in 256-byte slices. The expected offsets follow from the track number: a 1541
// entry is at 4 * t up to track 35, and tracks 36-42 continue at 192 + 4 * (t - 36), so track 40
// is at 208.
TEST(VdriveBam, TrackEntryOffsets)
{
    static uint8_t bam[VDRIVE_BAM_SIZE];
    /* 8050/8250 ranges as a fresh BAM sets them. */
    vdrive vd{};
    // The format has to be set first, because the geometry call has nothing else in the zeroed
    // structure to work from, and the fresh BAM is then built on both.
    vd.format = VDRIVE_IMAGE_FORMAT_8250;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "X", "Y");
    memcpy(bam, vd.bam, sizeof bam);

    // Worked examples: 1571 track 70 is 256 + 3 * 34 = 358, since the second side keeps three
    // bitmap bytes per track there. 1581 entries are 6 bytes long and start 16 bytes into a block,
    // so track 40 is 272 + 39 * 6 = 506 and track 41 opens the next block at 528. 8250 entries are
    // 5 bytes after a 6-byte block head, with new blocks at tracks 51, 101 and 151.
    struct Case {
        int format;
        unsigned int track;
        int offset; /* -1: no entry */
    } cases[] = {
        {VDRIVE_IMAGE_FORMAT_1541, 1, 4},     {VDRIVE_IMAGE_FORMAT_1541, 35, 140},
        {VDRIVE_IMAGE_FORMAT_1541, 36, 192},  {VDRIVE_IMAGE_FORMAT_1541, 40, 208},
        {VDRIVE_IMAGE_FORMAT_1541, 42, 216},  {VDRIVE_IMAGE_FORMAT_2040, 18, 72},
        {VDRIVE_IMAGE_FORMAT_1571, 35, 140},  {VDRIVE_IMAGE_FORMAT_1571, 36, 256},
        {VDRIVE_IMAGE_FORMAT_1571, 70, 358},  {VDRIVE_IMAGE_FORMAT_1581, 1, 272},
        {VDRIVE_IMAGE_FORMAT_1581, 40, 506},  {VDRIVE_IMAGE_FORMAT_1581, 41, 528},
        {VDRIVE_IMAGE_FORMAT_1581, 80, 762},  {VDRIVE_IMAGE_FORMAT_8250, 1, 262},
        {VDRIVE_IMAGE_FORMAT_8250, 50, 262 + 245}, {VDRIVE_IMAGE_FORMAT_8250, 51, 518},
        {VDRIVE_IMAGE_FORMAT_8250, 120, 768 + 6 + 5 * 19}, {VDRIVE_IMAGE_FORMAT_8250, 154, 1024 + 6 + 15},
        {VDRIVE_IMAGE_FORMAT_8250, 155, -1},  {VDRIVE_IMAGE_FORMAT_1581, 81, -1},
    };
    for (const Case &c : cases) {
        uint8_t *entry = vdrive_bam_track_entry(c.format, bam, c.track);
        // The missing entry is compared as a pointer, since a difference between a null pointer
        // and bam would have no meaning.
        if (c.offset < 0)
            EXPECT_EQ(entry, nullptr) << c.format << "/" << c.track;
        else
            EXPECT_EQ(entry - bam, c.offset) << c.format << "/" << c.track;
    }
}

// A format number outside the known ones must be refused by each BAM function in its own way: a
// null entry, status 74 from the read, -1 from the write. The drive structure has no image
// attached, so the refusal has to come before any disk access.
TEST(VdriveBam, UnknownFormatIsLogged)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    uint8_t bam[VDRIVE_BAM_SIZE] = {0};
    EXPECT_EQ(vdrive_bam_track_entry(9, bam, 1), nullptr);
    vdrive_bam_clear_all(9, bam);
    vdrive vd{};
    vd.format = 9;
    EXPECT_EQ(vdrive_bam_read(&vd), 74);
    EXPECT_EQ(vdrive_bam_write(&vd), -1);
    // The log is read while it is still open, so the messages must have reached the file by the
    // time the calls return.
    std::string log = testutil::read_file(dir.file("log"));
    EXPECT_NE(log.find("Unknown disk type 9.  Cannot calculate BAM track."), std::string::npos);
    EXPECT_NE(log.find("Unknown disk type 9.  Cannot clear BAM."), std::string::npos);
    EXPECT_NE(log.find("Unknown disk type 9.  Cannot read BAM."), std::string::npos);
}

// A track entry holds a free count and one bit per sector, set when the sector is free. Both must
// change together, and only when the bit really changes: the functions return 1 for a change and 0
// otherwise, so allocating or freeing twice cannot make the count drift. Sector 24 on a 1541 is
// refused because its bit would fall in the byte after the three bitmap bytes, which is the count
// of track 6.
TEST(VdriveBam, AllocateAndFreeKeepCountAndBits)
{
    uint8_t bam[VDRIVE_BAM_SIZE] = {0};
    /* 1541 track 5: all free. */
    uint8_t *e = bam + 20;
    // Track 5 has 21 sectors: two full bitmap bytes give 16 and the low five bits of the third,
    // 0x1f, the rest. Sector 10 is bit 2 of the second bitmap byte, so taking it turns 0xff into
    // 0xfb.
    e[0] = 21;
    e[1] = e[2] = 0xff;
    e[3] = 0x1f;
    EXPECT_EQ(vdrive_bam_allocate_sector(VDRIVE_IMAGE_FORMAT_1541, bam, 5, 10), 1);
    EXPECT_EQ(e[0], 20);
    EXPECT_EQ(e[2], 0xfb);
    EXPECT_EQ(vdrive_bam_allocate_sector(VDRIVE_IMAGE_FORMAT_1541, bam, 5, 10), 0);
    EXPECT_EQ(e[0], 20);
    EXPECT_EQ(vdrive_bam_free_sector(VDRIVE_IMAGE_FORMAT_1541, bam, 5, 10), 1);
    EXPECT_EQ(vdrive_bam_free_sector(VDRIVE_IMAGE_FORMAT_1541, bam, 5, 10), 0);
    EXPECT_EQ(e[0], 21);
    EXPECT_EQ(e[2], 0xff);
    /* Beyond the bitmap: refused. */
    EXPECT_EQ(vdrive_bam_free_sector(VDRIVE_IMAGE_FORMAT_1541, bam, 5, 24), 0);

    /* 1571 second side: count at 185 + t, bitmap in the 53/0 block. */
    memset(bam, 0, sizeof bam);
    EXPECT_EQ(vdrive_bam_free_sector(VDRIVE_IMAGE_FORMAT_1571, bam, 40, 9), 1);
    // 185 + 40 = 225 for the count. The bitmap of track 40 starts at 256 + 3 * (40 - 36) = 268,
    // and sector 9 is bit 1 of its second byte, hence 0x02 at 269.
    EXPECT_EQ(bam[225], 1);
    EXPECT_EQ(bam[256 + 3 * 4 + 1], 0x02);
    EXPECT_EQ(vdrive_bam_allocate_sector(VDRIVE_IMAGE_FORMAT_1571, bam, 40, 9), 1);
    EXPECT_EQ(bam[225], 0);
    EXPECT_EQ(bam[256 + 13], 0);

    /* 1581: sector 39 is bit 7 of the fifth bitmap byte. */
    EXPECT_EQ(vdrive_bam_free_sector(VDRIVE_IMAGE_FORMAT_1581, bam, 41, 39), 1);
    EXPECT_EQ(bam[528], 1);
    // The count is at 528 and the five bitmap bytes follow it, so sector 39 lands at 528 + 1 + 39
    // / 8 = 533, with bit 39 % 8 = 7.
    EXPECT_EQ(bam[528 + 5], 0x80);
}

// One disk format by its drive model number, with the blocks an empty disk of it must report free.
struct FormatCase {
    int type;
    int free_blocks;
};

class VdriveBamFormats : public ::testing::TestWithParam<FormatCase> {};

/* Free counts of an empty disk of each format, and clear-all taking every
 * block. */
TEST_P(VdriveBamFormats, BlocksFreeOfAnEmptyDisk)
{
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk"), GetParam().type);
    ASSERT_NE(vd, nullptr);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), GetParam().free_blocks);

    /* Read back from the image: the same. */
    memset(vd->bam, 0, sizeof vd->bam);
    // The copy in memory has just been wiped, so the right count afterwards can only come from the
    // blocks in the image.
    EXPECT_EQ(vdrive_bam_read(vd), 0);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), GetParam().free_blocks);

    /* Every free block can be taken exactly once. */
    int taken = 0;
    unsigned int t, s;
    // Each successful call marks the block it returns as used, which is what ends the loop. The
    // upper limit inside stops the test if a block were handed out without being marked, as the
    // loop would then not end by itself.
    while (vdrive_bam_take_first_free(vd, vd->bam, &t, &s) == 0) {
        ASSERT_NE(t, vd->dir_track);
        taken++;
        ASSERT_LE(taken, GetParam().free_blocks);
    }
    EXPECT_EQ(taken, GetParam().free_blocks);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 0);

    // The loop has left nothing free in memory, so the BAM is read again from the image to give
    // the clear call something to clear.
    vdrive_bam_read(vd);
    vdrive_bam_clear_all(vd->format, vd->bam);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 0);
    vdrive_private_close(vd);
}

// The counts are all blocks less the reserved ones. 1541: 683 - 19 for track 18 = 664, and the
// 1571 has twice that. 2040: 690 - 20 = 670. 1581: 3200 - 40 = 3160. The 8050 loses track 39 and
// two BAM blocks on track 38, 2083 - 29 - 2 = 2052; the 8250 loses track 39 and four BAM blocks,
// 4166 - 29 - 4 = 4133.
INSTANTIATE_TEST_SUITE_P(All, VdriveBamFormats,
                         ::testing::Values(FormatCase{1541, 664}, FormatCase{2040, 670}, FormatCase{1571, 1328},
                                           FormatCase{1581, 3160}, FormatCase{8050, 2052}, FormatCase{8250, 4133}));

// The image is 768 blocks of zeros, 683 for 35 tracks plus 5 * 17 for tracks 36-40, and the track
// count must be found from that size. A fresh BAM has every block in use, so the test frees the
// same 17 sectors on each track, a number that exists even on the shortest tracks.
TEST(VdriveBam, FortyTrackD64)
{
    testutil::TempDir dir;
    std::string path = dir.file("d40.d64");
    testutil::write_bytes(path, Bytes(768 * 256, 0));
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    ASSERT_NE(vd, nullptr);
    EXPECT_EQ(vd->num_tracks, 40);
    vdrive_bam_build_fresh(vd, "FORTY", "40");
    for (unsigned int t = 1; t <= 40; t++)
        for (unsigned int s = 0; s < 17; s++)
            vdrive_bam_free_sector(vd->format, vd->bam, t, s);
    /* 17 sectors of tracks 1-40 except track 18. */
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 39 * 17);
    /* Track 36 lives at 192. */
    EXPECT_EQ(vd->bam[192], 17);
    vdrive_private_close(vd);
}

// Walks through the block search on one disk that is filled step by step, so each part depends on
// the blocks taken before it. New files start next to directory track 18 and move outwards,
// alternating below and above. A chain that is being extended stays on its own side of the
// directory first and only then tries the other.
TEST(VdriveBam, SearchOrder)
{
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk.d64"), 1541);
    ASSERT_NE(vd, nullptr);
    unsigned int t = 0, s = 0;

    /* The first free block: track 17 from sector 0. */
    for (unsigned int i = 0; i < 3; i++) {
        ASSERT_EQ(vdrive_bam_take_first_free(vd, vd->bam, &t, &s), 0);
        EXPECT_EQ(t, 17u);
        EXPECT_EQ(s, i);
    }
    /* Track 17 full: then 19, then 16, 20 ... */
    for (unsigned int i = 3; i < 21; i++)
        vdrive_bam_allocate_sector(vd->format, vd->bam, 17, i);
    ASSERT_EQ(vdrive_bam_take_first_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 19u);
    EXPECT_EQ(s, 0u);
    for (unsigned int i = 1; i < 19; i++)
        vdrive_bam_allocate_sector(vd->format, vd->bam, 19, i);
    ASSERT_EQ(vdrive_bam_take_first_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 16u);

    /* Next block of a chain on the full track 17: track 16, lowest free
     * sector. */
    t = 17;
    // The track variable is both input and output: it names the track of the last block and
    // returns the one chosen. Sector 0 of track 16 went to the search just above, so sector 1 is
    // the lowest left.
    ASSERT_EQ(vdrive_bam_take_next_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 16u);
    EXPECT_EQ(s, 1u);

    /* Tracks 1-17 full: from track 10 the chain goes on at 20 (19 is full). */
    fill_tracks(vd, 1, 17);
    t = 10;
    ASSERT_EQ(vdrive_bam_take_next_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 20u);
    EXPECT_EQ(s, 0u);

    /* Above the directory: upwards, and when 20-35 are full, downwards from
     * 17 (here all full) - so the disk is full. */
    fill_tracks(vd, 20, 35);
    t = 30;
    EXPECT_EQ(vdrive_bam_take_next_free(vd, vd->bam, &t, &s), -1);
    // 3/7 is now the one free block on the disk outside track 18. Starting from track 30, the
    // search has to cross to the lower side and go all the way down to find it.
    vdrive_bam_free_sector(vd->format, vd->bam, 3, 7);
    // Set again because the failed call may have changed the variable it was given.
    t = 30;
    ASSERT_EQ(vdrive_bam_take_next_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 3u);
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(vdrive_bam_take_first_free(vd, vd->bam, &t, &s), -1);

    /* Never from the directory track itself. */
    t = 18;
    vdrive_bam_free_sector(vd->format, vd->bam, 3, 7);
    // 3/7 is free again, so the refusal comes from the starting track and not from a full disk.
    EXPECT_EQ(vdrive_bam_take_next_free(vd, vd->bam, &t, &s), -1);
    vdrive_private_close(vd);
}

// The directory of an 8250 is on track 39, so tracks 1-78 cover every distance up to 39 on either
// side. Track 79 is 40 tracks away and can be reached only if the search does not stop at the
// distance that suffices for the lower side.
TEST(VdriveBam, FirstFreeBeyondTheSearchDistance)
{
    /* An 8250 whose tracks 1-78 are full still takes new files on its
     * second half. */
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk.d82"), 8250);
    ASSERT_NE(vd, nullptr);
    fill_tracks(vd, 1, 78);
    unsigned int t = 0, s = 0;
    ASSERT_EQ(vdrive_bam_take_first_free(vd, vd->bam, &t, &s), 0);
    EXPECT_EQ(t, 79u);
    EXPECT_EQ(s, 0u);
    take_status(vd);
    // 3000 bytes at 254 per block need 12 blocks, so the file also has to extend its chain on
    // tracks from 79 upwards, after its first block was found there.
    ASSERT_EQ(save(vd, "LATE", pattern_bytes(3000, 1)), 0);
    EXPECT_EQ(load(vd, "LATE").data, pattern_bytes(3000, 1));
    vdrive_private_close(vd);
}

// Builds a fresh BAM in memory for one format after another and compares the bytes that identify
// it. The structure is reset each time so that no byte of the previous format can satisfy a check.
TEST(VdriveBam, FreshHeaders)
{
    vdrive vd{};
    vd.format = VDRIVE_IMAGE_FORMAT_1541;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "GAMES", "G7");
    EXPECT_EQ(vd.bam[0], 18);
    EXPECT_EQ(vd.bam[1], 1);
    EXPECT_EQ(vd.bam[2], 'A');
    EXPECT_EQ(vd.bam[3], 0);
    // The name is padded to 16 bytes with 0xa0, followed by two more, the ID, one 0xa0, the DOS
    // type and four 0xa0: 16 + 2 + 2 + 1 + 2 + 4 = 27 bytes, ending at 170. The literal is split
    // before 2A because those characters would otherwise be read as part of the hex escape.
    EXPECT_EQ(0, memcmp(vd.bam + 144, "GAMES\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0G7\xa0" "2A\xa0\xa0\xa0\xa0", 27));
    EXPECT_EQ(vd.bam[171], 0);
    EXPECT_EQ(vd.bam[4], 0); /* every block in use */

    vd = vdrive{};
    vd.format = VDRIVE_IMAGE_FORMAT_1571;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "SIXTEEN CHARS!!!EXTRA", "ABC");
    EXPECT_EQ(vd.bam[3], 0x80);
    // A name longer than 16 characters and an ID longer than two are cut, so neither can run into
    // the field behind it.
    EXPECT_EQ(0, memcmp(vd.bam + 144, "SIXTEEN CHARS!!!\xa0\xa0" "AB\xa0" "2A", 23));

    vd = vdrive{};
    vd.format = VDRIVE_IMAGE_FORMAT_2040;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "OLD", "01");
    EXPECT_EQ(vd.bam[2], 1);
    EXPECT_EQ(vd.bam[164], 0x20);
    EXPECT_EQ(vd.bam[165], 0x20);

    vd = vdrive{};
    vd.format = VDRIVE_IMAGE_FORMAT_1581;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "BIG", "81");
    const uint8_t header[] = {40, 3, 'D', 0, 'B', 'I', 'G', 0xa0};
    EXPECT_EQ(0, memcmp(vd.bam, header, sizeof header));
    EXPECT_EQ(0, memcmp(vd.bam + 22, "81\xa0" "3D\xa0\xa0", 7));
    EXPECT_EQ(vd.bam[29], 0);
    // The first two bytes link the BAM blocks: the first goes on to 40/2, and 0 with 0xff ends the
    // chain in the second. 0xbb is the complement of the format letter 'D', 0x44.
    const uint8_t b1[] = {40, 2, 'D', 0xbb, '8', '1', 0xc0};
    const uint8_t b2[] = {0, 0xff, 'D', 0xbb, '8', '1', 0xc0};
    EXPECT_EQ(0, memcmp(vd.bam + 256, b1, 7));
    EXPECT_EQ(0, memcmp(vd.bam + 512, b2, 7));

    vd = vdrive{};
    vd.format = VDRIVE_IMAGE_FORMAT_8050;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "PET", "80");
    EXPECT_EQ(0, memcmp(vd.bam, "\x26\x00" "C", 3));
    EXPECT_EQ(0, memcmp(vd.bam + 6, "PET\xa0", 4));
    EXPECT_EQ(0, memcmp(vd.bam + 24, "80\xa0" "2C\xa0\xa0\xa0\xa0", 9));
    // Bytes 4 and 5 are the range of tracks a block covers, the upper one exclusive: 1 and 51 mean
    // tracks 1-50, 51 and 78 mean tracks 51-77. The track entry lookup for these formats relies on
    // them.
    const uint8_t d80a[] = {38, 3, 'C', 0, 1, 51};
    const uint8_t d80b[] = {39, 1, 'C', 0, 51, 78};
    EXPECT_EQ(0, memcmp(vd.bam + 256, d80a, 6));
    EXPECT_EQ(0, memcmp(vd.bam + 512, d80b, 6));
    EXPECT_EQ(vd.bam[768], 0);

    vd = vdrive{};
    vd.format = VDRIVE_IMAGE_FORMAT_8250;
    vdrive_set_disk_geometry(&vd);
    vdrive_bam_build_fresh(&vd, "PET", "82");
    // The four blocks form a chain from 38/0 over 38/3, 38/6 and 38/9 to the first directory block
    // 39/1, each taking over at the track where the one before it stops.
    const uint8_t d82[4][6] = {{38, 3, 'C', 0, 1, 51}, {38, 6, 'C', 0, 51, 101}, {38, 9, 'C', 0, 101, 151},
                               {39, 1, 'C', 0, 151, 155}};
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(0, memcmp(vd.bam + 256 * (b + 1), d82[b], 6)) << b;
}

// Compares the image file before and after a BAM write, block by block. An 8050 has a header block
// and two BAM blocks; 38/6 and 38/9, which are BAM blocks on an 8250, must stay as they are.
TEST(VdriveBam, WriteChangesExactlyTheBamBlocksOfAn8050)
{
    testutil::TempDir dir;
    std::string path = dir.file("disk.d80");
    vdrive *vd = blank_disk(path, 8050);
    ASSERT_NE(vd, nullptr);
    RawImage before(path, 8050);
    for (int i = 0; i < VDRIVE_BAM_SIZE; i++)
        vd->bam[i] = (uint8_t)(i * 7 + 1);
    EXPECT_EQ(vdrive_bam_write(vd), 0);
    vdrive_private_close(vd);
    RawImage after(path, 8050);
    ASSERT_EQ(before.bytes.size(), after.bytes.size());

    std::vector<size_t> changed;
    for (size_t block = 0; block < after.bytes.size() / 256; block++)
        if (memcmp(before.bytes.data() + 256 * block, after.bytes.data() + 256 * block, 256) != 0)
            changed.push_back(block * 256);
    // The list is in ascending file order because the scan is, so track 38 comes before the header
    // on 39/0 although the header is first in memory.
    std::vector<size_t> expected = {after.offset(38, 0), after.offset(38, 3), after.offset(39, 0)};
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(after.block(39, 0)[5], (uint8_t)(5 * 7 + 1));
    EXPECT_EQ(after.block(38, 3)[5], (uint8_t)((512 + 5) * 7 + 1));
}

// Follows the links of a file and marks its blocks used, as needed when the BAM is rebuilt from
// the files. 600 bytes are 254 + 254 + 92, hence three blocks. A block that is already in use
// gives 65 and a link off the disk gives 66, each with the block concerned in the status.
TEST(VdriveBam, AllocateChain)
{
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk.d64"), 1541);
    ASSERT_NE(vd, nullptr);
    ASSERT_EQ(save(vd, "FILE", pattern_bytes(600, 1)), 0); /* 17/0, 17/1, 17/2 */
    take_status(vd);
    uint8_t fresh[VDRIVE_BAM_SIZE];
    memcpy(fresh, vd->bam, sizeof fresh);

    /* Free the chain in memory, then allocate it again. */
    for (unsigned int s = 0; s < 3; s++)
        vdrive_bam_free_sector(vd->format, vd->bam, 17, s);
    EXPECT_EQ(vdrive_bam_allocate_chain(vd, 17, 0), 0);
    EXPECT_EQ(0, memcmp(fresh, vd->bam, sizeof fresh));

    /* Allocated again: the first block is in use. */
    EXPECT_EQ(vdrive_bam_allocate_chain(vd, 17, 0), 65);
    EXPECT_EQ(take_status(vd), "65,NO BLOCK,17,00\r");

    /* A chain into an impossible block. */
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, 17, 1);
    // Only the track of the link is changed. The sector byte still says 2, from the old link to
    // 17/2, and so turns up in the expected status as 50,02.
    block[0] = 50;
    disk_image_put_sector(vd->image, block, 17, 1);
    for (unsigned int s = 0; s < 3; s++)
        vdrive_bam_free_sector(vd->format, vd->bam, 17, s);
    EXPECT_EQ(vdrive_bam_allocate_chain(vd, 17, 0), 66);
    EXPECT_EQ(take_status(vd), "66,ILLEGAL TRACK OR SECTOR,50,02\r");

    /* A chain that loops ends at the block met again. */
    block[0] = 17;
    block[1] = 0;
    disk_image_put_sector(vd->image, block, 17, 1);
    for (unsigned int s = 0; s < 3; s++)
        vdrive_bam_free_sector(vd->format, vd->bam, 17, s);
    // The walk takes 17/0 and 17/1 itself and then meets 17/0 again, now in use. The used bit is
    // thus what keeps a circular chain from being followed for ever.
    EXPECT_EQ(vdrive_bam_allocate_chain(vd, 17, 0), 65);
    vdrive_private_close(vd);
}

// Unit 12 was not set up by this test, and each function that looks a drive up by unit number must
// answer -1 for it.
TEST(VdriveBam, IdForUnitsWithoutRecord)
{
    uint16_t id = 0;
    EXPECT_EQ(vdrive_bam_copy_id(12, &id), -1);
    EXPECT_EQ(vdrive_bam_store_id(12, 0x4141), -1);
    EXPECT_EQ(vdrive_bam_reload(12), -1);
}

} // namespace
