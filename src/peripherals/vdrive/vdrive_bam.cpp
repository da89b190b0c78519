/* The block availability map of the virtual drive, per disk format. */
#include "peripherals/vdrive/vdrive_bam.h"

#include <cstring>

#include "core/log.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_command.h"

/* Where a track's free count and bitmap lie in the BAM image.  For most
 * formats the bitmap follows the count; the second side of a 1571 keeps the
 * counts in the first BAM block and the bitmaps in the second. */
struct bam_location {
    uint8_t *count;
    uint8_t *bitmap;
    // Also the limit for sector numbers: 3 bytes cover sectors 0-23, 4 bytes 0-31 and 5 bytes
    // 0-39.
    unsigned int bitmap_bytes;
};

// Finds a track's entry by arithmetic on the format's layout; the pointers lead into the caller's
// map, so writing through them changes it. -1 means the track has no entry, -2 that the format is
// unknown; in both cases *where is not set and must not be read.
static int vdrive_bam_locate(int format, uint8_t *bam, unsigned int track, bam_location *where)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
    case VDRIVE_IMAGE_FORMAT_1571:
        // Four bytes per track, one of count and three of bitmap: track 18 has its count at 72 and
        // its bitmap at 73-75.
        if (track >= 1 && track <= 35) {
            where->count = bam + 4 * track;
            where->bitmap = where->count + 1;
            where->bitmap_bytes = 3;
            return 0;
        }
        if (format == VDRIVE_IMAGE_FORMAT_1571) {
            // Track 36 has its count at 221 and its bitmap at 256, track 70 at 255 and 358, so the
            // counts end exactly where the second BAM block begins.
            if (track > 70)
                return -1;
            where->count = bam + 185 + track;
            where->bitmap = bam + 256 + 3 * (track - 36);
            where->bitmap_bytes = 3;
            return 0;
        }
        // These entries cannot follow on from track 35, because the disk name and id start at 144;
        // the extra 48 puts track 36 at 192 and track 42 at 216.
        if (track > 42)
            return -1;
        where->count = bam + 4 * track + 48;
        where->bitmap = where->count + 1;
        where->bitmap_bytes = 3;
        return 0;
    case VDRIVE_IMAGE_FORMAT_1581:
        // Each half of the disk has its own BAM block with 16 bytes before the entries, hence 256
        // + 16 and 512 + 16. Track 40 lies at 272 + 234 = 506, and its six bytes end with the
        // block.
        if (track >= 1 && track <= 40)
            where->count = bam + 272 + 6 * (track - 1);
        else if (track >= 41 && track <= 80)
            where->count = bam + 528 + 6 * (track - 41);
        else
            return -1;
        where->bitmap = where->count + 1;
        where->bitmap_bytes = 5;
        return 0;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250: {
        int blocks = format == VDRIVE_IMAGE_FORMAT_8050 ? 2 : 4;
        for (int b = 1; b <= blocks; b++) {
            uint8_t *block = bam + 256 * b;
            // limit is one past the last track covered. With 51 and 78 in a block, track 60 is
            // found at 6 + 5 x 9 = 51 within it. Fifty entries of five bytes fill the 250 bytes
            // after offset 6.
            unsigned int lowest = block[4], limit = block[5];
            /* The covered range comes from the disk: entries must stay
             * inside their block. */
            if (track >= lowest && track < limit && track - lowest < 50) {
                where->count = block + 6 + 5 * (track - lowest);
                where->bitmap = where->count + 1;
                where->bitmap_bytes = 4;
                return 0;
            }
        }
        return -1;
    }
    default:
        return -2;
    }
}

uint8_t *vdrive_bam_track_entry(int format, uint8_t *bam, unsigned int track)
{
    bam_location where;
    int rc = vdrive_bam_locate(format, bam, track, &where);
    if (rc == -2) {
        log_err(LOG_PLAIN, "Unknown disk type %i.  Cannot calculate BAM track.", format);
        return nullptr;
    }
    if (rc < 0)
        return nullptr;
    /* The second side of a 1571 has no contiguous entry: its bitmap. */
    if (format == VDRIVE_IMAGE_FORMAT_1571 && track > 35)
        return where.bitmap;
    return where.count;
}

