/* The virtual drive's directory: pattern search, free entries and the
 * growing directory, scratch, new entries, the "$" listing, and directory
 * chains that loop or leave the disk. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vdrive_fixture.h"

using namespace vdfix;

namespace {

/* Writes an entry straight into the first directory block. */
void put_entry(vdrive *vd, int slot, const std::string &name, uint8_t type, int blocks = 1,
               unsigned int track = 0, unsigned int sector = 0)
{
    // Only the image is changed: the block is read, one 32-byte entry is replaced and the block is
    // written back. The BAM is not touched, so an entry made here can claim any block count
    // without taking blocks. The slot must be 0 to 7, as eight entries fill the 256 bytes.
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, vd->dir_track, vd->dir_sector);
    uint8_t *e = block + 32 * slot;
    // The first two bytes of the entry are left alone. In slot 0 they are the block's link to the
    // next directory block, and clearing them would cut or change the chain.
    memset(e + 2, 0, 30);
    e[2] = type;
    e[3] = (uint8_t)track;
    e[4] = (uint8_t)sector;
    // The whole name field is padded first, so a name shorter than 16 characters is followed by
    // 0xa0 bytes; a longer one is cut at 16.
    memset(e + 5, 0xa0, 16);
    memcpy(e + 5, name.data(), std::min<size_t>(name.size(), 16));
    // The block count is stored low byte first: 1000 becomes 0xe8, 0x03.
    e[30] = (uint8_t)(blocks & 0xff);
    e[31] = (uint8_t)(blocks >> 8);
    disk_image_put_sector(vd->image, block, vd->dir_track, vd->dir_sector);
}

std::vector<std::string> matches(vdrive *vd, const std::string &pattern, unsigned int type = 0)
{
    // Runs one search to its end and returns the names in directory order. A type of 0 lets every
    // file type through.
    std::vector<std::string> names;
    vdrive_dir_start_search(vd, (const uint8_t *)pattern.data(), (int)pattern.size(), type);
    const uint8_t *e;
    while ((e = vdrive_dir_next_match(vd)) != nullptr) {
        std::string n((const char *)e + 5, 16);
        // Strips the padding. For a name of nothing but 0xa0 the search gives npos, and npos + 1
        // wraps to 0, so the whole string is erased.
        n.erase(n.find_last_not_of('\xa0') + 1);
        names.push_back(n);
    }
    return names;
}

class VdriveDir : public BlankDiskTest {
protected:
    VdriveDir() : BlankDiskTest("DIRS", "D1") {}
};

