/* The DOS command channel of the virtual drive and the CBM DOS error table. */
#include "peripherals/vdrive/vdrive_command.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "drive/driverom.h"
#include "peripherals/diskimage.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_iec.h"
#include "peripherals/vdrive/vdrive_rel.h"

// Runs the text sent to the command channel of a virtual drive and forms the status line read back
// from it. vdrive_command_execute copies the text, picks a handler by the first letter and passes
// the number it returns to vdrive_command_put_status, which accepts or refuses it by
// command_pending_status and fills the buffer of channel 15. A handler whose reply carries a block
// or a count sets the status itself first; the later call with zeros is then refused, as a status
// is already pending. Rename, scratch and validate work on the directory search state kept in the
// vdrive, so a match must be used before the next search starts. In this table the negative number
// ends the lookup.
const vdrive_command_error vdrive_command_error_table[] = {
    {0, " OK"},
    {1, "FILES SCRATCHED"},
    {2, "SELECTED PARTITION"},
    {3, "UNIMPLEMENTED"},
    {20, "READ ERROR"},
    {21, "READ ERROR"},
    {22, "READ ERROR"},
    {23, "READ ERROR"},
    {24, "READ ERROR"},
    {25, "WRITE ERROR"},
    {26, "WRITE PROTECT ON"},
    {27, "READ ERROR"},
    {28, "WRITE ERROR"},
    {29, "DISK ID MISMATCH"},
    {30, "SYNTAX ERROR"},
    {31, "SYNTAX ERROR"},
    {32, "SYNTAX ERROR"},
    {33, "SYNTAX ERROR"},
    {34, "SYNTAX ERROR"},
    {39, "SYNTAX ERROR"},
    {50, "RECORD NOT PRESENT"},
    {60, "WRITE FILE OPEN"},
    {61, "FILE NOT OPEN"},
    {62, "FILE NOT FOUND"},
    {63, "FILE EXISTS"},
    {64, "FILE TYPE MISMATCH"},
    {65, "NO BLOCK"},
    {66, "ILLEGAL TRACK OR SECTOR"},
    {67, "ILLEGAL SYSTEM T OR S"},
    {70, "NO CHANNEL"},
    {72, "DISK FULL"},
    {73, "VIRTUAL DRIVE EMULATION V2.2"},
    {74, "DRIVE NOT READY"},
    {77, "SELECTED PARTITION ILLEGAL"},
    {80, "DIRECTORY NOT EMPTY"},
    {81, "PERMISSION DENIED"},
    {-1, nullptr}};

/* One pending status for all virtual drives: the first error stands until
 * some drive sets 00. */
static int command_pending_status = 0;
static log_channel command_log = LOG_NONE;
static int command_log_opened = 0;

// Longest command accepted; the working copy in vdrive_command_execute has one byte more for its
// closing NUL.
static constexpr unsigned int COMMAND_MAX_LENGTH = 128;
static constexpr int COMMAND_CHANNEL = 15;
/* Bounds the command loops over directory entries even on a damaged
 * directory. */
static constexpr int COMMAND_MAX_ENTRIES = 4096;

// Opens the log at the first message only. Code that writes to command_log calls this before,
// since the channel is LOG_NONE until then.
void vdrive_command_open_log(void)
{
    if (!command_log_opened) {
        command_log = log_channel_open("VDriveCommand");
        command_log_opened = 1;
    }
}

const char *vdrive_command_errortext(int number)
{
    // A linear search, so the rows may stand in any order, but the row with -1 must stay last or
    // the loop runs past the table.
    for (const vdrive_command_error *e = vdrive_command_error_table; e->number >= 0; e++) {
        if (e->number == number)
            return e->text;
    }
    return "UNKNOWN ERROR NUMBER";
}

// Stores the reply in the drive and renders it into the buffer of channel 15, without looking at
// the pending status. The three stored numbers are what vdrive_command_put_status needs to build
// the same line again later.
void vdrive_command_set_reply(vdrive *vdrive, int number, int track, int sector)
{
    if (vdrive == nullptr)
        return;
    vdrive->reply_number = number;
    vdrive->reply_track = track;
    vdrive->reply_sector = sector;

    vdrive_channel *p = &vdrive->channels[COMMAND_CHANNEL];
    if (p->buffer != nullptr) {
        // A memory read answers with raw bytes instead of a text line; they are taken from
        // mem_buffer, which vdrive_command_read_rom must have filled before.
        if (number == CBMDOS_IPE_MEMORY_READ) {
            int n = vdrive->mem_length;
            if (n > 256)
                n = 256;
            if (n < 0)
                n = 0;
            memcpy(p->buffer, vdrive->mem_buffer, (size_t)n);
            // length is the index of the last byte, not a count: 128 bytes read give 127. An empty
            // and a one-byte reply both give 0.
            p->length = n > 0 ? n - 1 : 0;
        } else {
            int n = snprintf((char *)p->buffer, 256, "%02d,%s,%02d,%02d\r", number,
                             vdrive_command_errortext(number), track, sector);
            // snprintf returns the length the full text would have had, so a cut line must be
            // brought back to the 255 characters that fit before the NUL. For "00, OK,00,00" with
            // its carriage return n is 13 and length becomes 12.
            if (n > 255)
                n = 255;
            p->length = n - 1;
        }
    }
    // Reading starts at the first byte again, and the cleared write flag tells that the buffer
    // holds a reply and not command text.
    p->position = 0;
    p->write = 0;
}

