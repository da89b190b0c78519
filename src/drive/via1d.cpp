/* VIA1 of the drives, the bus side.
 *
 * Serial-bus drives (1541, 1541-II, 1571): port B carries DATA, CLK and ATN
 * with the ATN acknowledge gate and the unit-number bit, CA1 takes the ATN
 * edges; port A is the parallel cable on the 1541 and 1541-II and, on the
 * 1571, the track-0 sensor, the side select, the 1/2 MHz switch and the
 * byte-ready signal; CB1 takes the computer's cable strobe.  The 2031: port A
 * is the IEEE-488 data bus, port B the handshake lines with the ATN
 * acknowledge and the talk direction, CA1 the IEEE-488 ATN, CA2 selects the
 * unit switches. */
#include "drive/drive.h"
#include "drive/ieeelines.h"

namespace {

/* The unit's output and contribution bytes in iec_bus_state. */
int output_byte(const drive_unit *unit) { return unit->index == 0 ? 2 : 5; }
// Unit 0 has bytes 0 and 2 and the other unit bytes 3 and 5; byte 1, which via1_read_pb reads for
// both units, is in neither pair.
int contribution_byte(const drive_unit *unit) { return unit->index == 0 ? 0 : 3; }

/* The 2031's handshake outputs from its port B byte. */
void via1_ieee_handshake(drive_unit *unit, via_state *via, uint8_t pb)
{
    // The line state is reduced to 0 or 1 so that it can be compared directly with bit 0 of port
    // B.
    const int atn = ieee_line_atn() ? 1 : 0;
    const bool talking = via->ieee_talk != 0;
    const bool ack_mismatch = (pb & 0x01) != atn;
    // While talking, the drive leaves NRFD and NDAC to the listeners, yet a mismatch between the
    // acknowledge bit and ATN still pulls both. The port bits are active low: listening with ATN 0
    // and pb 0x04 asserts NRFD (bit 1 is 0) and releases NDAC (bit 2 is 1); with ATN 1 the same pb
    // asserts both.
    unit->bus.ieee_nrfd((!talking && !(pb & 0x02)) || ack_mismatch);
    unit->bus.ieee_ndac((!talking && !(pb & 0x04)) || ack_mismatch);
}

void via1_store_pb(drive_unit *unit, via_state *, uint8_t pb, uint8_t old_pb)
{
    // A repeated value has no effect here, so a change of ATN alone has to reach the handshake
    // lines through via1d_set_atn.
    if (pb == old_pb)
        return;
    via1d_update_port_b(unit, pb);
}

void via1_store_pa(drive_unit *unit, via_state *via, uint8_t pa, uint8_t old_pa, int data_register)
{
    drive_state *d = unit->drive;
    switch (d->type) {
    case DRIVE_TYPE_1571:
        // Speed and side are touched only when their own bit flips, so other writes to port A do
        // not disturb them.
        if ((pa ^ old_pa) & 0x20)
            drive_set_1571_speed(pa & 0x20, unit->index);
        if ((pa ^ old_pa) & 0x04)
            drive_set_side((pa >> 2) & 1, unit->index);
        break;
    // A listening 2031 releases the data bus with 0xff whatever port A holds; via1d_update_port_b
    // puts the stored byte out once the drive turns to talking.
    case DRIVE_TYPE_2031: unit->bus.ieee_data(via->ieee_talk ? pa : 0xff); break;
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
        // PCR bits 1-3 equal to 101 are the 6522's CA2 pulse output mode. The cable strobe goes
        // out only in that mode and only for a write through the register that takes part in
        // handshaking.
        if (d->parallel_cable_enabled)
            unit->bus.parallel_write(pa, data_register && (via->reg_file[VIA_PCR] & 0x0e) == 0x0a);
        break;
    default: break;
    }
}

uint8_t via1_read_pa(drive_unit *unit, via_state *via, int handshake)
{
    drive_state *d = unit->drive;
    const uint8_t *reg = via->reg_file;
    uint8_t in;
    if (d->type == DRIVE_TYPE_1571) {
        // The disk is brought up to the present first, since that may change byte_ready, which is
        // sampled next. Bit 7 reads 0 when a byte is ready, and bit 0 reads 0 when the head is on
        // half track 2.
        if (d->rotation_flags == DRIVE_ROTATION_TURNING)
            drive_advance_rotation(d);
        in = static_cast<uint8_t>((d->byte_ready ? 0 : 0x80) | (d->current_half_track != 2 ? 0x01 : 0));
        // Pins set as outputs in DDRA read back the latch, the others the sensed level: in 0x81,
        // DDRA 0x24 and PRA 0x20 give 0xa1.
        return static_cast<uint8_t>((in & ~reg[VIA_DDRA]) | (reg[VIA_PRA] & reg[VIA_DDRA]));
    }
    if (d->type == DRIVE_TYPE_2031) {
        in = via->ieee_talk ? 0xff : ieee_data_bus();
        return static_cast<uint8_t>((in & ~reg[VIA_DDRA]) | (reg[VIA_PRA] & reg[VIA_DDRA]));
    }
    // The cable's value is returned as it comes, without merging in DDRA here.
    if (d->parallel_cable_enabled)
        return parallel_cable_drive_read(handshake && (reg[VIA_PCR] & 0x0e) == 0x0a);
    return static_cast<uint8_t>(reg[VIA_PRA] | ~reg[VIA_DDRA]);
}

uint8_t via1_read_pb(drive_unit *unit, via_state *via)
{
    // The mask 0x1a keeps the unit's own output bits 1, 3 and 4, and the XOR inverts the inputs in
    // bits 0, 2 and 7. The unit index lands in bit 5: for unit 1 with PRB 0, a bus byte of 0x85
    // reads as 0x20 and a bus byte of 0 as 0xa5.
    if (via->bus_block)
        return static_cast<uint8_t>((((via->reg_file[VIA_PRB] & 0x1a) | via->bus_block[1]) ^ 0x85) | (unit->index << 5));
    if (unit->drive->type == DRIVE_TYPE_2031) {
        uint8_t in = 0xff;
        // The direction decides which lines are visible: a talker watches the listeners' NRFD and
        // NDAC, a listener the talker's EOI and DAV. An asserted line reads as 0.
        if (via->ieee_talk) {
            if (ieee_line_nrfd())
                in &= static_cast<uint8_t>(~0x02);
            if (ieee_line_ndac())
                in &= static_cast<uint8_t>(~0x04);
        } else {
            if (ieee_line_eoi())
                in &= static_cast<uint8_t>(~0x08);
            if (ieee_line_dav())
                in &= static_cast<uint8_t>(~0x40);
        }
        // ATN has the opposite sense to the lines above: bit 7 is 0 while ATN is not asserted.
        if (!ieee_line_atn())
            in &= 0x7f;
        // With CA2 low the unit switches show in bits 0 and 1: unit 0 reads 00 there and unit 1
        // reads 01.
        if (via->ca2_state == 0) {
            in &= static_cast<uint8_t>(~0x02);
            if (unit->index == 0)
                in &= static_cast<uint8_t>(~0x01);
        }
        return in;
    }
    uint8_t input = unit->bus.serial_read();
    return static_cast<uint8_t>((((via->reg_file[VIA_PRB] & 0x1a) | input) ^ 0x85) | (unit->index << 5));
}

void via1_reset(drive_unit *unit, via_state *via)
{
    unit->bus.ieee_ndac(0);
    unit->bus.ieee_nrfd(0);
    unit->bus.ieee_dav(0);
    unit->bus.ieee_eoi(0);
    unit->bus.ieee_data(0xff);
    via->ieee_talk = 1;
    // The pointer is fetched even for a 2031, because its two bytes in the shared state must be
    // set to 0xff before the pointer is dropped. A null bus_block then steers via1_read_pb and
    // via1d_update_port_b away from the serial bus.
    via->bus_block = iec_get_bus_state();
    if (unit->drive->type == DRIVE_TYPE_2031) {
        via->bus_block[output_byte(unit)] = 0xff;
        via->bus_block[contribution_byte(unit)] = 0xff;
        via->bus_block = nullptr;
    }
}

void via1_restore_ports(drive_unit *unit, via_state *via)
{
    drive_state *d = unit->drive;
    const uint8_t *reg = via->reg_file;
    uint8_t pa = static_cast<uint8_t>(reg[VIA_PRA] | ~reg[VIA_DDRA]);
    // This must be set before via1d_update_port_b runs below, as that function picks the bus by
    // it.
    via->bus_block = d->type == DRIVE_TYPE_2031 ? nullptr : iec_get_bus_state();
    if (d->type == DRIVE_TYPE_1571) {
        drive_set_1571_speed(pa & 0x20, unit->index);
        drive_set_side((pa >> 2) & 1, unit->index);
    } else if (d->type == DRIVE_TYPE_2031) {
        // The direction is still the one held before the restore; via1d_update_port_b sends the
        // data again once bit 4 of port B has settled it.
        unit->bus.ieee_data(via->ieee_talk ? pa : 0xff);
    } else if ((d->type == DRIVE_TYPE_1541 || d->type == DRIVE_TYPE_1541II) && d->parallel_cable_enabled) {
        // The zero keeps the restore from sending a strobe to the computer.
        unit->bus.parallel_write(pa, 0);
    }
    // old_pa has to be in place before the port B update, which puts it on the IEEE-488 bus when
    // the drive talks.
    via->old_pa = pa;
    uint8_t pb = static_cast<uint8_t>(reg[VIA_PRB] | ~reg[VIA_DDRB]);
    via1d_update_port_b(unit, pb);
    via->old_pb = pb;
}

// The empty slots mean that PCR changes trigger no action of their own here; the port A code looks
// up the PCR in reg_file when it needs the CA2 mode.
const via_wiring via1_wiring = {
    via1_store_pa, via1_store_pb, via1_read_pa, via1_read_pb, nullptr, via1_reset, via1_restore_ports, nullptr,
};

} // namespace

