/* REL files of the virtual drive: record positioning over the side
 * sectors. */
#include "peripherals/vdrive/vdrive_rel.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_command.h"

// Turns a record number into bytes by way of the file's side sectors. vdrive_rel_open runs first:
// it allocates the side-sector buffer and the channel buffer and loads the pointers of an existing
// file. vdrive_rel_position then counts the listed data blocks, finds the one holding the record,
// reads it with its successor and leaves the rest of the record in the channel buffer. The
// side-sector buffer belongs to the drive, not to the channel, so it holds the pointers of one REL
// file at a time.
static log_channel rel_log = LOG_NONE;
static int rel_log_opened = 0;

/* Six side-sector blocks of 120 data-block pointers each. */
static constexpr int REL_SIDE_SECTORS = 6;
// Pointers are track and sector pairs from byte 16 on: 16 + 2 * 120 = 256, the end of the block.
static constexpr int REL_POINTERS = 120;
static constexpr int REL_SIDE_SECTOR_BYTES = 256 * REL_SIDE_SECTORS;
// A data block gives its first two bytes to the link to the next block.
static constexpr int REL_DATA_BYTES = 254;

void vdrive_rel_open_log(void)
{
    if (!rel_log_opened) {
        rel_log = log_channel_open("VDriveREL");
        rel_log_opened = 1;
    }
}

int vdrive_rel_read_side_sectors(vdrive *vdrive, unsigned int secondary)
{
    vdrive_rel_open_log();
    vdrive_channel *p = &vdrive->channels[secondary & 0x0f];
    if (vdrive->side_sectors == nullptr || p->entry == nullptr)
        return -1;
    // Bytes 21 and 22 of the directory entry locate the first side sector.
    unsigned int track = p->entry[21];
    unsigned int sector = p->entry[22];
    for (int k = 0; k < REL_SIDE_SECTORS; k++) {
        uint8_t *block = vdrive->side_sectors + 256 * k;
        if (vdrive->image == nullptr || disk_image_get_sector(vdrive->image, block, track, sector) != 0) {
            log_err(rel_log, "Cannot read side sector.");
            return -1;
        }
        // Byte 2 is the block's own place in the chain, so a chain that strays or loops back is
        // caught here.
        if (block[2] != k) {
            log_err(rel_log, "Side sector number do not match.");
            return -1;
        }
        // A link track of 0 ends the chain; the blocks after it stay zero as vdrive_rel_open
        // allocated them.
        if (block[0] == 0)
            return 0;
        track = block[0];
        sector = block[1];
    }
    return 0;
}

int vdrive_rel_open(vdrive *vdrive, unsigned int secondary, unsigned int record_length)
{
    vdrive_rel_open_log();
    vdrive_channel *p = &vdrive->channels[secondary & 0x0f];

    log_info(rel_log, "VDrive REL open with record length %i.", (int)record_length);
    // The fresh buffer must be zeroed: for a new file the record length in byte 3 then stays 0,
    // and vdrive_rel_position answers 70.
    free(vdrive->side_sectors);
    vdrive->side_sectors = (uint8_t *)xcalloc(1, REL_SIDE_SECTOR_BYTES);

    if (p->entry != nullptr) {
        log_info(rel_log, "Open existing REL file.");
        vdrive_rel_read_side_sectors(vdrive, secondary);
    } else {
        log_info(rel_log, "Open new REL file.");
    }

    p->mode = VDRIVE_MODE_REL;
    free(p->buffer);
    // A record length is one byte, at most 255, so 256 bytes hold any record.
    p->buffer = (uint8_t *)xcalloc(1, 256);
    p->position = 0;
    /* Nothing is positioned yet: a read before the first position command
     * delivers no record bytes. */
    p->length = -1;
    return 0;
}

/* Reads one data block's 254 bytes into the work area; 0 or 66. */
static int rel_read_data(vdrive *vdrive, unsigned int track, unsigned int sector, uint8_t *block, uint8_t *work)
{
    if (vdrive->image == nullptr || disk_image_get_sector(vdrive->image, block, track, sector) != 0) {
        log_err(rel_log, "Cannot read track %i sector %i.", (int)track, (int)sector);
        return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
    }
    memcpy(work, block + 2, REL_DATA_BYTES);
    return 0;
}

