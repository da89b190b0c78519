/* The block availability map of the virtual drive.
 *
 * The BAM of the bound image is kept in vdrive.bam (1280 bytes, up to five
 * disk blocks in the layout of the format).  A track entry is the free count
 * followed by the bitmap, one bit per sector, a set bit being a free block. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_BAM_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_BAM_H

#include <cstdint>

struct vdrive;

/* Address of the track's entry (free count, then bitmap) in the BAM image;
 * null for an unknown format or a track the format has no entry for.  The
 * second side of a 1571 (tracks 36-70) keeps its counts apart, at 185 +
 * track: for those tracks the address is that of the bitmap. */
uint8_t *vdrive_bam_track_entry(int format, uint8_t *bam, unsigned int track);
/* 1 when the block was free and is now taken (freed), else 0. */
int vdrive_bam_allocate_sector(int format, uint8_t *bam, unsigned int track, unsigned int sector);
int vdrive_bam_free_sector(int format, uint8_t *bam, unsigned int track, unsigned int sector);
/* Marks every block of the format in use. */
void vdrive_bam_clear_all(int format, uint8_t *bam);
/* Take the first free block / the next free block of a chain after *track;
 * 0, or -1 when the disk is full. */
int vdrive_bam_take_first_free(vdrive *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector);
int vdrive_bam_take_next_free(vdrive *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector);
/* Allocates every block of a chain; 0 or a DOS number (65, 66, 74 or the
 * image layer's error code). */
int vdrive_bam_allocate_chain(vdrive *vdrive, unsigned int track, unsigned int sector);
/* The free-block count shown in listings. */
int vdrive_bam_blocks_free(vdrive *vdrive);
/* Read / write the format's BAM blocks: 0, or a DOS number (read) / a
 * negative value (write). */
int vdrive_bam_read(vdrive *vdrive);
int vdrive_bam_write(vdrive *vdrive);
/* Builds a fresh header and BAM (every block in use) for the format;
 * disk_name and id are NUL-terminated (id may be null). */
void vdrive_bam_build_fresh(vdrive *vdrive, const char *disk_name, const char *id);

/* For true drive emulation and autostart, by unit number 8-11: the two ID
 * bytes as a 16-bit value (first byte low); -1 without a record. */
int vdrive_bam_copy_id(unsigned int unit, uint16_t *id);
int vdrive_bam_store_id(unsigned int unit, uint16_t id);
/* Re-reads the unit's BAM from its image; 0, or -1 / a DOS number. */
int vdrive_bam_reload(unsigned int unit);

#endif
