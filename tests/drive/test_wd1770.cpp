/* The 1581's WD1770: its registers at exact drive clocks (busy time, motor
 * and spin-up, index, READ ADDRESS, write protect, a command without a
 * disk), and the job queue of a 1581 DOS of our own (dos1581t.s) served
 * through the DOS's trap at $C0BE on a D81 image, with the LED. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/machine.h"
#include "core/snapshot.h"
#include "peripherals/vdrive/vdrive.h"
#include "core/registry.h"
#include "drive/wd1770.h"
#include "drive_harness.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "support/testutil.h"

using namespace drive_harness;

namespace {

uint8_t reg(uint32_t clock, int r)
{
    drive_clk[0] = clock;
    return wd1770_read(unit8(), static_cast<uint16_t>(0x6000 + r));
}
void put(uint32_t clock, int r, uint8_t value)
{
    drive_clk[0] = clock;
    wd1770_store(unit8(), static_cast<uint16_t>(0x6000 + r), value);
}

class Wd1770 : public testing::Test {
protected:
    void SetUp() override
    {
        standalone(DRIVE_TYPE_1581);
        disk.type = DISK_IMAGE_TYPE_D81;
        disk.name = name;
        disk.read_only = 0;
        wd1770_reset(unit8());
    }
    void TearDown() override { wd1770_detach_image(&disk, 8); }
    char name[8] = "disk";
    disk_image disk{};
};

} // namespace

TEST_F(Wd1770, BusyMotorSpinUpAndIndexTimes)
{
    ASSERT_EQ(wd1770_attach_image(&disk, 8), 0);
    /* RESTORE with the motor bit, stored at 1001 (acts at 1000). */
    put(1001, 0, 0x08);
    struct Row {
        uint32_t clock;
        uint8_t status;
    };
    const Row rows[] = {{1001, 0x81}, {1050, 0x81}, {1051, 0xa1}, {1099, 0xa1}, {1100, 0xa0}};
    for (const Row &r : rows)
        EXPECT_EQ(reg(r.clock, 0), r.status) << "clock " << r.clock;
    EXPECT_EQ(reg(1101, 1), 0) << "the track register after RESTORE";
    /* SEEK: an index pulse more than 5000 cycles later. */
    put(2001, 0, 0x10);
    EXPECT_EQ(reg(7000, 0) & 0x02, 0x00);
    EXPECT_EQ(reg(7001, 0) & 0x02, 0x02);
    EXPECT_EQ(reg(7002, 0) & 0x02, 0x00) << "one pulse";
    /* STEP IN with update, motor off: the head and the track register. */
    put(8001, 0, 0x50);
    EXPECT_EQ(reg(8002, 1), 1);
    EXPECT_EQ(reg(8200, 0) & 0xa0, 0x00);
    put(8300, 0, 0x70);
    EXPECT_EQ(reg(8301, 1), 0);
}

TEST_F(Wd1770, ReadAddressAndWriteProtect)
{
    disk.read_only = 1;
    ASSERT_EQ(wd1770_attach_image(&disk, 8), 0);
    put(101, 3, 0x5a);
    put(102, 0, 0xc0);
    const uint8_t expected[] = {0x00, 0x00, 0x01, 0x02, 0xff, 0xff};
    for (uint8_t e : expected)
        EXPECT_EQ(reg(200, 3), e);
    EXPECT_EQ(reg(201, 3), 0x5a) << "then the data register";
    EXPECT_EQ(reg(300, 0) & 0x40, 0x00) << "READ ADDRESS clears the write protect";
    put(301, 0, 0x00);
    EXPECT_EQ(reg(302, 0) & 0x40, 0x40) << "RESTORE senses the read-only disk";
    put(303, 0, 0xd0);
    EXPECT_EQ(reg(304, 0), 0x01) << "FORCE INTERRUPT: status cleared, busy from the write";
}

TEST_F(Wd1770, WithoutADiskCommandsAnswerNotReady)
{
    put(101, 0, 0x08);
    EXPECT_EQ(reg(300, 0), 0x80);
    put(301, 0, 0x58);
    EXPECT_EQ(reg(302, 1), 0) << "the head did not move";
    EXPECT_EQ(reg(500, 0), 0x80);
}

/* ------------------------------------------------------------------------ */
/* The job queue through the trap, in the whole machine */

namespace {

constexpr int STEP = 0x90;

bool steps_done(void *) { return drive_units[0].ram[STEP] >= 4; }

std::vector<uint8_t> pattern()
{
    std::vector<uint8_t> p(256);
    for (int i = 0; i < 256; i++)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + 1);
    return p;
}

/* The snapshot file holds a module of that name. */
bool has_module(const std::string &file, const char *module)
{
    snapshot *s = snapshot_file_open(file.c_str(), nullptr, nullptr, "C64");
    if (s == nullptr)
        return false;
    snapshot_module *m = snapshot_module_find(s, module, nullptr, nullptr);
    if (m != nullptr)
        snapshot_module_end(m);
    snapshot_file_close(s);
    return m != nullptr;
}

size_t d81_offset(int track, int sector) { return static_cast<size_t>((track - 1) * 40 + sector) * 256; }

