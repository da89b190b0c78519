/* The VIC-II's drawing modes: the nine entries of the raster's mode table.
 *
 * Modes 0-7 are the combinations of ECM (4), BMM (2) and MCM (1): standard
 * text, multicolour text, hires bitmap, multicolour bitmap, extended-colour
 * text and the three invalid modes 5-7, which draw black.  Mode 8 is the
 * idle mode, used while the raster's idle_state is set; it draws the idle
 * byte according to the raster's video_mode.
 *
 * Every mode draws the 40 columns of 8 pixels from screen pixel
 * VICII_BORDER_WIDTH + xscroll of the raster's current line, in palette
 * indices 0-15, and writes one foreground-mask byte per column (bit set =
 * foreground pixel, bit 7 the leftmost) at index VICII_GFX_MASK_OFFSET + i
 * of the mask buffer; the bytes around them stay zero.  The sprite drawer
 * reads the mask for priorities and sprite-background collisions.
 *
 * The modes read the chip's row data (vbuf, cbuf), its memory pointers
 * (chargen_ptr: 2 KB of character data, bitmap_ptr: 8 KB of bitmap),
 * vcbase, ext_bg_color and idle_byte, and the raster's row_counter,
 * background_color, xscroll_color, idle_color, xscroll and video_mode.
 *
 * Line-cache entries keep each mode's inputs: the per-column arrays in
 * mode_data_1 .. mode_data_3, the whole-line keys in mode_data_4 and the
 * character pointer in mode_key. */
#ifndef MERO_VIDEO_VICII_VICII_DRAW_H
#define MERO_VIDEO_VICII_VICII_DRAW_H

#include "video/vicii/viciitypes.h"

/* Index of column 0's byte in a foreground mask: one spare byte, then the
 * 48 pixels a sprite can reach left of the screen and the left border. */
constexpr int VICII_GFX_MASK_OFFSET = 1 + (VICII_BORDER_WIDTH + 48) / 8;

/* Builds the drawing tables and makes vicii_build_draw_tables the raster's
 * table-refresh callback.  Call after the raster is set up. */
void vicii_draw_init(void);
/* Fills the raster's mode table with the nine modes. */
void vicii_draw_modes_register(void);
/* (Re)builds the drawing tables. */
void vicii_build_draw_tables(void);

#endif
