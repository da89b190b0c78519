/* The memory map: the 32 configurations with their readers, writers, fetch
 * bases and bounds, the VIC-II bank hooks, the zero page and the processor
 * port, the watch and Expert tables and the CPU's fetch window. */
#include "c64/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/expansion_io.h"
#include "monitor/monitor.h"
#include "sound/sid.h"
#include "video/vicii/vicii.h"

namespace {

/* Distinct bytes in every image, so that a read tells where it came from. */
constexpr uint8_t RAM_BYTE = 0x11, BASIC_BYTE = 0x22, KERNAL_BYTE = 0x33, CHAR_BYTE = 0x44;

void fill_images()
{
    // This also covers bytes 0 and 1, which otherwise show the port. They come back with the next
    // port or configuration update, so tests that look at them need one after the fill.
    memset(mem_ram, RAM_BYTE, sizeof mem_ram);
    memset(mem_basic_rom, BASIC_BYTE, sizeof mem_basic_rom);
    memset(mem_kernal_rom, KERNAL_BYTE, sizeof mem_kernal_rom);
    memset(mem_chargen_rom, CHAR_BYTE, sizeof mem_chargen_rom);
}

/* Selects a configuration through the port (all three lines outputs) and the
 * cartridge lines. */
void select_config(int config)
{
    // Bits 0 to 2 of the configuration are the port lines, bit 3 is EXROM and bit 4 is GAME.
    // Configuration 23 is binary 10111: data $37, exrom_active 0, game_active 1.
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, static_cast<uint8_t>(0x30 | (config & 7)));
    exrom_active = (config >> 3) & 1;
    game_active = (config >> 4) & 1;
    // The two cartridge lines are set as bare variables, which changes no table, so the update has
    // to follow.
    mem_update_config();
    // An ASSERT in a helper leaves just the helper; the calling test would carry on and fail in
    // its own checks.
    ASSERT_EQ(mem_config, config);
}

// Brings each test to the same start: no cartridge, VIC-II bank 0, configuration 7, images filled
// with their marks.
class MemMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before mem_build_tables, which takes the cartridge type into account when it
        // fills the tables.
        mem_cartridge_type = CARTRIDGE_NONE;
        mem_vic_bank = 0;
        mem_build_tables();
        fill_images();
        /* Bytes 0 and 1 show the port again. */
        mem_update_config();
    }
};

/* ------------------------------------------------------------------------ */
/* The configuration index */

TEST_F(MemMap, ConfigurationFollowsThePortLinesAndTheCartridge)
{
    struct {
        uint8_t direction, data;
        int exrom, game;
        int config;
    } cases[] = {
        {0x2f, 0x37, 0, 0, 7},  {0x2f, 0x30, 0, 0, 0},  {0x2f, 0x35, 0, 0, 5},  {0x2f, 0x36, 1, 0, 14},
        {0x2f, 0x37, 0, 1, 23}, {0x2f, 0x33, 1, 1, 27}, {0x2f, 0x30, 1, 1, 24}, {0x2f, 0x31, 0, 1, 17},
        /* A line programmed as an input counts as 1 whatever the data. */
        {0x00, 0x00, 0, 0, 7},  {0x2e, 0x30, 0, 0, 1},  {0x2b, 0x30, 0, 0, 4},  {0x28, 0x00, 1, 1, 31},
    };
    for (const auto &c : cases) {
        mem_store_zero_page(0, c.direction);
        mem_store_zero_page(1, c.data);
        exrom_active = c.exrom;
        game_active = c.game;
        mem_update_config();
        EXPECT_EQ(mem_config, c.config) << std::hex << "dir $" << int(c.direction) << " data $" << int(c.data)
                                        << " exrom " << c.exrom << " game " << c.game;
    }
}

TEST_F(MemMap, ResetLeavesConfiguration7WithPlainPortAndNoCartridgeLines)
{
    // Starts from a configuration with both cartridge lines active and all port lines low, so that
    // each of the values below has to be changed by the rebuild.
    select_config(24);
    mem_build_tables();
    EXPECT_EQ(mem_config, 7);
    EXPECT_EQ(exrom_active, 0);
    EXPECT_EQ(game_active, 0);
    EXPECT_EQ(mem_ram[0], 0x2f);
    EXPECT_EQ(mem_ram[1], 0x37);
}

TEST_F(MemMap, SetExromDrivesTheExromLineLowActive)
{
    // The argument is the level of the line while exrom_active holds its meaning, so 0 gives 1 and
    // the index goes from 7 to 15. The call updates the configuration itself.
    mem_set_exrom(0);
    EXPECT_EQ(exrom_active, 1);
    EXPECT_EQ(mem_config, 15);
    mem_set_exrom(1);
    EXPECT_EQ(exrom_active, 0);
    EXPECT_EQ(mem_config, 7);
}

/* ------------------------------------------------------------------------ */
/* What each configuration shows */

enum Region { RAM, BASIC, KERNAL, CHAR, IO, ROML, ROMH, ULTIMAX };
// Indexed by Region, so the order must match the enumeration. expect_reader also relies on RAM,
// BASIC, KERNAL and CHAR being its first four values.
const char *const region_names[] = {"RAM", "BASIC", "KERNAL", "CHAR", "I/O", "ROML", "ROMH", "ULTIMAX"};

// One column for each range that can change; region_of supplies RAM for the pages in between.
struct ConfigMap {
    Region r8000, ra000, rd000, re000;
};

