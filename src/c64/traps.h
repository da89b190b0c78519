/* Kernal ROM traps.
 *
 * A trap replaces the first byte of a Kernal routine with the opcode $00
 * (BRK).  When the CPU meets a BRK where the Kernal is visible it asks
 * traps_handle_brk whether a trap sits there; the trap's handler then does
 * the routine's work on the exported registers (maincpu_regs) and in memory,
 * and the CPU goes on at the trap's resume address.  A trap is put into the
 * image only when the image holds the trap's three check bytes, so another
 * Kernal revision is left alone.  The resource "VirtualDevices" switches all
 * traps of the list in and out of the image. */
#ifndef MERO_C64_TRAPS_H
#define MERO_C64_TRAPS_H

#include <cstdint>

#include "c64/mem.h"
#include "core/registry.h"

/* One trap; a table of traps ends with a record whose name is null.  The
 * records are static and never freed. */
struct kernal_trap {
    const char *name;        /* used in messages */
    uint16_t address;        /* first byte of the replaced routine */
    uint16_t resume_address; /* where the CPU goes on after the handler */
    uint8_t check[3];        /* what the image must hold at address .. address+2 */
    void (*handler)(void);   /* works on maincpu_regs, mem_read and mem_store */
    page_reader read;        /* reads the ROM image */
    page_writer store;       /* writes the ROM image */
};

/* Empties the list of traps and opens the log channel "Traps". */
void traps_setup(void);

/* "VirtualDevices" and its options "-virtualdev" / "+virtualdev". */
int traps_add_resources(void);
int traps_add_options(void);

/* Links the trap into the list and, while traps are enabled, installs it.
 * Returns 0 (a trap whose check bytes do not match stays in the list). */
int traps_add(const kernal_trap *trap);
/* Unlinks the newest trap with the same address and, while traps are
 * enabled, takes it out of the image.  -1 when there is none. */
int traps_remove(const kernal_trap *trap);

/* Setter of "VirtualDevices": nonzero installs every trap of the list, 0
 * takes them all out.  Never refuses. */
int traps_set_enabled(registry_value value, intptr_t param);

/* 0 when a trap at the exported program counter ran and moved it to the
 * trap's resume address; -1 when there is no trap there. */
int traps_handle_brk(void);

#endif
