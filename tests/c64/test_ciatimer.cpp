/* The CIA interval timer on its own: the next-state table, control and
 * latch writes, the lazy catch-up against cycle-by-cycle stepping, the next
 * underflow and the alarm it arms. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/ciatimer.h"
#include "core/alarm.h"

namespace {

class CiaTimerTest : public testing::Test {
protected:
    void SetUp() override
    {
        cia_timer_build_table();
        alarm_queue_init(&queue, "Test");
        alarm_setup(&timer_alarm, &queue, "TA", [](int32_t, void *) {}, nullptr);
        cia_timer_init(&timer, "TA", 1000, &timer_alarm);
    }

    /* The names are the records' own copies. */
    void TearDown() override
    {
        free(timer_alarm.name);
        free(queue.name);
    }

    /* A running timer as a control write at clock 1000 leaves it. */
    void start(uint16_t latch, uint16_t cnt, uint8_t control = 0x01, int counts_underflows = 0)
    {
        timer.latch = latch;
        timer.cnt = cnt;
        timer.clk = 1000;
        timer.state = 0;
        cia_timer_set_control(&timer, control, counts_underflows);
    }

    alarm_queue queue;
    struct alarm timer_alarm;
    cia_timer timer = {};
};

/* The state one cycle later, for a state that is not idle (an idle timer
 * is not stepped) and a counter far from 0. */
uint16_t next_state(uint16_t state)
{
    cia_timer t = {};
    t.state = state;
    t.cnt = 0x1000; /* no underflow, no reload */
    t.latch = 0x1000;
    t.clk = 0;
    cia_timer_build_table();
    cia_timer_update(&t, 1);
    return t.state;
}

} // namespace

TEST(CiaTimerTable, NextStates)
{
    struct {
        uint16_t state, next;
    } cases[] = {
        {0x0021, 0x0023}, /* started: cnt2 one cycle later */
        {0x0023, 0x0063}, /* then cnt3 */
        {0x0063, 0x0863}, /* then cnt: steady counting */
        {0x0863, 0x0863},
        {0x0e23, 0x0063}, /* after an underflow with reload */
        {0x0030, 0x00a0}, /* force load: load1 ... */
        {0x00a0, 0x0220}, /* ... then load */
        {0x0028, 0x0128}, /* one-shot pipeline */
        {0x0128, 0x1128},
        {0x0005, 0x0041}, /* a step while started */
        {0x0406, 0x0040}, /* step and out last one cycle; stopped, cnt2 drains */
        {0x1f28, 0x1128},
        {0x2021, 0x0023}, /* bit 13 is not carried */
    };
    for (auto c : cases)
        EXPECT_EQ(next_state(c.state), c.next) << std::hex << "state " << c.state;
}

TEST(CiaTimerControl, ControlBitsReplaceTheCopiedStateBits)
{
    struct {
        uint16_t state;
        uint8_t control;
        int counts_underflows;
        uint16_t expected;
    } cases[] = {
        {0x0000, 0x01, 0, 0x0021}, {0x0000, 0x21, 0, 0x0001}, /* CNT pulses: no Phi2 */
        {0x0000, 0x01, 1, 0x0001}, {0x0000, 0x41, 1, 0x0001}, {0x0842, 0x11, 0, 0x0873},
        {0x1fff, 0x00, 0, 0x1fe6}, {0x0863, 0x09, 0, 0x086b}, {0x0000, 0xff, 0, 0x0019},
    };
    for (auto c : cases) {
        cia_timer t = {};
        t.state = c.state;
        cia_timer_set_control(&t, c.control, c.counts_underflows);
        EXPECT_EQ(t.state, c.expected) << std::hex << "state " << c.state << " control " << int(c.control);
    }
}

TEST_F(CiaTimerTest, LatchWrites)
{
    /* stopped: the high byte loads the whole latch */
    timer.latch = 0xffff;
    timer.cnt = 0x1111;
    cia_timer_set_latch_low(&timer, 0x34);
    EXPECT_EQ(timer.latch, 0xff34);
    EXPECT_EQ(timer.cnt, 0x1111);
    cia_timer_set_latch_high(&timer, 0x12);
    EXPECT_EQ(timer.latch, 0x1234);
    EXPECT_EQ(timer.cnt, 0x1234);

    /* running: the counter is left alone */
    timer.state = CIA_TIMER_START | CIA_TIMER_PHI2;
    cia_timer_set_latch_high(&timer, 0x56);
    EXPECT_EQ(timer.latch, 0x5634);
    EXPECT_EQ(timer.cnt, 0x1234);

    /* running with a load in this cycle: both bytes go to the counter */
    timer.state |= CIA_TIMER_LOAD;
    cia_timer_set_latch_low(&timer, 0x78);
    EXPECT_EQ(timer.cnt, 0x1278);
    cia_timer_set_latch_high(&timer, 0x9a);
    EXPECT_EQ(timer.cnt, 0x9a78);
}

