/* Renderers: conversion of a rectangle of the 8-bit indexed frame buffer into
 * host pixels at 8, 16, 24 or 32 bits per pixel, plain, doubled or through
 * the PAL colour filters.  The surface keeps one render_settings record and
 * calls render_rect for every changed rectangle. */
#ifndef MERO_VIDEO_RENDER_H
#define MERO_VIDEO_RENDER_H

#include <cstdint>

/* Render modes of a surface. */
enum {
    RENDER_MODE_NONE = 0, /* after clearing: nothing is drawn */
    RENDER_MODE_1X1 = 1,
    RENDER_MODE_2X2 = 2,
    RENDER_MODE_1X1_PLAIN = 3,
    RENDER_MODE_1X2 = 4,
    RENDER_MODE_2X2_PLAIN = 5
};

struct render_settings {
    int render_mode;
    int double_size_x;
    int double_size_y;
    int double_scan;
    /* Host pixel value of each frame-buffer value, replicated: at depth 8
     * the byte fills the low 16 bits, at depth 16 the value fills both
     * halves, at depth 24 the low 24 bits, at depth 32 the value as is. */
    uint32_t colors[256];
    /* Frame-buffer rows for clipping (render_set_source_height). */
    int source_height;
};

/* Render mode 0, double scan 0, all colours 0; the double-size fields stay. */
void render_clear_settings(render_settings *settings);

/* Stores colors[index] replicated for the host depth. */
void render_set_host_color(render_settings *settings, int index, uint32_t host_value, int depth);

/* Number of rows of the frame buffer that the surface renders from.  The
 * raster sets it whenever it (re)allocates its frame buffer; render_rect
 * clips every rectangle to it, and to the source pitch horizontally, so that
 * no renderer reads outside the buffer.  The neighbours that the PAL
 * renderers read (the row above, the columns left and right) are taken from
 * inside the buffer.  0 (the state of a zeroed record) means unknown: rows
 * are then not clipped. */
void render_set_source_height(render_settings *settings, int height);

/* The dispatcher.  w and h are host pixels; source x and y are host
 * coordinates (emulated coordinates times the pixel size) into the frame
 * buffer that starts at frame_buffer.  Picks the renderer by render mode,
 * depth and the PAL settings; any other mode or depth draws nothing. */
void render_rect(const render_settings *settings, const uint8_t *frame_buffer, uint8_t *bitmap, int w, int h,
                 int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                 int depth);

/* The value of "PALEmulation". */
int render_pal_active(void);

struct surface;
/* Refreshes everything of the raster bound to the surface (nothing when no
 * raster is). */
void raster_refresh_surface(surface *s);

/* Signature shared by every renderer.  colors: the settings' host colours;
 * src: frame buffer; trg: bitmap base; w, h in host pixels; xs, ys source and
 * xt, yt target host coordinates; pitchs, pitcht bytes per row.  The
 * doubling renderers also take the effective double-scan flag. */
typedef void (*render_fn)(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w,
                          unsigned int h, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                          unsigned int pitchs, unsigned int pitcht);
typedef void (*render_scan_fn)(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w,
                               unsigned int h, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                               unsigned int pitchs, unsigned int pitcht, int doublescan);

#define MERO_RENDER_DECL(name) \
    void name(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h, \
              unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs, \
              unsigned int pitcht)
#define MERO_RENDER_SCAN_DECL(name) \
    void name(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h, \
              unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs, \
              unsigned int pitcht, int doublescan)

MERO_RENDER_DECL(render_1x1_8);
MERO_RENDER_DECL(render_1x1_16);
MERO_RENDER_DECL(render_1x1_24);
MERO_RENDER_DECL(render_1x1_32);
MERO_RENDER_SCAN_DECL(render_2x2_8);
MERO_RENDER_SCAN_DECL(render_2x2_16);
MERO_RENDER_SCAN_DECL(render_2x2_24);
MERO_RENDER_SCAN_DECL(render_2x2_32);
MERO_RENDER_SCAN_DECL(render_1x2_8);
MERO_RENDER_SCAN_DECL(render_1x2_16);
MERO_RENDER_SCAN_DECL(render_1x2_24);
MERO_RENDER_SCAN_DECL(render_1x2_32);
MERO_RENDER_DECL(render_pal_1x1_8);
MERO_RENDER_DECL(render_pal_1x1_16);
MERO_RENDER_DECL(render_pal_1x1_24);
MERO_RENDER_DECL(render_pal_1x1_32);
MERO_RENDER_SCAN_DECL(render_pal_2x2_8);
MERO_RENDER_SCAN_DECL(render_pal_2x2_16);
MERO_RENDER_SCAN_DECL(render_pal_2x2_24);
MERO_RENDER_SCAN_DECL(render_pal_2x2_32);
MERO_RENDER_DECL(render_palexact_1x1_16);
MERO_RENDER_DECL(render_palexact_1x1_32);
MERO_RENDER_DECL(render_palsmooth_1x1_16);
MERO_RENDER_DECL(render_palsmooth_1x1_32);
MERO_RENDER_SCAN_DECL(render_palexact_2x2_16);
MERO_RENDER_SCAN_DECL(render_palexact_2x2_32);
MERO_RENDER_SCAN_DECL(render_palsmooth_2x2_16);
MERO_RENDER_SCAN_DECL(render_palsmooth_2x2_32);

#endif