void vdrive_command_put_status(vdrive *vdrive, int number, int track, int sector)
{
    // Number 0 passes this test at all times, which is how a pending error is cleared; a nonzero
    // number passes only while nothing is pending.
    if (number != 0 && command_pending_status != 0) {
        /* Not accepted: the drive keeps the reply it had.  Command text
         * shares the reply's buffer, so a command sent since has written
         * over it; the line is built again instead of answering a mix of
         * command text and old reply. */
        if (vdrive != nullptr && vdrive->channels[COMMAND_CHANNEL].write)
            vdrive_command_set_reply(vdrive, vdrive->reply_number, vdrive->reply_track, vdrive->reply_sector);
        return;
    }
    // Recorded before the null test, so a status without a drive still counts for all drives.
    command_pending_status = number;
    if (vdrive == nullptr)
        return;
    vdrive_command_set_reply(vdrive, number, track, sector);

    // These two numbers carry an answer the program asked for, not a failure, and stay out of the
    // log.
    if (number != 0 && number != CBMDOS_IPE_MEMORY_READ && number != CBMDOS_IPE_DOS_VERSION) {
        vdrive_command_open_log();
        log_info(command_log, "ERR = %02d, %s, %02d, %02d", number, vdrive_command_errortext(number), track,
                 sector);
    }
}

/* ------------------------------------------------------------------------ */
/* Block commands */

/* The serial layer has read a byte of the channel ahead (and the IEEE-488
 * path two); once a command has moved the channel's data or its pointer,
 * those bytes belong to the old place and the next read must start at the
 * new one.  Private records have no serial unit. */
static void command_channel_moved(vdrive *vdrive, unsigned int channel)
{
    serial_discard_read_ahead(vdrive->unit, channel);
}

/* Reads up to four decimal numbers; blanks, '#', ')' and ',' before each are
 * skipped.  Returns how many were read; *next is the index after them. */
static int command_read_numbers(const uint8_t *text, unsigned int length, int numbers[4], unsigned int *next)
{
    // Parsing stops at the first character that is neither a separator nor a digit, and numbers
    // not given stay 0. "2,0,18,1" gives 2, 0, 18, 1 with count 4; "2 X" gives count 1 with next
    // at the X.
    unsigned int i = 0;
    int count = 0;
    for (int k = 0; k < 4; k++)
        numbers[k] = 0;
    while (count < 4) {
        while (i < length && (text[i] == ' ' || text[i] == '#' || text[i] == ')' || text[i] == ','))
            i++;
        if (i >= length || text[i] < '0' || text[i] > '9')
            break;
        int value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            // Keeps the value from overflowing: it can reach at most 999999, and further digits
            // are consumed without changing it.
            if (value < 100000)
                value = value * 10 + (text[i] - '0');
            i++;
        }
        numbers[count++] = value;
    }
    *next = i;
    return count;
}

