/* Disk image access: format recognition, geometry, sector and G64 track
 * access, and creation of empty images. */
#include "peripherals/diskimage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "core/zfile.h"
#include "peripherals/gcr.h"

namespace {

// Recognises disk images by file length or signature, then reads and writes them by track and
// sector. Opening fills in the type, track count and any error bytes, and the later calls depend
// on these to choose a path. Block formats turn track and sector into a block number and then a
// file offset. G64 images work on whole GCR tracks, taken from the drive's copy if the image has
// one and from the file otherwise, and a sector write puts the whole track back into the file. An
// image must be opened before sector or track access, and closing releases the file, the name and
// the error bytes.
log_channel disk_image_log = LOG_NONE;

log_channel disk_log(void)
{
    // Opened on first use, so a message logged before disk_image_open_log still has its channel.
    if (disk_image_log == LOG_NONE)
        disk_image_log = log_channel_open("Disk Access");
    return disk_image_log;
}

/* Sectors per track, indexed by the track number (entry 0 unused). */
const uint8_t sectors_1541[43] = {
    0, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    19, 19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17,
    17, 17, 17, 17, 17, 17, 17};
// Differs from the 1541 table in tracks 18 to 24, which have 20 sectors instead of 19. The sum is
// 690 blocks, the count probe_fixed is given for a D67.
const uint8_t sectors_2040[36] = {
    0, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    20, 20, 20, 20, 20, 20, 20, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17};
// Tracks 36 to 70 repeat the layout of tracks 1 to 35 for the second side, so the sum is 2 * 683 =
// 1366 blocks.
const uint8_t sectors_1571[71] = {
    0, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    19, 19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 19,
    19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17};
// The 77 entries add up to 2083 blocks: 39 * 29 + 14 * 27 + 11 * 25 + 13 * 23.
// disk_image_block_number uses that sum as the start of the second half of a D82.
const uint8_t sectors_8050[78] = {
    0, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29,
    29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29,
    29, 29, 29, 29, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27,
    25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 23, 23, 23, 23, 23, 23, 23,
    23, 23, 23, 23, 23, 23};

/* Speed zone of track slot + 1. */
const int speed_zone_1541[48] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2,
                                 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The second side starts at slot 35 (track 36), where the zones begin again at 3.
const int speed_zone_1571[72] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2,
                                 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

/* GCR track length of each speed zone when a G64 is created. */
const int g64_zone_track_length[4] = {6250, 6666, 7142, 7692};

// Signature (8 bytes), version, half-track count and 16-bit track size; the offset table follows
// directly.
constexpr int G64_HEADER_SIZE = 12;
// The length reported for a track whose table offset is 0; its bytes read as 0xff.
constexpr int G64_EMPTY_TRACK_LENGTH = 6250;
// A track record with a smaller length field is refused by read_track_record.
constexpr int G64_MIN_TRACK_LENGTH = 5000;
// Tracks 1 to 35 of sectors_1541: 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17.
constexpr int D64_BLOCKS_35 = 683;

// Compared and copied as exactly four bytes; the terminating zero of the literal is not part of
// it.
const char *const qdk_signature = "\x43\x15\x41\x64";

// True for the types stored as a plain run of 256-byte blocks. A new block type needs an entry
// here and a rule in disk_image_block_number, otherwise sector access ends in the unknown-type
// error.
bool is_block_type(int type)
{
    switch (type) {
    case DISK_IMAGE_TYPE_QDK:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_D71:
    case DISK_IMAGE_TYPE_D81:
    case DISK_IMAGE_TYPE_D67:
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
        return true;
    default:
        return false;
    }
}

uint32_t get_le32(const uint8_t *p)
{
    // The bytes are widened before the shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would run into the sign bit. Example: ac 02 00 00 gives 0x2ac = 684.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void put_le32(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// A short read counts as failure. On success the file stands just behind the bytes read, and
// read_track_record goes on reading from there.
bool read_at(FILE *fd, long position, void *buffer, size_t size)
{
    return fseek(fd, position, SEEK_SET) == 0 && fread(buffer, 1, size, fd) == size;
}

bool write_at(FILE *fd, long position, const void *buffer, size_t size)
{
    // The flush brings a failed buffered write to light here instead of at some later call, and it
    // also allows the same stream to be read next.
    return fseek(fd, position, SEEK_SET) == 0 && fwrite(buffer, 1, size, fd) == size && fflush(fd) == 0;
}

/* The D64 result code of an error-information byte. */
int error_byte_result(uint8_t byte)
{
    // Unlisted bytes, 0 and 1 among them, mean no error. The codes do not rise evenly with the
    // bytes: 11 gives 29, but 16 gives 24.
    switch (byte) {
    case 2: return 20;
    case 3: return 21;
    case 4: return 22;
    case 5: return 23;
    case 7: return 25;
    case 8: return 26;
    case 9: return 27;
    case 10: return 28;
    case 11: return 29;
    case 15: return 74;
    case 16: return 24;
    default: return 0;
    }
}

void log_recognised(const disk_image *image, const char *format)
{
    log_info(disk_log(), "%s disk image recognised: %s, %d tracks%s", format, image->name, image->tracks,
             image->read_only ? " (read only)." : ".");
}

/* Probes: 1 when the file is of the format (the record then describes it),
 * 0 when it is not. */
int probe_d64(disk_image *image)
{
    long length = misc_file_length(image->fd);
    int tracks = 0, blocks = 0;
    bool with_errors = false;
    for (int t = 35; t <= 42; t++) {
        // Each track past 35 adds 17 blocks, so 36 tracks make 700 blocks and 40 tracks 768.
        int b = D64_BLOCKS_35 + 17 * (t - 35);
        if (length == 256L * b) {
            tracks = t;
            blocks = b;
            break;
        }
        // One error byte per block may follow the blocks, making 257 bytes for each. With 35
        // tracks that is 683 * 257 = 175531 bytes instead of 174848.
        if (length == 257L * b) {
            tracks = t;
            blocks = b;
            with_errors = true;
            break;
        }
    }
    if (tracks == 0)
        return 0;

    rewind(image->fd);
    // The whole file is read once and thrown away, so that an image which cannot be read to its
    // end is refused at opening and not at some later sector.
    std::vector<uint8_t> chunk(4096);
    long total = 0;
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), image->fd)) > 0)
        total += static_cast<long>(got);
    if (total != length) {
        log_err(disk_log(), "Cannot read D64 image.");
        return 0;
    }

    image->type = DISK_IMAGE_TYPE_D64;
    image->tracks = tracks;
    if (with_errors) {
        // Zero-filled, so entries behind the bytes read give result 0. The image owns the array
        // once it is stored in error_bytes, and disk_image_close frees it; until then a failure
        // must free it here.
        uint8_t *errors = static_cast<uint8_t *>(xcalloc(1, DISK_IMAGE_MAX_ERROR_BYTES));
        if (!read_at(image->fd, 256L * blocks, errors, static_cast<size_t>(blocks))) {
            free(errors);
            return 0;
        }
        image->error_bytes = errors;
    }
    log_recognised(image, "D64");
    return 1;
}

