/* Disk image access: recognising the format of an image file, the geometry
 * of each format, reading and writing 256-byte sectors, reading and writing
 * whole GCR tracks of G64 images, and creating new empty images.
 *
 * Block images keep their blocks in order (track 1 sector 0, track 1
 * sector 1, ..., track 2, ...); a block's file position is 256 x its block
 * number, plus 64 for a QDK image.  Messages go to the log channel
 * "Disk Access". */
#ifndef MERO_PERIPHERALS_DISKIMAGE_H
#define MERO_PERIPHERALS_DISKIMAGE_H

#include <cstdint>
#include <cstdio>

struct gcr_image;

/* Image types; the same numbers name the drive families. */
constexpr int DISK_IMAGE_TYPE_QDK = 0;
constexpr int DISK_IMAGE_TYPE_D64 = 1541;
constexpr int DISK_IMAGE_TYPE_D67 = 2040;
constexpr int DISK_IMAGE_TYPE_D71 = 1571;
constexpr int DISK_IMAGE_TYPE_D81 = 1581;
constexpr int DISK_IMAGE_TYPE_D80 = 8050;
constexpr int DISK_IMAGE_TYPE_D82 = 8250;
constexpr int DISK_IMAGE_TYPE_G64 = 100;
constexpr int DISK_IMAGE_TYPE_TAP = 1531; /* only for disk_image_create */

constexpr int DISK_IMAGE_BLOCK_SIZE = 256;
constexpr int DISK_IMAGE_MAX_ERROR_BYTES = 802; /* blocks of a 42-track D64 */

/* File sizes of the block formats (a 35-track D64 without error bytes). */
constexpr long D64_FILE_SIZE_35 = 174848;
constexpr long D64_FILE_SIZE_35E = 175531;
constexpr long D67_FILE_SIZE = 176640;
constexpr long D71_FILE_SIZE = 349696;
constexpr long D81_FILE_SIZE = 819200;
constexpr long D80_FILE_SIZE = 533248;
constexpr long D82_FILE_SIZE = 1066496;
constexpr int QDK_HEADER_SIZE = 64;

/* G64 files. */
constexpr int G64_MAX_TRACK_SIZE = 7928;
constexpr int G64_CREATE_HALF_TRACKS = 84;

/* One opened image; the record belongs to its user. */
struct disk_image {
    FILE *fd;             /* from zfile_fopen; null while closed */
    char *name;           /* heap copy of the file name, owned by the record */
    int read_only;        /* asked for by the caller; set when only "rb" works */
    int type;             /* DISK_IMAGE_TYPE_* */
    int tracks;
    gcr_image *gcr;       /* the true drive's GCR surface holding the image, or null */
    uint8_t *error_bytes; /* DISK_IMAGE_MAX_ERROR_BYTES bytes of D64 error info, or null */
};

/* Opens the log channel "Disk Access" unless it is open. */
void disk_image_open_log(void);

/* The caller fills name and read_only.  0, with fd, type, tracks (and
 * error_bytes) set, or -1. */
int disk_image_open(disk_image *image);
/* 0, or -1 when no file is open.  Frees name and error_bytes; the record
 * stays the caller's. */
int disk_image_close(disk_image *image);
/* Writes a new empty image of the type (also 1531: an empty TAP file). */
int disk_image_create(const char *name, int type);

/* Sectors on the track of the type, or 0 (with a log line). */
int disk_image_sectors_on_track(int type, unsigned int track);
/* The block number of (track, sector), or -1 out of range or for an
 * unknown type. */
int disk_image_block_number(int type, unsigned int track, unsigned int sector);

/* 0; a D64 error code (20-29, 74); 66 outside the geometry; 74 without an
 * open file; -1 on any other failure. */
int disk_image_get_sector(disk_image *image, uint8_t *buffer, unsigned int track, unsigned int sector);
/* 0 or -1. */
int disk_image_put_sector(disk_image *image, const uint8_t *buffer, unsigned int track, unsigned int sector);

/* The speed zone (0-3) of track slot + 1. */
int disk_image_speed_zone_1541(unsigned int slot);
int disk_image_speed_zone_1571(unsigned int slot);

/* Loads every track of a G64 into the image's gcr (slots 0-41). */
int disk_image_load_g64_tracks(disk_image *image);
/* Reads whole track t of the G64 file into a 7928-byte buffer; *length
 * receives its length (6250 for a track without data). */
int disk_image_read_g64_track(disk_image *image, unsigned int track, uint8_t *buffer, int *length);
/* Writes whole track t (length bytes) back into the G64 file.  zones is the
 * speed-zone map of the whole gcr_image (slot t - 1 is used), or null. */
int disk_image_write_g64_track(disk_image *image, unsigned int track, int length, const uint8_t *zones,
                               const uint8_t *bytes);

#endif
