/* True drives in the whole machine: programs of our own on both sides of
 * the serial bus and the parallel cable, the DOS ROM images and their idle
 * patch, the drive resources (types refused without their ROM, true
 * emulation and the Kernal traps, sync factors, RAM expansions) and the
 * per-frame catch-up. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "support/testutil.h"

namespace {

// 312 raster lines of 63 cycles each.
constexpr uint32_t PAL_FRAME = 19656;

std::vector<uint8_t> asm_bytes(const char *name) { return testutil::read_bytes(testutil::asm_path(name)); }

/* A machine with blank C64 ROMs (or the disk tests' Kernal) and the test
 * DOS as the 1541's ROM. */
class DriveMachine : public ::testing::Test {
protected:
    // The ROM files must lie in the folder before headless_init, which searches it for them. An
    // assertion that fails in here ends only start(), not the test that called it.
    void start(bool trap_kernal = false, bool with_dos = true)
    {
        testutil::write_blank_roms(dir.path());
        // This comes after the blank ROMs so that the disk tests' Kernal is the one that stays.
        if (trap_kernal)
            testutil::write_bytes(dir.file("kernal"), asm_bytes("diskkernal"));
        if (with_dos)
            testutil::write_bytes(dir.file("dos1541"), asm_bytes("testdos"));
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        // Five frames, 98280 cycles, let both processors get through their reset before a test
        // changes registers or memory.
        headless_run_cycles(PAL_FRAME * 5);
    }

    /* Runs the drive's own program from pc. */
    static void drive_jump(uint16_t pc)
    {
        drive_units[0].regs.pc = pc;
        // Setting pc from outside bypasses the CPU's own jumps, so its fast-fetch state has to be
        // brought up to date right after.
        drivecpu_update_fast_fetch(&drive_units[0]);
    }

    std::string log_text() { return testutil::read_file(dir.file("mero.log")); }

    testutil::TempDir dir;
};

// Polled while the machine runs. Each program's flag lies just behind its results: seven bytes
// from $C100 put it at $C107, four from $07C0 at $07C4.
bool both_done(void *)
{
    return mem_ram[0xc107] == 0xff && drive_units[0].ram[0x07c4] == 0xff;
}

} // namespace

TEST_F(DriveMachine, ProgramsOnBothSidesTalkOverTheBusAndTheCable)
{
    start();
    ASSERT_EQ(registry_set("Drive8ParallelCable", registry_int(1)), 0);
    std::vector<uint8_t> c64 = asm_bytes("busc64"), drv = asm_bytes("busdrive");
    memcpy(mem_ram + 0xc000, c64.data(), c64.size());
    memcpy(drive_units[0].ram + 0x0700, drv.data(), drv.size());
    // Both flags are cleared after the programs are copied and before they start, so that an old
    // $FF cannot end the wait at once.
    mem_ram[0xc107] = 0;
    drive_units[0].ram[0x07c4] = 0;
    headless_registers()->pc = 0xc000;
    drive_jump(0x0700);
    // The wait is limited to 50 frames, so two programs stuck in a handshake fail the test and do
    // not hang it.
    ASSERT_TRUE(headless_run_until(both_done, nullptr, PAL_FRAME * 50, 100));

    /* The computer's port A: its own outputs in bits 0-5, CLK in and DATA
     * in above. */
    const uint8_t c64_expected[] = {0x17, 0x1f, 0xcf, 0x47, 0x97, 0x10, 0xa5};
    // In $CF, for example, CLK in and DATA in are both high above outputs of $0F.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(mem_ram[0xc100 + i], c64_expected[i]) << "computer result " << i;
    /* The drive's port B on unit 8 (bit 5 clear): DATA in bit 0, CLK in
     * bit 2, ATN in bit 7, its outputs in bits 1, 3 and 4; then IFR with
     * the cable strobe. */
    const uint8_t drive_expected[] = {0x04, 0x87, 0x15, 0x10};
    // $87 reads as ATN, CLK and DATA in, together with the drive's own output in bit 1.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(drive_units[0].ram[0x07c0 + i], drive_expected[i]) << "drive result " << i;
}

