/* The monitor's view of the C64's memory: named banks, I/O by page, the
 * register block list, the BASIC pointers and the screen geometry. */
#include "c64/mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/headless.h"
#include "support/testutil.h"
#include "video/vicii/vicii.h"

namespace {

// These numbers are what mem_read_bank, mem_peek_bank and mem_write_bank take. BankNamesAndNumbers
// ties them to the names that mem_bank_by_name resolves.
constexpr int CPU = 0, RAM = 1, ROM = 2, IO = 3, CART = 4;

// Fills each memory with its own byte, so the value a read returns tells which memory answered:
// 0x11 is RAM, 0x22 BASIC, 0x33 KERNAL, 0x44 character ROM, 0x55 and 0x66 the two cartridge
// images.
class MemMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        mem_cartridge_type = CARTRIDGE_NONE;
        mem_build_tables();
        // The fill skips addresses 0 and 1, where the processor port sits, and the length is
        // shortened by the same two bytes to stay inside the array.
        memset(mem_ram + 2, 0x11, sizeof mem_ram - 2);
        memset(mem_basic_rom, 0x22, sizeof mem_basic_rom);
        memset(mem_kernal_rom, 0x33, sizeof mem_kernal_rom);
        memset(mem_chargen_rom, 0x44, sizeof mem_chargen_rom);
        memset(cartridge_roml, 0x55, sizeof cartridge_roml);
        memset(cartridge_romh, 0x66, sizeof cartridge_romh);
    }

    /* All RAM. */
    void config0()
    {
        // The low three bits of the port value choose the configuration here: 0x30 gives 0, just
        // as 0x36 gives 6 further down. A failed ASSERT in this helper returns from the helper
        // only, so the calling test would still run on.
        mem_store(0x0001, 0x30);
        ASSERT_EQ(mem_config, 0);
    }
};

TEST_F(MemMonitor, BankNamesAndNumbers)
{
    const char *const *names = mem_bank_names();
    const char *const expected[] = {"default", "cpu", "ram", "rom", "io", "cart"};
    int n = 0;
    for (; names[n]; n++) {
        // Stops the loop before expected[] is indexed past its end, should the name list grow or
        // lose its null terminator.
        ASSERT_LT(n, 6);
        EXPECT_STREQ(names[n], expected[n]);
    }
    EXPECT_EQ(n, 6);

    // Six names share five numbers, because "default" is a second name for the RAM bank.
    EXPECT_EQ(mem_bank_by_name("default"), RAM);
    EXPECT_EQ(mem_bank_by_name("ram"), RAM);
    EXPECT_EQ(mem_bank_by_name("cpu"), CPU);
    EXPECT_EQ(mem_bank_by_name("rom"), ROM);
    EXPECT_EQ(mem_bank_by_name("io"), IO);
    EXPECT_EQ(mem_bank_by_name("cart"), CART);
    // Matching is case-sensitive and on the whole name; no match, an empty name and a null pointer
    // all give -1.
    EXPECT_EQ(mem_bank_by_name("RAM"), -1);
    EXPECT_EQ(mem_bank_by_name("ro"), -1);
    EXPECT_EQ(mem_bank_by_name(""), -1);
    EXPECT_EQ(mem_bank_by_name(nullptr), -1);
}

TEST_F(MemMonitor, EachBankReadsItsOwnViewWhateverTheConfiguration)
{
    // With configuration 0 the CPU column is RAM at every address, so any other value in a row
    // comes from the bank asked for and not from the current mapping.
    config0();
    struct {
        uint16_t address;
        // A negative io value skips the check: at 0xd000 the I/O bank reaches chip registers,
        // which hold no fill byte to compare with.
        int cpu, ram, rom, io, cart;
    } cases[] = {
        {0x1000, 0x11, 0x11, 0x11, 0x11, 0x11}, {0x8000, 0x11, 0x11, 0x11, 0x55, 0x55},
        {0x9fff, 0x11, 0x11, 0x11, 0x55, 0x55}, {0xa000, 0x11, 0x11, 0x22, 0x66, 0x66},
        {0xbfff, 0x11, 0x11, 0x22, 0x66, 0x66}, {0xc000, 0x11, 0x11, 0x11, 0x11, 0x11},
        {0xd000, 0x11, 0x11, 0x44, -1, 0x44},   {0xe000, 0x11, 0x11, 0x33, 0x33, 0x33},
        {0xffff, 0x11, 0x11, 0x33, 0x33, 0x33},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(mem_read_bank(CPU, c.address), c.cpu);
        EXPECT_EQ(mem_read_bank(RAM, c.address), c.ram);
        EXPECT_EQ(mem_read_bank(ROM, c.address), c.rom);
        if (c.io >= 0) {
            EXPECT_EQ(mem_read_bank(IO, c.address), c.io);
        }
        EXPECT_EQ(mem_read_bank(CART, c.address), c.cart);
        /* Peeks outside the I/O area are the same reads. */
        EXPECT_EQ(mem_peek_bank(ROM, c.address), c.rom);
        EXPECT_EQ(mem_peek_bank(CART, c.address), c.cart);
        /* Any other bank number is RAM. */
        EXPECT_EQ(mem_read_bank(5, c.address), c.ram);
        EXPECT_EQ(mem_read_bank(-1, c.address), c.ram);
    }
}

