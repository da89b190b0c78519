/* TAP tape images: a recording of the cassette signal as the lengths of the
 * gaps between pulses, played and recorded by the datasette.
 *
 * File: "C64-TAPE-RAW" or "C16-TAPE-RAW" (12), version (1), system (1; 2
 * marks a C16 recording), 2 unused, length of the pulse data (4, written
 * back after recording, never read), then the pulse data.  A data byte b
 * other than 0 is a gap of 8 x b cycles; a 0 is a long gap: alone in
 * version 0, followed by the gap in cycles as three bytes (least
 * significant first) in the other versions. */
#ifndef MERO_PERIPHERALS_TAP_H
#define MERO_PERIPHERALS_TAP_H

#include <cstdint>
#include <cstdio>

constexpr int TAP_HEADER_SIZE = 20;
constexpr int TAP_SYSTEM_C16 = 2;

/* Deck modes (tap_image.mode). */
enum { TAP_MODE_STOP = 0, TAP_MODE_PLAY = 1, TAP_MODE_FORWARD = 2, TAP_MODE_REWIND = 3, TAP_MODE_RECORD = 4 };

struct tap_image {
    char *name; /* heap copy of the file name */
    FILE *fd;
    long size;          /* bytes of pulse data */
    int version, system;
    long current;       /* offset of the next pulse byte within the data */
    long data_offset;   /* file position of the data: TAP_HEADER_SIZE */
    long position;      /* tape time from the start, in units of 8 cycles */
    long total;         /* length of the whole tape, in units of 8 cycles */
    int counter;        /* 0-999 */
    int mode;           /* TAP_MODE_* */
    int read_only;
    int modified;       /* something was recorded */
};

/* Opens the file for reading and writing, else for reading only, and checks
 * its header; the stream stands at the pulse data.  Null when the file
 * cannot be read, is no TAP or holds fewer than 3 bytes of pulse data. */
tap_image *tap_open(const char *file_name);
/* Writes the data length into the header when something was recorded,
 * closes the stream and frees the record; the result of closing. */
int tap_close(tap_image *image);
/* Checks the header at the start of an open stream; 0 or -1. */
int tap_read_header(FILE *fd, int *version, int *system);

#endif
