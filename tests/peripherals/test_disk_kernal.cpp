/* Disks through the Kernal: a Kernal of our own (diskkernal.s) drives the
 * serial traps as the C64's Kernal does, and LOAD, SAVE, the directory
 * listing and the command channel work on a host directory (with and
 * without P00 files) and on disk images of every block format. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/registry.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/p00.h"
#include "peripherals/serial.h"
#include "support/testutil.h"
#include "disk_kernal_fixture.h"
#include "p00_fixture.h"
#include "raw_image.h"

using testutil::TempDir;
using namespace disk_kernal;

namespace {

typedef std::vector<uint8_t> bytes;

/* A program file: load address, then the body. */
bytes program(uint16_t address, size_t length, uint8_t seed)
{
    // The address goes low byte first, as a PRG file stores it: 0x0801 gives 01 08. The body steps
    // by 7 modulo 256, and as 7 is odd the values repeat only after 256 bytes, so swapped or
    // shifted disk blocks change the comparison.
    bytes b = {static_cast<uint8_t>(address & 0xff), static_cast<uint8_t>(address >> 8)};
    for (size_t i = 0; i < length; i++)
        b.push_back(static_cast<uint8_t>(seed + i * 7));
    return b;
}

// Needs at least the two address bytes; with a shorter file begin() + 2 would pass the end.
// chain_body() checks this before calling.
bytes body(const bytes &file) { return bytes(file.begin() + 2, file.end()); }

/* The lines of a listing loaded at $0401: line number and text. */
struct Line {
    unsigned number;
    std::string text;
};

/* The file-system drive makes real line links; a CBM drive sends dummy
 * links that the C64 relinks after loading. */
std::vector<Line> listing_lines(const Result &r, bool real_links = true)
{
    // Walks the program as BASIC stores it: link, line number, text, zero byte. The index into the
    // bytes and the C64 address advance together, so each link can be compared with the place
    // where the next line really starts.
    std::vector<Line> lines;
    EXPECT_EQ(r.start, 0x0401);
    size_t at = 0;
    unsigned address = r.start;
    const bytes &b = r.bytes;
    while (at + 2 <= b.size()) {
        // A zero link ends a BASIC program, so the loop stops there and not at the end of the
        // data. Dummy links must therefore be nonzero for the lines behind them to be seen.
        unsigned link = b[at] | (b[at + 1] << 8);
        if (link == 0)
            break;
        size_t start = at;
        Line l;
        l.number = b[at + 2] | (b[at + 3] << 8);
        at += 4;
        while (at < b.size() && b[at])
            l.text += static_cast<char>(b[at++]);
        // Steps over the zero that ends the text, so that the length taken next covers the whole
        // line: 4 bytes of link and number, the text, and this zero.
        at++;
        // A first line with 27 characters of text takes 4 + 27 + 1 = 32 bytes, so its link must be
        // $0401 + 32 = $0421.
        address += static_cast<unsigned>(at - start);
        if (real_links) {
            EXPECT_EQ(link, address) << "the link of line " << lines.size() << " points at the next line";
        }
        lines.push_back(l);
    }
    return lines;
}

// Returns the first line that contains the part. The pointer leads into the caller's vector and
// dies when that vector is assigned again, so the tests finish with it before they reuse their
// list. Searching for a name with its quotes keeps a longer name from matching.
const Line *find_line(const std::vector<Line> &lines, const std::string &part)
{
    for (const Line &l : lines)
        if (l.text.find(part) != std::string::npos)
            return &l;
    return nullptr;
}

// Turns off the link check, which a CBM drive's dummy links would fail; number and text are parsed
// in the same way.
std::vector<Line> image_listing(const Result &r) { return listing_lines(r, false); }

// The block count is the line number of the last listing line. A listing without that line gives
// -1, which keeps it apart from a full disk with 0 blocks free.
int blocks_free_line(const std::vector<Line> &lines)
{
    const Line *l = find_line(lines, "BLOCKS FREE");
    return l ? static_cast<int>(l->number) : -1;
}

/* The file's bytes after its load address, read from a D64 by hand, to know
 * what the file holds. */
bytes chain_body(const std::vector<unsigned char> &image, const std::string &name)
{
    // Gets the expected bytes straight from the image, without the drive code under test. A result
    // shorter than a load address becomes an empty body, since body() may not be called on it.
    bytes file = rawimage::RawImage(image, 1541).file_named(name);
    return file.size() >= 2 ? body(file) : bytes();
}

/* ------------------------------------------------------------------------ */
/* A host directory */

class HostDirectory : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        // An ASSERT that fails in the base SetUp() returns from that function alone, so this one
        // has to ask for the failure itself before it goes on with a machine that isn't ready.
        if (HasFatalFailure())
            return;
        // Both units serve the same directory. The tests use this to show that names resolve alike
        // on each unit while open channels stay separate.
        set_fs_dir(8, host.path());
        set_fs_dir(9, host.path());
    }
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // directory and sees no files of another.
    TempDir host;
};

// What the command channel says when nothing is pending. The carriage return is part of the line
// and has to be in every expected status.
const std::string OK = "00, OK,00,00\r";

TEST_F(HostDirectory, PowerOnStatus)
{
    // Reading the line uses it up: the first read gets the power-on message, the second finds
    // nothing pending.
    EXPECT_EQ(read_status(8), "73,MERO FS DRIVER V2.0,00,00\r");
    EXPECT_EQ(read_status(8), OK);
}

