/* The resource registry and the configuration file.
 *
 * Every declared row is copied into one array in registration order; a hash
 * table of 1024 buckets chains the records of equal hash through their
 * bucket link, newest first, so a later record of a name hides an earlier
 * one from lookups while both stay in the array. */

#include "core/registry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/misc.h"
#include "dos/msdos.h"

namespace {

struct resource_callback {
    resource_callback_fn function;
    intptr_t param;
    resource_callback *next;
};

struct registry_record {
    resource decl; /* the declared six fields, copied */
    resource_callback *callbacks;
    int bucket_next; /* next record of the same bucket, -1 at the end */
};

constexpr int REGISTRY_BUCKETS = 1024;
constexpr int REGISTRY_FIRST_CAPACITY = 100;
constexpr int REGISTRY_LINE_SIZE = 1024;

} // namespace

static char *registry_machine_name = nullptr;
static registry_record *registry_records = nullptr;
static int registry_count = 0;
static int registry_capacity = 0;
static int registry_buckets[REGISTRY_BUCKETS];
static bool registry_ready = false;
static resource_callback *registry_global_callbacks = nullptr;

static unsigned char registry_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

/* Each lower-cased byte rotated left by (position mod 10) within 10 bits
 * and folded into the hash. */
static unsigned int registry_hash(const char *name)
{
    unsigned int h = 0;
    for (int i = 0; name[i] != '\0'; i++) {
        unsigned int c = registry_lower(static_cast<unsigned char>(name[i]));
        int s = i % 10;
        h ^= c << s;
        if (s + 8 > 10)
            h ^= c >> (10 - s);
    }
    return h & (REGISTRY_BUCKETS - 1);
}

