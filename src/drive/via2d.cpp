/* VIA2 of the drives, the disk controller: port A is the GCR data port
 * between the DOS and the head; port B drives the stepper (bits 0-1), the
 * spindle motor (2), the LED (3) and the speed zone (5-6) and senses write
 * protection (4) and SYNC (7); in PCR, CA2 switches the byte-ready signal
 * and CB2 selects reading or writing. */
#include "drive/drive.h"

namespace {

// Both windows count drive clock cycles during which via2_read_pa answers with a zero disk byte;
// at 1 MHz they last about 1.8 and 1.2 seconds.
constexpr uint32_t VIA2_ATTACH_WINDOW = 1799999;
constexpr uint32_t VIA2_REATTACH_WINDOW = 1199999;

void via2_store_pb(drive_unit *unit, via_state *, uint8_t pb, uint8_t old_pb)
{
    drive_state *d = unit->drive;
    const uint8_t changed = pb ^ old_pb;
    d->led_status = (pb >> 3) & 1;
    // The head moves only if the motor bit is set in the new value. The two stepper bits count
    // modulo 4: going from 3 to 0 matches (0 - 1) & 3 and steps by +1, going from 0 to 3 steps by
    // -1. A jump of two, such as 0 to 2, matches neither test and leaves the head where it is.
    if ((changed & 0x03) && (pb & 0x04)) {
        if ((old_pb & 3) == ((pb + 1) & 3))
            drive_step_head(-1, unit->index);
        else if ((old_pb & 3) == ((pb - 1) & 3))
            drive_step_head(1, unit->index);
    }
    if (changed & 0x60)
        drive_select_zone(d, (pb >> 5) & 3);
    // The flag is copied straight out of pb, so DRIVE_ROTATION_MOTOR must have the same bit value
    // as the motor bit of the port.
    if (changed & 0x04)
        d->rotation_flags = (d->rotation_flags & ~DRIVE_ROTATION_MOTOR) | (pb & DRIVE_ROTATION_MOTOR);
}

void via2_store_pa(drive_unit *unit, via_state *, uint8_t pa, uint8_t, int)
{
    drive_state *d = unit->drive;
    // The rotation catches up before write_byte is replaced, so the time up to this store is still
    // handled with the previous byte.
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    d->write_byte = pa;
}

uint8_t via2_read_pa(drive_unit *unit, via_state *via, int)
{
    drive_state *d = unit->drive;
    const uint32_t c = *unit->clk_ptr;
    // A stamp of 0 means that no window is running. The attach window goes before the reattach
    // window, and this read does not advance the disk while either stamp is set.
    if (d->attach_clk) {
        // The unsigned difference stays correct when the clock wraps past zero between the stamp
        // and this read.
        if (c - d->attach_clk <= VIA2_ATTACH_WINDOW)
            d->read_byte = 0;
        else
            d->attach_clk = 0;
    } else if (d->reattach_clk) {
        if (c - d->reattach_clk <= VIA2_REATTACH_WINDOW)
            d->read_byte = 0;
        else
            d->reattach_clk = 0;
    } else if (d->rotation_flags == DRIVE_ROTATION_TURNING) {
        drive_advance_rotation(d);
    }
    const uint8_t *reg = via->reg_file;
    uint8_t value = static_cast<uint8_t>((d->read_byte & ~reg[VIA_DDRA]) | (reg[VIA_PRA] & reg[VIA_DDRA]));
    // On the 1571 reading the data port uses up the byte-ready signal, which via1_read_pa shows in
    // bit 7 of VIA1's port A.
    if (d->type == DRIVE_TYPE_1571)
        d->byte_ready = 0;
    return value;
}

// Unlike port A, the sensed value is passed on without merging in the latch and DDRB here.
uint8_t via2_read_pb(drive_unit *unit, via_state *) { return drive_read_sync_wp(unit->drive); }

void via2_store_pcr(drive_unit *unit, via_state *via, uint8_t pcr, uint8_t old_pcr)
{
    if (pcr == old_pcr)
        return;
    drive_state *d = unit->drive;
    int m = pcr;
    // Bits 2 and 3 both set put CA2 under manual control, where bit 1 is its level; in the other
    // modes the line is taken as high. The next test does the same for CB2 with bits 6, 7 and 5.
    // So a PCR of 0x00 is passed on as 0x22, while 0xcc stays as it is with both lines low.
    if ((pcr & 0x0c) != 0x0c)
        m |= 0x02;
    if ((pcr & 0xc0) != 0xc0)
        m |= 0x20;
    drive_set_pcr(m, d);
    // Only a flip of bit 5, the level of CB2, counts as a switch between reading and writing.
    if ((pcr ^ old_pcr) & 0x20) {
        if (d->rotation_flags == DRIVE_ROTATION_TURNING)
            drive_advance_rotation(d);
        d->mode_change_pending = 1;
    }
    (void)via;
}

void via2_reset(drive_unit *unit, via_state *)
{
    unit->drive->led_status = 1;
    drive_report_status();
}

void via2_restore_ports(drive_unit *unit, via_state *via)
{
    drive_state *d = unit->drive;
    const uint8_t *reg = via->reg_file;
    via->old_pa = static_cast<uint8_t>(reg[VIA_PRA] | ~reg[VIA_DDRA]);
    uint8_t pb = static_cast<uint8_t>(reg[VIA_PRB] | ~reg[VIA_DDRB]);
    d->led_status = (pb >> 3) & 1;
    // Zone and motor are set without comparing, since no earlier port value applies after a
    // restore.
    drive_select_zone(d, (pb >> 5) & 3);
    d->rotation_flags = (d->rotation_flags & ~DRIVE_ROTATION_MOTOR) | (pb & DRIVE_ROTATION_MOTOR);
    // The stepper bits are only recorded and no step is made; the next via2_store_pb measures its
    // movement from this value.
    via->old_pb = pb;
}

void via2_restore_pcr(drive_unit *unit, via_state *via) { drive_set_pcr(via->reg_file[VIA_PCR], unit->drive); }

const via_wiring via2_wiring = {
    via2_store_pa, via2_store_pb, via2_read_pa, via2_read_pb, via2_store_pcr, via2_reset, via2_restore_ports,
    via2_restore_pcr,
};

} // namespace

