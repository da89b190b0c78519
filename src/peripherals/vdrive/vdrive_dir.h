/* The directory of the virtual drive: a chain of blocks of eight 32-byte
 * entries from the format's first directory block. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_DIR_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_DIR_H

#include <cstdint>

struct vdrive;
struct vdrive_channel;

/* Opens the log channel "VDriveDIR" (once). */
void vdrive_dir_open_log(void);

/* Starts a search: pattern of length bytes ('*' and '?'; a negative length
 * looks for a free entry), type filter (0: any).  Returns the image layer's
 * answer for the first directory block. */
int vdrive_dir_start_search(vdrive *vdrive, const uint8_t *pattern, int length, unsigned int type);
/* The next matching entry (a 32-byte copy shared by all drives, valid until
 * the next call), or null.  The entry itself stays at vdrive->dir_slot of
 * vdrive->dir_buffer, which belongs to vdrive->find_track/find_sector. */
uint8_t *vdrive_dir_next_match(vdrive *vdrive);
/* Frees the blocks of the file whose entry the search found last (entry is
 * that match) and marks its directory slot free. */
void vdrive_dir_scratch_entry(vdrive *vdrive, const uint8_t *entry);
/* Prepares a new file on the channel: heap entry, 256-byte buffer, mode 2,
 * position 2. */
void vdrive_dir_new_entry(vdrive_channel *channel, const uint8_t *name, unsigned int name_length,
                          unsigned int type);
/* Writes the "$" listing (a BASIC program at $0401) into a buffer of
 * VDRIVE_LISTING_SIZE bytes; its length, or -1. */
int vdrive_dir_build_listing(vdrive *vdrive, const uint8_t *pattern, int length, unsigned int type,
                             uint8_t *buffer);
/* Turns each $A0 of the range into a blank. */
void vdrive_dir_no_a0_pads(uint8_t *bytes, int length);

#endif
