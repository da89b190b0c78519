/* Graphics-output drivers and screenshots.
 *
 * A graphics-output driver writes one image file format.  It takes a
 * screenshot record that describes the picture and fetches the picture's
 * lines through the record's line callback.  The one driver is "BMP"
 * (uncompressed Windows bitmaps of 4 or 8 bits per pixel); the screenshot
 * service saves the emulated screen of a surface through a named driver. */
#ifndef MERO_VIDEO_GFXOUTPUT_H
#define MERO_VIDEO_GFXOUTPUT_H

#include <cstdint>

struct palette;
struct surface;
struct screenshot;

/* Modes of the line callback. */
enum {
    SCREENSHOT_MODE_INDEX = 0, /* one palette index per pixel */
    SCREENSHOT_MODE_RGB = 1    /* red, green, blue, 0 per pixel */
};

typedef void (*screenshot_line_fn)(screenshot *s, uint8_t *buffer, int line, int mode);

struct screenshot {
    struct palette *palette;     /* colours of the picture */
    uint8_t *pixel_table;        /* frame-buffer value of each palette index */
    uint8_t *color_map;          /* palette index of each frame-buffer value (256 bytes) */
    uint8_t *frame_buffer;       /* source pixels */
    int pitch;                   /* bytes per frame-buffer row */
    int width;                   /* pixels per saved line */
    int height;                  /* number of saved lines */
    int screen_width;
    int screen_height;
    int first_displayed_line;
    int last_displayed_line;
    int x_offset;                /* frame-buffer column of saved pixel 0 */
    int y_offset;                /* frame-buffer row of saved line 0 */
    int x_size;                  /* frame-buffer pixels per saved pixel */
    int y_size;
    int first_shown_column;
    screenshot_line_fn line_fetch;
    void *driver_data;           /* owned by the driver between open and close */
};

struct picture_output_driver {
    const char *name;
    const char *default_extension;
    int (*open)(screenshot *s, const char *file_name);
    int (*close)(screenshot *s);
    int (*write_line)(screenshot *s);
    int (*save)(screenshot *s, const char *file_name);
};

/* Opens the log channel "Graphics Output", creates the driver list and
 * registers the "BMP" driver.  0. */
int picture_output_setup(void);
int picture_output_add(const picture_output_driver *driver);
/* The first registered driver of exactly that name, or null after an
 * error line. */
const picture_output_driver *picture_output_find(const char *name);
int picture_output_count(void);
const picture_output_driver *picture_output_first(void);
const picture_output_driver *picture_output_next(void);

/* Registers the "BMP" driver. */
int bmp_register(void);

/* Opens the log channel "Screenshot". */
void screenshot_open_log(void);
/* Saves the emulated screen of the surface through the named driver.  0 or
 * -1. */
int screenshot_save(const char *driver_name, const char *file_name, surface *s);
/* Steps of screenshot_save after the record has been filled from the
 * surface: checks that the geometry lies within the frame buffer (else
 * "Retrieving screen geometry failed."), sets the saved size, the colour
 * map and the line callback, and saves through the driver.  0 or -1. */
int screenshot_save_filled(const picture_output_driver *driver, const char *file_name, screenshot *s);
/* The line callback of screenshots taken from a raster. */
void screenshot_fetch_line(screenshot *s, uint8_t *buffer, int line, int mode);

#endif
