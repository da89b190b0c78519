/* The reSID adapter: the SID engine operations over the reSID library, a
 * cycle-exact SID emulation.  The sound core hands it the exact number of
 * cycles elapsed and scales its sample rate by the emulation speed. */
#ifndef MERO_SOUND_RESID_H
#define MERO_SOUND_RESID_H

#include "sound/sid.h"

extern const sid_engine resid_engine;

#endif
