/* The VIC-II's core: video standards and alarms, bad lines and stolen
 * cycles, sprite DMA, the raster interrupt, the registers as the CPU reads
 * and writes them, the memory pointers, colour RAM and the light pen.  The
 * chip runs alone on the main CPU's alarm queue; the tests move the clock
 * by hand. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/surface.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"
#include "vicii_test_support.h"

using namespace vicii_test;

namespace {

constexpr int PAL_FRAME = 312 * 63;

std::string hex(int value)
{
    char text[8];
    snprintf(text, sizeof text, "%02X", value & 0xff);
    return text;
}

/* Display on (DEN), 25 rows, Y scroll 3: bad lines 51, 59, ..., 243. */
void display_on(void)
{
    store_at(clock_of(0, 10), 0xd011, 0x1b);
    store_at(clock_of(0, 14), 0xd018, 0x14);
}

/* Whether the bad-line fetch of the line took the bus at cycle 11: an idle
 * CPU then stands at cycle 54 right after it. */
bool steals_at_cycle_11(int line, int frame = 0)
{
    run_to(clock_of(line, 11, frame));
    return maincpu_clock == clock_of(line, 54, frame);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Video standards and alarms */

struct standard_case {
    int standard;
    int lines;
    int cycles;
    int frame;
    int first_displayed, last_displayed;
    int sprite_fetch_cycle;
    int pixels_per_line;
};

void PrintTo(const standard_case &c, std::ostream *os) { *os << "VideoStandard " << c.standard; }

class ViciiStandard : public testing::TestWithParam<standard_case> {};

TEST_P(ViciiStandard, LineCountLengthAndFirstAlarms)
{
    const standard_case &c = GetParam();
    ASSERT_NE(setup_chip(c.standard), nullptr);

    EXPECT_EQ(vicii.screen_height, c.lines);
    EXPECT_EQ(vicii.cycles_per_line, c.cycles);
    EXPECT_EQ(vicii.cycles_per_frame, c.frame);
    EXPECT_EQ(maincpu_overflow_guard.base, static_cast<uint32_t>(c.frame));
    EXPECT_EQ(vicii.first_displayed_line, c.first_displayed);
    EXPECT_EQ(vicii.last_displayed_line, c.last_displayed);
    EXPECT_EQ(vicii.sprite_fetch_cycle, c.sprite_fetch_cycle);
    EXPECT_EQ(vicii.pixels_per_line, c.pixels_per_line);
    EXPECT_EQ(vicii.raster.screen_height, c.lines);
    EXPECT_EQ(vicii.raster.extra_left, c.pixels_per_line - 384);

    /* Reset arms the fetch at 11, the end of line 0 and the compare of line
     * 0 at cycle 1. */
    EXPECT_EQ(vicii.fetch_clk, 11u);
    EXPECT_EQ(vicii.draw_clk, static_cast<uint32_t>(c.cycles));
    EXPECT_EQ(vicii.irq_clk, 1u);

    /* The draw alarm ends one line per line length and wraps at the
     * frame's line count. */
    run_to(static_cast<uint32_t>(c.cycles - 1));
    EXPECT_EQ(vicii.raster.current_line, 0);
    run_to(static_cast<uint32_t>(c.cycles));
    EXPECT_EQ(vicii.raster.current_line, 1);
    run_to(static_cast<uint32_t>(c.frame - 1));
    EXPECT_EQ(vicii.raster.current_line, c.lines - 1);
    run_to(static_cast<uint32_t>(c.frame));
    EXPECT_EQ(vicii.raster.current_line, 0);
    EXPECT_EQ(vicii.draw_clk, static_cast<uint32_t>(c.frame + c.cycles));
}

INSTANTIATE_TEST_SUITE_P(Standards, ViciiStandard,
                         testing::Values(standard_case{-1, 312, 63, 19656, 16, 287, 54, 504},
                                         standard_case{-2, 263, 65, 17095, 32, 258, 55, 520},
                                         standard_case{-3, 262, 64, 16768, 32, 258, 54, 512},
                                         standard_case{3, 312, 63, 19656, 16, 287, 54, 504}),
                         [](const testing::TestParamInfo<standard_case> &info) {
                             switch (info.param.standard) {
                             case -1:
                                 return std::string("Pal");
                             case -2:
                                 return std::string("Ntsc");
                             case -3:
                                 return std::string("OldNtsc");
                             default:
                                 return std::string("DriveFactorMeansPal");
                             }
                         });

TEST(ViciiAlarms, WithoutSpritesTheFetchAlarmVisitsOnlyTheBadLineWindow)
{
    ASSERT_NE(setup_chip(), nullptr);
    std::set<uint32_t> fetches;
    for (uint32_t clk = 0; clk < 2 * PAL_FRAME; clk++) {
        run_to(clk);
        fetches.insert(vicii.fetch_clk);
    }
    /* The first event is the check of line 0 at cycle 11; it skips to line
     * 48, then every line to 247, then line 48 of the next frame. */
    std::set<uint32_t> expected = {11};
    for (int frame = 0; frame < 3; frame++)
        for (int line = 48; line <= 247; line++)
            if (clock_of(line, 11, frame) <= static_cast<uint32_t>(2 * PAL_FRAME + 48 * 63 + 11))
                expected.insert(clock_of(line, 11, frame));
    EXPECT_EQ(fetches, expected);
}

/* ------------------------------------------------------------------------ */
/* Bad lines and stolen cycles */

TEST(ViciiBadLines, EveryEighthLineOfTheWindowSteals43Cycles)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    for (int i = 0; i < 40; i++) {
        mem_ram[0x0400 + 400 + i] = static_cast<uint8_t>(0x80 + i); /* row 10 */
        vicii_colorram_store(static_cast<uint16_t>(400 + i), static_cast<uint8_t>(i));
    }
    display_on();

    for (int line = 30; line < 260; line++) {
        const bool bad = line >= 48 && line <= 247 && (line & 7) == 3;
        EXPECT_EQ(steals_at_cycle_11(line), bad) << "line " << line;
        if (bad) {
            EXPECT_EQ(maincpu_interrupt_state.stolen_count, 43u);
            EXPECT_EQ(maincpu_interrupt_state.stolen_clock, clock_of(line, 54));
            EXPECT_EQ(vicii.bad_line, 1);
            EXPECT_EQ(vicii.raster.row_counter, 0);
        }
        if (line == 131) { /* the eleventh row: video matrix offset 400 */
            for (int i = 0; i < 40; i++) {
                EXPECT_EQ(vicii.vbuf[i], 0x80 + i);
                EXPECT_EQ(vicii.cbuf[i], i & 0x0f);
            }
        }
    }
}