static int command_is_alnum(unsigned int index, const uint8_t *text, unsigned int length)
{
    if (index >= length)
        return 0;
    uint8_t c = text[index];
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* 1 when the block exists in the drive's format. */
static int command_block_exists(vdrive *vdrive, int track, int sector)
{
    // The track is checked first, so that the sector limit is looked up only for a track the drive
    // has. Sectors count from 0, hence the strict comparison below.
    if (track < 1 || track > vdrive->num_tracks || sector < 0)
        return 0;
    return sector < vdrive_sectors_per_track(vdrive->format, (unsigned int)track);
}

// Carries out one block command given by its letter; numbers is the text after the command word.
// The meaning of the numbers depends on the letter: drive, track, sector for A and F; channel,
// position for P; channel, drive, track, sector for R and W. The drive number is read but not used
// to choose a disk.
int vdrive_command_block(vdrive *vdrive, uint8_t command, const uint8_t *numbers, unsigned int length)
{
    int n[4];
    unsigned int next;
    int count = command_read_numbers(numbers, length, n, &next);
    // Only text glued to a fourth number counts as trailing: "2 0 18 0X" does, while a fifth
    // number after a blank does not, as next then points at the blank.
    int trailing = count == 4 && command_is_alnum(next, numbers, length);

    switch (command) {
    case 'A':
    case 'F': {
        if (trailing)
            return CBMDOS_IPE_SYNTAX;
        if (vdrive->image == nullptr)
            return CBMDOS_IPE_NOT_READY;
        int track = n[1], sector = n[2];
        if (!command_block_exists(vdrive, track, sector))
            return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
        // Freeing a block that is free already gives the same answer as freeing a used one, since
        // the result of the call is not looked at.
        if (command == 'F') {
            vdrive_bam_free_sector(vdrive->format, vdrive->bam, (unsigned int)track, (unsigned int)sector);
            return CBMDOS_IPE_OK;
        }
        if (vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, (unsigned int)track, (unsigned int)sector))
            return CBMDOS_IPE_OK;
        /* In use: tell which block would be next, changing nothing. */
        unsigned int next_track = (unsigned int)track, next_sector = 0;
        // The search takes the block it finds, so it must be given back at once; only its address
        // is wanted for the reply.
        if (vdrive_bam_take_next_free(vdrive, vdrive->bam, &next_track, &next_sector) == 0) {
            vdrive_bam_free_sector(vdrive->format, vdrive->bam, next_track, next_sector);
            // The return value can carry only the number, so the block is put in the status here.
            // When vdrive_command_execute then reports the same number with 0,0, that call is
            // refused and this address remains.
            vdrive_command_put_status(vdrive, CBMDOS_IPE_NO_BLOCK, (int)next_track, (int)next_sector);
        } else {
            vdrive_command_put_status(vdrive, CBMDOS_IPE_NO_BLOCK, 0, 0);
        }
        return CBMDOS_IPE_NO_BLOCK;
    }
    case 'P': {
        if (trailing)
            return CBMDOS_IPE_SYNTAX;
        int channel = n[0];
        // The range test comes first because channel indexes the array. Only a channel in buffer
        // mode has a block buffer whose pointer can be moved.
        if (channel < 0 || channel > 15 || vdrive->channels[channel].mode != VDRIVE_MODE_BUFFER)
            return CBMDOS_IPE_NO_CHANNEL;
        vdrive->channels[channel].position = n[1];
        command_channel_moved(vdrive, (unsigned int)channel);
        return CBMDOS_IPE_OK;
    }
    case 'R':
    case 'W': {
        // Without a single number, or with text glued to the fourth, nothing is transferred: the
        // command is logged and answered with 00.
        if (count == 0 || trailing) {
            vdrive_command_open_log();
            log_err(command_log, "B-R/W invalid parameter C:%i D:%i T:%i S:%i.", n[0], n[1], n[2], n[3]);
            return CBMDOS_IPE_OK;
        }
        if (vdrive->image == nullptr)
            return CBMDOS_IPE_NOT_READY;
        int channel = n[0];
        if (channel < 0 || channel > 15 || vdrive->channels[channel].mode != VDRIVE_MODE_BUFFER)
            return CBMDOS_IPE_NO_CHANNEL;
        vdrive_channel *p = &vdrive->channels[channel];
        if (command == 'R') {
            // A positive result is already a DOS error number and goes to the program as it is; a
            // negative one means that the image could not be read at all.
            int rc = disk_image_get_sector(vdrive->image, p->buffer, (unsigned int)n[2], (unsigned int)n[3]);
            if (rc > 0)
                return rc;
            if (rc < 0)
                return CBMDOS_IPE_NOT_READY;
        } else {
            if (vdrive->image->read_only)
                return CBMDOS_IPE_WRITE_PROTECT_ON;
            if (disk_image_put_sector(vdrive->image, p->buffer, (unsigned int)n[2], (unsigned int)n[3]) < 0)
                return CBMDOS_IPE_NOT_READY;
        }
        // After a transfer in either direction the channel starts at byte 0 of its buffer, so any
        // position set earlier is lost.
        p->position = 0;
        command_channel_moved(vdrive, (unsigned int)channel);
        return CBMDOS_IPE_OK;
    }
    default:
        return CBMDOS_IPE_INVAL;
    }
}

/* ------------------------------------------------------------------------ */
/* Copy, rename, scratch */

static const uint8_t *command_find(const uint8_t *text, unsigned int length, uint8_t c)
{
    // Bounded by length and not by a NUL, because command text may contain zero bytes. The result
    // points into the text, so differences from its start are valid offsets.
    return (const uint8_t *)memchr(text, c, length);
}

/* The ':' and the '=' of a "C:new=old" or "R:new=old" command, which need a
 * disk: CBMDOS_IPE_OK, or the error of the command. */
static int command_split_assignment(vdrive *vdrive, const uint8_t *text, unsigned int length,
                                    const uint8_t **colon, const uint8_t **equals)
{
    *colon = command_find(text, length, ':');
    *equals = command_find(text, length, '=');
    // The form is checked before the disk, so a malformed command gives a syntax error even in an
    // empty drive.
    if (*colon == nullptr || *equals == nullptr || *equals < *colon)
        return CBMDOS_IPE_SYNTAX;
    if (vdrive->image == nullptr)
        return CBMDOS_IPE_NOT_READY;
    return CBMDOS_IPE_OK;
}