TEST_F(HostDirectory, LoadByNameToTheFilesAddressOrAnother)
{
    bytes file = program(0x0900, 700, 3);
    // The host name is in lower case while the C64 asks for upper case: unshifted letters on the
    // C64 have the codes of ASCII capitals, and the drive maps them to small host letters.
    testutil::write_bytes(host.file("game"), file);

    // Secondary address 1 makes LOAD take the address from the file. With 700 bytes from $0900 the
    // end address, one past the last byte, is $0BBC.
    Result r = load(8, "GAME", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    // Bit 6 of the Kernal's status is end of file; it is set after a complete load, so 0x40 alone
    // also says that no timeout or other error bit came with it.
    EXPECT_EQ(r.status, 0x40);
    EXPECT_EQ(r.start, 0x0900);
    EXPECT_EQ(r.end, 0x0900 + 700);
    EXPECT_EQ(r.bytes, body(file));

    // Secondary address 0 puts the program at the caller's address. The file's first two bytes are
    // still taken off, so the body compares equal at $2000 too.
    r = load(8, "GAME", 0, 0x2000);
    EXPECT_EQ(r.start, 0x2000);
    EXPECT_EQ(r.bytes, body(file));

    /* Wildcards, and the second unit on the same directory. */
    r = load(9, "G*", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.bytes, body(file));
    r = load(8, "GA?E", 1);
    EXPECT_EQ(r.bytes, body(file));
    EXPECT_EQ(read_status(8), OK);
}

TEST_F(HostDirectory, OneByteProgram)
{
    // Load address $1000 and one byte of body: the first data byte is at once the last, so the
    // end-of-file signal has to come with it and neither a byte too early nor too late.
    testutil::write_bytes(host.file("tiny"), {0x00, 0x10, 0x99});
    Result r = load(8, "TINY", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.bytes, (bytes{0x99}));
    EXPECT_EQ(r.status, 0x40);
}

TEST_F(HostDirectory, MissingFileAndMissingUnit)
{
    Result r = load(8, "NOTHING", 1);
    EXPECT_EQ(r.error, ERROR_NOT_FOUND);
    // The Kernal's own error says only that the file was not found; the drive's text waits in the
    // command channel and is gone once read, hence the OK behind it.
    EXPECT_EQ(read_status(8), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(read_status(8), OK);

    // SetUp() gives directories to units 8 and 9 alone. Nobody answers for unit 12, which the
    // Kernal reports by bit 7 of the status as well as by its error number.
    r = load(12, "ANY", 1);
    EXPECT_EQ(r.error, ERROR_NOT_PRESENT);
    EXPECT_NE(r.status & 0x80, 0);
    // An empty name is turned down with the missing-name error instead of a file-not-found from
    // the drive.
    EXPECT_EQ(load(8, "", 1).error, ERROR_MISSING_NAME);
}

TEST_F(HostDirectory, LoadDollarListsTheDirectory)
{
    // 300 bytes of body and 2 of address make 302, which is more than one block of 254, so the
    // listing has to show 2 blocks.
    testutil::write_bytes(host.file("game"), program(0x0801, 300, 1));
    ASSERT_EQ(mkdir(host.file("sub").c_str(), 0700), 0);
    Result r = load(8, "$", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    std::vector<Line> lines = listing_lines(r);
    ASSERT_FALSE(lines.empty());
    // The header line begins with $12, reverse on, and then the quote that opens the directory's
    // name.
    EXPECT_EQ(lines[0].text.substr(0, 2), "\x12\"");
    const Line *game = find_line(lines, "\"GAME\"");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->number, 2u);
    // The quoted name and the spaces behind it fill 6 + 13 = 19 columns, just enough for a name of
    // 16 characters, its quotes and one space, so the file type stays in the same column for each
    // name length.
    EXPECT_EQ(game->text, "   \"GAME\"" + std::string(13, ' ') + "PRG  ");
    const Line *sub = find_line(lines, "\"SUB\"");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->text.find("DIR"), std::string::npos);
    /* The listing ends the program with $00 $00. */
    ASSERT_GE(r.bytes.size(), 2u);
    EXPECT_EQ(r.bytes[r.bytes.size() - 1], 0);
    EXPECT_EQ(r.bytes[r.bytes.size() - 2], 0);

    // A pattern after the colon filters the entries by name: "GAME" fits "G*", "SUB" does not.
    r = load(8, "$:G*", 1);
    lines = listing_lines(r);
    EXPECT_NE(find_line(lines, "\"GAME\""), nullptr);
    EXPECT_EQ(find_line(lines, "\"SUB\""), nullptr);
}

TEST_F(HostDirectory, SaveAsP00AndLoadBack)
{
    bytes data = program(0x0801, 400, 9);
    Result s = save(8, "MY PROG", 0x0801, body(data));
    EXPECT_EQ(s.error, ERROR_NONE);
    // Sending to the drive gives no end-of-file signal, so the status stays 0 here where a load
    // ends with 0x40.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(read_status(8), OK);
    // The host name has an underscore for the space, while the P00 header keeps the CBM name with
    // the space. That header is what the load and the listing below find the file by. The stored
    // data include the load address.
    EXPECT_EQ(testutil::read_bytes(host.file("MY_PROG.P00")), p00_file("MY PROG", data));

    Result r = load(8, "MY PROG", 1);
    EXPECT_EQ(r.bytes, body(data));
    /* The listing shows the CBM name. */
    std::vector<Line> lines = listing_lines(load(8, "$", 1));
    EXPECT_NE(find_line(lines, "\"MY PROG\""), nullptr);

    /* Saving the same name again: 63. */
    save(8, "MY PROG", 0x0801, body(data));
    EXPECT_EQ(read_status(8), "63,FILE EXISTS,00,00\r");
}

TEST_F(HostDirectory, WithoutP00Conversion)
{
    set_fs_dir(11, host.path());
    // With conversion off, unit 11 treats a P00 file as an ordinary host file: its header is not
    // read, so the CBM name inside finds nothing, and the listing shows the host name.
    ASSERT_EQ(registry_set("FSDevice11ConvertP00", registry_int(0)), 0);
    bytes data = program(0x0801, 10, 4);
    /* Unit 11 saves plain files by factory setting. */
    EXPECT_EQ(save(11, "PLAIN", 0x0801, body(data)).error, ERROR_NONE);
    // A plain file has no header: it holds just the load address and the body, under the
    // lower-case name without an extension.
    EXPECT_EQ(testutil::read_bytes(host.file("plain")), data);
    EXPECT_EQ(load(11, "PLAIN", 1).bytes, body(data));

    testutil::write_bytes(host.file("x.p00"), p00_file("CBMNAME", data));
    EXPECT_EQ(load(11, "CBMNAME", 1).error, ERROR_NOT_FOUND);
    EXPECT_EQ(read_status(11), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(load(8, "CBMNAME", 1).bytes, body(data)); /* unit 8 converts */
    std::vector<Line> lines = listing_lines(load(11, "$", 1));
    EXPECT_NE(find_line(lines, "\"X.P00\""), nullptr);
}

TEST_F(HostDirectory, CommandChannel)
{
    testutil::write_bytes(host.file("old"), program(0x0801, 5, 1));
    struct Case {
        const char *text, *status;
    };
    // The rows depend on their order. The second rename fails because OLD is already NEW, the
    // second CD:.. because the first has come back to the top directory, and the second scratch
    // because NEW is gone. RD:DIR works only once CD:.. has left that directory.
    const Case cases[] = {
        {"R:NEW=OLD", "00, OK,00,00\r"},
        {"R:NEW=OLD", "62,FILE NOT FOUND,00,00\r"},
        {"MD:DIR", "00, OK,00,00\r"},
        {"MD:DIR", "63,FILE EXISTS,00,00\r"},
        {"CD:DIR", "00, OK,00,00\r"},
        {"CD:..", "00, OK,00,00\r"},
        {"CD:..", "62,FILE NOT FOUND,00,00\r"},
        {"S:NEW", "01,FILES SCRATCHED,00,00\r"},
        {"S:NEW", "62,FILE NOT FOUND,00,00\r"},
        {"RD:DIR", "00, OK,00,00\r"},
        {"RD:../X", "62,FILE NOT FOUND,00,00\r"},
        {"Q", "30,SYNTAX ERROR,00,00\r"},
    };
    // command() gives back the status line that follows each command, so one row's message does
    // not show up in the next row.
    for (const Case &c : cases)
        EXPECT_EQ(command(8, c.text), c.status) << c.text;
    EXPECT_FALSE(testutil::file_exists(host.file("new")));
}

TEST_F(HostDirectory, ChannelsOfTheirOwn)
{
    testutil::write_file(host.file("data"), "HELLO");
    // Two units open the same file on the same channel number. Reading unit 8 to its end must not
    // move unit 9's position, so both have to deliver the complete text.
    EXPECT_EQ(open(8, 2, "DATA,S,R").error, ERROR_NONE);
    EXPECT_EQ(open(9, 2, "DATA,S,R").error, ERROR_NONE);
    Result a = read(8, 2);
    Result b = read(9, 2);
    EXPECT_EQ(text_of(a.bytes), "HELLO");
    EXPECT_EQ(a.status, 0x40);
    EXPECT_EQ(text_of(b.bytes), "HELLO");
    close(8, 2);
    close(9, 2);

    /* A SEQ file written through a channel. */
    EXPECT_EQ(open(8, 3, "OUT,S,W").error, ERROR_NONE);
    EXPECT_EQ(write(8, 3, {'A', 'B', 'C'}).error, ERROR_NONE);
    close(8, 3);
    // The file type chooses the host extension: S00 for a sequential file. Such a file has no load
    // address, so exactly the three bytes written follow the header.
    EXPECT_EQ(testutil::read_bytes(host.file("OUT.S00")), p00_file("OUT", {'A', 'B', 'C'}));
}

TEST_F(HostDirectory, NamesStayInsideTheDirectory)
{
    TempDir outside;
    testutil::write_bytes(outside.file("secret"), program(0x0801, 3, 0));
    // The last part of the other directory's path. If the two directories share a parent, "../"
    // and this name would reach the file there, were the drive to follow it.
    std::string leaf = outside.path().substr(outside.path().rfind('/') + 1);
    // Small ASCII letters become capitals by subtracting 0x20, 'a' (0x61) to 'A' (0x41); digits
    // and other characters stay. The drive maps capitals back to small letters, so the name does
    // address the real directory.
    for (char &c : leaf) /* as the C64 would type it */
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    // Three ways out: up and down again, an absolute path, and a path that goes one level down and
    // two up. Each element must be a std::string, since the loop's initializer list needs a single
    // type.
    for (const std::string &name : {"../" + leaf + "/SECRET", std::string("/ETC/PASSWD"), std::string("A/../../B")}) {
        EXPECT_EQ(load(8, name, 1).error, ERROR_NOT_FOUND) << name;
        EXPECT_EQ(read_status(8), "62,FILE NOT FOUND,00,00\r") << name;
    }
    save(8, "../ESCAPE", 0x0801, {1, 2});
    EXPECT_EQ(read_status(8), "62,FILE NOT FOUND,00,00\r");
    EXPECT_FALSE(testutil::file_exists(outside.file("ESCAPE.P00")));
    // The pattern of a directory listing is held to the same rule as a file name.
    EXPECT_EQ(load(8, "$:..", 1).error, ERROR_NOT_FOUND);
}

/* ------------------------------------------------------------------------ */
/* Disk images */

struct Format {
    const char *name;
    int type;
    long size; /* of the file to create, 0: as disk_image_create makes it */
    bool error_bytes;
    int blocks_free; /* after formatting, -1: not checked */
};

// 40 tracks are 683 + 5 x 17 = 768 blocks, or 196608 bytes; error information adds one byte per
// block. The free counts leave out reserved blocks: a D64 has 683 - 19 = 664, a D81 has 3200 - 40
// = 3160.
const Format formats[] = {
    {"D64", DISK_IMAGE_TYPE_D64, 0, false, 664},
    {"D64WithErrorBytes", DISK_IMAGE_TYPE_D64, D64_FILE_SIZE_35E, true, 664},
    {"D64With40Tracks", DISK_IMAGE_TYPE_D64, 196608, false, -1},
    {"D64With40TracksAndErrorBytes", DISK_IMAGE_TYPE_D64, 196608 + 768, true, -1},
    {"D71", DISK_IMAGE_TYPE_D71, 0, false, 1328},
    {"D81", DISK_IMAGE_TYPE_D81, 0, false, 3160},
    {"D80", DISK_IMAGE_TYPE_D80, 0, false, 2052},
    {"D82", DISK_IMAGE_TYPE_D82, 0, false, 4133},
};

// GoogleTest finds this function through the namespace of Format and prints the name for a failing
// parameter; without it the parameter would show up as raw bytes.
void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

class Images : public Machine, public ::testing::WithParamInterface<Format> {
protected:
    std::string make_image()
    {
        const Format &f = GetParam();
        std::string path = files.file(std::string("disk.") + f.name);
        // Formats without a size come from disk_image_create(). The others are written as plain
        // zeros with no directory on them, so a test has to format the disk before it saves
        // anything.
        if (f.size == 0) {
            EXPECT_EQ(disk_image_create(path.c_str(), f.type), 0);
        } else {
            std::vector<unsigned char> zero(static_cast<size_t>(f.size), 0);
            if (f.error_bytes) {
                // The error bytes lie behind the data, one per block: 683 for 35 tracks, 768 for
                // 40. In the 40-track file of 197376 bytes they start at 196608.
                long blocks = f.size == D64_FILE_SIZE_35E ? 683 : 768;
                for (long i = f.size - blocks; i < f.size; i++)
                    zero[static_cast<size_t>(i)] = 1; /* no error */
            }
            testutil::write_bytes(path, zero);
        }
        return path;
    }

    static int blocks_free(const std::vector<Line> &lines)
    {
        const Line *l = find_line(lines, "BLOCKS FREE");
        return l ? static_cast<int>(l->number) : -1;
    }

    TempDir files;
};

TEST_P(Images, FormatSaveLoadListScratch)
{
    const Format &f = GetParam();
    std::string path = make_image();
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    read_status(8); /* the power-on line */
    EXPECT_EQ(command(8, "N:MERO DISK,MD"), OK);

    std::vector<Line> lines = image_listing(load(8, "$", 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].number, 0u);
    EXPECT_NE(lines[0].text.find("\"MERO DISK       \""), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("MD"), std::string::npos);
    // Later counts are compared with this value and not with the table, so the space check also
    // works for the 40-track formats, which have no expected number.
    int free_before = blocks_free(lines);
    if (f.blocks_free >= 0) {
        EXPECT_EQ(free_before, f.blocks_free);
    }

    // With the address the files are 1002 and 202 bytes long, which takes 4 blocks and 1 block.
    // The bodies differ in seed and length, so one can't pass for the other.
    bytes one = program(0x0801, 1000, 5), two = program(0x9f00, 200, 77);
    EXPECT_EQ(save(8, "FIRST", 0x0801, body(one)).error, ERROR_NONE);
    EXPECT_EQ(read_status(8), OK);
    EXPECT_EQ(save(8, "SECOND", 0x9f00, body(two)).error, ERROR_NONE);
    EXPECT_EQ(read_status(8), OK);

    lines = image_listing(load(8, "$", 1));
    const Line *first = find_line(lines, "\"FIRST\"");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->number, 4u); /* 1002 bytes in blocks of 254 */
    EXPECT_NE(first->text.find("PRG"), std::string::npos);
    EXPECT_EQ(blocks_free(lines), free_before - 4 - 1);

    Result r = load(8, "FIRST", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.start, 0x0801);
    EXPECT_EQ(r.bytes, body(one));
    r = load(8, "SEC*", 1);
    EXPECT_EQ(r.start, 0x9f00);
    EXPECT_EQ(r.bytes, body(two));
    // The question mark stands for exactly one character, where the star before it matched the
    // rest of the name.
    r = load(8, "F?RST", 0, 0x3000);
    EXPECT_EQ(r.start, 0x3000);
    EXPECT_EQ(r.bytes, body(one));

    EXPECT_EQ(load(8, "THIRD", 1).error, ERROR_NOT_FOUND);
    EXPECT_EQ(read_status(8), "62,FILE NOT FOUND,00,00\r");
    // The name is taken, so this one byte must not replace the old program; the load of RENAMED
    // below still expects the first contents.
    save(8, "FIRST", 0x0801, {1});
    EXPECT_EQ(read_status(8), "63,FILE EXISTS,00,00\r");

    EXPECT_EQ(command(8, "R:RENAMED=FIRST"), OK);
    EXPECT_EQ(load(8, "RENAMED", 1).bytes, body(one));
    // The first number after the text counts the scratched files, here 01. With no match the drive
    // answers 62 instead of a count of zero.
    EXPECT_EQ(command(8, "S:RENAMED"), "01,FILES SCRATCHED,01,00\r");
    EXPECT_EQ(command(8, "S:RENAMED"), "62,FILE NOT FOUND,00,00\r");
    EXPECT_EQ(command(8, "I"), OK);
    EXPECT_EQ(command(8, "V"), OK);
    // The 4 blocks of the scratched program are free again, also after V has checked the disk; the
    // missing block is the one of SECOND.
    EXPECT_EQ(blocks_free(image_listing(load(8, "$", 1))), free_before - 1);

    /* Detaching writes everything back: the file keeps its size. */
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    long size = st.st_size;
    attach_eject_disk(8);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // Sizes given in the table must come out unchanged, so an image of 40 tracks or with error
    // bytes is neither cut nor extended by formatting and saving.
    if (f.size) {
        EXPECT_EQ(st.st_size, f.size);
    }
    // Attaching again makes the drive read the file anew, so this load shows that the data reached
    // the host file and did not just stay in memory.
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    EXPECT_EQ(load(8, "SECOND", 1).bytes, body(two));
}

// GoogleTest takes only letters, digits and underscores in these names and wants each of them
// once, which is why the names in the table have no spaces.
INSTANTIATE_TEST_SUITE_P(Formats, Images, ::testing::ValuesIn(formats),
                         [](const ::testing::TestParamInfo<Format> &info) { return std::string(info.param.name); });

/* ------------------------------------------------------------------------ */
/* The shared test disk */

class TestDisk : public Machine {
protected:
    TempDir files;
};

TEST_F(TestDisk, ListsAndLoadsBothPrograms)
{
    std::string source = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(source);
    std::string path = files.file("testdisk.d64");
    // The test works on a copy, so nothing the drive writes can change the shared disk for other
    // tests.
    testutil::write_bytes(path, testutil::read_bytes(source));
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);

    std::vector<Line> lines = image_listing(load(8, "$", 1));
    // At least the header, the two programs and the line with the free blocks.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].text.find("\"TEST DISK       \""), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("2A"), std::string::npos);
    const Line *romeo = find_line(lines, "\"ROMEO & JULIET\"");
    const Line *test = find_line(lines, "\"TEST\"");
    ASSERT_NE(romeo, nullptr);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(romeo->number, 3u);
    EXPECT_EQ(test->number, 1u);
    // A blank D64 has 664 free blocks; 3 for the one program and 1 for the other leave 660.
    EXPECT_EQ(blocks_free_line(lines), 660);

    /* The programs' bytes as the image holds them, by following their chains. */
    std::vector<unsigned char> image = testutil::read_bytes(path);
    for (const char *name : {"ROMEO & JULIET", "TEST"}) {
        Result r = load(8, name, 1);
        EXPECT_EQ(r.error, ERROR_NONE) << name;
        EXPECT_EQ(r.start, 0x0801) << name;
        EXPECT_EQ(r.bytes, chain_body(image, name)) << name;
    }
    EXPECT_EQ(read_status(8), OK);
}

} // namespace

