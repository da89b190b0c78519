/* The alarm scheduler: ordering and tie rules, the pending limit, cancelling,
 * re-arming inside callbacks, clock shifting. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/alarm.h"
#include "support/testutil.h"

namespace {

/* gtest pulls in <unistd.h>, whose alarm() hides the record's name: the
 * record is written "struct alarm" here. */

class AlarmTest;

/* One alarm with a scripted callback. */
struct Probe {
    struct alarm al;
    int id = 0;
    // Gives the static callback its way back to the fixture: the scheduler hands over one context
    // pointer, and that is the Probe.
    AlarmTest *test = nullptr;
    /* What the callback does after recording its run; the default cancels. */
    std::function<void(Probe &, int32_t)> action;
};

class AlarmTest : public ::testing::Test {
protected:
    void SetUp() override { alarm_queue_init(&queue, "MainCPU"); }

    // The alarm names and the queue name are heap strings released here. The list links sit inside
    // the probes, which are still alive because the fixture's members are destroyed after
    // TearDown.
    void TearDown() override
    {
        for (struct alarm *a = queue.alarms; a; a = a->next)
            free(a->name);
        free(queue.name);
    }

    // Records the run before the action, so an action that reads calls.size() already counts
    // itself: size 1 means the first run of the test. The actions in these tests each end by
    // cancelling or re-arming their own alarm.
    static void callback(int32_t offset, void *context)
    {
        Probe &probe = *static_cast<Probe *>(context);
        probe.test->calls.emplace_back(probe.id, offset);
        if (probe.action)
            probe.action(probe, offset);
        else
            alarm_cancel(&probe.al);
    }

    /* Probes live in a vector sized once, so their addresses stay put. */
    void make_probes(int count)
    {
        // Call this once per test. A second call would destroy probes that queue.alarms still
        // links to, and TearDown walks that list.
        probes = std::vector<Probe>(static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            Probe &p = probes[static_cast<size_t>(i)];
            p.id = i;
            p.test = this;
            // This string dies at the end of each pass, so the alarm has to hold its own copy of
            // the name, the one TearDown frees.
            std::string name = "probe" + std::to_string(i);
            alarm_setup(&p.al, &queue, name.c_str(), callback, &p);
        }
    }

    struct alarm *al(int i) { return &probes[static_cast<size_t>(i)].al; }
    Probe &probe(int i) { return probes[static_cast<size_t>(i)]; }

    // Passes the address of clock, not its value, so a callback that moves the clock is noticed by
    // the dispatch still running.
    void dispatch() { alarm_queue_dispatch(&queue, &clock); }

    /* Every invariant of the queue. */
    void check_consistent()
    {
        // The count is asserted first because the loops below index pending with it. A failed
        // ASSERT leaves just this helper; the calling test carries on unless it checks for
        // failures itself.
        ASSERT_LE(queue.count, static_cast<uint32_t>(ALARM_MAX_PENDING));
        if (queue.count == 0) {
            EXPECT_EQ(queue.next_clock, ALARM_NO_CLOCK);
            EXPECT_EQ(queue.next_index, -1);
        } else {
            ASSERT_GE(queue.next_index, 0);
            ASSERT_LT(static_cast<uint32_t>(queue.next_index), queue.count);
            // next_clock duplicates the clock of the entry at next_index, so an operation that
            // changes one has to update the other.
            EXPECT_EQ(queue.pending[queue.next_index].clock, queue.next_clock);
        }
        for (uint32_t i = 0; i < queue.count; i++) {
            EXPECT_GE(queue.pending[i].clock, queue.next_clock);
            // Entry and alarm point at each other. As each entry's alarm must carry that entry's
            // own index, no alarm can sit in two slots.
            EXPECT_EQ(queue.pending[i].alarm->pending_index, static_cast<int>(i));
        }
        // Counts from the alarms' side as well. The loop above would miss an alarm that still
        // believes it is pending after its entry has gone.
        uint32_t pending = 0;
        for (Probe &p : probes)
            if (p.al.pending_index >= 0)
                pending++;
        EXPECT_EQ(pending, queue.count);
    }

