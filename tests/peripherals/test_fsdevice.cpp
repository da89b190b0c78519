/* The file-system drive at function level: opening, reading and writing
 * host files and P00 files, the directory listing, the command channel with
 * its status line, and the rule that no name leaves the unit's directory. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/charset.h"
#include "core/cmdline.h"
#include "core/registry.h"
#include "peripherals/fsdevice.h"
#include "peripherals/p00.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "support/testutil.h"
#include "p00_fixture.h"

using testutil::TempDir;

namespace {

typedef std::vector<uint8_t> bytes;

// Each test gets a fresh fixture, so its temporary directories start empty and both vdrives start
// zeroed. Tests act through the helpers below, which call the fsdevice functions directly: 0 means
// success, 2 a refusal, and 0x40 from a read means end of file. Details of a refusal are fetched
// separately from channel 15.
class FsDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come first: the registration function passed here creates the settings that
        // the two set calls then fill in. A fatal assertion inside set leaves only set, so SetUp
        // itself would carry on.
        ASSERT_EQ(testutil::open_log_file(logs.file("mero.log"), fsdevice_add_resources), 0);
        set("FSDevice8Dir", host.path());
        set("FSDevice9Dir", other.path());
        // The unit number is the only field filled in. The device finds the settings, channels and
        // status of a unit through it.
        unit8.unit = 8;
        unit9.unit = 9;
    }

    // Directories go through this overload, which must return void because a fatal assertion needs
    // that. The int overload below hands the registry's result back instead, so a test can also
    // expect a setting to be refused.
    static void set(const char *name, const std::string &value)
    {
        ASSERT_EQ(registry_set(name, registry_str(value.c_str())), 0) << name;
    }
    static int set(const char *name, int value) { return registry_set(name, registry_int(value)); }

    // The name travels with an explicit length. In these tests secondary address 0 loads, 1 saves,
    // 2 and 3 are data channels, and 15 is the command channel.
    static int open(vdrive &vd, const std::string &name, unsigned sa)
    {
        return fsdevice_open(&vd, name.c_str(), static_cast<int>(name.size()), sa);
    }

    /* Reads as the Kernal sees it: the byte that comes with end of file is
     * the one after the data. */
    static bytes read_all(vdrive &vd, unsigned sa, int *last_status = nullptr)
    {
        bytes out;
        // The bound keeps a channel that never reports its end from hanging the test. If it is
        // reached, last_status is left as the caller set it.
        for (int i = 0; i < 100000; i++) {
            uint8_t b = 0;
            int st = fsdevice_read(&vd, &b, sa);
            // The byte that comes with a non-zero status is dropped. A channel without a file
            // gives 2 on the first read, so the result is empty, just as for an empty file; pass
            // last_status to tell the two apart.
            if (st != 0) {
                if (last_status)
                    *last_status = st;
                break;
            }
            out.push_back(b);
        }
        return out;
    }

    // Reading the message uses it up, and the next call gives the OK line unless something failed
    // in between. Several tests call this only to clear an expected error before the next step.
    static std::string status(vdrive &vd)
    {
        bytes b = read_all(vd, 15);
        return std::string(b.begin(), b.end());
    }

    // The written bytes are only collected; the flush makes the unit run them as one command. The
    // result is whatever status is pending, so an error left unread by an earlier step would be
    // returned in place of this command's own.
    static std::string command(vdrive &vd, const std::string &text)
    {
        for (char c : text)
            fsdevice_write(&vd, static_cast<uint8_t>(c), 15);
        fsdevice_flush(&vd, 15);
        return status(vd);
    }

    // A refused open returns its code before any byte is written, so an existing file keeps its
    // contents. Channel 1 writes without a ",W" in the name.
    static int save(vdrive &vd, const std::string &name, const bytes &data)
    {
        int rc = open(vd, name, 1);
        if (rc)
            return rc;
        for (uint8_t b : data)
            if (fsdevice_write(&vd, b, 1))
                return -1;
        return fsdevice_close(&vd, 1);
    }

    // The whole log of the test is returned, so a search also hits messages from earlier steps.
    std::string log() const { return testutil::read_file(logs.file("mero.log")); }

    // After SetUp no unit points at outside; it stands for the rest of the host's file system in
    // the tests about leaving the directory.
    TempDir logs, host, other, outside;
    vdrive unit8{}, unit9{};
};

// A status line holds code, text, track and sector and ends with a carriage return. Comparisons
// are exact, so the space before OK and the final return both count.
const std::string OK = "00, OK,00,00\r";
const std::string NOT_FOUND = "62,FILE NOT FOUND,00,00\r";
const std::string EXISTS = "63,FILE EXISTS,00,00\r";

