/* Attach and detach of disk units 8 to 11: registration of each unit as
 * file-system drive or CBM drive, the read-only and file-system resources,
 * failures that leave the unit as it was, and the write-back on detach. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/registry.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/fsdevice.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_iec.h"
#include "support/testutil.h"
#include "raw_image.h"

using testutil::TempDir;

namespace {

// The fixture gives each test an empty folder, a log file in it and the resources of the attach
// and file-system code, then prepares the virtual drives. It leaves out attach_setup(), which
// registers units 8 to 11, so that a test can change a resource first or do without the units. The
// tests then drive attach_disk(), attach_eject_disk() and registry_set(), and check the outcome
// from several sides: the image in the unit's vdrive, the registered device name, the log, and the
// image file read back from disk.
class AttachTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_name_ = dir_.file("mero.log");
        // The resources are registered in the callback handed to the log helper. A -1 from either
        // step is meant to come back as the helper's result, so that the assertion stops the test
        // before a resource is missed later.
        ASSERT_EQ(0, testutil::open_log_file(log_name_, [] {
            if (attach_add_resources() != 0)
                return -1;
            return fsdevice_add_resources();
        }));
        disk_image_open_log();
        vdrive_setup();
    }
    // This runs before the members are destroyed, so images still attached are closed while their
    // files in dir_ exist. It also runs after tests that never called attach_setup() and after the
    // one that shuts down itself, so attach_shutdown() has to bear both.
    void TearDown() override { attach_shutdown(); }

    std::string log() { return testutil::read_file(log_name_); }
    // The added newline ties the match to the end of a log line, while its beginning may hold more
    // text. The whole log is searched each time, so a message from an earlier step counts too, and
    // the order of two messages is not checked.
    bool logged(const std::string &line) { return log().find(line + "\n") != std::string::npos; }

    /* A fresh image of the type in the test's directory. */
    std::string image(const std::string &name, int type = DISK_IMAGE_TYPE_D64)
    {
        std::string path = dir_.file(name);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works in
        // void functions only.
        EXPECT_EQ(0, disk_image_create(path.c_str(), type));
        return path;
    }

    // The name under which the unit is registered on the serial bus, which tells a file-system
    // drive from a CBM drive. A null unit or name becomes a fixed text, so a comparison fails with
    // a readable message instead of reading through null.
    static std::string unit_name(unsigned int unit)
    {
        serial_unit *u = serial_get_unit(unit);
        if (!u || !u->in_use || !u->name)
            return "(not in use)";
        return u->name;
    }

    static int set(const char *name, int value) { return registry_set(name, registry_int(value)); }

    TempDir dir_;
    std::string log_name_;
};

TEST_F(AttachTest, SetupRegistersEachUnitByItsFileSystemResource)
{
    // Set before attach_setup(), so the registration itself must read the resource. Units 8, 9 and
    // 11 keep the default of 1 and become file-system drives.
    ASSERT_EQ(0, set("FileSystemDevice10", 0));
    attach_setup();
    EXPECT_EQ("FS Drive", unit_name(8));
    EXPECT_EQ("FS Drive", unit_name(9));
    EXPECT_EQ("CBM Disk Drive", unit_name(10));
    EXPECT_EQ("FS Drive", unit_name(11));
    for (unsigned int u = 8; u <= 11; u++) {
        vdrive *vd = attach_get_vdrive(u);
        ASSERT_NE(nullptr, vd);
        EXPECT_EQ(u, vd->unit);
        EXPECT_EQ(nullptr, vd->image);
        EXPECT_EQ(nullptr, attach_disk_name(static_cast<int>(u)));
    }
    // 7 and 12 are the nearest numbers outside the valid range 8 to 11; 0 and 100 lie far from it.
    for (unsigned int u : {0u, 7u, 12u, 100u}) {
        EXPECT_EQ(nullptr, attach_get_vdrive(u));
    }
    EXPECT_TRUE(logged("Attach: Error - Wrong unit for vdrive"));
}

