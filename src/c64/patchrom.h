/* Turns the loaded Kernal image of one known revision into another one by
 * overwriting the bytes in which the revisions differ. */
#ifndef MERO_C64_PATCHROM_H
#define MERO_C64_PATCHROM_H

/* text names the revision: decimal digits (0, 3, 67, 100 or 4064) or "sx"
 * in any case (67).  Returns 0 when patched, when there is nothing to do or
 * when the image already is that revision; -1 for a text that is no
 * revision or a revision the patch table has no bytes for. */
int kernal_patch_to_revision(const char *text);

#endif
