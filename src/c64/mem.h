/* The C64's address space: RAM and ROM images, the processor port, the 32
 * memory configurations as per-page accessor tables, the direct opcode-fetch
 * window of the CPU, and the monitor's view of memory. */
#ifndef MERO_C64_MEM_H
#define MERO_C64_MEM_H

#include <cstdint>

#include "core/log.h"

/* Page accessors: the whole address comes in; a handler serving several pages
 * masks it itself.  A reader returns the byte (0-255). */
typedef int (*page_reader)(uint16_t address);
typedef void (*page_writer)(uint16_t address, uint8_t value);

constexpr int C64_KERNAL_ROM_SIZE = 0x2000;
constexpr int C64_BASIC_ROM_SIZE = 0x2000;
constexpr int C64_CHARGEN_ROM_SIZE = 0x1000;
constexpr int MEM_PAGE_COUNT = 257; /* entry 256 repeats page 0 */

extern uint8_t mem_ram[0x10000];
extern uint8_t mem_kernal_rom[C64_KERNAL_ROM_SIZE];
extern uint8_t mem_basic_rom[C64_BASIC_ROM_SIZE];
extern uint8_t mem_chargen_rom[C64_CHARGEN_ROM_SIZE];

/* Memory map */
extern int mem_config;   /* 0-31 */
extern int mem_vic_bank; /* 0-3 */
extern page_reader *mem_current_read_table;  /* 257 entries */
extern page_writer *mem_current_store_table; /* 257 entries */
extern uint8_t **mem_current_base_table;     /* 257 entries: host address of the page, or null */
extern int32_t *mem_current_limit_table;     /* 257 entries: direct-fetch bound, -1 never */
extern uint32_t mem_window_pc;               /* written by the CPU at every window recompute */

int mem_read(uint16_t address);
void mem_store(uint16_t address, uint8_t value);
void mem_build_tables(void);
/* Puts the cartridge's access hooks in or out to match the kind attached now
 * (a restored snapshot), as a reset would. */
void mem_install_cartridge_hooks(void);
void mem_update_config(void);
void mem_set_exrom(int level);
void mem_select_vic_bank(int bank);
int mem_zero_page_read(uint16_t address);
void mem_store_zero_page(uint16_t address, uint8_t value);
void mem_register_cpu_bank_pointers(uint8_t **bank_base, int32_t *bank_limit);
int mem_kernal_trap_allowed(uint16_t address);
void mem_select_watch_tables(int on);

/* ROM images and processor port */
extern int mem_roms_loaded;
int mem_load_roms(void);
/* A failed reload keeps the previous image. */
int mem_reload_kernal(const char *name);
int mem_reload_basic(const char *name);
int mem_reload_chargen(const char *name);
int mem_check_kernal_image(void);
int mem_check_basic_image(void);
void mem_fill_powerup_pattern(void);
int mem_rom_read(uint16_t address);
void mem_rom_store(uint16_t address, uint8_t value);
void mem_update_processor_port(int sense);
void mem_set_cassette_sense(int sense);
/* The port's registers as written at $01 and $00; setting them changes
 * nothing else until the next mem_update_config. */
void mem_get_port_registers(uint8_t *data, uint8_t *dir);
void mem_set_port_registers(uint8_t data, uint8_t dir);
/* The resource names that make up a ROM set of this machine, null-ended. */
extern const char *const mem_romset_resources[];

/* The log channel "C64MEM", opened at its first use. */
log_channel mem_log_channel(void);

/* Snapshot modules "C64MEM" (port registers, cartridge lines, RAM) and
 * "C64ROM" (the Kernal, BASIC and character images, with the Kernal traps in
 * place). */
struct snapshot;
struct mem_snapshot_state {
    uint8_t port_data, port_dir, exrom, game;
    uint8_t ram[0x10000];
    int has_roms; /* the snapshot holds "C64ROM" */
    uint8_t kernal[C64_KERNAL_ROM_SIZE];
    uint8_t basic[C64_BASIC_ROM_SIZE];
    uint8_t chargen[C64_CHARGEN_ROM_SIZE];
};
/* "C64MEM", then "C64ROM" when save_roms is nonzero; 0 or -1. */
int mem_snapshot_write(snapshot *s, int save_roms);
/* Reads both modules whole ("C64ROM" may be missing) and changes nothing;
 * 0, or -1 with the reason logged. */
int mem_snapshot_get(snapshot *s, mem_snapshot_state *state);
/* Takes the modules read by mem_snapshot_get over: the memory
 * configuration follows the restored port and lines, and restored ROM
 * images are checked like loaded ones. */
void mem_snapshot_apply(const mem_snapshot_state *state);
/* Both: modules that cannot be read whole leave memory as it was. */
int mem_snapshot_read(snapshot *s);

/* The monitor's view */
const char *const *mem_bank_names(void);
int mem_bank_by_name(const char *name);
int mem_read_bank(int bank, uint16_t address);
int mem_peek_bank(int bank, uint16_t address);
void mem_write_bank(int bank, uint16_t address, uint8_t value);
struct mem_io_region {
    const char *name;
    uint16_t first, last;
    mem_io_region *next;
};
mem_io_region *mem_io_regions(void);
int mem_io_page_read(uint16_t address);
int mem_io_page_peek(uint16_t address);
void mem_io_page_store(uint16_t address, uint8_t value);
void mem_get_basic_pointers(uint16_t *start, uint16_t *end);
void mem_set_basic_pointers(uint16_t start, uint16_t end);
void mem_get_screen_geometry(uint16_t *base, int *rows, int *columns);

#endif
