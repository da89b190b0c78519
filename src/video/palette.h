/* Palette records and palette files.
 *
 * SEAM: the set-up call start-up makes. */
#ifndef MERO_VIDEO_PALETTE_H
#define MERO_VIDEO_PALETTE_H

void palette_open_log(void);

#endif
