/*
 * Checks palettes from creation through saving as text to loading them back. Saving takes a full
 * path, while loading takes a name that is looked up along the Directory setting, which the
 * fixture points at a temporary directory. The tests compare the resulting entries and the logged
 * messages, and a failed load must leave the entries as they were.
 */
#include "video/palette.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/registry.h"
#include "core/syspath.h"
#include "support/testutil.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

/* The log in a file, the search path on the test's directory. */
class PaletteTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir;
    std::string log_name;

    void SetUp() override
    {
        // The resolved path is used because the log messages are compared with paths built from
        // it; an unresolved link in the name could make them differ.
        dir = std::filesystem::canonical(tmp.path()).string();
        ASSERT_EQ(0, syspath_init("C64"));
        log_name = dir + "/test.log";
        ASSERT_EQ(0, testutil::open_log_file(log_name, syspath_add_resources));
        palette_open_log();
        // Set last, after the search path has been initialised and its resources handed to the log
        // set-up, so that bare file names are found in the test's directory.
        ASSERT_EQ(0, registry_set("Directory", registry_str(dir.c_str())));
    }

    std::string log() { return read_file(log_name); }
};

/* A palette whose entries are set to recognisable colours. */
palette *make_palette(unsigned int count, uint8_t seed)
{
    palette *p = palette_create(count, nullptr);
    for (unsigned int i = 0; i < count; i++) {
        // The factors differ per channel, so a mix-up of channels is noticed. Values wrap at 256:
        // with seed 3, entry 15 has red 3 + 255 = 258, stored as 2.
        p->entries[i].red = static_cast<uint8_t>(seed + 17 * i);
        p->entries[i].green = static_cast<uint8_t>(seed + 31 * i + 1);
        p->entries[i].blue = static_cast<uint8_t>(seed + 47 * i + 2);
        // Kept to 4 bits because the file holds the dither value as a single hex digit.
        p->entries[i].dither = static_cast<uint8_t>((seed + i) & 15);
    }
    return p;
}

// Names are left out on purpose of the comparison, as loading keeps those of the target. The
// counts are asserted first because the loop indexes both palettes by a's count.
void expect_same_colors(const palette *a, const palette *b)
{
    ASSERT_EQ(a->count, b->count);
    for (unsigned int i = 0; i < a->count; i++) {
        EXPECT_EQ(a->entries[i].red, b->entries[i].red) << i;
        EXPECT_EQ(a->entries[i].green, b->entries[i].green) << i;
        EXPECT_EQ(a->entries[i].blue, b->entries[i].blue) << i;
        EXPECT_EQ(a->entries[i].dither, b->entries[i].dither) << i;
    }
}

} // namespace

TEST_F(PaletteTest, CreateCopiesNamesAndZeroesColors)
{
    std::string black = "Black", white = "White";
    const char *names[] = {black.c_str(), white.c_str()};
    palette *p = palette_create(2, names);
    // Changing the source string after the creation proves that the palette holds its own copy of
    // the name.
    black[0] = 'X';
    ASSERT_EQ(2u, p->count);
    EXPECT_STREQ("Black", p->entries[0].name);
    EXPECT_STREQ("White", p->entries[1].name);
    // The four bytes are added as non-negative ints, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(0, p->entries[1].red + p->entries[1].green + p->entries[1].blue + p->entries[1].dither);
    palette_free(p);
    palette_free(nullptr);

    palette *unnamed = palette_create(3, nullptr);
    EXPECT_EQ(nullptr, unnamed->entries[2].name);
    palette_free(unnamed);
}

TEST_F(PaletteTest, SaveWritesHeaderCommentsAndLines)
{
    const char *names[] = {"Black", "Light Red"};
    palette *p = palette_create(2, names);
    // The entry's own name pointer is put back in, since the assignment replaces the whole entry
    // and the palette still has to keep that string.
    p->entries[1] = {p->entries[1].name, 0xfe, 0x0a, 0x80, 0xc};
    std::string file = dir + "/out.mpf";
    EXPECT_EQ(0, palette_save(file.c_str(), p));
    // Colours are written as two upper-case hex digits and dither as one, with the name as a
    // comment above its line.
    EXPECT_EQ("#\n# MERO Palette file\n#\n"
              "# Syntax:\n# Red Green Blue Dither\n#\n\n"
              "# Black\n00 00 00 0\n\n"
              "# Light Red\nFE 0A 80 C\n\n",
              read_file(file));
    palette_free(p);
}

TEST_F(PaletteTest, SaveFailsWhenTheFileCannotBeCreated)
{
    palette *p = palette_create(1, nullptr);
    // Saving does not create a missing directory.
    EXPECT_EQ(-1, palette_save((dir + "/missing/out.mpf").c_str(), p));
    palette_free(p);
}

TEST_F(PaletteTest, SavedFileLoadsBackWithTheSameColorsAndKeepsNames)
{
    palette *saved = make_palette(16, 3);
    ASSERT_EQ(0, palette_save((dir + "/round.mpf").c_str(), saved));

    // The target has names but the saved palette has none, so finding c15 afterwards shows that
    // loading left the names alone.
    const char *names[16] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7",
                             "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};
    palette *loaded = palette_create(16, names);
    EXPECT_EQ(0, palette_load("round.mpf", loaded));
    expect_same_colors(saved, loaded);
    EXPECT_STREQ("c15", loaded->entries[15].name);
    EXPECT_NE(std::string::npos, log().find("Palette: Loading palette `" + dir + "/round.mpf'.\n"));
    palette_free(saved);
    palette_free(loaded);
}

