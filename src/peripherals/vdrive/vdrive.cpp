/* The virtual CBM drive: the record, disk formats and their geometry, the
 * file-name parser, binding images, private records and the snapshot
 * module. */
#include "peripherals/vdrive/vdrive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "core/snapshot.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive_bam.h"
#include "peripherals/vdrive/vdrive_command.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_iec.h"
#include "peripherals/vdrive/vdrive_rel.h"

// Ties a disk image to a unit's record and supplies the per-format numbers the rest of the virtual
// drive works from. A record is prepared first, which sets up its command channel; attaching then
// derives format and track count from the image type, fills in the geometry and reads the BAM
// through the image just bound. Detaching closes the channels while the image is still there, then
// unbinds it. Image tools go the same way with a private record that owns its image. The snapshot
// code notes only which units had one.
static log_channel vdrive_log = LOG_NONE;
static int vdrive_log_opened = 0;
static log_channel vdrive_snapshot_log = LOG_NONE;
static int vdrive_snapshot_log_opened = 0;

static log_channel vdrive_get_log(void)
{
    // The flag alone decides, so the channel is requested once whatever log_channel_open returned,
    // and logging works before vdrive_setup has run.
    if (!vdrive_log_opened) {
        vdrive_log = log_channel_open("VDrive");
        vdrive_log_opened = 1;
    }
    return vdrive_log;
}

static log_channel vdrive_get_snapshot_log(void)
{
    if (!vdrive_snapshot_log_opened) {
        vdrive_snapshot_log = log_channel_open("VDriveSnapshot");
        vdrive_snapshot_log_opened = 1;
    }
    return vdrive_snapshot_log;
}

void vdrive_setup(void)
{
    vdrive_get_log();
    vdrive_command_open_log();
    vdrive_dir_open_log();
    vdrive_iec_open_log();
    vdrive_rel_open_log();
    vdrive_get_snapshot_log();
}

/* ------------------------------------------------------------------------ */
/* Formats and geometry. */

int vdrive_format_drive_type(int format)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
        return 1541;
    case VDRIVE_IMAGE_FORMAT_1571:
        return 1571;
    case VDRIVE_IMAGE_FORMAT_1581:
        return 1581;
    case VDRIVE_IMAGE_FORMAT_8050:
        return 8050;
    case VDRIVE_IMAGE_FORMAT_8250:
        return 8250;
    case VDRIVE_IMAGE_FORMAT_2040:
        return 2040;
    default:
        return -1;
    }
}

// Works from vdrive->format, which must be set first. The offsets count from the start of
// vdrive->bam, with the id 18 bytes after the disk name (144 and 162, 4 and 22, 6 and 24). An
// unknown format leaves the earlier geometry in place.
void vdrive_set_disk_geometry(vdrive *vdrive)
{
    switch (vdrive->format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_1571:
    case VDRIVE_IMAGE_FORMAT_2040:
        vdrive->bam_track = 18;
        vdrive->bam_sector = 0;
        vdrive->bam_name_offset = 144;
        vdrive->bam_id_offset = 162;
        vdrive->dir_track = 18;
        vdrive->dir_sector = 1;
        break;
    case VDRIVE_IMAGE_FORMAT_1581:
        vdrive->bam_track = 40;
        vdrive->bam_sector = 0;
        vdrive->bam_name_offset = 4;
        vdrive->bam_id_offset = 22;
        vdrive->dir_track = 40;
        vdrive->dir_sector = 3;
        break;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
        vdrive->bam_track = 39;
        vdrive->bam_sector = 0;
        vdrive->bam_name_offset = 6;
        vdrive->bam_id_offset = 24;
        vdrive->dir_track = 39;
        vdrive->dir_sector = 1;
        break;
    default:
        log_err(vdrive_get_log(), "Unknown disk type %i.  Cannot set disk geometry.", vdrive->format);
        break;
    }
}

int vdrive_sectors_per_track(int format, unsigned int track)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_1571:
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_2040:
        return disk_image_sectors_on_track(vdrive_format_drive_type(format), track);
    case VDRIVE_IMAGE_FORMAT_1581:
        return 40;
    case VDRIVE_IMAGE_FORMAT_8250:
        // The second side repeats the layout of the first: track 78 is looked up as track 1, track
        // 154 as track 77.
        if (track > 77)
            track -= 77;
        return disk_image_sectors_on_track(8050, track);
    default:
        log_info(vdrive_get_log(), "Unknown disk type %i.  Cannot calculate max sectors", format);
        return -1;
    }
}

