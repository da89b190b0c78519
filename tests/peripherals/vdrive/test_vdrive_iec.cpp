/* The virtual drive's channels: LOAD, SAVE, replace, wildcards, listings,
 * buffers, the command channel, and the errors of each. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zfile.h"
#include "peripherals/serial.h"
#include "vdrive_fixture.h"

using namespace vdfix;

namespace {

// Drives the virtual drive through its channel functions on a blank disk and checks both what
// comes back and what lands in the image. A test saves or loads through the fixture helpers, takes
// the status line of channel 15, then reads raw sectors or the free block count to confirm the
// on-disk result. Files start at track 17 sector 0, and an empty disk has 664 blocks free, so the
// expected links and counts follow from the sizes saved. A status line stays until something reads
// or replaces it, which is why tests take it between steps that could fail. The tests without this
// fixture use an empty drive record or a copy of a shared disk.
class VdriveIec : public BlankDiskTest {
protected:
    VdriveIec() : BlankDiskTest("WORK DISK", "W1") {}

    /* The directory entry of the first file in the image's first directory
     * block. */
    const uint8_t *first_entry()
    {
        // The buffer is static so that the returned pointer outlives the call; the next call
        // overwrites it. The entry shares its first two bytes with the link of the directory
        // block, so its own fields start at index 2.
        static uint8_t block[256];
        disk_image_get_sector(vd->image, block, 18, 1);
        return block;
    }
};

TEST_F(VdriveIec, SavedFileLoadsBackWithItsChainAndEntry)
{
    // 300 bytes fill the 254 data bytes of one block and 46 of a second.
    Bytes data = pattern_bytes(300, 1);
    ASSERT_EQ(save(vd, "0:HELLO", data), 0);

    ReadResult r = load(vd, "HELLO");
    ASSERT_EQ(r.open_status, 0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.end_status, 0x40);
    EXPECT_EQ(r.end_byte, 199);

    /* 300 bytes: two blocks, 17/0 and 17/1, and the entry says 2 blocks. */
    const uint8_t *e = first_entry();
    // $82 is a PRG file (2) with bit 7 set, which marks it as properly closed. The next two bytes
    // are the track and sector of the first data block.
    EXPECT_EQ(e[2], 0x82);
    EXPECT_EQ(e[3], 17);
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(e[30] | (e[31] << 8), 2);
    // The name field is 16 bytes wide and padded with $A0, here 5 letters and 11 pad bytes.
    EXPECT_EQ(0, memcmp(e + 5, "HELLO\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0", 16));
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, 17, 0);
    EXPECT_EQ(block[0], 17);
    EXPECT_EQ(block[1], 1);
    disk_image_get_sector(vd->image, block, 17, 1);
    EXPECT_EQ(block[0], 0);
    // In a last block the link track is 0 and the second byte is the index of the last used byte.
    // Data starts at index 2, so 46 bytes end at index 47.
    EXPECT_EQ(block[1], 300 - 254 + 1);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 662);
}

TEST_F(VdriveIec, BlockBoundarySizes)
{
    // The sizes lie on both sides of the points where another 254-byte block becomes necessary; an
    // empty file must also load back as empty.
    struct Case {
        size_t size;
        int blocks;
    } cases[] = {{0, 1}, {1, 1}, {253, 1}, {254, 1}, {255, 2}, {508, 2}, {509, 3}, {5000, 20}};
    int n = 0;
    for (const Case &c : cases) {
        // The names run from F0 to F7 in the order of the table, so F3 is the file of 254 bytes
        // that is looked up below.
        std::string name = "F" + std::to_string(n++);
        Bytes data = pattern_bytes(c.size, (unsigned int)n);
        ASSERT_EQ(save(vd, name, data), 0) << c.size;
        ReadResult r = load(vd, name);
        EXPECT_EQ(r.data, data) << c.size;
        EXPECT_EQ(r.end_status, 0x40) << c.size;
    }
    /* Exactly 254 bytes: one block, link 0 and last index 255. */
    vdrive_dir_start_search(vd, (const uint8_t *)"F3", 2, 0);
    const uint8_t *e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[30], 1);
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, e[3], e[4]);
    EXPECT_EQ(block[0], 0);
    // 254 bytes occupy indexes 2 to 255, so the full block is still the last one and no empty
    // block follows it.
    EXPECT_EQ(block[1], 255);
}