// Matches on the exact file length, then reads through all blocks to prove them readable. The
// image is changed only after both checks have passed, so a failed probe leaves nothing behind for
// the next one.
int probe_fixed(disk_image *image, long size, int blocks, int type, int tracks, const char *format)
{
    if (misc_file_length(image->fd) != size)
        return 0;
    rewind(image->fd);
    uint8_t block[256];
    int count = 0;
    while (count < blocks && fread(block, 1, sizeof block, image->fd) == sizeof block)
        count++;
    if (count < blocks) {
        // The count of good blocks is also the number, from 0, of the block that failed.
        log_err(disk_log(), "Cannot read block %d.", count);
        return 0;
    }
    image->type = type;
    image->tracks = tracks;
    log_recognised(image, format);
    return 1;
}

int probe_g64(disk_image *image)
{
    uint8_t header[32];
    // Asks for 32 bytes although the fields used end at byte 11, so a shorter file is refused
    // here.
    if (!read_at(image->fd, 0, header, sizeof header)) {
        log_err(disk_log(), "Cannot read image header.");
        return 0;
    }
    if (memcmp(header, "GCR-1541", 8) != 0)
        return 0;
    if (header[8] != 0) {
        log_err(disk_log(), "Import GCR: Unknown GCR image version %i.", header[8]);
        return 0;
    }
    // Byte 9 counts half-tracks: 70 to 84 stand for 35 to 42 whole tracks, and an odd count is
    // rounded down by the division below.
    if (header[9] < 70 || header[9] > 84) {
        log_err(disk_log(), "Import GCR: Invalid number of tracks (%i).", header[9]);
        return 0;
    }
    int track_size = header[10] | (header[11] << 8);
    if (track_size != G64_MAX_TRACK_SIZE) {
        log_err(disk_log(), "Import GCR: Invalid track field number %i.", track_size);
        return 0;
    }
    image->type = DISK_IMAGE_TYPE_G64;
    image->tracks = header[9] / 2;
    log_recognised(image, "GCR");
    // The track count must be set before this call, because the loader limits itself to it. An
    // image whose tracks cannot be loaded into the drive's copy counts as not recognised.
    if (image->gcr && disk_image_load_g64_tracks(image) < 0)
        return 0;
    return 1;
}

