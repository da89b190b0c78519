/* P00 files: the type extension, the header, CBM-name matching and the
 * eight-character host base names. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peripherals/p00.h"
#include "support/testutil.h"
#include "p00_fixture.h"

using testutil::TempDir;

namespace {

// The P00 helpers are checked one by one, either against tables of inputs and expected results or
// on small files in a temporary directory. The header tests compare what the loader and the storer
// do with bytes built by p00_header. The name tests go from whole conversions down to the single
// shortening steps behind them. Every test sets up its own data, so their order does not matter.
TEST(P00, TypeFromName)
{
    struct Case {
        const char *name;
        int type;
    };
    // The letter after the last dot picks the type in either case: D 0, S 1, P 2, U 3, R 4.
    // Exactly two digits must follow, and a bare "P00" without a dot is no match.
    const Case cases[] = {
        {"GAME.P00", 2}, {"game.p07", 2}, {"x.D00", 0}, {"x.s12", 1}, {"x.U99", 3}, {"x.r01", 4},
        {"a.b.P00", 2},  {"GAME.PRG", -1}, {"GAME.P0", -1}, {"GAME.P000", -1}, {"GAME.X00", -1},
        {"GAME", -1},    {"GAME.PA0", -1}, {"GAME.P0A", -1}, {"P00", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(p00_type_from_name(c.name), c.type) << c.name;
}

TEST(P00, LoadHeaderReadsNameAndRecordLengthAndLeavesFileAfterIt)
{
    TempDir dir;
    std::vector<unsigned char> bytes = p00_header("C64File", "GAME", 7);
    bytes.push_back(0x01);
    bytes.push_back(0x08);
    testutil::write_bytes(dir.file("game.p00"), bytes);

    FILE *f = fopen(dir.file("game.p00").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char name[17];
    // Filled with junk so that the terminator after "GAME" has to come from the loader.
    memset(name, 'x', sizeof name);
    unsigned char reclen = 0;
    EXPECT_EQ(p00_load_header(f, name, &reclen), 0);
    EXPECT_STREQ(name, "GAME");
    EXPECT_EQ(reclen, 7);
    // The next read gives the first byte after the header, so a caller can go straight on with the
    // data.
    EXPECT_EQ(fgetc(f), 0x01);
    fclose(f);
}

TEST(P00, LoadHeaderRefusesShortFilesAndOtherMagic)
{
    TempDir dir;
    std::vector<unsigned char> good = p00_header("C64File", "GAME", 0);
    // The header takes 26 bytes (8 magic, 17 name, 1 record length), so this file is one byte
    // short.
    std::vector<unsigned char> short_file(good.begin(), good.begin() + 25);
    std::vector<unsigned char> bad = p00_header("C64Filx", "GAME", 0);
    std::vector<unsigned char> unterminated = good;
    // Byte 7 is the zero that ends "C64File"; it counts as part of the magic.
    unterminated[7] = 'X';
    for (const auto &bytes : {short_file, bad, unterminated}) {
        testutil::write_bytes(dir.file("f.p00"), bytes);
        FILE *f = fopen(dir.file("f.p00").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char name[17];
        EXPECT_EQ(p00_load_header(f, name, nullptr), -1);
        fclose(f);
    }
}

TEST(P00, StoreHeaderWritesAtTheStart)
{
    TempDir dir;
    FILE *f = fopen(dir.file("f.s00").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // This leaves the file position at 23, so the header lands at offset 0 only if the storer
    // seeks there itself.
    fputs("some data already there", f);
    char name[17] = "HELLO";
    // Success is 1 here, whereas p00_load_header returns 0 for it.
    EXPECT_EQ(p00_store_header(f, name, 0x20), 1);
    fclose(f);
    std::vector<unsigned char> bytes = testutil::read_bytes(dir.file("f.s00"));
    ASSERT_GE(bytes.size(), static_cast<size_t>(P00_HEADER_SIZE));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + P00_HEADER_SIZE), p00_header("C64File", "HELLO", 0x20));
}

TEST(P00, NameMatching)
{
    struct Case {
        const char *pattern, *name;
        int match;
    };
    const Case cases[] = {
        {"AB", "AB", 1},   {"A*", "ABCDEF", 1}, {"A*", "A", 1},     {"AB?", "AB", 1}, {"AB?", "ABC", 1},
        {"AB?", "ABCD", 0}, {"A", "AB", 0},     {"AB", "A", 0},     {"", "", 0},      {"", "A", 0},
        {"?", "", 1},      {"??", "", 0},       {"*", "ANYTHING", 1}, {"A?C", "ABC", 1}, {"A?C", "ABD", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fsdevice_p00_name_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(P00, HostNames)
{
    struct Case {
        const char *cbm, *host;
    };
    // "SIXTEEN CHARS XY" goes through every stage: without its blanks it has 14 characters,
    // without its vowels 10 (SXTNCHRSXY), and the cut leaves 8. "A-B C" is short enough to keep
    // its underscores, and a name with nothing usable in it becomes "_".
    const Case cases[] = {
        {"HELLO WORLD", "HELLWRLD"},
        {"GIANA SISTERS", "GINSSTRS"},
        {"MY LONG GAME NAME", "MYLNGGMN"},
        {"12345678901", "12345678"},
        {"game", "GAME"},
        {"A-B C", "A_B_C"},
        {"\xa0\xb1\xc2\xff", "_"},
        {"", "_"},
        {"AB.CD!", "ABCD"},
        {"SIXTEEN CHARS XY", "SXTNCHRS"},
    };
    for (const Case &c : cases) {
        char out[17];
        memset(out, 'x', sizeof out);
        int n = fsdevice_p00_host_name(c.cbm, static_cast<int>(strlen(c.cbm)), out);
        EXPECT_STREQ(out, c.host) << c.cbm;
        EXPECT_EQ(n, static_cast<int>(strlen(c.host))) << c.cbm;
    }
}

TEST(P00, HostNameUsesAtMostSixteenBytes)
{
    /* The 17th byte would make a difference if it were used. */
    char out[17];
    fsdevice_p00_host_name("ABCDEFGHIJKLMNOPQ", 17, out);
    char out16[17];
    fsdevice_p00_host_name("ABCDEFGHIJKLMNOP", 16, out16);
    EXPECT_STREQ(out, out16);
}

TEST(P00, ShorteningStepByStep)
{
    /* HELLO_WORLD: underscores go first, then vowels from the end. */
    char name[17] = "HELLO_WORLD";
    // The lengths go 11, 10 (HELLOWORLD), 9 (HELLOWRLD), 8; removal stops at eight, so the E
    // stays. The new length is returned.
    EXPECT_EQ(fsdevice_p00_shorten_name(name, 11), 8);
    EXPECT_STREQ(name, "HELLWRLD");

    char nine[17] = "ABCDEFGHI";
    EXPECT_EQ(fsdevice_p00_remove_char(nine, 0), 8);
    EXPECT_STREQ(nine, "BCDEFGHI");

    /* Digits only: cut from the end. */
    char digits[17] = "0123456789012";
    // With no underscore or vowel to drop, the last five of the 13 digits go.
    fsdevice_p00_shorten_name(digits, 13);
    EXPECT_STREQ(digits, "01234567");
}

} // namespace
