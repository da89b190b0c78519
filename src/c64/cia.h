/* The two CIA 6526 chips of the C64.
 *
 * CIA 1 ($DC00) reads the keyboard matrix and both joysticks, feeds the
 * light pen from port B bit 4, takes the datasette's read pulses on FLAG and
 * drives the IRQ line (source 2).  CIA 2 ($DD00) selects the VIC-II bank with
 * port A bits 0 and 1, drives and reads the serial bus on port A bits 3 to 7,
 * carries the user port (port B, PA2, FLAG) with the parallel drive cable and
 * the user-port printer, and drives the NMI line (source 3).
 *
 * Set-up order: cia1_set_extra_rows_enabled, cia_timer_build_table, then
 * cia1_init and cia2_init (after maincpu_setup); reset before the first
 * access. */
#ifndef MERO_C64_CIA_H
#define MERO_C64_CIA_H

#include <cstdint>

struct snapshot;
struct cia_snapshot_state;

/* CIA 1 */
void cia1_init(void);
void cia1_reset(void);
void cia1_store(uint16_t address, uint8_t value);
int cia1_read(uint16_t address);
int cia1_peek(uint16_t address);
void cia1_set_flag(void);
void cia1_set_sdr(uint8_t value);
void cia1_ta_underflow(int32_t offset);
void cia1_tb_underflow(int32_t offset);
void cia1_tod_tick(int32_t offset);
void cia1_check_interrupt(uint32_t clock);
void cia1_clk_overflow_callback(uint32_t amount, void *data);
int cia1_snapshot_write(struct snapshot *snapshot);
int cia1_snapshot_read(struct snapshot *snapshot);
/* The module read and checked whole, and then taken over (ciacore.h). */
int cia1_snapshot_get(struct snapshot *snapshot, struct cia_snapshot_state *state);
void cia1_snapshot_apply(const struct cia_snapshot_state *state);
void cia1_set_extra_rows_enabled(int flag);
void cia1_set_extra_rows_mask(uint8_t mask);

/* CIA 2 */
void cia2_init(void);
void cia2_reset(void);
void cia2_store(uint16_t address, uint8_t value);
int cia2_read(uint16_t address);
int cia2_peek(uint16_t address);
void cia2_set_flag(void);
void cia2_set_sdr(uint8_t value);
void cia2_ta_underflow(int32_t offset);
void cia2_tb_underflow(int32_t offset);
void cia2_tod_tick(int32_t offset);
void cia2_check_interrupt(uint32_t clock);
void cia2_clk_overflow_callback(uint32_t amount, void *data);
int cia2_snapshot_write(struct snapshot *snapshot);
int cia2_snapshot_read(struct snapshot *snapshot);
/* The module read and checked whole, and then taken over (ciacore.h). */
int cia2_snapshot_get(struct snapshot *snapshot, struct cia_snapshot_state *state);
void cia2_snapshot_apply(const struct cia_snapshot_state *state);
/* A level of 0 on the user port's FLAG line fires CIA 2's FLAG input. */
void cia2_userport_set_flag_line(int level);

#endif
