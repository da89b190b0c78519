/* Labels and command files: see mon_label.h. */
#include "monitor/mon_label.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/misc.h"
#include "core/syspath.h"

namespace {

// Keeps the labels of each memory space and runs command files. Each label sits in two structures
// that share one name string: a list searched by name and hash chains searched by address. Adding
// puts a new entry at the head of both, so the newest match is found first, and removal has to
// unlink both before the string is freed. A recording receives lines from mon_record_line until it
// is closed or a write fails. Playback is only noted by mon_playback_set; mon_playback_run_pending
// later feeds the file line by line to mon_execute_line.
constexpr int BUCKETS = 256;

struct symbol_entry {
    uint16_t address;
    // Owned jointly by the label's two entries, so it must be freed exactly once, when neither
    // entry will be read again.
    char *name; /* shared by the name list and the address table */
    symbol_entry *next;
};

// One label is two symbol_entry objects, one reached through names and one through buckets. An
// address or a name may occur several times; older entries stay behind the newer ones.
struct symbol_table {
    symbol_entry *names; /* newest first */
    symbol_entry *buckets[BUCKETS];
};

symbol_table tables[MON_SPACE_COUNT];

FILE *record_file;
// Kept after the file is opened because mon_end_recording still has to name it in its message.
std::string record_name;
bool playback_pending;
std::string playback_name;

int resolve(int space) { return space == MON_SPACE_DEFAULT ? mon_default_space : space; }

int bucket_of(uint16_t address) { return address % 255; }

} // namespace

// The result is an int so that -1 cannot be mistaken for an address: $ffff comes back as 65535.
int mon_symbol_table_lookup_addr(int space, const char *name)
{
    space = resolve(space);
    // Answered from the CPU registers before the tables are consulted;
    // mon_add_name_to_symbol_table refuses this name, so no stored label can be hidden by it.
    if (std::strcmp(name, ".PC") == 0)
        return static_cast<int>(mon_current_cpu.get_register(space, MON_REG_PC) & 0xffff);
    if (!mon_space_is_real(space))
        return -1;
    for (const symbol_entry *e = tables[space].names; e != nullptr; e = e->next)
        if (std::strcmp(e->name, name) == 0)
            return e->address;
    return -1;
}

const char *mon_symbol_table_lookup_name(int space, uint16_t address)
{
    space = resolve(space);
    if (!mon_space_is_real(space))
        return nullptr;
    for (const symbol_entry *e = tables[space].buckets[bucket_of(address)]; e != nullptr; e = e->next)
        if (e->address == address)
            return e->name;
    return nullptr;
}

// Nothing is replaced: the new entry only shadows older ones. After adding a label at $1000 and
// again at $2000, the name gives $2000; removing it once makes $1000 visible again.
void mon_add_name_to_symbol_table(mon_address address, const char *name)
{
    if (std::strcmp(name, ".PC") == 0) {
        mon_print("Error: .PC is a reserved label.\n");
        return;
    }
    // The space as given is kept beside the resolved one because the warning below depends on
    // whether the caller named a space.
    const int given_space = mon_address_space(address);
    const int space = resolve(given_space);
    if (!mon_space_is_real(space))
        return;
    const uint16_t location = mon_address_location(address);

    const char *old_name = mon_symbol_table_lookup_name(space, location);
    // Repeating the newest label of an address is silent when no space was named; with an explicit
    // space even the same name brings the warning. It is only a warning, and the label is still
    // added.
    if (old_name != nullptr && !(given_space == MON_SPACE_DEFAULT && std::strcmp(old_name, name) == 0))
        mon_print("Warning: label(s) for address $%04x already exist.\n", location);
    const int old_address = mon_symbol_table_lookup_addr(space, name);
    if (old_address >= 0 && old_address != location)
        mon_print("Changing address of label %s from $%04x to $%04x\n", name, old_address, location);

    symbol_table &t = tables[space];
    // Both entries receive this one pointer, which also lets removal recognise the matching pair.
    char *copy = stralloc(name);
    t.names = new symbol_entry{location, copy, t.names};
    // A reference to the chain head, so that the assignment below updates the table itself.
    symbol_entry *&bucket = t.buckets[bucket_of(location)];
    bucket = new symbol_entry{location, copy, bucket};
}

