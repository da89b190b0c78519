/* The two CIAs at the register level: timers, interrupt control, time of
 * day, serial register, access clocks, clock overflow, and what each chip
 * has on its ports (keyboard and joysticks, video bank and serial bus). */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "c64/cia.h"
#include "c64/keyboard.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/overflow_guard.h"
#include "dos/joystick.h"
#include "drive/drive.h"
#include "c64/cia_test_support.h"

using namespace ciatest;

namespace {

// Each TEST_P on this fixture runs once for each chip, so its expected clocks and values hold for
// both CIAs unless the test branches on the chip.
class CiaChipTest : public testing::TestWithParam<const Chip *> {
protected:
    // This resets the state once per test. Tests that loop over cases call setup_cias again for
    // each case, since a running timer or a pending flag from one case would upset the next.
    void SetUp() override { setup_cias(); }
    const Chip &chip() const { return *GetParam(); }
};

// The parameters are the addresses of the two chip objects, not copies. That lets a test compare
// &chip() with &cia1 where the two chips behave differently.
INSTANTIATE_TEST_SUITE_P(BothChips, CiaChipTest, testing::Values(&cia1, &cia2), chip_name);

/* Timer A with latch 16 and its interrupt enabled, started by a store at
 * clock 210: the store acts at 209, the first decrement is at 212, the
 * underflows are at 227, 244, 261 ... (period latch + 1). */
const std::vector<Op> timer_a_16_started_at_210 = {
    {200, W, TAL, 0x10},
    {201, W, TAH, 0x00},
    {202, W, ICR, 0x81},
    {210, W, CRA, 0x01},
};

// The first list is taken by value, so the shared timer list stays unchanged for the next test.
// The second list follows the first, so its clocks should start no earlier than the last clock of
// the first.
std::vector<Op> concat(std::vector<Op> a, const std::vector<Op> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_P(CiaChipTest, ContinuousTimerCountsReloadsAndInterrupts)
{
    // From clock 211 the counter is 0x10 - (clock - 211), hence 1 at 226. The underflow cycle 227
    // already shows the reloaded latch, which stands for two cycles, so the period is 17 and the
    // next underflow is at 244. The interrupt line is stamped one cycle after the underflow.
    // Reading ICR at 230 returns the flag with bit 7, clears both and drops the line, so that the
    // next underflow can be seen raising it again.
    run_script(chip(), concat(timer_a_16_started_at_210, {
                                                             {210, R, TAL, 0x10},
                                                             {211, R, TAL, 0x10},
                                                             {212, R, TAL, 0x0f},
                                                             {226, R, TAL, 0x01},
                                                             {226, NOLINE},
                                                             {227, R, TAL, 0x10},
                                                             {227, LINE, 0, 228},
                                                             {228, R, TAL, 0x10},
                                                             {229, R, TAL, 0x0f},
                                                             {229, R, TAH, 0x00},
                                                             {230, R, ICR, 0x81},
                                                             {230, NOLINE},
                                                             {231, R, ICR, 0x00},
                                                             {243, A},
                                                             {243, NOLINE},
                                                             {244, A},
                                                             {244, LINE, 0, 245},
                                                             {250, R, ICR, 0x81},
                                                             {261, A},
                                                             {261, LINE, 0, 262},
                                                         }));
}

// Latch 0 is the extreme case: it underflows in every cycle, so PB6 is high without a gap from
// clock 1001 on.
TEST(CiaTimer, UnderflowClocksForEachLatch)
{
    /* Pulse output on PB6 shows the underflow cycles; a store at clock s
     * gives the first at s + latch + 1, then one every latch + 1 cycles. */
    for (uint32_t latch : {0u, 1u, 2u, 3u, 16u}) {
        SCOPED_TRACE(testing::Message() << "latch " << latch);
        setup_cias();
        // Control value 0x03 starts the timer and puts its pulse on PB6. The script stores nothing
        // to DDRB, so the timer output shows on the pin without the direction bit being set here.
        run_script(cia1, {{200, W, TAL, static_cast<int>(latch)}, {201, W, TAH, 0}, {1000, W, CRA, 0x03}});
        std::vector<uint32_t> seen;
        // The window covers three periods and one cycle more. For latch 16 it runs from 1000 to
        // 1052 and holds the underflows at 1017, 1034 and 1051; for latch 0 it runs to 1004 and
        // holds four.
        for (uint32_t clock = 1000; clock < 1000 + 3 * (latch + 1) + 2; clock++) {
            // The clock is set by hand and the port read directly, because the levels are
            // collected here rather than compared with a scripted value.
            maincpu_clock = clock;
            if (cia1_read(0xdc01) & 0x40)
                seen.push_back(clock);
        }
        std::vector<uint32_t> expected;
        // The bound is the same as in the sampling loop, so a pulse too many makes the vectors
        // differ just as a missing one does.
        for (uint32_t u = 1000 + latch + 1; u < 1000 + 3 * (latch + 1) + 2; u += latch + 1)
            expected.push_back(u);
        EXPECT_EQ(seen, expected);
    }
}

// Control value 0x09 is start plus one-shot. The underflow at 227 reloads the latch and clears the
// start bit, after which the counter stands at 0x10. The second start at 310 stores only CRA, yet
// underflows 17 cycles later at 327, because the reloaded counter is still in place.
TEST_P(CiaChipTest, OneShotTimerUnderflowsOnceAndStops)
{
    run_script(chip(), {
                           {200, W, TAL, 0x10},
                           {201, W, TAH, 0x00},
                           {202, W, ICR, 0x81},
                           {210, W, CRA, 0x09},
                           {226, R, TAL, 0x01},
                           {227, R, TAL, 0x10},
                           {227, LINE, 0, 228},
                           {228, R, CRA, 0x08}, /* stopped, the stored one-shot bit kept */
                           {230, R, ICR, 0x81},
                           {240, R, TAL, 0x10},
                           {300, A},
                           {300, R, TAL, 0x10},
                           {301, R, ICR, 0x00},
                           /* started again */
                           {310, W, CRA, 0x09},
                           {326, R, TAL, 0x01},
                           {327, A},
                           {327, LINE, 0, 328},
                           {328, R, TAL, 0x10},
                       });
}

// The two cycles count from 209, the cycle in which the store at 210 acts, so the new value shows
// at 211. The low byte stored at 202 reaches only the latch, which is why 0x34 is still read until
// the strobe. The high byte stays 0x12 because its latch has not changed.
TEST_P(CiaChipTest, ForceLoadTakesTheLatchTwoCyclesAfterTheStore)
{
    run_script(chip(), {
                           /* stopped: the high byte loads the counter, the low byte alone does not */
                           {200, W, TAL, 0x34},
                           {201, W, TAH, 0x12},
                           {202, W, TAL, 0x78},
                           {203, R, TAL, 0x34},
                           {210, W, CRA, 0x10},
                           {210, R, TAL, 0x34},
                           {211, R, TAL, 0x78},
                           {212, R, CRA, 0x00}, /* the strobe is not stored */
                           {213, R, TAH, 0x12},
                       });
}

// At 302 the counter is 0x1000 - 91 = 0xfa5, unmoved by the new latch 0x20. The strobe stored at
// 310 loads it at 311, it stands for one more cycle and then counts down from 312, so it reads 1
// at 343 and underflows at 344. ICR reads 0x01 without bit 7 because the script enables no
// interrupt.
TEST_P(CiaChipTest, ForceLoadWhileRunning)
{
    run_script(chip(), {
                           {200, W, TAL, 0x00},
                           {201, W, TAH, 0x10},
                           {210, W, CRA, 0x01}, /* counter at clock c: 0x1000 - (c - 211) */
                           /* a new latch while running is used at the next reload only */
                           {300, W, TAL, 0x20},
                           {301, W, TAH, 0x00},
                           {302, R, TAL, 0xa5},
                           {302 + 1, R, TAH, 0x0f},
                           {310, W, CRA, 0x11},
                           {310, R, TAL, 0x9d},
                           {311, R, TAL, 0x20},
                           {312, R, TAL, 0x20},
                           {313, R, TAL, 0x1f},
                           {343, R, TAL, 0x01},
                           {344, R, TAL, 0x20},
                           {345, R, ICR, 0x01},
                       });
}

// Control value 0x41 starts timer B with timer A's underflows as its input. B reads 1 at 217 and 0
// at 222, and the third underflow at 225 makes it underflow at 226. Only timer B is enabled in the
// mask, yet ICR reads 0x83: timer A's flag is recorded even though it cannot interrupt.
TEST_P(CiaChipTest, TimerBCountsTimerAUnderflows)
{
    /* Timer A: latch 4, underflows at 215, 220, 225 ...  Timer B: latch 2,
     * each underflow of A counts two cycles later; B underflows one cycle
     * after the third underflow of A. */
    run_script(chip(), {
                           {200, W, TAL, 4},
                           {201, W, TAH, 0},
                           {202, W, TBL, 2},
                           {203, W, TBH, 0},
                           {204, W, ICR, 0x82},
                           {205, W, CRB, 0x41},
                           {210, W, CRA, 0x01},
                           {216, R, TBL, 2},
                           {217, R, TBL, 1},
                           {222, R, TBL, 0},
                           {225, A},
                           {225, NOLINE},
                           {226, A},
                           {226, LINE, 0, 227},
                           {228, R, TBL, 2},
                           {229, R, ICR, 0x83},
                           {229, R, CRB, 0x41},
                       });
}

namespace {

// One timer output setting with the pin levels it should give at chosen clocks.
struct OutputCase {
    const char *name;
    // Either CRA or CRB; it also decides which timer's latch the test loads.
    int control_reg;
    // Bit 0 starts the timer, bit 1 puts its output on port B and bit 2 chooses toggle instead of
    // a one-cycle pulse.
    uint8_t control;
    // Mask of the port B line driven by the timer: 0x40 for timer A and 0x80 for timer B.
    uint8_t bit;
    // The clocks must ascend, since they become script reads in this order. They sit on both sides
    // of each level change, so an edge that is one cycle off fails.
    std::vector<std::pair<uint32_t, bool>> levels; /* clock, pin level */
};

/* Latch 16, started at 210: underflows at 227 and 244. */
const OutputCase output_cases[] = {
    {"PB6 pulse", CRA, 0x03, 0x40, {{211, false}, {226, false}, {227, true}, {228, false}, {244, true}, {245, false}}},
    {"PB6 toggle", CRA, 0x07, 0x40, {{211, true}, {226, true}, {227, false}, {243, false}, {244, true}, {245, true}}},
    {"PB7 pulse", CRB, 0x03, 0x80, {{211, false}, {226, false}, {227, true}, {228, false}, {244, true}, {245, false}}},
    {"PB7 toggle", CRB, 0x07, 0x80, {{211, true}, {226, true}, {227, false}, {243, false}, {244, true}, {245, true}}},
};

} // namespace

// A pulse is high only in the underflow cycle. A toggle output starts high and flips at each
// underflow, so it is low from 227 to 243 and high again from 244.
TEST_P(CiaChipTest, TimerOutputsOnPortB)
{
    for (const OutputCase &c : output_cases) {
        SCOPED_TRACE(c.name);
        setup_cias();
        // The high byte register directly follows the low byte for both timers, so low + 1 below
        // addresses TAH or TBH.
        int low = c.control_reg == CRA ? TAL : TBL;
        std::vector<Op> ops = {{200, W, low, 0x10}, {201, W, low + 1, 0}, {210, W, c.control_reg, c.control}};
        // The other seven lines are expected to read 1, so a low PB6 is 0xbf and a low PB7 is
        // 0x7f.
        for (auto [clock, level] : c.levels)
            ops.push_back({clock, R, PRB, level ? 0xff : 0xff & ~c.bit});
        run_script(chip(), ops);
    }
}

TEST_P(CiaChipTest, InterruptRegisterReadInTheCycleBeforeAnUnderflow)
{
    /* CIA 1 raises no IRQ for an underflow right after the read and sets no
     * bit 7; CIA 2 has no such rule. */
    bool is_cia1 = &chip() == &cia1;
    // The read at 226 returns 0 because timer A underflows only at 227. What matters is its effect
    // on the cycle that follows.
    std::vector<Op> ops = concat(timer_a_16_started_at_210, {{226, R, ICR, 0x00}, {227, A}});
    if (is_cia1)
        ops.push_back({227, NOLINE});
    else
        ops.push_back({227, LINE, 0, 228});
    // Both chips record timer A's flag. On CIA 1 only bit 7 and the line are suppressed, hence
    // 0x01 against 0x81.
    ops.push_back({229, R, ICR, is_cia1 ? 0x01 : 0x81});
    run_script(chip(), ops);
}

// A read in cycle 227 itself already sees the flag but not yet bit 7, and clears the flag before
// the line could rise at 228. The interrupt is thereby lost, and the next read returns 0.
TEST_P(CiaChipTest, InterruptRegisterReadInTheUnderflowCycle)
{
    run_script(chip(), concat(timer_a_16_started_at_210, {
                                                             {227, R, ICR, 0x01},
                                                             {227, NOLINE},
                                                             {228, R, ICR, 0x00},
                                                         }));
    // The pending word of the CPU is tested for IRQ and NMI together, so one check serves
    // whichever chip the test runs on.
    EXPECT_FALSE(maincpu_interrupt_state.pending & (IK_IRQ | IK_NMI));
}

// One cycle later than in the previous test, the read finds the interrupt complete: it returns bit
// 7 with the flag and drops a line that has already been raised.
TEST_P(CiaChipTest, InterruptRegisterReadAfterTheUnderflow)
{
    run_script(chip(), concat(timer_a_16_started_at_210, {
                                                             {227, A},
                                                             {227, LINE, 0, 228},
                                                             {228, P, ICR, 0x81}, /* a peek keeps it */
                                                             {228, R, ICR, 0x81},
                                                             {228, NOLINE},
                                                         }));
}

// Here the flag itself is lost, not just bit 7: ICR reads 0x00 at 229, where timer A in the same
// position still shows 0x01. The timer runs on undisturbed, and its next underflow at 244
// interrupts as usual.
TEST_P(CiaChipTest, TimerBUnderflowRightAfterARegisterReadIsLost)
{
    run_script(chip(), {
                           {200, W, TBL, 0x10},
                           {201, W, TBH, 0x00},
                           {202, W, ICR, 0x82},
                           {210, W, CRB, 0x01},
                           {226, R, ICR, 0x00},
                           {227, A},
                           {227, NOLINE},
                           {229, R, ICR, 0x00},
                           {244, A},
                           {244, LINE, 0, 245},
                           {246, R, ICR, 0x82},
                       });
}

// Bit 7 of a value stored to ICR says whether the other set bits are added to the mask or removed:
// 0x81 enables timer A and 0x01 disables it. The underflow at 227 leaves its flag waiting, so the
// store at 240 raises the line at 241. After the mask is cleared at 250, the underflow at 261
// still sets the flag but raises nothing.
TEST_P(CiaChipTest, EnablingAPendingSourceInterruptsOneCycleAfterTheStore)
{
    run_script(chip(), {
                           {200, W, TAL, 0x10},
                           {201, W, TAH, 0x00},
                           {210, W, CRA, 0x01},
                           {227, A},
                           {227, NOLINE},
                           {240, W, ICR, 0x81},
                           {240, LINE, 0, 241},
                           {242, R, ICR, 0x81},
                           {244, A},
                           {244, LINE, 0, 245},
                           /* clearing the mask bit leaves the data bit */
                           {250, W, ICR, 0x01},
                           {251, R, ICR, 0x81},
                           {261, A},
                           {261, NOLINE},
                           {262, R, ICR, 0x01},
                       });
}

// The line is stamped with the clock of the edge itself, 300, whereas a timer underflow is stamped
// one cycle later. ICR reads 0x10 even while the line is raised, so bit 7 cannot be used to detect
// this interrupt; the read still drops the line. The first edge, at 200, shows that the flag is
// recorded without being enabled.
TEST_P(CiaChipTest, FlagEdgeInterruptsAtOnceWithoutBit7)
{
    run_script(chip(), {
                           {200, FLAG},
                           {200, NOLINE},
                           {201, R, ICR, 0x10},
                           {210, W, ICR, 0x90},
                           {300, FLAG},
                           {300, LINE, 0, 300},
                           {301, R, ICR, 0x10},
                           {301, NOLINE},
                       });
}

TEST(CiaFlag, UserPortFlagLineFiresOnLevel0)
{
    setup_cias();
    run_script(cia2, {{200, W, ICR, 0x90}});
    // The user port call is made outside a script, so the clock is set first; the stamp of 300
    // expected below comes from it.
    maincpu_clock = 300;
    // Level 1 must raise nothing, even though the interrupt has been enabled.
    cia2_userport_set_flag_line(1);
    EXPECT_FALSE(line_raised(cia2));
    cia2_userport_set_flag_line(0);
    run_script(cia2, {{300, LINE, 0, 300}, {301, R, ICR, 0x10}});
}

// The counter is 0x1000 - 189 = 0xf43 at clock 400. Three reads at that clock return 0x43, 0x42
// and 0x41, as if made at 400, 401 and 402, and the read at 403 carries on with 0x40.
TEST_P(CiaChipTest, ReadsAtOneClockAreOneCycleApart)
{
    run_script(chip(), {
                           {200, W, TAL, 0x00},
                           {201, W, TAH, 0x10},
                           {210, W, CRA, 0x01},
                           {400, R, TAL, 0x43},
                           {400, R, TAL, 0x42},
                           {400, R, TAL, 0x41},
                           {403, R, TAL, 0x40},
                       });
}

namespace {

struct RmwCase {
    // Copied to maincpu_rmw_pending before the store; 1 makes that store count as the final write
    // of a read-modify-write instruction.
    int32_t rmw_pending;
    // The PB6 level after the restart and up to the next underflow.
    bool pb6_after_store;
};

} // namespace

TEST_P(CiaChipTest, ReadModifyWriteStoresTheReadValueOneCycleEarlier)
{
    /* A one-shot toggle timer that has stopped reads back CRA 0x0e.  INC
     * writes 0x0e first, which clears the stored start bit, so that the
     * final 0x0f sets the toggle output to 1; a plain store of 0x0f finds
     * the start bit still stored and leaves the output at 0. */
    for (RmwCase c : {RmwCase{0, false}, RmwCase{1, true}}) {
        SCOPED_TRACE(testing::Message() << "rmw " << c.rmw_pending);
        setup_cias();
        // Control value 0x0f is start, output on PB6, toggle and one-shot. With latch 4 the
        // underflow at 215 takes PB6 from 1 to 0 and stops the timer, which leaves 0x0e in CRA as
        // the common starting point of both cases.
        run_script(chip(), {
                               {200, W, TAL, 4},
                               {201, W, TAH, 0},
                               {210, W, CRA, 0x0f},
                               {214, R, PRB, 0xff},
                               {215, R, PRB, 0xbf},
                               {220, R, CRA, 0x0e},
                           });
        // This must be set directly before the store of 0x0f. An earlier script store could use it
        // up, as the check after the store shows that it returns to 0.
        maincpu_rmw_pending = c.rmw_pending;
        run_script(chip(), {{223, W, CRA, 0x0f}});
        EXPECT_EQ(maincpu_rmw_pending, 0);
        // The timer restarts in both cases and underflows at 228, so PB6 flips there either way.
        // Only the level it flips from tells the two kinds of store apart.
        run_script(chip(), {
                               {224, R, PRB, c.pb6_after_store ? 0xff : 0xbf},
                               {227, R, PRB, c.pb6_after_store ? 0xff : 0xbf},
                               /* restarted at 222: underflow at 228 */
                               {228, R, PRB, c.pb6_after_store ? 0xbf : 0xff},
                               {229, R, CRA, 0x0e},
                           });
    }
}

// Two decrements still come through after the store acts: the counter goes from 0xa8 at 299 to
// 0xa7 at 300 and 0xa6 at 301, where it stays. CRA still reads 0x21, so a set start bit does not
// prove that the counter is moving.
TEST_P(CiaChipTest, ControlRegisterAskingForCntPulsesStopsTheCounter)
{
    /* No CNT input: once the pipeline has drained the counter stands. */
    run_script(chip(), {
                           {200, W, TAL, 0x00},
                           {201, W, TAH, 0x10},
                           {210, W, CRA, 0x01},
                           {300, W, CRA, 0x21}, /* acts at 299: counter 0x1000 - 88 = 0xfa8 */
                           {299 + 1, R, TAL, 0xa7},
                           {301, R, TAL, 0xa6},
                           {302, R, TAL, 0xa6},
                           {5000, R, TAL, 0xa6},
                           {5001, R, CRA, 0x21},
                       });
}

/* ------------------------------------------------------------------------ */
/* Serial register */

namespace {

// One direction of the serial register, with whether a byte stored there is shifted out.
struct SerialCase {
    const char *name;
    // Bit 0 starts timer A, which paces the shifting; bit 6 selects output.
    uint8_t cra;
    // When true, the stored byte must end in a serial interrupt.
    bool shifts;
};

const SerialCase serial_cases[] = {
    {"output mode", 0x41, true},
    {"input mode", 0x01, false},
};

} // namespace

TEST_P(CiaChipTest, SerialRegisterInterruptsAtTheEighthUnderflowAfterLoading)
{
    /* Timer A latch 4: underflows at 215, 220, ...  The byte written at 212
     * is taken at 215; the 8th underflow after that is 255. */
    for (const SerialCase &c : serial_cases) {
        SCOPED_TRACE(c.name);
        setup_cias();
        // Eight underflows after 215 give 215 + 8 * 5 = 255. Clock 254 is checked too, so that an
        // interrupt one cycle early fails.
        std::vector<Op> ops = {
            {200, W, TAL, 4}, {201, W, TAH, 0}, {202, W, ICR, 0x88}, {210, W, CRA, c.cra},
            {212, W, SDR, 0x5a}, {254, A}, {254, NOLINE}, {255, A},
        };
        if (c.shifts) {
            // ICR reads 0x89: bit 7, the serial flag 0x08 and timer A's flag 0x01, which is set
            // although only the serial interrupt is enabled. No further byte is stored, so the
            // line stays down at 300 while the timer runs on.
            ops.insert(ops.end(), {{255, LINE, 0, 256}, {257, R, ICR, 0x89}, {300, A}, {300, NOLINE}});
        } else {
            // In input mode the stored byte is not shifted, so timer A's own flag is all that ICR
            // shows.
            ops.insert(ops.end(), {{255, NOLINE}, {300, A}, {300, NOLINE}, {301, R, ICR, 0x01}});
        }
        // The register reads back the stored byte in both modes, whether or not it has been
        // shifted out.
        ops.push_back({302, R, SDR, 0x5a});
        run_script(chip(), ops);
    }
}

// A byte arriving from outside needs no timer. Like the FLAG edge, it stamps the line with the
// current clock, and ICR returns the flag 0x08 without bit 7.
TEST(CiaSerial, InputByteSetsTheFlagAndInterrupts)
{
    setup_cias();
    run_script(cia1, {{200, W, ICR, 0x88}});
    maincpu_clock = 300;
    cia1_set_sdr(0x3c);
    run_script(cia1, {{300, LINE, 0, 300}, {301, R, SDR, 0x3c}, {302, R, ICR, 0x08}});
}

/* ------------------------------------------------------------------------ */
/* Time of day */

namespace {

// A time written to the clock and the time expected one tick later. All values are BCD, with PM in
// bit 7 of the hours.
struct TodCarryCase {
    uint8_t hours_written, min, sec, tenths;
    // The hours as read back before the tick; they differ from the written ones for hour 12 and
    // where unused bits were set.
    uint8_t hours_stored;
    uint8_t hours_after, min_after, sec_after, tenths_after;
};

// AM and PM change on the step from 11 to 12, not from 12 to 1: 0x11 becomes 0x92, which then
// becomes 0x81. A store of hour 12 inverts bit 7, so 0x12 is kept as 0x92 and 0x92 as 0x12.
// Seconds carry in decimal, from 0x09 to 0x10.
const TodCarryCase tod_carry_cases[] = {
    {0x11, 0x59, 0x59, 0x09, 0x11, 0x92, 0x00, 0x00, 0x00}, /* 11:59:59.9 AM -> 12 PM */
    {0x12, 0x59, 0x59, 0x09, 0x92, 0x81, 0x00, 0x00, 0x00}, /* writing 12 flips to PM; 12 PM -> 1 PM */
    {0x92, 0x59, 0x59, 0x09, 0x12, 0x01, 0x00, 0x00, 0x00}, /* 12 AM -> 1 AM */
    {0x91, 0x59, 0x59, 0x09, 0x91, 0x12, 0x00, 0x00, 0x00}, /* 11 PM -> 12 AM */
    {0x09, 0x59, 0x59, 0x09, 0x09, 0x10, 0x00, 0x00, 0x00}, /* 09 -> 10 */
    {0x01, 0x00, 0x09, 0x09, 0x01, 0x01, 0x00, 0x10, 0x00},
    {0x01, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x00, 0x06},
    {0xff, 0x00, 0x00, 0x00, 0x9f, 0x9f, 0x00, 0x00, 0x01}, /* the hours keep bits 7 and 0-4 */
};

} // namespace

TEST_P(CiaChipTest, TodCountsInBcdWithAmPm)
{
    for (const TodCarryCase &c : tod_carry_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "hours " << int(c.hours_written) << " tenths "
                                        << int(c.tenths));
        setup_cias();
        // The order of these accesses matters. Writing the hours stops the clock and writing the
        // tenths starts it, so the tenths come last. Reading the hours freezes the displayed time
        // until the tenths are read, so the read at 301 is needed for the later reads to show the
        // time after the tick.
        run_script(chip(), {
                               {200, W, HR, c.hours_written},
                               {201, W, MIN, c.min},
                               {202, W, SEC, c.sec},
                               {203, W, TEN, c.tenths},
                               {300, R, HR, c.hours_stored},
                               {301, R, TEN, c.tenths},
                               {100099, A},
                               {100099, R, TEN, c.tenths},
                               {100100, A}, /* the tick armed by the reset at 100 */
                               {100101, R, HR, c.hours_after},
                               {100102, R, MIN, c.min_after},
                               {100103, R, SEC, c.sec_after},
                               {100104, R, TEN, c.tenths_after},
                           });
    }
}

TEST_P(CiaChipTest, TodTicksEvery100000CyclesWhatever50Or60Hz)
{
    // Bit 7 of CRA is the 50 or 60 Hz choice; the expected clocks are the same for both values.
    for (int cra : {0x00, 0x80}) {
        SCOPED_TRACE(testing::Message() << "CRA " << cra);
        setup_cias();
        // The tenths are written at 201, yet the first tick comes at 100100 and not at 100201: the
        // ticks are timed from the reset, not from the start of the clock.
        run_script(chip(), {
                               {150, W, CRA, cra},
                               {200, W, HR, 0x01},
                               {201, W, TEN, 0x00},
                               {100099, A},
                               {100099, R, TEN, 0x00},
                               {100100, A},
                               {100100, R, TEN, 0x01},
                               {200099, A},
                               {200099, R, TEN, 0x01},
                               {200100, A},
                               {200100, R, TEN, 0x02},
                               /* a late tick: the next one counts from when it ran */
                               {300110, A},
                               {300110, R, TEN, 0x03},
                               {400109, A},
                               {400109, R, TEN, 0x03},
                               {400110, A},
                               {400110, R, TEN, 0x04},
                           });
    }
}

// The tick at 100100 passes without changing the stopped time, and the one at 200100 comes on
// schedule after the start at 100103. Stopping therefore holds the time but not the tick itself.
// The write at 200102 stops the clock even though it stores the same hour.
TEST_P(CiaChipTest, TodStoppedUntilTheTenthsAreWritten)
{
    run_script(chip(), {
                           {100100, A},
                           {100101, R, HR, 0x01}, /* after reset: 1:00:00.0 AM, stopped */
                           {100102, R, TEN, 0x00},
                           {100103, W, TEN, 0x00},
                           {200100, A},
                           {200101, R, TEN, 0x01},
                           {200102, W, HR, 0x01}, /* the hours stop it again */
                           {300100, A},
                           {300101, R, TEN, 0x01},
                       });
}

// CRB bit 7 sends the time writes to the alarm, and clearing it sends them to the clock. The time
// starts at 1:00:00.0 and reaches the alarm at the third tick, so the second must raise nothing.
// The hours written at 300111 go to the alarm: the clock neither stops nor changes, and the reads
// return its own time, 1 hour and 4 tenths, after the tick at 400103.
TEST_P(CiaChipTest, TodAlarmInterruptsAtTheTickThatReachesIt)
{
    run_script(chip(), {
                           {150, W, CRB, 0x80},
                           {151, W, HR, 0x01},
                           {152, W, MIN, 0x00},
                           {153, W, SEC, 0x00},
                           {154, W, TEN, 0x03}, /* alarm 1:00:00.3 */
                           {155, W, CRB, 0x00},
                           {156, W, ICR, 0x84},
                           {157, W, HR, 0x01},
                           {158, W, TEN, 0x00},
                           {100100, A},
                           {200100, A},
                           {200100, NOLINE},
                           {300103, A}, /* the third tick, run late: stamped with the clock it ran at */
                           {300103, LINE, 0, 300103},
                           {300104, R, ICR, 0x84},
                           /* with CRB bit 7 the writes only set the alarm; the clock runs on */
                           {300110, W, CRB, 0x80},
                           {300111, W, HR, 0x05},
                           {400103, A},
                           {400104, R, HR, 0x01},
                           {400105, R, TEN, 0x04},
                       });
}

TEST_P(CiaChipTest, TodReadingTheHoursLatchesUntilTheTenthsAreRead)
{
    // The first tick brings the time to 1:00:00.1, and reading the hours at 100150 freezes that
    // for reading.
    std::vector<Op> ops = {{201, W, TEN, 0x00}, {100100, A}, {100150, R, HR, 0x01}};
    // Eleven more ticks take the running clock to 1:00:01.2, so that both the seconds and the
    // tenths differ from the frozen time.
    for (uint32_t tick = 200100; tick <= 1200100; tick += 100000)
        ops.push_back({tick, A});
    // The first two reads return the frozen 0 seconds and 1 tenth; reading the tenths ends the
    // freeze, and the next two return the live 2 tenths and 1 second.
    ops.insert(ops.end(), {
                              {1200150, R, SEC, 0x00},
                              {1200151, R, TEN, 0x01},
                              {1200152, R, TEN, 0x02},
                              {1200153, R, SEC, 0x01},
                              {1200154, P, HR, 0x01}, /* a peek does not latch */
                              {1200155, R, TEN, 0x02},
                          });
    run_script(chip(), ops);
}

/* ------------------------------------------------------------------------ */
/* Clock overflow */

TEST_P(CiaChipTest, ClockOverflowKeepsTimersTodAndInterruptsInStep)
{
    // Chosen so that the first underflow falls just before the clock is reduced and the second one
    // after it.
    const uint32_t start = 0xffefffe0u;
    // What the guard is expected to subtract from the clock; each later expectation is a clock
    // from before the reduction less this amount.
    const uint32_t amount = 0xffe00000u;
    setup_cias(start);
    /* Underflows at start + 0x10 + 17 = 0xfff00001, then 0xfff00012. */
    run_script(chip(), {
                           {start + 1, W, TAL, 0x10},
                           {start + 2, W, TAH, 0x00},
                           {start + 3, W, ICR, 0x81},
                           {start + 4, W, TEN, 0x00},
                           {start + 0x10, W, CRA, 0x01},
                       });
    maincpu_clock = 0xfff00005u; /* the underflow at 0xfff00001 has not been dispatched */
    // The check returns the amount and also lowers maincpu_clock: 0xfff00005 - 0xffe00000 =
    // 0x00100005. Both are asserted, since the clocks in the next script rest on them.
    ASSERT_EQ(overflow_guard_check(&maincpu_overflow_guard), amount);
    ASSERT_EQ(maincpu_clock, 0x00100005u);
    // The first tick is due 100000 cycles after the reset at start, and must move down with the
    // clock.
    uint32_t tod_tick = start + 100000 - amount;
    // The underflow before the reduction is now at 0x00100001, so the line is stamped 0x00100002
    // although it is dispatched only at 0x00100005. The counter reads 0x0c five cycles after that
    // underflow, and the next one comes 17 cycles after it, at 0x00100012.
    run_script(chip(), {
                           {0x00100005u, LINE, 0, 0x00100002},
                           {0x00100006u, R, TAL, 0x0c},
                           {0x00100007u, R, ICR, 0x81},
                           {0x00100011u, A},
                           {0x00100011u, NOLINE},
                           {0x00100012u, A},
                           {0x00100012u, LINE, 0, 0x00100013},
                           {tod_tick - 1, A},
                           {tod_tick - 1, R, TEN, 0x00},
                           {tod_tick, A},
                           {tod_tick, R, TEN, 0x01},
                       });
}

/* ------------------------------------------------------------------------ */
/* CIA 1: keyboard and joysticks */

namespace {

// A key's place in the matrix: row is the port A line and col the port B line that it connects.
struct Key {
    int row, col;
};

// One state of the keys and joysticks, the values stored to the port registers and what both ports
// should then read.
struct KeyboardCase {
    const char *name;
    std::vector<Key> keys;
    // A set bit means pressed, with up in bit 0 and fire in bit 4; the port lines they pull read
    // 0.
    uint8_t joy1, joy2;
    uint8_t ddra, pra, ddrb, prb;
    // Expected reads, where 0 means the line is pulled low.
    uint8_t port_a, port_b;
};

const KeyboardCase keyboard_cases[] = {
    {"nothing pressed", {}, 0, 0, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff},
    {"joystick 2 on port A", {}, 0, 0x1f, 0x00, 0x00, 0x00, 0x00, 0xe0, 0xff},
    {"joystick 1 on port B", {}, 0x05, 0, 0x00, 0x00, 0x00, 0x00, 0xff, 0xfa},
    {"row scan finds the column", {{1, 4}}, 0, 0, 0xff, 0xfd, 0x00, 0x00, 0xfd, 0xef},
    {"other row scanned", {{1, 4}}, 0, 0, 0xff, 0xfe, 0x00, 0x00, 0xfe, 0xff},
    {"output column reads its latch (1)", {{1, 4}}, 0, 0, 0xff, 0xfd, 0x10, 0x10, 0xfd, 0xff},
    {"output column reads its latch (0)", {{1, 4}}, 0, 0, 0xff, 0xfd, 0x10, 0x00, 0xfd, 0xef},
    {"column scan finds the row", {{1, 4}}, 0, 0, 0x00, 0x00, 0xff, 0xef, 0xfd, 0xef},
    {"two keys in one row", {{3, 0}, {3, 7}}, 0, 0, 0xff, 0xf7, 0x00, 0x00, 0xf7, 0x7e},
    /* joystick 2 fire pulls port B line 4 for the scan of port A too */
    {"joystick 2 fire during a column scan", {{2, 4}}, 0, 0x10, 0x00, 0x00, 0xff, 0xfe, 0xeb, 0xfe},
    /* joystick 1 up pulls port A line 0 for the scan of port B */
    {"joystick 1 up during a row scan", {{0, 6}}, 0x01, 0, 0xff, 0xff, 0x00, 0x00, 0xff, 0xbe},
    /* a key can pull an output line of port A low */
    {"key pulls an output row low", {{5, 2}}, 0, 0, 0xff, 0xff, 0xff, 0xfb, 0xdf, 0xfb},
};

} // namespace

TEST(Cia1Keyboard, MatrixAndJoysticks)
{
    for (const KeyboardCase &c : keyboard_cases) {
        SCOPED_TRACE(c.name);
        setup_cias();
        // Both tables are emptied for each case, since the keys below are added with OR and would
        // otherwise pile up.
        memset(keyboard_rows, 0, sizeof keyboard_rows);
        memset(keyboard_columns, 0, sizeof keyboard_columns);
        for (Key k : c.keys) {
            // Each key goes into both tables, one for each scan direction, and they must agree.
            // The key at row 1, column 4 sets bit 4 in keyboard_rows[1] and bit 1 in
            // keyboard_columns[4].
            keyboard_rows[k.row] |= 1 << k.col;
            keyboard_columns[k.col] |= 1 << k.row;
        }
        joystick_port_state[1] = c.joy1;
        joystick_port_state[2] = c.joy2;
        // The ports are read and then peeked; both ways must give the same levels.
        run_script(cia1, {
                             {200, W, DDRA, c.ddra},
                             {201, W, PRA, c.pra},
                             {202, W, DDRB, c.ddrb},
                             {203, W, PRB, c.prb},
                             {204, R, PRA, c.port_a},
                             {205, R, PRB, c.port_b},
                             {206, P, PRB, c.port_b},
                             {207, P, PRA, c.port_a},
                         });
    }
}

/* The keypad joystick and the mouse buttons change the bits on the input
 * threads while the emulation reads the ports: each read sees the fire
 * button either pressed or not (a race a thread sanitizer build reports). */
TEST(Cia1Keyboard, JoystickReadWhileTheInputThreadChangesIt)
{
    setup_cias();
    memset(keyboard_rows, 0, sizeof keyboard_rows);
    memset(keyboard_columns, 0, sizeof keyboard_columns);
    joystick_port_state[1] = joystick_port_state[2] = 0;
    std::atomic<bool> started{false}, done{false};
    std::thread input([&] {
        // The thread alternates between port 2 on even passes and port 1 on odd ones, so both CIA
        // ports change while they are being read.
        for (int i = 0; !done.load(); i++) {
            // The array holds plain bytes, so the atomic access is made through a reference.
            // Flipping only the fire bit keeps each entry at either 0 or fire.
            std::atomic_ref<uint8_t> port(joystick_port_state[i & 1 ? 1 : 2]);
            port.fetch_xor(JOYSTICK_FIRE);
            started.store(true);
        }
    });
    // Waits for the first flip; otherwise the reads below could all be over before the thread had
    // begun.
    while (!started.load()) {
    }
    int odd = 0;
    for (int i = 0; i < 20000; i++) {
        // With no keys down, port A shows joystick 2 and port B joystick 1. Each may read only
        // 0xff or, with fire pressed, 0xef.
        const int a = cia1_read(0xdc00), b = cia1_read(0xdc01);
        if ((a != 0xff && a != 0xef) || (b != 0xff && b != 0xef))
            odd++;
    }
    // This has to come before the join, as the thread loops until it sees the flag. Bad reads are
    // counted in the loop and checked after the join, since leaving the test early would destroy a
    // thread that is still joinable and end the program.
    done.store(true);
    input.join();
    EXPECT_EQ(0, odd);
}

TEST(Cia1Keyboard, ExtraRowsTakePartOnlyWhenEnabledAndSelected)
{
    struct {
        int enabled;
        // Active low, one bit per extra row: bit 0 selects row 8, bit 1 row 9 and bit 2 row 10.
        uint8_t mask;
        uint8_t port_b;
    } cases[] = {{0, 0x00, 0xff}, {1, 0x06, 0xfe}, {1, 0x05, 0xff}, {1, 0x07, 0xff}, {1, 0x03, 0xfd}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " mask " << int(c.mask));
        setup_cias();
        keyboard_rows[8] = 0x01;
        keyboard_rows[10] = 0x02;
        cia1_set_extra_rows_enabled(c.enabled);
        cia1_set_extra_rows_mask(c.mask);
        run_script(cia1, {{200, R, PRB, c.port_b}});
    }
}

