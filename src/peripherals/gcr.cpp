/* The GCR codec and the sector-level operations on a GCR track. */
#include "peripherals/gcr.h"

#include <cstdlib>
#include <cstring>

#include "core/misc.h"

namespace {

// Indexed by nybble. No code begins or ends with more than four 1 bits, so coded data holds at
// most eight in a row, far fewer than the 40 of a written sync. gcr_decode must change together
// with this table.
const uint8_t gcr_code[16] = {0x0a, 0x0b, 0x12, 0x13, 0x0e, 0x0f, 0x16, 0x17,
                              0x09, 0x19, 0x1a, 0x1b, 0x0d, 0x1d, 0x1e, 0x15};

/* The inverse of gcr_code; the 16 codes that are not used decode to 0. */
const uint8_t gcr_decode[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0, 12, 4, 5,
                                0, 0, 2, 3, 0, 15, 6, 7, 0, 9, 10, 11, 0, 13, 14, 0};

/* Searches for more than this many bytes without a sync byte give up. */
constexpr int GCR_SYNC_SEARCH_LIMIT = 500;

/* Encodes groups of four bytes into a circular track from position on. */
void gcr_encode_groups(const uint8_t *source, int groups, uint8_t *track_bytes, int length, int position)
{
    uint8_t out[5];
    for (int g = 0; g < groups; g++) {
        gcr_encode_4_bytes(source + 4 * g, out);
        for (int i = 0; i < 5; i++) {
            track_bytes[position] = out[i];
            // Wraps after each byte, not each group, because a group may straddle the track's end.
            // The first write comes before any wrap, so position must already lie inside the
            // track.
            position = (position + 1) % length;
        }
    }
}

/* The header search over a track of length bytes: the position just behind
 * the header's first five GCR bytes, or -1. */
int gcr_find_header(const uint8_t *track_bytes, int length, int track, int sector)
{
    if (!track_bytes || length <= 0)
        return -1;
    int pos = 0;
    // Counted over the whole search rather than per run, so a track of nothing but $FF ends with
    // -1 instead of circling for ever.
    int sync_count = 0;
    bool wrapped = false;
    for (;;) {
        while (pos < length && track_bytes[pos] != 0xff)
            pos++;
        if (pos >= length)
            return -1;
        while (track_bytes[pos] == 0xff) {
            if (++sync_count >= length)
                return -1;
            pos++;
            if (pos == length) {
                pos = 0;
                wrapped = true;
            }
        }
        uint8_t group[5], header[4];
        for (int i = 0; i < 5; i++)
            group[i] = track_bytes[(pos + i) % length];
        gcr_decode_5_bytes(group, header);
        // A sync alone proves nothing: nybbles 5 and E in the middle of a group code to a full $FF
        // byte inside ordinary data. Marker, sector and track must all match; the header checksum
        // and IDs are not looked at here.
        if (header[0] == 0x08 && header[2] == static_cast<uint8_t>(sector) &&
            header[3] == static_cast<uint8_t>(track))
            return (pos + 5) % length;
        // Once a sync run has crossed the end of the track, the syncs that follow were tried on
        // the first pass, so a mismatch here ends the search.
        if (wrapped)
            return -1;
    }
}

/* From pos (inside the track) on, the first byte behind the next sync, or
 * -1: the data block of a found header. */
int gcr_find_data_block(const uint8_t *track_bytes, int length, int pos)
{
    int steps = 0;
    while (track_bytes[pos] != 0xff) {
        // In the layout of gcr_encode_sector the search starts at byte 10 of the sector and meets
        // the data sync at byte 24, after 14 steps. The limit leaves room for longer gaps but
        // stops the loop on a track without another sync.
        if (++steps >= GCR_SYNC_SEARCH_LIMIT)
            return -1;
        pos = (pos + 1) % length;
    }
    int run = 0;
    while (track_bytes[pos] == 0xff) {
        if (++run >= length)
            return -1;
        pos = (pos + 1) % length;
    }
    return pos;
}

/* The first GCR byte of the sector's data block, or -1. */
int gcr_find_sector_data(const uint8_t *track_bytes, int length, int track, int sector)
{
    int pos = gcr_find_header(track_bytes, length, track, sector);
    if (pos < 0)
        return -1;
    return gcr_find_data_block(track_bytes, length, pos);
}

} // namespace

void gcr_encode_4_bytes(const uint8_t *source, uint8_t *dest)
{
    // Collects eight 5-bit codes, 40 bits, before any byte is written, since the codes do not line
    // up with byte borders. A first byte of $08 gives codes 01010 and 01001, so the output starts
    // with 01010010, $52.
    uint64_t bits = 0;
    for (int i = 0; i < 4; i++) {
        bits = (bits << 5) | gcr_code[source[i] >> 4];
        bits = (bits << 5) | gcr_code[source[i] & 0x0f];
    }
    // The lowest eight bits belong to the last byte, hence the backward loop.
    for (int i = 4; i >= 0; i--) {
        dest[i] = static_cast<uint8_t>(bits & 0xff);
        bits >>= 8;
    }
}