// Writes the destination through channel 1 while reading the sources one after another through
// channel 0, so several sources are joined into one file. With ":ALL=A,0:B" the name ALL is opened
// for writing, then A and B are copied into it in that order.
int vdrive_command_copy(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    const uint8_t *colon, *equals;
    int rc = command_split_assignment(vdrive, text, length, &colon, &equals);
    if (rc != CBMDOS_IPE_OK)
        return rc;

    const uint8_t *end = text + length;
    const uint8_t *dest = colon + 1;
    unsigned int dest_length = (unsigned int)(equals - dest);
    // Opened before any source is looked for; a failure here, whatever its cause, is answered as
    // an existing file.
    if (vdrive_iec_open(vdrive, (const char *)dest, (int)dest_length, 1) != 0)
        return CBMDOS_IPE_FILE_EXISTS;

    const uint8_t *source = equals + 1;
    // The end itself is included, so an empty name, as after a last comma or right after '=', is
    // still tried and not silently passed over.
    while (source <= end) {
        const uint8_t *comma = command_find(source, (unsigned int)(end - source), ',');
        const uint8_t *source_end = comma ? comma : end;
        const uint8_t *name = source;
        // The search stops at the end of this source, so a colon belonging to a later one is not
        // taken. Anything up to the colon, such as the drive number in "0:B", is dropped.
        const uint8_t *own_colon = command_find(source, (unsigned int)(source_end - source), ':');
        if (own_colon != nullptr)
            name = own_colon + 1;
        if (vdrive_iec_open(vdrive, (const char *)name, (int)(source_end - name), 0) != 0) {
            /* A failed copy leaves no file behind. */
            vdrive_iec_discard(vdrive, 1);
            return CBMDOS_IPE_NOT_FOUND;
        }
        for (;;) {
            uint8_t byte;
            int status = vdrive_iec_read(vdrive, &byte, 0);
            if (status != 0)
                break;
            if (vdrive_iec_write(vdrive, byte, 1) != 0) {
                vdrive_iec_close(vdrive, 0);
                vdrive_iec_discard(vdrive, 1);
                return CBMDOS_IPE_DISK_FULL;
            }
        }
        // Channel 0 must be free again before the next source in the list is opened on it.
        vdrive_iec_close(vdrive, 0);
        if (comma == nullptr)
            break;
        source = comma + 1;
    }
    /* The destination reaches the directory only at its close: a full
     * directory is a failure, not a copy done. */
    if (vdrive_iec_close(vdrive, 1) != 0)
        return CBMDOS_IPE_DISK_FULL;
    return CBMDOS_IPE_OK;
}

/* Searches the directory for a name (parsed text); 1 when found. */
static int command_dir_find(vdrive *vdrive, const uint8_t *name, unsigned int length, unsigned int type)
{
    // The match leaves its position in dir_slot, find_track and find_sector, from where
    // command_current_slot and command_write_dir_block take it. Each call here replaces that
    // position.
    if (vdrive_dir_start_search(vdrive, name, (int)length, type) < 0)
        return 0;
    return vdrive_dir_next_match(vdrive) != nullptr;
}

/* The directory entry of the last match, where it lies in the directory
 * buffer. */
static uint8_t *command_current_slot(vdrive *vdrive)
{
    int slot = vdrive->dir_slot;
    // A directory block holds eight entries of 32 bytes, so slot 3 starts at byte 96. A slot
    // outside 0 to 7 would point beyond the block and gives null.
    if (slot < 0 || slot > 7)
        return nullptr;
    return vdrive->dir_buffer + 32 * slot;
}

static int command_write_dir_block(vdrive *vdrive)
{
    // Writes the whole block back to the place it was found, so changes must have been made in
    // dir_buffer itself and before any other search loads another block.
    return disk_image_put_sector(vdrive->image, vdrive->dir_buffer, vdrive->find_track,
                                 vdrive->find_sector);
}

