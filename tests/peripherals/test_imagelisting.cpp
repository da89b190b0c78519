/* Image contents listings: disk images written by Debian's cc1541 and
 * cbmconvert list as cc1541 lists them (names, sizes, types, locks, splats,
 * blocks free); T64 listings agree with what cbmconvert extracts; damaged
 * directories give no listing; the text has the C64's layout. */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "peripherals/diskimage.h"
#include "peripherals/imagelisting.h"
#include "peripherals/vdrive/vdrive.h"
#include "support/testutil.h"
#include "tape_fixture.h"

using namespace tape_fixture;
using testutil::TempDir;

namespace {

/* One directory line: blocks, name, and the five characters of splat,
 * type and lock. */
struct Line {
    int blocks;
    std::string name, type;
    bool operator==(const Line &o) const { return blocks == o.blocks && name == o.name && type == o.type; }
};

std::ostream &operator<<(std::ostream &out, const Line &l)
{
    return out << l.blocks << " \"" << l.name << "\" [" << l.type << "]";
}

struct Listing {
    std::string disk_name, id;
    std::vector<Line> lines;
    int free_blocks = -1;
};

/* Letters in one case, whether they stand in PETSCII's shifted range (as
 * cc1541 writes a disk name) or in either ASCII case (as it prints). */
std::string upper(std::string s)
{
    for (char &c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0xc1 && u <= 0xda)
            u = static_cast<unsigned char>(u - 0x80);
        c = static_cast<char>(toupper(u));
    }
    return s;
}

/* Names end at their padding: $A0 in the image, blanks in cc1541's output. */
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || static_cast<unsigned char>(s.back()) == 0xa0))
        s.pop_back();
    for (char &c : s)
        if (static_cast<unsigned char>(c) == 0xa0)
            c = ' ';
    return s;
}

/* The listing's text: a header line 0 "name" id, lines of the form
 * blocks "name" [*]type[<], and "N blocks free." (cc1541 puts colour
 * codes round the header and prints in lower case). */
Listing parse(const std::string &text)
{
    Listing l;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back())) && line.back() != ' ')
            line.pop_back();
        size_t open = line.find('"'), close = line.rfind('"');
        if (open != std::string::npos && close > open) {
            std::string name = line.substr(open + 1, close - open - 1), rest = line.substr(close + 1);
            if (header) {
                l.disk_name = upper(trimmed(name));
                l.id = upper(trimmed(rest.substr(1, 5)));
                header = false;
                continue;
            }
            while (!rest.empty() && rest.back() == ' ')
                rest.pop_back();
            bool locked = !rest.empty() && rest.back() == '<';
            if (locked)
                rest.pop_back();
            if (rest.size() < 4)
                continue;
            std::string type = rest.substr(rest.size() - 4);
            l.lines.push_back({atoi(line.c_str()), upper(trimmed(name)),
                               (type[0] == '*' ? "*" : " ") + upper(type.substr(1)) + (locked ? "<" : " ")});
        } else if (upper(line).find("BLOCKS FREE.") != std::string::npos) {
            l.free_blocks = atoi(line.c_str());
        }
    }
    return l;
}

std::string listing_text(image_listing *listing)
{
    char *text = image_listing_to_text(listing, 0);
    std::string s = text;
    free(text);
    return s;
}

class ImageListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::write_blank_roms(dir.path());
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    }

    std::string write(const std::string &name, const bytes &contents)
    {
        testutil::write_bytes(dir.file(name), contents);
        return dir.file(name);
    }

    TempDir dir;
};

/* cc1541 counts the free blocks of a D71 from the bitmaps and takes track
 * 53 (the second BAM) for free, where the 1571's DOS leaves that track out
 * and takes the second side's counts from the first BAM block (which
 * cc1541 leaves at 0).  For a D71 the free blocks are checked as the DOS
 * counts them: its 1328, less the blocks of the files. */
enum { FREE_AS_CC1541, FREE_AS_THE_1571, FREE_NOT_COMPARED };

struct ToolCase {
    const char *label;
    std::vector<std::string> argv; /* IMAGE stands for the image's path */
    const char *image;
    int free_check;
};

std::ostream &operator<<(std::ostream &out, const ToolCase &c) { return out << c.label; }

