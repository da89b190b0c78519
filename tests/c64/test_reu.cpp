/* The RAM expansion unit: its registers, transfers of each type with their
 * exact cost on the main clock, the $FF00 trigger, interrupts and status,
 * the image file, the settings and the snapshot module.  No video chip runs
 * here, so a transfer's cycles are all the clock shows. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/expansion_test_support.h"
#include "core/snapshot.h"
#include "support/snapshot_file.h"
#include "support/testutil.h"

namespace {

// Bit 7 executes the command and the two low bits choose the transfer type. Bit 4, set in all four
// types, starts it at once; 0x80 alone waits for a store to $FF00. AUTOLOAD is ORed into a type.
enum { C64_TO_REU = 0x90, REU_TO_C64 = 0x91, SWAP = 0x92, VERIFY = 0x93, AUTOLOAD = 0x20 };

class Reu : public ::testing::Test {
protected:
    // Each test starts from a known RAM pattern. Adding the high byte of the address makes
    // neighbouring pages differ: $2000 holds 0x20 and $2100 holds 0x21, so a transfer from the
    // wrong page shows up.
    void SetUp() override
    {
        exptest::setup_port();
        for (int i = 0; i < 0x10000; i++)
            mem_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        mem_update_config();
    }

    static void enable(int size_kb = 512)
    {
        // The size is set while the unit is still off in most tests, so that it comes up with the
        // RAM, and the image file, of that size.
        ASSERT_EQ(registry_set("REUsize", registry_int(size_kb)), 0);
        ASSERT_EQ(registry_set("REU", registry_int(1)), 0);
    }

    // Fills registers 2 to 10 and leaves the command register alone, so nothing starts yet. The
    // low byte of each address goes in before its high byte. The length keeps 16 bits, so 65536 is
    // passed as 0. For example, program(0xc100, 0x090000, 1) stores 00 C1, 00 00 09, 01 00, then
    // mask 0 and control 0.
    static void program(uint16_t c64, uint32_t reu, uint32_t length, uint8_t mask = 0, uint8_t control = 0)
    {
        const uint8_t values[] = {static_cast<uint8_t>(c64),         static_cast<uint8_t>(c64 >> 8),
                                  static_cast<uint8_t>(reu),         static_cast<uint8_t>(reu >> 8),
                                  static_cast<uint8_t>(reu >> 16),   static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8), mask,
                                  control};
        for (int r = 2; r <= 10; r++)
            reu_store(static_cast<uint16_t>(r), values[r - 2]);
    }

    /* The command through the registers; the cycles it took. */
    static uint32_t command(uint8_t value)
    {
        // The transfer runs inside the register store and advances the clock there, so the
        // difference is its whole cost.
        const uint32_t before = maincpu_clock;
        reu_store(1, value);
        return maincpu_clock - before;
    }

    /* One byte of the unit's RAM, fetched to $C000. */
    static uint8_t peek(uint32_t reu)
    {
        // This overwrites $C000, the address and length registers, the mask and the control
        // register, and leaves end of block in the status. Tests must therefore check registers
        // and status before they peek.
        program(0xc000, reu, 1);
        command(REU_TO_C64);
        return mem_ram[0xc000];
    }

    // Has the same side effects as peek, so a test pokes before it programs the registers it wants
    // to examine.
    static void poke(uint32_t reu, uint8_t value)
    {
        mem_ram[0xc000] = value;
        program(0xc000, reu, 1);
        command(C64_TO_REU);
    }

    static bool irq_requested()
    {
        return (maincpu_interrupt_state.requests[REU_IRQ_SOURCE] & INTERRUPT_REQUEST_IRQ) != 0;
    }

    static uint32_t c64_address() { return static_cast<uint32_t>(reu_read(2) | reu_read(3) << 8); }
    static uint32_t reu_address()
    {
        // The unused bits of the bank register read as ones and have to be masked off: 0xf9 & 7
        // gives bank 1, address 0x10000. Three bank bits reach 512 KB.
        return static_cast<uint32_t>(reu_read(4) | reu_read(5) << 8 | (reu_read(6) & 7) << 16);
    }
    // After a completed transfer without autoload this reads 1, not 0.
    static uint32_t length() { return static_cast<uint32_t>(reu_read(7) | reu_read(8) << 8); }

    testutil::TempDir dir;
};

