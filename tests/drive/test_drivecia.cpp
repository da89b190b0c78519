/* The 6526 CIAs of the 1571 and the 1581 at exact drive clocks: timers and
 * the interrupt register on the drive CPU's interrupt source 2, the time of
 * day on the drive clock, the serial register, the clock-overflow step with
 * alarms pending, the snapshot module, and the 1581's port wiring (unit
 * switch, write protect, the serial bus with its acknowledge gate, FLAG on
 * ATN, the LED). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive_harness.h"
#include "support/testutil.h"

using namespace drive_harness;

namespace {

enum Reg { PRA = 0, PRB = 1, DDRA = 2, DDRB = 3, TAL = 4, TAH = 5, TBL = 6, TBH = 7, TEN = 8, SEC = 9, MIN = 10,
           HR = 11, SDR = 12, ICR = 13, CRA = 14, CRB = 15 };

enum Kind { W, R, A, LINE, NOLINE };

struct Op {
    uint32_t clock;
    Kind kind;
    int reg = 0;
    uint32_t value = 0;
};

constexpr int CIA_SOURCE = 2;

struct Chip {
    const char *name;
    int type;
    void (*store)(drive_unit *, uint16_t, uint8_t);
    uint8_t (*read)(drive_unit *, uint16_t);
};

const Chip chip1571 = {"CIA1571", DRIVE_TYPE_1571, cia1571_store, cia1571_read};
const Chip chip1581 = {"CIA1581", DRIVE_TYPE_1581, cia1581_store, cia1581_read};

bool line_raised() { return (unit8()->int_status.requests[CIA_SOURCE] & INTERRUPT_REQUEST_IRQ) != 0; }

void run_script(const Chip &chip, const std::vector<Op> &ops)
{
    for (const Op &op : ops) {
        drive_clk[0] = op.clock;
        SCOPED_TRACE(testing::Message() << chip.name << " at clock " << op.clock << " reg " << op.reg);
        switch (op.kind) {
        case W: chip.store(unit8(), static_cast<uint16_t>(0x4000 + op.reg), static_cast<uint8_t>(op.value)); break;
        case R: EXPECT_EQ(chip.read(unit8(), static_cast<uint16_t>(0x4000 + op.reg)), op.value); break;
        case A: alarm_queue_dispatch(unit8()->queue, &drive_clk[0]); break;
        case LINE:
            EXPECT_TRUE(line_raised());
            EXPECT_EQ(unit8()->int_status.irq_clock, op.value);
            break;
        case NOLINE: EXPECT_FALSE(line_raised()); break;
        }
    }
}

class DriveCia : public testing::TestWithParam<const Chip *> {
protected:
    void SetUp() override
    {
        standalone(GetParam()->type);
        iec_setup();
        reset_at(100);
    }
    void reset_at(uint32_t clock)
    {
        drive_clk[0] = clock;
        interrupt_state_init(&unit8()->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit8()->last_opcode_info);
        cia1571_reset(unit8());
        cia1581_reset(unit8());
    }
    const Chip &chip() const { return *GetParam(); }
};

std::string chip_name(const testing::TestParamInfo<const Chip *> &info) { return info.param->name; }

INSTANTIATE_TEST_SUITE_P(BothDrives, DriveCia, testing::Values(&chip1571, &chip1581), chip_name);

/* Timer A, latch 16, interrupt enabled, started by a store at drive clock
 * 210: underflows at 227, 244, 261 ... */
const std::vector<Op> timer_a_16 = {{200, W, TAL, 0x10}, {201, W, TAH, 0x00}, {202, W, ICR, 0x81}, {210, W, CRA, 0x01}};

