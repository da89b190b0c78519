/* The host timer: one thread per installed callback, woken at absolute
 * deadlines so that the period does not drift. */
#include "dos/platform/timer.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex timer_interrupt_mutex;

/* What a wait for the callback sleeps on: the timer thread counts every
 * call and wakes the waiting side. */
std::mutex tick_mutex;
std::condition_variable tick_signal;
unsigned long tick_generation;
/* The count the waiting side saw when its last wait ended. */
unsigned long tick_generation_seen;

void tick_happened(void)
{
    {
        std::lock_guard<std::mutex> lock(tick_mutex);
        tick_generation++;
    }
    tick_signal.notify_all();
}

struct timer_thread {
    std::thread thread;
    std::mutex mutex; /* guards everything below */
    std::condition_variable wake;
    timer_callback callback = nullptr;
    std::chrono::steady_clock::duration period{};
    bool period_changed = false;
    bool stop = false;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto deadline = std::chrono::steady_clock::now() + period;
        while (!stop) {
            if (wake.wait_until(lock, deadline, [this] { return stop || period_changed; })) {
                if (stop)
                    break;
                period_changed = false;
                deadline = std::chrono::steady_clock::now() + period;
                continue;
            }
            timer_callback cb = callback;
            deadline += period;
            lock.unlock();
            timer_interrupts_disable();
            cb();
            timer_interrupts_enable();
            tick_happened();
            lock.lock();
        }
    }

    void halt()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
        callback = nullptr;
        stop = false;
        period_changed = false;
    }

    ~timer_thread() { halt(); }
};

timer_thread host_timer;

int host_install(void) { return 0; }

int host_install_int(timer_callback callback, long pit_ticks)
{
    if (callback == nullptr || pit_ticks <= 0)
        return -1;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(pit_ticks) / TIMER_PIT_HZ));
    if (host_timer.thread.joinable() && host_timer.callback != callback)
        host_timer.halt();
    if (host_timer.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(host_timer.mutex);
            host_timer.period = period;
            host_timer.period_changed = true;
        }
        host_timer.wake.notify_all();
        return 0;
    }
    host_timer.callback = callback;
    host_timer.period = period;
    try {
        host_timer.thread = std::thread([] { host_timer.run(); });
    } catch (...) {
        host_timer.callback = nullptr;
        return -1;
    }
    return 0;
}

void host_remove_int(timer_callback callback)
{
    if (host_timer.callback == callback)
        host_timer.halt();
}

double host_now(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

/* Sleeps until the callback has run since the last wait ended, so that a
 * tick between the waiter's test and this call is not slept through.  The
 * limit keeps a wait for a callback that was removed meanwhile short. */
void host_idle(void)
{
    std::unique_lock<std::mutex> lock(tick_mutex);
    tick_signal.wait_for(lock, std::chrono::milliseconds(100),
                         [] { return tick_generation != tick_generation_seen; });
    tick_generation_seen = tick_generation;
}

const timer_source host_source = { host_install, host_install_int, host_remove_int, host_now, host_idle };

timer_callback unpaced_callback = nullptr;

int unpaced_install_int(timer_callback callback, long pit_ticks)
{
    if (callback == nullptr || pit_ticks <= 0)
        return -1;
    unpaced_callback = callback;
    return 0;
}

void unpaced_remove_int(timer_callback callback)
{
    if (unpaced_callback == callback)
        unpaced_callback = nullptr;
}

void unpaced_idle(void)
{
    if (unpaced_callback == nullptr)
        return;
    timer_interrupts_disable();
    unpaced_callback();
    timer_interrupts_enable();
}

const timer_source unpaced_source = { host_install, unpaced_install_int, unpaced_remove_int, host_now, unpaced_idle };

} // namespace

const timer_source *timer_host_source(void) { return &host_source; }
const timer_source *timer_unpaced_source(void) { return &unpaced_source; }

void timer_interrupts_disable(void) { timer_interrupt_mutex.lock(); }
void timer_interrupts_enable(void) { timer_interrupt_mutex.unlock(); }
