/* Machine set-up, reset and shutdown, machine resources and options.
 *
 * SEAM: registration of the machine's own ROM-name resources and options and
 * a set-up that loads the ROMs; the chips come with the machine. */
#ifndef MERO_C64_MACHINE_H
#define MERO_C64_MACHINE_H

int machine_add_resources(void);
int machine_add_options(void);
int machine_setup(void);
void machine_shutdown(void);
int machine_load_psid(const char *file_name);

#endif