// Gives how many tracks on either side of the directory track vdrive_bam_take_first_free tries.
// For a 1571, 18 + 52 = 70 is the last track; for an 8250, 39 + 39 = 78 falls short, and that
// method sweeps the tracks above separately.
int vdrive_bam_search_distance(int format)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
        return 22;
    case VDRIVE_IMAGE_FORMAT_1571:
        return 52;
    case VDRIVE_IMAGE_FORMAT_1581:
        return 40;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
        return 39;
    default:
        log_err(vdrive_get_log(), "Unknown disk type %i.  Cannot calculate disk half.", format);
        return -1;
    }
}

int vdrive_blocks_per_disk(int format, int tracks)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
        // Each track counts 17 blocks; the 88 are the extra blocks of the longer tracks: 17 x 4 on
        // tracks 1-17, 7 x 2 on 18-24, 6 x 1 on 25-30. With 35 tracks this is 595 + 88 = 683,
        // directory track included.
        return (tracks < 42 ? tracks : 42) * 17 + 88;
    case VDRIVE_IMAGE_FORMAT_1571:
        return (tracks < 70 ? tracks : 70) * 17 + 176;
    case VDRIVE_IMAGE_FORMAT_1581:
        return 3200;
    case VDRIVE_IMAGE_FORMAT_8050:
        return 2083;
    case VDRIVE_IMAGE_FORMAT_8250:
        return 4166;
    default:
        log_err(vdrive_get_log(), "Unknown disk type %i.  Cannot calculate number of blocks.", format);
        return -1;
    }
}

/* ------------------------------------------------------------------------ */
/* Units and images. */

void vdrive_channel_release(vdrive_channel *channel)
{
    // Freeing null does nothing and the pointers are cleared, so a channel can be released twice.
    // Track, sector and length keep their old values.
    free(channel->buffer);
    channel->buffer = nullptr;
    free(channel->entry);
    channel->entry = nullptr;
    channel->mode = VDRIVE_MODE_FREE;
    channel->write = 0;
    channel->position = 0;
    channel->chain_blocks = 0;
    channel->failed = 0;
}

// The record must be zeroed or already in use when it comes here, since the channels' pointers are
// freed as they stand.
void vdrive_prepare_unit(vdrive *vdrive, unsigned int unit)
{
    vdrive->unit = unit;
    /* Buffers left by channels that were never closed are released here, so
     * that the next open does not lose them. */
    for (int i = 0; i < VDRIVE_COMMAND_CHANNEL; i++)
        vdrive_channel_release(&vdrive->channels[i]);

    vdrive_channel *command = &vdrive->channels[VDRIVE_COMMAND_CHANNEL];
    command->mode = VDRIVE_MODE_COMMAND;
    // The loop above stops short of channel 15, so this buffer survives from one call to the next
    // and is allocated only once.
    if (!command->buffer)
        command->buffer = static_cast<uint8_t *>(xmalloc(256));
    memset(command->buffer, 0, 256);
    /* The unit always shows its own power-on line, also while another
     * status is pending (the shared pending status ignores the 73 then):
     * an empty reply would make the drive refuse the next command and
     * answer a status line of nothing. */
    vdrive_command_set_reply(vdrive, CBMDOS_IPE_DOS_VERSION, 0, 0);
    vdrive_command_put_status(vdrive, CBMDOS_IPE_DOS_VERSION, 0, 0);
}

// Null marks a type the virtual drive does not serve; attaching and detaching both stop on it. A
// type added here also needs a case in vdrive_attach_image, or the record would keep its previous
// format and track count.
static const char *vdrive_type_name(int type)
{
    switch (type) {
    case DISK_IMAGE_TYPE_D64:
        return "D64";
    case DISK_IMAGE_TYPE_QDK:
        return "QDK";
    case DISK_IMAGE_TYPE_G64:
        return "G64";
    case DISK_IMAGE_TYPE_D71:
        return "D71";
    case DISK_IMAGE_TYPE_D81:
        return "D81";
    case DISK_IMAGE_TYPE_D80:
        return "D80";
    case DISK_IMAGE_TYPE_D82:
        return "D82";
    case DISK_IMAGE_TYPE_D67:
        return "D67";
    default:
        return nullptr;
    }
}

