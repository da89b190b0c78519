/* The plain and bank-switched ROM cartridges: the generic 8 KB, 16 KB and
 * ultimax kinds, the Epyx fastload, the Westermann learning cartridge, the
 * IEEE-488 interface's ROM and the CRT hardware types 2, 3, 4, 5, 7, 8, 12,
 * 13, 15, 16, 17 and 18.  Each is a rule that turns an access of I/O 1, I/O 2
 * or ROML into a new export-line state or bank; the ROML and ROMH reads of
 * most of them are the core's. */
#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"
#include "c64/mem.h"

/* Byte $1E00 or $1F00 plus the address's low byte of a ROML bank. */
static int romcart_page_byte(int bank, int page, uint16_t address)
{
    return cartridge_roml_byte(bank, static_cast<uint16_t>(page + (address & 0xff)));
}

/* The control register of type 3 at $DFFF. */
static void romcart_type3_control(uint8_t value)
{
    roml_bank = romh_bank = value & 3;
    game_active = (value & 0x20) ? 0 : 1;
    exrom_active = (value & 0x10) ? 0 : 1;
    mem_update_config();
    ultimax = game_active && !exrom_active;
    if ((value & 0x30) == 0x10)
        cartridge_raise_freeze();
    if (value & 0x40)
        cartridge_release_freeze();
}

/* The control register of type 8, anywhere in I/O 2. */
static void romcart_type8_control(uint8_t value)
{
    roml_bank = romh_bank = value & 3;
    game_active = (value & 0x04) ? 0 : 1;
    exrom_active = 1;
    if (value == 12)
        game_active = exrom_active = 0;
    mem_update_config();
}

/* Types 5 and 7: a bank for both ROM areas in the 16 KB configuration. */
static void romcart_select_16kb_bank(int bank)
{
    roml_bank = romh_bank = bank;
    game_active = exrom_active = 1;
    mem_update_config();
    ultimax = 0;
}

int romcart_io1_read(int kind, uint16_t address)
{
    switch (kind) {
    case 2:
        cartridge_set_mode(0);
        return romcart_page_byte(0, 0x1e00, address);
    case 3:
        return romcart_page_byte(roml_bank, 0x1e00, address);
    case 4:
    case 15:
        cartridge_set_mode(0);
        return cartridge_random_byte();
    case 13:
        cartridge_set_mode(0x42);
        return romcart_page_byte(0, 0x1e00, address);
    case 16:
        return romcart_page_byte(0, 0x1e00, address);
    case 17:
        roml_bank = address & 0x0f;
        return cartridge_random_byte();
    default:
        return -1;
    }
}

void romcart_io1_store(int kind, uint16_t address, uint8_t value)
{
    switch (kind) {
    case 2:
        cartridge_set_mode(1);
        break;
    case 4:
    case 16:
        cartridge_set_mode(1);
        break;
    case 5:
        romcart_select_16kb_bank(value & 0x3f);
        break;
    case 7:
        romcart_select_16kb_bank(((value >> 2) | (value & 1)) & 15);
        break;
    case 13:
        cartridge_set_mode(0x42);
        break;
    case 15:
        roml_bank = address & 0x3f;
        game_active = 0;
        exrom_active = 1;
        break;
    default:
        break;
    }
}

int romcart_io2_read(int kind, uint16_t address)
{
    switch (kind) {
    case 2:
        if (address & 0x80)
            cartridge_set_mode(0x43);
        return cartridge_ram[0x1f00 + (address & 0xff)];
    case 3:
        return roml_bank <= 3 ? cartridge_roml_byte(roml_bank, address) : 0;
    case CARTRIDGE_EPYX_FASTLOAD:
        if ((address & 0xff) == 0x18)
            cartridge_set_mode(0);
        else if ((address & 0xff) == 0x38)
            cartridge_set_mode(2);
        return romcart_page_byte(0, 0x1f00, address);
    case CARTRIDGE_WESTERMANN:
        cartridge_set_mode(0);
        return cartridge_random_byte();
    case 12:
        /* $DFC0-$DFFF show the ROM (8 KB configuration), the rest of I/O 2
         * hides it. */
        cartridge_set_mode((address & 0xff) >= 0xc0 ? 0 : 2);
        return 0;
    case 13:
        cartridge_set_mode(1);
        return romcart_page_byte(0, 0x1f00, address);
    case 16:
        return romcart_page_byte(0, 0x1f00, address);
    default:
        return -1;
    }
}

void romcart_io2_store(int kind, uint16_t address, uint8_t value)
{
    switch (kind) {
    case 2:
        if (!ultimax)
            cartridge_set_mode(1);
        cartridge_ram[0x1f00 + (address & 0xff)] = value;
        break;
    case 3:
        if (address == 0xdfff)
            romcart_type3_control(value);
        break;
    case 8:
        romcart_type8_control(value);
        break;
    case 13:
        cartridge_set_mode(1);
        break;
    case 16:
        /* The cartridge disappears. */
        cartridge_set_mode(2);
        break;
    default:
        break;
    }
}

/* The reset states of the kinds that do not start from a mode byte. */
void romcart_reset(int kind)
{
    switch (kind) {
    case 5:
    case 7:
        export_ram = 0;
        romcart_select_16kb_bank(0);
        break;
    case 15:
    case 17:
        game_active = 0;
        exrom_active = 1;
        roml_bank = romh_bank = 0;
        export_ram = 0;
        mem_update_config();
        ultimax = 0;
        if (kind == 17)
            romcart_io1_read(kind, 0xde00);
        break;
    default:
        break;
    }
}