TEST(ViciiBadLines, DenMustBeSetOnLine48)
{
    ASSERT_NE(setup_chip(), nullptr);
    /* Display enabled only after line 48: no bad line in this frame. */
    store_at(clock_of(0, 10), 0xd011, 0x0b);
    store_at(clock_of(49, 20), 0xd011, 0x1b);
    for (int line = 49; line < 250; line++)
        ASSERT_FALSE(steals_at_cycle_11(line)) << "line " << line;
    EXPECT_EQ(vicii.allow_bad_lines, 0);

    /* The next frame latches DEN on line 48 (the end of line 47). */
    EXPECT_TRUE(steals_at_cycle_11(51, 1));
    EXPECT_EQ(vicii.allow_bad_lines, 1);

    /* Set in the middle of line 48 itself, it still counts. */
    store_at(clock_of(0, 10, 2), 0xd011, 0x0b);
    store_at(clock_of(48, 30, 2), 0xd011, 0x1b);
    EXPECT_EQ(vicii.allow_bad_lines, 1);
    EXPECT_TRUE(steals_at_cycle_11(51, 2));
}

class ViciiReset : public testing::TestWithParam<bool> {};

/* A reset starts the frame again but keeps the registers: the display
 * state follows them, so a display left off steals nothing afterwards. */
TEST_P(ViciiReset, KeepsTheRegistersAndTheirDisplayState)
{
    const bool den = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    store_at(clock_of(0, 10), 0xd011, den ? 0x1b : 0x0b);
    store_at(clock_of(0, 14), 0xd016, 0x0d);
    run_to(clock_of(120, 0));

    /* The CPU's reset restarts its clock and resets the machine. */
    maincpu_clock = 6;
    first_frame = 0;
    vicii_reset();
    EXPECT_EQ(vicii.regs[0x11], den ? 0x1b : 0x0b);
    EXPECT_EQ(vicii.raster.display_blanked, den ? 0 : 1);
    EXPECT_EQ(vicii.raster.yscroll, 3);
    EXPECT_EQ(vicii.raster.xscroll, 5);
    EXPECT_EQ(vicii.raster.display_start_line, 51);
    EXPECT_EQ(vicii.raster.current_line, 0);
    EXPECT_EQ(vicii.fetch_clk, 11u);
    for (int frame = 0; frame < 2; frame++)
        for (int line = 48; line < 248; line++)
            ASSERT_EQ(steals_at_cycle_11(line, frame), den && (line & 7) == 3) << "line " << line;
}

INSTANTIATE_TEST_SUITE_P(Display, ViciiReset, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "On" : "Off"; });

struct window_case {
    const char *name;
    int opcode;
    uint32_t ends_after; /* the instruction's end, cycles after the fetch clock */
    uint32_t stolen;
};

void PrintTo(const window_case &c, std::ostream *os) { *os << c.name; }

class ViciiWriteWindow : public testing::TestWithParam<window_case> {};

/* The CPU is not stopped in its write cycles: the steal is shortened by the
 * writes that fall at or after the fetch clock. */
TEST_P(ViciiWriteWindow, ShortensTheBadLineSteal)
{
    const window_case &c = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    display_on();
    const uint32_t f = clock_of(51, 11);
    run_to(f - 1);
    maincpu_opcode_info = static_cast<uint32_t>(c.opcode);
    maincpu_clock = f + c.ends_after;
    alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
    EXPECT_EQ(maincpu_clock, f + c.ends_after + c.stolen);
    EXPECT_EQ(maincpu_interrupt_state.stolen_count, c.stolen);
    EXPECT_EQ(maincpu_interrupt_state.stolen_clock, f + c.stolen);
}

INSTANTIATE_TEST_SUITE_P(Instructions, ViciiWriteWindow,
                         testing::Values(window_case{"StaWritesInTheFetchCycle", 0x8d, 1, 42},
                                         window_case{"StaWroteBeforeTheFetch", 0x8d, 0, 43},
                                         window_case{"LdaHasNoWrites", 0xad, 2, 43},
                                         window_case{"IncWritesTwice", 0xee, 2, 41},
                                         window_case{"JsrPushesTwo", 0x20, 3, 41},
                                         window_case{"InterruptPushesThree", 0x00, 5, 40}),
                         [](const testing::TestParamInfo<window_case> &info) { return info.param.name; });

namespace {

/* Y scroll stores at cycle 1 of lines 48..59 that never match their line:
 * DEN is latched but no bad line comes, so the sequencer turns idle. */
void latch_den_without_bad_lines(void)
{
    store_at(clock_of(0, 10), 0xd011, 0x1b);
    store_at(clock_of(0, 14), 0xd018, 0x14);
    for (int line = 48; line < 60; line++)
        store_at(clock_of(line, 1), 0xd011, static_cast<uint8_t>(0x18 | ((line + 4) & 7)));
    ASSERT_EQ(vicii.allow_bad_lines, 1);
}

} // namespace

TEST(ViciiBadLines, CreatedInIdleStateAtCycle20)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    for (int i = 0; i < 40; i++)
        mem_ram[0x0400 + i] = static_cast<uint8_t>(i + 1);
    mem_ram[0x2000] = 0x0e; /* the byte at the CPU's PC */
    maincpu_pc = 0x2000;
    latch_den_without_bad_lines();
    run_to(clock_of(60, 19));
    ASSERT_EQ(vicii.idle_state, 1);

    store_at(clock_of(60, 20), 0xd011, 0x18 | (60 & 7));
    EXPECT_EQ(maincpu_clock, clock_of(60, 20) + 34);
    EXPECT_EQ(maincpu_interrupt_state.stolen_count, 34u);
    EXPECT_EQ(vicii.vc_inc, 34);
    EXPECT_EQ(vicii.bad_line, 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vicii.vbuf[i], 0xff);
        EXPECT_EQ(vicii.cbuf[i], 0x0e);
    }
    for (int i = 3; i < 34; i++)
        EXPECT_EQ(vicii.vbuf[i], i + 1) << "column " << i;
}

TEST(ViciiBadLines, CreatedInDisplayStateAtCycle20)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    for (int i = 0; i < 40; i++)
        mem_ram[0x0400 + 40 + i] = static_cast<uint8_t>(0x40 + i); /* row 1 */
    display_on();
    run_to(clock_of(60, 19));
    ASSERT_EQ(vicii.idle_state, 0); /* row 1 began on line 59 */
    memset(vicii.vbuf, 0, sizeof vicii.vbuf);

    store_at(clock_of(60, 20), 0xd011, 0x18 | (60 & 7));
    EXPECT_EQ(maincpu_clock, clock_of(60, 20) + 34);
    EXPECT_EQ(vicii.vc_inc, 40);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(vicii.vbuf[i], 0) << "column " << i;
    for (int i = 6; i < 9; i++)
        EXPECT_EQ(vicii.vbuf[i], 0xff) << "column " << i;
    for (int i = 9; i < 40; i++)
        EXPECT_EQ(vicii.vbuf[i], 0x40 + i) << "column " << i;
}

