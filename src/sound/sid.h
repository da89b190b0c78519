/* The SID glue.
 *
 * SEAM: the registration calls the machine makes. */
#ifndef MERO_SOUND_SID_H
#define MERO_SOUND_SID_H

int sid_add_resources(void);
int sid_add_options(void);
void sid_reset(void);

#endif
