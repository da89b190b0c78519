/*
 * Checks how system files such as ROMs are found along a search path, opened and loaded into
 * memory. The fixture builds a program directory in a temporary place, starts the platform with
 * it, sets the machine's subdirectory and only then opens the log and registers the resources; the
 * tests depend on that order. Most tests then set the "Directory" resource and go through the
 * syspath calls, while others hand findpath a name and a list directly. The registry, the log file
 * and the current directory are shared state: tests compare only what the log gained, and change
 * directory through a scoped object.
 */
#include "core/syspath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/registry.h"
#include "dos/msdos.h"
#include "support/testutil.h"

using testutil::ChangeDir;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_bytes;
using testutil::write_file;

namespace {

// Resolves symbolic links, so that names built from prog equal those the module derives from the
// current directory. The path must exist, or the library call throws.
std::string canonical(const std::string &path) { return std::filesystem::canonical(path).string(); }

// The ASSERT leaves this helper only; a caller goes on after a failure.
void make_dir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

/* Takes a heap string from the module and frees it; "" for null. */
std::string take(char *text)
{
    // Null and an empty string come out alike, so tests that care about the difference compare the
    // pointer itself with nullptr.
    std::string result = text ? text : "";
    free(text);
    return result;
}

/* A program directory with the machine's subdirectories C64, DRIVES and
 * PRINTER and the program "mero" in it, the platform started with that
 * program, the search path at its factory value and the log in a file. */
class SyspathTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string prog;
    std::string log_name;
    std::string argv0;
    // Points into argv0, which is why both are members: the characters must stay in place as long
    // as the arguments may be used.
    std::vector<char *> argv;

    void SetUp() override
    {
        prog = canonical(tmp.path());
        // "work" is not on the search path; tests use it as the current directory for relative
        // names.
        for (const char *dir : {"C64", "DRIVES", "PRINTER", "work"})
            make_dir(prog + "/" + dir);
        argv0 = prog + "/mero";
        write_file(argv0, "");
        argv = {argv0.data(), nullptr};
        int argc = 1;
        ASSERT_EQ(msdos_init(&argc, argv.data()), 0);

        ASSERT_EQ(syspath_init("C64"), 0);
        log_name = prog + "/test.log";
        ASSERT_EQ(testutil::open_log_file(log_name, syspath_add_resources), 0);
    }

    // Reads the whole file afresh on each call, so a test can note the size first and later look
    // at the added part only.
    std::string log() { return read_file(log_name); }

    void set_directory(const std::string &list)
    {
        ASSERT_EQ(registry_set("Directory", registry_str(list.c_str())), 0);
    }

    /* The full name syspath_locate finds, or "" when it fails. */
    std::string locate(const char *name)
    {
        // Not null, so that a failing call is seen to clear it; success must replace it with a
        // heap string.
        char *full = reinterpret_cast<char *>(1);
        int result = syspath_locate(name, &full);
        if (result != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(full, nullptr);
            return "";
        }
        EXPECT_NE(full, nullptr);
        return take(full);
    }
};

TEST_F(SyspathTest, FactoryPathSearchesC64ThenDrivesThenPrinter)
{
    EXPECT_EQ(locate("kernal"), "");

    // The files are added from the last place searched to the first, so each new one must win over
    // those already there. In the opposite order the first file would hide the others.
    write_file(prog + "/PRINTER/kernal", "p");
    EXPECT_EQ(locate("kernal"), prog + "/PRINTER/kernal");
    write_file(prog + "/DRIVES/kernal", "d");
    EXPECT_EQ(locate("kernal"), prog + "/DRIVES/kernal");
    write_file(prog + "/C64/kernal", "c");
    EXPECT_EQ(locate("kernal"), prog + "/C64/kernal");

    /* The program's own directory is not an element. */
    write_file(prog + "/basic", "b");
    EXPECT_EQ(locate("basic"), "");
}

TEST_F(SyspathTest, DollarsBetweenOtherElementsKeepsTheWrittenOrder)
{
    make_dir(prog + "/A");
    make_dir(prog + "/B");
    // "$$" stands for the built-in list at the place where it is written, so the order searched is
    // A, C64, DRIVES, PRINTER, B.
    set_directory(prog + "/A;$$;" + prog + "/B");

    struct Case {
        std::vector<std::string> present;
        std::string expected;
    };
    // Each case names the directories that hold the file and the one that must win. With B and
    // PRINTER the answer is PRINTER, because "$$" comes before B; with A and C64 it is A.
    const Case cases[] = {
        {{"B", "PRINTER"}, "PRINTER"},
        {{"B"}, "B"},
        {{"A", "C64"}, "A"},
        {{"B", "C64"}, "C64"},
        {{"DRIVES", "PRINTER", "B"}, "DRIVES"},
    };
    int index = 0;
    for (const Case &c : cases) {
        // A new file name for each case keeps the files of earlier cases out of the search.
        std::string name = "rom" + std::to_string(index++);
        for (const std::string &dir : c.present)
            write_file(prog + "/" + dir + "/" + name, "x");
        EXPECT_EQ(locate(name.c_str()), prog + "/" + c.expected + "/" + name) << name;
    }
}