TEST(ViciiBadLines, CreatedAtCycle56StealsNothingAndDisplaysFromTheNextLine)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    latch_den_without_bad_lines();
    run_to(clock_of(60, 52));
    ASSERT_EQ(vicii.raster.idle_state, 1);

    store_at(clock_of(60, 56), 0xd011, 0x18 | (60 & 7));
    EXPECT_EQ(maincpu_clock, clock_of(60, 56));
    EXPECT_EQ(vicii.bad_line, 1);
    EXPECT_EQ(vicii.raster.idle_state, 1); /* the rest of this line stays idle */
    run_to(clock_of(61, 0));
    EXPECT_EQ(vicii.raster.idle_state, 0);
}

/* ------------------------------------------------------------------------ */
/* Sprite DMA */

namespace {

void sprites_at_line_100(uint8_t enable)
{
    for (int n = 0; n < 8; n++)
        store_at(clock_of(0, 10 + 4 * n), static_cast<uint16_t>(0xd001 + 2 * n), 100);
    store_at(clock_of(1, 10), 0xd015, enable);
}

} // namespace

TEST(ViciiSpriteDma, OneSpriteSteals5CyclesFromTheFetchCycleFor21Lines)
{
    ASSERT_NE(setup_chip(), nullptr);
    sprites_at_line_100(0x01);
    for (int line = 95; line < 125; line++) {
        run_to(clock_of(line, 54));
        const bool dma = line >= 100 && line < 121;
        EXPECT_EQ(maincpu_clock, clock_of(line, dma ? 59 : 54)) << "line " << line;
        if (dma) {
            EXPECT_EQ(maincpu_interrupt_state.stolen_clock, clock_of(line, 59));
        }
    }
}

struct dma_case {
    uint8_t mask;
    int first_steal;
    int second_at; /* cycle offset of a second run from cycle 54, or -1 */
    int second_steal;
};

void PrintTo(const dma_case &c, std::ostream *os) { *os << "mask " << int(c.mask); }

class ViciiSpriteDmaRuns : public testing::TestWithParam<dma_case> {};

TEST_P(ViciiSpriteDmaRuns, StealsPerRunOfSprites)
{
    const dma_case &c = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    sprites_at_line_100(c.mask);
    const uint32_t base = clock_of(100, 54);
    run_to(base);
    EXPECT_EQ(maincpu_clock, base + static_cast<uint32_t>(c.first_steal));
    if (c.second_at >= 0) {
        run_to(base + static_cast<uint32_t>(c.second_at));
        EXPECT_EQ(maincpu_clock, base + static_cast<uint32_t>(c.second_at + c.second_steal));
    }
    EXPECT_EQ(vicii.raster.sprites->new_dma_mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(Masks, ViciiSpriteDmaRuns,
                         testing::Values(dma_case{0x01, 5, -1, 0}, dma_case{0x05, 9, -1, 0},
                                         dma_case{0xff, 19, -1, 0}, dma_case{0x81, 5, 14, 5},
                                         dma_case{0x09, 5, 6, 5}),
                         [](const testing::TestParamInfo<dma_case> &info) { return "Mask" + hex(info.param.mask); });

TEST(ViciiSpriteDma, DmaTableFollowsTheRunRule)
{
    const vicii_dma_record *r = vicii_dma_table(0x01);
    EXPECT_EQ(r[0].offset, 0);
    EXPECT_EQ(r[0].cycles, 5);
    EXPECT_EQ(r[1].cycles, -1);
    r = vicii_dma_table(0x81);
    EXPECT_EQ(r[1].offset, 14);
    EXPECT_EQ(r[1].cycles, 5);
    EXPECT_EQ(r[1].first, 7);
    EXPECT_EQ(r[2].offset, -1);
    r = vicii_dma_table(0x49); /* 0, 3, 6: three runs */
    EXPECT_EQ(r[2].offset, 12);
    EXPECT_EQ(r[3].cycles, -1);
    for (int mask = 1; mask < 256; mask++) {
        int runs = 0;
        while (vicii_dma_table(mask)[runs].cycles >= 0)
            runs++;
        EXPECT_LE(runs, 3) << "mask " << mask;
    }
}

TEST(ViciiSpriteDma, FetchesPointerAndDataIntoTheNextLineBuffer)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 14), 0xd018, 0x14); /* matrix $0400: pointers at $07F8 */
    mem_ram[0x07f8] = 0x80;                  /* data at $2000 */
    for (int i = 0; i < 63; i++)
        mem_ram[0x2000 + i] = static_cast<uint8_t>(i);
    sprites_at_line_100(0x01);
    run_to(clock_of(100, 60));
    EXPECT_EQ(vicii.raster.sprites->next_data[0], 0x000102);
    run_to(clock_of(101, 60));
    EXPECT_EQ(vicii.raster.sprites->next_data[0], 0x030405);
    EXPECT_EQ(vicii.raster.sprites->current_data[0], 0x000102);

    /* Pointers $40-$7F of bank 0 read the character ROM. */
    mem_chargen_rom[0x0c00 + 6] = 0x5a;
    mem_ram[0x07f8] = 0x70; /* $1C00 */
    run_to(clock_of(102, 60));
    EXPECT_EQ(vicii.raster.sprites->next_data[0] >> 16, 0x5a);
}

TEST(ViciiSpriteDma, SkippedFrameStealsButDoesNotFetch)
{
    ASSERT_NE(setup_chip(), nullptr);
    sprites_at_line_100(0x01);
    raster_set_skip(&vicii.raster, 1);
    vicii.raster.sprites->data_a[0] = 0x123456;
    vicii.raster.sprites->data_b[0] = 0x123456;
    run_to(clock_of(100, 54));
    EXPECT_EQ(maincpu_clock, clock_of(100, 59));
    EXPECT_EQ(vicii.raster.sprites->next_data[0], 0x123456);
}

