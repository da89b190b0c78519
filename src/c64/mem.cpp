/* The C64's address space.
 *
 * Every access of the CPU outside the zero page and the stack is one call
 * through a table of 257 page handlers (entry 256 repeats page 0, so an
 * access that runs over $FFFF needs no mask).  There is a read table per
 * memory configuration and a store table per configuration and VIC-II bank;
 * the pages of the VIC-II's bank are written through its hooks so that it can
 * catch up before video memory changes.  Two more tables per configuration
 * tell the CPU where it may fetch opcodes straight from host memory.
 *
 * This file also holds the ROM images with their loading and checks, the
 * 6510's processor port at $00/$01 with its cassette lines, and the
 * monitor's configuration-independent view of memory. */
#include "c64/mem.h"

#include <cstring>
#include <initializer_list>

#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/expansion_io.h"
#include "c64/patchrom.h"
#include "c64/reu.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "monitor/monitor.h"
#include "peripherals/datasette.h"
#include "sound/sid.h"
#include "video/vicii/vicii.h"

// RAM lies under the ROMs: the BASIC, Kernal and character ROM overlays replace only the page
// readers, so a store to those addresses still lands here. The bytes at $00 and $01 are not what
// the program stored but what a read of the processor port returns; mem_update_processor_port
// keeps them current.
uint8_t mem_ram[0x10000];
uint8_t mem_kernal_rom[C64_KERNAL_ROM_SIZE];
uint8_t mem_basic_rom[C64_BASIC_ROM_SIZE];
uint8_t mem_chargen_rom[C64_CHARGEN_ROM_SIZE];

// A configuration number has five bits: bits 0-2 are the processor port lines, bit 3 is
// exrom_active and bit 4 is game_active, which makes 32 combinations.
constexpr int MEM_CONFIGS = 32;
constexpr int MEM_VIC_BANKS = 4;

static page_reader mem_read_tables[MEM_CONFIGS][MEM_PAGE_COUNT];
// The bank is the outer index, so a bank change only has to move mem_current_store_table; reads do
// not depend on the bank.
static page_writer mem_store_tables[MEM_VIC_BANKS][MEM_CONFIGS][MEM_PAGE_COUNT];
// Host address of the first byte of each page, or null where mem_set_reader was given no image. A
// page with a null base must have the limit -1 in mem_limit_tables, or the CPU would fetch through
// a window that has no memory behind it.
static uint8_t *mem_base_tables[MEM_CONFIGS][MEM_PAGE_COUNT];
static int32_t mem_limit_tables[MEM_CONFIGS][MEM_PAGE_COUNT];
static page_reader mem_watch_read_table[MEM_PAGE_COUNT];
static page_writer mem_watch_store_table[MEM_PAGE_COUNT];
/* The tables as they were before the Expert cartridge's hooks went in; the
 * hooks pass every access on to them. */
static page_reader mem_plain_read_tables[MEM_CONFIGS][MEM_PAGE_COUNT];
static page_writer mem_plain_store_tables[MEM_VIC_BANKS][MEM_CONFIGS][MEM_PAGE_COUNT];

// Configuration 7 is also what mem_build_tables arrives at, so these start values agree with the
// four pointers below. The tables they point to are empty until mem_build_tables has run; no
// access may be made before that.
int mem_config = 7;
int mem_vic_bank;
page_reader *mem_current_read_table = mem_read_tables[7];
page_writer *mem_current_store_table = mem_store_tables[0][7];
uint8_t **mem_current_base_table = mem_base_tables[7];
int32_t *mem_current_limit_table = mem_limit_tables[7];
// The PC for which the CPU last set its fetch window, written by maincpu_bus::window.
// mem_config_changed needs it to rebuild the same window from the new tables.
uint32_t mem_window_pc;

// The CPU's own window variables, registered by mem_register_cpu_bank_pointers. They stay null
// until the CPU loop starts, and mem_config_changed leaves the window alone for that long.
static uint8_t **mem_cpu_bank_base;
static int32_t *mem_cpu_bank_limit;

/* Processor port */
static uint8_t mem_port_dir;
// The data register as written, which can differ from what a read of $01 returns.
static uint8_t mem_port_data;
// The level last driven on each line: output bits follow the data register, and a bit turned into
// an input keeps its old value here.
static uint8_t mem_port_data_out;
static int mem_cassette_sense;
// 0xff is a value that neither masked line state can take (0 or $20 here, 0 or $08 below), so the
// first update reports both lines to the datasette.
static uint8_t mem_port_last_motor = 0xff;
static uint8_t mem_port_last_write = 0xff;

int mem_roms_loaded;
static log_channel mem_log = LOG_NONE;
static bool mem_log_opened;

const char *const mem_romset_resources[] = {
    "KernalName",  "ChargenName", "BasicName",   "CartridgeType", "CartridgeFile",  "DosName2031",
    "DosName1001", "DosName1541", "DosName1571", "DosName1581",   "DosName1541ii", nullptr,
};

/* ------------------------------------------------------------------------ */
/* Page handlers of this module */

int mem_zero_page_read(uint16_t address) { return mem_ram[address & 0xff]; }
// Needs no mask because the CPU bus cuts the address to 16 bits before the call, even when it
// indexes entry 256.
int mem_ram_page_read(uint16_t address) { return mem_ram[address]; }
// The ROM readers mask the address to an offset in their image: $A123 becomes $0123 in BASIC, and
// $FFFC becomes $1FFC in the Kernal.
int mem_basic_page_read(uint16_t address) { return mem_basic_rom[address & 0x1fff]; }
int mem_kernal_page_read(uint16_t address) { return mem_kernal_rom[address & 0x1fff]; }
int mem_chargen_page_read(uint16_t address) { return mem_chargen_rom[address & 0x0fff]; }