int probe_qdk(disk_image *image)
{
    uint8_t header[QDK_HEADER_SIZE];
    rewind(image->fd);
    if (fread(header, 1, sizeof header, image->fd) != sizeof header)
        return 0;
    // The track count may not pass 42, the last entry of sectors_1541, which serves QDK images
    // too.
    if (memcmp(header, qdk_signature, 4) != 0 || header[7] > 42)
        return 0;
    image->type = DISK_IMAGE_TYPE_QDK;
    image->tracks = header[7];
    log_recognised(image, "QDK");
    return 1;
}

/* The half-track count, the offset table and the speed table of an open G64. */
bool read_g64_tables(FILE *fd, int *half_tracks, std::vector<uint32_t> &offsets, std::vector<uint32_t> &speeds)
{
    uint8_t count;
    if (!read_at(fd, 9, &count, 1) || count == 0)
        return false;
    // Two tables of 4-byte entries lie one behind the other, offsets first and speeds second. With
    // 84 half-tracks the offsets fill bytes 12 to 347 and the speeds bytes 348 to 683.
    std::vector<uint8_t> raw(8u * count);
    if (!read_at(fd, G64_HEADER_SIZE, raw.data(), raw.size()))
        return false;
    offsets.resize(count);
    speeds.resize(count);
    for (int i = 0; i < count; i++) {
        offsets[i] = get_le32(&raw[4 * i]);
        speeds[i] = get_le32(&raw[4 * (count + i)]);
    }
    *half_tracks = count;
    return true;
}

/* Reads the 16-bit length and the bytes of a track record at offset into a
 * GCR_MAX_TRACK_SIZE buffer.  0, -1 on a read failure, -2 for a length
 * that is not supported (logged here). */
int read_track_record(FILE *fd, long offset, uint8_t *buffer, int *length)
{
    uint8_t raw[2];
    if (!read_at(fd, offset, raw, 2))
        return -1;
    // The length is checked before the data is read, since it comes from the file and decides how
    // much goes into the buffer. *length is set only on success, so a caller's preset value
    // survives a failure.
    int l = raw[0] | (raw[1] << 8);
    if (l < G64_MIN_TRACK_LENGTH || l > G64_MAX_TRACK_SIZE) {
        log_err(disk_log(), "Track field length %i is not supported.", l);
        return -2;
    }
    if (fread(buffer, 1, static_cast<size_t>(l), fd) != static_cast<size_t>(l))
        return -1;
    *length = l;
    return 0;
}

bool valid_g64_track(const disk_image *image, unsigned int track)
{
    // Track 0 must be refused because callers compute track - 1 unsigned, which would wrap. The
    // limit of 42 matches the number of slots disk_image_load_g64_tracks fills.
    return track >= 1 && track <= static_cast<unsigned int>(image->tracks) && track <= 42;
}

/* A D64 ends at its own last track: what follows is its error information,
 * not blocks.  It is neither read nor written there, so the error bytes stay
 * intact and the file keeps its format. */
bool beyond_last_track(const disk_image *image, unsigned int track)
{
    // The sector map goes to track 42 whatever the image holds, so the block number alone does not
    // catch this. In a 35-track D64, track 36 sector 0 is block 683, whose offset is where the
    // error bytes begin.
    return (image->type == DISK_IMAGE_TYPE_D64 || image->type == DISK_IMAGE_TYPE_QDK) &&
           track > static_cast<unsigned int>(image->tracks);
}

/* The file offset of a block of a block image. */
long block_position(const disk_image *image, int block)
{
    return 256L * block + (image->type == DISK_IMAGE_TYPE_QDK ? QDK_HEADER_SIZE : 0);
}

/* The GCR bytes of a G64 track for a sector access (`what` ends the
 * message when the track is out of bounds): the drive's own copy when it
 * has one, else the track read from the file into own.  0, or -1 (logged). */
int g64_track_bytes(disk_image *image, unsigned int track, const char *what, std::vector<uint8_t> &own,
                    uint8_t **bytes, int *length)
{
    if (!valid_g64_track(image, track)) {
        log_err(disk_log(), "Track %i out of bounds.  Cannot %s", track, what);
        return -1;
    }
    // The result points straight into the drive's copy, so a sector replaced through it is changed
    // there before the file is written. Without that copy it points into own, which must live as
    // long as the pointer is used.
    if (image->gcr) {
        *bytes = image->gcr->data + GCR_MAX_TRACK_SIZE * (track - 1);
        *length = static_cast<int>(image->gcr->track_lengths[track - 1]);
        // Keeps a sector search inside this track's slot, whatever length is noted for it.
        if (*length > GCR_MAX_TRACK_SIZE)
            *length = GCR_MAX_TRACK_SIZE;
        return 0;
    }
    own.resize(GCR_MAX_TRACK_SIZE);
    if (disk_image_read_g64_track(image, track, own.data(), length) < 0) {
        log_err(disk_log(), "Cannot read track %i from GCR image.", track);
        return -1;
    }
    *bytes = own.data();
    return 0;
}