TEST_F(VdriveDir, Patterns)
{
    // The names differ in length, case and type, so that each pattern below separates them. "AB"
    // is the only one that is not of type 2, which the filtered cases rely on.
    put_entry(vd, 0, "A", 0x82);
    put_entry(vd, 1, "ABC", 0x82);
    put_entry(vd, 2, "AB", 0x81);
    put_entry(vd, 3, "ABCD", 0x82);
    put_entry(vd, 4, "abc", 0x82);
    put_entry(vd, 5, "SIXTEEN-CHARS-XY", 0x82);

    using V = std::vector<std::string>;
    // The expected names stand in slot order. "A?" finds "A" as well as "AB", so a question mark
    // also accepts the padding after a short name, yet "ABC" is too long for it. Without a
    // wildcard the lengths must agree within 16 characters: the 15-character pattern does not find
    // the 16-character name.
    struct Case {
        const char *pattern;
        unsigned int type;
        V expected;
    } cases[] = {
        {"A*", 0, V{"A", "ABC", "AB", "ABCD"}},
        {"A?", 0, V{"A", "AB"}},
        {"ABC", 0, V{"ABC"}},
        {"ABC*", 0, V{"ABC", "ABCD"}},
        {"A??D", 0, V{"ABCD"}},
        {"*", 0, V{"A", "ABC", "AB", "ABCD", "abc", "SIXTEEN-CHARS-XY"}},
        {"*", 1, V{"AB"}},
        {"A*", 2, V{"A", "ABC", "ABCD"}},
        {"abc", 0, V{"abc"}},
        {"SIXTEEN-CHARS-XY", 0, V{"SIXTEEN-CHARS-XY"}},
        {"SIXTEEN-CHARS-X", 0, V{}},
        {"SIXTEEN-CHARS-XYZ", 0, V{"SIXTEEN-CHARS-XY"}}, /* compared up to 16 */
        {"B*", 0, V{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(vd, c.pattern, c.type), c.expected) << c.pattern << " type " << c.type;
}

TEST_F(VdriveDir, FreeEntrySearchAndGrowth)
{
    // Slot 1 stays empty between two used slots.
    put_entry(vd, 0, "A", 0x82);
    put_entry(vd, 2, "B", 0x82);
    // A null pattern with length -1 asks for a free entry instead of a name. The gap in slot 1
    // must be found before the unused slots behind "B".
    vdrive_dir_start_search(vd, nullptr, -1, 0);
    ASSERT_NE(vdrive_dir_next_match(vd), nullptr);
    EXPECT_EQ(vd->dir_slot, 1);

    /* Fill the first block: the free-entry search adds 18/2... */
    for (int k = 1; k < 8; k++)
        put_entry(vd, k, "F" + std::to_string(k), 0x82);
    vdrive_dir_start_search(vd, nullptr, -1, 0);
    const uint8_t *e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vd->find_track, 18u);
    EXPECT_EQ(vd->find_sector, 2u);
    EXPECT_EQ(vd->dir_slot, 0);
    // The added block is now the one in the buffer and the last of the chain: track 0, and 0xff in
    // the second byte.
    EXPECT_EQ(vd->dir_buffer[0], 0);
    EXPECT_EQ(vd->dir_buffer[1], 0xff);
    /* ... linked from the old last block, which is written at once; the
     * block is taken in the BAM image. */
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, 18, 1);
    EXPECT_EQ(block[0], 18);
    EXPECT_EQ(block[1], 2);
    // Allocating returns 0 for a block that is already taken, so this shows that the growth
    // reserved 18/2.
    EXPECT_EQ(vdrive_bam_allocate_sector(vd->format, vd->bam, 18, 2), 0);
}

TEST_F(VdriveDir, TypeFilterListingAndFlags)
{
    // The type bytes cover the flags: 0x82 is a closed file, 0x02 lacks bit 7 and is listed with
    // an asterisk, 0xc3 also has bit 6 and gets the "<" mark. Type 0x00 is an empty entry and must
    // not be listed.
    put_entry(vd, 0, "PROGRAM", 0x82, 3);
    put_entry(vd, 1, "TEXT", 0x81, 12);
    put_entry(vd, 2, "OPEN", 0x02, 120);
    put_entry(vd, 3, "LOCKED", 0xc3, 0);
    put_entry(vd, 4, "SIXTEEN-CHARS-XY", 0x84, 1000);
    put_entry(vd, 5, "ODD", 0x86, 1);
    put_entry(vd, 6, "GONE", 0x00, 1);

    std::vector<ListingLine> lines = split_listing(listing(vd));
    // One header, six entries and the line of free blocks; "GONE" is missing.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].number, 0);
    EXPECT_EQ(lines[0].text, "\x12\"DIRS            \" D1 2A");
    // Numbers of one, two and three digits are followed by three, two and one spaces, so the names
    // line up. A four-digit number keeps one space. The spaces at the end make up the difference,
    // so each text is 27 characters long.
    struct Expect {
        int blocks;
        std::string text;
    } expected[] = {
        {3, "   \"PROGRAM\"          PRG  "},
        {12, "  \"TEXT\"             SEQ   "},
        {120, " \"OPEN\"            *PRG    "},
        {0, "   \"LOCKED\"           USR< "},
        {1000, " \"SIXTEEN-CHARS-XY\" REL    "},
        {1, "   \"ODD\"              DIR  "},
    };
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(lines[i + 1].number, expected[i].blocks) << i;
        EXPECT_EQ(lines[i + 1].text, expected[i].text) << i;
        EXPECT_EQ(lines[i + 1].text.size(), 27u) << i;
    }
    EXPECT_EQ(lines[7].text, "BLOCKS FREE." + std::string(13, ' '));
    // The free count comes from the BAM and not from the entries: the block counts invented above
    // leave it at the value of a blank disk.
    EXPECT_EQ(lines[7].number, 664);

    /* "$:P*,P" lists only the PRG entries that match. */
    lines = split_listing(listing(vd, "$:*,P"));
    // Header, two entries and the free line. "OPEN" passes the filter although its type byte is
    // 0x02 and not 0x82, so the closed bit plays no part in the match.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].text.find("PROGRAM"), std::string::npos);
    EXPECT_NE(lines[2].text.find("OPEN"), std::string::npos);
    lines = split_listing(listing(vd, "$0:T*"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].text.find("TEXT"), std::string::npos);
}