void mem_ram_page_store(uint16_t address, uint8_t value) { mem_ram[address] = value; }

// Installed for page $FF in every VIC-II bank, so the bank is tested at run time. The byte is
// stored before the REU is told, so a transfer started by the store comes after it.
void mem_page_ff_store(uint16_t address, uint8_t value)
{
    /* Page $FF is offset $3F of bank 3. */
    if (mem_vic_bank == 3)
        vicii_ram_store_idle(address, value);
    else
        mem_ram[address] = value;
    /* A REU transfer may be waiting for this store. */
    if (address == 0xff00)
        reu_dma(-1);
}

/* The watch handlers look the configuration and the bank up at every access,
 * so they stay right across configuration and bank changes. */
int mem_watch_page_read(uint16_t address)
{
    mon_queue_load_addr(address, MON_SPACE_COMPUTER);
    // This must index mem_read_tables and not mem_current_read_table, which points to the watch
    // table at this time and would call this function again without end. Expert hooks in the table
    // still run.
    return mem_read_tables[mem_config][address >> 8](address);
}

void mem_watch_page_store(uint16_t address, uint8_t value)
{
    mon_queue_store_addr(address, MON_SPACE_COMPUTER);
    mem_store_tables[mem_vic_bank][mem_config][address >> 8](address, value);
}

int mem_expert_page_read(uint16_t address)
{
    // The hook runs before the table lookup, so if it changes mem_config, this same access already
    // goes through the new map. The lookup uses the plain tables because mem_read_tables holds
    // this function itself.
    cartridge_access_hook(address);
    return mem_plain_read_tables[mem_config][address >> 8](address);
}

void mem_expert_page_store(uint16_t address, uint8_t value)
{
    cartridge_access_hook(address);
    mem_plain_store_tables[mem_vic_bank][mem_config][address >> 8](address, value);
}

/* ------------------------------------------------------------------------ */
/* Building the tables */

/* One bit per configuration. */
static constexpr uint32_t configs_of(std::initializer_list<int> list)
{
    // Entries must lie in 0-31, the width of the mask. For example, {0, 4, 8} gives $00000111.
    uint32_t mask = 0;
    for (int c : list)
        mask |= 1u << c;
    return mask;
}

// The configurations with game_active set and exrom_active clear: bit 4 on, bit 3 off, and any
// state of the three port lines.
static constexpr uint32_t MEM_ULTIMAX_CONFIGS = 0x00ff0000u; /* 16-23 */

/* Direct-fetch bounds of the six page ranges: the last address of the block
 * that holds the range, minus 2; -1 where opcodes must go through the read
 * table. */
struct mem_limit_row {
    uint32_t configs;
    // The CPU fetches directly while PC is below the limit, and it may read four bytes at once.
    // With $CFFD the highest such PC is $CFFC, whose four bytes end exactly at $CFFF.
    int32_t limits[6];
};

// The six ranges together cover pages $00-$FF without a gap, and their order matches the columns
// of limits.
static const int mem_limit_range_first[6] = {0x00, 0x80, 0xa0, 0xc0, 0xd0, 0xe0};
static const int mem_limit_range_last[6] = {0x7f, 0x9f, 0xbf, 0xcf, 0xdf, 0xff};

// Each of the 32 configurations appears in exactly one row. A limit may reach across several
// ranges when they are contiguous in host memory: in configuration 1 RAM runs unbroken from $0000
// to $CFFF, so the first four columns all hold $CFFD. In configuration 7 BASIC interrupts the RAM,
// so the first block already ends at $9FFF.
static const mem_limit_row mem_limit_rows[] = {
    {configs_of({0, 4, 8, 12, 24, 28}), {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd}},
    {configs_of({1, 2, 9, 25}), {0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd}},
    {configs_of({3}), {0x9ffd, 0x9ffd, 0xbffd, 0xcffd, 0xdffd, 0xfffd}},
    {configs_of({5, 6, 13, 29}), {0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd}},
    {configs_of({7}), {0x9ffd, 0x9ffd, 0xbffd, 0xcffd, -1, 0xfffd}},
    {configs_of({10, 26}), {0x9ffd, 0x9ffd, -1, 0xcffd, 0xdffd, 0xfffd}},
    {configs_of({11, 27}), {0x7ffd, -1, -1, 0xcffd, 0xdffd, 0xfffd}},
    {configs_of({14, 30}), {0x9ffd, 0x9ffd, -1, 0xcffd, -1, 0xfffd}},
    {configs_of({15, 31}), {0x7ffd, -1, -1, 0xcffd, -1, 0xfffd}},
    {MEM_ULTIMAX_CONFIGS, {0x7ffd, -1, -1, 0xcffd, -1, -1}},
};

// These masks must agree with mem_limit_rows: wherever I/O or a cartridge replaces a range, the
// row has to hold -1 for it.
static const uint32_t MEM_BASIC_CONFIGS = configs_of({3, 7, 11, 15});
static const uint32_t MEM_CHARGEN_CONFIGS = configs_of({1, 2, 3, 9, 10, 11, 25, 26, 27});
static const uint32_t MEM_IO_CONFIGS = configs_of({5, 6, 7, 13, 14, 15, 29, 30, 31}) | MEM_ULTIMAX_CONFIGS;
static const uint32_t MEM_KERNAL_CONFIGS = configs_of({2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30, 31});
static const uint32_t MEM_ROML_CONFIGS = configs_of({11, 15, 27, 31}) | MEM_ULTIMAX_CONFIGS;
static const uint32_t MEM_ROMH_A000_CONFIGS = configs_of({26, 27, 30, 31});

