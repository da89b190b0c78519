/*
 * Pairs each successful create or open with one close around the callback, so a callback only has
 * to handle modules.
 */
#include "support/snapshot_file.h"

#include <cstdint>

#include "core/snapshot.h"

namespace testutil {

int write_snapshot_file(const std::string &name, int (*write)(snapshot *))
{
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    if (!s)
        return -1;
    int result = write(s);
    // The file is closed even when write fails; a failed close replaces write's result.
    return snapshot_file_close(s) < 0 ? -1 : result;
}

int read_snapshot_file(const std::string &name, int (*read)(snapshot *))
{
    uint8_t major = 0, minor = 0;
    snapshot *s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    if (!s)
        return -2;
    int result = read(s);
    snapshot_file_close(s);
    return result;
}

} // namespace testutil
