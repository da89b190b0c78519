/* The alarm scheduler: each emulated CPU owns one alarm_queue holding the
 * timed events of the chips it clocks.  Time is the CPU's unsigned 32-bit
 * cycle counter.  A chip sets its alarms up once, arms them for absolute
 * clock values and disarms them; the CPU loop calls alarm_queue_dispatch
 * before every instruction.  A callback receives how many cycles late it runs
 * and must re-arm its alarm for a later clock or cancel it, otherwise it is
 * called again at once.
 *
 * The record is called "alarm" like the POSIX alarm() function of <unistd.h>;
 * a file that includes both has to write "struct alarm" for the type, which is
 * why this header does so throughout. */
#ifndef MERO_CORE_ALARM_H
#define MERO_CORE_ALARM_H

#include <cstdint>

constexpr int ALARM_MAX_PENDING = 256;
constexpr uint32_t ALARM_NO_CLOCK = 0xFFFFFFFFu; /* next_clock with nothing pending */

/* offset: CPU clock minus the alarm's clock, never negative. */
typedef void (*alarm_callback_t)(int32_t offset, void *context);

struct alarm_queue;

/* One timed event; lives inside its chip's state and is never freed. */
struct alarm {
    char *name;
    struct alarm_queue *queue;
    alarm_callback_t callback;
    void *context;
    int pending_index; /* slot in queue->pending, -1 when not pending */
    struct alarm *next;
    struct alarm *previous;
};

struct alarm_pending_entry {
    struct alarm *alarm;
    uint32_t clock;
};

/* The scheduler of one CPU; the record is allocated by the CPU's set-up.
 * pending[0 .. count-1] is unordered; next_clock is the smallest of their
 * clocks and next_index its slot. */
struct alarm_queue {
    char *name;
    struct alarm *alarms; /* every alarm set up on this queue */
    struct alarm_pending_entry pending[ALARM_MAX_PENDING];
    uint32_t count;
    uint32_t next_clock; /* ALARM_NO_CLOCK when nothing is pending */
    int next_index;      /* -1 when nothing is pending */
};

void alarm_queue_init(struct alarm_queue *queue, const char *name);
void alarm_setup(struct alarm *alarm, struct alarm_queue *queue, const char *name, alarm_callback_t callback,
                 void *context);
void alarm_set(struct alarm *alarm, uint32_t clock);
void alarm_cancel(struct alarm *alarm);
/* direction > 0 adds amount to every pending clock, < 0 subtracts it, 0 does
 * nothing. */
void alarm_queue_shift_clocks(struct alarm_queue *queue, uint32_t amount, int direction);

/* Runs the due alarms; use alarm_queue_dispatch, which tests first. */
void alarm_queue_run_due(struct alarm_queue *queue, uint32_t *clock);

/* Runs every alarm whose clock *clock has reached.  clock is the CPU's clock
 * variable itself, since callbacks may advance it.  The common case, nothing
 * due, is one comparison. */
inline void alarm_queue_dispatch(struct alarm_queue *queue, uint32_t *clock)
{
    if (*clock < queue->next_clock)
        return;
    alarm_queue_run_due(queue, clock);
}

#endif
