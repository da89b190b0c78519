/* With the user's own 1571 or 1581 DOS ROM (roms/dos1571, roms/dos1581 in
 * the checkout; the tests skip without it), LOAD"$",8 lists a D71 or a D81
 * under true drive emulation: the drive's own DOS reads the disk through
 * its controller and talks over the emulated serial bus.  The C64 ROMs are
 * the user's when they are there too, else the free ones. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "support/testutil.h"

namespace {

constexpr uint32_t PAL_FRAME = 19656;
constexpr uint64_t PAL_SECOND = 985248;

struct DriveCase {
    int type;
    const char *rom;
    int image_type;
    const char *image;
};

std::string case_name(const testing::TestParamInfo<DriveCase> &info) { return "Drive" + std::to_string(info.param.type); }

bool listing_has_disk_name(void *)
{
    static const char name[] = "USER ROM DISK";
    return memmem(mem_ram + 0x0801, 0x400, name, sizeof name - 1) != nullptr;
}

class UserRomDrive : public testing::TestWithParam<DriveCase> {};

INSTANTIATE_TEST_SUITE_P(Drives, UserRomDrive,
                         testing::Values(DriveCase{DRIVE_TYPE_1571, "dos1571", DISK_IMAGE_TYPE_D71, "disk.d71"},
                                         DriveCase{DRIVE_TYPE_1581, "dos1581", DISK_IMAGE_TYPE_D81, "disk.d81"}),
                         case_name);

} // namespace

TEST_P(UserRomDrive, LoadDirectoryUnderTrueEmulation)
{
    const DriveCase &c = GetParam();
    const std::string user_roms = testutil::source_path("roms");
    if (!testutil::file_exists(user_roms + "/" + c.rom))
        GTEST_SKIP() << "the " << c.type << " DOS ROM is not present: put your own copy at " << user_roms << "/" << c.rom;
    const std::string free_roms = testutil::shared_path("roms/open-roms");
    testutil::TempDir dir;
    const std::string path = user_roms + ";" + free_roms;
    ASSERT_EQ(headless_init(path.c_str(), dir.file("mero.log").c_str()), 0);
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
    ASSERT_EQ(registry_set("Drive8Type", registry_int(c.type)), 0);
    ASSERT_EQ(drive[0].enable, 1);

    const std::string image = dir.file(c.image);
    ASSERT_EQ(vdrive_private_create_formatted(image.c_str(), "USER ROM DISK,UR", c.image_type), 0);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    headless_run_cycles(PAL_FRAME * 150);
    ASSERT_EQ(keybuf_feed("LOAD\"$\",8\r"), 0);
    EXPECT_TRUE(headless_run_until(listing_has_disk_name, nullptr, PAL_SECOND * 60, 10000))
        << "the directory listing arrived at $0801";
}
