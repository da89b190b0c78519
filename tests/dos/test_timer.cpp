/* The host timer and the unpaced timer.  Nothing here asserts a speed: the
 * host timer is only required to call its callback, to change its period in
 * place, to stop calling once removed, and to end a wait once it called. */
#include "dos/platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/testutil.h"

namespace {

std::atomic<int> calls{ 0 };

void count(void) { calls++; }

bool wait_for_calls(int n)
{
    return testutil::wait_until([n] { return calls.load() >= n; }, 60);
}

} // namespace

TEST(HostTimer, CallsTheCallbackUntilRemoved)
{
    const timer_source *t = timer_host_source();
    ASSERT_EQ(t->install(), 0);
    ASSERT_EQ(t->install_int(count, TIMER_PIT_HZ / 1000), 0);
    ASSERT_TRUE(wait_for_calls(3));
    /* A second install changes the period of the same callback. */
    ASSERT_EQ(t->install_int(count, TIMER_PIT_HZ / 2000), 0);
    const int before = calls.load();
    ASSERT_TRUE(wait_for_calls(before + 3));
    t->remove_int(count);
    const int after = calls.load();
    std::this_thread::yield();
    EXPECT_EQ(calls.load(), after);
    t->remove_int(count); /* removing twice is harmless */
}

TEST(HostTimer, CallbackRunsWithInterruptsDisabled)
{
    const timer_source *t = timer_host_source();
    /* While the emulation holds the lock, no callback can run. */
    timer_interrupts_disable();
    ASSERT_EQ(t->install_int(count, TIMER_PIT_HZ / 1000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 0);
    timer_interrupts_enable();
    EXPECT_TRUE(wait_for_calls(1));
    t->remove_int(count);
}

/* A wait for the callback sleeps until the timer thread has called it: two
 * waits in a row have a call between their ends.  A wait is bounded (a
 * tenth of a second), so that one for a callback removed meanwhile ends;
 * on a loaded machine the timer thread may not run that soon, and a wait
 * that ended without a call must have lasted its whole bound. */
TEST(HostTimer, WaitEndsOnceTheCallbackHasRun)
{
    const timer_source *t = timer_host_source();
    ASSERT_EQ(t->install_int(count, TIMER_PIT_HZ / 200), 0);
    t->idle();
    int last = calls.load(), with_call = 0;
    for (int i = 0; i < 10; i++) {
        const auto start = std::chrono::steady_clock::now();
        t->idle();
        const auto waited = std::chrono::steady_clock::now() - start;
        const int now = calls.load();
        if (now > last)
            with_call++;
        else
            EXPECT_GE(waited, std::chrono::milliseconds(100)) << "wait " << i << " ended early without a call";
        last = now;
    }
    EXPECT_GT(with_call, 0) << "no wait ended with a call";
    t->remove_int(count);
}

TEST(HostTimer, RefusesABadPeriodAndTellsTheTime)
{
    const timer_source *t = timer_host_source();
    EXPECT_LT(t->install_int(count, 0), 0);
    EXPECT_LT(t->install_int(count, -5), 0);
    EXPECT_LT(t->install_int(nullptr, 100), 0);
    t->remove_int(count);
    const double a = t->now();
    EXPECT_GT(a, 1.0e9); /* seconds since 1970 */
    EXPECT_GE(t->now(), a);
}

TEST(UnpacedTimer, EveryWaitEndsWithOneTick)
{
    const timer_source *t = timer_unpaced_source();
    ASSERT_EQ(t->install(), 0);
    t->idle();
    EXPECT_EQ(calls.load(), 0);
    ASSERT_EQ(t->install_int(count, 23804), 0);
    t->idle();
    t->idle();
    EXPECT_EQ(calls.load(), 2);
    t->remove_int(count);
    t->idle();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_LT(t->install_int(count, 0), 0);
}