int create_g64(FILE *fd)
{
    uint8_t header[G64_HEADER_SIZE] = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, G64_CREATE_HALF_TRACKS, 0xf8, 0x1e};
    if (fwrite(header, 1, sizeof header, fd) != sizeof header) {
        log_err(disk_log(), "Cannot write GCR header.");
        return -1;
    }
    const int record_size = 2 + G64_MAX_TRACK_SIZE;
    // Track records start behind both tables, and each has the same size, so the offset of track t
    // is first_track + record_size * (t - 1).
    const uint32_t first_track = G64_HEADER_SIZE + 8 * G64_CREATE_HALF_TRACKS;
    uint8_t table[4 * G64_CREATE_HALF_TRACKS];
    memset(table, 0, sizeof table);
    // Table entries count half-tracks, so whole track t is entry 2 * (t - 1), at byte 8 * (t - 1).
    // The entries between stay 0, which marks a half-track as absent.
    for (int t = 1; t <= 42; t++)
        put_le32(&table[8 * (t - 1)], first_track + static_cast<uint32_t>(record_size * (t - 1)));
    if (fwrite(table, 1, sizeof table, fd) != sizeof table) {
        log_err(disk_log(), "Cannot write track header.");
        return -1;
    }
    memset(table, 0, sizeof table);
    // A speed entry below 4 is the zone itself, valid for the whole track. Track 18 (slot 17) gets
    // 2.
    for (int t = 1; t <= 42; t++)
        put_le32(&table[8 * (t - 1)], static_cast<uint32_t>(disk_image_speed_zone_1541(t - 1)));
    if (fwrite(table, 1, sizeof table, fd) != sizeof table) {
        log_err(disk_log(), "Cannot write speed header.");
        return -1;
    }

    // One zero-filled data block serves for all sectors; the track and sector numbers passed to
    // the encoder are what differ.
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    memset(block, 0, sizeof block);
    block[0] = 0x07;
    std::vector<uint8_t> record(record_size);
    for (int t = 1; t <= 42; t++) {
        int length = g64_zone_track_length[disk_image_speed_zone_1541(t - 1)];
        record[0] = static_cast<uint8_t>(length);
        record[1] = static_cast<uint8_t>(length >> 8);
        // The record buffer is reused, so it is refilled for each track. Otherwise the end of a
        // longer track would show up behind a shorter one: track 17 has 21 sectors, track 18 only
        // 19.
        memset(&record[2], 0xff, G64_MAX_TRACK_SIZE);
        for (int s = 0; s < sectors_1541[t]; s++)
            gcr_encode_sector(block, &record[2 + GCR_SECTOR_SIZE * s], t, s, 0xa0, 0xa0, 0);
        if (fwrite(record.data(), 1, record.size(), fd) != record.size()) {
            log_err(disk_log(), "Cannot write track data.");
            return -1;
        }
    }
    return 0;
}

/* The sectors on each track of a zoned disk type (a D82 holds two D80
 * sides) and its last track. */
struct sector_map {
    // Entry 0 stands for no track, so the table has last + 1 entries and is indexed by the track
    // number itself.
    const uint8_t *table;
    unsigned int last;
};

// The maps are static, so the returned pointer stays valid. Null means the type has no zoned
// table: a D81 has 40 sectors on every track and is calculated directly, and a G64 is not
// addressed by blocks.
const sector_map *sector_map_of(int type)
{
    static const sector_map map_1541 = {sectors_1541, 42}, map_1571 = {sectors_1571, 70},
                            map_2040 = {sectors_2040, 35}, map_8050 = {sectors_8050, 77};
    switch (type) {
    case DISK_IMAGE_TYPE_QDK:
    case DISK_IMAGE_TYPE_D64:
        return &map_1541;
    case DISK_IMAGE_TYPE_D71:
        return &map_1571;
    case DISK_IMAGE_TYPE_D67:
        return &map_2040;
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
        return &map_8050;
    default:
        return nullptr;
    }
}

} // namespace

void disk_image_open_log(void)
{
    disk_log();
}

