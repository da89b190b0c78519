/* "fs": the samples as they are, signed 16-bit little-endian values without
 * a header, into a file. */
#include <cstdio>

#include "sound/sound.h"
#include "sound/sounddev.h"

namespace {

// Samples go from the core through fs_write to the block writer at the end, which the WAVE device
// shares; the file is null unless init succeeded and close has not run, and a write then answers
// 1.
FILE *fs_file = nullptr;

int fs_init(const char *param, int *, int *, int *, int *channels)
{
    *channels = 1;
    fs_file = std::fopen(param != nullptr ? param : "merosnd.raw", "wb");
    return fs_file == nullptr ? 1 : 0;
}

int fs_write(int16_t *pbuf, int nr)
{
    if (fs_file == nullptr)
        return 1;
    return sounddev_write_le16(fs_file, pbuf, nr) < nr ? 1 : 0;
}

void fs_close(void)
{
    if (fs_file != nullptr)
        std::fclose(fs_file);
    fs_file = nullptr;
}

sound_device fs_device = {"fs", fs_init, fs_write, nullptr, nullptr, nullptr, fs_close, nullptr, nullptr, 0};

} // namespace

int sound_init_fs_device(void) { return sound_add_device(&fs_device); }

int sounddev_write_le16(FILE *file, const int16_t *samples, int count)
{
    uint8_t bytes[2048];
    int done = 0;
    while (done < count) {
        const int n = count - done < 1024 ? count - done : 1024;
        for (int i = 0; i < n; i++) {
            // Going through unsigned makes the byte order independent of the host: -2 becomes
            // 0xfffe and is stored as fe, ff.
            const uint16_t v = static_cast<uint16_t>(samples[done + i]);
            bytes[2 * i] = static_cast<uint8_t>(v & 0xff);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        // Only complete blocks count: when the second block of 2500 samples fails, the answer is
        // 1024.
        if (std::fwrite(bytes, 2, static_cast<size_t>(n), file) != static_cast<size_t>(n))
            break;
        done += n;
    }
    return done;
}
