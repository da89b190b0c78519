/* SEAM: no cartridge; the ROM areas read as their (empty) images. */
#include "c64/cartridge/cartridge.h"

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
int cartridge_io2_read(uint16_t) { return 0xff; }
void cartridge_io2_store(uint16_t, uint8_t) {}
int cartridge_add_resources(void) { return 0; }
int cartridge_add_options(void) { return 0; }

/* SEAM: no cartridge has a freeze button yet. */
void cartridge_press_freeze(void) {}

/* SEAM: the menus' attach and detach stand in until the cartridges land; no
 * image can be attached. */
int cartridge_attach_image(int, const char *) { return -1; }
void cartridge_detach_image(void) {}
void cartridge_make_default(void) {}
const char *cartridge_get_file_name(void) { return nullptr; }
