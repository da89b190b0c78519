/* Character-set conversion between ASCII, PETSCII and screen codes. */
#include "core/charset.h"

#include <cstring>

#include "core/log.h"
#include "core/misc.h"

// Maps single bytes by range tests and bit changes, without tables or shared state.
// charset_convert_string applies the ASCII maps in place; charset_string_to_screencode applies the
// screen-code map into a new block.
unsigned char charset_petscii_to_ascii(unsigned char byte, int mode)
{
    if (byte == 0x40 || byte == 0x60)
        return byte;
    // In text mode both line ends become a newline here, as the last rule would make them a dot.
    // In mode 1, 0x0d becomes 0x4d, 'M'.
    if (byte == 0x0a || byte == 0x0d)
        return mode != 0 ? static_cast<unsigned char>(byte | 0x40) : 0x0a;
    if (byte == 0xa0 || byte == 0xe0)
        return 0x20;
    // The letter cases are swapped: 0x41 gives 'a', while 0xc1 in the next range gives 'A'.
    if ((byte >= 0x41 && byte <= 0x5f) || (byte >= 0x61 && byte <= 0x7f))
        return byte ^ 0x20;
    if (byte >= 0xc0 && byte <= 0xdf)
        return byte ^ 0x80;
    if (mode != 0 && byte >= 0x01 && byte <= 0x1f)
        return byte | 0x40;
    return (byte >= 0x20 && byte <= 0x7e) ? byte : '.';
}

unsigned char charset_ascii_to_petscii(unsigned char byte)
{
    if (byte >= 0x5b && byte <= 0x7e)
        return byte ^ 0x20;
    if (byte >= 'A' && byte <= 'Z')
        return byte | 0x80;
    return byte;
}

char *charset_convert_string(char *text, int rule)
{
    if (rule < CHARSET_TO_PETSCII || rule > CHARSET_TO_ASCII_WITH_CTRLS) {
        log_err(LOG_PLAIN, "Unkown conversion rule.");
        return text;
    }
    // Neither map turns a nonzero byte into zero, so the text keeps its length.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p != 0; p++) {
        if (rule == CHARSET_TO_PETSCII)
            *p = charset_ascii_to_petscii(*p);
        else
            *p = charset_petscii_to_ascii(*p, rule == CHARSET_TO_ASCII ? 0 : 1);
    }
    return text;
}

unsigned char charset_petscii_to_screencode(unsigned char byte)
{
    if (byte >= 0x40 && byte <= 0x5f)
        return byte - 0x40;
    if (byte >= 0x60 && byte <= 0x7f)
        return byte - 0x20;
    if (byte >= 0xa0 && byte <= 0xbf)
        return byte - 0x40;
    if (byte >= 0xc0 && byte <= 0xfe)
        return byte - 0x80;
    // Shares 0x5e with byte 0x7e; the subtraction above would give 0x7f.
    if (byte == 0xff)
        return 0x5e;
    return byte;
}

void charset_string_to_screencode(const char *text, unsigned char **copy, unsigned *length)
{
    // '@' (0x40) becomes code 0, so only the length can mark the end of the result.
    size_t size = strlen(text);
    unsigned char *codes = static_cast<unsigned char *>(xmalloc(size));
    for (size_t i = 0; i < size; i++)
        codes[i] = charset_petscii_to_screencode(static_cast<unsigned char>(text[i]));
    *copy = codes;
    *length = static_cast<unsigned>(size);
}