static bool mem_config_in(int config, uint32_t configs) { return (configs >> config) & 1u; }

/* The I/O chips by page of $D000-$DFFF. */
static page_reader mem_io_reader(int page)
{
    // The page must be in $D0-$DF; a lower one would be taken for the VIC-II and a higher one for
    // the second expansion area. VIC-II, SID and colour RAM have four pages each, the CIAs and
    // expansion areas one each.
    if (page < 0xd4)
        return vicii_read;
    if (page < 0xd8)
        return sid_read;
    if (page < 0xdc)
        return vicii_colorram_read;
    switch (page) {
    case 0xdc:
        return cia1_read;
    case 0xdd:
        return cia2_read;
    case 0xde:
        return expansion_io1_read;
    default:
        return expansion_io2_read;
    }
}

static page_writer mem_io_writer(int page)
{
    // The same split as in mem_io_reader; the two must be changed together.
    if (page < 0xd4)
        return vicii_store;
    if (page < 0xd8)
        return sid_store;
    if (page < 0xdc)
        return vicii_colorram_store;
    switch (page) {
    case 0xdc:
        return cia1_store;
    case 0xdd:
        return cia2_store;
    case 0xde:
        return expansion_io1_store;
    default:
        return expansion_io2_store;
    }
}

static void mem_set_reader(int config, int first, int last, page_reader reader, uint8_t *image, int image_first)
{
    for (int page = first; page <= last; page++) {
        mem_read_tables[config][page] = reader;
        // image_first is the page at which the image begins, not the first page being set. Page
        // $E5 of the Kernal gives mem_kernal_rom + 5 * $100. Without an image the base becomes
        // null, so the range needs the limit -1.
        mem_base_tables[config][page] = image ? image + (page - image_first) * 0x100 : nullptr;
    }
}

static void mem_set_writer(int config, int first, int last, page_writer writer)
{
    // ROM and chip writers are the same for each VIC-II bank, so all four tables get them.
    for (int bank = 0; bank < MEM_VIC_BANKS; bank++)
        for (int page = first; page <= last; page++)
            mem_store_tables[bank][config][page] = writer;
}

/* The writer of a RAM page for the given VIC-II bank. */
static page_writer mem_ram_writer(int bank, int page)
{
    // Pages $00 and $FF are decided before the bank is looked at, because the processor port and
    // the REU trigger have to work whichever bank the VIC-II shows.
    if (page == 0)
        return mem_store_zero_page;
    if (page == 0xff)
        return mem_page_ff_store;
    // The top two bits of a page number are its 16 KB bank: page $79 belongs to bank 1 and has
    // offset $39 in it. Pages outside the displayed bank are plain RAM and skip the video hooks.
    if ((page >> 6) != bank)
        return mem_ram_page_store;
    // In idle state the VIC-II fetches its graphics byte from $3FFF of the bank, or from $39FF in
    // extended colour mode, so the two pages holding these bytes have writers of their own.
    switch (page & 0x3f) {
    case 0x39:
        return vicii_ram_store_idle_ecm;
    case 0x3f:
        return vicii_ram_store_idle;
    default:
        return vicii_ram_store;
    }
}

/* Whether the monitor watches loads or stores of the computer. */
static bool mem_watchpoints_set(void)
{
    // A watchpoint of either kind switches both the read and the store table, since
    // mem_config_changed makes one decision for the two.
    return mon_load_watchpoints[MON_SPACE_COMPUTER] != nullptr || mon_store_watchpoints[MON_SPACE_COMPUTER] != nullptr;
}

static uint8_t *mem_offset_pointer(uint8_t *pointer, uint32_t offset)
{
    /* The CPU adds the program counter back; the pointer itself may lie
     * outside the image, so it is formed without pointer arithmetic. */
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(pointer) - offset);
}

/* Everything that follows from the processor port, the cartridge lines, the
 * watch state and the VIC-II bank.  Also moves the CPU's fetch window, so a
 * configuration change in the middle of an instruction takes effect at
 * once. */
static void mem_config_changed(void)
{
    // A port bit set as input counts as 1. With the start values $2F and $37, ~$2F | $37 has its
    // low three bits set, which gives 7; with exrom_active it would be 15.
    mem_config = ((~mem_port_dir | mem_port_data) & 7) | (exrom_active ? 8 : 0) | (game_active ? 16 : 0);

    // Comes after mem_config is set and before the tables are chosen. It also refreshes the bytes
    // at $00 and $01, so a port write becomes readable through this call.
    mem_update_processor_port(mem_cassette_sense);

    if (mem_watchpoints_set()) {
        mem_current_read_table = mem_watch_read_table;
        mem_current_store_table = mem_watch_store_table;
    } else {
        mem_current_read_table = mem_read_tables[mem_config];
        mem_current_store_table = mem_store_tables[mem_vic_bank][mem_config];
    }
    // Base and limit follow the configuration alone; watchpoints do not change them.
    mem_current_base_table = mem_base_tables[mem_config];
    mem_current_limit_table = mem_limit_tables[mem_config];

    if (mem_cpu_bank_base && mem_cpu_bank_limit) {
        uint32_t page = mem_window_pc >> 8;
        // The stored PC is not guaranteed to fit the table, so a page past entry 256 wraps into
        // the 64 KB space instead of indexing beyond the end.
        if (page >= MEM_PAGE_COUNT)
            page &= 0xff;
        // The base is stored less the page address so that adding the full PC gives the host byte.
        // For PC $E5CD in configuration 7 the page base is mem_kernal_rom + $500; taking off $E500
        // and adding $E5CD ends at mem_kernal_rom + $5CD.
        uint8_t *base = mem_current_base_table[page];
        *mem_cpu_bank_base = base ? mem_offset_pointer(base, mem_window_pc & 0xff00) : nullptr;
        *mem_cpu_bank_limit = mem_current_limit_table[page];
    }
}