TEST_F(FsDevice, LoadsAHostFileByItsName)
{
    // The first two bytes are the load address $0801, low byte first. The device does not
    // interpret them and delivers them as ordinary data.
    testutil::write_bytes(host.file("game"), {0x01, 0x08, 0xaa, 0xbb});
    ASSERT_EQ(open(unit8, "GAME", 0), 0);
    int st = 0;
    EXPECT_EQ(read_all(unit8, 0, &st), (bytes{0x01, 0x08, 0xaa, 0xbb}));
    // 0x40 is the Kernal's end-of-file bit, which separates a complete read from the 2 of a
    // channel without a file.
    EXPECT_EQ(st, 0x40);
    EXPECT_EQ(fsdevice_close(&unit8, 0), 0);
    EXPECT_EQ(status(unit8), OK);

    /* A drive number and a type option do not change the name. */
    ASSERT_EQ(open(unit8, "0:GAME,P", 0), 0);
    EXPECT_EQ(read_all(unit8, 0).size(), 4u);
    fsdevice_close(&unit8, 0);
}

TEST_F(FsDevice, MissingFileAndItsStatus)
{
    EXPECT_EQ(open(unit8, "NOPE", 0), 2);
    EXPECT_EQ(status(unit8), NOT_FOUND);
    EXPECT_NE(log().find("Fsdevice: ERR = 62, FILE NOT FOUND"), std::string::npos);
    /* After the status was read it is 00 again. */
    EXPECT_EQ(status(unit8), OK);
    /* A channel without a file answers 2 to close and read. */
    uint8_t b;
    EXPECT_EQ(fsdevice_read(&unit8, &b, 0), 2);
    EXPECT_EQ(fsdevice_close(&unit8, 0), 2);
}

TEST_F(FsDevice, P00FilesAreFoundByTheirCbmName)
{
    // The host name has nothing in common with GAME, so the open can succeed only through the name
    // in the P00 header. The reads return three bytes, which shows that the header is skipped.
    testutil::write_bytes(host.file("whatever.p00"), p00_file("GAME", {0x01, 0x08, 0x60}));
    ASSERT_EQ(open(unit8, "GAME", 0), 0);
    EXPECT_EQ(read_all(unit8, 0), (bytes{0x01, 0x08, 0x60}));
    fsdevice_close(&unit8, 0);
    // The pattern is also matched against the header name, since "whatever.p00" does not begin
    // with GA.
    ASSERT_EQ(open(unit8, "GA*", 0), 0);
    EXPECT_EQ(read_all(unit8, 0).size(), 3u);
    fsdevice_close(&unit8, 0);

    /* Without conversion the P00 file is just a host file. */
    ASSERT_EQ(set("FSDevice8ConvertP00", 0), 0);
    EXPECT_EQ(open(unit8, "GAME", 0), 2);
    EXPECT_EQ(status(unit8), NOT_FOUND);
}

TEST_F(FsDevice, WildcardsPickTheFirstHostFileThatMatches)
{
    testutil::write_bytes(host.file("alpha"), {1, 2});
    ASSERT_EQ(open(unit8, "AL*", 0), 0);
    EXPECT_EQ(read_all(unit8, 0), (bytes{1, 2}));
    fsdevice_close(&unit8, 0);
    // The '?' stands for the h of alpha. "AL?" below fails because, once '?' has taken the p, "ha"
    // is left over.
    ASSERT_EQ(open(unit8, "ALP?A", 0), 0);
    fsdevice_close(&unit8, 0);
    EXPECT_EQ(open(unit8, "AL?", 0), 2);
    /* Wildcards on a write channel. */
    EXPECT_EQ(open(unit8, "X*", 1), 2);
    // Reading the status clears the first refusal, so the message checked below must come from the
    // second open.
    status(unit8);
    EXPECT_EQ(open(unit8, "X*", 1), 2);
    EXPECT_EQ(status(unit8), "33,SYNTAX ERROR,00,00\r");
}

TEST_F(FsDevice, HideCbmFilesShowsOnlyP00Files)
{
    ASSERT_EQ(set("FSDevice8ConvertP00", 0), 0);
    // Hiding plain files depends on P00 conversion. With conversion off the setting is refused
    // with -1, which is why conversion is switched on before the second attempt.
    EXPECT_EQ(set("FSDevice8HideCBMFiles", 1), -1);
    ASSERT_EQ(set("FSDevice8ConvertP00", 1), 0);
    ASSERT_EQ(set("FSDevice8HideCBMFiles", 1), 0);
    testutil::write_bytes(host.file("plain"), {1});
    // Hidden files are missing for opening too, not just from the listing.
    EXPECT_EQ(open(unit8, "PLAIN", 0), 2);
    EXPECT_EQ(status(unit8), NOT_FOUND);
}