// Changes the name, and on request the type, in the directory entry alone; the file's data blocks
// are not touched. For ":NEW=OLD" the part before '=' is parsed as the new name and the rest as
// the old one.
int vdrive_command_rename(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    const uint8_t *colon, *equals;
    int rc = command_split_assignment(vdrive, text, length, &colon, &equals);
    if (rc != CBMDOS_IPE_OK)
        return rc;

    const uint8_t *new_name = nullptr, *old_name = nullptr;
    unsigned int new_length = 0, old_length = 0;
    int write_flag = 0;
    unsigned int new_type = 0, old_type = 0;
    if (vdrive_split_name(text, (unsigned int)(equals - text), &new_name, &new_length, &write_flag, &new_type,
                          nullptr) != 0)
        return CBMDOS_IPE_SYNTAX;
    const uint8_t *old_text = equals + 1;
    unsigned int old_text_length = (unsigned int)(text + length - old_text);
    if (old_text_length == 0 || vdrive_split_name(old_text, old_text_length, &old_name, &old_length, &write_flag,
                                                  &old_type, nullptr) != 0)
        return CBMDOS_IPE_NOT_FOUND;
    // The name field of an entry has 16 bytes; a longer name would run into the bytes that follow
    // it.
    if (new_length > 16)
        new_length = 16;
    if (old_length > 16)
        old_length = 16;

    if (vdrive->image->read_only)
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    // The order matters: the new name is searched first, so that the last match, which is the
    // entry changed below, is the one of the old name.
    if (command_dir_find(vdrive, new_name, new_length, new_type))
        return CBMDOS_IPE_FILE_EXISTS;
    if (!command_dir_find(vdrive, old_name, old_length, old_type))
        return CBMDOS_IPE_NOT_FOUND;

    uint8_t *slot = command_current_slot(vdrive);
    if (slot == nullptr)
        return CBMDOS_IPE_NOT_FOUND;
    // The field is filled with the $A0 padding first, so a shorter name leaves no tail of the old
    // one: LETTER renamed to ABC becomes ABC and thirteen bytes of $A0.
    memset(slot + 5, 0xa0, 16);
    memcpy(slot + 5, new_name, new_length);
    /* A type option changes the type; the closed and locked flags stay. */
    if (new_type != 0)
        slot[2] = (uint8_t)((slot[2] & 0xf8) | (new_type & 7));
    if (command_write_dir_block(vdrive) < 0)
        return CBMDOS_IPE_WRITE_ERROR_VER;
    return CBMDOS_IPE_OK;
}

static int command_scratch(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    const uint8_t *name = nullptr;
    unsigned int name_length = 0, type = 0;
    int write_flag = 0;
    /* Without ':' there is no name: "S" alone must not scratch a file "S". */
    if (command_find(text, length, ':') == nullptr)
        return CBMDOS_IPE_NO_NAME;
    if (vdrive_split_name(text, length, &name, &name_length, &write_flag, &type, nullptr) != 0 ||
        name_length == 0)
        return CBMDOS_IPE_NO_NAME;
    if (name_length > 16)
        name_length = 16;
    if (vdrive->image == nullptr)
        return CBMDOS_IPE_NOT_READY;
    if (vdrive->image->read_only)
        return CBMDOS_IPE_WRITE_PROTECT_ON;

    vdrive->files_scratched = 0;
    for (int guard = 0; guard < COMMAND_MAX_ENTRIES; guard++) {
        // The search starts afresh for each file and relies on a scratched entry no longer
        // matching. It ends when nothing matches any more, or at the guard.
        if (vdrive_dir_start_search(vdrive, name, (int)name_length, 0) < 0)
            break;
        uint8_t *entry = vdrive_dir_next_match(vdrive);
        if (entry == nullptr)
            break;
        vdrive_dir_scratch_entry(vdrive, entry);
        vdrive->files_scratched++;
    }
    if (vdrive->files_scratched > 0) {
        // The number of files goes out in the track field: three scratched files read as "01,FILES
        // SCRATCHED,03,00". It must be set here, as the return value has no room for it.
        vdrive_command_put_status(vdrive, CBMDOS_IPE_DELETED, vdrive->files_scratched, 0);
        return CBMDOS_IPE_DELETED;
    }
    return CBMDOS_IPE_NOT_FOUND;
}

/* ------------------------------------------------------------------------ */
/* Format, validate, initialize */

int vdrive_command_format(vdrive *vdrive, const char *disk_name)
{
    /* "N:" with nothing after the ':' names no disk: refused, the disk
     * stays as it is. */
    if (disk_name == nullptr || disk_name[0] == 0)
        return CBMDOS_IPE_SYNTAX;
    if (vdrive->image == nullptr)
        return CBMDOS_IPE_NOT_READY;
    if (vdrive->image->read_only)
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    if (vdrive->image->fd == nullptr)
        return CBMDOS_IPE_NOT_READY;

    // Sixteen characters and the NUL. "GAMES,A1" gives the name GAMES and the ID A1; an ID of one
    // character is filled up with a blank, and without a comma both are blanks.
    char name[17];
    char id[3] = {' ', ' ', 0};
    const char *comma = strchr(disk_name, ',');
    size_t name_length = comma ? (size_t)(comma - disk_name) : strlen(disk_name);
    if (name_length > 16)
        name_length = 16;
    memcpy(name, disk_name, name_length);
    name[name_length] = 0;
    if (comma != nullptr) {
        if (comma[1] != 0) {
            id[0] = comma[1];
            if (comma[2] != 0)
                id[1] = comma[2];
        }
    }

    uint8_t block[256];
    memset(block, 0, sizeof block);
    // Link track 0 marks the last block of a chain, and $FF as link sector says it is used to its
    // end. This makes the first directory block an empty directory of one block.
    block[1] = 0xff;
    if (disk_image_put_sector(vdrive->image, block, vdrive->dir_track, vdrive->dir_sector) < 0)
        return CBMDOS_IPE_WRITE_ERROR_VER;
    vdrive_bam_build_fresh(vdrive, name, id);
    // Must come before the validation, which reads the BAM from the image again and would
    // otherwise bring back the old one. The fresh BAM has every block in use; the validation then
    // frees what no chain claims.
    vdrive_bam_write(vdrive);
    return vdrive_command_validate(vdrive);
}

