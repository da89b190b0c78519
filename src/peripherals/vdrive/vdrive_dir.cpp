/* The directory of the virtual drive: searching with patterns, free
 * entries, scratching, new entries and the "$" listing. */
#include "peripherals/vdrive/vdrive_dir.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"

// Searches the directory with a cursor held in the vdrive itself: vdrive_dir_start_search loads
// the first block and resets the cursor, and vdrive_dir_next_match moves dir_slot on, following
// the chain through dir_buffer. The block in dir_buffer, its address in find_track and
// find_sector, and dir_slot belong together, so a found entry can be changed in place and its
// block written back. A drive therefore has one search at a time, and starting another loses the
// old position. The listing runs on the same search and ends with the free block count.
static log_channel vdrive_dir_log = LOG_NONE;
static int vdrive_dir_log_opened = 0;

void vdrive_dir_open_log(void)
{
    if (!vdrive_dir_log_opened) {
        vdrive_dir_log = log_channel_open("VDriveDIR");
        vdrive_dir_log_opened = 1;
    }
}

static log_channel vdrive_dir_get_log(void)
{
    vdrive_dir_open_log();
    return vdrive_dir_log;
}

/* The copy of the entry found last, shared by all drives. */
static uint8_t vdrive_dir_found[32];

/* find_blocks of a search that met an unreadable block or a chain longer
 * than the disk: it answers nothing more. */
static constexpr int VDRIVE_DIR_SCAN_ENDED = -1;

int vdrive_dir_start_search(vdrive *vdrive, const uint8_t *pattern, int length, unsigned int type)
{
    // A name field holds 16 bytes, so a longer pattern is cut. A negative length passes through
    // unchanged and marks a free-entry search.
    if (length > 16)
        length = 16;
    memset(vdrive->find_pattern, 0, sizeof vdrive->find_pattern);
    if (pattern && length > 0)
        memcpy(vdrive->find_pattern, pattern, static_cast<size_t>(length));
    vdrive->find_length = length;
    vdrive->find_type = type;
    vdrive->find_track = vdrive->dir_track;
    vdrive->find_sector = vdrive->dir_sector;
    // vdrive_dir_next_match steps before it looks, so -1 makes its first call examine slot 0.
    vdrive->dir_slot = -1;
    // The first block counts as visited, so a link back to it is caught as a loop. Keys hold the
    // track above the sector byte: track 18, sector 1 is $1201.
    vdrive->find_blocks = 1;
    vdrive->find_visited[0] = (vdrive->dir_track << 8) | vdrive->dir_sector;

    int rc = disk_image_get_sector(vdrive->image, vdrive->dir_buffer, vdrive->dir_track, vdrive->dir_sector);
    if (rc != 0) {
        /* Nothing of an unreadable first block is used, and no entry is
         * ever written into it. */
        memset(vdrive->dir_buffer, 0, sizeof vdrive->dir_buffer);
        // Makes vdrive_dir_next_match answer null at once, so a caller that ignores the return
        // value just sees no entries.
        vdrive->find_blocks = VDRIVE_DIR_SCAN_ENDED;
    }
    return rc;
}

// Compares byte by byte up to the end of the pattern; a '*' accepts whatever is left. Without one
// the name must end there too: "AB" matches a name padded after two letters but not "ABC". A '?'
// also accepts a pad byte, so "AB?" matches "AB" as well.
static int vdrive_dir_name_matches(const vdrive *vdrive, const uint8_t *entry)
{
    const uint8_t *name = entry + VDRIVE_DIRENT_NAME;
    int length = vdrive->find_length;
    int i;
    for (i = 0; i < length; i++) {
        uint8_t p = vdrive->find_pattern[i];
        if (p == '*')
            return 1;
        if (p == '?')
            continue;
        if (p != name[i])
            return 0;
    }
    if (i < 16 && name[i] != 0xa0)
        return 0;
    return 1;
}

/* Makes the next block of the chain current; 0 at the end of the chain or
 * when the scan ends on an error. */
