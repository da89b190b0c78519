/* The alarm scheduler.  The pending entries sit unordered in a fixed array;
 * only the slot of the earliest one is kept, so arming and disarming an alarm
 * that is not the next one take constant time, and a scan of at most 256
 * slots happens only when the next alarm moves or goes away. */
#include "core/alarm.h"

#include "core/log.h"
#include "core/misc.h"

void alarm_queue_init(struct alarm_queue *queue, const char *name)
{
    queue->name = stralloc(name);
    queue->alarms = nullptr;
    queue->count = 0;
    queue->next_clock = ALARM_NO_CLOCK;
    queue->next_index = -1;
}

void alarm_setup(struct alarm *alarm, struct alarm_queue *queue, const char *name, alarm_callback_t callback,
                 void *context)
{
    alarm->name = stralloc(name);
    alarm->queue = queue;
    alarm->callback = callback;
    alarm->context = context;
    alarm->pending_index = -1;
    alarm->previous = nullptr;
    alarm->next = queue->alarms;
    if (queue->alarms)
        queue->alarms->previous = alarm;
    queue->alarms = alarm;
}

/* Finds the earliest pending entry.  On equal clocks the later slot wins. */
static void alarm_queue_find_next(struct alarm_queue *queue)
{
    uint32_t best_clock = ALARM_NO_CLOCK;
    int best_index = -1;

    for (uint32_t i = 0; i < queue->count; i++) {
        if (queue->pending[i].clock <= best_clock) {
            best_clock = queue->pending[i].clock;
            best_index = static_cast<int>(i);
        }
    }
    queue->next_clock = best_clock;
    queue->next_index = best_index;
}

void alarm_set(struct alarm *alarm, uint32_t clock)
{
    struct alarm_queue *queue = alarm->queue;
    int index = alarm->pending_index;

    if (index < 0) {
        if (queue->count >= ALARM_MAX_PENDING) {
            log_err(LOG_PLAIN, "alarm_set(): Too many alarms set!");
            return;
        }
        index = static_cast<int>(queue->count++);
        queue->pending[index].alarm = alarm;
        queue->pending[index].clock = clock;
        alarm->pending_index = index;
        /* On a tie the alarm that was next stays next. */
        if (clock < queue->next_clock) {
            queue->next_clock = clock;
            queue->next_index = index;
        }
        return;
    }

    queue->pending[index].clock = clock;
    if (clock < queue->next_clock || index == queue->next_index)
        alarm_queue_find_next(queue);
}

void alarm_cancel(struct alarm *alarm)
{
    struct alarm_queue *queue = alarm->queue;
    int index = alarm->pending_index;

    if (index < 0)
        return;

    if (queue->count == 1) {
        queue->count = 0;
        queue->next_clock = ALARM_NO_CLOCK;
        queue->next_index = -1;
    } else {
        int last = static_cast<int>(--queue->count);
        bool moved_was_next = false;

        if (index != last) {
            queue->pending[index] = queue->pending[last];
            queue->pending[index].alarm->pending_index = index;
            moved_was_next = (queue->next_index == last);
        }
        if (queue->next_index == index)
            alarm_queue_find_next(queue);
        else if (moved_was_next)
            queue->next_index = index;
    }
    alarm->pending_index = -1;
}

void alarm_queue_run_due(struct alarm_queue *queue, uint32_t *clock)
{
    /* next_index is tested too: with nothing pending next_clock is the
     * largest clock value, which a clock can still reach. */
    while (queue->next_index >= 0 && *clock >= queue->next_clock) {
        struct alarm *due = queue->pending[queue->next_index].alarm;
        /* Computed unsigned; the difference is small and fits. */
        int32_t offset = static_cast<int32_t>(*clock - queue->next_clock);
        due->callback(offset, due->context);
    }
}

void alarm_queue_shift_clocks(struct alarm_queue *queue, uint32_t amount, int direction)
{
    if (direction == 0 || queue->count == 0)
        return;

    for (uint32_t i = 0; i < queue->count; i++) {
        if (direction > 0)
            queue->pending[i].clock += amount;
        else
            queue->pending[i].clock -= amount;
    }
    if (direction > 0)
        queue->next_clock += amount;
    else
        queue->next_clock -= amount;
}
