/* Kernal serial traps and the virtual device table.
 *
 * The Kernal sends the bus commands under ATN through its LISTEN and SECOND
 * routines (the byte in $95): LISTEN $2x or TALK $4x picks the unit, then a
 * secondary byte $6x (DATA), $Ex (CLOSE) or $Fx (OPEN) picks the channel.
 * The name of an OPEN is collected byte by byte and handed to the device at
 * UNLISTEN, so the device sees it whole.  Bytes read are fetched one ahead
 * per channel, so that end of file arrives together with the last byte. */
#include "peripherals/serial.h"

#include <cstdlib>
#include <cstring>

#include "c64/cpu6502.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/traps.h"
#include "core/log.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/printer/printer.h"

namespace {

constexpr int STATUS_TIMEOUT_READ = 0x02;
constexpr int STATUS_EOF = 0x40;
constexpr int STATUS_NOT_PRESENT = 0x80;
constexpr int STATUS_NOT_PRESENT_SEND = 0x83;

constexpr uint16_t KERNAL_STATUS = 0x90;
constexpr uint16_t KERNAL_BSOUR = 0x95; /* the byte sent under ATN or as data */

// Indexed by the low four bits of device_byte, so the index is 0 to 15 whatever byte the bus
// sends.
serial_unit units[SERIAL_MAX_UNITS];

// Both paths share these two bytes. The low four bits pick the unit and the channel, the high four
// the kind of command: $28 is LISTEN for unit 8, $F2 is OPEN for channel 2.
uint8_t device_byte;    /* last LISTEN or TALK */
uint8_t secondary_byte; /* last DATA, CLOSE or OPEN */

// One buffer serves all units, so only one name can be under collection at a time. It holds at
// most 255 bytes, which leaves room for the closing NUL.
uint8_t name_buffer[256];
int name_length;

const kernal_trap *trap_list;
bool traps_installed;
uint16_t receive_address;

void (*eof_hook)(void);
void (*attention_hook)(uint8_t byte);

log_channel serial_log = LOG_NONE;

/* Typed placeholders that stand for serial_dummy_func in the records. */
int dummy_get(vdrive *, uint8_t *, unsigned int) { return serial_dummy_func(); }
int dummy_put(vdrive *, uint8_t, unsigned int) { return serial_dummy_func(); }
int dummy_open(vdrive *, const char *, int, unsigned int) { return serial_dummy_func(); }
int dummy_close(vdrive *, unsigned int) { return serial_dummy_func(); }

/* The serial path hands a vdrive only to units 8-15. */
vdrive *serial_vdrive(unsigned int unit) { return (unit & 8) ? attach_get_vdrive(unit) : nullptr; }

// ORs instead of storing, so bits raised by earlier bytes stay: $40 already there and a new $02
// give $42.
void or_status(int status) { mem_store(KERNAL_STATUS, static_cast<uint8_t>(mem_read(KERNAL_STATUS) | status)); }

void clear_flags(uint8_t flags) { maincpu_regs.p = static_cast<uint8_t>(maincpu_regs.p & ~flags); }

/* Whether a true drive serves the unit, so the IEEE path must keep off. */
bool true_drive_active(unsigned int unit)
{
    // Only units 8 and 9 are looked up in the drive table, as its entries 0 and 1.
    if (unit == 8 || unit == 9)
        return drive[unit - 8].enable != 0;
    return false;
}

/* The DATA step shared by both paths: opens a channel without a name and
 * hands it the collected bytes as data. */
int open_without_name(serial_unit *p, vdrive *vd, unsigned int channel)
{
    // The channel counts as open whatever open_channel answers, unlike in open_with_name.
    p->channel_open[channel] = SERIAL_CHANNEL_OPEN;
    int status = p->open_channel(vd, nullptr, 0, channel);
    for (int i = 0; i < name_length; i++)
        p->put_byte(vd, name_buffer[i], channel);
    // Without this the next name would be appended to the bytes just handed over.
    name_length = 0;
    return status;
}

/* The OPEN step shared by both paths. */
int open_with_name(serial_unit *p, vdrive *vd, unsigned int channel)
{
    // attention_byte sets OPENING on $Fx, so that is the usual state here. CLOSED is met, for
    // instance, when UNLISTEN comes again after a failed open: there is nothing left to do.
    if (p->channel_open[channel] == SERIAL_CHANNEL_CLOSED)
        return 0;
    if (p->channel_open[channel] == SERIAL_CHANNEL_OPEN) {
        log_warn(serial_log, "Bogus close?");
        p->close_channel(vd, channel);
    }
    p->channel_open[channel] = SERIAL_CHANNEL_OPEN;
    // name_length is at most 255 here, so the NUL still lands inside the 256 bytes.
    name_buffer[name_length] = 0;
    int status = p->open_channel(vd, reinterpret_cast<const char *>(name_buffer), name_length, channel);
    name_length = 0;
    // Any status but 0 counts as a failed open. The channel is marked closed and the device told
    // to close it, so a later reset passes it over; the caller gets the status of the open, not of
    // the close.
    if (status != 0) {
        p->channel_open[channel] = SERIAL_CHANNEL_CLOSED;
        p->close_channel(vd, channel);
        log_err(serial_log, "Cannot open file. Status $%02x.", static_cast<unsigned>(status));
    }
    return status;
}

/* Appends one name byte; bytes beyond 255 are dropped. */
void collect_name_byte(uint8_t byte)
{
    if (name_length <= 254)
        name_buffer[name_length++] = byte;
}

/* The CLOSE step shared by both paths. */
int close_step(serial_unit *p, vdrive *vd, unsigned int channel)
{
    // The device is called even when the channel was not open, and the channel counts as closed
    // whatever it answers.
    p->channel_open[channel] = SERIAL_CHANNEL_CLOSED;
    return p->close_channel(vd, channel);
}

/* A data byte for the selected channel, shared by both paths: a name byte
 * while an OPEN collects its name, else the device's; the Kernal status. */
int send_step(uint8_t byte, vdrive *(*lookup)(unsigned int))
{
    unsigned int unit = device_byte & 0x0f;
    unsigned int channel = secondary_byte & 0x0f;
    serial_unit *p = &units[unit];
    // Tested before the channel state, so no name is collected for a unit that is not in use.
    if (!p->in_use)
        return STATUS_NOT_PRESENT_SEND;
    // Name bytes are answered with 0 at once. The device first hears of them at UNLISTEN, so an
    // open error cannot show up earlier.
    if (p->channel_open[channel] == SERIAL_CHANNEL_OPENING) {
        collect_name_byte(byte);
        return 0;
    }
    return p->put_byte(lookup(unit), byte, channel);
}

/* Whether an UNLISTEN ends an OPEN or a command-channel transfer, so that
 * the collected name or command goes to the device now. */
bool unlisten_completes(uint8_t byte)
{
    // $3F is UNLISTEN. After $F2 or $6F it completes the transfer; after $62 it does not, because
    // send_step has already passed those bytes to the device.
    return byte == 0x3f && ((secondary_byte & 0xf0) == 0xf0 || (secondary_byte & 0x0f) == 0x0f);
}

/* The attention byte decoding shared by both paths (listen steps 3). */
int attention_byte(uint8_t byte, int (*command)(void), vdrive *(*lookup)(unsigned int), bool *ran)
{
    int status = 0;
    *ran = false;
    // UNLISTEN $3F and UNTALK $5F have high parts $30 and $50, so they reach the default branch
    // and change nothing here.
    switch (byte & 0xf0) {
    case 0x20:
    case 0x40:
        device_byte = byte;
        break;
    case 0x60:
    case 0xe0:
        // Must be stored before command runs, which takes no arguments and reads both shared
        // bytes.
        secondary_byte = byte;
        status = command();
        *ran = true;
        break;
    // OPEN only prepares the channel, as its name has yet to arrive. The command runs later, when
    // unlisten_completes sees $3F while secondary_byte still holds $Fx.
    case 0xf0: {
        secondary_byte = byte;
        unsigned int unit = device_byte & 0x0f;
        unsigned int channel = secondary_byte & 0x0f;
        serial_unit *p = &units[unit];
        if (p->channel_open[channel] == SERIAL_CHANNEL_OPEN)
            p->close_channel(lookup(unit), channel);
        // From here send_step collects bytes as a name instead of passing them to the device.
        p->channel_open[channel] = SERIAL_CHANNEL_OPENING;
        break;
    }
    default:
        break;
    }
    return status;
}

// Unlike serial_vdrive this asks for a record for every unit, 0-7 included.
vdrive *parallel_vdrive(unsigned int unit) { return attach_get_vdrive(unit); }

/* Whether traps were taken away. */
bool remove_traps(void)
{
    // The result is true only when traps were really in place, so a second call in a row has no
    // effect.
    if (!traps_installed || !trap_list)
        return false;
    for (const kernal_trap *t = trap_list; t->handler; t++)
        traps_remove(t);
    traps_installed = false;
    return true;
}

} // namespace

