/* The video surface: where a raster's frame buffer becomes host pixels.
 *
 * A surface owns a render bitmap at the size and depth of the selected VGA
 * mode ("VGAMode", an index into a table of 16 modes), into which the
 * renderers convert the changed rectangles of the raster's 8-bit frame
 * buffer.  With a window (the program outside console mode) each rectangle
 * is then shown in the Allegro window: blitted straight to it, or with
 * "TripleBuffering" through a back buffer that is blitted once per frame.
 *
 * Headless callers (tests, the headless machine) choose a memory mode with
 * surface_set_memory_mode: the surface then only renders into its bitmap,
 * which stays readable through the bitmap member and surface_get_pixel, and
 * the library is never started. */
#ifndef MERO_DOS_SURFACE_H
#define MERO_DOS_SURFACE_H

#include <cstdint>

#include "video/render.h"

struct surface;
struct palette;
struct BITMAP;

enum { SURFACE_VGA_MODES = 16, SURFACE_MAX_SURFACES = 2 };

/* A row of the VGA mode table. */
struct vga_mode {
    int width, height, depth;
    const char *name;
};
extern const vga_mode vga_modes[SURFACE_VGA_MODES];

/* A hardware palette colour in Allegro's RGB layout: VGA 6-bit components
 * 0-63 and a filler byte. */
struct surface_rgb {
    uint8_t r, g, b, filler;
};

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
    unsigned int width, height;  /* host pixels, from the mode table */
    int depth;                   /* bits per host pixel: 8, 15, 16, 24 or 32 */
    unsigned int bytes_per_line; /* of the render bitmap */
    render_settings render;
    surface_rgb colors[256]; /* what goes into the hardware palette */
    surface_exposure_handler exposure_handler;
    int triple_buffering;     /* 1 while the mode runs with a back buffer */
    BITMAP *pages[2];         /* the back buffer (pages[0] only); null without */
    BITMAP *render_bitmap;    /* the window's render bitmap; null for a memory surface */
    int page_index;           /* the page the next refresh draws into */
    const struct palette *current_palette;

    uint8_t *bitmap;      /* the render bitmap's pixels: height x bytes_per_line */
    uint8_t *pixel_table; /* the owner's table, 256 entries */
    int page_flipping;    /* 0: the render bitmap keeps every frame's pixels */
    frame_buffer_ops *fb_ops;
    int overscan_color;
    int refresh_count;
    surface_refresh_record last_refresh;
};

/* Opens the "Video" channel and prepares the module.  The library itself
 * starts, and the window opens, at the first surface. */
int surface_setup(void);
/* "VGAMode" and "TripleBuffering"; their options. */
int surface_add_resources(void);
int surface_add_options(void);

/* Headless: the mode every surface takes at creation and at surface_resize
 * or surface_apply_vga_mode instead of the VGA mode: width and height in
 * host pixels, depth 8, 15, 16, 24 or 32.  0, or -1 for a size or depth
 * that cannot be used.  No window is opened afterwards. */
int surface_set_memory_mode(unsigned int width, unsigned int height, int depth);

/* None, with "Too many colors requested." on the "Video" channel, when the
 * palette has more than 256 entries.  The mode's size is written back
 * through width and height (the requested size is not used).  When the
 * window refuses the selected mode, mode 0 is tried; when that fails too
 * the program ends. */
surface *surface_create(const char *title, unsigned int *width, unsigned int *height, int mapped,
                        surface_exposure_handler exposure_handler, const struct palette *p, uint8_t *pixel_table);
void surface_refresh(surface *s, const uint8_t *frame_buffer, int pitch, int source_x, int source_y, int target_x,
                     int target_y, int width, int height);
int surface_set_palette(surface *s, const struct palette *p, uint8_t *pixel_table);
void surface_resize(surface *s, unsigned int width, unsigned int height);
void surface_apply_vga_mode(void);
void surface_set_overscan(surface *s, int color);
void surface_destroy(surface *s);

/* The menus' text screen and back: the window goes to the text screen and
 * the keyboard to the text user interface; on leaving, every surface is
 * switched into the selected mode again (mode 0, with a message box, when
 * that fails), recoloured and repainted. */
void surface_enter_text_mode(void);
void surface_leave_text_mode(void);
/* 1 while a graphics mode is set (the status bar may draw), else 0. */
int surface_in_graphics(void);

/* The host pixel value at (x, y) of the bitmap; 0 outside it. */
uint32_t surface_get_pixel(const surface *s, unsigned int x, unsigned int y);

/* For the status bar: writes count hardware-palette indexes as one row at
 * (x, y) of the render bitmap, clipped to it; deeper modes take the
 * colours of the hardware palette.  Then surface_show_rect shows a
 * rectangle of the render bitmap in the window (nothing for a memory
 * surface or outside graphics mode). */
void surface_put_palette_row(surface *s, int x, int y, const uint8_t *indexes, int count);
void surface_show_rect(surface *s, int x, int y, int width, int height);
/* Loads one entry of the hardware palette (6-bit components). */
void surface_set_hardware_color(int index, const surface_rgb *color);

#endif
