/* A headless machine with the free ROMs and a true 1541 on unit 8 that runs
 * the tests' own DOS (testdos.s, as the 1541's ROM image "dos1541"), booted
 * to the BASIC prompt; LOAD is typed as a user types it. */
#ifndef MERO_TESTS_DRIVE_DRIVE_FIXTURE_H
#define MERO_TESTS_DRIVE_DRIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "drive/drive.h"
#include "support/testutil.h"
#include "../peripherals/raw_image.h"

namespace drive_fixture {

constexpr uint32_t PAL_FRAME = 19656;
constexpr uint64_t PAL_SECOND = 985248;

/* Drive RAM the test DOS reports in. */
constexpr int DOS_FILES = 0x80;  /* files talked so far */
constexpr int DOS_FAILED = 0x81; /* the step of a failed disk read, 0 when none */

inline std::string open_roms() { return testutil::shared_path("roms/open-roms"); }

/* The first file of a D64 whose name starts with prefix, by its directory
 * entry. */
inline std::vector<uint8_t> d64_file(const std::string &image, const std::string &prefix)
{
    rawimage::RawImage raw(image, 1541);
    for (int t = 18, s = 1; t != 0;) {
        const uint8_t *b = raw.block(t, s);
        if (!b)
            break;
        for (int e = 0; e < 8; e++) {
            const uint8_t *entry = b + 32 * e;
            if (entry[2] && std::string(reinterpret_cast<const char *>(entry + 5), prefix.size()) == prefix)
                return raw.file(entry[3], entry[4]);
        }
        t = b[0];
        s = b[1];
    }
    return {};
}

/* n bytes loaded at $0801. */
inline std::vector<uint8_t> loaded(size_t n) { return std::vector<uint8_t>(mem_ram + 0x0801, mem_ram + 0x0801 + n); }

inline bool files_reach(void *context)
{
    return drive_units[0].ram[DOS_FILES] >= *static_cast<int *>(context);
}

class TestDosMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::file_exists(open_roms() + "/kernal"))
            GTEST_SKIP() << "the free ROMs are not present: " << open_roms();
        testutil::write_bytes(dir.file("dos1541"), testutil::read_bytes(testutil::asm_path("testdos")));
        std::string path = open_roms() + ";" + dir.path();
        ASSERT_EQ(headless_init(path.c_str(), dir.file("mero.log").c_str()), 0);
        /* Three seconds: the Kernal is at its prompt. */
        headless_run_cycles(PAL_FRAME * 150);
        ASSERT_EQ(drive[0].enable, 1);
        ASSERT_EQ(drive[0].type, DRIVE_TYPE_1541);
    }

    /* A copy of a file in the test's directory. */
    std::string copy_of(const std::string &path)
    {
        std::string name = dir.file("disk" + path.substr(path.rfind('.')));
        testutil::write_bytes(name, testutil::read_bytes(path));
        return name;
    }

    /* Types LOAD"name",8 and waits until the drive has talked files files,
     * then lets the Kernal finish. */
    bool load(const std::string &name, int files)
    {
        if (keybuf_feed(("LOAD\"" + name + "\",8\r").c_str()) < 0)
            return false;
        bool done = headless_run_until(files_reach, &files, PAL_SECOND * 60, 10000);
        headless_run_cycles(PAL_FRAME * 25);
        return done;
    }

    std::string log_text() { return testutil::read_file(dir.file("mero.log")); }

    testutil::TempDir dir;
};

} // namespace drive_fixture

#endif