void via1d_update_port_b(drive_unit *unit, uint8_t pb)
{
    via_state *via = &unit->via1;
    if (via->bus_block) {
        /* The serial-bus write, straight to the bus: DATA is also pulled
         * while the acknowledge bit equals the computer's ATN bit, without
         * the DOS. */
        iec_drive_lines_write(unit->index, static_cast<uint8_t>(~pb), 0);
        return;
    }
    if (unit->drive->type == DRIVE_TYPE_2031) {
        // The direction is settled first because the data, EOI, DAV and handshake outputs below
        // all depend on it. The stored value is 0 or 0x10, so test it for nonzero and not for 1.
        via->ieee_talk = pb & 0x10;
        unit->bus.ieee_data(via->ieee_talk ? via->old_pa : 0xff);
        unit->bus.ieee_eoi(via->ieee_talk && !(pb & 0x08));
        unit->bus.ieee_dav(via->ieee_talk && !(pb & 0x40));
        via1_ieee_handshake(unit, via, pb);
        return;
    }
    unit->bus.serial_write(static_cast<uint8_t>(~pb));
}

void via1d_set_atn(drive_unit *unit, int level)
{
    if (unit->drive->type != DRIVE_TYPE_2031)
        return;
    // The handshake is worked out from ieee_line_atn() and not from level, so the line itself must
    // already have its new state when this is called. The last port B byte is reused because the
    // DOS has written nothing new.
    via_signal(&unit->via1, VIA_SIG_CA1, level ? 1 : 0);
    via1_ieee_handshake(unit, &unit->via1, unit->via1.old_pb);
}

