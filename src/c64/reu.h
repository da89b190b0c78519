/* The RAM expansion unit: 128 KB to 16 MB of RAM behind a DMA controller
 * whose 16 registers appear at $DF00-$DF0F (repeated through I/O 2).  A
 * program sets a C64 address, an REU address and a length and writes a
 * command; the transfer (C64 to REU, REU to C64, swap or verify) runs inside
 * the store that starts it, one byte per main-clock cycle (two per swapped
 * byte), and may raise an IRQ at the end.  The RAM can live in an image file
 * of exactly the unit's size, read when the unit is switched on and written
 * back when it is switched off or the program ends - only into the file it
 * was read from or created as.
 *
 * Registers: 0 status (7 IRQ pending, 6 end of block, 5 verify error, 4 set
 * for 256 KB and more), 1 command (7 execute, 5 autoload, 4 start at once
 * instead of at the next store to $FF00, 1-0 type), 2-3 C64 address, 4-6 REU
 * address, 7-8 length (0 = 65536), 9 interrupt mask (7 on, 6 end of block,
 * 5 verify error), 10 address control (7 C64 address fixed, 6 REU address
 * fixed). */
#ifndef MERO_C64_REU_H
#define MERO_C64_REU_H

#include <cstdint>
#include <vector>

/* The main CPU's interrupt source of the unit (IRQ). */
constexpr int REU_IRQ_SOURCE = 9;

/* Resource "REU": the unit is switched on. */
extern int reu_enabled;

int reu_add_resources(void);
int reu_add_options(void);
void reu_open_log(void);
/* Register 0-15 (the address's low four bits). */
int reu_read(uint16_t reg);
void reu_store(uint16_t reg, uint8_t value);
/* trigger 0: wait for a store to $FF00; $10: transfer now; -1 (the memory
 * map after every store to $FF00): transfer when a command waits. */
void reu_dma(int trigger);
void reu_reset(void);
/* Switching the unit on and off; -1 when the image cannot be written. */
int reu_activate(void);
int reu_deactivate(void);
/* At exit: the image is written back. */
void reu_shutdown(void);
/* Says once in the log, while the unit is on and the cartridge attached
 * leaves it no room (any kind but none, Retro Replay, Super Snapshot V5 and
 * Expert), that it does not answer; after the cartridge changes and at
 * every machine reset. */
void reu_check_cartridge(void);

/* Snapshot module "REU1764" (version 0.0): the size in KB (dword), the 16
 * registers, the whole RAM.  Writing puts nothing while the unit is off or
 * a cartridge keeps it silent.
 * Reading takes the module in whole or not at all: a damaged module, a size
 * the unit cannot have or a cartridge that excludes the unit refuses it (-1)
 * and leaves the unit as it was; a snapshot without the module switches the
 * unit off (0). */
struct snapshot;
int reu_snapshot_write_module(struct snapshot *snapshot);
int reu_snapshot_read_module(struct snapshot *snapshot);

/* The module as read from a snapshot and checked, not yet taken over. */
struct reu_snapshot_state {
    bool present = false; /* the snapshot holds the module */
    uint32_t size_kb = 0;
    uint8_t regs[16] = {};
    std::vector<uint8_t> ram;
};
/* Reads the module whole and checks it, the unit beside a cartridge of the
 * given kind (the one the same snapshot brings, CARTRIDGE_NONE for none),
 * and changes nothing; 0, or -1 with the reason logged. */
int reu_snapshot_get(struct snapshot *snapshot, int cartridge_kind, reu_snapshot_state *state);
/* Takes a module read by reu_snapshot_get over, its RAM moved out of the
 * record, or switches the unit off when the snapshot had none; -1 when the
 * unit's image file cannot be written or created on the way. */
int reu_snapshot_apply(reu_snapshot_state *state);

#endif
