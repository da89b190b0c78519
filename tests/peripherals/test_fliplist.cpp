/* Fliplists: images added after their attach form a ring per unit that
 * flips forward and backward, entries are removed, and fliplist files are
 * loaded (with and without their UNIT lines, however long their lines) and
 * saved. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "peripherals/attach.h"
#include "peripherals/fliplist.h"
#include "support/testutil.h"
#include "tape_fixture.h"

using testutil::TempDir;

namespace {

// The tests drive the fliplist of a headless machine and judge it by the current entry, the
// attached disk's name, the return codes and the log. SetUp has to start the machine first, since
// attaching and logging depend on it. Rings are built either by attaching a disk and adding it, or
// by loading a list file through load(). The log grows throughout a test, so lines() returns
// everything the fliplist has written since the start, not just the last call's output.
class Fliplist : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::write_blank_roms(dir.path());
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        const std::string disk = testutil::shared_path("testdata/media/testdisk.d64");
        REQUIRE_SHARED_FILE(disk);
        // The three images have the same contents, so only their paths tell the ring's entries
        // apart.
        for (const char *name : {"a.d64", "b.d64", "c.d64"})
            testutil::write_bytes(dir.file(name), testutil::read_bytes(disk));
        a = dir.file("a.d64");
        b = dir.file("b.d64");
        c = dir.file("c.d64");
    }

    /* The log lines written by the fliplist (no channel prefix). */
    std::vector<std::string> lines() const
    {
        // A line is kept if it begins with one of these texts; rfind with position 0 tests just
        // the beginning. No text is the beginning of another, so a line is not added twice. The
        // tab catches the indented ring entries.
        std::vector<std::string> out;
        const char *const starts[] = {"Adding", "Removing", "Cannot remove", "Fliplist", "File ", "\t"};
        for (const std::string &l : tape_fixture::log_lines(testutil::read_file(dir.file("mero.log")), ""))
            for (const char *start : starts)
                if (l.rfind(start, 0) == 0)
                    out.push_back(l);
        return out;
    }

    // Each call overwrites the same file, \"list\", and returns its path. With unit -1 the UNIT
    // lines in the contents choose the ring. The load's return code reaches the caller only
    // through result.
    std::string load(const std::string &contents, int unit = -1, int autoattach = 0, int *result = nullptr)
    {
        testutil::write_file(dir.file("list"), contents);
        int r = fliplist_load(unit, dir.file("list").c_str(), autoattach);
        if (result)
            *result = r;
        return dir.file("list");
    }

    // An empty ring yields a null name, which must not be turned into a std::string; it becomes
    // \"\" so that tests can compare it directly.
    static std::string current(int unit)
    {
        const char *name = fliplist_get_current(unit);
        return name ? name : "";
    }

    TempDir dir;
    std::string a, b, c;
};

TEST_F(Fliplist, AddedImagesFlipForwardAndBack)
{
    ASSERT_EQ(attach_disk(8, a.c_str()), 0);
    ASSERT_EQ(fliplist_add_current(), 0);
    ASSERT_EQ(attach_disk(8, b.c_str()), 0);
    ASSERT_EQ(fliplist_add_current(), 0);
    EXPECT_EQ(current(8), b);
    // A lone entry is its own next (n) and previous (p). Once b is added, each entry has the other
    // on both sides, and the listing starts at the current one.
    std::vector<std::string> expected = {
        "Adding `" + a + "' to fliplist[8]",
        "Fliplist[8] contains:",
        "\tUnit 8 " + a + " (n: " + a + ", p:" + a + ")",
        "Adding `" + b + "' to fliplist[8]",
        "Fliplist[8] contains:",
        "\tUnit 8 " + b + " (n: " + a + ", p:" + a + ")",
        "\tUnit 8 " + a + " (n: " + b + ", p:" + b + ")",
    };
    EXPECT_EQ(lines(), expected);

    // With two entries, next and previous are the same one, so either direction swaps a and b. A
    // flip also attaches the image, which the disk name confirms.
    ASSERT_EQ(fliplist_attach_next(8, 1), 0);
    EXPECT_EQ(current(8), a);
    EXPECT_STREQ(attach_disk_name(8), a.c_str());
    ASSERT_EQ(fliplist_attach_next(8, 0), 0);
    EXPECT_STREQ(attach_disk_name(8), b.c_str());

    /* Unit 10 has no ring. */
    ASSERT_EQ(attach_disk(10, c.c_str()), 0);
    // The add takes no unit and goes by the latest attach: unit 8 still has a disk and a ring, yet
    // the call is expected to fail after the attach to unit 10.
    EXPECT_EQ(fliplist_add_current(), -1);
    EXPECT_EQ(fliplist_attach_next(10, 1), -1);
}

