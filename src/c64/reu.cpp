/* SEAM: no REU yet. */
#include "c64/reu.h"

void reu_dma(int) {}
void reu_open_log(void) {}
void reu_reset(void) {}
void reu_shutdown(void) {}

int reu_enabled;
static uint8_t reu_registers[16];
int reu_read(uint16_t address) { return reu_registers[address & 0x0f]; }
void reu_store(uint16_t address, uint8_t value) { reu_registers[address & 0x0f] = value; }
int reu_add_resources(void) { return 0; }
int reu_add_options(void) { return 0; }
