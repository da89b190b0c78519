/* Snapshot files: byte layout, round trip, module lookup and its bounds, and
 * damaged or foreign files. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/snapshot.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Emits exactly width bytes: longer text is cut, shorter text is filled up with zeros. "ONE" at
// width 16 gives three letters and 13 zeros, while a 16-character name gets no terminator at all.
void append(Bytes &out, const std::string &text, size_t width)
{
    for (size_t i = 0; i < width; i++)
        out.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

// Low byte first, whatever the byte order of the host: 25 becomes 19 00 00 00 in hex.
void append_le32(Bytes &out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Builds the expected header by hand instead of calling the snapshot code, so a change of the
// layout shows up as a difference. The fields are 19 bytes of magic, two version bytes and a
// 16-byte machine name, 37 bytes in all.
Bytes file_header(const std::string &machine = "C64", unsigned char major = 1, unsigned char minor = 0)
{
    Bytes out;
    // The text has 18 characters and the 0x1A is the 19th byte, so this field gets no padding.
    append(out, std::string("MERO Snapshot File\x1a"), 19);
    out.push_back(major);
    out.push_back(minor);
    append(out, machine, 16);
    return out;
}

/* A module header with the size given as it stands (possibly wrong). */
void append_module(Bytes &out, const std::string &name, unsigned char major, unsigned char minor, uint32_t size,
                   const Bytes &data)
{
    append(out, name, 16);
    out.push_back(major);
    out.push_back(minor);
    // The size counts the 22 header bytes (16 + 1 + 1 + 4) as well as the data, so a sound module
    // with 3 data bytes says 25. It is not checked against data here, which lets the damage tests
    // write false sizes.
    append_le32(out, size);
    out.insert(out.end(), data.begin(), data.end());
}

class SnapshotTest : public ::testing::Test {
protected:
    std::string path(const char *name) { return dir.file(name); }

    std::string open_log()
    {
        // The log has to be open before the snapshot call whose messages a test wants to read
        // back.
        std::string name = dir.file("mero.log");
        EXPECT_EQ(testutil::open_log_file(name), 0);
        return name;
    }

    /* Writes modules "ONE" (3 bytes) and "TWO" (a word and a dword). */
    void write_two_modules(const std::string &name)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on and then fails
        // on its own checks of the file.
        struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        struct snapshot_module *m = snapshot_module_begin(s, "ONE", 2, 3);
        ASSERT_NE(m, nullptr);
        const uint8_t three[3] = {0xA1, 0xB2, 0xC3};
        EXPECT_EQ(snapshot_module_put_bytes(m, three, 3), 0);
        EXPECT_EQ(snapshot_module_end(m), 0);
        m = snapshot_module_begin(s, "TWO", 4, 5);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(snapshot_module_put_word(m, 0xBEEF), 0);
        EXPECT_EQ(snapshot_module_put_dword(m, 0xDEADCAFEu), 0);
        EXPECT_EQ(snapshot_module_end(m), 0);
        EXPECT_EQ(snapshot_file_close(s), 0);
    }

    // GoogleTest builds a new fixture for each test, so files made by one test are not seen by
    // another.
    testutil::TempDir dir;
};

TEST_F(SnapshotTest, EmptyFileIsTheHeaderAlone)
{
    std::string name = path("empty.msf");
    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snapshot_file_close(s), 0);
    EXPECT_EQ(testutil::read_bytes(name), file_header());
    // Fixes the number itself, 19 + 1 + 1 + 16, because other tests use 37 as the offset of the
    // first module.
    EXPECT_EQ(file_header().size(), 37u);
}

TEST_F(SnapshotTest, ModuleLayoutAndSize)
{
    std::string name = path("one.msf");
    write_two_modules(name);

    Bytes expected = file_header();
    // 22 header bytes and 3 data bytes make 25.
    append_module(expected, "ONE", 2, 3, 25, {0xA1, 0xB2, 0xC3});
    // 22 + 2 + 4 = 28. The word 0xBEEF is stored as EF BE and the dword 0xDEADCAFE as FE CA AD DE,
    // both low byte first, with no type marks or padding between them.
    append_module(expected, "TWO", 4, 5, 28, {0xEF, 0xBE, 0xFE, 0xCA, 0xAD, 0xDE});
    EXPECT_EQ(testutil::read_bytes(name), expected);
}