/* $8000-$9FFF, $A000-$BFFF, $D000-$DFFF, $E000-$FFFF of configurations 0-31. */
const ConfigMap config_map[32] = {
    /* 0 */ {RAM, RAM, RAM, RAM},
    /* 1 */ {RAM, RAM, CHAR, RAM},
    /* 2 */ {RAM, RAM, CHAR, KERNAL},
    /* 3 */ {RAM, BASIC, CHAR, KERNAL},
    /* 4 */ {RAM, RAM, RAM, RAM},
    /* 5 */ {RAM, RAM, IO, RAM},
    /* 6 */ {RAM, RAM, IO, KERNAL},
    /* 7 */ {RAM, BASIC, IO, KERNAL},
    /* 8 */ {RAM, RAM, RAM, RAM},
    /* 9 */ {RAM, RAM, CHAR, RAM},
    /* 10 */ {RAM, RAM, CHAR, KERNAL},
    /* 11 */ {ROML, BASIC, CHAR, KERNAL},
    /* 12 */ {RAM, RAM, RAM, RAM},
    /* 13 */ {RAM, RAM, IO, RAM},
    /* 14 */ {RAM, RAM, IO, KERNAL},
    /* 15 */ {ROML, BASIC, IO, KERNAL},
    /* 16 */ {ROML, ULTIMAX, IO, ROMH},
    /* 17 */ {ROML, ULTIMAX, IO, ROMH},
    /* 18 */ {ROML, ULTIMAX, IO, ROMH},
    /* 19 */ {ROML, ULTIMAX, IO, ROMH},
    /* 20 */ {ROML, ULTIMAX, IO, ROMH},
    /* 21 */ {ROML, ULTIMAX, IO, ROMH},
    /* 22 */ {ROML, ULTIMAX, IO, ROMH},
    /* 23 */ {ROML, ULTIMAX, IO, ROMH},
    /* 24 */ {RAM, RAM, RAM, RAM},
    /* 25 */ {RAM, RAM, CHAR, RAM},
    /* 26 */ {RAM, ROMH, CHAR, KERNAL},
    /* 27 */ {ROML, ROMH, CHAR, KERNAL},
    /* 28 */ {RAM, RAM, RAM, RAM},
    /* 29 */ {RAM, RAM, IO, RAM},
    /* 30 */ {RAM, ROMH, IO, KERNAL},
    /* 31 */ {ROML, ROMH, IO, KERNAL},
};

// Pages $01-$7F and $C0-$CF come out as RAM in all 32 configurations. So does page 0, whose
// special handlers are checked apart from this map.
Region region_of(int config, int page)
{
    const ConfigMap &m = config_map[config];
    if (page >= 0x80 && page <= 0x9f)
        return m.r8000;
    if (page >= 0xa0 && page <= 0xbf)
        return m.ra000;
    if (page >= 0xd0 && page <= 0xdf)
        return m.rd000;
    if (page >= 0xe0)
        return m.re000;
    return RAM;
}

// Valid for pages $D0 to $DF only: the last four have one handler each, found at page - $DC, so
// $DE gives index 2, expansion_io1_read. A lower page is caught by the first test and would be
// reported as the VIC-II.
page_reader io_reader(int page)
{
    if (page <= 0xd3)
        return vicii_read;
    if (page <= 0xd7)
        return sid_read;
    if (page <= 0xdb)
        return vicii_colorram_read;
    static const page_reader rest[] = {cia1_read, cia2_read, expansion_io1_read, expansion_io2_read};
    return rest[page - 0xdc];
}

// The same division of the I/O pages as in io_reader; the two must stay in step.
page_writer io_writer(int page)
{
    if (page <= 0xd3)
        return vicii_store;
    if (page <= 0xd7)
        return sid_store;
    if (page <= 0xdb)
        return vicii_colorram_store;
    static const page_writer rest[] = {cia1_store, cia2_store, expansion_io1_store, expansion_io2_store};
    return rest[page - 0xdc];
}

/* Checks the reader of one page: foreign handlers by identity, the images by
 * the byte they deliver. */
void expect_reader(int config, int page)
{
    Region region = region_of(config, page);
    page_reader reader = mem_current_read_table[page];
    // Offset $42 keeps the read in page 0 clear of the two port bytes.
    uint16_t address = static_cast<uint16_t>(page * 0x100 + 0x42);
    std::string where = "config " + std::to_string(config) + " page $" + std::to_string(page) + " (" +
                        region_names[region] + ")";
    // Chip and cartridge readers are compared as pointers and not called, since a call could have
    // effects of its own or depend on an attached image.
    switch (region) {
    case IO:
        EXPECT_EQ(reader, io_reader(page)) << where;
        break;
    case ROML:
        EXPECT_EQ(reader, cartridge_roml_read) << where;
        break;
    case ROMH:
        EXPECT_EQ(reader, cartridge_romh_read) << where;
        break;
    case ULTIMAX:
        EXPECT_EQ(reader, cartridge_ultimax_read) << where;
        break;
    default: {
        // Indexed by the region, which here can only be 0 to 3.
        const uint8_t expected[] = {RAM_BYTE, BASIC_BYTE, KERNAL_BYTE, CHAR_BYTE};
        uint8_t want = page == 0 ? mem_ram[0x42] : expected[region];
        EXPECT_EQ(reader(address), want) << where;
        break;
    }
    }
}