/* The Expert cartridge watches the accesses of these areas; its hooks are
 * put in only when it is attached at the time of the reset. */
static void mem_put_cartridge_hooks(void)
{
    if (mem_cartridge_type != CARTRIDGE_EXPERT)
        return;
    // The caller must have filled the plain tables first, because the hooks go on to them for the
    // real access.
    for (int config = 0; config < MEM_CONFIGS; config++) {
        for (int page = 0; page <= 0xff; page++) {
            // Configurations below 16 have game_active clear and hook $8000-$9FFF and $E000-$FFFF;
            // those from 16 on hook everything except $8000-$9FFF.
            bool hooked = config < 16 ? (page >= 0x80 && page <= 0x9f) || page >= 0xe0 : page <= 0x7f || page >= 0xa0;
            if (!hooked)
                continue;
            mem_read_tables[config][page] = mem_expert_page_read;
            for (int bank = 0; bank < MEM_VIC_BANKS; bank++)
                mem_store_tables[bank][config][page] = mem_expert_page_store;
        }
    }
}

// Builds all tables from nothing and puts the port and the cartridge lines into their start state.
// Each configuration begins as RAM throughout, and the ROM, I/O and cartridge ranges then replace
// parts of it. The selected VIC-II bank is kept.
void mem_build_tables(void)
{
    for (int config = 0; config < MEM_CONFIGS; config++) {
        for (const mem_limit_row &row : mem_limit_rows) {
            if (!mem_config_in(config, row.configs))
                continue;
            for (int range = 0; range < 6; range++)
                for (int page = mem_limit_range_first[range]; page <= mem_limit_range_last[range]; page++)
                    mem_limit_tables[config][page] = row.limits[range];
        }
        // Entry 256 stands for addresses past $FFFF. Its limit of -1 prevents direct fetches
        // there, so those bytes come through the read table, whose entry 256 repeats page 0.
        mem_limit_tables[config][256] = -1;
    }

    for (int page = 0; page < MEM_PAGE_COUNT; page++) {
        mem_watch_read_table[page] = mem_watch_page_read;
        mem_watch_store_table[page] = mem_watch_page_store;
    }

    for (int config = 0; config < MEM_CONFIGS; config++) {
        // Page 0 can use a simple RAM reader because mem_update_processor_port keeps the port's
        // readable values in mem_ram[0] and mem_ram[1].
        mem_read_tables[config][0] = mem_zero_page_read;
        for (int page = 1; page <= 0xff; page++)
            mem_read_tables[config][page] = mem_ram_page_read;
        // Each page starts with a RAM base; mem_set_reader replaces it below where something else
        // is visible.
        for (int page = 0; page <= 0xff; page++)
            mem_base_tables[config][page] = mem_ram + page * 0x100;
        for (int bank = 0; bank < MEM_VIC_BANKS; bank++)
            for (int page = 0; page <= 0xff; page++)
                mem_store_tables[bank][config][page] = mem_ram_writer(bank, page);

        if (mem_config_in(config, MEM_BASIC_CONFIGS))
            mem_set_reader(config, 0xa0, 0xbf, mem_basic_page_read, mem_basic_rom, 0xa0);
        // Only the reader changes, so stores to $D000-$DFFF in these configurations reach RAM.
        // With I/O visible, the branch below replaces the writers as well.
        if (mem_config_in(config, MEM_CHARGEN_CONFIGS))
            mem_set_reader(config, 0xd0, 0xdf, mem_chargen_page_read, mem_chargen_rom, 0xd0);
        if (mem_config_in(config, MEM_IO_CONFIGS)) {
            for (int page = 0xd0; page <= 0xdf; page++) {
                mem_set_reader(config, page, page, mem_io_reader(page), nullptr, 0);
                mem_set_writer(config, page, page, mem_io_writer(page));
            }
        }
        if (mem_config_in(config, MEM_KERNAL_CONFIGS))
            mem_set_reader(config, 0xe0, 0xff, mem_kernal_page_read, mem_kernal_rom, 0xe0);
        if (mem_config_in(config, MEM_ROML_CONFIGS))
            mem_set_reader(config, 0x80, 0x9f, cartridge_roml_read, nullptr, 0);
        if (mem_config_in(config, MEM_ULTIMAX_CONFIGS)) {
            mem_set_writer(config, 0x80, 0x9f, cartridge_roml_store);
            /* The RAM address stays in the base table; the limit of -1 keeps
             * the CPU from using it. */
            for (int page = 0xa0; page <= 0xbf; page++)
                mem_read_tables[config][page] = cartridge_ultimax_read;
            mem_set_writer(config, 0xa0, 0xbf, cartridge_ultimax_store);
            mem_set_reader(config, 0xe0, 0xff, cartridge_romh_read, nullptr, 0);
        }
        if (mem_config_in(config, MEM_ROMH_A000_CONFIGS))
            mem_set_reader(config, 0xa0, 0xbf, cartridge_romh_read, nullptr, 0);

        // Copied after the overlays so that entry 256 repeats the finished page 0.
        mem_read_tables[config][256] = mem_read_tables[config][0];
        mem_base_tables[config][256] = mem_base_tables[config][0];
        for (int bank = 0; bank < MEM_VIC_BANKS; bank++)
            mem_store_tables[bank][config][256] = mem_store_tables[bank][config][0];
    }

    // These values select configuration 7: BASIC, Kernal and I/O visible. They have to be set
    // before mem_config_changed, which derives the configuration from them.
    mem_port_dir = 0x2f;
    mem_port_data = 0x37;
    exrom_active = 0;
    game_active = 0;

    // The copies must be taken before the hooks go in. A hook found in the plain tables would call
    // itself without end.
    memcpy(mem_plain_read_tables, mem_read_tables, sizeof mem_read_tables);
    memcpy(mem_plain_store_tables, mem_store_tables, sizeof mem_store_tables);
    mem_put_cartridge_hooks();

    mem_config_changed();
    // Called last, when the tables are complete and a configuration is in force, so the cartridge
    // code can change its lines from here.
    cartridge_init_config();
}

