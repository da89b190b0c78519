/* The DOS command channel of the virtual drive: status lines, the pending
 * status rule and every command on the block formats. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "vdrive_command_fixture.h"

using namespace vdtest;

namespace {

// Builds the status line a command is expected to leave. Numbers have at least two digits, and the
// carriage return belongs to the reply. For scratch results the track field carries the number of
// files.
std::string line(int number, const char *text, int track = 0, int sector = 0)
{
    return testutil::format("%02d,%s,%02d,%02d\r", number, text, track, sector);
}

// The blank before OK is part of the message text, so this line differs from the pattern of the
// others, which have none after the comma.
const std::string OK = "00, OK,00,00\r";

/* A D64 with two files: FILEA (PRG, 300 bytes: 17/0 and 17/1) and FILEB
 * (SEQ, 10 bytes: 17/2). */
struct TwoFiles {
    Disk disk{DISK_IMAGE_TYPE_D64};
    Bytes a = pattern(300, 1);
    Bytes b = pattern(10, 2);
    TwoFiles()
    {
        EXPECT_EQ(0, save(disk.vd(), "FILEA", a));
        EXPECT_EQ(0, save(disk.vd(), "FILEB,S,W", b, 2));
        // The first error stays until a 00 is set, so the status is cleared here. Otherwise a
        // message left from making the disk could hide the one a test expects.
        vdrive_command_put_status(disk.vd(), 0, 0, 0);
    }
};

} // namespace

// Numbers without a row, such as 4, 35 and 99, must give the fallback text instead of a null
// pointer. The row with number -1 ends the table and is not counted, so adding a message means
// changing the 36 here.
TEST(VdriveCommandTable, TextsOfTheTable)
{
    struct Case {
        int number;
        const char *text;
    } cases[] = {{0, " OK"},
                 {1, "FILES SCRATCHED"},
                 {26, "WRITE PROTECT ON"},
                 {32, "SYNTAX ERROR"},
                 {50, "RECORD NOT PRESENT"},
                 {62, "FILE NOT FOUND"},
                 {66, "ILLEGAL TRACK OR SECTOR"},
                 {73, "VIRTUAL DRIVE EMULATION V2.2"},
                 {81, "PERMISSION DENIED"},
                 {4, "UNKNOWN ERROR NUMBER"},
                 {35, "UNKNOWN ERROR NUMBER"},
                 {99, "UNKNOWN ERROR NUMBER"}};
    for (const Case &c : cases)
        EXPECT_STREQ(c.text, vdrive_command_errortext(c.number)) << c.number;
    int rows = 0;
    while (vdrive_command_error_table[rows].number != -1)
        rows++;
    EXPECT_EQ(36, rows);
}

TEST(VdriveCommandStatus, LineFormatAndLength)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive *vd = disk.vd();
    vdrive_command_put_status(vd, 62, 18, 1);
    EXPECT_EQ(line(62, "FILE NOT FOUND", 18, 1), reply(vd));
    // The length is the index of the last byte, not the number of bytes: "62,FILE NOT FOUND,18,01"
    // has 23 characters, and the carriage return is at index 23.
    EXPECT_EQ(23, vd->channels[15].length);
    EXPECT_EQ(0, vd->channels[15].position);
    vdrive_command_put_status(vd, 0, 0, 0);
    EXPECT_EQ(OK, reply(vd));
}

// The pending error is shared by all drives. While one stands, further errors are dropped,
// whichever unit they come from, and reading the text with reply() does not clear it. A 00 set on
// any drive does.
TEST(VdriveCommandStatus, FirstErrorStandsUntilOkOnAnyDrive)
{
    Disk d8(DISK_IMAGE_TYPE_D64);
    Disk d9(DISK_IMAGE_TYPE_D64);
    vdrive *a = d8.vd(), *b = d9.vd();

    vdrive_command_execute(a, (const uint8_t *)"S:NOSUCH", 8);
    vdrive_command_execute(a, (const uint8_t *)"X", 1);
    EXPECT_EQ(line(62, "FILE NOT FOUND"), reply(a));
    /* The pending error belongs to all drives: unit 9's error is lost. */
    vdrive_command_execute(b, (const uint8_t *)"X", 1);
    EXPECT_EQ(OK, reply(b));
    /* A 00 on the other drive clears it for both. */
    vdrive_command_put_status(b, 0, 0, 0);
    vdrive_command_execute(a, (const uint8_t *)"X", 1);
    EXPECT_EQ(line(31, "SYNTAX ERROR"), reply(a));
}

// The power-on message of one unit must not count as an error that blocks the next unit. The
// second unit still has to show its own 73 and carry out a command at once, although nobody has
// read either message.
TEST(VdriveCommandStatus, UnitPreparedWhileThePowerOnMessageIsPendingShowsItsOwnAndExecutes)
{
    vdrive *a = (vdrive *)xcalloc(1, sizeof(vdrive));
    vdrive *b = (vdrive *)xcalloc(1, sizeof(vdrive));
    vdrive_prepare_unit(a, 8);
    EXPECT_EQ(line(73, "VIRTUAL DRIVE EMULATION V2.2"), reply(a));
    vdrive_prepare_unit(b, 9);
    EXPECT_EQ(line(73, "VIRTUAL DRIVE EMULATION V2.2"), reply(b));
    /* The command sent to the later unit is executed at once. */
    b->channels[2].mode = VDRIVE_MODE_BUFFER;
    for (char c : std::string("I"))
        vdrive_iec_write(b, (uint8_t)c, 15);
    vdrive_iec_flush(b, 15);
    EXPECT_EQ(VDRIVE_MODE_FREE, b->channels[2].mode);
    EXPECT_EQ(OK, reply(b));
    // These units were allocated directly and have no image, so their buffers are released by
    // hand. Pointers that were not set are null from xcalloc, which free() accepts.
    for (vdrive *v : {a, b}) {
        for (vdrive_channel &c : v->channels) {
            free(c.buffer);
            free(c.entry);
        }
        free(v->side_sectors);
        free(v);
    }
}

