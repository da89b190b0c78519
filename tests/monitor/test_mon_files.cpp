/* The monitor's files and disk: "save", "load", "bsave" and "bload" with
 * their exact file lengths, labels and their files, recording and playing
 * back commands, blocks of and DOS commands to the disk in unit 8, and
 * "cd". */
#include "monitor/monitor_fixture.h"

#include <unistd.h>

#include <climits>

#include "peripherals/attach.h"
#include "peripherals/diskimage.h"

using namespace montest;

namespace {

// Each test sends monitor command lines through run() and compares the text it returns, then looks
// behind the reply at emulated memory, the BASIC pointers or the host files in the fixture's
// directory. Steps within a test depend on each other: what one command leaves in memory, in the
// label list or on disk is what the next one is checked against. Memory is therefore often cleared
// or marked between a write and the read that must restore it.
class MonitorFiles : public Monitor {
protected:
    // The quotes are for the command line only; replies print the bare path, so expected texts use
    // dir.file() directly.
    std::string quoted(const std::string &name) const { return "\"" + dir.file(name) + "\""; }
};

// Counts up from first and wraps at 256: range(0x80, 256) is 80..ff followed by 00..7f, so each
// value occurs once and a shifted block shows.
std::vector<uint8_t> range(int first, int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++)
        bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

} // namespace

