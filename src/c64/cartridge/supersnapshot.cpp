/* The Super Snapshot freezers.  The 32 KB model (kind -4): ROM in two 16 KB
 * banks, 8 KB of RAM in a window at I/O 1, control registers at $DF00 and
 * $DF01 (a counter that maps the RAM when stepped down).  The 64 KB model
 * (kind -12): ROM in four 16 KB banks, 32 KB of RAM in four banks, control
 * at $DE00/$DE01, I/O 2 left to the RAM expansion unit. */
#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"

/* ROM bank roml_bank, which these kinds hold only in banks 0-3. */
static int supersnapshot_rom_byte(uint16_t address)
{
    return roml_bank <= 3 ? cartridge_roml_byte(roml_bank, address) : 0;
}

int supersnapshot4_io1_read(uint16_t address) { return cartridge_ram[0x1e00 + (address & 0xff)]; }

void supersnapshot4_io1_store(uint16_t address, uint8_t value) { cartridge_ram[0x1e00 + (address & 0xff)] = value; }

int supersnapshot4_io2_read(uint16_t address)
{
    if ((address & 0xff) == 1)
        return cartridge_kinds.ss4_counter;
    return supersnapshot_rom_byte(address);
}

void supersnapshot4_io2_store(uint16_t address, uint8_t value)
{
    uint8_t &mode = cartridge_kinds.ss_mode;
    switch (address & 0xff) {
    case 0: {
        mode = value == 2 ? 1 : 9;
        mode &= static_cast<uint8_t>(~0x20);
        if (cartridge_kinds.ss4_counter == 0)
            mode |= 0x20;
        switch (value & 0x7f) {
        case 0:
            mode = 0x23;
            break;
        case 1:
        case 3:
            mode = 0;
            break;
        case 6:
            mode = 9;
            cartridge_release_freeze();
            break;
        case 9:
            mode = 6;
            break;
        default:
            break;
        }
        cartridge_set_mode(mode);
        break;
    }
    case 1:
        if (value == static_cast<uint8_t>(cartridge_kinds.ss4_counter - 1)) {
            cartridge_kinds.ss4_counter = value;
            mode |= 0x23;
        } else if (value == static_cast<uint8_t>(cartridge_kinds.ss4_counter + 1)) {
            cartridge_kinds.ss4_counter = value;
            mode &= 0xdd;
        }
        cartridge_set_mode(mode);
        break;
    default:
        break;
    }
}

int supersnapshot5_io1_read(uint16_t address)
{
    return supersnapshot_rom_byte(static_cast<uint16_t>(0x1e00 + (address & 0xff)));
}

void supersnapshot5_io1_store(uint16_t address, uint8_t value)
{
    if ((address & 0xff) > 1)
        return;
    if (value & 0x01)
        cartridge_release_freeze();
    uint8_t mode = (value & 0x01) ? 0 : 1;
    const int bank = ((value >> 2) & 1) | (((value >> 4) & 1) << 1);
    if (!(value & 0x08))
        mode |= static_cast<uint8_t>(bank << 3);
    if (!(value & 0x02)) {
        cartridge_kinds.ss5_ram_bank = bank;
        mode |= 0x22;
    }
    cartridge_kinds.ss_mode = mode;
    cartridge_set_mode(mode);
}

int supersnapshot5_roml_read(uint16_t address)
{
    if (export_ram)
        return cartridge_ram_byte(cartridge_kinds.ss5_ram_bank, address);
    return cartridge_roml_byte(roml_bank, address);
}

void supersnapshot5_roml_store(uint16_t address, uint8_t value)
{
    if (export_ram)
        cartridge_ram[((cartridge_kinds.ss5_ram_bank & 3) * CARTRIDGE_BANK_SIZE) + (address & 0x1fff)] = value;
}