TEST_F(MemMonitor, BankCpuSeesTheCurrentConfiguration)
{
    // config0() is not called here, so the tables start with BASIC and KERNAL visible.
    EXPECT_EQ(mem_read_bank(CPU, 0xa000), 0x22);
    EXPECT_EQ(mem_peek_bank(CPU, 0xe000), 0x33);
    // A CPU bank write to address 1 acts as a port write and remaps memory: 0x36 & 7 is 6, which
    // hides BASIC, so 0xa000 then reads the RAM byte 0x11.
    mem_write_bank(CPU, 0x0001, 0x36);
    EXPECT_EQ(mem_config, 6);
    EXPECT_EQ(mem_read_bank(CPU, 0xa000), 0x11);
}

TEST_F(MemMonitor, WritesPerBank)
{
    config0();
    struct {
        int bank;
        uint16_t address;
        // False means the write is dropped. The ROM bank drops writes where it shows a ROM, yet
        // passes 0x9fff and 0xc000 through to RAM; the cartridge bank lets writes through even
        // where it reads an image.
        bool reaches_ram;
    } cases[] = {
        {RAM, 0xa000, true},  {RAM, 0xe000, true},   {RAM, 0x1234, true},  {ROM, 0xa000, false},
        {ROM, 0xbfff, false}, {ROM, 0xd000, false},  {ROM, 0xffff, false}, {ROM, 0x9fff, true},
        {ROM, 0xc000, true},  {CART, 0x8000, true},  {CART, 0xa000, true}, {CART, 0xe000, true},
        {IO, 0xa000, false},  {IO, 0xe000, false},   {IO, 0x8000, true},   {IO, 0xc000, true},
        {CPU, 0xa000, true},  {7, 0xe000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bank) + " " + std::to_string(c.address));
        // Addresses repeat between rows, so the byte is restored each time; otherwise a 0x99 left
        // by an earlier row would look like a write that got through.
        mem_ram[c.address] = 0x11;
        mem_write_bank(c.bank, c.address, 0x99);
        EXPECT_EQ(mem_ram[c.address], c.reaches_ram ? 0x99 : 0x11);
    }
    /* The images are never written. */
    EXPECT_EQ(mem_basic_rom[0], 0x22);
    EXPECT_EQ(mem_kernal_rom[0], 0x33);
    EXPECT_EQ(mem_chargen_rom[0], 0x44);
    EXPECT_EQ(cartridge_roml[0], 0x55);
    EXPECT_EQ(cartridge_romh[0], 0x66);
}

TEST_F(MemMonitor, IoBankReachesTheChipsInAnyConfiguration)
{
    config0();
    mem_write_bank(IO, 0xd800, 0x07);
    EXPECT_EQ(mem_ram[0xd800], 0x11);
    // Colour RAM is four bits wide, so only the low nibble is compared.
    EXPECT_EQ(vicii_colorram_read(0xd800) & 0x0f, 0x07);
    EXPECT_EQ(mem_read_bank(IO, 0xd800) & 0x0f, 0x07);
    EXPECT_EQ(mem_peek_bank(IO, 0xd800) & 0x0f, 0x07);
    /* Bank "ram" sees the RAM beneath. */
    EXPECT_EQ(mem_read_bank(RAM, 0xd800), 0x11);
}

