/* Palette records and palette files. */
#include "video/palette.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "core/syspath.h"

// Allocates and frees palette records and converts them to and from a text file with four
// hexadecimal numbers per entry. palette_load opens the file and lets palette_parse_lines fill a
// scratch palette, which palette_copy transfers to the caller's palette once the whole file has
// been accepted, so an error halfway leaves the old colours in place. The caller's palette, not
// the file, sets the number of entries.
static log_channel palette_log = LOG_NONE;

void palette_open_log(void)
{
    palette_log = log_channel_open("Palette");
}

// Names are copied because palette_free frees them; without names the zeroed entries hold null,
// which free accepts. An empty palette still gets room for one entry, so no allocation of size 0
// is made.
palette *palette_create(unsigned int count, const char *const *names)
{
    palette *p = static_cast<palette *>(xmalloc(sizeof(palette)));
    p->count = count;
    p->entries = static_cast<palette_entry *>(xcalloc(count > 0 ? count : 1, sizeof(palette_entry)));
    if (names != nullptr) {
        for (unsigned int i = 0; i < count; i++)
            p->entries[i].name = names[i] != nullptr ? stralloc(names[i]) : nullptr;
    }
    return p;
}

void palette_free(palette *p)
{
    if (p == nullptr)
        return;
    for (unsigned int i = 0; i < p->count; i++)
        free(p->entries[i].name);
    free(p->entries);
    free(p);
}

/* Copies the colours of src into dest, whose names stay. */
static int palette_copy(palette *dest, const palette *src)
{
    if (dest->count != src->count) {
        log_err(palette_log, "Number of entries of src and dest palette do not match.");
        return -1;
    }
    for (unsigned int i = 0; i < src->count; i++) {
        dest->entries[i].red = src->entries[i].red;
        dest->entries[i].green = src->entries[i].green;
        dest->entries[i].blue = src->entries[i].blue;
        dest->entries[i].dither = src->entries[i].dither;
    }
    return 0;
}

// Stops at the first bad line with p untouched, though scratch may be partly filled by then. The
// line numbers in the messages count comments and empty lines too.
int palette_parse_lines(FILE *stream, const char *file_name, palette *scratch, palette *p)
{
    char buffer[1024];
    unsigned int expected = p->count;
    unsigned int entries = 0;
    int line = 0;

    for (;;) {
        if (misc_read_line(buffer, sizeof buffer, stream) < 0)
            break;
        line++;
        // A comment needs its '#' in the first column; one that follows the four numbers is
        // refused below as garbage.
        if (buffer[0] == '#' || buffer[0] == '\0')
            continue;

        long values[4];
        const char *position = buffer;
        for (int n = 0; n < 4; n++) {
            while (*position == ' ' || *position == '\t')
                position++;
            char *end = nullptr;
            if (misc_parse_long(position, &end, 16, &values[n]) < 0) {
                log_err(palette_log, "%s, %d: number expected.", file_name, line);
                return -1;
            }
            // Checked before the casts to uint8_t, which would turn 100 (hexadecimal) into 0. The
            // line "FF 80 00 F" passes, while a fourth value of 10 is 16 and too large.
            if (values[n] < 0 || values[n] > (n == 3 ? 0xf : 0xff)) {
                log_err(palette_log, "%s, %d: invalid value %lx.", file_name, line, values[n]);
                return -1;
            }
            position = end;
        }
        while (*position == ' ' || *position == '\t')
            position++;
        if (*position != '\0') {
            log_err(palette_log, "%s, %d: garbage at end of line.", file_name, line);
            return -1;
        }
        /* Checked before the entry is stored: the scratch palette has
         * exactly expected entries. */
        if (entries >= expected || entries >= scratch->count) {
            log_err(palette_log, "%s: too many entries, %d expected.", file_name, static_cast<int>(expected));
            return -1;
        }
        palette_entry *entry = &scratch->entries[entries];
        entry->red = static_cast<uint8_t>(values[0]);
        entry->green = static_cast<uint8_t>(values[1]);
        entry->blue = static_cast<uint8_t>(values[2]);
        entry->dither = static_cast<uint8_t>(values[3]);
        entries++;
    }

    // Catches a file that yields no line at all. One with nothing but comments gets past this and
    // fails the count check below when entries are expected.
    if (line == 0) {
        log_err(palette_log, "Could not read from palette file.");
        return -1;
    }
    if (entries < expected) {
        log_err(palette_log, "%s: too few entries, %d found, %d expected.", file_name, static_cast<int>(entries),
                static_cast<int>(expected));
        return -1;
    }
    if (palette_copy(p, scratch) < 0) {
        log_err(palette_log, "Failed to copy palette.");
        return -1;
    }
    return 0;
}

int palette_load(const char *file_name, palette *p)
{
    if (file_name == nullptr || p == nullptr)
        return -1;

    char *full_name = nullptr;
    FILE *stream = syspath_open(file_name, &full_name, "rt");
    if (stream == nullptr) {
        // misc_append_extension takes the address of the pointer and may replace the string, so it
        // works on a heap copy, not on the caller's name.
        char *with_extension = stralloc(file_name);
        misc_append_extension(&with_extension, "mpf");
        stream = syspath_open(with_extension, &full_name, "rt");
        free(with_extension);
        if (stream == nullptr)
            return -1;
    }

    log_info(palette_log, "Loading palette `%s'.", full_name);

    // The scratch palette needs the same count as p, or palette_copy would refuse it.
    palette *scratch = palette_create(p->count, nullptr);
    int result = palette_parse_lines(stream, file_name, scratch, p);
    fclose(stream);
    palette_free(scratch);
    free(full_name);
    return result;
}

// Names are written as comment lines, so loading the file does not bring them back. Red 255, green
// 128, blue 0 and dither 0 become "FF 80 00 0".
int palette_save(const char *file_name, const palette *p)
{
    FILE *stream = fopen(file_name, "wb");
    if (stream == nullptr)
        return -1;

    fputs("#\n# MERO Palette file\n#\n", stream);
    fputs("# Syntax:\n# Red Green Blue Dither\n#\n\n", stream);
    for (unsigned int i = 0; i < p->count; i++) {
        const palette_entry *entry = &p->entries[i];
        fprintf(stream, "# %s\n%02X %02X %02X %01X\n\n", entry->name != nullptr ? entry->name : "", entry->red,
                entry->green, entry->blue, entry->dither);
    }
    /* A write that failed on the way is a failure even when the close
     * itself succeeds. */
    int failed = ferror(stream);
    // The error flag had to be read before this call, after which the stream may no longer be
    // used.
    int result = fclose(stream);
    return failed ? -1 : result;
}
