/* The 1551's TIA and processor-port glue: see tia1551.h. */
#include "drive/tia1551.h"

#include <cstdio>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "drive/drive.h"

namespace {

/* The periodic interrupt is the drive CPU's source 3. */
constexpr int GLUE1551_IRQ_SOURCE = 3;
// The interrupt is held for 50 cycles out of each 100000, leaving 99950 released.
constexpr uint32_t GLUE1551_ACTIVE = 50;
constexpr uint32_t GLUE1551_PERIOD = 100000;

// pra, prb and prc double as the values read back: the evaluate functions overwrite their input
// bits. The port outputs are kept apart, with input bits as 1.
struct tia_state {
    uint8_t ddra, pra, ddrb, prb, ddrc, prc;
    uint8_t port_a_out, port_b_out, port_c_out;
    tia1551_link link;
};

// port_previous is the last effective port byte, from which steps and motor changes are detected.
// A phase of 0 means the next alarm raises the interrupt, 1 that it drops it.
struct glue_state {
    uint8_t port_previous;
    struct alarm irq_alarm;
    char alarm_name[12];
    int phase;
};

tia_state tias[2];
glue_state glues[2];
log_channel tia_log = LOG_NONE;

/* Nothing on the computer side takes the link's outputs. */
void tia_link_changed(int) {}

void evaluate_port_a(tia_state *t)
{
    // Output bits keep the latch and input bits take the link: ddra 0xf0, pra 0xa5 and data_in
    // 0x3c give 0xac.
    t->pra = static_cast<uint8_t>((t->ddra & t->pra) | (~t->ddra & t->link.data_in));
}

// Port B has no input source, so its input bits read 0.
void evaluate_port_b(tia_state *t) { t->prb &= t->ddrb; }

void evaluate_port_c(drive_unit *unit, tia_state *t)
{
    const uint8_t c = static_cast<uint8_t>(~t->ddrc | t->prc);
    t->link.c_out = c & 3;
    // Bit 3 goes out as bit 7 and bit 7 as bit 6, so 0x88 becomes 0xc0. The inputs below undo the
    // same mapping.
    t->link.handshake_out = static_cast<uint8_t>(((c & 0x08) << 4) | ((c & 0x80) >> 1));
    tia_link_changed(unit->index);
    uint8_t input = static_cast<uint8_t>(t->link.c_in & 3);
    input |= static_cast<uint8_t>((t->link.handshake_in & 0x80) >> 4);
    input |= static_cast<uint8_t>((unit->index & 1) << 5);
    if (drive_sync_found(unit->drive))
        input |= 0x40;
    input |= static_cast<uint8_t>((t->link.handshake_in & 0x40) << 1);
    t->prc = static_cast<uint8_t>((t->ddrc & t->prc) | (~t->ddrc & input));
    t->port_c_out = c;
}

void store_port_a(drive_unit *unit, tia_state *t)
{
    t->port_a_out = static_cast<uint8_t>(~t->ddra | t->pra);
    t->link.data_out = t->port_a_out;
    tia_link_changed(unit->index);
    evaluate_port_a(t);
}

/* The processor port, at every access of $00 or $01. */
void evaluate_processor_port(drive_unit *unit)
{
    drive_state *d = unit->drive;
    glue_state *g = &glues[unit->index & 1];
    uint8_t &direction = unit->ram[0];
    uint8_t &data = unit->ram[1];
    const uint8_t b = static_cast<uint8_t>(~direction | data);
    const uint8_t a = g->port_previous;
    // The head moves only while bit 2 is set and bits 0-1 change by one, modulo 4: from 3 to 0
    // steps by +1, from 0 to 3 by -1, and a jump of two does not move it.
    if (((a ^ b) & 3) && (b & 0x04)) {
        if ((a & 3) == ((b + 1) & 3))
            drive_step_head(-1, unit->index);
        else if ((a & 3) == ((b - 1) & 3))
            drive_step_head(1, unit->index);
    }
    // The motor flag's mask is applied to the port byte itself, so the flag must sit at the same
    // bit position as in the port.
    if ((a ^ b) & 0x04)
        d->rotation_flags = (d->rotation_flags & ~DRIVE_ROTATION_MOTOR) | (b & DRIVE_ROTATION_MOTOR);
    // The LED is lit by a low bit 3.
    d->led_status = (b & 0x08) ? 0 : 1;
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    // Input bits in RAM are replaced by the sensed level. This cannot cause a false step later,
    // because input bits count as 1 in b.
    data = static_cast<uint8_t>((direction & data) | (~direction & drive_write_protect_sense(d)));
    g->port_previous = b;
}

void glue_alarm(int32_t offset, void *context)
{
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(context));
    drive_unit *unit = &drive_units[index];
    glue_state *g = &glues[index];
    // Counting from the time the alarm was due, not from when it was served, keeps delays from
    // adding up over the periods.
    const uint32_t now = *unit->clk_ptr - static_cast<uint32_t>(offset);
    if (g->phase == 0) {
        alarm_set(&g->irq_alarm, now + GLUE1551_ACTIVE);
        interrupt_set_irq(&unit->int_status, GLUE1551_IRQ_SOURCE, 1, now);
    } else {
        alarm_set(&g->irq_alarm, now + GLUE1551_PERIOD - GLUE1551_ACTIVE);
        interrupt_set_irq(&unit->int_status, GLUE1551_IRQ_SOURCE, 0, now);
    }
    g->phase ^= 1;
}

} // namespace