// Rebuilds the BAM from the chains found on the disk instead of trusting the stored one. The work
// is done in vdrive->bam and reaches the image only at the end, so after an error the old map is
// put back in memory and the image still has its own.
int vdrive_command_validate(vdrive *vdrive)
{
    if (vdrive->image == nullptr)
        return CBMDOS_IPE_NOT_READY;
    // Open channels are closed before the map is read and rebuilt. This and the reading also
    // happen for a write-protected image, which is refused only afterwards.
    vdrive_close_channels(vdrive);
    vdrive_bam_read(vdrive);
    if (vdrive->image->read_only)
        return CBMDOS_IPE_WRITE_PROTECT_ON;

    uint8_t saved[VDRIVE_BAM_SIZE];
    memcpy(saved, vdrive->bam, sizeof saved);

    // From a map with everything in use, each existing block is freed, so nothing of the old
    // allocations remains. The chains walked below then take their blocks one by one.
    vdrive_bam_clear_all(vdrive->format, vdrive->bam);
    for (unsigned int t = 1; t <= (unsigned int)vdrive->num_tracks; t++) {
        int max = vdrive_sectors_per_track(vdrive->format, t);
        for (int s = 0; s < max; s++)
            vdrive_bam_free_sector(vdrive->format, vdrive->bam, t, (unsigned int)s);
    }

    // Follows the links from the BAM's first block, which lead on to the directory, so the system
    // blocks are taken before any file is looked at.
    int rc = vdrive_bam_allocate_chain(vdrive, vdrive->bam_track, vdrive->bam_sector);
    if (rc != 0) {
        memcpy(vdrive->bam, saved, sizeof saved);
        return rc;
    }
    // On the 1571 the matching track of the second side is reserved as a whole: with the directory
    // on track 18 that is track 53. No chain leads there, so its sectors are taken one by one.
    if (vdrive->format == VDRIVE_IMAGE_FORMAT_1571) {
        int max = vdrive_sectors_per_track(vdrive->format, vdrive->dir_track + 35);
        for (int s = 0; s < max; s++)
            vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, vdrive->dir_track + 35, (unsigned int)s);
    } else if (vdrive->format == VDRIVE_IMAGE_FORMAT_1581) {
        // On the 1581 the chain goes from the header straight to the directory and passes over the
        // two BAM blocks. With the header at 40/0 these are 40/1 and 40/2.
        vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, vdrive->bam_track, vdrive->bam_sector + 1);
        vdrive_bam_allocate_sector(vdrive->format, vdrive->bam, vdrive->bam_track, vdrive->bam_sector + 2);
    }

    static const uint8_t all[] = {'*'};
    vdrive_dir_start_search(vdrive, all, 1, 0);
    for (int guard = 0; guard < COMMAND_MAX_ENTRIES; guard++) {
        uint8_t *entry = vdrive_dir_next_match(vdrive);
        if (entry == nullptr)
            break;
        // Bit 7 of the type byte is set when a file has been closed properly; $82 is a closed
        // program file, $02 one never finished.
        if ((entry[2] & 0x80) == 0) {
            /* An unclosed file: its blocks are left free. */
            uint8_t *slot = command_current_slot(vdrive);
            if (slot != nullptr) {
                // A type byte of 0 marks the entry as deleted. The change is made through slot
                // because that points into dir_buffer, the block that is written back.
                slot[2] = 0;
                if (command_write_dir_block(vdrive) < 0) {
                    memcpy(vdrive->bam, saved, sizeof saved);
                    return CBMDOS_IPE_WRITE_ERROR_VER;
                }
            }
            continue;
        }
        // Bytes 3 and 4 of an entry hold the first data block, bytes 21 and 22 the first side
        // sector of a relative file. Both chains must be taken, or the side sectors would be
        // counted as free.
        rc = vdrive_bam_allocate_chain(vdrive, entry[3], entry[4]);
        if (rc == 0)
            rc = vdrive_bam_allocate_chain(vdrive, entry[21], entry[22]);
        if (rc != 0) {
            memcpy(vdrive->bam, saved, sizeof saved);
            return rc;
        }
    }

    // Written only after every chain has been walked without an error.
    vdrive_bam_write(vdrive);
    return CBMDOS_IPE_OK;
}