// Starts from the plain tables each time, so hooks of an earlier attachment disappear and repeated
// calls do not stack. Needs mem_build_tables to have run; unlike it, this leaves the port
// registers and cartridge lines as they are.
void mem_install_cartridge_hooks(void)
{
    memcpy(mem_read_tables, mem_plain_read_tables, sizeof mem_read_tables);
    memcpy(mem_store_tables, mem_plain_store_tables, sizeof mem_store_tables);
    mem_put_cartridge_hooks();
    mem_config_changed();
}

/* ------------------------------------------------------------------------ */
/* Access and configuration */

int mem_read(uint16_t address) { return mem_current_read_table[address >> 8](address); }

void mem_store(uint16_t address, uint8_t value) { mem_current_store_table[address >> 8](address, value); }

// For callers that changed an input of the configuration directly, such as the registers through
// mem_set_port_registers.
void mem_update_config(void) { mem_config_changed(); }

void mem_set_exrom(int level)
{
    // The line is active low: level 0 sets exrom_active, and any other level clears it.
    exrom_active = level == 0 ? 1 : 0;
    mem_config_changed();
}

void mem_select_vic_bank(int bank)
{
    mem_vic_bank = bank & 3;
    // While watchpoints are set the watch table stays in place; its store handler picks up the new
    // bank from mem_vic_bank by itself. The full mem_config_changed is not needed because only
    // stores depend on the bank.
    if (!mem_watchpoints_set())
        mem_current_store_table = mem_store_tables[mem_vic_bank][mem_config];
    vicii_select_bank(mem_vic_bank);
}

void mem_store_zero_page(uint16_t address, uint8_t value)
{
    // The port registers are not written to mem_ram here: mem_config_changed puts the readable
    // values there. Storing the value a register already has is skipped, which saves the table and
    // window update.
    switch (address & 0xff) {
    case 0:
        if (value != mem_port_dir) {
            mem_port_dir = value;
            mem_config_changed();
        }
        break;
    case 1:
        if (value != mem_port_data) {
            mem_port_data = value;
            mem_config_changed();
        }
        break;
    default:
        mem_ram[address] = value;
        break;
    }
}

void mem_register_cpu_bank_pointers(uint8_t **bank_base, int32_t *bank_limit)
{
    mem_cpu_bank_base = bank_base;
    mem_cpu_bank_limit = bank_limit;
}

// Both conditions count: with RAM or a cartridge visible at $E000-$FFFF, a BRK at the same address
// is the program's own and maincpu_brk runs it as a normal BRK.
int mem_kernal_trap_allowed(uint16_t address)
{
    return address > 0xdfff && mem_config_in(mem_config, MEM_KERNAL_CONFIGS) ? 1 : 0;
}

// Takes effect at once, but lasts only until the next mem_config_changed, which chooses again by
// whether watchpoints are set.
void mem_select_watch_tables(int on)
{
    if (on) {
        mem_current_read_table = mem_watch_read_table;
        mem_current_store_table = mem_watch_store_table;
    } else {
        mem_current_read_table = mem_read_tables[mem_config];
        mem_current_store_table = mem_store_tables[mem_vic_bank][mem_config];
    }
}

/* ------------------------------------------------------------------------ */
/* Processor port */

void mem_update_processor_port(int sense)
{
    // Output bits take the data register and input bits keep their former level. With direction
    // $2F, data $37 and a former level of 0 this gives $27, and the byte computed below becomes
    // $37, or $27 while a cassette button is pressed.
    mem_port_data_out = static_cast<uint8_t>((mem_port_data_out & ~mem_port_dir) | (mem_port_data & mem_port_dir));

    /* Bits 0, 1, 2 and 4 read 1 as inputs; bits 3, 5 and 7 keep the level
     * last driven; bit 6 reads 0. */
    uint8_t value = static_cast<uint8_t>(((~mem_port_dir | mem_port_data) & (mem_port_data_out | 0x17)) & 0xbf);
    // Bit 5 reads 0 as an input, whatever level was kept for it in mem_port_data_out.
    if (!(mem_port_dir & 0x20))
        value &= static_cast<uint8_t>(~0x20);
    /* A pressed cassette button pulls the sense line low. */
    if (sense && !(mem_port_dir & 0x10))
        value &= static_cast<uint8_t>(~0x10);
    mem_ram[1] = value;

    /* The motor runs unless bit 5 is an output driven high. */
    uint8_t motor = mem_port_dir & mem_port_data & 0x20;
    // The datasette hears of changes only; most port writes merely switch memory and leave its
    // lines alone.
    if (motor != mem_port_last_motor) {
        mem_port_last_motor = motor;
        datasette_switch_motor(motor == 0 ? 1 : 0);
    }
    /* An input line counts as high for the datasette. */
    uint8_t write = (~mem_port_dir | mem_port_data) & 0x08;
    if (write != mem_port_last_write) {
        mem_port_last_write = write;
        datasette_write_edge(write);
    }

    mem_ram[0] = mem_port_dir;
}