/* Sets the block's bit to free (1) or in use (0) and keeps the track's count
 * of free blocks; 1 when the bit changed, 0 when it already was so or the
 * block has no bit. */
static int vdrive_bam_mark_sector(int format, uint8_t *bam, unsigned int track, unsigned int sector, bool make_free)
{
    bam_location where;
    if (vdrive_bam_locate(format, bam, track, &where) < 0)
        return 0;
    if (sector >= 8 * where.bitmap_bytes)
        return 0;
    // Sector 10 is bit 2 of byte 1, so the mask is 4.
    uint8_t mask = static_cast<uint8_t>(1u << (sector & 7));
    uint8_t *byte = where.bitmap + (sector >> 3);
    // Leaving early when the bit already has the wanted value keeps the count in step with the
    // bitmap; otherwise freeing a block twice would count it twice.
    if (((*byte & mask) != 0) == make_free)
        return 0;
    *byte = static_cast<uint8_t>(*byte ^ mask);
    *where.count = static_cast<uint8_t>(*where.count + (make_free ? 1 : -1));
    return 1;
}

int vdrive_bam_allocate_sector(int format, uint8_t *bam, unsigned int track, unsigned int sector)
{
    // A result of 1 means the block was free and is now taken, so callers use this one call both
    // to test and to take.
    return vdrive_bam_mark_sector(format, bam, track, sector, false);
}

int vdrive_bam_free_sector(int format, uint8_t *bam, unsigned int track, unsigned int sector)
{
    return vdrive_bam_mark_sector(format, bam, track, sector, true);
}

void vdrive_bam_clear_all(int format, uint8_t *bam)
{
    // A 0 bit means in use, so a cleared track reads as full with a count of 0 until its sectors
    // are freed one by one.
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
        memset(bam + 4, 0, 140);
        memset(bam + 192, 0, 20);
        break;
    case VDRIVE_IMAGE_FORMAT_2040:
        memset(bam + 4, 0, 140);
        break;
    case VDRIVE_IMAGE_FORMAT_1571:
        memset(bam + 4, 0, 140);
        memset(bam + 221, 0, 35);
        memset(bam + 256, 0, 105);
        break;
    case VDRIVE_IMAGE_FORMAT_1581:
        memset(bam + 272, 0, 240);
        memset(bam + 528, 0, 240);
        break;
    case VDRIVE_IMAGE_FORMAT_8050:
        // Clearing starts at offset 6 to keep the track range in bytes 4 and 5, without which
        // vdrive_bam_locate would find no entry in the block.
        memset(bam + 256 + 6, 0, 250);
        memset(bam + 512 + 6, 0, 250);
        break;
    case VDRIVE_IMAGE_FORMAT_8250:
        for (int b = 1; b <= 4; b++)
            memset(bam + 256 * b + 6, 0, 250);
        break;
    default:
        log_err(LOG_PLAIN, "Unknown disk type %i.  Cannot clear BAM.", format);
        break;
    }
}

/* Takes the lowest free sector of the track; 1 when one was taken. */
static int vdrive_bam_take_on_track(vdrive *vdrive, uint8_t *bam, unsigned int track, unsigned int *sector)
{
    int count = vdrive_sectors_per_track(vdrive->format, track);
    for (int s = 0; s < count; s++) {
        if (vdrive_bam_allocate_sector(vdrive->format, bam, track, static_cast<unsigned int>(s))) {
            *sector = static_cast<unsigned int>(s);
            return 1;
        }
    }
    return 0;
}

