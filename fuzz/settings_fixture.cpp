/*
 * Backs four registry resources with plain variables: the registry calls a setter with a new
 * value, and the setter stores it or refuses it. Registration happens once per process, while the
 * defaults are applied again at each call, so an input does not see what the previous one set.
 */
#include "settings_fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/misc.h"
#include "core/registry.h"

namespace fuzz {

namespace {

int speed = 0, flag = 0;
char *name_text = nullptr, *path_text = nullptr;

// Takes 0 to 500 inclusive; 501 or -1 is refused and the old speed stays.
int set_speed(registry_value value, intptr_t)
{
    int v = registry_as_int(value);
    if (v < 0 || v > 500)
        return -1;
    speed = v;
    return 0;
}

int set_flag(registry_value value, intptr_t)
{
    flag = registry_as_int(value) != 0;
    return 0;
}

// One setter serves both strings, as param holds the address of the pointer to replace.
int set_string(registry_value value, intptr_t param)
{
    char **target = reinterpret_cast<char **>(param);
    misc_replace_string(target, registry_as_str(value));
    return 0;
}

const resource settings[] = {
    {"Speed", RES_INTEGER, registry_int(100), &speed, set_speed, 0},
    {"Flag", RES_INTEGER, registry_int(1), &flag, set_flag, 0},
    {"Name", RES_STRING, registry_str("mero"), &name_text, set_string, reinterpret_cast<intptr_t>(&name_text)},
    {"KernalName", RES_STRING, registry_str("kernal"), &path_text, set_string,
     reinterpret_cast<intptr_t>(&path_text)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

} // namespace

void register_settings()
{
    static bool done = false;
    if (!done) {
        registry_init("C64");
        registry_add_table(settings);
        done = true;
    }
    registry_apply_defaults();
}

} // namespace fuzz
