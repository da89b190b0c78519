/* Sound output through the graphics library's audio stream.  Only used when
 * the library has been started by someone else (the window); the layer then
 * installs the library's digital sound once.  Without a sound card (no
 * digital driver) or without the library, nothing opens and the caller lets
 * the playing time pass by itself. */
#ifndef MERO_DOS_PLATFORM_AUDIOSTREAM_H
#define MERO_DOS_PLATFORM_AUDIOSTREAM_H

#include <cstdint>

/* A mono stream of blocks of frames at rate, 8-bit unsigned or 16-bit
 * signed samples (bits 8 or 16); 0, or -1 when there is no sound output. */
int audiostream_open(int rate, int bits, int frames);
/* 1 while a stream is open. */
int audiostream_is_open(void);
/* Hands one block (frames x bits / 8 bytes) to the stream when it wants
 * the next: 1 when taken, 0 when the stream is still playing the previous
 * one (try again shortly), -1 when no stream is open. */
int audiostream_put(const uint8_t *block);
void audiostream_close(void);

#endif