// The bytes depend on size and seed alone, so expected contents can be rebuilt at will. The shift
// changes the value every 512 bytes: with seed 3, byte 0 is 3 and byte 512 is 2.
std::vector<unsigned char> pattern(size_t size, int seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<unsigned char>((i * 13 + seed) ^ (i >> 9));
    return bytes;
}

} // namespace

TEST_F(Reu, RegistersAtResetAndOnRead)
{
    enable(512);
    EXPECT_EQ(reu_read(0), 0x50) << "end of block, and a unit of 256 KB or more";
    EXPECT_EQ(reu_read(1), 0x4a);
    // Bits that do not exist read back as ones: five in the bank register (9 becomes 0xf9), five
    // in the mask (0xc0 | 0x1f = 0xdf) and six in the control register (0x80 | 0x3f = 0xbf).
    reu_store(6, 9);
    reu_store(9, 0xc0);
    reu_store(10, 0x80);
    EXPECT_EQ(reu_read(6), 0xf9);
    EXPECT_EQ(reu_read(9), 0xdf);
    EXPECT_EQ(reu_read(10), 0xbf);
    for (int r = 11; r <= 15; r++)
        EXPECT_EQ(reu_read(static_cast<uint16_t>(r)), 0xff) << r;
    reu_store(0, 0x00);
    EXPECT_EQ(reu_read(0), 0x10) << "the status is read-only; its bits 7-5 went with the first read";
    /* A high byte puts back the low byte last written: after a transfer
     * moved the address on, storing the high byte starts from the
     * programmed one again. */
    program(0x2000, 0x100, 4);
    command(C64_TO_REU);
    EXPECT_EQ(c64_address(), 0x2004u);
    // Storing the high bytes alone is enough to undo the transfer's progress: the C64 low byte
    // goes from 0x04 back to 0x00, as does the unit's, and the length from the 1 left at the end
    // back to 4.
    reu_store(3, 0x30);
    reu_store(5, 0x01);
    reu_store(8, 0x00);
    EXPECT_EQ(c64_address(), 0x3000u);
    EXPECT_EQ(reu_address(), 0x100u);
    EXPECT_EQ(length(), 4u);

    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    enable(128);
    // Below 256 KB bit 4 stays clear, which leaves end of block alone: 0x40 instead of 0x50.
    EXPECT_EQ(reu_read(0), 0x40);
}

