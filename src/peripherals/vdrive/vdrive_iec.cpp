/* The channels of the virtual drive: open, close, read, write and flush as
 * the virtual-device layer calls them. */
#include "peripherals/vdrive/vdrive_iec.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "peripherals/diskimage.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"
#include "peripherals/vdrive/vdrive_command.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_rel.h"

// Runs each channel by its mode: vdrive_iec_open chooses the mode from the name and the secondary
// address, and read, write and close switch on it. Data for a new file collect in a 256-byte
// buffer that vdrive_iec_write_block stores whenever it is full, but the directory entry is
// written only at close, so a failed or discarded file leaves no entry and its blocks can return
// to the BAM. Command text is gathered like data and executed by vdrive_iec_flush. Return values
// carry the Kernal status, while the DOS reason goes through vdrive_command_put_status.
static log_channel vdrive_iec_log = LOG_NONE;
static int vdrive_iec_log_opened = 0;

void vdrive_iec_open_log(void)
{
    if (!vdrive_iec_log_opened) {
        vdrive_iec_log = log_channel_open("VDriveIEC");
        vdrive_iec_log_opened = 1;
    }
}

static log_channel vdrive_iec_get_log(void)
{
    vdrive_iec_open_log();
    return vdrive_iec_log;
}

/* Kernal status values. */
static constexpr int IEC_OK = 0;
static constexpr int IEC_ERROR = 2;
static constexpr int IEC_EOF = 0x40;
static constexpr int IEC_NO_NAME = 0x80;
// The byte delivered together with IEC_EOF when a channel has no data left.
static constexpr uint8_t IEC_EOF_BYTE = 199;

int vdrive_iec_attach(unsigned int unit, const char *name)
{
    return serial_register_unit(unit, name, vdrive_iec_read, vdrive_iec_write, vdrive_iec_open, vdrive_iec_close,
                                vdrive_iec_flush);
}

// Frees the previous buffer, so channel->buffer must be null or heap memory, and pointers taken
// from it earlier become invalid. The new buffer is zero-filled.
static uint8_t *vdrive_iec_new_buffer(vdrive_channel *channel, size_t size)
{
    free(channel->buffer);
    channel->buffer = static_cast<uint8_t *>(xcalloc(1, size));
    return channel->buffer;
}

/* More blocks in a chain than on the disk means the chain loops. */
static int vdrive_iec_chain_limit(vdrive *vdrive)
{
    // Adds up the sectors of all tracks; a 35-track 1541 disk gives 683.
    int limit = 0;
    for (int t = 1; t <= vdrive->num_tracks; t++) {
        int n = vdrive_sectors_per_track(vdrive->format, static_cast<unsigned int>(t));
        if (n > 0)
            limit += n;
    }
    return limit;
}

/* Returns the blocks a file being written has taken to the BAM image: the
 * chain already on the disk up to the channel's current block. */
static void vdrive_iec_free_written_chain(vdrive *vdrive, vdrive_channel *channel)
{
    // A start track of 0 means that no block has been taken yet.
    if (!channel->entry || channel->entry[VDRIVE_DIRENT_TRACK] == 0)
        return;
    unsigned int track = channel->entry[VDRIVE_DIRENT_TRACK], sector = channel->entry[VDRIVE_DIRENT_SECTOR];
    // The entry counts the blocks already written, while the current one is taken but perhaps not
    // yet counted, hence one more: with 3 counted, at most 4 are freed.
    int left = (channel->entry[VDRIVE_DIRENT_BLOCKS_LO] | (channel->entry[VDRIVE_DIRENT_BLOCKS_HI] << 8)) + 1;
    uint8_t block[256];
    while (track != 0 && left-- > 0) {
        if (!vdrive_bam_free_sector(vdrive->format, vdrive->bam, track, sector))
            break;
        // The walk must stop here: the current block may not have been written yet, and the bytes
        // on the disk would then be an old link leading into another file.
        if (track == channel->track && sector == channel->sector)
            break;
        if (disk_image_get_sector(vdrive->image, block, track, sector) != 0)
            break;
        track = block[0];
        sector = block[1];
    }
}

/* ------------------------------------------------------------------------ */

