/* The VIC-II video chip.
 *
 * The chip runs lazily on the main CPU's alarm queue: one draw alarm at the
 * end of every raster line, a fetch alarm at the bus events (bad-line
 * fetch, sprite check, sprite DMA) that steal cycles from the CPU, and the
 * raster-interrupt alarm.  Whatever the CPU does to the chip or to the RAM
 * the chip sees between two alarms is first caught up to the cycle of the
 * access (vicii_catch_up); register effects in the middle of a line go to
 * the raster's change lists at the position where they take effect.
 *
 * The state record and the functions shared by the chip's own files are in
 * viciitypes.h. */
#ifndef MERO_VIDEO_VICII_VICII_H
#define MERO_VIDEO_VICII_VICII_H

#include <cstdint>

struct raster;
struct surface;
struct screenshot;
struct snapshot;
struct raster_frame_buffer_info;

/* Registers at $D000-$D3FF (address AND 63), colour RAM at $D800-$DBFF. */
int vicii_read(uint16_t address);
int vicii_peek(uint16_t address);
void vicii_store(uint16_t address, uint8_t value);
int vicii_colorram_read(uint16_t address);
void vicii_colorram_store(uint16_t address, uint8_t value);
/* RAM stores into the VIC-II's current bank: vicii_ram_store_idle on the
 * page at bank offset $3F00, vicii_ram_store_idle_ecm on the page at $3900,
 * vicii_ram_store on the others. */
void vicii_ram_store(uint16_t address, uint8_t value);
void vicii_ram_store_idle(uint16_t address, uint8_t value);
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value);
/* Bank 0-3 (bank x $4000), from the memory map when CIA 2 changes it. */
void vicii_select_bank(int bank);
/* Recomputes the memory pointers for the current cycle (cartridge mode
 * changes); nothing before set-up. */
void vicii_refresh_memory_pointers(void);

/* Setters nothing in the C64 calls: banks (x $4000 already applied: the
 * bank base), RAM bases, the phi1 address mask and OR value, the
 * character-ROM window. */
void vicii_set_vbank_phi1(int base);
void vicii_set_vbank_phi2(int base);
void vicii_set_ram_base(uint8_t *base);
void vicii_set_ram_base_phi1(uint8_t *base);
void vicii_set_ram_base_phi2(uint8_t *base);
void vicii_set_phi1_addr_options(int and_mask, int or_value);
void vicii_set_phi1_chargen_window(int mask, int value);

/* Runs the due fetch and draw work.  delta: cycles by which the access
 * being made lies before maincpu_clock (0 for a plain catch-up). */
void vicii_catch_up(int delta);
/* CIA 1 port B bit 4 changed (clk: maincpu_clock). */
void vicii_latch_light_pen(uint32_t clk);

/* Machine set-up and reset.  vicii_setup returns the chip's raster, or
 * null when the raster, the palette or the surface cannot be set up. */
struct raster *vicii_setup(void);
void vicii_reset(void);
void vicii_shutdown(void);
void vicii_free(void);
void vicii_set_extended_regs(int on);
/* Stores 0 into the 64 registers (hard reset). */
void vicii_clear_registers(void);

/* Unsets the three alarms before the snapshot modules are read. */
void vicii_before_snapshot_load(void);
/* 0, or -1. */
int vicii_snapshot_save(snapshot *s);

/* The "VIC-II" module as read from a snapshot and checked, not yet taken
 * over. */
struct vicii_snapshot_state {
    int minor;
    int allow_bad_lines, bad_line, vertical_border;
    uint8_t cbuf[40];
    uint8_t color_ram[0x400];
    int idle_state, light_pen_triggered, light_pen_x, light_pen_y;
    uint8_t vbuf[40];
    int new_dma_mask;
    uint32_t ram_base_phi1;
    int cycle, line;
    int regs[64];
    int sb_collisions, dma_mask, ss_collisions;
    int vbank_phi1, vc, vc_inc, vcbase, irq_status;
    int mem_counter[8], mem_step[8], exp_flop[8];
    int32_t fetch_offset;
    int fetch_state;
    uint32_t ram_base_phi2;
    int vbank_phi2;
    /* The sprite DMA run under way: its base cycle, counted back from the
     * clock, and its record. */
    uint32_t dma_base_back;
    int dma_record;
};
/* Reads the whole module and checks it for the machine standing at the
 * given clock (the raster phase of the module must be that of the clock);
 * changes nothing.  0, or -1 with the reason logged. */
int vicii_snapshot_get(snapshot *s, uint32_t clock, vicii_snapshot_state *state);
/* Takes a module read by vicii_snapshot_get over; maincpu_clock must be the
 * clock it was checked for. */
void vicii_snapshot_apply(const vicii_snapshot_state *state);
/* Both at maincpu_clock: a module that cannot be read whole or does not fit
 * leaves the chip as it was. */
int vicii_snapshot_load(snapshot *s);

int vicii_add_resources(void);
int vicii_add_options(void);

struct surface *vicii_get_surface(void);
int vicii_screenshot(screenshot *s);
void vicii_get_frame_buffer_info(raster_frame_buffer_info *info);

#endif
