/* The serial bus between the computer and the true drives at exact clocks:
 * when a line change reaches the drive's program and the drive's reaches the
 * computer, the ATN acknowledge gate, the unit-number bit, the bus without
 * drives and the parallel cable's bytes. */
#include <gtest/gtest.h>

#include "drive_harness.h"

using namespace drive_harness;

namespace {

/* The computer's port-A byte as CIA 2 hands it over: NOT the pins, bit 3
 * ATN, bit 4 CLK, bit 5 DATA driven. */
constexpr uint8_t PULL_NONE = 0x00, PULL_CLK = 0x10, PULL_ATN = 0x08;

void computer_writes(uint32_t main_clock, uint8_t pulled)
{
    maincpu_clock = main_clock;
    iec_cpu_write_drive0(static_cast<uint8_t>(~pulled));
}

} // namespace

TEST(SerialBus, AComputerChangeReachesTheDriveFromTheNextInstructionThatStarts)
{
    /* LDX #0 (6-8), then LDA $1800 / STA $0600,X / INX / BNE: the reads
     * start at 8 + 14i.  A change at main clock M is seen by the first read
     * whose instruction starts at M or later. */
    const struct {
        uint32_t clock;
        int first_sample;
    } rows[] = {{64, 4}, {65, 5}, {78, 5}, {79, 6}, {300, 21}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.clock);
        standalone();
        poke(0x0300, {0xa2, 0x00, 0xad, 0x00, 0x18, 0x9d, 0x00, 0x06, 0xe8, 0xd0, 0xf7, 0x4c, 0x0b, 0x03});
        computer_writes(0, PULL_NONE);
        computer_writes(r.clock, PULL_CLK);
        run(4000);
        int first = -1;
        for (int i = 0; i < 256 && first < 0; i++)
            if (unit8()->ram[0x0600 + i] & 0x04)
                first = i;
        EXPECT_EQ(first, r.first_sample);
    }
}

TEST(SerialBus, ADriveChangeReachesTheComputerOnceItsStoreHasStarted)
{
    /* LDA #$1A, STA $1802, LDA #$08, STA $1800 (CLK pulled; starts at 14). */
    for (uint32_t clock : {14u, 15u}) {
        standalone();
        drive[0].enable = 1;
        poke(0x0300, {0xa9, 0x1a, 0x8d, 0x02, 0x18, 0xa9, 0x08, 0x8d, 0x00, 0x18, 0x4c, 0x0a, 0x03});
        computer_writes(0, PULL_NONE);
        maincpu_clock = clock;
        EXPECT_EQ(iec_cpu_read() & 0x40, clock == 14 ? 0x40 : 0) << "CLK at main clock " << clock;
        drive[0].enable = 0;
    }
}

TEST(SerialBus, TheAtnGateAndTheUnitBit)
{
    standalone();
    poke(0x0300, {0x4c, 0x00, 0x03});
    run(10); /* the drive's reset */
    drive[1].type = DRIVE_TYPE_1541;
    via1d_reset(&drive_units[1]);
    uint8_t *bus = iec_get_bus_state();
    via1d_store(unit8(), 0x1802, 0x1a);
    via1d_store(unit8(), 0x1800, 0x00);
    computer_writes(10, PULL_NONE);
    EXPECT_EQ(via1d_read(unit8(), 0x1800), 0x00);
    /* ATN pulled: the gate pulls DATA before the DOS does anything. */
    computer_writes(11, PULL_ATN);
    EXPECT_EQ(bus[7] & 0x80, 0);
    EXPECT_EQ(via1d_read(unit8(), 0x1800), 0x81);
    /* Acknowledged: DATA follows the DOS's own output. */
    via1d_store(unit8(), 0x1800, 0x10);
    EXPECT_EQ(bus[7] & 0x80, 0x80);
    /* ATN released with the acknowledge still set: pulled again. */
    computer_writes(20, PULL_NONE);
    EXPECT_EQ(bus[7] & 0x80, 0);
    via1d_store(unit8(), 0x1800, 0x00);
    EXPECT_EQ(bus[7] & 0x80, 0x80);

    /* Unit 9 reads bit 5 as 1, unit 8 as 0; bit 6 reads 0 on both. */
    via1d_store(&drive_units[1], 0x1802, 0x00);
    via1d_store(unit8(), 0x1802, 0x00);
    EXPECT_EQ(via1d_read(&drive_units[1], 0x1800) & 0x60, 0x20);
    EXPECT_EQ(via1d_read(unit8(), 0x1800) & 0x60, 0x00);
}

TEST(SerialBus, WithoutTrueDrivesTheComputerReadsItsOwnLines)
{
    standalone();
    drive[0].enable = drive[1].enable = 0;
    iec_cpu_write_none(0x30);
    EXPECT_EQ(iec_cpu_read(), 0xc0);
    EXPECT_EQ(parallel_cable_cpu_read(), 0);
}

TEST(SerialBus, The2031TakesNoSerialAtn)
{
    standalone(DRIVE_TYPE_2031);
    run(10);
    uint8_t *bus = iec_get_bus_state();
    uint8_t contribution = bus[0];
    unit8()->via1.ifr = 0;
    computer_writes(20, PULL_ATN);
    EXPECT_EQ(unit8()->via1.ifr, 0);
    EXPECT_EQ(bus[0], contribution);
}

TEST(ParallelCable, BothSidesReadTheAndOfTheCableBytes)
{
    standalone();
    drive[0].enable = drive[1].enable = 1;
    parallel_cable_cpu_write(0xff);
    parallel_cable_drive1_write(0xff, 0);
    parallel_cable_drive0_write(0xff, 0);
    EXPECT_EQ(parallel_cable_cpu_read(), 0xff) << "nobody drives the cable";
    parallel_cable_cpu_write(0x3c);
    EXPECT_EQ(parallel_cable_cpu_read(), 0x3c);
    parallel_cable_drive0_write(0xf0, 0);
    EXPECT_EQ(parallel_cable_cpu_read(), 0x30);
    EXPECT_EQ(parallel_cable_drive_read(0), 0x30);
    drive[0].enable = drive[1].enable = 0;
}