// Writes CIA1 before CIA2 and reads them back the other way round, so the second search has to go
// back to an earlier place in the file. The values within a module must still be read in the order
// in which they were put.
TEST_F(SnapshotTest, RoundTripInAnyOrder)
{
    std::string name = path("round.msf");
    {
        struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        struct snapshot_module *m = snapshot_module_begin(s, "CIA1", 1, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(snapshot_module_put_byte(m, 0x7F), 0);
        EXPECT_EQ(snapshot_module_put_word(m, 0x1234), 0);
        EXPECT_EQ(snapshot_module_put_dword(m, 0x89ABCDEFu), 0);
        const uint8_t block[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(snapshot_module_put_bytes(m, block, 5), 0);
        EXPECT_EQ(snapshot_module_put_str(m, "hello"), 0);
        // A null string is a valid value: it takes a place in the module and has to be read back
        // in its turn.
        EXPECT_EQ(snapshot_module_put_str(m, nullptr), 0);
        // A padded string has a fixed width that the reader must know: "toolongname" at width 4 is
        // cut to "tool", and "ab" at width 6 is filled up.
        EXPECT_EQ(snapshot_module_put_padded_str(m, "toolongname", 4), 0);
        EXPECT_EQ(snapshot_module_put_padded_str(m, "ab", 6), 0);
        EXPECT_EQ(snapshot_module_end(m), 0);
        m = snapshot_module_begin(s, "CIA2", 0, 9);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(snapshot_module_put_byte(m, 0x42), 0);
        EXPECT_EQ(snapshot_module_end(m), 0);
        EXPECT_EQ(snapshot_file_close(s), 0);
    }

    uint8_t major = 0, minor = 0;
    struct snapshot *s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    // CIA2 is the second module, so the search has to step over CIA1 by its size.
    struct snapshot_module *m = snapshot_module_find(s, "CIA2", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 9);
    uint8_t byte = 0;
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), 0);
    EXPECT_EQ(byte, 0x42);
    // Each module is ended before the next search on the same snapshot begins.
    EXPECT_EQ(snapshot_module_end(m), 0);

    m = snapshot_module_find(s, "CIA1", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);
    uint16_t word = 0;
    uint32_t dword = 0;
    uint8_t block[5] = {};
    // From here the widths of the reads mirror the writes above: byte, word, dword, 5 bytes, two
    // strings, two padded strings. A read left out would shift all the later ones.
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), 0);
    EXPECT_EQ(snapshot_module_get_word(m, &word), 0);
    EXPECT_EQ(snapshot_module_get_dword(m, &dword), 0);
    EXPECT_EQ(snapshot_module_get_bytes(m, block, 5), 0);
    EXPECT_EQ(byte, 0x7F);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(dword, 0x89ABCDEFu);
    EXPECT_EQ(block[4], 5);
    char *text = nullptr;
    EXPECT_EQ(snapshot_module_get_str(m, &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // The string is allocated for the caller, who has to free it.
    free(text);
    // A pointer that is not null, so that the null expected below can only come from the call. It
    // must never be dereferenced or freed.
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(snapshot_module_get_str(m, &text), 0);
    EXPECT_EQ(text, nullptr);
    // Room for the wider field of 6 characters and a terminator. "tool" fills its field of 4
    // completely, so the reader has to add the terminator itself, at index 4.
    char padded[7];
    EXPECT_EQ(snapshot_module_get_padded_str(m, padded, 4), 0);
    EXPECT_STREQ(padded, "tool");
    EXPECT_EQ(snapshot_module_get_padded_str(m, padded, 6), 0);
    EXPECT_STREQ(padded, "ab");
    /* The module is used up. */
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), -1);
    // The failed read at the end of the data does not make ending the module fail.
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
}

