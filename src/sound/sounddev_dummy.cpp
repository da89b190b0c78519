/* "dummy" and "speed": take every sample and discard it. */
#include "sound/sound.h"
#include "sound/sounddev.h"

namespace {

// Both devices share this one write operation, which answers success without looking at the
// samples; as they have no free_space, the core does not take them for real-time devices.
int discard_write(int16_t *, int) { return 0; }

sound_device dummy_device = {"dummy", nullptr, discard_write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
sound_device speed_device = {"speed", nullptr, discard_write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

} // namespace

int sound_init_dummy_device(void) { return sound_add_device(&dummy_device); }

int sound_init_speed_device(void) { return sound_add_device(&speed_device); }
