/* The keyboard matrix and joystick latches: a key change reaches the matrix
 * CIA 1 reads 1000 cycles after the emulation thread has seen it, and every
 * change of a key stands at least one keyboard scan before the key's next
 * change, in typing order. */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c64/keyboard.h"
#include "c64/maincpu.h"
#include "core/alarm.h"
#include "dos/joystick.h"

namespace {

/* The main CPU's alarm queue and clock, driven the way the CPU loop drives
 * them: at each instruction boundary a pending key change is polled first,
 * then the due alarms run. */
struct alarm_queue queue; /* lives as long as the process, like the CPU's */

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarm_queue_init(&queue, "MainCPU");
        maincpu_alarm_queue = &queue;
        maincpu_clock = 100;
        keyboard_setup();
        keyboard_clear_keys();
    }

    void boundary()
    {
        if (keyboard_pending)
            keyboard_poll();
        alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
    }

    /* One boundary per cycle up to and including the clock. */
    void run_to(uint32_t clock)
    {
        boundary();
        while (maincpu_clock < clock) {
            maincpu_clock++;
            boundary();
        }
    }

    static bool matrix_empty()
    {
        for (int r = 0; r < KEYBOARD_ROWS; r++)
            if (keyboard_rows[r])
                return false;
        for (int c = 0; c < KEYBOARD_COLUMNS; c++)
            if (keyboard_columns[c])
                return false;
        return true;
    }
};

TEST_F(KeyboardTest, SetupCreatesTheKeyboardAndJoystickAlarms)
{
    std::string names;
    for (struct alarm *a = queue.alarms; a; a = a->next)
        names += std::string(a->name) + ";";
    EXPECT_NE(names.find("Keyboard;"), std::string::npos) << names;
    EXPECT_NE(names.find("Joystick;"), std::string::npos) << names;
}

TEST_F(KeyboardTest, KeyBecomesVisibleExactly1000CyclesAfterThePoll)
{
    keyboard_set_key(2, 3, 1);
    EXPECT_EQ(keyboard_pending, 1);
    EXPECT_EQ(keyboard_latched_rows[2], 1 << 3);
    EXPECT_EQ(keyboard_latched_columns[3], 1 << 2);
    EXPECT_TRUE(matrix_empty());

    run_to(100); /* the poll */
    EXPECT_EQ(keyboard_pending, 0);
    run_to(1099);
    EXPECT_TRUE(matrix_empty());
    run_to(1100);
    EXPECT_EQ(keyboard_rows[2], 1 << 3);
    EXPECT_EQ(keyboard_columns[3], 1 << 2);
    run_to(100 + KEYBOARD_HOLD_CYCLES);
    EXPECT_EQ(queue.count, 0u) << "the alarms cancel themselves";

    /* Held longer than a scan: the release, too, shows 1000 cycles after
     * its poll. */
    run_to(30000);
    keyboard_set_key(2, 3, 0);
    run_to(30000);
    run_to(30999);
    EXPECT_EQ(keyboard_rows[2], 1 << 3);
    run_to(31000);
    EXPECT_TRUE(matrix_empty());
}

TEST_F(KeyboardTest, BurstOfChangesIsCopiedOnceAfterTheLast)
{
    keyboard_set_key(1, 2, 1);
    run_to(100);
    run_to(600);
    keyboard_set_key(6, 4, 1);
    run_to(1100);
    EXPECT_TRUE(matrix_empty()) << "the second change moved the pending copy";
    run_to(1599);
    EXPECT_TRUE(matrix_empty());
    run_to(1600);
    EXPECT_EQ(keyboard_rows[1], 1 << 2);
    EXPECT_EQ(keyboard_rows[6], 1 << 4);
    EXPECT_EQ(keyboard_columns[2], 1 << 1);
    EXPECT_EQ(keyboard_columns[4], 1 << 6);
    run_to(600 + KEYBOARD_HOLD_CYCLES);
    EXPECT_EQ(queue.count, 0u);
}

TEST_F(KeyboardTest, ChangesBeforeTheCopyJumpToTheLatestState)
{
    /* Key A held for longer than a scan; then B pressed and A released
     * before the copy: the matrix goes from {A} to {B} without ever showing
     * both or none. */
    keyboard_set_key(0, 1, 1);
    run_to(30000);
    ASSERT_EQ(keyboard_rows[0], 1 << 1);

    keyboard_set_key(5, 5, 1);
    run_to(30100);
    keyboard_set_key(0, 1, 0);
    boundary(); /* polled at 30100 */
    while (maincpu_clock < 31100) {
        maincpu_clock++;
        boundary();
        bool only_a = keyboard_rows[0] == (1 << 1) && keyboard_rows[5] == 0;
        bool only_b = keyboard_rows[0] == 0 && keyboard_rows[5] == (1 << 5);
        ASSERT_TRUE(only_a || only_b) << "at clock " << maincpu_clock;
        ASSERT_EQ(only_b, maincpu_clock >= 31100) << "at clock " << maincpu_clock;
    }
    EXPECT_EQ(keyboard_columns[1], 0);
    EXPECT_EQ(keyboard_columns[5], 1 << 5);
}

