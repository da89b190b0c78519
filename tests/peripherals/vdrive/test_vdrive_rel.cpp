/* REL files of the virtual drive: opening, side sectors and record
 * positioning through the command channel. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "peripherals/vdrive/vdrive_rel.h"
#include "vdrive_command_fixture.h"

using namespace vdtest;

namespace {

// Builds REL files sector by sector and checks that the drive finds their records through the side
// sectors. RelDisk keeps the plain data in memory next to the image, so a test opens the file,
// sends a P command on the command channel, reads the channel up to its end of record and compares
// the bytes with RelDisk::record. The file must be open before it is positioned, and the channel
// number in the P command must be the one it was opened on. Further tests cover refused positions,
// missing files, damaged side sectors, and the BAM after validate and scratch.
const std::string OK = "00, OK,00,00\r";

std::string line(int number, const char *text)
{
    // Track and sector are fixed at 00, so this fits only replies that carry no block position or
    // file count.
    return testutil::format("%02d,%s,00,00\r", number, text);
}

/* A REL file laid out on a formatted D64 as the DOS lays it out: data
 * blocks on tracks 1-17, side sectors on track 20, the entry in the first
 * directory block; validate then brings the BAM in line. */
struct RelDisk {
    Disk disk{DISK_IMAGE_TYPE_D64};
    Bytes data;
    unsigned int rec_len;
    int data_blocks = 0;
    int side_sectors = 0;

    // Records are stored back to back without regard to block borders, so a record may begin in
    // one block and end in the next.
    RelDisk(const char *name, unsigned int record_length, unsigned int records) : rec_len(record_length)
    {
        data.resize((size_t)record_length * records);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)(1 + (i / record_length) * 3 + (i % record_length) * 5);

        std::vector<std::pair<uint8_t, uint8_t>> blocks;
        // Rounds up to whole blocks of 254 data bytes: 1000 bytes give (1000 + 253) / 254 = 4.
        data_blocks = (int)((data.size() + 253) / 254);
        // Tracks 1 to 17 have 21 sectors each, so a file can have at most 357 data blocks here.
        for (unsigned int t = 1; t <= 17 && (int)blocks.size() < data_blocks; t++)
            for (unsigned int s = 0; s < 21 && (int)blocks.size() < data_blocks; s++)
                blocks.push_back({(uint8_t)t, (uint8_t)s});
        for (int b = 0; b < data_blocks; b++) {
            Bytes block(256, 0);
            size_t start = (size_t)b * 254;
            size_t n = std::min<size_t>(254, data.size() - start);
            std::copy(data.begin() + (long)start, data.begin() + (long)(start + n), block.begin() + 2);
            if (b + 1 < data_blocks) {
                block[0] = blocks[b + 1].first;
                block[1] = blocks[b + 1].second;
            } else {
                block[0] = 0;
                // Index of the last used byte. With 1000 bytes the fourth block holds 238, at
                // indexes 2 to 239.
                block[1] = (uint8_t)(n + 1);
            }
            disk.put_sector(blocks[b].first, blocks[b].second, block);
        }

        // One side sector lists up to 120 data blocks, so 131 blocks need two.
        side_sectors = (data_blocks + 119) / 120;
        for (int k = 0; k < side_sectors; k++) {
            Bytes ss(256, 0);
            if (k + 1 < side_sectors) {
                ss[0] = 20;
                ss[1] = (uint8_t)(k + 1);
            } else {
                ss[0] = 0;
                // The block pointers start at index 16 and take two bytes each. With 131 blocks
                // the second side sector lists 11, so its last used index is 15 + 22 = 37.
                ss[1] = (uint8_t)(15 + 2 * (data_blocks - 120 * k));
            }
            ss[2] = (uint8_t)k;
            ss[3] = (uint8_t)record_length;
            // Every side sector repeats the addresses of the whole group from index 4 on. There is
            // room for six before the data pointers begin at 16.
            for (int j = 0; j < side_sectors; j++) {
                ss[4 + 2 * j] = 20;
                ss[5 + 2 * j] = (uint8_t)j;
            }
            // Side sector k lists the data blocks from 120 * k on; the second one starts with
            // block 120.
            for (int p = 0; p < 120 && 120 * k + p < data_blocks; p++) {
                ss[16 + 2 * p] = blocks[120 * k + p].first;
                ss[17 + 2 * p] = blocks[120 * k + p].second;
            }
            disk.put_sector(20, (unsigned int)k, ss);
        }

