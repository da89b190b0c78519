/* Snapshot files: a 37-byte file header followed by named, versioned
 * modules, each holding the state of one chip or subsystem and written and
 * read by the module that owns that state.  All integers are little-endian.
 *
 * File:   0  19  magic "MERO Snapshot File" and the byte 0x1A
 *        19   1  major version      20  1  minor version
 *        21  16  machine name, padded with zero bytes
 *        37      the modules, up to the end of the file
 * Module: 0  16  name, padded with zero bytes (16 characters: no terminator)
 *        16   1  major version      17  1  minor version
 *        18   4  size of the whole module, this 22-byte header included
 *        22      the owner's data
 *
 * Only one module of a file is open at a time: all share the file's stream. */
#ifndef MERO_CORE_SNAPSHOT_H
#define MERO_CORE_SNAPSHOT_H

#include <cstdint>
#include <cstdio>

constexpr char SNAPSHOT_MAGIC[] = "MERO Snapshot File\x1a";
constexpr int SNAPSHOT_MAGIC_LENGTH = 19;
constexpr int SNAPSHOT_MACHINE_NAME_LENGTH = 16;
constexpr long SNAPSHOT_HEADER_SIZE = 37;
constexpr int SNAPSHOT_MODULE_NAME_LENGTH = 16;
constexpr uint32_t SNAPSHOT_MODULE_HEADER_SIZE = 22;

enum snapshot_mode { SNAPSHOT_MODE_WRITE = 0, SNAPSHOT_MODE_READ = 1 };

/* An open snapshot file. */
struct snapshot {
    FILE *file;
    long first_module_offset; /* 37 */
    int mode;                 /* snapshot_mode */
    long file_size;           /* reading: length of the file */
};

/* One open module of a snapshot. */
struct snapshot_module {
    FILE *file;
    int mode;          /* snapshot_mode */
    uint32_t size;     /* writing: 22 plus the bytes put; reading: from the header */
    long offset;       /* position of the module's header */
    long size_offset;  /* position of its size field */
    long file_size;    /* reading: length of the file */
};

/* Creates (replaces) a file for writing; null on failure, leaving no file. */
struct snapshot *snapshot_file_create(const char *name, uint8_t major, uint8_t minor, const char *machine_name);
/* The same on a stream open for writing, which the record owns from then
 * on; null (the stream closed) when the header cannot be written. */
struct snapshot *snapshot_file_create_stream(FILE *file, uint8_t major, uint8_t minor, const char *machine_name);
/* Opens a file for reading through the compressed-file layer; the file's
 * version goes to *major and *minor.  Null when the file is missing, is not a
 * snapshot or is one of another machine ("SNAPSHOT: Wrong machine type."). */
struct snapshot *snapshot_file_open(const char *name, uint8_t *major, uint8_t *minor, const char *machine_name);
/* 0, or -1 when closing the stream failed; the record is freed in both cases. */
int snapshot_file_close(struct snapshot *snapshot);

/* Writing: starts a module at the current end. */
struct snapshot_module *snapshot_module_begin(struct snapshot *snapshot, const char *name, uint8_t major,
                                              uint8_t minor);
/* Reading: looks the module up from the first one; the version of every
 * module passed goes to *major and *minor.  Null when it is missing or the
 * file is damaged before it. */
struct snapshot_module *snapshot_module_find(struct snapshot *snapshot, const char *name, uint8_t *major,
                                             uint8_t *minor);
/* Completes the size field of a written module, leaves the stream behind the
 * module and frees the record; 0, or -1 when a seek or write failed. */
int snapshot_module_end(struct snapshot_module *module);

/* Each put and get returns 0, or -1: the stream refused a byte, or the value
 * would reach past the end of the module or of the file (nothing is read). */
int snapshot_module_put_byte(struct snapshot_module *module, uint8_t value);
int snapshot_module_put_word(struct snapshot_module *module, uint16_t value);
int snapshot_module_put_dword(struct snapshot_module *module, uint32_t value);
int snapshot_module_put_bytes(struct snapshot_module *module, const uint8_t *data, int count);
int snapshot_module_get_byte(struct snapshot_module *module, uint8_t *value);
int snapshot_module_get_word(struct snapshot_module *module, uint16_t *value);
int snapshot_module_get_dword(struct snapshot_module *module, uint32_t *value);
int snapshot_module_get_bytes(struct snapshot_module *module, uint8_t *data, int count);

/* Length-prefixed string: a word counting the characters and the
 * terminating zero (0 for no string), then the characters and the zero.
 * get_str returns a heap string in *text, or null for no string. */
int snapshot_module_put_str(struct snapshot_module *module, const char *text);
int snapshot_module_get_str(struct snapshot_module *module, char **text);
/* Fixed-width string: width bytes, cut or padded with zero bytes.  The
 * buffer of get_padded_str holds width + 1 bytes and is always terminated. */
int snapshot_module_put_padded_str(struct snapshot_module *module, const char *text, int width);
int snapshot_module_get_padded_str(struct snapshot_module *module, char *buffer, int width);

#endif
