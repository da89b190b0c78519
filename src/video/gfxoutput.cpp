/* Graphics-output drivers, the BMP writer and the screenshot line fetch. */
#include "video/gfxoutput.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "video/palette.h"

// Keeps a list of picture output drivers, implements the BMP driver and turns a filled screenshot
// record into an image file. screenshot_save_filled checks the geometry, builds a reverse colour
// map and calls the driver's save; bmp_save then opens the file, pulls one line at a time through
// the record's line_fetch callback, packs it and writes it. Between open and close the BMP state
// hangs on the record's driver_data. The driver list and its cursor are shared by the whole file,
// and picture_output_setup has to run before a driver is looked up.
static log_channel gfxoutput_log = LOG_NONE;
static log_channel screenshot_log = LOG_NONE;

/* ------------------------------------------------------------------------ */
/* Driver registry */

static std::vector<const picture_output_driver *> gfxoutput_drivers;
// One cursor serves both picture_output_first and picture_output_next, so two walks through the
// list cannot be nested.
static size_t gfxoutput_cursor = 0;

// Starts from an empty list on each call: drivers added earlier are dropped and BMP alone is put
// back, so others must be added afterwards.
int picture_output_setup(void)
{
    gfxoutput_log = log_channel_open("Graphics Output");
    gfxoutput_drivers.clear();
    gfxoutput_cursor = 0;
    bmp_register();
    return 0;
}

// Keeps the pointer, not a copy, so the driver record must outlive its use through the list.
// Duplicates are accepted.
int picture_output_add(const picture_output_driver *driver)
{
    if (driver == nullptr)
        return -1;
    gfxoutput_drivers.push_back(driver);
    return 0;
}

const picture_output_driver *picture_output_find(const char *name)
{
    if (name != nullptr) {
        for (const picture_output_driver *driver : gfxoutput_drivers) {
            if (strcmp(driver->name, name) == 0)
                return driver;
        }
    }
    // A null name ends here like an unknown one; %s must not receive a null pointer, hence the
    // empty string.
    log_err(gfxoutput_log, "Requested graphics output driver %s not found.", name != nullptr ? name : "");
    return nullptr;
}

int picture_output_count(void)
{
    return static_cast<int>(gfxoutput_drivers.size());
}

const picture_output_driver *picture_output_first(void)
{
    gfxoutput_cursor = 0;
    return picture_output_next();
}

const picture_output_driver *picture_output_next(void)
{
    if (gfxoutput_cursor >= gfxoutput_drivers.size())
        return nullptr;
    return gfxoutput_drivers[gfxoutput_cursor++];
}

/* ------------------------------------------------------------------------ */
/* BMP */

struct bmp_data {
    FILE *file;
    char *file_name;
    uint8_t *line;       /* width palette indices */
    uint8_t *packed;     /* one file row, padded to a multiple of 4 bytes */
    unsigned int row_bytes;
    int current_line;
    int bits_per_pixel;  /* 4 or 8 */
};

