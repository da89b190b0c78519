/* The RIOTs of the IEEE-488 drives at exact drive clocks: the timer with its
 * four prescalers and its flag, the interrupt-flag register, PA7 edges from
 * ATN and the IRQ, the data byte released while ATN is asserted, the
 * handshake lines and the snapshot module. */
#include <gtest/gtest.h>

#include <string>

#include "core/interrupt.h"
#include "core/snapshot.h"
#include "drive_harness.h"
#include "peripherals/parallel.h"
#include "support/testutil.h"

using namespace drive_harness;

namespace {

constexpr uint16_t RIOT1 = 0x0200, RIOT2 = 0x0280;

void at(uint32_t clock) { drive_clk[0] = clock; }
void store(uint32_t clock, uint16_t address, uint8_t value)
{
    at(clock);
    if (address & 0x80)
        riot2_store(unit8(), address, value);
    else
        riot1_store(unit8(), address, value);
}
uint8_t read(uint32_t clock, uint16_t address)
{
    at(clock);
    return (address & 0x80) ? riot2_read(unit8(), address) : riot1_read(unit8(), address);
}
bool irq_line() { return (unit8()->int_status.requests[4] & INTERRUPT_REQUEST_IRQ) != 0; }

class Riot : public testing::Test {
protected:
    void SetUp() override
    {
        standalone(DRIVE_TYPE_8050);
        state8()->enable = 1;
        at(10);
        interrupt_state_init(&unit8()->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit8()->last_opcode_info);
        riot1_reset(unit8());
        riot2_reset(unit8());
    }
    void TearDown() override
    {
        clr_atn(0xfd);
        state8()->enable = 0;
    }
};

} // namespace

TEST_F(Riot, TimerCountsInEachPrescalerAndFlagsWhenItReachesZero)
{
    /* 10 written at drive clock 1001 (the store acts at 1000): the timer
     * shows 9 and counts down every p cycles; the flag comes at 1000 + 9p,
     * after which the timer counts every cycle from $FF. */
    const int prescalers[4] = {1, 8, 64, 1024};
    for (int k = 0; k < 4; k++) {
        const uint32_t p = static_cast<uint32_t>(prescalers[k]);
        SCOPED_TRACE(testing::Message() << "prescaler " << p);
        SetUp();
        store(1001, static_cast<uint16_t>(RIOT1 + 0x1c + k), 10);
        EXPECT_EQ(read(1000 + 2 * p, RIOT1 + 0x0c), 7);
        EXPECT_EQ(read(1000 + 9 * p - 1, RIOT1 + 0x05) & 0x80, 0x00);
        EXPECT_EQ(read(1000 + 9 * p, RIOT1 + 0x05) & 0x80, 0x80);
        EXPECT_EQ(read(1000 + 9 * p + 1, RIOT1 + 0x0c), 0xff);
        EXPECT_EQ(read(1000 + 9 * p + 2, RIOT1 + 0x05) & 0x80, 0x00) << "the timer read cleared the flag";
        EXPECT_EQ(read(1000 + 9 * p + 3, RIOT1 + 0x0c), 0xfd);
        EXPECT_EQ(read(1000 + 9 * p + 3 + 256, RIOT1 + 0x0c), 0xfd) << "free running, it wraps every 256 cycles";
    }
}

TEST_F(Riot, TimerWithoutItsInterruptAndZeroWritten)
{
    store(1001, RIOT1 + 0x15, 10); /* prescaler 8, interrupt off */
    EXPECT_EQ(read(1200, RIOT1 + 0x05) & 0x80, 0x00) << "no flag without the interrupt";
    store(1301, RIOT1 + 0x1c, 0);
    EXPECT_EQ(read(1301, RIOT1 + 0x05) & 0x80, 0x80) << "0 with bit 3 set: the flag at once";
    store(1401, RIOT1 + 0x14, 0);
    EXPECT_EQ(read(1401, RIOT1 + 0x05) & 0x80, 0x00);
    EXPECT_EQ(read(1402, RIOT1 + 0x04), 0xfd);
}

TEST_F(Riot, ReadsAtOneClockAreOneCycleApart)
{
    store(1001, RIOT1 + 0x14, 100);
    EXPECT_EQ(read(1010, RIOT1 + 0x04), 89);
    EXPECT_EQ(read(1010, RIOT1 + 0x04), 88);
    EXPECT_EQ(read(1010, RIOT1 + 0x04), 87);
}

TEST_F(Riot, Pa7EdgesFromAtnAndTheInterruptFlagRegister)
{
    struct Case {
        uint16_t edge_control; /* address of the edge-control store */
        int level_after;       /* ATN: 1 asserted */
        uint8_t flags;         /* what the flag register shows */
        bool irq;
    };
    const Case cases[] = {
        {RIOT2 + 0x05, 1, 0x40, false}, /* positive edge, interrupt off */
        {RIOT2 + 0x07, 1, 0x40, true},  /* positive edge, interrupt on */
        {RIOT2 + 0x06, 1, 0x00, false}, /* a negative edge is awaited */
        {RIOT2 + 0x06, 0, 0x40, true},  /* ... and comes when ATN is released */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "edge control " << c.edge_control << " ATN " << c.level_after);
        SetUp();
        store(100, c.edge_control, 0);
        at(110);
        set_atn(2);
        if (c.level_after == 0)
            clr_atn(0xfd);
        EXPECT_EQ(irq_line(), c.irq);
        EXPECT_EQ(read(120, RIOT2 + 0x05), c.flags);
        EXPECT_EQ(read(121, RIOT2 + 0x05), 0x00) << "reading the flags clears the PA7 flag";
        EXPECT_FALSE(irq_line());
        clr_atn(0xfd);
    }
}

