/* The DOS command channel of the virtual drive and the CBM DOS error table.
 *
 * Channel 15 takes command texts (executed when the serial layer flushes
 * the channel) and answers with the drive's status line
 * "NN,TEXT,TT,SS\r".  The error table is shared with the file-system
 * drive. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_COMMAND_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_COMMAND_H

#include <cstdint>

struct vdrive;

/* DOS status numbers. */
enum {
    CBMDOS_IPE_OK = 0,
    CBMDOS_IPE_DELETED = 1,
    CBMDOS_IPE_SEL_PARTN = 2,
    CBMDOS_IPE_UNIMPL = 3,
    CBMDOS_IPE_MEMORY_READ = 4, /* a memory-read reply waits in the channel */
    CBMDOS_IPE_READ_ERROR_BNF = 20,
    CBMDOS_IPE_READ_ERROR_SYNC = 21,
    CBMDOS_IPE_READ_ERROR_DATA = 22,
    CBMDOS_IPE_READ_ERROR_CHK = 23,
    CBMDOS_IPE_READ_ERROR_GCR = 24,
    CBMDOS_IPE_WRITE_ERROR_VER = 25,
    CBMDOS_IPE_WRITE_PROTECT_ON = 26,
    CBMDOS_IPE_READ_ERROR_BCHK = 27,
    CBMDOS_IPE_WRITE_ERROR_BIG = 28,
    CBMDOS_IPE_DISK_ID_MISMATCH = 29,
    CBMDOS_IPE_SYNTAX = 30,
    CBMDOS_IPE_INVAL = 31,
    CBMDOS_IPE_LONG_LINE = 32,
    CBMDOS_IPE_BAD_NAME = 33,
    CBMDOS_IPE_NO_NAME = 34,
    CBMDOS_IPE_PATH_NOT_FOUND = 39,
    CBMDOS_IPE_NOT_RESENT = 50,
    CBMDOS_IPE_FILE_OPEN = 60,
    CBMDOS_IPE_NOT_OPEN = 61,
    CBMDOS_IPE_NOT_FOUND = 62,
    CBMDOS_IPE_FILE_EXISTS = 63,
    CBMDOS_IPE_BAD_TYPE = 64,
    CBMDOS_IPE_NO_BLOCK = 65,
    CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR = 66,
    CBMDOS_IPE_ILLEGAL_SYSTEM_T_OR_S = 67,
    CBMDOS_IPE_NO_CHANNEL = 70,
    CBMDOS_IPE_DISK_FULL = 72,
    CBMDOS_IPE_DOS_VERSION = 73,
    CBMDOS_IPE_NOT_READY = 74,
    CBMDOS_IPE_BAD_PARTN = 77,
    CBMDOS_IPE_NOT_EMPTY = 80,
    CBMDOS_IPE_PERMISSION = 81
};

/* One row of the DOS error table; the table ends with the number -1. */
struct vdrive_command_error {
    int number;
    const char *text;
};

extern const vdrive_command_error vdrive_command_error_table[];

/* The table text of a DOS number; "UNKNOWN ERROR NUMBER" for a number not
 * in the table. */
const char *vdrive_command_errortext(int number);

/* Opens the log channel "VDriveCommand" (once). */
void vdrive_command_open_log(void);

/* Sets the DOS status of the drive and rebuilds its command channel's reply.
 * A non-zero number is ignored while another non-zero status is pending
 * (one pending status for all virtual drives); 0 always clears it. */
void vdrive_command_put_status(vdrive *vdrive, int number, int track, int sector);

/* Builds the drive's command-channel reply for a status without the
 * pending rule and without changing the pending status: the line a unit
 * shows of its own (the power-on message of a unit prepared while another
 * status is pending). */
void vdrive_command_set_reply(vdrive *vdrive, int number, int track, int sector);

/* Executes one command text (a final carriage return is dropped); returns
 * the DOS number, which also becomes the status. */
int vdrive_command_execute(vdrive *vdrive, const uint8_t *text, unsigned int length);

/* Fills the drive's memory-read buffer with count bytes from the address
 * (count 0 or above 128: 128); returns 4. */
int vdrive_command_read_rom(vdrive *vdrive, uint16_t address, int count);

/* The command handlers; each returns a DOS number (0 on success).
 *
 * block: command is the letter after "B-" ('A', 'F', 'P', 'R', 'W');
 * numbers/length are the text the four numbers are read from. */
int vdrive_command_block(vdrive *vdrive, uint8_t command, const uint8_t *numbers, unsigned int length);
/* copy, rename, memory, position: the command text from its ':' (when the
 * text has one and does not begin with it) or the whole text. */
int vdrive_command_copy(vdrive *vdrive, const uint8_t *text, unsigned int length);
int vdrive_command_rename(vdrive *vdrive, const uint8_t *text, unsigned int length);
/* format: the NUL-terminated text after the ':' ("NAME,ID", "NAME" or
 * ",ID"); null or empty answers 30. */
int vdrive_command_format(vdrive *vdrive, const char *disk_name);
int vdrive_command_validate(vdrive *vdrive);
int vdrive_command_initialize(vdrive *vdrive);
int vdrive_command_memory(vdrive *vdrive, const uint8_t *text, unsigned int length);
int vdrive_command_position(vdrive *vdrive, const uint8_t *text, unsigned int length);

#endif
