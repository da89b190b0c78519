/* Snapshot files.  Everything read from a file is checked against the end of
 * its module and the end of the file before it is used, and a damaged module
 * header ends a search instead of sending it round in circles. */
#include "core/snapshot.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "core/zfile.h"
#include "dos/speed.h"

// The array also holds the terminating zero, hence the + 1. The header code copies and compares
// exactly SNAPSHOT_MAGIC_LENGTH bytes, so a magic of another length would shift every field after
// it.
static_assert(sizeof SNAPSHOT_MAGIC == SNAPSHOT_MAGIC_LENGTH + 1, "magic is 19 bytes");

/* name cut or padded with zero bytes to width bytes */
static void snapshot_pad_name(uint8_t *field, const char *name, int width)
{
    memset(field, 0, static_cast<size_t>(width));
    size_t length = strlen(name);
    memcpy(field, name, length < static_cast<size_t>(width) ? length : static_cast<size_t>(width));
}

/* A stored padded name equals name when it begins with name and ends right
 * after it (or fills the field). */
static bool snapshot_name_matches(const uint8_t *field, const char *name, int width)
{
    size_t length = strlen(name);
    // Tested first so that memcmp cannot run past the field. A name longer than width therefore
    // never matches, and names passed to the writer have to fit.
    if (length > static_cast<size_t>(width))
        return false;
    if (memcmp(field, name, length) != 0)
        return false;
    // The zero test keeps a prefix from matching: a stored "ABC" is not found by "AB", because
    // field[2] is 'C'. A name of full width has no byte left to test.
    return length == static_cast<size_t>(width) || field[length] == 0;
}