int serial_dummy_func(void) { return STATUS_NOT_PRESENT; }

int serial_enable_traps(void)
{
    // Keeps a repeated call from adding the same traps twice, and does nothing before serial_setup
    // has given a table.
    if (traps_installed || !trap_list)
        return 0;
    for (const kernal_trap *t = trap_list; t->handler; t++)
        traps_add(t);
    traps_installed = true;
    return 0;
}

int serial_disable_traps(void)
{
    // The printer code is told only when this call took the traps away, not on repeated calls.
    if (remove_traps())
        printer_serial_traps_taken_away();
    return 0;
}

int serial_traps_taken_away(void) { return trap_list && !traps_installed ? 1 : 0; }

int serial_setup(const kernal_trap *trap_table, uint16_t receive_location)
{
    serial_log = log_channel_open("Serial");
    receive_address = receive_location;
    // Has to come before trap_list changes, because it walks the old table to remove the old
    // traps. The printer code is not told, as the traps come back at once.
    remove_traps();
    trap_list = trap_table;
    serial_enable_traps();
    // With the placeholders in place, a call to a unit nobody registered gets $80 rather than
    // going through a null pointer.
    for (serial_unit &p : units) {
        p.get_byte = dummy_get;
        p.put_byte = dummy_put;
        p.open_channel = dummy_open;
        p.close_channel = dummy_close;
        p.flush_command = nullptr;
        p.in_use = 0;
    }
    // Comes after the loop, which would clear in_use again for a unit registered earlier.
    return printer_serial_attach_enabled() < 0 ? -1 : 0;
}