TEST_F(FsDevice, SavesPlainFilesAndRefusesExistingNames)
{
    // With P00 saving off, the host file holds just the data and gets the C64 name in lower case,
    // so NEW becomes "new".
    ASSERT_EQ(set("FSDevice8SaveP00", 0), 0);
    EXPECT_EQ(save(unit8, "NEW", {0x01, 0x08, 0x42}), 0);
    EXPECT_EQ(testutil::read_bytes(host.file("new")), (bytes{0x01, 0x08, 0x42}));
    EXPECT_EQ(status(unit8), OK);
    // The refusal comes from the open, before the single zero byte could be written. The last
    // check confirms that the three old bytes are still there.
    EXPECT_EQ(save(unit8, "NEW", {0x00}), 2);
    EXPECT_EQ(status(unit8), EXISTS);
    EXPECT_EQ(testutil::read_bytes(host.file("new")), (bytes{0x01, 0x08, 0x42}));
}

TEST_F(FsDevice, SavesP00FilesWithTheLowestFreeNumber)
{
    // P00 saving is on by default for unit 8, so no setting is needed here.
    EXPECT_EQ(save(unit8, "GAME", {0x01, 0x08, 0x42}), 0);
    EXPECT_EQ(testutil::read_bytes(host.file("GAME.P00")), p00_file("GAME", {0x01, 0x08, 0x42}));
    /* The same CBM name exists as a P00 file. */
    EXPECT_EQ(save(unit8, "GAME", {0x00}), 2);
    EXPECT_EQ(status(unit8), EXISTS);
    /* Another name with the same base name takes the next number; a SEQ
     * file gets the letter S. */
    EXPECT_EQ(save(unit8, "GAME!", {0x07}), 0);
    EXPECT_EQ(testutil::read_bytes(host.file("GAME.P01")), p00_file("GAME!", {0x07}));
    // On channel 2 the name itself must carry the type and the mode: S for a sequential file, W
    // for writing.
    EXPECT_EQ(open(unit8, "LOG,S,W", 2), 0);
    fsdevice_write(&unit8, 'x', 2);
    EXPECT_EQ(fsdevice_close(&unit8, 2), 0);
    EXPECT_EQ(testutil::read_bytes(host.file("LOG.S00")), p00_file("LOG", {'x'}));
    /* And reads back under its CBM name. */
    ASSERT_EQ(open(unit8, "GAME!", 0), 0);
    EXPECT_EQ(read_all(unit8, 0), (bytes{0x07}));
}

/* One BASIC line of a listing: its link and what follows up to the $00. */
struct Line {
    // The link is the memory address of the next line. The line number of a file entry is its size
    // in blocks.
    unsigned link = 0, number = 0;
    std::string text;
};

// Splits a listing into lines and checks each link on the way. With fewer than two bytes it
// returns no lines and leaves load_address untouched.
std::vector<Line> parse_listing(const bytes &b, unsigned *load_address)
{
    std::vector<Line> lines;
    if (b.size() < 2)
        return lines;
    *load_address = b[0] | (b[1] << 8);
    size_t at = 2;
    unsigned address = *load_address;
    while (at + 2 <= b.size()) {
        Line l;
        l.link = b[at] | (b[at + 1] << 8);
        // A zero link marks the end of the program. The position stays on it, so the check after
        // the loop can demand that exactly these two bytes are left.
        if (l.link == 0)
            break;
        size_t start = at;
        l.number = b[at + 2] | (b[at + 3] << 8);
        at += 4;
        while (at < b.size() && b[at] != 0)
            l.text += static_cast<char>(b[at++]);
        at++;
        // A line takes two bytes of link, two of number, its text and a closing zero. A first line
        // with 25 characters of text takes 30 bytes, so from $0401 its link must be $041F.
        address += static_cast<unsigned>(at - start);
        EXPECT_EQ(l.link, address) << "link of line " << lines.size();
        lines.push_back(l);
    }
    EXPECT_EQ(at + 2, b.size()) << "the listing ends with $00 $00";
    return lines;
}