TEST_F(CiaTimerTest, ContinuousTimerFirstDecrementsInTheThirdCycle)
{
    start(16, 16);
    std::vector<uint16_t> counts;
    uint32_t underflows = 0;
    for (uint32_t clock = 1001; clock <= 1021; clock++) {
        underflows += cia_timer_update(&timer, clock);
        counts.push_back(timer.cnt);
    }
    /* 1001, 1002: 16; 1003: 15 ... 1017: 1; 1018: underflow, 16; 1019: 16; 1020: 15 */
    std::vector<uint16_t> expected = {16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 16, 16, 15, 14};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(underflows, 1u);
}

TEST_F(CiaTimerTest, LatchZeroUnderflowsEveryCycle)
{
    start(0, 0);
    EXPECT_EQ(cia_timer_update(&timer, 1020), 19u);
    EXPECT_EQ(timer.clk, 1020u);
}

TEST_F(CiaTimerTest, StartingWithCounterZeroUnderflowsWhenCountingBegins)
{
    start(5, 0);
    EXPECT_EQ(cia_timer_next_alarm(&timer), 1002u);
    EXPECT_EQ(cia_timer_update(&timer, 1001), 0u);
    EXPECT_EQ(cia_timer_update(&timer, 1002), 1u);
    EXPECT_EQ(timer.cnt, 5);
}

TEST_F(CiaTimerTest, LatchOneFromAnUnderflowCycleOverAnOddStretch)
{
    timer.state = 0x0e23;
    timer.cnt = 1;
    timer.latch = 1;
    timer.clk = 1000;
    EXPECT_EQ(cia_timer_update(&timer, 1005), 2u);
    EXPECT_EQ(timer.state, 0x0063);
    EXPECT_EQ(timer.cnt, 1);
    EXPECT_EQ(timer.clk, 1005u);
}

namespace {

struct Equivalence {
    uint16_t latch;
    uint8_t control;
    uint32_t cycles;
};

const Equivalence equivalences[] = {
    {0, 0x01, 1000},    {1, 0x01, 999},     {2, 0x01, 1000},    {9, 0x01, 65536 + 3}, /* no whole-period skip */
    {9, 0x01, 65536 + 20}, {255, 0x01, 70000}, {0xffff, 0x01, 200000}, {100, 0x09, 5000}, /* one-shot */
    {100, 0x11, 5000},  /* force load at the start */
    {100, 0x21, 5000},  /* CNT pulses: stands */
};

} // namespace

TEST_F(CiaTimerTest, CatchUpInOneGoEqualsStepping)
{
    for (const Equivalence &e : equivalences) {
        SCOPED_TRACE(testing::Message() << "latch " << e.latch << " control " << int(e.control) << " cycles "
                                        << e.cycles);
        start(e.latch, 50, e.control);
        cia_timer stepped = timer;
        uint32_t n_stepped = 0;
        for (uint32_t clock = 1001; clock <= 1000 + e.cycles; clock++)
            n_stepped += cia_timer_update(&stepped, clock);
        uint32_t n_once = cia_timer_update(&timer, 1000 + e.cycles);
        EXPECT_EQ(n_once, n_stepped);
        EXPECT_EQ(timer.cnt, stepped.cnt);
        EXPECT_EQ(timer.clk, stepped.clk);
        /* with latch 0 the two may differ in the cnt bit only, which no later step reads */
        uint16_t mask = e.latch == 0 ? static_cast<uint16_t>(~CIA_TIMER_CNT) : 0xffff;
        EXPECT_EQ(timer.state & mask, stepped.state & mask);
    }
}