void mon_remove_name_from_symbol_table(int space, const char *name)
{
    space = resolve(space);
    if (!mon_space_is_real(space))
        return;
    symbol_table &t = tables[space];
    if (name == nullptr) {
        // The first pass deletes entries but leaves the names alone, since the address chains
        // still point to them; the second pass frees each name with its last entry. Freeing names
        // in both passes would free them twice.
        while (t.names != nullptr) {
            symbol_entry *e = t.names;
            t.names = e->next;
            delete e;
        }
        for (symbol_entry *&bucket : t.buckets) {
            while (bucket != nullptr) {
                symbol_entry *e = bucket;
                bucket = e->next;
                free(e->name);
                delete e;
            }
        }
        return;
    }
    if (mon_symbol_table_lookup_addr(space, name) < 0) {
        mon_print("Symbol %s not found.\n", name);
        return;
    }
    // Walks the links rather than the entries, so unlinking the head needs no special case. Only
    // the first match, the newest, is removed.
    for (symbol_entry **link = &t.names; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->name, name) != 0)
            continue;
        symbol_entry *gone = *link;
        *link = gone->next;
        /* The address table's entry of exactly this label. */
        for (symbol_entry **b = &t.buckets[bucket_of(gone->address)]; *b != nullptr; b = &(*b)->next) {
            // Compares pointers, not text: the chain may hold another label with the same
            // spelling, and that one must keep its entry.
            if ((*b)->name == gone->name) {
                symbol_entry *entry = *b;
                *b = entry->next;
                delete entry;
                break;
            }
        }
        // Only now, with both entries unlinked, does nothing refer to the string any more.
        free(gone->name);
        delete gone;
        return;
    }
}

void mon_print_symbol_table(int space)
{
    space = resolve(space);
    if (!mon_space_is_real(space))
        return;
    for (const symbol_entry *e = tables[space].names; e != nullptr && !mon_stop_output; e = e->next)
        mon_print("$%04x %s\n", e->address, e->name);
}

// Writes one "al" command per label, so the file can be read back by playing it. A space that is
// not real still creates the file, but leaves it empty.
void mon_save_symbol_table(int space, const char *file_name)
{
    space = resolve(space);
    FILE *f = std::fopen(file_name, "wb");
    if (f == nullptr) {
        mon_print("Saving for `%s' failed.\n", file_name);
        return;
    }
    mon_print("Saving symbol table to `%s'...\n", file_name);
    bool failed = false;
    if (mon_space_is_real(space))
        for (const symbol_entry *e = tables[space].names; e != nullptr; e = e->next)
            if (std::fprintf(f, "al %s:%04x %s\n", mon_space_prompt_name(space), e->address, e->name) < 0)
                failed = true;
    // Output is buffered, so a full disk may only show up when the file is closed; the result of
    // fclose counts as much as that of fprintf.
    if (std::fclose(f) != 0 || failed)
        mon_print("Saving for `%s' failed.\n", file_name);
}

/* ------------------------------------------------------------------------ */
/* Command files */

void mon_record_commands(const char *file_name)
{
    if (record_file != nullptr) {
        mon_print("Recording already in progress. Use 'stop' to end recording.\n");
        return;
    }
    record_file = std::fopen(file_name, "wb");
    if (record_file == nullptr) {
        mon_print("Cannot create `%s'.\n", file_name);
        return;
    }
    // Without buffering each line reaches the file at once. setvbuf must come before the first
    // write to the stream.
    std::setvbuf(record_file, nullptr, _IONBF, 0);
    record_name = file_name;
}

void mon_end_recording(void)
{
    if (record_file == nullptr) {
        mon_print("No file is currently being recorded.\n");
        return;
    }
    std::fclose(record_file);
    record_file = nullptr;
    mon_print("Closed file %s.\n", record_name.c_str());
}

// mon_process_line calls this before it executes the line, so the line that ends a recording is
// itself recorded, and playback then stops at it.
int mon_record_line(const char *line)
{
    if (record_file == nullptr)
        return 0;
    if (std::fprintf(record_file, "%s\n", line) < 0) {
        mon_print("Error while recording commands. Output file closed.\n");
        std::fclose(record_file);
        record_file = nullptr;
        return -1;
    }
    return 0;
}

void mon_playback_set(const char *file_name)
{
    playback_name = file_name;
    playback_pending = true;
}

void mon_playback_run_pending(void)
{
    if (!playback_pending)
        return;
    // A line of the file may call mon_playback_set and assign playback_name; the copy keeps the
    // pointer passed on valid for the whole run.
    const std::string name = playback_name;
    mon_playback_commands(name.c_str());
}

void mon_playback_commands(const char *file_name)
{
    FILE *f = std::fopen(file_name, "r");
    // The name is tried as given first, and only then through the system path search.
    if (f == nullptr)
        f = syspath_open(file_name, nullptr, "r");
    if (f == nullptr) {
        mon_print("Playback for `%s' failed.\n", file_name);
        playback_pending = false;
        return;
    }
    char line[255];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Compared with its newline, before that is cut off. The rest of the file is not read.
        if (std::strcmp(line, "stop\n") == 0)
            break;
        /* Only the newline goes: a line longer than the buffer, or a last line
         * without one, keeps all its characters. */
        size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        // Goes straight to the executor, past mon_process_line, so played lines are not recorded
        // and do not become the line an empty input repeats.
        mon_execute_line(line);
    }
    std::fclose(f);
    playback_pending = false;
}