TEST(ViciiSpriteDma, ClockOverflowInTheMiddleOfTheDmaKeepsTheRecordsInStep)
{
    ASSERT_NE(setup_chip(), nullptr);
    sprites_at_line_100(0x81);
    const uint32_t frames = 10;
    maincpu_overflow_guard.limit = OVERFLOW_GUARD_MARGIN + frames * PAL_FRAME;
    /* Run on until the guard's limit lies behind, in the middle of a line
     * 100 between the two runs. */
    const int frame = static_cast<int>((maincpu_overflow_guard.limit / PAL_FRAME) + 1);
    run_to(clock_of(100, 54, frame) + 5);
    ASSERT_EQ(vicii.fetch_state, 2);
    const uint32_t amount = overflow_guard_check(&maincpu_overflow_guard);
    ASSERT_NE(amount, 0u);
    ASSERT_EQ(amount % PAL_FRAME, 0u);
    const int new_frame = frame - static_cast<int>(amount / PAL_FRAME);
    EXPECT_EQ(vicii_current_line(), 100);
    EXPECT_EQ(vicii.fetch_clk, clock_of(100, 54 + 14, new_frame));
    run_to(clock_of(100, 54 + 14, new_frame));
    EXPECT_EQ(maincpu_clock, clock_of(100, 54 + 14 + 5, new_frame));
    /* The following lines go on as before. */
    run_to(clock_of(101, 54, new_frame));
    EXPECT_EQ(maincpu_clock, clock_of(101, 59, new_frame));
    EXPECT_EQ(vicii.raster.current_line, 101);
}

/* ------------------------------------------------------------------------ */
/* Raster interrupt */

TEST(ViciiRasterIrq, FiresAtTheStartOfTheCompareLineEveryFrame)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), 0xd01a, 0x01);
    store_at(clock_of(0, 30), 0xd019, 0x0f);
    store_at(clock_of(0, 40), 0xd012, 100);
    EXPECT_EQ(vicii.irq_clk, clock_of(100, 0));
    run_to(clock_of(100, 0) - 1);
    EXPECT_FALSE(irq_requested());
    run_to(clock_of(100, 0));
    EXPECT_TRUE(irq_requested());
    EXPECT_EQ(maincpu_interrupt_state.irq_clock, clock_of(100, 0));
    EXPECT_EQ(vicii.irq_status, 0x81);
    EXPECT_EQ(vicii.irq_clk, clock_of(100, 0, 1));

    store_at(clock_of(100, 30), 0xd019, 0x01);
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(vicii.irq_status, 0);
    run_to(clock_of(100, 0, 1));
    EXPECT_TRUE(irq_requested());
}

TEST(ViciiRasterIrq, CompareLineZeroFiresAtCycle1)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(5, 20), 0xd01a, 0x01);
    store_at(clock_of(5, 30), 0xd019, 0x0f);
    EXPECT_EQ(vicii.irq_clk, clock_of(0, 1, 1));
    run_to(clock_of(0, 0, 1));
    EXPECT_FALSE(irq_requested());
    run_to(clock_of(0, 1, 1));
    EXPECT_TRUE(irq_requested());
}

TEST(ViciiRasterIrq, CompareLineSetToTheCurrentLineFiresAtOnce)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(5, 20), 0xd01a, 0x01);
    store_at(clock_of(5, 24), 0xd019, 0x0f);
    ASSERT_FALSE(irq_requested());
    store_at(clock_of(80, 30), 0xd012, 80);
    EXPECT_TRUE(irq_requested());
    EXPECT_EQ(vicii.irq_status, 0x81);
    EXPECT_EQ(vicii.irq_clk, clock_of(80, 0, 1)); /* the next time: next frame */

    /* Without the enable bit, only the next frame's compare sets the flag. */
    store_at(clock_of(90, 20), 0xd01a, 0x00);
    store_at(clock_of(90, 24), 0xd019, 0x0f);
    store_at(clock_of(120, 30), 0xd012, 120);
    EXPECT_EQ(vicii.irq_status, 0);
}

TEST(ViciiRasterIrq, CompareLineBeyondTheFrameNeverFires)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(5, 20), 0xd01a, 0x01);
    store_at(clock_of(5, 24), 0xd019, 0x0f);
    store_at(clock_of(5, 30), 0xd012, 312 & 0xff);
    store_at(clock_of(5, 34), 0xd011, 0x80 | 0x1b);
    EXPECT_EQ(vicii.raster_irq_line, 312);
    EXPECT_EQ(vicii.irq_clk, VICII_NO_CLOCK);
    run_to(clock_of(5, 30, 2));
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(vicii.irq_status & 1, 0);

    /* Line 311 with bit 8 from $D011 does fire. */
    store_at(clock_of(5, 40, 2), 0xd012, 311 & 0xff);
    run_to(clock_of(311, 0, 2));
    EXPECT_TRUE(irq_requested());
}

class ViciiD019Ack : public testing::TestWithParam<bool> {};

/* INC $D019 writes back the value it read before the incremented one: the
 * flags the read returned are acknowledged, a plain store of the same
 * value acknowledges only its own bits. */
TEST_P(ViciiD019Ack, ReadModifyWriteAcknowledgesWhatTheReadReturned)
{
    const bool rmw = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), 0xd01a, 0x01);
    store_at(clock_of(0, 30), 0xd012, 100);
    run_to(clock_of(100, 10));
    ASSERT_TRUE(irq_requested());

    EXPECT_EQ(read_at(clock_of(100, 20), 0xd019), 0xf1);
    maincpu_rmw_pending = rmw ? 1 : 0;
    store_at(clock_of(100, 26), 0xd019, 0xf2);
    maincpu_rmw_pending = 0;
    if (rmw) {
        EXPECT_EQ(vicii.irq_status, 0);
        EXPECT_FALSE(irq_requested());
    } else {
        EXPECT_EQ(vicii.irq_status, 0x81);
        EXPECT_TRUE(irq_requested());
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ViciiD019Ack, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Inc" : "Sta"; });

/* ------------------------------------------------------------------------ */
/* Register reads */

TEST(ViciiRegisters, RasterLineReadsThroughD011AndD012)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 10), 0xd011, 0x1b);
    EXPECT_EQ(read_at(clock_of(100, 30), 0xd012), 100);
    EXPECT_EQ(read_at(clock_of(100, 34), 0xd011), 0x1b);
    EXPECT_EQ(read_at(clock_of(300, 30), 0xd012), 300 & 0xff);
    EXPECT_EQ(read_at(clock_of(300, 34), 0xd011), 0x9b);
    /* At cycle 0 of line 0 the chip still shows the last line. */
    EXPECT_EQ(read_at(clock_of(0, 0, 1), 0xd012), 311 & 0xff);
    EXPECT_EQ(vicii_peek(0xd011), 0x9b);
    EXPECT_EQ(read_at(clock_of(0, 1, 1), 0xd012), 0);
    EXPECT_EQ(vicii_peek(0xd011), 0x1b);
    /* Mirrors every 64 bytes. */
    EXPECT_EQ(vicii_read(0xd3d2), 0);
}

struct mask_case {
    int reg;
    uint8_t stored;
    int read;
};

void PrintTo(const mask_case &c, std::ostream *os) { *os << "register " << c.reg << " stored " << int(c.stored); }

class ViciiReadMasks : public testing::TestWithParam<mask_case> {};

/* Bits a register does not implement read as 1, through the read and the
 * monitor's peek alike. */
