/* The IEEE-488 drives with a DOS of our own (ieeedos.s as "dos1001"): the
 * IEEE-488 handshake between the cartridge's TPI (the controller program
 * ieeehost.s) and the drive's RIOTs in both directions, and the floppy
 * controller's jobs on D80 and D82 images with their exact results, a dual
 * drive's second disk included. */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/ieee_machine.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"

using namespace ieee_machine;

namespace {

/* The DOS's zero page. */
constexpr int READY = 0x19, MBOX = 0x20, MCMD = 0x21, MTRK = 0x22, MSEC = 0x23, MID0 = 0x24, MID1 = 0x25,
              MBUF = 0x26, MRES = 0x27, ATNS = 0x30;

uint8_t *ram() { return drive_units[0].ram; }
/* Drive RAM offset of the controller's shared memory and of data buffer i. */
uint8_t *shared() { return ram() + 0x100; }
uint8_t *buffer(int i) { return shared() + 256 * (i + 1); }

bool drive_ready(void *) { return ram()[READY] == 1; }
bool mailbox_empty(void *) { return ram()[MBOX] == 0; }
bool job_done(void *context) { return !(shared()[3 + *static_cast<int *>(context)] & 0x80); }

class IeeeDrive : public testing::Test {
protected:
    void start_drive(int type)
    {
        if (!testutil::file_exists(open_roms() + "/kernal"))
            GTEST_SKIP() << "the free ROMs are not present: " << open_roms();
        testutil::write_bytes(dir.file("dos1001"), testutil::read_bytes(testutil::asm_path("ieeedos")));
        ASSERT_TRUE(start(dir.path(), dir.file("mero.log")));
        ASSERT_EQ(registry_set("Drive8Type", registry_int(type)), 0);
        ASSERT_EQ(drive[0].type, type);
        ASSERT_EQ(drive[0].enable, 1);
        ASSERT_TRUE(headless_run_until(drive_ready, nullptr, PAL_SECOND * 5, 1000))
            << "the DOS and the controller have started";
    }

    std::string make_disk(const std::string &name, const char *title, int type)
    {
        std::string path = dir.file(name);
        EXPECT_EQ(vdrive_private_create_formatted(path.c_str(), title, type), 0);
        return path;
    }

    /* One job through the DOS's mailbox; its result. */
    int job(uint8_t command, int track, int sector, const char *id, int buffer_index = 3)
    {
        ram()[MCMD] = command;
        ram()[MTRK] = static_cast<uint8_t>(track);
        ram()[MSEC] = static_cast<uint8_t>(sector);
        ram()[MID0] = static_cast<uint8_t>(id[0]);
        ram()[MID1] = static_cast<uint8_t>(id[1]);
        ram()[MBUF] = static_cast<uint8_t>(buffer_index);
        ram()[MBOX] = 1;
        if (!headless_run_until(mailbox_empty, nullptr, PAL_SECOND * 5, 1000))
            return -1;
        return ram()[MRES];
    }

    static std::vector<uint8_t> sector_of(const std::string &path, int type, int track, int sector)
    {
        std::vector<unsigned char> file = testutil::read_bytes(path);
        const size_t offset = static_cast<size_t>(disk_image_block_number(type, static_cast<unsigned>(track),
                                                                          static_cast<unsigned>(sector))) * 256;
        return std::vector<uint8_t>(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset) + 256);
    }

    static std::vector<uint8_t> buffer_bytes(int i) { return std::vector<uint8_t>(buffer(i), buffer(i) + 256); }

    testutil::TempDir dir;
};

} // namespace

TEST_F(IeeeDrive, HandshakePassesBytesBothWaysBetweenTpiAndRiots)
{
    start_drive(DRIVE_TYPE_8050);
    /* The drive keeps what it is sent as listener ... */
    ASSERT_TRUE(open(8, 2, "HELLO, DRIVE"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ram() + 0x1000), 12), "HELLO, DRIVE");
    /* ... and talks it back, each byte plus one, the last with EOI. */
    EXPECT_EQ(text_of(load(8, 2)), "IFMMP-!ESJWF");
    EXPECT_EQ(ram()[ATNS], 4) << "LISTEN, UNLISTEN, TALK and UNTALK under ATN";
    /* A second exchange starts afresh. */
    ASSERT_TRUE(open(8, 2, "AB"));
    EXPECT_EQ(text_of(load(8, 2)), "BC");
}