TEST_F(SyspathTest, RelativeElementsAreAnchoredWhenTheDirectoryIsSet)
{
    make_dir(prog + "/work/rel");
    write_file(prog + "/work/rel/kernal", "k");
    write_file(prog + "/work/basic", "b");
    {
        ChangeDir in_work(prog + "/work");
        /* "rel" and the empty element both stand for places below the
         * current directory of this moment. */
        set_directory("rel;");
    }
    // Another current directory for the lookups: an element resolved only now would point below
    // C64 and find neither file.
    ChangeDir elsewhere(prog + "/C64");
    EXPECT_EQ(locate("kernal"), prog + "/work/rel/kernal");
    // The empty element after the semicolon stands for the directory "work" itself.
    EXPECT_EQ(locate("basic"), prog + "/work/basic");

    /* The resource keeps the text as it was given. */
    registry_value value = 0;
    ASSERT_EQ(registry_get("Directory", &value), 0);
    EXPECT_STREQ(registry_as_str(value), "rel;");
}

TEST_F(SyspathTest, DirectoryOptionSetsTheSearchPath)
{
    // The command line has to be set up before options can be added to it.
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(syspath_add_options(), 0);
    make_dir(prog + "/roms");
    write_file(prog + "/roms/chargen", "c");

    std::string dir = prog + "/roms";
    std::vector<std::string> words = {"mero", "-directory", dir};
    std::vector<char *> args;
    // The argument pointers refer to the characters in words, so words must not be changed until
    // the arguments are processed.
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    // Counts the three words but not the closing null pointer.
    int argc = 3;
    ASSERT_EQ(cmdline_process_args(&argc, args.data()), 0);

    registry_value value = 0;
    ASSERT_EQ(registry_get("Directory", &value), 0);
    EXPECT_EQ(std::string(registry_as_str(value)), dir);
    EXPECT_EQ(locate("chargen"), prog + "/roms/chargen");
}

