/* Fliplists of units 8 and 9: per unit a ring of disk image names that the
 * user flips through, each flip attaching the next image to the unit.
 *
 * Fliplist file: the line "# Mero fliplist file", an empty line, then for
 * each unit with a non-empty ring the line "UNIT %d" and one image name per
 * line, starting with the current entry and following the ring forward.
 * Messages go to the default log channel. */
#ifndef MERO_PERIPHERALS_FLIPLIST_H
#define MERO_PERIPHERALS_FLIPLIST_H

/* Remembers the last successful attach (called by every attach). */
void fliplist_note_attach(unsigned int unit, const char *file_name);
/* Adds the image of the last attach to the ring of its unit, as the
 * current entry; 0, or -1 when there is nothing to add. */
int fliplist_add_current(void);
/* Removes the named entry, or the current one when the name is null; 0, or
 * -1 when nothing was removed. */
int fliplist_remove(int unit, const char *name);
/* Moves to the next (forward 1) or previous (0) entry and attaches it;
 * the result of the attach, or -1 with an empty ring. */
int fliplist_attach_next(int unit, int forward);

/* Loads a fliplist file into both rings (unit -1) or into one; with
 * autoattach the entry after the current one is attached.  0, or -1 when
 * there is no name, the file cannot be read or is no fliplist file. */
int fliplist_load(int unit, const char *file_name, int autoattach);
/* Writes the rings of both units (unit -1) or of one; no file when every
 * ring is empty.  0, or -1 when the file cannot be created. */
int fliplist_save(int unit, const char *file_name);

/* The current entry's name, or null for an empty ring or another unit. */
const char *fliplist_get_current(int unit);

#endif