int vdrive_iec_open(vdrive *vdrive, const char *name, int length, unsigned int secondary)
{
    if (secondary >= VDRIVE_CHANNELS)
        return IEC_ERROR;
    vdrive_channel *channel = &vdrive->channels[secondary];
    const uint8_t *text = reinterpret_cast<const uint8_t *>(name);
    unsigned int text_length = length > 0 ? static_cast<unsigned int>(length) : 0;

    // An empty name is accepted only on the command channel, where it opens the channel without
    // giving a command. Past this test, text[0] can be read in any other mode.
    if ((!text || text_length == 0) && channel->mode != VDRIVE_MODE_COMMAND)
        return IEC_NO_NAME;

    // Without an image, only the command channel and '#' buffers can still be opened.
    if (!vdrive->image && channel->mode != VDRIVE_MODE_COMMAND && secondary != VDRIVE_COMMAND_CHANNEL &&
        text[0] != '#') {
        vdrive_command_put_status(vdrive, CBMDOS_IPE_NOT_READY, 18, 0);
        log_info(vdrive_iec_get_log(), "Drive not ready.");
        return IEC_ERROR;
    }

    // A name given to the command channel is command text. It takes the same path as bytes written
    // later and waits for vdrive_iec_flush to execute it.
    if (channel->mode == VDRIVE_MODE_COMMAND) {
        int status = IEC_OK;
        for (unsigned int i = 0; i < text_length; i++)
            status = vdrive_iec_write(vdrive, text[i], secondary);
        if (text_length != 0)
            channel->write = 1;
        return status;
    }

    // Clears a pending status first, because a non-zero number is ignored while another is pending
    // and the errors set below would be lost.
    vdrive_command_put_status(vdrive, CBMDOS_IPE_OK, 0, 0);
    if (channel->mode != VDRIVE_MODE_FREE) {
        vdrive_command_put_status(vdrive, CBMDOS_IPE_NO_CHANNEL, 0, 0);
        return IEC_ERROR;
    }

    const uint8_t *pattern = nullptr;
    unsigned int pattern_length = 0, type = 0, record_length = 0;
    int write = secondary == 1;
    if (vdrive_split_name(text, text_length, &pattern, &pattern_length, &write, &type, &record_length) != 0)
        return IEC_ERROR;
    // Address 0 always reads and address 1 always writes, whatever the name asks for; the other
    // addresses keep what vdrive_split_name left in write.
    if (secondary == 0)
        write = 0;
    else if (secondary == 1)
        write = 1;
    if (pattern_length > 16)
        pattern_length = 16;

    // A direct-access buffer belongs to no file, so nothing is looked up and the channel starts
    // with 256 zero bytes.
    if (text[0] == '#') {
        channel->mode = VDRIVE_MODE_BUFFER;
        vdrive_iec_new_buffer(channel, 256);
        channel->position = 0;
        return IEC_OK;
    }

    unsigned int track, sector;
    if (text[0] == '$') {
        if (secondary == 0) {
            channel->mode = VDRIVE_MODE_LISTING;
            uint8_t *buffer = vdrive_iec_new_buffer(channel, VDRIVE_LISTING_SIZE);
            int size = vdrive_dir_build_listing(vdrive, pattern, static_cast<int>(pattern_length), type, buffer);
            // The listing did not fit. The channel is released so that the address can be opened
            // again.
            if (size < 0) {
                vdrive_channel_release(channel);
                vdrive_command_put_status(vdrive, CBMDOS_IPE_NOT_FOUND, 0, 0);
                return IEC_ERROR;
            }
            channel->length = size;
            channel->position = 0;
            return IEC_OK;
        }
        /* The header and directory blocks as a plain file. */
        track = vdrive->dir_track;
        sector = 0;
    } else {
        // With no type in the name, addresses 2 and up stand for sequential data, and 0 and 1 for
        // programs.
        if (type == 0)
            type = secondary >= 2 ? VDRIVE_FT_SEQ : VDRIVE_FT_PRG;

        // The type filter is 0, so an existing file is found under its name whatever its type. The
        // type from the name only selects the REL path and labels a new file.
        vdrive_dir_start_search(vdrive, pattern, static_cast<int>(pattern_length), 0);
        const uint8_t *found;
        // Entries of type DEL are passed over and the search goes on behind them, so a later file
        // of the same name is still found.
        while ((found = vdrive_dir_next_match(vdrive)) != nullptr &&
               (found[VDRIVE_DIRENT_TYPE] & 7) == VDRIVE_FT_DEL)
            ;
        free(channel->entry);
        channel->entry = nullptr;
        if (found) {
            // The match lies in a buffer shared by all drives and lasts only until the next search
            // step, so the channel keeps its own copy.
            channel->entry = static_cast<uint8_t *>(xmalloc(32));
            memcpy(channel->entry, found, 32);
        }
        channel->write = write;

        if (type == VDRIVE_FT_REL)
            return vdrive_rel_open(vdrive, secondary, record_length);

        if (write) {
            // Tested before the '@' case below, so a protected disk is refused before anything is
            // scratched.
            if (vdrive->image->read_only) {
                vdrive_channel_release(channel);
                vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
                return IEC_ERROR;
            }
            if (channel->entry) {
                // '@' replaces the file: the old one is scratched now, before any new data arrive.
                // This relies on the search still standing on the match, so no other search may
                // come between the loop above and this call.
                if (text[0] == '@') {
                    vdrive_dir_scratch_entry(vdrive, channel->entry);
                } else {
                    vdrive_channel_release(channel);
                    vdrive_command_put_status(vdrive, CBMDOS_IPE_FILE_EXISTS, 0, 0);
                    return IEC_ERROR;
                }
            }
            // Also frees the copy of the old entry, so the new file starts with no blocks and a
            // count of 0.
            vdrive_dir_new_entry(channel, pattern, pattern_length, type);
            channel->write = 1;
            channel->chain_blocks = 0;
            channel->failed = 0;
            return IEC_OK;
        }

        if (!channel->entry) {
            vdrive_channel_release(channel);
            vdrive_command_put_status(vdrive, CBMDOS_IPE_NOT_FOUND, 0, 0);
            return IEC_ERROR;
        }
        if ((channel->entry[VDRIVE_DIRENT_TYPE] & 7) == VDRIVE_FT_REL) {
            vdrive_channel_release(channel);
            return IEC_ERROR;
        }
        track = channel->entry[VDRIVE_DIRENT_TRACK];
        sector = channel->entry[VDRIVE_DIRENT_SECTOR];
    }

    channel->mode = VDRIVE_MODE_FILE;
    channel->write = 0;
    channel->position = 2;
    // The block read just below is the first one counted against the chain limit.
    channel->chain_blocks = 1;
    uint8_t *buffer = vdrive_iec_new_buffer(channel, 256);
    int rc = disk_image_get_sector(vdrive->image, buffer, track, sector);
    if (rc != 0) {
        vdrive_channel_release(channel);
        /* The drive says why the file cannot be read. */
        vdrive_command_put_status(vdrive, rc > 0 ? rc : CBMDOS_IPE_NOT_READY, static_cast<int>(track),
                                  static_cast<int>(sector));
        return IEC_ERROR;
    }
    channel->track = track;
    channel->sector = sector;
    return IEC_OK;
}