/* ------------------------------------------------------------------------ */
/* CIA 2: video bank and serial bus */

TEST(Cia2Ports, PortABitsSelectTheVideoBank)
{
    setup_cias();
    EXPECT_EQ(mem_vic_bank, 0);
    // The bank number is the inverse of the two port bits, so the value 0 selects bank 3.
    const int banks[4] = {3, 2, 1, 0};
    run_script(cia2, {{200, W, DDRA, 0x03}});
    uint32_t clock = 201;
    // The values go up and come down again, each different from the one before, so every store has
    // to switch the bank.
    for (int value : {0, 1, 2, 3, 2, 0}) {
        run_script(cia2, {{clock++, W, PRA, value}});
        EXPECT_EQ(mem_vic_bank, banks[value]) << "PRA " << value;
        // Bits 2 to 5 are inputs that read 1, while bits 6 and 7 return the inverse of bits 4 and
        // 5 and so read 0. For the value 1 this gives 0x3d.
        run_script(cia2, {{clock++, R, PRA, ((value | 0xfc) & 0x3f) | ((~(value | 0xfc) & 0x30) << 2)}});
    }
    /* inputs float high: bank 0 */
    run_script(cia2, {{clock++, W, DDRA, 0x00}});
    EXPECT_EQ(mem_vic_bank, 0);
}