TEST_F(MemMap, ReadersOfEveryPageInEveryConfiguration)
{
    for (int config = 0; config < 32; config++) {
        select_config(config);
        for (int page = 0; page < 256; page++)
            expect_reader(config, page);
        // The value read from page 0 would not tell its reader from the plain RAM reader, so this
        // one is compared as a pointer as well.
        EXPECT_EQ(mem_current_read_table[0], mem_zero_page_read) << config;
    }
}

TEST_F(MemMap, UltimaxLeavesLowRamAndC000Visible)
{
    // Configuration 16 has GAME active and EXROM not. RAM is checked at both ends of $1000-$7FFF
    // and at $C000, and the cartridge reader at both ends of $A000-$BFFF.
    select_config(16);
    mem_ram[0x1000] = 0xa1;
    mem_ram[0x7fff] = 0xa2;
    mem_ram[0xc000] = 0xa3;
    EXPECT_EQ(mem_read(0x1000), 0xa1);
    EXPECT_EQ(mem_read(0x7fff), 0xa2);
    EXPECT_EQ(mem_read(0xc000), 0xa3);
    EXPECT_EQ(mem_current_read_table[0xa0], cartridge_ultimax_read);
    EXPECT_EQ(mem_current_read_table[0xbf], cartridge_ultimax_read);
}

/* The writer the store tables must hold for a page. */
enum WriterKind { W_ZERO, W_RAM, W_FF, W_VIC, W_VIC_IDLE, W_VIC_IDLE_ECM, W_IO, W_ROML, W_ULTIMAX };

// The order of the tests is the rule of precedence: port, I/O, cartridge, page $FF, then the
// VIC-II bank. Regions that show a ROM are not asked for outside ultimax, because a store there
// goes to the RAM beneath.
WriterKind expected_writer(int config, int bank, int page)
{
    bool ultimax = config >= 16 && config <= 23;
    if (page == 0)
        return W_ZERO;
    if (region_of(config, page) == IO)
        return W_IO;
    if (ultimax && page >= 0x80 && page <= 0x9f)
        return W_ROML;
    if (ultimax && page >= 0xa0 && page <= 0xbf)
        return W_ULTIMAX;
    // Has to come before the bank test: page $FF lies in bank 3 with low bits $3F, and would
    // otherwise be expected to have the idle writer there.
    if (page == 0xff)
        return W_FF;
    // The upper two bits of the page are the 16 KB bank: $79 >> 6 = 1. Pages of the other three
    // banks need no VIC-II hook.
    if ((page >> 6) != bank)
        return W_RAM;
    // Position within the bank: $39 in bank 0, $79 in bank 1, $B9 in bank 2, $F9 in bank 3.
    if ((page & 0x3f) == 0x39)
        return W_VIC_IDLE_ECM;
    if ((page & 0x3f) == 0x3f)
        return W_VIC_IDLE;
    return W_VIC;
}

// Tells the writers that have a name here from the plain RAM writers, which the tests can
// recognise only by their not being in this list and by what they do.
bool is_foreign_writer(page_writer w)
{
    static const page_writer foreign[] = {vicii_ram_store,
                                          vicii_ram_store_idle,
                                          vicii_ram_store_idle_ecm,
                                          vicii_store,
                                          sid_store,
                                          vicii_colorram_store,
                                          cia1_store,
                                          cia2_store,
                                          expansion_io1_store,
                                          expansion_io2_store,
                                          cartridge_roml_store,
                                          cartridge_ultimax_store,
                                          mem_store_zero_page};
    for (page_writer f : foreign)
        if (w == f)
            return true;
    return false;
}

TEST_F(MemMap, WritersOfEveryPageInEveryConfigurationAndBank)
{
    for (int config = 0; config < 32; config++) {
        select_config(config);
        // Taken afresh for each configuration, so the writer of page $FF is compared across the
        // four banks but not from one configuration to the next.
        page_writer ff_writer = nullptr;
        for (int bank = 0; bank < 4; bank++) {
            mem_select_vic_bank(bank);
            // Fetched after the bank is selected, because the selection can make the pointer refer
            // to another table.
            const page_writer *table = mem_current_store_table;
            for (int page = 0; page < 256; page++) {
                page_writer w = table[page];
                std::string where = "config " + std::to_string(config) + " bank " + std::to_string(bank) +
                                    " page " + std::to_string(page);
                switch (expected_writer(config, bank, page)) {
                case W_ZERO:
                    EXPECT_EQ(w, mem_store_zero_page) << where;
                    break;
                case W_IO:
                    EXPECT_EQ(w, io_writer(page)) << where;
                    break;
                case W_ROML:
                    EXPECT_EQ(w, cartridge_roml_store) << where;
                    break;
                case W_ULTIMAX:
                    EXPECT_EQ(w, cartridge_ultimax_store) << where;
                    break;
                case W_VIC:
                    EXPECT_EQ(w, vicii_ram_store) << where;
                    break;
                case W_VIC_IDLE:
                    EXPECT_EQ(w, vicii_ram_store_idle) << where;
                    break;
                case W_VIC_IDLE_ECM:
                    EXPECT_EQ(w, vicii_ram_store_idle_ecm) << where;
                    break;
                case W_FF:
                    /* One writer for page $FF in all banks. */
                    EXPECT_FALSE(is_foreign_writer(w)) << where;
                    if (!ff_writer)
                        ff_writer = w;
                    EXPECT_EQ(w, ff_writer) << where;
                    break;
                case W_RAM: {
                    EXPECT_FALSE(is_foreign_writer(w)) << where;
                    uint16_t address = static_cast<uint16_t>(page * 0x100 + 7);
                    // Cleared first, so that the $5a found afterwards must come from this call.
                    // The fill byte is put back when the check is done.
                    mem_ram[address] = 0;
                    w(address, 0x5a);
                    EXPECT_EQ(mem_ram[address], 0x5a) << where;
                    mem_ram[address] = RAM_BYTE;
                    break;
                }
                }
            }
        }
    }
}

