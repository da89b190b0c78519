/* Fliplists of units 8 and 9.
 *
 * SEAM: the load call start-up makes. */
#ifndef MERO_PERIPHERALS_FLIPLIST_H
#define MERO_PERIPHERALS_FLIPLIST_H

int fliplist_load(int unit, const char *file_name, int autoattach);

/* SEAM: the fliplist hot keys of the keyboard driver.  forward 1 moves to
 * the next entry, 0 to the previous one; a null name removes the current
 * entry. */
int fliplist_attach_next(int unit, int forward);
int fliplist_add_current(void);
/* SEAM: remembers the last successful attach (name and unit). */
void fliplist_note_attach(unsigned int unit, const char *file_name);
int fliplist_remove(int unit, const char *name);

#endif