class ListingAgainstCc1541 : public ImageListing, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ListingAgainstCc1541, SameEntriesAndFreeBlocks)
{
    const ToolCase &c = GetParam();
    for (const char *tool : {"cc1541", "cbmconvert"})
        if (!testutil::have_program(tool))
            GTEST_SKIP() << tool << " is not installed (package " << tool << ")";
    bytes small = {0x01, 0x08, 'H', 'I'}, large(2, 0);
    large[0] = 0x01;
    large[1] = 0x08;
    for (int i = 0; i < 3000; i++)
        large.push_back(static_cast<uint8_t>(i * 7));
    write("small.prg", small);
    write("large.prg", large);
    std::string image = dir.file(c.image);
    std::vector<std::string> argv = c.argv;
    for (std::string &a : argv)
        if (a == "IMAGE")
            a = image;
    ASSERT_EQ(testutil::run(argv, dir.path()).status, 0);
    testutil::RunResult listed = testutil::run({"cc1541", image}, dir.path());
    ASSERT_EQ(listed.status, 0);
    Listing theirs = parse(listed.out);
    ASSERT_FALSE(theirs.lines.empty()) << listed.out;

    image_listing *listing = image_listing_from_disk(image.c_str());
    ASSERT_NE(listing, nullptr);
    Listing ours = parse(listing_text(listing));
    EXPECT_EQ(ours.disk_name, theirs.disk_name);
    EXPECT_EQ(ours.id, theirs.id);
    EXPECT_EQ(ours.lines, theirs.lines) << listed.out << listing_text(listing);
    int file_blocks = 0;
    for (const Line &l : ours.lines)
        file_blocks += l.blocks;
    if (c.free_check == FREE_AS_CC1541) {
        EXPECT_EQ(ours.free_blocks, theirs.free_blocks);
    } else if (c.free_check == FREE_AS_THE_1571) {
        EXPECT_EQ(ours.free_blocks, 1328 - file_blocks);
    }
    image_listing_free(listing);
}

const std::vector<std::string> cc1541_files = {"-n", "LISTED", "-i", "id 2a", "-f", "FIRST", "-w", "small.prg",
                                               "-f", "LOCKED", "-P", "-w", "large.prg", "-f", "OPEN", "-O",
                                               "-T", "SEQ", "-w", "small.prg", "-f", "KIND USR", "-T", "USR",
                                               "-w", "small.prg"};

std::vector<std::string> cc1541_args()
{
    std::vector<std::string> a = {"cc1541"};
    a.insert(a.end(), cc1541_files.begin(), cc1541_files.end());
    a.push_back("IMAGE");
    return a;
}

const ToolCase tool_cases[] = {
    {"cc1541_d64", cc1541_args(), "t.d64", FREE_AS_CC1541},
    {"cc1541_d71", cc1541_args(), "t.d71", FREE_NOT_COMPARED},
    {"cc1541_d81", cc1541_args(), "t.d81", FREE_AS_CC1541},
    {"cbmconvert_d64", {"cbmconvert", "-v0", "-D4", "IMAGE", "small.prg", "large.prg"}, "c.d64", FREE_AS_CC1541},
    {"cbmconvert_d71", {"cbmconvert", "-v0", "-D7", "IMAGE", "small.prg", "large.prg"}, "c.d71", FREE_AS_THE_1571},
    {"cbmconvert_d81", {"cbmconvert", "-v0", "-D8", "IMAGE", "small.prg", "large.prg"}, "c.d81", FREE_AS_CC1541},
};

INSTANTIATE_TEST_SUITE_P(Tools, ListingAgainstCc1541, ::testing::ValuesIn(tool_cases),
                         [](const ::testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.label); });