/* ------------------------------------------------------------------------ */

static int vdrive_iec_read_file(vdrive *vdrive, vdrive_channel *channel, uint8_t *byte)
{
    uint8_t *buffer = channel->buffer;
    if (channel->write)
        return IEC_ERROR;

    // Byte 255 is the last of a block, so position 256 means it is used up. The next block is
    // fetched only when a further byte is asked for.
    if (buffer[0] != 0 && channel->position > 255) {
        unsigned int track = buffer[0], sector = buffer[1];
        int rc;
        if (++channel->chain_blocks > vdrive_iec_chain_limit(vdrive))
            rc = CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR; /* the chain loops */
        else
            rc = disk_image_get_sector(vdrive->image, buffer, track, sector);
        if (rc != 0) {
            /* The file ends here, with the reason in the DOS status; later
             * reads keep answering the end. */
            vdrive_command_put_status(vdrive, rc > 0 ? rc : CBMDOS_IPE_NOT_READY, static_cast<int>(track),
                                      static_cast<int>(sector));
            // Makes the buffer look like an empty last block: no link, and 1 as the last used
            // index, so position 2 already lies past the end.
            buffer[0] = 0;
            buffer[1] = 1;
            channel->position = 2;
            *byte = IEC_EOF_BYTE;
            return IEC_EOF;
        }
        channel->track = track;
        channel->sector = sector;
        channel->position = 2;
    }
    // In the last block byte 1 is the index of the last used byte. With 4 there, positions 2, 3
    // and 4 deliver three bytes and position 5 answers the end; a full block holds 255.
    if (buffer[0] == 0 && channel->position > buffer[1]) {
        *byte = IEC_EOF_BYTE;
        return IEC_EOF;
    }
    *byte = buffer[channel->position++];
    return IEC_OK;
}

