/* The disk under the head: bits per cycle in each speed zone, the byte
 * under the head and byte ready, SYNC, the write-protect sense with its
 * disk-change windows, writing, and the CPU's view of byte ready through
 * the overflow flag. */
#include <gtest/gtest.h>

#include <cstring>

#include "drive_harness.h"

using namespace drive_harness;

namespace {

class Rotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        standalone();
        give_surface(2);
        d = state8();
        for (uint32_t i = 0; i < d->track_size; i++)
            d->track_data[i] = static_cast<uint8_t>(0x10 + (i & 0x3f));
        d->rotation_flags = DRIVE_ROTATION_TURNING;
        d->read_mode = 1;
        d->gcr_valid = 1;
        start(1000);
    }

    void start(uint32_t clock)
    {
        drive_clk[0] = clock;
        d->rotation_clk = clock;
        d->head_offset = 0;
        d->bit_count = d->bit_fraction = 0;
        d->byte_ready = 0;
    }
    void advance_to(uint32_t clock)
    {
        drive_clk[0] = clock;
        drive_advance_rotation(d);
    }

    drive_state *d;
};

} // namespace

TEST_F(Rotation, EachZoneMovesOneBytePerItsBitRate)
{
    /* Cycles without a whole byte, and with one. */
    const struct {
        int zone;
        uint32_t short_of_byte, byte;
    } zones[] = {{0, 31, 32}, {1, 29, 30}, {2, 28, 29}, {3, 26, 27}};
    for (const auto &z : zones) {
        SCOPED_TRACE(z.zone);
        drive_select_zone(d, z.zone);
        start(1000);
        advance_to(1000 + z.short_of_byte);
        EXPECT_EQ(d->head_offset, 0u);
        EXPECT_EQ(d->byte_ready, 0);
        advance_to(1000 + z.byte);
        EXPECT_EQ(d->head_offset, 1u);
        EXPECT_EQ(d->byte_ready, 1);
        EXPECT_EQ(d->read_byte, d->track_data[1]);
    }
}

TEST_F(Rotation, TheRateDoesNotDependOnHowOftenTheDriveLooks)
{
    /* 100000 cycles in zone 3: 30769 bits, 3846 bytes. */
    drive_select_zone(d, 3);
    start(0);
    advance_to(100000);
    const uint32_t once = d->head_offset;
    EXPECT_EQ(once, 3846u);
    start(0);
    for (uint32_t c = 3; c <= 100000; c += 3)
        advance_to(c);
    advance_to(100000);
    EXPECT_EQ(d->head_offset, once);
}

TEST_F(Rotation, ReadingWrapsAtTheEndOfTheTrack)
{
    drive_select_zone(d, 3);
    start(0);
    d->head_offset = d->track_size - 1;
    advance_to(27);
    EXPECT_EQ(d->head_offset, 0u);
    EXPECT_EQ(d->read_byte, d->track_data[0]);
}

TEST_F(Rotation, SyncIsARunOfOnesAcrossByteBoundaries)
{
    uint8_t *t = d->track_data;
    const struct {
        uint8_t before, at, after;
        uint32_t bits_seen;
        int sync; /* 0: SYNC, 128: none */
    } cases[] = {
        {0xff, 0xff, 0x55, 0, 0},   {0x57, 0xff, 0x55, 0, 0},   {0x55, 0xff, 0x55, 7, 128},
        {0xfe, 0xff, 0xff, 1, 128}, {0xfe, 0xff, 0xff, 2, 0},   {0xff, 0xfe, 0xff, 7, 128},
    };
    for (const auto &c : cases) {
        t[99] = c.before;
        t[100] = c.at;
        t[101] = c.after;
        d->head_offset = 100;
        d->bits_seen = c.bits_seen;
        EXPECT_EQ(drive_sync_found(d), c.sync) << std::hex << int(c.before) << " " << int(c.at) << " " << int(c.after)
                                               << " bits " << c.bits_seen;
    }
    /* Writing heads and drives inside the attach window see none. */
    t[99] = 0xff;
    d->read_mode = 0;
    EXPECT_EQ(drive_sync_found(d), 128);
    d->read_mode = 1;
    d->attach_clk = 5;
    EXPECT_EQ(drive_sync_found(d), 128);
}