// The disk is created inside the logged function, so the checks for absent lines also cover
// whatever setting it up reports. An unknown command gives two lines, one with its text and one
// with the error.
TEST(VdriveCommandStatus, LogsErrorsButNotOkOrPowerOn)
{
    std::string text = logged([] {
        Disk disk(DISK_IMAGE_TYPE_D64);
        command(disk.vd(), "S:NOSUCH");
        command(disk.vd(), "Q:X");
        vdrive_command_put_status(disk.vd(), 73, 0, 0);
    });
    EXPECT_NE(std::string::npos, text.find("ERR = 62, FILE NOT FOUND, 00, 00")) << text;
    EXPECT_NE(std::string::npos, text.find("Wrong command `Q:X'.")) << text;
    EXPECT_NE(std::string::npos, text.find("ERR = 31, SYNTAX ERROR, 00, 00")) << text;
    EXPECT_EQ(std::string::npos, text.find("ERR = 00")) << text;
    EXPECT_EQ(std::string::npos, text.find("ERR = 73")) << text;
}

// One reply per command text. The cases fix which check wins when several could apply, and how far
// a command may be shortened: S without a name is 34, while C, R and N without one are 30. B-A on
// the used block 17/0 reports 17,03, the next free block after the three of the two files. 129
// characters are too long whatever they start with.
TEST(VdriveCommandExecute, TableOfReplies)
{
    struct Case {
        // A string object and not a C string, because the binary commands contain zero bytes.
        // Those cases give their length explicitly, as the text would otherwise end at the first
        // zero.
        std::string text;
        std::string expect;
    } cases[] = {
        {"I", OK},
        {"V", OK},
        {"X", line(31, "SYNTAX ERROR")},
        {"B", line(31, "SYNTAX ERROR")},
        {"B-X:1", line(31, "SYNTAX ERROR")},
        {"M", line(31, "SYNTAX ERROR")},
        {std::string("M-W\x00\x05\x01\x00", 7), line(30, "SYNTAX ERROR")},
        {std::string("M-E\x00\x05", 5), line(30, "SYNTAX ERROR")},
        {"C", line(30, "SYNTAX ERROR")},
        {"C:NEW", line(30, "SYNTAX ERROR")},
        {"R:NEW", line(30, "SYNTAX ERROR")},
        {"RNEW=FILEA", line(30, "SYNTAX ERROR")},
        {"N", line(30, "SYNTAX ERROR")},
        {"N:", line(30, "SYNTAX ERROR")},
        {"N0:\r", line(30, "SYNTAX ERROR")},
        {"S", line(34, "SYNTAX ERROR")},
        {"S:", line(34, "SYNTAX ERROR")},
        {"S:NOSUCH", line(62, "FILE NOT FOUND")},
        {"S0:FILEB", line(1, "FILES SCRATCHED", 1, 0)},
        {"R:NEW=NOSUCH", line(62, "FILE NOT FOUND")},
        {"R:FILEB=FILEA", line(63, "FILE EXISTS")},
        {"R0:FILEX=FILEA", OK},
        {"C:NEW=NOSUCH", line(62, "FILE NOT FOUND")},
        {"C:FILEB=FILEA", line(63, "FILE EXISTS")},
        {"C0:NEW=FILEA", OK},
        {"UI+", OK},
        {"UI-", OK},
        {"UI", line(73, "VIRTUAL DRIVE EMULATION V2.2")},
        {"U9", line(73, "VIRTUAL DRIVE EMULATION V2.2")},
        {"UJ", line(73, "VIRTUAL DRIVE EMULATION V2.2")},
        {"U:", line(73, "VIRTUAL DRIVE EMULATION V2.2")},
        {"U0", OK},
        {"UX", line(74, "DRIVE NOT READY")},
        {"P", line(50, "RECORD NOT PRESENT")},
        {std::string("P\x02\x01\x00\x01", 5), line(70, "NO CHANNEL")},
        {std::string("P\x62\x01\x00\x01", 5), line(70, "NO CHANNEL")},
        {"B-P:5,0", line(70, "NO CHANNEL")},
        {"B-P:16,0", line(70, "NO CHANNEL")},
        {"B-R:5,0,18,0", line(70, "NO CHANNEL")},
        {"B-R", OK}, /* no numbers: logged and ignored */
        {"B-A:0,17,5", OK},
        {"B-A:0,17,0", line(65, "NO BLOCK", 17, 3)},
        {"B-A:0,36,0", line(66, "ILLEGAL TRACK OR SECTOR")},
        {"B-A:0,17,21", line(66, "ILLEGAL TRACK OR SECTOR")},
        {"B-F:0,0,0", line(66, "ILLEGAL TRACK OR SECTOR")},
        {"B-A:0,17,5,1X", line(30, "SYNTAX ERROR")},
        {"B-F 0 17 0", OK},
        {"I\r", OK},
        {std::string(129, 'I'), line(32, "SYNTAX ERROR")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new disk for each case, since many of the commands rename, scratch or allocate, and a
        // later case must not depend on an earlier one.
        TwoFiles f;
        EXPECT_EQ(c.expect, command(f.disk.vd(), c.text));
    }
}

/* As the C64 sends them: OPEN 15,8,15,"..." and PRINT#15, then INPUT#15. */
TEST(VdriveCommandExecute, ThroughTheCommandChannel)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    // Reads channel 15 until a status other than 0. The byte that comes with end of file is not
    // part of the text, so it is dropped. The limit of 300 keeps a channel that does not end from
    // hanging the test.
    auto read_reply = [vd]() {
        std::string text;
        uint8_t b = 0;
        for (int i = 0; i < 300; i++) {
            int st = vdrive_iec_read(vd, &b, 15);
            if (st != 0) {
                EXPECT_EQ(0x40, st);
                break;
            }
            text += (char)b;
        }
        return text;
    };
    ASSERT_EQ(0, vdrive_iec_open(vd, "S0:FILEA", 8, 15));
    vdrive_iec_flush(vd, 15);
    EXPECT_EQ(line(1, "FILES SCRATCHED", 1, 0), read_reply());
    // Reading a status to its end sets it back to 00, so a second read gives OK without another
    // command.
    EXPECT_EQ(OK, read_reply());

    // The carriage return that PRINT# adds must not become part of the last name. If it did, the
    // source FILEB would not be found.
    for (char c : std::string("R:COPY=FILEB\r"))
        ASSERT_EQ(0, vdrive_iec_write(vd, (uint8_t)c, 15));
    vdrive_iec_flush(vd, 15);
    EXPECT_EQ(OK, read_reply());
    // The same command without the carriage return. FILEB no longer exists under that name, so the
    // answer 63 also shows that the new name is checked before the source is looked for.
    for (char c : std::string("R:COPY=FILEB"))
        ASSERT_EQ(0, vdrive_iec_write(vd, (uint8_t)c, 15));
    vdrive_iec_flush(vd, 15);
    EXPECT_EQ(line(63, "FILE EXISTS"), read_reply());
    EXPECT_EQ(0, vdrive_iec_close(vd, 15));
    Bytes got;
    ASSERT_TRUE(load(vd, "COPY", got));
    EXPECT_EQ(f.b, got);
}