// Returns 0 for an unknown type or a track past the map, with a log message; track 0 gives 0
// through the unused first entry.
int disk_image_sectors_on_track(int type, unsigned int track)
{
    const sector_map *map = sector_map_of(type);
    if (map == nullptr) {
        log_info(disk_log(), "Unknown disk type %i.  Cannot calculate sectors per track", type);
        return 0;
    }
    if (track > map->last) {
        log_info(disk_log(), "Track %i exceeds sector map.", track);
        return 0;
    }
    return map->table[track];
}

// Blocks are numbered from 0 in track order, and -1 means that the type has no such sector. The
// limits are those of the type and not of the image, so callers also ask beyond_last_track.
// Example: D64 track 18 sector 0 is 17 * 21 = 357.
int disk_image_block_number(int type, unsigned int track, unsigned int sector)
{
    if (track == 0)
        return -1;
    if (type == DISK_IMAGE_TYPE_D81) {
        if (track > 80 || sector > 39)
            return -1;
        // Tracks count from 1, sectors from 0: track 40 sector 3 is 40 * 39 + 3 = 1563.
        return static_cast<int>(40 * (track - 1) + sector);
    }
    if (type == DISK_IMAGE_TYPE_D82) {
        if (track > 154)
            return -1;
        if (track > 77) {
            // The second half is a D80 again, with tracks 78 to 154 taken as 1 to 77. Track 78
            // sector 1 becomes block 2083 + 1 = 2084.
            int block = disk_image_block_number(DISK_IMAGE_TYPE_D80, track - 77, sector);
            return block < 0 ? -1 : 2083 + block;
        }
    }
    const sector_map *map = sector_map_of(type);
    if (map == nullptr || track > map->last || sector >= map->table[track])
        return -1;
    int block = 0;
    for (unsigned int t = 1; t < track; t++)
        block += map->table[t];
    return block + static_cast<int>(sector);
}

int disk_image_speed_zone_1541(unsigned int slot)
{
    // The slot is the track number less 1; slots past the table fall into zone 0.
    return slot < 48 ? speed_zone_1541[slot] : 0;
}

int disk_image_speed_zone_1571(unsigned int slot)
{
    return slot < 72 ? speed_zone_1571[slot] : 0;
}

int disk_image_open(disk_image *image)
{
    // Cleared without being freed, so an image that is still open must be closed before it is
    // opened again. The name, read_only and gcr must be set by the caller beforehand.
    image->error_bytes = nullptr;
    if (image->read_only) {
        image->fd = zfile_fopen(image->name, "rb");
    } else {
        image->fd = zfile_fopen(image->name, "r+b");
        if (!image->fd) {
            image->fd = zfile_fopen(image->name, "rb");
            // Noted in the image so that the write calls refuse early and the recognition message
            // says read only.
            image->read_only = 1;
        }
    }
    if (!image->fd) {
        log_err(disk_log(), "Cannot open file `%s'.", image->name);
        return -1;
    }

    // The first probe that succeeds ends the chain. Formats known by exact length come first,
    // those known by a signature last. On success the file stays open and belongs to the image.
    if (probe_d64(image) || probe_fixed(image, D67_FILE_SIZE, 690, DISK_IMAGE_TYPE_D67, 35, "D67") ||
        probe_fixed(image, D71_FILE_SIZE, 1366, DISK_IMAGE_TYPE_D71, 70, "D71") ||
        probe_fixed(image, D81_FILE_SIZE, 3200, DISK_IMAGE_TYPE_D81, 80, "D81") ||
        probe_fixed(image, D80_FILE_SIZE, 2083, DISK_IMAGE_TYPE_D80, 77, "D80") ||
        probe_fixed(image, D82_FILE_SIZE, 4166, DISK_IMAGE_TYPE_D82, 154, "D82") || probe_g64(image) ||
        probe_qdk(image))
        return 0;

    // The name is left to the caller here; only disk_image_close frees it.
    zfile_fclose(image->fd);
    image->fd = nullptr;
    log_info(disk_log(), "Unknown disk image `%s'.", image->name);
    return -1;
}

int disk_image_close(disk_image *image)
{
    // With no open file nothing is released, the name included, so a second close does no harm and
    // returns -1.
    if (!image->fd)
        return -1;
    zfile_fclose(image->fd);
    image->fd = nullptr;
    // The name must come from malloc or a relative, as the image frees it. The gcr copy is not
    // touched.
    free(image->name);
    image->name = nullptr;
    free(image->error_bytes);
    image->error_bytes = nullptr;
    return 0;
}