TEST_F(CiaTimerTest, NextAlarmIsTheFirstUnderflowFoundByStepping)
{
    struct {
        uint16_t latch, cnt;
        uint8_t control;
    } cases[] = {{16, 16, 0x01}, {16, 3, 0x01}, {0, 0, 0x01}, {1, 1, 0x01}, {300, 7, 0x11}, {16, 16, 0x09}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "latch " << c.latch << " cnt " << c.cnt << " control " << int(c.control));
        start(c.latch, c.cnt, c.control);
        uint32_t expected = 0;
        cia_timer stepped = timer;
        for (uint32_t clock = 1001; clock < 2000 && !expected; clock++) {
            if (cia_timer_update(&stepped, clock))
                expected = clock;
        }
        EXPECT_EQ(cia_timer_next_alarm(&timer), expected);
        EXPECT_EQ(timer.clk, 1000u); /* nothing changed */
    }
}

TEST_F(CiaTimerTest, OneShotUnderflowsOnceReloadsAndStops)
{
    start(16, 16, 0x09);
    EXPECT_EQ(cia_timer_next_alarm(&timer), 1018u);
    EXPECT_EQ(cia_timer_update(&timer, 1018), 1u);
    EXPECT_EQ(timer.cnt, 16);
    EXPECT_FALSE(timer.state & CIA_TIMER_START);
    EXPECT_EQ(cia_timer_next_alarm(&timer), CIA_TIMER_NO_ALARM);
    EXPECT_EQ(cia_timer_update(&timer, 100000), 0u);
    EXPECT_EQ(timer.cnt, 16);
}

TEST_F(CiaTimerTest, StoppedForceLoadNeverUnderflowsButLoads)
{
    start(0x1234, 0x0042, 0x10);
    EXPECT_EQ(cia_timer_next_alarm(&timer), CIA_TIMER_NO_ALARM);
    cia_timer_update(&timer, 1001);
    EXPECT_EQ(timer.cnt, 0x0042);
    cia_timer_update(&timer, 1002);
    EXPECT_EQ(timer.cnt, 0x1234);
    EXPECT_EQ(cia_timer_update(&timer, 5000), 0u);
    EXPECT_EQ(timer.cnt, 0x1234);
}

TEST_F(CiaTimerTest, StepCountsTwoCyclesLater)
{
    start(2, 2, 0x41, 1);
    EXPECT_EQ(cia_timer_update(&timer, 1100), 0u); /* counts nothing by itself */
    EXPECT_EQ(timer.cnt, 2);
    cia_timer_step(&timer);
    cia_timer_update(&timer, 1101);
    EXPECT_EQ(timer.cnt, 2);
    cia_timer_update(&timer, 1102);
    EXPECT_EQ(timer.cnt, 1);
    cia_timer_update(&timer, 1200);
    EXPECT_EQ(timer.cnt, 1);
}

TEST_F(CiaTimerTest, RearmArmsTheAlarmOrCancelsIt)
{
    start(16, 16);
    cia_timer_rearm(&timer);
    EXPECT_EQ(timer.alarm_clk, 1018u);
    EXPECT_EQ(queue.next_clock, 1018u);

    cia_timer_update(&timer, 1010);
    cia_timer_set_control(&timer, 0x00, 0); /* stopped: at most two more decrements, no underflow */
    cia_timer_rearm(&timer);
    EXPECT_EQ(timer.alarm_clk, CIA_TIMER_NO_ALARM);
    EXPECT_EQ(queue.next_clock, ALARM_NO_CLOCK);
}

TEST_F(CiaTimerTest, ResetClearsEverything)
{
    start(16, 16);
    cia_timer_rearm(&timer);
    cia_timer_reset(&timer, 4000);
    EXPECT_EQ(timer.cnt, 0xffff);
    EXPECT_EQ(timer.latch, 0xffff);
    EXPECT_EQ(timer.state, 0);
    EXPECT_EQ(timer.clk, 4000u);
    EXPECT_EQ(timer.alarm_clk, CIA_TIMER_NO_ALARM);
    EXPECT_EQ(queue.next_clock, ALARM_NO_CLOCK);
}

TEST_F(CiaTimerTest, PrintShowsCounterLatchStateAndAlarm)
{
    start(0x0010, 0x000f);
    timer.state = 0x0e23;
    timer.alarm_clk = 1234;

    fflush(stdout);
    FILE *capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    int saved = dup(1);
    dup2(fileno(capture), 1);
    cia_timer_print(&timer);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    rewind(capture);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, capture))
        text += buffer;
    fclose(capture);
    EXPECT_EQ(text, "TA print: clk=1000, cnt=000f (15), latch=0010 (16)\n"
                    "          state=0e23 = start Phi2 cnt2 cnt load out \n"
                    "          alarm at 1234\n");
}