TEST_F(MemMap, StoreUnderRomReachesTheRamBeneath)
{
    select_config(7);
    // Configuration 7 shows BASIC and KERNAL at these addresses. The store must change the RAM
    // below, while reads and the ROM images keep their bytes.
    mem_store(0xa000, 0x99);
    mem_store(0xe123, 0x98);
    EXPECT_EQ(mem_ram[0xa000], 0x99);
    EXPECT_EQ(mem_ram[0xe123], 0x98);
    EXPECT_EQ(mem_read(0xa000), BASIC_BYTE);
    EXPECT_EQ(mem_read(0xe123), KERNAL_BYTE);
    EXPECT_EQ(mem_basic_rom[0], BASIC_BYTE);
    EXPECT_EQ(mem_kernal_rom[0x0123], KERNAL_BYTE);
    /* Switching BASIC out shows the stored byte. */
    mem_store(0x0001, 0x36);
    // $36 clears bit 0, which turns 7 into 6. The store to $0001 is enough; no separate update is
    // called.
    EXPECT_EQ(mem_config, 6);
    EXPECT_EQ(mem_read(0xa000), 0x99);
}

TEST_F(MemMap, StoreToFF00WritesTheByteInEveryBank)
{
    for (int bank = 0; bank < 4; bank++) {
        mem_select_vic_bank(bank);
        // A different value follows for each bank, $70 to $73, after a clear, so a byte left by
        // the bank before cannot pass.
        mem_ram[0xff00] = 0;
        mem_store(0xff00, static_cast<uint8_t>(0x70 + bank));
        EXPECT_EQ(mem_ram[0xff00], 0x70 + bank) << bank;
    }
}

/* ------------------------------------------------------------------------ */
/* Entry 256 and the fetch tables */

TEST_F(MemMap, Entry256RepeatsPageZero)
{
    for (int config = 0; config < 32; config++) {
        select_config(config);
        EXPECT_EQ(mem_current_read_table[256], mem_current_read_table[0]) << config;
        EXPECT_EQ(mem_current_base_table[256], mem_current_base_table[0]) << config;
        // Entry 256 has the base of page 0 but no direct fetch: with -1 as its bound, a PC above
        // $FFFF goes to the reader.
        EXPECT_EQ(mem_current_limit_table[256], -1) << config;
        for (int bank = 0; bank < 4; bank++) {
            mem_select_vic_bank(bank);
            EXPECT_EQ(mem_current_store_table[256], mem_store_zero_page) << config << " bank " << bank;
        }
    }
}

TEST_F(MemMap, FetchOverTheTopOfMemoryReadsTheZeroPage)
{
    select_config(0);
    mem_ram[0x0000] = 0x2f;
    mem_ram[0x0001] = 0x37;
    // $10000 >> 8 is 256, and the cast leaves $0000, so the reader sees an ordinary zero page
    // address.
    for (uint32_t address : {0x10000u, 0x10001u})
        EXPECT_EQ(mem_current_read_table[address >> 8](static_cast<uint16_t>(address)), mem_ram[address & 0xff]);
}

/* The host address expected in the base table for a page, or null. */
const uint8_t *expected_base(int config, int page)
{
    // Cartridge ROM and I/O have no base. The ultimax range $A0-$BF has one, the RAM below,
    // although its reader is the cartridge's; its bound of -1 in limit_rows keeps the fetch from
    // using it.
    switch (region_of(config, page)) {
    case RAM:
    case ULTIMAX:
        return mem_ram + page * 0x100;
    case BASIC:
        // The offset counts from the first page of the image: page $A1 is mem_basic_rom + $100.
        return mem_basic_rom + (page - 0xa0) * 0x100;
    case KERNAL:
        return mem_kernal_rom + (page - 0xe0) * 0x100;
    case CHAR:
        return mem_chargen_rom + (page - 0xd0) * 0x100;
    default:
        return nullptr;
    }
}

TEST_F(MemMap, BaseTablesPointAtThePageInItsImage)
{
    for (int config = 0; config < 32; config++) {
        select_config(config);
        for (int page = 0; page < 256; page++)
            EXPECT_EQ(mem_current_base_table[page], expected_base(config, page))
                << "config " << config << " page " << page;
    }
}

/* Direct-fetch bounds per configuration for $00-$7F, $80-$9F, $A0-$BF,
 * $C0-$CF, $D0-$DF and $E0-$FF. */