static uint32_t snapshot_le32(const uint8_t *bytes)
{
    // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Low byte first whatever the host's byte order: 0x00012345 is stored as 45 23 01 00.
static void snapshot_put_le32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

static bool snapshot_write_all(FILE *file, const void *data, size_t count)
{
    return fwrite(data, 1, count, file) == count;
}

static bool snapshot_read_all(FILE *file, void *data, size_t count)
{
    return fread(data, 1, count, file) == count;
}

// Takes over the stream: it is closed here on failure, and by snapshot_file_close after success.
// The header is written at the current position, which must be the start of the file, since
// first_module_offset is counted from there.
struct snapshot *snapshot_file_create_stream(FILE *file, uint8_t major, uint8_t minor, const char *machine_name)
{
    uint8_t header[SNAPSHOT_HEADER_SIZE];
    memcpy(header, SNAPSHOT_MAGIC, SNAPSHOT_MAGIC_LENGTH);
    header[SNAPSHOT_MAGIC_LENGTH] = major;
    header[SNAPSHOT_MAGIC_LENGTH + 1] = minor;
    snapshot_pad_name(header + SNAPSHOT_MAGIC_LENGTH + 2, machine_name, SNAPSHOT_MACHINE_NAME_LENGTH);

    // Flushing brings a write error out now, while the caller can still give up, instead of at
    // some later module.
    if (!snapshot_write_all(file, header, sizeof header) || fflush(file) != 0) {
        fclose(file);
        return nullptr;
    }

    struct snapshot *result = static_cast<struct snapshot *>(xmalloc(sizeof *result));
    result->file = file;
    result->first_module_offset = SNAPSHOT_HEADER_SIZE;
    result->mode = SNAPSHOT_MODE_WRITE;
    // Not used when writing; the bounds checks that need it run only in read mode.
    result->file_size = 0;
    return result;
}

struct snapshot *snapshot_file_create(const char *name, uint8_t major, uint8_t minor, const char *machine_name)
{
    FILE *file = fopen(name, "wb");
    if (!file)
        return nullptr;
    struct snapshot *result = snapshot_file_create_stream(file, major, minor, machine_name);
    // The stream is already closed at this point, so only the partial file is left to delete.
    if (!result)
        remove(name);
    return result;
}

// On success the file stands at the first module. On failure the file is closed and null returned,
// but major and minor may already have been set.
struct snapshot *snapshot_file_open(const char *name, uint8_t *major, uint8_t *minor, const char *machine_name)
{
    FILE *file = zfile_fopen(name, "rb");
    if (!file)
        return nullptr;

    uint8_t header[SNAPSHOT_HEADER_SIZE];
    long file_size = -1;

    if (!snapshot_read_all(file, header, SNAPSHOT_MAGIC_LENGTH)
        || memcmp(header, SNAPSHOT_MAGIC, SNAPSHOT_MAGIC_LENGTH) != 0)
        goto fail;
    if (!snapshot_read_all(file, header + SNAPSHOT_MAGIC_LENGTH, 2))
        goto fail;
    // Handed out before the machine name is checked, so the caller learns the version even of a
    // snapshot made for another machine.
    if (major)
        *major = header[SNAPSHOT_MAGIC_LENGTH];
    if (minor)
        *minor = header[SNAPSHOT_MAGIC_LENGTH + 1];
    if (!snapshot_read_all(file, header + SNAPSHOT_MAGIC_LENGTH + 2, SNAPSHOT_MACHINE_NAME_LENGTH))
        goto fail;
    if (!snapshot_name_matches(header + SNAPSHOT_MAGIC_LENGTH + 2, machine_name, SNAPSHOT_MACHINE_NAME_LENGTH)) {
        log_err(LOG_PLAIN, "SNAPSHOT: Wrong machine type.");
        goto fail;
    }

    /* The length of the file bounds every later read. */
    if (fseek(file, 0, SEEK_END) != 0 || (file_size = ftell(file)) < 0
        || fseek(file, SNAPSHOT_HEADER_SIZE, SEEK_SET) != 0)
        goto fail;

    {
        // Reached only after every check has passed. The inner block keeps the initialised result
        // out of the scope of the label, since C++ does not allow a goto to jump past an
        // initialisation.
        speed_restart_measure();
        struct snapshot *result = static_cast<struct snapshot *>(xmalloc(sizeof *result));
        result->file = file;
        result->first_module_offset = SNAPSHOT_HEADER_SIZE;
        result->mode = SNAPSHOT_MODE_READ;
        result->file_size = file_size;
        return result;
    }

fail:
    zfile_fclose(file);
    return nullptr;
}

// Frees the snapshot even when closing fails, so the pointer is dead after the call. Modules share
// its stream and must be ended first.
int snapshot_file_close(struct snapshot *snapshot)
{
    if (!snapshot)
        return -1;
    int result;
    // The close has to match the open: reading snapshots come from zfile_fopen, writing ones from
    // fopen. For a written file this result also tells whether the last buffered data reached it.
    if (snapshot->mode == SNAPSHOT_MODE_READ)
        result = zfile_fclose(snapshot->file);
    else
        result = fclose(snapshot->file);
    free(snapshot);
    return result == 0 ? 0 : -1;
}

// Starts a module at the current file position, so the previous module must have been ended first:
// snapshot_module_end fills in its size and leaves the file just behind it. The caller ends the
// new module with the same call.
struct snapshot_module *snapshot_module_begin(struct snapshot *snapshot, const char *name, uint8_t major,
                                              uint8_t minor)
{
    long offset = ftell(snapshot->file);
    if (offset < 0)
        return nullptr;

    uint8_t header[SNAPSHOT_MODULE_HEADER_SIZE];
    snapshot_pad_name(header, name, SNAPSHOT_MODULE_NAME_LENGTH);
    header[16] = major;
    header[17] = minor;
    snapshot_put_le32(header + 18, 0); /* the size, completed at the end */
    if (!snapshot_write_all(snapshot->file, header, sizeof header))
        return nullptr;

    struct snapshot_module *module = static_cast<struct snapshot_module *>(xmalloc(sizeof *module));
    module->file = snapshot->file;
    module->mode = SNAPSHOT_MODE_WRITE;
    // The stored size counts the header too, so offset plus size is where the next module starts.
    module->size = SNAPSHOT_MODULE_HEADER_SIZE;
    module->offset = offset;
    // Bytes 18 to 21 of the header hold the size; snapshot_module_end returns to them.
    module->size_offset = offset + 18;
    module->file_size = 0;
    return module;
}

// Each search starts at the first module, so modules may be asked for in any order, and of two
// with the same name the first is found. On success the file stands just behind the header, ready
// for the get functions.
struct snapshot_module *snapshot_module_find(struct snapshot *snapshot, const char *name, uint8_t *major,
                                             uint8_t *minor)
{
    FILE *file = snapshot->file;
    long offset = snapshot->first_module_offset;

    if (fseek(file, offset, SEEK_SET) != 0)
        return nullptr;

    for (;;) {
        uint8_t header[SNAPSHOT_MODULE_HEADER_SIZE];
        if (!snapshot_read_all(file, header, sizeof header))
            break; /* end of the modules */
        // Written for every header passed on the way, so the values belong to the wanted module
        // only when the result is not null.
        if (major)
            *major = header[16];
        if (minor)
            *minor = header[17];

        uint32_t size = snapshot_le32(header + 18);
        /* A size below the header's own would make the search stand still or
         * go backwards, one past the end of the file cannot be right: either
         * means the file is damaged here, and the search ends. */
        if (size < SNAPSHOT_MODULE_HEADER_SIZE
            || static_cast<long long>(offset) + size > static_cast<long long>(snapshot->file_size))
            break;

        if (snapshot_name_matches(header, name, SNAPSHOT_MODULE_NAME_LENGTH)) {
            struct snapshot_module *module = static_cast<struct snapshot_module *>(xmalloc(sizeof *module));
            module->file = file;
            module->mode = SNAPSHOT_MODE_READ;
            module->size = size;
            module->offset = offset;
            module->size_offset = offset + 18;
            module->file_size = snapshot->file_size;
            return module;
        }

        // A module at offset 100 with size 40 puts the next header at 140. The seek is needed
        // because only the header has been read so far.
        offset += static_cast<long>(size);
        if (fseek(file, offset, SEEK_SET) != 0)
            break;
    }

    fseek(file, snapshot->first_module_offset, SEEK_SET);
    return nullptr;
}

// Frees the module whatever the result, but leaves the stream open, as it belongs to the snapshot.
int snapshot_module_end(struct snapshot_module *module)
{
    if (!module)
        return -1;
    int result = 0;

    if (module->mode == SNAPSHOT_MODE_WRITE) {
        uint8_t size[4];
        // The size is known only now, after all the put calls have added to it, so it overwrites
        // the zero written by snapshot_module_begin.
        snapshot_put_le32(size, module->size);
        if (fseek(module->file, module->size_offset, SEEK_SET) != 0 || !snapshot_write_all(module->file, size, 4))
            result = -1;
    }
    // When writing, this returns from the size field to the end of the data, where the next module
    // begins. When reading, it skips whatever part of the module was not fetched.
    if (fseek(module->file, module->offset + static_cast<long>(module->size), SEEK_SET) != 0)
        result = -1;

    free(module);
    return result;
}

static int snapshot_module_put(struct snapshot_module *module, const uint8_t *data, size_t count)
{
    if (module->mode != SNAPSHOT_MODE_WRITE || !snapshot_write_all(module->file, data, count))
        return -1;
    // Counts only complete writes. It must match the bytes in the file, because the size stored at
    // the end and the final seek both rest on it.
    module->size += static_cast<uint32_t>(count);
    return 0;
}

/* Reads count bytes only when they lie inside the module and the file. */
static int snapshot_module_get(struct snapshot_module *module, uint8_t *data, size_t count)
{
    if (module->mode != SNAPSHOT_MODE_READ)
        return -1;
    long position = ftell(module->file);
    if (position < 0)
        return -1;
    // Computed in long long so that the sums cannot wrap where long has 32 bits. In a module at
    // 100 with size 40, reading 4 bytes at 138 would end at 142, past 140, and is refused without
    // moving the file position.
    long long end = static_cast<long long>(position) + static_cast<long long>(count);
    if (end > static_cast<long long>(module->offset) + module->size || end > module->file_size)
        return -1;
    return snapshot_read_all(module->file, data, count) ? 0 : -1;
}

int snapshot_module_put_byte(struct snapshot_module *module, uint8_t value)
{
    return snapshot_module_put(module, &value, 1);
}

int snapshot_module_put_word(struct snapshot_module *module, uint16_t value)
{
    // Low byte first: 0x1234 is stored as 34 12.
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return snapshot_module_put(module, bytes, 2);
}

int snapshot_module_put_dword(struct snapshot_module *module, uint32_t value)
{
    uint8_t bytes[4];
    snapshot_put_le32(bytes, value);
    return snapshot_module_put(module, bytes, 4);
}

int snapshot_module_put_bytes(struct snapshot_module *module, const uint8_t *data, int count)
{
    // Has to precede the cast, which would turn a negative count into a huge size_t.
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;
    return snapshot_module_put(module, data, static_cast<size_t>(count));
}

int snapshot_module_get_byte(struct snapshot_module *module, uint8_t *value)
{
    return snapshot_module_get(module, value, 1);
}

int snapshot_module_get_word(struct snapshot_module *module, uint16_t *value)
{
    uint8_t bytes[2];
    // The bytes go through a local array, so *value keeps its old contents when the read fails.
    if (snapshot_module_get(module, bytes, 2) < 0)
        return -1;
    *value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return 0;
}

int snapshot_module_get_dword(struct snapshot_module *module, uint32_t *value)
{
    uint8_t bytes[4];
    if (snapshot_module_get(module, bytes, 4) < 0)
        return -1;
    *value = snapshot_le32(bytes);
    return 0;
}

int snapshot_module_get_bytes(struct snapshot_module *module, uint8_t *data, int count)
{
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;
    return snapshot_module_get(module, data, static_cast<size_t>(count));
}

// Stores a word with the length, terminating zero included, then the text. "AB" becomes 03 00 'A'
// 'B' 00. Length 0 stands for null, which keeps it apart from the empty string with length 1.
int snapshot_module_put_str(struct snapshot_module *module, const char *text)
{
    if (!text)
        return snapshot_module_put_word(module, 0);
    size_t length = strlen(text) + 1;
    // The length must fit the word in front of the text; a longer one is refused before anything
    // is written.
    if (length > 0xFFFF)
        return -1;
    if (snapshot_module_put_word(module, static_cast<uint16_t>(length)) < 0)
        return -1;
    return snapshot_module_put(module, reinterpret_cast<const uint8_t *>(text), length);
}

// On success *text is a new buffer that the caller must free, or null if null was stored. On
// failure it is null as well, so only the return value tells the two apart.
int snapshot_module_get_str(struct snapshot_module *module, char **text)
{
    uint16_t length;
    *text = nullptr;
    if (snapshot_module_get_word(module, &length) < 0)
        return -1;
    // Besides restoring null, this keeps length - 1 below from indexing before the buffer.
    if (length == 0)
        return 0;
    char *buffer = static_cast<char *>(xmalloc(length));
    if (snapshot_module_get(module, reinterpret_cast<uint8_t *>(buffer), length) < 0) {
        free(buffer);
        return -1;
    }
    buffer[length - 1] = '\0'; /* whatever the file holds there */
    *text = buffer;
    return 0;
}

int snapshot_module_put_padded_str(struct snapshot_module *module, const char *text, int width)
{
    if (width < 0)
        return -1;
    if (width == 0)
        return 0;
    // Zero-filled, so a null text still writes width bytes and the fields after it keep their
    // place.
    char *field = static_cast<char *>(xcalloc(static_cast<size_t>(width), 1));
    if (text)
        snapshot_pad_name(reinterpret_cast<uint8_t *>(field), text, width);
    int result = snapshot_module_put(module, reinterpret_cast<const uint8_t *>(field), static_cast<size_t>(width));
    free(field);
    return result;
}

// The buffer must have room for width + 1 bytes: a text that fills the field was stored without a
// terminating zero, and one is added at buffer[width]. Unless width is negative, a failure leaves
// an empty string.
int snapshot_module_get_padded_str(struct snapshot_module *module, char *buffer, int width)
{
    if (width < 0)
        return -1;
    buffer[0] = '\0';
    if (width == 0)
        return 0;
    if (snapshot_module_get(module, reinterpret_cast<uint8_t *>(buffer), static_cast<size_t>(width)) < 0) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[width] = '\0';
    return 0;
}