// A command of length 0 succeeds but leaves even a pending error in place, so an empty PRINT#
// cannot wipe a message that was not read yet.
TEST(VdriveCommandExecute, EmptyTextChangesNothing)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive_command_put_status(disk.vd(), 62, 0, 0);
    EXPECT_EQ(0, vdrive_command_execute(disk.vd(), (const uint8_t *)"", 0));
    EXPECT_EQ(line(62, "FILE NOT FOUND"), reply(disk.vd()));
}

// Four files of 300 bytes take two blocks each, since a block holds 254 bytes of data, which gives
// 8 blocks in use. Scratching the three names with A returns 6 of them, and the status reports the
// 3 files in its track field.
TEST(VdriveCommandScratch, WildcardCountsEntriesAndFreesBlocks)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive *vd = disk.vd();
    for (const char *name : {"A1", "AB", "ALPHA", "B"})
        ASSERT_EQ(0, save(vd, name, pattern(300, name[1])));
    EXPECT_EQ(664 - 8, listing(vd).blocks_free);

    EXPECT_EQ(line(1, "FILES SCRATCHED", 3, 0), command(vd, "S:A*"));
    Listing l = listing(vd);
    ASSERT_EQ(1u, l.files.size());
    EXPECT_NE(std::string::npos, l.files[0].find("\"B\""));
    EXPECT_EQ(664 - 2, l.blocks_free);
    /* The entries are free on the disk, not only in memory. */
    Bytes dir = disk.sector(18, 1);
    // Directory entries are 32 bytes apart with the file type at offset 2, and a type of 0 marks
    // an entry as free.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(0, dir[32 * k + 2]) << k;
    Bytes ignored;
    EXPECT_FALSE(load(vd, "A1", ignored));
    // The failed load has left its own 62. It is cleared so that the next 62 can only be the
    // answer of the scratch command.
    vdrive_command_put_status(vd, 0, 0, 0);
    EXPECT_EQ(line(62, "FILE NOT FOUND"), command(vd, "S:A*"));
}

// A question mark stands for exactly one character. Of the four files only AB and AC go, so ABC
// and BC are the two that remain.
TEST(VdriveCommandScratch, QuestionMarkAndTypeOptionsOnlyOnePattern)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive *vd = disk.vd();
    for (const char *name : {"AB", "AC", "ABC", "BC"})
        ASSERT_EQ(0, save(vd, name, pattern(20, 1)));
    /* A? matches AB and AC, not ABC; text after ',' is options, so BC stays. */
    EXPECT_EQ(line(1, "FILES SCRATCHED", 2, 0), command(vd, "S:A?,BC"));
    EXPECT_EQ(2u, listing(vd).files.size());
}

/* A disk holding AXYZ, "A*" and OTHER in this order: the name "A*" is
 * made by patching the entry of "AQ", since opening "A*" for writing would
 * match AXYZ. */
struct StarName {
    Disk disk{DISK_IMAGE_TYPE_D64};
    StarName()
    {
        for (const char *name : {"AXYZ", "AQ", "OTHER"})
            EXPECT_EQ(0, save(disk.vd(), name, pattern(20, name[1])));
        Bytes dir = disk.sector(18, 1);
        // The name starts at offset 5 of an entry, so byte 32 + 5 + 1 is the second letter of the
        // second entry. Checking for Q first makes sure that the patch hits the intended name and
        // not some other byte of the directory.
        EXPECT_EQ('Q', dir[32 + 5 + 1]);
        dir[32 + 5 + 1] = '*';
        disk.put_sector(18, 1, dir);
        vdrive_command_put_status(disk.vd(), 0, 0, 0);
    }
    // Returns the names in directory order with their quotes. The last quote of the line is
    // searched from the end, so the text between the two is taken whole.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const std::string &t : listing(disk.vd()).files)
            out.push_back(t.substr(t.find('"'), t.rfind('"') - t.find('"') + 1));
        return out;
    }
};