const int32_t limit_rows[32][6] = {
    /* 0 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 1 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd},
    /* 2 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd},
    /* 3 */ {0x9ffd, 0x9ffd, 0xbffd, 0xcffd, 0xdffd, 0xfffd},
    /* 4 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 5 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd},
    /* 6 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd},
    /* 7 */ {0x9ffd, 0x9ffd, 0xbffd, 0xcffd, -1, 0xfffd},
    /* 8 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 9 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd},
    /* 10 */ {0x9ffd, 0x9ffd, -1, 0xcffd, 0xdffd, 0xfffd},
    /* 11 */ {0x7ffd, -1, -1, 0xcffd, 0xdffd, 0xfffd},
    /* 12 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 13 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd},
    /* 14 */ {0x9ffd, 0x9ffd, -1, 0xcffd, -1, 0xfffd},
    /* 15 */ {0x7ffd, -1, -1, 0xcffd, -1, 0xfffd},
    /* 16 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 17 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 18 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 19 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 20 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 21 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 22 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 23 */ {0x7ffd, -1, -1, 0xcffd, -1, -1},
    /* 24 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 25 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd},
    /* 26 */ {0x9ffd, 0x9ffd, -1, 0xcffd, 0xdffd, 0xfffd},
    /* 27 */ {0x7ffd, -1, -1, 0xcffd, 0xdffd, 0xfffd},
    /* 28 */ {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},
    /* 29 */ {0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd},
    /* 30 */ {0x9ffd, 0x9ffd, -1, 0xcffd, -1, 0xfffd},
    /* 31 */ {0x7ffd, -1, -1, 0xcffd, -1, 0xfffd},
};

// Gives the column of limit_rows for a page. A bound lies 2 below the last address of a run of
// pages in the same image: in configuration 7 RAM runs to $9FFF and the bound is $9FFD, in
// configuration 6 it runs to $CFFF and gives $CFFD. Some rows are narrower than config_map: 10 and
// 14 have -1 for $A0-$BF, where the map shows RAM.
int limit_range(int page)
{
    if (page < 0x80)
        return 0;
    if (page < 0xa0)
        return 1;
    if (page < 0xc0)
        return 2;
    if (page < 0xd0)
        return 3;
    if (page < 0xe0)
        return 4;
    return 5;
}

TEST_F(MemMap, LimitTablesOfEveryConfiguration)
{
    for (int config = 0; config < 32; config++) {
        select_config(config);
        // Entry 256 is left out because limit_range has no column for it; its bound is checked
        // with the other properties of that entry.
        for (int page = 0; page < 256; page++)
            EXPECT_EQ(mem_current_limit_table[page], limit_rows[config][limit_range(page)])
                << "config " << config << " page " << page;
    }
}

/* Where a fetch window puts the byte at pc, as a host address. */
uintptr_t window_byte(uint8_t *base, uint32_t pc) { return reinterpret_cast<uintptr_t>(base) + pc; }

TEST_F(MemMap, FetchWindowFollowsAConfigurationChangeAtOnce)
{
    uint8_t *bank_base = nullptr;
    int32_t bank_limit = 0;
    // From here on the memory code writes the window into these two locals whenever it recomputes
    // it.
    mem_register_cpu_bank_pointers(&bank_base, &bank_limit);

    mem_window_pc = 0xa123;
    mem_update_config();
    ASSERT_EQ(mem_config, 7);
    ASSERT_NE(bank_base, nullptr);
    // The base is shifted by the address, so $A123 must land on byte $0123 of the BASIC image. The
    // comparison uses integers because such a base may lie outside the array it serves.
    EXPECT_EQ(window_byte(bank_base, 0xa123), reinterpret_cast<uintptr_t>(&mem_basic_rom[0x0123]));
    EXPECT_EQ(bank_limit, 0xbffd);

    /* A store to $01 in the middle of an instruction moves the window. */
    mem_store(0x0001, 0x36);
    ASSERT_NE(bank_base, nullptr);
    EXPECT_EQ(window_byte(bank_base, 0xa123), reinterpret_cast<uintptr_t>(&mem_ram[0xa123]));
    // In configuration 6 RAM is unbroken from $0000 to $CFFF, so the bound rises from $BFFD to
    // $CFFD together with the new base.
    EXPECT_EQ(bank_limit, 0xcffd);

    mem_window_pc = 0xe456;
    mem_update_config();
    EXPECT_EQ(window_byte(bank_base, 0xe456), reinterpret_cast<uintptr_t>(&mem_kernal_rom[0x0456]));
    EXPECT_EQ(bank_limit, 0xfffd);

    /* No direct fetch from I/O. */
    mem_window_pc = 0xd012;
    mem_update_config();
    // A null base and the bound -1 belong together and mean that the CPU must use the page
    // readers.
    EXPECT_EQ(bank_base, nullptr);
    EXPECT_EQ(bank_limit, -1);

    /* The cartridge lines move it too. */
    mem_window_pc = 0x8010;
    mem_set_exrom(0);
    // The port still holds $36, so the index is 6 + 8 = 14, which shows RAM at $8000. Only with
    // bit 0 back does 15 follow, with cartridge ROM there and no window.
    ASSERT_EQ(mem_config, 14);
    EXPECT_EQ(window_byte(bank_base, 0x8010), reinterpret_cast<uintptr_t>(&mem_ram[0x8010]));
    EXPECT_EQ(bank_limit, 0x9ffd);
    mem_store(0x0001, 0x37);
    ASSERT_EQ(mem_config, 15);
    EXPECT_EQ(bank_base, nullptr);
    EXPECT_EQ(bank_limit, -1);
    // The registered pointers refer to locals of this test and must be withdrawn before it ends,
    // or a later update would write to a dead stack frame.
    mem_register_cpu_bank_pointers(nullptr, nullptr);
}

