/* The status bar: a strip of 320 x 12 pixels at the top of the screen,
 * centred horizontally, showing speed, tape and drive states.
 *
 * The bar and an empty strip live in 8-bit memory bitmaps; the fields are
 * drawn into the bar bitmap by the user interface, which then calls
 * statusbar_update to copy it to every target surface. */
#ifndef MERO_DOS_STATUSBAR_H
#define MERO_DOS_STATUSBAR_H

#include <cstdint>

struct surface;

enum { STATUSBAR_WIDTH = 320, STATUSBAR_HEIGHT = 12, STATUSBAR_COLORS = 8 };

/* One palette entry: VGA 6-bit components. */
struct statusbar_rgb {
    uint8_t r, g, b;
};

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

void statusbar_append_colors(int first_index, statusbar_rgb *colors);
int statusbar_color(int n);

#endif
