/* A configuration file "merorc": loaded into the registry; whatever loads
 * is saved and must load again to the same values. */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/registry.h"
#include "support.h"
#include "settings_fixture.h"

// One text of the four settings, a line each, so that two states of the registry can be compared
// with a single string comparison.
static std::string values()
{
    std::string out;
    for (const char *name : {"Speed", "Flag", "Name", "KernalName"}) {
        registry_value v;
        if (registry_get(name, &v) != 0)
            abort();
        out += registry_get_kind(name) == RES_STRING ? std::string(registry_as_str(v)) : std::to_string(registry_as_int(v));
        out += '\n';
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::register_settings();
    std::string path = fuzz::temp_file("merorc");
    fuzz::write_file(path, data, size);
    if (registry_load(path.c_str()) != 0)
        return 0;
    std::string loaded = values();
    std::string saved = fuzz::temp_file("merorc.saved");
    // The name is the same for each input, so the file an earlier one left is removed before
    // saving.
    remove(saved.c_str());
    if (registry_save(saved.c_str()) != 0)
        abort();
    // Without this reset, a value missing from the saved file would still be in memory and the
    // comparison would pass.
    registry_apply_defaults();
    if (registry_load(saved.c_str()) != 0 || values() != loaded)
        abort();
    return 0;
}