TEST_F(Reu, TransfersCostOneCyclePerByteTwoPerSwap)
{
    enable(512);
    const struct {
        const char *what;
        uint8_t command;
        uint32_t length; /* 0 = 65536 */
        uint32_t cycles;
    } cases[] = {
        {"C64 to REU, 1", C64_TO_REU, 1, 1},       {"C64 to REU, 255", C64_TO_REU, 255, 255},
        {"REU to C64, 1", REU_TO_C64, 1, 1},       {"REU to C64, 255", REU_TO_C64, 255, 255},
        {"swap, 1", SWAP, 1, 2},                   {"swap, 255", SWAP, 255, 510},
        {"verify, 1", VERIFY, 1, 1},               {"verify, 255", VERIFY, 255, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t c64 = 0x2000;
        const uint32_t reu = 0x31000;
        /* The unit holds a copy of $4000 at reu, for the verify. */
        program(0x4000, reu, c.length);
        command(C64_TO_REU);
        // Taken before the measured command, which may change C64 RAM. The unit's expected bytes
        // come from this copy too, since reading them by peek would disturb the registers.
        const std::vector<uint8_t> ram_before(mem_ram, mem_ram + 0x10000);
        std::vector<uint8_t> unit_before(c.length);
        for (uint32_t i = 0; i < c.length; i++)
            unit_before[i] = ram_before[0x4000 + i];
        // Verify has to run against the copied source to succeed. $2000 starts with 0x20 and $4000
        // with 0x40, so a verify at $2000 would stop at the first byte.
        if (c.command == VERIFY) {
            program(0x4000, reu, c.length);
        } else {
            program(c64, reu, c.length);
        }
        // The setup transfer left end of block set; reading the status clears it, so the check
        // below sees what the measured command did.
        reu_read(0);
        EXPECT_EQ(command(c.command), c.cycles);
        const uint16_t from = c.command == VERIFY ? 0x4000 : c64;
        // The registers are checked before the loop below, because each peek programs them anew.
        // For 255 bytes the addresses end at $20FF and 0x310ff.
        EXPECT_EQ(c64_address(), from + c.length);
        EXPECT_EQ(reu_address(), reu + c.length);
        EXPECT_EQ(length(), 1u);
        EXPECT_EQ(reu_read(0) & 0x60, 0x40) << "end of block, no verify error";
        EXPECT_EQ(reu_read(1) & 0x80, 0) << "the execute bit is cleared";
        for (uint32_t i = 0; i < c.length; i++) {
            const uint8_t old_c64 = ram_before[c64 + i];
            switch (c.command) {
            case C64_TO_REU:
                EXPECT_EQ(peek(reu + i), old_c64) << i;
                break;
            case REU_TO_C64:
                EXPECT_EQ(mem_ram[c64 + i], unit_before[i]) << i;
                break;
            case SWAP:
                EXPECT_EQ(mem_ram[c64 + i], unit_before[i]) << i;
                EXPECT_EQ(peek(reu + i), old_c64) << i;
                break;
            default:
                break;
            }
        }
    }
}

TEST_F(Reu, LengthZeroMoves65536Bytes)
{
    enable(512);
    // With I/O mapped in, $D020 and $DF01 would be read from the chips and not from the RAM they
    // are compared with below. The comparison starts at address 2 because 0 and 1 are the
    // processor port.
    mem_store_zero_page(1, 0x34); /* RAM everywhere */
    const std::vector<uint8_t> ram(mem_ram, mem_ram + 0x10000);
    program(0x0000, 0x10000, 0);
    EXPECT_EQ(command(C64_TO_REU), 65536u);
    EXPECT_EQ(c64_address(), 0u) << "the C64 address wraps";
    // The unit address carries into the bank, 0x10000 + 65536 = 0x20000, while the 16-bit C64
    // address comes round to 0.
    EXPECT_EQ(reu_address(), 0x20000u);
    for (uint32_t i : {0x0002u, 0x1234u, 0xd020u, 0xdf01u, 0xffffu})
        EXPECT_EQ(peek(0x10000 + i), ram[i]) << std::hex << i;

    /* Into one fixed C64 address and as a swap: 65536 and 131072 cycles. */
    program(0x2000, 0x10000, 0, 0, 0x80);
    // Bit 7 of the control register holds the C64 address, so every byte lands on $2000 and the
    // one from 0x1ffff, a copy of $FFFF, is left there.
    EXPECT_EQ(command(REU_TO_C64), 65536u);
    EXPECT_EQ(mem_ram[0x2000], ram[0xffff]) << "the last byte stays";
    EXPECT_EQ(c64_address(), 0x2000u) << "a fixed address is not written back";
    program(0x2000, 0x10000, 0, 0, 0x80);
    EXPECT_EQ(command(SWAP), 131072u);
}

TEST_F(Reu, FixedUnitAddressAndAutoload)
{
    enable(512);
    poke(0x100, 0xa5);
    // Bit 6 of the control register holds the unit address, so the single byte at 0x100 is fetched
    // eight times while the C64 address advances.
    program(0x3000, 0x100, 8, 0, 0x40);
    EXPECT_EQ(command(REU_TO_C64), 8u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mem_ram[0x3000 + i], 0xa5) << i;
    EXPECT_EQ(reu_address(), 0x100u);
    EXPECT_EQ(c64_address(), 0x3008u);

    program(0x3000, 0x200, 16);
    // Without autoload these registers would read $3010, 0x210 and 1 after the 16 bytes.
    EXPECT_EQ(command(C64_TO_REU | AUTOLOAD), 16u);
    EXPECT_EQ(c64_address(), 0x3000u) << "autoload: the registers read as programmed";
    EXPECT_EQ(reu_address(), 0x200u);
    EXPECT_EQ(length(), 16u);
}

TEST_F(Reu, VerifyStopsAtTheFirstMismatch)
{
    enable(512);
    program(0x5000, 0x400, 16);
    command(C64_TO_REU);
    // The third byte differs. The verify compares bytes 0, 1 and 2 and then stops, having moved
    // past the mismatch: 3 cycles, address $5003, and 16 - 3 = 13 bytes left.
    mem_ram[0x5002] ^= 0xff;
    // Bit 7 of the mask enables interrupts and bit 5 selects the verify error. 0xa0 has both; 0x20
    // lacks the enable, so the error shows in the status but raises no IRQ.
    const struct {
        uint8_t mask;
        bool irq;
    } masks[] = {{0xa0, true}, {0x20, false}, {0x00, false}};
    for (const auto &m : masks) {
        reu_read(0);
        program(0x5000, 0x400, 16, m.mask);
        EXPECT_EQ(command(VERIFY), 3u) << "three bytes compared";
        EXPECT_EQ(length(), 13u);
        EXPECT_EQ(c64_address(), 0x5003u);
        EXPECT_EQ(irq_requested(), m.irq) << std::hex << int(m.mask);
        // Kept in a variable because the read itself clears bits 7-5 and drops the IRQ; a second
        // read would find them gone.
        const int status = reu_read(0);
        EXPECT_EQ(status & 0x20, 0x20);
        EXPECT_EQ(status & 0x40, 0) << "no end of block";
        EXPECT_EQ((status & 0x80) != 0, m.irq);
        EXPECT_FALSE(irq_requested()) << "reading the status takes the IRQ back";
    }
    // A second XOR restores the byte, so the same block now verifies to its end.
    mem_ram[0x5002] ^= 0xff;
    program(0x5000, 0x400, 16);
    EXPECT_EQ(command(VERIFY), 16u);
    EXPECT_EQ(length(), 1u);
    EXPECT_EQ(reu_read(0) & 0x60, 0x40);
}

TEST_F(Reu, EndOfBlockInterruptAndStatusReadOnce)
{
    enable(512);
    // Mask 0xc0 enables interrupts and selects end of block. The status is then 0x80 for the
    // interrupt, 0x40 for end of block and 0x10 for the size, 0xd0 in all; the next read leaves
    // 0x10.
    program(0x2000, 0, 4, 0xc0);
    command(C64_TO_REU);
    EXPECT_TRUE(irq_requested());
    EXPECT_EQ(reu_read(0), 0xd0);
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(reu_read(0), 0x10);
    program(0x2000, 0, 4, 0xc0);
    command(REU_TO_C64);
    EXPECT_TRUE(irq_requested()) << "after each transfer";
    reu_read(0);
    program(0x2000, 0, 4, 0x40);
    command(C64_TO_REU);
    EXPECT_FALSE(irq_requested()) << "without bit 7 of the mask";
}

/* Command $80 waits for a store to $FF00; the registers are reached through
 * the memory map here. */
TEST_F(Reu, StoreToFF00StartsAWaitingTransfer)
{
    enable(512);
    program(0x2000, 0x800, 32);
    const std::vector<uint8_t> ram(mem_ram, mem_ram + 0x10000);
    uint32_t before = maincpu_clock;
    // Execute without bit 4 arms the transfer but moves nothing, so the clock stands still.
    mem_store(0xdf01, 0x80);
    EXPECT_EQ(maincpu_clock, before);
    EXPECT_EQ(reu_read(0) & 0x40, 0x40) << "still the reset status";
    mem_store(0xff01, 0x00);
    EXPECT_EQ(maincpu_clock, before) << "only $FF00 starts it";
    mem_store(0xff00, 0x42);
    // The store itself adds no cycles here, so the difference is exactly the 32 bytes moved. The
    // stored value still reaches RAM.
    EXPECT_EQ(maincpu_clock - before, 32u);
    EXPECT_EQ(mem_ram[0xff00], 0x42);
    EXPECT_EQ(peek(0x800 + 31), ram[0x2000 + 31]);
    before = maincpu_clock;
    mem_store(0xff00, 0x43);
    EXPECT_EQ(maincpu_clock, before) << "no command waits";
}

TEST_F(Reu, BankRegisterIsMaskedToTheUnitSize)
{
    enable(512);
    mem_ram[0xc100] = 0x77;
    program(0xc100, 0x090000, 1); /* bank 9 of a 512 KB unit is bank 1 */
    command(C64_TO_REU);
    // Read before the peek, which would write the bank register itself.
    EXPECT_EQ(reu_read(6), 0xf9) << "written back as bank 1 plus the unused bits";
    EXPECT_EQ(peek(0x010000), 0x77);
}

/* A transfer into the unit's own registers stores into them but starts no
 * second transfer. */
TEST_F(Reu, TransferOverItsOwnRegistersStartsNoOther)
{
    enable(512);
    // Byte 1 of the block will land on the command register and is a complete immediate command;
    // the others are zero.
    for (int i = 0; i < 16; i++)
        mem_ram[0x6000 + i] = static_cast<uint8_t>(i == 1 ? REU_TO_C64 : 0x00);
    program(0x6000, 0x900, 16);
    command(C64_TO_REU);
    program(0xdf00, 0x900, 16);
    // A second transfer would add cycles. The zeros stored into the length registers on the way do
    // not shorten the running one either: all 16 bytes are moved.
    EXPECT_EQ(command(REU_TO_C64), 16u);
    EXPECT_EQ(reu_read(1) & 0x80, 0);
}

TEST_F(Reu, CartridgesThatExcludeTheUnit)
{
    testutil::write_bytes(dir.file("ar.bin"), pattern(0x8000, 1));
    testutil::write_bytes(dir.file("rr.bin"), pattern(0x10000, 1));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_ACTION_REPLAY, dir.file("ar.bin").c_str()), 0);
    // With the Action Replay attached the setting is refused and the unit stays off; with the
    // Retro Replay the same call succeeds.
    EXPECT_EQ(registry_set("REU", registry_int(1)), -1);
    EXPECT_EQ(reu_enabled, 0);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, dir.file("rr.bin").c_str()), 0);
    ASSERT_EQ(registry_set("REU", registry_int(1)), 0);
    /* The Retro Replay's window moved to I/O 1: I/O 2 shows the unit. */
    mem_store(0xde01, 0x40);
    mem_store(0xdf02, 0x5a);
    EXPECT_EQ(reu_read(2), 0x5a);
    // The same register answers 16 bytes further up as well.
    EXPECT_EQ(mem_read(0xdf12), 0x5a);
}