// The pattern A? matches just the two-character name "A*". If the scratch then searched by the
// name it had found, the star would act as a wildcard and hit AXYZ, the earlier entry. Three files
// of one block each less one leave 664 - 2 blocks free.
TEST(VdriveCommandScratch, ScratchesTheEntryFoundNotWhatItsNameMatches)
{
    StarName d;
    EXPECT_EQ(line(1, "FILES SCRATCHED", 1, 0), command(d.disk.vd(), "S:A?"));
    EXPECT_EQ((std::vector<std::string>{"\"AXYZ\"", "\"OTHER\""}), d.names());
    EXPECT_EQ(664 - 2, listing(d.disk.vd()).blocks_free);
}

// Replacing with @ must also work on the entry that was found. The new file takes over the second
// place in the directory under the name given, A?, while AXYZ keeps its contents, which are seeded
// with its second letter X. The validate run confirms that the chains and the BAM still agree.
TEST(VdriveCommandScratch, SaveWithAtReplacesTheEntryFound)
{
    StarName d;
    Bytes data = pattern(30, 9), got;
    EXPECT_EQ(0, save(d.disk.vd(), "@:A?", data));
    EXPECT_EQ((std::vector<std::string>{"\"AXYZ\"", "\"A?\"", "\"OTHER\""}), d.names());
    ASSERT_TRUE(load(d.disk.vd(), "AXYZ", got));
    EXPECT_EQ(pattern(20, 'X'), got);
    ASSERT_TRUE(load(d.disk.vd(), "A?", got));
    EXPECT_EQ(data, got);
    EXPECT_EQ(OK, command(d.disk.vd(), "V"));
    EXPECT_EQ(664 - 3, listing(d.disk.vd()).blocks_free);
}

TEST(VdriveCommandRename, NewNameTypeOptionAndContents)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    EXPECT_EQ(OK, command(vd, "R0:NEW NAME=FILEA"));
    Bytes got;
    ASSERT_TRUE(load(vd, "NEW NAME", got));
    EXPECT_EQ(f.a, got);
    // Cleared so that the status is known before a load that has to fail, and again after it,
    // because its error would hide the reply to the next rename.
    vdrive_command_put_status(vd, 0, 0, 0);
    EXPECT_FALSE(load(vd, "FILEA", got));
    vdrive_command_put_status(vd, 0, 0, 0);

    // An option after the new name changes the file type along with the name, here from PRG to
    // USR. A star before the type in the listing would mean a file that was not closed, so the
    // closed flag has to survive the change.
    EXPECT_EQ(OK, command(vd, "R:DATA,U=NEW NAME"));
    Listing l = listing(vd);
    bool seen = false;
    for (const std::string &t : l.files) {
        if (t.find("\"DATA\"") != std::string::npos) {
            seen = true;
            /* The type changed and the file stays closed. */
            EXPECT_NE(std::string::npos, t.find(" USR")) << t;
            EXPECT_EQ(std::string::npos, t.find("*USR")) << t;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(OK, command(vd, "V"));
    EXPECT_EQ(2u, listing(vd).files.size());
}

// The sources are joined in the order given, and a drive number before a later source is accepted.
// 300 + 10 bytes still fit in two blocks, so with the three blocks of the originals 5 are in use.
// The copy is a PRG file although the second source is SEQ.
TEST(VdriveCommandCopy, ConcatenatesSourcesIntoANewFile)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    EXPECT_EQ(OK, command(vd, "C:BOTH=FILEA,0:FILEB"));
    Bytes got, want = f.a;
    want.insert(want.end(), f.b.begin(), f.b.end());
    ASSERT_TRUE(load(vd, "BOTH", got));
    EXPECT_EQ(want, got);
    Listing l = listing(vd);
    ASSERT_EQ(3u, l.files.size());
    EXPECT_NE(std::string::npos, l.files[2].find("\"BOTH\"") );
    EXPECT_NE(std::string::npos, l.files[2].find(" PRG"));
    EXPECT_EQ(2, l.blocks[2]);
    EXPECT_EQ(664 - 5, l.blocks_free);
}

TEST(VdriveCommandCopy, FullDiskIsDiskFull)
{
    /* FILEA needs a second block while copying; FILEB's one block is
     * written at the close, which must not pass for success either. */
    for (const char *text : {"C:NEW=FILEA", "C:NEW=FILEB"}) {
        SCOPED_TRACE(text);
        TwoFiles f;
        vdrive *vd = f.disk.vd();
        // Marks every sector of the 35 tracks as used in memory. The return value is ignored
        // because the blocks of the two files are in use already.
        for (unsigned int t = 1; t <= 35; t++)
            for (int s = 0; s < vdrive_sectors_per_track(vd->format, t); s++)
                vdrive_bam_allocate_sector(vd->format, vd->bam, t, (unsigned int)s);
        EXPECT_EQ(line(72, "DISK FULL"), command(vd, text));
        EXPECT_EQ(2u, listing(vd).files.size());
    }
}