// Works outwards from the directory track, lower side first: around 18 it tries 17, 19, 16, 20 and
// so on, but not 18 itself. The block is taken only in the map passed in; writing that to disk is
// left to the caller. On -1 *track and *sector are unchanged.
int vdrive_bam_take_first_free(vdrive *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector)
{
    int distance = vdrive_bam_search_distance(vdrive->format);
    int dir = static_cast<int>(vdrive->dir_track);
    for (int i = 1; i <= distance; i++) {
        int t = dir - i;
        if (t > 0 && vdrive_bam_take_on_track(vdrive, bam, static_cast<unsigned int>(t), sector)) {
            *track = static_cast<unsigned int>(t);
            return 0;
        }
        t = dir + i;
        if (t <= vdrive->num_tracks && vdrive_bam_take_on_track(vdrive, bam, static_cast<unsigned int>(t), sector)) {
            *track = static_cast<unsigned int>(t);
            return 0;
        }
    }
    /* Tracks beyond the search distance (the second half of an 8250):
     * a disk with free blocks there is not full. */
    for (int t = dir + distance + 1; distance > 0 && t <= vdrive->num_tracks; t++) {
        if (vdrive_bam_take_on_track(vdrive, bam, static_cast<unsigned int>(t), sector)) {
            *track = static_cast<unsigned int>(t);
            return 0;
        }
    }
    return -1;
}

int vdrive_bam_take_next_free(vdrive *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector)
{
    int t = static_cast<int>(*track);
    int dir = static_cast<int>(vdrive->dir_track);
    int last = vdrive->num_tracks;

    /* The tracks in the order they are tried. */
    int order[3][3]; /* first, last, step */
    // A block on the directory track gets no successor from this method.
    if (t == dir)
        return -1;
    // The search goes on from the current track away from the directory, then restarts beside the
    // directory on the same side, then tries the other side. On 35 tracks, track 10 leads to 10-1,
    // 17-1 and 19-35, and track 20 to 20-35, 19-35 and 17-1.
    if (t < dir) {
        int o[3][3] = {{t, 1, -1}, {dir - 1, 1, -1}, {dir + 1, last, 1}};
        memcpy(order, o, sizeof order);
    } else {
        int o[3][3] = {{t, last, 1}, {dir + 1, last, 1}, {dir - 1, 1, -1}};
        memcpy(order, o, sizeof order);
    }
    for (auto &run : order) {
        for (int tr = run[0]; run[2] > 0 ? tr <= run[1] : tr >= run[1]; tr += run[2]) {
            if (tr < 1)
                break;
            if (vdrive_bam_take_on_track(vdrive, bam, static_cast<unsigned int>(tr), sector)) {
                *track = static_cast<unsigned int>(tr);
                return 0;
            }
        }
    }
    return -1;
}

int vdrive_bam_allocate_chain(vdrive *vdrive, unsigned int track, unsigned int sector)
{
    int type = vdrive_format_drive_type(vdrive->format);
    uint8_t buffer[256];

    /* A chain that runs into a block taken before ends with 65, so a chain
     * that loops ends too. */
    while (track != 0) {
        // Links come from the disk, so each position is checked before it is used on the map or
        // the image.
        if (disk_image_block_number(type, track, sector) < 0) {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, static_cast<int>(track),
                                      static_cast<int>(sector));
            return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
        }
        // The block is marked before it is read. When the chain breaks off later, the blocks
        // marked so far stay marked in vdrive->bam.
        if (!vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, track, sector)) {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_NO_BLOCK, static_cast<int>(track), static_cast<int>(sector));
            return CBMDOS_IPE_NO_BLOCK;
        }
        int rc = disk_image_get_sector(vdrive->image, buffer, track, sector);
        if (rc > 0)
            return rc;
        if (rc < 0)
            return CBMDOS_IPE_NOT_READY;
        // The first two bytes of a block link to the next; track 0 marks the last block, whose
        // second byte is then not used as a sector.
        track = buffer[0];
        sector = buffer[1];
    }
    return 0;
}

// Adds up the stored counts without looking at the bitmaps. The directory track is left out, so a
// blank 1541 disk with 35 tracks gives 683 - 19 = 664.
int vdrive_bam_blocks_free(vdrive *vdrive)
{
    int blocks = 0;
    for (int t = 1; t <= vdrive->num_tracks; t++) {
        if (t == static_cast<int>(vdrive->dir_track))
            continue;
        if (vdrive->format == VDRIVE_IMAGE_FORMAT_1571 && t == static_cast<int>(vdrive->dir_track) + 35)
            continue;
        bam_location where;
        int rc = vdrive_bam_locate(vdrive->format, vdrive->bam, static_cast<unsigned int>(t), &where);
        if (rc == -2) {
            log_err(LOG_PLAIN, "Unknown disk type %i.  Cannot calulate free sectors.", vdrive->format);
            continue;
        }
        if (rc < 0)
            continue;
        blocks += *where.count;
    }
    return blocks;
}