int disk_image_create(const char *name, int type)
{
    long size;
    switch (type) {
    case DISK_IMAGE_TYPE_QDK:
    case DISK_IMAGE_TYPE_D64:
        // A QDK holds the blocks of a 35-track D64 behind its own header, which is written first.
        size = D64_FILE_SIZE_35;
        break;
    case DISK_IMAGE_TYPE_D67: size = D67_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D71: size = D71_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D81: size = D81_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D80: size = D80_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D82: size = D82_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_G64:
    case DISK_IMAGE_TYPE_TAP:
        size = 0;
        break;
    default:
        log_err(disk_log(), "Wrong image type.  Cannot create disk image.");
        return -1;
    }

    // An existing file of this name is emptied at once.
    FILE *fd = fopen(name, "wb");
    if (!fd) {
        log_err(disk_log(), "Cannot create disk image `%s'.", name);
        return -1;
    }

    int result = 0;
    if (type == DISK_IMAGE_TYPE_QDK) {
        uint8_t header[QDK_HEADER_SIZE];
        memset(header, 0, sizeof header);
        memcpy(header, qdk_signature, 4);
        header[4] = 1;
        header[5] = 2;
        header[6] = 1;
        header[7] = 35;
        header[8] = 1;
        if (fwrite(header, 1, sizeof header, fd) != sizeof header)
            log_err(disk_log(), "Cannot write QDK header to disk image `%s'.", name);
    }
    // Block formats are written as zero blocks, without a directory or other disk structure. Size
    // 0 leaves G64 and TAP, as other types were turned away above.
    if (size > 0) {
        uint8_t block[256];
        memset(block, 0, sizeof block);
        for (long i = 0; i < size / 256; i++) {
            if (fwrite(block, 1, sizeof block, fd) != sizeof block) {
                log_err(disk_log(), "Cannot seek to end of disk image `%s'.", name);
                result = -1;
                break;
            }
        }
    } else if (type == DISK_IMAGE_TYPE_G64) {
        result = create_g64(fd);
    } else {
        /* An empty TAP file: signature, version 1, the data length 4 and
         * four zero data bytes. */
        static const uint8_t tap[24] = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W',
                                        1,   0,   0,   0,   4,   0,   0,   0,   0,   0,   0,   0};
        if (fwrite(tap, 1, sizeof tap, fd) != sizeof tap)
            result = -1;
    }
    // Buffered data may reach the disk only at the close, so a full disk can first show here.
    if (fclose(fd) != 0)
        result = -1;
    return result;
}

// Returns 0 for a good read, a positive drive error code (74 without an image, 66 for an illegal
// track or sector, or the code of the sector's error byte), or -1 when the image cannot deliver
// the sector.
int disk_image_get_sector(disk_image *image, uint8_t *buffer, unsigned int track, unsigned int sector)
{
    if (!image->fd) {
        log_err(disk_log(), "Attempt to read without disk image.");
        return 74;
    }
    if (is_block_type(image->type)) {
        int block = disk_image_block_number(image->type, track, sector);
        if (block < 0) {
            log_err(disk_log(), "Track %i, Sector %i out of bounds.", track, sector);
            return 66;
        }
        if (beyond_last_track(image, track) || !read_at(image->fd, block_position(image, block), buffer, 256)) {
            log_err(disk_log(), "Error reading T:%i S:%i from disk image.", track, sector);
            return -1;
        }
        if (!image->error_bytes)
            return 0;
        // The buffer is already filled at this point: an error byte changes the result, not the
        // data handed over. Example: byte 5 gives 23.
        return error_byte_result(image->error_bytes[block]);
    }
    if (image->type == DISK_IMAGE_TYPE_G64) {
        std::vector<uint8_t> own;
        uint8_t *bytes;
        int length;
        if (g64_track_bytes(image, track, "read GCR track.", own, &bytes, &length) < 0)
            return -1;
        if (gcr_extract_sector(bytes, length, buffer, static_cast<int>(track), static_cast<int>(sector)) < 0) {
            log_err(disk_log(), "Cannot find track: %i sector: %i within GCR image.", track, sector);
            return -1;
        }
        return 0;
    }
    log_err(disk_log(), "Unknown disk image type %i.  Cannot read sector.", image->type);
    return -1;
}