void mem_set_cassette_sense(int sense)
{
    // Stored because each later configuration change computes the port again and has to pass the
    // same button state.
    mem_cassette_sense = sense;
    mem_config_changed();
}

void mem_get_port_registers(uint8_t *data, uint8_t *dir)
{
    *data = mem_port_data;
    *dir = mem_port_dir;
}

// Sets the two registers and nothing more. Memory map, readable port bytes and cassette lines stay
// as they were until mem_update_config is called.
void mem_set_port_registers(uint8_t data, uint8_t dir)
{
    mem_port_data = data;
    mem_port_dir = dir;
}

/* ------------------------------------------------------------------------ */
/* ROM images */

log_channel mem_log_channel(void)
{
    // Opened on first use, so ROM functions can log whichever of them is called first. The flag,
    // not the channel value, records that this was done.
    if (!mem_log_opened) {
        mem_log = log_channel_open("C64MEM");
        mem_log_opened = true;
    }
    return mem_log;
}

void mem_fill_powerup_pattern(void)
{
    // Blocks of 64 bytes alternate: $0000-$003F hold $00, $0040-$007F hold $FF, and so on. This
    // also overwrites the port bytes at $00 and $01, which the next port update restores.
    for (int i = 0; i < 0x10000; i += 128) {
        memset(mem_ram + i, 0x00, 64);
        memset(mem_ram + i + 64, 0xff, 64);
    }
}

static unsigned mem_sum(const uint8_t *image, int size)
{
    // The largest sum, 8192 * 255 for an 8 KB image, fits easily in the total; only its low 16
    // bits are compared.
    unsigned sum = 0;
    for (int i = 0; i < size; i++)
        sum += image[i];
    return sum & 0xffff;
}

/* Loads a ROM file into a scratch area first: a file that cannot be loaded
 * leaves the image as it was. */
static int mem_load_image(const char *name, uint8_t *image, int size, const char *what)
{
    // Sized for the Kernal; no image loaded through here may be larger.
    uint8_t scratch[C64_KERNAL_ROM_SIZE];
    if (name && syspath_load(name, scratch, static_cast<unsigned>(size), static_cast<unsigned>(size)) >= 0) {
        memcpy(image, scratch, static_cast<size_t>(size));
        return 0;
    }
    log_err(mem_log_channel(), "Couldn't load %s ROM `%s'.", what, name ? name : "");
    syspath_report_missing(mem_log_channel(), name);
    return -1;
}

/* The traps come out of the Kernal before it is replaced and go back into
 * the new one.  Without the resource there are no traps to care for. */
static bool mem_get_virtual_devices(registry_value *value)
{
    return registry_find("VirtualDevices") && registry_get("VirtualDevices", value) == 0;
}

static int mem_load_kernal(const char *name)
{
    // The devices are switched off only if their setting could be read, since the same value has
    // to be put back afterwards.
    registry_value virtual_devices = 0;
    bool bracket = mem_get_virtual_devices(&virtual_devices);
    if (bracket)
        registry_set("VirtualDevices", registry_int(0));

    // The check runs while the traps are out, so its checksum covers the bare image and not the
    // patched bytes. Its outcome does not alter the result, which tells only whether the file was
    // loaded.
    int result = mem_load_image(name, mem_kernal_rom, C64_KERNAL_ROM_SIZE, "kernal");
    if (result == 0)
        mem_check_kernal_image();

    // Done after a failed load too: the old image is still in place then and needs its traps back.
    if (bracket)
        registry_set("VirtualDevices", virtual_devices);
    return result;
}

static int mem_load_basic(const char *name)
{
    if (mem_load_image(name, mem_basic_rom, C64_BASIC_ROM_SIZE, "basic") < 0)
        return -1;
    mem_check_basic_image();
    return 0;
}

static int mem_load_chargen(const char *name)
{
    return mem_load_image(name, mem_chargen_rom, C64_CHARGEN_ROM_SIZE, "character");
}

// Before mem_load_roms has begun, a new name counts as success without loading; mem_load_roms
// reads the names from the registry when it runs.
int mem_reload_kernal(const char *name) { return mem_roms_loaded ? mem_load_kernal(name) : 0; }
int mem_reload_basic(const char *name) { return mem_roms_loaded ? mem_load_basic(name) : 0; }
int mem_reload_chargen(const char *name) { return mem_roms_loaded ? mem_load_chargen(name) : 0; }

int mem_load_roms(void)
{
    static const char *const names[] = {"KernalName", "BasicName", "ChargenName"};
    // Parallel to names: loader i gets the value of resource i.
    static int (*const loaders[])(const char *) = {mem_load_kernal, mem_load_basic, mem_load_chargen};

    mem_fill_powerup_pattern();
    mem_log_channel();
    mem_roms_loaded = 1;
    for (int i = 0; i < 3; i++) {
        registry_value value;
        // Stops at the first failure. Images loaded before it stay in place, and mem_roms_loaded
        // stays 1, so a later change of a ROM name loads the file at once.
        if (registry_get(names[i], &value) < 0)
            return -1;
        if (loaders[i](registry_as_str(value)) < 0)
            return -1;
    }
    return 0;
}

