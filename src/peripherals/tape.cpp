/* The tape image and the Kernal tape traps: see tape.h. */
#include "peripherals/tape.h"

#include <cstring>

#include "c64/cpu6502.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/traps.h"
#include "core/log.h"
#include "dos/ui.h"
#include "peripherals/datasette.h"
#include "peripherals/t64.h"
#include "peripherals/tap.h"

namespace {

constexpr uint8_t HEADER_PROGRAM = 1;  /* a relocatable program */
constexpr uint8_t HEADER_END_OF_TAPE = 5;
constexpr uint8_t STATUS_READ_ERROR = 0x10;
constexpr uint8_t STATUS_EOF = 0x40;
constexpr uint8_t KERNAL_LOAD = 0x0e; /* X at the receive routine when a file is read */
constexpr uint8_t KEY_STOP = 3;

log_channel tape_log = LOG_NONE;
bool tape_log_open;

tape_kernal_addresses addresses;
const kernal_trap *traps;

t64_image *attached_t64;
tap_image *attached_tap;

uint16_t word_at(uint16_t address)
{
    return static_cast<uint16_t>(mem_read(address) | (mem_read(static_cast<uint16_t>(address + 1)) << 8));
}

void store_word(uint16_t address, uint16_t value)
{
    mem_store(address, static_cast<uint8_t>(value & 0xff));
    mem_store(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

void add_traps(void)
{
    for (const kernal_trap *t = traps; t && t->name; t++)
        traps_add(t);
}

void remove_traps(void)
{
    for (const kernal_trap *t = traps; t && t->name; t++)
        traps_remove(t);
}

void store_irq_value(void)
{
    if (addresses.irq_save)
        store_word(addresses.irq_save, addresses.irq_value);
}

} // namespace

int tape_setup(const tape_kernal_addresses *kernal, const kernal_trap *trap_table)
{
    if (!tape_log_open) {
        tape_log = log_channel_open("Tape");
        tape_log_open = true;
    }
    addresses = *kernal;
    traps = trap_table;
    add_traps();
    return 0;
}

int tape_attach_image(const char *file_name)
{
    if (!file_name || !*file_name)
        return -1;

    t64_image *t64 = t64_open(file_name);
    if (t64) {
        tape_detach_image();
        attached_t64 = t64;
        ui_note_tape_image(file_name);
        log_info(tape_log, "T64 image '%s' attached.", file_name);
        machine_put_tape_sense(1);
        return 0;
    }

    tap_image *tap = tap_open(file_name);
    if (!tap)
        return -1;
    tape_detach_image();
    attached_tap = tap;
    ui_note_tape_image(file_name);
    datasette_use_image(tap);
    log_info(tape_log, "TAP image '%s' attached.", file_name);
    log_info(tape_log, "TAP image version: %i, system: %i.", tap->version, tap->system);
    remove_traps();
    return 0;
}

int tape_detach_image(void)
{
    int result = 0;
    if (attached_t64) {
        log_info(tape_log, "Detaching T64 image `%s'.", attached_t64->name);
        result = t64_close(attached_t64);
        attached_t64 = nullptr;
        ui_note_tape_image(nullptr);
        machine_put_tape_sense(0);
    } else if (attached_tap) {
        log_info(tape_log, "Detaching TAP image `%s'.", attached_tap->name);
        /* The deck lets go of the image before it is closed. */
        datasette_use_image(nullptr);
        result = tap_close(attached_tap);
        attached_tap = nullptr;
        ui_note_tape_image(nullptr);
        add_traps();
    }
    return result;
}

const char *tape_get_file_name(void)
{
    if (attached_t64)
        return attached_t64->name;
    if (attached_tap)
        return attached_tap->name;
    return nullptr;
}

int tape_is_tap(void) { return attached_tap != nullptr; }

void tape_find_header_trap(void)
{
    uint16_t buffer = word_at(addresses.buffer_pointer);
    const t64_file_record *entry = nullptr;
    if (attached_t64 && t64_next_file(attached_t64, 1) >= 0)
        entry = t64_current_entry(attached_t64);

    if (entry) {
        mem_ram[buffer] = HEADER_PROGRAM;
        mem_ram[static_cast<uint16_t>(buffer + 1)] = static_cast<uint8_t>(entry->start_address & 0xff);
        mem_ram[static_cast<uint16_t>(buffer + 2)] = static_cast<uint8_t>(entry->start_address >> 8);
        mem_ram[static_cast<uint16_t>(buffer + 3)] = static_cast<uint8_t>(entry->end_address & 0xff);
        mem_ram[static_cast<uint16_t>(buffer + 4)] = static_cast<uint8_t>(entry->end_address >> 8);
        for (int i = 0; i < T64_FILE_NAME_LENGTH; i++)
            mem_ram[static_cast<uint16_t>(buffer + 5 + i)] = entry->name[i];
    } else {
        mem_ram[buffer] = HEADER_END_OF_TAPE;
    }

    mem_store(addresses.status, 0);
    mem_store(addresses.verify_flag, 0);
    store_irq_value();

    /* STOP among the pending keys breaks the search. */
    bool stop = false;
    int keys = mem_read(addresses.key_count);
    for (int i = 0; i < keys; i++)
        if (mem_read(static_cast<uint16_t>(addresses.keyboard_buffer + i)) == KEY_STOP)
            stop = true;
    if (stop)
        maincpu_regs.p |= CPU6502_FLAG_C;
    else
        maincpu_regs.p &= static_cast<uint8_t>(~CPU6502_FLAG_C);
    maincpu_regs.z = 0;
}

void tape_receive_trap(void)
{
    uint16_t start = word_at(addresses.start);
    uint16_t end = word_at(addresses.end);
    uint8_t status;

    if (maincpu_regs.x != KERNAL_LOAD) {
        log_err(tape_log, "Kernal command %x not supported.", maincpu_regs.x);
        status = STATUS_READ_ERROR;
    } else if (mem_read(addresses.verify_flag) != 0) {
        /* Comparing is not done here; a VERIFY must not pass for a LOAD. */
        log_err(tape_log, "Kernal tape verify not supported.");
        status = STATUS_READ_ERROR;
    } else {
        /* The file goes into RAM from its start address on, but never past
         * $FFFF. */
        uint32_t length = static_cast<uint16_t>(end - start);
        uint32_t room = 0x10000u - start;
        uint32_t wanted = length < room ? length : room;
        int got = 0;
        if (attached_t64 && wanted > 0)
            got = t64_read(attached_t64, mem_ram + start, static_cast<int>(wanted));
        if (got < 0)
            got = 0;
        if (static_cast<uint32_t>(got) < length) {
            log_warn(tape_log, "Unexpected end of tape: file may be truncated.");
            status = STATUS_READ_ERROR;
        } else {
            status = STATUS_EOF;
        }
    }

    store_irq_value();
    mem_store(addresses.status, static_cast<uint8_t>(mem_read(addresses.status) | status));
    maincpu_regs.p &= static_cast<uint8_t>(~(CPU6502_FLAG_C | CPU6502_FLAG_I));
}