// Closes the channels and replaces the BAM in memory by the one on the disk; with no image only
// the channels are closed.
int vdrive_command_initialize(vdrive *vdrive)
{
    vdrive_close_channels(vdrive);
    if (vdrive->image != nullptr)
        vdrive_bam_read(vdrive);
    return CBMDOS_IPE_OK;
}

/* ------------------------------------------------------------------------ */
/* Memory read and REL position */

/* The DOS ROM the format's drive reads, and how many address bits index
 * it. */
static void command_rom_of_format(int format, int *drive_type, unsigned int *mask)
{
    switch (format) {
    case VDRIVE_IMAGE_FORMAT_1571:
        *drive_type = 1571;
        *mask = 0x7fff;
        break;
    case VDRIVE_IMAGE_FORMAT_1581:
        *drive_type = 1581;
        *mask = 0x7fff;
        break;
    case VDRIVE_IMAGE_FORMAT_2040:
        *drive_type = 2040;
        *mask = 0x3fff;
        break;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
        *drive_type = 1001;
        *mask = 0x3fff;
        break;
    default:
        *drive_type = 1541;
        *mask = 0x3fff;
        break;
    }
}

// Fills mem_buffer with drive memory for the reply; vdrive_command_set_reply copies it to the
// channel when it gets the number returned here. A count outside 1 to 128 is taken as 128.
int vdrive_command_read_rom(vdrive *vdrive, uint16_t address, int count)
{
    if (count <= 0 || count > 128)
        count = 128;
    int drive_type;
    unsigned int mask;
    command_rom_of_format(vdrive->format, &drive_type, &mask);
    for (int i = 0; i < count; i++) {
        // The address wraps at 16 bits: reading two bytes from $FFFF gives the last ROM byte and
        // then address $0000.
        uint16_t a = (uint16_t)(address + i);
        uint8_t value = 0;
        // Only the upper half of the address space reads from the ROM; addresses below $8000 give
        // 0. The mask folds the address into the image: $FF00 becomes $3F00 with 16K and $7F00
        // with 32K. A byte the ROM cannot supply reads as $55.
        if (a & 0x8000) {
            int rom = driverom_peek(drive_type, a & mask);
            value = rom < 0 ? 0x55 : (uint8_t)rom;
        }
        vdrive->mem_buffer[i] = value;
    }
    vdrive->mem_length = count;
    return CBMDOS_IPE_MEMORY_READ;
}

int vdrive_command_memory(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    const uint8_t *minus = command_find(text, length, '-');
    if (minus == nullptr)
        return CBMDOS_IPE_INVAL;
    // Index of the first argument, after the '-' and the letter. For "M-R" it is 3, so args - 1 is
    // the index of the letter, which must lie within the text before it is read.
    unsigned int args = (unsigned int)(minus - text) + 2;
    if (args - 1 >= length || minus[1] != 'R' || length <= 2)
        return CBMDOS_IPE_SYNTAX;
    // The address comes low byte first: the bytes $00 $FF $02 ask for two bytes at $FF00. An
    // argument that was not sent counts as 0.
    uint8_t low = args < length ? text[args] : 0;
    uint8_t high = args + 1 < length ? text[args + 1] : 0;
    uint8_t count = args + 2 < length ? text[args + 2] : 0;
    return vdrive_command_read_rom(vdrive, (uint16_t)(low | (high << 8)), count);
}

// Moves a relative file's channel to a record. The arguments are binary bytes and not digits: the
// channel, the record number with its low byte first, and the position in the record.
int vdrive_command_position(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    if (length < 5)
        return CBMDOS_IPE_NOT_RESENT;
    /* Programs send the secondary address as it is or with $60 added (the
     * DATA secondary byte): the low four bits name the channel. */
    unsigned int channel = text[1] & 0x0f;
    if (vdrive->channels[channel].mode != VDRIVE_MODE_REL)
        return CBMDOS_IPE_NO_CHANNEL;
    int rc = vdrive_rel_position(vdrive, channel, text[2], text[3], text[4]);
    // The pointer is reset and the bytes read ahead are dropped whatever rc says, so a failed
    // positioning also leaves no data of the former record to be read.
    vdrive->channels[channel].position = 0;
    command_channel_moved(vdrive, channel);
    return rc;
}

/* ------------------------------------------------------------------------ */
/* Dispatch */

