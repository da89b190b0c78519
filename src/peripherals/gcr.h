/* The GCR codec of the Commodore disk drives and the GCR surface of a drive.
 *
 * On a GCR disk every nybble is stored as a 5-bit code, so four data bytes
 * take five disk bytes.  A track is a circular byte string: every search that
 * runs off its end continues at its start.
 *
 * One sector as gcr_encode_sector lays it out (360 GCR bytes):
 *   0-4     $FF x 5 (sync)
 *   5-14    header: $08, checksum, sector, track, ID byte 2, ID byte 1,
 *           $0F, $0F (8 bytes coded); checksum = track ^ sector ^ ID1 ^ ID2
 *   15-23   $55 x 9 (gap)
 *   24-28   $FF x 5 (sync)
 *   29-353  data block: $07, 256 data bytes, their XOR, $00, $00 (coded)
 *   354-359 $55 x 6 (gap) */
#ifndef MERO_PERIPHERALS_GCR_H
#define MERO_PERIPHERALS_GCR_H

#include <cstdint>

constexpr int GCR_NUM_SLOTS = 70;          /* track slots of a gcr_image */
constexpr int GCR_MAX_TRACK_SIZE = 7928;   /* largest GCR track handled */
constexpr int GCR_SECTOR_SIZE = 360;       /* one encoded sector */
constexpr int GCR_DATA_BLOCK_SIZE = 260;   /* $07, 256 bytes, XOR, 0, 0 */
constexpr int GCR_DATA_BLOCK_GCR_SIZE = 325;

/* The GCR surface of one true-drive unit.  Slot s holds track s + 1; slot s
 * starts at byte s * GCR_MAX_TRACK_SIZE of data and of zone_map.  The record
 * is allocated without clearing: whoever fills a slot sets all three parts. */
struct gcr_image {
    uint8_t data[GCR_NUM_SLOTS * GCR_MAX_TRACK_SIZE];     /* GCR bytes */
    uint8_t zone_map[GCR_NUM_SLOTS * GCR_MAX_TRACK_SIZE]; /* speed zone 0-3 of each byte */
    uint32_t track_lengths[GCR_NUM_SLOTS];                /* valid bytes per slot */
};

/* Four bytes into five: per byte the code of the high nybble, then the low
 * one, packed most significant bit first. */
void gcr_encode_4_bytes(const uint8_t *source, uint8_t *dest);
/* Five bytes into four; an invalid code decodes to nybble 0. */
void gcr_decode_5_bytes(const uint8_t *source, uint8_t *dest);

/* Encodes one sector (the layout above) into 360 bytes at dest.  block is
 * the 260-byte data block.  error_code 20 writes the header marker as $FF,
 * 29 inverts ID byte 1 before the checksum is formed, 27 inverts the
 * checksum; any other code writes a correct sector. */
void gcr_encode_sector(const uint8_t *block, uint8_t *dest, int track, int sector, int id1, int id2,
                       int error_code);

/* Reads the 256 data bytes of the sector from a track of length bytes;
 * 0, or -1 when the header or the data block is not found. */
int gcr_extract_sector(const uint8_t *track_bytes, int length, uint8_t *dest, int track, int sector);
/* Writes a new data block (from 256 data bytes) behind the sector's
 * header; 0, or -1 when the header or the data sync is not found. */
int gcr_replace_sector(uint8_t *track_bytes, int length, const uint8_t *data, int track, int sector);

/* The position just behind the first five GCR bytes of the sector's header,
 * or -1 when there is none. */
int gcr_seek_header(int track, int sector, const uint8_t *track_bytes, int length);
/* From position on, the position of the first byte behind the next sync,
 * or -1 when there is none. */
int gcr_seek_sync(int position, const uint8_t *track_bytes, int length);
/* Decodes 65 groups (325 GCR bytes) from position into 260 bytes, wrapping
 * at the end of the track. */
void gcr_decode_block(uint8_t *dest, int position, const uint8_t *track_bytes, int length);

/* An uninitialised gcr_image; never null. */
gcr_image *gcr_image_new(void);
void gcr_image_free(gcr_image *image);

#endif
