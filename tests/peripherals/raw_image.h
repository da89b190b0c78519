/* Raw access to the blocks of a block image file (D64 without QDK header,
 * D71, D81, D80, D82, D67), computed independently of the image layer, for
 * checks that do not trust the drive's own reader: blocks, files by their
 * block chains, files by their directory entries. */
#ifndef MERO_TESTS_PERIPHERALS_RAW_IMAGE_H
#define MERO_TESTS_PERIPHERALS_RAW_IMAGE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

namespace rawimage {

struct RawImage {
    std::vector<uint8_t> bytes;
    int type;

    RawImage(const std::string &path, int image_type) : bytes(testutil::read_bytes(path)), type(image_type) {}
    RawImage(std::vector<uint8_t> image, int image_type) : bytes(std::move(image)), type(image_type) {}

    static int sectors(int type, int track)
    {
        switch (type) {
        case 1541:
            return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
        case 2040:
            return track <= 17 ? 21 : track <= 24 ? 20 : track <= 30 ? 18 : 17;
        case 1571:
            return sectors(1541, track > 35 ? track - 35 : track);
        case 1581:
            return 40;
        case 8050:
        case 8250: {
            int t = track > 77 ? track - 77 : track;
            return t <= 39 ? 29 : t <= 53 ? 27 : t <= 64 ? 25 : 23;
        }
        }
        return 0;
    }

    size_t offset(int track, int sector) const
    {
        size_t block = 0;
        for (int t = 1; t < track; t++)
            block += (size_t)sectors(type, t);
        return 256 * (block + (size_t)sector);
    }

    const uint8_t *block(int track, int sector) const
    {
        size_t off = offset(track, sector);
        return off + 256 <= bytes.size() ? bytes.data() + off : nullptr;
    }

    /* The data of the file starting at the block, by its links (at most
     * 10000 blocks); the blocks visited go to chain. */
    std::vector<uint8_t> file(int track, int sector, std::vector<std::pair<int, int>> *chain = nullptr) const
    {
        std::vector<uint8_t> data;
        for (int guard = 0; track != 0 && guard < 10000; guard++) {
            const uint8_t *b = block(track, sector);
            if (!b)
                break;
            if (chain)
                chain->push_back({track, sector});
            if (b[0] == 0) {
                for (int i = 2; i <= b[1]; i++)
                    data.push_back(b[i]);
                break;
            }
            data.insert(data.end(), b + 2, b + 256);
            track = b[0];
            sector = b[1];
        }
        return data;
    }

    /* The data of the file of the name (up to 16 characters), found by
     * walking the directory from its first block; empty when it is not
     * there. */
    std::vector<uint8_t> file_named(const std::string &name, int dir_track = 18, int dir_sector = 1) const
    {
        std::string padded = name;
        padded.resize(16, '\xa0');
        int t = dir_track, s = dir_sector;
        for (int guard = 0; guard < 100 && t != 0; guard++) {
            const uint8_t *dir = block(t, s);
            if (!dir)
                break;
            for (int e = 0; e < 8; e++) {
                const uint8_t *entry = dir + 32 * e;
                if ((entry[2] & 7) && memcmp(entry + 5, padded.data(), 16) == 0)
                    return file(entry[3], entry[4]);
            }
            t = dir[0];
            s = dir[1];
        }
        return {};
    }
};

} // namespace rawimage

#endif