        Bytes dir = disk.sector(18, 1);
        uint8_t *e = dir.data();
        // $84 is a properly closed REL file.
        e[2] = 0x84;
        e[3] = blocks[0].first;
        e[4] = blocks[0].second;
        std::fill(e + 5, e + 21, 0xa0);
        std::copy(name, name + strlen(name), e + 5);
        // Bytes 21 and 22 give the first side sector and byte 23 the record length; these are the
        // fields that lead the drive into the file.
        e[21] = 20;
        e[22] = 0;
        e[23] = (uint8_t)record_length;
        // The block count of the entry includes the side sectors, not just the data.
        int total = data_blocks + side_sectors;
        e[30] = (uint8_t)(total & 0xff);
        e[31] = (uint8_t)(total >> 8);
        disk.put_sector(18, 1, dir);
        // The sectors were put into the image directly, without allocating them. Until validate
        // has followed the chains, the BAM still shows them as free.
        EXPECT_EQ(OK, command(disk.vd(), "V"));
    }

    vdrive *vd() const { return disk.vd(); }

    Bytes record(unsigned int number, unsigned int position) const
    {
        // Records count from 1, and positions 0 and 1 both mean the first byte. With length 100,
        // record 4 from position 50 covers bytes 349 to 399, 51 in all.
        size_t start = (size_t)(number - 1) * rec_len + (position > 1 ? position - 1 : 0);
        return Bytes(data.begin() + (long)start, data.begin() + (long)((size_t)number * rec_len));
    }
};

std::string position(vdrive *vd, unsigned int channel, unsigned int record, unsigned int pos)
{
    // The record number goes out low byte first: 600 is sent as $58 $02. The command is built as
    // bytes because a zero, such as the high byte of a small record number, belongs to it.
    Bytes p = {'P', (uint8_t)channel, (uint8_t)(record & 0xff), (uint8_t)(record >> 8), (uint8_t)pos};
    return command(vd, p);
}

/* The bytes a REL channel delivers up to its end of record. */
Bytes read_record(vdrive *vd, unsigned int channel, int *last_status = nullptr)
{
    Bytes out;
    // No record is longer than 254 bytes, so the limit of 300 only stops a channel that never
    // reports its end.
    for (int i = 0; i < 300; i++) {
        uint8_t b = 0;
        int st = vdrive_iec_read(vd, &b, channel);
        // The byte that comes with a non-zero status is not part of the record. last_status is set
        // only here, so it keeps the caller's value if the limit ends the loop.
        if (st != 0) {
            if (last_status)
                *last_status = st;
            break;
        }
        out.push_back(b);
    }
    return out;
}

int open_rel(vdrive *vd, const std::string &name, unsigned int channel = 2)
{
    // The length is passed separately because the name may end in a raw record length byte.
    return vdrive_iec_open(vd, name.c_str(), (int)name.size(), channel);
}

} // namespace

TEST(VdriveRelPosition, RecordsOfTheFileByLengthAndNumber)
{
    // The cases place records alone in a block, across a block border and at the end of the file.
    // With length 1, record 600 is byte 599 of the data, at offset 91 of the third block, and
    // needs both bytes of the record number.
    struct Case {
        unsigned int rec_len, records, record;
    } cases[] = {
        {254, 5, 1},   /* record n lies alone in block n - 1 */
        {254, 5, 3},
        {254, 5, 5},
        {100, 10, 3},  /* 54 bytes of block 0 and 46 of block 1 */
        {100, 10, 10}, /* the last record the file holds */
        {10, 60, 58},  /* record 58 is byte $3A in the command */
        {1, 600, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testutil::format("length %u record %u", c.rec_len, c.record));
        RelDisk rel("DATA", c.rec_len, c.records);
        vdrive *vd = rel.vd();
        // The L without a length is enough for an existing file.
        ASSERT_EQ(0, open_rel(vd, "DATA,L"));
        EXPECT_EQ(OK, position(vd, 2, c.record, 1));
        int st = 0;
        EXPECT_EQ(rel.record(c.record, 1), read_record(vd, 2, &st));
        EXPECT_EQ(0x40, st & 0x40);
        EXPECT_EQ(OK, reply(vd));
        vdrive_iec_close(vd, 2);
    }
}

