/* The host timer that paces the emulation.
 *
 * A timer source installs one periodic callback at a period given in PIT
 * ticks (1193181 Hz), removes it again, tells the time of day and is called
 * on every turn of a wait for the callback, which sleeps until the callback
 * has run: the waiting side never spins.  The callback runs on
 * another thread; what it shares with the emulation is atomic, and the
 * emulation changes it only between timer_interrupts_disable and
 * timer_interrupts_enable, which the callback's thread holds around every
 * call. */
#ifndef MERO_DOS_PLATFORM_TIMER_H
#define MERO_DOS_PLATFORM_TIMER_H

constexpr long TIMER_PIT_HZ = 1193181;

typedef void (*timer_callback)(void);

struct timer_source {
    /* Prepares the timer; 0, or negative on failure. */
    int (*install)(void);
    /* Installs the callback, or changes its period when it is installed;
     * 0, or negative on failure. */
    int (*install_int)(timer_callback callback, long pit_ticks);
    /* Removes the callback; nothing when it is not installed.  Not to be
     * called with interrupts disabled: it waits for a running callback. */
    void (*remove_int)(timer_callback callback);
    /* Time of day in seconds. */
    double (*now)(void);
    /* One turn of a wait for the callback: returns once the callback has
     * run (or at once when it has run since the last turn ended). */
    void (*idle)(void);
};

/* The timer of the host: a thread that calls the callback at its period. */
const timer_source *timer_host_source(void);
/* A timer without real time, for running the machine without a user: every
 * busy wait ends at once with one call of the callback. */
const timer_source *timer_unpaced_source(void);

void timer_interrupts_disable(void);
void timer_interrupts_enable(void);

#endif