TEST_F(VdriveIec, LastBlockIndexTwoDeliversOneByte)
{
    ASSERT_EQ(save(vd, "ONE", Bytes{0x42}), 0);
    ReadResult r = load(vd, "ONE");
    EXPECT_EQ(r.data, Bytes{0x42});
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, 17, 0);
    // The single byte sits at index 2, directly after the link, so the last index is 2 and not 1.
    EXPECT_EQ(block[1], 2);
}

TEST_F(VdriveIec, ExistingFileNeedsReplaceMark)
{
    ASSERT_EQ(save(vd, "0:DATA", pattern_bytes(600, 1)), 0);
    // 600 bytes take three blocks (254 + 254 + 92), the number that the replacement has to give
    // back.
    int free_after_first = vdrive_bam_blocks_free(vd);

    // Without the @ mark the open itself must fail, before any data is written, and the old
    // contents must survive.
    EXPECT_EQ(save(vd, "0:DATA", pattern_bytes(10, 2)), 2);
    EXPECT_EQ(take_status(vd), "63,FILE EXISTS,00,00\r");
    EXPECT_EQ(load(vd, "DATA").data, pattern_bytes(600, 1));
    // A refused open must leave the channel free, or the next save on secondary 1 would find it
    // busy.
    EXPECT_EQ(vd->channels[1].mode, VDRIVE_MODE_FREE);

    Bytes replacement = pattern_bytes(100, 3);
    EXPECT_EQ(save(vd, "@0:DATA", replacement), 0);
    EXPECT_EQ(take_status(vd), "00, OK,00,00\r");
    EXPECT_EQ(load(vd, "DATA").data, replacement);
    /* The old three blocks are free again, the new file has one. */
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_after_first + 3 - 1);
    /* Only one entry of that name is left. */
    vdrive_dir_start_search(vd, (const uint8_t *)"DATA", 4, 0);
    // The search keeps its place in the drive record: the first call finds the new entry and the
    // second goes on from there, so a leftover old entry would show up as a second match.
    EXPECT_NE(vdrive_dir_next_match(vd), nullptr);
    EXPECT_EQ(vdrive_dir_next_match(vd), nullptr);
}

TEST_F(VdriveIec, WildcardAndTypedNames)
{
    ASSERT_EQ(save(vd, "ROMEO", pattern_bytes(40, 1)), 0);
    ASSERT_EQ(save(vd, "NOTES,S,W", pattern_bytes(30, 2), 2), 0);

    EXPECT_EQ(load(vd, "RO*").data, pattern_bytes(40, 1));
    // A lone star takes the first file of the directory, which is ROMEO because it was saved
    // first.
    EXPECT_EQ(load(vd, "*").data, pattern_bytes(40, 1));
    EXPECT_EQ(load(vd, "R?MEO").data, pattern_bytes(40, 1));
    // The type and mode after the name are not part of the name that is searched for; the entry is
    // stored as NOTES.
    EXPECT_EQ(load(vd, "0:NOTES,S,R", 2).data, pattern_bytes(30, 2));

    vdrive_dir_start_search(vd, (const uint8_t *)"NOTES", 5, 0);
    const uint8_t *e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[2], 0x81); /* SEQ */

    /* Secondary 2 without a type writes SEQ. */
    ASSERT_EQ(save(vd, "PLAIN,W", Bytes{1, 2, 3}, 2), 0);
    vdrive_dir_start_search(vd, (const uint8_t *)"PLAIN", 5, 0);
    e = vdrive_dir_next_match(vd);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[2], 0x81);
}