TEST_F(KeyboardTest, QuickPressAndReleaseStandsOneScan)
{
    keyboard_set_key(3, 7, 1);
    run_to(400);
    keyboard_set_key(3, 7, 0);
    const uint32_t release_shows = 100 + KEYBOARD_HOLD_CYCLES + KEYBOARD_DELAY;
    while (maincpu_clock < release_shows + 100) {
        maincpu_clock++;
        boundary();
        const bool pressed = maincpu_clock >= 1100 && maincpu_clock < release_shows;
        ASSERT_EQ(keyboard_rows[3], pressed ? 1 << 7 : 0) << "at clock " << maincpu_clock;
    }
}

/* The emulation thread takes up a whole typed burst at once (it ran late):
 * the keys still reach the matrix one after the other in typing order,
 * each for a scan at least, and a key typed twice is seen let go between. */
TEST_F(KeyboardTest, LateBurstReachesTheMatrixKeyByKeyInTypingOrder)
{
    const struct {
        int row, column;
    } typed[] = {{4, 7}, {1, 6}, {2, 7}, {2, 7}, {2, 6}}; /* N, E, X, X, T */
    for (const auto &key : typed) {
        keyboard_set_key(key.row, key.column, 1);
        keyboard_set_key(key.row, key.column, 0);
    }
    /* The states the matrix went through and how long each stood. */
    std::vector<std::pair<uint64_t, uint32_t>> states;
    auto state = [] {
        uint64_t bits = 0;
        for (int r = 0; r < 8; r++)
            bits |= static_cast<uint64_t>(keyboard_rows[r] & 0xff) << (r * 8);
        return bits;
    };
    uint32_t since = maincpu_clock;
    uint64_t current = state();
    while (maincpu_clock < 100 + 8 * KEYBOARD_HOLD_CYCLES) {
        maincpu_clock++;
        boundary();
        if (state() != current) {
            states.push_back({current, maincpu_clock - since});
            current = state();
            since = maincpu_clock;
        }
    }
    auto key = [&](int i) { return uint64_t{1} << (typed[i].row * 8 + typed[i].column); };
    const uint64_t expected[] = {0, key(0), key(1), key(2), 0, key(3), key(4)};
    ASSERT_EQ(states.size(), std::size(expected)) << "the burst did not end released";
    for (size_t i = 0; i < states.size(); i++) {
        EXPECT_EQ(states[i].first, expected[i]) << "state " << i;
        if (i > 0) {
            EXPECT_GE(states[i].second, KEYBOARD_HOLD_CYCLES) << "state " << i;
        }
    }
    EXPECT_EQ(current, 0u);
}

TEST_F(KeyboardTest, ReleaseClearsOnlyItsOwnKey)
{
    keyboard_set_key(1, 2, 1);
    keyboard_set_key(1, 5, 1);
    keyboard_set_key(4, 2, 1);
    keyboard_set_key(1, 2, 0);
    run_to(1100);
    EXPECT_EQ(keyboard_rows[1], (1 << 2) | (1 << 5)) << "the release waits for its scan";
    run_to(100 + KEYBOARD_HOLD_CYCLES + KEYBOARD_DELAY);
    EXPECT_EQ(keyboard_rows[1], 1 << 5);
    EXPECT_EQ(keyboard_rows[4], 1 << 2);
    EXPECT_EQ(keyboard_columns[2], 1 << 4);
    EXPECT_EQ(keyboard_columns[5], 1 << 1);
}

TEST_F(KeyboardTest, ExtraRowsUpToRow15AndColumn7)
{
    keyboard_set_key(8, 0, 1);
    keyboard_set_key(10, 3, 1);
    keyboard_set_key(15, 7, 1);
    run_to(1100);
    EXPECT_EQ(keyboard_rows[8], 1 << 0);
    EXPECT_EQ(keyboard_rows[10], 1 << 3);
    EXPECT_EQ(keyboard_rows[15], 1 << 7);
    EXPECT_EQ(keyboard_columns[0], 1 << 8);
    EXPECT_EQ(keyboard_columns[3], 1 << 10);
    EXPECT_EQ(keyboard_columns[7], 1 << 15);
}