static int vdrive_dir_next_block(vdrive *vdrive)
{
    // Link track 0 marks the last block. It stays in dir_buffer, where vdrive_dir_extend needs it
    // to attach a new block.
    if (vdrive->dir_buffer[0] == 0)
        return 0;
    unsigned int track = vdrive->dir_buffer[0], sector = vdrive->dir_buffer[1];
    unsigned int key = (track << 8) | sector;
    // A chain leading back to an earlier block would deliver the same entries again, so a repeated
    // address ends the search for good.
    for (int i = 0; i < vdrive->find_blocks; i++) {
        if (vdrive->find_visited[i] == key) {
            log_err(vdrive_dir_get_log(), "Directory chain loops at track %u sector %u.", track, sector);
            vdrive->find_blocks = VDRIVE_DIR_SCAN_ENDED;
            return 0;
        }
    }
    if (vdrive->find_blocks >= VDRIVE_DIR_MAX_BLOCKS) {
        log_err(vdrive_dir_get_log(), "Directory chain too long at track %u sector %u.", track, sector);
        vdrive->find_blocks = VDRIVE_DIR_SCAN_ENDED;
        return 0;
    }
    // Read into a local block first: after a failed read dir_buffer must still hold the block that
    // find_track and find_sector name.
    uint8_t block[256];
    if (disk_image_get_sector(vdrive->image, block, track, sector) != 0) {
        vdrive->find_blocks = VDRIVE_DIR_SCAN_ENDED;
        return 0;
    }
    memcpy(vdrive->dir_buffer, block, sizeof block);
    vdrive->find_visited[vdrive->find_blocks++] = key;
    vdrive->find_track = track;
    vdrive->find_sector = sector;
    return 1;
}

/* Extends the directory by one block for a free-entry search. */
static uint8_t *vdrive_dir_extend(vdrive *vdrive)
{
    /* Directory track, first and last sector; a second range for 1571. */
    unsigned int ranges[2][3];
    int count = 1;
    switch (vdrive->format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
        ranges[0][0] = vdrive->dir_track, ranges[0][1] = 1, ranges[0][2] = 18;
        break;
    case VDRIVE_IMAGE_FORMAT_1571:
        ranges[0][0] = vdrive->dir_track, ranges[0][1] = 1, ranges[0][2] = 18;
        // Used only when the first range has no free sector. With directory track 18 this is track
        // 53, on the second side.
        ranges[1][0] = vdrive->dir_track + 35, ranges[1][1] = 0, ranges[1][2] = 18;
        count = 2;
        break;
    case VDRIVE_IMAGE_FORMAT_1581:
        // Sectors 0 to 2 are left out because a 1581 keeps its header and BAM there.
        ranges[0][0] = vdrive->dir_track, ranges[0][1] = 3, ranges[0][2] = 39;
        break;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250: {
        int n = vdrive_sectors_per_track(vdrive->format, vdrive->dir_track);
        ranges[0][0] = vdrive->dir_track, ranges[0][1] = 1, ranges[0][2] = static_cast<unsigned int>(n - 1);
        break;
    }
    default:
        log_err(vdrive_dir_get_log(), "Unknown disk type %i.  Cannot find directory slot.", vdrive->format);
        return nullptr;
    }

    for (int r = 0; r < count; r++) {
        unsigned int track = ranges[r][0];
        for (unsigned int sector = ranges[r][1]; sector <= ranges[r][2]; sector++) {
            if (!vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, track, sector))
                continue;
            // The link goes into the old last block, which must be written while find_track and
            // find_sector still name it and before the buffer is cleared for the new one.
            vdrive->dir_buffer[0] = static_cast<uint8_t>(track);
            vdrive->dir_buffer[1] = static_cast<uint8_t>(sector);
            disk_image_put_sector(vdrive->image, vdrive->dir_buffer, vdrive->find_track, vdrive->find_sector);
            memset(vdrive->dir_buffer, 0, sizeof vdrive->dir_buffer);
            // Link track 0 makes the new block the end of the chain. It exists only in dir_buffer
            // until the caller fills the slot and writes the block; the changed BAM is also left
            // for the caller to write.
            vdrive->dir_buffer[1] = 0xff;
            vdrive->find_track = track;
            vdrive->find_sector = sector;
            if (vdrive->find_blocks >= 0 && vdrive->find_blocks < VDRIVE_DIR_MAX_BLOCKS)
                vdrive->find_visited[vdrive->find_blocks++] = (track << 8) | sector;
            vdrive->dir_slot = 0;
            memcpy(vdrive_dir_found, vdrive->dir_buffer, 32);
            return vdrive_dir_found;
        }
    }
    return nullptr;
}

