/* The PC's sound hardware as the Sound Blaster driver sees it: I/O ports
 * (the card's DSP and mixer, the two interrupt controllers), ISA DMA memory
 * and channels, and the hooking of the card's interrupt vector.
 *
 * Behind the ports sits a virtual card.  Once its DSP has been told to play,
 * a pump thread takes each DMA block in turn, plays it through the audio
 * stream (or, with no sound output, lets its playing time pass), and then
 * raises the card's interrupt: the installed handler runs on the pump thread
 * with interrupts disabled (timer_interrupts_disable), as on the card. */
#ifndef MERO_DOS_PLATFORM_DSP_H
#define MERO_DOS_PLATFORM_DSP_H

#include <cstdint>

/* Port I/O. */
void dsp_outportb(int port, uint8_t value);
uint8_t dsp_inportb(int port);

/* DMA memory: a buffer the DMA controller can read; null on failure. */
uint8_t *dsp_dma_allocate(int bytes);
void dsp_dma_free(uint8_t *buffer);
/* Programs a channel to transfer bytes from buffer: once, or over and over
 * (auto-initialising). */
void dsp_dma_start(int channel, uint8_t *buffer, int bytes, int auto_init);
void dsp_dma_stop(int channel);
/* Bytes left in the channel's current transfer; 0 when it is idle. */
int dsp_dma_todo(int channel);

/* Hooks an interrupt vector; 0, or -1 when the vector is taken or out of
 * range.  Removing waits for a handler that is running. */
typedef void (*dsp_irq_handler)(void);
int dsp_install_irq(int vector, dsp_irq_handler handler);
void dsp_remove_irq(int vector);

/* What the virtual card is.  The factory card: present at 0x220, DSP
 * version 0x400, IRQ 5, DMA 1 and 5, sound through the audio stream when
 * one can be opened. */
struct dsp_card_config {
    int present;       /* 0: nothing answers at any port */
    int base;          /* base port */
    int version;       /* DSP version, major << 8 | minor */
    int irq;           /* interrupt line */
    int dma8;          /* 8-bit DMA channel */
    int dma16;         /* 16-bit DMA channel */
    int audio;         /* 1: play through the audio stream when possible */
    int busy_polls;    /* the write port reads busy this many times per byte */
};
void dsp_get_config(dsp_card_config *config);
/* Changes the card; only while it is not playing. */
void dsp_set_config(const dsp_card_config *config);

/* Test probes: the bytes written to the DSP's command port since the last
 * clear (count returned, at most max stored), a mixer register, the masks of
 * the interrupt controllers (0 first, 1 second), the number of end-of-
 * interrupt commands, the number of blocks played, the rate and sample width
 * (8 or 16) the DSP plays at, and whether it is playing. */
void dsp_clear_record(void);
int dsp_recorded(uint8_t *out, int max);
int dsp_mixer_register(int index);
int dsp_pic_mask(int controller);
int dsp_eoi_count(void);
long dsp_blocks_played(void);
int dsp_playing_rate(void);
int dsp_playing_bits(void);
int dsp_playing(void);
/* The bytes of the blocks played since the last clear, in order (count
 * returned, at most max stored; the first 256 KB are kept). */
void dsp_clear_played(void);
int dsp_played(uint8_t *out, int max);

#endif
