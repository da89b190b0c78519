/* The clock-overflow guard: when it lowers, by how much, and whom it tells. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/overflow_guard.h"

namespace {

// The guard keeps a pointer to clock, so both live in the fixture and last for the whole test.
class OverflowGuardTest : public ::testing::Test {
protected:
    void SetUp() override { overflow_guard_init(&guard, &clock, OVERFLOW_GUARD_LIMIT); }

    // The callback nodes are heap blocks that the test has to free. next is read before its node
    // is released; the listeners themselves are locals of the tests and are not touched here.
    void TearDown() override
    {
        struct overflow_guard_node *node = guard.callbacks;
        while (node) {
            struct overflow_guard_node *next = node->next;
            free(node);
            node = next;
        }
    }

    /* Each call records (which, amount, the clock as the callback sees it). */
    struct Call {
        int which;
        uint32_t amount;
        uint32_t clock_seen;
        bool operator==(const Call &) const = default;
    };
    struct Listener {
        OverflowGuardTest *test;
        int which;
    };
    // The guard hands back the data pointer from registration, which leads to the listener and
    // through it to the test. Storing the clock at this moment shows whether it had already been
    // lowered.
    static void record(uint32_t amount, void *data)
    {
        Listener *l = static_cast<Listener *>(data);
        l->test->calls.push_back({l->which, amount, l->test->clock});
    }

    uint32_t clock = 0;
    struct overflow_guard guard;
    std::vector<Call> calls;
};

TEST_F(OverflowGuardTest, InitStoresClockAndLimit)
{
    EXPECT_EQ(OVERFLOW_GUARD_LIMIT, 0xFFEFFFFFu);
    EXPECT_EQ(guard.clock, &clock);
    EXPECT_EQ(guard.limit, 0xFFEFFFFFu);
    EXPECT_EQ(guard.base, 0u);
    EXPECT_EQ(guard.callbacks, nullptr);
}

TEST_F(OverflowGuardTest, BelowLimitIsLeftAlone)
{
    // One below the limit is the highest clock value that is left alone. A result of 0 means that
    // nothing was lowered, and then no callback runs.
    Listener l{this, 1};
    overflow_guard_add_callback(&guard, record, &l);
    clock = OVERFLOW_GUARD_LIMIT - 1;
    EXPECT_EQ(overflow_guard_check(&guard), 0u);
    EXPECT_EQ(clock, OVERFLOW_GUARD_LIMIT - 1);
    EXPECT_TRUE(calls.empty());
}

struct AmountCase {
    uint32_t base;
    uint32_t amount;
};

class OverflowGuardAmount : public OverflowGuardTest, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(OverflowGuardAmount, LowersByRoundedAmountFromTheLimit)
{
    // Without a base the amount is 0xFFE00000, or 4292870144. With a base it is rounded down to a
    // multiple: 19656 * 218399 = 4292850744, which leaves 1067975 of a clock that stood at the
    // limit.
    const AmountCase &c = GetParam();
    overflow_guard_set_base(&guard, c.base);
    Listener l{this, 1};
    overflow_guard_add_callback(&guard, record, &l);

    /* At the limit and past it the amount is the same. */
    for (uint32_t start : {OVERFLOW_GUARD_LIMIT, 0xFFFFFFF0u}) {
        // The listener stays registered across both rounds, so the earlier record has to go before
        // counting again.
        calls.clear();
        clock = start;
        EXPECT_EQ(overflow_guard_check(&guard), c.amount);
        EXPECT_EQ(clock, start - c.amount);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (Call{1, c.amount, start - c.amount})); /* told after lowering */
    }
    // A base of 0 means no rounding and cannot be used as a divisor.
    if (c.base != 0) {
        EXPECT_EQ(c.amount % c.base, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, OverflowGuardAmount,
                         ::testing::Values(AmountCase{19656, 4292850744u}, /* PAL */
                                           AmountCase{17095, 4292862210u}, /* NTSC */
                                           AmountCase{16768, 4292859520u}, /* old NTSC */
                                           AmountCase{0, 4292870144u}));   /* drives */

// A later registration is told earlier, and the callbacks receive the same amount that the check
// returns.
TEST_F(OverflowGuardTest, CallbacksRunNewestFirst)
{
    Listener first{this, 1}, second{this, 2}, third{this, 3};
    overflow_guard_add_callback(&guard, record, &first);
    overflow_guard_add_callback(&guard, record, &second);
    overflow_guard_add_callback(&guard, record, &third);
    clock = OVERFLOW_GUARD_LIMIT;
    uint32_t amount = overflow_guard_check(&guard);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].which, 3);
    EXPECT_EQ(calls[1].which, 2);
    EXPECT_EQ(calls[2].which, 1);
    for (const Call &c : calls)
        EXPECT_EQ(c.amount, amount);

    /* Lowered once, the clock is far below the limit. */
    calls.clear();
    EXPECT_EQ(overflow_guard_check(&guard), 0u);
    EXPECT_TRUE(calls.empty());
}

} // namespace
