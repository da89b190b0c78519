/* The expansion port's cartridges.
 *
 * The core owns the cartridge's ROM and RAM images, the export lines EXROM
 * and GAME, the ROM bank numbers and the flag that shows the cartridge RAM,
 * and routes every cartridge access of the memory map to the kind that is
 * attached: one kind id, switched on at every access, selects a set of small
 * handlers.  Most kinds only turn an access of the I/O areas into a mode byte
 * (cartridge_set_mode):
 *   bit 0 GAME active, bit 1 EXROM released, bits 3-4 bank (ROML and ROMH),
 *   bit 5 cartridge RAM at $8000-$9FFF, bit 6 release the freeze NMI.
 * Mode 0 is the 8 KB configuration, 1 the 16 KB one, 2 the cartridge hidden,
 * 3 ultimax; $23 is ultimax with the RAM at $8000, the freezers' frozen map.
 *
 * The attach half loads raw images and CRT files (crt.h), keeps which
 * cartridge is attached and from which file, and offers the settings
 * "CartridgeType", "CartridgeFile" and "CartridgeMode" and the -cart*
 * options. */
#ifndef MERO_C64_CARTRIDGE_CARTRIDGE_H
#define MERO_C64_CARTRIDGE_CARTRIDGE_H

#include <cstdint>
#include <string>
#include <vector>

/* Kind ids.  Positive ids are the hardware types of CRT files; the negative
 * ones are this system's own, for raw images and for the kinds a CRT file of
 * type 0 becomes. */
constexpr int CARTRIDGE_SUPER_SNAPSHOT_V5 = -12; /* 64 KB */
constexpr int CARTRIDGE_IEEE488 = -11;
constexpr int CARTRIDGE_ULTIMAX = -6;
constexpr int CARTRIDGE_RETRO_REPLAY = -5;
constexpr int CARTRIDGE_SUPER_SNAPSHOT = -4; /* 32 KB */
constexpr int CARTRIDGE_GENERIC_8KB = -3;
constexpr int CARTRIDGE_GENERIC_16KB = -2;
constexpr int CARTRIDGE_NONE = -1;
constexpr int CARTRIDGE_CRT = 0; /* an attach request only */
constexpr int CARTRIDGE_ACTION_REPLAY = 1;
constexpr int CARTRIDGE_EXPERT = 6;
constexpr int CARTRIDGE_ATOMIC_POWER = 9;
constexpr int CARTRIDGE_EPYX_FASTLOAD = 10;
constexpr int CARTRIDGE_WESTERMANN = 11;

/* The main CPU's interrupt source of the freeze button (NMI). */
constexpr int CARTRIDGE_FREEZE_SOURCE = 4;

constexpr int CARTRIDGE_BANK_SIZE = 0x2000;
constexpr int CARTRIDGE_ROML_SIZE = 0x80000; /* 64 banks */
constexpr int CARTRIDGE_ROMH_SIZE = 0x20000; /* 16 banks */
constexpr int CARTRIDGE_RAM_SIZE = 0x8000;
/* The work buffer an image is loaded into before it is placed. */
constexpr int CARTRIDGE_IMAGE_BUFFER_SIZE = 0x88000;

/* The kind in effect for the memory dispatch; CARTRIDGE_NONE when none. */
extern int mem_cartridge_type;
extern int exrom_active;
extern int game_active;
extern int roml_bank;
extern int romh_bank;
extern int export_ram;
/* GAME active and EXROM released, as the kind last set them; the VIC-II
 * sees ROMH while it is set. */
extern int ultimax;
extern uint8_t cartridge_roml[CARTRIDGE_ROML_SIZE];
extern uint8_t cartridge_romh[CARTRIDGE_ROMH_SIZE];
extern uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

/* Handlers of the memory map. */
int cartridge_roml_read(uint16_t address);
void cartridge_roml_store(uint16_t address, uint8_t value);
int cartridge_romh_read(uint16_t address);
int cartridge_ultimax_read(uint16_t address);
void cartridge_ultimax_store(uint16_t address, uint8_t value);
/* I/O 1 ($DE00-$DEFF) and I/O 2 ($DF00-$DFFF), reached through the
 * expansion I/O area while a cartridge is attached. */
