/* The chip-independent raster: one emulated screen drawn line by line into
 * an 8-bit frame buffer of palette indices.
 *
 * The video chip owns one raster and drives it: it sets the layout, keeps
 * the per-line fields below up to date, queues register effects that fall
 * in the middle of a line on the change lists (with the x position or the
 * character column at which they take effect) and calls raster_draw_line at
 * the end of every raster line.  The raster draws each line in spans through
 * the chip's drawing modes and sprite drawer, remembers every line in a line
 * cache so that unchanged lines and columns are not drawn again, collects
 * the rectangle that changed and hands it to the host surface once per
 * frame.
 *
 * While console_mode or psid_mode is set there is no video output: no frame
 * buffer, nothing drawn or refreshed, yet lines are still counted and queued
 * changes still take effect. */
#ifndef MERO_VIDEO_RASTER_H
#define MERO_VIDEO_RASTER_H

#include <cstdint>

struct surface;
struct palette;
struct raster;
struct screenshot;

/* ------------------------------------------------------------------------ */
/* Change lists. */

/* One queued effect: at `position` (pixel x of the screen on the background
 * and border lists, character column on the foreground list, ignored on the
 * next-line list) `value` is stored into `target`. */
struct raster_change {
    int position;
    int kind; /* 0, or 1 for memory pointers; every change is an int store */
    int *target;
    int value;
};

constexpr int RASTER_CHANGE_LIST_SIZE = 512;

struct raster_change_list {
    int count;
    raster_change entries[RASTER_CHANGE_LIST_SIZE];
};

/* Applies every change of the list in order and empties it. */
inline void raster_change_list_apply(raster_change_list *list)
{
    const int count = list->count;
    for (int i = 0; i < count; i++)
        *list->entries[i].target = list->entries[i].value;
    list->count = 0;
}

/* Queues one change.  A full list is never written past its end: its queued
 * changes are applied at once (so they take effect from the start of the
 * line instead of at their positions, and the final values stay right) and
 * the new change becomes the first of the emptied list. */
inline void raster_change_list_add(raster_change_list *list, int position, int kind, int *target, int value)
{
    if (list->count >= RASTER_CHANGE_LIST_SIZE)
        raster_change_list_apply(list);
    raster_change &entry = list->entries[list->count++];
    entry.position = position;
    entry.kind = kind;
    entry.target = target;
    entry.value = value;
}

/* ------------------------------------------------------------------------ */
/* Line cache. */

struct raster_cache_sprite {
    int mc_color_1;
    int mc_color_2;
    int color;
    int data;
    int x_expand;
    int x;
    int visible;
    int in_background;
    int multicolor;
};

constexpr int RASTER_CACHE_SPRITES = 8;

/* What one screen line showed when it was last drawn. */
struct raster_line_cache {
    int line; /* graphics line: raster line - gfx_y - yscroll - 1 */
    int invalid;
    uint8_t mode_data_1[256];
    uint8_t border_color; /* 255: a border line drawn with changes */
    uint8_t mode_data_2[256];
    uint8_t xscroll_color;
    uint8_t idle_color;
    uint8_t mode_data_3[256];
    uint8_t mode_data_4[256];
    uint8_t mode_data_5[256];
    int xscroll;
    int mode;
    int border_only;
    int display_left;
    int display_right;
    int n_sprites;
    int sprite_mask;
    raster_cache_sprite sprites[RASTER_CACHE_SPRITES];
    uint8_t foreground_mask[256];
    uint8_t line_ss_collisions;
    uint8_t line_sb_collisions;
    int mode_key;
    int row_counter;
    int open_right;
    int open_left;
};

/* Sprites, caches and mode data zeroed; the entry is invalid. */
void raster_line_cache_init(raster_line_cache *entry);

/* ------------------------------------------------------------------------ */
/* Drawing modes. */

/* Compares the chip's data of this line with the cache line and copies what
 * differs into it; non-zero when anything must be drawn, with the changed
 * character columns in *first .. *last (all of them when redraw_all). */