void via1d_setup(drive_unit *unit) { via_setup(&unit->via1, unit, &via1_wiring, 0, "Drive%dVia1", "VIA1D%d"); }
void via1d_init(drive_unit *unit) { via_init(&unit->via1); }
void via1d_reset(drive_unit *unit) { via_reset(&unit->via1); }
uint8_t via1d_read(drive_unit *unit, uint16_t address) { return via_read(&unit->via1, address); }
void via1d_store(drive_unit *unit, uint16_t address, uint8_t value) { via_store(&unit->via1, address, value); }
uint8_t via1d_peek(drive_unit *unit, uint16_t address) { return via_peek(&unit->via1, address); }

void via1d_signal(drive_unit *unit, int line, int edge)
{
    // An edge that arrives while the VIA has no wiring is dropped.
    if (unit->via1.wiring)
        via_signal(&unit->via1, line, edge);
}

int via1d_snapshot_write_module(drive_unit *unit, snapshot *s) { return via_snapshot_write_module(&unit->via1, s); }
int via1d_snapshot_read_module(drive_unit *unit, snapshot *s) { return via_snapshot_read_module(&unit->via1, s); }
int via1d_snapshot_get(drive_unit *unit, snapshot *s, via_snapshot_state *state)
{
    return via_snapshot_get(&unit->via1, s, state);
}
void via1d_snapshot_apply(drive_unit *unit, const via_snapshot_state *state)
{
    via_snapshot_apply(&unit->via1, state);
}
