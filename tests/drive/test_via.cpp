/* The drives' 6522 VIA core at exact drive clocks: timers and their
 * interrupts, the interrupt registers and the IRQ line, the control lines,
 * the read-modify-write double store, the PB7 output, the clock-overflow
 * step and the snapshot module. */
#include <gtest/gtest.h>

#include <string>

#include "core/interrupt.h"
#include "core/snapshot.h"
#include "drive_harness.h"
#include "support/testutil.h"

using namespace drive_harness;

namespace {

constexpr uint16_t V1 = 0x1800;

void at(uint32_t clock) { drive_clk[0] = clock; }
void store(uint32_t clock, int reg, uint8_t value)
{
    at(clock);
    via1d_store(unit8(), static_cast<uint16_t>(V1 + reg), value);
}
uint8_t read(uint32_t clock, int reg)
{
    at(clock);
    return via1d_read(unit8(), static_cast<uint16_t>(V1 + reg));
}
uint16_t t1(uint32_t clock)
{
    at(clock);
    return via_t1_counter(&unit8()->via1);
}
bool irq_line() { return (unit8()->int_status.pending & IK_IRQ) != 0; }

class Via : public ::testing::Test {
protected:
    void SetUp() override
    {
        standalone();
        at(10);
        via1d_reset(unit8());
    }
};

} // namespace

TEST_F(Via, Timer1CountsFromTheStoreAndInterruptsAtFFFFInBothModes)
{
    struct row {
        uint32_t clock;
        uint16_t counter;
        uint8_t one_shot_flag, free_run_flag;
    };
    /* T1CH stored at clock 1001 with the latch $0010; the flag is cleared at
     * 1020, so only a free-running timer sets it again. */
    const row rows[] = {{1001, 0x0010, 0, 0},      {1017, 0x0000, 0, 0},      {1018, 0xffff, 0x40, 0x40},
                        {1019, 0x0010, 0x40, 0x40}, {1035, 0x0000, 0, 0},      {1036, 0xffff, 0, 0x40},
                        {1037, 0x0010, 0, 0x40},    {1054, 0xffff, 0, 0x40}};
    for (uint8_t acr : {0x00, 0x40}) {
        SCOPED_TRACE(acr ? "free running" : "one shot");
        via1d_reset(unit8());
        store(999, VIA_ACR, acr);
        store(1000, VIA_T1LL, 0x10);
        store(1001, VIA_T1CH, 0x00);
        for (const row &r : rows) {
            if (r.clock == 1035)
                store(1020, VIA_IFR, 0x7f);
            EXPECT_EQ(t1(r.clock), r.counter) << "clock " << r.clock;
            EXPECT_EQ(read(r.clock, VIA_IFR) & 0x40, acr ? r.free_run_flag : r.one_shot_flag) << "clock " << r.clock;
        }
    }
}

TEST_F(Via, Timer1WithLatchZeroAndTimer2)
{
    store(100, VIA_ACR, 0x40);
    store(101, VIA_T1LL, 0);
    store(102, VIA_T1CH, 0);
    for (uint32_t c = 103; c < 111; c++)
        EXPECT_EQ(t1(c), (c & 1) ? 0xffff : 0x0000) << "clock " << c;

    /* T2 one-shot: $FFFF at the interrupt, then counting on down. */
    store(2000, VIA_T2CL, 0x05);
    store(2001, VIA_T2CH, 0x00);
    const struct {
        uint32_t clock;
        uint16_t counter;
        uint8_t flag;
    } rows[] = {{2001, 5, 0}, {2006, 0, 0}, {2007, 0xffff, 0x20}, {2008, 0xfffe, 0x20}};
    for (const auto &r : rows) {
        at(r.clock);
        EXPECT_EQ(via_t2_counter(&unit8()->via1), r.counter);
        EXPECT_EQ(read(r.clock, VIA_IFR) & 0x20, r.flag);
    }
    EXPECT_EQ(read(2009, VIA_T2CL), 0xfd); /* reading T2CL clears the flag */
    store(2010, VIA_IFR, 0x7f);
    EXPECT_EQ(read(2007 + 0x10000, VIA_IFR) & 0x20, 0) << "one interrupt only";
}

TEST_F(Via, InterruptRegistersAndTheIrqLine)
{
    store(100, VIA_IER, 0x7f);
    EXPECT_EQ(read(101, VIA_IER), 0x80);
    store(102, VIA_IER, 0x80 | 0x40);
    EXPECT_EQ(read(103, VIA_IER), 0xc0);
    store(110, VIA_T1LL, 0x10);
    store(111, VIA_T1CH, 0x00);
    EXPECT_FALSE(irq_line());
    EXPECT_EQ(read(128, VIA_IFR), 0xc0); /* enabled and pending: bit 7 */
    EXPECT_TRUE(irq_line());
    read(129, VIA_T1CH);
    EXPECT_TRUE(irq_line()) << "reading T1CH leaves the flag";
    read(130, VIA_T1CL);
    EXPECT_FALSE(irq_line()) << "reading T1CL clears it";
    /* A pending flag that is not enabled shows without bit 7. */
    via1d_signal(unit8(), VIA_SIG_CA1, 0);
    EXPECT_EQ(read(131, VIA_IFR), 0x02);
    EXPECT_FALSE(irq_line());
}