/* ------------------------------------------------------------------------ */
/* The image file */

TEST_F(Reu, ImageOf512KbRoundTripsByteExactly)
{
    const std::string image = dir.file("reu.img");
    std::vector<unsigned char> bytes = pattern(512 * 1024, 3);
    testutil::write_bytes(image, bytes);
    // The name has to be set before the unit is switched on, since that is when the image is
    // loaded.
    ASSERT_EQ(registry_set("REUfilename", registry_str(image.c_str())), 0);
    enable(512);
    EXPECT_EQ(peek(0x7ffff), bytes[0x7ffff]);
    EXPECT_EQ(peek(0x12345), bytes[0x12345]);
    // These are the last 256 bytes of the unit, 0x7ff00 to 0x7ffff. The expected image gets the
    // same change, so the comparison covers the changed end and the untouched rest.
    program(0x1000, 0x7ff00, 256);
    command(C64_TO_REU);
    for (int i = 0; i < 256; i++)
        bytes[0x7ff00 + static_cast<size_t>(i)] = mem_ram[0x1000 + i];
    // Switching the unit off writes its RAM back to the file.
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    EXPECT_EQ(testutil::read_bytes(image), bytes);

    /* At exit too. */
    enable(512);
    poke(0, 0xee);
    bytes[0] = 0xee;
    reu_shutdown();
    EXPECT_EQ(testutil::read_bytes(image), bytes);
}

