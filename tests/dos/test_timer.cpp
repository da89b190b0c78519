/* The host timer and the unpaced timer.  Nothing here measures time: the
 * host timer is only required to call its callback, to change its period in
 * place, to stop calling once removed, and to end a wait once it called. */
#include "dos/platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> calls{ 0 };

void count(void) { calls++; }

bool wait_for_calls(int n)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls.load() < n)
        if (std::chrono::steady_clock::now() > give_up)
            return false;
    return true;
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
 * waits in a row always have a call between their ends. */
TEST(HostTimer, WaitEndsOnceTheCallbackHasRun)
{
    const timer_source *t = timer_host_source();
    ASSERT_EQ(t->install_int(count, TIMER_PIT_HZ / 200), 0);
    t->idle();
    int last = calls.load();
    for (int i = 0; i < 10; i++) {
        t->idle();
        const int now = calls.load();
        EXPECT_GT(now, last) << "wait " << i << " ended without a call";
        last = now;
    }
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