TEST_F(Via, ControlLinesFollowTheirPcrModes)
{
    via_state *via = &unit8()->via1;
    store(100, VIA_PCR, 0x01); /* CA1 on a rising edge */
    via1d_signal(unit8(), VIA_SIG_CA1, 0);
    EXPECT_EQ(via->ifr, 0);
    via1d_signal(unit8(), VIA_SIG_CA1, 1);
    EXPECT_EQ(via->ifr, VIA_IM_CA1);

    /* CA2 handshake output: low from an ORA access to the active CA1 edge;
     * pulse output stays high; manual output follows bit 1. */
    store(101, VIA_PCR, 0x08 | 0x01);
    EXPECT_EQ(via->ca2_state, 1);
    read(102, VIA_PRA);
    EXPECT_EQ(via->ca2_state, 0);
    via1d_signal(unit8(), VIA_SIG_CA1, 1);
    EXPECT_EQ(via->ca2_state, 1);
    store(103, VIA_PCR, 0x0a);
    store(104, VIA_PRA, 0);
    EXPECT_EQ(via->ca2_state, 1);
    store(105, VIA_PCR, 0x0c);
    EXPECT_EQ(via->ca2_state, 0);
    store(106, VIA_PCR, 0x0e);
    EXPECT_EQ(via->ca2_state, 1);

    /* CB1 on a falling edge (PCR bit 4 clear), cleared by an ORB access. */
    via->ifr = 0;
    via1d_signal(unit8(), VIA_SIG_CB1, 1);
    EXPECT_EQ(via->ifr, 0);
    via1d_signal(unit8(), VIA_SIG_CB1, 0);
    EXPECT_EQ(via->ifr, VIA_IM_CB1);
    read(107, VIA_PRB);
    EXPECT_EQ(via->ifr, 0);
}

TEST_F(Via, ReadModifyWriteStoresTheLastReadValueFirst)
{
    via_state *via = &unit8()->via1;
    via->ifr = VIA_IM_T1 | VIA_IM_CA1;
    EXPECT_EQ(read(100, VIA_IFR), 0x42);
    /* LSR on IFR: the old $42 is written back first, clearing both flags;
     * a single store of $21 clears neither. */
    unit8()->rmw_flag = 1;
    store(106, VIA_IFR, 0x21);
    EXPECT_EQ(via->ifr, 0);
    EXPECT_EQ(unit8()->rmw_flag, 0);
    via->ifr = VIA_IM_T1 | VIA_IM_CA1;
    store(107, VIA_IFR, 0x21);
    EXPECT_EQ(via->ifr, VIA_IM_T1 | VIA_IM_CA1);
}

TEST_F(Via, Pb7TogglesAtEachUnderflowOfAFreeRunningTimer)
{
    store(100, VIA_DDRB, 0x00);
    store(101, VIA_ACR, 0xc0);
    store(102, VIA_T1LL, 98);
    store(103, VIA_T1CH, 0); /* underflows at 202, 302, 402 */
    EXPECT_EQ(read(150, VIA_PRB) & 0x80, 0);
    EXPECT_EQ(read(250, VIA_PRB) & 0x80, 0x80);
    EXPECT_EQ(read(350, VIA_PRB) & 0x80, 0);
    EXPECT_EQ(read(450, VIA_PRB) & 0x80, 0x80);
}

TEST_F(Via, ClockOverflowKeepsTheCountersAndSnapshotRestoresThem)
{
    store(0xffe00000u, VIA_ACR, 0x40);
    store(0xffe00001u, VIA_T1LL, 0x34);
    store(0xffe00002u, VIA_T1LH, 0x12);
    store(0xffe00003u, VIA_T1CH, 0x12);
    store(0xffe00004u, VIA_IER, 0xc0);
    uint32_t c = 0xffe00100u;
    uint16_t before = t1(c);
    const uint32_t amount = 0xffe00000u;
    at(c - amount);
    via_clk_overflow(&unit8()->via1, amount);
    EXPECT_EQ(t1(c - amount), before);

    testutil::TempDir dir;
    std::string name = dir.file("via.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    at(0x300);
    uint16_t counter = t1(0x300);
    ASSERT_EQ(via1d_snapshot_write_module(unit8(), s), 0);
    snapshot_file_close(s);

    via1d_reset(unit8());
    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    at(0x300);
    ASSERT_EQ(via1d_snapshot_read_module(unit8(), s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(t1(0x300), counter);
    EXPECT_EQ(read(0x301, VIA_IER), 0xc0);
    EXPECT_EQ(read(0x301, VIA_ACR), 0x40);
    /* The restored timer still interrupts when its counter runs out. */
    EXPECT_EQ(read(0x300 + counter, VIA_IFR) & 0x40, 0);
    EXPECT_EQ(read(0x300 + counter + 1, VIA_IFR) & 0x40, 0x40);
}
