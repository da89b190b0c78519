/* The audio stream over the graphics library.  The library's stream takes
 * unsigned samples; 16-bit signed blocks are turned over on the way in. */
#include "dos/platform/audiostream.h"

#include <cstring>
#include <mutex>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "dos/platform/allegro.h"

namespace {

std::mutex stream_mutex; /* guards everything below */
/* 0 not tried, 1 a digital driver is installed, -1 none. */
int sound_state = 0;
AUDIOSTREAM *stream = nullptr;
int stream_bits = 0;
int stream_frames = 0;

/* Called with the mutex held. */
void close_locked(void)
{
    if (stream != nullptr)
        stop_audio_stream(stream);
    stream = nullptr;
}

} // namespace

int audiostream_open(int rate, int bits, int frames)
{
    std::lock_guard<std::mutex> lock(stream_mutex);
    close_locked();
    if ((bits != 8 && bits != 16) || frames <= 0 || rate <= 0)
        return -1;
    /* Someone else starts the library (the window); without it there is no
     * sound output. */
    if (!allegro_layer_active())
        return -1;
    if (sound_state == 0) {
        if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0 && digi_card != DIGI_NONE)
            sound_state = 1;
        else
            sound_state = -1;
    }
    if (sound_state < 0)
        return -1;
    stream = play_audio_stream(frames, bits, 0, rate, 255, 128);
    if (stream == nullptr)
        return -1;
    stream_bits = bits;
    stream_frames = frames;
    return 0;
}

int audiostream_is_open(void)
{
    std::lock_guard<std::mutex> lock(stream_mutex);
    return stream != nullptr;
}

int audiostream_put(const uint8_t *block)
{
    std::lock_guard<std::mutex> lock(stream_mutex);
    if (stream == nullptr)
        return -1;
    void *target = get_audio_stream_buffer(stream);
    if (target == nullptr)
        return 0;
    if (stream_bits == 8) {
        std::memcpy(target, block, static_cast<size_t>(stream_frames));
    } else {
        uint16_t *out = static_cast<uint16_t *>(target);
        for (int i = 0; i < stream_frames; i++) {
            const uint16_t v = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
            out[i] = static_cast<uint16_t>(v ^ 0x8000);
        }
    }
    free_audio_stream_buffer(stream);
    return 1;
}

void audiostream_close(void)
{
    std::lock_guard<std::mutex> lock(stream_mutex);
    close_locked();
}