int vdrive_attach_image(disk_image *image, unsigned int unit, vdrive *vdrive)
{
    if (!image || !vdrive)
        return -1;
    const char *type_name = vdrive_type_name(image->type);
    if (!type_name)
        return -1;

    switch (image->type) {
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_QDK:
        vdrive->format = VDRIVE_IMAGE_FORMAT_1541;
        vdrive->num_tracks = image->tracks;
        break;
    case DISK_IMAGE_TYPE_G64:
        vdrive->format = VDRIVE_IMAGE_FORMAT_1541;
        vdrive->num_tracks = 35;
        break;
    case DISK_IMAGE_TYPE_D71:
        vdrive->format = VDRIVE_IMAGE_FORMAT_1571;
        vdrive->num_tracks = image->tracks;
        break;
    case DISK_IMAGE_TYPE_D81:
        vdrive->format = VDRIVE_IMAGE_FORMAT_1581;
        vdrive->num_tracks = image->tracks;
        break;
    case DISK_IMAGE_TYPE_D80:
        vdrive->format = VDRIVE_IMAGE_FORMAT_8050;
        vdrive->num_tracks = image->tracks;
        break;
    case DISK_IMAGE_TYPE_D82:
        vdrive->format = VDRIVE_IMAGE_FORMAT_8250;
        vdrive->num_tracks = image->tracks;
        break;
    case DISK_IMAGE_TYPE_D67:
        vdrive->format = VDRIVE_IMAGE_FORMAT_2040;
        vdrive->num_tracks = image->tracks;
        break;
    }

    log_info(vdrive_get_log(), "Unit %d: %s disk image attached: %s.", static_cast<int>(unit), type_name,
             image->name ? image->name : "");
    vdrive_set_disk_geometry(vdrive);
    // The image has to be bound before the BAM is read, because vdrive_bam_read fetches the blocks
    // through vdrive->image.
    vdrive->image = image;

    if (vdrive_bam_read(vdrive) != 0) {
        log_err(vdrive_get_log(), "Cannot access BAM.");
        return -1;
    }
    return 0;
}

void vdrive_detach_image(disk_image *image, unsigned int unit, vdrive *vdrive)
{
    if (!image || !vdrive)
        return;
    const char *type_name = vdrive_type_name(image->type);
    if (!type_name)
        return;

    log_info(vdrive_get_log(), "Unit %d: %s disk image detached: %s.", static_cast<int>(unit), type_name,
             image->name ? image->name : "");
    // Files being written are completed here, so this has to come before the image is unbound. The
    // image argument serves only for the checks and the log.
    vdrive_close_channels(vdrive);
    vdrive->image = nullptr;
}

void vdrive_close_channels(vdrive *vdrive)
{
    for (unsigned int i = 0; i < VDRIVE_CHANNELS; i++) {
        int mode = vdrive->channels[i].mode;
        if (mode != VDRIVE_MODE_FREE && mode != VDRIVE_MODE_COMMAND)
            vdrive_iec_close(vdrive, i);
    }
}

/* ------------------------------------------------------------------------ */
/* File names. */