// A name of 16 characters fills its field with no zero behind it, so both writing and comparing
// must stop at the width and not look for a terminator.
TEST_F(SnapshotTest, SixteenCharacterNamesAndPrefixes)
{
    std::string name = path("names.msf");
    {
        struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        // Modules without data are allowed; each one is just its 22-byte header.
        for (const char *module : {"ABCDEFGHIJKLMNOP", "CIA1"}) {
            struct snapshot_module *m = snapshot_module_begin(s, module, 1, 0);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(snapshot_module_end(m), 0);
        }
        EXPECT_EQ(snapshot_file_close(s), 0);
    }
    Bytes bytes = testutil::read_bytes(name);
    // Stops the test before the fixed offsets below could read outside a file that is too short.
    ASSERT_GE(bytes.size(), 37u + 22u);
    // The first module starts at 37, so its name takes up bytes 37 to 52.
    EXPECT_EQ(std::string(bytes.begin() + 37, bytes.begin() + 53), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(bytes[53], 1); /* the major version follows at once */

    // A caller that does not need the file's version may pass null for both numbers.
    struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    uint8_t major, minor;
    struct snapshot_module *m = snapshot_module_find(s, "ABCDEFGHIJKLMNOP", &major, &minor);
    EXPECT_NE(m, nullptr);
    snapshot_module_end(m);
    // Near misses: a prefix of a short name, the long name less its last character, a stored name
    // with one character more, and a difference in case only.
    for (const char *wanted : {"CIA", "ABCDEFGHIJKLMNO", "CIA12", "cia1"})
        EXPECT_EQ(snapshot_module_find(s, wanted, &major, &minor), nullptr) << wanted;
    // Four failed searches in a row must not keep a later one from finding a module that is there.
    m = snapshot_module_find(s, "CIA1", &major, &minor);
    EXPECT_NE(m, nullptr);
    snapshot_module_end(m);
    snapshot_file_close(s);
}

// A read that asks for more than the module has left fails as a whole: the target keeps its value
// and the position does not move. The limit is the end of the module, not of the file.
TEST_F(SnapshotTest, GetPastModuleEndFailsAndReadsNothing)
{
    std::string name = path("bounds.msf");
    write_two_modules(name);
    struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    uint8_t major, minor;
    struct snapshot_module *m = snapshot_module_find(s, "ONE", &major, &minor);
    ASSERT_NE(m, nullptr);

    /* Three data bytes, and the file goes on with module "TWO". */
    uint32_t dword = 0x12345678u;
    EXPECT_EQ(snapshot_module_get_dword(m, &dword), -1);
    EXPECT_EQ(dword, 0x12345678u);
    // Filled with 9 to show that the three bytes which could have been read are not handed over
    // either.
    uint8_t block[4] = {9, 9, 9, 9};
    EXPECT_EQ(snapshot_module_get_bytes(m, block, 4), -1);
    EXPECT_EQ(block[0], 9);
    uint16_t word = 0;
    EXPECT_EQ(snapshot_module_get_word(m, &word), 0);
    // The two failed reads used nothing up, so the word consists of the first two data bytes, A1
    // and B2, low byte first.
    EXPECT_EQ(word, 0xB2A1);
    // One byte, C3, is left. The word is refused without taking it, and the byte read below still
    // gets it.
    EXPECT_EQ(snapshot_module_get_word(m, &word), -1);
    uint8_t byte = 0;
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), 0);
    EXPECT_EQ(byte, 0xC3);
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), -1);
    EXPECT_EQ(snapshot_module_end(m), 0);
    snapshot_file_close(s);
}

TEST_F(SnapshotTest, MissingModuleLeavesVersionsOfLastAndSearchRestarts)
{
    std::string name = path("missing.msf");
    write_two_modules(name);
    struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(snapshot_module_find(s, "VIC-II", &major, &minor), nullptr);
    // No module matches, yet the version numbers are changed: they hold 4 and 5 from "TWO", the
    // last module passed. Callers must go by the returned pointer, not by these numbers.
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 5);

    /* The next search begins at the first module again. */
    struct snapshot_module *m = snapshot_module_find(s, "ONE", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    uint8_t byte = 0;
    EXPECT_EQ(snapshot_module_get_byte(m, &byte), 0);
    EXPECT_EQ(byte, 0xA1);
    snapshot_module_end(m);
    snapshot_file_close(s);
}

// A file of another machine is a sound snapshot, so refusing it is reported in the log, unlike a
// file that is no snapshot at all.
TEST_F(SnapshotTest, WrongMachineIsLogged)
{
    std::string log_name = open_log();
    std::string name = path("vic20.msf");
    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "VIC20");
    ASSERT_NE(s, nullptr);
    snapshot_file_close(s);

    uint8_t major = 0, minor = 0;
    EXPECT_EQ(snapshot_file_open(name.c_str(), &major, &minor, "C64"), nullptr);
    /* Machine names match whole, not by prefix. */
    EXPECT_EQ(snapshot_file_open(name.c_str(), &major, &minor, "VIC"), nullptr);
    std::string log = testutil::read_file(log_name);
    size_t first = log.find("SNAPSHOT: Wrong machine type.\n");
    EXPECT_NE(first, std::string::npos) << log;
    // Two refused calls must leave two messages; searching from first + 1 keeps the first one from
    // being counted twice.
    EXPECT_NE(log.find("SNAPSHOT: Wrong machine type.\n", first + 1), std::string::npos) << log;

    s = snapshot_file_open(name.c_str(), &major, &minor, "VIC20");
    EXPECT_NE(s, nullptr);
    snapshot_file_close(s);
}

