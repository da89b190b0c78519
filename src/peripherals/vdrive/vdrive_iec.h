/* The channels of the virtual drive: the device functions it registers with
 * the virtual-device layer.  Each answers a Kernal status (0, 2, $40, $80);
 * failures set the DOS status as well. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_IEC_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_IEC_H

#include <cstdint>

struct vdrive;

/* Opens the log channel "VDriveIEC" (once). */
void vdrive_iec_open_log(void);

/* Registers the unit with the virtual-device layer; its result. */
int vdrive_iec_attach(unsigned int unit, const char *name);

int vdrive_iec_open(vdrive *vdrive, const char *name, int length, unsigned int secondary);
int vdrive_iec_close(vdrive *vdrive, unsigned int secondary);
int vdrive_iec_read(vdrive *vdrive, uint8_t *byte, unsigned int secondary);
int vdrive_iec_write(vdrive *vdrive, uint8_t byte, unsigned int secondary);
void vdrive_iec_flush(vdrive *vdrive, unsigned int secondary);
/* Drops the channel without closing it: a file being written gives its
 * blocks back to the BAM and gets no directory entry. */
void vdrive_iec_discard(vdrive *vdrive, unsigned int secondary);

/* Mode for vdrive_iec_write_block: a full block with more to follow; any
 * other mode is the buffer position after the last byte of the final block. */
constexpr int VDRIVE_WRITE_BLOCK_MORE = 512;
/* Writes the channel's buffer as one block of its file; 0 or -1 (disk full,
 * status 72). */
int vdrive_iec_write_block(vdrive *vdrive, unsigned int channel, int mode);

#endif
