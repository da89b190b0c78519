/* The Sound Blaster driver (SB 1.0 to SB 16): finds the card from "BLASTER"
 * and the DSP's answers, programs the rate and plays a DMA double buffer,
 * asking the fill callback for the half that has just been played on every
 * interrupt of the card. */
#ifndef MERO_DOS_SB_H
#define MERO_DOS_SB_H

#include <cstdint>

/* Called from the card's interrupt with the address of the DMA half-buffer
 * to fill. */
typedef void (*sb_fill_fn)(uint8_t *half);

/* Nonzero when a usable card was found; *is_16bit tells whether it plays
 * 16-bit signed samples (SB 16) or 8-bit unsigned ones. */
int sb_detect(int *is_16bit);
/* Starts playback; the rate and the half size in bytes may be changed.
 * Nonzero on success, 0 on failure. */
int sb_start(int *rate, int *half_size, sb_fill_fn fill);
/* Stops playback and releases everything. */
void sb_stop(void);
/* Voice volume 0-255; 0, or -1 on cards older than the SB Pro. */
int sb_set_volume(int volume);
/* The interrupt handler sb_start installs. */
void sb_interrupt(void);

/* The card's description after detection ("not initialised" before). */
const char *sb_description(void);
/* The card type preset of the sound settings: 0 or 1 unset (detect), 2-6
 * force the versions 0x100, 0x200, 0x201, 0x300 and 0x400.  The reason of
 * the last failure of sb_detect is kept in the error text. */
void sb_set_card_type(int type);
int sb_get_card_type(void);
const char *sb_error_text(void);

#endif