TEST_F(Riot, DataByteIsReleasedWhileAtnIsAsserted)
{
    store(100, RIOT1 + 0x03, 0xff);
    store(101, RIOT1 + 0x02, 0x55);
    EXPECT_EQ(parallel_drv0_bus, 0x55);
    EXPECT_EQ(read(102, RIOT1 + 0x02), 0x55) << "port B reads its output";
    set_atn(2);
    EXPECT_EQ(parallel_drv0_bus, 0xff);
    clr_atn(0xfd);
    EXPECT_EQ(parallel_drv0_bus, 0x55);
    /* Port A reads the bus on its input bits. */
    cpu_set_bus(0xa5);
    EXPECT_EQ(read(103, RIOT1 + 0x00), 0x05);
    cpu_set_bus(0xff);
    store(104, RIOT1 + 0x03, 0x00);
}

TEST_F(Riot, HandshakeLinesFollowPortAAndTheAtnAcknowledge)
{
    struct Case {
        uint8_t pa;
        bool atn;
        bool nrfd, ndac, eoi, dav; /* pulled by unit 8 */
    };
    const Case cases[] = {
        {0xff, false, true, true, false, false},  /* after the reset: not ready, no data accepted */
        {0x04, false, false, false, true, true},  /* ready; EOI and DAV pulled by their 0 bits */
        {0x1c, false, false, false, false, false},
        {0x1c, true, true, true, false, false},   /* ATN not acknowledged: both held */
        {0x1d, true, false, false, false, false}, /* acknowledged and ready */
        {0x1d, false, true, false, false, false}, /* ATN gone, the acknowledge still set */
        {0x1e, false, false, true, false, false}, /* NDAC pulled by bit 1 */
    };
    store(100, RIOT2 + 0x01, 0xff);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PA " << int(c.pa) << " ATN " << c.atn);
        if (c.atn)
            set_atn(2);
        else
            clr_atn(0xfd);
        store(110, RIOT2 + 0x00, c.pa);
        EXPECT_EQ((parallel_nrfd & 4) != 0, c.nrfd);
        EXPECT_EQ((parallel_ndac & 4) != 0, c.ndac);
        EXPECT_EQ((parallel_eoi & 4) != 0, c.eoi);
        EXPECT_EQ((parallel_dav & 4) != 0, c.dav);
    }
    /* Port B input: NRFD and NDAC of the bus and the unit number. */
    clr_atn(0xfd);
    store(120, RIOT2 + 0x00, 0x1c);
    set_nrfd(2);
    EXPECT_EQ(read(121, RIOT2 + 0x02) & 0xc7, 0x40);
    clr_nrfd(0xfd);
    unit8()->index = 1;
    EXPECT_EQ(read(122, RIOT2 + 0x02) & 0xc7, 0xc1);
    unit8()->index = 0;
    /* Port A input: ATN, DAV and EOI of the bus. */
    store(123, RIOT2 + 0x01, 0x00);
    set_dav(2);
    set_atn(2);
    EXPECT_EQ(read(124, RIOT2 + 0x00), 0x80 | 0x20 | 0x1f);
    clr_dav(0xfd);
}

TEST_F(Riot, LedsOfADualDrive)
{
    store(100, RIOT2 + 0x03, 0xff);
    store(101, RIOT2 + 0x02, 0x28);
    EXPECT_EQ(state8()->led_status, 2);
    EXPECT_EQ(drive[1].led_status, 3);
}

TEST_F(Riot, SnapshotRoundTripAndAnInvalidPrescalerIsRefused)
{
    testutil::TempDir dir;
    const std::string file = dir.file("riot.msf");
    store(1001, RIOT1 + 0x01, 0x0f);
    store(1002, RIOT1 + 0x00, 0x3c);
    store(1003, RIOT1 + 0x1d, 50); /* prescaler 8, interrupt on */
    at(1100);
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(riot1_snapshot_write_module(unit8(), s), 0);
    /* The same fields with a prescaler of 3. */
    snapshot_module *m = snapshot_module_begin(s, "RIOT2D0", 0, 0);
    ASSERT_NE(m, nullptr);
    const uint8_t fields[] = {0, 0, 0, 0, 0, 0, 10, 3, 0, 0, 0, 1};
    snapshot_module_put_bytes(m, fields, sizeof fields);
    snapshot_module_end(m);
    ASSERT_EQ(snapshot_file_close(s), 0);

    SetUp();
    at(1100);
    uint8_t major, minor;
    s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(riot1_snapshot_read_module(unit8(), s), 0);
    EXPECT_EQ(riot2_snapshot_read_module(unit8(), s), -1);
    snapshot_file_close(s);
    EXPECT_EQ(read(1101, RIOT1 + 0x01), 0x0f);
    EXPECT_EQ(read(1102, RIOT1 + 0x00), 0x0c | (parallel_bus & 0xf0));
    /* Written at 1003 (acts at 1002), 49 from there: 36 at 1108. */
    EXPECT_EQ(read(1108, RIOT1 + 0x0c), 36);
    EXPECT_EQ(read(1002 + 8 * 49, RIOT1 + 0x05) & 0x80, 0x80);
}
