/* SID-player (PSID) mode.
 *
 * SEAM: the "-msid" option and a loader that refuses every file until the
 * player is built. */
#ifndef MERO_C64_PSID_H
#define MERO_C64_PSID_H

int psid_add_options(void);
int psid_load_file(const char *file_name);

#endif
