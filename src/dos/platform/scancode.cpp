/* The scan-code byte stream: see scancode.h. */
#include "dos/platform/scancode.h"

#include <atomic>
#include <mutex>

// Passes keyboard bytes through a fixed ring from scancode_put to the installed handler.
// scancode_dispatch calls that handler until the ring is empty, and the handler pulls its byte out
// with scancode_read. Queue and dispatch have separate locks, so a handler can read or queue bytes
// while a dispatch is running.
static std::mutex scancode_queue_lock;    /* the ring below */
static std::mutex scancode_dispatch_lock; /* one dispatch at a time; handler changes */
static uint8_t scancode_queue[SCANCODE_QUEUE_SIZE];
static int scancode_head;  /* index of the oldest byte */
static int scancode_count; /* bytes queued */
static std::atomic<scancode_handler> scancode_current_handler{nullptr};

int scancode_set_handler(scancode_handler handler)
{
    std::lock_guard<std::mutex> guard(scancode_dispatch_lock);
    scancode_current_handler = handler;
    return 0;
}

scancode_handler scancode_get_handler(void) { return scancode_current_handler.load(); }

int scancode_put(uint8_t byte)
{
    std::lock_guard<std::mutex> guard(scancode_queue_lock);
    if (scancode_count >= SCANCODE_QUEUE_SIZE)
        return -1;
    // With the head at 250 and 10 bytes queued, 260 % 256 puts the byte in slot 4.
    scancode_queue[(scancode_head + scancode_count) % SCANCODE_QUEUE_SIZE] = byte;
    scancode_count++;
    return 0;
}

int scancode_read(void)
{
    std::lock_guard<std::mutex> guard(scancode_queue_lock);
    if (scancode_count == 0)
        return -1;
    int byte = scancode_queue[scancode_head];
    scancode_head = (scancode_head + 1) % SCANCODE_QUEUE_SIZE;
    scancode_count--;
    return byte;
}

static int scancode_queued(void)
{
    std::lock_guard<std::mutex> guard(scancode_queue_lock);
    return scancode_count;
}

void scancode_clear(void)
{
    std::lock_guard<std::mutex> guard(scancode_queue_lock);
    scancode_head = 0;
    scancode_count = 0;
}

// The handler runs with the dispatch lock held, and that lock is not recursive: a handler must not
// call scancode_set_handler or scancode_dispatch.
int scancode_dispatch(void)
{
    std::lock_guard<std::mutex> guard(scancode_dispatch_lock);
    int handled = 0;
    for (int before = scancode_queued(); before > 0; before = scancode_queued()) {
        scancode_handler handler = scancode_current_handler.load();
        if (handler)
            handler();
        /* A handler that did not take its byte would see it again forever. */
        if (scancode_queued() >= before)
            scancode_read();
        handled++;
    }
    return handled;
}