int vdrive_iec_read(vdrive *vdrive, uint8_t *byte, unsigned int secondary)
{
    if (secondary >= VDRIVE_CHANNELS)
        return IEC_ERROR;
    vdrive_channel *channel = &vdrive->channels[secondary];

    switch (channel->mode) {
    case VDRIVE_MODE_FREE:
        vdrive_command_put_status(vdrive, CBMDOS_IPE_NOT_OPEN, 0, 0);
        return IEC_ERROR;
    case VDRIVE_MODE_LISTING:
        // Here length is a count of bytes, unlike in the command and REL case below.
        if (channel->position < channel->length) {
            *byte = channel->buffer[channel->position++];
            return IEC_OK;
        }
        *byte = IEC_EOF_BYTE;
        return IEC_EOF;
    case VDRIVE_MODE_FILE:
        return vdrive_iec_read_file(vdrive, channel, byte);
    case VDRIVE_MODE_BUFFER:
        if (channel->position < 256) {
            *byte = channel->buffer[channel->position++];
            return IEC_OK;
        }
        *byte = IEC_EOF_BYTE;
        return IEC_EOF;
    case VDRIVE_MODE_REL:
    case VDRIVE_MODE_COMMAND:
        // Here length is the index of the last byte, hence the "<=": a one-byte reply has length 0
        // and is still delivered. The test against 256 keeps the index inside the buffer.
        if (channel->buffer && channel->position <= channel->length && channel->position < 256) {
            *byte = channel->buffer[channel->position++];
            return IEC_OK;
        }
        // Once the reply has been read to its end the status goes back to 0, which lets the next
        // error be recorded.
        vdrive_command_put_status(vdrive, CBMDOS_IPE_OK, 0, 0);
        *byte = IEC_EOF_BYTE;
        return IEC_EOF;
    default:
        log_err(vdrive_iec_get_log(), "Fatal: unknown buffermode on floppy-read.");
        exit(EXIT_FAILURE);
    }
}

/* ------------------------------------------------------------------------ */

int vdrive_iec_write_block(vdrive *vdrive, unsigned int secondary, int mode)
{
    vdrive_channel *channel = &vdrive->channels[secondary];
    uint8_t *entry = channel->entry;
    uint8_t *buffer = channel->buffer;

    // The first block is taken only when something is stored. A file closed without any data comes
    // through here as well and so occupies one block.
    if (entry[VDRIVE_DIRENT_TRACK] == 0) {
        unsigned int track, sector;
        if (vdrive_bam_take_first_free(vdrive, vdrive->bam, &track, &sector) < 0) {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        channel->track = track;
        channel->sector = sector;
        entry[VDRIVE_DIRENT_TRACK] = static_cast<uint8_t>(track);
        entry[VDRIVE_DIRENT_SECTOR] = static_cast<uint8_t>(sector);
    }

    if (mode == VDRIVE_WRITE_BLOCK_MORE) {
        // The following block must be chosen before this one is written, because its address forms
        // the first two bytes of the buffer.
        unsigned int track = channel->track, sector = 0;
        if (vdrive_bam_take_next_free(vdrive, vdrive->bam, &track, &sector) < 0) {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        buffer[0] = static_cast<uint8_t>(track);
        buffer[1] = static_cast<uint8_t>(sector);
        if (disk_image_put_sector(vdrive->image, buffer, channel->track, channel->sector) < 0) {
            // The new block is not linked to the file yet, and vdrive_iec_free_written_chain stops
            // at the channel's current block, so it has to be given back here.
            vdrive_bam_free_sector(vdrive->format, vdrive->bam, track, sector);
            vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, static_cast<int>(channel->track),
                                      static_cast<int>(channel->sector));
            return -1;
        }
        channel->track = track;
        channel->sector = sector;
    } else {
        buffer[0] = 0;
        // mode is the position behind the last byte, and the disk stores the index of that byte:
        // three bytes end at position 5 and store 4, an empty file stores 1.
        buffer[1] = static_cast<uint8_t>(mode - 1);
        if (disk_image_put_sector(vdrive->image, buffer, channel->track, channel->sector) < 0) {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, static_cast<int>(channel->track),
                                      static_cast<int>(channel->sector));
            return -1;
        }
    }

    // Counted only after a successful write, which vdrive_iec_free_written_chain relies on for its
    // limit. The count is kept low byte first: 256 blocks are stored as 0 and 1.
    unsigned int blocks = entry[VDRIVE_DIRENT_BLOCKS_LO] | (entry[VDRIVE_DIRENT_BLOCKS_HI] << 8);
    blocks++;
    entry[VDRIVE_DIRENT_BLOCKS_LO] = static_cast<uint8_t>(blocks & 0xff);
    entry[VDRIVE_DIRENT_BLOCKS_HI] = static_cast<uint8_t>((blocks >> 8) & 0xff);
    return 0;
}