TEST_F(SyspathTest, AbsolutePathNamesAreNormalised)
{
    struct Case {
        const char *name;
        const char *expected;
    };
    // "." and repeated slashes vanish, ".." removes the element before it, and at the root there
    // is nothing left to remove: "/a/../../../b" gives "/b". "..b" and "..." are ordinary names,
    // and a backslash is an ordinary character.
    const Case cases[] = {
        {"/a/b", "/a/b"},
        {"//a///b", "/a/b"},
        {"/a/./b/./c", "/a/b/c"},
        {"/./a", "/a"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/c/../../d", "/a/d"},
        {"/../a", "/a"},
        {"/a/../../../b", "/b"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/.../c", "/a/.../c"},
        {"/a\\b/c", "/a\\b/c"},
    };
    // A name with a slash ignores the list, and the files need not exist: the result is worked out
    // from the text.
    for (const Case &c : cases)
        EXPECT_EQ(take(findpath(c.name, "/nowhere", R_OK)), c.expected) << c.name;
}

TEST_F(SyspathTest, RelativePathNamesGoBelowTheCurrentDirectory)
{
    ChangeDir in_work(prog + "/work");
    struct Case {
        const char *name;
        std::string expected;
    };
    // The current directory is put in front before ".." is resolved, so "../C64/kernal" removes
    // "work" and ends in prog's own C64.
    const Case cases[] = {
        {"a/b", prog + "/work/a/b"},
        {"./a/b", prog + "/work/a/b"},
        {"x/../y", prog + "/work/y"},
        {"a//b/./c", prog + "/work/a/b/c"},
        {"../C64/kernal", prog + "/C64/kernal"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(findpath(c.name, nullptr, R_OK)), c.expected) << c.name;

    ChangeDir at_root("/");
    // At the root the current directory already ends in a slash, which must not be doubled, and
    // both ".." have nothing to remove.
    EXPECT_EQ(take(findpath("../../etc/x", nullptr, R_OK)), "/etc/x");
}

TEST_F(SyspathTest, NamesWithSlashAreNeverSearched)
{
    make_dir(prog + "/DRIVES/sub");
    write_file(prog + "/DRIVES/sub/kernal", "k");
    ChangeDir in_work(prog + "/work");

    // DRIVES is on the search path and has sub/kernal below it, but the slash ties the name to the
    // current directory, where no such file exists.
    EXPECT_EQ(locate("sub/kernal"), "");
    /* The path comes back whether or not the file exists. */
    EXPECT_EQ(take(findpath("sub/kernal", (prog + "/DRIVES").c_str(), R_OK)),
              prog + "/work/sub/kernal");

    write_file(prog + "/work/rom", "r");
    // "./" is enough to make a name a path, so a file outside the search path can be reached this
    // way.
    EXPECT_EQ(locate("./rom"), prog + "/work/rom");
    EXPECT_EQ(locate((prog + "/DRIVES/sub/../sub/kernal").c_str()), prog + "/DRIVES/sub/kernal");
}

TEST_F(SyspathTest, SearchWithoutListFindsNothing)
{
    write_file(prog + "/C64/kernal", "k");
    // The file exists in C64, but without a list there is no place to look, not even the factory
    // path.
    EXPECT_EQ(findpath("kernal", nullptr, R_OK), nullptr);
    // An element that ends in a slash gets no second one in the result.
    EXPECT_EQ(take(findpath("kernal", (prog + "/C64/").c_str(), R_OK)), prog + "/C64/kernal");
}

/* Appends directories below base until the path is exactly length
 * characters long; returns it. */
std::string make_deep_dir(const std::string &base, size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        size_t rest = length - path.size();
        // At most 200 characters for one directory name, below the usual limit of 255, and one
        // character of the rest is kept for the slash.
        size_t part = std::min<size_t>(200, rest - 1);
        // A rest of 1 could not be filled, since another element needs a slash and at least one
        // letter. With 202 characters to go, 200 would leave 1; taking 199 leaves 2, which becomes
        // "/d".
        if (rest - (part + 1) == 1)
            part--;
        path += "/" + std::string(part, 'd');
        // On failure the empty string makes the caller's check of the length fail.
        if (mkdir(path.c_str(), 0755) != 0)
            return "";
    }
    return path;
}

TEST_F(SyspathTest, PathNameLengthLimits)
{
    /* An absolute name may be 1018 characters long. */
    std::string name = "/" + std::string(1017, 'a');
    EXPECT_EQ(take(findpath(name.c_str(), nullptr, R_OK)), name);
    // One character more, 1019, is refused with null and not cut.
    name += "a";
    EXPECT_EQ(findpath(name.c_str(), nullptr, R_OK), nullptr);

    /* A relative name and the current directory together, likewise. */
    ChangeDir in_work(prog + "/work");
    std::string cwd = prog + "/work";
    // The limit counts the directory and the name without the slash that joins them. With a
    // directory of 30 characters the name has 988, together 1018, and the result is 1019
    // characters long.
    std::string relative = "x/" + std::string(1018 - cwd.size() - 2, 'b');
    EXPECT_EQ(take(findpath(relative.c_str(), nullptr, R_OK)), cwd + "/" + relative);
    relative += "b";
    EXPECT_EQ(findpath(relative.c_str(), nullptr, R_OK), nullptr);
}

TEST_F(SyspathTest, CurrentDirectoryTooLongForRelativeNames)
{
    std::string deep = make_deep_dir(prog, 900);
    ASSERT_EQ(deep.size(), 900u);
    ChangeDir in_deep(deep);
    // 900 + 1 + 3 characters would be well within the limit for names, so it is the length of the
    // current directory alone that is refused here. An absolute name does not need that directory
    // and still works.
    EXPECT_EQ(findpath("a/b", nullptr, R_OK), nullptr);
    EXPECT_EQ(take(findpath("/a/b", nullptr, R_OK)), "/a/b");
}

TEST_F(SyspathTest, OverlongCandidatesAreSkipped)
{
    std::string deep = make_deep_dir(prog, 1000);
    ASSERT_EQ(deep.size(), 1000u);
    std::string fits(18, 'f');  /* 1000 + 1 + 18 = 1019 characters */
    std::string too_long(19, 'g');
    write_file(deep + "/" + fits, "f");
    // The overlong file really exists, so that passing over it is due to its length and not to its
    // absence.
    write_file(deep + "/" + too_long, "g");
    write_file(prog + "/C64/" + fits, "f");
    write_file(prog + "/C64/" + too_long, "g");

    std::string list = deep + ";" + prog + "/C64";
    EXPECT_EQ(take(findpath(fits.c_str(), list.c_str(), R_OK)), deep + "/" + fits);
    // 1000 + 1 + 19 = 1020 characters is one too many. The search goes on to the next element
    // instead of giving up.
    EXPECT_EQ(take(findpath(too_long.c_str(), list.c_str(), R_OK)), prog + "/C64/" + too_long);
}

TEST_F(SyspathTest, OpenHandsBackTheFullName)
{
    write_file(prog + "/DRIVES/dos1541", "1541");
    char *full = reinterpret_cast<char *>(1);
    FILE *stream = syspath_open("dos1541", &full, "rb");
    ASSERT_NE(stream, nullptr);
    // The name is a heap string of the caller's, separate from the stream, which must be closed on
    // its own.
    EXPECT_EQ(take(full), prog + "/DRIVES/dos1541");
    // Zeroed and larger than the file, so the four characters read are followed by a terminator
    // for the comparison below.
    char data[8] = {};
    EXPECT_EQ(fread(data, 1, sizeof data, stream), 4u);
    EXPECT_STREQ(data, "1541");
    fclose(stream);

    // Null is allowed when the caller has no use for the name.
    stream = syspath_open("dos1541", nullptr, "rb");
    ASSERT_NE(stream, nullptr);
    fclose(stream);

    full = reinterpret_cast<char *>(1);
    EXPECT_EQ(syspath_open("dos1571", &full, "rb"), nullptr);
    EXPECT_EQ(full, nullptr);
}

TEST_F(SyspathTest, DirectoryIsNoSystemFile)
{
    make_dir(prog + "/C64/kernal");
    unsigned char area[4] = {1, 2, 3, 4};
    size_t before = log().size();
    // On some systems, Linux among them, fopen succeeds on a directory opened for reading and only
    // the read fails, so a successful open does not prove that there is a file. The load must fail
    // before it logs a line or touches the area.
    EXPECT_EQ(syspath_load("kernal", area, 0, sizeof area), -1);
    EXPECT_EQ(log().size(), before);
    EXPECT_EQ(area[0], 1);
    EXPECT_EQ(locate("kernal"), "");
}

TEST_F(SyspathTest, LoadSizeRules)
{
    enum { NONE, SHORT, TWO_BYTES, LONG };
    struct Case {
        unsigned file_size, minimum, maximum;
        int result;
        unsigned area_offset; /* where the data lands in the area */
        unsigned file_offset; /* first byte of the file that is kept */
        int message;
    };
    // A file between minimum and maximum is placed at the end of the area: 10 bytes in an area of
    // 16 start at offset 6. Exactly two bytes too many are taken for a start address and dropped
    // from the front; any other excess is cut from the end. Below the minimum nothing is loaded.
    // The result is the number of bytes kept, or -1.
    const Case cases[] = {
        {16, 8, 16, 16, 0, 0, NONE},      /* exactly the maximum */
        {18, 8, 16, 16, 0, 2, TWO_BYTES}, /* a start address in front */
        {10, 8, 16, 10, 6, 0, NONE},      /* fills the end of the area */
        {8, 8, 16, 8, 8, 0, NONE},        /* exactly the minimum */
        {7, 8, 16, -1, 0, 0, SHORT},
        {0, 1, 16, -1, 0, 0, SHORT},
        {17, 8, 16, 16, 0, 0, LONG},
        {40, 8, 16, 16, 0, 0, LONG},
        {3, 0, 1, 1, 0, 2, TWO_BYTES}, /* the address is dropped outside a 1-byte area */
        {2, 0, 0, 0, 0, 2, TWO_BYTES},
        {0, 0, 4, 0, 4, 0, NONE},
    };
    const unsigned char fill = 0xEE;
    const unsigned guard = 8;
    int index = 0;
    for (const Case &c : cases) {
        std::string name = "rom" + std::to_string(index++);
        std::string full = prog + "/C64/" + name;
        std::vector<unsigned char> file(c.file_size);
        // The bytes count up from 1 and reach 40 at most, so each shows its position in the file
        // and none equals the fill value 0xEE.
        for (unsigned i = 0; i < c.file_size; i++)
            file[i] = static_cast<unsigned char>(i + 1);
        write_bytes(full, file);

        // The guard bytes on both sides reveal a write outside the area given to the loader.
        std::vector<unsigned char> area(guard + c.maximum + guard, fill);
        size_t before = log().size();
        int result = syspath_load(name.c_str(), area.data() + guard, c.minimum, c.maximum);
        EXPECT_EQ(result, c.result) << name;

        // For a failure or an empty result nothing may be written, so the whole buffer must still
        // hold the fill value.
        unsigned copied = c.result > 0 ? static_cast<unsigned>(c.result) : 0;
        for (unsigned i = 0; i < area.size(); i++) {
            // For the file of 10 bytes the data lie at indexes 14 to 23, that is guard 8 + offset
            // 6 onwards. For the one of 18 bytes, index 8 holds the third byte of the file.
            bool inside = i >= guard + c.area_offset && i < guard + c.area_offset + copied;
            unsigned char expected = inside ? file[c.file_offset + (i - guard - c.area_offset)] : fill;
            EXPECT_EQ(area[i], expected) << name << " byte " << i;
        }

        // This line is expected in every case, even for a short file: it is logged before the size
        // is judged.
        std::string expected_log = "Loading system file `" + full + "'.\n";
        switch (c.message) {
        case SHORT:
            expected_log += "ROM " + full + ": short file.\n";
            break;
        case TWO_BYTES:
            expected_log += "ROM `" + full + "': two bytes too large - removing assumed start address.\n";
            break;
        case LONG:
            expected_log += "ROM `" + full + "': long file, discarding end.\n";
            break;
        }
        // Compares the whole text added by this load, so a surplus message fails as well as a
        // missing one.
        EXPECT_EQ(log().substr(before), expected_log) << name;
    }
}

// Unlike a short file, a missing one leaves not even the "Loading" line; reporting it is left to
// the caller.
TEST_F(SyspathTest, LoadOfAMissingFileSaysNothing)
{
    unsigned char area[8] = {};
    size_t before = log().size();
    EXPECT_EQ(syspath_load("missing", area, 8, 8), -1);
    EXPECT_EQ(log().size(), before);
}

/* The free ROMs built into the program stand in for a ROM found nowhere,
 * but only while the search path holds the built-in list "$$": a ROM of the
 * user's always comes first, and a path of the user's own is searched
 * alone. */
TEST_F(SyspathTest, BuiltInFreeRomsAreTheLastResortOfTheBuiltInList)
{
    const std::vector<unsigned char> free_kernal =
        testutil::read_bytes(testutil::shared_path("roms/open-roms/kernal"));
    ASSERT_EQ(free_kernal.size(), 8192u);
    std::vector<unsigned char> area(8192, 0);

    // No folder holds a kernal yet, so the bytes can only come from the program itself.
    EXPECT_EQ(syspath_load("kernal", area.data(), 8192, 8192), 8192);
    EXPECT_EQ(area, free_kernal);
    EXPECT_NE(log().find("Loading system file `kernal' built into MERO (the free Open ROMs).\n"), std::string::npos)
        << log();
    EXPECT_EQ(syspath_load("dos1541", area.data(), 16384, 16384), -1) << "only the three C64 ROMs are built in";

    // Filled with 0x55 to tell the user's file from the built-in one, which has the same size.
    write_bytes(prog + "/C64/kernal", std::vector<unsigned char>(8192, 0x55));
    EXPECT_EQ(syspath_load("kernal", area.data(), 8192, 8192), 8192);
    EXPECT_EQ(area, std::vector<unsigned char>(8192, 0x55)) << "the user's ROM comes first";

    TempDir elsewhere;
    // The new folder is empty and no chargen was written to the others, so "$$" alone makes this
    // load succeed.
    set_directory(elsewhere.path() + ";$$");
    EXPECT_EQ(syspath_load("chargen", area.data(), 4096, 4096), 4096);
    set_directory(elsewhere.path());
    // The same name and sizes as before; only "$$" is gone from the path, and with it the built-in
    // ROM.
    EXPECT_EQ(syspath_load("chargen", area.data(), 4096, 4096), -1);
}

/* A ROM found nowhere is reported with the folders searched. */
TEST_F(SyspathTest, MissingFileIsReportedWithTheFoldersSearched)
{
    TempDir a, b;
    set_directory(a.path() + ";" + b.path());
    syspath_report_missing(LOG_PLAIN, "kernal");
    EXPECT_NE(log().find("`kernal' is in none of the folders searched: " + a.path() + ";" + b.path() +
                         " (\"-directory\" takes a ';'-separated list of folders).\n"),
              std::string::npos)
        << log();
    // A name with a slash is not searched for, so its message names the file and no folders.
    syspath_report_missing(LOG_PLAIN, "/no/such/kernal");
    EXPECT_NE(log().find("The file `/no/such/kernal' does not exist.\n"), std::string::npos) << log();

    const size_t before = log().size();
    // The file goes into the second folder, so the check has to go through the whole list before
    // it decides that nothing is missing.
    write_file(b.file("kernal"), "k");
    syspath_report_missing(LOG_PLAIN, "kernal");
    EXPECT_EQ(log().size(), before) << "a file that is there is not reported";
}

} // namespace
