/* The Action Replay (kind 1) and the Atomic Power (kind 9): 32 KB of ROM in
 * four banks, 8 KB of RAM, a control register written through I/O 1 that
 * is the mode byte itself, and a 256-byte window in I/O 2 onto the last page
 * of the selected ROM bank or of the RAM.  The Atomic Power adds one control
 * value, $22, that shows the RAM at $A000-$BFFF in the ultimax map. */
#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"

void actionreplay_io1_store(int kind, uint16_t, uint8_t value)
{
    if (kind == CARTRIDGE_ATOMIC_POWER) {
        cartridge_kinds.atomic_ram_at_a000 = 0;
        if (value == 0x22) {
            cartridge_kinds.atomic_ram_at_a000 = 1;
            cartridge_set_mode(3);
            return;
        }
    }
    cartridge_set_mode(value);
}

int actionreplay_io2_read(uint16_t address)
{
    const uint16_t offset = static_cast<uint16_t>(0x1f00 + (address & 0xff));
    return export_ram ? cartridge_ram[offset] : cartridge_roml_byte(roml_bank, offset);
}

void actionreplay_io2_store(uint16_t address, uint8_t value)
{
    if (export_ram)
        cartridge_ram[0x1f00 + (address & 0xff)] = value;
}

int atomicpower_romh_read(uint16_t address)
{
    if (cartridge_kinds.atomic_ram_at_a000)
        return cartridge_ram[address & 0x1fff];
    return cartridge_romh[(romh_bank & 15) * CARTRIDGE_BANK_SIZE + (address & 0x1fff)];
}

int atomicpower_ultimax_read(uint16_t address)
{
    return cartridge_kinds.atomic_ram_at_a000 ? cartridge_ram[address & 0x1fff] : 0x55;
}

void atomicpower_ultimax_store(uint16_t address, uint8_t value)
{
    if (cartridge_kinds.atomic_ram_at_a000)
        cartridge_ram[address & 0x1fff] = value;
}

void actionreplay_reset(int kind)
{
    if (kind == CARTRIDGE_ATOMIC_POWER)
        cartridge_kinds.atomic_ram_at_a000 = 0;
    cartridge_set_mode(0);
}