TEST_F(FsDevice, ListingIsABasicProgramWithRealLinks)
{
    // A block holds 254 data bytes, so 300 bytes need two blocks, and the empty file needs none.
    // Both numbers are checked below.
    testutil::write_file(host.file("big"), std::string(300, 'x'));
    testutil::write_file(host.file("empty"), "");
    ASSERT_EQ(mkdir(host.file("sub").c_str(), 0700), 0);
    testutil::write_bytes(host.file("x.p00"), p00_file("CBM NAME", {1}));

    ASSERT_EQ(open(unit8, "$", 0), 0);
    int st = 0;
    bytes b = read_all(unit8, 0, &st);
    EXPECT_EQ(st, 0x40);
    unsigned load = 0;
    std::vector<Line> lines = parse_listing(b, &load);
    EXPECT_EQ(load, 0x0401u);
    // The header and the four entries make five lines. The looser comparison leaves room for
    // further lines, and stopping here protects the access to lines[0].
    ASSERT_GE(lines.size(), 5u);

    /* Header: reverse on, the directory's path in quotes, padded. */
    EXPECT_EQ(lines[0].number, 0u);
    std::string path;
    // Letters are lowered before the conversion because host letters of either case are listed as
    // the C64's ordinary ones.
    for (char c : host.path())
        path += static_cast<char>(charset_ascii_to_petscii(static_cast<unsigned char>(tolower(c))));
    std::string expect = "\x12\"" + path;
    // Reverse-on and the opening quote take two characters, so 18 pads the path to 16. A longer
    // path is not cut and gets no padding here.
    while (expect.size() < 18)
        expect += ' ';
    expect += '"';
    // The 3 stands for reverse-on and the two quotes. Path and spaces together fill 22 characters,
    // which makes 25 in all.
    while (expect.size() - 3 < 22)
        expect += ' ';
    EXPECT_EQ(lines[0].text, expect);

    // The quotes belong to the search text, so a longer name that merely contains BIG is not taken
    // for it. The pointer refers into lines, which must not change while it is used.
    auto find = [&](const std::string &quoted) -> const Line * {
        for (const Line &l : lines)
            if (l.text.find(quoted) != std::string::npos)
                return &l;
        return nullptr;
    };
    const Line *big = find("\"BIG\"");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->number, 2u);
    // A one-digit size is followed by three spaces. Quoted name and padding then fill 19 columns,
    // here 5 and 14, and the type fills five, for 27 characters in total.
    EXPECT_EQ(big->text, std::string("   \"BIG\"") + std::string(14, ' ') + "PRG  ");
    const Line *empty = find("\"EMPTY\"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->number, 0u);
    const Line *sub = find("\"SUB\"");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->text.find("DIR"), std::string::npos);
    const Line *p00 = find("\"CBM NAME\"");
    ASSERT_NE(p00, nullptr);
    // The same 27 columns with a longer name: 3 spaces, 10 for the quoted name, 9 of padding and 5
    // for the type.
    EXPECT_EQ(p00->text.size(), 27u);
    EXPECT_EQ(p00->text.substr(p00->text.size() - 5), "PRG  ");
    fsdevice_close(&unit8, 0);
}

