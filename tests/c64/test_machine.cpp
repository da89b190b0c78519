/* The machine as a whole, run headless: set-up with ROM files, reset into the
 * Kernal, the 6502 functional test, JAM handling, timing and the ROM-name
 * settings. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/registry.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

std::string open_roms() { return testutil::shared_path("roms/open-roms"); }

/* Sets up a machine on blank ROMs, lets the reset happen and returns with
 * the CPU stopped, ready for a program placed in RAM. */
void blank_machine(const TempDir &dir)
{
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    headless_run_cycles(1);
}

} // namespace

TEST(MachineFunctionalTest, ReachesTheSuccessLoop)
{
    const std::string image = testutil::shared_path("testdata/cpu/6502_functional_test.bin");
    REQUIRE_SHARED_FILE(image);
    TempDir dir;
    blank_machine(dir);

    std::vector<unsigned char> bytes = testutil::read_bytes(image);
    ASSERT_EQ(bytes.size(), 0x10000u);
    memcpy(mem_ram, bytes.data(), bytes.size());
    /* All RAM: LORAM, HIRAM and CHAREN low. */
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, 0x30);
    ASSERT_EQ(mem_config, 0);
    headless_registers()->pc = 0x0400;

    /* The test ends in a "jmp *", or traps in a taken branch to itself: the
     * run stops when the instruction at PC goes to its own address. */
    bool stopped = headless_run_until(
        [](void *) {
            const cpu_registers *r = headless_registers();
            uint16_t pc = static_cast<uint16_t>(r->pc);
            const uint8_t *op = mem_ram + pc;
            if (op[0] == 0x4c)
                return (op[1] | op[2] << 8) == pc;
            if ((op[0] & 0x1f) != 0x10 || op[1] != 0xfe)
                return false;
            bool flag;
            switch (op[0] >> 6) {
            case 0: flag = (r->n & 0x80) != 0; break; /* BPL, BMI */
            case 1: flag = (r->p & 0x40) != 0; break; /* BVC, BVS */
            case 2: flag = (r->p & 0x01) != 0; break; /* BCC, BCS */
            default: flag = r->z == 0; break;         /* BNE, BEQ */
            }
            return flag == ((op[0] & 0x20) != 0);
        },
        nullptr, 300000000, 1000);
    ASSERT_TRUE(stopped) << "still running at $" << std::hex << headless_registers()->pc;
    EXPECT_EQ(headless_registers()->pc & 0xffff, 0x3469u)
        << "failed test at $" << std::hex << (headless_registers()->pc & 0xffff);
}

TEST(MachineReset, FreeRomsRunTheKernalResetCode)
{
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    ASSERT_EQ(headless_init(open_roms().c_str(), dir.file("mero.log").c_str()), 0);

    std::vector<unsigned char> kernal = testutil::read_bytes(open_roms() + "/kernal");
    uint16_t vector = static_cast<uint16_t>(kernal[0x1ffc] | kernal[0x1ffd] << 8);
    ASSERT_GE(vector, 0xe000);

    /* The first instruction runs at the reset vector. */
    headless_run_cycles(1);
    cpu_registers *r = headless_registers();
    EXPECT_GT(r->pc, vector);
    EXPECT_LE(r->pc, vector + 3u);

    headless_run_cycles(200000);
    EXPECT_EQ(mem_config, 7);
    EXPECT_GE(r->pc, 0xe000u) << "still in the Kernal";
    /* The reset code has taken over: the stack set up and the screen
     * cleared (mostly blanks, where power-up left $00 and $FF). */
    EXPECT_GE(r->sp, 0xe0);
    int blanks = 0;
    for (int i = 0x400; i < 0x400 + 1000; i++)
        blanks += mem_ram[i] == 0x20;
    EXPECT_GT(blanks, 600);

    std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("Main CPU: starting at ($FFFC).\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Main CPU: RESET.\n"), std::string::npos) << log;
}

