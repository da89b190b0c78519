/* SEAM: no cartridge; the ROM areas read as their (empty) images. */
#include "c64/cartridge/cartridge.h"

#include "c64/tpi.h"

int mem_cartridge_type = CARTRIDGE_NONE;
int exrom_active;
int game_active;
uint8_t cartridge_roml[0x2000];
uint8_t cartridge_romh[0x2000];

int cartridge_roml_read(uint16_t address) { return cartridge_roml[address & 0x1fff]; }
void cartridge_roml_store(uint16_t, uint8_t) {}
int cartridge_romh_read(uint16_t address) { return cartridge_romh[address & 0x1fff]; }
int cartridge_ultimax_read(uint16_t) { return 0xff; }
void cartridge_ultimax_store(uint16_t, uint8_t) {}
void cartridge_init_config(void) {}
void cartridge_access_hook(uint16_t) {}
void cartridge_init_alarm(void) {}
int cartridge_io1_read(uint16_t) { return 0xff; }
void cartridge_io1_store(uint16_t, uint8_t) {}
/* The IEEE-488 interface cartridge's TPI answers in I/O 2. */
constexpr int CARTRIDGE_IEEE488 = -11;
int cartridge_io2_read(uint16_t address)
{
    return mem_cartridge_type == CARTRIDGE_IEEE488 ? tpi_read(address & 7) : 0xff;
}
void cartridge_io2_store(uint16_t address, uint8_t value)
{
    if (mem_cartridge_type == CARTRIDGE_IEEE488)
        tpi_store(address & 7, value);
}
int cartridge_add_resources(void) { return 0; }
int cartridge_add_options(void) { return 0; }

/* SEAM: no cartridge has a freeze button yet. */
void cartridge_press_freeze(void) {}
