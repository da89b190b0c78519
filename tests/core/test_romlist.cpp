/*
 * Saves and loads ROM sets, both as plain files of resource lines and as archives of named sets
 * kept in memory, and checks the results against exact file contents and log text. The fixture
 * registers three resources, and values travel from their variables through romlist_save or
 * romlist_store into a file and back through the setters on loading or selecting. Setup must
 * register the resources before it sets "Directory", which makes bare file names resolve to the
 * temporary directory. The log is a real file, so tests read it back as a whole or from a
 * remembered offset.
 */
#include "core/romlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/misc.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "support/testutil.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

/* Stand-ins for the ROM resources of the machine: two names and a
 * cartridge type.  Each setter records what it was given. */
char *kernal_name;
char *basic_name;
int cartridge_type;
// A null text is recorded as "<null>", which keeps it apart from an empty one; the test of the
// missing string relies on that.
std::vector<std::string> kernal_calls;

int set_kernal(registry_value value, intptr_t)
{
    const char *text = registry_as_str(value);
    kernal_calls.push_back(text ? text : "<null>");
    misc_replace_string(&kernal_name, text);
    return 0;
}

int set_basic(registry_value value, intptr_t)
{
    misc_replace_string(&basic_name, registry_as_str(value));
    return 0;
}

int set_cartridge(registry_value value, intptr_t)
{
    cartridge_type = registry_as_int(value);
    return 0;
}

