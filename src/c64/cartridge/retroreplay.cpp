/* The Retro Replay (kind -5): 64 KB of ROM in eight banks and 32 KB of RAM
 * in four.  $DE00 is the mode byte with a third bank bit (bit 7); $DE01 can
 * be written once after each reset and chooses whether the RAM windows in
 * I/O follow the bank bits, whether the freeze button works, and whether the
 * cartridge's 256-byte window moves to I/O 1 so that the RAM expansion unit
 * answers in I/O 2. */
#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"
#include "c64/reu.h"

/* Bank bits 0-1 from bits 3-4 of a register value, bank bit 2 from bit 7. */
static int retroreplay_bank_of(uint8_t value) { return ((value >> 3) & 3) | ((value >> 5) & 4); }

/* The RAM bank the I/O windows show. */
static int retroreplay_window_bank(void) { return cartridge_kinds.rr_allow_bank ? (roml_bank & 3) : 0; }

int retroreplay_io1_read(uint16_t address)
{
    const int offset = address & 0xff;
    if (offset < 2)
        return ((roml_bank & 3) << 3) | ((roml_bank & 4) << 5) | cartridge_kinds.rr_allow_bank |
               cartridge_kinds.rr_reu_map;
    if (!cartridge_kinds.rr_reu_map)
        return 0;
    if (export_ram)
        return cartridge_ram_byte(retroreplay_window_bank(), static_cast<uint16_t>(0x1e00 + offset));
    return cartridge_roml_byte(roml_bank, address);
}

void retroreplay_io1_store(uint16_t address, uint8_t value)
{
    const int offset = address & 0xff;
    if (offset == 0) {
        cartridge_set_mode(value);
        roml_bank = romh_bank = retroreplay_bank_of(value);
    } else if (offset == 1) {
        if (cartridge_kinds.rr_write_once_done)
            return;
        cartridge_kinds.rr_allow_bank = value & 0x02;
        cartridge_kinds.rr_no_freeze = value & 0x04;
        cartridge_kinds.rr_reu_map = value & 0x40;
        roml_bank = romh_bank = retroreplay_bank_of(value);
        cartridge_kinds.rr_write_once_done = 1;
    } else if (cartridge_kinds.rr_reu_map && export_ram) {
        const int bank = retroreplay_window_bank();
        cartridge_ram[bank * CARTRIDGE_BANK_SIZE + 0x1e00 + offset] = value;
    }
}

int retroreplay_io2_read(uint16_t address)
{
    if (cartridge_kinds.rr_reu_map)
        return reu_enabled ? reu_read(address & 0x0f) : 0;
    if (export_ram)
        return cartridge_ram_byte(retroreplay_window_bank(), static_cast<uint16_t>(0x1f00 + (address & 0xff)));
    return cartridge_roml_byte(roml_bank, address);
}

void retroreplay_io2_store(uint16_t address, uint8_t value)
{
    if (cartridge_kinds.rr_reu_map) {
        cartridge_reu_store(address, value);
        return;
    }
    if (export_ram)
        cartridge_ram[retroreplay_window_bank() * CARTRIDGE_BANK_SIZE + 0x1f00 + (address & 0xff)] = value;
}

int retroreplay_roml_read(uint16_t address)
{
    if (export_ram)
        return cartridge_ram_byte(roml_bank & 3, address);
    return cartridge_roml_byte(roml_bank, address);
}

void retroreplay_roml_store(uint16_t address, uint8_t value)
{
    if (export_ram)
        cartridge_ram[(roml_bank & 3) * CARTRIDGE_BANK_SIZE + (address & 0x1fff)] = value;
}

void retroreplay_reset(void)
{
    cartridge_kinds.rr_write_once_done = 0;
    cartridge_kinds.rr_allow_bank = 0;
    cartridge_kinds.rr_no_freeze = 0;
    cartridge_kinds.rr_reu_map = 0;
    cartridge_set_mode(0);
}
