/* "wav": a RIFF WAVE file of 16-bit PCM samples; the two sizes of the
 * header are filled in when the file is closed. */
#include <cstdio>

#include "sound/sound.h"
#include "sound/sounddev.h"

namespace {

// Init writes a 44-byte header with both sizes still open, each write appends samples and counts
// them, and close turns the count into the sizes and seeks back to store them. Until close has
// run, the header does not tell the length.
FILE *wav_file = nullptr;
uint32_t wav_samples = 0; /* 16-bit values written */

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int wav_init(const char *param, int *speed, int *, int *, int *channels)
{
    wav_file = std::fopen(param != nullptr ? param : "merosnd.wav", "wb");
    if (wav_file == nullptr)
        return 1;
    wav_samples = 0;
    const uint32_t ch = static_cast<uint32_t>(*channels);
    const uint32_t rate = static_cast<uint32_t>(*speed);
    uint8_t header[44] = {'R', 'I', 'F', 'F', 'l', 'l', 'l', 'l', 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_le(header + 16, 16, 4);
    put_le(header + 20, 1, 2);
    put_le(header + 22, ch, 2);
    put_le(header + 24, rate, 4);
    // Bytes per second: 44100 frames of one channel give 88200.
    put_le(header + 28, rate * ch * 2, 4);
    put_le(header + 32, ch * 2, 2);
    put_le(header + 34, 16, 2);
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    header[40] = header[41] = header[42] = header[43] = 'l';
    if (std::fwrite(header, 1, sizeof header, wav_file) != sizeof header) {
        std::fclose(wav_file);
        wav_file = nullptr;
        return 1;
    }
    return 0;
}

int wav_write(int16_t *pbuf, int nr)
{
    if (wav_file == nullptr)
        return 1;
    const int written = sounddev_write_le16(wav_file, pbuf, nr);
    // Counted even when the write fell short, so that the sizes stored at close cover the blocks
    // that did get out.
    wav_samples += static_cast<uint32_t>(written);
    return written < nr ? 1 : 0;
}

void wav_close(void)
{
    if (wav_file == nullptr)
        return;
    const uint32_t data_size = wav_samples * 2;
    uint8_t field[4];
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 samples give 2036 here
    // and 2000 below.
    put_le(field, data_size + 36, 4);
    if (std::fseek(wav_file, 4, SEEK_SET) == 0)
        std::fwrite(field, 1, 4, wav_file);
    put_le(field, data_size, 4);
    // Relative to the end of the field just written: 4 + 4 + 32 = 40, the data size.
    if (std::fseek(wav_file, 32, SEEK_CUR) == 0)
        std::fwrite(field, 1, 4, wav_file);
    std::fclose(wav_file);
    wav_file = nullptr;
}

sound_device wav_device = {"wav", wav_init, wav_write, nullptr, nullptr, nullptr, wav_close, nullptr, nullptr, 0};

} // namespace

int sound_init_wav_device(void) { return sound_add_device(&wav_device); }
