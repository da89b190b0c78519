/* The free replacement ROMs built into the program: see freeroms.h. */
#include "core/freeroms.h"

#include <cstring>

const freeroms_file *freeroms_find(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const freeroms_file *f = freeroms_table; f->name != nullptr; f++)
        if (strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}
