/* "sb": the Sound Blaster.  The sound core writes whole fragments into a
 * ring; the card's interrupt takes one fragment per DMA half-buffer out of
 * it, or repeats the last sample sent when the ring has run dry. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "dos/platform/timer.h"
#include "dos/sb.h"
#include "sound/sound.h"
#include "sound/sounddev.h"

namespace {

constexpr int RING_BYTES = 131072;

uint8_t ring[RING_BYTES];
std::atomic<int> ring_size{0}; /* bytes: fragment bytes x fragment count */
std::atomic<int> fragment_bytes{0}; /* one DMA half-buffer */
std::atomic<int> ring_used{0};
int write_pos = 0;
int read_pos = 0;
int sixteen_bit = 0;
int ring_rate = 0;
int16_t last_sample16 = 0;
uint8_t last_sample8 = 0x80;
int card_detected = 0;

int bytes_per_sample(void) { return sixteen_bit ? 2 : 1; }

/* Runs from the card's interrupt: the only reader of the ring. */
void sb_fill_half(uint8_t *half)
{
    if (fragment_bytes == 0)
        return;
    if (ring_used.load() < fragment_bytes) {
        if (sixteen_bit) {
            const uint16_t v = static_cast<uint16_t>(last_sample16);
            for (int i = 0; i + 1 < fragment_bytes; i += 2) {
                half[i] = static_cast<uint8_t>(v & 0xff);
                half[i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            std::memset(half, last_sample8, static_cast<size_t>(fragment_bytes));
        }
        return;
    }
    std::memcpy(half, ring + read_pos, static_cast<size_t>(fragment_bytes));
    if (sixteen_bit)
        last_sample16 = static_cast<int16_t>(half[fragment_bytes - 2] | (half[fragment_bytes - 1] << 8));
    else
        last_sample8 = half[fragment_bytes - 1];
    ring_used.fetch_sub(fragment_bytes);
    read_pos += fragment_bytes;
    if (read_pos >= ring_size)
        read_pos = 0;
}

int sb_device_init(const char *, int *speed, int *fragsize, int *fragnr, int *channels)
{
    *channels = 1;
    if (!card_detected) {
        int is16 = 0;
        if (!sb_detect(&is16))
            return -1;
        sixteen_bit = is16;
        card_detected = 1;
    }
    int bytes = *fragsize * bytes_per_sample();
    /* Until the ring is set up the interrupt finds nothing to take. */
    timer_interrupts_disable();
    ring_size = 0;
    fragment_bytes = 0;
    timer_interrupts_enable();
    if (!sb_start(speed, &bytes, sb_fill_half))
        return -1;
    if (static_cast<long>(bytes) * *fragnr > RING_BYTES) {
        sb_stop();
        return -1;
    }
    sb_set_volume(255);
    *fragsize = bytes / bytes_per_sample();
    timer_interrupts_disable();
    fragment_bytes = bytes;
    ring_size = bytes * *fragnr;
    ring_rate = *speed;
    ring_used.store(0);
    write_pos = 0;
    read_pos = 0;
    last_sample16 = 0;
    last_sample8 = 0x80;
    timer_interrupts_enable();
    return 0;
}

int sb_device_free_space(void) { return (ring_size - ring_used.load()) / bytes_per_sample(); }

/* Waits for room for one fragment; false when the card has not taken any
 * for much longer than the whole ring lasts (the stream is stalled). */
bool sb_wait_for_room(void)
{
    if (ring_used.load() + fragment_bytes <= ring_size)
        return true;
    const double ring_seconds =
        ring_rate > 0 ? static_cast<double>(ring_size) / bytes_per_sample() / ring_rate : 1.0;
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(1.0 + 2.0 * ring_seconds));
    while (ring_used.load() + fragment_bytes > ring_size) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int sb_device_write(int16_t *pbuf, int nr)
{
    if (ring_size == 0)
        return -1;
    if (nr == 0)
        return 0;
    const int per_fragment = fragment_bytes / bytes_per_sample();
    while (nr >= per_fragment) {
        if (!sb_wait_for_room())
            return -1;
        timer_interrupts_disable();
        uint8_t *dst = ring + write_pos;
        if (sixteen_bit) {
            for (int i = 0; i < per_fragment; i++) {
                const uint16_t v = static_cast<uint16_t>(pbuf[i]);
                dst[2 * i] = static_cast<uint8_t>(v & 0xff);
                dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            for (int i = 0; i < per_fragment; i++)
                dst[i] = static_cast<uint8_t>((static_cast<uint16_t>(pbuf[i]) >> 8) ^ 0x80);
        }
        ring_used.fetch_add(fragment_bytes);
        timer_interrupts_enable();
        write_pos += fragment_bytes;
        if (write_pos >= ring_size)
            write_pos = 0;
        pbuf += per_fragment;
        nr -= per_fragment;
    }
    if (nr > 0)
        log_err(LOG_PLAIN, "%s: Argh, we have a problem!  total = %d\n", "sb_write", nr * bytes_per_sample());
    return 0;
}

void sb_device_close(void)
{
    sb_stop();
    ring_size = 0;
    ring_used.store(0);
    write_pos = 0;
    read_pos = 0;
    fragment_bytes = 0;
}

sound_device sb_device = {"sb", sb_device_init, sb_device_write, nullptr, nullptr, sb_device_free_space,
                          sb_device_close, nullptr, nullptr, 1};

} // namespace

int sound_init_sb_device(void) { return sound_add_device(&sb_device); }
