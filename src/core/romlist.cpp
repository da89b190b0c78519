/* ROM-set files and the list of named ROM sets. */
#include "core/romlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "core/syspath.h"

/* A named ROM set: a list of items, each a resource name, '=' and a value. */
struct romset_entry {
    // Compared exactly, case included. romlist_put keeps it unique within the list.
    std::string name;
    // Kept as raw text: loading does not check them, so a malformed item shows up only in
    // romlist_select, which skips it.
    std::vector<std::string> items;
};

// In order of first appearance; a replaced set keeps its index. Adding or erasing an element
// invalidates pointers into the vector, so a result of romlist_find must not be kept across
// either.
static std::vector<romset_entry> romlist_sets;

/* Archive lines are read up to this many characters; the rest of a longer
 * line is dropped. */
static constexpr size_t ROMLIST_LINE_MAX = 255;

/* A ROM set file found along the search path, opened for reading; null,
 * with the reason logged, when there is none. */
static FILE *romlist_open(const char *file_name)
{
    if (!file_name) {
        log_err(LOG_PLAIN, "ROM set filename is NULL!");
        return nullptr;
    }
    FILE *stream = syspath_open(file_name, nullptr, "rb");
    if (!stream)
        log_warn(LOG_PLAIN, "Could not open file '%s' for reading (%s)!", file_name, strerror(errno));
    return stream;
}

// Applies each line directly through the registry and never touches the list of named sets. A bad
// line does not stop the loop, so the lines before and after it still take effect.
int romlist_load(const char *file_name)
{
    FILE *stream = romlist_open(file_name);
    if (!stream)
        return -1;
    log_info(LOG_PLAIN, "Loading ROM set from file '%s'", file_name);

    int result = 0;
    int line = 1;
    for (;;) {
        int status = registry_read_line(stream);
        if (status == 0)
            break;
        // Only -1 turns the result into 1. An unknown resource (-2) is just logged, so a file
        // naming resources this machine lacks still loads with 0.
        if (status == -1) {
            log_err(LOG_PLAIN, "%s: Invalid resource specification at line %d.", file_name, line);
            result = 1;
        } else if (status == -2) {
            log_warn(LOG_PLAIN, "%s: Unknown resource specification at line %d.", file_name, line);
        }
        line++;
    }
    fclose(stream);
    return result;
}

// The file is truncated as soon as it opens, so a later failure leaves it incomplete. A null
// resource_names is taken as an empty list and gives an empty file.
int romlist_save(const char *file_name, const char *const *resource_names)
{
    if (!file_name) {
        log_err(LOG_PLAIN, "ROM set filename is NULL!");
        return -1;
    }
    FILE *stream = fopen(file_name, "wb");
    if (!stream) {
        log_warn(LOG_PLAIN, "Could not open file '%s' for writing (%s)!", file_name, strerror(errno));
        return -1;
    }
    log_info(LOG_PLAIN, "Dumping ROM set to file '%s'", file_name);

    for (const char *const *name = resource_names; name && *name; name++)
        registry_write_line(stream, *name);

    /* A write that failed (a full disk) must not look like a saved set. */
    int failed = ferror(stream);
    // fclose stands first in the condition so that the stream is closed even when an earlier write
    // failed. It also flushes the last buffered data, so its own result counts too.
    if (fclose(stream) != 0 || failed)
        return -1;
    return 0;
}

static romset_entry *romlist_find(const char *set_name)
{
    if (!set_name)
        return nullptr;
    for (romset_entry &entry : romlist_sets)
        if (entry.name == set_name)
            return &entry;
    return nullptr;
}

// Replacing in place keeps names unique and leaves the positions of the other sets alone.
static void romlist_put(romset_entry &&entry)
{
    romset_entry *old = romlist_find(entry.name.c_str());
    if (old)
        *old = std::move(entry);
    else
        romlist_sets.push_back(std::move(entry));
}

/* One archive line without its line end, leading blanks and tabs and
 * trailing white space; false at the end of the file. */
static bool romlist_read_line(FILE *stream, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = getc(stream)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Characters over the limit are still consumed up to the line end; otherwise the tail of a
        // long line would come back as the next line.
        if (line.size() < ROMLIST_LINE_MAX)
            line += static_cast<char>(c);
    }
    // A last line without a line end has set any and is still returned; only a read that meets the
    // end at once reports false.
    if (!any)
        return false;
    // For example "\tA=1 \r" becomes "A=1", so files with CR LF line ends parse alike. When
    // nothing but blanks is found, the erase starts at 0 and leaves an empty line.
    size_t end = line.find_last_not_of(" \t\r");
    line.erase(end == std::string::npos ? 0 : end + 1);
    size_t start = line.find_first_not_of(" \t");
    line.erase(0, start == std::string::npos ? line.size() : start);
    return true;
}