std::vector<Op> with(std::vector<Op> a, const std::vector<Op> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_P(DriveCia, TimerAInterruptsTheDriveCpuOneCycleAfterEachUnderflow)
{
    maincpu_clock = 0x12345678; /* the chip lives on the drive clock alone */
    run_script(chip(), with(timer_a_16, {{212, R, TAL, 0x0f},
                                         {226, R, TAL, 0x01},
                                         {226, A},
                                         {226, NOLINE},
                                         {227, A},
                                         {227, LINE, 0, 228},
                                         {230, R, ICR, 0x81},
                                         {230, NOLINE},
                                         {231, R, ICR, 0x00},
                                         {244, A},
                                         {244, LINE, 0, 245},
                                         {250, R, ICR, 0x81},
                                         {261, A},
                                         {261, LINE, 0, 262}}));
    EXPECT_FALSE(maincpu_interrupt_state.pending & IK_IRQ);
}

TEST_P(DriveCia, InterruptRegisterReadsAroundAnUnderflow)
{
    struct Case {
        const char *name;
        std::vector<Op> ops;
    };
    const Case cases[] = {
        /* Read the cycle before: the flag comes, but neither the line nor bit 7. */
        {"read at 226", {{226, R, ICR, 0x00}, {227, A}, {227, NOLINE}, {229, R, ICR, 0x01}}},
        /* Read in the underflow cycle: the flag is read and cleared, no line. */
        {"read at 227", {{227, R, ICR, 0x01}, {227, NOLINE}, {228, R, ICR, 0x00}}},
        /* Enabling a pending source raises the line one cycle after the store. */
        {"enable later", {{227, W, ICR, 0x01}, {240, R, ICR, 0x01}, {244, A}, {250, W, ICR, 0x81}, {250, LINE, 0, 251}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_at(100);
        run_script(chip(), with(timer_a_16, c.ops));
    }
}

TEST_P(DriveCia, OneShotTimerStopsAndTimerBCountsTimerA)
{
    /* Latch 8 started at 210: the one underflow is at 219. */
    run_script(chip(), {{200, W, TAL, 0x08}, {201, W, TAH, 0x00}, {210, W, CRA, 0x09}, {217, R, CRA, 0x09},
                        {218, R, ICR, 0x00}, {220, R, ICR, 0x01}, {225, R, CRA, 0x08}, {240, R, TAL, 0x08},
                        {300, R, ICR, 0x00}});
    /* Timer B counts the underflows of a continuous timer A (latch 4: one
     * every 5 cycles): after three of them it has gone from 2 to 0. */
    reset_at(100);
    run_script(chip(), {{200, W, TAL, 4},   {201, W, TAH, 0},   {202, W, TBL, 2},     {203, W, TBH, 0},
                        {204, W, CRB, 0x41}, {210, W, CRA, 0x01}, {214, R, TBL, 2},     {216, R, TBL, 2},
                        {217, R, TBL, 1},    {222, R, TBL, 0},    {227, R, ICR, 0x03}});
}

TEST_P(DriveCia, SerialRegisterShiftsOutInEightTimerAUnderflows)
{
    run_script(chip(), {{200, W, TAL, 4}, {201, W, TAH, 0}, {202, W, ICR, 0x88}, {210, W, CRA, 0x41},
                        {212, W, SDR, 0x5a}, {254, A}, {254, NOLINE}, {255, A}, {255, LINE, 0, 256},
                        {257, R, ICR, 0x89}, {258, R, SDR, 0x5a}});
}

TEST_P(DriveCia, TimeOfDayRunsOnTheDriveClock)
{
    /* After a reset: 01:00:00.0, standing still until the tenths are written. */
    run_script(chip(), {{200, R, HR, 0x01}, {201, R, MIN, 0}, {202, R, SEC, 0}, {203, R, TEN, 0}});
    drive_clk[0] = 100000 * 3 + 100;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    run_script(chip(), {{300100, R, TEN, 0},
                        /* Writing 12 flips the PM bit; the hours stop the clock. */
                        {300101, W, HR, 0x11}, {300102, W, MIN, 0x59}, {300103, W, SEC, 0x59},
                        {300104, W, TEN, 0x09},
                        /* The alarm at 12:00:00.1 PM. */
                        {300105, W, CRB, 0x80}, {300106, W, HR, 0x92}, {300107, W, MIN, 0}, {300108, W, SEC, 0},
                        {300109, W, TEN, 0x01}, {300110, W, CRB, 0x00}, {300111, W, ICR, 0x84}});
    /* One tick: 12:00:00.0 PM; the next one reaches the alarm time. */
    uint32_t tick = unit8()->cia1581.core.tod_tick_clk;
    if (chip().type == DRIVE_TYPE_1571)
        tick = unit8()->cia1571.core.tod_tick_clk;
    drive_clk[0] = tick;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    run_script(chip(), {{tick, R, HR, 0x92}, {tick, R, MIN, 0}, {tick, R, SEC, 0}, {tick, R, TEN, 0}, {tick, NOLINE}});
    drive_clk[0] = tick + 100000;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    run_script(chip(), {{tick + 100000, LINE, 0, tick + 100000}, {tick + 100001, R, ICR, 0x84}});
    /* Reading the hours latches the time until the tenths are read. */
    run_script(chip(), {{tick + 100002, R, HR, 0x92}});
    for (uint32_t c : {tick + 200000, tick + 300000}) {
        drive_clk[0] = c;
        alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    }
    run_script(chip(), {{tick + 300000, R, TEN, 0x01}, {tick + 300001, R, TEN, 0x03}});
}

TEST_P(DriveCia, ClockOverflowKeepsPendingUnderflowsInStep)
{
    /* Latch $FF: an underflow every 256 cycles.  The guard lowers the clock
     * while the next underflow's alarm is pending; it then comes exactly as
     * many cycles after the lowering as it was due before it. */
    /* The drive core's own step, which lowers the alarm queue, as the
     * machine's set-up registers it. */
    static bool core_step_added;
    if (!core_step_added)
        overflow_guard_add_callback(unit8()->clk_guard, drive_clk_overflow_callback, nullptr);
    core_step_added = true;
    const uint32_t start = OVERFLOW_GUARD_LIMIT - 1000;
    run_script(chip(), {{start, W, TAL, 0xff}, {start + 1, W, TAH, 0x00}, {start + 2, W, ICR, 0x81},
                        {start + 3, W, CRA, 0x01}});
    drive_clk[0] = start + 200;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    const uint32_t due = unit8()->queue->next_clock;
    drive_clk[0] = OVERFLOW_GUARD_LIMIT;
    uint32_t amount = overflow_guard_check(unit8()->clk_guard);
    ASSERT_NE(amount, 0u);
    /* The underflows due before the limit are handled there, their
     * interrupt stamped on the lowered clock; reading the interrupt register
     * arms the next underflow in step with them. */
    const uint32_t lowered_due = due - amount;
    EXPECT_TRUE(line_raised());
    EXPECT_EQ(unit8()->int_status.irq_clock, lowered_due + 1);
    run_script(chip(), {{drive_clk[0] + 1, R, ICR, 0x81}});
    const uint32_t next = unit8()->queue->next_clock;
    EXPECT_EQ((next - lowered_due) % 256, 0u);
    EXPECT_LE(next - drive_clk[0], 256u);
    drive_clk[0] = next;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
    run_script(chip(), {{next, LINE, 0, next + 1}});
}

TEST_P(DriveCia, SnapshotRestoresCountersLatchesTimeOfDayAndThePendingInterrupt)
{
    testutil::TempDir dir;
    const std::string file = dir.file("cia.msf");
    run_script(chip(), with(timer_a_16, {{220, W, TBL, 0x34}, {221, W, TBH, 0x12}, {222, W, TEN, 0x05},
                                         {227, A}, {227, LINE, 0, 228}, {230, W, HR, 0x05}}));
    drive_clk[0] = 233;
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    int (*write)(drive_unit *, snapshot *) = chip().type == DRIVE_TYPE_1571 ? cia1571_snapshot_write_module
                                                                            : cia1581_snapshot_write_module;
    int (*read)(drive_unit *, snapshot *) = chip().type == DRIVE_TYPE_1571 ? cia1571_snapshot_read_module
                                                                           : cia1581_snapshot_read_module;
    ASSERT_EQ(write(unit8(), s), 0);
    ASSERT_EQ(snapshot_file_close(s), 0);

    reset_at(5000);
    EXPECT_FALSE(line_raised());
    drive_clk[0] = 233;
    uint8_t major, minor;
    s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(read(unit8(), s), 0);
    snapshot_file_close(s);
    EXPECT_TRUE(line_raised());
    run_script(chip(), {{234, R, TAL, 0x0a}, {235, R, TBL, 0x34}, {236, R, TBH, 0x12}, {237, R, HR, 0x05},
                        {238, R, TEN, 0x05}, {239, R, ICR, 0x81}, {244, A}, {244, LINE, 0, 245}});
}

TEST(DriveCiaProgram, TheDriveCpuTakesTheTimerInterrupts)
{
    /* A 1571 whose RAM program starts timer A (latch $00FF) with its
     * interrupt and counts the interrupts in $80. */
    standalone(DRIVE_TYPE_1571, 0x0300);
    drive_state *d = state8();
    d->rom[0x7ffe] = 0x00;
    d->rom[0x7fff] = 0x04;
    poke(0x0300, {0xa9, 0xff, 0x8d, 0x04, 0x40, 0xa9, 0x00, 0x8d, 0x05, 0x40, 0xa9, 0x81, 0x8d, 0x0d, 0x40,
                  0xa9, 0x01, 0x8d, 0x0e, 0x40, 0x58, 0x4c, 0x15, 0x03});
    poke(0x0400, {0xe6, 0x80, 0xad, 0x0d, 0x40, 0x40});
    run(256 * 100 + 60);
    EXPECT_GE(unit8()->ram[0x80], 99);
    EXPECT_LE(unit8()->ram[0x80], 100);
}

/* ------------------------------------------------------------------------ */
/* The 1581's ports */

namespace {

class Cia1581Ports : public testing::Test {
protected:
    void SetUp() override
    {
        standalone(DRIVE_TYPE_1581);
        iec_setup();
        drive_clk[0] = 100;
        state8()->enable = 1;
        cia1581_reset(unit8());
    }
    void TearDown() override { state8()->enable = 0; }
    uint8_t read(int reg) { return cia1581_read(unit8(), static_cast<uint16_t>(0x4000 + reg)); }
    void store(int reg, uint8_t value) { cia1581_store(unit8(), static_cast<uint16_t>(0x4000 + reg), value); }
    /* The computer's lines as CIA 2 hands them over (bit 3 ATN, bit 4 CLK,
     * bit 5 DATA; 0 pulls); pulled: those bits that are pulled. */
    void computer(uint8_t pulled) { iec_cpu_write_drive0(static_cast<uint8_t>(~pulled & 0x38)); }
    bool data_low() { return !(iec_bus_state[7] & 0x80); }
    bool clk_low() { return !(iec_bus_state[7] & 0x40); }
};

} // namespace

TEST_F(Cia1581Ports, UnitSwitchAndLed)
{
    EXPECT_EQ(state8()->led_status, 1) << "the LED is on after a reset";
    EXPECT_EQ(read(PRA) & 0x08, 0) << "unit 8";
    unit8()->index = 1;
    EXPECT_EQ(read(PRA) & 0x08, 0x08) << "unit 9";
    unit8()->index = 0;
    store(DDRA, 0x40);
    store(PRA, 0x00);
    EXPECT_EQ(state8()->led_status, 0);
    store(PRA, 0x40);
    EXPECT_EQ(state8()->led_status, 1);
    EXPECT_EQ(read(PRA) & 0x48, 0x40) << "output bits read their register, inputs the switch";
}

TEST_F(Cia1581Ports, WriteProtectSense)
{
    state8()->read_only = 1;
    EXPECT_EQ(read(PRB) & 0x40, 0);
    state8()->read_only = 0;
    EXPECT_EQ(read(PRB) & 0x40, 0x40);
}

TEST_F(Cia1581Ports, SerialBusAndTheAcknowledgeGate)
{
    store(DDRB, 0x1a);
    store(PRB, 0x00);
    EXPECT_FALSE(data_low());
    EXPECT_FALSE(clk_low());
    EXPECT_EQ(read(PRB) & 0x85, 0x00) << "DATA, CLK and ATN released";

    store(PRB, 0x08);
    EXPECT_TRUE(clk_low());
    EXPECT_EQ(read(PRB) & 0x04, 0x04) << "CLK in";
    store(PRB, 0x02);
    EXPECT_TRUE(data_low());
    EXPECT_FALSE(clk_low());
    EXPECT_EQ(read(PRB) & 0x01, 0x01) << "DATA in";

    /* With ATN pulled the gate pulls DATA while PB4 is set, not while it is
     * clear (unlike a 1541); with ATN released it never does. */
    const uint32_t flags_before = unit8()->cia1581.core.ifr;
    EXPECT_EQ(flags_before & 0x10, 0u);
    computer(0x08);
    EXPECT_EQ(unit8()->cia1581.core.ifr & 0x10, 0x10) << "ATN pulled sets FLAG";
    EXPECT_EQ(read(PRB) & 0x80, 0x80) << "ATN in";
    store(PRB, 0x00);
    EXPECT_FALSE(data_low());
    store(PRB, 0x10);
    EXPECT_TRUE(data_low());
    read(ICR);
    computer(0x00);
    EXPECT_FALSE(data_low());
    EXPECT_EQ(unit8()->cia1581.core.ifr & 0x10, 0u) << "releasing ATN sets no FLAG";
}

TEST(Cia1571Ports, PortsReadTheirOwnOutputs)
{
    standalone(DRIVE_TYPE_1571);
    drive_clk[0] = 100;
    cia1571_reset(unit8());
    cia1571_store(unit8(), 0x4002, 0x0f);
    cia1571_store(unit8(), 0x4000, 0x05);
    EXPECT_EQ(cia1571_read(unit8(), 0x4000), 0xf5);
    EXPECT_EQ(cia1571_read(unit8(), 0x4001), 0xff);
}