TEST_F(Reu, MissingImageIsCreatedZeroedAtTheUnitSize)
{
    const std::string image = dir.file("new.img");
    ASSERT_EQ(registry_set("REUfilename", registry_str(image.c_str())), 0);
    enable(128);
    // The file is there, at full size, as soon as the unit is on and before anything is written
    // back.
    EXPECT_EQ(testutil::read_bytes(image), std::vector<unsigned char>(128 * 1024, 0));
    EXPECT_EQ(peek(0x1ffff), 0);
    poke(0x1ffff, 0x42);
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    std::vector<unsigned char> written = testutil::read_bytes(image);
    ASSERT_EQ(written.size(), 128u * 1024);
    EXPECT_EQ(written[0x1ffff], 0x42);

    ASSERT_EQ(registry_set("REUfilename", registry_str(dir.file("no/such/dir/x.img").c_str())), 0);
    EXPECT_EQ(registry_set("REU", registry_int(1)), -1) << "an image that cannot be created";
    EXPECT_EQ(reu_enabled, 0);
}

/* An image of another size is never truncated or overwritten. */
TEST_F(Reu, ImageOfAnotherSizeIsLeftAlone)
{
    const std::string image = dir.file("reu.img");
    const std::vector<unsigned char> bytes = pattern(512 * 1024, 5);
    testutil::write_bytes(image, bytes);
    ASSERT_EQ(registry_set("REUfilename", registry_str(image.c_str())), 0);
    enable(512);
    EXPECT_EQ(peek(0x40000), bytes[0x40000]);

    // The size changes while the unit is on, so its RAM is replaced but the 512 KB file no longer
    // matches. Byte 0x1000 of the image is 0x0d, so the 0 read below shows that the file was not
    // loaded.
    ASSERT_EQ(registry_set("REUsize", registry_int(256)), 0);
    EXPECT_EQ(reu_enabled, 1) << "the unit runs on without its file";
    EXPECT_EQ(peek(0x1000), 0) << "new RAM, zeroed";
    // Gives the RAM a change that would show in the file if switching off wrote it back.
    poke(0x1000, 0x99);
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    EXPECT_EQ(testutil::read_bytes(image), bytes);
    // The same mismatch met at switch-on, this time with the write-back at exit.
    enable(256);
    reu_shutdown();
    EXPECT_EQ(testutil::read_bytes(image), bytes);

    EXPECT_EQ(registry_set("REUsize", registry_int(300)), -1);
}

