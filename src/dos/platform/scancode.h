/* The PC keyboard's scan-code byte stream, standing in for the keyboard
 * controller's data port and its interrupt.
 *
 * The platform layer turns every host key change into PC set-1 bytes (0xE0
 * before the grey keys, the six-byte Pause sequence) and queues them with
 * scancode_put; scancode_dispatch then runs the installed handler once per
 * byte, and the handler takes its byte with scancode_read.  Without a handler
 * (text mode, where keys are read another way) the bytes are discarded.
 *
 * Threads: scancode_put and scancode_read may be called from any thread;
 * dispatches never overlap each other, and scancode_set_handler waits for a
 * running dispatch, so after it returns the old handler no longer runs. */
#ifndef MERO_DOS_PLATFORM_SCANCODE_H
#define MERO_DOS_PLATFORM_SCANCODE_H

#include <cstdint>

typedef void (*scancode_handler)(void);

constexpr int SCANCODE_QUEUE_SIZE = 256;

/* Installs the handler (null for none); 0. */
int scancode_set_handler(scancode_handler handler);
scancode_handler scancode_get_handler(void);

/* Queues one byte; 0, or -1 when the queue is full (the byte is dropped). */
int scancode_put(uint8_t byte);
/* The oldest queued byte, taken from the queue, or -1 when none is queued. */
int scancode_read(void);
/* Runs the handler once for every queued byte (a byte the handler leaves
 * unread is discarded); returns the number of bytes handled. */
int scancode_dispatch(void);
/* Discards every queued byte. */
void scancode_clear(void);

#endif
