/* T64 tape images: see t64.h. */
#include "peripherals/t64.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/misc.h"
#include "core/zfile.h"

namespace {

const char *const t64_signatures[] = {"C64 tape image file", "C64S tape file", "C64S tape image file"};

uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t dword_at(const uint8_t *p)
{
    // Each byte is widened before its shift, so a top byte of $80 or more does not run into the
    // sign of an int. Bytes 00 04 00 00 give 1024.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool t64_signature_matches(const uint8_t *description)
{
    // Only the length of the signature is compared, so whatever follows it in the 32 bytes does
    // not matter.
    for (const char *signature : t64_signatures)
        if (memcmp(description, signature, strlen(signature)) == 0)
            return true;
    return false;
}

int t64_read_header(t64_image *image)
{
    uint8_t bytes[T64_HEADER_SIZE];
    if (fread(bytes, 1, sizeof bytes, image->fd) != sizeof bytes)
        return -1;
    if (!t64_signature_matches(bytes))
        return -1;
    t64_header &h = image->header;
    memcpy(h.description, bytes, T64_DESCRIPTION_LENGTH);
    h.description[T64_DESCRIPTION_LENGTH] = '\0';
    h.version = word_at(bytes + 32);
    h.num_entries = word_at(bytes + 34);
    // Done before the check of num_used, so a header with 0 entries and 1 used is accepted. It
    // also means the directory has at least one record.
    if (h.num_entries == 0)
        h.num_entries = 1;
    h.num_used = word_at(bytes + 36);
    if (h.num_used > h.num_entries)
        return -1;
    memcpy(h.tape_name, bytes + 40, T64_TAPE_NAME_LENGTH);
    h.tape_name[T64_TAPE_NAME_LENGTH] = '\0';
    return 0;
}

// Reads on from where t64_read_header left the stream, right behind the header. On a short read
// the partly filled directory stays in the image for the caller to free.
int t64_read_directory(t64_image *image)
{
    int count = image->header.num_entries;
    image->directory = static_cast<t64_file_record *>(xcalloc(static_cast<size_t>(count), sizeof(t64_file_record)));
    for (int i = 0; i < count; i++) {
        uint8_t bytes[T64_DIRENT_SIZE];
        if (fread(bytes, 1, sizeof bytes, image->fd) != sizeof bytes)
            return -1;
        t64_file_record &r = image->directory[i];
        r.entry_type = bytes[0];
        r.cbm_type = bytes[1];
        r.start_address = word_at(bytes + 2);
        r.end_address = word_at(bytes + 4);
        r.contents = dword_at(bytes + 8);
        // The name gets no closing NUL, so it must be handled as exactly 16 bytes.
        memcpy(r.name, bytes + 16, T64_FILE_NAME_LENGTH);
    }
    return 0;
}

// Leaves the stream open; callers close it first. The name is still null when opening failed,
// which free accepts.
void t64_free(t64_image *image)
{
    free(image->name);
    free(image->directory);
    free(image);
}

int t64_find_from(t64_image *image, int first)
{
    for (int i = first; i < image->header.num_entries; i++)
        if (image->directory[i].entry_type == T64_ENTRY_NORMAL)
            return i;
    return -1;
}

} // namespace

t64_image *t64_open(const char *file_name)
{
    if (!file_name)
        return nullptr;
    FILE *fd = zfile_fopen(file_name, "rb");
    if (!fd)
        return nullptr;
    t64_image *image = static_cast<t64_image *>(xcalloc(1, sizeof(t64_image)));
    image->fd = fd;
    // Makes the first t64_next_file start its search at index 0.
    image->current_file = -1;
    if (t64_read_header(image) < 0 || t64_read_directory(image) < 0) {
        zfile_fclose(fd);
        t64_free(image);
        return nullptr;
    }
    image->name = stralloc(file_name);
    return image;
}

int t64_close(t64_image *image)
{
    if (!image)
        return -1;
    int result = image->fd ? zfile_fclose(image->fd) : 0;
    t64_free(image);
    return result;
}

int t64_next_file(t64_image *image, int wrap)
{
    int found = t64_find_from(image, image->current_file + 1);
    // With three entries and the last one selected, the first search starts at 3 and finds
    // nothing, so this one starts at 0. It may select the same entry again.
    if (found < 0 && wrap)
        found = t64_find_from(image, 0);
    // A failed search leaves nothing selected, so the next call starts from the first entry again.
    image->current_file = found;
    image->bytes_read = 0;
    return found;
}

const t64_file_record *t64_current_entry(t64_image *image)
{
    if (image->current_file < 0) {
        log_err(LOG_NONE, "T64: Negative file number.");
        return nullptr;
    }
    // Points into the image's directory, so it is valid only until t64_close.
    return &image->directory[image->current_file];
}

uint16_t t64_file_length(const t64_file_record *record)
{
    // $0801 to $0A00 gives 511 bytes; an end of $0000 stands for 65536 and gives 63487.
    return static_cast<uint16_t>(record->end_address - record->start_address);
}

int t64_read(t64_image *image, uint8_t *buffer, int n)
{
    if (!image->fd || image->current_file < 0)
        return -1;
    if (n <= 0)
        return 0;
    const t64_file_record &r = image->directory[image->current_file];
    uint32_t length = t64_file_length(&r);
    // An entry of length 0 answers -1 on its first read. The test also keeps the subtraction below
    // from wrapping.
    if (image->bytes_read >= length)
        return -1;
    uint32_t rest = length - image->bytes_read;
    // With 511 bytes and n = 256, the calls give 256, then 255, then -1.
    size_t wanted = static_cast<uint32_t>(n) < rest ? static_cast<size_t>(n) : rest;
    long position = static_cast<long>(r.contents) + static_cast<long>(image->bytes_read);
    // Seeks on each call, so a read does not depend on where the stream was left.
    if (fseek(image->fd, position, SEEK_SET) != 0)
        return -1;
    size_t got = fread(buffer, 1, wanted, image->fd);
    // Counts what really arrived, so an archive that ends early gives fewer bytes than wanted.
    image->bytes_read += static_cast<uint32_t>(got);
    return static_cast<int>(got);
}
