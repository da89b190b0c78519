/* Palette records and palette files.
 *
 * A palette is the list of colours that the bytes of a frame buffer index.
 * Palettes are computed by the colour module or read from small text files
 * (default extension "mpf") found along the system-file search path: one
 * line "RR GG BB D" (hexadecimal red, green, blue 0-FF and dither 0-F) per
 * entry, '#' starting a comment line. */
#ifndef MERO_VIDEO_PALETTE_H
#define MERO_VIDEO_PALETTE_H

#include <cstdint>
#include <cstdio>

struct palette_entry {
    char *name; /* owned, or null */
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t dither; /* 0-15; kept with the colour, not drawn */
};

struct palette {
    unsigned int count;
    palette_entry *entries; /* count entries, owned */
};

/* Opens the log channel "Palette". */
void palette_open_log(void);

/* A palette of count zeroed entries; with names, entry i gets a copy of
 * names[i]. */
palette *palette_create(unsigned int count, const char *const *names);
void palette_free(palette *p);

/* Replaces the colours of p (its count and names stay) with those of the
 * file, found along the search path, trying the name with ".mpf" appended
 * when the name itself is not found.  0, or -1 with p unchanged. */
int palette_load(const char *file_name, palette *p);

/* Reads the data lines of an open palette file into scratch (of p's count)
 * and copies them into p once all are read.  0 or -1. */
int palette_parse_lines(FILE *stream, const char *file_name, palette *scratch, palette *p);

/* Writes p as a palette file; the result of closing the file, or -1 when it
 * cannot be created. */
int palette_save(const char *file_name, const palette *p);

#endif
