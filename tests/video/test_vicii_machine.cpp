/* The VIC-II in the whole machine, run headless on blank ROMs: the CPU
 * takes the raster interrupt and acknowledges it with INC $D019, bad lines
 * stall the running CPU, and the memory map reaches the registers, colour
 * RAM and the bank that CIA 2 selects. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "support/testutil.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

using testutil::TempDir;

namespace {

constexpr uint32_t PAL_FRAME = 312 * 63;

void blank_machine(const TempDir &dir)
{
    testutil::write_file(dir.file("kernal"), std::string(C64_KERNAL_ROM_SIZE, '\0'));
    testutil::write_file(dir.file("basic"), std::string(C64_BASIC_ROM_SIZE, '\0'));
    testutil::write_file(dir.file("chargen"), std::string(C64_CHARGEN_ROM_SIZE, '\0'));
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    headless_run_cycles(1);
}

void poke(uint16_t address, const std::vector<uint8_t> &bytes)
{
    memcpy(mem_ram + address, bytes.data(), bytes.size());
}

/* RAM everywhere but the I/O area, CIA 1 quiet, then the given set-up
 * code, CLI and an endless JMP (3 cycles, no write cycles). */
void start_program(const std::vector<uint8_t> &setup)
{
    std::vector<uint8_t> code = {
        0x78,             /* SEI */
        0xa9, 0x35,       /* LDA #$35 */
        0x85, 0x01,       /* STA $01 */
        0xa9, 0x7f,       /* LDA #$7F */
        0x8d, 0x0d, 0xdc, /* STA $DC0D */
        0xad, 0x0d, 0xdc, /* LDA $DC0D */
    };
    code.insert(code.end(), setup.begin(), setup.end());
    const uint16_t loop = static_cast<uint16_t>(0x1000 + code.size() + 1);
    code.insert(code.end(), {0x58, 0x4c, static_cast<uint8_t>(loop & 0xff), static_cast<uint8_t>(loop >> 8)});
    poke(0x1000, code);
    headless_registers()->pc = 0x1000;
}

bool clock_reached(void *target) { return maincpu_clock >= *static_cast<uint32_t *>(target); }

} // namespace

TEST(ViciiMachine, CpuTakesTheRasterInterruptOncePerFrame)
{
    TempDir dir;
    blank_machine(dir);
    /* The handler notes the line it sees, acknowledges with INC $D019 and
     * counts. */
    poke(0x2000, {
                     0x48,             /* PHA */
                     0xad, 0x12, 0xd0, /* LDA $D012 */
                     0x8d, 0x00, 0x30, /* STA $3000 */
                     0xee, 0x19, 0xd0, /* INC $D019 */
                     0xee, 0x01, 0x30, /* INC $3001 */
                     0x68,             /* PLA */
                     0x40,             /* RTI */
                 });
    poke(0xfffe, {0x00, 0x20});
    mem_ram[0x3000] = 0;
    mem_ram[0x3001] = 0;
    start_program({
        0xa9, 100,        /* LDA #100 */
        0x8d, 0x12, 0xd0, /* STA $D012 */
        0xa9, 0x1b,       /* LDA #$1B */
        0x8d, 0x11, 0xd0, /* STA $D011 */
        0xa9, 0x01,       /* LDA #$01 */
        0x8d, 0x1a, 0xd0, /* STA $D01A */
        0x8d, 0x19, 0xd0, /* STA $D019 */
    });

    ASSERT_TRUE(headless_run_until([](void *) { return mem_ram[0x3001] == 1; }, nullptr, 2 * PAL_FRAME, 1));
    EXPECT_EQ(mem_ram[0x3000], 100);
    EXPECT_EQ(maincpu_interrupt_state.irq_clock % PAL_FRAME, 100u * 63u);
    EXPECT_EQ(vicii.irq_status, 0);
    EXPECT_EQ(maincpu_interrupt_state.requests[VICII_IRQ_SOURCE] & INTERRUPT_REQUEST_IRQ, 0u);

    /* One more frame: exactly one more interrupt. */
    uint32_t until = maincpu_clock + PAL_FRAME;
    ASSERT_TRUE(headless_run_until(clock_reached, &until, 2 * PAL_FRAME, 1));
    EXPECT_EQ(mem_ram[0x3001], 2);
}

TEST(ViciiMachine, BadLinesStallTheRunningCpu)
{
    TempDir dir;
    blank_machine(dir);
    start_program({
        0xa9, 0x1b,       /* LDA #$1B */
        0x8d, 0x11, 0xd0, /* STA $D011 */
    });
    /* Into line 51 of the next frame: its bad line took 43 cycles from
     * cycle 11, the JMP loop having no write cycles to keep. */
    const uint32_t frame = maincpu_clock / PAL_FRAME + 1;
    uint32_t until = frame * PAL_FRAME + 51 * 63 + 60;
    ASSERT_TRUE(headless_run_until(clock_reached, &until, 2 * PAL_FRAME, 1));
    EXPECT_EQ(maincpu_interrupt_state.stolen_count, 43u);
    EXPECT_EQ(maincpu_interrupt_state.stolen_clock, frame * PAL_FRAME + 51 * 63 + 54);
}

TEST(ViciiMachine, MemoryMapReachesRegistersColourRamAndTheCia2Bank)
{
    TempDir dir;
    blank_machine(dir);
    /* Configuration 7: I/O at $D000. */
    ASSERT_EQ(mem_config, 7);
    mem_store(0xd020, 0x1e);
    EXPECT_EQ(mem_read(0xd020), 0xfe);
    EXPECT_EQ(mem_read(0xd060), 0xfe); /* mirrored every 64 bytes */
    mem_store(0xd018, 0x14);
    EXPECT_EQ(mem_read(0xd018), 0x15);
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), mem_chargen_rom);

    mem_store(0xd800, 0x57);
    EXPECT_EQ(mem_read(0xd800) & 0x0f, 0x07);
    EXPECT_EQ(vicii.color_ram[0], 0x07);

    /* CIA 2 port A bits 0-1 select the bank, inverted: %10 is bank 1. */
    mem_store(0xdd02, 0x03);
    mem_store(0xdd00, 0x02);
    EXPECT_EQ(vicii.vbank_phi1, 0x4000);
    EXPECT_EQ(vicii.vbank_phi2, 0x4000);
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), mem_ram + 0x5000);
    mem_store(0xdd00, 0x01);
    EXPECT_EQ(vicii.vbank_phi1, 0x8000);
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), mem_chargen_rom);

    /* Stores into the chip's bank reach RAM through its store hook. */
    mem_store(0x8400, 0x99);
    EXPECT_EQ(mem_ram[0x8400], 0x99);
}