/* ------------------------------------------------------------------------ */
/* Snapshot */

namespace {

int write_snapshot(const std::string &name) { return testutil::write_snapshot_file(name, reu_snapshot_write_module); }
int read_snapshot(const std::string &name) { return testutil::read_snapshot_file(name, reu_snapshot_read_module); }

// Offset of the first data byte of the module when it comes first in the file. The unit's size in
// KB is stored there, low byte first.
constexpr size_t SIZE_FIELD = SNAPSHOT_HEADER_SIZE + SNAPSHOT_MODULE_HEADER_SIZE;

} // namespace

TEST_F(Reu, SnapshotRoundTrip)
{
    enable(256);
    // The poke comes before the programming because it uses the same registers. The last byte of
    // 256 KB shows that the whole RAM is saved.
    poke(0x3ffff, 0x5e);
    program(0x1234, 0x20000, 0x100, 0x80, 0x40);
    const std::string snap = dir.file("reu.msf");
    ASSERT_EQ(write_snapshot(snap), 0);
    // After the headers come 4 bytes of size, 16 of registers and the RAM.
    EXPECT_EQ(testutil::read_bytes(snap).size(), SIZE_FIELD + 4 + 16 + 256 * 1024);

    /* Read into a unit that is off and of another size. */
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    ASSERT_EQ(registry_set("REUsize", registry_int(1024)), 0);
    ASSERT_EQ(read_snapshot(snap), 0);
    EXPECT_EQ(reu_enabled, 1);
    registry_value kb;
    ASSERT_EQ(registry_get("REUsize", &kb), 0);
    EXPECT_EQ(registry_as_int(kb), 256);
    EXPECT_EQ(c64_address(), 0x1234u);
    EXPECT_EQ(reu_address(), 0x20000u);
    EXPECT_EQ(length(), 0x100u);
    // The saved mask 0x80 and control 0x40 read back with their unused bits set, as 0x9f and 0x7f.
    // The peek follows last because it overwrites them.
    EXPECT_EQ(reu_read(9), 0x9f);
    EXPECT_EQ(reu_read(10), 0x7f);
    EXPECT_EQ(peek(0x3ffff), 0x5e);

    /* A snapshot without the module switches the unit off. */
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    const std::string empty = dir.file("empty.msf");
    // Written while the unit is off, the snapshot holds no module for it.
    ASSERT_EQ(write_snapshot(empty), 0);
    enable(256);
    ASSERT_EQ(read_snapshot(empty), 0);
    EXPECT_EQ(reu_enabled, 0);
}