TEST_F(VdriveIec, MissingFileAndReadOnlyImage)
{
    ReadResult r = load(vd, "NOSUCH");
    EXPECT_EQ(r.open_status, 2);
    EXPECT_EQ(take_status(vd), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(vd->channels[0].mode, VDRIVE_MODE_FREE);

    ASSERT_EQ(save(vd, "KEEP", pattern_bytes(20, 5)), 0);
    // The image is closed and opened again read-only, so KEEP has to be on the disk before this
    // point.
    vdrive_private_close(vd);
    vd = vdrive_private_open(dir.file("disk.d64").c_str(), 1);
    ASSERT_NE(vd, nullptr);
    // Discards any status left by the open, so that the next check sees only the result of the
    // refused write.
    take_status(vd);

    // Opening for writing fails at once with status 26, while reading from the same image goes on
    // working.
    EXPECT_EQ(open_name(vd, "NEW", 1), 2);
    EXPECT_EQ(take_status(vd), "26,WRITE PROTECT ON,00,00\r");
    EXPECT_EQ(load(vd, "KEEP").data, pattern_bytes(20, 5));
}

TEST_F(VdriveIec, ListingOnSecondaryZeroRawBlocksOnOthers)
{
    ASSERT_EQ(save(vd, "PROG", pattern_bytes(10, 1)), 0);
    Bytes list = listing(vd);
    std::vector<ListingLine> lines = split_listing(list);
    ASSERT_EQ(lines.size(), 3u);
    // The hex escape ends at the quote character, so $12 (reverse on) is one byte and the quoted
    // 16-character disk name follows it.
    EXPECT_EQ(lines[0].text, "\x12\"WORK DISK       \" W1 2A");
    EXPECT_EQ(lines[1].number, 1);
    // The closing quote follows the name directly and the padding comes after it: 16 - 4 + 1 = 13
    // spaces for PROG.
    EXPECT_EQ(lines[1].text, "   \"PROG\"" + std::string(13, ' ') + "PRG  ");
    EXPECT_EQ(lines[2].number, 663);

    /* '$' on secondary 2: the header block, then the directory blocks. */
    ReadResult raw = load(vd, "$", 2);
    ASSERT_EQ(raw.open_status, 0);
    // The two link bytes of a block are not delivered, so two blocks give 508 bytes. The unused
    // entries of the directory block are part of them.
    ASSERT_EQ(raw.data.size(), 2 * 254u);
    uint8_t header[256], directory[256];
    disk_image_get_sector(vd->image, header, 18, 0);
    disk_image_get_sector(vd->image, directory, 18, 1);
    EXPECT_EQ(0, memcmp(raw.data.data(), header + 2, 254));
    EXPECT_EQ(0, memcmp(raw.data.data() + 254, directory + 2, 254));
}

TEST_F(VdriveIec, ChannelStateErrors)
{
    /* A second open on a busy channel. */
    ASSERT_EQ(save(vd, "A", Bytes{1}), 0);
    ASSERT_EQ(open_name(vd, "A", 3), 0);
    // Channel 3 is still open from the line before; the second open must fail without needing a
    // different file.
    EXPECT_EQ(open_name(vd, "A", 3), 2);
    EXPECT_EQ(take_status(vd), "70,NO CHANNEL,00,00\r");
    vdrive_iec_close(vd, 3);

    /* A free channel. */
    uint8_t b;
    // Channel 4 has not been opened in this test, so reading and writing both have to answer with
    // status 61.
    EXPECT_EQ(vdrive_iec_read(vd, &b, 4), 2);
    EXPECT_EQ(take_status(vd), "61,FILE NOT OPEN,00,00\r");
    EXPECT_EQ(vdrive_iec_write(vd, 1, 4), 2);
    EXPECT_EQ(take_status(vd), "61,FILE NOT OPEN,00,00\r");

    /* A byte to a listing. */
    ASSERT_EQ(open_name(vd, "$", 0), 0);
    // The listing is held by the channel for reading only, so the byte is refused and not added to
    // it.
    EXPECT_EQ(vdrive_iec_write(vd, 1, 0), 2);
    EXPECT_EQ(take_status(vd), "60,WRITE FILE OPEN,00,00\r");
    vdrive_iec_close(vd, 0);

    /* Reading a write channel, writing a read channel. */
    ASSERT_EQ(open_name(vd, "B", 1), 0);
    EXPECT_EQ(vdrive_iec_read(vd, &b, 1), 2);
    vdrive_iec_close(vd, 1);
    ASSERT_EQ(open_name(vd, "A", 0), 0);
    EXPECT_EQ(vdrive_iec_write(vd, 1, 0), 2);
    vdrive_iec_close(vd, 0);

    /* An empty name answers $80 and leaves the status alone. */
    vdrive_command_put_status(vd, 62, 1, 2);
    EXPECT_EQ(vdrive_iec_open(vd, "", 0, 2), 0x80);
    EXPECT_EQ(vdrive_iec_open(vd, nullptr, 0, 2), 0x80);
    EXPECT_EQ(take_status(vd), "62,FILE NOT FOUND,01,02\r");
}

TEST_F(VdriveIec, BufferChannel)
{
    ASSERT_EQ(open_name(vd, "#", 5), 0);
    EXPECT_EQ(vd->channels[5].mode, VDRIVE_MODE_BUFFER);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(vdrive_iec_write(vd, (uint8_t)i, 5), 0);
    // The buffer holds 256 bytes and does not wrap around, so the 257th write is an error.
    EXPECT_EQ(vdrive_iec_write(vd, 0, 5), 2);
    // Writing has left the position at the end of the buffer; setting it to 0 makes the read start
    // at the first byte.
    vd->channels[5].position = 0;
    ReadResult r = read_all(vd, 5);
    // All 256 bytes are delivered, unlike a file block, where the first two are the link.
    ASSERT_EQ(r.data.size(), 256u);
    EXPECT_EQ(r.data[255], 255);
    EXPECT_EQ(r.end_status, 0x40);
    EXPECT_EQ(vdrive_iec_close(vd, 5), 0);
    EXPECT_EQ(vd->channels[5].mode, VDRIVE_MODE_FREE);
}

TEST_F(VdriveIec, CommandChannelReplyAndClose)
{
    ASSERT_EQ(save(vd, "A", Bytes{1}), 0);
    // Puts a known error in the channel so that the read has something other than the OK line to
    // deliver.
    vdrive_command_put_status(vd, 62, 0, 0);
    ReadResult r = read_all(vd, 15);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(r.end_status, 0x40);
    EXPECT_EQ(r.end_byte, 199);
    // Once the line has been read to its end, the error is gone and the OK line takes its place.
    EXPECT_EQ(reply(vd), "00, OK,00,00\r");

    /* Text written to channel 15 runs at the flush. */
    const char *text = "I0";
    for (const char *p = text; *p; p++)
        ASSERT_EQ(vdrive_iec_write(vd, (uint8_t)*p, 15), 0);
    // The write flag shows that the channel holds command text that has not been executed yet; the
    // flush is what runs it.
    EXPECT_EQ(vd->channels[15].write, 1);
    vdrive_iec_flush(vd, 15);
    EXPECT_EQ(reply(vd), "00, OK,00,00\r");
    // The position is back at the first character of the reply.
    EXPECT_EQ(vd->channels[15].position, 0);

    /* Closing channel 15 closes the others. */
    ASSERT_EQ(open_name(vd, "A", 2), 0);
    ASSERT_EQ(open_name(vd, "#", 3), 0);
    EXPECT_EQ(vdrive_iec_close(vd, 15), 0);
    EXPECT_EQ(vd->channels[2].mode, VDRIVE_MODE_FREE);
    EXPECT_EQ(vd->channels[3].mode, VDRIVE_MODE_FREE);
    // Channel 15 itself stays in command mode, so commands can still be sent after the close.
    EXPECT_EQ(vd->channels[15].mode, VDRIVE_MODE_COMMAND);
}

TEST_F(VdriveIec, FullDiskReportsAndFreesItsBlocks)
{
    /* Leave three blocks free. */
    ASSERT_EQ(save(vd, "BIG", pattern_bytes(661 * 254, 1)), 0);
    ASSERT_EQ(vdrive_bam_blocks_free(vd), 3);

    // Five blocks are needed and three are free, so the failure comes after part of the file has
    // already been given blocks.
    EXPECT_EQ(save(vd, "TOOBIG", pattern_bytes(5 * 254, 2)), 2);
    EXPECT_EQ(take_status(vd), "72,DISK FULL,00,00\r");
    /* Nothing of it reached the directory, its blocks are free again. */
    EXPECT_EQ(load(vd, "TOOBIG").open_status, 2);
    // The failed load has left status 62; taking it clears the line for what follows.
    take_status(vd);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 3);
    // Reading the BAM again from the image shows that the blocks are free on the disk too, not
    // just in memory.
    vdrive_bam_read(vd);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 3);

    /* The rest still takes a file that fits. */
    EXPECT_EQ(save(vd, "FITS", pattern_bytes(3 * 254, 3)), 0);
    EXPECT_EQ(load(vd, "FITS").data, pattern_bytes(3 * 254, 3));
    EXPECT_EQ(load(vd, "BIG").data, pattern_bytes(661 * 254, 1));
}