uint8_t *vdrive_dir_next_match(vdrive *vdrive)
{
    if (vdrive->find_blocks == VDRIVE_DIR_SCAN_ENDED)
        return nullptr;

    for (;;) {
        vdrive->dir_slot++;
        if (vdrive->dir_slot > 7) {
            if (!vdrive_dir_next_block(vdrive)) {
                // Parks the cursor behind the last slot, so vdrive_dir_scratch_entry accepts no
                // entry after the search has run out.
                vdrive->dir_slot = 8;
                break;
            }
            vdrive->dir_slot = 0;
        }
        const uint8_t *entry = vdrive->dir_buffer + 32 * vdrive->dir_slot;
        // In a free-entry search the name and type filters play no part: a type byte of 0 alone
        // makes a slot free.
        if (vdrive->find_length < 0) {
            if (entry[VDRIVE_DIRENT_TYPE] == 0) {
                memcpy(vdrive_dir_found, entry, 32);
                return vdrive_dir_found;
            }
            continue;
        }
        if (entry[VDRIVE_DIRENT_TYPE] == 0)
            continue;
        if (!vdrive_dir_name_matches(vdrive, entry))
            continue;
        // The low three bits are the file type. Masking leaves the flag bits out, so an entry with
        // type byte $82 passes the filter 2.
        if (vdrive->find_type != 0 && (entry[VDRIVE_DIRENT_TYPE] & 7) != vdrive->find_type)
            continue;
        memcpy(vdrive_dir_found, entry, 32);
        return vdrive_dir_found;
    }

    /* A scan that ended on an error never extends the directory: the new
     * block would cut off what lies behind the unreadable one. */
    if (vdrive->find_length >= 0 || vdrive->find_blocks == VDRIVE_DIR_SCAN_ENDED)
        return nullptr;
    // Reached only by a free-entry search that read the chain to its proper end without finding a
    // free slot.
    return vdrive_dir_extend(vdrive);
}

/* Frees the blocks of a chain until a block is invalid or already free. */
static void vdrive_dir_free_chain(vdrive *vdrive, unsigned int track, unsigned int sector)
{
    int type = vdrive_format_drive_type(vdrive->format);
    uint8_t block[256];
    while (track != 0) {
        if (disk_image_block_number(type, track, sector) < 0)
            break;
        // Freeing each block before following its link also ends a looping chain, since the walk
        // stops at a block it has freed already.
        if (!vdrive_bam_free_sector(vdrive->format, vdrive->bam, track, sector))
            break;
        if (disk_image_get_sector(vdrive->image, block, track, sector) != 0)
            break;
        track = block[0];
        sector = block[1];
    }
}

void vdrive_dir_scratch_entry(vdrive *vdrive, const uint8_t *entry)
{
    /* The entry is the one the search found last: it is scratched where it
     * lies.  Searching again with its name would take the name as a pattern
     * (a file "A*" would scratch "AXYZ"). */
    int slot = vdrive->dir_slot;
    // Another search may have replaced the block or moved the slot since the match. Comparing all
    // 32 bytes keeps a different file from being scratched.
    if (slot < 0 || slot > 7 || memcmp(vdrive->dir_buffer + 32 * slot, entry, 32) != 0) {
        log_err(vdrive_dir_get_log(), "Directory entry to scratch is no longer current.");
        return;
    }
    uint8_t *found = vdrive->dir_buffer + 32 * slot;

    vdrive_dir_free_chain(vdrive, found[VDRIVE_DIRENT_TRACK], found[VDRIVE_DIRENT_SECTOR]);
    // An entry without side sectors has track 0 here, and the call does nothing.
    vdrive_dir_free_chain(vdrive, found[VDRIVE_DIRENT_SIDE_TRACK], found[VDRIVE_DIRENT_SIDE_SECTOR]);
    vdrive_bam_write(vdrive);

    // Only the type byte is cleared. That is enough for searches to pass over the slot and for a
    // free-entry search to reuse it.
    found[VDRIVE_DIRENT_TYPE] = 0;
    disk_image_put_sector(vdrive->image, vdrive->dir_buffer, vdrive->find_track, vdrive->find_sector);
}

void vdrive_dir_new_entry(vdrive_channel *channel, const uint8_t *name, unsigned int name_length, unsigned int type)
{
    // The old entry and buffer are freed, so both must be null or heap memory. The new entry's
    // start track stays 0, which tells vdrive_iec_write_block that no block has been taken yet.
    free(channel->entry);
    channel->entry = static_cast<uint8_t *>(xcalloc(1, 32));
    memset(channel->entry + VDRIVE_DIRENT_NAME, 0xa0, 16);
    memcpy(channel->entry + VDRIVE_DIRENT_NAME, name, name_length < 16 ? name_length : 16);
    channel->entry[VDRIVE_DIRENT_TYPE] = static_cast<uint8_t>(type);

    free(channel->buffer);
    channel->buffer = static_cast<uint8_t *>(xcalloc(1, 256));
    channel->mode = VDRIVE_MODE_FILE;
    channel->position = 2;
    channel->track = 0;
    channel->sector = 0;
}