int serial_register_unit(unsigned int unit, const char *name, serial_get_byte_func get_byte,
                         serial_put_byte_func put_byte, serial_open_func open_channel,
                         serial_close_func close_channel, serial_flush_func flush_command)
{
    if (unit >= SERIAL_MAX_UNITS)
        return 1;
    serial_unit *p = &units[unit];
    p->get_byte = get_byte;
    p->put_byte = put_byte;
    p->open_channel = open_channel;
    p->close_channel = close_channel;
    p->flush_command = flush_command;
    p->in_use = 1;
    // The record owns its copy of the name, so the old one is freed on replacement. On a first
    // registration it is null, which free accepts.
    free(p->name);
    p->name = name ? strdup(name) : nullptr;
    // Bytes read ahead from a former device must not reach readers of the new one. Channels are
    // only marked closed; no close function is called.
    for (int i = 0; i < SERIAL_MAX_CHANNELS; i++) {
        p->ahead_valid[i] = 0;
        p->prev_valid[i] = 0;
        p->channel_open[i] = SERIAL_CHANNEL_CLOSED;
    }
    return 0;
}

int serial_unregister_unit(unsigned int unit)
{
    if (unit >= SERIAL_MAX_UNITS) {
        log_err(serial_log, "Illegal device number %d.", static_cast<int>(unit));
        return -1;
    }
    // Only the flag changes: the functions and the name stay in the record until the next
    // registration. An empty unit is logged, yet still answered with 0.
    if (units[unit].in_use)
        units[unit].in_use = 0;
    else
        log_err(serial_log, "Attempting to remove empty device #%d.", static_cast<int>(unit));
    return 0;
}