static int command_user(vdrive *vdrive, const uint8_t *text, unsigned int length, const uint8_t *colon)
{
    uint8_t second = length > 1 ? text[1] : 0;
    if (second == '0')
        return CBMDOS_IPE_OK;
    const uint8_t *args = colon ? colon + 1 : text + 2;
    // Without a colon the arguments start after the two command characters. A lone "U" would put
    // that start behind the end of the text, which the next test turns into an empty list.
    unsigned int args_length = (unsigned int)(text + length - args);
    if (args > text + length)
        args_length = 0;
    // Digits and letters fall together: '1' ($31) and 'A' ($41) both give 0, '9' and 'I' give 8,
    // ':' and 'J' give 9. A missing second character gives 15 and so ends in the default case.
    switch ((second - 1) & 0x0f) {
    case 0:
        return vdrive_command_block(vdrive, 'R', args, args_length);
    case 1:
        return vdrive_command_block(vdrive, 'W', args, args_length);
    case 8:
        // "UI+" and "UI-" are accepted without effect; any other form goes on to the reset below,
        // which closes the channels and answers with the DOS version.
        if (length > 2 && (text[2] == '+' || text[2] == '-'))
            return CBMDOS_IPE_OK;
        [[fallthrough]];
    case 9:
        vdrive_close_channels(vdrive);
        return CBMDOS_IPE_DOS_VERSION;
    default:
        return CBMDOS_IPE_NOT_READY;
    }
}

// Entry point for a complete command: the number is both returned and put in the status. The text
// need not be NUL-terminated, as a copy is worked on.
int vdrive_command_execute(vdrive *vdrive, const uint8_t *text, unsigned int length)
{
    if (vdrive == nullptr)
        return CBMDOS_IPE_NOT_READY;
    if (length == 0 || text == nullptr)
        return CBMDOS_IPE_OK;
    if (length > COMMAND_MAX_LENGTH) {
        vdrive_command_put_status(vdrive, CBMDOS_IPE_LONG_LINE, 0, 0);
        return CBMDOS_IPE_LONG_LINE;
    }

    /* A NUL-terminated copy, without the final carriage return. */
    uint8_t buf[COMMAND_MAX_LENGTH + 1];
    memcpy(buf, text, length);
    if (buf[length - 1] == '\r')
        length--;
    // The NUL is needed by the format command and the log message, which take the text as a C
    // string; the other handlers go by the length.
    buf[length] = 0;

    const uint8_t *colon = command_find(buf, length, ':');
    const uint8_t *minus = command_find(buf, length, '-');
    const uint8_t *sub = buf;
    unsigned int sub_length = length;
    // The handlers for names get the text from the colon on, so the drive number and a written-out
    // command word fall away: "S0:OLD" is passed as ":OLD" with length 4.
    if (colon != nullptr && colon != buf) {
        sub = colon;
        sub_length = (unsigned int)(buf + length - colon);
    }

    int rc;
    // Dropping a lone carriage return leaves length 0, and the 0 chosen here leads to the default
    // case.
    switch (length > 0 ? buf[0] : 0) {
    case 'B': {
        // The letter after '-' selects the block command, so it must exist within the text before
        // it is read.
        if (minus == nullptr || (unsigned int)(minus - buf) + 1 >= length) {
            rc = CBMDOS_IPE_INVAL;
            break;
        }
        uint8_t which = minus[1];
        if (which != 'A' && which != 'F' && which != 'P' && which != 'R' && which != 'W') {
            rc = CBMDOS_IPE_INVAL;
            break;
        }
        // Without a colon the numbers follow the three characters of the short form, as in "B-P 2
        // 0".
        const uint8_t *numbers = colon ? colon + 1 : buf + 3;
        if (numbers > buf + length)
            numbers = buf + length;
        rc = vdrive_command_block(vdrive, which, numbers, (unsigned int)(buf + length - numbers));
        break;
    }
    case 'C':
        rc = colon ? vdrive_command_copy(vdrive, sub, sub_length) : CBMDOS_IPE_SYNTAX;
        break;
    case 'I':
        rc = vdrive_command_initialize(vdrive);
        break;
    case 'M':
        /* Binary arguments: the whole text counts, a byte $3A among them is
         * no separator. */
        rc = vdrive_command_memory(vdrive, buf, length);
        break;
    case 'N':
        rc = colon ? vdrive_command_format(vdrive, (const char *)colon + 1) : CBMDOS_IPE_SYNTAX;
        break;
    case 'P':
        rc = vdrive_command_position(vdrive, buf, length);
        break;
    case 'R':
        rc = colon ? vdrive_command_rename(vdrive, sub, sub_length) : CBMDOS_IPE_SYNTAX;
        break;
    case 'S':
        rc = command_scratch(vdrive, sub, sub_length);
        break;
    case 'U':
        rc = command_user(vdrive, buf, length, colon);
        break;
    case 'V':
        rc = vdrive_command_validate(vdrive);
        break;
    default:
        rc = CBMDOS_IPE_INVAL;
        break;
    }

    if (rc == CBMDOS_IPE_INVAL) {
        vdrive_command_open_log();
        log_err(command_log, "Wrong command `%s'.", (const char *)buf);
    }
    // A result of 0 clears what was pending. Where a handler has already set this status with a
    // block or a count, the call is refused and those numbers stay.
    vdrive_command_put_status(vdrive, rc, 0, 0);
    return rc;
}
