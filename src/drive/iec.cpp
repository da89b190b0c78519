/* The serial bus and the parallel cable between the computer's CIA 2 and
 * the true drives: the line bytes of both sides, the wired-AND bus, the
 * catch-up of the drive CPUs before every access the drives could observe,
 * and the ATN edges. */
#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/maincpu.h"
#include "drive/drive.h"

uint8_t iec_bus_state[IEC_BUS_STATE_SIZE];

namespace {

/* The menu's kind of the IEEE-488 interface cartridge. */
constexpr int IEC_CARTRIDGE_IEEE488 = -11;

uint8_t iec_last_atn = 0x10;
int iec_write_handler;
uint8_t cable_cpu = 0xff, cable_drive[2] = {0xff, 0xff};

bool any_enabled(void) { return drive[0].enable || drive[1].enable; }

void run_enabled_drives(void)
{
    for (int i = 0; i < 2; i++) {
        if (drive[i].enable)
            drivecpu_execute(&drive_units[i], maincpu_clock);
    }
}

uint8_t cpu_lines(uint8_t value)
{
    return static_cast<uint8_t>(((value << 2) & 0xc0) | ((value << 1) & 0x10));
}

/* Bus and input bytes from the three contributions; only CLK and DATA are
 * lines of the bus. */
void update_bus(void)
{
    uint8_t *b = iec_bus_state;
    b[7] = static_cast<uint8_t>(b[6] & b[0] & b[3] & 0xc0);
    uint8_t input = static_cast<uint8_t>(((b[7] >> 4) & 0x04) | (b[7] >> 7) | ((b[6] & 0x10) << 3));
    b[1] = input;
    b[4] = input;
}

/* A unit's contribution from its port-B output and the computer's ATN:
 * DATA passes the acknowledge gate, the 1581's or the VIA drives'. */
void set_contribution(int unit, bool gate_1581)
{
    uint8_t *b = iec_bus_state;
    const uint8_t p = b[unit == 0 ? 2 : 5];
    const uint8_t atn = b[6] & 0x10;
    uint8_t gate;
    if (gate_1581)
        gate = ((p & 0x10) | atn) ? 1 : 0;
    else
        gate = (p & 0x10) == atn ? 1 : 0;
    b[unit == 0 ? 0 : 3] = static_cast<uint8_t>(((p << 3) & 0x40) | ((((p >> 1) & 1) & gate) << 7));
}

void recompute_contribution(int unit) { set_contribution(unit, drive[unit].type == DRIVE_TYPE_1581); }

/* The computer's ATN reached a unit: an edge on its VIA1 CA1 (pulled:
 * rising), a FLAG edge of a 1581's CIA; a 2031 is not on this bus. */
void signal_atn(int unit, uint8_t atn)
{
    switch (drive[unit].type) {
    case DRIVE_TYPE_2031: break;
    case DRIVE_TYPE_1581:
        if (!atn)
            cia1581_set_flag(&drive_units[unit]);
        break;
    default: via1d_signal(&drive_units[unit], VIA_SIG_CA1, atn ? 0 : 1); break;
    }
}

void cpu_write(uint8_t value, bool unit8, bool unit9)
{
    if (unit8)
        drivecpu_execute(&drive_units[0], maincpu_clock);
    if (unit9)
        drivecpu_execute(&drive_units[1], maincpu_clock);
    iec_bus_state[6] = cpu_lines(value);
    uint8_t atn = iec_bus_state[6] & 0x10;
    if (atn != iec_last_atn) {
        iec_last_atn = atn;
        if (unit8)
            signal_atn(0, atn);
        if (unit9)
            signal_atn(1, atn);
    }
    if (unit8 && drive[0].type != DRIVE_TYPE_2031)
        recompute_contribution(0);
    if (unit9 && drive[1].type != DRIVE_TYPE_2031)
        recompute_contribution(1);
    update_bus();
}

} // namespace

uint8_t iec_drive_lines_write(int unit, uint8_t port_b, int gate_1581)
{
    uint8_t *b = iec_bus_state;
    b[unit == 0 ? 2 : 5] = port_b;
    set_contribution(unit, gate_1581 != 0);
    update_bus();
    return b[unit == 0 ? 1 : 4];
}

void iec_setup(void)
{
    for (uint8_t &b : iec_bus_state)
        b = 0xff;
    iec_bus_state[1] = 0x85;
}

uint8_t *iec_get_bus_state(void) { return iec_bus_state; }
void iec_update_bus(void) { update_bus(); }

int iec_choose_write_handler(void)
{
    iec_write_handler = (drive[0].enable ? 1 : 0) | (drive[1].enable ? 2 : 0);
    return iec_write_handler;
}

int iec_present_buses(void) { return mem_cartridge_type == IEC_CARTRIDGE_IEEE488 ? 3 : 1; }

void iec_cpu_write_none(uint8_t byte) { iec_bus_state[8] = byte; }
void iec_cpu_write_drive0(uint8_t byte) { cpu_write(byte, true, false); }
void iec_cpu_write_drive1(uint8_t byte) { cpu_write(byte, false, true); }
void iec_cpu_write_both(uint8_t byte) { cpu_write(byte, true, true); }

uint8_t iec_cpu_read(void)
{
    if (!any_enabled())
        return static_cast<uint8_t>(((iec_bus_state[8] >> 4) & 3) * 64);
    run_enabled_drives();
    return iec_bus_state[7];
}

void iec_cpu_restore(uint8_t byte)
{
    iec_bus_state[6] = cpu_lines(byte);
    iec_last_atn = iec_bus_state[6] & 0x10;
}

uint8_t iec_drive0_write(uint8_t port_b) { return iec_drive_lines_write(0, port_b, 0); }
uint8_t iec_drive1_write(uint8_t port_b) { return iec_drive_lines_write(1, port_b, 0); }
uint8_t iec_drive0_read(void) { return iec_bus_state[1]; }
uint8_t iec_drive1_read(void) { return iec_bus_state[4]; }
void iec_fast_serial_out(uint8_t) {}

/* ------------------------------------------------------------------------ */
/* The parallel cable */

void parallel_cable_cpu_write(uint8_t byte)
{
    if (!any_enabled())
        return;
    run_enabled_drives();
    cable_cpu = byte;
}

void parallel_cable_cpu_pulse(void)
{
    if (!any_enabled())
        return;
    run_enabled_drives();
    via1d_signal(&drive_units[0], VIA_SIG_CB1, 0);
    via1d_signal(&drive_units[1], VIA_SIG_CB1, 0);
}

uint8_t parallel_cable_cpu_read(void)
{
    if (!any_enabled())
        return 0;
    run_enabled_drives();
    return static_cast<uint8_t>(cable_cpu & cable_drive[0] & cable_drive[1]);
}

void parallel_cable_cpu_restore(uint8_t byte) { cable_cpu = byte; }

void parallel_cable_drive0_write(uint8_t byte, int handshake)
{
    if (handshake)
        cia2_set_flag();
    cable_drive[0] = byte;
}

void parallel_cable_drive1_write(uint8_t byte, int handshake)
{
    if (handshake)
        cia2_set_flag();
    cable_drive[1] = byte;
}

uint8_t parallel_cable_drive_read(int handshake)
{
    if (handshake)
        cia2_set_flag();
    return static_cast<uint8_t>(cable_cpu & cable_drive[0] & cable_drive[1]);
}
