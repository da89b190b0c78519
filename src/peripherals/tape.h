/* The machine's one tape image (device 1) and the Kernal tape traps.
 *
 * A T64 image is served at the Kernal's level: the traps replace the
 * Kernal's search for the next header and its receiving of a file, copying
 * the next header into the cassette buffer and the file's bytes straight
 * into RAM.  A TAP image goes to the datasette, and the traps come out so
 * that the Kernal's own tape code reads the pulses.  Messages go to the log
 * channel "Tape". */
#ifndef MERO_PERIPHERALS_TAPE_H
#define MERO_PERIPHERALS_TAPE_H

#include <cstdint>

struct kernal_trap;

/* Where the Kernal keeps what the traps work with. */
struct tape_kernal_addresses {
    uint16_t buffer_pointer;  /* pointer to the cassette buffer */
    uint16_t status;          /* status byte */
    uint16_t verify_flag;
    uint16_t irq_save;        /* saved IRQ vector, 0 for none */
    uint16_t irq_value;       /* stored into it */
    uint16_t start;           /* pointer to the start address */
    uint16_t end;             /* pointer to the end address */
    uint16_t keyboard_buffer;
    uint16_t key_count;       /* number of keys in the keyboard buffer */
};

/* Keeps the addresses and the trap table (ended by a record without name)
 * and installs its traps; 0. */
int tape_setup(const tape_kernal_addresses *addresses, const kernal_trap *trap_table);
/* Attaches a T64 or TAP image in place of the one attached; 0, or -1 when
 * the name is empty or the file is neither (the old image stays). */
int tape_attach_image(const char *file_name);
/* 0, or the result of closing the image; a recorded TAP gets its data
 * length written back. */
int tape_detach_image(void);
/* The attached image's file name, or null. */
const char *tape_get_file_name(void);
/* 1 while a TAP image is attached, else 0. */
int tape_is_tap(void);

/* Kernal trap handlers: they work on the exported CPU registers. */
void tape_find_header_trap(void);
void tape_receive_trap(void);

#endif