TEST_F(ImageListing, TapeListingAgreesWithCbmconvert)
{
    if (!testutil::have_program("cbmconvert"))
        GTEST_SKIP() << "cbmconvert is not installed";
    T64Entry free_entry = program(0x1000, 5, 1, "GONE");
    free_entry.entry_type = 0;
    std::string tape = write("t.t64", t64_file({program(0x0801, 508, 1, "TWO BLOCKS"), program(0x2000, 100, 2, "SMALL"),
                                                program(0xc000, 2000, 3, "BIG"), free_entry},
                                               "C64 tape image file", -1, 3, "A TAPE NAME LONGER THAN 16"));
    image_listing *listing = image_listing_from_tape(tape.c_str());
    ASSERT_NE(listing, nullptr);
    EXPECT_STREQ(listing->name, "A TAPE NAME LONG");
    EXPECT_STREQ(listing->id, "");
    EXPECT_EQ(listing->free_blocks, -1);

    /* cbmconvert says how many bytes each file has, its load address
     * included. */
    TempDir out;
    testutil::RunResult r = testutil::run({"cbmconvert", "-v2", "-t", tape}, out.path());
    ASSERT_EQ(r.status, 0);
    /* Lines "`name,prg':" followed by "Writing N bytes ...". */
    std::string said = r.out + r.err;
    std::vector<Line> theirs, ours;
    std::istringstream in(said);
    std::string line, name;
    while (std::getline(in, line)) {
        size_t quote = line.find('`'), comma = line.rfind(',');
        if (quote != std::string::npos && comma != std::string::npos && comma > quote)
            name = line.substr(quote + 1, comma - quote - 1);
        size_t writing = line.find("Writing ");
        if (writing != std::string::npos)
            theirs.push_back({(atoi(line.c_str() + writing + 8) - 2) / 254, upper(trimmed(name)), " PRG "});
    }
    for (image_listing_entry *e = listing->files; e; e = e->next)
        ours.push_back({e->size, trimmed(e->name), e->type});
    EXPECT_EQ(ours, (std::vector<Line>{{2, "TWO BLOCKS", " PRG "}, {0, "SMALL", " PRG "}, {7, "BIG", " PRG "}}));
    EXPECT_EQ(ours, theirs) << said;
    image_listing_free(listing);

    /* An end address of $0000 is the top of memory, not a negative size. */
    tape = write("top.t64", t64_file({{1, 0xf000, 0x0000, "TOP", pattern(0x1000, 1)}}));
    listing = image_listing_from_tape(tape.c_str());
    ASSERT_NE(listing, nullptr);
    ASSERT_NE(listing->files, nullptr);
    EXPECT_EQ(listing->files->size, 0x1000 / 254);
    image_listing_free(listing);
}

TEST_F(ImageListing, TextOfAnEmptyAndOfAFullDisk)
{
    std::string image = dir.file("empty.d64");
    ASSERT_EQ(vdrive_private_create_formatted(image.c_str(), "EMPTY,E1", DISK_IMAGE_TYPE_D64), 0);
    image_listing *listing = image_listing_from_disk(image.c_str());
    ASSERT_NE(listing, nullptr);
    const std::string pad(11, '\xa0');
    EXPECT_EQ(listing_text(listing), "0 \"EMPTY" + pad + "\" E1\xa0" "2A\n(EMPTY IMAGE.)\n664 BLOCKS FREE.\n");
    /* Converted to ASCII, the disk's own text in lower case. */
    char *lower = image_listing_to_text(listing, 1);
    EXPECT_EQ(std::string(lower), "0 \"empty" + std::string(11, ' ') + "\" e1 2a\n(Empty image.)\n664 BLOCKS FREE.\n");
    free(lower);
    image_listing_free(listing);

    const std::string disk = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(disk);
    listing = image_listing_from_disk(disk.c_str());
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing_text(listing), "0 \"TEST DISK" + std::string(7, '\xa0') + "\" 00\xa0" "2A\n"
                                     "3     \"ROMEO & JULIET\"    PRG \n"
                                     "1     \"TEST\"              PRG \n"
                                     "660 BLOCKS FREE.\n");
    image_listing_free(listing);

    char *name = image_listing_disk_file_name(disk.c_str(), 2);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(trimmed(name), "TEST");
    free(name);
    EXPECT_EQ(image_listing_disk_file_name(disk.c_str(), 0), nullptr);
    EXPECT_EQ(image_listing_disk_file_name(disk.c_str(), 3), nullptr);
}

TEST_F(ImageListing, DamagedDirectoriesGiveNoListing)
{
    const std::string disk = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(disk);
    bytes image = testutil::read_bytes(disk);
    const size_t dir_block = 358 * 256; /* track 18, sector 1 */

    bytes loop = image;
    loop[dir_block] = 18;
    loop[dir_block + 1] = 1; /* the block points at itself */
    EXPECT_EQ(image_listing_from_disk(write("loop.d64", loop).c_str()), nullptr);

    bytes errors = image;
    errors.resize(errors.size() + 683, 1);
    errors[174848 + 358] = 5; /* a checksum error in the directory block */
    EXPECT_EQ(image_listing_from_disk(write("errors.d64", errors).c_str()), nullptr);

    EXPECT_EQ(image_listing_from_disk(dir.file("missing.d64").c_str()), nullptr);
    EXPECT_EQ(image_listing_from_tape(disk.c_str()), nullptr);
}

} // namespace
