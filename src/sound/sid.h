/* The SID glue.
 *
 * SEAM: the registration calls, a register shadow per chip and the reset the
 * machine makes; the sound engines are not built yet. */
#ifndef MERO_SOUND_SID_H
#define MERO_SOUND_SID_H

#include <cstdint>

int sid_add_resources(void);
int sid_add_options(void);
void sid_reset(void);
int sid_read(uint16_t address);
void sid_store(uint16_t address, uint8_t value);
int sid2_read(uint16_t address);
void sid2_store(uint16_t address, uint8_t value);

/* The second-SID window: on while "SidStereo" is nonzero, it covers the 32
 * addresses from "SidStereoAddressStart" on (start <= address < start + 32).
 * SEAM: the variables behind those two resources (factory values 0 and
 * $DE00) and the test the expansion I/O area makes; the resources come with
 * the sound issue. */
extern int sid_stereo;
extern int sid_stereo_address_start;
int sid2_window_contains(uint16_t address);

#endif