TEST_F(AttachTest, AttachAndDetach)
{
    attach_setup();
    std::string path = image("one.d64");
    ASSERT_EQ(0, attach_disk(8, path.c_str()));
    EXPECT_STREQ(path.c_str(), attach_disk_name(8));
    EXPECT_EQ("CBM Disk Drive", unit_name(8));
    // The pointer is fetched once and used again after the eject: the vdrive belongs to the unit
    // and stays, while its image field goes to null.
    vdrive *vd = attach_get_vdrive(8);
    ASSERT_NE(nullptr, vd->image);
    EXPECT_EQ(DISK_IMAGE_TYPE_D64, vd->image->type);
    EXPECT_EQ(0, vd->image->read_only);
    EXPECT_TRUE(logged("Disk Access: D64 disk image recognised: " + path + ", 35 tracks."));
    EXPECT_TRUE(logged("VDrive: Unit 8: D64 disk image attached: " + path + "."));

    attach_eject_disk(8);
    EXPECT_EQ(nullptr, vd->image);
    EXPECT_EQ(nullptr, attach_disk_name(8));
    EXPECT_EQ("FS Drive", unit_name(8));
    EXPECT_TRUE(logged("VDrive: Unit 8: D64 disk image detached: " + path + "."));
    /* Detaching an empty unit does no harm. */
    attach_eject_disk(8);
    EXPECT_EQ("FS Drive", unit_name(8));
}

/* Every format is taken by the virtual drive on every unit. */
TEST_F(AttachTest, EveryFormatOnEveryUnit)
{
    attach_setup();
    struct Format {
        int type;
        const char *file, *name;
    } formats[] = {
        {DISK_IMAGE_TYPE_D64, "a.d64", "D64"}, {DISK_IMAGE_TYPE_D67, "a.d67", "D67"},
        {DISK_IMAGE_TYPE_D71, "a.d71", "D71"}, {DISK_IMAGE_TYPE_D81, "a.d81", "D81"},
        {DISK_IMAGE_TYPE_D80, "a.d80", "D80"}, {DISK_IMAGE_TYPE_D82, "a.d82", "D82"},
        {DISK_IMAGE_TYPE_QDK, "a.qdk", "QDK"}, {DISK_IMAGE_TYPE_G64, "a.g64", "G64"},
    };
    for (const Format &f : formats) {
        std::string path = image(f.file, f.type);
        // One file serves all four units in turn, so it is ejected before the next unit opens it.
        // Unit number and path are both in the expected message, so a line logged for an earlier
        // round cannot satisfy a later check.
        for (int unit = 8; unit <= 11; unit++) {
            SCOPED_TRACE(testutil::format("%s on unit %d", f.name, unit));
            ASSERT_EQ(0, attach_disk(unit, path.c_str()));
            EXPECT_EQ(f.type, attach_get_vdrive(static_cast<unsigned int>(unit))->image->type);
            EXPECT_TRUE(logged(testutil::format("VDrive: Unit %d: %s disk image attached: %s.", unit, f.name,
                                                path.c_str())));
            attach_eject_disk(unit);
        }
    }
}

TEST_F(AttachTest, RefusedAttachesLeaveTheUnitAsItWas)
{
    attach_setup();
    std::string path = image("good.d64");
    ASSERT_EQ(0, attach_disk(8, path.c_str()));
    // Kept to compare addresses after the refusals: the same pointer shows that the old image
    // stayed attached, where a check of the name alone would also pass if the file had been closed
    // and opened again.
    disk_image *before = attach_get_vdrive(8)->image;

    std::string junk = dir_.file("junk.d64");
    testutil::write_file(junk, "not a disk image");
    EXPECT_EQ(-1, attach_disk(8, junk.c_str()));
    EXPECT_TRUE(logged("Disk Access: Unknown disk image `" + junk + "'."));
    EXPECT_EQ(-1, attach_disk(8, dir_.file("missing.d64").c_str()));
    EXPECT_EQ(-1, attach_disk(8, nullptr));
    EXPECT_TRUE(logged("Attach: Error - No name, cannot attach floppy image."));
    EXPECT_EQ(before, attach_get_vdrive(8)->image);
    EXPECT_STREQ(path.c_str(), attach_disk_name(8));
    EXPECT_EQ("CBM Disk Drive", unit_name(8));

    // The path is a good image here, so the unit number is the sole reason for the refusal.
    EXPECT_EQ(-1, attach_disk(12, path.c_str()));
    EXPECT_EQ(-1, attach_disk(7, path.c_str()));
    EXPECT_TRUE(logged("Attach: Error - Wrong unit for vdrive"));
    // Ejecting returns nothing to check, so the log has to show that the unit was refused.
    attach_eject_disk(7);
    attach_eject_disk(12);
    EXPECT_TRUE(logged("Attach: Error - Cannot detach unit 7."));
    EXPECT_TRUE(logged("Attach: Error - Cannot detach unit 12."));
    EXPECT_STREQ(path.c_str(), attach_disk_name(8));
}

