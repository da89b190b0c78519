/* The C64 memory: RAM, the ROM images and the processor port.
 *
 * SEAM: the ROM images and their loading; the memory map comes with the
 * machine. */
#ifndef MERO_C64_MEM_H
#define MERO_C64_MEM_H

#include <cstdint>

constexpr int C64_KERNAL_ROM_SIZE = 0x2000;
constexpr int C64_BASIC_ROM_SIZE = 0x2000;
constexpr int C64_CHARGEN_ROM_SIZE = 0x1000;

extern uint8_t mem_ram[0x10000];
extern uint8_t mem_kernal_rom[C64_KERNAL_ROM_SIZE];
extern uint8_t mem_basic_rom[C64_BASIC_ROM_SIZE];
extern uint8_t mem_chargen_rom[C64_CHARGEN_ROM_SIZE];

int mem_load_roms(void);
int mem_reload_kernal(const char *name);
int mem_reload_basic(const char *name);
int mem_reload_chargen(const char *name);
void mem_fill_powerup_pattern(void);

#endif