TEST_F(VdriveIec, FullDirectoryAtCloseFreesTheBlocks)
{
    // The directory holds 18 blocks of 8 entries, 144 in all. One-byte files fill it while using
    // just 144 data blocks.
    for (int i = 0; i < 144; i++)
        ASSERT_EQ(save(vd, "F" + std::to_string(i), Bytes{(uint8_t)i}), 0) << i;
    int free_blocks = vdrive_bam_blocks_free(vd);
    // The directory's own blocks lie on track 18 and are not part of the 664, so only the data
    // blocks are subtracted.
    EXPECT_EQ(free_blocks, 664 - 144);

    // 1000 bytes need four blocks and 520 are free, so the error here can only come from the
    // missing directory entry. The four blocks must be released again.
    EXPECT_EQ(save(vd, "ONEMORE", pattern_bytes(1000, 1)), 2);
    EXPECT_EQ(take_status(vd), "72,DISK FULL,00,00\r");
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_blocks);
    vdrive_bam_read(vd);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_blocks);
    EXPECT_EQ(load(vd, "F143").data, Bytes{143});
}

TEST_F(VdriveIec, FailedImageWritesAreReported)
{
    ASSERT_EQ(save(vd, "OLD", pattern_bytes(100, 1)), 0);
    int free_blocks = vdrive_bam_blocks_free(vd);
    /* The image file can still be read but no longer be written. */
    zfile_fclose(vd->image->fd);
    vd->image->fd = fopen(dir.file("disk.d64").c_str(), "rb");
    ASSERT_NE(vd->image->fd, nullptr);

    /* A block in the middle of the file. */
    EXPECT_EQ(save(vd, "LONG", pattern_bytes(600, 2)), 2);
    EXPECT_EQ(take_status(vd), "25,WRITE ERROR,17,01\r");
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_blocks);
    /* The last block, written at the close. */
    EXPECT_EQ(save(vd, "SHORT", pattern_bytes(20, 3)), 2);
    EXPECT_EQ(take_status(vd), "25,WRITE ERROR,17,01\r");
    EXPECT_EQ(vdrive_bam_blocks_free(vd), free_blocks);
    EXPECT_EQ(load(vd, "LONG").open_status, 2);
    EXPECT_EQ(load(vd, "OLD").data, pattern_bytes(100, 1));
}

