/* P00 files: the header, the type extension, CBM-name matching and the
 * eight-character host base name made from a CBM name. */
#include "peripherals/p00.h"

#include <cctype>
#include <cstring>

namespace {

const char p00_magic[8] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};

// Upper case is enough, because fsdevice_p00_host_name converts letters before it shortens a name.
bool is_vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

} // namespace

int p00_type_from_name(const char *name)
{
    // The last dot counts: "A.B.P00" gives 2, while "GAME.PRG" fails the digit test and gives -1.
    const char *dot = name ? strrchr(name, '.') : nullptr;
    if (!dot)
        return -1;
    const char *ext = dot + 1;
    if (strlen(ext) != 3)
        return -1;
    if (!isdigit(static_cast<unsigned char>(ext[1])) || !isdigit(static_cast<unsigned char>(ext[2])))
        return -1;
    switch (toupper(static_cast<unsigned char>(ext[0]))) {
    case 'D':
        return 0;
    case 'S':
        return 1;
    case 'P':
        return 2;
    case 'U':
        return 3;
    case 'R':
        return 4;
    default:
        return -1;
    }
}

int p00_load_header(FILE *fd, char *name, unsigned char *record_length)
{
    unsigned char header[P00_HEADER_SIZE];
    if (!fd || fread(header, 1, sizeof header, fd) != sizeof header)
        return -1;
    // The comparison covers all eight bytes, the closing zero included. name is not touched until
    // it succeeds.
    if (memcmp(header, p00_magic, sizeof p00_magic) != 0)
        return -1;
    memcpy(name, header + 8, P00_NAME_LENGTH + 1);
    if (record_length)
        *record_length = header[25];
    return 0;
}

int p00_store_header(FILE *fd, const char *name, unsigned char record_length)
{
    // The header is written at the start wherever the file stood, and a successful write leaves
    // the position just behind it. name must be a full buffer of P00_NAME_LENGTH + 1 bytes, as all
    // of them are copied.
    if (fseek(fd, 0, SEEK_SET) != 0)
        return -1;
    unsigned char header[P00_HEADER_SIZE];
    memcpy(header, p00_magic, sizeof p00_magic);
    memcpy(header + 8, name, P00_NAME_LENGTH + 1);
    header[25] = record_length;
    // One item is written, so the result is 1 for success and 0 for a failed write; -1 means the
    // seek failed.
    return static_cast<int>(fwrite(header, sizeof header, 1, fd));
}

int fsdevice_p00_name_matches(const char *pattern, const char *name)
{
    size_t plen = strlen(pattern);
    size_t nlen = strlen(name);
    if (plen == 0)
        return 0;
    for (size_t i = 0; i < plen; i++) {
        if (pattern[i] == '*')
            return 1;
        if (pattern[i] == '?') {
            if (i > nlen) /* nothing left of the name, not even its zero */
                return 0;
            continue;
        }
        if (i >= nlen || pattern[i] != name[i])
            return 0;
    }
    // Without a '*' the pattern must reach the end of the name, so "AB" does not match "ABC".
    return plen >= nlen ? 1 : 0;
}

int fsdevice_p00_remove_char(char *name, int index)
{
    // Moves the tail together with its zero, so name must be a buffer of P00_NAME_LENGTH + 1
    // bytes.
    memmove(name + index, name + index + 1, static_cast<size_t>(P00_NAME_LENGTH - index));
    name[P00_NAME_LENGTH] = 0;
    return static_cast<int>(strlen(name));
}

// Expects more than eight characters, zero-terminated. Walking backward is what makes removal
// during the loops work: only characters already visited shift. "HELLO_WORLD_GAME" loses its
// underscores (14 left), then five vowels ("HLLWRLDGM"), then the M, giving "HLLWRLDG". Digits go
// only in the last pass.
int fsdevice_p00_shorten_name(char *name, int length)
{
    /* Underscores, from the end. */
    for (int i = length - 1; i >= 0 && length > 8; i--)
        if (name[i] == '_')
            length = fsdevice_p00_remove_char(name, i);

    /* Vowels from the end back to the first vowel of the name. */
    int first_vowel = -1;
    for (int i = 0; i < length; i++)
        if (is_vowel(name[i])) {
            first_vowel = i;
            break;
        }
    if (first_vowel >= 0)
        for (int i = length - 1; i >= first_vowel && length > 8; i--)
            if (is_vowel(name[i]))
                length = fsdevice_p00_remove_char(name, i);

    /* Letters, from the end. */
    for (int i = length - 1; i >= 0 && length > 8; i--)
        if (isalpha(static_cast<unsigned char>(name[i])))
            length = fsdevice_p00_remove_char(name, i);

    /* Anything, from the end. */
    while (length > 8)
        length = fsdevice_p00_remove_char(name, length - 1);
    return 8;
}

int fsdevice_p00_host_name(const char *name, int length, char *out)
{
    // Clearing the whole buffer supplies the terminator that the shortening's strlen relies on.
    memset(out, 0, P00_NAME_LENGTH + 1);
    if (length > P00_NAME_LENGTH)
        length = P00_NAME_LENGTH;
    int n = 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == ' ' || c == '-')
            out[n++] = '_';
        else if (c >= 'a' && c <= 'z')
            out[n++] = static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out[n++] = static_cast<char>(c);
    }
    // A name made only of dropped characters, or an empty one, still needs a usable base name.
    if (n == 0) {
        out[0] = '_';
        n = 1;
    }
    // "my game-1" becomes "MY_GAME_1", nine characters; dropping the last underscore gives
    // "MY_GAME1".
    if (n > 8)
        n = fsdevice_p00_shorten_name(out, n);
    return n;
}
