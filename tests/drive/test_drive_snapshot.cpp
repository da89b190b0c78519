/* The drive snapshot: a machine snapshot taken in the middle of a LOAD from
 * the true drive resumes and finishes with the same bytes; modules that are
 * missing, of a refused type or out of range are handled. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/cia.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "video/vicii/vicii.h"
#include "drive_fixture.h"

using namespace drive_fixture;

namespace {

/* The whole machine, with the disks and the drive ROMs. */
bool save_machine(const std::string &name) { return machine_snapshot_write(name.c_str(), 1, 1) == 0; }
bool load_machine(const std::string &name) { return machine_snapshot_read(name.c_str()) == 0; }

/* The Kernal's load pointer has passed the address. */
bool loaded_past(void *context)
{
    unsigned pointer = mem_ram[0xae] | (mem_ram[0xaf] << 8);
    return pointer >= *static_cast<unsigned *>(context) && pointer < 0xc000;
}

/* A "DRIVE" module with unit 8's type and half-track given, unit 9 empty. */
void write_drive_module(const std::string &name, uint32_t type8, uint16_t half_track8)
{
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    snapshot_module *m = snapshot_module_begin(s, "DRIVE", 1, 0);
    snapshot_module_put_dword(m, static_cast<uint32_t>(-1));
    for (int unit = 0; unit < 2; unit++) {
        for (int i = 0; i < 3; i++)
            snapshot_module_put_dword(m, 0);
        snapshot_module_put_byte(m, 1);
        snapshot_module_put_byte(m, 1);
        snapshot_module_put_word(m, unit == 0 ? half_track8 : 36);
        snapshot_module_put_dword(m, 0);
        for (int i = 0; i < 4; i++)
            snapshot_module_put_byte(m, 0);
        snapshot_module_put_dword(m, 0);
        for (int i = 0; i < 7; i++)
            snapshot_module_put_byte(m, 0);
        snapshot_module_put_dword(m, 0);
        snapshot_module_put_dword(m, 0);
        snapshot_module_put_dword(m, unit == 0 ? type8 : 0);
    }
    snapshot_module_end(m);
    snapshot_file_close(s);
}

class DriveSnapshot : public TestDosMachine {};

} // namespace

TEST_F(DriveSnapshot, ALoadResumesFromTheMiddleOfTheTransfer)
{
    std::string image = copy_of(testutil::shared_path("testdata/media/testdisk.d64"));
    std::vector<uint8_t> file = d64_file(image, "ROMEO & JULIET");
    ASSERT_GT(file.size(), 2u * 254);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    ASSERT_EQ(keybuf_feed("LOAD\"ROMEO & JULIET\",8\r"), 0);
    unsigned middle = 0x0801 + 300; /* in the second block */
    ASSERT_TRUE(headless_run_until(loaded_past, &middle, PAL_SECOND * 60, 200));
    std::string name = dir.file("load.msf");
    ASSERT_TRUE(save_machine(name));

    int one = 1;
    ASSERT_TRUE(headless_run_until(files_reach, &one, PAL_SECOND * 60, 10000));
    headless_run_cycles(PAL_FRAME * 25);
    std::vector<uint8_t> first = loaded(file.size() - 2);
    EXPECT_EQ(first, std::vector<uint8_t>(file.begin() + 2, file.end()));

    ASSERT_TRUE(load_machine(name));
    EXPECT_EQ(drive[0].enable, 1);
    EXPECT_EQ(drive[0].gcr_valid, 1);
    EXPECT_EQ(drive[0].image, nullptr) << "the disk lives on in memory only";
    EXPECT_EQ(drive_units[0].ram[DOS_FILES], 0);
    ASSERT_TRUE(headless_run_until(files_reach, &one, PAL_SECOND * 60, 10000));
    headless_run_cycles(PAL_FRAME * 25);
    EXPECT_EQ(loaded(file.size() - 2), first);
    EXPECT_EQ(drive_units[0].ram[DOS_FAILED], 0);
}

TEST_F(DriveSnapshot, WithoutTrueEmulationOnlyTheVirtualDrivesAreSaved)
{
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(0)), 0);
    std::string name = dir.file("off.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_EQ(drive_snapshot_save(s, 1, 1), 0);
    snapshot_file_close(s);
    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    EXPECT_EQ(snapshot_module_find(s, "DRIVE", &major, &minor), nullptr);
    snapshot_file_close(s);

    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    EXPECT_EQ(drive_snapshot_load(s), 0);
    snapshot_file_close(s);
    registry_value value;
    ASSERT_EQ(registry_get("DriveTrueEmulation", &value), 0);
    EXPECT_EQ(registry_as_int(value), 0) << "a snapshot without drives switches them off";
}

TEST_F(DriveSnapshot, RefusedTypesAndValuesOutOfRangeFailTheLoad)
{
    const struct {
        const char *what;
        uint32_t type;
        uint16_t half_track;
    } cases[] = {{"a 1551", DRIVE_TYPE_1551, 36}, {"half-track 200", DRIVE_TYPE_1541, 200},
                 {"half-track 1", DRIVE_TYPE_1541, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir.file("bad.msf");
        write_drive_module(name, c.type, c.half_track);
        uint8_t major, minor;
        snapshot *s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(drive_snapshot_load(s), -1);
        snapshot_file_close(s);
        EXPECT_GE(drive[0].current_half_track, 2);
        EXPECT_LE(drive[0].current_half_track, 84);
    }
}

/* A sector image travels in "IMAGE%i" (its type, then the sectors track by
 * track from sector 0 up) and comes back as a temporary file of its own
 * with every sector in its place: a track ends at the first sector the
 * image has not, and the next track starts with the sector after it. */
TEST_F(DriveSnapshot, ASectorImageComesBackAsATemporaryFileSectorForSector)
{
    const std::string name = dir.file("image.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_module_begin(s, "IMAGE0", 1, 0);
    snapshot_module_put_word(m, DISK_IMAGE_TYPE_D81);
    /* Each sector starts with its block number. */
    std::vector<uint8_t> sector(256, 0x5a);
    for (unsigned int block = 0; block < 80 * 40; block++) {
        sector[0] = static_cast<uint8_t>(block);
        sector[1] = static_cast<uint8_t>(block >> 8);
        snapshot_module_put_bytes(m, sector.data(), 256);
    }
    ASSERT_EQ(snapshot_module_end(m), 0);
    ASSERT_EQ(snapshot_file_close(s), 0);
    s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drive_snapshot_load_image(s, 0), 0);
    snapshot_file_close(s);

    vdrive *vd = attach_get_vdrive(8);
    ASSERT_TRUE(vd && vd->image);
    EXPECT_EQ(vd->image->type, DISK_IMAGE_TYPE_D81);
    EXPECT_EQ(testutil::read_bytes(vd->image->name).size(), 819200u);
    for (unsigned int t = 1; t <= 80; t++) {
        for (unsigned int sec = 0; sec < 40; sec++) {
            ASSERT_EQ(disk_image_get_sector(vd->image, sector.data(), t, sec), 0);
            const unsigned int block = (t - 1) * 40 + sec;
            ASSERT_EQ(sector[0] | sector[1] << 8, static_cast<int>(block)) << "track " << t << " sector " << sec;
        }
    }
}