namespace {

TEST_F(TestDisk, ErrorBytesMarkBadBlocks)
{
    std::string source = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(source);
    /* The same disk with error bytes: all blocks fine but the one of "TEST"
     * (track 17, sector 1: block 16 x 21 + 1), which has a checksum error. */
    std::vector<unsigned char> image = testutil::read_bytes(source);
    // One byte per block of a 35-track disk, with 1 meaning no error. Appending them to the image
    // gives the longer size by which a D64 with error information is recognised.
    std::vector<unsigned char> errors(683, 1);
    // Error byte 5 comes back as DOS error 23, and the status line also names the block, track 17
    // and sector 01.
    errors[16 * 21 + 1] = 5;
    image.insert(image.end(), errors.begin(), errors.end());
    std::string path = files.file("errors.d64");
    testutil::write_bytes(path, image);
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    read_status(8);

    // The other program has no marked block, so it must load as before: the error belongs to one
    // block and not to the disk.
    Result r = load(8, "ROMEO & JULIET", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.bytes, chain_body(image, "ROMEO & JULIET"));
    r = load(8, "TEST", 1);
    EXPECT_NE(r.error, ERROR_NONE);
    EXPECT_EQ(read_status(8), "23,READ ERROR,17,01\r");
    attach_eject_disk(8);
    // Detaching must bring back the error bytes as they were, the 5 included; a failed read
    // changes nothing in the file.
    EXPECT_EQ(testutil::read_bytes(path), image);
}

} // namespace