static bool registry_names_equal(const char *a, const char *b)
{
    for (;; a++, b++) {
        if (registry_lower(static_cast<unsigned char>(*a)) !=
            registry_lower(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

static registry_record *registry_lookup(const char *name)
{
    if (!registry_ready || name == nullptr)
        return nullptr;
    for (int i = registry_buckets[registry_hash(name)]; i >= 0;
         i = registry_records[i].bucket_next) {
        if (registry_names_equal(registry_records[i].decl.name, name))
            return &registry_records[i];
    }
    return nullptr;
}

/* Decimal text to int: leading blanks, an optional sign, then digits up to
 * the first other character; no digits give 0.  Values beyond the range of
 * int are clamped instead of overflowing. */
static int registry_text_to_int(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
    }
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

static void registry_run_callbacks(const resource_callback *list, const char *name)
{
    for (const resource_callback *cb = list; cb != nullptr; cb = cb->next)
        cb->function(name, cb->param);
}

/* Hands the value to the resource's setter; when it takes it, runs the
 * resource's own callbacks, then the global ones.  The setter's result. */
static int registry_assign(const registry_record *record, registry_value value)
{
    int result = record->decl.setter(value, record->decl.param);
    if (result != 0)
        return result;
    registry_run_callbacks(record->callbacks, record->decl.name);
    registry_run_callbacks(registry_global_callbacks, record->decl.name);
    return 0;
}

/* A value of the resource's kind from its text: an int for an integer
 * resource, the text itself for a string one.  -1 for any other kind. */
static int registry_value_from_text(const registry_record *record, const char *text, registry_value *out)
{
    switch (record->decl.kind) {
    case RES_INTEGER:
        *out = registry_int(registry_text_to_int(text));
        return 0;
    case RES_STRING:
        *out = registry_str(text);
        return 0;
    default:
        return -1;
    }
}

int registry_init(const char *machine_name)
{
    free(registry_machine_name);
    registry_machine_name = stralloc(machine_name != nullptr ? machine_name : "");

    for (int i = 0; i < registry_count; i++) {
        resource_callback *cb = registry_records[i].callbacks;
        while (cb != nullptr) {
            resource_callback *next = cb->next;
            free(cb);
            cb = next;
        }
    }
    free(registry_records);
    while (registry_global_callbacks != nullptr) {
        resource_callback *next = registry_global_callbacks->next;
        free(registry_global_callbacks);
        registry_global_callbacks = next;
    }

    registry_capacity = REGISTRY_FIRST_CAPACITY;
    registry_count = 0;
    registry_records =
        static_cast<registry_record *>(xmalloc(sizeof(registry_record) * registry_capacity));
    for (int &bucket : registry_buckets)
        bucket = -1;
    registry_ready = true;
    return 0;
}

int registry_add_table(const resource *table)
{
    if (!registry_ready)
        registry_init("");

    for (const resource *row = table; row->name != nullptr; row++) {
        if ((row->kind == RES_STRING && registry_as_str(row->factory_value) == nullptr) ||
            row->variable == nullptr || row->setter == nullptr) {
            msdos_print_error("Inconsistent resource declaration '%s'.\n", row->name);
            return -1;
        }
        if (registry_count == registry_capacity) {
            registry_capacity *= 2;
            registry_records = static_cast<registry_record *>(
                xrealloc(registry_records, sizeof(registry_record) * registry_capacity));
        }
        registry_record *record = &registry_records[registry_count];
        record->decl = *row;
        record->callbacks = nullptr;
        unsigned int bucket = registry_hash(row->name);
        record->bucket_next = registry_buckets[bucket];
        registry_buckets[bucket] = registry_count;
        registry_count++;
    }
    return 0;
}

const resource *registry_find(const char *name)
{
    registry_record *record = registry_lookup(name);
    return record != nullptr ? &record->decl : nullptr;
}

int registry_set(const char *name, registry_value value)
{
    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_warn(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    return registry_assign(record, value);
}

int registry_set_from_text(const char *name, const char *text)
{
    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_warn(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    registry_value value;
    if (registry_value_from_text(record, text, &value) < 0) {
        log_warn(LOG_PLAIN, "Unknown resource type for `%s'", name);
        return -1;
    }
    return registry_assign(record, value);
}

int registry_toggle(const char *name, int *new_value)
{
    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_warn(LOG_PLAIN, "Trying to toggle boolean value of unknown resource `%s'.", name);
        return -1;
    }
    /* Only an int can be toggled: a string setter handed 0 or 1 as a text
     * pointer would dereference it. */
    if (record->decl.kind != RES_INTEGER) {
        log_warn(LOG_PLAIN, "Unknown resource type for `%s'", name);
        return -1;
    }
    int value = (*static_cast<int *>(record->decl.variable) == 0) ? 1 : 0;
    if (new_value != nullptr)
        *new_value = value;
    return registry_assign(record, registry_int(value));
}

int registry_get(const char *name, registry_value *out)
{
    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_warn(LOG_PLAIN, "Trying to read value from unknown resource `%s'.", name);
        return -1;
    }
    switch (record->decl.kind) {
    case RES_INTEGER:
        *out = registry_int(*static_cast<int *>(record->decl.variable));
        return 0;
    case RES_STRING:
        *out = registry_str(*static_cast<char **>(record->decl.variable));
        return 0;
    default:
        log_warn(LOG_PLAIN, "Unknown resource type for `%s'", name);
        return -1;
    }
}

int registry_get_kind(const char *name)
{
    registry_record *record = registry_lookup(name);
    return record != nullptr ? record->decl.kind : -1;
}

void registry_apply_defaults(void)
{
    for (int i = 0; i < registry_count; i++) {
        registry_record *record = &registry_records[i];
        record->decl.setter(record->decl.factory_value, record->decl.param);
        registry_run_callbacks(record->callbacks, record->decl.name);
    }
    registry_run_callbacks(registry_global_callbacks, nullptr);
}

int registry_add_callback(const char *name, resource_callback_fn callback, intptr_t param)
{
    resource_callback **list;
    if (name == nullptr) {
        list = &registry_global_callbacks;
    } else {
        registry_record *record = registry_lookup(name);
        if (record == nullptr)
            return -1;
        list = &record->callbacks;
    }
    while (*list != nullptr)
        list = &(*list)->next;
    resource_callback *cb = static_cast<resource_callback *>(xmalloc(sizeof(resource_callback)));
    cb->function = callback;
    cb->param = param;
    cb->next = nullptr;
    *list = cb;
    return 0;
}

/* "name=value": the integer in decimal, a string between double quotes
 * (nothing when the variable holds no text). */
static void registry_write_record(FILE *stream, const registry_record *record)
{
    fprintf(stream, "%s=", record->decl.name);
    switch (record->decl.kind) {
    case RES_INTEGER:
        fprintf(stream, "%d", *static_cast<const int *>(record->decl.variable));
        break;
    case RES_STRING: {
        const char *text = *static_cast<char *const *>(record->decl.variable);
        if (text != nullptr)
            fprintf(stream, "\"%s\"", text);
        break;
    }
    default:
        log_err(LOG_PLAIN, "Unknown value type for resource `%s'.", record->decl.name);
        break;
    }
    fputc('\n', stream);
}

int registry_write_line(FILE *stream, const char *name)
{
    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_warn(LOG_PLAIN, "Trying to save unknown resource '%s'", name);
        return -1;
    }
    registry_write_record(stream, record);
    return 0;
}

int registry_read_line(FILE *stream)
{
    char line[REGISTRY_LINE_SIZE];
    int length = misc_read_line(line, sizeof line, stream);
    if (length < 0)
        return 0;
    if (line[0] == '\0')
        return 1;
    if (line[0] == '[')
        return 0;

    char *equals = strchr(line, '=');
    if (equals == nullptr)
        return -1;
    *equals = '\0';
    const char *name = line;
    char *value = equals + 1;
    size_t value_length = strlen(value);
    if (value_length > 0 && value[0] == '"' && value[value_length - 1] == '"') {
        if (value_length == 1) {
            value[0] = '\0';
        } else {
            value[value_length - 1] = '\0';
            value++;
        }
    }

    registry_record *record = registry_lookup(name);
    if (record == nullptr) {
        log_err(LOG_PLAIN, "Unknown resource `%s'.", name);
        return -2;
    }

    registry_value parsed;
    int result;
    if (registry_value_from_text(record, value, &parsed) < 0) {
        log_err(LOG_PLAIN, "Unknown resource type for `%s'.", name);
        result = -1;
    } else {
        result = record->decl.setter(parsed, record->decl.param);
    }
    if (result < 0) {
        log_err(LOG_PLAIN, "Cannot assign value to resource `%s'.", name);
        return -1;
    }
    registry_run_callbacks(record->callbacks, record->decl.name);
    return 1;
}

/* "[" machine name "]", compared case-sensitively. */
static bool registry_is_own_header(const char *line, int length)
{
    const char *machine = registry_machine_name != nullptr ? registry_machine_name : "";
    size_t name_length = strlen(machine);
    return length >= 2 && line[0] == '[' && line[length - 1] == ']' &&
           static_cast<size_t>(length - 2) == name_length &&
           memcmp(line + 1, machine, name_length) == 0;
}

int registry_load(const char *file_name)
{
    if (file_name == nullptr)
        file_name = msdos_config_file_name();
    FILE *stream = fopen(file_name, "r");
    if (stream == nullptr)
        return -1;

    log_info(LOG_PLAIN, "Reading configuration file `%s'.", file_name);

    char line[REGISTRY_LINE_SIZE];
    int line_number = 0;
    for (;;) {
        int length = misc_read_line(line, sizeof line, stream);
        if (length < 0) {
            fclose(stream);
            return -3;
        }
        line_number++;
        if (registry_is_own_header(line, length))
            break;
    }

    bool invalid = false;
    for (;;) {
        line_number++;
        int result = registry_read_line(stream);
        if (result == 0)
            break;
        if (result == -1) {
            log_err(LOG_PLAIN, "%s: Invalid resource specification at line %d.", file_name,
                    line_number);
            invalid = true;
        } else if (result == -2) {
            log_warn(LOG_PLAIN, "%s: Unknown resource specification at line %d.", file_name,
                     line_number);
        }
    }

    fclose(stream);
    registry_run_callbacks(registry_global_callbacks, nullptr);
    return invalid ? -2 : 0;
}

/* Writes the new configuration into out: the lines of the old file (or
 * none) with the own section replaced, or appended when it had none. */
static void registry_write_config(FILE *out, FILE *old)
{
    char line[REGISTRY_LINE_SIZE];
    int length;

    if (old != nullptr) {
        while ((length = misc_read_line(line, sizeof line, old)) >= 0) {
            if (registry_is_own_header(line, length))
                break;
            fprintf(out, "%s\n", line);
        }
    }

    fprintf(out, "[%s]\n", registry_machine_name != nullptr ? registry_machine_name : "");
    for (int i = 0; i < registry_count; i++)
        registry_write_record(out, &registry_records[i]);
    fputc('\n', out);

    if (old != nullptr) {
        while ((length = misc_read_line(line, sizeof line, old)) >= 0) {
            if (line[0] == '[') {
                fprintf(out, "%s\n", line);
                break;
            }
        }
        while ((length = misc_read_line(line, sizeof line, old)) >= 0)
            fprintf(out, "%s\n", line);
    }
}

/* Keeps the previous file as the backup, then moves the new one into its
 * place.  A hard link keeps the old name valid until the rename replaces it
 * atomically; where links are not available the old file is renamed and put
 * back if the new one cannot take its place. */
static int registry_install(const char *temp_name, const char *file_name, bool old_exists)
{
    if (!old_exists)
        return rename(temp_name, file_name) == 0 ? 0 : -1;

    char *backup_name = msdos_backup_name(file_name);
    int result = 0;
    if (backup_name == nullptr || strcmp(backup_name, file_name) == 0) {
        /* No distinct backup name: replace without a backup. */
        result = rename(temp_name, file_name) == 0 ? 0 : -1;
    } else {
        if (unlink(backup_name) != 0 && errno != ENOENT) {
            result = -1;
        } else if (link(file_name, backup_name) == 0) {
            if (rename(temp_name, file_name) != 0)
                result = -1;
        } else if (rename(file_name, backup_name) == 0) {
            if (rename(temp_name, file_name) != 0) {
                rename(backup_name, file_name);
                result = -1;
            }
        } else {
            result = -1;
        }
    }
    free(backup_name);
    return result;
}

int registry_save(const char *file_name)
{
    char *name = stralloc(file_name != nullptr ? file_name : msdos_config_save_name());

    log_info(LOG_PLAIN, "Writing configuration file `%s'.", name);

    /* The old file is read back for the sections of other machines. */
    struct stat old_stat;
    bool old_exists = stat(name, &old_stat) == 0;
    FILE *old = nullptr;
    if (old_exists) {
        old = fopen(name, "r");
        if (old == nullptr) {
            free(name);
            return -3;
        }
    }

    /* The new file is written beside the old one and replaces it only when
     * complete, so a failure never costs the user the old configuration. */
    char *temp_name = misc_join_strings(name, ".XXXXXX", nullptr);
    int fd = mkstemp(temp_name);
    FILE *out = nullptr;
    if (fd >= 0) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, old_exists ? (old_stat.st_mode & 07777) : (0666 & ~mask));
        out = fdopen(fd, "w");
        if (out == nullptr)
            close(fd);
    }
    if (out == nullptr) {
        if (fd >= 0)
            unlink(temp_name);
        if (old != nullptr)
            fclose(old);
        free(temp_name);
        free(name);
        return -4;
    }

    registry_write_config(out, old);

    bool read_failed = false;
    if (old != nullptr) {
        read_failed = ferror(old) != 0;
        fclose(old);
    }
    bool write_failed = ferror(out) != 0;
    if (fflush(out) != 0 || fsync(fileno(out)) != 0)
        write_failed = true;
    if (fclose(out) != 0)
        write_failed = true;

    int result = 0;
    if (read_failed)
        result = -3;
    else if (write_failed || registry_install(temp_name, name, old_exists) != 0)
        result = -4;
    if (result != 0)
        unlink(temp_name);
    free(temp_name);
    free(name);
    return result;
}