TEST(VdriveCommandCopy, FailedCopyLeavesNoFile)
{
    /* A missing first or later source: the destination, written in part or
     * not at all, gets no entry and gives its blocks back. */
    for (const char *text : {"C:NEW=MISSING", "C:NEW=FILEA,MISSING"}) {
        SCOPED_TRACE(text);
        TwoFiles f;
        vdrive *vd = f.disk.vd();
        EXPECT_EQ(line(62, "FILE NOT FOUND"), command(vd, text));
        EXPECT_EQ(2u, listing(vd).files.size());
        EXPECT_EQ(664 - 3, listing(vd).blocks_free);
        // Using the same destination name again proves that the failed copy left nothing behind: a
        // leftover entry would answer 63, FILE EXISTS.
        EXPECT_EQ(OK, command(vd, "C:NEW=FILEB"));
    }
}

// The listing header is the reverse-video code, the name padded to 16 characters in quotes, the ID
// and the DOS type. A missing or short ID is filled with blanks, so NOID shows four spaces: one
// separator, two for the ID and one more separator. An empty name is allowed as long as something
// follows the colon, as in N:,QQ.
TEST(VdriveCommandFormat, NameAndIdInTheHeader)
{
    struct Case {
        std::string text;
        std::string header;
    } cases[] = {
        {"N:MERO TEST,XY", "\x12\"MERO TEST       \" XY 2A"},
        {"N0:NOID", "\x12\"NOID            \"    2A"},
        {"N:ONE,Z", "\x12\"ONE             \" Z  2A"},
        {"N:,QQ", "\x12\"                \" QQ 2A"},
        {"N:A VERY LONG DISK NAME,LG", "\x12\"A VERY LONG DISK\" LG 2A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Disk disk(DISK_IMAGE_TYPE_D64, c.text);
        Listing l = listing(disk.vd());
        EXPECT_EQ(c.header, l.header);
        EXPECT_EQ(664, l.blocks_free);
        EXPECT_TRUE(l.files.empty());
    }
}

// Formatting destroys the disk, so a command without a name must be refused before anything is
// written. It is tried both by calling the format function directly and through the command text;
// header, files and free blocks must be unchanged afterwards.
TEST(VdriveCommandFormat, NothingAfterTheColonLeavesTheDiskAlone)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    Listing before = listing(vd);
    ASSERT_EQ(2u, before.files.size());
    EXPECT_EQ(CBMDOS_IPE_SYNTAX, vdrive_command_format(vd, ""));
    EXPECT_EQ(line(30, "SYNTAX ERROR"), command(vd, "N:"));
    Listing after = listing(vd);
    EXPECT_EQ(before.header, after.header);
    EXPECT_EQ(before.files, after.files);
    EXPECT_EQ(before.blocks_free, after.blocks_free);
}

TEST(VdriveCommandFormat, ReformatEmptiesTheDirectory)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    EXPECT_EQ(OK, command(vd, "N:AGAIN,NW"));
    Listing l = listing(vd);
    EXPECT_TRUE(l.files.empty());
    EXPECT_EQ(664, l.blocks_free);
    Bytes dir = f.disk.sector(18, 1);
    // A link of track 0 ends the directory chain, so any further directory blocks the old disk
    // used are no longer reached.
    EXPECT_EQ(0, dir[0]);
    EXPECT_EQ(0xff, dir[1]);
}

/* Each block format: format, blocks free, write, validate, scratch, and the
 * limits of the block commands. */
TEST(VdriveCommandFormats, FormatWriteValidateScratch)
{
    struct Case {
        int type;
        int blocks_free;
        const char *dos;
        const char *last_block;   /* exists */
        const char *beyond_block; /* does not */
    } cases[] = {
        {DISK_IMAGE_TYPE_D64, 664, "2A", "B-A:0,35,16", "B-A:0,35,17"},
        {DISK_IMAGE_TYPE_D67, 670, "  ", "B-A:0,35,16", "B-A:0,35,17"},
        {DISK_IMAGE_TYPE_D71, 1328, "2A", "B-A:0,70,16", "B-A:0,71,0"},
        {DISK_IMAGE_TYPE_D81, 3160, "3D", "B-A:0,80,39", "B-A:0,80,40"},
        {DISK_IMAGE_TYPE_D80, 2052, "2C", "B-A:0,77,22", "B-A:0,77,23"},
        {DISK_IMAGE_TYPE_D82, 4133, "2C", "B-A:0,154,22", "B-A:0,155,0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Disk disk(c.type, "N:FORMAT TEST,FT");
        vdrive *vd = disk.vd();
        Listing l = listing(vd);
        EXPECT_EQ(std::string("\x12\"FORMAT TEST     \" FT ") + c.dos, l.header);
        EXPECT_EQ(c.blocks_free, l.blocks_free);

        // 600 bytes make 254 + 254 + 92, so three blocks on any of the formats.
        Bytes data = pattern(600, 3), got;
        ASSERT_EQ(0, save(vd, "THREE BLOCKS", data));
        ASSERT_TRUE(load(vd, "THREE BLOCKS", got));
        EXPECT_EQ(data, got);
        EXPECT_EQ(c.blocks_free - 3, listing(vd).blocks_free);

        EXPECT_EQ(OK, command(vd, "V"));
        EXPECT_EQ(c.blocks_free - 3, listing(vd).blocks_free);
        /* The BAM on the disk agrees after a re-read. */
        EXPECT_EQ(OK, command(vd, "I"));
        EXPECT_EQ(c.blocks_free - 3, listing(vd).blocks_free);

        EXPECT_EQ(OK, command(vd, c.last_block));
        EXPECT_EQ(line(66, "ILLEGAL TRACK OR SECTOR"), command(vd, c.beyond_block));
        // Validate rebuilds the BAM from the files, and no file owns the block just allocated.
        // Without this step the last count of free blocks would be one short.
        EXPECT_EQ(OK, command(vd, "V")); /* drops the B-A made in memory */

        EXPECT_EQ(line(1, "FILES SCRATCHED", 1, 0), command(vd, "S:*"));
        EXPECT_EQ(c.blocks_free, listing(vd).blocks_free);
    }
}

// Bit 7 of the type byte says that a file was closed: 0x82 is a finished PRG, 0x02 one whose
// writing was cut off. Validate must remove such an entry on the disk itself and return its
// blocks, here the two of FILEA, leaving only the single block of FILEB in use.
TEST(VdriveCommandValidate, UnclosedFileIsDroppedAndItsBlocksFreed)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    Bytes dir = f.disk.sector(18, 1);
    ASSERT_EQ(0x82, dir[2]);
    dir[2] = 0x02; /* FILEA, never closed */
    f.disk.put_sector(18, 1, dir);
    EXPECT_EQ(OK, command(vd, "V"));
    EXPECT_EQ(0, f.disk.sector(18, 1)[2]);
    Listing l = listing(vd);
    ASSERT_EQ(1u, l.files.size());
    EXPECT_EQ(664 - 1, l.blocks_free);
}