TEST(MachineSetup, MissingOrShortRomFilesFailWithTheirMessage)
{
    struct Case {
        const char *missing;
        const char *message;
    };
    const Case cases[] = {
        {"kernal", "C64MEM: Error - Couldn't load kernal ROM `kernal'.\n"},
        {"basic", "C64MEM: Error - Couldn't load basic ROM `basic'.\n"},
        {"chargen", "C64MEM: Error - Couldn't load character ROM `chargen'.\n"},
    };
    for (const Case &c : cases) {
        TempDir dir, roms;
        testutil::write_blank_roms(roms.path());
        /* A short file fails like a missing one. */
        testutil::write_file(roms.file(c.missing), "short");
        testutil::RunResult r = testutil::run(
            {testutil::mero_binary(), "-console", "-logfile", dir.file("log"), "-directory", roms.path()},
            dir.path());
        EXPECT_EQ(r.status, 255) << c.missing;
        std::string log = testutil::read_file(dir.file("log"));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("\nMachine initialization failed.\n"), std::string::npos) << log;
    }
}

TEST(MachineJam, HeadlessAnswerIsAHardReset)
{
    TempDir dir;
    blank_machine(dir);
    mem_ram[0x1000] = 0xea; /* NOP */
    mem_ram[0x1001] = 0x02; /* JAM */
    headless_registers()->pc = 0x1000;
    headless_run_cycles(100);

    std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("   Main CPU: JAM at $1001   "), std::string::npos) << log;
    /* The power-up pattern is back in RAM and the CPU has been reset. */
    EXPECT_EQ(mem_ram[0x1000], 0x00);
    EXPECT_EQ(mem_ram[0x1040], 0xff);
    size_t first = log.find("Main CPU: RESET.");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Main CPU: RESET.", first + 1), std::string::npos) << log;
}

TEST(MachineTiming, VideoStandardsSetClockRateAndFrame)
{
    TempDir dir;
    blank_machine(dir);
    struct Case {
        int standard;
        uint32_t cycles_per_second, cycles_per_frame;
        double fps;
    };
    const Case cases[] = {
        {MACHINE_TIMING_NTSC, 1022730, 17095, 59.82626498976309},
        {MACHINE_TIMING_NTSC_OLD, 1022730, 16768, 60.99296278625955},
        {MACHINE_TIMING_PAL, 985248, 19656, 50.124542124542124},
    };
    for (const Case &c : cases) {
        maincpu_interrupt_state.pending &= ~IK_RESET;
        EXPECT_EQ(registry_set("VideoStandard", registry_int(c.standard)), 0);
        EXPECT_EQ(machine_clock_rate(), c.cycles_per_second);
        EXPECT_EQ(machine_cycles_per_frame(), c.cycles_per_frame);
        EXPECT_DOUBLE_EQ(machine_frames_per_second(), c.fps);
        EXPECT_NE(maincpu_interrupt_state.pending & IK_RESET, 0) << "a timing change resets the CPU";
    }

    /* An unknown standard keeps the values but still asks for the reset. */
    maincpu_interrupt_state.pending &= ~IK_RESET;
    machine_set_timing(-4);
    EXPECT_EQ(machine_clock_rate(), 985248u);
    EXPECT_EQ(machine_cycles_per_frame(), 19656u);
    EXPECT_NE(maincpu_interrupt_state.pending & IK_RESET, 0);
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find("C64: Error - Unknown machine timing.\n"),
              std::string::npos);

    /* The resource itself refuses 0 and other negative values. */
    EXPECT_EQ(registry_set("VideoStandard", registry_int(0)), -1);
    EXPECT_EQ(registry_set("VideoStandard", registry_int(-4)), -1);
}

TEST(MachineRomNames, FailedReloadKeepsTheOldNameAndImage)
{
    TempDir dir;
    blank_machine(dir);
    std::vector<unsigned char> kernal(C64_KERNAL_ROM_SIZE, 0x11);
    testutil::write_bytes(dir.file("other"), kernal);

    EXPECT_EQ(registry_set("KernalName", registry_str("other")), 0);
    EXPECT_EQ(mem_kernal_rom[0], 0x11);

    EXPECT_LT(registry_set("KernalName", registry_str("missing")), 0);
    registry_value name;
    ASSERT_EQ(registry_get("KernalName", &name), 0);
    EXPECT_STREQ(registry_as_str(name), "other");
    EXPECT_EQ(mem_kernal_rom[0], 0x11);
    EXPECT_EQ(mem_kernal_rom[C64_KERNAL_ROM_SIZE - 1], 0x11);
}
