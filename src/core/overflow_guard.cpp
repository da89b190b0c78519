/* The clock-overflow guard. */
#include "core/overflow_guard.h"

#include "core/misc.h"

void overflow_guard_init(struct overflow_guard *guard, uint32_t *clock, uint32_t limit)
{
    guard->clock = clock;
    guard->base = 0;
    guard->limit = limit;
    guard->callbacks = nullptr;
}

void overflow_guard_set_base(struct overflow_guard *guard, uint32_t base) { guard->base = base; }

void overflow_guard_add_callback(struct overflow_guard *guard, overflow_guard_callback_t callback, void *data)
{
    struct overflow_guard_node *node = static_cast<struct overflow_guard_node *>(xmalloc(sizeof *node));
    node->callback = callback;
    node->data = data;
    node->next = guard->callbacks;
    guard->callbacks = node;
}

uint32_t overflow_guard_check(struct overflow_guard *guard)
{
    if (*guard->clock < guard->limit)
        return 0;

    /* From the limit, not from the clock: an overshooting clock is lowered by
     * the same amount.  With a base the amount is a whole number of frames,
     * so the clock keeps its position within the frame. */
    uint32_t amount = guard->limit - OVERFLOW_GUARD_MARGIN;
    if (guard->base != 0)
        amount = guard->base * (amount / guard->base);

    *guard->clock -= amount;
    for (struct overflow_guard_node *node = guard->callbacks; node; node = node->next)
        node->callback(amount, node->data);
    return amount;
}
