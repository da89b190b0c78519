/* A small set of resources and options of each kind, registered once, for
 * the configuration, ROM-set and command-line targets. */
#ifndef MERO_FUZZ_SETTINGS_FIXTURE_H
#define MERO_FUZZ_SETTINGS_FIXTURE_H

namespace fuzz {

/* registry_init("C64") with the resources, then their factory values. */
void register_settings();

} // namespace fuzz

#endif