TEST(VdriveRelPosition, BytePositionWithinTheRecord)
{
    RelDisk rel("DATA", 100, 10);
    vdrive *vd = rel.vd();
    ASSERT_EQ(0, open_rel(vd, "DATA,L"));
    // 0 and 1 must both give the whole record, and 100 just its last byte.
    for (unsigned int pos : {0u, 1u, 2u, 50u, 100u}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(OK, position(vd, 2, 4, pos));
        Bytes got = read_record(vd, 2);
        EXPECT_EQ(rel.record(4, pos), got);
    }
    EXPECT_EQ(1u, rel.record(4, 100).size());
    // The record has 100 bytes, so 101 is the first position outside it.
    EXPECT_EQ(line(66, "ILLEGAL TRACK OR SECTOR"), position(vd, 2, 4, 101));
    /* Record 0 counts as record 1. */
    EXPECT_EQ(OK, position(vd, 2, 0, 1));
    EXPECT_EQ(rel.record(1, 1), read_record(vd, 2));
    /* The channel as the DATA secondary byte, CHR$(96 + 2). */
    EXPECT_EQ(OK, position(vd, 0x62, 7, 1));
    EXPECT_EQ(rel.record(7, 1), read_record(vd, 2));
    vdrive_iec_close(vd, 2);
}

TEST(VdriveRelPosition, SecondSideSectorListsTheLaterBlocks)
{
    RelDisk rel("BIG", 254, 131);
    // The test depends on a second side sector being there; with length 254, record n is block n -
    // 1.
    ASSERT_EQ(2, rel.side_sectors);
    vdrive *vd = rel.vd();
    ASSERT_EQ(0, open_rel(vd, "BIG,L"));
    // Record 120 uses the last pointer of the first side sector, 121 the first pointer of the
    // second, and 131 the last block of the file.
    for (unsigned int record : {120u, 121u, 131u}) {
        SCOPED_TRACE(record);
        EXPECT_EQ(OK, position(vd, 2, record, 1));
        EXPECT_EQ(rel.record(record, 1), read_record(vd, 2));
    }
    EXPECT_EQ(line(70, "NO CHANNEL"), position(vd, 2, 132, 1));
    vdrive_iec_close(vd, 2);
}

TEST(VdriveRelPosition, RecordBeyondTheFileIsRefusedAndLogged)
{
    // The whole life of the disk lies inside the body, since only messages written while it runs
    // are collected. A failing ASSERT in it leaves the body, not the test.
    std::string text = logged([] {
        RelDisk rel("DATA", 100, 10);
        vdrive *vd = rel.vd();
        // The record length follows the second comma as a single character with the value 100, not
        // as digits.
        ASSERT_EQ(0, open_rel(vd, std::string("DATA,L,") + (char)100));
        // The file holds records 1 to 10, so 11 would need it to grow.
        EXPECT_EQ(line(70, "NO CHANNEL"), position(vd, 2, 11, 1));
        EXPECT_EQ(line(66, "ILLEGAL TRACK OR SECTOR"), position(vd, 2, 1, 101));
        vdrive_iec_close(vd, 2);
    });
    EXPECT_NE(std::string::npos, text.find("VDrive REL open with record length 100.")) << text;
    EXPECT_NE(std::string::npos, text.find("Open existing REL file.")) << text;
    EXPECT_NE(std::string::npos, text.find("Enlarging REL files is not supported.")) << text;
    EXPECT_NE(std::string::npos, text.find("Position larger than record!?")) << text;
}