TEST_F(VdriveDir, EmptyDiskListingBytes)
{
    uint8_t buffer[VDRIVE_LISTING_SIZE];
    int length = vdrive_dir_build_listing(vd, (const uint8_t *)"$", 1, 0, buffer);
    // Two bytes of load address, two lines of 30 bytes and two closing zeros. A line is a two-byte
    // link, a two-byte number, 25 characters of text and a zero.
    ASSERT_EQ(length, 64);
    const uint8_t expected_start[] = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"'};
    EXPECT_EQ(0, memcmp(buffer, expected_start, 8));
    EXPECT_EQ(0, memcmp(buffer + 8, "DIRS            \" D1 2A", 23));
    EXPECT_EQ(buffer[31], 0);
    // 664 is 0x0298, so the number is stored as 0x98, 0x02.
    const uint8_t free_line[] = {0x01, 0x01, 664 & 0xff, 664 >> 8};
    EXPECT_EQ(0, memcmp(buffer + 32, free_line, 4));
    EXPECT_EQ(0, memcmp(buffer + 36, "BLOCKS FREE.             ", 25));
    // The first zero ends the text of the line, the other two are the null link that ends the
    // program.
    const uint8_t end[] = {0, 0, 0};
    EXPECT_EQ(0, memcmp(buffer + 61, end, 3));
}