TEST(VdriveCommandValidate, CrossLinkedChainRestoresTheBam)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    /* FILEB's block links into FILEA's first block. */
    Bytes block = f.disk.sector(17, 2);
    // The first two bytes of a block are the track and sector of the next one. This was the last
    // block of FILEB; now it continues at 17/0.
    block[0] = 17;
    block[1] = 0;
    f.disk.put_sector(17, 2, block);
    // Validate takes the blocks of FILEA first and then fails when FILEB leads back to 17/0. Its
    // half-built BAM must not stay in memory, since blocks of files it had not reached would look
    // free and could be overwritten.
    Bytes bam_before(vd->bam, vd->bam + VDRIVE_BAM_SIZE);
    EXPECT_EQ(line(65, "NO BLOCK", 17, 0), command(vd, "V"));
    EXPECT_EQ(bam_before, Bytes(vd->bam, vd->bam + VDRIVE_BAM_SIZE));
}

// Each command that would change the disk must answer 26 on an image opened read-only, and the
// file must still load with its old contents.
TEST(VdriveCommandReadOnly, EveryWritingCommandIsWriteProtectOn)
{
    const std::string wp = line(26, "WRITE PROTECT ON");
    for (const char *text : {"S:FILEA", "R:X=FILEA", "N:X,YY", "V", "C:X=FILEA", "B-W:2,0,17,0"}) {
        SCOPED_TRACE(text);
        TwoFiles f;
        f.disk.reopen(1);
        vdrive *vd = f.disk.vd();
        // Opens a direct-access buffer on channel 2. The B-W case needs it, as without an open
        // channel it could be refused with 70 before write protection matters.
        ASSERT_EQ(0, vdrive_iec_open(vd, "#", 1, 2));
        EXPECT_EQ(wp, command(vd, text));
        vdrive_iec_close(vd, 2);
        Bytes got;
        ASSERT_TRUE(load(vd, "FILEA", got));
        EXPECT_EQ(f.a, got);
    }
}

TEST(VdriveCommandNoImage, DiskCommandsAreDriveNotReady)
{
    const std::string nr = line(74, "DRIVE NOT READY");
    struct Case {
        const char *text;
        std::string expect;
    } cases[] = {{"S:X", nr},       {"V", nr},     {"N:X,YY", nr},       {"C:A=B", nr},
                 {"R:A=B", nr},     {"I", OK},     {"B-R:2,0,18,0", nr}, {"U1:2,0,18,0", nr},
                 {"B-A:0,17,0", nr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vdrive *vd = (vdrive *)xcalloc(1, sizeof(vdrive));
        vdrive_prepare_unit(vd, 10);
        // Preparing the unit leaves the power-on message, which is replaced here by 00 to give
        // each case the same start.
        vdrive_command_put_status(vd, 0, 0, 0);
        EXPECT_EQ(c.expect, command(vd, c.text));
        for (vdrive_channel &ch : vd->channels) {
            free(ch.buffer);
            free(ch.entry);
        }
        free(vd);
    }
}

// Moves data between a buffer channel and the disk in both directions. Filling the buffer takes
// 256 writes on channel 2, U2 stores it as a block, and U1 or B-R loads one and puts the pointer
// back to the start. The commands accept commas, blanks or a # before the channel number.
TEST(VdriveCommandBlocks, WriteReadAndBufferPointer)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive *vd = disk.vd();
    ASSERT_EQ(0, vdrive_iec_open(vd, "#", 1, 2));
    Bytes data = pattern(256, 9);
    for (uint8_t b : data)
        ASSERT_EQ(0, vdrive_iec_write(vd, b, 2));
    EXPECT_EQ(OK, command(vd, "U2:2,0,17,3"));
    EXPECT_EQ(data, disk.sector(17, 3));

    Bytes other = pattern(256, 4);
    disk.put_sector(20, 7, other);
    EXPECT_EQ(OK, command(vd, "U1 2 0 20 7"));
    uint8_t b = 0;
    EXPECT_EQ(0, vdrive_iec_read(vd, &b, 2));
    EXPECT_EQ(other[0], b);
    EXPECT_EQ(OK, command(vd, "B-P:2,100"));
    // The pointer was at 1 after the previous read, so getting byte 100 shows that B-P moved it.
    EXPECT_EQ(0, vdrive_iec_read(vd, &b, 2));
    EXPECT_EQ(other[100], b);

    EXPECT_EQ(OK, command(vd, "B-R:#2,0,17,3"));
    Bytes got;
    // All 256 bytes are delivered, including the first, each with status 0. End of file is
    // reported only by the read after them.
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(0, vdrive_iec_read(vd, &b, 2));
        got.push_back(b);
    }
    EXPECT_EQ(data, got);
    EXPECT_EQ(0x40, vdrive_iec_read(vd, &b, 2) & 0x40);

    // The two ways to miss the disk: a track that a 35-track image does not have, and sector 21 on
    // a track whose sectors end at 20.
    EXPECT_EQ(line(66, "ILLEGAL TRACK OR SECTOR"), command(vd, "B-R:2,0,43,0"));
    EXPECT_EQ(line(66, "ILLEGAL TRACK OR SECTOR"), command(vd, "B-R:2,0,1,21"));
    /* Block commands change the BAM only in memory. */
    Bytes bam = disk.sector(18, 0);
    EXPECT_EQ(OK, command(vd, "B-A:0,1,0"));
    EXPECT_EQ(bam, disk.sector(18, 0));
    vdrive_iec_close(vd, 2);
}

