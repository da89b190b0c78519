/* The user interface owns "ShowStatusbar"; the tests of the status bar and
 * the surface register this table to stand in for it. */
#ifndef MERO_TESTS_DOS_STATUSBAR_RESOURCE_H
#define MERO_TESTS_DOS_STATUSBAR_RESOURCE_H

#include <cstdint>

#include "core/registry.h"

namespace statusbar_standin {

inline int show_statusbar;

inline int store_int(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    return 0;
}

inline const resource bar_resources[] = {
    {"ShowStatusbar", RES_INTEGER, registry_int(2), &show_statusbar, store_int,
     reinterpret_cast<intptr_t>(&show_statusbar)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

} // namespace statusbar_standin

#endif