TEST_F(IeeeDrive, ControllerJobsOnTheDisksOfADualDrive)
{
    start_drive(DRIVE_TYPE_8050);
    const std::string disk0 = make_disk("zero.d80", "DRIVE ZERO,AB", DISK_IMAGE_TYPE_D80);
    const std::string disk1 = make_disk("one.d80", "DRIVE ONE,CD", DISK_IMAGE_TYPE_D80);
    ASSERT_EQ(attach_disk(8, disk0.c_str()), 0);

    EXPECT_EQ(job(0x81, 39, 0, "CD"), 3) << "drive 1 without a disk";
    ASSERT_EQ(attach_disk(9, disk1.c_str()), 0);

    const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(256);
        for (int i = 0; i < 256; i++)
            p[static_cast<size_t>(i)] = static_cast<uint8_t>(i ^ 0xa5);
        return p;
    }();

    EXPECT_EQ(job(0x80, 39, 0, "AB"), 1);
    EXPECT_EQ(buffer_bytes(3), sector_of(disk0, DISK_IMAGE_TYPE_D80, 39, 0));
    memset(buffer(3), 0x77, 256);
    EXPECT_EQ(job(0x80, 39, 0, "XY"), 11) << "another disk ID";
    EXPECT_EQ(buffer_bytes(3), std::vector<uint8_t>(256, 0x77)) << "the buffer is left alone";

    memcpy(buffer(3), pattern.data(), 256);
    EXPECT_EQ(job(0x90, 1, 0, "AB"), 1);
    EXPECT_EQ(sector_of(disk0, DISK_IMAGE_TYPE_D80, 1, 0), pattern);
    EXPECT_EQ(job(0xa0, 1, 0, "AB"), 1) << "verify";
    buffer(3)[100] ^= 1;
    EXPECT_EQ(job(0xa0, 1, 0, "AB"), 7) << "verify with a byte changed";
    EXPECT_EQ(job(0xf0, 1, 0, "AB"), 1);
    EXPECT_EQ(job(0xf0, 1, 0, "XY"), 11);
    EXPECT_EQ(job(0x80, 80, 0, "AB"), 15) << "track 80 is not on a D80";
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find("Cannot read T:80 S:0 from disk image."), std::string::npos);

    /* The seek job takes the disk's ID into the header; bump and a failed
     * execute. */
    EXPECT_EQ(job(0xb0, 10, 5, "??"), 1);
    EXPECT_EQ(shared()[0x21 + 8 * 3], 'A');
    EXPECT_EQ(shared()[0x21 + 8 * 3 + 1], 'B');
    EXPECT_EQ(shared()[0x21 + 8 * 3 + 3], 1);
    EXPECT_EQ(job(0xc0, 10, 5, "AB"), 1);
    EXPECT_EQ(drive[0].current_half_track, 2) << "the bump left the head on track 1";
    EXPECT_EQ(job(0xd0, 1, 0, "AB"), 15) << "no code to execute in buffer 0";

    /* Drive 1 is the disk on unit 9. */
    EXPECT_EQ(job(0x81, 39, 0, "CD"), 1);
    EXPECT_EQ(buffer_bytes(3), sector_of(disk1, DISK_IMAGE_TYPE_D80, 39, 0));
    EXPECT_EQ(job(0x81, 39, 0, "AB"), 11);

    /* A write-protected disk. */
    ASSERT_EQ(registry_set("AttachDevice8Readonly", registry_int(1)), 0);
    ASSERT_EQ(attach_disk(8, disk0.c_str()), 0);
    EXPECT_EQ(job(0x90, 1, 1, "AB"), 8);
    EXPECT_EQ(job(0x80, 1, 0, "AB"), 1);
    EXPECT_EQ(buffer_bytes(3), pattern);
}

