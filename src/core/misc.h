/* Allocation, string and file utilities used throughout the emulator.
 *
 * The allocation helpers never return a null pointer for a real request:
 * memory exhaustion is logged and ends the program (exit status -1, so the
 * at-exit handlers still run).  Every function that returns a string returns a
 * new heap string owned by the caller (free it with free()) unless said
 * otherwise. */
#ifndef MERO_CORE_MISC_H
#define MERO_CORE_MISC_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
char *stralloc(const char *text);

/* printf-like formatting into a new heap string.  Understands the flags
 * '-', '+', ' ', '#', '0', width and precision (digits or '*'), the length
 * letters 'h', 'l' and 'L' and the conversions %% c s d i u o x X p; no
 * floating point.  'l' takes a long argument. */
char *misc_vformat(const char *format, va_list args);
char *misc_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The same formatting into a std::string. */
std::string misc_vformat_string(const char *format, va_list args);
std::string misc_format_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Joins the texts up to the terminating null pointer (at most 128 texts). */
char *misc_join_strings(const char *first, ...);
/* Replaces the heap string in *slot by a copy of text; -1 when unchanged. */
int misc_replace_string(char **slot, const char *text);
char *misc_substitute(const char *text, const char *pattern, const char *replacement);
void misc_trim(char *text);
int misc_is_empty_string(const char *text);
int misc_parse_long(const char *text, char **end, int base, long *value);
void misc_split_path(const char *path, char **directory, char **file_name);
char *misc_with_extension(const char *name, const char *extension);
void misc_append_extension(char **name, const char *extension);
char *misc_buffer_append(char *buffer, int *used, int *capacity, const char *data, int length);
const char *misc_prev_line(const char *buffer_start, const char *position);
const char *misc_next_line(const char *position);

/* load_file flags */
enum {
    LOAD_FILE_SKIP_ADDRESS = 1, /* drop a two-byte start address in front */
    LOAD_FILE_REPEAT = 2        /* repeat a smaller image to fill the area */
};
int load_file(const char *name, void *destination, int size, int flags);
int save_file(const char *name, const void *data, int size);
long misc_file_length(FILE *stream);
int misc_file_exists(const char *name);
int misc_delete_file(const char *name);
int misc_read_line(char *buffer, int size, FILE *stream);
char *misc_current_dir(void);
int misc_read_dwords(FILE *stream, uint32_t *array, int size);
int misc_write_dwords(FILE *stream, const uint32_t *array, int size);
void misc_put_le32(uint8_t *bytes, uint32_t value);

#endif