TEST(VdriveCommandBlocks, ReadErrorOfTheImageIsTheStatus)
{
    testutil::TempDir tmp;
    std::string path = tmp.file("errors.d64");
    {
        Disk disk(DISK_IMAGE_TYPE_D64, "N:ERRORS,ER", "errors.d64");
        // The disk is closed first so that the image file is complete and no longer in use when it
        // is read back.
        disk.close();
        Bytes image = testutil::read_bytes(disk.path());
        ASSERT_EQ(174848u, image.size());
        // An image of 683 blocks may carry one extra byte per block after its data, with 1 meaning
        // no error. Index 337 is track 17 sector 1, because tracks 1-16 have 21 sectors each: 16 *
        // 21 + 1 = 337.
        Bytes errors(683, 1);
        errors[337] = 5; /* the block of track 17 sector 1: checksum error */
        image.insert(image.end(), errors.begin(), errors.end());
        testutil::write_bytes(path, image);
    }
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    ASSERT_NE(nullptr, vd);
    vdrive_command_put_status(vd, 0, 0, 0);
    ASSERT_EQ(0, vdrive_iec_open(vd, "#", 1, 3));
    // The neighbouring block has code 1 and reads normally, so the error belongs to the one block
    // and not to the whole image.
    EXPECT_EQ(OK, command(vd, "B-R:3,0,17,0"));
    EXPECT_EQ(line(23, "READ ERROR"), command(vd, "B-R:3,0,17,1"));
    vdrive_iec_close(vd, 3);
    vdrive_private_close(vd);
}

// Bad parameters of B-R and B-W end in the log and leave the status at 00. The message shows the
// numbers read up to the fault, with 0 for those not given: the trailing X in the second command
// spoils the list although all four numbers were there.
TEST(VdriveCommandBlocks, InvalidParametersAreLogged)
{
    std::string text = logged([] {
        Disk disk(DISK_IMAGE_TYPE_D64);
        EXPECT_EQ(OK, command(disk.vd(), "B-W"));
        EXPECT_EQ(OK, command(disk.vd(), "B-R:2,0,18,0X"));
    });
    EXPECT_NE(std::string::npos, text.find("B-R/W invalid parameter C:0 D:0 T:0 S:0.")) << text;
    EXPECT_NE(std::string::npos, text.find("B-R/W invalid parameter C:2 D:0 T:18 S:0.")) << text;
}