/* An image that opens but that no party takes: the old image is gone, the
 * unit keeps its registration. */
TEST_F(AttachTest, ImageThatNoPartyTakes)
{
    attach_setup();
    /* A QDK whose header says 17 tracks has no BAM block. */
    std::string bad = image("short.qdk", DISK_IMAGE_TYPE_QDK);
    auto bytes = testutil::read_bytes(bad);
    bytes[7] = 17;
    testutil::write_bytes(bad, bytes);

    // First case, an empty unit: the file opens as an image but the drive fails on its BAM, and
    // the unit stays a file-system drive.
    EXPECT_EQ(-1, attach_disk(10, bad.c_str()));
    EXPECT_EQ(nullptr, attach_disk_name(10));
    EXPECT_EQ("FS Drive", unit_name(10));
    EXPECT_TRUE(logged("VDrive: Error - Cannot access BAM."));

    std::string good = image("good.d64");
    ASSERT_EQ(0, attach_disk(10, good.c_str()));
    // Second case, a unit with a disk. Unlike a file that cannot be opened at all, this one fails
    // after the old image has been detached, so the unit ends up empty.
    EXPECT_EQ(-1, attach_disk(10, bad.c_str()));
    EXPECT_EQ(nullptr, attach_disk_name(10));
    EXPECT_EQ(nullptr, attach_get_vdrive(10)->image);
    // The unit stays a CBM drive although it is empty and FileSystemDevice10 is still 1: the
    // failed attach does not go through the fallback that an eject makes.
    EXPECT_EQ("CBM Disk Drive", unit_name(10));
    EXPECT_TRUE(logged("VDrive: Unit 10: D64 disk image detached: " + good + "."));
}

TEST_F(AttachTest, AttachingAnotherImageSwapsIt)
{
    attach_setup();
    std::string first = image("first.d64");
    std::string second = image("second.d81", DISK_IMAGE_TYPE_D81);
    ASSERT_EQ(0, attach_disk(9, first.c_str()));
    // No eject comes between the two attaches, so the second one must detach the D64 itself. The
    // new image has another type, which shows that the drive took over its format as well.
    ASSERT_EQ(0, attach_disk(9, second.c_str()));
    EXPECT_STREQ(second.c_str(), attach_disk_name(9));
    EXPECT_EQ(DISK_IMAGE_TYPE_D81, attach_get_vdrive(9)->image->type);
    EXPECT_TRUE(logged("VDrive: Unit 9: D64 disk image detached: " + first + "."));
    EXPECT_TRUE(logged("VDrive: Unit 9: D81 disk image attached: " + second + "."));
}

TEST_F(AttachTest, ReadOnlyResourceReopensTheImage)
{
    attach_setup();
    std::string path = image("ro.d64");
    ASSERT_EQ(0, attach_disk(8, path.c_str()));
    disk_image *rw = attach_get_vdrive(8)->image;
    EXPECT_EQ(0, rw->read_only);

    ASSERT_EQ(0, set("AttachDevice8Readonly", 1));
    // Fetched anew, because changing the resource reopens the file; rw must not be used from here
    // on.
    disk_image *ro = attach_get_vdrive(8)->image;
    ASSERT_NE(nullptr, ro);
    EXPECT_EQ(1, ro->read_only);
    EXPECT_STREQ(path.c_str(), attach_disk_name(8));
    EXPECT_EQ("CBM Disk Drive", unit_name(8));
    EXPECT_TRUE(logged("Disk Access: D64 disk image recognised: " + path + ", 35 tracks (read only)."));
    uint8_t block[256] = {1};
    // The write is refused by the image itself, so the setting has reached the open file and is
    // more than a value in the registry.
    EXPECT_EQ(-1, disk_image_put_sector(ro, block, 1, 0));

    /* The same value again changes nothing. */
    ASSERT_EQ(0, set("AttachDevice8Readonly", 1));
    EXPECT_EQ(ro, attach_get_vdrive(8)->image);

    ASSERT_EQ(0, set("AttachDevice8Readonly", 0));
    EXPECT_EQ(0, attach_get_vdrive(8)->image->read_only);

    /* Without an image the value is kept for the next attach. */
    ASSERT_EQ(0, set("AttachDevice11Readonly", 1));
    EXPECT_EQ(nullptr, attach_disk_name(11));
    EXPECT_EQ("FS Drive", unit_name(11));
    // Unit 8 still has this file attached for writing. The read-only setting belongs to the unit
    // and not to the file, so the two units can differ.
    ASSERT_EQ(0, attach_disk(11, path.c_str()));
    EXPECT_EQ(1, attach_get_vdrive(11)->image->read_only);
}