TEST_F(Rotation, WriteProtectSenseTellsADiskChange)
{
    /* Detached at 100, attached again at 200, writable. */
    d->detach_clk = 100;
    d->attach_clk = d->reattach_clk = 200;
    d->wp_flip_pending = 1;
    d->read_only = 0;
    const struct {
        uint32_t clock;
        int sense;
    } readings[] = {{100 + 599999, 0x10}, {100 + 600000, 0},       {200 + 1199999, 0}, {200 + 1200000, 0x10},
                    {200 + 1799999, 0x10}, {200 + 1800000, 0}, {200 + 1800001, 0x10}, {200 + 1800002, 0x10}};
    for (const auto &r : readings) {
        drive_clk[0] = r.clock;
        EXPECT_EQ(drive_write_protect_sense(d), r.sense) << "clock " << r.clock;
    }
    /* A read-only disk reads 1 once more, then 0 for good; no disk reads 0. */
    d->wp_flip_pending = 1;
    d->read_only = 1;
    EXPECT_EQ(drive_write_protect_sense(d), 0x10);
    EXPECT_EQ(drive_write_protect_sense(d), 0);
    d->gcr_valid = 0;
    EXPECT_EQ(drive_write_protect_sense(d), 0);
}

TEST_F(Rotation, WriteModeFillsTheTrackWithTheLatchedByte)
{
    drive_select_zone(d, 0); /* one byte every 32 cycles */
    start(0);
    d->read_mode = 0;
    d->write_byte = 0xaa;
    d->head_offset = 10;
    advance_to(100 * 32);
    EXPECT_EQ(d->head_offset, 110u);
    EXPECT_EQ(d->track_dirty, 1);
    for (uint32_t i = 10; i < 110; i++)
        ASSERT_EQ(d->track_data[i], 0xaa) << i;
    EXPECT_NE(d->track_data[110], 0xaa);
}

TEST_F(Rotation, AModeChangeWaitsForTheNextWholeByte)
{
    drive_select_zone(d, 0);
    start(0);
    d->write_byte = 0x77;
    drive_set_pcr(0x02, d); /* byte ready on, writing asked */
    d->mode_change_pending = 1;
    advance_to(32 * 3);
    /* One byte more passes reading, then two are written. */
    EXPECT_EQ(d->read_mode, 0);
    EXPECT_EQ(d->track_data[0], 0x10);
    EXPECT_EQ(d->track_data[1], 0x77);
    EXPECT_EQ(d->track_data[2], 0x77);
    EXPECT_EQ(d->track_data[3], 0x13);
    EXPECT_EQ(d->head_offset, 3u);
}

TEST_F(Rotation, BvcSeesByteReadyAndClvClearsIt)
{
    /* VIA2: motor on, byte ready and reading; then CLV, BVC *, LDA $1C01,
     * STA $10, and the V flag pushed by PHP to $11. */
    poke(0x0300, {0xa9, 0x6f, 0x8d, 0x02, 0x1c, 0xa9, 0x04, 0x8d, 0x00, 0x1c, 0xa9, 0xee, 0x8d, 0x0c, 0x1c, 0xb8,
                  0x50, 0xfe, 0xad, 0x01, 0x1c, 0x85, 0x10, 0x08, 0x68, 0x85, 0x11, 0xb8, 0x4c, 0x1c, 0x03});
    d->rotation_flags = 0;
    drive_select_zone(d, 3);
    run(200);
    EXPECT_EQ(unit8()->regs.pc, 0x031cu);
    const uint8_t got = unit8()->ram[0x10];
    EXPECT_TRUE(got == d->track_data[d->head_offset] || got == d->track_data[d->head_offset - 1])
        << "the byte that came: " << int(got);
    EXPECT_NE(unit8()->ram[0x11] & 0x40, 0) << "V was set by byte ready";
    EXPECT_EQ(d->byte_ready, 0) << "CLV consumed it";
}

