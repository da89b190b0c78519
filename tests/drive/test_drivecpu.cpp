/* The drive CPU: the clock synchronisation with the main CPU, interrupt
 * latency, reset, JAM, the idle traps of BRK, and the "DRIVECPU0" snapshot
 * module. */
#include <gtest/gtest.h>

#include <string>

#include "core/interrupt.h"
#include "core/snapshot.h"
#include "drive_harness.h"
#include "support/testutil.h"

using namespace drive_harness;

namespace {

class DriveCpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        standalone();
        poke(0x0300, {0x4c, 0x00, 0x03}); /* JMP $0300 */
    }
};

/* The drive clock at the end of the last synchronisation step. */
uint32_t synchronised_clock() { return drive_clk[0] - unit8()->overshoot; }

} // namespace

TEST_F(DriveCpu, SyncFactorsAreExactOverManyFrames)
{
    const struct {
        uint32_t factor, cycles_per_frame;
    } timings[] = {{66517, 19656}, {64079, 17095}, {64079, 16768}};
    for (const auto &t : timings) {
        SCOPED_TRACE(t.factor);
        standalone();
        poke(0x0300, {0x4c, 0x00, 0x03});
        drivecpu_fill_sync_tables(unit8(), t.factor);
        for (int frames = 1; frames <= 500; frames++) {
            run(t.cycles_per_frame);
            uint64_t total = static_cast<uint64_t>(frames) * t.cycles_per_frame * t.factor;
            ASSERT_EQ(synchronised_clock(), static_cast<uint32_t>(total >> 16)) << "frame " << frames;
            ASSERT_EQ(unit8()->sync_frac, static_cast<uint32_t>(total & 0xffff));
        }
    }
    /* One PAL frame: 19950 drive cycles and 14952/65536 over. */
    standalone();
    poke(0x0300, {0x4c, 0x00, 0x03});
    drivecpu_fill_sync_tables(unit8(), 66517);
    run(19656);
    EXPECT_EQ(synchronised_clock(), 19950u);
    EXPECT_EQ(unit8()->sync_frac, 14952u);
}

TEST_F(DriveCpu, AClockAtOrBelowTheLastOneRunsNothing)
{
    run(100);
    uint32_t clock = drive_clk[0];
    drivecpu_execute(unit8(), maincpu_clock - 50);
    EXPECT_EQ(drive_clk[0], clock);
    EXPECT_EQ(unit8()->last_main_clk, maincpu_clock - 50);
}

TEST_F(DriveCpu, ResetStartsAtTheVectorWithClockSixAndKeepsAMonitorRequest)
{
    interrupt_raise_monitor(&unit8()->int_status);
    drivecpu_reset(unit8());
    unit8()->via1.ier = 0x7f;
    run(6);
    EXPECT_EQ(drive_clk[0], 6u + 3u);
    EXPECT_EQ(unit8()->regs.pc, 0x0300u);
    EXPECT_EQ(unit8()->via1.ier, 0) << "the chips are reset";
    EXPECT_TRUE(unit8()->int_status.pending & IK_MONITOR);
}

TEST_F(DriveCpu, NmiAndIrqWaitTheirLatency)
{
    /* NOPs from $0300 (one every two cycles from clock 6); the handler at
     * $0400 keeps the low byte of each return address at $40 on. */
    const std::vector<uint8_t> handler = {0xba, 0xbd, 0x02, 0x01, 0xa4, 0x30, 0x99, 0x40, 0x00, 0xe6, 0x30, 0x40};
    const struct {
        const char *what;
        std::vector<uint8_t> code;
        bool nmi;
        uint32_t request_clock;
        uint8_t first, second;
    } cases[] = {
        /* requested at 101: the first boundary at 103 or later is 104 */
        {"NMI", {}, true, 101, 0x31, 0},
        /* LDA #0, BEQ +0 (taken, same page, ending at 11): one cycle more,
         * so not at 11 but at 13 */
        {"NMI after a taken branch", {0xa9, 0x00, 0xf0, 0x00}, true, 9, 0x05, 0},
        /* SEI lets one IRQ through; after CLI one more instruction runs */
        {"IRQ around SEI and CLI", {0x78, 0xea, 0x58, 0xea}, false, 0, 0x01, 0x04},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        standalone();
        std::vector<uint8_t> code(0x100, 0xea);
        std::copy(c.code.begin(), c.code.end(), code.begin());
        poke(0x0300, code);
        poke(0x0400, handler);
        state8()->rom[0x7ffa] = state8()->rom[0x7ffe] = 0x00;
        state8()->rom[0x7ffb] = state8()->rom[0x7fff] = 0x04;
        unit8()->ram[0x30] = 0;
        run(6); /* the reset */
        unit8()->regs.sp = 0xff;
        if (c.nmi)
            set_nmi(&unit8()->int_status, 4, 1, c.request_clock);
        else
            interrupt_set_irq(&unit8()->int_status, 4, 1, c.request_clock);
        run(200);
        EXPECT_EQ(unit8()->ram[0x40], c.first);
        if (c.second) {
            EXPECT_EQ(unit8()->ram[0x41], c.second);
        }
    }
}