TEST_F(Reu, SnapshotThatDoesNotFitIsRefusedWhole)
{
    enable(128);
    const std::string snap = dir.file("reu.msf");
    ASSERT_EQ(write_snapshot(snap), 0);
    const std::vector<unsigned char> good = testutil::read_bytes(snap);

    // Each case overwrites a few bytes of a good snapshot at the given offset. Values are low byte
    // first: 0x2c, 0x01 is 300, and 0x00, 0x80 is 32768 KB, or 32 MB.
    const struct {
        const char *what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } damage[] = {
        {"a size of 300 KB", SIZE_FIELD, {0x2c, 0x01}},
        {"a size of 32 MB", SIZE_FIELD, {0x00, 0x80}},
        {"major version 1", SNAPSHOT_HEADER_SIZE + 16, {1}},
        {"a module of 38 bytes", SNAPSHOT_HEADER_SIZE + 18, {38, 0, 0, 0}},
    };
    for (const auto &d : damage) {
        // Starts from the undamaged bytes each time, so the cases do not add up.
        std::vector<unsigned char> bad = good;
        for (size_t i = 0; i < d.bytes.size(); i++)
            bad[d.offset + i] = d.bytes[i];
        testutil::write_bytes(snap, bad);
        ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
        enable(512);
        // The snapshot is of a 128 KB unit, and this address exists only in the 512 KB one.
        // Finding the marker afterwards proves that neither the size nor the RAM was replaced
        // before the refusal.
        poke(0x7ffff, 0x3a);
        EXPECT_EQ(read_snapshot(snap), -1) << d.what;
        EXPECT_EQ(reu_enabled, 1) << d.what;
        EXPECT_EQ(peek(0x7ffff), 0x3a) << d.what << ": the unit is as it was";
    }

    /* A cartridge that excludes the unit leaves the module nowhere to go. */
    testutil::write_bytes(snap, good);
    // The unit is off before the read, so finding it off afterwards shows that the refused
    // snapshot did not switch it on. The file is the good one again, which leaves the cartridge as
    // the reason for the failure.
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    testutil::write_bytes(dir.file("ar.bin"), pattern(0x8000, 1));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_ACTION_REPLAY, dir.file("ar.bin").c_str()), 0);
    EXPECT_EQ(read_snapshot(snap), -1);
    EXPECT_EQ(reu_enabled, 0);
}