int vdrive_iec_write(vdrive *vdrive, uint8_t byte, unsigned int secondary)
{
    if (secondary >= VDRIVE_CHANNELS)
        return IEC_ERROR;
    vdrive_channel *channel = &vdrive->channels[secondary];

    // Applies to '#' buffers too, though they only fill memory. The command channel is exempt, so
    // commands can still be sent to a protected disk.
    if (vdrive->image && vdrive->image->read_only && channel->mode != VDRIVE_MODE_COMMAND) {
        vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return IEC_ERROR;
    }

    switch (channel->mode) {
    case VDRIVE_MODE_FREE:
        vdrive_command_put_status(vdrive, CBMDOS_IPE_NOT_OPEN, 0, 0);
        return IEC_ERROR;
    case VDRIVE_MODE_LISTING:
        vdrive_command_put_status(vdrive, CBMDOS_IPE_FILE_OPEN, 0, 0);
        return IEC_ERROR;
    case VDRIVE_MODE_FILE:
        if (!channel->write || channel->failed)
            return IEC_ERROR;
        // A full buffer is stored only when another byte arrives. A file of exactly 254 bytes,
        // filling positions 2 to 255, is thus stored at close as one full last block without an
        // empty one behind it.
        if (channel->position >= 256) {
            channel->position = 2;
            if (vdrive_iec_write_block(vdrive, secondary, VDRIVE_WRITE_BLOCK_MORE) < 0) {
                /* The file has lost data: it is not entered at close. */
                channel->failed = 1;
                return IEC_ERROR;
            }
        }
        channel->buffer[channel->position++] = byte;
        return IEC_OK;
    case VDRIVE_MODE_COMMAND:
        // Reply and command text share one buffer. While write is 0 it holds a reply, so the first
        // byte of a command starts over at the beginning.
        if (!channel->write) {
            channel->position = 0;
            channel->write = 1;
        }
        [[fallthrough]];
    case VDRIVE_MODE_BUFFER:
        // Text beyond 256 bytes is refused, and what was stored before stays.
        if (channel->position < 256) {
            channel->buffer[channel->position++] = byte;
            return IEC_OK;
        }
        return IEC_ERROR;
    case VDRIVE_MODE_REL:
        /* REL records cannot be written. */
        return IEC_ERROR;
    default:
        log_err(vdrive_iec_get_log(), "Fatal: Unknown write mode.");
        exit(EXIT_FAILURE);
    }
}

/* ------------------------------------------------------------------------ */