// Like a 16-character module name, this machine name leaves no zero in its field, and the whole
// name must still compare equal.
TEST_F(SnapshotTest, SixteenCharacterMachineName)
{
    std::string name = path("long.msf");
    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "MACHINE-NAME-16C");
    ASSERT_NE(s, nullptr);
    snapshot_file_close(s);
    s = snapshot_file_open(name.c_str(), nullptr, nullptr, "MACHINE-NAME-16C");
    EXPECT_NE(s, nullptr);
    snapshot_file_close(s);
}

TEST_F(SnapshotTest, NotASnapshotFailsQuietly)
{
    std::string log_name = open_log();
    struct Case {
        const char *what;
        Bytes bytes;
    };
    Bytes bad_magic = file_header();
    // Index 18 is the last byte of the magic, so the 18 characters before it still match and only
    // a comparison of all 19 bytes notices.
    bad_magic[18] = 0x1B;
    Bytes truncated = file_header();
    // 30 bytes hold the magic, both versions and 9 of the 16 bytes of the machine name.
    truncated.resize(30);
    Bytes no_versions = file_header();
    // 20 bytes end after the major version.
    no_versions.resize(20);
    const Case cases[] = {
        {"empty", {}},
        {"other magic", bad_magic},
        {"cut in the machine name", truncated},
        {"cut in the versions", no_versions},
    };
    for (const Case &c : cases) {
        std::string name = path("bad.msf");
        testutil::write_bytes(name, c.bytes);
        EXPECT_EQ(snapshot_file_open(name.c_str(), nullptr, nullptr, "C64"), nullptr) << c.what;
    }
    EXPECT_EQ(snapshot_file_open(path("absent.msf").c_str(), nullptr, nullptr, "C64"), nullptr);
    // None of the cases, nor the absent file, may leave a snapshot message in the log.
    EXPECT_EQ(testutil::read_file(log_name).find("SNAPSHOT"), std::string::npos);
}

/* Damaged module headers end the search; nothing loops or reads outside. */
TEST_F(SnapshotTest, DamagedModulesEndTheSearch)
{
    struct Case {
        const char *what;
        uint32_t bad_size;
        size_t data; /* data bytes actually present */
    };
    // A size of 0 would keep a search on the same header for ever, and 21 is less than the header
    // itself. From BAD to the end of the file there are 22 + 8 + 23 = 53 bytes, so 54 is the
    // smallest size that is too large. BAD starts at 37 + 23 = 60; adding 0xFFFFFFF0 in 32 bits
    // would wrap round to 44, back inside GOOD.
    const Case cases[] = {
        {"size 0", 0, 8},
        {"size 21", 21, 8},
        {"size one past the end", 22 + 8 + 23 + 1, 8},
        {"size far past the end", 0xFFFFFFF0u, 8},
    };
    for (const Case &c : cases) {
        Bytes bytes = file_header();
        append_module(bytes, "GOOD", 1, 0, 23, {0x55});
        append_module(bytes, "BAD", 7, 7, c.bad_size, Bytes(c.data, 0xEE));
        append_module(bytes, "AFTER", 1, 0, 23, {0x66});
        std::string name = path("damaged.msf");
        testutil::write_bytes(name, bytes);

        struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
        // Opening looks at the file header only as far as damage is concerned: a bad module shows
        // up in the search, not here.
        ASSERT_NE(s, nullptr) << c.what;
        uint8_t major, minor;
        // "AFTER" is intact, but the way to it leads through the size of "BAD", so it cannot be
        // reached.
        EXPECT_EQ(snapshot_module_find(s, "AFTER", &major, &minor), nullptr) << c.what;
        EXPECT_EQ(snapshot_module_find(s, "MISSING", &major, &minor), nullptr) << c.what;
        /* A damaged module itself is refused, a sound one before it is found. */
        struct snapshot_module *m = snapshot_module_find(s, "BAD", &major, &minor);
        EXPECT_EQ(m, nullptr) << c.what;
        snapshot_module_end(m);
        m = snapshot_module_find(s, "GOOD", &major, &minor);
        ASSERT_NE(m, nullptr) << c.what;
        uint8_t byte = 0;
        EXPECT_EQ(snapshot_module_get_byte(m, &byte), 0);
        EXPECT_EQ(byte, 0x55);
        // GOOD has a single data byte; the header of BAD behind it must not be read as data.
        EXPECT_EQ(snapshot_module_get_byte(m, &byte), -1);
        snapshot_module_end(m);
        snapshot_file_close(s);
    }
}

