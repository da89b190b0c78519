/* The computed C64 palette and the colour settings.
 *
 * The colours of the video chip are described by luminance and by the
 * phase and sign of the colour signal; the palette is computed from them
 * through a Y/U/V to R/G/B conversion with the user's saturation, contrast,
 * brightness and gamma, or loaded from a palette file.  For the PAL
 * emulation the module also keeps the integer tables that the PAL-filter
 * renderers look up. */
#ifndef MERO_VIDEO_COLOR_H
#define MERO_VIDEO_COLOR_H

#include <cstdint>

struct raster;
struct palette;

struct color_def {
    float luminance; /* 0 to 256 */
    float angle;     /* degrees */
    int direction;   /* +1 or -1: sign of the colour signal; 0: grey */
    const char *name;
};

struct color_table {
    int count;
    const color_def *entries;
    float saturation; /* amplitude of the colour signal */
    float phase;      /* degrees added to every angle */
};

/* Integer tables of the PAL-filter renderers.  pal_y/u/v are indexed by the
 * frame-buffer value (only the table's first count entries are non-zero);
 * the gamma and shade tables by signal level + 256 (levels -256 .. 511) and
 * hold host pixel bits of one primary. */
enum { COLOR_PAL_ENTRIES = 128, COLOR_LEVELS = 768 };

struct color_pal_tables {
    int pal_y[COLOR_PAL_ENTRIES];
    int pal_u[COLOR_PAL_ENTRIES];
    int pal_v[COLOR_PAL_ENTRIES];
    uint32_t gamma_red[COLOR_LEVELS];
    uint32_t gamma_green[COLOR_LEVELS];
    uint32_t gamma_blue[COLOR_LEVELS];
    uint32_t shade_red[COLOR_LEVELS];
    uint32_t shade_green[COLOR_LEVELS];
    uint32_t shade_blue[COLOR_LEVELS];
};

/* Kind 1 registers "ExternalPalette" and "PaletteFile"; kinds 2 and 3 also
 * the seven colour resources; then the surface's video resources.  0, or
 * non-zero when any registration failed. */
int color_add_resources(int machine_kind);

void color_set_raster(raster *r);
void color_set_table(const color_table *table);

/* Recomputes the tables and gives the raster its new palette.  0 when there
 * is no table or raster yet; -1 when the palette cannot be made (the raster
 * keeps its previous one); else the raster's result. */
int color_update_palette(void);

/* One entry of each raw primary table: the host pixel value of pure red,
 * green and blue at that intensity (0-255).  Set by the surface at depths
 * above 8 bits, followed by color_update_gamma. */
void color_set_raw_rgb(int intensity, uint32_t red, uint32_t green, uint32_t blue);
void color_update_gamma(void);

/* The palette of the table with the current settings: n entries, or n x n
 * colour pairs with PAL emulation and at most 16 colours.  The caller owns
 * it. */
palette *color_compute_palette(const color_table *table);

const color_pal_tables *color_get_pal_tables(void);

/* Current values of the PAL settings, read by the renderers at every
 * refresh. */
int color_get_pal_emulation(void);
int color_get_external_palette(void);
int color_get_pal_scanline_shade(void);
int color_get_pal_mode(void);

#endif