TEST_F(IeeeDrive, DiskChangesAndAResetKeepTheDisk)
{
    start_drive(DRIVE_TYPE_8050);
    const std::string disk0 = make_disk("zero.d80", "DRIVE ZERO,AB", DISK_IMAGE_TYPE_D80);
    ASSERT_EQ(attach_disk(8, disk0.c_str()), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(job(0x80, 39, 0, "AB"), 1) << "one job pass each";
    /* Detached and attached again: four passes report the change. */
    attach_eject_disk(8);
    ASSERT_EQ(attach_disk(8, disk0.c_str()), 0);
    int changes = 0;
    for (int pass = 0; pass < 6; pass++) {
        shared()[0xa6] = 0;
        job(0xf0, 1, 0, "AB");
        changes += shared()[0xa6];
    }
    EXPECT_EQ(changes, 4);

    /* A drive reset keeps the disk in the drive. */
    ram()[READY] = 0;
    drive_reset();
    ASSERT_TRUE(headless_run_until(drive_ready, nullptr, PAL_SECOND * 5, 1000));
    EXPECT_EQ(job(0x80, 39, 0, "AB"), 1);
    EXPECT_EQ(buffer_bytes(3), sector_of(disk0, DISK_IMAGE_TYPE_D80, 39, 0));
}

TEST_F(IeeeDrive, FormatOfASingleDriveD82)
{
    start_drive(DRIVE_TYPE_1001);
    const std::string disk = make_disk("disk.d82", "OLD,AB", DISK_IMAGE_TYPE_D82);
    ASSERT_EQ(attach_disk(8, disk.c_str()), 0);
    EXPECT_EQ(job(0x81, 39, 0, "AB"), 3) << "a single drive has no drive 1";

    /* Without the DOS's format code in buffers 0-2 nothing is formatted. */
    memset(buffer(0), 0, 768);
    shared()[0x21 + 8 * 3] = 'Z';
    shared()[0x21 + 8 * 3 + 1] = 'Z';
    int slot = 3;
    shared()[3 + slot] = 0xe0;
    ASSERT_TRUE(headless_run_until(job_done, &slot, PAL_SECOND * 5, 1000));
    EXPECT_EQ(shared()[3 + slot], 1);
    EXPECT_NE(sector_of(disk, DISK_IMAGE_TYPE_D82, 39, 0), std::vector<uint8_t>(256, 0));

    EXPECT_EQ(job(0xe0, 1, 0, "ZZ"), 1);
    for (const auto &ts : {std::pair{1, 0}, std::pair{39, 0}, std::pair{77, 22}, std::pair{78, 28}, std::pair{154, 22}})
        EXPECT_EQ(sector_of(disk, DISK_IMAGE_TYPE_D82, ts.first, ts.second), std::vector<uint8_t>(256, 0))
            << "T" << ts.first << " S" << ts.second;
    uint16_t id = 0;
    ASSERT_EQ(vdrive_bam_copy_id(8, &id), 0);
    EXPECT_EQ(id, 'Z' | ('Z' << 8)) << "the new ID is the unit's";
    EXPECT_EQ(job(0x80, 1, 0, "ZZ"), 1);
    EXPECT_EQ(job(0x80, 1, 0, "AB"), 11);
}

/* A disk no party takes is freed by the attach: the controller must not
 * keep it for a later change of drive type. */
TEST_F(IeeeDrive, ARefusedDiskIsNotPresentedAfterATypeChange)
{
    /* A 4040 DOS that only waits: the test answers the controller. */
    std::vector<uint8_t> rom(0x3000, 0);
    const uint8_t loop[] = {0x4c, 0x00, 0xd0};
    memcpy(rom.data(), loop, sizeof loop);
    for (int vector = 0x2ffa; vector < 0x3000; vector += 2)
        rom[static_cast<size_t>(vector) + 1] = 0xd0;
    testutil::write_bytes(dir.file("dos4040"), rom);
    start_drive(DRIVE_TYPE_8050);
    /* A D64 whose BAM block carries a read error: no D80 for the 8050's
     * controller, no BAM for the virtual drive. */
    std::vector<uint8_t> image(683 * 257, 0);
    image[683 * 256 + 357] = 2;
    testutil::write_bytes(dir.file("err.d64"), image);
    ASSERT_EQ(attach_disk(8, dir.file("err.d64").c_str()), -1);

    ASSERT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_4040)), 0);
    EXPECT_EQ(testutil::read_file(dir.file("mero.log")).find("Unit 8 (4040): D64 disk image attached"),
              std::string::npos);

    ASSERT_TRUE(headless_run_until([](void *) { return shared()[0] == 0x3f; }, nullptr, PAL_SECOND, 100));
    shared()[3] = 0xd0;
    ASSERT_TRUE(headless_run_until([](void *) { return shared()[3] == 0; }, nullptr, PAL_SECOND, 100));
    shared()[0] = 0;
    ASSERT_TRUE(headless_run_until([](void *) { return shared()[0] == 0x0f; }, nullptr, PAL_SECOND, 100));
    int slot = 3;
    shared()[3 + slot] = 0x80;
    ASSERT_TRUE(headless_run_until(job_done, &slot, PAL_SECOND, 1000));
    EXPECT_EQ(shared()[3 + slot], 3) << "a read job finds no disk";
}

TEST_F(IeeeDrive, The1551IsRefused)
{
    start_drive(DRIVE_TYPE_8050);
    EXPECT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1551)), -1);
    EXPECT_EQ(drive[0].type, DRIVE_TYPE_8050);
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find("not supported"), std::string::npos);
}

TEST_F(IeeeDrive, DriveSnapshotCarriesTheRiotsAndTheController)
{
    start_drive(DRIVE_TYPE_8050);
    const std::string disk0 = make_disk("zero.d80", "DRIVE ZERO,AB", DISK_IMAGE_TYPE_D80);
    ASSERT_EQ(attach_disk(8, disk0.c_str()), 0);
    ASSERT_EQ(job(0x80, 39, 0, "AB"), 1);
    const std::string file = dir.file("drive.msf");
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(drive_snapshot_save(s, 0, 0), 0);
    ASSERT_EQ(snapshot_file_close(s), 0);

    uint8_t major, minor;
    s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    for (const char *name : {"RIOT1D0", "RIOT2D0", "FDC0"}) {
        snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
        EXPECT_NE(m, nullptr) << name;
        if (m)
            snapshot_module_end(m);
    }
    /* The drive goes on from the snapshot: its DOS, RIOTs and controller. */
    memset(ram(), 0, 0x1100);
    ASSERT_EQ(drive_snapshot_load(s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(ram()[READY], 1);
    EXPECT_EQ(job(0x80, 1, 0, "AB"), 1);
    EXPECT_EQ(job(0x80, 1, 0, "XY"), 11);
    ASSERT_TRUE(open(8, 2, "AGAIN"));
    EXPECT_EQ(text_of(load(8, 2)), "BHBJO");
}
