/* Directory summaries of disk images and T64 tapes: what an image holds,
 * read without attaching it, as a small list of entries; the directory text
 * in the style of the C64's own listing; the name of the n-th file. */
#ifndef MERO_PERIPHERALS_IMAGELISTING_H
#define MERO_PERIPHERALS_IMAGELISTING_H

constexpr int IMAGE_LISTING_NAME_LENGTH = 16;
constexpr int IMAGE_LISTING_ID_LENGTH = 6;
constexpr int IMAGE_LISTING_TYPE_LENGTH = 5;

struct image_listing_entry {
    char name[IMAGE_LISTING_NAME_LENGTH + 1]; /* as stored, $A0 padding included */
    char type[IMAGE_LISTING_TYPE_LENGTH + 1]; /* " PRG ": splat, type, lock */
    int size;                                 /* blocks */
    image_listing_entry *prev, *next;
};

struct image_listing {
    char name[IMAGE_LISTING_NAME_LENGTH + 1]; /* disk name, or the start of the tape name */
    char id[IMAGE_LISTING_ID_LENGTH + 1];     /* the five ID characters of a disk; empty for a tape */
    int free_blocks;                          /* -1 for a tape */
    image_listing_entry *files;
};

/* Null when the image cannot be read, or when a directory block is
 * unreadable or the directory chain comes back to a block it passed. */
image_listing *image_listing_from_disk(const char *file_name);
/* T64 images only; null otherwise. */
image_listing *image_listing_from_tape(const char *file_name);
void image_listing_free(image_listing *listing);

/* The listing as text (a heap string), in PETSCII or, with lower 1,
 * converted to ASCII. */
char *image_listing_to_text(const image_listing *listing, int lower);

/* A heap copy of the name of the n-th file (from 1), or null for n = 0,
 * for n beyond the last file or when the image cannot be listed. */
char *image_listing_disk_file_name(const char *file_name, unsigned int n);
char *image_listing_tape_file_name(const char *file_name, unsigned int n);

#endif
