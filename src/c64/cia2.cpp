/* CIA 2 at $DD00: VIC-II bank, serial bus, user port (parallel cable,
 * printer) and the NMI line. */
#include "c64/cia.h"

#include "c64/ciacore.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/overflow_guard.h"
#include "drive/drive.h"
#include "peripherals/printer/printer.h"

// Connects the shared CIA core to the machine's bank selection, serial bus, parallel cable,
// printer and NMI input. Pin changes travel outwards through the port hooks, while port reads
// first bring an attached drive up to the present where its answer matters. Two general-purpose
// context fields carry chip-specific state: attach_word holds the serial bus pointer and
// attach_byte the selected VIC-II bank. Reset and snapshot restore set the outside devices
// explicitly, because the core's reset does not call the port hooks.
constexpr int CIA2_NMI_SOURCE = 3;

static struct cia_context cia2_context;

/* Indexed by iec_choose_write_handler. */
static void (*const cia2_iec_write_handlers[4])(uint8_t) = {
    iec_cpu_write_none,
    iec_cpu_write_drive0,
    iec_cpu_write_drive1,
    iec_cpu_write_both,
};

static bool cia2_cable_enabled(void) { return drive[0].parallel_cable_enabled || drive[1].parallel_cable_enabled; }

static const uint8_t *cia2_bus(const struct cia_context *cia)
{
    // attach_word is an integer field, so the pointer stored at init and reset is cast back here.
    // It must be set before port A is read.
    return reinterpret_cast<const uint8_t *>(cia->attach_word);
}

static void cia2_set_line(int value, uint32_t clock) { set_nmi(&maincpu_interrupt_state, CIA2_NMI_SOURCE, value, clock); }

static void cia2_reload_line(int value)
{
    interrupt_reload_nmi(&maincpu_interrupt_state, CIA2_NMI_SOURCE, value ? INTERRUPT_REQUEST_NMI : 0, maincpu_clock);
}

static void cia2_port_a_changed(struct cia_context *cia, uint8_t pins)
{
    // The bank lines are inverted: pins 0xff give bank 0 and pins 0xfc give bank 3. Comparing with
    // attach_byte avoids selecting the same bank again when only serial lines moved.
    int bank = ~pins & 3;
    if (bank != cia->attach_byte) {
        cia->attach_byte = bank;
        mem_select_vic_bank(bank);
    }
    // The mask keeps the index inside the four-entry table. The handlers take the inverted pins,
    // so a 1 there stands for a line at 0 on the port.
    cia2_iec_write_handlers[iec_choose_write_handler() & 3](static_cast<uint8_t>(~pins));
    printer_userport_strobe(pins & 4);
}

static void cia2_port_b_changed(struct cia_context *, uint8_t pins)
{
    if (cia2_cable_enabled())
        parallel_cable_cpu_write(pins);
}

static void cia2_prb_written(struct cia_context *cia)
{
    // The core calls this for every write to PRB, even one that leaves the pins unchanged, because
    // the handshake pulse belongs to the write and not to the level. Writes to DDRB do not come
    // here. old_pb already holds the new pins.
    if (cia2_cable_enabled())
        parallel_cable_cpu_pulse();
    printer_userport_latch_data(cia->old_pb);
}

/* Bits 6 and 7 are CLK in and DATA in: the wired bus with a true-emulated
 * drive (run up to now first), else what the computer drives itself. */
static uint8_t cia2_read_port_a(struct cia_context *cia)
{
    // Bits 6 and 7 are masked off so that they come from the bus alone.
    uint8_t low = static_cast<uint8_t>((cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]) & 0x3f);
    if (drive[0].enable || drive[1].enable) {
        if (drive[0].enable)
            drivecpu_execute(&drive_units[0], maincpu_clock);
        if (drive[1].enable)
            drivecpu_execute(&drive_units[1], maincpu_clock);
        return static_cast<uint8_t>(low | cia2_bus(cia)[7]);
    }
    // Bits 4 and 5 of the bus byte move up to bits 6 and 7, so 0x10 reads back as 0x40.
    return static_cast<uint8_t>(low | (cia2_bus(cia)[8] & 0x30) << 2);
}

static uint8_t cia2_peek_port_b(struct cia_context *cia)
{
    // Without a cable the input lines read 1. With DDRB 0x0f, PRB 0x05 and 0xa3 on the cable, the
    // result is 0xa5. No pulse is sent, which lets the core use this for peeks.
    uint8_t b = cia2_cable_enabled() ? parallel_cable_cpu_read() : 0xff;
    return static_cast<uint8_t>((b & ~cia->regs[CIA_DDRB]) | (cia->regs[CIA_PRB] & cia->regs[CIA_DDRB]));
}