TEST_F(DriveMachine, A16KbImageFillsTheTopOfTheRomAndAShorterOneKeepsNothingOfALonger)
{
    start();
    std::vector<uint8_t> dos = asm_bytes("testdos");
    // The ROM array covers $8000 to $FFFF, so a 16 KB image starts at index $4000 and the half in
    // front of it must be zero.
    for (int i = 0; i < 0x4000; i++) {
        ASSERT_EQ(drive[0].rom[i], 0) << "below $C000";
        // The whole stretch from $EAE4 to $EC9B is left out of the comparison, not only the
        // patched bytes in it.
        if (drive[0].rom[0x4000 + i] != dos[i] && (i < 0x2ae4 || i > 0x2c9b)) /* the idle patch aside */
            FAIL() << "at $" << std::hex << 0xc000 + i;
    }
    // The peek counts from the start of the 16 KB image, so $3FFC is the reset vector at $FFFC. A
    // type without a loaded ROM gives -1.
    EXPECT_EQ(driverom_peek(DRIVE_TYPE_1541, 0x3ffc), dos[0x3ffc]);
    EXPECT_EQ(driverom_peek(DRIVE_TYPE_1571, 0), -1);

    std::vector<uint8_t> long_rom(0x8000, 0x77);
    testutil::write_bytes(dir.file("long1541"), long_rom);
    ASSERT_EQ(registry_set("DosName1541", registry_str("long1541")), 0);
    EXPECT_EQ(drive[0].rom[0x1000], 0x77);
    ASSERT_EQ(registry_set("DosName1541", registry_str("dos1541")), 0);
    EXPECT_EQ(drive[0].rom[0x1000], 0) << "nothing of the longer image stays in front";
    // A file that cannot be loaded is refused, and the resource must go on naming the image still
    // in use.
    EXPECT_EQ(registry_set("DosName1541", registry_str("missing1541")), -1);
    registry_value name;
    ASSERT_EQ(registry_get("DosName1541", &name), 0);
    EXPECT_STREQ(registry_as_str(name), "dos1541");
}

TEST_F(DriveMachine, ImagesTooLongLoseTheirStartAddressOrTheirEnd)
{
    start();
    // 16 KB and two bytes: the first two count as a start address and are dropped, which moves the
    // byte at $4001 to the last place, $FFFF.
    std::vector<uint8_t> with_address(0x4002, 0x11);
    with_address[0] = 0x22;
    with_address[1] = 0x22;
    with_address[0x4001] = 0x33;
    testutil::write_bytes(dir.file("ii"), with_address);
    // The ROM is named before the type is chosen, because a type without its ROM is refused.
    ASSERT_EQ(registry_set("DosName1541ii", registry_str("ii")), 0);
    ASSERT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1541II)), 0);
    EXPECT_EQ(drive[0].rom[0x4000], 0x11);
    EXPECT_EQ(drive[0].rom[0x7fff], 0x33);

    // One byte too many is no start address, so here the end goes: the $55 is lost and $FFFF holds
    // $44.
    std::vector<uint8_t> one_more(0x4001, 0x44);
    one_more[0x4000] = 0x55;
    testutil::write_bytes(dir.file("ii2"), one_more);
    ASSERT_EQ(registry_set("DosName1541ii", registry_str("ii2")), 0);
    EXPECT_EQ(drive[0].rom[0x7fff], 0x44);
    EXPECT_NE(log_text().find("long file, discarding end"), std::string::npos);
}

TEST_F(DriveMachine, ATypeWithoutItsRomIsRefusedAndTheOldOneStays)
{
    start();
    uint8_t at_fffc = drivecpu_read(&drive_units[0], 0xfffc);
    EXPECT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1571)), -1);
    EXPECT_EQ(drive[0].type, DRIVE_TYPE_1541);
    EXPECT_EQ(drivecpu_read(&drive_units[0], 0xfffc), at_fffc);
    // The refusal must leave the memory map alone too; page $18, where a 1541 has its first VIA,
    // still reads through the plain set.
    EXPECT_EQ(drive_units[0].read_func[0x18], drive_units[0].read_plain_set[0x18]);

    /* With its ROM the type is taken; the 1581's image carries its job
     * shortcut patch. */
    testutil::write_bytes(dir.file("r1581"), std::vector<uint8_t>(0x8000, 0xea));
    ASSERT_EQ(registry_set("DosName1581", registry_str("r1581")), 0);
    ASSERT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1581)), 0);
    // The image is $EA throughout, so any other value comes from the patch: these three bytes are
    // JMP $AFCA.
    EXPECT_EQ(drive[0].rom[0xaf6f - 0x8000], 0x4c);
    EXPECT_EQ(drive[0].rom[0xaf70 - 0x8000], 0xca);
    EXPECT_EQ(drive[0].rom[0xaf71 - 0x8000], 0xaf);
    EXPECT_EQ(drive[0].rom[0xc0be - 0x8000], 0x00);
    // A 1581 runs at 2 MHz, two drive cycles for each one of a 1 MHz drive.
    EXPECT_EQ(drive[0].clock_multiplier, 2);
    EXPECT_EQ(drive_led_colour[0], 1);
}