namespace {

/* A unit after its image is detached. */
class Detach : public Machine {
protected:
    TempDir files;
};

/* The command channel of a CBM drive, through the Kernal, line by line. */
TEST_P(Images, CommandStatusLines)
{
    std::string path = make_image();
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    read_status(8);
    EXPECT_EQ(command(8, "N:CMDS,01"), OK);
    bytes file = program(0x0801, 100, 1);
    ASSERT_EQ(save(8, "ONE", 0x0801, body(file)).error, ERROR_NONE);
    // Saving leaves a status that is read here, so that the table below starts with nothing
    // pending.
    ASSERT_EQ(read_status(8), OK);

    // The text is a std::string because one row builds its command of 129 characters at run time;
    // a bare pointer into that temporary would dangle once the table is made.
    struct Case {
        std::string text, status;
    };
    const Case cases[] = {
        {"C:TWO=ONE", "00, OK,00,00\r"},
        {"C:TWO=ONE", "63,FILE EXISTS,00,00\r"},
        {"C:THREE=NONE", "62,FILE NOT FOUND,00,00\r"},
        {"R:TWO", "30,SYNTAX ERROR,00,00\r"},
        {"R:ONE=TWO", "63,FILE EXISTS,00,00\r"},
        {"M-W", "30,SYNTAX ERROR,00,00\r"},
        {"X", "31,SYNTAX ERROR,00,00\r"},
        {std::string(129, 'I'), "32,SYNTAX ERROR,00,00\r"},
        {"UI+", "00, OK,00,00\r"},
        {"UJ", "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r"},
        {"I0", "00, OK,00,00\r"},
        {"S:TWO", "01,FILES SCRATCHED,01,00\r"},
        {"S:TWO", "62,FILE NOT FOUND,00,00\r"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(command(8, c.text), c.status) << c.text;
    // None of the copies, refused renames or resets above may have touched the source file.
    EXPECT_EQ(load(8, "ONE", 1).bytes, body(file));
}

TEST_F(Detach, UnitFallsBackToTheHostDirectory)
{
    std::string path = files.file("back.d64");
    ASSERT_EQ(disk_image_create(path.c_str(), DISK_IMAGE_TYPE_D64), 0);
    // The directory is set before the disk is attached and is never set again. The last load thus
    // shows that the unit kept it while the image was in front of it.
    set_fs_dir(8, files.path());
    testutil::write_bytes(files.file("host"), program(0x0801, 3, 3));
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    // While the image is attached the unit serves nothing else, so a file that lies right beside
    // the image on the host is not found.
    EXPECT_EQ(load(8, "HOST", 1).error, ERROR_NOT_FOUND);
    attach_eject_disk(8);
    EXPECT_EQ(load(8, "HOST", 1).bytes, body(program(0x0801, 3, 3)));
}

} // namespace

namespace {

/* ------------------------------------------------------------------------ */
/* A disk attached to a unit that served a host directory until then */

const std::string POWER_ON = "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r";

class FreshDisk : public Machine {
protected:
    // Each disk needs a file of its own; a test that attaches several passes different names, as a
    // second call with the same name would create the same file again.
    std::string blank(const char *name = "blank.d64")
    {
        std::string path = files.file(name);
        EXPECT_EQ(disk_image_create(path.c_str(), DISK_IMAGE_TYPE_D64), 0);
        return path;
    }
    TempDir files;
};

TEST_F(FreshDisk, FirstCommandAfterAttachingIsCarriedOut)
{
    ASSERT_EQ(attach_disk(8, blank().c_str()), 0);
    /* No status read before: the format is the first thing the drive hears. */
    EXPECT_EQ(command(8, "N:HELLO,AB"), OK);
    std::vector<Line> lines = image_listing(load(8, "$", 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].text.find("\"HELLO           \" AB"), std::string::npos) << lines[0].text;
    EXPECT_EQ(blocks_free_line(lines), 664);
}

TEST_F(FreshDisk, StatusRightAfterAttachingIsThePowerOnLine)
{
    ASSERT_EQ(attach_disk(8, blank().c_str()), 0);
    EXPECT_EQ(read_status(8), POWER_ON);
    EXPECT_EQ(read_status(8), OK);
    /* Another disk, and a unit attached while unit 8's line is unread. */
    ASSERT_EQ(attach_disk(8, blank("other.d64").c_str()), 0);
    ASSERT_EQ(attach_disk(9, blank("nine.d64").c_str()), 0);
    // The unit attached last is read first. Both lines arrive, so each unit keeps a status of its
    // own and attaching one doesn't clear the other's.
    EXPECT_EQ(read_status(9), POWER_ON);
    EXPECT_EQ(read_status(8), POWER_ON);
}

TEST_F(FreshDisk, AStatusThatDoesNotReplaceTheUnreadOneLeavesAWholeLine)
{
    ASSERT_EQ(attach_disk(8, blank().c_str()), 0);
    /* The power-on line stands: a failing first command leaves it whole. */
    EXPECT_EQ(write(8, 15, {'S', ':', 'N', 'O'}).error, ERROR_NONE);
    EXPECT_EQ(text_of(read(8, 15).bytes), POWER_ON);

    /* Two failing commands without reading: the first error stays. */
    EXPECT_EQ(write(8, 15, {'S', ':', 'N', 'O'}).error, ERROR_NONE);
    // On its own the unknown command would give 31. The error 62 is still unread and wins, so a
    // program that looks late learns what went wrong first.
    EXPECT_EQ(write(8, 15, {'X'}).error, ERROR_NONE);
    EXPECT_EQ(text_of(read(8, 15).bytes), "62,FILE NOT FOUND,00,00\r");
}

TEST_F(FreshDisk, FormatWithoutANameIsRefusedAndTheDiskStays)
{
    ASSERT_EQ(attach_disk(8, blank().c_str()), 0);
    ASSERT_EQ(command(8, "N:HELLO,AB"), OK);
    bytes file = program(0x0801, 40, 3);
    ASSERT_EQ(save(8, "KEEP", 0x0801, body(file)).error, ERROR_NONE);
    // Without a name there is nothing to write in the header. Both forms, with and without the
    // drive number, must be refused before any block is changed; the old title and the file are
    // checked for that.
    for (const char *text : {"N:", "N0:"})
        EXPECT_EQ(command(8, text), "30,SYNTAX ERROR,00,00\r") << text;
    std::vector<Line> lines = image_listing(load(8, "$", 1));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].text.find("\"HELLO           \" AB"), std::string::npos) << lines[0].text;
    EXPECT_EQ(load(8, "KEEP", 1).bytes, body(file));
}

/* ------------------------------------------------------------------------ */
/* Channels whose data a command moves */

/* A D64 of zeros with some blocks set, written by hand. */
struct HandMadeDisk {
    // As long as a 35-track D64 without error bytes. The type 1541 sets the geometry by which
    // track and sector become a file offset.
    rawimage::RawImage raw{std::vector<uint8_t>(static_cast<size_t>(D64_FILE_SIZE_35), 0), 1541};