serial_unit *serial_get_unit(unsigned int unit) { return unit < SERIAL_MAX_UNITS ? &units[unit] : nullptr; }

void serial_reset(void)
{
    for (unsigned int unit = 0; unit < SERIAL_MAX_UNITS; unit++) {
        serial_unit *p = &units[unit];
        if (!p->in_use)
            continue;
        for (unsigned int channel = 0; channel < SERIAL_MAX_CHANNELS; channel++) {
            // Catches channels still collecting a name too, since OPENING also differs from
            // CLOSED.
            if (p->channel_open[channel] != SERIAL_CHANNEL_CLOSED) {
                p->channel_open[channel] = SERIAL_CHANNEL_CLOSED;
                p->close_channel(serial_vdrive(unit), channel);
            }
        }
    }
}

void serial_discard_read_ahead(unsigned int unit, unsigned int secondary)
{
    if (unit >= SERIAL_MAX_UNITS || secondary >= SERIAL_MAX_CHANNELS)
        return;
    // The bytes themselves stay, but with both flags clear the next receive has to ask the device
    // again.
    units[unit].ahead_valid[secondary] = 0;
    units[unit].prev_valid[secondary] = 0;
}

void serial_set_eof_hook(void (*func)(void)) { eof_hook = func; }
void serial_set_attention_hook(void (*func)(uint8_t byte)) { attention_hook = func; }

int serial_trap_command(void)
{
    unsigned int unit = device_byte & 0x0f;
    unsigned int channel = secondary_byte & 0x0f;
    serial_unit *p = &units[unit];
    vdrive *vd = serial_vdrive(unit);
    int status = 0;

    // OPEN and CLOSE make a byte read ahead stale. A $6x secondary keeps it: the device has
    // already given that byte up, so dropping it would lose it when a program comes back to the
    // channel.
    if ((secondary_byte & 0xf0) != 0x60)
        p->ahead_valid[channel] = 0;

    switch (secondary_byte & 0xf0) {
    case 0xe0:
        status = close_step(p, vd, channel);
        break;
    case 0xf0:
        status = open_with_name(p, vd, channel);
        break;
    case 0x60:
        // Opens only a channel on which $Fx was seen and no UNLISTEN followed. ParallelCommand
        // tests for CLOSED instead.
        if (p->channel_open[channel] == SERIAL_CHANNEL_OPENING)
            status = open_without_name(p, vd, channel);
        break;
    default:
        log_err(serial_log, "Unknown command %02X.", static_cast<unsigned>(secondary_byte));
        break;
    }
    // CLOSE does not flush, and a device may leave the function null.
    int kind = secondary_byte & 0xf0;
    if ((kind == 0xf0 || kind == 0x60) && p->flush_command)
        p->flush_command(vd, channel);

    clear_flags(CPU6502_FLAG_I);
    return status;
}

void serial_listen_trap(void)
{
    uint8_t byte = static_cast<uint8_t>(mem_read(KERNAL_BSOUR));

    // For example $28, $F2, the name bytes and then $3F: the last one gets here and opens channel
    // 2 of unit 8 with the whole name.
    if (unlisten_completes(byte)) {
        unsigned int unit = device_byte & 0x0f;
        unsigned int channel = secondary_byte & 0x0f;
        or_status(serial_trap_command());
        // serial_trap_command keeps the byte read ahead after $6F, but a command just sent may
        // change what channel 15 answers, so the byte is dropped here.
        units[unit].ahead_valid[channel] = 0;
    } else {
        bool ran;
        int status = attention_byte(byte, serial_trap_command, serial_vdrive, &ran);
        if (ran)
            or_status(status);
    }

    // Tested after decoding, so a LISTEN or TALK to an absent unit reports $80 at once.
    if (!units[device_byte & 0x0f].in_use)
        or_status(STATUS_NOT_PRESENT);

    // A clear carry means no error to callers of Kernal routines; bus errors show in $90 instead.
    clear_flags(CPU6502_FLAG_C | CPU6502_FLAG_I);
    if (attention_hook)
        attention_hook(byte);
}