TEST_F(MemMap, KernalTrapsAreAllowedWhereTheKernalShows)
{
    // The configurations with KERNAL in the last column of config_map: bit 1 of the index is set
    // and the index is not one of the ultimax ones, 16 to 23.
    const std::set<int> kernal = {2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30, 31};
    for (int config = 0; config < 32; config++) {
        select_config(config);
        int want = kernal.count(config) ? 1 : 0;
        EXPECT_EQ(mem_kernal_trap_allowed(0xe000), want) << config;
        EXPECT_EQ(mem_kernal_trap_allowed(0xed24), want) << config;
        EXPECT_EQ(mem_kernal_trap_allowed(0xffff), want) << config;
        // Below $E000 the answer is no even when the KERNAL is visible.
        EXPECT_EQ(mem_kernal_trap_allowed(0xdfff), 0) << config;
        EXPECT_EQ(mem_kernal_trap_allowed(0xa000), 0) << config;
    }
}

/* ------------------------------------------------------------------------ */
/* Zero page and processor port */

TEST_F(MemMap, ZeroPageStoresKeepThePortAndWriteRamElsewhere)
{
    mem_store(0x0002, 0x12);
    mem_store(0x00ff, 0x34);
    EXPECT_EQ(mem_ram[0x02], 0x12);
    EXPECT_EQ(mem_ram[0xff], 0x34);

    /* The port registers live apart from RAM; bytes 0 and 1 show them. */
    mem_store(0x0000, 0x2f);
    mem_store(0x0001, 0x35);
    EXPECT_EQ(mem_ram[0], 0x2f);
    EXPECT_EQ(mem_ram[1], 0x35);
    EXPECT_EQ(mem_config, 5);
}

TEST_F(MemMap, StoringTheValueTheRegisterHoldsChangesNothing)
{
    /* A port update would rewrite bytes 0 and 1. */
    mem_ram[0] = 0x99;
    mem_ram[1] = 0x98;
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, 0x37);
    EXPECT_EQ(mem_ram[0], 0x99);
    EXPECT_EQ(mem_ram[1], 0x98);
    mem_store_zero_page(1, 0x36);
    // One changed register is enough to rewrite both bytes, not just the one stored to.
    EXPECT_EQ(mem_ram[0], 0x2f);
    EXPECT_EQ(mem_ram[1], 0x36);
}

TEST_F(MemMap, ProcessorPortReadsBack)
{
    /* Steps from the reset state; the port remembers the levels last driven. */
    struct {
        // The rows depend on each other, so their order matters. In the last one bits 0 to 2 read
        // 1 as inputs, bit 4 reads 1 with the button released, bit 3 keeps the low level and bit 7
        // the high level from earlier rows: $07 + $10 + $80 = $97.
        uint8_t direction, data;
        int sense;
        uint8_t read01;
        const char *what;
    } steps[] = {
        {0x2f, 0x37, 0, 0x37, "reset values"},
        {0x2f, 0x37, 1, 0x27, "button pressed: sense input pulled low"},
        {0x3f, 0x37, 1, 0x37, "sense as output reads the data bit"},
        {0x2f, 0x37, 0, 0x37, "button released"},
        {0x0f, 0x37, 0, 0x17, "motor line as input reads 0"},
        {0x2f, 0x3f, 0, 0x3f, "write line driven high"},
        {0x27, 0x3f, 0, 0x3f, "write line as input keeps its high level"},
        {0x2f, 0x37, 0, 0x37, "write line driven low"},
        {0x27, 0x37, 0, 0x37, "write line as input keeps its low level"},
        {0xff, 0xff, 0, 0xbf, "all outputs high: bit 6 reads 0"},
        {0x2f, 0x37, 0, 0xb7, "bit 7 as input keeps its high level"},
        {0x00, 0x00, 0, 0x97, "all inputs: 0, 1, 2 and 4 read 1, 5 reads 0"},
    };
    for (const auto &s : steps) {
        // Direction goes before data. In the row that expects $b7, bit 7 must become an input
        // while its data bit is still 1; with the data first it would be driven low and the result
        // would be $37.
        mem_set_cassette_sense(s.sense);
        mem_store_zero_page(0, s.direction);
        mem_store_zero_page(1, s.data);
        EXPECT_EQ(mem_ram[1], s.read01) << s.what;
        EXPECT_EQ(mem_ram[0], s.direction) << s.what;
    }
}

TEST_F(MemMap, CassetteSenseTakesEffectAtOnce)
{
    // Bit 4 is an input after the reset, so the change shows in byte 1 without a store to the
    // port: $37 becomes $27.
    mem_set_cassette_sense(1);
    EXPECT_EQ(mem_ram[1], 0x27);
    mem_set_cassette_sense(0);
    EXPECT_EQ(mem_ram[1], 0x37);
}

/* ------------------------------------------------------------------------ */
/* Watch tables */