TEST_F(MemMonitor, IoByPageOutsideTheAreaIsOpen)
{
    EXPECT_EQ(mem_io_page_read(0xcfff), 0xff);
    EXPECT_EQ(mem_io_page_peek(0xe000), 0xff);
    mem_ram[0xc000] = 0x12;
    mem_io_page_store(0xc000, 0x34);
    EXPECT_EQ(mem_ram[0xc000], 0x12);
    mem_io_page_store(0xd801, 0x05);
    EXPECT_EQ(mem_io_page_read(0xd801) & 0x0f, 0x05);
}

TEST_F(MemMonitor, IoRegionsAreOneBlockOfFourEntries)
{
    mem_io_region *list = mem_io_regions();
    ASSERT_NE(list, nullptr);
    const struct {
        const char *name;
        uint16_t first, last;
    } expected[] = {{"VIC-II", 0xd000, 0xd02e}, {"SID", 0xd400, 0xd41f}, {"CIA1", 0xdc00, 0xdc0f}, {"CIA2", 0xdd00, 0xdd0f}};
    mem_io_region *r = list;
    for (const auto &e : expected) {
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, e.name);
        EXPECT_EQ(r->first, e.first);
        EXPECT_EQ(r->last, e.last);
        r = r->next;
    }
    EXPECT_EQ(r, nullptr);
    // The entries share one allocation, so a single free of the head releases them all; freeing
    // each node through next would pass interior pointers to free.
    free(list);
}

TEST_F(MemMonitor, BasicPointers)
{
    // Addresses are stored low byte first. The start goes to 0x2b and 0xac, the end to 0x2d, 0x2f,
    // 0x31 and 0xae.
    mem_set_basic_pointers(0x0801, 0x1234);
    const struct {
        uint16_t address;
        uint8_t value;
    } bytes[] = {{0x2b, 0x01}, {0x2c, 0x08}, {0xac, 0x01}, {0xad, 0x08}, {0x2d, 0x34}, {0x2e, 0x12},
                 {0x2f, 0x34}, {0x30, 0x12}, {0x31, 0x34}, {0x32, 0x12}, {0xae, 0x34}, {0xaf, 0x12}};
    for (const auto &b : bytes)
        EXPECT_EQ(mem_ram[b.address], b.value) << b.address;
    // The bytes next to the written ranges keep their fill value.
    EXPECT_EQ(mem_ram[0x33], 0x11);
    EXPECT_EQ(mem_ram[0xab], 0x11);

    uint16_t start = 0, end = 0;
    // Only the low byte at 0x2d changes, while the other copies of the end still hold 0x34.
    // Reading back 0x1278 shows that the getter uses 0x2d/0x2e.
    mem_ram[0x2d] = 0x78;
    mem_get_basic_pointers(&start, &end);
    EXPECT_EQ(start, 0x0801);
    EXPECT_EQ(end, 0x1278);
    // Either output may be null when the caller wants just the other one.
    mem_get_basic_pointers(nullptr, &end);
    mem_get_basic_pointers(&start, nullptr);
    EXPECT_EQ(start, 0x0801);
}

/* The screen base comes from the chips' registers, so this one runs on a
 * machine that is set up and reset (blank ROMs). */
TEST(MemScreen, GeometryFollowsTheVideoMatrixAndTheVicBank)
{
    testutil::TempDir dir;
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    headless_run_cycles(1);

    struct {
        uint8_t d018, dd00;
        // The base is the inverted low two bits of dd00 times 0x4000, plus the high nibble of d018
        // times 0x400. For 0xf0 and 0x95 that is bank 2, 0x8000, plus 15 * 0x400 = 0x3c00, giving
        // 0xbc00.
        uint16_t base;
    } cases[] = {{0x15, 0x97, 0x0400}, {0x15, 0x94, 0xc400}, {0xf0, 0x95, 0xbc00}, {0x35, 0x96, 0x4c00}};
    for (const auto &c : cases) {
        vicii_store(0xd018, c.d018);
        // Makes the low port A lines outputs, so that the bank bits stored next drive the pins.
        cia2_store(0xdd02, 0x3f);
        cia2_store(0xdd00, c.dd00);
        ASSERT_EQ(vicii_peek(0xd018) & 0xf0, c.d018 & 0xf0);
        ASSERT_EQ(cia2_peek(0xdd00) & 3, c.dd00 & 3);
        uint16_t base = 0;
        int rows = 0, columns = 0;
        mem_get_screen_geometry(&base, &rows, &columns);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(rows, 25);
        EXPECT_EQ(columns, 40);
    }
}

} // namespace
