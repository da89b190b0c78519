/* The virtual Sound Blaster behind the PC's ports.  The DSP parses the
 * command bytes the driver writes, the mixer keeps its registers, the two
 * interrupt controllers their masks; a pump thread plays the DMA blocks the
 * DSP was told to play and raises the card's interrupt after each one. */
#include "dos/platform/dsp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dos/platform/audiostream.h"
#include "dos/platform/timer.h"

namespace {

// Port writes change one shared card state under its mutex, and a background thread turns that
// state into played blocks and handler calls. A play command sets the mode and block size and
// starts the thread if none is running; the DMA channel may be programmed before or after it. The
// thread copies a block while locked, plays it unlocked, then counts it only if the session number
// has not changed meanwhile. The handler also runs unlocked, so it can use the ports itself. It is
// reached only when its vector is installed and its line unmasked.
constexpr int DMA_CHANNELS = 8;
constexpr int RECORD_MAX = 65536;
constexpr size_t PLAYED_MAX = 262144;

enum play_mode { PLAY_NONE = 0, PLAY_SINGLE8, PLAY_AUTO8, PLAY_AUTO16 };

// The buffer stays the caller's. pos counts the bytes already played and moves a block at a time,
// once the block has finished.
struct dma_channel {
    uint8_t *buffer = nullptr;
    int bytes = 0;
    int pos = 0;
    bool auto_init = false;
    bool active = false;
};

struct virtual_card {
    std::mutex mutex; /* guards everything below but the handler call */
    dsp_card_config config{1, 0x220, 0x400, 5, 1, 5, 1, 0};

    /* DSP */
    bool in_reset = false;
    std::deque<uint8_t> output;
    // -1 between commands; otherwise the command byte whose arguments are still being collected.
    int command = -1;
    int args_needed = 0;
    // Sized for the largest count dsp_argument_count returns; a command with more arguments needs
    // a larger array.
    uint8_t args[3] = {0, 0, 0};
    int args_have = 0;
    // Status reads still to be answered busy. A negative value means busy for good, since the
    // countdown only runs above zero.
    int busy_left = 0;
    int rate = 22050;
    int highspeed_block = 0;
    play_mode mode = PLAY_NONE;
    int block_bytes = 0;
    unsigned session = 0; /* changes whenever playing stops or restarts */
    std::vector<uint8_t> record;
    std::vector<uint8_t> played;

    /* mixer */
    uint8_t mixer[256] = {};
    int mixer_index = 0;

    /* interrupt controllers */
    uint8_t pic_mask[2] = {0xb8, 0xff};
    int eoi_count = 0;

    dma_channel dma[DMA_CHANNELS];
    dsp_irq_handler vectors[256] = {};
    // Atomic because dsp_remove_irq polls it without the mutex.
    std::atomic<int> in_handler{0};
    long blocks_played = 0;

    /* pump */
    std::thread pump;
    std::condition_variable wake;
    bool pump_stop = false;

    virtual_card()
    {
        // Set once: neither a DSP reset nor dsp_set_config restores these values, so what the
        // driver wrote stays.
        mixer[0x04] = 0x99;
        mixer[0x22] = 0x99;
        mixer[0x0e] = 0x22;
    }
    // Destroying a std::thread that is still joinable terminates the program, so the pump is
    // joined first.
    ~virtual_card() { stop_pump(); }

    void stop_pump()
    {
        if (!pump.joinable())
            return;
        // A thread cannot join itself, so a call made from the handler returns with the pump still
        // running.
        if (pump.get_id() == std::this_thread::get_id())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so that the pump cannot miss it between testing its condition
            // and going to sleep. The lock is dropped before the join because the pump needs it to
            // wake and leave.
            pump_stop = true;
        }
        wake.notify_all();
        pump.join();
        pump_stop = false;
    }

    void run_pump();
};

virtual_card card;

bool on_card(int port) { return card.config.present && port >= card.config.base && port < card.config.base + 0x10; }

// IRQ 5 gives vector 13, IRQ 10 gives 0x72. The pump checks the line with irq_unmasked first,
// which keeps the result inside the vector table.
int card_vector(int irq) { return irq < 8 ? irq + 8 : irq + 0x68; }