TEST_F(VdriveIec, FileChainThatLoopsOrLeavesTheDiskEnds)
{
    ASSERT_EQ(save(vd, "LOOP", pattern_bytes(600, 1)), 0);
    ASSERT_EQ(save(vd, "AWAY", pattern_bytes(600, 2)), 0);
    /* LOOP: 17/0 -> 17/1 -> 17/2; make 17/1 link back to 17/0.
     * AWAY: 17/3 -> 17/4; make 17/3 link to track 60. */
    uint8_t block[256];
    disk_image_get_sector(vd->image, block, 17, 1);
    block[0] = 17;
    block[1] = 0;
    disk_image_put_sector(vd->image, block, 17, 1);
    // Track 60 does not exist on a 35-track image, so following this link has to fail.
    disk_image_get_sector(vd->image, block, 17, 3);
    block[0] = 60;
    block[1] = 0;
    disk_image_put_sector(vd->image, block, 17, 3);

    ReadResult r = load(vd, "LOOP");
    ASSERT_EQ(r.open_status, 0);
    // A loop has no last block, so the read must be ended by the drive and report end of file
    // together with error 66.
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.end_status, 0x40);
    EXPECT_EQ(take_status(vd).substr(0, 3), "66,");

    r = load(vd, "AWAY");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.end_status, 0x40);
    // The first block is still delivered whole; the bad link is met only when the next block is
    // needed, and its track and sector appear in the status.
    EXPECT_EQ(r.data.size(), 254u);
    EXPECT_EQ(take_status(vd), "66,ILLEGAL TRACK OR SECTOR,60,00\r");
}

TEST(VdriveIecNoImage, OnlyTheCommandChannelWorks)
{
    // Value initialisation leaves the image pointer null, which is the state of a drive with no
    // disk inserted.
    vdrive empty{};
    vdrive_prepare_unit(&empty, 8);
    take_status(&empty);
    EXPECT_EQ(open_name(&empty, "FILE", 0), 2);
    EXPECT_EQ(take_status(&empty), "74,DRIVE NOT READY,18,00\r");
    EXPECT_EQ(open_name(&empty, "$", 0), 2);
    EXPECT_EQ(take_status(&empty), "74,DRIVE NOT READY,18,00\r");
    EXPECT_EQ(open_name(&empty, "FILE", 1), 2);
    EXPECT_EQ(take_status(&empty), "74,DRIVE NOT READY,18,00\r");
    /* The command channel takes its text without an image. */
    EXPECT_EQ(open_name(&empty, "UI", 15), 0);
    // The two characters wait in the channel as unexecuted command text; no flush follows in this
    // test.
    EXPECT_EQ(empty.channels[15].write, 1);
    EXPECT_EQ(empty.channels[15].position, 2);
    // The record is a local variable and does not go through vdrive_private_close here, so the
    // command buffer is released by hand.
    free(empty.channels[15].buffer);
}

