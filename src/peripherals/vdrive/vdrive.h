/* The virtual CBM drive: a disk image served as a CBM DOS unit at the level
 * of files and channels, without the drive's processor.
 *
 * One `vdrive` record exists per unit 8-11 (allocated by the attach layer);
 * image tools make private records (unit 100) on demand.  The channel
 * operations live in vdrive_iec, the BAM in vdrive_bam, the directory in
 * vdrive_dir, the command channel in vdrive_command and REL files in
 * vdrive_rel; all of them work on this record. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_H

#include <cstdint>

struct disk_image;
struct snapshot;

/* Disk formats (vdrive.format). */
constexpr int VDRIVE_IMAGE_FORMAT_1541 = 0;
constexpr int VDRIVE_IMAGE_FORMAT_1571 = 1;
constexpr int VDRIVE_IMAGE_FORMAT_1581 = 2;
constexpr int VDRIVE_IMAGE_FORMAT_8050 = 3;
constexpr int VDRIVE_IMAGE_FORMAT_8250 = 4;
constexpr int VDRIVE_IMAGE_FORMAT_2040 = 5;

/* Channel modes (vdrive_channel.mode). */
constexpr int VDRIVE_MODE_FREE = 0;
constexpr int VDRIVE_MODE_LISTING = 1;  /* directory listing */
constexpr int VDRIVE_MODE_FILE = 2;     /* sequential access to a block chain */
constexpr int VDRIVE_MODE_BUFFER = 3;   /* direct-access buffer ("#") */
constexpr int VDRIVE_MODE_REL = 4;      /* REL file */
constexpr int VDRIVE_MODE_COMMAND = 5;  /* command channel */

/* File types (low three bits of a directory entry's type byte). */
constexpr int VDRIVE_FT_DEL = 0;
constexpr int VDRIVE_FT_SEQ = 1;
constexpr int VDRIVE_FT_PRG = 2;
constexpr int VDRIVE_FT_USR = 3;
constexpr int VDRIVE_FT_REL = 4;
constexpr int VDRIVE_FT_CBM = 5;
constexpr int VDRIVE_FT_CLOSED = 0x80;
constexpr int VDRIVE_FT_LOCKED = 0x40;

constexpr int VDRIVE_BAM_SIZE = 1280;
constexpr int VDRIVE_LISTING_SIZE = 10240;
constexpr int VDRIVE_SIDE_SECTORS_SIZE = 1536;
constexpr unsigned int VDRIVE_PRIVATE_UNIT = 100;
constexpr int VDRIVE_CHANNELS = 16;
constexpr int VDRIVE_COMMAND_CHANNEL = 15;
/* Directory blocks a search follows at most (no format has more sectors
 * on its directory tracks). */
constexpr int VDRIVE_DIR_MAX_BLOCKS = 80;

/* Directory entry offsets (32-byte entries). */
constexpr int VDRIVE_DIRENT_TYPE = 2;
constexpr int VDRIVE_DIRENT_TRACK = 3;
constexpr int VDRIVE_DIRENT_SECTOR = 4;
constexpr int VDRIVE_DIRENT_NAME = 5;
constexpr int VDRIVE_DIRENT_SIDE_TRACK = 21;
constexpr int VDRIVE_DIRENT_SIDE_SECTOR = 22;
constexpr int VDRIVE_DIRENT_RECORD_LENGTH = 23;
constexpr int VDRIVE_DIRENT_BLOCKS_LO = 30;
constexpr int VDRIVE_DIRENT_BLOCKS_HI = 31;

struct vdrive_channel {
    int mode;      /* VDRIVE_MODE_* */
    int write;     /* file: 1 written, 0 read; command: 1 while text is pending */
    uint8_t *buffer; /* heap: 256 bytes (VDRIVE_LISTING_SIZE for a listing) */
    /* The 32-byte directory entry of the file: a heap copy owned by the
     * channel (the prepared entry of a new file, or a copy of the entry
     * found for a read file); null when none. */
    uint8_t *entry;
    int position;  /* index of the next byte in buffer */
    unsigned int track, sector; /* the block currently in buffer */
    int length;    /* listing: size in bytes; REL and command: index of the
                    * last valid byte of the reply */
    int chain_blocks; /* blocks of the chain read so far: a chain longer
                       * than the disk loops and is ended */
    int failed;       /* a written file lost a block: close discards it */
};

