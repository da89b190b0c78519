/* The VIC-II video chip.
 *
 * SEAM: a register file and the memory hooks the memory map installs; the
 * chip itself (timing, bad lines, sprites, drawing) is not built yet. */
#ifndef MERO_VIDEO_VICII_VICII_H
#define MERO_VIDEO_VICII_VICII_H

#include <cstdint>

int vicii_read(uint16_t address);
int vicii_peek(uint16_t address);
void vicii_store(uint16_t address, uint8_t value);
int vicii_colorram_read(uint16_t address);
void vicii_colorram_store(uint16_t address, uint8_t value);
/* RAM stores into the VIC-II's current bank. */
void vicii_ram_store(uint16_t address, uint8_t value);
void vicii_ram_store_idle(uint16_t address, uint8_t value);
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value);
void vicii_select_bank(int bank);

/* SEAM: the lazy catch-up other chips call before their register accesses
 * (delta: cycles by which the store lies before maincpu_clock, 0 for a read)
 * and the light-pen trigger of CIA 1 port B bit 4. */
void vicii_catch_up(int delta);
int vicii_add_resources(void);
int vicii_add_options(void);
void vicii_refresh_memory_pointers(void);
void vicii_latch_light_pen(uint32_t clk);

/* Machine set-up and reset. vicii_setup returns the chip's raster, or null. */
void *vicii_setup(void);
void vicii_reset(void);
void vicii_shutdown(void);
void vicii_set_extended_regs(int on);
void vicii_clear_registers(void);

#endif