TEST_F(DriveCpu, JamAnsweredWithAHardResetRestartsTheMachine)
{
    poke(0x0300, {0x02});
    state8()->rom[0xeaa0 - 0x8000] = 0x4c; /* JMP $EAA0 */
    state8()->rom[0xeaa1 - 0x8000] = 0xa0;
    state8()->rom[0xeaa2 - 0x8000] = 0xea;
    run(20);
    EXPECT_EQ(unit8()->regs.pc, 0xeaa0u);
    EXPECT_TRUE(maincpu_interrupt_state.pending & IK_RESET);
}

TEST_F(DriveCpu, BrkAtTheIdleTrapSkipsToTheNextAlarm)
{
    for (int method : {0, 2}) {
        SCOPED_TRACE(method);
        standalone();
        poke(0x0300, {0x4c, 0x9b, 0xec}); /* JMP $EC9B, where the patch puts BRK */
        state8()->rom[0xec9b - 0x8000] = 0x00;
        state8()->idle_method = method;
        run(6); /* reset and JMP: clock 9 */
        alarm_set(unit8()->via2.t2_alarm, 50000);
        run(4); /* the step that reaches the BRK: 3 cycles were run ahead */
        EXPECT_EQ(unit8()->regs.pc, 0xebffu);
        EXPECT_EQ(drive_clk[0], method == 2 ? 50000u : 9u + 7u);
        EXPECT_EQ(unit8()->regs.sp, 0) << "nothing is pushed";
    }
    /* Elsewhere BRK is the processor's own (the reset and the BRK come in
     * the same step). */
    standalone();
    poke(0x0300, {0x00});
    state8()->rom[0x7ffe] = 0x34;
    state8()->rom[0x7fff] = 0x12;
    unit8()->regs.sp = 0xff;
    run(6);
    EXPECT_EQ(unit8()->regs.pc, 0x1234u);
    EXPECT_EQ(drive_clk[0], 6u + 7u);
    EXPECT_EQ(unit8()->ram[0x1ff], 0x03);
    EXPECT_EQ(unit8()->ram[0x1fe], 0x02);
    EXPECT_NE(unit8()->ram[0x1fd] & 0x10, 0);
}

TEST_F(DriveCpu, SnapshotModuleRestoresRegistersFlagsAndRam)
{
    run(40);
    cpu_registers &r = unit8()->regs;
    r.a = 0x12;
    r.x = 0x34;
    r.y = 0x56;
    r.sp = 0x78;
    cpu6502_set_status(r, 0x80 | 0x40 | 0x08 | 0x01); /* N, V, D, C and Z clear */
    unit8()->ram[0x07ff] = 0x99;
    testutil::TempDir dir;
    std::string name = dir.file("cpu.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_EQ(drivecpu_snapshot_save(unit8(), s), 0);
    snapshot_file_close(s);
    uint32_t clock = drive_clk[0];

    r = cpu_registers{};
    unit8()->ram[0x07ff] = 0;
    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_EQ(drivecpu_snapshot_load(unit8(), s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(r.a, 0x12);
    EXPECT_EQ(r.x, 0x34);
    EXPECT_EQ(r.y, 0x56);
    EXPECT_EQ(r.sp, 0x78);
    EXPECT_EQ(cpu6502_status(r), 0x80 | 0x40 | 0x20 | 0x08 | 0x01);
    EXPECT_EQ(r.pc, 0x0300u);
    EXPECT_EQ(drive_clk[0], clock);
    EXPECT_EQ(unit8()->ram[0x07ff], 0x99);
}
