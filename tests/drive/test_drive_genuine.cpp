/* The true drive with a genuine 1541 or 1541-II DOS ROM, which cannot be
 * shipped: put it into the folder roms/ of the checkout as "dos1541" (or
 * "d1541II"); without it these tests are skipped.  The free Kernal talks to
 * it through the emulated serial bus: the directory, a multi-block program,
 * SAVE and a command on channel 15 on a D64. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "support/testutil.h"
#include "drive_fixture.h"

using namespace drive_fixture;

namespace {

bool contains(const std::vector<uint8_t> &bytes, const std::string &text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

/* The typed line has been taken and the drive has left its disk alone for
 * a second: its spindle motor has stayed off.  The LED tells nothing here:
 * the DOS lights it while a file is open, not for a command on channel 15,
 * and blinks it after an error. */
struct Quiet {
    uint32_t cycles;
    uint32_t since = 0;
};

bool drive_quiet(void *context)
{
    Quiet *q = static_cast<Quiet *>(context);
    if (!keybuf_is_empty() || mem_ram[0xc6] != 0 || (drive[0].rotation_flags & DRIVE_ROTATION_MOTOR)) {
        q->since = 0;
        return false;
    }
    if (!q->since)
        q->since = maincpu_clock | 1;
    return maincpu_clock - q->since > q->cycles;
}

class GenuineDos : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string rom = testutil::source_path("roms/dos1541");
        int type = DRIVE_TYPE_1541;
        if (!testutil::file_exists(rom)) {
            rom = testutil::source_path("roms/d1541II");
            type = DRIVE_TYPE_1541II;
        }
        if (!testutil::file_exists(rom))
            GTEST_SKIP() << "no genuine 1541 DOS ROM: put it into roms/ of the checkout as dos1541 or d1541II";
        if (!testutil::file_exists(open_roms() + "/kernal"))
            GTEST_SKIP() << "the free ROMs are not present: " << open_roms();
        std::string path = open_roms() + ";" + testutil::source_path("roms");
        ASSERT_EQ(headless_init(path.c_str(), dir.file("mero.log").c_str()), 0);
        /* Whatever else lies in roms/: unit 8 is a true drive of the ROM's
         * type, alone on the bus, without the parallel cable. */
        ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
        ASSERT_EQ(registry_set("Drive8Type", registry_int(type)), 0);
        ASSERT_EQ(registry_set("Drive8ParallelCable", registry_int(0)), 0);
        ASSERT_EQ(registry_set("Drive9Type", registry_int(0)), 0);
        /* The DOS's power-up tests and the Kernal's start. */
        headless_run_cycles(PAL_FRAME * 250);
        ASSERT_EQ(drive[0].enable, 1);
        image = dir.file("disk.d64");
        testutil::write_bytes(image, testutil::read_bytes(testutil::shared_path("testdata/media/testdisk.d64")));
        original = testutil::read_bytes(image);
        ASSERT_EQ(attach_disk(8, image.c_str()), 0);
        headless_run_cycles(PAL_FRAME * 50);
    }

    /* Types the line and waits until the drive is done with it. */
    bool type_and_wait(const std::string &line)
    {
        if (keybuf_feed((line + "\r").c_str()) < 0)
            return false;
        Quiet q{static_cast<uint32_t>(PAL_SECOND)};
        return headless_run_until(drive_quiet, &q, PAL_SECOND * 120, 1000);
    }

    testutil::TempDir dir;
    std::string image;
    std::vector<uint8_t> original;
};

} // namespace

TEST_F(GenuineDos, DirectoryAndProgramLoadLeaveTheImageAsItWas)
{
    ASSERT_TRUE(type_and_wait("LOAD\"$\",8"));
    std::vector<uint8_t> listing = loaded(600);
    EXPECT_TRUE(contains(listing, "TEST DISK"));
    EXPECT_TRUE(contains(listing, "ROMEO & JULIET"));

    std::vector<uint8_t> file = d64_file(image, "ROMEO & JULIET");
    ASSERT_GT(file.size(), 2u * 254);
    ASSERT_TRUE(type_and_wait("LOAD\"*\",8,1"));
    EXPECT_EQ(loaded(file.size() - 2), std::vector<uint8_t>(file.begin() + 2, file.end()));
    attach_eject_disk(8);
    EXPECT_EQ(testutil::read_bytes(image), original) << "a session that only read wrote nothing";
}

TEST_F(GenuineDos, SaveAndARenameOnTheCommandChannelReachTheImage)
{
    std::vector<uint8_t> file = d64_file(image, "ROMEO & JULIET");
    ASSERT_TRUE(type_and_wait("LOAD\"ROMEO & JULIET\",8,1"));
    ASSERT_TRUE(type_and_wait("SAVE\"COPY\",8"));
    ASSERT_TRUE(type_and_wait("OPEN15,8,15,\"R0:RENAMED=COPY\":CLOSE15"));
    attach_eject_disk(8);
    EXPECT_EQ(d64_file(image, "RENAMED"), file);
    EXPECT_TRUE(d64_file(image, "COPY").empty());
    EXPECT_EQ(d64_file(image, "ROMEO & JULIET"), file);
}
