/* The status bar: a strip of 320 x 12 pixels at the top of the screen,
 * centred horizontally, showing speed, tape and drive states.
 *
 * The bar and an empty strip live in 8-bit memory bitmaps; the fields are
 * drawn into the bar bitmap by the user interface, which then calls
 * statusbar_update to copy it to every target surface (into its render
 * bitmap, whose top 12 lines the picture leaves alone while the bar is
 * shown, and from there into the window). */
#ifndef MERO_DOS_STATUSBAR_H
#define MERO_DOS_STATUSBAR_H

#include <cstdint>

#include "dos/surface.h"

enum { STATUSBAR_WIDTH = 320, STATUSBAR_HEIGHT = 12, STATUSBAR_COLORS = 8 };

/* One palette entry: VGA 6-bit components (the surface's colour layout). */
typedef surface_rgb statusbar_rgb;

/* 0, or -1 when a bitmap cannot be allocated. */
int statusbar_create(void);
void statusbar_destroy(void);
/* The bar bitmap (STATUSBAR_HEIGHT rows of STATUSBAR_WIDTH bytes), or null
 * while it does not exist. */
uint8_t *statusbar_bitmap(void);

/* "ShowStatusbar" when it is 0 or 1; the automatic flag when it is 2. */
int statusbar_is_shown(void);
void statusbar_update(void);
void statusbar_remove(void);
void statusbar_clear_strip(void);

void statusbar_clear_targets(void);
void statusbar_add_target(surface *target);
void statusbar_set_width(int width);
void statusbar_set_auto(int value);

/* Gives the 8 status colours the palette entries from first_index on (the
 * surface's colours array, and the hardware palette); past entry 255 a
 * colour takes the nearest colour of the 8-bit palette instead. */
void statusbar_append_colors(int first_index, statusbar_rgb *colors);
int statusbar_color(int n);

#endif