    void put(int track, int sector, const bytes &block)
    {
        // Copies as many bytes as the block has from the sector's start, so the caller must pass
        // no more than 256 or the next sector is overwritten.
        std::copy(block.begin(), block.end(), raw.bytes.begin() + static_cast<long>(raw.offset(track, sector)));
    }
    bytes block(int track, int sector) const
    {
        // Returns a copy, which stays good whatever is put on the disk later.
        const uint8_t *b = raw.block(track, sector);
        return bytes(b, b + 256);
    }
    void write(const std::string &path) const { testutil::write_bytes(path, raw.bytes); }
};

bytes pattern_block(uint8_t seed)
{
    bytes b(256);
    // 3 is odd, so the 256 bytes are all different and a single byte tells its place in the block.
    // With other seeds the blocks also differ from each other at every place.
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

bytes text_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

TEST_F(FreshDisk, BlockReadAndBufferPointerDeliverFromTheNewPlace)
{
    HandMadeDisk disk;
    // This overwrites the place of the disk's header block with a pattern, so the disk has no
    // usable directory. The test needs none, as it reads blocks by track and sector.
    disk.put(18, 0, pattern_block(1));
    disk.put(18, 1, pattern_block(100));
    disk.put(17, 4, pattern_block(200));
    std::string path = files.file("blocks.d64");
    disk.write(path);
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);
    bytes b0 = disk.block(18, 0), b1 = disk.block(18, 1), b2 = disk.block(17, 4);

    // The name "#" asks the drive for a buffer instead of a file. The U1, B-P and B-R commands
    // below name the channel 5 and act on this buffer.
    ASSERT_EQ(open(8, 5, "#").error, ERROR_NONE);
    // U1 takes channel, drive, track and sector in this order; here it fills the buffer from 18/0
    // and puts the pointer at its first byte.
    write(8, 15, text_bytes("U1:5 0 18 0"));
    EXPECT_EQ(read(8, 5, 2).bytes, bytes(b0.begin(), b0.begin() + 2));
    /* A byte of 18/0 was read ahead; the new block's first byte comes. */
    write(8, 15, text_bytes("U1:5 0 18 1"));
    EXPECT_EQ(read(8, 5, 3).bytes, bytes(b1.begin(), b1.begin() + 3));
    // Three bytes of the block were read, so byte 3 (109) would be next. The pointer goes back to
    // byte 2, and 106 has to come first.
    write(8, 15, text_bytes("B-P 5 2"));
    EXPECT_EQ(read(8, 5, 2).bytes, bytes(b1.begin() + 2, b1.begin() + 4));
    write(8, 15, text_bytes("B-R 5 0 17 4"));
    EXPECT_EQ(read(8, 5, 1).bytes, bytes(b2.begin(), b2.begin() + 1));
    EXPECT_EQ(text_of(read(8, 15).bytes), OK);
    close(8, 5);
}

TEST_F(FreshDisk, RelRecordPositionDeliversTheNewRecord)
{
    /* A REL file "RELF" of three records of 10 bytes: data in 1/0, its
     * side sector in 20/0, the entry in the first directory block. */
    const unsigned rec_len = 10;
    bytes data;
    for (unsigned r = 1; r <= 3; r++)
        for (unsigned i = 0; i < rec_len; i++)
            data.push_back(static_cast<uint8_t>(r * 0x10 + i + 1));
    HandMadeDisk disk;
    bytes block(256, 0);
    // The link's track byte stays 0 for the last block of the chain, and the second byte is then
    // the index of the last byte used: 30 bytes from index 2 end at 31.
    block[1] = static_cast<uint8_t>(data.size() + 1);
    std::copy(data.begin(), data.end(), block.begin() + 2);
    disk.put(1, 0, block);
    bytes side(256, 0);
    // A side sector lists the file's data blocks from byte 16 on, two bytes each, so one pointer
    // ends at byte 17. The zeros left in the block supply the sector numbers, and bytes 4 and 5
    // name the side sector itself, 20/0.
    side[1] = 17; /* the last byte used: one data-block pointer */
    side[3] = static_cast<uint8_t>(rec_len);
    side[4] = 20;
    side[16] = 1;
    disk.put(20, 0, side);
    bytes dir(256, 0);
    dir[1] = 0xff;
    // 0x84 is a properly closed file (bit 7) of type REL (4). Without bit 7 the entry would count
    // as a file never closed.
    dir[2] = 0x84;
    dir[3] = 1;
    // Names fill 16 bytes and are padded with $A0, so the field is filled first and the four
    // letters are put over its start.
    std::fill(dir.begin() + 5, dir.begin() + 21, 0xa0);
    memcpy(dir.data() + 5, "RELF", 4);
    // A REL entry also names its side sector and its record length. The block count of 2 covers
    // the data block and the side sector.
    dir[21] = 20;
    dir[23] = static_cast<uint8_t>(rec_len);
    dir[30] = 2;
    disk.put(18, 1, dir);
    std::string path = files.file("rel.d64");
    disk.write(path);
    ASSERT_EQ(attach_disk(8, path.c_str()), 0);

    // Records count from 1, as in the P command: record 2 is the bytes 10 to 19 of the data.
    auto record = [&](unsigned r) {
        return bytes(data.begin() + (r - 1) * rec_len, data.begin() + r * rec_len);
    };
    ASSERT_EQ(open(8, 2, "RELF,L").error, ERROR_NONE);
    // P is followed by the channel plus $60, the record number low byte first, and the position
    // within the record, counted from 1. Channel 2 is therefore 0x62.
    write(8, 15, {'P', 0x62, 1, 0, 1});
    bytes first = record(1);
    EXPECT_EQ(read(8, 2, 3).bytes, bytes(first.begin(), first.begin() + 3));
    /* A byte of record 1 was read ahead; record 2 starts with its own. */
    write(8, 15, {'P', 0x62, 2, 0, 1});
    Result r = read(8, 2);
    EXPECT_EQ(r.bytes, record(2));
    // End of file comes at the end of the record although record 3 follows in the same block, so
    // one read() gets exactly 10 bytes.
    EXPECT_EQ(r.status, 0x40);
    close(8, 2);
}

/* ------------------------------------------------------------------------ */
/* Host directories: wildcards and replacing */

TEST_F(HostDirectory, WildcardLoadsAPlainFileNeverADirectory)
{
    bytes game = program(0x0801, 50, 2);
    testutil::write_bytes(host.file("game"), game);
    ASSERT_EQ(mkdir(host.file("sub").c_str(), 0700), 0);
    /* "." and ".." come first in the host's listing and match "*". */
    Result r = load(8, "*", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.bytes, body(game));
    /* Nor does a P00 file get in before the plain file. */
    testutil::write_bytes(host.file("other.p00"), p00_file("OTHER", program(0x0801, 5, 9)));
    EXPECT_EQ(load(8, "*", 1).bytes, body(game));

    /* Directories that match as well, made after the file so that the
     * host is likely to list some of them first. */
    for (const char *d : {"games", "gamez", "garage", "g1", "g2", "g3", "g4"})
        ASSERT_EQ(mkdir(host.file(d).c_str(), 0700), 0) << d;
    r = load(8, "G*", 1);
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.bytes, body(game));
    EXPECT_EQ(read_status(8), OK);
}

