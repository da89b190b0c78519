/* The IEEE-488 bus and its virtual devices.
 *
 * Each of the open-collector lines ATN, EOI, DAV, NDAC and NRFD is the set of
 * parties pulling it (holder bits: 1 the virtual devices, 2 the computer's
 * interface cartridge, 4 the true drive of unit 8, 8 that of unit 9); a line
 * is low while its byte is not 0.  Each party has an output byte for the
 * data lines ($FF released) and parallel_bus is their AND (a 0 bit is an
 * asserted line, so the byte on the bus is parallel_bus inverted).
 *
 * A state machine plays the device side of the handshake for the virtual
 * devices and hands attention bytes, data bytes and talk bytes to the
 * device table of the serial layer (ParallelAttention, ParallelSendByte,
 * ParallelReceiveByte).  It runs while the emulation flag is on (it follows
 * "VirtualDevices"); with it off the lines still work as wired-AND lines for
 * the computer and the true drives. */
#ifndef MERO_PERIPHERALS_PARALLEL_H
#define MERO_PERIPHERALS_PARALLEL_H

#include <cstdint>

/* The lines: nonzero while some party pulls them. */
extern uint8_t parallel_atn, parallel_eoi, parallel_dav, parallel_ndac, parallel_nrfd;
/* The data lines: the AND of the four output bytes. */
extern uint8_t parallel_bus;
extern uint8_t parallel_emu_bus, parallel_cpu_bus, parallel_drv0_bus, parallel_drv1_bus;
/* The state machine's current state, 0 "WaitATN" to 6 "Out2". */
extern int parallel_state_index;

/* Pull a line for the holder bits of mask; when the line was free the
 * state machine handles the change (EOI has no handler). */
void set_dav(uint8_t mask);
void set_ndac(uint8_t mask);
void set_nrfd(uint8_t mask);
void set_eoi(uint8_t mask);
/* Release: mask is the complement of the holder bits (ANDed into the line). */
void clr_dav(uint8_t mask);
void clr_ndac(uint8_t mask);
void clr_nrfd(uint8_t mask);
void clr_eoi(uint8_t mask);
/* ATN also tells the switched-on true drives of the change. */
void set_atn(uint8_t mask);
void clr_atn(uint8_t mask);

/* The computer's ATN output: the true drives first run up to the main
 * clock; nonzero pulls ATN (holder 2), 0 releases it. */
void parallel_cpu_put_atn(int level);
/* Runs the switched-on true drives up to a main-CPU clock. */
void parallel_drives_catch_up(uint32_t clock);
/* ATN without handlers or drive calls (a snapshot of the computer side). */
void parallel_restore_atn_low(uint8_t mask);
void parallel_restore_atn_high(uint8_t mask);

/* A party's output byte on the data lines. */
void emu_set_bus(uint8_t byte);
void cpu_set_bus(uint8_t byte);
void drv0_set_bus(uint8_t byte);
void drv1_set_bus(uint8_t byte);

/* Nonzero switches the virtual IEEE-488 devices' state machine on, 0 off. */
void parallel_set_emulation(int on);

#endif