TEST_P(ViciiReadMasks, UnusedBitsReadOne)
{
    const mask_case &c = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), static_cast<uint16_t>(0xd000 + c.reg), c.stored);
    EXPECT_EQ(read_at(clock_of(0, 30), static_cast<uint16_t>(0xd000 + c.reg)), c.read);
    EXPECT_EQ(vicii_peek(static_cast<uint16_t>(0xd000 + c.reg)), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ViciiReadMasks,
    testing::Values(mask_case{0x00, 0xa5, 0xa5}, mask_case{0x01, 0x5a, 0x5a}, mask_case{0x10, 0x81, 0x81},
                    mask_case{0x15, 0x00, 0x00}, mask_case{0x16, 0x08, 0xc8}, mask_case{0x17, 0x3c, 0x3c},
                    mask_case{0x18, 0x14, 0x15}, mask_case{0x18, 0x00, 0x01}, mask_case{0x1a, 0x00, 0xf0},
                    mask_case{0x1b, 0x77, 0x77}, mask_case{0x1c, 0x11, 0x11}, mask_case{0x1d, 0x22, 0x22},
                    mask_case{0x13, 0x55, 0x00}, mask_case{0x14, 0x55, 0x00}, mask_case{0x20, 0x0e, 0xfe},
                    mask_case{0x21, 0x36, 0xf6}, mask_case{0x22, 0x01, 0xf1}, mask_case{0x26, 0xff, 0xff},
                    mask_case{0x27, 0x12, 0xf2}, mask_case{0x2e, 0x07, 0xf7}, mask_case{0x2f, 0x00, 0xff},
                    mask_case{0x30, 0x00, 0xff}, mask_case{0x31, 0x00, 0xff}, mask_case{0x3f, 0x12, 0xff}),
    [](const testing::TestParamInfo<mask_case> &info) {
        return "D0" + hex(info.param.reg) + "Stored" + hex(info.param.stored);
    });

TEST(ViciiRegisters, ExtendedRegistersExistOnlyWhenSwitchedOn)
{
    ASSERT_NE(setup_chip(), nullptr);
    vicii_set_extended_regs(1);
    store_at(clock_of(0, 20), 0xd02f, 0x02);
    store_at(clock_of(0, 24), 0xd030, 0x01);
    EXPECT_EQ(read_at(clock_of(0, 30), 0xd02f), 0xfa);
    EXPECT_EQ(read_at(clock_of(0, 34), 0xd030), 0xfd);
    EXPECT_EQ(vicii_peek(0xd02f), 0xfa);
    EXPECT_EQ(vicii_peek(0xd030), 0xff);
    vicii_set_extended_regs(0);
    EXPECT_EQ(read_at(clock_of(0, 40), 0xd02f), 0xff);
}

TEST(ViciiRegisters, D019ShowsFlagsAndTheCompareLineD01AEnablesThem)
{
    ASSERT_NE(setup_chip(), nullptr);
    /* Reset leaves the line-0 compare flag set (the compare at clock 1). */
    run_to(clock_of(0, 10));
    EXPECT_EQ(vicii_read(0xd019), 0x71);
    store_at(clock_of(0, 20), 0xd019, 0x01);
    EXPECT_EQ(read_at(clock_of(0, 30), 0xd019), 0x70);

    /* Enabled, the compare of the current line shows as bit 0. */
    store_at(clock_of(3, 10), 0xd01a, 0x01);
    EXPECT_FALSE(irq_requested());
    store_at(clock_of(40, 10), 0xd012, 41);
    EXPECT_EQ(read_at(clock_of(41, 10), 0xd019), 0xf1);
    EXPECT_TRUE(irq_requested());
    EXPECT_EQ(read_at(clock_of(41, 20), 0xd01a), 0xf1);

    /* $D01A withdraws and raises the line for a pending flag. */
    store_at(clock_of(41, 30), 0xd01a, 0x00);
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(vicii.irq_status, 0x01);
    store_at(clock_of(41, 40), 0xd01a, 0x01);
    EXPECT_TRUE(irq_requested());
    EXPECT_EQ(vicii.irq_status, 0x81);
}

TEST(ViciiRegisters, CollisionRegistersClearOnRead)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), 0xd019, 0x0f);
    store_at(clock_of(0, 24), 0xd01a, 0x07);
    vicii.ss_collisions = 0x03;
    vicii.sb_collisions = 0x10;
    EXPECT_EQ(vicii_peek(0xd01e), 0x03);
    EXPECT_EQ(vicii_peek(0xd01f), 0x10);

    EXPECT_EQ(read_at(clock_of(1, 10), 0xd01e), 0x03);
    EXPECT_EQ(read_at(clock_of(1, 14), 0xd01e), 0x00);
    EXPECT_EQ(read_at(clock_of(1, 18), 0xd01f), 0x10);
    EXPECT_EQ(read_at(clock_of(1, 22), 0xd01f), 0x00);

    /* With the check off the register reads 0 and the collisions are
     * dropped. */
    ASSERT_EQ(registry_set("CheckSsColl", registry_int(0)), 0);
    vicii.ss_collisions = 0x03;
    EXPECT_EQ(read_at(clock_of(1, 30), 0xd01e), 0x00);
    EXPECT_EQ(vicii.ss_collisions, 0);
}

struct coll_ack_case {
    const char *name;
    int reg;
    int status; /* irq_status before the read */
    int after;
    bool line_kept;
};

void PrintTo(const coll_ack_case &c, std::ostream *os) { *os << c.name; }

class ViciiCollisionAck : public testing::TestWithParam<coll_ack_case> {};

/* Reading a collision register clears its flag; the IRQ line stays raised
 * while another source's flag is still pending. */
TEST_P(ViciiCollisionAck, KeepsTheLineForOtherSources)
{
    const coll_ack_case &c = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), 0xd019, 0x0f);
    store_at(clock_of(0, 24), 0xd01a, 0x0f);
    vicii.irq_status = c.status;
    vicii_set_irq(1, maincpu_clock);
    read_at(clock_of(1, 10), static_cast<uint16_t>(0xd000 + c.reg));
    EXPECT_EQ(vicii.irq_status, c.after);
    EXPECT_EQ(irq_requested(), c.line_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ViciiCollisionAck,
    testing::Values(coll_ack_case{"SpriteSpriteAlone", 0x1e, 0x84, 0x00, false},
                    coll_ack_case{"SpriteSpriteWithRaster", 0x1e, 0x85, 0x81, true},
                    coll_ack_case{"SpriteSpriteWithBackground", 0x1e, 0x86, 0x82, true},
                    coll_ack_case{"SpriteSpriteWithLightPen", 0x1e, 0x8c, 0x88, true},
                    coll_ack_case{"SpriteBackgroundAlone", 0x1f, 0x82, 0x00, false},
                    coll_ack_case{"SpriteBackgroundWithRaster", 0x1f, 0x83, 0x81, true},
                    coll_ack_case{"SpriteBackgroundWithSprites", 0x1f, 0x86, 0x84, true}),
    [](const testing::TestParamInfo<coll_ack_case> &info) { return info.param.name; });

