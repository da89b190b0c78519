/* Keyboard-buffer feeder: see keybuf.h. */
#include "c64/keybuf.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/cmdline.h"
#include "core/misc.h"

/* The queue: a ring of bytes; keybuf_head indexes the oldest. */
static uint8_t keybuf_queue[KEYBUF_QUEUE_SIZE];
static int keybuf_head;
// Only the head and the count are kept; the next free slot is worked out from them when text is
// added, so the two must change together.
static int keybuf_count;

static int keybuf_buffer_address;
static int keybuf_count_address;
static int keybuf_buffer_size;
static uint32_t keybuf_start_clock;
static int keybuf_enabled;

/* The decoded "-keybuf" text until keybuf_setup feeds it. */
static char *keybuf_pending_text;

// Gives 0 to 15, or -1 for anything else. The cast matters because isxdigit and tolower are
// undefined for negative char values.
static int keybuf_hex_value(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (!isxdigit(u))
        return -1;
    return isdigit(u) ? u - '0' : tolower(u) - 'a' + 10;
}

int keybuf_option_handler(const char *text)
{
    size_t n = strlen(text);
    if (n > KEYBUF_QUEUE_SIZE)
        n = KEYBUF_QUEUE_SIZE;

    // An escape shrinks three characters to one and other characters are copied one for one, so
    // the result never outgrows n; the zeroed extra byte ends the string.
    char *decoded = static_cast<char *>(xcalloc(n + 1, 1));
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        // Both digits must lie within n. "\41" gives 4 * 16 + 1 = 65; a backslash without two
        // hexadecimal digits after it is copied as it stands.
        if (text[i] == '\\' && i + 2 < n) {
            int high = keybuf_hex_value(text[i + 1]);
            int low = keybuf_hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded[out++] = static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded[out++] = text[i];
    }

    free(keybuf_pending_text);
    keybuf_pending_text = decoded;
    return 0;
}

static int keybuf_option(const char *argument, intptr_t) { return keybuf_option_handler(argument); }

static const cmdline_entry keybuf_options[] = {
    {"-keybuf", CMDLINE_CALL_FUNCTION, 1, keybuf_option, 0, nullptr, 0, "<string>",
     "Put the specified string into the keyboard buffer"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int keybuf_add_options(void) { return cmdline_add_table(keybuf_options); }

void keybuf_setup(int buffer_address, int count_address, int size, unsigned long start_clock)
{
    keybuf_buffer_address = buffer_address;
    keybuf_count_address = count_address;
    keybuf_buffer_size = size;
    keybuf_start_clock = static_cast<uint32_t>(start_clock);
    keybuf_enabled = start_clock != 0;

    // This comes after the fields are set because keybuf_feed checks keybuf_enabled. The text is
    // dropped afterwards even if the feed refused it.
    if (keybuf_pending_text) {
        keybuf_feed(keybuf_pending_text);
        free(keybuf_pending_text);
        keybuf_pending_text = nullptr;
    }
}

int keybuf_feed(const char *text)
{
    size_t len = strlen(text);
    if (!keybuf_enabled || len > static_cast<size_t>(KEYBUF_QUEUE_SIZE - keybuf_count))
        return -1;

    // With the head at 16380 and 10 bytes queued, the tail is 16390 % 16384 = 6.
    int tail = (keybuf_head + keybuf_count) % KEYBUF_QUEUE_SIZE;
    for (size_t i = 0; i < len; i++) {
        keybuf_queue[tail] = static_cast<uint8_t>(text[i]);
        tail = (tail + 1) % KEYBUF_QUEUE_SIZE;
    }
    keybuf_count += static_cast<int>(len);

    keybuf_flush();
    return 0;
}

void keybuf_flush(void)
{
    // A nonzero count byte means the Kernal still has keys to take, and copying now would
    // overwrite them.
    if (!keybuf_enabled || keybuf_count == 0 || keybuf_buffer_size <= 0 || maincpu_clock < keybuf_start_clock ||
        mem_read(static_cast<uint16_t>(keybuf_count_address)) != 0)
        return;

    // With 25 bytes queued and a buffer of 10, successive batches hold 10, 10 and 5 bytes.
    int n = keybuf_count < keybuf_buffer_size ? keybuf_count : keybuf_buffer_size;
    for (int i = 0; i < n; i++) {
        mem_store(static_cast<uint16_t>(keybuf_buffer_address + i), keybuf_queue[keybuf_head]);
        keybuf_head = (keybuf_head + 1) % KEYBUF_QUEUE_SIZE;
    }
    // The count is set once the characters are in place, and it holds back the next batch until it
    // is 0 again.
    mem_store(static_cast<uint16_t>(keybuf_count_address), static_cast<uint8_t>(n));
    keybuf_count -= n;
}

int keybuf_is_empty(void) { return mem_read(static_cast<uint16_t>(keybuf_count_address)) == 0 ? 1 : 0; }