TEST_F(Rotation, Via2StepsTheHeadSelectsTheZoneAndSwitchesTheMotorAndLed)
{
    drive_unit *u = unit8();
    drive_clk[0] = 50;
    via2d_reset(u);
    via2d_store(u, 0x1c02, 0x6f);
    drive_seek_half_track(36, d);
    auto port_b = [&](uint8_t value) { via2d_store(u, 0x1c00, value); };
    /* Phases 1, 2, 3, 0 with the motor on: one half-track inwards each. */
    port_b(0x04);
    for (uint8_t phase : {1, 2, 3, 0})
        port_b(static_cast<uint8_t>(0x04 | phase));
    EXPECT_EQ(d->current_half_track, 40);
    for (uint8_t phase : {3, 2})
        port_b(static_cast<uint8_t>(0x04 | phase));
    EXPECT_EQ(d->current_half_track, 38);
    /* A jump of two phases, or a change with the motor off, stays put; the
     * phase is remembered for the next step. */
    port_b(0x04);
    EXPECT_EQ(d->current_half_track, 38);
    port_b(0x03);
    EXPECT_EQ(d->current_half_track, 38);
    port_b(0x04 | 0x02); /* from 3 to 2: outwards */
    EXPECT_EQ(d->current_half_track, 37);

    port_b(0x04 | 0x08 | 0x40 | 0x02);
    EXPECT_EQ(d->led_status, 1);
    EXPECT_EQ(drive_current_zone(d), 2);
    EXPECT_TRUE(d->rotation_flags & DRIVE_ROTATION_MOTOR);
    port_b(0x02);
    EXPECT_EQ(d->led_status, 0);
    EXPECT_FALSE(d->rotation_flags & DRIVE_ROTATION_MOTOR);
}

TEST_F(Rotation, Via2PcrChoosesByteReadyAndTheHeadMode)
{
    drive_unit *u = unit8();
    drive_clk[0] = 50;
    via2d_reset(u);
    d->rotation_flags = 0;
    d->mode_change_pending = 0;
    via2d_store(u, 0x1c0c, 0xee); /* CA2 and CB2 high by hand */
    EXPECT_EQ(d->rotation_flags & DRIVE_ROTATION_BYTE_READY, DRIVE_ROTATION_BYTE_READY);
    EXPECT_EQ(d->read_mode_asked, 0x20);
    EXPECT_EQ(d->mode_change_pending, 1);
    d->mode_change_pending = 0;
    via2d_store(u, 0x1c0c, 0xee);
    EXPECT_EQ(d->mode_change_pending, 0) << "the same value twice does nothing";
    via2d_store(u, 0x1c0c, 0xce); /* CB2 low: writing */
    EXPECT_EQ(d->read_mode_asked, 0);
    EXPECT_EQ(d->mode_change_pending, 1);
    EXPECT_NE(d->read_mode, 0) << "the switch waits for the next whole byte";
}

TEST_F(Rotation, Via2ReadsZeroWhileAFreshDiskSettles)
{
    drive_unit *u = unit8();
    drive_clk[0] = 10;
    via2d_reset(u);
    d->read_byte = 0x5a;
    d->attach_clk = 1000;
    drive_clk[0] = 1000 + 1799999;
    EXPECT_EQ(via2d_read(u, 0x1c01), 0);
    drive_clk[0] = 1000 + 1800000;
    via2d_read(u, 0x1c01);
    EXPECT_EQ(d->attach_clk, 0u);
}
