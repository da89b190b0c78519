/* P00 files: one C64 file with its CBM name and type in a host file.
 *
 * A 26-byte header ("C64File" and a zero byte, 16 name bytes padded with
 * zeros, a zero byte, the REL record length) is followed by the file's
 * bytes.  The host name ends in '.', a type letter (D, S, P, U, R) and two
 * digits. */
#ifndef MERO_PERIPHERALS_P00_H
#define MERO_PERIPHERALS_P00_H

#include <cstdio>

constexpr int P00_HEADER_SIZE = 26;
constexpr int P00_NAME_LENGTH = 16;

/* The file type (0 DEL, 1 SEQ, 2 PRG, 3 USR, 4 REL) of the extension, or -1
 * when the name is no P00 name. */
int p00_type_from_name(const char *name);
/* Reads the header at the current position into name (17 bytes) and, when
 * asked, the record length; 0, or -1 when it is short or not a P00 header. */
int p00_load_header(FILE *fd, char *name, unsigned char *record_length);
/* Writes the header at the start of the file; 1 on success, -1 when the
 * seek fails, 0 when the write fails. */
int p00_store_header(FILE *fd, const char *name, unsigned char record_length);

/* 1 when the CBM name matches the pattern ('*' and '?'), else 0. */
int fsdevice_p00_name_matches(const char *pattern, const char *name);
/* The host base name of a CBM name (at most 16 bytes used) into out (17
 * bytes); answers its length, at most 8. */
int fsdevice_p00_host_name(const char *name, int length, char *out);
/* Shortens a base name in its 17-byte buffer to 8 characters; answers 8. */
int fsdevice_p00_shorten_name(char *name, int length);
/* Removes the character at index from the 17-byte buffer; the new length. */
int fsdevice_p00_remove_char(char *name, int index);

#endif
