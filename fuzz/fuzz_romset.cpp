/* ROM-set files: one set, and an archive of named sets. */
#include <cstdint>
#include <string>

#include "core/romlist.h"
#include "support.h"
#include "settings_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::register_settings();
    std::string path = fuzz::temp_file("set.mrs");
    fuzz::write_file(path, data, size);
    romlist_load(path.c_str());
    // The same bytes are read twice, first as one set and then as an archive; clearing between
    // them keeps the first reading out of the archive's list.
    romlist_clear();
    if (romlist_load_archive(path.c_str(), 1) == 0) {
        for (int i = 0; i < romlist_count(); i++)
            romlist_name(i);
        std::string saved = fuzz::temp_file("sets.saved");
        romlist_save_archive(saved.c_str());
    }
    romlist_clear();
    return 0;
}