const resource test_resources[] = {
    {"KernalName", RES_STRING, registry_str("kernal"), &kernal_name, set_kernal, 0},
    {"BasicName", RES_STRING, registry_str("basic"), &basic_name, set_basic, 0},
    {"CartridgeType", RES_INTEGER, registry_int(0), &cartridge_type, set_cartridge, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// The null pointer ends the list. Its order decides the order of lines in a dump and is
// deliberately not the order of registration in test_resources.
const char *const rom_set[] = {"KernalName", "CartridgeType", "BasicName", nullptr};

class RomlistTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir;
    std::string log_name;

    void SetUp() override
    {
        dir = std::filesystem::canonical(tmp.path()).string();
        log_name = dir + "/test.log";
        // The resources are registered from within the callback, and a failure there makes the
        // setup fail. syspath_add_resources has to be part of it because "Directory" is set right
        // afterwards.
        ASSERT_EQ(testutil::open_log_file(log_name, [] {
                      if (syspath_add_resources() != 0)
                          return -1;
                      return registry_add_table(test_resources);
                  }),
                  0);
        /* Bare names are found in the temporary directory. */
        ASSERT_EQ(registry_set("Directory", registry_str(dir.c_str())), 0);
        // Forgets the setter calls made during setup, so a test sees just those it causes itself.
        kernal_calls.clear();
    }

    std::string log() { return read_file(log_name); }

    // Brings the variables to a known state through the registry and then clears kernal_calls, so
    // later entries come from the load under test.
    void set(const char *kernal, int cartridge, const char *basic)
    {
        ASSERT_EQ(registry_set("KernalName", registry_str(kernal)), 0);
        ASSERT_EQ(registry_set("CartridgeType", registry_int(cartridge)), 0);
        ASSERT_EQ(registry_set("BasicName", registry_str(basic)), 0);
        kernal_calls.clear();
    }

    void expect_values(const char *kernal, int cartridge, const char *basic)
    {
        EXPECT_STREQ(kernal_name, kernal);
        EXPECT_EQ(cartridge_type, cartridge);
        EXPECT_STREQ(basic_name, basic);
    }
};

TEST_F(RomlistTest, SaveAndLoadRoundTrip)
{
    set("jiffy.bin", 5, "basic \"v2\"");
    std::string file = dir + "/my.mrs";
    ASSERT_EQ(romlist_save(file.c_str(), rom_set), 0);
    // Inner quotes are written without an escape. Loading removes the outer pair alone, so basic
    // "v2" comes back whole.
    EXPECT_EQ(read_file(file), "KernalName=\"jiffy.bin\"\nCartridgeType=5\nBasicName=\"basic \"v2\"\"\n");

    set("other", 0, "other");
    EXPECT_EQ(romlist_load("my.mrs"), 0);
    expect_values("jiffy.bin", 5, "basic \"v2\"");
    /* Every setter runs as its line is read. */
    EXPECT_EQ(kernal_calls, std::vector<std::string>{"jiffy.bin"});

    // The log names a file the way the caller did: the save was given a full path and the load a
    // bare name.
    std::string text = log();
    EXPECT_NE(text.find("Dumping ROM set to file '" + file + "'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Loading ROM set from file 'my.mrs'\n"), std::string::npos) << text;
}

TEST_F(RomlistTest, LoadTakesAPathAsGiven)
{
    std::filesystem::create_directory(dir + "/sets");
    write_file(dir + "/sets/a.mrs", "CartridgeType=7\n");
    EXPECT_EQ(romlist_load((dir + "/sets/a.mrs").c_str()), 0);
    EXPECT_EQ(cartridge_type, 7);
    /* A bare name is looked for along the search path only. */
    EXPECT_EQ(romlist_load("a.mrs"), -1);
}

TEST_F(RomlistTest, BadLinesAreReportedByLineNumberAndSkipped)
{
    set("old", 1, "old");
    write_file(dir + "/bad.mrs",
               "no equals sign\n"
               "KernalName=\"new\"\n"
               "\n"
               "NoSuchResource=1\n"
               "another bad line\n"
               "CartridgeType=3\n");
    // The result is 1 although two lines are invalid, so it is a flag and not a count. Good lines
    // around them still take effect, and basic keeps "old" because no line names it.
    EXPECT_EQ(romlist_load("bad.mrs"), 1);
    expect_values("new", 3, "old");

    std::string text = log();
    EXPECT_NE(text.find("bad.mrs: Invalid resource specification at line 1.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("bad.mrs: Unknown resource specification at line 4.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("bad.mrs: Invalid resource specification at line 5.\n"), std::string::npos)
        << text;
}

TEST_F(RomlistTest, UnknownLinesAloneStillSucceed)
{
    write_file(dir + "/unknown.mrs", "CartridgeType=2\nDosName1541=\"dos1541\"\n");
    EXPECT_EQ(romlist_load("unknown.mrs"), 0);
    EXPECT_EQ(cartridge_type, 2);
    EXPECT_NE(log().find("unknown.mrs: Unknown resource specification at line 2.\n"), std::string::npos);
}

TEST_F(RomlistTest, SectionHeaderEndsTheSet)
{
    set("old", 1, "old");
    // Reading stops at the header: the BasicName line below it is not applied, and the bad line
    // after that does not turn the result into 1.
    write_file(dir + "/header.mrs", "KernalName=\"new\"\n[C64]\nBasicName=\"new\"\nbad line\n");
    EXPECT_EQ(romlist_load("header.mrs"), 0);
    expect_values("new", 1, "old");
}

TEST_F(RomlistTest, MissingOrUnnamedFile)
{
    EXPECT_EQ(romlist_load(nullptr), -1);
    EXPECT_EQ(romlist_load("nosuch.mrs"), -1);
    EXPECT_EQ(romlist_save((dir + "/nodir/x.mrs").c_str(), rom_set), -1);

    std::string text = log();
    EXPECT_NE(text.find("ROM set filename is NULL!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not open file 'nosuch.mrs' for reading (No such file or directory)!\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Could not open file '" + dir +
                        "/nodir/x.mrs' for writing (No such file or directory)!\n"),
              std::string::npos)
        << text;
    // The "Loading" line is written only once the file is open, so none of these failures may
    // produce it.
    EXPECT_EQ(text.find("Loading ROM set"), std::string::npos) << text;
}

TEST_F(RomlistTest, MissingStringIsDumpedAsNameOnly)
{
    free(kernal_name);
    kernal_name = nullptr;
    const char *const only_kernal[] = {"KernalName", nullptr};
    std::string file = dir + "/empty.mrs";
    ASSERT_EQ(romlist_save(file.c_str(), only_kernal), 0);
    EXPECT_EQ(read_file(file), "KernalName=\n");

    EXPECT_EQ(romlist_load("empty.mrs"), 0);
    // The round trip is not exact: a null string is dumped without a value and comes back as an
    // empty string, not as null.
    EXPECT_EQ(kernal_calls, std::vector<std::string>{""});
}

TEST_F(RomlistTest, UnknownNameInTheDumpListIsLeftOut)
{
    set("k", 4, "b");
    const char *const list[] = {"CartridgeType", "NoSuchResource", "BasicName", nullptr};
    std::string file = dir + "/partial.mrs";
    // The name that cannot be resolved leaves no line behind, and the dump still counts as a
    // success.
    ASSERT_EQ(romlist_save(file.c_str(), list), 0);
    EXPECT_EQ(read_file(file), "CartridgeType=4\nBasicName=\"b\"\n");
}

TEST_F(RomlistTest, ArchiveStoreSaveAndLoad)
{
    set("first.bin", 1, "b1");
    // Storing captures the current values under a name. The later change to "second.bin" does not
    // reach the set "First", as the archive below shows.
    ASSERT_EQ(romlist_store("First", rom_set), 0);
    set("second.bin", 2, "b2");
    const char *const partial[] = {"KernalName", "NoSuchResource", "CartridgeType", nullptr};
    ASSERT_EQ(romlist_store("Second", partial), 0);
    ASSERT_EQ(romlist_count(), 2);

    std::string file = dir + "/sets.mra";
    ASSERT_EQ(romlist_save_archive(file.c_str()), 0);
    EXPECT_EQ(read_file(file), "First\n{\n\tKernalName=\"first.bin\"\n\tCartridgeType=1\n\tBasicName=\"b1\"\n}\n"
                               "Second\n{\n\tKernalName=\"second.bin\"\n\tCartridgeType=2\n}\n");

    std::string one = dir + "/one.mra";
    ASSERT_EQ(romlist_save_item(one.c_str(), "Second"), 0);
    EXPECT_EQ(read_file(one), "Second\n{\n\tKernalName=\"second.bin\"\n\tCartridgeType=2\n}\n");
    EXPECT_EQ(romlist_save_item(one.c_str(), "Third"), -1);

    romlist_clear();
    EXPECT_EQ(romlist_count(), 0);
    set("x", 9, "x");
    // The variables were moved to "x" and 9 beforehand, so the values checked below can only come
    // from the archive.
    ASSERT_EQ(romlist_load_archive("sets.mra", 1), 0);
    ASSERT_EQ(romlist_count(), 2);
    EXPECT_STREQ(romlist_name(0), "First");
    EXPECT_STREQ(romlist_name(1), "Second");
    EXPECT_EQ(romlist_name(2), nullptr);
    EXPECT_EQ(romlist_name(-1), nullptr);
    /* The first set read was applied. */
    expect_values("first.bin", 1, "b1");

    ASSERT_EQ(romlist_select("Second"), 0);
    // "Second" was stored without BasicName, so selecting it leaves the "b1" of the first set in
    // place. A selection changes just the resources its set contains.
    expect_values("second.bin", 2, "b1");
    EXPECT_EQ(romlist_select("Third"), -1);

    EXPECT_EQ(romlist_delete("First"), 0);
    EXPECT_EQ(romlist_delete("First"), -1);
    ASSERT_EQ(romlist_count(), 1);
    // The sets behind a deleted one move up, so an index obtained earlier may no longer fit.
    EXPECT_STREQ(romlist_name(0), "Second");
}

TEST_F(RomlistTest, ArchiveReadingSkipsCommentsAndIndentation)
{
    // Covers what a hand-written archive may contain: comments and blank lines outside and inside
    // a set, indentation, a CRLF line end, and a number in quotes. The unknown name and the line
    // without an equals sign do not make loading or selecting fail.
    write_file(dir + "/hand.mra",
               "# ROM sets\n"
               "\n"
               "  Custom  \n"
               "\t{\n"
               "   KernalName=\"my kernal\"\r\n"
               "\n"
               "\tCartridgeType=\"12\"\n"
               "\tUnknownThing=1\n"
               "\tno equals\n"
               "  }\n"
               "# end\n");
    ASSERT_EQ(romlist_load_archive("hand.mra", 0), 0);
    ASSERT_EQ(romlist_count(), 1);
    EXPECT_STREQ(romlist_name(0), "Custom");

    set("old", 0, "old");
    ASSERT_EQ(romlist_select("Custom"), 0);
    expect_values("my kernal", 12, "old");

    /* Reading a set again replaces the one of the same name. */
    write_file(dir + "/again.mra", "Custom\n{\nCartridgeType=4\n}\n");
    ASSERT_EQ(romlist_load_archive("again.mra", 1), 0);
    ASSERT_EQ(romlist_count(), 1);
    EXPECT_EQ(cartridge_type, 4);
    // The new set names the cartridge type alone, so the kernal name is still the one that
    // selecting the earlier set put there.
    EXPECT_STREQ(kernal_name, "my kernal");
}

TEST_F(RomlistTest, ArchiveParseErrors)
{
    struct Case {
        const char *contents;
        const char *message;
    };
    const Case cases[] = {
        {"Name\nKernalName=\"x\"\n}\n", "Parse error at line 2\n"},
        {"# c\nName\n\n{\n}\n", "Parse error at line 3\n"},
        {"Name\n{\n\tCartridgeType=3\n", "Parse error at line 4\n"},
        {"Name\n", "Parse error at line 2\n"},
    };
    int index = 0;
    for (const Case &c : cases) {
        std::string name = "bad" + std::to_string(index++) + ".mra";
        write_file(dir + "/" + name, c.contents);
        // The log grows across the cases, so its size is noted to cut out what this load adds. The
        // message must be the only new text.
        size_t before = log().size();
        EXPECT_EQ(romlist_load_archive(name.c_str(), 1), -1) << name;
        EXPECT_EQ(log().substr(before), c.message) << name;
    }
    // A set that is cut off is dropped as a whole. The third case had already read CartridgeType=3
    // and asked for the set to be applied, yet nothing is kept and the variable stays 0.
    EXPECT_EQ(romlist_count(), 0);
    EXPECT_EQ(cartridge_type, 0);
}

} // namespace