TEST_F(KeyboardTest, PositionsOutsideTheMatrixChangeNothing)
{
    static const struct {
        int row, column;
    } cases[] = {
        {-1, -1}, {-1, 3}, {3, -1}, {16, 0}, {0, 8}, {100, 100}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN},
    };
    for (const auto &c : cases) {
        for (int pressed = 1; pressed >= 0; pressed--) {
            keyboard_set_key(c.row, c.column, pressed);
            EXPECT_EQ(keyboard_pending, 0) << c.row << "," << c.column;
        }
    }
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        EXPECT_EQ(keyboard_latched_rows[r], 0) << "row " << r;
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
        EXPECT_EQ(keyboard_latched_columns[c], 0) << "column " << c;
    run_to(3000);
    EXPECT_TRUE(matrix_empty());
    EXPECT_EQ(queue.count, 0u) << "nothing was armed";
}

TEST_F(KeyboardTest, ClearKeysReleasesEverythingEvenWithACopyPending)
{
    keyboard_set_key(1, 1, 1);
    run_to(1100);
    ASSERT_FALSE(matrix_empty());

    keyboard_set_key(2, 2, 1);
    run_to(1500); /* polled at 1100, copy armed for 2100 */
    keyboard_clear_keys();
    EXPECT_TRUE(matrix_empty());
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        EXPECT_EQ(keyboard_latched_rows[r], 0);
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
        EXPECT_EQ(keyboard_latched_columns[c], 0);
    run_to(4000);
    EXPECT_TRUE(matrix_empty());
}

/* The front end's key thread changes the latches while the emulation thread
 * polls and copies; once both are done the matrix holds the last state. */
TEST_F(KeyboardTest, KeyThreadAndEmulationThreadSettleOnTheLatestState)
{
    std::atomic<bool> done{false};
    constexpr int pairs = 300;
    std::thread key_thread([&done] {
        for (int i = 0; i < pairs; i++) {
            int row = i % 11, column = (i / 11) % 8;
            keyboard_set_key(row, column, 1);
            keyboard_set_key(row, column, 0);
        }
        keyboard_set_key(9, 6, 1);
        keyboard_set_key(0, 0, 1);
        done = true;
    });
    while (!done) {
        maincpu_clock += 7;
        boundary();
    }
    key_thread.join();
    /* Each key stands its scan: at most two of them per pair. */
    uint32_t end = maincpu_clock + (2 * pairs + 2) * KEYBOARD_HOLD_CYCLES + 2 * KEYBOARD_DELAY;
    while (maincpu_clock < end) {
        maincpu_clock += 7;
        boundary();
    }
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        EXPECT_EQ(keyboard_rows[r], r == 9 ? 1 << 6 : r == 0 ? 1 : 0) << "row " << r;
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
        EXPECT_EQ(keyboard_columns[c], c == 6 ? 1 << 9 : c == 0 ? 1 : 0) << "column " << c;
}

/* ------------------------------------------------------------------------ */
/* Joystick latch */

class JoystickLatchTest : public KeyboardTest {
protected:
    void SetUp() override
    {
        KeyboardTest::SetUp();
        memset(joystick_port_state, 0, sizeof joystick_port_state);
    }
};

TEST_F(JoystickLatchTest, SetOrAndReachThePortsAfter1000Cycles)
{
    joystick_latch_set(2, 0x10);
    run_to(1099);
    EXPECT_EQ(joystick_port_state[2], 0);
    run_to(1100);
    EXPECT_EQ(joystick_port_state[2], 0x10);

    joystick_latch_or(1, 0x05);
    joystick_latch_or(1, 0x08);
    run_to(2099);
    EXPECT_EQ(joystick_port_state[1], 0);
    run_to(2100);
    EXPECT_EQ(joystick_port_state[1], 0x0d);

    joystick_latch_and(1, 0x0c);
    run_to(3100);
    EXPECT_EQ(joystick_port_state[1], 0x0c);
    EXPECT_EQ(joystick_port_state[2], 0x10);
    EXPECT_EQ(queue.count, 0u);
}

TEST_F(JoystickLatchTest, ClearArmsNoCopyOfItsOwn)
{
    joystick_latch_set(1, 0x1f);
    run_to(1100);
    ASSERT_EQ(joystick_port_state[1], 0x1f);

    joystick_latch_clear(1);
    EXPECT_EQ(joystick_latched[1], 0);
    run_to(3000);
    EXPECT_EQ(joystick_port_state[1], 0x1f) << "the clear waits for the next change";

    joystick_latch_or(2, 0x02);
    run_to(4000);
    EXPECT_EQ(joystick_port_state[1], 0);
    EXPECT_EQ(joystick_port_state[2], 0x02);
}

TEST_F(JoystickLatchTest, PortsOutsideTheLatchAreIgnored)
{
    joystick_latch_set(3, 0xff);
    joystick_latch_or(-1, 0xff);
    joystick_latch_and(INT_MAX, 0);
    joystick_latch_clear(INT_MIN);
    EXPECT_EQ(queue.count, 0u);
    for (int port = 0; port < 3; port++)
        EXPECT_EQ(joystick_latched[port], 0);
}

} // namespace