bool irq_unmasked(int irq)
{
    if (irq < 0 || irq > 15)
        return false;
    // A set bit masks its line. The starting mask 0xb8 has bit 5 set, so IRQ 5 stays silent until
    // the driver clears it, for example by writing 0x98.
    if (irq < 8)
        return (card.pic_mask[0] & (1 << irq)) == 0;
    return (card.pic_mask[1] & (1 << (irq - 8))) == 0 && (card.pic_mask[0] & 0x04) == 0;
}

/* Called with the mutex held. */
void stop_playing(void)
{
    card.mode = PLAY_NONE;
    // Bumped even when nothing was playing. The pump compares it to learn that the block it holds
    // is no longer wanted.
    card.session++;
}

void start_playing(play_mode mode, int block_bytes)
{
    card.mode = mode;
    card.block_bytes = block_bytes;
    card.session++;
    // The caller holds the mutex and a new pump begins by locking it, so the thread sees the mode
    // and block size complete.
    if (!card.pump.joinable()) {
        card.pump_stop = false;
        try {
            card.pump = std::thread([] { card.run_pump(); });
        } catch (...) {
            // Without a thread nothing would play, so the card reports itself idle.
            card.mode = PLAY_NONE;
        }
    }
    card.wake.notify_all();
}

/* A whole command with its arguments has arrived. */
void dsp_execute(void)
{
    const int v = card.config.version;
    switch (card.command) {
    case 0xe1:
        card.output.push_back(static_cast<uint8_t>(v >> 8));
        card.output.push_back(static_cast<uint8_t>(v & 0xff));
        break;
    case 0x40:
        // The argument is a time constant: 211 gives 1000000 / 45 = 22222 Hz. The divisor runs
        // from 1 to 256, so it cannot be zero.
        card.rate = 1000000 / (256 - card.args[0]);
        break;
    case 0x41:
        if (v >= 0x400)
            card.rate = (card.args[0] << 8) | card.args[1];
        break;
    case 0x14:
        // Lengths are sent as the count less one, low byte first: 0xff, 0x07 means 2048 bytes.
        start_playing(PLAY_SINGLE8, (card.args[0] | (card.args[1] << 8)) + 1);
        break;
    case 0x48:
        // Only stores the length; playing begins with command 0x90, which does nothing until a
        // length has been set.
        if (v >= 0x200)
            card.highspeed_block = (card.args[0] | (card.args[1] << 8)) + 1;
        break;
    case 0x90:
        if (v > 0x200 && card.highspeed_block > 0)
            start_playing(PLAY_AUTO8, card.highspeed_block);
        break;
    case 0xb6:
        // The length counts 16-bit samples, hence the doubling: 0xff, 0x03 in the last two
        // arguments gives 1024 samples, 2048 bytes. The first argument is not looked at.
        if (v >= 0x400)
            start_playing(PLAY_AUTO16, ((card.args[1] | (card.args[2] << 8)) + 1) * 2);
        break;
    // All three end playing for good; it takes a new play command to go on. The block in the
    // pump's hands is then neither counted nor followed by an interrupt.
    case 0xd0:
    case 0xd9:
    case 0xda:
        stop_playing();
        break;
    default:
        break;
    }
}

// Must agree with the arguments dsp_execute reads. A command not listed runs as soon as its own
// byte arrives.
int dsp_argument_count(int command)
{
    switch (command) {
    case 0x40:
        return 1;
    case 0x41:
    case 0x14:
    case 0x48:
        return 2;
    case 0xb6:
        return 3;
    default:
        return 0;
    }
}

void dsp_write_byte(uint8_t value)
{
    // A full log stops growing, but the byte is still carried out.
    if (static_cast<int>(card.record.size()) < RECORD_MAX)
        card.record.push_back(value);
    card.busy_left = card.config.busy_polls;
    if (card.command < 0) {
        card.command = value;
        card.args_needed = dsp_argument_count(value);
        card.args_have = 0;
    } else {
        card.args[card.args_have++] = value;
    }
    // Also true straight after a command byte that takes no arguments.
    if (card.args_have >= card.args_needed) {
        dsp_execute();
        card.command = -1;
    }
}