static uint8_t cia2_read_port_b(struct cia_context *cia)
{
    // The byte is taken before the pulse goes out, so whatever the drive does in response cannot
    // change the value returned.
    uint8_t v = cia2_peek_port_b(cia);
    if (cia2_cable_enabled())
        parallel_cable_cpu_pulse();
    printer_userport_latch_data(cia->old_pb);
    return v;
}

/* A handshake from a drive on the cable must reach FLAG before the read. */
static void cia2_before_icr_read(struct cia_context *)
{
    for (int unit = 0; unit < 2; unit++) {
        if (drive[unit].parallel_cable_enabled)
            drivecpu_execute(&drive_units[unit], maincpu_clock);
    }
}

static void cia2_restore_ports(struct cia_context *cia)
{
    // Recomputes the pins from the loaded registers and hands them to each device. The bank is
    // selected without comparing, since attach_byte still holds the value from the reset before
    // the restore.
    uint8_t pa = static_cast<uint8_t>(cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]);
    uint8_t pb = static_cast<uint8_t>(cia->regs[CIA_PRB] | ~cia->regs[CIA_DDRB]);
    cia->attach_byte = ~pa & 3;
    mem_select_vic_bank(cia->attach_byte);
    iec_cpu_restore(static_cast<uint8_t>(~pa));
    cia->old_pa = pa;
    parallel_cable_cpu_restore(pb);
    printer_userport_latch_data(pb);
    cia->old_pb = pb;
}

static const struct cia_hooks cia2_hooks = {
    "CIA2",
    "CIA2_TA",
    "CIA2_TB",
    "CIA2_TOD",
    0,
    cia2_set_line,
    cia2_reload_line,
    cia2_port_a_changed,
    cia2_port_b_changed,
    cia2_prb_written,
    cia2_read_port_a,
    cia2_read_port_b,
    cia2_peek_port_b,
    cia2_before_icr_read,
    cia2_restore_ports,
    cia2_reset,
};

void cia2_init(void)
{
    ciacore_init(&cia2_context, &cia2_hooks);
    overflow_guard_add_callback(&maincpu_overflow_guard, cia2_clk_overflow_callback, nullptr);
    /* Fetched again at every reset; set here too so that no access can find
     * it missing. */
    cia2_context.attach_word = reinterpret_cast<intptr_t>(iec_get_bus_state());
}

void cia2_reset(void)
{
    // The core clears the registers without reporting pin changes, so the strobe, printer data and
    // bank are set here to match pins of 0xff, which mean bank 0. Snapshot restore also resets
    // through this function, by way of the hook table.
    ciacore_reset(&cia2_context);
    cia2_context.old_pa = 0xff;
    cia2_context.old_pb = 0xff;
    printer_userport_strobe(1);
    printer_userport_latch_data(0xff);
    cia2_context.attach_word = reinterpret_cast<intptr_t>(iec_get_bus_state());
    cia2_context.attach_byte = 0;
    mem_select_vic_bank(0);
}

void cia2_store(uint16_t address, uint8_t value) { ciacore_store(&cia2_context, address, value); }
int cia2_read(uint16_t address) { return ciacore_read(&cia2_context, address); }
int cia2_peek(uint16_t address) { return ciacore_peek(&cia2_context, address); }
void cia2_set_flag(void) { ciacore_set_flag(&cia2_context); }
void cia2_set_sdr(uint8_t value) { ciacore_set_sdr(&cia2_context, value); }
void cia2_ta_underflow(int32_t offset) { ciacore_ta_underflow(&cia2_context, offset); }
void cia2_tb_underflow(int32_t offset) { ciacore_tb_underflow(&cia2_context, offset); }
void cia2_tod_tick(int32_t offset) { ciacore_tod_tick(&cia2_context, offset); }
void cia2_check_interrupt(uint32_t clock) { ciacore_check_interrupt(&cia2_context, clock); }
void cia2_clk_overflow_callback(uint32_t amount, void *) { ciacore_clk_overflow(&cia2_context, amount); }
int cia2_snapshot_write(struct snapshot *snapshot) { return ciacore_snapshot_write(&cia2_context, snapshot); }
int cia2_snapshot_read(struct snapshot *snapshot) { return ciacore_snapshot_read(&cia2_context, snapshot); }
int cia2_snapshot_get(struct snapshot *snapshot, struct cia_snapshot_state *state)
{
    return ciacore_snapshot_get(&cia2_context, snapshot, state);
}
void cia2_snapshot_apply(const struct cia_snapshot_state *state) { ciacore_snapshot_apply(&cia2_context, state); }

void cia2_userport_set_flag_line(int level)
{
    // Only the low level matters; a return to high is ignored because FLAG reacts to the falling
    // side.
    if (level == 0)
        cia2_set_flag();
}