void serial_send_byte_trap(void)
{
    int status = send_step(static_cast<uint8_t>(mem_read(KERNAL_BSOUR)), serial_vdrive);
    if (status != 0)
        or_status(status);
    clear_flags(CPU6502_FLAG_C | CPU6502_FLAG_I);
}

// Delivers the byte read ahead, then fetches the next one to learn whether more follow. With a
// device that answers 0 for $41, 0 for $42 and then $40, the first call delivers $41 and keeps
// $42; the second delivers $42 and raises $40 with it.
void serial_receive_byte_trap(void)
{
    unsigned int unit = device_byte & 0x0f;
    unsigned int channel = secondary_byte & 0x0f;
    serial_unit *p = &units[unit];
    vdrive *vd = serial_vdrive(unit);
    int status = 0;

    if (!p->ahead_valid[channel])
        status = p->get_byte(vd, &p->ahead_byte[channel], channel);

    uint8_t byte = p->ahead_byte[channel];
    p->ahead_valid[channel] = 0;

    // After a failed first fetch the device is not asked again, and its status goes out with the
    // byte.
    if (status == 0) {
        status = p->get_byte(vd, &p->ahead_byte[channel], channel);
        if (status == 0)
            p->ahead_valid[channel] = 1;
    }
    if (status != 0)
        or_status(status);

    mem_store(receive_address, byte);
    // n and z take the byte itself and are kept apart from p, so clear_flags does not touch them.
    maincpu_regs.a = byte;
    maincpu_regs.n = byte;
    maincpu_regs.z = byte;
    clear_flags(CPU6502_FLAG_C | CPU6502_FLAG_I);

    // Runs last, so the hook finds memory and registers already holding the final byte.
    if ((status & STATUS_EOF) && eof_hook)
        eof_hook();
}

// Reports a fixed A = 1 with n and z set to agree. No device is asked, and $90 and the carry stay
// as they were.
void serial_ready_trap(void)
{
    maincpu_regs.a = 1;
    maincpu_regs.n = 0;
    maincpu_regs.z = 1;
    clear_flags(CPU6502_FLAG_I);
}

/* ------------------------------------------------------------------------ */
/* The IEEE-488 path */

int ParallelCommand(void)
{
    unsigned int unit = device_byte & 0x0f;
    unsigned int channel = secondary_byte & 0x0f;
    if (true_drive_active(unit))
        return STATUS_NOT_PRESENT_SEND;
    serial_unit *p = &units[unit];
    vdrive *vd = parallel_vdrive(unit);
    int status = 0;

    // Same reason as in serial_trap_command, but this path has two levels of bytes to drop.
    if ((secondary_byte & 0xf0) != 0x60) {
        p->ahead_valid[channel] = 0;
        p->prev_valid[channel] = 0;
    }

    switch (secondary_byte & 0xf0) {
    case 0xe0:
        status = close_step(p, vd, channel);
        break;
    case 0xf0:
        status = open_with_name(p, vd, channel);
        if (p->flush_command)
            p->flush_command(vd, channel);
        break;
    case 0x60:
        // Here a $6x secondary opens a channel that was never opened, with no $Fx before it.
        if (p->channel_open[channel] == SERIAL_CHANNEL_CLOSED)
            status = open_without_name(p, vd, channel);
        if (p->flush_command)
            p->flush_command(vd, channel);
        // After TALK the first byte is only peeked, so a read failure shows now and the byte stays
        // for the next receive. The mask strips the device byte and end of file, which is reported
        // with the byte itself: $4840 becomes 0, $4880 becomes $80.
        if (status == 0 && (device_byte & 0xf0) == 0x40) {
            uint8_t first;
            status = ParallelReceiveByte(&first, 1) & 0xbf;
        }
        break;
    default:
        log_err(serial_log, "Unknown command %02X.", static_cast<unsigned>(secondary_byte));
        break;
    }
    return status;
}