TEST(VdriveDirLimits, ListingTooLongGivesUp)
{
    /* The log first: channels opened before it would not reach it. */
    testutil::TempDir logdir;
    ASSERT_EQ(testutil::open_log_file(logdir.file("log")), 0);
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk.d64"), 1541, "DIRS", "D1");
    ASSERT_NE(vd, nullptr);
    take_status(vd);
    /* 40 full directory blocks: 18/1, then track 1 and 2 (318 entries fit
     * the listing, 320 do not). */
    std::vector<std::pair<unsigned int, unsigned int>> chain = {{18, 1}};
    // With 18/1, the 21 sectors of track 1 and the 18 of track 2 make 40 blocks, or 320 entries.
    for (unsigned int s = 0; s < 21; s++)
        chain.push_back({1, s});
    for (unsigned int s = 0; s < 18; s++)
        chain.push_back({2, s});
    for (size_t b = 0; b < chain.size(); b++) {
        uint8_t block[256] = {0};
        for (int k = 0; k < 8; k++) {
            uint8_t *e = block + 32 * k;
            e[2] = 0x82;
            memset(e + 5, 0xa0, 16);
            // The names run on through the blocks: the last slot of the last block is 39 * 8 + 7,
            // hence "N319".
            std::string name = "N" + std::to_string(b * 8 + k);
            memcpy(e + 5, name.data(), name.size());
        }
        if (b + 1 < chain.size()) {
            block[0] = (uint8_t)chain[b + 1].first;
            block[1] = (uint8_t)chain[b + 1].second;
        } else {
            block[1] = 0xff;
        }
        disk_image_put_sector(vd->image, block, chain[b].first, chain[b].second);
    }
    // Finding the very last entry proves that the search follows the whole chain, so the failure
    // below is due to the size of the listing and not to a broken chain.
    EXPECT_EQ(matches(vd, "N319").size(), 1u);

    uint8_t buffer[VDRIVE_LISTING_SIZE];
    EXPECT_EQ(vdrive_dir_build_listing(vd, nullptr, 0, 0, buffer), -1);
    EXPECT_NE(testutil::read_file(logdir.file("log")).find("Directory too long: giving up."), std::string::npos);

    /* Through the channel: 62 and the channel stays free. */
    EXPECT_EQ(open_name(vd, "$", 0), 2);
    EXPECT_EQ(take_status(vd), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(vd->channels[0].mode, VDRIVE_MODE_FREE);
    vdrive_private_close(vd);
}

TEST_F(VdriveDir, ChainsThatLoopOrLeaveTheDiskEndTheSearch)
{
    // All eight slots are filled, so a search that finds nothing here has to follow the link.
    put_entry(vd, 0, "FIRST", 0x82);
    for (int k = 1; k < 8; k++)
        put_entry(vd, k, "F" + std::to_string(k), 0x82);
    uint8_t block[256];

    // In turn a block that links to itself, a track beyond the end of the disk, and a sector that
    // track 18 does not have (its sectors are 0 to 18).
    struct Case {
        uint8_t track, sector;
    } links[] = {{18, 1}, {77, 0}, {18, 30}};
    for (const Case &c : links) {
        disk_image_get_sector(vd->image, block, 18, 1);
        block[0] = c.track;
        block[1] = c.sector;
        disk_image_put_sector(vd->image, block, 18, 1);

        /* A name that is not there: null, no hang. */
        EXPECT_TRUE(matches(vd, "MISSING").empty()) << (int)c.track;
        /* A name that is there is still found. */
        EXPECT_EQ(matches(vd, "FIRST").size(), 1u) << (int)c.track;
        /* The listing ends as well. */
        EXPECT_EQ(split_listing(listing(vd)).size(), 10u) << (int)c.track;
        /* No free entry, and the directory is not extended over the bad
         * link. */
        vdrive_dir_start_search(vd, nullptr, -1, 0);
        EXPECT_EQ(vdrive_dir_next_match(vd), nullptr) << (int)c.track;
        // Read again from the image, since an extension would have replaced the link there.
        disk_image_get_sector(vd->image, block, 18, 1);
        EXPECT_EQ(block[0], c.track);
        EXPECT_EQ(block[1], c.sector);

        /* Loading a missing file answers 62, saving a new one 72. */
        EXPECT_EQ(load(vd, "MISSING").open_status, 2);
        EXPECT_EQ(take_status(vd), "62,FILE NOT FOUND,00,00\r");
        // The refused save must not keep any block, so the count is compared before and after.
        int free_blocks = vdrive_bam_blocks_free(vd);
        EXPECT_EQ(save(vd, "NEW", pattern_bytes(300, 1)), 2);
        EXPECT_EQ(take_status(vd), "72,DISK FULL,00,00\r");
        EXPECT_EQ(vdrive_bam_blocks_free(vd), free_blocks);
    }
}

TEST_F(VdriveDir, ScratchFreesExactlyTheChain)
{
    // A block holds 254 data bytes behind its link, so 400 bytes take two blocks and 800 take
    // four.
    ASSERT_EQ(save(vd, "KEEP", pattern_bytes(400, 1)), 0); /* 17/0, 17/1 */
    ASSERT_EQ(save(vd, "DROP", pattern_bytes(800, 2)), 0); /* 17/2 .. 17/5 */
    int free_before = vdrive_bam_blocks_free(vd);

    vdrive_dir_start_search(vd, (const uint8_t *)"DROP", 4, 0);
    uint8_t *e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    vdrive_dir_scratch_entry(vd, e);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_before + 4);
    EXPECT_TRUE(matches(vd, "DROP").empty());
    EXPECT_EQ(load(vd, "KEEP").data, pattern_bytes(400, 1));
    /* The BAM on the image agrees. */
    vdrive_bam_read(vd);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_before + 4);
    for (unsigned int s = 2; s < 6; s++)
        EXPECT_EQ(vdrive_bam_allocate_sector(vd->format, vd->bam, 17, s), 1) << s;
    // The check above took the four blocks by allocating them. They are given back here, as the
    // next part needs 17/3 to be free.
    for (unsigned int s = 2; s < 6; s++)
        vdrive_bam_free_sector(vd->format, vd->bam, 17, s);
    EXPECT_EQ(vdrive_bam_allocate_sector(vd->format, vd->bam, 17, 0), 0);

    /* A chain running into a free block stops there: "BAD" claims 17/0 and
     * 17/1 of KEEP by linking its only block into a block freed already. */
    ASSERT_EQ(save(vd, "BAD", pattern_bytes(10, 3)), 0);
    vdrive_dir_start_search(vd, (const uint8_t *)"BAD", 3, 0);
    e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    uint8_t block[256];
    // Bytes 3 and 4 of the entry are the track and sector of the file's first block, whose own
    // first two bytes are the link to the next.
    disk_image_get_sector(vd->image, block, e[3], e[4]);
    block[0] = 17;
    block[1] = 3; /* free */
    disk_image_put_sector(vd->image, block, e[3], e[4]);
    int free_bad = vdrive_bam_blocks_free(vd);
    vdrive_dir_scratch_entry(vd, e);
    // Only the file's own block is added. Counting 17/3 a second time would give two.
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_bad + 1);
}

