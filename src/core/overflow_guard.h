/* The clock-overflow guard: CPU clocks are unsigned 32-bit cycle counts that
 * would wrap after about 73 minutes of emulated time.  Once per frame the
 * guard compares its clock with the limit; when the clock has reached it the
 * clock is lowered by a large fixed amount and every module that keeps clock
 * values of that CPU is told the amount, so that it lowers its own. */
#ifndef MERO_CORE_OVERFLOW_GUARD_H
#define MERO_CORE_OVERFLOW_GUARD_H

#include <cstdint>

/* The limit used by the main CPU and the drive CPUs. */
constexpr uint32_t OVERFLOW_GUARD_LIMIT = 0xFFEFFFFFu;
/* The amount is the limit minus this margin (then rounded down to the base);
 * the limit must be larger than the margin. */
constexpr uint32_t OVERFLOW_GUARD_MARGIN = 0xFFFFFu;

typedef void (*overflow_guard_callback_t)(uint32_t amount, void *data);

struct overflow_guard_node {
    overflow_guard_callback_t callback;
    void *data;
    struct overflow_guard_node *next;
};

struct overflow_guard {
    uint32_t *clock; /* the clock watched */
    uint32_t base;   /* the amount is a multiple of this; 0: no rounding */
    uint32_t limit;  /* clock value at which the clock is lowered */
    struct overflow_guard_node *callbacks; /* newest registration first */
};

void overflow_guard_init(struct overflow_guard *guard, uint32_t *clock, uint32_t limit);
void overflow_guard_set_base(struct overflow_guard *guard, uint32_t base);
/* The node is allocated here and kept until exit. */
void overflow_guard_add_callback(struct overflow_guard *guard, overflow_guard_callback_t callback, void *data);
/* Lowers the clock when it has reached the limit and tells every callback,
 * the newest first.  Returns the amount, or 0 when the clock was left alone. */
uint32_t overflow_guard_check(struct overflow_guard *guard);

#endif