TEST_F(PaletteTest, LoadAcceptsCaseSignsBlanksAndTrailingComments)
{
    // Comments and blank lines do not count as entries, so this file holds exactly the two
    // expected. Numbers are hex, may carry a plus sign and may be separated by tabs.
    write_file(dir + "/ok.mpf", "# first\n"
                                "\n"
                                "  ff +0A  c0 f  \n"
                                "0\t1 2 3\n"
                                "# trailing comment\n"
                                "\n");
    palette *p = palette_create(2, nullptr);
    ASSERT_EQ(0, palette_load("ok.mpf", p));
    EXPECT_EQ(0xff, p->entries[0].red);
    EXPECT_EQ(0x0a, p->entries[0].green);
    EXPECT_EQ(0xc0, p->entries[0].blue);
    EXPECT_EQ(0xf, p->entries[0].dither);
    EXPECT_EQ(1, p->entries[1].green);
    EXPECT_EQ(3, p->entries[1].dither);
    palette_free(p);
}

TEST_F(PaletteTest, BadFilesAreRefusedWithTheirMessageAndLeaveThePaletteAlone)
{
    struct Case {
        const char *contents;
        const char *message;
    };
    const Case cases[] = {
        {"00 00 00 0\n11 11 11 1\n22 22 22 2\n", "bad.mpf: too many entries, 2 expected."},
        {"00 00 00 0\n# dither\n01 02 03 10\n", "bad.mpf, 3: invalid value 10."},
        {"100 00 00 0\n00 00 00 0\n", "bad.mpf, 1: invalid value 100."},
        {"00 -1 00 0\n00 00 00 0\n", "bad.mpf, 1: invalid value ffffffffffffffff."},
        {"00 00 00 0 5\n00 00 00 0\n", "bad.mpf, 1: garbage at end of line."},
        {"00 00 00 0x\n00 00 00 0\n", "bad.mpf, 1: garbage at end of line."},
        {"\n00 00 zz 0\n", "bad.mpf, 2: number expected."},
        {"00 00 00\n", "bad.mpf, 1: number expected."},
        {"", "Could not read from palette file."},
        {"# only\n# comments\n\n", "bad.mpf: too few entries, 0 found, 2 expected."},
        {"01 02 03 4\n", "bad.mpf: too few entries, 1 found, 2 expected."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contents);
        write_file(dir + "/bad.mpf", c.contents);
        // Two equal palettes, one to load into and one to compare with. The first case has two
        // good lines before the error, so copying entries while reading would show here.
        palette *p = make_palette(2, 0x40);
        palette *before = make_palette(2, 0x40);
        size_t log_length = log().size();
        EXPECT_EQ(-1, palette_load("bad.mpf", p));
        std::string added = log().substr(log_length);
        // A search instead of an exact comparison, because a load may log other lines as well.
        EXPECT_NE(std::string::npos, added.find(std::string("Palette: Error - ") + c.message + "\n")) << added;
        expect_same_colors(before, p);
        palette_free(p);
        palette_free(before);
    }
}

TEST_F(PaletteTest, MissingFileFailsSilently)
{
    palette *p = palette_create(2, nullptr);
    // A file that is not found and a null name both give -1 without a message; reporting is left
    // to the caller.
    EXPECT_EQ(-1, palette_load("nothing", p));
    EXPECT_EQ(-1, palette_load(nullptr, p));
    EXPECT_EQ("", log());
    palette_free(p);
}

TEST_F(PaletteTest, NameIsSearchedAlongDirectoryWithAndWithoutExtension)
{
    std::string other = dir + "/other";
    std::filesystem::create_directory(other);
    // The setting is a list separated by semicolons. Its first directory does not exist, so the
    // search has to go on to the second.
    ASSERT_EQ(0, registry_set("Directory", registry_str((dir + "/empty;" + other).c_str())));

    write_file(other + "/default.mpf", "01 02 03 4\n");
    palette *p = palette_create(1, nullptr);
    ASSERT_EQ(0, palette_load("default", p));
    EXPECT_EQ(3, p->entries[0].blue);
    EXPECT_NE(std::string::npos, log().find("Loading palette `" + other + "/default.mpf'."));

    /* A file of exactly the given name wins over the one with the
     * extension; a name that already has it gets no second one. */
    write_file(other + "/default", "05 06 07 8\n");
    // The blue value tells which file was read: 7 comes from the bare name and 3 from the one with
    // the extension.
    ASSERT_EQ(0, palette_load("default", p));
    EXPECT_EQ(7, p->entries[0].blue);
    ASSERT_EQ(0, palette_load("default.mpf", p));
    EXPECT_EQ(3, p->entries[0].blue);
    write_file(other + "/upper.MPF.mpf", "01 02 03 4\n");
    // The extension is recognised in upper case too, so no .mpf is added and the file with the
    // doubled extension is not found.
    EXPECT_EQ(-1, palette_load("upper.MPF", p));
    palette_free(p);
}