int vdrive_split_name(const uint8_t *text, unsigned int length, const uint8_t **name, unsigned int *name_length,
                      int *write, unsigned int *file_type, unsigned int *record_length)
{
    if (!text || length == 0)
        return 2;

    unsigned int start;
    // Everything up to the first colon, such as a drive number, is dropped. For "0:TEST,P,W" the
    // name starts at 2 and ends at 6: TEST with length 4, type PRG and *write 1.
    const uint8_t *colon = static_cast<const uint8_t *>(memchr(text, ':', length));
    if (colon)
        start = static_cast<unsigned int>(colon - text) + 1;
    else
        start = 0;

    // The name ends at the first comma or with the text. Without a colon, a text starting with $
    // gets length 0 below, so "$0" carries no pattern, while "$0:A" yields "A".
    unsigned int end = start;
    while (end < length && text[end] != ',')
        end++;

    *name = text + start;
    *name_length = (!colon && text[0] == '$') ? 0 : end - start;
    *file_type = 0;

    unsigned int i = end;
    while (i < length) {
        /* text[i] is a ','. */
        if (i + 1 >= length)
            return 2;
        // Steps over the comma and the option letter; the loop further down skips to the next
        // comma, so ",PRG" works like ",P".
        unsigned int next = i + 2;
        switch (text[i + 1]) {
        case 'L':
            *file_type = VDRIVE_FT_REL;
            // The record length is a raw byte taken by position, because it may itself be 44, the
            // code of a comma. Going on at i + 4 keeps such a byte from being read as the start of
            // another option. Without a length *record_length is left unchanged.
            if (record_length && i + 2 < length && text[i + 2] == ',') {
                if (i + 3 >= length)
                    return 2;
                // Lengths from 0 to 127 pass. The name and type are already stored by now, so a
                // caller has to check the result before using them.
                if (text[i + 3] >= 128)
                    return 2;
                *record_length = text[i + 3];
                next = i + 4;
            }
            break;
        case 'P':
            *file_type = VDRIVE_FT_PRG;
            break;
        case 'S':
            *file_type = VDRIVE_FT_SEQ;
            break;
        case 'U':
            *file_type = VDRIVE_FT_USR;
            break;
        case 'R':
            *write = 0;
            break;
        case 'W':
            *write = 1;
            break;
        default:
            break;
        }
        i = next;
        while (i < length && text[i] != ',')
            i++;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Private records for image tools. */

static void vdrive_free_record(vdrive *vdrive)
{
    // The command channel goes too, and nothing is written. The image is not freed here;
    // vdrive_private_close has done that before.
    for (int i = 0; i < VDRIVE_CHANNELS; i++)
        vdrive_channel_release(&vdrive->channels[i]);
    free(vdrive->side_sectors);
    free(vdrive);
}

vdrive *vdrive_private_open(const char *path, int read_only)
{
    disk_image *image = static_cast<disk_image *>(xcalloc(1, sizeof(disk_image)));
    image->name = stralloc(path);
    image->read_only = read_only;

    if (disk_image_open(image) < 0) {
        free(image->name);
        free(image);
        log_err(LOG_PLAIN, "Cannot open file `%s'", path);
        return nullptr;
    }

    // The memory has to be zeroed: vdrive_prepare_unit frees the channel pointers, which must be
    // null the first time.
    vdrive *record = static_cast<vdrive *>(xcalloc(1, sizeof(vdrive)));
    vdrive_prepare_unit(record, VDRIVE_PRIVATE_UNIT);
    // The result is dropped, so a record is returned even when the BAM cannot be read; null tells
    // only that the image did not open.
    vdrive_attach_image(image, VDRIVE_PRIVATE_UNIT, record);
    /* The record keeps the image even when binding failed, so that closing
     * it releases the image too. */
    record->image = image;
    return record;
}

int vdrive_private_close(vdrive *vdrive)
{
    if (!vdrive)
        return -1;
    disk_image *image = vdrive->image;
    int result = 0;
    if (image) {
        // Detaching comes before closing the image, so that open files can still be completed in
        // it.
        vdrive_detach_image(image, VDRIVE_PRIVATE_UNIT, vdrive);
        // vdrive_detach_image returns early for a type it does not know and leaves the pointer
        // set; clearing it keeps the record from pointing at freed memory.
        vdrive->image = nullptr;
        if (disk_image_close(image) < 0)
            result = -1;
        free(image->name);
        free(image);
    }
    vdrive_free_record(vdrive);
    return result;
}

static int vdrive_private_run_format(const char *path, const char *disk_name)
{
    vdrive *record = vdrive_private_open(path, 0);
    if (!record)
        return -1;
    // A null or empty name becomes one space. The record is closed before the status is judged,
    // and a failure of either step gives -1.
    int status = vdrive_command_format(record, disk_name && *disk_name ? disk_name : " ");
    if (vdrive_private_close(record) < 0)
        return -1;
    return status == 0 ? 0 : -1;
}

int vdrive_private_create_formatted(const char *path, const char *disk_name, int image_type)
{
    if (disk_image_create(path, image_type) < 0)
        return -1;
    return vdrive_private_run_format(path, disk_name);
}

int vdrive_private_format(const char *path, const char *disk_name)
{
    return vdrive_private_run_format(path, disk_name);
}

/* ------------------------------------------------------------------------ */
/* Snapshot: one empty module per unit with an image. */

static constexpr uint8_t VDRIVE_SNAP_MAJOR = 1;
static constexpr uint8_t VDRIVE_SNAP_MINOR = 0;

int vdrive_snapshot_save(snapshot *s, int first_unit)
{
    // A unit without an image gets no module, so the presence of a module such as VDRIVEIMAGE8 is
    // all that is stored.
    for (int unit = first_unit; unit <= 11; unit++) {
        vdrive *record = attach_get_vdrive(static_cast<unsigned int>(unit));
        if (!record || !record->image)
            continue;
        char name[32];
        snprintf(name, sizeof name, "VDRIVEIMAGE%i", unit);
        snapshot_module *m = snapshot_module_begin(s, name, VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR);
        if (!m)
            return -1;
        snapshot_module_end(m);
    }
    return 0;
}

int vdrive_snapshot_load(snapshot *s, int first_unit)
{
    // The modules hold no data, so finding one changes nothing in the records. The scan ends at
    // the first unit without a module, and the result is 0 in either case.
    for (int unit = first_unit; unit <= 11; unit++) {
        char name[32];
        snprintf(name, sizeof name, "VDRIVEIMAGE%i", unit);
        uint8_t major = 0, minor = 0;
        snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
        if (!m)
            break;
        // A newer version is only logged and the module still accepted; 1.1 and 2.0 would both
        // lead to the message.
        if (major > VDRIVE_SNAP_MAJOR || (major == VDRIVE_SNAP_MAJOR && minor > VDRIVE_SNAP_MINOR))
            log_info(vdrive_get_snapshot_log(), "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
                     VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR);
        snapshot_module_end(m);
    }
    return 0;
}