TEST_F(AttachTest, DetachingAllUnitsFallsBackByResource)
{
    attach_setup();
    // Unit 9 is empty, so the change registers it anew at once. It is the one unit that must still
    // be a CBM drive after the common detach below.
    ASSERT_EQ(0, set("FileSystemDevice9", 0));
    EXPECT_EQ("CBM Disk Drive", unit_name(9));
    std::vector<std::string> paths;
    for (int unit = 8; unit <= 11; unit++) {
        paths.push_back(image(testutil::format("u%d.d64", unit)));
        ASSERT_EQ(0, attach_disk(unit, paths.back().c_str()));
    }
    // -1 stands for every unit, not for an invalid one.
    attach_eject_disk(-1);
    for (int unit = 8; unit <= 11; unit++) {
        EXPECT_EQ(nullptr, attach_disk_name(unit));
        EXPECT_TRUE(logged(testutil::format("VDrive: Unit %d: D64 disk image detached: %s.", unit,
                                            paths[unit - 8].c_str())));
    }
    EXPECT_EQ("FS Drive", unit_name(8));
    EXPECT_EQ("CBM Disk Drive", unit_name(9));
    EXPECT_EQ("FS Drive", unit_name(10));
    EXPECT_EQ("FS Drive", unit_name(11));
}

TEST_F(AttachTest, FileSystemResourceTakesEffectAtOnceOrAtTheNextDetach)
{
    attach_setup();
    ASSERT_EQ(0, set("FileSystemDevice10", 0));
    EXPECT_EQ("CBM Disk Drive", unit_name(10));
    ASSERT_EQ(0, set("FileSystemDevice10", 1));
    EXPECT_EQ("FS Drive", unit_name(10));

    std::string path = image("fs.d64");
    ASSERT_EQ(0, attach_disk(11, path.c_str()));
    // With a disk attached, the resource must not disturb the unit. It goes to 0 and back to 1 so
    // that the second change asks for a file-system drive while the image is in use; the unit
    // follows at the eject.
    ASSERT_EQ(0, set("FileSystemDevice11", 0));
    EXPECT_STREQ(path.c_str(), attach_disk_name(11));
    ASSERT_EQ(0, set("FileSystemDevice11", 1));
    EXPECT_EQ("CBM Disk Drive", unit_name(11));
    EXPECT_STREQ(path.c_str(), attach_disk_name(11));
    attach_eject_disk(11);
    EXPECT_EQ("FS Drive", unit_name(11));
}

/* Reads the file of the name from a D64 by walking its directory and its
 * block chain; empty when it is not there. */
std::vector<uint8_t> read_d64_file(const std::string &path, const char *name)
{
    // The blocks are read with the 1541's sector counts, from the directory at track 18, sector 1,
    // and without the drive code under test, so an error in the drive cannot hide itself on
    // reading.
    return rawimage::RawImage(path, 1541).file_named(name);
}

