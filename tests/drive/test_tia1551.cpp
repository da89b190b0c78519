/* The 1551's TIA and processor-port glue: the link bytes of the three
 * ports, the unit and SYNC bits of port C, the stepper, motor and LED of
 * the processor port, and the periodic interrupt. */
#include <gtest/gtest.h>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "drive/tia1551.h"
#include "drive_harness.h"

using namespace drive_harness;

namespace {

class Tia1551 : public testing::Test {
protected:
    void SetUp() override
    {
        standalone(DRIVE_TYPE_1551);
        give_surface(36);
        tia1551_init(unit8());
    }
    void store(int reg, uint8_t value) { tia1551_store(unit8(), static_cast<uint16_t>(0x4000 + reg), value); }
    uint8_t read(int reg) { return tia1551_read(unit8(), static_cast<uint16_t>(0x4000 + reg)); }
    tia1551_link *link() { return tia1551_get_link(0); }
};

} // namespace

TEST_F(Tia1551, LinkBytesOfThePorts)
{
    // Register 3 sets the direction of port A: with $FF every bit is an output and the stored byte
    // reaches data_out, with $00 the port reads data_in.
    store(3, 0xff);
    store(0, 0x5a);
    EXPECT_EQ(link()->data_out, 0x5a);
    store(3, 0x00);
    link()->data_in = 0xc3;
    EXPECT_EQ(read(0), 0xc3) << "input bits read the computer's byte";

    store(5, 0xff);
    // $88 sets bits 7 and 3, which come out as the top two bits of handshake_out; bits 0 and 1 go
    // to c_out instead, so $03 leaves the handshake byte at 0.
    store(2, 0x88);
    EXPECT_EQ(link()->handshake_out, 0xc0);
    store(2, 0x03);
    EXPECT_EQ(link()->c_out, 3);
    EXPECT_EQ(link()->handshake_out, 0x00);

    store(4, 0x0f);
    store(1, 0xff);
    EXPECT_EQ(read(1), 0x0f) << "port B keeps only its output bits";
    EXPECT_EQ(read(6), 0x00);
}

TEST_F(Tia1551, PortCReadsTheUnitAndSync)
{
    store(5, 0x00);
    EXPECT_EQ(read(2) & 0x20, 0x00) << "unit 8";
    unit8()->index = 1;
    EXPECT_EQ(read(2) & 0x20, 0x20) << "unit 9";
    unit8()->index = 0;
    /* An empty surface: no SYNC under the head; a track of $FF: SYNC. */
    EXPECT_EQ(read(2) & 0x40, 0x40);
    // SYNC is active low: bit 6 reads 1 without it and drops to 0 over the run of 1 bits.
    memset(state8()->track_data, 0xff, state8()->track_size);
    EXPECT_EQ(read(2) & 0x40, 0x00);
}

TEST_F(Tia1551, ProcessorPortStepsTheHeadSwitchesTheMotorAndTheLed)
{
    // The low four bits become outputs: bits 0 and 1 are the stepper phase, bit 2 the motor, and
    // bit 3 lights the LED when clear.
    drivecpu_store(unit8(), 0x0000, 0x0f);
    drivecpu_store(unit8(), 0x0001, 0x04);
    EXPECT_EQ(state8()->rotation_flags & DRIVE_ROTATION_MOTOR, DRIVE_ROTATION_MOTOR);
    EXPECT_EQ(state8()->led_status, 1);
    drivecpu_store(unit8(), 0x0001, 0x05);
    EXPECT_EQ(state8()->current_half_track, 37) << "phase 0 to 1: one half-track in";
    drivecpu_store(unit8(), 0x0001, 0x04);
    EXPECT_EQ(state8()->current_half_track, 36) << "and back";
    // $08 clears the motor bit but keeps phase 0, so the next store is a phase change that would
    // step to 37 if the motor ran.
    drivecpu_store(unit8(), 0x0001, 0x08);
    drivecpu_store(unit8(), 0x0001, 0x09);
    EXPECT_EQ(state8()->current_half_track, 36) << "without the motor nothing moves";
    EXPECT_EQ(state8()->led_status, 0);
    EXPECT_EQ(drivecpu_read(unit8(), 0x0001) & 0xef, 0x09) << "output bits read back; bit 4 is the write protect";
}

TEST_F(Tia1551, PeriodicInterruptFiftyCyclesInAHundredThousand)
{
    // The reset clock is the base of the period: the line rises at 1000 + 99950 = 100950, falls at
    // 101000 and rises again 100000 after the first time.
    drive_clk[0] = 1000;
    glue1551_reset(unit8());
    auto line = [] { return (unit8()->int_status.requests[3] & INTERRUPT_REQUEST_IRQ) != 0; };
    for (uint32_t c : {100949u, 100950u, 100999u, 101000u, 200949u, 200950u}) {
        drive_clk[0] = c;
        // The line changes only in alarms, so those due by this clock must run before it is
        // sampled.
        alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
        const bool on = (c >= 100950 && c < 101000) || c >= 200950;
        EXPECT_EQ(line(), on) << "clock " << c;
    }
}
