/* SEAM: 64 registers that read back what was stored, 1 KB of 4-bit colour
 * RAM, and RAM stores that only store. */
#include "video/vicii/vicii.h"

#include <cstring>

#include "c64/mem.h"

static uint8_t vicii_regs[64];
static uint8_t vicii_colorram[0x400];
static int vicii_bank;
static int vicii_dummy_raster;

int vicii_read(uint16_t address) { return vicii_regs[address & 0x3f]; }
int vicii_peek(uint16_t address) { return vicii_regs[address & 0x3f]; }
void vicii_store(uint16_t address, uint8_t value) { vicii_regs[address & 0x3f] = value; }
/* The upper nibble of colour RAM reads as open bus; 0 here. */
int vicii_colorram_read(uint16_t address) { return vicii_colorram[address & 0x3ff] & 0x0f; }
void vicii_colorram_store(uint16_t address, uint8_t value) { vicii_colorram[address & 0x3ff] = value & 0x0f; }
void vicii_ram_store(uint16_t address, uint8_t value) { mem_ram[address] = value; }
void vicii_ram_store_idle(uint16_t address, uint8_t value) { mem_ram[address] = value; }
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value) { mem_ram[address] = value; }
void vicii_select_bank(int bank) { vicii_bank = bank; }

void *vicii_setup(void) { return &vicii_dummy_raster; }
void vicii_reset(void) {}
void vicii_shutdown(void) {}
void vicii_set_extended_regs(int) {}
void vicii_clear_registers(void) { memset(vicii_regs, 0, sizeof vicii_regs); }

/* SEAM: nothing runs lazily yet and there is no light pen. */
void vicii_catch_up(int) {}
void vicii_latch_light_pen(uint32_t) {}
int vicii_add_resources(void) { return 0; }
int vicii_add_options(void) { return 0; }
void vicii_refresh_memory_pointers(void) {}