void via2d_setup(drive_unit *unit) { via_setup(&unit->via2, unit, &via2_wiring, 1, "Drive%dVia2", "VIA2D%d"); }
void via2d_init(drive_unit *unit) { via_init(&unit->via2); }
void via2d_reset(drive_unit *unit) { via_reset(&unit->via2); }
uint8_t via2d_read(drive_unit *unit, uint16_t address) { return via_read(&unit->via2, address); }
void via2d_store(drive_unit *unit, uint16_t address, uint8_t value) { via_store(&unit->via2, address, value); }
uint8_t via2d_peek(drive_unit *unit, uint16_t address) { return via_peek(&unit->via2, address); }

void via2d_signal(drive_unit *unit, int line, int edge)
{
    // As with VIA1, an edge is ignored while there is no wiring.
    if (unit->via2.wiring)
        via_signal(&unit->via2, line, edge);
}

int via2d_snapshot_write_module(drive_unit *unit, snapshot *s) { return via_snapshot_write_module(&unit->via2, s); }
int via2d_snapshot_read_module(drive_unit *unit, snapshot *s) { return via_snapshot_read_module(&unit->via2, s); }
int via2d_snapshot_get(drive_unit *unit, snapshot *s, via_snapshot_state *state)
{
    return via_snapshot_get(&unit->via2, s, state);
}
void via2d_snapshot_apply(drive_unit *unit, const via_snapshot_state *state)
{
    via_snapshot_apply(&unit->via2, state);
}