TEST_F(MonitorFiles, SaveAndLoadRoundTripWithExactLengths)
{
    poke(0x1000, range(0, 256));
    // The "Saving file" lines go to stdout and not into the reply, so run() returns an empty
    // string for both saves.
    testing::internal::CaptureStdout();
    // The end address is inclusive: 1000 to 10ff is 256 bytes.
    EXPECT_EQ(run("save " + quoted("a.prg") + " 1000 10ff"), "");
    EXPECT_EQ(run("bsave " + quoted("a.bin") + " 1000 10ff"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Saving file `" + dir.file("a.prg") + "'...\nSaving file `" + dir.file("a.bin") + "'...\n");

    std::vector<uint8_t> prg = testutil::read_bytes(dir.file("a.prg"));
    // Two address bytes and 256 data bytes. The assertion stops the test here because the indexing
    // below needs at least that length.
    ASSERT_EQ(prg.size(), 258u);
    EXPECT_EQ(prg[0], 0x00);
    EXPECT_EQ(prg[1], 0x10);
    EXPECT_EQ(std::vector<uint8_t>(prg.begin() + 2, prg.end()), range(0, 256));
    EXPECT_EQ(testutil::read_bytes(dir.file("a.bin")), range(0, 256));

    // Wipes the source so that the comparison after the load can only pass with bytes from the
    // file.
    std::memset(mem_ram + 0x1000, 0, 0x100);
    // The count in the reply is hexadecimal: 100 is 256 bytes.
    EXPECT_EQ(run("load " + quoted("a.prg")), "Loading " + dir.file("a.prg") + " from 1000\n100 bytes\n");
    EXPECT_EQ(std::vector<uint8_t>(mem_ram + 0x1000, mem_ram + 0x1100), range(0, 256));
    uint16_t start, end;
    mem_get_basic_pointers(&start, &end);
    EXPECT_EQ(start, 0x1000);
    // The end pointer is one past the last loaded byte, $10ff.
    EXPECT_EQ(end, 0x1100);

    EXPECT_EQ(run("bload " + quoted("a.bin") + " 2000"), "Loading " + dir.file("a.bin") + " from 2000\n100 bytes\n");
    EXPECT_EQ(std::vector<uint8_t>(mem_ram + 0x2000, mem_ram + 0x2100), range(0, 256));
    EXPECT_EQ(run("l " + quoted("a.prg") + " 3000"), "Loading " + dir.file("a.prg") + " from 3000\n100 bytes\n");
    // The address given replaces the one in the file, whose two bytes are still skipped: were they
    // loaded as data, $30ff would hold fd.
    EXPECT_EQ(mem_ram[0x30ff], 0xff);
    // A bsave file carries no address, so bload cannot do without one.
    EXPECT_EQ(run("bload " + quoted("a.bin")), "No LOAD address given.\n");
}

TEST_F(MonitorFiles, DumpAndUndumpWriteAndReadAMachineSnapshot)
{
    poke(0x1000, range(0x40, 16));
    EXPECT_EQ(run("dump " + quoted("machine.msf")), "");
    ASSERT_TRUE(testutil::file_exists(dir.file("machine.msf")));
    std::memset(mem_ram + 0x1000, 0, 16);
    EXPECT_EQ(run("undump " + quoted("machine.msf")), "");
    EXPECT_EQ(std::vector<uint8_t>(mem_ram + 0x1000, mem_ram + 0x1010), range(0x40, 16));
}

TEST_F(MonitorFiles, LoadOfABasicProgramGoesToTheStartOfBasic)
{
    testutil::write_bytes(dir.file("basic.prg"), {0x01, 0x08, 0xaa, 0xbb, 0xcc});
    // The end is set to $0803 on purpose: the load has to move it to $0801 + 3 = $0804, so an
    // untouched pointer fails the check below.
    mem_set_basic_pointers(0x0801, 0x0803);
    EXPECT_EQ(run("load " + quoted("basic.prg")), "Loading " + dir.file("basic.prg") + " from 0801\n3 bytes\n");
    EXPECT_EQ(mem_ram[0x0803], 0xcc);
    uint16_t start, end;
    mem_get_basic_pointers(&start, &end);
    EXPECT_EQ(end, 0x0804);
}

TEST_F(MonitorFiles, FileErrorsAreReported)
{
    testing::internal::CaptureStdout();
    // Rows run in order: "al" gives "sl" a label to write, and "stop" after the refused "record"
    // shows that no recording was left open.
    const struct {
        std::string line, output;
    } rows[] = {
        {"load " + quoted("missing.prg"), "Loading " + dir.file("missing.prg") + " failed.\n"},
        {"save " + quoted("x.prg") + " 1000 0fff", "Start address must be below end address.\n"},
        {"save " + quoted("x.prg") + " 1000 8:10ff", "Invalid range.\n"},
        {"save \"" + dir.path() + "/no/such/dir.prg\" 1000 1001",
         "Saving for `" + dir.path() + "/no/such/dir.prg' failed.\n"},
        /* The bytes that cannot be written fail when the file is closed. */
        {"save \"/dev/full\" 1000 1fff", "Saving for `/dev/full' failed.\n"},
        {"al 1000 .x", ""},
        {"sl \"/dev/full\"", "Saving symbol table to `/dev/full'...\nSaving for `/dev/full' failed.\n"},
        {"record \"" + dir.path() + "/no/such/dir\"", "Cannot create `" + dir.path() + "/no/such/dir'.\n"},
        {"stop", "No file is currently being recorded.\n"},
        {"playback " + quoted("missing.mon"), "Playback for `" + dir.file("missing.mon") + "' failed.\n"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(run(r.line), r.output) << r.line;
    testing::internal::GetCapturedStdout();
    // Both rows naming x.prg have a bad range, which must be refused before the file is created.
    EXPECT_FALSE(testutil::file_exists(dir.file("x.prg")));
}

TEST_F(MonitorFiles, AddingAndRemovingLabels)
{
    // One label list lives through all rows. "shl" prints the newest entry first and keeps
    // duplicates, and "dl" removes only the newest entry of a name: after .data at $3000 goes,
    // .data means $2000 again, and a third "dl .data" finds nothing.
    const struct {
        std::string line, output;
    } rows[] = {
        {"al 1000 .start", ""},
        {"al c:2000 .data", ""},
        {"al 1000 .start", ""},
        {"al c:1000 .start", "Warning: label(s) for address $1000 already exist.\n"},
        {"al 1000 .other", "Warning: label(s) for address $1000 already exist.\n"},
        {"al 3000 .data", "Changing address of label .data from $2000 to $3000\n"},
        {"al 1000 .PC", "Error: .PC is a reserved label.\n"},
        {"shl", "$3000 .data\n$1000 .other\n$1000 .start\n$1000 .start\n$2000 .data\n$1000 .start\n"},
        {"m .data .data", ">C:3000  00                                                .\n"},
        {"m .PC .PC", ">C:1000  00                                                .\n"},
        /* Removing a label unlinks exactly its own entries: the newest
         * label of the address stays. */
        {"dl .start", ""},
        {"d 1000 1000", ".C:1000   .other:\n.C:1000   00         BRK\n"},
        {"shl", "$3000 .data\n$1000 .other\n$1000 .start\n$2000 .data\n$1000 .start\n"},
        {"dl .other", ""},
        {"d 1000 1000", ".C:1000   .start:\n.C:1000   00         BRK\n"},
        {"dl .data", ""},
        {"m .data .data", ">C:2000  00                                                .\n"},
        {"dl .data", ""},
        {"dl .data", "Symbol .data not found.\n"},
        {"dl .start", ""},
        {"dl .start", ""},
        {"shl", ""},
        {"d 1000 1000", ".C:1000   00         BRK\n"},
    };
    // The expected dumps and the BRK lines need zeros at these addresses.
    mem_ram[0x1000] = mem_ram[0x2000] = mem_ram[0x3000] = 0;
    // The reserved label .PC stands for the program counter, so "m .PC .PC" must show $1000.
    headless_registers()->pc = 0x1000;
    for (const auto &r : rows)
        EXPECT_EQ(run(r.line), r.output) << r.line;
}

TEST_F(MonitorFiles, SavedLabelsLoadBack)
{
    mem_ram[0x2000] = 0;
    run("al 1000 .start");
    run("al 2000 .data");
    EXPECT_EQ(run("sl " + quoted("labels.mon")), "Saving symbol table to `" + dir.file("labels.mon") + "'...\n");
    // The file is a list of "al" commands, newest label first. Loading runs them from the top, so
    // .start is added last and the listing after "ll" comes out in the opposite order.
    EXPECT_EQ(testutil::read_file(dir.file("labels.mon")), "al C:2000 .data\nal C:1000 .start\n");
    run("dl .start");
    run("dl .data");
    EXPECT_EQ(run("shl"), "");
    EXPECT_EQ(run("ll " + quoted("labels.mon")), "");
    EXPECT_EQ(run("shl"), "$1000 .start\n$2000 .data\n");
    EXPECT_EQ(run("m .data .data"), ">C:2000  00                                                .\n");
}

TEST_F(MonitorFiles, LabelsOfOneBucketAreKeptApart)
{
    EXPECT_EQ(run("al 0000 .zero"), "");
    EXPECT_EQ(run("al 00ff .last"), "");
    // Only the prefix with the address is compared, as the test does not set the byte at $0000.
    EXPECT_EQ(run("m .zero .zero").substr(0, 8), ">C:0000 ");
    EXPECT_EQ(run("m .last .last").substr(0, 8), ">C:00ff ");
    mem_ram[0xff] = 0;
    EXPECT_EQ(run("d 00ff 00ff"), ".C:00ff   .last:\n.C:00ff   00         BRK\n");
}

TEST_F(MonitorFiles, RecordAndPlayback)
{
    poke(0x1000, {0x41});
    const std::string name = dir.file("session.mon");
    EXPECT_EQ(run("record \"" + name + "\""), "");
    EXPECT_EQ(run("record \"" + name + "\""), "Recording already in progress. Use 'stop' to end recording.\n");
    const std::string dump = run("m 1000 1000");
    EXPECT_EQ(run(""), dump); /* the repeat is recorded as what it repeated */
    EXPECT_EQ(run("~ 10"), "+16\n$10\n0020\n00010000\n");
    EXPECT_EQ(run("stop"), "Closed file " + name + ".\n");
    EXPECT_EQ(run("p 1"), "\t1\n");
    // Two "record" commands leave one such line, "stop" is itself in the file, and the "p 1" given
    // after it is not.
    EXPECT_EQ(testutil::read_file(name),
              "record \"" + name + "\"\nm 1000 1000\nm 1000 1000\n~ 10\nstop\n");

    // "stop" ends the playback without a message, so "p 99" must print nothing.
    testutil::write_file(dir.file("play.mon"), "m 1000 1000\n~ 10\nstop\np 99\n");
    EXPECT_EQ(run("pb " + quoted("play.mon")), dump + "+16\n$10\n0020\n00010000\n");
    /* Played lines are not what Enter repeats. */
    EXPECT_EQ(run(""), dump + "+16\n$10\n0020\n00010000\n");
    /* A last line without a newline keeps all its characters. */
    testutil::write_file(dir.file("tail.mon"), "p 12");
    // Numbers are hexadecimal by default: 12 gives 18, while a lost last character would give 1.
    EXPECT_EQ(run("pb " + quoted("tail.mon")), "\t18\n");
}

TEST_F(MonitorFiles, BlocksOfTheDiskInUnitEight)
{
    EXPECT_EQ(run("br 12 0"), "No disk attached\n");
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(disk_image_create(image.c_str(), DISK_IMAGE_TYPE_D64), 0);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);

    /* "@" hands its text to the drive's command channel. */
    EXPECT_EQ(run("@N:HELLO,42"), "");
    // Track 12 is hexadecimal, thus 18, the directory track. Its sector 0 holds the disk name at
    // offset $90 and the id at $a2, which shows that the N: command formatted the image.
    EXPECT_EQ(run("br 12 0 c000"), "Read track 18 sector 0 into address $c000\n");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem_ram + 0xc090), 5), "HELLO");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mem_ram + 0xc0a2), 2), "42");
    // The plus sign marks a decimal number, so this is the same block; without an address it is
    // dumped instead of stored.
    const std::string block = run("br +18 0");
    // The link to track 18 sector 1, the format letter A, then four bytes per track: $15 = 21 free
    // sectors and their bitmap of 8 + 8 + 5 set bits. The 58 characters are one line with its
    // newline.
    EXPECT_EQ(block.substr(0, 58), ">0000  12 01 41 00  15 ff ff 1f  15 ff ff 1f  15 ff ff 1f\n");
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 16);

    poke(0x2000, range(0x80, 256));
    EXPECT_EQ(run("bw 1 2 2000"), "Write data from address $2000 to track 1 sector 2\n");
    EXPECT_EQ(run("br 1 2 3000"), "Read track 1 sector 2 into address $3000\n");
    EXPECT_EQ(std::vector<uint8_t>(mem_ram + 0x3000, mem_ram + 0x3100), range(0x80, 256));

    /* Past the image's tracks nothing is read or written. */
    mem_ram[0x3000] = 0x55;
    // Hexadecimal 24 is track 36, one past the 35 of this image.
    EXPECT_EQ(run("br 24 0 3000"), "Error reading track 36 sector 0\n");
    /* A DOS error is shown instead of the block, which was not read. */
    EXPECT_EQ(run("br +50 0 3000"), "Error reading track 50 sector 0: 66,ILLEGAL TRACK OR SECTOR\n");
    EXPECT_EQ(run("br +50 0"), "Error reading track 50 sector 0: 66,ILLEGAL TRACK OR SECTOR\n");
    // The marker 55 set before the failed reads is still there, so none of them stored anything.
    EXPECT_EQ(mem_ram[0x3000], 0x55);
    EXPECT_EQ(run("bw 24 0 2000"), "Error writing track 36 sector 0\n");
    attach_eject_disk(8);
    // 683 sectors of 256 bytes: the refused write to track 36 did not lengthen the image.
    EXPECT_EQ(testutil::read_bytes(image).size(), 174848u);
}

TEST_F(MonitorFiles, ChangeDirectory)
{
    // "cd" moves the whole test process, so the old directory is kept and restored at the end;
    // otherwise later tests would start in this test's directory. With a null buffer getcwd
    // allocates the string, hence the free() calls.
    char *old = getcwd(nullptr, 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(run("cd " + dir.path()), "Changing to directory: `" + dir.path() + "'\n");
    char *now = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now), dir.path());
    EXPECT_EQ(run("cd " + dir.path() + "/none"), "Cannot change to directory `" + dir.path() + "/none':\n");
    EXPECT_EQ(chdir(old), 0);
    free(now);
    free(old);
}