// Stores the low byte first whatever the host byte order: 0x0128 becomes 28 01. Bits above the low
// 16 are dropped.
static void bmp_put_le16(uint8_t *bytes, unsigned int value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Releases everything but the stream, which the caller closes first. Clearing driver_data makes a
// second call return at once and lets bmp_write_line and bmp_close reject the record.
static void bmp_free_data(screenshot *s)
{
    bmp_data *data = static_cast<bmp_data *>(s->driver_data);
    if (data == nullptr)
        return;
    free(data->line);
    free(data->packed);
    free(data->file_name);
    free(data);
    s->driver_data = nullptr;
}

// Writes the bytes as one item, so a short write counts as a failure. An empty block is handled
// first because fwrite returns 0 for it, which would look like an error; this happens with an
// empty palette or a picture of width 0.
static int bmp_write(bmp_data *data, const void *bytes, size_t count)
{
    if (count == 0)
        return 0;
    return fwrite(bytes, count, 1, data->file) == 1 ? 0 : -1;
}

// Creates the file and writes headers and palette, leaving the stream at the first pixel row. A
// failure after driver_data has been set closes the file and clears the pointer again.
static int bmp_open(screenshot *s, const char *file_name)
{
    if (s == nullptr || s->palette == nullptr || file_name == nullptr || s->width < 0 || s->height < 0)
        return -1;
    unsigned int colors = s->palette->count;
    if (colors > 256) {
        log_err(LOG_PLAIN, "Max 256 colors supported.");
        return -1;
    }

    bmp_data *data = static_cast<bmp_data *>(xcalloc(1, sizeof(bmp_data)));
    data->bits_per_pixel = colors <= 16 ? 4 : 8;
    // Example of the row size computed below: 5 pixels of 4 bits are 20 bits, (20 + 31) / 32 gives
    // 1, and times 4 makes a row of 4 bytes.
    unsigned int width = static_cast<unsigned int>(s->width);
    unsigned int height = static_cast<unsigned int>(s->height);
    /* Every row of a bitmap file fills a multiple of 4 bytes. */
    data->row_bytes = (width * static_cast<unsigned int>(data->bits_per_pixel) + 31) / 32 * 4;
    data->file_name = misc_with_extension(file_name, "bmp");
    data->file = fopen(data->file_name, "wb");
    if (data->file == nullptr) {
        free(data->file_name);
        free(data);
        return -1;
    }
    s->driver_data = data;

    // Pixel data starts after 14 + 40 header bytes and 4 bytes per colour: 54 + 64 = 118 with 16
    // colours.
    uint32_t offset = 54 + 4 * colors;
    uint8_t file_header[14] = {'B', 'M'};
    misc_put_le32(file_header + 2, data->row_bytes * height + offset);
    misc_put_le32(file_header + 6, 0);
    misc_put_le32(file_header + 10, offset);

    uint8_t info_header[40] = {0};
    misc_put_le32(info_header + 0, 40);
    misc_put_le32(info_header + 4, width);
    misc_put_le32(info_header + 8, height);
    bmp_put_le16(info_header + 12, 1);
    bmp_put_le16(info_header + 14, static_cast<unsigned int>(data->bits_per_pixel));
    misc_put_le32(info_header + 16, 0);
    misc_put_le32(info_header + 20, 0);
    misc_put_le32(info_header + 24, 4000);
    misc_put_le32(info_header + 28, 4000);
    misc_put_le32(info_header + 32, colors);
    misc_put_le32(info_header + 36, colors);

    std::vector<uint8_t> colormap(4 * static_cast<size_t>(colors));
    for (unsigned int i = 0; i < colors; i++) {
        colormap[4 * i + 0] = s->palette->entries[i].blue;
        colormap[4 * i + 1] = s->palette->entries[i].green;
        colormap[4 * i + 2] = s->palette->entries[i].red;
        colormap[4 * i + 3] = 0;
    }

    if (bmp_write(data, file_header, sizeof file_header) < 0 || bmp_write(data, info_header, sizeof info_header) < 0 ||
        bmp_write(data, colormap.data(), colormap.size()) < 0) {
        fclose(data->file);
        data->file = nullptr;
        bmp_free_data(s);
        return -1;
    }

    // On the failure path above, line and packed are still null from xcalloc, which free accepts.
    data->line = static_cast<uint8_t *>(xcalloc(width > 0 ? width : 1, 1));
    data->packed = static_cast<uint8_t *>(xcalloc(data->row_bytes > 0 ? data->row_bytes : 1, 1));
    data->current_line = 0;
    return 0;
}

// Fetches and writes the line numbered current_line. It does not move the number on; the loop in
// bmp_save does.
static int bmp_write_line(screenshot *s)
{
    if (s == nullptr || s->driver_data == nullptr || s->line_fetch == nullptr)
        return -1;
    bmp_data *data = static_cast<bmp_data *>(s->driver_data);
    unsigned int width = static_cast<unsigned int>(s->width);

    s->line_fetch(s, data->line, data->current_line, SCREENSHOT_MODE_INDEX);

    /* The padding bytes of the packed row stay zero. */
    if (data->bits_per_pixel == 4) {
        // The left pixel takes the high nibble: indices 3 and 10 give 0x3A. Testing x + 1 < width
        // stops before an unpaired last pixel and also holds for width 0, where an unsigned width
        // - 1 would wrap.
        for (unsigned int x = 0; x + 1 < width; x += 2)
            data->packed[x / 2] = static_cast<uint8_t>((data->line[x] << 4) | (data->line[x + 1] & 0x0f));
        /* An odd last pixel goes into the high nibble of its own byte. */
        if (width & 1)
            data->packed[width / 2] = static_cast<uint8_t>(data->line[width - 1] << 4);
    } else {
        memcpy(data->packed, data->line, width);
    }
    return bmp_write(data, data->packed, data->row_bytes);
}

static int bmp_close(screenshot *s)
{
    if (s == nullptr || s->driver_data == nullptr)
        return -1;
    bmp_data *data = static_cast<bmp_data *>(s->driver_data);
    /* Data still buffered is written here: a failing close is a failed
     * save. */
    int result = fclose(data->file) == 0 ? 0 : -1;
    data->file = nullptr;
    bmp_free_data(s);
    return result;
}

// Rows go out from last to first because a bitmap with a positive height stores its bottom row
// first. When a line fails, the file is still closed and the state freed, but the result is -1
// whatever the close returns.
static int bmp_save(screenshot *s, const char *file_name)
{
    if (bmp_open(s, file_name) < 0)
        return -1;
    bmp_data *data = static_cast<bmp_data *>(s->driver_data);
    for (data->current_line = s->height - 1; data->current_line >= 0; data->current_line--) {
        if (bmp_write_line(s) < 0) {
            bmp_close(s);
            return -1;
        }
    }
    return bmp_close(s);
}

static const picture_output_driver bmp_driver = {
    "BMP", "bmp", bmp_open, bmp_close, bmp_write_line, bmp_save,
};

int bmp_register(void)
{
    return picture_output_add(&bmp_driver);
}

/* ------------------------------------------------------------------------ */
/* Screenshots */

void screenshot_open_log(void)
{
    screenshot_log = log_channel_open("Screenshot");
}

// The buffer needs width bytes in index mode and 4 * width in RGB mode. A bad line or mode is
// logged and leaves the buffer as it was, since the callback has no result to return.
void screenshot_fetch_line(screenshot *s, uint8_t *buffer, int line, int mode)
{
    if (line < 0 || line >= s->height) {
        log_err(screenshot_log, "Invalild line `%i' request.", line);
        return;
    }
    const uint8_t *row = s->frame_buffer + static_cast<size_t>(line + s->y_offset) * s->y_size * s->pitch;
    switch (mode) {
    case SCREENSHOT_MODE_INDEX:
        for (int x = 0; x < s->width; x++)
            buffer[x] = s->color_map[row[x * s->x_size + s->x_offset]];
        break;
    case SCREENSHOT_MODE_RGB:
        for (int x = 0; x < s->width; x++) {
            unsigned int index = s->color_map[row[x * s->x_size + s->x_offset]];
            uint8_t *out = buffer + 4 * x;
            if (index < s->palette->count) {
                const palette_entry &entry = s->palette->entries[index];
                out[0] = entry.red;
                out[1] = entry.green;
                out[2] = entry.blue;
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = 0;
        }
        break;
    default:
        log_err(screenshot_log, "Invalid mode %i.", mode);
        break;
    }
}

/* Whether every pixel that the line fetch will read lies inside the frame
 * buffer of screen_height rows of pitch bytes. */
static bool screenshot_geometry_valid(const screenshot *s)
{
    if (s->frame_buffer == nullptr || s->palette == nullptr || s->pixel_table == nullptr || s->pitch <= 0 ||
        s->x_size < 1 || s->y_size < 1 || s->x_offset < 0 || s->screen_width < 0 || s->screen_height <= 0 ||
        s->first_displayed_line < 0 || s->last_displayed_line < s->first_displayed_line)
        return false;
    // Has to round the width as screenshot_save_filled does. With x_offset 8, width 384 and x_size
    // 1 the last byte read is 8 + 383 = 391, so a pitch of 392 passes and 391 is refused.
    long width = s->screen_width & ~3;
    long height = static_cast<long>(s->last_displayed_line) - s->first_displayed_line + 1;
    if (width > 0 && s->x_offset + (width - 1) * s->x_size >= s->pitch)
        return false;
    if ((s->first_displayed_line + height - 1) * s->y_size >= s->screen_height)
        return false;
    return true;
}

int screenshot_save_filled(const picture_output_driver *driver, const char *file_name, screenshot *s)
{
    if (driver == nullptr || s == nullptr)
        return -1;
    if (!screenshot_geometry_valid(s)) {
        log_err(screenshot_log, "Retrieving screen geometry failed.");
        return -1;
    }
    s->width = s->screen_width & ~3;
    s->y_offset = s->first_displayed_line;
    s->height = s->last_displayed_line - s->first_displayed_line + 1;

    // Inverts pixel_table: if pixel_table[5] is 0x21, color_map[0x21] becomes 5. Frame-buffer
    // values that belong to no palette entry stay 0 and come out as colour 0; when two entries
    // share a value, the higher index wins.
    s->color_map = static_cast<uint8_t *>(xcalloc(256, 1));
    unsigned int colors = s->palette->count < 256 ? s->palette->count : 256;
    for (unsigned int i = 0; i < colors; i++)
        s->color_map[s->pixel_table[i]] = static_cast<uint8_t>(i);

    s->line_fetch = screenshot_fetch_line;
    int result = driver->save(s, file_name);
    if (result < 0)
        log_err(screenshot_log, "Saving failed...");
    // The map exists only while the driver saves, so the line callback must not be used on this
    // record afterwards.
    free(s->color_map);
    s->color_map = nullptr;
    return result < 0 ? -1 : 0;
}