// M-R takes the address low byte first and then a count, so 00 c0 05 asks for 5 bytes from $C000.
// Without a count, or with one above the limit such as 200, 128 bytes come back. The bytes replace
// the status text on channel 15, and once they have been read the channel returns to 00.
TEST(VdriveCommandMemory, ReadRepliesWithTheBytesThenEndOfFile)
{
    Disk disk(DISK_IMAGE_TYPE_D64);
    vdrive *vd = disk.vd();
    struct Case {
        std::string text;
        size_t count;
        uint8_t value; /* no drive ROM loaded: $55 above $7FFF, 0 below */
    } cases[] = {
        {std::string("M-R\x00\xc0\x05", 6), 5, 0x55},
        {std::string("M-R\x3a\xff\x02", 6), 2, 0x55}, /* a ':' byte is an address byte */
        {std::string("M-R\x00\x10\x03", 6), 3, 0x00},
        {std::string("M-R\x00\xc0", 5), 128, 0x55},
        {std::string("M-R\x00\x80\xc8", 6), 128, 0x55},
        {std::string("M-R", 3), 128, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // The length is passed separately because the commands contain zero bytes.
        EXPECT_EQ(4, vdrive_command_execute(vd, (const uint8_t *)c.text.data(), (unsigned int)c.text.size()));
        EXPECT_EQ(std::string(c.count, (char)c.value), reply(vd));
        std::string got;
        uint8_t b = 0;
        int st = 0;
        // One read more than there are bytes, since end of file comes with the read after the last
        // one.
        for (size_t i = 0; i <= c.count && st == 0; i++) {
            st = vdrive_iec_read(vd, &b, 15);
            if (st == 0)
                got += (char)b;
        }
        EXPECT_EQ(std::string(c.count, (char)c.value), got);
        EXPECT_EQ(0x40, st);
        EXPECT_EQ(OK, reply(vd));
    }
}

/* PRINT#15 as the serial layer delivers it: the bytes, then the flush. */
static void send(vdrive *vd, const std::string &text)
{
    for (char c : text)
        ASSERT_EQ(0, vdrive_iec_write(vd, (uint8_t)c, 15));
    vdrive_iec_flush(vd, 15);
}

// A memory reply waiting on channel 15 is not an error, so it must not block later commands as a
// pending error would. A reply of one byte is the smallest case.
TEST(VdriveCommandMemory, OneByteReplyDoesNotHoldBackTheNextCommand)
{
    TwoFiles f;
    vdrive *vd = f.disk.vd();
    send(vd, std::string("M-R\x00\xc0\x01", 6));
    EXPECT_EQ(std::string(1, '\x55'), reply(vd));
    /* The byte is not read; the next command still runs (its status does
     * not replace the unread reply). */
    send(vd, "S:FILEB");
    Listing l = listing(vd);
    ASSERT_EQ(1u, l.files.size());
    EXPECT_NE(std::string::npos, l.files[0].find("\"FILEA\""));
    EXPECT_EQ(std::string(1, '\x55'), reply(vd));
}

/* ------------------------------------------------------------------------ */
/* Images MERO formats and writes, read by Debian's tools. */

namespace {

struct InteropDisk {
    int type;
    const char *file;
    // Blocks the tool must report free once both files are on the disk: 700 bytes take three
    // blocks and the short text one, hence the 4 subtracted below.
    int blocks_free_after;
};

/* Makes an image with a PRG and a SEQ file through the channel functions. */
void make_interop_image(const InteropDisk &d, const std::string &path, const Bytes &prg, const Bytes &seq)
{
    // Fatal assertions need a function without a return value, which is why the helper gives
    // nothing back and reports through the test result.
    ASSERT_EQ(0, disk_image_create(path.c_str(), d.type));
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    ASSERT_NE(nullptr, vd);
    vdrive_command_put_status(vd, 0, 0, 0);
    EXPECT_EQ(OK, command(vd, "N:MERO DISK,MD"));
    EXPECT_EQ(0, save(vd, "HELLO", prg));
    EXPECT_EQ(0, save(vd, "NOTES,S,W", seq, 2));
    // Closed here so that everything is in the file before another program opens it.
    EXPECT_EQ(0, vdrive_private_close(vd));
}

const InteropDisk interop_disks[] = {{DISK_IMAGE_TYPE_D64, "mero.d64", 664 - 4},
                                     {DISK_IMAGE_TYPE_D71, "mero.d71", 1328 - 4},
                                     {DISK_IMAGE_TYPE_D81, "mero.d81", 3160 - 4}};

/* For each kind of disk: an image written by the channel functions, the
 * tool run on it in its directory (tool_args, then the image's name), and
 * check called with what the tool did. */
void check_tool_on_interop_disks(
    const std::vector<std::string> &tool_args,
    const std::function<void(const InteropDisk &, const testutil::TempDir &, const testutil::RunResult &,
                             const Bytes &prg, const Bytes &seq)> &check)
{
    Bytes prg = pattern(700, 5), seq = bytes_of("SOME TEXT\rON TWO LINES\r");
    for (const InteropDisk &d : interop_disks) {
        SCOPED_TRACE(d.file);
        testutil::TempDir tmp;
        make_interop_image(d, tmp.file(d.file), prg, seq);
        std::vector<std::string> argv = tool_args;
        // The name is relative because the tool runs inside the temporary directory. Files it
        // extracts land there too, where the check looks for them.
        argv.push_back("./" + std::string(d.file));
        testutil::RunResult r = testutil::run(argv, tmp.path());
        // A failing tool ends the whole loop, and its output is added to the message, since the
        // checks below would only see incomplete results.
        ASSERT_EQ(0, r.status) << r.out << r.err;
        check(d, tmp, r, prg, seq);
    }
}

} // namespace

// Lets an independent program read the directory, so an error made in the same way by both the
// writing and the reading side of the drive would still show. The expected text is in small
// letters because unshifted PETSCII letters are shown that way. The test is skipped where the tool
// is not installed.
TEST(VdriveCommandInterop, Cc1541ListsWhatMeroFormattedAndWrote)
{
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 not installed";
    check_tool_on_interop_disks({"cc1541"}, [](const InteropDisk &d, const testutil::TempDir &,
                                               const testutil::RunResult &r, const Bytes &, const Bytes &) {
        EXPECT_NE(std::string::npos, r.out.find("\"mero disk       \" md ")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("3    \"hello\"            prg")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("1    \"notes\"            seq")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(testutil::format("%d blocks free.", d.blocks_free_after))) << r.out;
    });
}

// Goes further than the listing: the files are extracted and compared byte for byte, which also
// tests the block chains and the length of the last block.
TEST(VdriveCommandInterop, CbmconvertExtractsTheFilesMeroWrote)
{
    if (!testutil::have_program("cbmconvert"))
        GTEST_SKIP() << "cbmconvert not installed";
    check_tool_on_interop_disks({"cbmconvert", "-N", "-d", "--"},
                                [](const InteropDisk &, const testutil::TempDir &tmp, const testutil::RunResult &r,
                                   const Bytes &prg, const Bytes &seq) {
                                    EXPECT_EQ(prg, testutil::read_bytes(tmp.file("hello.prg"))) << r.out << r.err;
                                    EXPECT_EQ(seq, testutil::read_bytes(tmp.file("notes.seq"))) << r.out << r.err;
                                });
}
