/* The output devices of the sound core.  Each registers one sound_device
 * with sound_add_device; the core registers them in this order: "sb",
 * "dummy", "fs", "speed", "dump", "wav".  The file devices take their file
 * name from the device parameter ("SoundDeviceArg"). */
#ifndef MERO_SOUND_SOUNDDEV_H
#define MERO_SOUND_SOUNDDEV_H

#include <cstdint>
#include <cstdio>

/* The Sound Blaster: a ring of fragments that the card's interrupt drains. */
int sound_init_sb_device(void);
/* Take every sample and discard it. */
int sound_init_dummy_device(void);
int sound_init_speed_device(void);
/* Raw signed 16-bit little-endian samples, mono; "merosnd.raw". */
int sound_init_fs_device(void);
/* One text line per SID register store, plus the engine's state once per
 * frame; "merosnd.sid". */
int sound_init_dump_device(void);
/* A RIFF WAVE file of 16-bit PCM; "merosnd.wav". */
int sound_init_wav_device(void);

/* Writes samples to a file as signed 16-bit little-endian values, the form
 * of the raw and the WAVE files; the count of samples written (count unless
 * the file failed); nothing for a count below 1. */
int sounddev_write_le16(FILE *file, const int16_t *samples, int count);

#endif