int disk_image_put_sector(disk_image *image, const uint8_t *buffer, unsigned int track, unsigned int sector)
{
    if (!image->fd) {
        log_err(disk_log(), "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_err(disk_log(), "Attempt to write to read-only disk image.");
        return -1;
    }
    if (is_block_type(image->type)) {
        // The range checks come before the write, so a bad sector number cannot touch other bytes
        // of the file.
        int block = disk_image_block_number(image->type, track, sector);
        if (block < 0 || beyond_last_track(image, track)) {
            log_err(disk_log(), "Track: %i, Sector: %i out of bounds.", track, sector);
            return -1;
        }
        if (!write_at(image->fd, block_position(image, block), buffer, 256)) {
            log_err(disk_log(), "Error writing T:%i S:%i to disk image.", track, sector);
            return -1;
        }
        return 0;
    }
    if (image->type == DISK_IMAGE_TYPE_G64) {
        std::vector<uint8_t> own;
        uint8_t *bytes;
        int length;
        if (g64_track_bytes(image, track, "write GCR sector", own, &bytes, &length) < 0)
            return -1;
        // This is the start of the map for all tracks, while bytes points at this one track;
        // disk_image_write_g64_track finds the track's part of the map itself. Without a drive
        // copy it is null, and the speed table stays as it is.
        const uint8_t *zones = image->gcr ? image->gcr->zone_map : nullptr;
        if (gcr_replace_sector(bytes, length, buffer, static_cast<int>(track), static_cast<int>(sector)) < 0) {
            log_err(disk_log(), "Could not find track %i sector %i in disk image", track, sector);
            return -1;
        }
        // The file is written by whole tracks, so the one changed sector takes its neighbours
        // along, unchanged.
        if (disk_image_write_g64_track(image, track, length, zones, bytes) < 0) {
            log_err(disk_log(), "Failed writing track %i to disk image.", track);
            return -1;
        }
        return 0;
    }
    log_err(disk_log(), "Unknown disk image.  Cannot write sector.");
    return -1;
}

int disk_image_load_g64_tracks(disk_image *image)
{
    gcr_image *gcr = image->gcr;
    if (!image->fd || !gcr)
        return -1;
    int half_tracks;
    std::vector<uint32_t> offsets, speeds;
    if (!read_g64_tables(image->fd, &half_tracks, offsets, speeds)) {
        log_err(disk_log(), "Could not read GCR disk image.");
        return -1;
    }
    int tracks = image->tracks;
    // Keeps the index 2 * s inside both tables.
    if (tracks > half_tracks / 2)
        tracks = half_tracks / 2;
    for (int s = 0; s < 42; s++) {
        uint8_t *data = gcr->data + GCR_MAX_TRACK_SIZE * s;
        uint8_t *zones = gcr->zone_map + GCR_MAX_TRACK_SIZE * s;
        // Each slot is first made an empty track, so those past the last track or without a record
        // do not keep bytes of an earlier image.
        memset(data, 0xff, GCR_MAX_TRACK_SIZE);
        memset(zones, 0, GCR_MAX_TRACK_SIZE);
        gcr->track_lengths[s] = G64_EMPTY_TRACK_LENGTH;
        // The track test must come first: past the last track the offset table may have no entry
        // to look at.
        if (s >= tracks || offsets[2 * s] == 0)
            continue;
        int length;
        int result = read_track_record(image->fd, static_cast<long>(offsets[2 * s]), data, &length);
        // The unsupported length was logged where it was found, so no second message follows.
        if (result == -2)
            return -1;
        if (result < 0) {
            log_err(disk_log(), "Could not read GCR disk image.");
            return -1;
        }
        gcr->track_lengths[s] = static_cast<uint32_t>(length);
        uint32_t speed = speeds[2 * s];
        // Values 0 to 3 are the zone of the whole track; a larger value is the file offset of a
        // packed map with a zone for each byte.
        if (speed <= 3) {
            memset(zones, static_cast<int>(speed), GCR_MAX_TRACK_SIZE);
            continue;
        }
        // Four zones fit in a byte, so the size is rounded up: a track of 6250 bytes needs 6253 /
        // 4 = 1563.
        std::vector<uint8_t> packed(static_cast<size_t>((length + 3) / 4));
        if (!read_at(image->fd, static_cast<long>(speed), packed.data(), packed.size())) {
            log_err(disk_log(), "Could not read GCR disk image.");
            return -1;
        }
        for (size_t i = 0; i < packed.size(); i++) {
            for (int k = 0; k < 4; k++) {
                size_t entry = 4 * i + static_cast<size_t>(k);
                // The highest two bits belong to the first track byte: 0x1b gives zones 0, 1, 2,
                // 3. Rounding up can yield up to three entries past the track's length, hence the
                // check against the slot.
                if (entry < GCR_MAX_TRACK_SIZE)
                    zones[entry] = static_cast<uint8_t>((packed[i] >> (6 - 2 * k)) & 3);
            }
        }
    }
    return 0;
}

int disk_image_read_g64_track(disk_image *image, unsigned int track, uint8_t *buffer, int *length)
{
    if (!image->fd) {
        log_err(disk_log(), "Attempt to write without disk image.");
        return -1;
    }
    if (!valid_g64_track(image, track)) {
        log_err(disk_log(), "Track %i out of bounds.  Cannot read GCR track.", track);
        return -1;
    }
    uint8_t raw[4];
    // Skips the half-track entries: 8 bytes per whole track, so track 18 has its offset at 12 + 8
    // * 17 = 148.
    if (!read_at(image->fd, G64_HEADER_SIZE + 8L * (track - 1), raw, 4)) {
        log_err(disk_log(), "Could not read GCR disk image.");
        return -1;
    }
    // The buffer must hold GCR_MAX_TRACK_SIZE bytes. The empty track is put in place first, so an
    // absent track (offset 0) is a success with 6250 bytes of 0xff.
    memset(buffer, 0xff, GCR_MAX_TRACK_SIZE);
    *length = G64_EMPTY_TRACK_LENGTH;
    uint32_t offset = get_le32(raw);
    if (offset == 0)
        return 0;
    int result = read_track_record(image->fd, static_cast<long>(offset), buffer, length);
    if (result == -2)
        return -1;
    if (result < 0) {
        log_err(disk_log(), "Could not read GCR disk image.");
        return -1;
    }
    return 0;
}

int disk_image_write_g64_track(disk_image *image, unsigned int track, int length, const uint8_t *zones,
                               const uint8_t *bytes)
{
    if (!image->fd) {
        log_err(disk_log(), "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_err(disk_log(), "Attempt to write to read-only disk image.");
        return -1;
    }
    if (!valid_g64_track(image, track)) {
        log_err(disk_log(), "Track %i out of bounds.  Cannot write GCR sector", track);
        return -1;
    }
    if (length < 0 || length > G64_MAX_TRACK_SIZE) {
        log_err(disk_log(), "Track field length %i is not supported.", length);
        return -1;
    }
    int half_tracks;
    std::vector<uint32_t> offsets, speeds;
    // The tables must be read before half_tracks is looked at, as it is set only on success. The
    // second test refuses a track for which this file has no table entry.
    if (!read_g64_tables(image->fd, &half_tracks, offsets, speeds) || 2 * (track - 1) >= static_cast<unsigned int>(half_tracks)) {
        log_err(disk_log(), "Could not read GCR disk image header.");
        return -1;
    }
    const unsigned int entry = 2 * (track - 1);
    long offset = static_cast<long>(offsets[entry]);
    // An absent track gets its record at the present end of the file, and its table entry is set
    // to that offset before the record is written there.
    if (offset == 0) {
        if (fseek(image->fd, 0, SEEK_END) != 0 || (offset = ftell(image->fd)) < 0) {
            log_err(disk_log(), "Could not extend GCR disk image.");
            return -1;
        }
        uint8_t raw[4];
        put_le32(raw, static_cast<uint32_t>(offset));
        if (!write_at(image->fd, G64_HEADER_SIZE + 4L * entry, raw, 4)) {
            log_err(disk_log(), "Could not write GCR disk image.");
            return -1;
        }
    }

    /* The record always holds G64_MAX_TRACK_SIZE bytes; those behind the
     * track's length are written as 0. */
    std::vector<uint8_t> record(2 + G64_MAX_TRACK_SIZE, 0);
    record[0] = static_cast<uint8_t>(length);
    record[1] = static_cast<uint8_t>(length >> 8);
    memcpy(&record[2], bytes, static_cast<size_t>(length));
    if (!write_at(image->fd, offset, record.data(), record.size())) {
        log_err(disk_log(), "Could not write GCR disk image.");
        return -1;
    }

    if (!zones)
        return 0;
    // The map has GCR_MAX_TRACK_SIZE zones per track, counted from track 1.
    const uint8_t *slot_zones = zones + GCR_MAX_TRACK_SIZE * (track - 1);
    // One number in the speed table covers the whole track, so the zones of all its bytes must
    // agree. The track data is in the file by now; -1 from here on concerns the speed entry.
    for (int i = 1; i < length; i++) {
        if (slot_zones[i] != slot_zones[0]) {
            log_err(disk_log(), "Saving different speed zones is not supported yet.");
            return -1;
        }
    }
    // Such an entry is the offset of a packed map, which is not replaced by a plain zone number.
    if (speeds[entry] >= 4) {
        log_err(disk_log(), "Adding new speed zones is not supported yet.");
        return -1;
    }
    uint8_t raw[4];
    put_le32(raw, slot_zones[0]);
    // Speeds follow the offsets, so the entry is counted on from half_tracks: with 84 half-tracks,
    // track 18 is at 12 + 4 * (84 + 34) = 484.
    if (!write_at(image->fd, G64_HEADER_SIZE + 4L * (half_tracks + entry), raw, 4)) {
        log_err(disk_log(), "Could not write GCR disk image.");
        return -1;
    }
    return 0;
}