void gcr_decode_5_bytes(const uint8_t *source, uint8_t *dest)
{
    uint64_t bits = 0;
    for (int i = 0; i < 5; i++)
        bits = (bits << 8) | source[i];
    for (int j = 0; j < 4; j++) {
        // Byte j owns ten bits counted from the top of the 40: for j = 0 the nybble codes sit at
        // bits 39-35 and 34-30, for j = 3 at bits 9-5 and 4-0.
        unsigned int high = static_cast<unsigned int>(bits >> (35 - 10 * j)) & 0x1f;
        unsigned int low = static_cast<unsigned int>(bits >> (30 - 10 * j)) & 0x1f;
        dest[j] = static_cast<uint8_t>((gcr_decode[high] << 4) | gcr_decode[low]);
    }
}

void gcr_encode_sector(const uint8_t *block, uint8_t *dest, int track, int sector, int id1, int id2,
                       int error_code)
{
    uint8_t header[8];
    uint8_t header_id1 = static_cast<uint8_t>(id1);
    // Inverted before the checksum is formed, so the header stays consistent in itself and only
    // the ID is wrong.
    if (error_code == 29)
        header_id1 = static_cast<uint8_t>(~header_id1);
    // Track 18, sector 0 with IDs $41 and $42 gives $12 ^ $00 ^ $41 ^ $42 = $11.
    uint8_t checksum = static_cast<uint8_t>(track ^ sector ^ header_id1 ^ id2);
    if (error_code == 27)
        checksum = static_cast<uint8_t>(~checksum);
    header[0] = error_code == 20 ? 0xff : 0x08;
    header[1] = checksum;
    header[2] = static_cast<uint8_t>(sector);
    header[3] = static_cast<uint8_t>(track);
    header[4] = static_cast<uint8_t>(id2);
    header[5] = header_id1;
    header[6] = 0x0f;
    header[7] = 0x0f;

    memset(dest, 0xff, 5);
    gcr_encode_4_bytes(header, dest + 5);
    gcr_encode_4_bytes(header + 4, dest + 10);
    memset(dest + 15, 0x55, 9);
    memset(dest + 24, 0xff, 5);
    // The block is coded as it stands; its $07 marker and its checksum must already be in place.
    // The 65 groups fill 325 bytes, from 29 up to the gap at 354.
    for (int g = 0; g < GCR_DATA_BLOCK_SIZE / 4; g++)
        gcr_encode_4_bytes(block + 4 * g, dest + 29 + 5 * g);
    memset(dest + 354, 0x55, 6);
}

void gcr_decode_block(uint8_t *dest, int position, const uint8_t *track_bytes, int length)
{
    // A zeroed block does not carry the $07 marker, so a caller that tests the first byte sees it
    // as no data block.
    if (!track_bytes || length <= 0 || position < 0) {
        memset(dest, 0, GCR_DATA_BLOCK_SIZE);
        return;
    }
    position %= length;
    uint8_t group[5];
    for (int g = 0; g < GCR_DATA_BLOCK_SIZE / 4; g++) {
        for (int i = 0; i < 5; i++) {
            group[i] = track_bytes[position];
            position = (position + 1) % length;
        }
        gcr_decode_5_bytes(group, dest + 4 * g);
    }
}

int gcr_seek_header(int track, int sector, const uint8_t *track_bytes, int length)
{
    return gcr_find_header(track_bytes, length, track, sector);
}

int gcr_seek_sync(int position, const uint8_t *track_bytes, int length)
{
    // gcr_find_data_block indexes the track at once and divides by length, so the arguments are
    // checked and position is reduced before the call.
    if (!track_bytes || length <= 0 || position < 0)
        return -1;
    return gcr_find_data_block(track_bytes, length, position % length);
}

int gcr_extract_sector(const uint8_t *track_bytes, int length, uint8_t *dest, int track, int sector)
{
    int pos = gcr_find_sector_data(track_bytes, length, track, sector);
    if (pos < 0)
        return -1;
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    gcr_decode_block(block, pos, track_bytes, length);
    // The sync found may belong to something else, such as the next sector's header with its $08
    // marker. dest is written only after this test, so it is unchanged on failure.
    if (block[0] != 0x07)
        return -1;
    memcpy(dest, block + 1, 256);
    return 0;
}

int gcr_replace_sector(uint8_t *track_bytes, int length, const uint8_t *data, int track, int sector)
{
    int pos = gcr_find_sector_data(track_bytes, length, track, sector);
    if (pos < 0)
        return -1;
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    uint8_t checksum = 0;
    block[0] = 0x07;
    for (int i = 0; i < 256; i++) {
        block[i + 1] = data[i];
        checksum ^= data[i];
    }
    block[257] = checksum;
    block[258] = 0;
    block[259] = 0;
    // Old and new block both take 325 GCR bytes, so the block is overwritten in place, across the
    // track's end if need be, and header, syncs and gaps keep their positions.
    gcr_encode_groups(block, GCR_DATA_BLOCK_SIZE / 4, track_bytes, length, pos);
    return 0;
}

gcr_image *gcr_image_new(void)
{
    // The record takes over a megabyte, so it belongs on the heap; release it with gcr_image_free.
    return static_cast<gcr_image *>(xmalloc(sizeof(gcr_image)));
}

void gcr_image_free(gcr_image *image)
{
    free(image);
}
