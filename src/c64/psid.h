/* SID-player (PSID) mode.
 *
 * SEAM: the "-msid" option and the calls the machine makes; the player is
 * not built yet, so every tune is refused. */
#ifndef MERO_C64_PSID_H
#define MERO_C64_PSID_H

int psid_add_options(void);
int psid_load_file(const char *file_name);
void psid_install_driver(void);
void psid_init_tune(void);
int psid_frame_count(void);
int psid_select_tune(int tune);

#endif
