/* The RAM expansion unit.
 *
 * SEAM: the calls the memory map and the machine make. */
#ifndef MERO_C64_REU_H
#define MERO_C64_REU_H

void reu_dma(int immediate);
int reu_add_resources(void);
int reu_add_options(void);
void reu_open_log(void);
void reu_reset(void);
void reu_shutdown(void);

/* The REU's 16 registers, seen at $DF00-$DFFF (address AND $0F) while the
 * unit is enabled.  SEAM: registers that read back what was stored. */
#include <cstdint>
extern int reu_enabled;
int reu_read(uint16_t address);
void reu_store(uint16_t address, uint8_t value);

#endif
