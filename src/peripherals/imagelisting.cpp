/* Image contents listing: see imagelisting.h.  A disk is read through a
 * private read-only virtual drive, a tape through the T64 reader. */
#include "peripherals/imagelisting.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/charset.h"
#include "core/misc.h"
#include "peripherals/diskimage.h"
#include "peripherals/t64.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"

namespace {

constexpr int TEXT_BUFFER_STEP = 4096;
constexpr uint8_t NAME_PADDING = 0xa0;
constexpr int BYTES_PER_BLOCK = 254;

const char *const file_type_names[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "???", "???"};

image_listing *new_listing(void)
{
    image_listing *listing = static_cast<image_listing *>(xcalloc(1, sizeof(image_listing)));
    listing->free_blocks = -1;
    return listing;
}

/* Appends an entry; last is the tail of the list (null for an empty one). */
image_listing_entry *append_entry(image_listing *listing, image_listing_entry *last, const uint8_t *name,
                                  const char *type, int size)
{
    image_listing_entry *e = static_cast<image_listing_entry *>(xcalloc(1, sizeof(image_listing_entry)));
    memcpy(e->name, name, IMAGE_LISTING_NAME_LENGTH);
    snprintf(e->type, sizeof e->type, "%s", type);
    e->size = size;
    e->prev = last;
    if (last)
        last->next = e;
    else
        listing->files = e;
    return e;
}

void disk_type_text(uint8_t type_byte, char *out)
{
    snprintf(out, IMAGE_LISTING_TYPE_LENGTH + 1, "%c%s%c", (type_byte & VDRIVE_FT_CLOSED) ? ' ' : '*',
             file_type_names[type_byte & 7], (type_byte & VDRIVE_FT_LOCKED) ? '<' : ' ');
}

/* The entries of the directory chain; false when a block cannot be read or
 * the chain comes back to a block it passed. */
bool read_directory(vdrive *vd, image_listing *listing)
{
    std::vector<unsigned int> visited;
    visited.reserve(512);
    image_listing_entry *last = nullptr;
    unsigned int track = vd->dir_track, sector = vd->dir_sector;
    uint8_t block[DISK_IMAGE_BLOCK_SIZE];
    while (track != 0) {
        unsigned int key = track << 8 | sector;
        for (unsigned int v : visited)
            if (v == key)
                return false;
        if (disk_image_get_sector(vd->image, block, track, sector) != 0)
            return false;
        visited.push_back(key);
        for (int e = 0; e < 8; e++) {
            const uint8_t *entry = block + 32 * e;
            if (entry[VDRIVE_DIRENT_TYPE] == 0)
                continue;
            char type[IMAGE_LISTING_TYPE_LENGTH + 1];
            disk_type_text(entry[VDRIVE_DIRENT_TYPE], type);
            last = append_entry(listing, last, entry + VDRIVE_DIRENT_NAME, type,
                                entry[VDRIVE_DIRENT_BLOCKS_LO] | (entry[VDRIVE_DIRENT_BLOCKS_HI] << 8));
        }
        track = block[0];
        sector = block[1];
    }
    return true;
}

char *nth_name(image_listing *listing, unsigned int n)
{
    if (!listing)
        return nullptr;
    image_listing_entry *e = listing->files;
    for (unsigned int i = 1; e && i < n; i++)
        e = e->next;
    char *name = (n > 0 && e) ? stralloc(e->name) : nullptr;
    image_listing_free(listing);
    return name;
}

void append_text(char **buffer, int *used, int *capacity, const char *text)
{
    *buffer = misc_buffer_append(*buffer, used, capacity, text, static_cast<int>(strlen(text)));
}

} // namespace

image_listing *image_listing_from_disk(const char *file_name)
{
    vdrive *vd = vdrive_private_open(file_name, 1);
    if (!vd)
        return nullptr;
    if (vdrive_bam_read(vd) != 0) {
        vdrive_private_close(vd);
        return nullptr;
    }
    image_listing *listing = new_listing();
    memcpy(listing->name, vd->bam + vd->bam_name_offset, IMAGE_LISTING_NAME_LENGTH);
    memcpy(listing->id, vd->bam + vd->bam_id_offset, 5);
    listing->free_blocks = vdrive_bam_blocks_free(vd);
    bool ok = read_directory(vd, listing);
    vdrive_private_close(vd);
    if (!ok) {
        image_listing_free(listing);
        return nullptr;
    }
    return listing;
}

image_listing *image_listing_from_tape(const char *file_name)
{
    t64_image *t64 = t64_open(file_name);
    if (!t64)
        return nullptr;
    image_listing *listing = new_listing();
    memcpy(listing->name, t64->header.tape_name, IMAGE_LISTING_NAME_LENGTH);
    image_listing_entry *last = nullptr;
    while (t64_next_file(t64, 0) >= 0) {
        const t64_file_record *r = t64_current_entry(t64);
        last = append_entry(listing, last, r->name, " PRG ", t64_file_length(r) / BYTES_PER_BLOCK);
    }
    t64_close(t64);
    return listing;
}

void image_listing_free(image_listing *listing)
{
    if (!listing)
        return;
    image_listing_entry *e = listing->files;
    while (e) {
        image_listing_entry *next = e->next;
        free(e);
        e = next;
    }
    free(listing);
}

char *image_listing_to_text(const image_listing *listing, int lower)
{
    int used = 0, capacity = TEXT_BUFFER_STEP;
    char *text = static_cast<char *>(xmalloc(static_cast<size_t>(capacity)));
    char *line = misc_format("0 \"%s\" %s", listing->name, listing->id);
    append_text(&text, &used, &capacity, line);
    free(line);
    if (!listing->files)
        append_text(&text, &used, &capacity, lower ? "\n(eMPTY IMAGE.)" : "\n(EMPTY IMAGE.)");
    for (const image_listing_entry *e = listing->files; e; e = e->next) {
        char name[IMAGE_LISTING_NAME_LENGTH + 1];
        int length = 0;
        while (length < IMAGE_LISTING_NAME_LENGTH && e->name[length] &&
               static_cast<uint8_t>(e->name[length]) != NAME_PADDING) {
            name[length] = e->name[length];
            length++;
        }
        name[length] = '\0';
        char *entry = misc_format("\n%-5d \"%s\" %*s%s", e->size, name, IMAGE_LISTING_NAME_LENGTH - length, "", e->type);
        append_text(&text, &used, &capacity, entry);
        free(entry);
    }
    if (listing->free_blocks >= 0) {
        char *blocks = misc_format(lower ? "\n%d blocks free." : "\n%d BLOCKS FREE.", listing->free_blocks);
        append_text(&text, &used, &capacity, blocks);
        free(blocks);
    }
    append_text(&text, &used, &capacity, "\n");
    text = misc_buffer_append(text, &used, &capacity, "", 1); /* the terminating zero */
    if (lower)
        charset_convert_string(text, CHARSET_TO_ASCII);
    return text;
}

char *image_listing_disk_file_name(const char *file_name, unsigned int n)
{
    return n == 0 ? nullptr : nth_name(image_listing_from_disk(file_name), n);
}

char *image_listing_tape_file_name(const char *file_name, unsigned int n)
{
    return n == 0 ? nullptr : nth_name(image_listing_from_tape(file_name), n);
}