typedef int (*raster_cache_fill_fn)(raster_line_cache *cache, int *first, int *last, int redraw_all);
/* Draws the columns first .. last from the cache line. */
typedef void (*raster_paint_cached_fn)(raster_line_cache *cache, int first, int last);
/* Draws the whole graphics part of the line without the cache. */
typedef void (*raster_paint_line_fn)(void);
/* Draws the background of screen pixels first .. last. */
typedef void (*raster_paint_background_fn)(int first, int last);
/* Draws the foreground of character columns first .. last. */
typedef void (*raster_paint_foreground_fn)(int first, int last);

struct raster_mode_ops {
    raster_cache_fill_fn cache_fill;
    raster_paint_cached_fn paint_cached;
    raster_paint_line_fn paint_line;
    raster_paint_background_fn paint_background;
    raster_paint_foreground_fn paint_foreground;
};

struct raster_mode_table {
    int count;
    raster_mode_ops *modes;
    int idle_mode; /* mode used while the raster's idle_state is set */
};

/* count modes with empty operations, idle mode 0. */
void raster_mode_table_init(raster_mode_table *table, int count);
/* Stores one mode; an index outside the table is ignored. */
void raster_mode_table_set(raster_mode_table *table, int index, raster_cache_fill_fn cache_fill,
                           raster_paint_cached_fn paint_cached, raster_paint_line_fn paint_line,
                           raster_paint_background_fn paint_background,
                           raster_paint_foreground_fn paint_foreground);
/* 0, or -1 leaving the table unchanged when the index is not a mode. */
int raster_mode_table_set_idle(raster_mode_table *table, int index);
void raster_mode_table_free(raster_mode_table *table);

/* ------------------------------------------------------------------------ */
/* Sprites shared between the chip and the raster. */

struct raster_sprite {
    int x;
    int y;
    int x_expand;
    int y_expand;
    int multicolor;
    int in_background;
    int color;
    int mem_counter;
    int mem_step;
    int exp_flop;
    int dma;
};

/* Draws the sprites of the current line into the line (screen pixel 0) and
 * reads the foreground mask to find their priorities and collisions. */
typedef void (*sprite_draw_function)(uint8_t *line_ptr, uint8_t *mask);

struct raster_sprite_state {
    int count;
    raster_sprite *sprites;
    sprite_draw_function draw;
    uint8_t enabled_mask;
    uint8_t dma_mask;     /* sprites fetched for the current line */
    uint8_t new_dma_mask; /* dma_mask of the next line */
    int mc_color_1;
    int mc_color_2;
    uint8_t line_ss_collisions;
    uint8_t line_sb_collisions;
    int *data_a;
    int *data_b;
    int *current_data;
    int *next_data;
};

void raster_sprite_state_init(raster_sprite_state *state, int count);
void raster_sprite_state_set_draw_function(raster_sprite_state *state, sprite_draw_function draw);
void raster_sprite_state_free(raster_sprite_state *state);

/* ------------------------------------------------------------------------ */
/* The raster. */

typedef void (*raster_exposure_handler)(unsigned int width, unsigned int height);
typedef void (*raster_table_refresh_callback)(void);

struct raster {
    struct surface *surface;
    unsigned int surface_width, surface_height;
    char *title;
    unsigned int surface_x_offset, surface_y_offset;
    unsigned int first_shown_line, last_shown_line;
    unsigned int first_shown_column;
    unsigned int pixel_width, pixel_height;
    raster_exposure_handler exposure_handler;
    int refresh_enabled;

    int screen_width, screen_height;
    int gfx_width, gfx_height;
    int text_columns, text_rows;
    int gfx_x, gfx_y;
    int center_viewport;
    int first_displayed_line, last_displayed_line;
    int extra_left, extra_right;

    raster_mode_table *modes;
    raster_sprite_state *sprites;
    raster_change_list background_changes;
    raster_change_list foreground_changes;
    raster_change_list border_changes;
    raster_change_list next_line_changes;
    int line_has_changes;

    uint8_t pixel_table[256];
    uint16_t pixel_table_16[256];
    uint32_t pixel_table_32[256];