int vdrive_rel_position(vdrive *vdrive, unsigned int channel, unsigned int rec_lo, unsigned int rec_hi,
                        unsigned int position)
{
    vdrive_rel_open_log();
    vdrive_channel *p = &vdrive->channels[channel & 0x0f];
    const uint8_t *ss = vdrive->side_sectors;
    if (ss == nullptr || p->buffer == nullptr) {
        log_err(rel_log, "Enlarging REL files is not supported.");
        return CBMDOS_IPE_NO_CHANNEL;
    }

    // The record length comes from byte 3 of the first side sector, not from the open command.
    unsigned int rec_len = ss[3];
    log_dbg("rec_len %i", (int)rec_len);
    unsigned int offset = position > 1 ? position - 1 : 0;
    if (rec_len == 0) {
        /* No side sectors: a file without records. */
        log_err(rel_log, "Enlarging REL files is not supported.");
        return CBMDOS_IPE_NO_CHANNEL;
    }
    if (offset >= rec_len) {
        log_err(rel_log, "Position larger than record!?");
        return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
    }

    // Records count from 1, and 0 is taken as 1: low 2 and high 1 give record 258, so r is 257.
    unsigned int record = rec_lo + 256 * rec_hi;
    unsigned int r = record > 0 ? record - 1 : 0;
    log_dbg("record %i", (int)r);

    /* The data blocks the side sectors list. */
    int last = 0;
    while (last < REL_SIDE_SECTORS - 1 && ss[256 * last] != 0)
        last++;
    // Side sectors before the last one are full, so counting the used pointers of the last one is
    // enough; an unused pointer has track 0.
    unsigned int pointers = 0;
    while (pointers < REL_POINTERS && ss[256 * last + 16 + 2 * pointers] != 0)
        pointers++;
    unsigned int listed = pointers + REL_POINTERS * (unsigned int)last;
    // Rounded down to whole records: 10 blocks with records of 100 bytes give 2540 / 100 = 25.
    unsigned int record_max = listed * REL_DATA_BYTES / rec_len;
    log_dbg("record_max %i", (int)record_max);
    if (r >= record_max) {
        log_err(rel_log, "Enlarging REL files is not supported.");
        return CBMDOS_IPE_NO_CHANNEL;
    }

    unsigned int rec_start = r * rec_len;
    log_dbg("rec_start %i", (int)rec_start);
    // With 100-byte records, record 3 starts at byte 200 of block 0 and takes its last 46 bytes
    // from block 1. Block index 130 would be pointer 10 of side sector 1.
    unsigned int block_index = rec_start / REL_DATA_BYTES;
    unsigned int side_num = block_index / REL_POINTERS;
    unsigned int pos_num = block_index % REL_POINTERS;
    unsigned int within = rec_start % REL_DATA_BYTES;
    log_dbg("side_num %i", (int)side_num);
    log_dbg("pos_num %i", (int)pos_num);
    unsigned int track = ss[256 * side_num + 16 + 2 * pos_num];
    unsigned int sector = ss[256 * side_num + 17 + 2 * pos_num];
    log_dbg("track %i", (int)track);
    log_dbg("sector %i", (int)sector);

    /* Two blocks' data, so that a record spanning a block end is whole. */
    uint8_t block[256];
    // The furthest byte needed is 253 + 255 = 508, exactly two blocks' data.
    uint8_t work[2 * REL_DATA_BYTES + 4];
    memset(work, 0, sizeof work);
    int rc = rel_read_data(vdrive, track, sector, block, work);
    if (rc != 0)
        return rc;
    // The second read reuses block, so the link is taken out first. Without a next block the
    // second half of work stays zero.
    if (block[0] != 0) {
        unsigned int next_track = block[0], next_sector = block[1];
        rc = rel_read_data(vdrive, next_track, next_sector, block, work + REL_DATA_BYTES);
        if (rc != 0)
            return rc;
    }

    unsigned int copy_start = within + offset;
    unsigned int copy_len = rec_len - offset;
    log_dbg("copy_start %i", (int)copy_start);
    log_dbg("copy_len %i", (int)copy_len);
    memcpy(p->buffer, work + copy_start, copy_len);
    // The length is the index of the last byte: position 5 of a 100-byte record copies 96 bytes
    // and stores 95.
    p->length = (int)copy_len - 1;
    p->position = 0;
    return 0;
}