int mem_check_kernal_image(void)
{
    unsigned sum = mem_sum(mem_kernal_rom, C64_KERNAL_ROM_SIZE);
    // Offset $1F80 is address $FF80, where the Kernal keeps its revision number.
    int revision = mem_kernal_rom[0x1f80];

    log_info(mem_log_channel(), "Kernal rev #%d.", revision);

    // Only the four listed revision bytes are tied to checksums, and revision 3 accepts two. An
    // image with another revision byte is not reported here and goes on to the patch step.
    bool unknown = (revision == 0x00 && sum != 0xc70b) || (revision == 0x03 && sum != 0xc70a && sum != 0xc5c9) ||
                   (revision == 0x43 && sum != 0xc70b) || (revision == 0x64 && sum != 0xc210);
    if (unknown) {
        log_warn(mem_log_channel(), "Warning: Unknown Kernal image.  Sum: %u ($%04X).", sum, sum);
        // An unknown image is allowed but never patched to another revision, since the patch step
        // is passed over.
        return 0;
    }

    registry_value wanted;
    if (registry_find("KernalRev") && registry_get("KernalRev", &wanted) == 0) {
        const char *text = registry_as_str(wanted);
        // An empty or absent KernalRev leaves the image as loaded. Only a failed patch makes this
        // function return -1.
        if (text && *text && kernal_patch_to_revision(text) < 0)
            return -1;
    }
    return 0;
}

int mem_check_basic_image(void)
{
    unsigned sum = mem_sum(mem_basic_rom, C64_BASIC_ROM_SIZE);
    // A different BASIC is reported and used all the same; the return value is 0 either way.
    if (sum != 0x3d56)
        log_warn(mem_log_channel(), "Warning: Unknown Basic image.  Sum: %u ($%04X).", sum, sum);
    return 0;
}

// Reads the images whatever the current configuration shows. Addresses without a ROM, $C000-$CFFF
// among them, give 0.
int mem_rom_read(uint16_t address)
{
    if (address >= 0xa000 && address <= 0xbfff)
        return mem_basic_rom[address & 0x1fff];
    if (address >= 0xd000 && address <= 0xdfff)
        return mem_chargen_rom[address & 0x0fff];
    if (address >= 0xe000)
        return mem_kernal_rom[address & 0x1fff];
    return 0;
}

// Changes the image itself. The CPU's fetch window points into the same arrays, so a change is
// seen at the next fetch. Addresses outside the three ROM ranges are ignored.
void mem_rom_store(uint16_t address, uint8_t value)
{
    if (address >= 0xa000 && address <= 0xbfff)
        mem_basic_rom[address & 0x1fff] = value;
    else if (address >= 0xd000 && address <= 0xdfff)
        mem_chargen_rom[address & 0x0fff] = value;
    else if (address >= 0xe000)
        mem_kernal_rom[address & 0x1fff] = value;
}

/* ------------------------------------------------------------------------ */
/* The monitor's view */

enum { MEM_BANK_CPU = 0, MEM_BANK_RAM = 1, MEM_BANK_ROM = 2, MEM_BANK_IO = 3, MEM_BANK_CART = 4 };

const char *const *mem_bank_names(void)
{
    static const char *const names[] = {"default", "cpu", "ram", "rom", "io", "cart", nullptr};
    return names;
}

int mem_bank_by_name(const char *name)
{
    // "default" means RAM, although bank number 0 is the CPU's view. Names must match exactly,
    // including case; null or an unknown name gives -1.
    static const struct {
        const char *name;
        int bank;
    } banks[] = {
        {"default", MEM_BANK_RAM}, {"cpu", MEM_BANK_CPU}, {"ram", MEM_BANK_RAM},
        {"rom", MEM_BANK_ROM},     {"io", MEM_BANK_IO},   {"cart", MEM_BANK_CART},
    };
    if (!name)
        return -1;
    for (const auto &b : banks)
        if (strcmp(name, b.name) == 0)
            return b.bank;
    return -1;
}

static bool mem_in_io(uint16_t address) { return address >= 0xd000 && address <= 0xdfff; }

static int mem_read_rom_bank(uint16_t address)
{
    // $C000-$CFFF has to be left out of the test: mem_rom_read would return 0 there instead of the
    // RAM byte.
    if ((address >= 0xa000 && address <= 0xbfff) || address >= 0xd000)
        return mem_rom_read(address);
    return mem_ram[address];
}

static int mem_read_cart_bank(uint16_t address)
{
    // Reads the cartridge arrays directly, whether or not the present configuration makes them
    // visible. Only the first 8 KB of each can be reached, because the address is masked to $1FFF.
    if (address >= 0x8000 && address <= 0x9fff)
        return cartridge_roml[address & 0x1fff];
    if (address >= 0xa000 && address <= 0xbfff)
        return cartridge_romh[address & 0x1fff];
    if (address >= 0xd000)
        return mem_rom_read(address);
    return mem_ram[address];
}