void tia1551_init(drive_unit *unit)
{
    tia_state *t = &tias[unit->index & 1];
    *t = tia_state{};
    // Both units share one log channel, opened by the first init.
    if (tia_log == LOG_NONE)
        tia_log = log_channel_open("TIA1551");
}

void tia1551_reset(drive_unit *) {}

// The pointer leads into static storage, so both sides work on the same link and it stays valid
// across a reset.
tia1551_link *tia1551_get_link(int unit) { return &tias[unit & 1].link; }

void tia1551_store(drive_unit *unit, uint16_t address, uint8_t value)
{
    tia_state *t = &tias[unit->index & 1];
    switch (address & 7) {
    case 0: t->pra = value; store_port_a(unit, t); break;
    case 3: t->ddra = value; store_port_a(unit, t); break;
    case 1:
        // Input bits are held as 0 in prb but go out as 1, so a change of direction has to
        // recompute both.
        t->prb = value & t->ddrb;
        t->port_b_out = static_cast<uint8_t>(t->prb | ~t->ddrb);
        break;
    case 4:
        t->ddrb = value;
        t->prb &= value;
        t->port_b_out = static_cast<uint8_t>(t->prb | ~t->ddrb);
        break;
    case 2: t->prc = value; evaluate_port_c(unit, t); break;
    case 5: t->ddrc = value; evaluate_port_c(unit, t); break;
    default: break;
    }
}

uint8_t tia1551_read(drive_unit *unit, uint16_t address)
{
    tia_state *t = &tias[unit->index & 1];
    switch (address & 7) {
    // Inputs are sampled again on each read, so the result follows the link without a prior store.
    case 0: evaluate_port_a(t); return t->pra;
    case 3: evaluate_port_a(t); return t->ddra;
    case 1: evaluate_port_b(t); return t->prb;
    case 4: evaluate_port_b(t); return t->ddrb;
    case 2: evaluate_port_c(unit, t); return t->prc;
    case 5: evaluate_port_c(unit, t); return t->ddrc;
    default: return 0;
    }
}

void glue1551_init(drive_unit *unit)
{
    const int index = unit->index & 1;
    glue_state *g = &glues[index];
    snprintf(g->alarm_name, sizeof g->alarm_name, "GLUE1551D%d", index);
    // The alarm is only set up here; glue1551_reset arms it and so has to come later. The index
    // travels in the context pointer itself.
    alarm_setup(&g->irq_alarm, unit->queue, g->alarm_name, glue_alarm, reinterpret_cast<void *>(static_cast<intptr_t>(index)));
    g->phase = 0;
}

void glue1551_reset(drive_unit *unit)
{
    glue_state *g = &glues[unit->index & 1];
    alarm_cancel(&g->irq_alarm);
    // Other drive types get no periodic interrupt. With phase 0, the first one rises after 99950
    // cycles.
    if (unit->drive->type == DRIVE_TYPE_1551)
        alarm_set(&g->irq_alarm, *unit->clk_ptr + GLUE1551_PERIOD - GLUE1551_ACTIVE);
    g->phase = 0;
}

uint8_t glue1551_read_zero_page(drive_unit *unit, uint16_t address)
{
    address &= 0xff;
    // The port is evaluated before the byte is fetched, so a read of $01 returns the current sense
    // bits.
    if (address < 2)
        evaluate_processor_port(unit);
    return unit->ram[address];
}

void glue1551_store_zero_page(drive_unit *unit, uint16_t address, uint8_t value)
{
    address &= 0xff;
    // The byte must be in RAM first, because the evaluation takes direction and data from there.
    unit->ram[address] = value;
    if (address < 2)
        evaluate_processor_port(unit);
}