TEST_F(FsDevice, ListingPatternsAndSubdirectories)
{
    testutil::write_file(host.file("apple"), "a");
    testutil::write_file(host.file("banana"), "b");
    ASSERT_EQ(mkdir(host.file("games").c_str(), 0700), 0);
    testutil::write_file(host.file("games/chess"), "c");
    struct Case {
        const char *name;
        std::vector<std::string> want, not_want;
    };
    // A name that is a directory lists what is inside it, so GAMES shows CHESS and not APPLE. In
    // "GAMES/C*" only the part behind the slash works as a pattern.
    const Case cases[] = {
        {"$:A*", {"\"APPLE\""}, {"\"BANANA\""}},
        {"$:*PPLE", {"\"APPLE\""}, {"\"BANANA\""}},
        {"$:*NA", {}, {"\"BANANA\""}}, /* '*' skips to the first N, no backtracking */
        {"$:?PPLE", {"\"APPLE\""}, {"\"BANANA\""}},
        {"$:GAMES", {"\"CHESS\""}, {"\"APPLE\""}},
        {"$0:GAMES/C*", {"\"CHESS\""}, {"\"APPLE\""}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(open(unit8, c.name, 0), 0) << c.name;
        bytes b = read_all(unit8, 0);
        std::string text(b.begin(), b.end());
        for (const std::string &w : c.want)
            EXPECT_NE(text.find(w), std::string::npos) << c.name << " lists " << w;
        for (const std::string &w : c.not_want)
            EXPECT_EQ(text.find(w), std::string::npos) << c.name << " does not list " << w;
        fsdevice_close(&unit8, 0);
    }
    // A wildcard that matches no file still opens, as "*NA" does above, but the plain name of a
    // directory that does not exist is refused at the open.
    EXPECT_EQ(open(unit8, "$:NODIR", 0), 2);
    EXPECT_EQ(status(unit8), NOT_FOUND);
    // The listing is refused on secondary address 2, with its own error code.
    EXPECT_EQ(open(unit8, "$", 2), 2);
    EXPECT_EQ(status(unit8), "60,WRITE FILE OPEN,00,00\r");
}

/* The C64's letters match host names in either case, and upper- or
 * mixed-case host names list as the C64's ordinary letters. */
TEST_F(FsDevice, HostNamesMatchWhateverTheirLetterCase)
{
    testutil::write_bytes(host.file("GAME"), {0x01, 0x08, 0x60});
    testutil::write_file(host.file("Music.Prg"), "m");
    testutil::write_file(host.file("Old"), "o");

    ASSERT_EQ(open(unit8, "GAME", 0), 0);
    EXPECT_EQ(read_all(unit8, 0), (bytes{0x01, 0x08, 0x60}));
    fsdevice_close(&unit8, 0);
    ASSERT_EQ(open(unit8, "MUSIC.PRG", 0), 0);
    EXPECT_EQ(read_all(unit8, 0), (bytes{'m'}));
    fsdevice_close(&unit8, 0);
    ASSERT_EQ(open(unit8, "MUS*", 0), 0) << "wildcards too";
    EXPECT_EQ(read_all(unit8, 0), (bytes{'m'}));
    fsdevice_close(&unit8, 0);

    /* The host file is the one the C64 name means: saving over it needs
     * '@', which replaces it without a second file. */
    EXPECT_EQ(save(unit8, "GAME", {1}), 2);
    EXPECT_EQ(status(unit8), EXISTS);
    ASSERT_EQ(set("FSDevice8SaveP00", 0), 0);
    EXPECT_EQ(save(unit8, "@:GAME", {7}), 0);
    EXPECT_EQ(testutil::read_bytes(host.file("GAME")), (bytes{7}));
    // Replacing keeps the spelling of the existing host file. A lower-case "game" beside it would
    // mean that a second file had been created.
    EXPECT_FALSE(testutil::file_exists(host.file("game")));

    ASSERT_EQ(open(unit8, "$:G*", 0), 0);
    const bytes listing = read_all(unit8, 0);
    fsdevice_close(&unit8, 0);
    const std::string text(listing.begin(), listing.end());
    EXPECT_NE(text.find("\"GAME\""), std::string::npos) << "listed in the C64's ordinary letters";
    EXPECT_EQ(text.find("\"MUSIC.PRG\""), std::string::npos) << "the pattern still applies";
    ASSERT_EQ(open(unit8, "$", 0), 0);
    const bytes all = read_all(unit8, 0);
    fsdevice_close(&unit8, 0);
    EXPECT_NE(std::string(all.begin(), all.end()).find("\"MUSIC.PRG\""), std::string::npos);

    // The old name is found whatever its case, but the new name is written in lower case, so "Old"
    // becomes "new".
    EXPECT_EQ(command(unit8, "R:NEW=OLD"), OK);
    EXPECT_TRUE(testutil::file_exists(host.file("new")));
    EXPECT_FALSE(testutil::file_exists(host.file("Old")));
    EXPECT_EQ(command(unit8, "S:MUSIC.PRG"), "01,FILES SCRATCHED,00,00\r");
    EXPECT_FALSE(testutil::file_exists(host.file("Music.Prg")));
}

TEST_F(FsDevice, CommandChannelOverflow)
{
    for (int i = 0; i < 1023; i++)
        EXPECT_EQ(fsdevice_write(&unit8, 'x', 15), 0);
    // The buffer takes 1023 bytes, and the next one is refused. The write itself sets error 32; no
    // flush is needed for the status below.
    EXPECT_EQ(fsdevice_write(&unit8, 'x', 15), 2);
    EXPECT_EQ(status(unit8), "32,SYNTAX ERROR,00,00\r");
}

TEST_F(FsDevice, DirectoryCommands)
{
    EXPECT_EQ(command(unit8, "MD:NEW"), OK);
    struct stat st;
    ASSERT_EQ(stat(host.file("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The steps from here on build on each other: the directory made above must exist now, be
    // filled later, and be emptied again before it can be removed.
    EXPECT_EQ(command(unit8, "MD:NEW"), EXISTS);
    EXPECT_EQ(command(unit8, "MD:NO/SUCH"), NOT_FOUND);

    /* cd moves the unit, not the process. */
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(command(unit8, "CD:NEW"), OK);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    // The host file lands in new/, so CD changed where the unit resolves names although the
    // process stayed where it was.
    EXPECT_EQ(save(unit8, "INSIDE", {1}), 0);
    EXPECT_TRUE(testutil::file_exists(host.file("new/INSIDE.P00")));
    EXPECT_EQ(command(unit8, "CD:.."), OK);
    EXPECT_EQ(command(unit8, "RD:NEW"), "80,DIRECTORY NOT EMPTY,00,00\r");
    EXPECT_EQ(command(unit8, "S:NEW/INSIDE"), NOT_FOUND); /* P00 files are found by CBM name in the current directory */
    // The unit has to move into the directory to scratch the P00 file by its CBM name. Only after
    // that does RD succeed.
    EXPECT_EQ(command(unit8, "CD:NEW"), OK);
    EXPECT_EQ(command(unit8, "S:INSIDE"), "01,FILES SCRATCHED,00,00\r");
    EXPECT_EQ(command(unit8, "CD:.."), OK);
    EXPECT_EQ(command(unit8, "RD:NEW"), OK);
    EXPECT_FALSE(testutil::file_exists(host.file("new")));
    EXPECT_EQ(command(unit8, "CD:NEW"), NOT_FOUND);

    /* Without an argument, or unknown. */
    for (const char *text : {"CD", "MD", "RD", "X:Y", "RENAME", "VALIDATE"})
        EXPECT_EQ(command(unit8, text), "30,SYNTAX ERROR,00,00\r") << text;
}

TEST_F(FsDevice, ScratchAndRename)
{
    testutil::write_file(host.file("old"), "o");
    testutil::write_file(host.file("keep"), "k");
    EXPECT_EQ(command(unit8, "R:NEW=OLD"), OK);
    EXPECT_TRUE(testutil::file_exists(host.file("new")));
    EXPECT_FALSE(testutil::file_exists(host.file("old")));
    /* Renaming onto an existing file does not destroy it. */
    EXPECT_EQ(command(unit8, "R0:KEEP=NEW"), EXISTS);
    EXPECT_EQ(testutil::read_file(host.file("keep")), "k");
    // A missing source is reported as not found, whereas a command without '=' is a syntax error.
    EXPECT_EQ(command(unit8, "R:A=MISSING"), NOT_FOUND);
    EXPECT_EQ(command(unit8, "R:NOEQUALS"), "30,SYNTAX ERROR,00,00\r");
    EXPECT_EQ(command(unit8, "S0:NEW"), "01,FILES SCRATCHED,00,00\r");
    EXPECT_FALSE(testutil::file_exists(host.file("new")));
    EXPECT_EQ(command(unit8, "S:NEW"), NOT_FOUND);

    /* P00: the header gets the new name, the host file a new base name. */
    testutil::write_bytes(host.file("GAME.P00"), p00_file("GAME", {5}));
    // The base name drops the space and stops at eight characters, so OTHER NAME gives OTHERNAM.
    // The header keeps the full name.
    EXPECT_EQ(command(unit8, "R:OTHER NAME=GAME"), OK);
    EXPECT_FALSE(testutil::file_exists(host.file("GAME.P00")));
    EXPECT_EQ(testutil::read_bytes(host.file("OTHERNAM.P00")), p00_file("OTHER NAME", {5}));
    EXPECT_EQ(command(unit8, "S:OTHER*"), "01,FILES SCRATCHED,00,00\r");
    EXPECT_FALSE(testutil::file_exists(host.file("OTHERNAM.P00")));
}

TEST_F(FsDevice, NamesNeverLeaveTheUnitsDirectory)
{
    ASSERT_EQ(mkdir(host.file("a").c_str(), 0700), 0);
    testutil::write_file(outside.file("secret"), "s");
    testutil::write_file(host.file("a/inner"), "i");
    ASSERT_EQ(symlink(outside.file("secret").c_str(), host.file("link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), host.file("out").c_str()), 0);
    // The target of this link does not exist. A write that followed the link would create newfile
    // in outside, which is checked for below.
    ASSERT_EQ(symlink(outside.file("newfile").c_str(), host.file("dangling").c_str()), 0);
    // Joins "../", the last part of outside's path and "/secret". Where both temporary directories
    // share a parent, this names a file that really exists.
    std::string up = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret";

    ASSERT_EQ(set("FSDevice8SaveP00", 0), 0);
    // These names leave by "..", by an absolute path or through a symbolic link. "A/../../B" goes
    // one level down, back to the top and then above it. Each is reported exactly like a missing
    // file.
    const char *reads[] = {"../X", "/ETC/PASSWD", "A/../../B", "LINK", "OUT/SECRET"};
    for (const char *name : reads) {
        EXPECT_EQ(open(unit8, name, 0), 2) << name;
        EXPECT_EQ(status(unit8), NOT_FOUND) << name;
    }
    EXPECT_EQ(open(unit8, up, 0), 2);
    status(unit8);
    /* Inside is fine, also through "..". */
    EXPECT_EQ(open(unit8, "A/../A/INNER", 0), 0);
    fsdevice_close(&unit8, 0);

    for (const char *name : {"../NEWFILE", "OUT/NEWFILE", "DANGLING"}) {
        // Any failure code will do here; what matters is that newfile does not appear in outside.
        EXPECT_NE(save(unit8, name, {1}), 0) << name;
        status(unit8);
    }
    EXPECT_FALSE(testutil::file_exists(outside.file("newfile")));

    for (const char *name : {"$:..", "$:OUT", "$:/"}) {
        EXPECT_EQ(open(unit8, name, 0), 2) << name;
        EXPECT_EQ(status(unit8), NOT_FOUND) << name;
    }
    for (const char *text : {"CD:..", "CD:/", "CD:OUT", "CD:A/../..", "MD:../X", "MD:OUT/X", "RD:..",
                             "S:OUT/SECRET", "S:../X", "R:../X=LINK", "R:X=OUT/SECRET"})
        EXPECT_EQ(command(unit8, text), NOT_FOUND) << text;
    EXPECT_EQ(testutil::read_file(outside.file("secret")), "s");
    EXPECT_FALSE(testutil::file_exists(outside.file("x")));

    /* cd into a subdirectory and back up is allowed; above the top is not. */
    EXPECT_EQ(command(unit8, "CD:A"), OK);
    EXPECT_EQ(open(unit8, "INNER", 0), 0);
    fsdevice_close(&unit8, 0);
    // From A, two steps up would end above the top. The refused command leaves the unit in A,
    // since the single step up that follows still succeeds.
    EXPECT_EQ(command(unit8, "CD:../.."), NOT_FOUND);
    EXPECT_EQ(command(unit8, "CD:.."), OK);
    EXPECT_EQ(open(unit8, "A/INNER", 0), 0);
    fsdevice_close(&unit8, 0);
}

TEST_F(FsDevice, UnitsHaveTheirOwnChannelsStatusAndDirectory)
{
    testutil::write_file(host.file("one"), "1");
    testutil::write_file(other.file("two"), "2");
    ASSERT_EQ(mkdir(host.file("sub").c_str(), 0700), 0);
    /* The same secondary address open on two units at once. */
    ASSERT_EQ(open(unit8, "ONE", 2), 0);
    ASSERT_EQ(open(unit9, "TWO", 2), 0);
    // Asking for a busy channel returns 2 but sets no error, because unit 8 still reports OK
    // below. The file already open there also keeps its position and is read from its first byte.
    EXPECT_EQ(open(unit8, "ONE", 2), 2); /* busy on its own unit */
    /* A failure on unit 9 leaves unit 8's file and status alone. */
    EXPECT_EQ(open(unit9, "NONE", 3), 2);
    EXPECT_EQ(status(unit9), NOT_FOUND);
    EXPECT_EQ(status(unit8), OK);
    EXPECT_EQ(read_all(unit8, 2), (bytes{'1'}));
    EXPECT_EQ(read_all(unit9, 2), (bytes{'2'}));
    EXPECT_EQ(fsdevice_close(&unit8, 2), 0);
    EXPECT_EQ(fsdevice_close(&unit9, 2), 0);
    /* cd on unit 8 does not move unit 9. */
    EXPECT_EQ(command(unit8, "CD:SUB"), OK);
    EXPECT_EQ(open(unit9, "TWO", 2), 0);
    fsdevice_close(&unit9, 2);
}

TEST_F(FsDevice, FirstErrorStandsUntilRead)
{
    EXPECT_EQ(open(unit8, "NOPE", 0), 2);
    // Both failures have the same text. Reading it clears the status, so the next open starts a
    // new pending error.
    EXPECT_EQ(command(unit8, "MD:X/Y/Z") , NOT_FOUND);
    EXPECT_EQ(open(unit8, "NOPE", 0), 2);
    fsdevice_write(&unit8, 'Q', 15);
    fsdevice_flush(&unit8, 15);
    /* 30 from the unknown command does not replace the pending 62. */
    EXPECT_EQ(status(unit8), NOT_FOUND);
}

TEST_F(FsDevice, MemoryReadRepliesWithTheBytes)
{
    // The command carries the address low byte first and then the count: five bytes from $0300.
    // The zero is appended as a character because it would end a C string literal.
    std::string mr = "M-R";
    mr += '\x00';
    mr += '\x03';
    mr += '\x05';
    std::string reply = command(unit8, mr);
    // The reply is exactly the requested bytes, with no carriage return added. The following
    // status read is back to the normal message.
    EXPECT_EQ(reply.size(), 5u);
    EXPECT_EQ(status(unit8), OK);
}

TEST_F(FsDevice, AttachRegistersTheUnitWithThePowerOnStatus)
{
    ASSERT_EQ(fsdevice_attach(10, "FS Drive"), 0);
    serial_unit *p = serial_get_unit(10);
    EXPECT_EQ(p->in_use, 1);
    EXPECT_STREQ(p->name, "FS Drive");
    // This vdrive is created after the attach and shares only the number 10 with it, so the
    // power-on message must be stored by unit number.
    vdrive unit10{};
    unit10.unit = 10;
    EXPECT_EQ(status(unit10), "73,MERO FS DRIVER V2.0,00,00\r");
    EXPECT_EQ(fsdevice_attach(16, "FS Drive"), 1);
}

TEST_F(FsDevice, HostDirectorySetting)
{
    fsdevice_set_host_dir(outside.path().c_str(), 8);
    registry_value v;
    ASSERT_EQ(registry_get("FSDevice8Dir", &v), 0);
    EXPECT_EQ(std::string(registry_as_str(v)), outside.path());
    // Unit 12 is out of range. The function returns nothing to check, so the log is the only trace
    // of the refusal.
    fsdevice_set_host_dir("x", 12);
    EXPECT_NE(log().find("Invalid unit number 12."), std::string::npos);
    registry_set("FSDevice9Dir", registry_str(nullptr));
    ASSERT_EQ(registry_get("FSDevice9Dir", &v), 0);
    EXPECT_STREQ(registry_as_str(v), "");
    /* A unit without a directory finds nothing. */
    EXPECT_EQ(open(unit9, "TWO", 0), 2);

    // Neither SetUp nor this test changes these settings, so the values are defaults. They differ
    // by unit: P00 saving is on for unit 10 and off for unit 11.
    struct {
        const char *name;
        int value;
    } factory[] = {{"FSDevice8ConvertP00", 1}, {"FSDevice11ConvertP00", 1}, {"FSDevice10SaveP00", 1},
                   {"FSDevice11SaveP00", 0},   {"FSDevice9HideCBMFiles", 0}};
    for (auto &f : factory) {
        ASSERT_EQ(registry_get(f.name, &v), 0) << f.name;
        EXPECT_EQ(registry_as_int(v), f.value) << f.name;
    }
}

} // namespace

namespace {

TEST_F(FsDevice, DirectoryOptionsAppendASlash)
{
    // The option table has to be set up before the device can add its options to it.
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(fsdevice_add_options(), 0);
    std::string dir9 = other.path();
    const char *args[] = {"mero", "-fs8", "/some/where", "-fs9", dir9.c_str(), nullptr};
    // The count covers the program name and two option pairs, but not the closing null pointer.
    int argc = 5;
    ASSERT_EQ(cmdline_process_args(&argc, const_cast<char **>(args)), 0);
    registry_value v;
    ASSERT_EQ(registry_get("FSDevice8Dir", &v), 0);
    EXPECT_STREQ(registry_as_str(v), "/some/where/");
    /* "dir/" + "/" + name still finds the file. */
    testutil::write_file(other.file("file"), "f");
    EXPECT_EQ(open(unit9, "FILE", 0), 0);
    EXPECT_EQ(read_all(unit9, 0), (bytes{'f'}));
}

TEST_F(FsDevice, HostWildcardRules)
{
    testutil::write_file(host.file("ab"), "1");
    struct Case {
        const char *pattern;
        int result;
    };
    // The file is "ab". A '?' at the end may match nothing, so "AB?" succeeds, but "?" alone
    // leaves the b over. "B*" fails because a match starts at the first character.
    const Case cases[] = {{"A?", 0}, {"AB?", 0}, {"A?X", 2}, {"?B", 0}, {"A*", 0}, {"?", 2}, {"B*", 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(open(unit8, c.pattern, 0), c.result) << c.pattern;
        // After a refused open this close fails too, which is ignored. Closing and reading the
        // status give the next pattern a free channel and no pending error.
        fsdevice_close(&unit8, 0);
        status(unit8);
    }
}

} // namespace
