/* SEAM: a 32-byte register shadow per chip. */
#include "sound/sid.h"

#include <cstring>

static uint8_t sid_regs[2][32];

int sid_add_resources(void) { return 0; }
int sid_add_options(void) { return 0; }
void sid_reset(void) { memset(sid_regs, 0, sizeof sid_regs); }
int sid_read(uint16_t address) { return sid_regs[0][address & 0x1f]; }
void sid_store(uint16_t address, uint8_t value) { sid_regs[0][address & 0x1f] = value; }
int sid2_read(uint16_t address) { return sid_regs[1][address & 0x1f]; }
void sid2_store(uint16_t address, uint8_t value) { sid_regs[1][address & 0x1f] = value; }

int sid_stereo;
int sid_stereo_address_start = 0xde00;

int sid2_window_contains(uint16_t address)
{
    return sid_stereo && address >= sid_stereo_address_start && address < sid_stereo_address_start + 32;
}