TEST_F(HostDirectory, SaveWithAtReplacesTheP00File)
{
    // The old file is longer than the new one, so bytes left over from it would show in the
    // comparison.
    bytes first = program(0x0801, 300, 1), second = program(0x0801, 20, 5);
    ASSERT_EQ(save(8, "NAME", 0x0801, body(first)).error, ERROR_NONE);
    ASSERT_EQ(read_status(8), OK);
    for (const char *name : {"@0:NAME", "@:NAME"}) {
        EXPECT_EQ(save(8, name, 0x0801, body(second)).error, ERROR_NONE) << name;
        EXPECT_EQ(read_status(8), OK) << name;
        EXPECT_EQ(testutil::read_bytes(host.file("NAME.P00")), p00_file("NAME", second)) << name;
        // A save that added a file instead of replacing the old one would take the next free
        // number, P01.
        EXPECT_FALSE(testutil::file_exists(host.file("NAME.P01"))) << name;
    }
    EXPECT_EQ(load(8, "NAME", 1).bytes, body(second));
    /* Without '@' the name is still refused. */
    save(8, "NAME", 0x0801, body(first));
    EXPECT_EQ(read_status(8), "63,FILE EXISTS,00,00\r");

    /* Replaced by a file of another type: the old P00 file goes. */
    ASSERT_EQ(open(8, 2, "@0:NAME,S,W").error, ERROR_NONE);
    EXPECT_EQ(write(8, 2, {'A', 'B'}).error, ERROR_NONE);
    close(8, 2);
    EXPECT_EQ(testutil::read_bytes(host.file("NAME.S00")), p00_file("NAME", {'A', 'B'}));
    EXPECT_FALSE(testutil::file_exists(host.file("NAME.P00")));

    /* A plain host file of the name is replaced in place. */
    testutil::write_bytes(host.file("plain"), first);
    // Unit 8 otherwise saves as P00, but here the existing plain file decides: it keeps its host
    // name and gets no P00 header.
    EXPECT_EQ(save(8, "@0:PLAIN", 0x0801, body(second)).error, ERROR_NONE);
    EXPECT_EQ(testutil::read_bytes(host.file("plain")), second);
    EXPECT_FALSE(testutil::file_exists(host.file("PLAIN.P00")));
}