    struct alarm_queue queue;
    std::vector<Probe> probes;
    // Probe id and lateness of each run, in the order the callbacks ran.
    std::vector<std::pair<int, int32_t>> calls;
    uint32_t clock = 0;
};

using Calls = std::vector<std::pair<int, int32_t>>;

TEST_F(AlarmTest, InitAndSetupLinkEveryAlarm)
{
    EXPECT_STREQ(queue.name, "MainCPU");
    EXPECT_EQ(queue.count, 0u);
    // Written as a number, which pins the idle value to the largest uint32_t; check_consistent
    // compares with the named constant instead.
    EXPECT_EQ(queue.next_clock, 0xFFFFFFFFu);
    EXPECT_EQ(queue.next_index, -1);

    make_probes(3);
    /* The newest alarm heads the list. */
    ASSERT_EQ(queue.alarms, al(2));
    EXPECT_EQ(al(2)->previous, nullptr);
    EXPECT_EQ(al(2)->next, al(1));
    EXPECT_EQ(al(1)->previous, al(2));
    EXPECT_EQ(al(1)->next, al(0));
    EXPECT_EQ(al(0)->previous, al(1));
    EXPECT_EQ(al(0)->next, nullptr);
    EXPECT_STREQ(al(1)->name, "probe1");
    EXPECT_EQ(al(1)->queue, &queue);
    // Setup links an alarm without arming it, and -1 is the index of an alarm that is not pending.
    EXPECT_EQ(al(1)->pending_index, -1);
}