TEST_F(DriveMachine, WithoutAnyDosRomNoTypeIsTaken)
{
    start(false, false);
    EXPECT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1541)), -1);
    EXPECT_EQ(drive[0].type, DRIVE_TYPE_NONE);
    EXPECT_EQ(drive[0].enable, 0);
    // Having no drive needs no ROM, so this choice is accepted even now.
    EXPECT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_NONE)), 0);
}

TEST_F(DriveMachine, TheIdlePatchIsWrittenAndItsBytesRestoredExactly)
{
    start();
    std::vector<uint8_t> dos = asm_bytes("testdos");
    // The first place gets the $00 and the other four get $EA, a NOP; the loop below that starts
    // at 1 relies on this order.
    const uint16_t places[5] = {0xec9b, 0xeae4, 0xeae5, 0xeae8, 0xeae9};
    auto rom = [](uint16_t a) { return drive[0].rom[a - 0x8000]; };
    /* The factory method is 2. */
    EXPECT_EQ(rom(0xec9b), 0x00);
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(rom(places[i]), 0xea);
    ASSERT_EQ(registry_set("Drive8IdleMethod", registry_int(0)), 0);
    // The ROM array starts at $8000 but the 16 KB image at $C000, hence the two different
    // subtractions.
    for (uint16_t a : places)
        EXPECT_EQ(rom(a), dos[a - 0xc000]) << std::hex << a;
    EXPECT_EQ(registry_set("Drive8IdleMethod", registry_int(3)), -1);
    EXPECT_EQ(drive[0].idle_method, 0);
    // The patch goes in again first, so that the change to method 1 has something to restore.
    ASSERT_EQ(registry_set("Drive8IdleMethod", registry_int(2)), 0);
    EXPECT_EQ(rom(0xec9b), 0x00);
    ASSERT_EQ(registry_set("Drive8IdleMethod", registry_int(1)), 0);
    for (uint16_t a : places)
        EXPECT_EQ(rom(a), dos[a - 0xc000]) << std::hex << a;
}

TEST_F(DriveMachine, TheSyncFactorFollowsVideoStandard)
{
    start();
    // clk_conv turns main cycles into drive cycles by a 16.16 factor: 4096 * 66517 / 65536 =
    // 4157.3, cut to 4157.
    EXPECT_EQ(drive_units[0].clk_conv[4096], (4096u * 66517u) >> 16);
    EXPECT_EQ(registry_set("VideoStandard", registry_int(0)), -1);
    // 65536 is a factor of exactly 1, so every count must map to itself; the refused 0 before it
    // would have stopped the drive's clock.
    ASSERT_EQ(registry_set("VideoStandard", registry_int(65536)), 0);
    for (uint32_t n : {1u, 100u, 4096u})
        EXPECT_EQ(drive_units[0].clk_conv[n], n);
    ASSERT_EQ(registry_set("VideoStandard", registry_int(-2)), 0);
    // The factor is below 1 here: 4004.9 is cut to 4004.
    EXPECT_EQ(drive_units[0].clk_conv[4096], (4096u * 64079u) >> 16);
}