TEST_F(Fliplist, RemovingEntries)
{
    for (const std::string *name : {&a, &b, &c}) {
        ASSERT_EQ(attach_disk(8, name->c_str()), 0);
        fliplist_add_current();
    }
    /* The ring: c (current), b, a. */
    EXPECT_EQ(fliplist_remove(8, dir.file("other.d64").c_str()), -1);
    EXPECT_EQ(lines().back(), "Cannot remove `" + dir.file("other.d64") + "'; not found in fliplist[8]");
    EXPECT_EQ(current(8), c);
    // Removing an entry other than the current one leaves the current one in place.
    EXPECT_EQ(fliplist_remove(8, b.c_str()), 0);
    EXPECT_EQ(current(8), c);
    // A null name removes the current entry, c. As b is already gone, the next one is a. On the
    // emptied ring the same call returns -1.
    EXPECT_EQ(fliplist_remove(8, nullptr), 0);
    EXPECT_EQ(current(8), a) << "the next entry becomes current";
    EXPECT_EQ(fliplist_remove(8, a.c_str()), 0);
    EXPECT_EQ(current(8), "");
    EXPECT_EQ(fliplist_remove(8, nullptr), -1);
}

TEST_F(Fliplist, LoadingFiles)
{
    /* A UNIT line for 9, then X and Y: Y is current; the autoattach moves
     * on to X and attaches it. */
    int r = -1;
    load("# Mero fliplist file\n\nUNIT 9\n" + a + "\n" + b + "\n", -1, 0, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(current(9), b);
    EXPECT_EQ(current(8), "");
    load("# Mero fliplist file\n\nUNIT 9\n" + a + "\n" + b + "\n", -1, 1, &r);
    EXPECT_EQ(current(9), a);
    EXPECT_STREQ(attach_disk_name(9), a.c_str());

    /* Names before any UNIT line go to unit 8, with one message. */
    load("# Mero fliplist file\n" + a + "   \n\n" + b + "\n");
    EXPECT_EQ(current(8), b);
    int inconsistent = 0;
    // The count covers the whole log, but the two earlier loads name their unit, so the single
    // message comes from this load, although it has two names without a unit.
    for (const std::string &l : lines())
        inconsistent += l == "Fliplist has inconsistent view for unit, assuming 8.";
    EXPECT_EQ(inconsistent, 1);

    /* Anything else is refused and changes nothing. */
    load("# Another list\n" + c + "\n", -1, 0, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(lines().back(), "File " + dir.file("list") + " is not a fliplist file");
    EXPECT_EQ(current(8), b);
    EXPECT_EQ(fliplist_load(-1, nullptr, 0), -1);
    EXPECT_EQ(fliplist_load(-1, dir.file("missing").c_str(), 0), -1);
}

TEST_F(Fliplist, LongLinesAndUnitsWithoutARing)
{
    // No such file is created: autoattach stays 0, so the name only has to be stored. Unit 8
    // follows the refused unit 10 in the list, which also shows that loading carries on after a
    // name is left out.
    std::string deep = dir.path() + "/" + std::string(2000, 'x') + ".d64";
    load("# Mero fliplist file\nUNIT 10\n" + a + "\nUNIT 8\n" + deep + "\n");
    EXPECT_EQ(current(8), deep) << "a name longer than any buffer stays whole";
    auto warnings = lines();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Fliplist has no list for unit 10: `" + a + "' left out."),
              warnings.end())
        << "a name for a unit without a ring is logged";
}

TEST_F(Fliplist, SavedFileLoadsBack)
{
    // Unit -1 saves all rings. With nothing to save the call still succeeds, so the return code
    // alone does not tell whether a file was written.
    EXPECT_EQ(fliplist_save(-1, dir.file("saved").c_str()), 0);
    EXPECT_FALSE(testutil::file_exists(dir.file("saved"))) << "no file for empty rings";
    load("# Mero fliplist file\nUNIT 8\n" + a + "\n" + b + "\nUNIT 9\n" + c + "\n");
    ASSERT_EQ(fliplist_save(-1, dir.file("saved").c_str()), 0);
    // Saving starts at the current entry, so b comes before a although a was loaded first.
    EXPECT_EQ(testutil::read_file(dir.file("saved")),
              "# Mero fliplist file\n\nUNIT 8\n" + b + "\n" + a + "\nUNIT 9\n" + c + "\n");
    ASSERT_EQ(fliplist_save(9, dir.file("nine").c_str()), 0);
    EXPECT_EQ(testutil::read_file(dir.file("nine")), "# Mero fliplist file\n\nUNIT 9\n" + c + "\n");
    // Each loaded name becomes current in turn, so saving and loading moves the current entry: b
    // was current before, a is afterwards.
    load(testutil::read_file(dir.file("saved")));
    EXPECT_EQ(current(8), a) << "the current entry is the file's last name of the unit";
}

} // namespace