/* The BAM blocks of a format: image offset, track, sector. */
struct bam_block {
    int offset;
    unsigned int track, sector;
};

static int vdrive_bam_blocks(int format, const bam_block **blocks)
{
    static const bam_block d64[] = {{0, 18, 0}};
    static const bam_block d71[] = {{0, 18, 0}, {256, 53, 0}};
    static const bam_block d81[] = {{0, 40, 0}, {256, 40, 1}, {512, 40, 2}};
    static const bam_block d80[] = {{0, 39, 0}, {256, 38, 0}, {512, 38, 3}};
    // Five blocks of 256 bytes fill VDRIVE_BAM_SIZE exactly, so a longer table would need a larger
    // map in the record.
    static const bam_block d82[] = {{0, 39, 0}, {256, 38, 0}, {512, 38, 3}, {768, 38, 6}, {1024, 38, 9}};
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
        *blocks = d64;
        return 1;
    case VDRIVE_IMAGE_FORMAT_1571:
        *blocks = d71;
        return 2;
    case VDRIVE_IMAGE_FORMAT_1581:
        *blocks = d81;
        return 3;
    case VDRIVE_IMAGE_FORMAT_8050:
        *blocks = d80;
        return 3;
    case VDRIVE_IMAGE_FORMAT_8250:
        *blocks = d82;
        return 5;
    default:
        return 0;
    }
}

int vdrive_bam_read(vdrive *vdrive)
{
    const bam_block *blocks = nullptr;
    int count = vdrive_bam_blocks(vdrive->format, &blocks);
    if (count == 0) {
        log_err(LOG_PLAIN, "Unknown disk type %i.  Cannot read BAM.", vdrive->format);
        return CBMDOS_IPE_NOT_READY;
    }
    // Joining the results with OR lets the remaining blocks be read after one has failed. The
    // outcome is 0 only when all succeeded, and one negative result keeps it negative through the
    // sign bit.
    int result = 0;
    for (int i = 0; i < count; i++)
        result |= disk_image_get_sector(vdrive->image, vdrive->bam + blocks[i].offset, blocks[i].track,
                                        blocks[i].sector);
    return result < 0 ? CBMDOS_IPE_NOT_READY : result;
}

int vdrive_bam_write(vdrive *vdrive)
{
    const bam_block *blocks = nullptr;
    int count = vdrive_bam_blocks(vdrive->format, &blocks);
    if (count == 0) {
        log_err(LOG_PLAIN, "Unknown disk type %i.  Cannot read BAM.", vdrive->format);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; i++)
        result |= disk_image_put_sector(vdrive->image, vdrive->bam + blocks[i].offset, blocks[i].track,
                                        blocks[i].sector);
    return result;
}

/* Copies up to max characters of a NUL-terminated text. */
static void vdrive_bam_put_text(uint8_t *dest, const char *text, size_t max)
{
    if (!text)
        return;
    size_t n = strlen(text);
    // No terminator is copied, so a short text keeps the fill bytes already behind it.
    memcpy(dest, text, n < max ? n : max);
}

