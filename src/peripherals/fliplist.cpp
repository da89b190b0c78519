/* Fliplists: see fliplist.h.
 *
 * A ring is kept as a vector in ring order with the index of its current
 * entry: an entry's next is the one after it, its previous the one before,
 * both counted round.  A new entry goes in just before the current one and
 * becomes current. */
#include "peripherals/fliplist.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "peripherals/attach.h"

namespace {

// Loading compares just this prefix, so the first line of a file may carry more text after it.
const char fliplist_magic[] = "# Mero fliplist file";
const char unit_keyword[] = "UNIT ";

// While names is not empty, current is a valid index; an emptied ring has current 0. Both step
// functions divide by the size, so callers must check empty() first.
struct ring {
    std::vector<std::string> names;
    size_t current = 0;

    bool empty() const { return names.empty(); }
    size_t next(size_t i) const { return (i + 1) % names.size(); }
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with 3
    // names, the entry before 0 is (0 + 3 - 1) % 3 = 2.
    size_t prev(size_t i) const { return (i + names.size() - 1) % names.size(); }
};

ring rings[2]; /* units 8 and 9 */

std::string last_attach_name;
bool last_attach_known;
int last_attach_unit = 8;

ring *ring_of(int unit) { return (unit == 8 || unit == 9) ? &rings[unit - 8] : nullptr; }

void insert_current(ring &r, const std::string &name)
{
    if (r.empty()) {
        r.names.push_back(name);
        r.current = 0;
        return;
    }
    // The old current entry shifts up by one, so the unchanged index already names the new one: A,
    // B with current 1 becomes A, C, B, and index 1 is C.
    r.names.insert(r.names.begin() + static_cast<long>(r.current), name);
}

// Keeps current on the same entry, or moves it to the following one when the current entry itself
// goes. With A, B, C and current 2, erasing 0 gives current 1, still C; erasing 2 wraps current to
// 0, A.
void erase_at(ring &r, size_t i)
{
    r.names.erase(r.names.begin() + static_cast<long>(i));
    if (r.empty())
        r.current = 0;
    else if (i < r.current)
        r.current--;
    else if (r.current >= r.names.size())
        r.current = 0;
}

void log_ring(int unit)
{
    const ring &r = rings[unit - 8];
    log_info(LOG_PLAIN, "Fliplist[%d] contains:", unit);
    if (r.empty()) {
        log_info(LOG_PLAIN, "\tnothing");
        return;
    }
    size_t i = r.current;
    do {
        log_info(LOG_PLAIN, "\tUnit %d %s (n: %s, p:%s)", unit, r.names[i].c_str(), r.names[r.next(i)].c_str(),
                 r.names[r.prev(i)].c_str());
        i = r.next(i);
    } while (i != r.current);
}

/* One line without its end, however long; false at the end of the file. */
bool read_line(FILE *f, std::string &line)
{
    line.clear();
    // An int, so that EOF stays distinct from a byte of value 255.
    int c;
    while ((c = getc(f)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // A last line without a newline still counts as a line.
    return c != EOF || !line.empty();
}

void strip_trailing_space(std::string &line)
{
    // isspace needs a non-negative value, hence the cast. This also drops the carriage return of
    // CRLF files.
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
}

// The ring must not be empty: the loop body runs before its test and reads the current entry.
void write_ring(FILE *f, int unit)
{
    const ring &r = rings[unit - 8];
    fprintf(f, "UNIT %d\n", unit);
    size_t i = r.current;
    do {
        fprintf(f, "%s\n", r.names[i].c_str());
        i = r.next(i);
    } while (i != r.current);
}

} // namespace

void fliplist_note_attach(unsigned int unit, const char *file_name)
{
    // A null name is stored as an empty one, which fliplist_add_current refuses.
    last_attach_name = file_name ? file_name : "";
    last_attach_known = true;
    last_attach_unit = static_cast<int>(unit);
}

int fliplist_add_current(void)
{
    ring *r = ring_of(last_attach_unit);
    if (!last_attach_known || last_attach_name.empty() || !r)
        return -1;
    log_info(LOG_PLAIN, "Adding `%s' to fliplist[%d]", last_attach_name.c_str(), last_attach_unit);
    insert_current(*r, last_attach_name);
    log_ring(last_attach_unit);
    return 0;
}

int fliplist_remove(int unit, const char *name)
{
    ring *r = ring_of(unit);
    if (!r || r->empty())
        return -1;
    size_t victim;
    // A null name means the current entry; testing for null first keeps it out of the string
    // comparison.
    if (!name || r->names[r->current] == name) {
        victim = r->current;
        log_info(LOG_PLAIN, "Removing `%s' from fliplist[%d]", r->names[victim].c_str(), unit);
    } else {
        // The search goes once round from the entry after the current one, so of several equal
        // names the nearest ahead is taken. Coming back to current means not found, which also
        // covers a ring of one.
        victim = r->next(r->current);
        while (victim != r->current && r->names[victim] != name)
            victim = r->next(victim);
        if (victim == r->current) {
            log_info(LOG_PLAIN, "Cannot remove `%s'; not found in fliplist[%d]", name, unit);
            return -1;
        }
    }
    erase_at(*r, victim);
    log_ring(unit);
    return 0;
}

int fliplist_attach_next(int unit, int forward)
{
    ring *r = ring_of(unit);
    if (!r || r->empty())
        return -1;
    r->current = forward ? r->next(r->current) : r->prev(r->current);
    // The copy stays valid even if the ring changes during the attach. The step itself is kept
    // whatever attach_disk returns.
    std::string name = r->names[r->current];
    return attach_disk(unit, name.c_str());
}

// The pointer refers to the ring's own string, so use or copy it before the ring is changed.
const char *fliplist_get_current(int unit)
{
    ring *r = ring_of(unit);
    return (r && !r->empty()) ? r->names[r->current].c_str() : nullptr;
}

int fliplist_load(int unit, const char *file_name, int autoattach)
{
    if (!file_name)
        return -1;
    FILE *f = fopen(file_name, "r");
    if (!f)
        return -1;

    std::string line;
    // The header is checked before any ring is cleared, so a rejected file leaves the lists as
    // they were.
    if (!read_line(f, line) || line.compare(0, strlen(fliplist_magic), fliplist_magic) != 0) {
        log_info(LOG_PLAIN, "File %s is not a fliplist file", file_name);
        fclose(f);
        return -1;
    }

    // Remembered here because UNIT lines overwrite unit further down.
    const bool all_units = unit == -1;
    if (all_units) {
        rings[0] = ring();
        rings[1] = ring();
    } else if (ring *r = ring_of(unit)) {
        *r = ring();
    }

    while (read_line(f, line)) {
        strip_trailing_space(line);
        if (line.empty())
            continue;
        if (all_units && line.compare(0, strlen(unit_keyword), unit_keyword) == 0) {
            unit = atoi(line.c_str() + strlen(unit_keyword));
            continue;
        }
        if (unit == -1) {
            log_info(LOG_PLAIN, "Fliplist has inconsistent view for unit, assuming 8.\n");
            unit = 8;
        }
        ring *r = ring_of(unit);
        if (!r) {
            log_warn(LOG_PLAIN, "Fliplist has no list for unit %d: `%s' left out.", unit, line.c_str());
            continue;
        }
        // Each name becomes current in turn, so the last one read stays current: lines A, B, C
        // give the ring C, B, A with C current.
        insert_current(*r, line);
    }
    fclose(f);

    last_attach_unit = unit;
    if (all_units) {
        log_ring(8);
        log_ring(9);
    } else if (ring_of(unit)) {
        log_ring(unit);
    }

    if (autoattach)
        fliplist_attach_next(unit, 1);
    return 0;
}

int fliplist_save(int unit, const char *file_name)
{
    FILE *f = nullptr;
    for (int u = 8; u <= 9; u++) {
        // The file is opened at the first ring that has entries, so with nothing to save no file
        // is created or truncated and the result is still 0.
        if ((unit != -1 && u != unit) || rings[u - 8].empty())
            continue;
        if (!f) {
            f = fopen(file_name, "wb");
            if (!f)
                return -1;
            fprintf(f, "%s\n\n", fliplist_magic);
        }
        write_ring(f, u);
    }
    // Buffered output may not reach the file until fclose, so its result can reveal a failed
    // write.
    if (f && fclose(f) != 0)
        return -1;
    return 0;
}
