/* Byte-by-byte conversions between the host's ASCII, the C64's PETSCII and
 * the C64's screen codes. */
#ifndef MERO_CORE_CHARSET_H
#define MERO_CORE_CHARSET_H

/* Rules of charset_convert_string. */
enum {
    CHARSET_TO_PETSCII = 0,         /* ASCII to PETSCII */
    CHARSET_TO_ASCII = 1,           /* PETSCII to ASCII, text */
    CHARSET_TO_ASCII_WITH_CTRLS = 2 /* PETSCII to ASCII, control codes as letters */
};

/* mode 0: text; mode 1: control codes shown as letters. */
unsigned char charset_petscii_to_ascii(unsigned char byte, int mode);
unsigned char charset_ascii_to_petscii(unsigned char byte);
/* Converts text in place up to its terminating zero and returns it. */
char *charset_convert_string(char *text, int rule);
/* A new heap block of exactly strlen(text) screen codes (no terminating
 * zero) in *copy, its length in *length. */
void charset_string_to_screencode(const char *text, unsigned char **copy, unsigned *length);
unsigned char charset_petscii_to_screencode(unsigned char byte);

#endif