TEST_F(VdriveIec, DetachCompletesFileBeingWritten)
{
    // 700 bytes need three blocks, and the last one is only partly full when the drive is closed.
    Bytes data = pattern_bytes(700, 9);
    ASSERT_EQ(open_name(vd, "PENDING", 1), 0);
    for (uint8_t b : data)
        ASSERT_EQ(vdrive_iec_write(vd, b, 1), 0);
    // There is no vdrive_iec_close before this. Closing the drive must write the last block, the
    // directory entry and the BAM itself.
    vdrive_private_close(vd);

    vd = vdrive_private_open(dir.file("disk.d64").c_str(), 0);
    ASSERT_NE(vd, nullptr);
    EXPECT_EQ(load(vd, "PENDING").data, data);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), 664 - 3);
}

TEST_F(VdriveIec, RegisteredWithTheSerialLayer)
{
    ASSERT_EQ(vdrive_iec_attach(9, "CBM Disk Drive"), 0);
    serial_unit *u = serial_get_unit(9);
    ASSERT_NE(u, nullptr);
    // The serial layer calls the drive through these pointers, so the unit must hold exactly the
    // channel functions tested above.
    EXPECT_EQ(u->open_channel, &vdrive_iec_open);
    EXPECT_EQ(u->get_byte, &vdrive_iec_read);
    EXPECT_EQ(u->put_byte, &vdrive_iec_write);
    EXPECT_EQ(u->close_channel, &vdrive_iec_close);
    EXPECT_EQ(u->flush_command, &vdrive_iec_flush);
}

/* The shared test disk: a listing of "TEST DISK" with two programs and
 * 660 blocks free, and both programs read as their block chains hold. */
TEST(VdriveTestDisk, ListsAndLoads)
{
    std::string path = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(path);
    testutil::TempDir dir;
    std::string copy = dir.file("testdisk.d64");
    // The drive works on a copy in a temporary directory, so the shared file stays untouched.
    testutil::write_bytes(copy, testutil::read_bytes(path));

    vdrive *vd = vdrive_private_open(copy.c_str(), 1);
    ASSERT_NE(vd, nullptr);
    ASSERT_NE(vd->image, nullptr);
    EXPECT_EQ(vd->format, VDRIVE_IMAGE_FORMAT_1541);
    EXPECT_EQ(vd->num_tracks, 35);

    std::vector<ListingLine> lines = split_listing(listing(vd));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text.substr(0, 19), "\x12\"TEST DISK       \"");
    // The quoted name takes 19 characters with the reverse code; index 19 is the space before the
    // ID and is not compared.
    EXPECT_EQ(lines[0].text.substr(20, 5), "00 2A");
    EXPECT_EQ(lines[1].number, 3);
    EXPECT_EQ(lines[1].text, "   \"ROMEO & JULIET\"   PRG  ");
    EXPECT_EQ(lines[2].number, 1);
    EXPECT_EQ(lines[2].text, "   \"TEST\"" + std::string(13, ' ') + "PRG  ");
    // The two programs take 3 + 1 blocks, and 664 - 4 = 660.
    EXPECT_EQ(lines[3].number, 660);
    EXPECT_EQ(lines[3].text, "BLOCKS FREE." + std::string(13, ' '));

    // The expected bytes are taken from the copy through RawImage and not through the drive under
    // test.
    RawImage raw(copy, 1541);
    const uint8_t *dirblock = raw.block(18, 1);
    ASSERT_NE(dirblock, nullptr);
    const char *names[] = {"ROMEO & JULIET", "TEST"};
    for (int k = 0; k < 2; k++) {
        // Directory entries are 32 bytes apart, and bytes 3 and 4 of an entry give the first block
        // of its chain.
        const uint8_t *e = dirblock + 32 * k;
        Bytes expected = raw.file(e[3], e[4]);
        ReadResult r = load(vd, names[k]);
        ASSERT_EQ(r.open_status, 0) << names[k];
        EXPECT_EQ(r.data, expected) << names[k];
        ASSERT_GE(r.data.size(), 2u);
        // A PRG file begins with its load address, low byte first: $0801, the usual start of BASIC
        // on the C64.
        EXPECT_EQ(r.data[0], 0x01);
        EXPECT_EQ(r.data[1], 0x08);
    }
    /* The program of three blocks really spans three blocks. */
    EXPECT_GT(load(vd, "ROMEO*").data.size(), 2 * 254u);
    vdrive_private_close(vd);
}

} // namespace
