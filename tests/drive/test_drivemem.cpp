/* The drives' memory maps by type, the watch tables, the monitor's view of
 * a drive and its list of I/O regions. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "c64/mem.h"
#include "drive_harness.h"
#include "monitor/monitor.h"

using namespace drive_harness;

namespace {

uint8_t peek(uint16_t address) { return drivecpu_read(unit8(), address); }

// Turns the region list into one string, so a comparison checks names, bounds and order at once.
// The caller owns the nodes: each is freed here after its text is copied, and an empty list gives
// "".
std::string io_names(int type)
{
    std::string names;
    mem_io_region *r = drive_map_io_blocks(type);
    while (r) {
        char text[32];
        snprintf(text, sizeof text, "%s %04X-%04X;", r->name, r->first, r->last);
        names += text;
        // The link must be read before the node is freed.
        mem_io_region *next = r->next;
        free(r);
        r = next;
    }
    return names;
}

} // namespace

TEST(DriveMemory, A1541MapsRamChipsAndRom)
{
    standalone(DRIVE_TYPE_1541);
    // Mixing in the high byte makes equal offsets in different pages differ: rom[0x1000] is 0x00 ^
    // 0x10 = 0x10, rom[0x7ffc] is 0xfc ^ 0x7f = 0x83.
    for (int i = 0; i < 0x8000; i++)
        state8()->rom[i] = static_cast<uint8_t>(i ^ (i >> 8));
    unit8()->ram[0x0123] = 0x5a;
    EXPECT_EQ(peek(0x0123), 0x5a);
    // An unmapped read gives the high byte of its address. A mirror of the 2 KB would show
    // ram[0x0123], 0x5a, instead.
    EXPECT_EQ(peek(0x0923), 0x09) << "beyond the 2 KB of RAM: unmapped";
    EXPECT_EQ(peek(0x1234), 0x12);
    EXPECT_EQ(peek(0x9000), state8()->rom[0x1000]);
    EXPECT_EQ(peek(0xfffc), state8()->rom[0x7ffc]);
    drivecpu_store(unit8(), 0x9000, 0);
    EXPECT_EQ(peek(0x9000), state8()->rom[0x1000]) << "ROM ignores stores";
    EXPECT_EQ(state8()->rom_start, 0x8000);
    /* A 1541-II has its ROM from $C000 on. */
    standalone(DRIVE_TYPE_1541II);
    // The address's own high byte again, not the 0x10 that the 1541 read here from its ROM.
    EXPECT_EQ(peek(0x9000), 0x90);
    EXPECT_EQ(state8()->rom_start, 0xc000);
}

TEST(DriveMemory, TheIeeeDrivesMirrorTheirZeroPageAndBuffers)
{
    standalone(DRIVE_TYPE_2040);
    unit8()->ram[0x05] = 0x11;
    unit8()->ram[0x0100] = 0x22;
    unit8()->ram[0x10ff] = 0x33;
    EXPECT_EQ(peek(0x0105), 0x11);
    EXPECT_EQ(peek(0x0405), 0x11);
    EXPECT_EQ(peek(0x1000), 0x22);
    EXPECT_EQ(peek(0x1400), 0x22);
    // From $1000 on, each 4 KB shows a 1 KB block repeated four times. $4FFF is offset 0x3ff of
    // block 3: 0x100 + 0xc00 + 0x3ff = 0x10ff.
    EXPECT_EQ(peek(0x4fff), 0x33);
    drivecpu_store(unit8(), 0x1c00, 0x44);
    EXPECT_EQ(unit8()->ram[0x0100], 0x44);
    // Page 1 is the zero page again, so the stack shares its bytes.
    EXPECT_EQ(unit8()->stack_page, unit8()->ram);
    EXPECT_EQ(state8()->rom_start, 0xe000);
}

TEST(DriveMemory, WatchingSwapsWholeTablesAndReportsNothingWhenOff)
{
    standalone(DRIVE_TYPE_1541);
    mon_memspace *m = drivecpu0_mon_memspace();
    ASSERT_NE(m, nullptr);
    m->toggle_watchpoints(1);
    for (int page = 0; page < DRIVE_PAGE_COUNT; page++)
        ASSERT_EQ(unit8()->read_func[page], unit8()->read_watch_set[page]);
    unit8()->ram[0x40] = 0x77;
    EXPECT_EQ(m->mem_read(0, 0x0040), 0x77) << "the watched read still reads";
    m->toggle_watchpoints(0);
    for (int page = 0; page < DRIVE_PAGE_COUNT; page++) {
        ASSERT_EQ(unit8()->read_func[page], unit8()->read_plain_set[page]);
        ASSERT_EQ(unit8()->store_func[page], unit8()->store_plain_set[page]);
    }
    m->mem_store(0, 0x0041, 0x66);
    EXPECT_EQ(unit8()->ram[0x41], 0x66);
    // The monitor holds pointers to the live registers and clock, not copies.
    EXPECT_EQ(m->registers, &unit8()->regs);
    EXPECT_EQ(m->clk, &drive_clk[0]);
}

TEST(DriveMemory, IoRegionsByType)
{
    EXPECT_EQ(io_names(DRIVE_TYPE_2031), "VIA1 1800-180F;VIA2 1C00-1C0F;");
    EXPECT_EQ(io_names(DRIVE_TYPE_1571), "VIA1 1800-180F;VIA2 1C00-1C0F;WD1770 2000-2003;CIA 4000-400F;");
    EXPECT_EQ(io_names(DRIVE_TYPE_1581), "CIA 4000-400F;WD1770 6000-6003;");
    EXPECT_EQ(io_names(DRIVE_TYPE_1551), "TIA 4000-4007;");
    EXPECT_EQ(io_names(DRIVE_TYPE_8250), "RIOT1 0200-021F;RIOT2 0280-029F;");
    EXPECT_EQ(io_names(0), "");
}

TEST(DriveMemory, CodeRunsFromRamAndRomThroughTheFetchWindow)
{
    standalone(DRIVE_TYPE_1541, 0x07fb);
    /* $07FB: LDA #$01; JMP $C000 (the last bytes of RAM, fetched one by one
     * past $07FC); $C000: STA $10; JMP $C002. */
    poke(0x07fb, {0xa9, 0x01, 0x4c, 0x00});
    // The high byte of the JMP operand, in the last byte of RAM.
    unit8()->ram[0x07ff] = 0xc0;
    // ROM offsets count from $8000, so $C000 is rom[0x4000].
    state8()->rom[0x4000] = 0x85;
    state8()->rom[0x4001] = 0x10;
    state8()->rom[0x4002] = 0x4c;
    state8()->rom[0x4003] = 0x02;
    state8()->rom[0x4004] = 0xc0;
    run(100);
    EXPECT_EQ(unit8()->ram[0x10], 0x01);
    // The closing JMP targets itself, so the PC rests here however many cycles are left over.
    EXPECT_EQ(unit8()->regs.pc, 0xc002u);
    // The base is biased by the start address, so that bank_base[0xc002] is rom[0x4002].
    EXPECT_EQ(unit8()->bank_base, state8()->rom - 0x8000);
    EXPECT_EQ(unit8()->bank_limit, 0xfffd);
}
