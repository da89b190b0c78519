/* Kernal serial traps and the virtual device table.
 *
 * Units 0-15 of the serial bus are served here when no true drive does it:
 * five Kernal routines are replaced by traps, whose handlers decode the bus
 * commands sent under ATN (LISTEN, TALK, secondary address, OPEN, CLOSE,
 * UNLISTEN), collect file names and pass bytes to and from the functions
 * each unit registered.  The IEEE-488 virtual bus reaches the same device
 * functions through the Parallel* entry points.
 *
 * Kernal status values (ORed into $90): 0 success, 2 read failed (time-out),
 * $40 end of file, $80 device not present, $83 a byte sent to a unit that is
 * not there. */
#ifndef MERO_PERIPHERALS_SERIAL_H
#define MERO_PERIPHERALS_SERIAL_H

#include <cstdint>

struct kernal_trap;
struct vdrive;

constexpr int SERIAL_MAX_UNITS = 16;
constexpr int SERIAL_MAX_CHANNELS = 16;

/* Device functions; the first argument is the unit's vdrive record (none for
 * units 0-7 on the serial path).  They answer a Kernal status: 0, 2, $40 or
 * $80. */
typedef int (*serial_get_byte_func)(vdrive *vdrive, uint8_t *byte, unsigned int secondary);
typedef int (*serial_put_byte_func)(vdrive *vdrive, uint8_t byte, unsigned int secondary);
/* The name is NUL-terminated as well; a null name with length 0: a DATA
 * secondary opened the channel without a name. */
typedef int (*serial_open_func)(vdrive *vdrive, const char *name, int length, unsigned int secondary);
typedef int (*serial_close_func)(vdrive *vdrive, unsigned int secondary);
typedef void (*serial_flush_func)(vdrive *vdrive, unsigned int secondary);

/* Channel states of serial_unit.channel_open. */
constexpr int SERIAL_CHANNEL_CLOSED = 0;
constexpr int SERIAL_CHANNEL_OPENING = 1; /* OPEN seen, the name is being collected */
constexpr int SERIAL_CHANNEL_OPEN = 2;

struct serial_unit {
    int in_use;
    int channel_open[SERIAL_MAX_CHANNELS];
    char *name; /* heap copy, owned by the record */
    serial_get_byte_func get_byte;
    serial_put_byte_func put_byte;
    serial_open_func open_channel;
    serial_close_func close_channel;
    serial_flush_func flush_command; /* may be null */
    /* The byte read ahead per secondary address, and its read status. */
    uint8_t ahead_byte[SERIAL_MAX_CHANNELS];
    uint8_t ahead_valid[SERIAL_MAX_CHANNELS];
    int ahead_status[SERIAL_MAX_CHANNELS];
    /* The byte before the ahead byte (the IEEE-488 path's second level). */
    uint8_t prev_byte[SERIAL_MAX_CHANNELS];
    uint8_t prev_valid[SERIAL_MAX_CHANNELS];
    int prev_status[SERIAL_MAX_CHANNELS];
};

/* Takes the trap table (ended by a record without handler) and the address
 * where received bytes are also stored, installs the traps and resets the
 * unit table.  0, or -1 when the serial printers cannot be attached. */
int serial_setup(const kernal_trap *trap_table, uint16_t receive_location);
/* A true drive serving the bus takes the traps away and gives them back. */
int serial_enable_traps(void);
int serial_disable_traps(void);
/* 1 while the traps are taken away, 0 while they serve the units (also
 * before serial_setup). */
int serial_traps_taken_away(void);

/* 1 for a unit above 15, else 0; registering a used unit replaces it. */
int serial_register_unit(unsigned int unit, const char *name, serial_get_byte_func get_byte,
                         serial_put_byte_func put_byte, serial_open_func open_channel,
                         serial_close_func close_channel, serial_flush_func flush_command);
/* -1 for a unit above 15, else 0. */
int serial_unregister_unit(unsigned int unit);
/* The unit's record; null for a unit above 15. */
serial_unit *serial_get_unit(unsigned int unit);

/* Closes every open channel of every unit in use (machine reset). */
void serial_reset(void);

/* Forgets the bytes read ahead on one secondary address of a unit (both
 * levels), for a device that has just moved that channel's data elsewhere
 * (a block read into a buffer, a new buffer pointer, a REL record
 * position): the next byte must come from the new place.  Units above 15
 * (private records) and secondaries above 15 are ignored. */
void serial_discard_read_ahead(unsigned int unit, unsigned int secondary);

/* Hooks for autostart; null removes them.  The end-of-file hook runs when
 * a byte read arrives with end of file, the attention hook after each byte
 * sent under ATN has been handled, with that byte. */
void serial_set_eof_hook(void (*func)(void));
void serial_set_attention_hook(void (*func)(uint8_t byte));

/* The placeholder device function: answers $80. */
int serial_dummy_func(void);

/* Kernal trap handlers: they work on the exported CPU registers and on C64
 * memory through mem_read and mem_store. */
void serial_listen_trap(void);
void serial_send_byte_trap(void);
void serial_receive_byte_trap(void);
void serial_ready_trap(void);
/* The secondary-address step of the serial path; its status. */
int serial_trap_command(void);

/* IEEE-488 entry points: the results are the status in the low byte and the
 * device byte after the call in bits 8-15.  Units 8 and 9 answer $83 while a
 * true drive serves them. */
int ParallelAttention(int byte);
int ParallelSendByte(uint8_t byte);
int ParallelReceiveByte(uint8_t *byte, int peek);
int ParallelCommand(void);

#endif
