/* TAP tape images: see tap.h. */
#include "peripherals/tap.h"

#include <cstdlib>
#include <cstring>

#include "core/misc.h"
#include "core/zfile.h"

namespace {

const char *const tap_signatures[] = {"C64-TAPE-RAW", "C16-TAPE-RAW"};
constexpr size_t TAP_SIGNATURE_LENGTH = 12;

// Used after a failed open as well, when the name is still null.
void tap_free(tap_image *image)
{
    free(image->name);
    free(image);
}

} // namespace

int tap_read_header(FILE *fd, int *version, int *system)
{
    uint8_t header[TAP_HEADER_SIZE];
    // Rewinds first, so it works from any position, but it leaves the stream behind the header.
    if (!fd || fseek(fd, 0, SEEK_SET) != 0 || fread(header, 1, sizeof header, fd) != sizeof header)
        return -1;
    bool known = false;
    for (const char *signature : tap_signatures)
        known = known || memcmp(header, signature, TAP_SIGNATURE_LENGTH) == 0;
    if (!known)
        return -1;
    // Either result pointer may be null when the caller does not want that value.
    if (version)
        *version = header[12];
    if (system)
        *system = header[13];
    return 0;
}

tap_image *tap_open(const char *file_name)
{
    if (!file_name)
        return nullptr;
    int read_only = 0;
    // Writing is tried first because tap_close may have to update the length in the header.
    FILE *fd = zfile_fopen(file_name, "r+b");
    if (!fd) {
        fd = zfile_fopen(file_name, "rb");
        read_only = 1;
    }
    if (!fd)
        return nullptr;

    tap_image *image = static_cast<tap_image *>(xcalloc(1, sizeof(tap_image)));
    image->fd = fd;
    image->read_only = read_only;
    image->data_offset = TAP_HEADER_SIZE;
    long length = misc_file_length(fd);
    // The size comes from the real file length, not from the header. A file shorter than the
    // header gives a negative size and is refused below.
    image->size = length - TAP_HEADER_SIZE;
    // The seek comes last because reading the header moves the stream; a new image thus starts at
    // its first data byte.
    if (tap_read_header(fd, &image->version, &image->system) < 0 || image->size <= 2 ||
        fseek(fd, image->data_offset, SEEK_SET) != 0) {
        zfile_fclose(fd);
        tap_free(image);
        return nullptr;
    }
    image->name = stralloc(file_name);
    return image;
}

int tap_close(tap_image *image)
{
    if (!image)
        return -1;
    int result = 0;
    if (image->fd) {
        // The length field at offset 16 is rewritten only for a changed image.
        if (image->modified) {
            uint8_t length[4];
            misc_put_le32(length, static_cast<uint32_t>(image->size));
            if (fseek(image->fd, 16, SEEK_SET) != 0 || fwrite(length, 1, sizeof length, image->fd) != sizeof length)
                result = -1;
        }
        // Closes even after a failed write, and a failure to close also makes the result -1. The
        // record is freed either way.
        if (zfile_fclose(image->fd) != 0)
            result = -1;
    }
    tap_free(image);
    return result;
}
