/* The VIC-II's eight sprites: their X positions as the raster uses them,
 * the sprite drawer the raster calls for every drawn line, sprite priority
 * and the collision bits behind $D01E and $D01F.
 *
 * The sprite records and the shared sprite state are the raster's
 * (raster_sprite, raster_sprite_state); the chip's fetch code fills them.
 * A sprite's data word holds its three bytes of the line as (b0 << 16) |
 * (b1 << 8) | b2, bit 23 the leftmost pixel.  A sprite's x is its raster
 * pixel (X register + 8, wrapped to the left edge past the end of the line;
 * 512: not on this line).
 *
 * The drawer finds each line's collisions in the sprite state's
 * line_ss_collisions and line_sb_collisions and ORs them into the chip's
 * ss_collisions and sb_collisions; the draw alarm raises the collision
 * interrupts from them after the line. */
#ifndef MERO_VIDEO_VICII_VICII_SPRITES_H
#define MERO_VIDEO_VICII_VICII_SPRITES_H

#include <cstdint>

#include "video/vicii/viciitypes.h"

/* Builds the sprite tables and installs the drawer.  Call after the raster
 * is set up. */
void vicii_sprites_init(void);
/* Makes vicii_draw_sprites the raster's sprite drawer. */
void vicii_install_sprite_drawer(void);
/* New 9-bit X of sprite n ($D000-$D00F with $D010) stored at beam position
 * raster_x (cycle x 8 - 104; -65535 from the snapshot reader): the sprite
 * moves, hides or stays for the rest of the line as the beam dictates, and
 * takes the new position from the next line on (at once while the frame is
 * skipped). */
void vicii_sprite_set_x(int n, int x9, int raster_x);
/* The drawer: paints the sprites of the line being drawn into line (screen
 * pixel 0) with the line's foreground mask (see vicii_draw.h) and collects
 * the collisions. */
void vicii_draw_sprites(uint8_t *line_ptr, uint8_t *foreground_mask);

#endif