TEST_F(AlarmTest, EmptyQueueNeverDispatches)
{
    make_probes(1);
    // The last clock equals the idle value of next_clock, so comparing those two alone would make
    // the empty queue look due.
    for (uint32_t c : {0u, 1000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        clock = c;
        dispatch();
    }
    // The idle value must not be shifted like a real clock: 0xFFFFFFFF less 0xFFE00000 would give
    // 0x1FFFFF, a due time with no alarm behind it.
    alarm_queue_shift_clocks(&queue, 0xFFE00000u, -1);
    EXPECT_EQ(queue.next_clock, 0xFFFFFFFFu);
    clock = 0xFFFFFFFFu;
    dispatch();
    EXPECT_TRUE(calls.empty());
}

TEST_F(AlarmTest, RunsDueAlarmsInClockOrderWithLateness)
{
    make_probes(3);
    alarm_set(al(0), 300);
    alarm_set(al(1), 100);
    alarm_set(al(2), 200);
    EXPECT_EQ(queue.next_clock, 100u);
    EXPECT_EQ(queue.next_index, 1);

    // One cycle before the earliest alarm, so nothing is due yet.
    clock = 99;
    dispatch();
    EXPECT_TRUE(calls.empty());

    clock = 250;
    dispatch();
    // The offset is the current clock less the due clock: 250 - 100 = 150 for probe 1, then 250 -
    // 200 = 50 for probe 2. Probe 0 at 300 stays pending.
    EXPECT_EQ(calls, (Calls{{1, 150}, {2, 50}}));
    EXPECT_EQ(queue.next_clock, 300u);

    // An alarm is due when the clock equals its own, with lateness 0.
    clock = 300;
    dispatch();
    EXPECT_EQ(calls, (Calls{{1, 150}, {2, 50}, {0, 0}}));
    check_consistent();
}

TEST_F(AlarmTest, TieKeepsFormerNextThenScanPicksTheOther)
{
    make_probes(2);
    /* A re-arms itself 10 cycles later once, then cancels. */
    probe(0).action = [this](Probe &p, int32_t) {
        if (calls.size() == 1)
            alarm_set(&p.al, 510);
        else
            alarm_cancel(&p.al);
    };
    alarm_set(al(0), 500);
    alarm_set(al(1), 500);
    // Arming at a clock equal to next_clock does not displace the current next alarm, so slot 0
    // keeps its place.
    EXPECT_EQ(queue.next_index, 0);

    clock = 500;
    dispatch();
    // Probe 0 moves itself to 510 in its run, which forces a scan that finds probe 1 still at 500.
    // Both run in one dispatch, and 510 is left as the next clock.
    EXPECT_EQ(calls, (Calls{{0, 0}, {1, 0}}));
    EXPECT_EQ(queue.next_clock, 510u);

    clock = 512;
    dispatch();
    // The third run is 512 - 510 = 2 cycles late. calls now holds three entries, so the action
    // takes its cancelling branch.
    EXPECT_EQ(calls, (Calls{{0, 0}, {1, 0}, {0, 2}}));
    check_consistent();
}

TEST_F(AlarmTest, FullScanPicksHighestSlotAmongEqualClocks)
{
    make_probes(3);
    alarm_set(al(0), 10);
    alarm_set(al(1), 20);
    alarm_set(al(2), 20);
    /* Moving the next alarm later makes the queue scan: slots 1 and 2 tie. */
    alarm_set(al(0), 100);
    EXPECT_EQ(queue.next_clock, 20u);
    EXPECT_EQ(queue.next_index, 2);

    clock = 20;
    dispatch();
    // Slot 2 runs first and cancels itself; the scan then compares 100 in slot 0 with 20 in slot
    // 1, so probe 1 follows in the same dispatch.
    EXPECT_EQ(calls, (Calls{{2, 0}, {1, 0}}));
    check_consistent();
}

TEST_F(AlarmTest, MovingToEarlierClockMakesItNext)
{
    make_probes(3);
    alarm_set(al(0), 100);
    alarm_set(al(1), 200);
    alarm_set(al(2), 300);
    // Arming a pending alarm again changes its clock in its own slot, so the count stays at 3 and
    // the index at 2.
    alarm_set(al(2), 50);
    EXPECT_EQ(queue.count, 3u);
    EXPECT_EQ(queue.next_clock, 50u);
    EXPECT_EQ(queue.next_index, 2);
    /* Moving a non-next alarm to a later clock changes nothing else. */
    alarm_set(al(1), 400);
    EXPECT_EQ(queue.next_index, 2);
    check_consistent();
}

TEST_F(AlarmTest, Arming257thIsRefusedWithMessage)
{
    testutil::TempDir dir;
    std::string log_name = dir.file("mero.log");
    ASSERT_EQ(testutil::open_log_file(log_name), 0);

    make_probes(ALARM_MAX_PENDING + 1);
    // Armed in order, alarm i takes slot i with clock 1000 + i, which the index checks below rely
    // on.
    for (int i = 0; i < ALARM_MAX_PENDING; i++)
        alarm_set(al(i), 1000u + static_cast<uint32_t>(i));
    EXPECT_EQ(queue.count, 256u);
    EXPECT_EQ(testutil::read_file(log_name).find("Too many"), std::string::npos);

    // Clock 5 would be the earliest of all, so a refused alarm that still touched next_clock or
    // next_index would show up here.
    alarm_set(al(ALARM_MAX_PENDING), 5);
    EXPECT_EQ(al(ALARM_MAX_PENDING)->pending_index, -1);
    EXPECT_EQ(queue.count, 256u);
    EXPECT_EQ(queue.next_clock, 1000u);
    EXPECT_EQ(queue.next_index, 0);
    EXPECT_NE(testutil::read_file(log_name).find("alarm_set(): Too many alarms set!\n"), std::string::npos);

    /* The full queue still moves its alarms. */
    alarm_set(al(100), 7);
    EXPECT_EQ(queue.next_clock, 7u);
    EXPECT_EQ(queue.next_index, 100);
    check_consistent();

    /* After one is cancelled the refused alarm can be armed. */
    alarm_cancel(al(3));
    alarm_set(al(ALARM_MAX_PENDING), 5);
    // Compares with the alarm's own index rather than a fixed slot, since cancelling reshuffles
    // entries. Clock 5 now beats the 7 of alarm 100.
    EXPECT_EQ(queue.next_index, al(ALARM_MAX_PENDING)->pending_index);
    check_consistent();
}

TEST_F(AlarmTest, CancelNotPendingOrOnlyPending)
{
    make_probes(2);
    alarm_set(al(0), 40);
    // Cancelling an alarm that is not pending has to leave the queue alone, whether it was not
    // armed at all, as here, or has already been cancelled, as at the end.
    alarm_cancel(al(1));
    EXPECT_EQ(queue.count, 1u);
    EXPECT_EQ(queue.next_index, 0);
    EXPECT_EQ(queue.next_clock, 40u);

    alarm_cancel(al(0));
    EXPECT_EQ(queue.count, 0u);
    EXPECT_EQ(queue.next_clock, 0xFFFFFFFFu);
    EXPECT_EQ(queue.next_index, -1);
    EXPECT_EQ(al(0)->pending_index, -1);
    alarm_cancel(al(0));
    EXPECT_EQ(queue.count, 0u);
}

TEST_F(AlarmTest, CancelMovesLastEntryAndNextFollows)
{
    make_probes(3);
    alarm_set(al(0), 50);
    alarm_set(al(1), 60);
    alarm_set(al(2), 10); /* next, in the last slot */
    ASSERT_EQ(queue.next_index, 2);

    // The last entry fills the gap, so alarm 2 goes from slot 2 to slot 0. next_index must follow
    // it: the old value 2 would lie outside the two entries left.
    alarm_cancel(al(0));
    EXPECT_EQ(queue.count, 2u);
    EXPECT_EQ(al(2)->pending_index, 0);
    EXPECT_EQ(queue.pending[0].alarm, al(2));
    EXPECT_EQ(queue.next_index, 0);
    EXPECT_EQ(queue.next_clock, 10u);
    check_consistent();
}

TEST_F(AlarmTest, CancelNextScansForTheNewNext)
{
    make_probes(4);
    alarm_set(al(0), 30);
    alarm_set(al(1), 10);
    alarm_set(al(2), 20);
    alarm_set(al(3), 40);
    alarm_cancel(al(1));
    EXPECT_EQ(queue.next_clock, 20u);
    // Looks at the alarm behind next_index because the removal also moves an entry. Of the clocks
    // left, 30, 40 and 20, the smallest belongs to alarm 2.
    EXPECT_EQ(queue.pending[queue.next_index].alarm, al(2));
    check_consistent();
}

TEST_F(AlarmTest, RearmToReachedClockRunsAgainWithNewOffset)
{
    make_probes(1);
    probe(0).action = [this](Probe &p, int32_t) {
        if (calls.size() == 1)
            alarm_set(&p.al, 95);
        else
            alarm_cancel(&p.al);
    };
    alarm_set(al(0), 90);
    clock = 100;
    dispatch();
    // At clock 100 the first run is 100 - 90 = 10 late. The new clock 95 has already been reached,
    // so the same dispatch runs the alarm again, 5 late.
    EXPECT_EQ(calls, (Calls{{0, 10}, {0, 5}}));
}

TEST_F(AlarmTest, CallbacksThatAdvanceTheClockAreSeen)
{
    make_probes(3);
    /* Probe 0 steals 15 cycles, which makes probe 1 due. */
    probe(0).action = [this](Probe &p, int32_t) {
        clock += 15;
        alarm_cancel(&p.al);
    };
    alarm_set(al(0), 10);
    alarm_set(al(1), 20);
    alarm_set(al(2), 30);
    clock = 10;
    dispatch();
    // The first callback takes the clock from 10 to 25, so probe 1 runs 25 - 20 = 5 late, while
    // probe 2 at 30 is still ahead.
    EXPECT_EQ(calls, (Calls{{0, 0}, {1, 5}}));
    EXPECT_EQ(clock, 25u);
    EXPECT_EQ(queue.next_clock, 30u);
}

TEST_F(AlarmTest, CallbackMayCancelOrArmOtherAlarms)
{
    make_probes(3);
    probe(0).action = [this](Probe &p, int32_t) {
        alarm_cancel(&p.al);
        alarm_cancel(al(1));
        alarm_set(al(2), 5);
    };
    alarm_set(al(0), 10);
    alarm_set(al(1), 10);
    clock = 10;
    dispatch();
    // Probe 1 was due at 10 too but is cancelled before its turn. Probe 2 is armed in the past, at
    // 5, and still runs in this dispatch, 10 - 5 = 5 late.
    EXPECT_EQ(calls, (Calls{{0, 0}, {2, 5}}));
    EXPECT_EQ(queue.count, 0u);
}

TEST_F(AlarmTest, ShiftMovesEveryPendingClock)
{
    make_probes(3);
    alarm_set(al(0), 0xFFE00100u);
    alarm_set(al(1), 0xFFE00050u);
    alarm_set(al(2), 0xFFE00200u);
    // Moving all clocks by one distance keeps their order, so the next alarm must stay in this
    // slot through the shifts.
    int next = queue.next_index;

    // The last argument is the direction: 0 changes nothing, -1 subtracts the distance and 1 adds
    // it. So 0xFFE00050 becomes 0x50, and later 0x50 + 0x10 = 0x60.
    alarm_queue_shift_clocks(&queue, 0xFFE00000u, 0);
    EXPECT_EQ(queue.next_clock, 0xFFE00050u);

    alarm_queue_shift_clocks(&queue, 0xFFE00000u, -1);
    EXPECT_EQ(queue.pending[al(0)->pending_index].clock, 0x100u);
    EXPECT_EQ(queue.pending[al(1)->pending_index].clock, 0x50u);
    EXPECT_EQ(queue.pending[al(2)->pending_index].clock, 0x200u);
    EXPECT_EQ(queue.next_clock, 0x50u);
    EXPECT_EQ(queue.next_index, next);

    alarm_queue_shift_clocks(&queue, 0x10u, 1);
    EXPECT_EQ(queue.next_clock, 0x60u);
    EXPECT_EQ(queue.pending[al(2)->pending_index].clock, 0x210u);
    check_consistent();
}

/* Random arming, moving and cancelling keeps every invariant, and dispatching
 * runs the alarms in clock order. */
TEST_F(AlarmTest, RandomOperationsKeepInvariants)
{
    make_probes(300);
    // A fixed seed makes each run repeat the same operations, so a failure can be reproduced.
    uint32_t seed = 12345;
    auto next_random = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Drops the low 8 bits, since the lowest bits of such a generator repeat after very few
        // steps and would spoil the small remainders taken below.
        return seed >> 8;
    };
    for (int step = 0; step < 20000; step++) {
        int which = static_cast<int>(next_random() % 300);
        if (next_random() % 3 == 0)
            alarm_cancel(al(which));
        else
            alarm_set(al(which), next_random() % 64); /* many ties */
        if (step % 97 == 0) {
            check_consistent();
            // Stops at the first broken state; the remaining steps would only report the same
            // damage over and over.
            if (HasFatalFailure() || HasNonfatalFailure())
                return;
        }
    }
    check_consistent();

    /* Each callback cancels itself; the lateness must never increase. */
    uint32_t pending = queue.count;
    std::vector<uint32_t> clocks;
    for (Probe &p : probes)
        p.action = [&clocks, this](Probe &q, int32_t offset) {
            // Works back to the due clock from the lateness: an offset of 4 at clock 64 means the
            // alarm was set for 60.
            clocks.push_back(clock - static_cast<uint32_t>(offset));
            alarm_cancel(&q.al);
        };
    // Clocks were drawn from 0 to 63, so at 64 each pending alarm is due and one dispatch must
    // empty the queue.
    clock = 64;
    dispatch();
    EXPECT_EQ(clocks.size(), pending);
    for (size_t i = 1; i < clocks.size(); i++)
        EXPECT_LE(clocks[i - 1], clocks[i]);
    EXPECT_EQ(queue.count, 0u);
}

} // namespace