/* ------------------------------------------------------------------------ */
/* Register effects in the middle of a line */

TEST(ViciiRegisters, BorderColourQueuesAtTheBeamPosition)
{
    ASSERT_NE(setup_chip(), nullptr);
    raster *r = &vicii.raster;
    store_at(clock_of(60, 30), 0xd020, 0x05);
    ASSERT_EQ(r->border_changes.count, 1);
    EXPECT_EQ(r->border_changes.entries[0].position, 30 * 8 - 104);
    EXPECT_EQ(r->border_changes.entries[0].target, &r->border_color);
    EXPECT_EQ(r->border_changes.entries[0].value, 5);
    EXPECT_EQ(r->border_color, 0);
    /* The same value again queues nothing. */
    store_at(clock_of(60, 40), 0xd020, 0x15);
    EXPECT_EQ(r->border_changes.count, 1);
    run_to(clock_of(61, 0));
    EXPECT_EQ(r->border_color, 5);
    EXPECT_EQ(r->border_changes.count, 0);
    /* Early in a line it takes effect at once. */
    store_at(clock_of(61, 13), 0xd020, 0x06);
    EXPECT_EQ(r->border_color, 6);
}

TEST(ViciiRegisters, BackgroundAndExtraColoursQueueAsPixelAndCharacterEffects)
{
    ASSERT_NE(setup_chip(), nullptr);
    raster *r = &vicii.raster;
    store_at(clock_of(60, 30), 0xd021, 0x06);
    /* Idle and scroll colours, then the background itself, at pixel 136. */
    ASSERT_EQ(r->background_changes.count, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(r->background_changes.entries[i].position, 136);
    EXPECT_EQ(r->background_changes.entries[2].target, &r->background_color);
    store_at(clock_of(60, 40), 0xd022, 0x03);
    ASSERT_EQ(r->foreground_changes.count, 1);
    EXPECT_EQ(r->foreground_changes.entries[0].position, 40 - 15);
    EXPECT_EQ(r->foreground_changes.entries[0].target, &vicii.ext_bg_color[0]);
    run_to(clock_of(61, 0));
    EXPECT_EQ(r->background_color, 6);
    EXPECT_EQ(vicii.ext_bg_color[0], 3);
}

/* ------------------------------------------------------------------------ */
/* Memory pointers, banks and colour RAM */

struct pointer_case {
    int bank;
    uint8_t d018;
    int chargen_base; /* VICII_PTR_* */
    int chargen_offset;
    int bitmap_offset;
};

void PrintTo(const pointer_case &c, std::ostream *os) { *os << "bank " << c.bank << " $D018 " << int(c.d018); }

class ViciiMemoryPointers : public testing::TestWithParam<pointer_case> {};

TEST_P(ViciiMemoryPointers, FollowD018AndTheBank)
{
    const pointer_case &c = GetParam();
    ASSERT_NE(setup_chip(), nullptr);
    run_to(clock_of(10, 4));
    vicii_select_bank(c.bank);
    store_at(clock_of(10, 10), 0xd018, c.d018);
    const uint8_t *base = c.chargen_base == VICII_PTR_CHARGEN ? mem_chargen_rom : mem_ram;
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), base + c.chargen_offset);
    EXPECT_EQ(vicii_ptr(vicii.bitmap_ptr), mem_ram + c.bitmap_offset);
}

INSTANTIATE_TEST_SUITE_P(Banks, ViciiMemoryPointers,
                         testing::Values(pointer_case{0, 0x14, VICII_PTR_CHARGEN, 0x000, 0x0000},
                                         pointer_case{0, 0x16, VICII_PTR_CHARGEN, 0x800, 0x0000},
                                         pointer_case{0, 0x18, VICII_PTR_RAM, 0x2000, 0x2000},
                                         pointer_case{0, 0x1e, VICII_PTR_RAM, 0x3800, 0x2000},
                                         pointer_case{1, 0x14, VICII_PTR_RAM, 0x5000, 0x4000},
                                         pointer_case{2, 0x16, VICII_PTR_CHARGEN, 0x800, 0x8000},
                                         pointer_case{3, 0x1c, VICII_PTR_RAM, 0xf000, 0xe000}),
                         [](const testing::TestParamInfo<pointer_case> &info) {
                             return "Bank" + std::to_string(info.param.bank) + "D018" + hex(info.param.d018);
                         });

TEST(ViciiMemoryPointers, MidLineChangeIsACharacterEffect)
{
    ASSERT_NE(setup_chip(), nullptr);
    raster *r = &vicii.raster;
    store_at(clock_of(10, 10), 0xd018, 0x14);
    const int before = vicii.chargen_ptr;
    store_at(clock_of(60, 30), 0xd018, 0x18);
    EXPECT_EQ(vicii.chargen_ptr, before);
    ASSERT_EQ(r->foreground_changes.count, 2);
    EXPECT_EQ(r->foreground_changes.entries[0].position, 15);
    EXPECT_EQ(r->foreground_changes.entries[0].kind, 1);
    EXPECT_EQ(r->foreground_changes.entries[0].target, &vicii.chargen_ptr);
    EXPECT_EQ(r->foreground_changes.entries[1].target, &vicii.bitmap_ptr);
    run_to(clock_of(61, 0));
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), mem_ram + 0x2000);
    /* Late in the line the change waits for the next line. */
    store_at(clock_of(61, 60), 0xd018, 0x14);
    EXPECT_EQ(r->foreground_changes.count, 0);
    EXPECT_EQ(r->next_line_changes.count, 2);
}

TEST(ViciiMemoryPointers, BadLineFetchReadsTheMatrixOfTheSelectedBank)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    mem_ram[0x4000 + 0x0c00] = 0x77; /* bank 1, matrix $0C00 */
    run_to(clock_of(1, 4));
    vicii_select_bank(1);
    store_at(clock_of(1, 10), 0xd018, 0x30);
    store_at(clock_of(1, 20), 0xd011, 0x1b);
    run_to(clock_of(51, 20));
    EXPECT_EQ(vicii.vbuf[0], 0x77);
}

