/* The machine's own resources and the one-line services other subsystems
 * reach the machine through. */
#include <gtest/gtest.h>

#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// Returns void because the ASSERT macros leave the function they stand in with a plain return.
void blank_machine(const TempDir &dir)
{
    // The ROM files have to be in the folder before headless_init() is given it as the place to
    // look.
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
}

int emu_id()
{
    // Starts at neither 0 nor 1, so a read that stored nothing cannot pass for a flag state.
    registry_value v = -1;
    registry_get("EmuID", &v);
    return registry_as_int(v);
}

} // namespace

TEST(MachineGlue, EmuIdIsAFlagRefusedWhileACartridgeIsAttached)
{
    TempDir dir;
    blank_machine(dir);
    // Any value is folded to a flag: 5 is accepted and reads back as 1.
    EXPECT_EQ(registry_set("EmuID", registry_int(5)), 0);
    EXPECT_EQ(emu_id(), 1);
    EXPECT_EQ(registry_set("EmuID", registry_int(0)), 0);
    EXPECT_EQ(emu_id(), 0);

    // Set directly, with no image attached; the refusal depends on this global alone. Switching
    // off is still accepted below.
    mem_cartridge_type = 1;
    EXPECT_EQ(registry_set("EmuID", registry_int(1)), -1);
    EXPECT_EQ(emu_id(), 0);
    EXPECT_EQ(registry_set("EmuID", registry_int(0)), 0);
    // The global outlives this test, so it is put back for those run after it in the same process.
    mem_cartridge_type = CARTRIDGE_NONE;
}

TEST(MachineGlue, SameRomNameDoesNotReload)
{
    TempDir dir;
    blank_machine(dir);
    /* The image in memory is changed behind the machine's back; setting the
     * name it already has must not load the file again. */
    mem_kernal_rom[0] = 0x42;
    EXPECT_EQ(registry_set("KernalName", registry_str("kernal")), 0);
    EXPECT_EQ(mem_kernal_rom[0], 0x42);
    // The full path leads to the same file but is a different string, so the image is loaded again
    // and the blank ROM's 0x00 replaces 0x42.
    EXPECT_EQ(registry_set("KernalName", registry_str(dir.file("kernal").c_str())), 0);
    EXPECT_EQ(mem_kernal_rom[0], 0x00);
}

TEST(MachineGlue, SecondSidBaseWindows)
{
    // Both windows are probed at their ends, $D420-$D7E0 and $DE00-$DFE0. $D7E1 and $DFE1 lie one
    // past the last base, and $D400 is the first SID's own.
    const struct {
        int address;
        int result;
    } cases[] = {
        {0xd420, 0},  {0xd7e0, 0},  {0xde00, 0},  {0xdfe0, 0},  {0xd500, 0},
        {0xd400, -1}, {0xd7e1, -1}, {0xddff, -1}, {0xdfe1, -1}, {0xe000, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(machine_check_sid2_base(c.address), c.result) << std::hex << c.address;
}

TEST(MachineGlue, RestoreKeyRaisesTheNmiOncePerPress)
{
    TempDir dir;
    blank_machine(dir);
    interrupt_state_init(&maincpu_interrupt_state, 16, &maincpu_opcode_info);
    maincpu_clock = 1000;
    EXPECT_EQ(machine_press_restore(1), 1);
    // The key is already down: the call still returns 1, but the line is not counted twice.
    EXPECT_EQ(machine_press_restore(1), 1);
    EXPECT_EQ(maincpu_interrupt_state.nmi_count, 1);
    EXPECT_NE(maincpu_interrupt_state.pending & IK_NMI, 0);
    EXPECT_EQ(maincpu_interrupt_state.nmi_clock, 1000u);
    maincpu_clock = 1010;
    machine_press_restore(0);
    EXPECT_EQ(maincpu_interrupt_state.nmi_count, 0);
    EXPECT_EQ(maincpu_interrupt_state.requests[MACHINE_RESTORE_SOURCE], 0u);
    /* Released later than it was raised: the edge stays to be taken. */
    EXPECT_NE(maincpu_interrupt_state.pending & IK_NMI, 0);
}

TEST(MachineGlue, FrameHookLowersTheClockOnlyAtTheGuardLimit)
{
    TempDir dir;
    blank_machine(dir);
    overflow_guard_set_base(&maincpu_overflow_guard, 19656);
    maincpu_clock = OVERFLOW_GUARD_LIMIT - 1;
    machine_frame_hook();
    EXPECT_EQ(maincpu_clock, OVERFLOW_GUARD_LIMIT - 1);
    maincpu_clock = OVERFLOW_GUARD_LIMIT;
    machine_frame_hook();
    // The amount taken off is 218399 * 19656, a whole number of the base set above, so the clock
    // keeps its position within the frame.
    EXPECT_EQ(maincpu_clock, OVERFLOW_GUARD_LIMIT - 4292850744u);
}
