/* SEAM: fliplists are not built yet. */
#include "peripherals/fliplist.h"

int fliplist_load(int, const char *, int) { return -1; }

/* SEAM: the fliplist hot keys do nothing yet. */
int fliplist_attach_next(int, int) { return -1; }
int fliplist_add_current(void) { return -1; }
int fliplist_remove(int, const char *) { return -1; }

void fliplist_note_attach(unsigned int, const char *)
{
}