TEST(Cia2Ports, UnchangedPinsCallNothing)
{
    setup_cias();
    // All six low bits are outputs. The value 1 selects bank 2 and puts the inverted bits on the
    // bus: ~0x01 & 0x3f = 0x3e.
    run_script(cia2, {{200, W, DDRA, 0x3f}, {201, W, PRA, 0x01}});
    EXPECT_EQ(mem_vic_bank, 2);
    EXPECT_EQ(iec_bus_state[8], 0x3e);
    // The bank and the bus byte are replaced behind the chip's back with values its pins do not
    // give, so any call made by the following stores would overwrite them and show.
    mem_select_vic_bank(0);
    iec_bus_state[8] = 0x77;
    // The first two stores repeat the present values. The third changes only bits 6 and 7 of the
    // latch, which are inputs here, so the levels on the pins stay the same.
    run_script(cia2, {{202, W, PRA, 0x01}, {203, W, DDRA, 0x3f}, {204, W, PRA, 0xc1}});
    EXPECT_EQ(mem_vic_bank, 0);
    EXPECT_EQ(iec_bus_state[8], 0x77);
}

namespace {

// A value on the serial outputs with the resulting bus byte and the port as it reads back.
struct SerialLineCase {
    uint8_t pra;
    uint8_t bus_byte; /* what the computer drives, active high */
    uint8_t read;
};

/* DDRA 0x38: ATN, CLK and DATA out.  Without a drive, CLK in and DATA in
 * (bits 6, 7) read back the inverse of CLK out and DATA out. */
const SerialLineCase serial_line_cases[] = {
    {0x00, 0x38, 0xc7},
    {0x08, 0x30, 0xcf},
    {0x10, 0x28, 0x97},
    {0x20, 0x18, 0x67},
    {0x30, 0x08, 0x37},
};

} // namespace

