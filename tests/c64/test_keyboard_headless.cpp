/* A program of our own, run headless on the free ROMs, scans CIA 1: a key
 * change made through the keyboard latch shows in its results 1000 cycles
 * later (a quick press stands a keyboard scan), and the joystick bits of
 * ports 1 and 2 show at once. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/keyboard.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "dos/joystick.h"
#include "support/testutil.h"

namespace {

constexpr uint16_t PROGRAM = 0xc000; /* entry: scan every row */
constexpr uint16_t PROBE = 0xc003;   /* entry: wait for a key in row 1 */
constexpr uint16_t PROBE_LOOP = 0xc006; /* holds the address of the probe's loop */
constexpr uint16_t ROWS = 0xc100;    /* 8 bytes: port B per selected row */
constexpr uint16_t JOY2 = 0xc108;    /* port A, no row selected */
constexpr uint16_t JOY1 = 0xc109;    /* port B, no row selected */
constexpr uint16_t PASSES = 0xc10a;
constexpr uint16_t PROBED = 0xc10b;

/* One pass of the scan takes about 230 cycles. */
constexpr uint32_t PASS_CYCLES_MAX = 300;

class KeyboardHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string roms = testutil::shared_path("roms/open-roms");
        REQUIRE_SHARED_FILE(roms + "/kernal");
        ASSERT_EQ(headless_init(roms.c_str(), log_dir.file("mero.log").c_str()), 0);
        headless_run_cycles(2000); /* the reset has happened */

        std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path("kbdscan"));
        ASSERT_FALSE(program.empty());
        ASSERT_LT(program.size(), static_cast<size_t>(ROWS - PROGRAM));
        memcpy(mem_ram + PROGRAM, program.data(), program.size());
        memset(mem_ram + ROWS, 0, 12);
    }

    static void start_scan()
    {
        headless_registers()->pc = PROGRAM;
        run_passes(2);
    }

    /* Runs until the program has completed n more passes. */
    static void run_passes(int n)
    {
        struct target {
            uint8_t passes;
        } t{static_cast<uint8_t>(mem_ram[PASSES] + n)};
        ASSERT_TRUE(headless_run_until(
            [](void *context) { return mem_ram[PASSES] == static_cast<target *>(context)->passes; }, &t,
            static_cast<uint64_t>(n + 1) * PASS_CYCLES_MAX, 1))
            << "the scan program does not run (PC $" << std::hex << headless_registers()->pc << ")";
    }

    /* Runs until the result byte of the row differs from before; returns
     * the cycles from now until the program stored it. */
    static uint32_t cycles_until_row_changes(int row)
    {
        struct watch {
            uint16_t address;
            uint8_t old;
        } w{static_cast<uint16_t>(ROWS + row), mem_ram[ROWS + row]};
        uint32_t start = maincpu_clock;
        bool changed = headless_run_until(
            [](void *context) {
                auto *wp = static_cast<watch *>(context);
                return mem_ram[wp->address] != wp->old;
            },
            &w, 4 * KEYBOARD_DELAY, 1);
        EXPECT_TRUE(changed) << "row " << row << " never changed";
        return maincpu_clock - start;
    }

    /* Runs until the row changes and checks when: after the copy's delay
     * plus at least 9 cycles, at most one pass after the copy. */
    static void expect_row_change_in_time(int row)
    {
        uint32_t cycles = cycles_until_row_changes(row);
        EXPECT_GE(cycles, KEYBOARD_DELAY + 9) << "row " << row;
        EXPECT_LE(cycles, KEYBOARD_DELAY + PASS_CYCLES_MAX) << "row " << row;
    }

    static void expect_rows(const uint8_t (&expected)[8])
    {
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(mem_ram[ROWS + r], expected[r]) << "row " << r;
    }

    testutil::TempDir log_dir;
};