int mem_read_bank(int bank, uint16_t address)
{
    switch (bank) {
    case MEM_BANK_CPU:
        // Goes through the current read table, so it has the effects of a CPU access, including
        // those of chip registers and watch handlers.
        return mem_read(address);
    case MEM_BANK_ROM:
        return mem_read_rom_bank(address);
    case MEM_BANK_IO:
        // Outside $D000-$DFFF the I/O bank looks like the cartridge bank.
        return mem_in_io(address) ? mem_io_page_read(address) : mem_read_cart_bank(address);
    case MEM_BANK_CART:
        return mem_read_cart_bank(address);
    default:
        return mem_ram[address];
    }
}

int mem_peek_bank(int bank, uint16_t address)
{
    // Only the I/O bank has a separate peek path; the other banks are read as in mem_read_bank.
    if (bank == MEM_BANK_IO && mem_in_io(address))
        return mem_io_page_peek(address);
    return mem_read_bank(bank, address);
}

void mem_write_bank(int bank, uint16_t address, uint8_t value)
{
    switch (bank) {
    case MEM_BANK_CPU:
        mem_store(address, value);
        return;
    case MEM_BANK_IO:
        if (mem_in_io(address)) {
            mem_io_page_store(address, value);
            return;
        }
        // An I/O bank address outside $D000-$DFFF follows the ROM bank's rule: RAM is written
        // below $A000 and at $C000-$CFFF, and elsewhere the store is dropped.
        [[fallthrough]];
    case MEM_BANK_ROM:
        /* The ROM areas are not written. */
        if ((address >= 0xa000 && address <= 0xbfff) || address >= 0xd000)
            return;
        mem_ram[address] = value;
        return;
    default:
        // The RAM and cartridge banks both write RAM at any address. This bypasses the page
        // writers, so a store to $00 or $01 does not switch memory.
        mem_ram[address] = value;
        return;
    }
}

mem_io_region *mem_io_regions(void)
{
    static const struct {
        const char *name;
        uint16_t first, last;
    } regions[] = {
        {"VIC-II", 0xd000, 0xd02e},
        {"SID", 0xd400, 0xd41f},
        {"CIA1", 0xdc00, 0xdc0f},
        {"CIA2", 0xdd00, 0xdd0f},
    };
    constexpr int count = sizeof regions / sizeof regions[0];
    // All entries sit in one allocated block and are linked within it. The block is therefore
    // released once, through the head of the list, and not entry by entry. The names are string
    // constants and do not belong to it.
    mem_io_region *list = static_cast<mem_io_region *>(xmalloc(sizeof(mem_io_region) * count));
    for (int i = 0; i < count; i++) {
        list[i].name = regions[i].name;
        list[i].first = regions[i].first;
        list[i].last = regions[i].last;
        list[i].next = i + 1 < count ? &list[i + 1] : nullptr;
    }
    return list;
}

int mem_io_page_read(uint16_t address)
{
    // An address outside the I/O area gives $FF and reaches no chip. The test also keeps
    // mem_io_reader within its page range.
    if (!mem_in_io(address))
        return 0xff;
    return mem_io_reader(address >> 8)(address);
}

int mem_io_page_peek(uint16_t address)
{
    if (!mem_in_io(address))
        return 0xff;
    // The VIC-II and the CIAs have registers that change when read, such as the collision and
    // interrupt registers, so they are asked through their peek functions.
    switch (address >> 8) {
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3:
        return vicii_peek(address);
    case 0xdc:
        return cia1_peek(address);
    case 0xdd:
        return cia2_peek(address);
    default:
        /* The other chips have no read side effects. */
        return mem_io_reader(address >> 8)(address);
    }
}

void mem_io_page_store(uint16_t address, uint8_t value)
{
    if (mem_in_io(address))
        mem_io_writer(address >> 8)(address, value);
}

void mem_get_basic_pointers(uint16_t *start, uint16_t *end)
{
    // The pointers are stored low byte first: $01 at $2B and $08 at $2C mean $0801. Either
    // argument may be null if it is not wanted.
    if (start)
        *start = static_cast<uint16_t>(mem_ram[0x2b] | mem_ram[0x2c] << 8);
    if (end)
        *end = static_cast<uint16_t>(mem_ram[0x2d] | mem_ram[0x2e] << 8);
}

void mem_set_basic_pointers(uint16_t start, uint16_t end)
{
    static const uint16_t start_slots[] = {0x2b, 0xac};
    // The end goes into the starts of variables and arrays ($2D, $2F) and the end of arrays ($31)
    // alike, which leaves BASIC with no variables behind the program.
    static const uint16_t end_slots[] = {0x2d, 0x2f, 0x31, 0xae};
    for (uint16_t slot : start_slots) {
        mem_ram[slot] = static_cast<uint8_t>(start & 0xff);
        mem_ram[slot + 1] = static_cast<uint8_t>(start >> 8);
    }
    for (uint16_t slot : end_slots) {
        mem_ram[slot] = static_cast<uint8_t>(end & 0xff);
        mem_ram[slot + 1] = static_cast<uint8_t>(end >> 8);
    }
}

void mem_get_screen_geometry(uint16_t *base, int *rows, int *columns)
{
    if (base) {
        // The upper four bits of $D018 count 1 KB steps, so $10 * 64 is $0400. The bank bits of
        // $DD00 are inverted: 3 is bank 0 and 0 is bank 3. $D018 = $15 with bank bits 3 gives
        // $0400. Peeks are used so that asking does not disturb the chips.
        int screen = (vicii_peek(0xd018) & 0xf0) * 64 + (3 - (cia2_peek(0xdd00) & 3)) * 0x4000;
        *base = static_cast<uint16_t>(screen);
    }
    if (rows)
        *rows = 25;
    if (columns)
        *columns = 40;
}