TEST_F(AttachTest, DetachingCompletesFilesBeingWritten)
{
    const std::string shared = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(shared);
    std::string path = dir_.file("disk.d64");
    // The test writes to the disk, so it works on a copy and leaves the shared file unchanged.
    testutil::write_bytes(path, testutil::read_bytes(shared));
    attach_setup();
    ASSERT_EQ(0, attach_disk(8, path.c_str()));
    vdrive *vd = attach_get_vdrive(8);

    const char *name = "NEWFILE,P,W";
    ASSERT_EQ(0, vdrive_iec_open(vd, name, static_cast<int>(strlen(name)), 1));
    std::vector<uint8_t> data;
    // A block holds 254 data bytes, so 600 bytes fill two blocks and leave 92 in a third. That
    // last part is still waiting in the channel at the eject, and the data matches only if it is
    // written out and its block ends the chain with length byte 93.
    for (int i = 0; i < 600; i++)
        data.push_back(static_cast<uint8_t>(i * 7));
    for (uint8_t b : data)
        ASSERT_EQ(0, vdrive_iec_write(vd, b, 1));
    /* The file is still open when the image goes away. */
    attach_eject_disk(8);
    EXPECT_EQ(data, read_d64_file(path, "NEWFILE"));
    // A file that was on the disk before must still be found, so completing the new one has not
    // damaged the directory.
    EXPECT_FALSE(read_d64_file(path, "TEST").empty());
}

/* Attaching another image to a unit that is writing a file completes the
 * file on the old image; a refused attach leaves the file open. */
TEST_F(AttachTest, SwappingCompletesFilesBeingWritten)
{
    std::string path = dir_.file("old.d64");
    const std::string shared = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(shared);
    testutil::write_bytes(path, testutil::read_bytes(shared));
    std::string junk = dir_.file("junk.d64");
    testutil::write_file(junk, "not a disk image");
    std::string fresh = image("new.d64");
    attach_setup();
    ASSERT_EQ(0, attach_disk(8, path.c_str()));
    vdrive *vd = attach_get_vdrive(8);

    const char *name = "LATER,P,W";
    ASSERT_EQ(0, vdrive_iec_open(vd, name, static_cast<int>(strlen(name)), 2));
    std::vector<uint8_t> data;
    // 300 bytes are one full block of 254 and 46 bytes of the next, so the refused attach below
    // meets a half-filled buffer.
    for (int i = 0; i < 300; i++) {
        data.push_back(static_cast<uint8_t>(i ^ 0x33));
        ASSERT_EQ(0, vdrive_iec_write(vd, data.back(), 2));
    }
    ASSERT_EQ(-1, attach_disk(8, junk.c_str()));
    EXPECT_EQ(VDRIVE_MODE_FILE, vd->channels[2].mode);
    // Writing goes on in the same block after the refusal, to 400 bytes in total or 146 in the
    // second block. A lost or prematurely written buffer would show up in the final comparison.
    for (int i = 0; i < 100; i++) {
        data.push_back(static_cast<uint8_t>(i));
        ASSERT_EQ(0, vdrive_iec_write(vd, data.back(), 2));
    }
    ASSERT_EQ(0, attach_disk(8, fresh.c_str()));
    // The channel must be free once the new disk is in, or further bytes would go on to a disk
    // that does not hold the file.
    EXPECT_EQ(VDRIVE_MODE_FREE, vd->channels[2].mode);
    EXPECT_EQ(data, read_d64_file(path, "LATER"));
}