/* Copies up to max bytes of a log of the card; the count the log holds. */
int copy_bytes(const std::vector<uint8_t> &from, uint8_t *out, int max)
{
    // The result can exceed max: with 10 bytes logged and max 4, 4 are stored and 10 is returned.
    const int n = static_cast<int>(from.size());
    for (int i = 0; i < n && i < max; i++)
        out[i] = from[static_cast<size_t>(i)];
    return n;
}

} // namespace

void virtual_card::run_pump()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex);
    auto deadline = clock::now();
    int stream_rate = 0, stream_bits = 0, stream_frames = 0;
    std::vector<uint8_t> block;
    while (!pump_stop) {
        const bool sixteen = mode == PLAY_AUTO16;
        const int channel = sixteen ? config.dma16 : config.dma8;
        dma_channel *ch = (mode != PLAY_NONE && channel >= 0 && channel < DMA_CHANNELS) ? &dma[channel] : nullptr;
        if (ch == nullptr || !ch->active || ch->buffer == nullptr || ch->pos >= ch->bytes) {
            /* Nothing to play: the DSP waits for its DMA request. */
            if (audiostream_is_open()) {
                // The stream is closed with the mutex released, so port calls on other threads are
                // not held up.
                lock.unlock();
                audiostream_close();
                lock.lock();
                stream_rate = 0;
            }
            // The timeout makes the pump look again even without a notification. Resetting the
            // deadline afterwards keeps idle time from being charged to the next block.
            wake.wait_for(lock, std::chrono::milliseconds(20));
            deadline = clock::now();
            continue;
        }
        const unsigned my_session = session;
        int bytes = block_bytes;
        // A block never runs past the end of the transfer, so the last one may be shorter than the
        // DSP's block length.
        if (bytes > ch->bytes - ch->pos)
            bytes = ch->bytes - ch->pos;
        // Copied under the mutex, so the driver may refill or free the buffer while this block
        // plays.
        block.assign(ch->buffer + ch->pos, ch->buffer + ch->pos + bytes);
        const int bits = sixteen ? 16 : 8;
        const int frames = sixteen ? bytes / 2 : bytes;
        const int play_rate = rate > 0 ? rate : 22050;
        const bool want_audio = config.audio != 0;
        lock.unlock();

        bool streamed = false;
        if (want_audio) {
            // A stream is opened for one rate, width and block length, so a change in any of them
            // reopens it, a short last block included. If opening fails, the block is timed
            // instead and the next one tries again.
            if (!audiostream_is_open() || stream_rate != play_rate || stream_bits != bits || stream_frames != frames) {
                audiostream_close();
                stream_rate = 0;
                if (frames > 0 && audiostream_open(play_rate, bits, frames) == 0) {
                    stream_rate = play_rate;
                    stream_bits = bits;
                    stream_frames = frames;
                }
            }
            if (audiostream_is_open()) {
                /* The stream asks for the next block when it has played the
                 * last one: that is the pace. */
                for (;;) {
                    const int taken = audiostream_put(block.data());
                    if (taken != 0)
                        break;
                    lock.lock();
                    // Without this test a stopped or restarted card would stay stuck offering an
                    // old block to the stream.
                    const bool give_up = pump_stop || session != my_session;
                    if (!give_up)
                        wake.wait_for(lock, std::chrono::milliseconds(2));
                    lock.unlock();
                    if (give_up)
                        break;
                }
                streamed = true;
                deadline = clock::now();
            }
        }
        if (!streamed) {
            /* No sound output: the block's playing time passes. */
            deadline += std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frames) / play_rate));
            // The deadline carries over from block to block, so small delays do not add up: 2048
            // 8-bit frames at 22050 Hz advance it by about 93 ms. When it is over 200 ms behind,
            // it restarts from now instead of rushing through the missed blocks.
            const auto now = clock::now();
            if (deadline < now - std::chrono::milliseconds(200))
                deadline = now;
        }

        lock.lock();
        if (!streamed) {
            wake.wait_until(lock, deadline, [&] { return pump_stop || session != my_session; });
        }
        if (pump_stop)
            break;
        // Playing was stopped or restarted, or a buffer freed, while the mutex was released; the
        // channel is left as it is and no interrupt follows.
        if (session != my_session)
            continue;
        ch->pos += bytes;
        if (ch->pos >= ch->bytes) {
            // With a 4096-byte auto-initialising buffer and 2048-byte blocks, this wraps after
            // every second block.
            if (ch->auto_init)
                ch->pos = 0;
            else
                ch->active = false;
        }
        blocks_played++;
        // A block that does not fit is left out whole, never cut.
        if (card.played.size() + block.size() <= PLAYED_MAX)
            card.played.insert(card.played.end(), block.begin(), block.end());
        // Done before the handler runs, so the handler finds the DSP idle and can start the next
        // block itself.
        if (mode == PLAY_SINGLE8)
            stop_playing();
        dsp_irq_handler handler = nullptr;
        if (irq_unmasked(config.irq))
            handler = vectors[card_vector(config.irq)];
        if (handler == nullptr)
            continue;
        // Counted before the mutex is released. dsp_remove_irq clears the vector under the same
        // mutex, so it either sees this call in progress or has prevented it.
        in_handler.fetch_add(1);
        // The mutex is not recursive, so a handler that touches a port would lock up if it were
        // still held.
        lock.unlock();
        timer_interrupts_disable();
        handler();
        timer_interrupts_enable();
        in_handler.fetch_sub(1);
        lock.lock();
    }
    lock.unlock();
    audiostream_close();
}

