/* T64 tape images: an archive of C64 program files with a directory, read
 * file by file (the Kernal tape traps serve LOAD from it).
 *
 * File (little-endian): 32 bytes description ("C64 tape image file",
 * "C64S tape file" or "C64S tape image file"), version (2), directory
 * entries (2, 0 counts as 1), used entries (2), 2 unused, tape name (24),
 * then 32 bytes per directory entry: entry type (1 = a normal file), C64
 * file type, start and end address (the file holds end - start bytes,
 * modulo 65536), 2 unused, offset of the data in the T64 file (4), 4
 * unused, file name (16, PETSCII). */
#ifndef MERO_PERIPHERALS_T64_H
#define MERO_PERIPHERALS_T64_H

#include <cstdint>
#include <cstdio>

constexpr int T64_HEADER_SIZE = 64;
constexpr int T64_DESCRIPTION_LENGTH = 32;
constexpr int T64_TAPE_NAME_LENGTH = 24;
constexpr int T64_DIRENT_SIZE = 32;
constexpr int T64_FILE_NAME_LENGTH = 16;
constexpr int T64_ENTRY_NORMAL = 1;

struct t64_header {
    char description[T64_DESCRIPTION_LENGTH + 1];
    uint16_t version;
    uint16_t num_entries;
    uint16_t num_used;
    char tape_name[T64_TAPE_NAME_LENGTH + 1];
};

struct t64_file_record {
    uint8_t entry_type;
    uint8_t name[T64_FILE_NAME_LENGTH];
    uint8_t cbm_type;
    uint16_t start_address;
    uint16_t end_address;
    uint32_t contents; /* offset of the data in the T64 file */
};

struct t64_image {
    char *name; /* heap copy of the file name */
    FILE *fd;
    t64_header header;
    t64_file_record *directory; /* header.num_entries records */
    int current_file;           /* index of the selected entry, -1 none */
    uint32_t bytes_read;        /* of the selected file */
};

/* Opens and checks the image and reads its whole directory; null when the
 * file cannot be read or is no T64. */
t64_image *t64_open(const char *file_name);
/* Closes the stream and frees the record; the result of closing. */
int t64_close(t64_image *image);

/* Selects the next normal entry after the selected one (the first when
 * none is); at the end of the directory, with wrap, the search goes on
 * once from the first entry.  The index, or -1. */
int t64_next_file(t64_image *image, int wrap);
/* The selected entry, or null. */
const t64_file_record *t64_current_entry(t64_image *image);
/* The length of an entry's file: end - start, modulo 65536. */
uint16_t t64_file_length(const t64_file_record *record);
/* Reads at most n bytes of the rest of the selected file into buffer; the
 * bytes read, 0 for n = 0, -1 without a stream or selected file or when
 * the file has been read to its end. */
int t64_read(t64_image *image, uint8_t *buffer, int n);

#endif
