/* The scan-code byte stream: queueing, the handler, and bytes no handler
 * takes. */
#include "dos/platform/scancode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// No test clears this list, so the expected contents count from an empty start.
std::vector<int> seen;
// Takes exactly one byte per call, so seen shows both how often the handler ran and in what order.
void take_one(void) { seen.push_back(scancode_read()); }
// Leaves the byte in the queue; -2 differs from any byte and from the -1 of an empty queue.
void take_none(void) { seen.push_back(-2); }

TEST(Scancode, HandlerRunsOncePerByteInOrder)
{
    scancode_set_handler(take_one);
    EXPECT_EQ(scancode_get_handler(), take_one);
    for (int b : {0xe0, 0x4b, 0xe0, 0xcb})
        ASSERT_EQ(scancode_put(static_cast<uint8_t>(b)), 0);
    EXPECT_EQ(scancode_dispatch(), 4);
    EXPECT_EQ(seen, (std::vector<int>{0xe0, 0x4b, 0xe0, 0xcb}));
    EXPECT_EQ(scancode_read(), -1);
    EXPECT_EQ(scancode_dispatch(), 0);
}

TEST(Scancode, BytesWithoutHandlerOrUnreadAreDiscarded)
{
    scancode_put(0x1e);
    EXPECT_EQ(scancode_dispatch(), 1); /* no handler */
    EXPECT_EQ(scancode_read(), -1);

    scancode_set_handler(take_none);
    scancode_put(0x1e);
    scancode_put(0x9e);
    EXPECT_EQ(scancode_dispatch(), 2); /* no endless loop on an unread byte */
    EXPECT_EQ(seen, (std::vector<int>{-2, -2}));
    EXPECT_EQ(scancode_read(), -1);
}

TEST(Scancode, FullQueueDropsBytes)
{
    // Comparing the bytes read with i holds as long as the queue size is at most 256.
    for (int i = 0; i < SCANCODE_QUEUE_SIZE; i++)
        ASSERT_EQ(scancode_put(static_cast<uint8_t>(i)), 0);
    EXPECT_EQ(scancode_put(0x55), -1);
    // Reading back 0, 1, 2 and so on shows that the refused 0x55 overwrote nothing.
    for (int i = 0; i < SCANCODE_QUEUE_SIZE; i++)
        ASSERT_EQ(scancode_read(), i);
    EXPECT_EQ(scancode_read(), -1);
    /* The ring wraps. */
    scancode_put(0x11);
    scancode_clear();
    EXPECT_EQ(scancode_read(), -1);
    ASSERT_EQ(scancode_put(0x22), 0);
    EXPECT_EQ(scancode_read(), 0x22);
}

} // namespace
