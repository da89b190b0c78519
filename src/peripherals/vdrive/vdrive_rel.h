/* REL files of the virtual drive: record positioning over the side
 * sectors.  REL files are read only: the drive neither creates nor
 * extends them. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_REL_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_REL_H

struct vdrive;

/* Opens the log channel "VDriveREL" (once). */
void vdrive_rel_open_log(void);

/* Makes the channel a REL channel (mode 4) and loads the side sectors of the
 * file that the channel's directory entry names (none: a new file, nothing
 * is created).  The record length is the one given in the name; the file's
 * own length is used.  Returns 0. */
int vdrive_rel_open(vdrive *vdrive, unsigned int secondary, unsigned int record_length);

/* Reads up to six side-sector blocks of the channel's file into the drive's
 * side-sector buffer; 0 or -1. */
int vdrive_rel_read_side_sectors(vdrive *vdrive, unsigned int secondary);

/* Positions the channel on a record (record number low and high byte, byte
 * position within the record, 1-based with 0 counting as 1): the bytes from
 * there to the end of the record become the channel's reply.  0, or 66
 * (position beyond the record, unreadable block), or 70 (a record beyond
 * the file). */
int vdrive_rel_position(vdrive *vdrive, unsigned int channel, unsigned int rec_lo, unsigned int rec_hi,
                        unsigned int position);

#endif
