/* Graphics-output drivers and screenshots.
 *
 * SEAM: the set-up calls start-up makes. */
#ifndef MERO_VIDEO_GFXOUTPUT_H
#define MERO_VIDEO_GFXOUTPUT_H

void picture_output_setup(void);
void screenshot_open_log(void);

#endif