void vdrive_dir_no_a0_pads(uint8_t *bytes, int length)
{
    for (int i = 0; i < length; i++)
        if (bytes[i] == 0xa0)
            bytes[i] = ' ';
}

static const char *vdrive_dir_type_name(int type)
{
    static const char *names[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "DIR", "???"};
    return names[type & 7];
}

int vdrive_dir_build_listing(vdrive *vdrive, const uint8_t *pattern, int length, unsigned int type, uint8_t *buffer)
{
    static const uint8_t star = '*';
    if (!pattern)
        length = 0;
    // "$:A*" becomes "A*", while "$" or "$:" leaves nothing and lists everything.
    if (length > 0 && pattern[0] == '$')
        pattern++, length--;
    if (length > 0 && pattern[0] == ':')
        pattern++, length--;
    if (length <= 0) {
        pattern = &star;
        length = 1;
    }

    // Load address $0401, a link, line number 0, then reverse-on and the quoted disk name. The
    // link need only be non-zero, as BASIC rebuilds links after loading.
    uint8_t *p = buffer;
    *p++ = 0x01;
    *p++ = 0x04;
    *p++ = 0x01;
    *p++ = 0x01;
    *p++ = 0x00;
    *p++ = 0x00;
    *p++ = 0x12;
    *p++ = '"';
    memcpy(p, vdrive->bam + vdrive->bam_name_offset, 16);
    vdrive_dir_no_a0_pads(p, 16);
    p += 16;
    *p++ = '"';
    *p++ = ' ';
    memcpy(p, vdrive->bam + vdrive->bam_id_offset, 5);
    vdrive_dir_no_a0_pads(p, 5);
    p += 5;
    *p++ = 0x00;

    vdrive_dir_start_search(vdrive, pattern, length, type);
    const uint8_t *entry;
    while ((entry = vdrive_dir_next_match(vdrive)) != nullptr) {
        int kind = entry[VDRIVE_DIRENT_TYPE];
        if (kind == 0)
            continue;
        // The header, an entry and the closing line take 32 bytes each. An entry at offset 10144
        // still passes and one at 10176 does not, so the listing never exceeds 10208 bytes.
        if (p - buffer > 10175) {
            log_err(vdrive_dir_get_log(), "Directory too long: giving up.");
            return -1;
        }
        int blocks = entry[VDRIVE_DIRENT_BLOCKS_LO] | (entry[VDRIVE_DIRENT_BLOCKS_HI] << 8);
        *p++ = 0x01;
        *p++ = 0x01;
        *p++ = static_cast<uint8_t>(blocks & 0xff);
        *p++ = static_cast<uint8_t>(blocks >> 8);

        uint8_t line[27];
        memset(line, ' ', sizeof line);
        // The block count is printed as the line number, so fewer digits need more blanks to align
        // the names: 5 gets three, 42 two, 100 one.
        int i = blocks >= 100 ? 1 : blocks >= 10 ? 2 : 3;
        line[i++] = '"';
        /* The name field with its pad bytes as blanks; the closing quote
         * goes right after the name. */
        memcpy(line + i, entry + VDRIVE_DIRENT_NAME, 16);
        int name_length = 0;
        while (name_length < 16 && entry[VDRIVE_DIRENT_NAME + name_length] != 0xa0)
            name_length++;
        vdrive_dir_no_a0_pads(line + i, 16);
        line[i + name_length] = '"';
        // Skips the full name field and its quote whatever the name's length, which keeps the type
        // column straight.
        i += 17;
        line[i++] = (kind & VDRIVE_FT_CLOSED) ? ' ' : '*';
        memcpy(line + i, vdrive_dir_type_name(kind), 3);
        i += 3;
        line[i] = (kind & VDRIVE_FT_LOCKED) ? '<' : ' ';
        memcpy(p, line, sizeof line);
        p += sizeof line;
        *p++ = 0x00;
    }

    int free_blocks = vdrive_bam_blocks_free(vdrive);
    *p++ = 0x01;
    *p++ = 0x01;
    *p++ = static_cast<uint8_t>(free_blocks & 0xff);
    *p++ = static_cast<uint8_t>((free_blocks >> 8) & 0xff);
    memcpy(p, "BLOCKS FREE.", 12);
    p += 12;
    // The blanks bring the text to 25 bytes. Of the three zeros that follow, the first ends the
    // line and the other two are the null link that ends the program.
    memset(p, ' ', 13);
    p += 13;
    *p++ = 0x00;
    *p++ = 0x00;
    *p++ = 0x00;
    return static_cast<int>(p - buffer);
}