int cartridge_io1_read(uint16_t address);
void cartridge_io1_store(uint16_t address, uint8_t value);
int cartridge_io2_read(uint16_t address);
void cartridge_io2_store(uint16_t address, uint8_t value);
/* Every access of the hooked pages while the Expert is attached. */
void cartridge_access_hook(uint16_t address);

/* The core */
void cartridge_set_mode(int mode);
/* The reset state of the kind in effect; the memory map calls it at every
 * machine reset after rebuilding its tables. */
void cartridge_init_config(void);
/* Places an image of CARTRIDGE_IMAGE_BUFFER_SIZE bytes for the kind and
 * applies its attach state. */
void cartridge_setup_config(int type, const uint8_t *image);
void cartridge_detach_memory(void);
void cartridge_release_freeze(void);
void cartridge_freeze(int kind);
/* The front end's freeze key: the NMI at once, the freeze map three cycles
 * later, for the kinds with a freeze button. */
void cartridge_press_freeze(void);
/* Creates the alarm "Cartridge" of the freeze button. */
void cartridge_init_alarm(void);
/* Writes the Expert's RAM as a CRT file; -1 for any other kind. */
int cartridge_save_expert(const char *file_name);

/* Attach and detach */
/* The kind requested at the last successful attach (CARTRIDGE_CRT for a CRT
 * file), CARTRIDGE_NONE when none is attached. */
extern int cartridge_attached_type;
/* The hardware type of the attached CRT file (-3, -2 or -6 for type 0);
 * -1 when none. */
extern int crt_hardware_type;
/* The Expert's switch, from "CartridgeMode": 0 off, 1 load, 2 active. */
extern int expert_mode;
/* 0, or -1 when the file cannot be loaded as that kind (the reason is in
 * the log and in cartridge_last_error).  A failed attach leaves the old
 * cartridge when the kind is the same, and none when it differs. */
int cartridge_attach_image(int type, const char *file_name);
void cartridge_detach_image(void);
void cartridge_make_default(void);
/* The attached file, or null. */
const char *cartridge_get_file_name(void);
/* Why the last attach failed, or an empty text. */
const char *cartridge_last_error(void);
int cartridge_add_resources(void);
int cartridge_add_options(void);
/* At exit: an Expert attached from a CRT file writes its RAM back there when
 * the RAM changed. */
void cartridge_shutdown(void);

/* Snapshot module "CARTRIDGE": the attached kind with its images and state.
 * Writing puts nothing when no cartridge is attached.  Reading takes the
 * module in whole or not at all: one that does not fit a kind (sizes, banks,
 * flags) is refused with -1 and the attached cartridge stays; a snapshot
 * without the module detaches the cartridge (0). */
struct snapshot;
int cartridge_snapshot_write_modules(struct snapshot *snapshot);
int cartridge_snapshot_read_modules(struct snapshot *snapshot);

/* The module as read from a snapshot and checked, not yet taken over. */
struct cartridge_snapshot_state {
    bool present = false; /* the snapshot holds the module */
    int32_t attached = CARTRIDGE_NONE, crt_type = -1, kind = CARTRIDGE_NONE;
    std::string file_name;
    uint8_t lines[6] = {};
    uint8_t kinds[10] = {};
    uint8_t freeze_nmi = 0;
    int32_t freeze_delay = -1;
    uint32_t roml_size = 0, romh_size = 0;
    std::vector<uint8_t> roml, romh, ram;
};
/* Reads the module whole and checks it against its kind, changing nothing;
 * 0, or -1 with the reason logged. */
int cartridge_snapshot_get(struct snapshot *snapshot, cartridge_snapshot_state *state);
/* Takes a module read by cartridge_snapshot_get over, or detaches the
 * cartridge when the snapshot had none. */
void cartridge_snapshot_apply(const cartridge_snapshot_state *state);
/* The kind the snapshot's cartridge puts in effect, CARTRIDGE_NONE for none. */
inline int cartridge_snapshot_kind(const cartridge_snapshot_state *state)
{
    return state->present ? state->kind : CARTRIDGE_NONE;
}

#endif