int ParallelAttention(int b)
{
    uint8_t byte = static_cast<uint8_t>(b);
    unsigned int unit = device_byte & 0x0f;
    // device_byte still names the previous unit at this point, so for LISTEN and TALK the unit
    // comes from the new byte.
    if ((byte & 0xf0) == 0x20 || (byte & 0xf0) == 0x40)
        unit = byte & 0x0f;
    if (true_drive_active(unit))
        return STATUS_NOT_PRESENT_SEND;

    int status = 0;
    if (unlisten_completes(byte)) {
        status = ParallelCommand();
    } else {
        bool ran;
        status = attention_byte(byte, ParallelCommand, parallel_vdrive, &ran);
    }
    // Must precede the clearing below, or UNLISTEN would test unit 0 instead of the unit
    // addressed.
    if (!units[device_byte & 0x0f].in_use)
        status |= STATUS_NOT_PRESENT;
    // Unlike the serial path, this one forgets the unit and channel, so the high byte of the
    // result becomes 0.
    if (byte == 0x3f || byte == 0x5f) {
        device_byte = 0;
        secondary_byte = 0;
    }
    if (attention_hook)
        attention_hook(byte);
    // LISTEN $28 gives $2800 when the unit is in use, $2880 when it is not.
    return (status & 0xff) | (device_byte << 8);
}

int ParallelSendByte(uint8_t byte)
{
    if (true_drive_active(device_byte & 0x0f))
        return STATUS_NOT_PRESENT_SEND;
    int status = send_step(byte, parallel_vdrive);
    return (status & 0xff) | (device_byte << 8);
}

// prev is the byte to deliver and ahead the one after it, whose status tells whether more follow.
// A device answering 0 for $41, 0 for $42, then $40 gives $41 with status 0, then $42 with $40. A
// peek leaves both levels valid, so the same byte comes again.
int ParallelReceiveByte(uint8_t *out, int peek)
{
    unsigned int unit = device_byte & 0x0f;
    unsigned int channel = secondary_byte & 0x0f;
    if (true_drive_active(unit))
        return STATUS_NOT_PRESENT_SEND;
    serial_unit *p = &units[unit];
    vdrive *vd = parallel_vdrive(unit);

    // The ahead byte moves up with its status; the device is asked only when there was none.
    if (!p->prev_valid[channel]) {
        p->prev_byte[channel] = p->ahead_byte[channel];
        p->prev_valid[channel] = p->ahead_valid[channel];
        p->prev_status[channel] = p->ahead_status[channel];
        p->ahead_valid[channel] = 0;
        if (!p->prev_valid[channel]) {
            p->prev_status[channel] = p->get_byte(vd, &p->prev_byte[channel], channel);
            p->prev_valid[channel] = 1;
        }
    }
    // Nothing is fetched past a byte whose own read already gave a status.
    if (!p->ahead_valid[channel] && p->prev_status[channel] == 0) {
        p->ahead_status[channel] = p->get_byte(vd, &p->ahead_byte[channel], channel);
        p->ahead_valid[channel] = 1;
    }
    *out = p->prev_byte[channel];
    if (!peek)
        p->prev_valid[channel] = 0;

    int status;
    // With neither level valid, the fetch for this byte itself gave a status and the byte has just
    // been consumed, as in a read past the end: the answer is a time-out.
    if (p->ahead_valid[channel])
        status = p->ahead_status[channel];
    else if (p->prev_valid[channel])
        status = p->prev_status[channel];
    else
        status = STATUS_TIMEOUT_READ;

    // A failed read ahead is reported once and dropped. Left valid, it would move up and be
    // delivered as data by the next call.
    if (!peek && p->ahead_valid[channel] && p->ahead_status[channel] != 0)
        p->ahead_valid[channel] = 0;

    if ((status & STATUS_EOF) && eof_hook)
        eof_hook();
    return (status & 0xff) | (device_byte << 8);
}
