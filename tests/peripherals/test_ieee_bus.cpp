/* The virtual IEEE-488 bus serves units 8 to 11 through the cartridge's
 * TPI: a controller program of our own lists the directory ("$"), saves a
 * program and loads it back, on a D64 image and on a host folder. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/registry.h"
#include "ieee_machine.h"
#include "peripherals/attach.h"

using namespace ieee_machine;

namespace {

// Each case takes one unit and one kind of medium through the same round trip. SetUp brings the
// machine up and gives the unit either a copied disk image or an empty host folder. The test then
// reads the directory, saves a program, loads it back and finds its name in a second directory, so
// the save must come before the last checks. GetParam decides in both places which medium is
// meant.
struct UnitCase {
    int unit;
    bool folder;
};

std::string case_name(const testing::TestParamInfo<UnitCase> &info)
{
    return "Unit" + std::to_string(info.param.unit) + (info.param.folder ? "Folder" : "D64");
}

class IeeeBus : public testing::TestWithParam<UnitCase> {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the body can rely on
    // a started machine and a medium in place.
    void SetUp() override
    {
        if (!testutil::file_exists(open_roms() + "/kernal"))
            GTEST_SKIP() << "the free ROMs are not present: " << open_roms();
        REQUIRE_SHARED_FILE(testutil::shared_path("testdata/media/testdisk.d64"));
        ASSERT_TRUE(start(dir.path(), dir.file("mero.log")));
        ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(0)), 0);
        const int unit = GetParam().unit;
        if (GetParam().folder) {
            const std::string name = "FSDevice" + std::to_string(unit) + "Dir";
            ASSERT_EQ(registry_set(name.c_str(), registry_str(folder.path().c_str())), 0);
        } else {
            // The test writes to the disk, so it works on a copy and the shared image stays as it
            // was.
            image = dir.file("disk.d64");
            testutil::write_bytes(image, testutil::read_bytes(testutil::shared_path("testdata/media/testdisk.d64")));
            ASSERT_EQ(attach_disk(unit, image.c_str()), 0);
        }
    }
    testutil::TempDir dir, folder;
    std::string image;
};

INSTANTIATE_TEST_SUITE_P(Units, IeeeBus,
                         testing::Values(UnitCase{8, false}, UnitCase{9, true}, UnitCase{10, false}, UnitCase{11, true}),
                         case_name);

} // namespace

TEST_P(IeeeBus, DirectorySaveAndLoadBack)
{
    const int unit = GetParam().unit;
    std::vector<uint8_t> listing = load_file(unit, "$");
    // Fatal, because the checks below index the first two bytes and the last one; on an empty
    // listing size() - 1 would wrap round.
    ASSERT_GE(listing.size(), 8u);
    EXPECT_EQ(listing[0], 0x01) << "a BASIC program at $0401";
    EXPECT_EQ(listing[1], 0x04);
    EXPECT_EQ(listing[listing.size() - 1], 0x00);
    // Only the image has known contents at this point; nothing has been put in the folder yet.
    if (!GetParam().folder) {
        EXPECT_NE(text_of(listing).find("BLOCKS FREE"), std::string::npos);
        EXPECT_NE(text_of(listing).find("TEST DISK"), std::string::npos);
        EXPECT_NE(text_of(listing).find("ROMEO & JULIET"), std::string::npos);
    }

    std::vector<uint8_t> program = {0x01, 0x08};
    // The step of 7 is odd, so the 600 bytes run through all 256 values. With the load address the
    // file has 602 bytes, which is 254 + 254 + 94 and so crosses two block boundaries on the disk.
    for (int i = 0; i < 600; i++)
        program.push_back(static_cast<uint8_t>(i * 7 + 3));
    ASSERT_TRUE(open(unit, 1, "IEEEPRG,P,W"));
    ASSERT_TRUE(save(unit, 1, program));
    ASSERT_TRUE(close(unit, 1));

    EXPECT_EQ(load_file(unit, "IEEEPRG"), program);
    EXPECT_NE(text_of(load_file(unit, "$")).find("IEEEPRG"), std::string::npos);
    if (GetParam().folder) {
        /* A P00 file or a plain one, as the unit's settings say. */
        std::string text;
        // Joining the contents of all entries makes the check independent of the host file's name
        // and of a header before the data.
        for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
            text += testutil::read_file(entry.path().string());
        EXPECT_NE(text.find(std::string(program.begin(), program.end())), std::string::npos)
            << "the program is a file in the folder";
    }
}