static int vdrive_iec_close_written(vdrive *vdrive, unsigned int secondary)
{
    vdrive_channel *channel = &vdrive->channels[secondary];

    // Checked again because the image can have become read-only since the file was opened.
    if (vdrive->image->read_only) {
        vdrive_channel_release(channel);
        vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return IEC_ERROR;
    }
    // failed is tested first, so nothing more is written for a file that has lost data. The
    // position passed as mode makes this block the last of the chain.
    if (channel->failed || vdrive_iec_write_block(vdrive, secondary, channel->position) < 0) {
        // The chain is found through channel->entry, so it must be freed before the channel is
        // released.
        vdrive_iec_free_written_chain(vdrive, channel);
        vdrive_channel_release(channel);
        return IEC_ERROR;
    }

    // A negative length asks for a free slot. This can add a block to the directory, which reaches
    // the disk with the two writes below.
    vdrive_dir_start_search(vdrive, nullptr, -1, 0);
    uint8_t *slot = vdrive_dir_next_match(vdrive);
    if (!slot) {
        /* No room in the directory: the blocks go back to the BAM. */
        vdrive_iec_free_written_chain(vdrive, channel);
        vdrive_channel_release(channel);
        vdrive_command_put_status(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
        return IEC_ERROR;
    }

    // The closed flag is set only now that all data blocks are stored.
    channel->entry[VDRIVE_DIRENT_TYPE] |= VDRIVE_FT_CLOSED;
    // The first two bytes of the slot stay as they are: in slot 0 they are the link of the
    // directory block, and overwriting them would cut off the rest of the chain.
    memcpy(vdrive->dir_buffer + 32 * vdrive->dir_slot + 2, channel->entry + 2, 30);
    int rc = disk_image_put_sector(vdrive->image, vdrive->dir_buffer, vdrive->find_track, vdrive->find_sector);
    // The BAM is written last, and only when the directory block was accepted.
    if (rc >= 0)
        rc = vdrive_bam_write(vdrive);
    vdrive_channel_release(channel);
    if (rc < 0) {
        vdrive_command_put_status(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, static_cast<int>(vdrive->find_track),
                                  static_cast<int>(vdrive->find_sector));
        return IEC_ERROR;
    }
    return IEC_OK;
}

// Drops a channel without entering its file in the directory. The blocks of an unfinished file
// return to the BAM in memory; the image is needed because their links are read from the disk.
void vdrive_iec_discard(vdrive *vdrive, unsigned int secondary)
{
    if (secondary >= VDRIVE_CHANNELS)
        return;
    vdrive_channel *channel = &vdrive->channels[secondary];
    if (channel->mode == VDRIVE_MODE_FILE && channel->write && vdrive->image)
        vdrive_iec_free_written_chain(vdrive, channel);
    vdrive_channel_release(channel);
}

int vdrive_iec_close(vdrive *vdrive, unsigned int secondary)
{
    if (secondary >= VDRIVE_CHANNELS)
        return IEC_ERROR;
    vdrive_channel *channel = &vdrive->channels[secondary];

    switch (channel->mode) {
    case VDRIVE_MODE_FREE:
        return IEC_OK;
    case VDRIVE_MODE_FILE:
        // With no image left there is nowhere to store the file, so it is simply dropped.
        if (channel->write && vdrive->image)
            return vdrive_iec_close_written(vdrive, secondary);
        vdrive_channel_release(channel);
        return IEC_OK;
    case VDRIVE_MODE_LISTING:
    case VDRIVE_MODE_BUFFER:
    case VDRIVE_MODE_REL:
        vdrive_channel_release(channel);
        return IEC_OK;
    case VDRIVE_MODE_COMMAND:
        // Comes before the loop so that an error from closing one of the other channels can still
        // become the status.
        vdrive_command_put_status(vdrive, CBMDOS_IPE_OK, 0, 0);
        // Closing the command channel closes the other open channels as well. Leaving out its own
        // number keeps the call from repeating itself without end. The command channel stays in
        // its mode, ready for the next command.
        for (unsigned int i = 0; i < VDRIVE_CHANNELS; i++) {
            if (i != secondary && vdrive->channels[i].mode != VDRIVE_MODE_FREE)
                vdrive_iec_close(vdrive, i);
        }
        return IEC_OK;
    default:
        log_err(vdrive_iec_get_log(), "Fatal: unknown floppy-close-mode: %i.", channel->mode);
        exit(EXIT_FAILURE);
    }
}

void vdrive_iec_flush(vdrive *vdrive, unsigned int secondary)
{
    if (secondary != VDRIVE_COMMAND_CHANNEL)
        return;
    vdrive_channel *channel = &vdrive->channels[secondary];
    /* A pending command is executed whatever reply the channel holds: a
     * one-byte memory-read reply (length 0) must not make the drive drop
     * the next command. */
    if (channel->mode != VDRIVE_MODE_COMMAND || !channel->write || !channel->buffer)
        return;
    // Command text is stored from position 0, so the position is also its length.
    vdrive_command_execute(vdrive, channel->buffer, static_cast<unsigned int>(channel->position));
    // The reply left by the command is then read from its first byte.
    channel->position = 0;
}