TEST_F(MemMap, WatchTablesServeEveryPageAndFollowTheConfiguration)
{
    // The node is never filled in; a list pointer that is not null is what makes the update choose
    // the watch tables.
    static mon_checkpoint_node list;
    mon_load_watchpoints[MON_SPACE_COMPUTER] = &list;
    mem_update_config();
    ASSERT_EQ(mem_config, 7);
    // The watch handlers have no public name here, so those of page 0 serve as the reference for
    // all 257 entries.
    page_reader watch_read = mem_current_read_table[0];
    page_writer watch_store = mem_current_store_table[0];
    for (int page = 0; page < 257; page++) {
        EXPECT_EQ(mem_current_read_table[page], watch_read) << page;
        EXPECT_EQ(mem_current_store_table[page], watch_store) << page;
    }
    EXPECT_NE(watch_read, mem_zero_page_read);
    EXPECT_NE(watch_store, mem_store_zero_page);

    // The watch handlers pass the access on to the handler of the current configuration, hence
    // BASIC now and the stored RAM byte once BASIC is switched out.
    EXPECT_EQ(mem_read(0xa000), BASIC_BYTE);
    mem_store(0xa000, 0x77);
    EXPECT_EQ(mem_ram[0xa000], 0x77);
    /* The configuration changes under the watch tables. */
    mem_store(0x0001, 0x36);
    EXPECT_EQ(mem_config, 6);
    EXPECT_EQ(mem_current_read_table[0xa0], watch_read);
    EXPECT_EQ(mem_read(0xa000), 0x77);

    /* A VIC-II bank change keeps them, and stores still arrive. */
    mem_select_vic_bank(2);
    EXPECT_EQ(mem_current_store_table[0x80], watch_store);
    mem_store(0x8123, 0x66);
    EXPECT_EQ(mem_ram[0x8123], 0x66);

    // The pointer is global and would keep the watch tables on in later tests.
    mon_load_watchpoints[MON_SPACE_COMPUTER] = nullptr;
    mem_select_watch_tables(0);
    // Back in the plain tables, the changes made meanwhile are there: configuration 6 shows RAM at
    // $A000 and bank 2 has its VIC-II writer.
    EXPECT_EQ(mem_current_read_table[0xa0](0xa000), 0x77);
    EXPECT_EQ(mem_current_store_table[0x80], vicii_ram_store);
    EXPECT_EQ(mem_current_read_table[0], mem_zero_page_read);
}

TEST_F(MemMap, StoreWatchpointsAloneSelectTheWatchTables)
{
    // Switches the tables by hand just to learn the watch reader, then back, so that the next
    // change can only come from the store list.
    mem_select_watch_tables(1);
    page_reader watch_read = mem_current_read_table[0];
    mem_select_watch_tables(0);
    ASSERT_EQ(mem_current_read_table[0], mem_zero_page_read);

    static mon_checkpoint_node list;
    mon_store_watchpoints[MON_SPACE_COMPUTER] = &list;
    mem_update_config();
    EXPECT_EQ(mem_current_read_table[0x10], watch_read);
    // With both lists empty the next update returns to the plain tables by itself.
    mon_store_watchpoints[MON_SPACE_COMPUTER] = nullptr;
    mem_update_config();
    EXPECT_EQ(mem_current_read_table[0], mem_zero_page_read);
}

TEST_F(MemMap, BankChangeWithoutWatchpointsSwitchesTheStoreTable)
{
    mem_select_vic_bank(3);
    EXPECT_EQ(mem_vic_bank, 3);
    EXPECT_EQ(mem_current_store_table[0xc0], vicii_ram_store);
    // Banks 1 and 2 lie outside bank 3, so their first pages share the plain RAM writer.
    EXPECT_EQ(mem_current_store_table[0x40], mem_current_store_table[0x80]);
    EXPECT_FALSE(is_foreign_writer(mem_current_store_table[0x40]));
    mem_select_vic_bank(1);
    EXPECT_EQ(mem_current_store_table[0x40], vicii_ram_store);
    // $79 is $40 + $39 and $7F is $40 + $3F, the two special pages counted from the start of bank
    // 1.
    EXPECT_EQ(mem_current_store_table[0x79], vicii_ram_store_idle_ecm);
    EXPECT_EQ(mem_current_store_table[0x7f], vicii_ram_store_idle);
}

/* ------------------------------------------------------------------------ */
/* Expert cartridge hooks */