TEST_F(KeyboardHeadlessTest, NothingPressedReadsAllOnes)
{
    start_scan();
    expect_rows({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(mem_ram[JOY2], 0xff);
    EXPECT_EQ(mem_ram[JOY1], 0xff);
}

TEST_F(KeyboardHeadlessTest, ProbeSeesTheKeyWhenTheCopyIsDue)
{
    /* Stopped where the probe's loop begins, the key goes down.  The copy is
     * due 1000 cycles later; the first loop read that starts at or after it
     * (the loop starts every 9 cycles) sees the key, and 12 cycles after its
     * start the store is done.  The loop starts at 999 cycles, so a copy
     * made any earlier is seen by it and reported at 1011. */
    headless_registers()->pc = PROBE;
    uint16_t loop = static_cast<uint16_t>(mem_ram[PROBE_LOOP] | mem_ram[PROBE_LOOP + 1] << 8);
    ASSERT_TRUE(headless_run_until(
        [](void *context) { return (headless_registers()->pc & 0xffff) == *static_cast<uint16_t *>(context); },
        &loop, 1000, 1));

    uint32_t start = maincpu_clock;
    keyboard_set_key(1, 2, 1);
    ASSERT_TRUE(headless_run_until([](void *) { return mem_ram[PROBED] != 0; }, nullptr, 4 * KEYBOARD_DELAY, 1));
    uint32_t cycles = maincpu_clock - start;
    EXPECT_GE(cycles, KEYBOARD_DELAY + 12);
    EXPECT_LE(cycles, KEYBOARD_DELAY + 8 + 12);
    EXPECT_EQ(mem_ram[PROBED], 0xfb);
}

TEST_F(KeyboardHeadlessTest, KeyChangesReachTheScan1000CyclesLater)
{
    /* The copy happens 1000 cycles after the loop sees the change; the scan
     * then needs a row read and a store (9 cycles at least) and at most one
     * pass to report it. */
    start_scan();
    keyboard_set_key(1, 2, 1);
    expect_row_change_in_time(1);
    run_passes(1);
    expect_rows({0xff, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

    keyboard_set_key(6, 4, 1);
    keyboard_set_key(7, 7, 1);
    expect_row_change_in_time(6);
    run_passes(2);
    expect_rows({0xff, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xef, 0x7f});

    /* A key held for longer than a scan: its release comes as quickly. */
    headless_run_cycles(KEYBOARD_HOLD_CYCLES);
    keyboard_set_key(1, 2, 0);
    expect_row_change_in_time(1);
    run_passes(1);
    expect_rows({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xef, 0x7f});
    EXPECT_EQ(mem_ram[JOY1], 0xff) << "no row selected: the keys do not show";
}

/* Pressed and let go before the copy was due: the program still sees the
 * key, for about one keyboard scan. */
TEST_F(KeyboardHeadlessTest, QuickPressAndReleaseReachesTheProgramForAScan)
{
    start_scan();
    keyboard_set_key(3, 3, 1);
    headless_run_cycles(500);
    keyboard_set_key(3, 3, 0);
    ASSERT_TRUE(headless_run_until([](void *) { return mem_ram[ROWS + 3] == 0xf7; }, nullptr, 4 * KEYBOARD_DELAY, 1))
        << "the key never reached the program";
    const uint32_t pressed_at = maincpu_clock;
    ASSERT_TRUE(
        headless_run_until([](void *) { return mem_ram[ROWS + 3] == 0xff; }, nullptr, 2 * KEYBOARD_HOLD_CYCLES, 1))
        << "the key was never let go";
    EXPECT_GE(maincpu_clock - pressed_at, KEYBOARD_HOLD_CYCLES - 500 - PASS_CYCLES_MAX);
    EXPECT_LE(maincpu_clock - pressed_at, KEYBOARD_HOLD_CYCLES + PASS_CYCLES_MAX);
}

TEST_F(KeyboardHeadlessTest, JoystickBitsShowOnTheirPortsAtOnce)
{
    start_scan();
    static const struct {
        uint8_t port1, port2;
        uint8_t joy1, joy2;
    } cases[] = {
        {0x00, 0x10, 0xff, 0xef}, /* port 2 fire */
        {0x01, 0x00, 0xfe, 0xff}, /* port 1 up */
        {0x18, 0x1f, 0xe7, 0xe0}, /* port 1 right and fire, port 2 everything */
        {0x06, 0x09, 0xf9, 0xf6}, /* port 1 down and left, port 2 up and right */
        {0x00, 0x00, 0xff, 0xff},
    };
    for (const auto &c : cases) {
        joystick_port_state[1] = c.port1;
        joystick_port_state[2] = c.port2;
        run_passes(2);
        EXPECT_EQ(mem_ram[JOY1], c.joy1) << "port 1 state " << int(c.port1);
        EXPECT_EQ(mem_ram[JOY2], c.joy2) << "port 2 state " << int(c.port2);
    }
}

TEST_F(KeyboardHeadlessTest, Port1JoystickLooksLikeAKeyInEveryRow)
{
    start_scan();
    joystick_port_state[1] = 0x01;
    run_passes(2);
    expect_rows({0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe});
}

} // namespace
