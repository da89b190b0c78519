/* The cartridge port.
 *
 * SEAM: the export lines, the ROM images and the handlers the memory map
 * installs; no cartridge can be attached yet. */
#ifndef MERO_C64_CARTRIDGE_CARTRIDGE_H
#define MERO_C64_CARTRIDGE_CARTRIDGE_H

#include <cstdint>

constexpr int CARTRIDGE_NONE = -1;
constexpr int CARTRIDGE_EXPERT = 6;

extern int mem_cartridge_type; /* CARTRIDGE_NONE when nothing is attached */
extern int exrom_active;
extern int game_active;
extern uint8_t cartridge_roml[0x2000];
extern uint8_t cartridge_romh[0x2000];

int cartridge_roml_read(uint16_t address);
void cartridge_roml_store(uint16_t address, uint8_t value);
int cartridge_romh_read(uint16_t address);
int cartridge_ultimax_read(uint16_t address);
void cartridge_ultimax_store(uint16_t address, uint8_t value);
void cartridge_init_config(void);
void cartridge_access_hook(uint16_t address);
void cartridge_init_alarm(void);
int cartridge_add_resources(void);
int cartridge_add_options(void);

/* The cartridge's I/O 1 ($DE00-$DEFF) and I/O 2 ($DF00-$DFFF) handlers,
 * reached through the expansion I/O area while a cartridge is attached.
 * SEAM: reads give $FF, stores are dropped. */
int cartridge_io1_read(uint16_t address);
void cartridge_io1_store(uint16_t address, uint8_t value);
int cartridge_io2_read(uint16_t address);
void cartridge_io2_store(uint16_t address, uint8_t value);

/* SEAM: attach and detach as the menus use them.  type: 0 CRT, negative
 * for raw images of a kind; 0 or -1.  The file name is null while nothing
 * is attached. */
int cartridge_attach_image(int type, const char *file_name);
void cartridge_detach_image(void);
void cartridge_make_default(void);
const char *cartridge_get_file_name(void);

/* SEAM: the cartridge's freeze button. */
void cartridge_press_freeze(void);

#endif