void dsp_outportb(int port, uint8_t value)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    switch (port) {
    case 0x20:
    case 0xa0:
        // Commands to both controllers share one count; other values are ignored.
        if (value == 0x20)
            card.eoi_count++;
        return;
    case 0x21:
        card.pic_mask[0] = value;
        return;
    case 0xa1:
        card.pic_mask[1] = value;
        return;
    default:
        break;
    }
    // The controller ports above answer even when no card is present.
    if (!on_card(port))
        return;
    switch (port - card.config.base) {
    case 0x4:
        if (card.config.version >= 0x300)
            card.mixer_index = value;
        break;
    case 0x5:
        // The index comes from a byte, so it stays within the 256 registers.
        if (card.config.version >= 0x300)
            card.mixer[card.mixer_index] = value;
        break;
    case 0x6:
        // Reset takes two writes: 1 drops pending output and any half-sent command, then 0 queues
        // the ready byte 0xaa. A 0 without an earlier 1 does nothing. Rate and stored block length
        // survive.
        if (value & 1) {
            card.in_reset = true;
            card.output.clear();
            card.command = -1;
            stop_playing();
        } else if (card.in_reset) {
            card.in_reset = false;
            card.output.push_back(0xaa);
        }
        break;
    case 0xc:
        dsp_write_byte(value);
        break;
    default:
        break;
    }
}

uint8_t dsp_inportb(int port)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    switch (port) {
    case 0x21:
        return card.pic_mask[0];
    case 0xa1:
        return card.pic_mask[1];
    default:
        break;
    }
    if (!on_card(port))
        return 0xff;
    switch (port - card.config.base) {
    case 0x5:
        return card.config.version >= 0x300 ? card.mixer[card.mixer_index] : 0xff;
    case 0xa:
        // Each read removes a byte, so the driver should ask port 0xe first: an empty queue reads
        // 0xff, which could also be data.
        if (card.output.empty())
            return 0xff;
        {
            const uint8_t b = card.output.front();
            card.output.pop_front();
            return b;
        }
    case 0xc:
        if (card.busy_left < 0)
            return 0xff;
        // The top bit set means busy. With busy_polls at 2, two reads give 0xff and the third
        // 0x7f.
        if (card.busy_left > 0) {
            card.busy_left--;
            return 0xff;
        }
        return 0x7f;
    case 0xe:
        // Here the top bit has the opposite sense: set means a byte is waiting.
        return card.output.empty() ? 0x7f : 0xff;
    default:
        return 0xff;
    }
}

uint8_t *dsp_dma_allocate(int bytes)
{
    if (bytes <= 0 || bytes > 0x20000)
        return nullptr;
    return static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes), 1));
}

