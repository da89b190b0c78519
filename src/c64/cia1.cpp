/* CIA 1 at $DC00: keyboard matrix, joysticks, light pen, datasette FLAG and
 * the IRQ line. */
#include "c64/cia.h"

#include "c64/ciacore.h"
#include "c64/keyboard.h"
#include "c64/maincpu.h"
#include "core/overflow_guard.h"
#include "dos/joystick.h"
#include "video/vicii/vicii.h"

// Binds the shared CIA core to one static chip context and supplies what differs for this chip:
// how ports are read from keys and joysticks, and where interrupts go. Register accesses and timer
// events enter through thin wrappers into the core, which calls back through the hook table when
// pins change, a port is read or the interrupt line moves. The port hooks work from the pin levels
// the core keeps in old_pa and old_pb, so those must be current before a matrix scan.
constexpr int CIA1_IRQ_SOURCE = 2;

static struct cia_context cia1_context;

static void cia1_set_line(int value, uint32_t clock)
{
    interrupt_set_irq(&maincpu_interrupt_state, CIA1_IRQ_SOURCE, value, clock);
}

static void cia1_reload_line(int value)
{
    interrupt_reload_irq(&maincpu_interrupt_state, CIA1_IRQ_SOURCE, value ? INTERRUPT_REQUEST_IRQ : 0);
}

static void cia1_port_a_changed(struct cia_context *, uint8_t) {}

static void cia1_port_b_changed(struct cia_context *cia, uint8_t pins)
{
    // The core updates old_pb only after this hook returns, so the XOR still sees the previous
    // level. Either edge of bit 4 latches the pen.
    if ((pins ^ cia->old_pb) & 0x10)
        vicii_latch_light_pen(maincpu_clock);
}

/* Port A as the keyboard pulls it: the columns whose port B lines are low
 * (driven low, or pulled by joystick 2) clear the rows of their pressed keys;
 * joystick 2 pulls port A lines 0-4. */
static uint8_t cia1_read_port_a(struct cia_context *cia)
{
    uint8_t joy = joystick_port_bits(2);
    int v = cia->old_pa;
    int lines = cia->old_pb & ~joy;
    for (int c = 0; c < 8; c++) {
        if (!(lines & (1 << c)))
            v &= ~keyboard_columns[c];
    }
    return static_cast<uint8_t>(v & ~joy);
}

/* Port B, the other way round: rows whose port A lines are low clear the
 * columns of their pressed keys (input lines only); joystick 1 pulls port B
 * lines 0-4. */
static uint8_t cia1_read_port_b(struct cia_context *cia)
{
    uint8_t joy = joystick_port_bits(1);
    int ddrb = cia->regs[CIA_DDRB];
    // Only input lines start high here, so pressed keys cannot clear an output bit. With DDRB 0,
    // old_pa 0xfe, no joystick and keyboard_rows[0] equal to 0x04, only row 0 is scanned and the
    // result is 0xfb.
    int v = ~ddrb;
    int lines = cia->old_pa & ~joy;
    for (int r = 0; r < 8; r++) {
        if (!(lines & (1 << r)))
            v &= ~keyboard_rows[r];
    }
    // The three extra rows are selected by low bits of attach_byte instead of port A lines, and
    // take part only while attach_word is nonzero.
    if (cia->attach_word) {
        for (int j = 0; j < 3; j++) {
            if (!(cia->attach_byte & (1 << j)))
                v &= ~keyboard_rows[8 + j];
        }
    }
    return static_cast<uint8_t>(((cia->regs[CIA_PRB] & ddrb) | v) & ~joy);
}

static void cia1_restore_ports(struct cia_context *cia)
{
    // Runs after a snapshot has loaded the port registers. It sets the pin levels directly instead
    // of going through the change hooks, so restoring cannot latch the light pen.
    cia->old_pa = static_cast<uint8_t>(cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]);
    cia->old_pb = static_cast<uint8_t>(cia->regs[CIA_PRB] | ~cia->regs[CIA_DDRB]);
}

static const struct cia_hooks cia1_hooks = {
    "CIA1",
    "CIA1_TA",
    "CIA1_TB",
    "CIA1_TOD",
    1,
    cia1_set_line,
    cia1_reload_line,
    cia1_port_a_changed,
    cia1_port_b_changed,
    nullptr,
    cia1_read_port_a,
    cia1_read_port_b,
    cia1_read_port_b,
    nullptr,
    cia1_restore_ports,
    cia1_reset,
};

void cia1_init(void)
{
    ciacore_init(&cia1_context, &cia1_hooks);
    // The core stores absolute clock values, which must be shifted whenever the main clock is
    // wound back.
    overflow_guard_add_callback(&maincpu_overflow_guard, cia1_clk_overflow_callback, nullptr);
}

void cia1_reset(void) { ciacore_reset(&cia1_context); }
void cia1_store(uint16_t address, uint8_t value) { ciacore_store(&cia1_context, address, value); }
int cia1_read(uint16_t address) { return ciacore_read(&cia1_context, address); }
int cia1_peek(uint16_t address) { return ciacore_peek(&cia1_context, address); }
void cia1_set_flag(void) { ciacore_set_flag(&cia1_context); }
void cia1_set_sdr(uint8_t value) { ciacore_set_sdr(&cia1_context, value); }
void cia1_ta_underflow(int32_t offset) { ciacore_ta_underflow(&cia1_context, offset); }
void cia1_tb_underflow(int32_t offset) { ciacore_tb_underflow(&cia1_context, offset); }
void cia1_tod_tick(int32_t offset) { ciacore_tod_tick(&cia1_context, offset); }
void cia1_check_interrupt(uint32_t clock) { ciacore_check_interrupt(&cia1_context, clock); }
void cia1_clk_overflow_callback(uint32_t amount, void *) { ciacore_clk_overflow(&cia1_context, amount); }
int cia1_snapshot_write(struct snapshot *snapshot) { return ciacore_snapshot_write(&cia1_context, snapshot); }
int cia1_snapshot_read(struct snapshot *snapshot) { return ciacore_snapshot_read(&cia1_context, snapshot); }
int cia1_snapshot_get(struct snapshot *snapshot, struct cia_snapshot_state *state)
{
    return ciacore_snapshot_get(&cia1_context, snapshot, state);
}
void cia1_snapshot_apply(const struct cia_snapshot_state *state) { ciacore_snapshot_apply(&cia1_context, state); }
// Neither the core's set-up nor its reset touches attach_word or attach_byte, so these settings
// survive both.
void cia1_set_extra_rows_enabled(int flag) { cia1_context.attach_word = flag; }
void cia1_set_extra_rows_mask(uint8_t mask) { cia1_context.attach_byte = mask; }