class Trap1581 : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string roms = testutil::shared_path("roms/open-roms");
        if (!testutil::file_exists(roms + "/kernal"))
            GTEST_SKIP() << "the free ROMs are not present: " << roms;
        testutil::write_bytes(dir.file("dos1581"), testutil::read_bytes(testutil::asm_path("dos1581t")));
        const std::string path = roms + ";" + dir.path();
        ASSERT_EQ(headless_init(path.c_str(), dir.file("mero.log").c_str()), 0);
        ASSERT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1581)), 0);
        ASSERT_EQ(drive[0].enable, 1);
    }
    std::string make_d81()
    {
        std::vector<unsigned char> bytes(819200, 0);
        const std::vector<uint8_t> p = pattern();
        std::copy(p.begin(), p.end(), bytes.begin() + static_cast<long>(d81_offset(40, 3)));
        const std::string name = dir.file("disk.d81");
        testutil::write_bytes(name, bytes);
        return name;
    }
    testutil::TempDir dir;
};

} // namespace

TEST_F(Trap1581, JobQueueReadsAndWritesTheD81)
{
    const std::string d81 = make_d81();
    ASSERT_EQ(attach_disk(8, d81.c_str()), 0);
    ASSERT_TRUE(headless_run_until(steps_done, nullptr, 985248 * 5, 1000));
    uint8_t *ram = drive_units[0].ram;
    EXPECT_EQ(ram[0x80], 0) << "read";
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x300, ram + 0x400), pattern());
    EXPECT_EQ(ram[0x81], 0) << "write";
    EXPECT_EQ(ram[0x82], 2) << "track 99";
    EXPECT_EQ(ram[0x83], 0) << "another job with bit 7";
    EXPECT_EQ(ram[0x84], 0x01) << "a code without bit 7 is left alone";
    EXPECT_EQ(drive[0].current_half_track, 2 * 40) << "the head shows the last job's track";

    /* The LED shows the jobs for half a second. */
    headless_run_cycles(19656 * 2);
    EXPECT_EQ(drive[0].led_status, 1);
    headless_run_cycles(985248 / 2 + 19656 * 4);
    EXPECT_EQ(drive[0].led_status, 0);

    attach_eject_disk(8);
    std::vector<unsigned char> file = testutil::read_bytes(d81);
    std::vector<uint8_t> inverted = pattern();
    for (uint8_t &b : inverted)
        b = static_cast<uint8_t>(~b);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<long>(d81_offset(40, 4)),
                                   file.begin() + static_cast<long>(d81_offset(40, 5))),
              inverted);
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find("Cannot read T:99 S:0 from disk image."), std::string::npos);
}

TEST_F(Trap1581, JobsWithoutADiskFail)
{
    ASSERT_TRUE(headless_run_until(steps_done, nullptr, 985248 * 5, 1000));
    EXPECT_EQ(drive_units[0].ram[0x80], 2);
    EXPECT_EQ(drive_units[0].ram[0x81], 2);
}

/* A snapshot with its disks keeps a 1581's D81 as a sector image, which
 * comes back as a temporary D81 of the full size on the same unit. */
TEST_F(Trap1581, SnapshotWithDisksKeepsTheD81)
{
    const std::string d81 = make_d81();
    ASSERT_EQ(attach_disk(8, d81.c_str()), 0);
    ASSERT_TRUE(headless_run_until(steps_done, nullptr, 985248 * 5, 1000));
    const std::string name = dir.file("disk.msf");
    ASSERT_EQ(machine_snapshot_write(name.c_str(), 0, 1), 0);
    EXPECT_TRUE(has_module(name, "IMAGE0"));
    EXPECT_FALSE(has_module(name, "GCRIMAGE0"));

    attach_eject_disk(8);
    ASSERT_EQ(machine_snapshot_read(name.c_str()), 0);
    vdrive *vd = attach_get_vdrive(8);
    ASSERT_TRUE(vd && vd->image);
    EXPECT_EQ(vd->image->type, DISK_IMAGE_TYPE_D81);
    EXPECT_NE(vd->image->name, d81);
    std::vector<uint8_t> sector(256);
    ASSERT_EQ(disk_image_get_sector(vd->image, sector.data(), 40, 3), 0);
    EXPECT_EQ(sector, pattern());
}

/* A D64 on a 1581's unit reaches only the virtual drive; a snapshot cannot
 * bring such an image back, so it keeps none and still loads. */
TEST_F(Trap1581, SnapshotWithADiskTheDriveCannotReadStillLoads)
{
    const std::string d64 = dir.file("disk.d64");
    testutil::write_bytes(d64, testutil::read_bytes(testutil::shared_path("testdata/media/testdisk.d64")));
    ASSERT_EQ(attach_disk(8, d64.c_str()), 0);
    const std::string name = dir.file("disk.msf");
    ASSERT_EQ(machine_snapshot_write(name.c_str(), 0, 1), 0);
    EXPECT_FALSE(has_module(name, "IMAGE0"));
    EXPECT_EQ(machine_snapshot_read(name.c_str()), 0);
}
