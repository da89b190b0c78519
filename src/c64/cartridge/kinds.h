/* Inside the cartridge port: the handlers of each kind, which the core's
 * dispatch calls, the few fields some kinds keep beside the shared state,
 * and the helpers they share.  Only the cartridge files include this. */
#ifndef MERO_C64_CARTRIDGE_KINDS_H
#define MERO_C64_CARTRIDGE_KINDS_H

#include <cstdint>

#include "core/log.h"

/* Fields of the kinds beyond the shared state, in one record so that the
 * snapshot module can carry them. */
struct cartridge_kind_fields {
    int atomic_ram_at_a000;   /* Atomic Power: RAM at $A000-$BFFF */
    int rr_write_once_done;   /* Retro Replay: $DE01 written since reset */
    int rr_allow_bank;        /* 2: the I/O windows follow the RAM bank */
    int rr_no_freeze;         /* 4: the freeze button does nothing */
    int rr_reu_map;           /* $40: window in I/O 1, I/O 2 to the REU */
    uint8_t ss_mode;          /* Super Snapshot: the mode byte last composed */
    uint8_t ss4_counter;      /* 32 KB model: the value at $DF01 */
    int ss5_ram_bank;         /* 64 KB model: RAM bank at $8000 */
    int expert_nmi_latch;     /* Expert: an NMI or reset seen in mode 2 */
    uint8_t expert_applied_mode;
};
extern cartridge_kind_fields cartridge_kinds;

/* The log channel "Cartridge", LOG_NONE until the machine's set-up. */
void cartridge_open_log(void);
log_channel cartridge_log_channel(void);

/* Shared helpers of the core */
int cartridge_random_byte(void);
/* Raises the freeze NMI at the current clock unless it is requested. */
void cartridge_raise_freeze(void);
/* Byte (address AND $1FFF) of the cartridge RAM / a ROML bank. */
int cartridge_ram_byte(int bank, uint16_t address);
int cartridge_roml_byte(int bank, uint16_t address);
/* 1 for the ids of a kind this system has. */
int cartridge_kind_known(int type);
/* The bytes of the ROML and ROMH images an attach of the kind fills. */
void cartridge_image_sizes(int type, int *roml_size, int *romh_size);
/* A freeze in progress, for the snapshot: whether the freeze NMI is
 * requested, and the cycles until the freeze map is applied (-1: none). */
int cartridge_freeze_nmi_requested(void);
int cartridge_freeze_alarm_delay(void);
void cartridge_restore_freeze(int nmi, int delay);

/* The attach state a snapshot brings back, without loading a file: the
 * cartridge attached before is detached first. */
void cartridge_attach_restore(int type, int crt_type, const char *file_name);

/* Action Replay (1) and Atomic Power (9) */
void actionreplay_io1_store(int kind, uint16_t address, uint8_t value);
int actionreplay_io2_read(uint16_t address);
void actionreplay_io2_store(uint16_t address, uint8_t value);
int atomicpower_romh_read(uint16_t address);
int atomicpower_ultimax_read(uint16_t address);
void atomicpower_ultimax_store(uint16_t address, uint8_t value);
void actionreplay_reset(int kind);

/* Retro Replay (-5) */
int retroreplay_io1_read(uint16_t address);
void retroreplay_io1_store(uint16_t address, uint8_t value);
int retroreplay_io2_read(uint16_t address);
void retroreplay_io2_store(uint16_t address, uint8_t value);
int retroreplay_roml_read(uint16_t address);
void retroreplay_roml_store(uint16_t address, uint8_t value);
void retroreplay_reset(void);

/* Super Snapshot, 32 KB (-4) and 64 KB (-12) */
int supersnapshot4_io1_read(uint16_t address);
void supersnapshot4_io1_store(uint16_t address, uint8_t value);
int supersnapshot4_io2_read(uint16_t address);
void supersnapshot4_io2_store(uint16_t address, uint8_t value);
int supersnapshot5_io1_read(uint16_t address);
void supersnapshot5_io1_store(uint16_t address, uint8_t value);
int supersnapshot5_roml_read(uint16_t address);
void supersnapshot5_roml_store(uint16_t address, uint8_t value);

/* Expert (6) */
int expert_io1_read(uint16_t address);
void expert_io1_store(uint16_t address, uint8_t value);
int expert_romh_read(uint16_t address);
void expert_access_hook(uint16_t address);
void expert_reset(void);
void expert_attach(void);
void expert_install_hooks(void);

/* The REU's registers, for the kinds that pass I/O 2 on to it: random bytes
 * and dropped stores while the unit is off. */
int cartridge_reu_read(uint16_t address);
void cartridge_reu_store(uint16_t address, uint8_t value);

/* Plain and bank-switched ROM kinds; the reads return -1 where the kind
 * has no handler of its own. */
int romcart_io1_read(int kind, uint16_t address);
void romcart_io1_store(int kind, uint16_t address, uint8_t value);
int romcart_io2_read(int kind, uint16_t address);
void romcart_io2_store(int kind, uint16_t address, uint8_t value);
void romcart_reset(int kind);

#endif