TEST(VdriveDirEntry, NewEntry)
{
    // The channel starts zeroed, so its entry and buffer pointers are null before the first call.
    vdrive_channel ch{};
    vdrive_dir_new_entry(&ch, (const uint8_t *)"NAME-LONGER-THAN-16", 19, 2);
    ASSERT_NE(ch.entry, nullptr);
    ASSERT_NE(ch.buffer, nullptr);
    EXPECT_EQ(ch.mode, VDRIVE_MODE_FILE);
    // Data begins behind the two link bytes.
    EXPECT_EQ(ch.position, 2);
    EXPECT_EQ(ch.entry[2], 2);
    EXPECT_EQ(ch.entry[3], 0);
    EXPECT_EQ(0, memcmp(ch.entry + 5, "NAME-LONGER-THAN", 16));
    // Byte 21 is the first one after the name field (5 + 16), so the 19-character name did not run
    // over it.
    EXPECT_EQ(ch.entry[21], 0);
    vdrive_dir_new_entry(&ch, (const uint8_t *)"AB", 2, 1);
    EXPECT_EQ(0, memcmp(ch.entry + 5, "AB\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0", 16));
    free(ch.entry);
    free(ch.buffer);

    uint8_t bytes[] = {'A', 0xa0, 'B', 0xa0};
    // The length limits the change: the 0xa0 at index 1 becomes a space, the one at index 3 lies
    // outside and stays.
    vdrive_dir_no_a0_pads(bytes, 3);
    EXPECT_EQ(0, memcmp(bytes, "A B\xa0", 4));
}

/* The directory of the other formats: listing header fields and growth on
 * their own directory tracks. */
struct FormatDir {
    int type;
    const char *header; /* the header line text */
    unsigned int grow_track, grow_sector; /* the block the first growth takes */
};

class VdriveDirFormats : public ::testing::TestWithParam<FormatDir> {};

TEST_P(VdriveDirFormats, ListingAndGrowth)
{
    testutil::TempDir dir;
    vdrive *vd = blank_disk(dir.file("disk"), GetParam().type, "FMT", "F1");
    ASSERT_NE(vd, nullptr);
    take_status(vd);
    // Nine files are one more than the first directory block holds, so the last save has to extend
    // the directory.
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(save(vd, "FILE" + std::to_string(i), pattern_bytes(300, (unsigned int)i)), 0) << i;
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(load(vd, "FILE" + std::to_string(i)).data, pattern_bytes(300, (unsigned int)i)) << i;
    uint8_t block[256];
    // The link in the first directory block, as written to the image, names the block that the
    // growth took.
    disk_image_get_sector(vd->image, block, vd->dir_track, vd->dir_sector);
    EXPECT_EQ(block[0], GetParam().grow_track);
    EXPECT_EQ(block[1], GetParam().grow_sector);

    std::vector<ListingLine> lines = split_listing(listing(vd));
    // Header, nine files and the free line, so the listing crosses into the second directory
    // block.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].text, GetParam().header);
    vdrive_private_close(vd);
}

INSTANTIATE_TEST_SUITE_P(All, VdriveDirFormats,
                         ::testing::Values(FormatDir{1571, "\x12\"FMT             \" F1 2A", 18, 2},
                                           FormatDir{1581, "\x12\"FMT             \" F1 3D", 40, 4},
                                           FormatDir{8050, "\x12\"FMT             \" F1 2C", 39, 2},
                                           FormatDir{8250, "\x12\"FMT             \" F1 2C", 39, 2},
                                           FormatDir{2040, "\x12\"FMT             \" F1   ", 18, 2}));

} // namespace