TEST(ViciiColorRam, KeepsNibblesAndReadsNoiseAbove)
{
    ASSERT_NE(setup_chip(), nullptr);
    vicii_colorram_store(0xd800, 0xff);
    vicii_colorram_store(0xdbff, 0x35);
    std::set<int> high;
    for (int i = 0; i < 64; i++) {
        const int a = vicii_colorram_read(0xd800);
        EXPECT_EQ(a & 0x0f, 0x0f);
        EXPECT_EQ(vicii_colorram_read(0xdbff) & 0x0f, 0x05);
        high.insert(a & 0xf0);
    }
    EXPECT_EQ(vicii.color_ram[0x3ff], 0x05);
    EXPECT_GT(high.size(), 1u);
}

TEST(ViciiRamStore, StoreBeforeTheFetchCycleIsSeenByTheBadLine)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    display_on();
    run_to(clock_of(51, 8));
    /* A store whose write cycle lies before cycle 11 lands before the
     * fetch; one after it does not. */
    maincpu_clock = clock_of(51, 11);
    vicii_ram_store(0x0400, 0x21);
    EXPECT_EQ(vicii.fetch_clk, clock_of(51, 11));
    maincpu_clock = clock_of(51, 13);
    vicii_ram_store(0x0401, 0x22);
    EXPECT_EQ(maincpu_clock, clock_of(51, 13 + 43));
    EXPECT_EQ(vicii.vbuf[0], 0x21);
    EXPECT_EQ(vicii.vbuf[1], 0x00);
    EXPECT_EQ(mem_ram[0x0401], 0x22);
}

/* ------------------------------------------------------------------------ */
/* Light pen */

TEST(ViciiLightPen, LatchesOncePerFrame)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 20), 0xd019, 0x0f);
    store_at(clock_of(0, 24), 0xd01a, 0x08);
    run_to(clock_of(100, 30));
    vicii_latch_light_pen(maincpu_clock);
    EXPECT_EQ(vicii_read(0xd013), (30 * 8 - 104) / 2 + 2);
    EXPECT_EQ(vicii_read(0xd014), 100);
    EXPECT_EQ(vicii.irq_status, 0x88);
    EXPECT_TRUE(irq_requested());

    run_to(clock_of(200, 40));
    vicii_latch_light_pen(maincpu_clock);
    EXPECT_EQ(vicii_read(0xd014), 100);

    /* A new frame: left of cycle 13 the position wraps past the line's end. */
    run_to(clock_of(20, 5, 1));
    vicii_latch_light_pen(maincpu_clock);
    EXPECT_EQ(vicii_read(0xd013), (5 * 8 - 104 + 504) / 2 + 2);
    EXPECT_EQ(vicii_read(0xd014), 20);
}

/* ------------------------------------------------------------------------ */
/* With video output: what the end of a line does with the picture */

namespace {

/* Sprites 0 and 1 on top of each other at X 100, Y 100, all pixels set. */
void overlapping_sprites(void)
{
    store_at(clock_of(0, 10), 0xd018, 0x14);
    mem_ram[0x07f8] = 0x80;
    mem_ram[0x07f9] = 0x80;
    memset(mem_ram + 0x2000, 0xff, 63);
    store_at(clock_of(0, 14), 0xd000, 100);
    store_at(clock_of(0, 18), 0xd002, 100);
    store_at(clock_of(0, 22), 0xd001, 100);
    store_at(clock_of(0, 26), 0xd003, 100);
    store_at(clock_of(0, 30), 0xd015, 0x03);
    store_at(clock_of(0, 34), 0xd01a, 0x04);
    store_at(clock_of(0, 38), 0xd019, 0x0f);
}

} // namespace

TEST(ViciiVideo, SpriteCollisionRaisesOneInterruptUntilTheRegisterIsRead)
{
    ASSERT_NE(setup_chip(-1, true), nullptr);
    settle();
    overlapping_sprites();
    run_to(clock_of(100, 62));
    EXPECT_EQ(vicii.irq_status, 0);
    run_to(clock_of(110, 0));
    EXPECT_EQ(vicii.irq_status, 0x84);
    EXPECT_TRUE(irq_requested());

    /* Acknowledged, the collisions of the next lines raise nothing while
     * the register holds them. */
    store_at(clock_of(110, 10), 0xd019, 0x04);
    EXPECT_FALSE(irq_requested());
    run_to(clock_of(112, 0));
    EXPECT_EQ(vicii.irq_status, 0);
    EXPECT_EQ(read_at(clock_of(112, 10), 0xd01e), 0x03);
    EXPECT_EQ(read_at(clock_of(112, 14), 0xd01e), 0x00);
    /* Once read, the next colliding line raises it again. */
    run_to(clock_of(113, 0));
    EXPECT_EQ(vicii.irq_status, 0x84);
    EXPECT_TRUE(irq_requested());
}

TEST(ViciiVideo, WithoutTheCheckNoSpriteSpriteInterrupt)
{
    ASSERT_NE(setup_chip(-1, true), nullptr);
    ASSERT_EQ(registry_set("CheckSsColl", registry_int(0)), 0);
    settle();
    overlapping_sprites();
    run_to(clock_of(110, 0));
    EXPECT_EQ(vicii.irq_status, 0);
    EXPECT_FALSE(irq_requested());
    EXPECT_EQ(read_at(clock_of(110, 10), 0xd01e), 0x00);
}

TEST(ViciiVideo, BorderColourChangesAtThePixelOfTheStore)
{
    ASSERT_NE(setup_chip(-1, true), nullptr);
    settle();
    raster *r = &vicii.raster;
    ASSERT_NE(r->frame_buffer, nullptr);
    store_at(clock_of(60, 30), 0xd020, 0x05);
    run_to(clock_of(61, 0));
    const uint8_t *row = r->frame_buffer + r->extra_left + 60 * r->fb_width;
    for (int x = 0; x < r->screen_width; x++)
        ASSERT_EQ(row[x], x < 136 ? 0 : 5) << "pixel " << x;
    const uint8_t *next = row + r->fb_width;
    for (int x = 0; x < r->screen_width; x++)
        ASSERT_EQ(next[x], 0) << "line 61 not drawn yet, pixel " << x;
    run_to(clock_of(62, 0));
    for (int x = 0; x < r->screen_width; x++)
        ASSERT_EQ(next[x], 5) << "line 61, pixel " << x;
}

TEST(ViciiVideo, FrameStartCopiesTheBorderToTheOverscan)
{
    ASSERT_NE(setup_chip(-1, true), nullptr);
    ASSERT_NE(vicii_get_surface(), nullptr);
    store_at(clock_of(100, 10), 0xd020, 0x06);
    EXPECT_NE(vicii_get_surface()->overscan_color, 6);
    run_to(clock_of(0, 0, 1));
    EXPECT_EQ(vicii_get_surface()->overscan_color, 6);
}

/* ------------------------------------------------------------------------ */
/* Row and column windows, fine scroll, sprite switches */

