/* SEAM: image listings stand in here until the listing module lands; no
 * image can be listed yet. */
#include "peripherals/imagelisting.h"

#include <cstdlib>

image_listing *image_listing_from_disk(const char *) { return nullptr; }
image_listing *image_listing_from_tape(const char *) { return nullptr; }

void image_listing_free(image_listing *listing)
{
    if (listing == nullptr)
        return;
    image_listing_entry *entry = listing->files;
    while (entry != nullptr) {
        image_listing_entry *next = entry->next;
        free(entry);
        entry = next;
    }
    free(listing);
}

char *image_listing_to_text(const image_listing *, int) { return nullptr; }
char *image_listing_disk_file_name(const char *, unsigned int) { return nullptr; }
char *image_listing_tape_file_name(const char *, unsigned int) { return nullptr; }