// Fills in the header fields only: counts and bitmaps stay zero, which reads as in use until the
// sectors are freed. The record's format and geometry must be set before, as the links and text
// offsets come from them.
void vdrive_bam_build_fresh(vdrive *vdrive, const char *disk_name, const char *id)
{
    uint8_t *bam = vdrive->bam;
    memset(bam, 0, VDRIVE_BAM_SIZE);

    switch (vdrive->format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_1571:
    case VDRIVE_IMAGE_FORMAT_2040:
    case VDRIVE_IMAGE_FORMAT_1581: {
        bool d81 = vdrive->format == VDRIVE_IMAGE_FORMAT_1581;
        bam[0] = static_cast<uint8_t>(vdrive->dir_track);
        bam[1] = static_cast<uint8_t>(vdrive->dir_sector);
        bam[2] = d81 ? 'D' : 'A';
        if (vdrive->format == VDRIVE_IMAGE_FORMAT_1571)
            bam[3] = 0x80;
        // The fill has to precede both texts, since the id lies inside it: 27 bytes from 144 reach
        // to 170, and the id stands at 162.
        memset(bam + vdrive->bam_name_offset, 0xa0, d81 ? 25 : 27);
        vdrive_bam_put_text(bam + vdrive->bam_name_offset, disk_name, 16);
        vdrive_bam_put_text(bam + vdrive->bam_id_offset, id, 2);
        if (vdrive->format == VDRIVE_IMAGE_FORMAT_2040) {
            bam[2] = 1;
            bam[164] = 0x20;
            bam[165] = 0x20;
        } else if (!d81) {
            bam[165] = '2';
            bam[166] = 'A';
        } else {
            bam[25] = '3';
            bam[26] = 'D';
            for (int b = 1; b <= 2; b++) {
                uint8_t *block = bam + 256 * b;
                // The first of these two blocks links to 40/2, the second ends the chain with
                // 0/255. The byte after the 'D' is its complement: 0x44 and 0xbb.
                block[0] = b == 1 ? static_cast<uint8_t>(vdrive->bam_track) : 0;
                block[1] = b == 1 ? 2 : 0xff;
                block[2] = 'D';
                block[3] = 0xbb;
                vdrive_bam_put_text(block + 4, id, 2);
                block[6] = 0xc0;
            }
        }
        break;
    }
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250: {
        bam[0] = 38;
        bam[1] = 0;
        bam[2] = 'C';
        memset(bam + 6, 0xa0, 27);
        vdrive_bam_put_text(bam + 6, disk_name, 16);
        vdrive_bam_put_text(bam + 24, id, 2);
        bam[27] = '2';
        bam[28] = 'C';
        /* link track, link sector, lowest track, highest track + 1 */
        static const uint8_t d80[2][4] = {{38, 3, 1, 51}, {39, 1, 51, 78}};
        static const uint8_t d82[4][4] = {{38, 3, 1, 51}, {38, 6, 51, 101}, {38, 9, 101, 151}, {39, 1, 151, 155}};
        int count = vdrive->format == VDRIVE_IMAGE_FORMAT_8050 ? 2 : 4;
        for (int b = 0; b < count; b++) {
            const uint8_t *row = vdrive->format == VDRIVE_IMAGE_FORMAT_8050 ? d80[b] : d82[b];
            uint8_t *block = bam + 256 * (b + 1);
            block[0] = row[0];
            block[1] = row[1];
            block[2] = 'C';
            // vdrive_bam_locate searches by these two bytes, so they must be in place before a
            // block of these formats can be freed.
            block[4] = row[2];
            block[5] = row[3];
        }
        break;
    }
    default:
        break;
    }
}

int vdrive_bam_copy_id(unsigned int unit, uint16_t *id)
{
    vdrive *record = attach_get_vdrive(unit);
    // Only the record is required, not an image: the id comes from the map in memory. Its first
    // character becomes the low byte, so "AB" gives 0x4241.
    if (!record || !id)
        return -1;
    *id = static_cast<uint16_t>(record->bam[record->bam_id_offset] | (record->bam[record->bam_id_offset + 1] << 8));
    return 0;
}

int vdrive_bam_store_id(unsigned int unit, uint16_t id)
{
    vdrive *record = attach_get_vdrive(unit);
    if (!record)
        return -1;
    // This changes only the map in memory; the disk gets the id with the next vdrive_bam_write,
    // and a vdrive_bam_reload before that replaces it again.
    record->bam[record->bam_id_offset] = static_cast<uint8_t>(id & 0xff);
    record->bam[record->bam_id_offset + 1] = static_cast<uint8_t>(id >> 8);
    return 0;
}

int vdrive_bam_reload(unsigned int unit)
{
    vdrive *record = attach_get_vdrive(unit);
    if (!record || !record->image)
        return -1;
    // The map in memory is overwritten from the disk, so changes not yet written are lost. A
    // failure here can also be a positive DOS error number.
    return vdrive_bam_read(record);
}