TEST(Cia2Ports, SerialLinesReadBackWithoutADrive)
{
    for (const SerialLineCase &c : serial_line_cases) {
        SCOPED_TRACE(testing::Message() << "PRA " << int(c.pra));
        setup_cias();
        // For PRA 0x10 the floating inputs and the output give 0xd7, and CLK out being 1 clears
        // bit 6, so the read is 0x97.
        run_script(cia2, {{200, W, DDRA, 0x38}, {201, W, PRA, c.pra}, {202, R, PRA, c.read}});
        EXPECT_EQ(iec_bus_state[8], c.bus_byte);
    }
}

TEST(Cia2Ports, WithATrueDriveTheBusIsReadAndWrittenThroughTheDriveHandler)
{
    setup_cias();
    // Enabling a drive moves the bus accesses to the drive handler; the flag has to be set before
    // the port stores below.
    drive[0].enable = 1;
    // A marker in the entry that the no-drive handler would write.
    iec_bus_state[8] = 0x55;
    run_script(cia2, {{200, W, DDRA, 0x38}, {201, W, PRA, 0x08}});
    EXPECT_EQ(iec_bus_state[8], 0x55); /* not the no-drive handler */
    EXPECT_EQ(iec_bus_state[6], 0xc0); /* CLK and DATA driven; ATN released */
    // Entry 7 supplies the input lines on this path. Its bit 7 joins the output bit 3 and the
    // floating bits 0 to 2, which gives 0x8f.
    iec_bus_state[7] = 0x80;
    run_script(cia2, {{202, R, PRA, 0x8f}});
    // The drive table is global, and the tests that expect the no-drive handler need this flag
    // off.
    drive[0].enable = 0;
}

TEST(Cia2Ports, PortBReadsOutputsAndFloatingInputs)
{
    setup_cias();
    // The low four bits are outputs and read the latch value 5, while the upper four are inputs
    // and read 1, giving 0xf5 for both the read and the peek.
    run_script(cia2, {{200, W, DDRB, 0x0f}, {201, W, PRB, 0x05}, {202, R, PRB, 0xf5}, {203, P, PRB, 0xf5}});
}