TEST(VdriveRelOpen, MissingFileOpensWithoutRecords)
{
    std::string text = logged([] {
        Disk disk(DISK_IMAGE_TYPE_D64);
        vdrive *vd = disk.vd();
        // Opening a missing name with a length succeeds, but the channel has no records to
        // position on.
        ASSERT_EQ(0, open_rel(vd, std::string("NEWREL,L,") + (char)32));
        EXPECT_EQ(VDRIVE_MODE_REL, vd->channels[2].mode);
        EXPECT_EQ(line(70, "NO CHANNEL"), position(vd, 2, 1, 1));
        vdrive_iec_close(vd, 2);
        /* Nothing was created. */
        EXPECT_TRUE(listing(vd).files.empty());
        // The blank disk must still have all its blocks free.
        EXPECT_EQ(664, listing(vd).blocks_free);
    });
    EXPECT_NE(std::string::npos, text.find("Open new REL file.")) << text;
}

TEST(VdriveRelOpen, ReadBeforePositionDeliversNoRecord)
{
    RelDisk rel("DATA", 50, 4);
    vdrive *vd = rel.vd();
    ASSERT_EQ(0, open_rel(vd, "DATA,L"));
    int st = 0;
    // Opening alone selects no record, so the first read already reports the end and delivers
    // nothing.
    EXPECT_TRUE(read_record(vd, 2, &st).empty());
    EXPECT_EQ(0x40, st & 0x40);
    vdrive_iec_close(vd, 2);
}

TEST(VdriveRelOpen, SideSectorsAreReadIntoTheDrive)
{
    RelDisk rel("BIG", 254, 131);
    vdrive *vd = rel.vd();
    ASSERT_EQ(0, open_rel(vd, "BIG,L"));
    ASSERT_NE(nullptr, vd->side_sectors);
    // The side sectors lie one after the other in the drive's buffer, 256 bytes each and in order
    // of their number.
    EXPECT_EQ(rel.disk.sector(20, 0), Bytes(vd->side_sectors, vd->side_sectors + 256));
    EXPECT_EQ(rel.disk.sector(20, 1), Bytes(vd->side_sectors + 256, vd->side_sectors + 512));
    EXPECT_EQ(0, vdrive_rel_read_side_sectors(vd, 2));
    vdrive_iec_close(vd, 2);
}

TEST(VdriveRelOpen, MismatchedSideSectorNumberIsLogged)
{
    std::string text = logged([] {
        RelDisk rel("BIG", 254, 131);
        Bytes ss = rel.disk.sector(20, 1);
        // Byte 2 of a side sector is its own number. The second one should hold 1, so 7 no longer
        // fits its place in the chain.
        ss[2] = 7;
        rel.disk.put_sector(20, 1, ss);
        vdrive *vd = rel.vd();
        // The open still succeeds with the damaged side sector; the mismatch shows in the log and
        // in the result of reading them again.
        ASSERT_EQ(0, open_rel(vd, "BIG,L"));
        EXPECT_EQ(-1, vdrive_rel_read_side_sectors(vd, 2));
        vdrive_iec_close(vd, 2);
    });
    EXPECT_NE(std::string::npos, text.find("Side sector number do not match.")) << text;
}

TEST(VdriveRelFile, ValidateKeepsAndScratchFreesDataAndSideSectors)
{
    RelDisk rel("DATA", 100, 10);
    vdrive *vd = rel.vd();
    Listing l = listing(vd);
    ASSERT_EQ(1u, l.files.size());
    EXPECT_NE(std::string::npos, l.files[0].find(" REL")) << l.files[0];
    // Validate must count the side sectors as used as well: 4 data blocks and 1 side sector leave
    // 659.
    EXPECT_EQ(664 - rel.data_blocks - rel.side_sectors, l.blocks_free);
    // The first number after the text is the count of scratched files, not a track.
    EXPECT_EQ(testutil::format("01,FILES SCRATCHED,01,00\r"), command(vd, "S:DATA"));
    EXPECT_EQ(664, listing(vd).blocks_free);
}
