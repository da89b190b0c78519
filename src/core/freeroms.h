/* The free replacement ROMs built into the program.
 *
 * MERO cannot ship the C64's own ROM images.  It carries the free Open ROMs
 * (Kernal, BASIC and character generator, LGPL-3: data/roms/open-roms with
 * their licence) instead, so that it starts without any ROM of the user's.
 * They are the last resort of the system-file search: user ROMs found along
 * the search path always come first (see syspath_load). */
#ifndef MERO_CORE_FREEROMS_H
#define MERO_CORE_FREEROMS_H

#include <cstddef>

struct freeroms_file {
    const char *name; /* the system-file name: "kernal", "basic", "chargen" */
    const unsigned char *data;
    size_t size;
};

/* Ends with a record whose name is null.  Generated at build time. */
extern const freeroms_file freeroms_table[];

/* The built-in file of that name, or null. */
const freeroms_file *freeroms_find(const char *name);

#endif