void dsp_dma_free(uint8_t *buffer)
{
    if (buffer == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(card.mutex);
        for (auto &ch : card.dma) {
            if (ch.buffer == buffer) {
                ch.active = false;
                ch.buffer = nullptr;
            }
        }
        // Makes the pump drop a block it copied from this buffer, without counting it or raising
        // an interrupt.
        card.session++;
    }
    std::free(buffer);
}

void dsp_dma_start(int channel, uint8_t *buffer, int bytes, int auto_init)
{
    if (channel < 0 || channel >= DMA_CHANNELS)
        return;
    std::lock_guard<std::mutex> lock(card.mutex);
    dma_channel &ch = card.dma[channel];
    ch.buffer = buffer;
    ch.bytes = bytes > 0 ? bytes : 0;
    ch.pos = 0;
    ch.auto_init = auto_init != 0;
    // A null or empty transfer leaves the channel idle, and the pump waits.
    ch.active = buffer != nullptr && bytes > 0;
    card.wake.notify_all();
}

void dsp_dma_stop(int channel)
{
    if (channel < 0 || channel >= DMA_CHANNELS)
        return;
    std::lock_guard<std::mutex> lock(card.mutex);
    // The session is left alone, so a block already taken still finishes, counts and raises its
    // interrupt.
    card.dma[channel].active = false;
}

int dsp_dma_todo(int channel)
{
    if (channel < 0 || channel >= DMA_CHANNELS)
        return 0;
    std::lock_guard<std::mutex> lock(card.mutex);
    const dma_channel &ch = card.dma[channel];
    // Falls in steps of a block: 4096 bytes in 2048-byte blocks read 4096, then 2048, never a
    // value between.
    return ch.active ? ch.bytes - ch.pos : 0;
}

int dsp_install_irq(int vector, dsp_irq_handler handler)
{
    if (vector < 0 || vector > 255 || handler == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(card.mutex);
    // A handler in place is not replaced; it must be removed first.
    if (card.vectors[vector] != nullptr)
        return -1;
    card.vectors[vector] = handler;
    return 0;
}

void dsp_remove_irq(int vector)
{
    if (vector < 0 || vector > 255)
        return;
    {
        std::lock_guard<std::mutex> lock(card.mutex);
        card.vectors[vector] = nullptr;
    }
    // The handler is removing itself. Waiting for it to finish here would never end.
    if (card.pump.joinable() && card.pump.get_id() == std::this_thread::get_id())
        return;
    while (card.in_handler.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    /* Nothing is left to interrupt: the pump stops with the handler gone. */
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(card.mutex);
        for (auto h : card.vectors)
            any = any || h != nullptr;
    }
    // Outside the lock, because stop_pump takes the mutex itself. A later play command starts a
    // new pump.
    if (!any)
        card.stop_pump();
}

void dsp_get_config(dsp_card_config *config)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    *config = card.config;
}

void dsp_set_config(const dsp_card_config *config)
{
    // Stopped before locking, since the pump needs the mutex to finish. DMA channels, vectors,
    // masks, mixer registers and logs are kept.
    card.stop_pump();
    std::lock_guard<std::mutex> lock(card.mutex);
    card.config = *config;
    card.output.clear();
    card.command = -1;
    card.busy_left = card.config.busy_polls;
    stop_playing();
}

void dsp_clear_record(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    card.record.clear();
}

int dsp_recorded(uint8_t *out, int max)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return copy_bytes(card.record, out, max);
}

int dsp_mixer_register(int index)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    // Reads the register directly, without moving the index the driver selected.
    return card.mixer[index & 0xff];
}

int dsp_pic_mask(int controller)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return card.pic_mask[controller ? 1 : 0];
}

int dsp_eoi_count(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return card.eoi_count;
}

long dsp_blocks_played(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    // Includes blocks whose interrupt was masked or had no handler.
    return card.blocks_played;
}

int dsp_playing_rate(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return card.rate;
}

int dsp_playing_bits(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    // An idle card also reports 8.
    return card.mode == PLAY_AUTO16 ? 16 : 8;
}

int dsp_playing(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return card.mode != PLAY_NONE;
}

void dsp_clear_played(void)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    card.played.clear();
}

int dsp_played(uint8_t *out, int max)
{
    std::lock_guard<std::mutex> lock(card.mutex);
    return copy_bytes(card.played, out, max);
}
