/* End to end without any Commodore ROM: the free Kernal loads programs over
 * the emulated serial bus from a true 1541 running the tests' own DOS
 * (testdos.s), which reads the disk through its VIA2 (motor, stepping, SYNC,
 * GCR header and data) and decodes the GCR in 6502 code. */
#include <gtest/gtest.h>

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

/* A program of n bytes after its load address $0801. */
std::vector<uint8_t> program(size_t n)
{
    std::vector<uint8_t> p = {0x01, 0x08};
    for (size_t i = 0; i < n; i++)
        p.push_back(static_cast<uint8_t>(i * 13 + (i >> 8)));
    return p;
}

/* Where two byte strings first differ: -1 when they are equal. */
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (a[i] != b[i])
            return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(a.size() < b.size() ? a.size() : b.size());
}

class TrueDriveLoad : public TestDosMachine {};

} // namespace

TEST_F(TrueDriveLoad, FreeKernalLoadsAMultiBlockProgramByteExactly)
{
    std::string image = copy_of(testutil::shared_path("testdata/media/testdisk.d64"));
    std::vector<uint8_t> before = testutil::read_bytes(image);
    std::vector<uint8_t> file = d64_file(image, "ROMEO & JULIET");
    ASSERT_GT(file.size(), 2u * 254);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    ASSERT_TRUE(load("ROMEO & JULIET", 1));
    EXPECT_EQ(first_difference(loaded(file.size() - 2), std::vector<uint8_t>(file.begin() + 2, file.end())), -1);
    EXPECT_EQ(drive_units[0].ram[0x81], 0) << "the drive's own read failed";
    /* A session that only read leaves the image as it was. */
    attach_eject_disk(8);
    EXPECT_EQ(testutil::read_bytes(image), before);
}

TEST_F(TrueDriveLoad, LongProgramOverSeveralTracksAndAWildcard)
{
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 is not installed (package cc1541)";
    std::vector<uint8_t> prg = program(40 * 254);
    testutil::write_bytes(dir.file("long.prg"), prg);
    std::string image = dir.file("long.d64");
    testutil::RunResult r = testutil::run({"cc1541", "-q", "-n", "test", "-i", "1a", "-f", "long program", "-w",
                                           dir.file("long.prg"), image});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(d64_file(image, "LONG PROGRAM"), prg);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    ASSERT_TRUE(load("0:LONG*", 1)) << "the drive's disk step that failed: " << int(drive_units[0].ram[DOS_FAILED]);
    EXPECT_EQ(first_difference(loaded(prg.size() - 2), std::vector<uint8_t>(prg.begin() + 2, prg.end())), -1);
}