    uint8_t *frame_buffer;
    uint8_t *line_ptr; /* screen pixel 0 of current_line */
    int fb_width, fb_height;
    int fb_alloc_pitch;
    uint8_t *scratch_line;
    struct palette *palette;
    uint8_t foreground_mask[256];
    uint8_t scratch_mask[256];

    int xscroll, yscroll;
    int skip_frame;
    int current_line;
    int border_color, background_color, idle_color, xscroll_color;
    int vertical_border;
    int blank_line;
    int open_right, open_left;
    int den_seen;
    int display_blanked;
    int display_start_line, display_stop_line;
    int display_left, display_right;
    int idle_state;
    int row_counter;
    int video_mode;

    raster_line_cache *cache;
    int cache_enabled;
    int force_repaint;
    int repaint_count;
    unsigned int changed_left, changed_top, changed_right, changed_bottom;
    int changed_empty;
    int double_scan;
    raster_table_refresh_callback table_refresh_callback;
};

/* Queuing of mid-line effects by the chip. */
inline void raster_add_background_change(raster *r, int x, int kind, int *target, int value)
{
    raster_change_list_add(&r->background_changes, x, kind, target, value);
    r->line_has_changes = 1;
}

inline void raster_add_foreground_change(raster *r, int column, int kind, int *target, int value)
{
    raster_change_list_add(&r->foreground_changes, column, kind, target, value);
    r->line_has_changes = 1;
}

inline void raster_add_border_change(raster *r, int x, int kind, int *target, int value)
{
    raster_change_list_add(&r->border_changes, x, kind, target, value);
    r->line_has_changes = 1;
}

inline void raster_add_next_line_change(raster *r, int kind, int *target, int value)
{
    raster_change_list_add(&r->next_line_changes, 0, kind, target, value);
}

/* What the frame buffer looks like, for a consumer outside the raster. */
struct raster_frame_buffer_info {
    uint8_t *buffer;
    int pitch;
    int x_offset;
    int first_line;
};

int raster_setup(raster *r, int mode_count, int sprite_count);
void raster_reset(raster *r);
void raster_set_layout(raster *r, int screen_width, int screen_height, int gfx_width, int gfx_height,
                       int text_columns, int text_rows, int gfx_x, int gfx_y, int center_viewport,
                       int first_displayed_line, int last_displayed_line, int extra_left, int extra_right);
int raster_realloc_frame_buffer(raster *r);
int raster_realize(raster *r);
int raster_open_surface(raster *r);
void raster_fit_viewport(raster *r, unsigned int width, unsigned int height);
int raster_set_pixel_size(raster *r, unsigned int pixel_width, unsigned int pixel_height, int render_mode);
/* Takes ownership of the palette on success; on failure it stays the
 * caller's. */
int raster_set_palette(raster *r, palette *p);
void raster_set_title(raster *r, const char *title);
void raster_set_exposure_handler(raster *r, raster_exposure_handler handler);
void raster_set_table_refresh_callback(raster *r, raster_table_refresh_callback callback);
void raster_set_refresh_enabled(raster *r, int enabled);
void raster_enable_cache(raster *r, int enabled);
void raster_set_double_scan(raster *r, int enabled);
void raster_set_double_size(raster *r, int double_x, int double_y);
void raster_set_skip(raster *r, int skip);
void raster_force_repaint(raster *r);
void raster_rebuild_tables(raster *r);
void raster_refresh_all(raster *r);
void raster_refresh_changed_area(raster *r);
int raster_rebuild_surface(raster *r);
void raster_rebuild_all(void);
raster *raster_find_by_surface(const surface *s);
int raster_fb_pitch(const raster *r);
void raster_get_frame_buffer_info(const raster *r, raster_frame_buffer_info *info);
/* Fills the picture part of a screenshot record; -1 without a frame
 * buffer. */
int raster_screenshot(raster *r, screenshot *s);
void raster_free(raster *r);

/* Draws the current line and advances to the next one. */
void raster_draw_line(raster *r);

#endif