TEST_F(HostDirectory, SaveWithAtReplacesAPlainFileButNothingElse)
{
    set_fs_dir(11, host.path());
    ASSERT_EQ(registry_set("FSDevice11ConvertP00", registry_int(0)), 0);
    bytes first = program(0x0801, 300, 1), second = program(0x0801, 20, 5);
    ASSERT_EQ(save(11, "PLAIN", 0x0801, body(first)).error, ERROR_NONE);
    ASSERT_EQ(read_status(11), OK);
    EXPECT_EQ(save(11, "@0:PLAIN", 0x0801, body(second)).error, ERROR_NONE);
    EXPECT_EQ(read_status(11), OK);
    EXPECT_EQ(testutil::read_bytes(host.file("plain")), second);
    EXPECT_EQ(load(11, "PLAIN", 1).bytes, body(second));

    /* Neither a link (not even to a file inside) nor a directory is
     * replaced. */
    TempDir outside;
    testutil::write_bytes(outside.file("target"), first);
    // symlink() takes the target first and the new name second. One link leads out of the
    // directory and one to a file inside it.
    ASSERT_EQ(symlink(outside.file("target").c_str(), host.file("link").c_str()), 0);
    ASSERT_EQ(symlink(host.file("plain").c_str(), host.file("inner").c_str()), 0);
    ASSERT_EQ(mkdir(host.file("sub").c_str(), 0700), 0);
    for (const char *name : {"@0:LINK", "@0:INNER", "@0:SUB"}) {
        save(11, name, 0x0801, body(second));
        EXPECT_EQ(read_status(11), "63,FILE EXISTS,00,00\r") << name;
    }
    // Writing through a link would have changed the file it leads to and not the link, so the
    // target is what has to be looked at.
    EXPECT_EQ(testutil::read_bytes(outside.file("target")), first);
    EXPECT_EQ(testutil::read_bytes(host.file("plain")), second);
}

} // namespace