TEST_F(AttachTest, DetachingPacksAGzipImageBack)
{
    if (!testutil::have_program("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    std::string plain = image("packed.d64");
    // gzip replaces the plain file by one with .gz added, so the packed file is the one left to
    // attach.
    ASSERT_EQ(0, testutil::run({"gzip", "-n", plain}).status);
    std::string packed = plain + ".gz";
    attach_setup();
    ASSERT_EQ(0, attach_disk(9, packed.c_str()));
    uint8_t block[256];
    for (int i = 0; i < 256; i++)
        block[i] = static_cast<uint8_t>(255 - i);
    // Track 17, sector 20 is block 16 * 21 + 20 = 356, at byte 91136. The change goes to the
    // unpacked image and must reach the .gz file at the eject.
    ASSERT_EQ(0, disk_image_put_sector(attach_get_vdrive(9)->image, block, 17, 20));
    attach_eject_disk(9);

    auto out = testutil::run({"gzip", "-dc", packed});
    ASSERT_EQ(0, out.status);
    // The size is checked first, so that the comparison below stays inside the unpacked data.
    ASSERT_EQ(static_cast<size_t>(D64_FILE_SIZE_35), out.out.size());
    int at = 256 * disk_image_block_number(DISK_IMAGE_TYPE_D64, 17, 20);
    EXPECT_EQ(0, memcmp(out.out.data() + at, block, 256));
}

TEST_F(AttachTest, ShutdownClosesImagesWithoutRegisteringAgain)
{
    attach_setup();
    std::string a = image("a.d64"), b = image("b.d71", DISK_IMAGE_TYPE_D71);
    ASSERT_EQ(0, attach_disk(8, a.c_str()));
    ASSERT_EQ(0, attach_disk(10, b.c_str()));
    uint8_t block[256];
    memset(block, 0x5a, sizeof block);
    // The last block of a D71: 683 blocks on the first side, 666 on tracks 36 to 69, and sector 16
    // give block 1365, the one read back from the file below.
    ASSERT_EQ(0, disk_image_put_sector(attach_get_vdrive(10)->image, block, 70, 16));
    attach_shutdown();
    EXPECT_EQ(nullptr, attach_disk_name(8));
    EXPECT_EQ(nullptr, attach_disk_name(10));
    // An eject would have made these units file-system drives again, as their resources are 1.
    // Shutdown closes the images and leaves the registration alone.
    EXPECT_EQ("CBM Disk Drive", unit_name(8));
    EXPECT_EQ("CBM Disk Drive", unit_name(10));
    EXPECT_TRUE(logged("VDrive: Unit 10: D71 disk image detached: " + b + "."));
    auto bytes = testutil::read_bytes(b);
    EXPECT_EQ(0x5a, bytes[256 * 1365]);
}

TEST_F(AttachTest, OptionsSetTheReadOnlyResources)
{
    ASSERT_EQ(0, cmdline_setup());
    ASSERT_EQ(0, attach_add_options());
    for (int unit = 8; unit <= 11; unit++) {
        SCOPED_TRACE(unit);
        std::string ro = testutil::format("-attach%dro", unit), rw = testutil::format("-attach%drw", unit);
        std::string resource = testutil::format("AttachDevice%dReadonly", unit);
        char *argv1[] = {const_cast<char *>("mero"), const_cast<char *>(ro.c_str()), nullptr};
        // The count is passed by pointer and may be changed by the parser, so it is set again
        // before the second call.
        int argc = 2;
        ASSERT_EQ(0, cmdline_process_args(&argc, argv1));
        registry_value value = 0;
        ASSERT_EQ(0, registry_get(resource.c_str(), &value));
        EXPECT_EQ(1, registry_as_int(value));
        // The read-write option comes second because 0 is also the default: it has to bring the
        // value back from 1 to prove that it works.
        char *argv2[] = {const_cast<char *>("mero"), const_cast<char *>(rw.c_str()), nullptr};
        argc = 2;
        ASSERT_EQ(0, cmdline_process_args(&argc, argv2));
        ASSERT_EQ(0, registry_get(resource.c_str(), &value));
        EXPECT_EQ(0, registry_as_int(value));
    }
    char *help = cmdline_options_string();
    ASSERT_NE(nullptr, help);
    std::string text = help;
    // The help text is allocated for the caller, so it is copied and freed before the checks.
    free(help);
    EXPECT_NE(std::string::npos, text.find("Attach disk image for drive #8 read only"));
    EXPECT_NE(std::string::npos, text.find("Attach disk image for drive #11 read write (if possible)"));
}

TEST_F(AttachTest, ResourceDefaults)
{
    for (int unit = 8; unit <= 11; unit++) {
        // Starts at -1, so a value that registry_get() left untouched cannot pass for the expected
        // 0. No attach_setup() is needed, as the defaults come with the registration in SetUp().
        registry_value value = -1;
        ASSERT_EQ(0, registry_get(testutil::format("AttachDevice%dReadonly", unit).c_str(), &value));
        EXPECT_EQ(0, registry_as_int(value));
        ASSERT_EQ(0, registry_get(testutil::format("FileSystemDevice%d", unit).c_str(), &value));
        EXPECT_EQ(1, registry_as_int(value));
    }
}

} // namespace