struct vdrive {
    disk_image *image; /* null when no image is bound */
    int format;        /* VDRIVE_IMAGE_FORMAT_* */
    unsigned int unit; /* 8-11, or VDRIVE_PRIVATE_UNIT */
    unsigned int bam_track, bam_sector;
    unsigned int bam_name_offset, bam_id_offset;
    unsigned int dir_track, dir_sector;
    int num_tracks;
    uint8_t bam[VDRIVE_BAM_SIZE];
    vdrive_channel channels[VDRIVE_CHANNELS];
    /* Directory search state (vdrive_dir). */
    uint8_t dir_buffer[256]; /* the current directory block */
    int dir_slot;            /* -1 before the first entry, up to 8 */
    uint8_t find_pattern[16];
    int find_length;         /* negative: look for a free entry */
    unsigned int find_type;  /* 0: any type */
    unsigned int find_track, find_sector; /* the current directory block */
    /* The blocks of the chain visited so far (track << 8 | sector), so that
     * a chain that loops ends; find_blocks is -1 once the scan has ended on
     * a bad block. */
    int find_blocks;
    unsigned int find_visited[VDRIVE_DIR_MAX_BLOCKS];
    int files_scratched;
    /* Memory-read reply (vdrive_command). */
    uint8_t mem_buffer[256];
    int mem_length;
    /* The status the command channel's reply shows (vdrive_command), so
     * that the reply can be built again after command text has been
     * written over it and the command's own status was not accepted. */
    int reply_number, reply_track, reply_sector;
    uint8_t *side_sectors; /* heap, VDRIVE_SIDE_SECTORS_SIZE, or null (REL) */
};

/* Opens the log channels of the virtual drive; once at start-up. */
void vdrive_setup(void);

/* Resets the record for a unit: channels 0-14 free, channel 15 the command
 * channel, DOS status 73. */
void vdrive_prepare_unit(vdrive *vdrive, unsigned int unit);

/* Binds an opened image; 0, or -1 (unknown type, or the BAM cannot be read:
 * the image then stays bound). */
int vdrive_attach_image(disk_image *image, unsigned int unit, vdrive *vdrive);
/* Completes files being written, closes the channels and unbinds. */
void vdrive_detach_image(disk_image *image, unsigned int unit, vdrive *vdrive);
/* Closes every open channel except the command channel. */
void vdrive_close_channels(vdrive *vdrive);
/* Frees a channel's buffers and marks it free, without writing anything. */
void vdrive_channel_release(vdrive_channel *channel);

/* Sets the BAM and directory geometry of vdrive->format. */
void vdrive_set_disk_geometry(vdrive *vdrive);

/* Format tables.  -1 for an unknown format. */
int vdrive_sectors_per_track(int format, unsigned int track);
int vdrive_bam_search_distance(int format);
int vdrive_blocks_per_disk(int format, int tracks);
/* The drive type (1541, 1571, 1581, 8050, 8250, 2040) of a format, -1 when
 * unknown. */
int vdrive_format_drive_type(int format);

/* File-name parser: the name (not terminated) goes to *name with its
 * length in *name_length; *write is preset by the caller and changed by
 * the options R and W; *file_type receives 0-4; *record_length (may be
 * null) the REL record length.  0, or 2 when the text is unusable. */
int vdrive_split_name(const uint8_t *text, unsigned int length, const uint8_t **name, unsigned int *name_length,
                      int *write, unsigned int *file_type, unsigned int *record_length);

/* Private records for image tools. */
vdrive *vdrive_private_open(const char *path, int read_only);
int vdrive_private_close(vdrive *vdrive);
int vdrive_private_create_formatted(const char *path, const char *disk_name, int image_type);
int vdrive_private_format(const char *path, const char *disk_name);

/* Snapshot modules "VDRIVEIMAGE%i" for the units from first_unit to 11. */
int vdrive_snapshot_save(snapshot *s, int first_unit);
int vdrive_snapshot_load(snapshot *s, int first_unit);

#endif
