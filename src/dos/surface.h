/* The video surface: where a raster's frame buffer becomes host pixels.
 *
 * SEAM: a memory surface that stands in for the front end's graphics-library
 * surface until that exists.  Its host bitmap lives in memory at the size and
 * depth of the selected mode (surface_set_memory_mode; 320 x 200 at 8 bits by
 * default), its pixel table is the identity, it never flips pages and it has
 * no frame-buffer allocator.  The bitmap and the record of the last refresh
 * are plain members, so that tests can read what reached the "screen". */
#ifndef MERO_DOS_SURFACE_H
#define MERO_DOS_SURFACE_H

#include <cstdint>

#include "video/render.h"

struct surface;
struct palette;

/* Optional frame-buffer allocator of a surface.  alloc: non-zero or negative
 * is a failure. */
struct frame_buffer_ops {
    int (*alloc)(surface *s, uint8_t **buffer, unsigned int width, unsigned int height, unsigned int *pitch);
    void (*free)(surface *s, uint8_t *buffer);
    void (*clear)(surface *s, uint8_t *buffer, uint8_t value, unsigned int width, unsigned int height,
                  unsigned int pitch);
};

typedef void (*surface_exposure_handler)(unsigned int width, unsigned int height);

/* The arguments of one surface_refresh call, as handed over. */
struct surface_refresh_record {
    const uint8_t *frame_buffer;
    int pitch;
    int source_x, source_y;
    int target_x, target_y;
    int width, height;
};

struct surface {
    unsigned int width, height;  /* host pixels */
    int depth;                   /* bits per host pixel: 8, 15, 16, 24 or 32 */
    unsigned int bytes_per_line; /* of the bitmap */
    uint8_t *bitmap;             /* height x bytes_per_line */
    render_settings render;
    int page_flipping; /* never set here: there is only one page */
    frame_buffer_ops *fb_ops;
    const struct palette *current_palette;
    uint8_t *pixel_table; /* the owner's table, 256 entries */
    surface_exposure_handler exposure_handler;
    int overscan_color;
    int refresh_count;
    surface_refresh_record last_refresh;
};

int surface_setup(void);
int surface_add_resources(void);
int surface_add_options(void);

/* The mode every surface takes at creation and at surface_resize or
 * surface_apply_vga_mode: width and height in host pixels, depth 8, 15, 16,
 * 24 or 32.  0, or -1 for a size or depth that cannot be used. */
int surface_set_memory_mode(unsigned int width, unsigned int height, int depth);

/* None, with "Too many colors requested." on the "Video" channel, when the
 * palette has more than 256 entries.  The mode's size is written back
 * through width and height (the requested size is not used). */
surface *surface_create(const char *title, unsigned int *width, unsigned int *height, int mapped,
                        surface_exposure_handler exposure_handler, const struct palette *p, uint8_t *pixel_table);
void surface_refresh(surface *s, const uint8_t *frame_buffer, int pitch, int source_x, int source_y, int target_x,
                     int target_y, int width, int height);
int surface_set_palette(surface *s, const struct palette *p, uint8_t *pixel_table);
void surface_resize(surface *s, unsigned int width, unsigned int height);
void surface_apply_vga_mode(void);
void surface_set_overscan(surface *s, int color);
void surface_destroy(surface *s);

/* The host pixel value at (x, y) of the bitmap; 0 outside it. */
uint32_t surface_get_pixel(const surface *s, unsigned int x, unsigned int y);

#endif