TEST(MemExpert, HooksSitOnTheWatchedPagesOnlyWhenAttachedAtReset)
{
    // This test does not use the fixture and sets up the state itself.
    mem_vic_bank = 0;
    mem_cartridge_type = CARTRIDGE_NONE;
    mem_build_tables();
    fill_images();

    /* The plain tables, per configuration and bank. */
    static page_reader plain_read[32][257];
    static page_writer plain_store[4][32][257];
    for (int config = 0; config < 32; config++) {
        select_config(config);
        // Copies 257 pointers, entry 256 included. The tables of the moment are saved because the
        // second half compares unhooked pages with them.
        memcpy(plain_read[config], mem_current_read_table, sizeof plain_read[config]);
        for (int bank = 0; bank < 4; bank++) {
            mem_select_vic_bank(bank);
            memcpy(plain_store[bank][config], mem_current_store_table, sizeof plain_store[bank][config]);
        }
        mem_select_vic_bank(0);
    }

    mem_cartridge_type = CARTRIDGE_EXPERT;
    // The type alone changes nothing here; the hooks get into the tables through this rebuild.
    mem_build_tables();
    page_reader hook_read = nullptr;
    page_writer hook_store = nullptr;
    for (int config = 0; config < 32; config++) {
        select_config(config);
        for (int page = 0; page < 257; page++) {
            // Configurations 0 to 15 hook $80-$9F and $E0-$FF, 16 to 31 hook $00-$7F and $A0-$FF.
            // Entry 256 stays plain even where page 0 is hooked.
            bool hooked = page < 256 && (config < 16 ? (page >= 0x80 && page <= 0x9f) || page >= 0xe0
                                                     : page <= 0x7f || page >= 0xa0);
            page_reader r = mem_current_read_table[page];
            if (!hooked) {
                EXPECT_EQ(r, plain_read[config][page]) << "config " << config << " page " << page;
                continue;
            }
            // The hook has no name to compare with, so the first one met becomes the reference and
            // all further hooked pages must have the same.
            if (!hook_read)
                hook_read = r;
            EXPECT_EQ(r, hook_read) << "config " << config << " page " << page;
        }
        for (int bank = 0; bank < 4; bank++) {
            mem_select_vic_bank(bank);
            for (int page = 0; page < 257; page++) {
                // The same pages as for reading, and the VIC-II bank has no influence: a hook
                // takes the place of the bank's writer as well.
                bool hooked = page < 256 && (config < 16 ? (page >= 0x80 && page <= 0x9f) || page >= 0xe0
                                                         : page <= 0x7f || page >= 0xa0);
                page_writer w = mem_current_store_table[page];
                if (!hooked) {
                    EXPECT_EQ(w, plain_store[bank][config][page]) << config << "/" << bank << "/" << page;
                    continue;
                }
                if (!hook_store)
                    hook_store = w;
                EXPECT_EQ(w, hook_store) << config << "/" << bank << "/" << page;
            }
        }
        mem_select_vic_bank(0);
    }
    ASSERT_NE(hook_read, nullptr);
    EXPECT_NE(hook_read, cartridge_roml_read);

    /* The hooks pass the access on to the plain handler of the moment. */
    select_config(7);
    // Pages $E0 and $80 are both hooked in configuration 7, and each read must still give what the
    // plain map shows: KERNAL and, without EXROM, RAM.
    EXPECT_EQ(mem_read(0xe000), KERNAL_BYTE);
    EXPECT_EQ(mem_read(0x8000), RAM_BYTE);
    mem_store(0xe000, 0x42);
    EXPECT_EQ(mem_ram[0xe000], 0x42);
    select_config(16);
    mem_ram[0x0002] = 0x24;
    EXPECT_EQ(mem_read(0x0002), 0x24);
    /* The zero page stays the port's in the hooked ultimax page 0. */
    mem_store(0x0001, 0x35);
    EXPECT_EQ(mem_config, 21);
    mem_store(0x0002, 0x25);
    EXPECT_EQ(mem_ram[0x0002], 0x25);
    // Keeps the type from reaching a later test that builds the tables without setting it.
    mem_cartridge_type = CARTRIDGE_NONE;
}

TEST(MemPowerUp, PatternAlternates64ZerosAnd64Ones)
{
    // $55 is neither of the two pattern bytes, so an address the fill misses is noticed.
    memset(mem_ram, 0x55, sizeof mem_ram);
    mem_fill_powerup_pattern();
    // An int, since a 16-bit counter would wrap to 0 before reaching the limit. Bit 6 selects the
    // half: $00-$3F must be 0, $40-$7F $ff, and so on. ASSERT ends the test at the first wrong
    // byte.
    for (int address = 0; address < 0x10000; address++)
        ASSERT_EQ(mem_ram[address], (address & 0x40) ? 0xff : 0x00) << address;
}

TEST(MemRomAccess, ReadsAndWritesTheImagesWhateverTheConfiguration)
{
    fill_images();
    // Marks on the first and last byte of each image catch an offset that is wrong by one at
    // either end.
    mem_basic_rom[0x0000] = 1;
    mem_basic_rom[0x1fff] = 2;
    mem_chargen_rom[0x0000] = 3;
    mem_chargen_rom[0x0fff] = 4;
    mem_kernal_rom[0x0000] = 5;
    mem_kernal_rom[0x1fff] = 6;
    struct {
        uint16_t address;
        int value;
    } reads[] = {{0x9fff, 0}, {0xa000, 1}, {0xbfff, 2}, {0xc000, 0}, {0xcfff, 0},
                 {0xd000, 3}, {0xdfff, 4}, {0xe000, 5}, {0xffff, 6}, {0x0000, 0}};
    // Addresses outside the three images read as 0, also directly at their borders: $9FFF, $C000
    // and $CFFF.
    for (const auto &r : reads)
        EXPECT_EQ(mem_rom_read(r.address), r.value) << std::hex << r.address;

    mem_rom_store(0xa001, 0x81);
    mem_rom_store(0xd001, 0x82);
    mem_rom_store(0xe001, 0x83);
    // No image covers $C000 or $1000. The store must vanish and not fall through to RAM, which
    // still holds its fill byte below.
    mem_rom_store(0xc000, 0x84);
    mem_rom_store(0x1000, 0x85);
    EXPECT_EQ(mem_basic_rom[1], 0x81);
    EXPECT_EQ(mem_chargen_rom[1], 0x82);
    EXPECT_EQ(mem_kernal_rom[1], 0x83);
    EXPECT_EQ(mem_ram[0xc000], RAM_BYTE);
    EXPECT_EQ(mem_ram[0x1000], RAM_BYTE);
}

TEST(MemRomSet, ResourceListOfTheMachine)
{
    const char *const expected[] = {"KernalName",  "ChargenName", "BasicName",   "CartridgeType",
                                    "CartridgeFile", "DosName2031", "DosName1001", "DosName1541",
                                    "DosName1571", "DosName1581", "DosName1541ii"};
    int i = 0;
    // The list ends with a null pointer.
    for (; mem_romset_resources[i]; i++) {
        // Stops before expected is read past its end if the list is longer; a shorter one is
        // caught by the count after the loop.
        ASSERT_LT(i, 11);
        EXPECT_STREQ(mem_romset_resources[i], expected[i]);
    }
    EXPECT_EQ(i, 11);
}

} // namespace