TEST(ViciiWindows, RowSelectInTheLineOfTheBorderCompare)
{
    ASSERT_NE(setup_chip(), nullptr);
    raster *r = &vicii.raster;
    store_at(clock_of(0, 10), 0xd011, 0x13); /* display on, 24 rows */
    EXPECT_EQ(r->display_start_line, 55);
    EXPECT_EQ(r->display_stop_line, 247);
    /* 25 rows chosen on line 247 itself: the 24-row border has begun. */
    run_to(clock_of(247, 20));
    r->vertical_border = 0;
    store_at(clock_of(247, 30), 0xd011, 0x1b);
    EXPECT_EQ(r->display_stop_line, 251);
    EXPECT_EQ(r->vertical_border, 1);
    /* 24 rows chosen on line 51 of the next frame: the 25-row window opened. */
    run_to(clock_of(51, 20, 1));
    r->vertical_border = 1;
    store_at(clock_of(51, 30, 1), 0xd011, 0x13);
    EXPECT_EQ(r->display_start_line, 55);
    EXPECT_EQ(r->vertical_border, 0);
}

TEST(ViciiWindows, ColumnSelectAndFineScrollBeforeOrAfterTheirCycle)
{
    ASSERT_NE(setup_chip(), nullptr);
    raster *r = &vicii.raster;
    store_at(clock_of(60, 12), 0xd016, 0x08);
    ASSERT_EQ(r->display_left, 32);
    ASSERT_EQ(r->display_right, 352);
    /* 38 columns at cycle 30: the left edge from the next line, the right
     * one at once. */
    store_at(clock_of(60, 30), 0xd016, 0x00);
    EXPECT_EQ(r->display_left, 32);
    EXPECT_EQ(r->display_right, 343);
    run_to(clock_of(61, 0));
    EXPECT_EQ(r->display_left, 39);
    /* 40 columns at cycle 17 blanks the line. */
    store_at(clock_of(61, 17), 0xd016, 0x08);
    EXPECT_EQ(r->blank_line, 1);
    EXPECT_EQ(r->display_left, 32);
    /* 38 columns at cycle 56 opens the right border. */
    run_to(clock_of(62, 0));
    r->vertical_border = 0;
    store_at(clock_of(62, 56), 0xd016, 0x00);
    EXPECT_EQ(r->open_right, 1);
    EXPECT_EQ(r->display_right, 343);
    /* Fine scroll: at once up to cycle 16, else from the next line. */
    store_at(clock_of(70, 16), 0xd016, 0x03);
    EXPECT_EQ(r->xscroll, 3);
    store_at(clock_of(70, 40), 0xd016, 0x05);
    EXPECT_EQ(r->xscroll, 3);
    run_to(clock_of(71, 0));
    EXPECT_EQ(r->xscroll, 5);
}

TEST(ViciiSprites, EnabledInTheCycleAfterTheCheckStillStartsThisLine)
{
    ASSERT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 10), 0xd001, 100);
    store_at(clock_of(100, 55), 0xd015, 0x01);
    EXPECT_EQ(vicii.fetch_clk, clock_of(100, 55));
    run_to(clock_of(100, 55));
    EXPECT_EQ(vicii.raster.sprites->new_dma_mask, 0x01);
    EXPECT_EQ(maincpu_clock, clock_of(100, 55) + 5);
}

namespace {

/* Sprite 0 on line 100, Y-expanded and switched on. */
raster_sprite &expanded_sprite(void)
{
    EXPECT_NE(setup_chip(), nullptr);
    store_at(clock_of(0, 10), 0xd001, 100);
    store_at(clock_of(0, 14), 0xd017, 0x03);
    store_at(clock_of(0, 18), 0xd015, 0x01);
    return vicii.raster.sprites->sprites[0];
}

} // namespace

TEST(ViciiSprites, YExpansionOffAtCycle15Crunches)
{
    /* Expanded, the counter moves every second line: after line 102's
     * check it stands at 3 with the flip-flop clear. */
    raster_sprite &s = expanded_sprite();
    run_to(clock_of(102, 60));
    ASSERT_EQ(s.mem_counter, 3);
    ASSERT_EQ(s.exp_flop, 0);
    store_at(clock_of(103, 15), 0xd017, 0x00);
    EXPECT_EQ(s.mem_step, 4); /* crunch step of counter 3 */
    EXPECT_EQ(s.exp_flop, 1);
    run_to(clock_of(103, 60));
    EXPECT_EQ(s.mem_counter, 7);
}

/* Every counter's crunch step, one frame each: the expanded sprite's
 * counter set to the value after line 102 (the flip-flop clear), then
 * Y-expansion switched off at cycle 15.  Unexpanded, the sprite's DMA ends
 * within the frame and starts afresh on line 100 of the next. */
TEST(ViciiSprites, CrunchStepOfEveryCounter)
{
    static const int step[64] = {
        1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8,  7,  8,  1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -8, -9, -8,
        1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8,  7,  8,  1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -40, -41, 0,
    };
    raster_sprite &s = expanded_sprite();
    for (int counter = 0; counter < 64; counter++) {
        SCOPED_TRACE(counter);
        const int frame = counter;
        store_at(clock_of(0, 14, frame), 0xd017, 0x03);
        run_to(clock_of(102, 60, frame));
        ASSERT_EQ(s.dma, 1);
        ASSERT_EQ(s.exp_flop, 0);
        s.mem_counter = counter;
        store_at(clock_of(103, 15, frame), 0xd017, 0x00);
        EXPECT_EQ(s.mem_step, step[counter]);
        run_to(clock_of(103, 60, frame));
        EXPECT_EQ(s.mem_counter, (counter + step[counter]) & 63);
    }
}

TEST(ViciiIdle, IdleByteComesFromTheEndOfTheBank)
{
    ASSERT_NE(setup_chip(), nullptr);
    settle();
    mem_ram[0x3fff] = 0xaa;
    mem_ram[0x39ff] = 0x55;
    run_to(clock_of(30, 0));
    EXPECT_EQ(vicii.idle_state, 1);
    EXPECT_EQ(vicii.idle_fetch, 1);
    EXPECT_EQ(vicii.idle_byte, 0xaa);
    /* A store to $3FFF in mid-line is seen from its column. */
    maincpu_clock = clock_of(30, 40);
    vicii_ram_store_idle(0x3fff, 0x81);
    ASSERT_EQ(vicii.raster.foreground_changes.count, 1);
    EXPECT_EQ(vicii.raster.foreground_changes.entries[0].position, 25);
    EXPECT_EQ(vicii.raster.foreground_changes.entries[0].value, 0x81);
    /* With ECM the byte comes from $39FF. */
    store_at(clock_of(31, 10), 0xd011, 0x40);
    run_to(clock_of(32, 0));
    EXPECT_EQ(vicii.idle_fetch, 2);
    EXPECT_EQ(vicii.idle_byte, 0x55);
}