TEST_F(DriveMachine, IdleMethodOneLeavesTheDriveAloneOncePerFrame)
{
    start();
    uint32_t before = drive_clk[0];
    headless_run_cycles(PAL_FRAME * 3);
    // A PAL frame is about 19950 drive cycles. Three frames run but only two are demanded, as the
    // drive may lag behind the computer when the clock is read.
    EXPECT_GT(drive_clk[0], before + 2 * 19950) << "method 2 runs each frame";
    ASSERT_EQ(registry_set("Drive8IdleMethod", registry_int(1)), 0);
    // One frame passes under the new method before the clock is sampled, so that catching up from
    // method 2 is not counted.
    headless_run_cycles(PAL_FRAME);
    before = drive_clk[0];
    headless_run_cycles(PAL_FRAME * 3);
    EXPECT_EQ(drive_clk[0], before);
}

TEST_F(DriveMachine, RamExpansionsAreFreshAfterEveryRebuildAndRunCode)
{
    start();
    ASSERT_EQ(registry_set("Drive8RAM8000", registry_int(1)), 0);
    drive_unit *u = &drive_units[0];
    EXPECT_EQ(drivecpu_read(u, 0x8000), 0);
    /* LDA #$42, STA $10, JMP $8004 */
    const uint8_t code[] = {0xa9, 0x42, 0x85, 0x10, 0x4c, 0x04, 0x80};
    // The bytes go through the drive's memory map, which shows that stores reach the expansion.
    for (int i = 0; i < 7; i++)
        drivecpu_store(u, static_cast<uint16_t>(0x8000 + i), code[i]);
    EXPECT_EQ(drivecpu_read(u, 0x9fff), 0);
    drive_jump(0x8000);
    headless_run_cycles(PAL_FRAME * 2);
    EXPECT_EQ(u->ram[0x10], 0x42);
    // The JMP at $8004 leads to itself, so pc is the same whenever the run stops.
    EXPECT_EQ(u->regs.pc, 0x8004u);
    // Adding RAM at $A000 rebuilds the map, and the program at $8000 goes with the old memory.
    ASSERT_EQ(registry_set("Drive8RAMA000", registry_int(1)), 0);
    EXPECT_EQ(drivecpu_read(u, 0x8000), 0) << "the rebuild gave fresh memory";
    ASSERT_EQ(registry_set("Drive8RAM8000", registry_int(0)), 0);
    EXPECT_EQ(drivecpu_read(u, 0x8000), drive[0].rom[0]);
}

TEST_F(DriveMachine, TheKernalTrapsGoOnlyWhileATrueDriveRuns)
{
    start(true);
    ASSERT_EQ(drive[0].enable, 1);
    // $ED24 tells who serves the disk: $20, a JSR, is the Kernal's own byte and $00 is the trap.
    EXPECT_EQ(mem_rom_read(0xed24), 0x20) << "true drive: the Kernal's own code";
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(0)), 0);
    EXPECT_EQ(drive[0].enable, 0);
    EXPECT_EQ(mem_rom_read(0xed24), 0x00) << "the trap is back";
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
    EXPECT_EQ(mem_rom_read(0xed24), 0x20);
    // True emulation is still switched on here, so the trap comes back merely because no unit has
    // a drive left.
    ASSERT_EQ(registry_set("Drive8Type", registry_int(0)), 0);
    EXPECT_EQ(mem_rom_read(0xed24), 0x00) << "no true drive on any unit";
}

TEST_F(DriveMachine, WithoutAnyDosRomTheTrapsServeTheUnits)
{
    start(true, false);
    EXPECT_EQ(drive[0].type, 0);
    EXPECT_EQ(drive[0].enable, 0);
    registry_value value;
    ASSERT_EQ(registry_get("DriveTrueEmulation", &value), 0);
    // The setting keeps its 1 although no drive runs; the traps follow the drives that are
    // enabled, not this value alone.
    EXPECT_EQ(registry_as_int(value), 1);
    EXPECT_EQ(mem_rom_read(0xed24), 0x00);
    EXPECT_NE(log_text().find("No ROM image found at all!"), std::string::npos);
}

TEST_F(DriveMachine, AutostartPutsTheDiskIdIntoDriveRam)
{
    start();
    const uint8_t id[2] = {'A', 'B'};
    // The call takes the device number 8, not the index 0 used for the arrays, and puts the two ID
    // bytes at $12 and $13 of the drive's zero page.
    drive_put_disk_id(8, id);
    EXPECT_EQ(drive_units[0].ram[0x12], 'A');
    EXPECT_EQ(drive_units[0].ram[0x13], 'B');
}