TEST_F(SnapshotTest, ModuleCutByTheEndOfTheFile)
{
    /* The last module claims 10 data bytes but the file holds 4. */
    Bytes bytes = file_header();
    // 32 is 22 + 10. The module is refused by the search already, although its header is complete
    // and four of its bytes could be read.
    append_module(bytes, "LAST", 1, 0, 32, {1, 2, 3, 4});
    std::string name = path("cut.msf");
    testutil::write_bytes(name, bytes);
    struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snapshot_module_find(s, "LAST", nullptr, nullptr), nullptr);
    snapshot_file_close(s);

    /* A header cut short is the end of the modules. */
    bytes = file_header();
    // Only 10 of the 22 header bytes are there: the name and some of its padding, but no version
    // or size.
    append(bytes, "HALF", 10);
    testutil::write_bytes(name, bytes);
    s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snapshot_module_find(s, "HALF", nullptr, nullptr), nullptr);
    snapshot_file_close(s);
}

TEST_F(SnapshotTest, DamagedStringIsRefused)
{
    /* A length prefix larger than the rest of the module. */
    Bytes bytes = file_header();
    // The module size is right, so the search accepts it and the fault lies in the string alone:
    // its prefix 40 00 means 64 bytes, and only 3 follow.
    append_module(bytes, "STR", 1, 0, 22 + 2 + 3, {0x40, 0x00, 'a', 'b', 'c'});
    std::string name = path("str.msf");
    testutil::write_bytes(name, bytes);
    struct snapshot *s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    struct snapshot_module *m = snapshot_module_find(s, "STR", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(snapshot_module_get_str(m, &text), -1);
    // A refused string gives null as a stored null string does; only the return value tells them
    // apart.
    EXPECT_EQ(text, nullptr);
    snapshot_module_end(m);
    snapshot_file_close(s);
}

// The directories in the path do not exist, so creating fails with a null result and nothing may
// appear under the name.
TEST_F(SnapshotTest, CreateFailureLeavesNoFile)
{
    std::string name = path("no/such/dir.msf");
    EXPECT_EQ(snapshot_file_create(name.c_str(), 1, 0, "C64"), nullptr);
    EXPECT_FALSE(testutil::file_exists(name));
}

TEST_F(SnapshotTest, ExistingFileIsReplaced)
{
    std::string name = path("replace.msf");
    testutil::write_file(name, std::string(200, 'x'));
    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_file_close(s);
    // The old file had 200 bytes; 37 shows that its tail is gone and not just its beginning
    // overwritten.
    EXPECT_EQ(testutil::read_bytes(name).size(), 37u);
}

TEST_F(SnapshotTest, GzipPackedSnapshotReadsLikeAPlainOne)
{
    if (!testutil::have_program("gzip"))
        GTEST_SKIP() << "gzip not installed";
    std::string name = path("packed.msf");
    write_two_modules(name);
    // gzip puts packed.msf.gz in the place of packed.msf, so the plain file is no longer there to
    // be opened by mistake.
    testutil::RunResult r = testutil::run({"gzip", "-9", name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string packed = name + ".gz";
    ASSERT_TRUE(testutil::file_exists(packed));

    uint8_t major = 0, minor = 0;
    struct snapshot *s = snapshot_file_open(packed.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(major, 1);
    // The second module is wanted, so the search must step over "ONE" in the unpacked data.
    struct snapshot_module *m = snapshot_module_find(s, "TWO", &major, &minor);
    ASSERT_NE(m, nullptr);
    uint16_t word = 0;
    uint32_t dword = 0;
    EXPECT_EQ(snapshot_module_get_word(m, &word), 0);
    EXPECT_EQ(snapshot_module_get_dword(m, &dword), 0);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(dword, 0xDEADCAFEu);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
    /* The packed file is left as it was. */
    EXPECT_TRUE(testutil::file_exists(packed));
}

} // namespace