// Expects a name line, a line starting with '{', items, then a line starting with '}'. A set
// enters the list only once its closing brace is read, so a set cut off by the end of the file is
// dropped.
int romlist_load_archive(const char *file_name, int apply_first)
{
    FILE *stream = romlist_open(file_name);
    if (!stream)
        return -1;

    std::string line;
    std::string first;
    int line_number = 0;
    // Zero means no error, which works because lines are counted from 1.
    int error_line = 0;
    while (!error_line && romlist_read_line(stream, line)) {
        line_number++;
        // Comments and blank lines are skipped only between sets. Inside the braces a line
        // starting with '#' is stored as an item.
        if (line.empty() || line[0] == '#')
            continue;

        romset_entry entry;
        entry.name = line;
        line_number++;
        if (!romlist_read_line(stream, line) || line[0] != '{') {
            error_line = line_number;
            break;
        }
        for (;;) {
            line_number++;
            if (!romlist_read_line(stream, line)) {
                error_line = line_number;
                break;
            }
            if (line[0] == '}')
                break;
            if (!line.empty())
                entry.items.push_back(line);
        }
        if (error_line)
            break;
        // Must come before the move below, which takes the text out of entry.name.
        if (first.empty())
            first = entry.name;
        romlist_put(std::move(entry));
    }
    fclose(stream);

    if (error_line) {
        log_err(LOG_PLAIN, "Parse error at line %d", error_line);
        return -1;
    }
    // Selected by name, so if the file holds that name twice, the later contents are applied.
    if (apply_first && !first.empty())
        romlist_select(first.c_str());
    return 0;
}

// Returns 0 once the set exists, even if single items are skipped or refused by their setter.
int romlist_select(const char *set_name)
{
    romset_entry *entry = romlist_find(set_name);
    if (!entry)
        return -1;
    /* A setter may store another set, so the items are taken first. */
    std::vector<std::string> items = entry->items;
    for (const std::string &item : items) {
        // Splits at the first '=', so A="x=y" gives the name A and the value x=y. The quotes that
        // romlist_store puts around strings are removed here, wherever they stand.
        size_t equals = item.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = item.substr(0, equals);
        std::string value;
        for (char c : item.substr(equals + 1))
            if (c != '"')
                value += c;
        // The registry decides the type, not the quotes in the item. Names of any other kind are
        // passed over; integer text without leading digits gives 0.
        switch (registry_get_kind(name.c_str())) {
        case RES_INTEGER:
            registry_set(name.c_str(), registry_int(static_cast<int>(strtol(value.c_str(), nullptr, 10))));
            break;
        case RES_STRING:
            registry_set(name.c_str(), registry_str(value.c_str()));
            break;
        default:
            break;
        }
    }
    return 0;
}

int romlist_store(const char *set_name, const char *const *resource_names)
{
    if (!set_name)
        return -1;
    romset_entry entry;
    entry.name = set_name;
    for (const char *const *name = resource_names; name && *name; name++) {
        registry_value value;
        int kind = registry_get_kind(*name);
        // Checked before reading because the kind decides how the value word is interpreted: as a
        // number or as a pointer to text.
        if (kind != RES_INTEGER && kind != RES_STRING)
            continue;
        if (registry_get(*name, &value) < 0)
            continue;
        std::string item = *name;
        item += '=';
        if (kind == RES_INTEGER) {
            item += std::to_string(registry_as_int(value));
        } else {
            const char *text = registry_as_str(value);
            item += '"';
            // A null string is stored as "", so selecting the set later passes an empty string and
            // not null.
            item += text ? text : "";
            item += '"';
        }
        entry.items.push_back(std::move(item));
    }
    romlist_put(std::move(entry));
    return 0;
}

static void romlist_write_set(FILE *stream, const romset_entry &entry)
{
    fprintf(stream, "%s\n{\n", entry.name.c_str());
    // The leading tab is only layout; romlist_read_line strips it again.
    for (const std::string &item : entry.items)
        fprintf(stream, "\t%s\n", item.c_str());
    fputs("}\n", stream);
}

/* Writes the set with the given name, or every set when set_name is null. */
static int romlist_write_file(const char *file_name, const char *set_name)
{
    if (!file_name)
        return -1;
    // The set is looked up before fopen truncates the file, so an unknown name leaves an existing
    // file as it was.
    const romset_entry *only = nullptr;
    if (set_name) {
        only = romlist_find(set_name);
        if (!only)
            return -1;
    }
    FILE *stream = fopen(file_name, "wb");
    if (!stream)
        return -1;
    if (only) {
        romlist_write_set(stream, *only);
    } else {
        for (const romset_entry &entry : romlist_sets)
            romlist_write_set(stream, entry);
    }
    int failed = ferror(stream);
    if (fclose(stream) != 0 || failed)
        return -1;
    return 0;
}

int romlist_save_archive(const char *file_name) { return romlist_write_file(file_name, nullptr); }

int romlist_save_item(const char *file_name, const char *set_name)
{
    // Needed because a null name would make romlist_write_file write the whole list.
    if (!set_name)
        return -1;
    return romlist_write_file(file_name, set_name);
}

int romlist_delete(const char *set_name)
{
    romset_entry *entry = romlist_find(set_name);
    if (!entry)
        return -1;
    // The vector is contiguous, so the pointer difference is the index. Sets behind the erased one
    // move down by one.
    romlist_sets.erase(romlist_sets.begin() + (entry - romlist_sets.data()));
    return 0;
}

void romlist_clear(void) { romlist_sets.clear(); }

int romlist_count(void) { return static_cast<int>(romlist_sets.size()); }

const char *romlist_name(int index)
{
    if (index < 0 || index >= romlist_count())
        return nullptr;
    return romlist_sets[static_cast<size_t>(index)].name.c_str();
}
