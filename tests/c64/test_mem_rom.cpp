/* Loading and checking the ROM images: the files and their messages, the
 * checksums, the Kernal revision patch on load, failed reloads and the
 * Kernal traps taken out and put back around a Kernal load. */
#include "c64/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/misc.h"
#include "core/registry.h"
#include "support/testutil.h"

using testutil::format;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_bytes;

namespace {

/* The machine's ROM resources as plain stores, and "VirtualDevices" as a
 * recorder: each value set, with the Kernal's first byte at that moment. */
char *kernal_name, *basic_name, *chargen_name, *kernal_rev;
// Backs the "VirtualDevices" resource, with 1 as its factory value; the loader reads it and sets
// it back through the registry.
int virtual_devices;
struct VdSet {
    int value;
    uint8_t kernal_first;
};
// Grows by one entry per set call, so its size counts the switches and its order is theirs. Tests
// clear it before the step they measure.
std::vector<VdSet> vd_sets;

// One setter serves the four names because param carries the address of the variable to replace.
// An entry whose param and variable differ would store its text in the wrong place.
int set_string(registry_value value, intptr_t param)
{
    misc_replace_string(reinterpret_cast<char **>(param), registry_as_str(value));
    return 0;
}

int set_virtual_devices(registry_value value, intptr_t)
{
    virtual_devices = registry_as_int(value);
    // The Kernal's first byte is sampled inside the setter, so it tells whether the old or the new
    // image was in memory when the traps were switched. Reading it after the load would show the
    // final image for both switches.
    vd_sets.push_back({virtual_devices, mem_kernal_rom[0]});
    return 0;
}

// The last field repeats the variable's address as an integer for set_string. The entry with the
// null name ends the table.
const resource rom_resources[] = {
    {"KernalName", RES_STRING, registry_str("kernal"), &kernal_name, set_string, reinterpret_cast<intptr_t>(&kernal_name)},
    {"BasicName", RES_STRING, registry_str("basic"), &basic_name, set_string, reinterpret_cast<intptr_t>(&basic_name)},
    {"ChargenName", RES_STRING, registry_str("chargen"), &chargen_name, set_string,
     reinterpret_cast<intptr_t>(&chargen_name)},
    {"KernalRev", RES_STRING, registry_str(""), &kernal_rev, set_string, reinterpret_cast<intptr_t>(&kernal_rev)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// Kept apart from the ROM names so that a test can register those without the trap switch.
const resource vd_resources[] = {
    {"VirtualDevices", RES_INTEGER, registry_int(1), &virtual_devices, set_virtual_devices, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int add_rom_resources(void) { return registry_add_table(rom_resources); }
// The second table is registered only when the first succeeded; a failure of either comes back as
// a nonzero result, which the log set-up is given to act on.
int add_rom_and_vd_resources(void) { return add_rom_resources() == 0 ? registry_add_table(vd_resources) : -1; }

/* An image of the given size whose 16-bit sum is sum, with a revision byte
 * when revision_at is not negative. */
std::vector<unsigned char> image_with_sum(size_t size, unsigned sum, int revision_at = -1, int revision = 0)
{
    // Bytes that get no share of the sum stay zero. For 0x3d56 the first 61 bytes become 0xff
    // (15555 in all), byte 61 becomes 0x93 (147) and the rest are 0.
    std::vector<unsigned char> bytes(size, 0);
    unsigned rest = sum;
    if (revision_at >= 0) {
        bytes[revision_at] = static_cast<unsigned char>(revision);
        // The revision byte counts towards the sum, so its share is taken off first, modulo 65536.
        // Revision 0xaa with sum 0 leaves 0xff56 to spread, and 0xff56 + 0xaa wraps round to 0.
        rest = (sum - revision) & 0xffff;
    }
    // A 16-bit rest needs at most 257 bytes of 0xff, so an image of 0x1000 bytes or more always
    // has room. In a much smaller one the loop would stop at the end with part of the sum left
    // over.
    for (size_t i = 0; i < size && rest; i++) {
        // Filling this byte would overwrite the revision after its share was already taken off.
        if (static_cast<int>(i) == revision_at)
            continue;
        unsigned char b = static_cast<unsigned char>(rest > 0xff ? 0xff : rest);
        bytes[i] = b;
        rest -= b;
    }
    return bytes;
}

// The revision sits at offset 0x1f80 because the 8K Kernal starts at $E000, which makes it address
// $FF80, the one the patch messages name.
std::vector<unsigned char> kernal_image(int revision, unsigned sum) { return image_with_sum(0x2000, sum, 0x1f80, revision); }

// Gives a test its own directory, log file and freshly registered resources. Tests then write
// images with put, name them with set or good_files, and judge the loader by the ROM arrays, the
// log and vd_sets.
class MemRom : public ::testing::Test {
protected:
    TempDir dir;
    std::string log_name;

    void SetUp() override { start(true); }

    // The assertion inside leaves just this function; it marks the test as failed.
    void start(bool with_virtual_devices)
    {
        log_name = dir.file("mero.log");
        // The log set-up takes a callback that registers the resources, so the choice of tables is
        // made by picking the function.
        int (*add_resources)(void) = with_virtual_devices ? add_rom_and_vd_resources : add_rom_resources;
        ASSERT_EQ(testutil::open_log_file(log_name, add_resources), 0);
        // Cleared after the registration, so that a set made during it is not taken for one made
        // by a ROM load.
        vd_sets.clear();
    }

    // Reads the whole file again at each call. A test that wants the messages of one step notes
    // the size before it and looks at the text from there on.
    std::string log() { return read_file(log_name); }

    // Returns the full path, which is both what the resource must hold and what the loader prints
    // in its messages.
    std::string put(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        std::string path = dir.file(name);
        write_bytes(path, bytes);
        return path;
    }

    // Goes through the registry rather than writing the variable, so the value takes the same way
    // as a user's setting.
    void set(const char *resource, const std::string &value)
    {
        ASSERT_EQ(registry_set(resource, registry_str(value.c_str())), 0);
    }

    /* Three good files, named by the resources. */
    void good_files(const std::vector<unsigned char> &kernal)
    {
        set("KernalName", put("kernal", kernal));
        set("BasicName", put("basic", image_with_sum(0x2000, 0x3d56)));
        set("ChargenName", put("chargen", std::vector<unsigned char>(0x1000, 0xc3)));
    }
};

TEST_F(MemRom, LoadsTheThreeImagesWithTheirMessages)
{
    // Revision 3 with sum 0xc70a is a known pair, so no warning may appear in the log compared
    // below.
    std::vector<unsigned char> kernal = kernal_image(3, 0xc70a);
    good_files(kernal);
    // 0x55 is neither of the two values of the power-up pattern, so the RAM checks below can pass
    // only if the load wrote there.
    memset(mem_ram, 0x55, sizeof mem_ram);
    ASSERT_EQ(mem_load_roms(), 0);

    EXPECT_EQ(mem_roms_loaded, 1);
    EXPECT_EQ(memcmp(mem_kernal_rom, kernal.data(), kernal.size()), 0);
    // The image builder puts 0xff in front whenever the sum is large enough, and RAM or an empty
    // array would not show it by chance as zero.
    EXPECT_EQ(mem_basic_rom[0], 0xff);
    EXPECT_EQ(mem_chargen_rom[0xfff], 0xc3);
    /* RAM gets its power-up pattern. */
    EXPECT_EQ(mem_ram[0x003f], 0x00);
    // The pattern changes from 0x00 to 0xff between $003F and $0040, so the pair of checks pins
    // the border of the first 64-byte block.
    EXPECT_EQ(mem_ram[0x0040], 0xff);
    // Comparing the whole log fixes the order Kernal, BASIC, characters, puts the revision line
    // right after its image and rules out extra lines.
    EXPECT_EQ(log(), "Loading system file `" + dir.file("kernal") +
                         "'.\n"
                         "C64MEM: Kernal rev #3.\n"
                         "Loading system file `" +
                         dir.file("basic") +
                         "'.\n"
                         "Loading system file `" +
                         dir.file("chargen") + "'.\n");
}

TEST_F(MemRom, ReloadsBeforeTheFirstLoadOnlyReturn)
{
    // A marker the file cannot produce: its image begins with 0xff, so a reload that did read it
    // would show at byte 0.
    memset(mem_kernal_rom, 0x12, sizeof mem_kernal_rom);
    std::string path = put("kernal", kernal_image(3, 0xc70a));
    EXPECT_EQ(mem_reload_kernal(path.c_str()), 0);
    // The name has no file behind it, so the result 0 shows that the reload returned before trying
    // to open it.
    EXPECT_EQ(mem_reload_basic("nosuch"), 0);
    EXPECT_EQ(mem_reload_chargen("nosuch"), 0);
    EXPECT_EQ(mem_kernal_rom[0], 0x12);
    EXPECT_TRUE(vd_sets.empty());
    EXPECT_EQ(log(), "");
}

TEST_F(MemRom, MissingFileFailsTheLoadWithItsMessage)
{
    struct {
        const char *missing;
        const char *what;
    } cases[] = {{"KernalName", "kernal"}, {"BasicName", "basic"}, {"ChargenName", "character"}};
    // good_files names all three files again in each round, so exactly one name is wrong at a time
    // and the previous round's bad name is gone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        good_files(kernal_image(3, 0xc70a));
        std::string name = dir.file("nosuch");
        set(c.missing, name);
        // The log keeps growing over the rounds; without the start position an earlier round's
        // message could satisfy this one.
        long before = static_cast<long>(log().size());
        EXPECT_EQ(mem_load_roms(), -1);
        std::string expected = std::string("C64MEM: Error - Couldn't load ") + c.what + " ROM `" + name + "'.\n";
        std::string tail = log().substr(static_cast<size_t>(before));
        // Searched for instead of compared, because the images loaded before the failing one leave
        // their own lines in front.
        EXPECT_NE(tail.find(expected), std::string::npos) << tail;
        /* Nothing is loaded after the failing image. */
        if (strcmp(c.missing, "ChargenName") != 0) {
            // The character file's path ends in "chargen" and would be logged if the loader went
            // on to it. The character round is left out, as no image follows it.
            EXPECT_EQ(tail.find("chargen"), std::string::npos) << tail;
        }
    }
}

TEST_F(MemRom, ShortLongAndAddressedFiles)
{
    ASSERT_EQ(mem_load_roms(), -1); /* no files yet: only marks the images loaded */
    // Steps of 7 give 256 different values before they repeat, so an image shifted by a byte or
    // two cannot compare equal.
    std::vector<unsigned char> body(0x2000);
    for (size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<unsigned char>(i * 7);

    /* Two bytes too many: a start address in front. */
    std::vector<unsigned char> addressed(body.size() + 2, 0xa0);
    // The two leading bytes keep the filler 0xa0. If they were not dropped, the ROM would start
    // with them and the comparison would fail at once.
    std::copy(body.begin(), body.end(), addressed.begin() + 2);
    std::string path = put("basic2", addressed);
    size_t before = log().size();
    ASSERT_EQ(mem_reload_basic(path.c_str()), 0);
    EXPECT_EQ(memcmp(mem_basic_rom, body.data(), body.size()), 0);
    // The search starts at the old end of the log, so the line must come from this reload.
    EXPECT_NE(log().find("ROM `" + path + "': two bytes too large - removing assumed start address.\n", before),
              std::string::npos);

    /* Longer still: the end is cut. */
    std::vector<unsigned char> longer(body.size() + 5, 0x01);
    std::copy(body.begin(), body.end(), longer.begin());
    // The previous image starts with 0, so 0x99 proves that this file was the one loaded; the
    // check after the short file relies on it too.
    longer[0] = 0x99;
    path = put("basic3", longer);
    before = log().size();
    ASSERT_EQ(mem_reload_basic(path.c_str()), 0);
    EXPECT_EQ(mem_basic_rom[0], 0x99);
    // Tells which end was cut. body[0x1fff] is 0xf9, while dropping five bytes from the front
    // would have left the filler 0x01 here.
    EXPECT_EQ(mem_basic_rom[0x1fff], body[0x1fff]);
    EXPECT_NE(log().find("ROM `" + path + "': long file, discarding end.\n", before), std::string::npos);

    /* One byte short fails and leaves the image alone. */
    path = put("basic4", std::vector<unsigned char>(0x1fff, 0x44));
    before = log().size();
    EXPECT_EQ(mem_reload_basic(path.c_str()), -1);
    // The short file holds nothing but 0x44, so 0x99 can only be left from the long file loaded
    // before it.
    EXPECT_EQ(mem_basic_rom[0], 0x99);
    EXPECT_EQ(log().substr(before), "Loading system file `" + path + "'.\nROM " + path +
                                        ": short file.\nC64MEM: Error - Couldn't load basic ROM `" + path +
                                        "'.\n");
}

TEST_F(MemRom, FailedReloadKeepsTheOldImage)
{
    std::vector<unsigned char> kernal = kernal_image(3, 0xc70a);
    good_files(kernal);
    ASSERT_EQ(mem_load_roms(), 0);
    // Copied out of the ROM after the good load, so the comparison is with what the machine held
    // and not with the file.
    std::vector<unsigned char> chargen(mem_chargen_rom, mem_chargen_rom + sizeof mem_chargen_rom);

    // One byte less than the 4K a character image needs, the smallest shortage there is.
    std::string shorter = put("short", std::vector<unsigned char>(0x0fff, 0x01));
    EXPECT_EQ(mem_reload_chargen(shorter.c_str()), -1);
    EXPECT_EQ(memcmp(mem_chargen_rom, chargen.data(), chargen.size()), 0);

    EXPECT_EQ(mem_reload_kernal(dir.file("nosuch").c_str()), -1);
    EXPECT_EQ(memcmp(mem_kernal_rom, kernal.data(), kernal.size()), 0);
    // Here the file exists and can be read in part. Half an image must not reach the ROM either,
    // so the old one is compared over its full size.
    std::string kernal_short = put("kshort", std::vector<unsigned char>(0x1000, 0x02));
    EXPECT_EQ(mem_reload_kernal(kernal_short.c_str()), -1);
    EXPECT_EQ(memcmp(mem_kernal_rom, kernal.data(), kernal.size()), 0);
}

TEST_F(MemRom, TrapsComeOutAndGoBackAroundAKernalLoad)
{
    std::vector<unsigned char> old_kernal = kernal_image(3, 0xc70a);
    // Marks the old image. The first byte was 0xff, so the sum falls by 0xfe to 0xc60c, which is
    // not a known one; that brings a warning but does not stop the load.
    old_kernal[0] = 0x01;
    good_files(old_kernal);
    ASSERT_EQ(mem_load_roms(), 0);
    // One set takes the traps out and one puts them back. The second value is 1 because that was
    // the setting before the load.
    ASSERT_EQ(vd_sets.size(), 2u);
    EXPECT_EQ(vd_sets[0].value, 0);
    EXPECT_EQ(vd_sets[1].value, 1);
    EXPECT_EQ(vd_sets[1].kernal_first, 0x01);

    /* A new Kernal gets the traps back. */
    vd_sets.clear();
    std::vector<unsigned char> new_kernal = kernal_image(3, 0xc70a);
    // Differs from the old image's marker, so the recorded first byte tells the two images apart.
    new_kernal[0] = 0x02;
    ASSERT_EQ(mem_reload_kernal(put("kernal2", new_kernal).c_str()), 0);
    ASSERT_EQ(vd_sets.size(), 2u);
    EXPECT_EQ(vd_sets[0].value, 0);
    EXPECT_EQ(vd_sets[0].kernal_first, 0x01); /* taken out of the old image */
    EXPECT_EQ(vd_sets[1].value, 1);
    EXPECT_EQ(vd_sets[1].kernal_first, 0x02); /* put into the new one */

    /* A failed load still sets the switch back, to what it was. */
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    vd_sets.clear();
    EXPECT_EQ(mem_reload_kernal(dir.file("nosuch").c_str()), -1);
    ASSERT_EQ(vd_sets.size(), 2u);
    EXPECT_EQ(vd_sets[0].value, 0);
    // Restoring a fixed 1 would turn on traps that the user had off; the value must be the one
    // found before the load.
    EXPECT_EQ(vd_sets[1].value, 0);
    EXPECT_EQ(mem_kernal_rom[0], 0x02);

    /* BASIC and character loads leave the traps alone. */
    vd_sets.clear();
    // Uses the files good_files left in the directory. Both reloads succeed, so an empty list
    // means the switch was not touched, not that nothing was loaded.
    ASSERT_EQ(mem_reload_basic(dir.file("basic").c_str()), 0);
    ASSERT_EQ(mem_reload_chargen(dir.file("chargen").c_str()), 0);
    EXPECT_TRUE(vd_sets.empty());
}

// Stands outside the fixture, whose set-up registers "VirtualDevices" as well.
TEST(MemRomNoTraps, KernalLoadsWithoutTheTrapSwitchRegistered)
{
    TempDir dir;
    std::string log_name = dir.file("mero.log");
    ASSERT_EQ(testutil::open_log_file(log_name, add_rom_resources), 0);

    std::vector<unsigned char> kernal = kernal_image(3, 0xc70a);
    write_bytes(dir.file("kernal"), kernal);
    write_bytes(dir.file("basic"), image_with_sum(0x2000, 0x3d56));
    write_bytes(dir.file("chargen"), std::vector<unsigned char>(0x1000));
    const struct {
        const char *resource, *file;
    } names[] = {{"KernalName", "kernal"}, {"BasicName", "basic"}, {"ChargenName", "chargen"}};
    // The path is a temporary that lives to the end of the statement, long enough for the registry
    // call that gets its pointer.
    for (const auto &n : names)
        ASSERT_EQ(registry_set(n.resource, registry_str(dir.file(n.file).c_str())), 0);
    ASSERT_EQ(mem_load_roms(), 0);
    EXPECT_EQ(memcmp(mem_kernal_rom, kernal.data(), kernal.size()), 0);
    // A loader that set the switch without first finding out whether it exists would leave a
    // complaint in the log even though the load succeeds.
    EXPECT_EQ(read_file(log_name).find("unknown resource"), std::string::npos) << read_file(log_name);
}

/* ------------------------------------------------------------------------ */
/* Checksums */

TEST_F(MemRom, KernalChecksumsOfTheKnownRevisions)
{
    // Sums belong to a revision: 0xc70a is right for revision 3 and wrong for 0, and 3 has two.
    // Revisions outside the known set, here 0x07 and 0xaa, pass with any sum.
    struct {
        int revision;
        unsigned sum;
        bool known;
    } cases[] = {
        {0x00, 0xc70b, true},  {0x00, 0xc70a, false}, {0x03, 0xc70a, true},  {0x03, 0xc5c9, true},
        {0x03, 0xc70b, false}, {0x43, 0xc70b, true},  {0x43, 0xc70a, false}, {0x64, 0xc210, true},
        {0x64, 0xc211, false}, {0x07, 0x1234, true},  {0xaa, 0x0000, true},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> image = kernal_image(c.revision, c.sum);
        // The image goes straight into the ROM array, so the check runs without files or traps.
        // "KernalRev" is empty by default, so no patch line joins the messages.
        memcpy(mem_kernal_rom, image.data(), image.size());
        size_t before = log().size();
        EXPECT_EQ(mem_check_kernal_image(), 0);
        // The revision is printed in decimal: 0x43 appears as #67 and 0x64 as #100.
        std::string expected = format("C64MEM: Kernal rev #%d.\n", c.revision);
        if (!c.known)
            expected += format("C64MEM: Warning - Warning: Unknown Kernal image.  Sum: %u ($%04X).\n", c.sum,
                                    c.sum);
        EXPECT_EQ(log().substr(before), expected) << "revision " << c.revision << " sum " << c.sum;
    }
}

TEST_F(MemRom, BasicChecksum)
{
    std::vector<unsigned char> image = image_with_sum(0x2000, 0x3d56);
    memcpy(mem_basic_rom, image.data(), image.size());
    EXPECT_EQ(mem_check_basic_image(), 0);
    EXPECT_EQ(log(), "");

    // The sum is used up by byte 61, so the last byte was 0 and the increment adds exactly 1
    // without wrapping. It also shows that the sum reaches the end of the image.
    mem_basic_rom[0x1fff]++;
    EXPECT_EQ(mem_check_basic_image(), 0);
    unsigned sum = 0x3d56 + 1;
    EXPECT_EQ(log(), format("C64MEM: Warning - Warning: Unknown Basic image.  Sum: %u ($%04X).\n", sum, sum));
    // Spells the same line out, so that an error shared by the format call above and the code
    // under test would still show.
    EXPECT_EQ(log(), "C64MEM: Warning - Warning: Unknown Basic image.  Sum: 15703 ($3D57).\n");
}

TEST_F(MemRom, KnownKernalIsPatchedToTheRevisionAsked)
{
    set("KernalRev", "3");
    std::vector<unsigned char> image = kernal_image(0, 0xc70b);
    memcpy(mem_kernal_rom, image.data(), image.size());
    EXPECT_EQ(mem_check_kernal_image(), 0);
    EXPECT_EQ(mem_kernal_rom[0x1f80], 0x03);
    // The revision line names the image as found, 0, because it is written before the patch is
    // applied.
    EXPECT_EQ(log(), "C64MEM: Kernal rev #0.\n"
                     "Installing ROM patch for revision #3:\n"
                     "FF80 (1 byte)\n"
                     "Patch installed.\n");
}

TEST_F(MemRom, UnknownKernalIsNeverPatched)
{
    set("KernalRev", "3");
    // Revision 0 has the sum 0xc70b, so 0x1234 marks an image whose contents the patcher cannot
    // count on. The check still returns 0: not patching is no failure.
    std::vector<unsigned char> image = kernal_image(0, 0x1234);
    memcpy(mem_kernal_rom, image.data(), image.size());
    EXPECT_EQ(mem_check_kernal_image(), 0);
    EXPECT_EQ(mem_kernal_rom[0x1f80], 0x00);
    EXPECT_EQ(log().find("Installing"), std::string::npos);
}

TEST_F(MemRom, FailedPatchIsReportedByTheCheckButNotByTheLoad)
{
    set("KernalRev", "5");
    std::vector<unsigned char> image = kernal_image(0, 0xc70b);
    memcpy(mem_kernal_rom, image.data(), image.size());
    // The image is known, so the patch is tried; 5 is not a revision the patcher has bytes for.
    EXPECT_EQ(mem_check_kernal_image(), -1);
    EXPECT_NE(log().find("Cannot patch ROM to revision #5.\n"), std::string::npos);

    good_files(image);
    // The same image and the same "KernalRev" as above, now through the loader, which does not
    // pass the patch's failure on.
    EXPECT_EQ(mem_load_roms(), 0);
}

TEST_F(MemRom, KernalLoadPatchesBeforeTheTrapsGoBackIn)
{
    set("KernalRev", "sx");
    // The second of revision 3's two known sums; with an unknown one the patch would be skipped.
    good_files(kernal_image(3, 0xc5c9));
    ASSERT_EQ(mem_load_roms(), 0);
    EXPECT_EQ(mem_kernal_rom[0x1f80], 0x43);
    ASSERT_EQ(vd_sets.size(), 2u);
    // Positions in the log stand for the order of events: the patch belongs to the Kernal's own
    // load and is done before BASIC is opened.
    size_t patched = log().find("Patch installed.");
    size_t basic = log().find("Loading system file `" + dir.file("basic"));
    EXPECT_NE(patched, std::string::npos);
    EXPECT_LT(patched, basic);
}

} // namespace
