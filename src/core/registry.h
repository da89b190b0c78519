/* The resource registry: every setting of the emulator is a named integer or
 * string resource with a factory value and a setter, declared by its module
 * in a table.  The registry also reads and writes the configuration file. */
#ifndef MERO_CORE_REGISTRY_H
#define MERO_CORE_REGISTRY_H

#include <cstdint>
#include <cstdio>

/* One machine word holding an integer or a pointer to text, read according to
 * the resource's kind. */
typedef intptr_t registry_value;

inline registry_value registry_int(int value) { return static_cast<registry_value>(value); }
inline registry_value registry_str(const char *text) { return reinterpret_cast<registry_value>(text); }
inline int registry_as_int(registry_value value) { return static_cast<int>(value); }
inline const char *registry_as_str(registry_value value) { return reinterpret_cast<const char *>(value); }

enum resource_kind { RES_INTEGER = 0, RES_STRING = 1 };

typedef int (*resource_setter)(registry_value value, intptr_t param);
typedef void (*resource_callback_fn)(const char *name, intptr_t param);

/* One row of a module's declaration table; a table ends with a row whose
 * name is null.  variable points at an int (RES_INTEGER) or at a char *
 * that the setter owns (RES_STRING). */
struct resource {
    const char *name;
    int kind;
    registry_value factory_value;
    void *variable;
    resource_setter setter;
    intptr_t param;
};

int registry_init(const char *machine_name);
int registry_add_table(const resource *table);
const resource *registry_find(const char *name);
int registry_set(const char *name, registry_value value);
int registry_set_from_text(const char *name, const char *text);
int registry_toggle(const char *name, int *new_value);
int registry_get(const char *name, registry_value *out);
int registry_get_kind(const char *name);
void registry_apply_defaults(void);
int registry_load(const char *file_name);
int registry_save(const char *file_name);
int registry_read_line(FILE *stream);
int registry_write_line(FILE *stream, const char *name);
int registry_add_callback(const char *name, resource_callback_fn callback, intptr_t param);

#endif
