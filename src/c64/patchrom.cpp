/* The Kernal revision patcher.
 *
 * The patch table is a sequence of rows of signed 16-bit words:
 *
 *     n, address, rev0[n], rev3[n], rev67[n], rev100[n]
 *
 * n bytes starting at the Kernal address, given once for each of the four
 * known revisions in the column order 0, 3, 67 ("sx"), 100 (4064); only the
 * low byte of each word is used.  A count of 0 or less ends the table.
 *
 * The revisions differ in 19 places (166 bytes each): code at $E42D, $E4C8,
 * $E57C, $EA07 and $EF94, the power-up banner at $E477, a data table at
 * $ECD9, a message at $F0D8, addresses at $E5F4 and $E622 and single data
 * bytes at $E535, $E5EF, $F387, $F4B7, $F5F9, $F81F, $F82C and $FFF8.  Their
 * bytes are those of the four revisions' images; a row for each of them is
 * added here, in address order, in the layout above.  The revision byte at
 * $FF80 is the row that is known without the images. */
#include "c64/patchrom.h"

#include <cctype>
#include <climits>
#include <cstdint>

#include "c64/mem.h"
#include "core/log.h"

static const int16_t patch_rom_table[] = {
    /* Rows of the code, text and data differences go here. */
    1, static_cast<int16_t>(0xff80), 0x00, 0x03, 0x43, 0x64, /* the revision byte */
    0,
};

constexpr int PATCH_ROM_COLUMNS = 4;
constexpr int PATCH_ROM_WORDS = sizeof patch_rom_table / sizeof patch_rom_table[0];

/* The revision a text names, or -1 for a text that names none.  A number too
 * large for an int stays too large instead of wrapping round. */
static int patch_rom_parse(const char *text, int *revision)
{
    bool digits = true;
    for (const char *p = text; *p; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            digits = false;
    if (digits) {
        long value = 0;
        for (const char *p = text; *p; p++) {
            value = value * 10 + (*p - '0');
            if (value > INT_MAX)
                value = INT_MAX;
        }
        *revision = static_cast<int>(value);
        return 0;
    }
    if (tolower(static_cast<unsigned char>(text[0])) == 's' && tolower(static_cast<unsigned char>(text[1])) == 'x' &&
        text[2] == '\0') {
        *revision = 67;
        return 0;
    }
    return -1;
}

static int patch_rom_column(int revision)
{
    switch (revision) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 67:
        return 2;
    case 100:
    case 4064:
        return 3;
    default:
        return -1;
    }
}

int kernal_patch_to_revision(const char *text)
{
    if (!text || !*text)
        return 0;

    int revision;
    if (patch_rom_parse(text, &revision) < 0) {
        log_err(LOG_PLAIN, "Invalid ROM revision `%s'.", text);
        return -1;
    }

    if (revision == mem_rom_read(0xff80)) {
        log_warn(LOG_PLAIN, "ROM not patched: Already revision #%d.", revision);
        return 0;
    }

    int column = patch_rom_column(revision < 0 ? 0 : revision);
    if (column < 0) {
        log_err(LOG_PLAIN, "Cannot patch ROM to revision #%d.", revision);
        return -1;
    }

    log_info(LOG_PLAIN, "Installing ROM patch for revision #%d:", revision);
    int i = 0;
    while (i + 2 <= PATCH_ROM_WORDS && patch_rom_table[i] > 0) {
        int count = patch_rom_table[i];
        if (i + 2 + PATCH_ROM_COLUMNS * count > PATCH_ROM_WORDS)
            break; /* a truncated row: nothing past the table's end is read */
        uint16_t address = static_cast<uint16_t>(patch_rom_table[i + 1]);
        log_info(LOG_PLAIN, "%.4X (%d byte%s)", address, count, count > 1 ? "s" : "");
        const int16_t *bytes = &patch_rom_table[i + 2 + column * count];
        for (int n = 0; n < count; n++)
            mem_rom_store(static_cast<uint16_t>(address + n), static_cast<uint8_t>(bytes[n] & 0xff));
        i += 2 + PATCH_ROM_COLUMNS * count;
    }
    log_info(LOG_PLAIN, "Patch installed.");
    return 0;
}
