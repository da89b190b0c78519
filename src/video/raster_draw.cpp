/* Raster line drawing: the change lists, the drawing modes, the sprite
 * state and the line cache.
 *
 * A line is cut into spans at the positions of its queued changes and every
 * span is drawn by the mode's span painters, so mid-line register effects
 * never need per-pixel work.  A line without changes is either drawn whole or,
 * with the line cache, compared with what it showed in the last frame and
 * only its changed columns are drawn.  Nothing here allocates. */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/main.h"
#include "core/misc.h"
#include "dos/surface.h"
#include "video/raster.h"

namespace {

const raster_mode_ops no_mode = {nullptr, nullptr, nullptr, nullptr, nullptr};

/* The mode in force; looked up afresh at every use, since applied changes
 * may switch it within a line. */
inline int mode_index(const raster *r)
{
    return r->idle_state ? r->modes->idle_mode : r->video_mode;
}

inline const raster_mode_ops *mode_ops(const raster *r)
{
    const int index = mode_index(r);
    if (index < 0 || index >= r->modes->count)
        return &no_mode;
    return &r->modes->modes[index];
}

inline void paint_background(const raster *r, int first, int last)
{
    const raster_mode_ops *ops = mode_ops(r);
    if (ops->paint_background != nullptr)
        ops->paint_background(first, last);
}

inline void paint_foreground(const raster *r, int first, int last)
{
    const raster_mode_ops *ops = mode_ops(r);
    if (ops->paint_foreground != nullptr)
        ops->paint_foreground(first, last);
}

inline void draw_sprites(raster *r, uint8_t *line, uint8_t *mask)
{
    if (r->sprites->draw != nullptr)
        r->sprites->draw(line, mask);
}

/* Cuts the pixels a .. b down to the screen line; false when none is left. */
inline bool clip_to_line(const raster *r, int &a, int &b)
{
    if (a < 0)
        a = 0;
    if (b >= r->screen_width)
        b = r->screen_width - 1;
    return a <= b;
}

/* Fills screen pixels a .. b of the current line with colour c; kept inside
 * the line whatever the bounds. */
inline void fill(raster *r, int a, int b, int c)
{
    if (!clip_to_line(r, a, b))
        return;
    memset(r->line_ptr + a, c, static_cast<size_t>(b - a + 1));
}

/* Grows the changed area by columns a .. b of the current line. */
inline void grow(raster *r, int a, int b)
{
    if (!clip_to_line(r, a, b))
        return;
    const unsigned int ua = static_cast<unsigned int>(a), ub = static_cast<unsigned int>(b);
    if (r->changed_empty) {
        r->changed_left = ua;
        r->changed_right = ub;
        r->changed_top = r->changed_bottom = static_cast<unsigned int>(r->current_line);
        r->changed_empty = 0;
    } else {
        if (ua < r->changed_left)
            r->changed_left = ua;
        if (ub > r->changed_right)
            r->changed_right = ub;
        r->changed_bottom = static_cast<unsigned int>(r->current_line);
    }
}

inline void grow_whole_line(raster *r)
{
    grow(r, 0, r->screen_width - 1);
}

inline int gap_color(const raster *r)
{
    return r->idle_state ? r->idle_color : r->xscroll_color;
}

inline int clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

/* Applies the changes of list from *i on, in order, while their position is
 * at most last: the span from p up to a change's position (clamped to
 * 0 .. limit) is painted before the change takes effect, since a change may
 * switch the mode or a colour for the rest of the line.  Returns where the
 * unpainted rest begins; *i is the first change not applied. */
template <typename Paint>
int apply_changes_in_spans(raster_change_list *list, int *i, int last, int p, int limit, Paint paint)
{
    for (; *i < list->count && list->entries[*i].position <= last; (*i)++) {
        const raster_change &c = list->entries[*i];
        const int position = clamp(c.position, 0, limit);
        if (p < position) {
            paint(p, position - 1);
            p = position;
        }
        *c.target = c.value;
    }
    return p;
}

inline void fill_borders(raster *r)
{
    fill(r, 0, r->display_left - 1, r->border_color);
    fill(r, r->display_right, r->screen_width - 1, r->border_color);
}

inline bool page_flipping(const raster *r)
{
    return r->surface != nullptr && r->surface->page_flipping;
}

/* A line that shows only the border (upper or lower border, or blanked by
 * the chip). */
void draw_border_line(raster *r, raster_line_cache *e)
{
    if (!r->line_has_changes) {
        if (!page_flipping(r) && !r->force_repaint && !e->invalid && e->border_color == r->border_color &&
            e->border_only) {
            /* Unchanged since the last frame. */
        } else {
            e->border_color = static_cast<uint8_t>(r->border_color);
            e->border_only = 1;
            e->invalid = 0;
            fill(r, 0, r->screen_width - 1, r->border_color);
            grow_whole_line(r);
        }
    } else {
        raster_change_list_apply(&r->background_changes);
        raster_change_list_apply(&r->foreground_changes);
        raster_change_list *list = &r->border_changes;
        int i = 0;
        const int p = apply_changes_in_spans(list, &i, INT_MAX, 0, r->screen_width,
                                             [r](int first, int last) { fill(r, first, last, r->border_color); });
        fill(r, p, r->screen_width - 1, r->border_color);
        list->count = 0;
        r->line_has_changes = 0;
        e->border_color = 255;
        e->border_only = 1;
        grow_whole_line(r);
    }
    /* The chip still needs the collisions of sprites nobody sees. */
    draw_sprites(r, r->scratch_line + r->extra_left, r->scratch_mask);
}

/* A display line with queued changes: drawn in spans between them. */
void draw_changed_line(raster *r, raster_line_cache *e)
{
    const int width = r->screen_width;

    /* Background. */
    {
        raster_change_list *list = &r->background_changes;
        int i = 0;
        const int p = apply_changes_in_spans(list, &i, INT_MAX, 0, width,
                                             [r](int first, int last) { paint_background(r, first, last); });
        if (p <= width - 1)
            paint_background(r, p, width - 1);
        list->count = 0;
    }

    /* Foreground, by character columns. */
    {
        raster_change_list *list = &r->foreground_changes;
        const int columns = r->text_columns;
        int i = 0;
        const int p = apply_changes_in_spans(list, &i, INT_MAX, 0, columns,
                                             [r](int first, int last) { paint_foreground(r, first, last); });
        if (p <= columns - 1)
            paint_foreground(r, p, columns - 1);
        list->count = 0;
    }

    draw_sprites(r, r->line_ptr, r->foreground_mask);

    /* Borders, with the border changes at their pixels. */
    raster_change_list *list = &r->border_changes;
    const int count = list->count;
    int i = 0;
    const int left_end = r->display_left - 1;
    const auto paint_border = [r](int first, int last) { fill(r, first, last, r->border_color); };
    if (r->open_left) {
        for (; i < count && list->entries[i].position <= left_end; i++)
            *list->entries[i].target = list->entries[i].value;
    } else {
        const int p = apply_changes_in_spans(list, &i, left_end, 0, width, paint_border);
        fill(r, p, left_end, r->border_color);
    }
    if (r->open_right) {
        for (; i < count; i++)
            *list->entries[i].target = list->entries[i].value;
    } else {
        for (; i < count && list->entries[i].position <= r->display_right; i++)
            *list->entries[i].target = list->entries[i].value;
        const int p = apply_changes_in_spans(list, &i, INT_MAX, r->display_right, width, paint_border);
        fill(r, p, width - 1, r->border_color);
    }
    list->count = 0;

    r->line_has_changes = 0;
    e->invalid = 1;
    grow_whole_line(r);
}

/* A display line without changes, drawn whole without the cache. */
void draw_line_direct(raster *r, raster_line_cache *e)
{
    const int gap = gap_color(r);
    if (r->xscroll != 0)
        fill(r, r->gfx_x, r->gfx_x + r->xscroll - 1, gap);
    if (r->open_left)
        fill(r, 0, r->gfx_x + r->xscroll - 1, gap);
    if (r->open_right)
        fill(r, r->gfx_x + r->gfx_width + r->xscroll, r->screen_width - 1, gap);

    const raster_mode_ops *ops = mode_ops(r);
    if (ops->paint_line != nullptr)
        ops->paint_line();
    draw_sprites(r, r->line_ptr, r->foreground_mask);

    if (!r->open_left)
        fill(r, 0, r->display_left - 1, r->border_color);
    if (!r->open_right)
        fill(r, r->display_right, r->screen_width - 1, r->border_color);

    if (!page_flipping(r) && !r->force_repaint && r->sprites->dma_mask == 0 && !e->invalid && !e->border_only &&
        e->border_color == r->border_color && e->open_right == r->open_right && e->open_left == r->open_left &&
        e->idle_color == r->idle_color && e->xscroll_color == r->xscroll_color) {
        /* Only the graphics window can differ from the last frame. */
        grow(r, r->gfx_x, r->gfx_x + r->gfx_width - 1);
    } else {
        e->border_only = 0;
        e->invalid = 0;
        e->border_color = static_cast<uint8_t>(r->border_color);
        e->open_right = r->open_right;
        e->open_left = r->open_left;
        e->idle_color = static_cast<uint8_t>(r->idle_color);
        e->xscroll_color = static_cast<uint8_t>(r->xscroll_color);
        grow_whole_line(r);
    }
}

inline int sprite_width(int x_expand)
{
    return x_expand ? 48 : 24;
}

/* Copies value into the cached field when they differ; true when they did. */
template <typename Field, typename Value>
inline bool cache_take(Field &field, const Value &value)
{
    if (value == field)
        return false;
    field = value;
    return true;
}

/* Brings the cache entry's sprite records up to date; non-zero when any
 * sprite looks different, with the pixels to redraw in *s0 .. *s1. */
int compare_sprites(raster *r, raster_line_cache *e, int *s0, int *s1)
{
    const raster_sprite_state *state = r->sprites;
    int first = r->screen_width, last = 0, changed = 0;
    e->n_sprites = state->count;
    e->sprite_mask = 0;
    const int count = state->count < RASTER_CACHE_SPRITES ? state->count : RASTER_CACHE_SPRITES;
    for (int i = 0; i < count; i++) {
        const int bit = 1 << i;
        const raster_sprite &sprite = state->sprites[i];
        raster_cache_sprite &cached = e->sprites[i];
        if (!(state->dma_mask & bit)) {
            if (cached.visible) {
                cached.visible = 0;
                first = cached.x < first ? cached.x : first;
                const int end = cached.x + sprite_width(cached.x_expand);
                last = end > last ? end : last;
                changed = 1;
            }
            continue;
        }
        e->sprite_mask |= bit;
        int start = sprite.x, end = sprite.x + sprite_width(sprite.x_expand);
        bool different = false;
        if (sprite.x != cached.x) {
            if (cached.visible) {
                /* A moved sprite redraws its old extent too. */
                start = cached.x < start ? cached.x : start;
                const int old_end = cached.x + sprite_width(cached.x_expand);
                end = old_end > end ? old_end : end;
            }
            cached.x = sprite.x;
            different = true;
        }
        if (!cached.visible) {
            cached.visible = 1;
            different = true;
        }
        different |= cache_take(cached.x_expand, sprite.x_expand);
        different |= cache_take(cached.multicolor, sprite.multicolor);
        different |= cache_take(cached.mc_color_1, state->mc_color_1);
        different |= cache_take(cached.mc_color_2, state->mc_color_2);
        different |= cache_take(cached.color, sprite.color);
        different |= cache_take(cached.in_background, sprite.in_background);
        different |= cache_take(cached.data, state->current_data[i]);
        if (different) {
            first = start < first ? start : first;
            last = end > last ? end : last;
            changed = 1;
        }
    }
    if (last > r->screen_width - 1)
        last = r->screen_width - 1;
    *s0 = first;
    *s1 = last;
    return changed;
}

inline void draw_cached_sprites(raster *r, raster_line_cache *e)
{
    draw_sprites(r, r->line_ptr, e->foreground_mask);
    e->line_ss_collisions = r->sprites->line_ss_collisions;
    e->line_sb_collisions = r->sprites->line_sb_collisions;
}

/* A display line without changes, through the line cache. */
void draw_line_cached(raster *r, raster_line_cache *e)
{
    const int m = mode_index(r);
    const raster_mode_ops *ops = mode_ops(r);
    const int g = r->current_line - r->gfx_y - r->yscroll - 1;
    const bool match = !e->invalid && !r->force_repaint && e->line == g && e->xscroll == r->xscroll &&
                       e->mode == m && e->row_counter == r->row_counter && e->border_color == r->border_color &&
                       e->display_left == r->display_left && e->display_right == r->display_right &&
                       e->xscroll_color == r->xscroll_color && e->idle_color == r->idle_color && !e->border_only &&
                       !e->open_left && !e->open_right;
    int first = r->text_columns, last = -1;
    int s0 = 0, s1 = 0;

    if (!match) {
        e->line = g;
        e->xscroll = r->xscroll;
        e->border_only = 0;
        e->mode = m;
        e->row_counter = r->row_counter;
        e->border_color = static_cast<uint8_t>(r->border_color);
        e->display_left = r->display_left;
        e->display_right = r->display_right;
        e->open_left = 0;
        e->open_right = 0;
        e->xscroll_color = static_cast<uint8_t>(r->xscroll_color);
        e->idle_color = static_cast<uint8_t>(r->idle_color);
        if (r->xscroll != 0)
            fill(r, r->gfx_x, r->gfx_x + r->xscroll - 1, gap_color(r));
        compare_sprites(r, e, &s0, &s1);
        if (ops->cache_fill != nullptr)
            ops->cache_fill(e, &first, &last, 1);
        if (ops->paint_cached != nullptr)
            ops->paint_cached(e, first, last);
        draw_cached_sprites(r, e);
        fill_borders(r);
        grow_whole_line(r);
    } else if (r->sprites->count == 0) {
        if (ops->cache_fill != nullptr && ops->cache_fill(e, &first, &last, 0)) {
            if (ops->paint_cached != nullptr)
                ops->paint_cached(e, first, last);
            draw_cached_sprites(r, e);
            const int base = r->gfx_x + r->xscroll;
            grow(r, base + 8 * first, base + 8 * (last + 1) - 1);
        }
        fill_borders(r);
    } else {
        const int changed_sprites = compare_sprites(r, e, &s0, &s1);
        const int redraw =
            ops->cache_fill != nullptr ? ops->cache_fill(e, &first, &last, changed_sprites) : changed_sprites;
        if (redraw) {
            if (ops->paint_cached != nullptr)
                ops->paint_cached(e, first, last);
            /* The same scroll-gap colour as every other path, so that the
             * cache never changes what the line shows. */
            if (r->xscroll != 0)
                fill(r, r->gfx_x, r->gfx_x + r->xscroll - 1, gap_color(r));
            draw_cached_sprites(r, e);
            fill_borders(r);
            int a = r->gfx_x;
            int z = r->gfx_x + r->xscroll + 8 * (last + 1) - 1;
            if (changed_sprites) {
                a = s0 < a ? s0 : a;
                z = s1 > z ? s1 : z;
            }
            a = a > r->display_left ? a : r->display_left;
            z = z < r->display_right ? z : r->display_right;
            grow(r, a, z);
        } else if (!changed_sprites) {
            /* Not redrawn: the chip sees the collisions of the last
             * drawing. */
            r->sprites->line_ss_collisions = e->line_ss_collisions;
            r->sprites->line_sb_collisions = e->line_sb_collisions;
        }
    }
    e->invalid = 0;
}

} // namespace

/* ------------------------------------------------------------------------ */

void raster_line_cache_init(raster_line_cache *entry)
{
    memset(entry, 0, sizeof(*entry));
    entry->invalid = 1;
}

void raster_mode_table_init(raster_mode_table *table, int count)
{
    table->count = count > 0 ? count : 0;
    table->modes = table->count > 0
                       ? static_cast<raster_mode_ops *>(xcalloc(static_cast<size_t>(table->count),
                                                                 sizeof(raster_mode_ops)))
                       : nullptr;
    table->idle_mode = 0;
}

void raster_mode_table_set(raster_mode_table *table, int index, raster_cache_fill_fn cache_fill,
                           raster_paint_cached_fn paint_cached, raster_paint_line_fn paint_line,
                           raster_paint_background_fn paint_background,
                           raster_paint_foreground_fn paint_foreground)
{
    if (index < 0 || index >= table->count)
        return;
    raster_mode_ops &ops = table->modes[index];
    ops.cache_fill = cache_fill;
    ops.paint_cached = paint_cached;
    ops.paint_line = paint_line;
    ops.paint_background = paint_background;
    ops.paint_foreground = paint_foreground;
}

int raster_mode_table_set_idle(raster_mode_table *table, int index)
{
    if (index < 0 || index >= table->count)
        return -1;
    table->idle_mode = index;
    return 0;
}

void raster_mode_table_free(raster_mode_table *table)
{
    free(table->modes);
    table->modes = nullptr;
    table->count = 0;
}

void raster_sprite_state_init(raster_sprite_state *state, int count)
{
    memset(state, 0, sizeof(*state));
    state->count = count > 0 ? count : 0;
    if (state->count > 0) {
        const size_t n = static_cast<size_t>(state->count);
        state->sprites = static_cast<raster_sprite *>(xcalloc(n, sizeof(raster_sprite)));
        state->data_a = static_cast<int *>(xcalloc(n, sizeof(int)));
        state->data_b = static_cast<int *>(xcalloc(n, sizeof(int)));
    }
    state->current_data = state->data_a;
    state->next_data = state->data_b;
}

void raster_sprite_state_set_draw_function(raster_sprite_state *state, sprite_draw_function draw)
{
    state->draw = draw;
}

void raster_sprite_state_free(raster_sprite_state *state)
{
    free(state->sprites);
    free(state->data_a);
    free(state->data_b);
    state->sprites = nullptr;
    state->data_a = state->data_b = nullptr;
    state->current_data = state->next_data = nullptr;
    state->count = 0;
}

void raster_draw_line(raster *r)
{
    /* 1. Upper and lower border. */
    if (r->current_line == r->display_start_line && (!r->display_blanked || r->den_seen))
        r->vertical_border = 0;
    if (r->current_line == r->display_stop_line)
        r->vertical_border = 1;

    const bool video = !console_mode && !psid_mode && r->frame_buffer != nullptr;
    const bool line_exists = r->cache != nullptr && r->current_line >= 0 && r->current_line < r->screen_height;

    if (!r->skip_frame && line_exists) {
        const long line = r->current_line;
        if (line < r->first_displayed_line || line > r->last_displayed_line ||
            line < static_cast<long>(r->first_shown_line) || line > static_cast<long>(r->last_shown_line)) {
            /* Not drawn; its sprites still collide. */
            if (video)
                draw_sprites(r, r->scratch_line + r->extra_left, r->scratch_mask);
        } else {
            if (video) {
                raster_line_cache *e = &r->cache[r->current_line];
                if ((r->vertical_border || r->blank_line) && !r->open_left)
                    draw_border_line(r, e);
                else if (r->line_has_changes)
                    draw_changed_line(r, e);
                else if (!page_flipping(r) && r->cache_enabled && !r->open_left && !r->open_right)
                    draw_line_cached(r, e);
                else
                    draw_line_direct(r, e);
            }
            r->repaint_count++;
            if (static_cast<unsigned int>(r->repaint_count) == r->last_shown_line - r->first_shown_line) {
                r->force_repaint = 0;
                r->repaint_count = 0;
            }
        }
    }

    /* Whatever was not drawn still takes effect on its line. */
    if (r->line_has_changes) {
        raster_change_list_apply(&r->background_changes);
        raster_change_list_apply(&r->foreground_changes);
        raster_change_list_apply(&r->border_changes);
        r->line_has_changes = 0;
    }

    r->current_line++;
    if (r->current_line >= r->screen_height) {
        r->current_line = 0;
        if (video)
            r->line_ptr = r->frame_buffer + r->extra_left;
        if (!r->skip_frame) {
            if (r->force_repaint)
                raster_refresh_all(r);
            else
                raster_refresh_changed_area(r);
        }
    } else if (video) {
        r->line_ptr = r->frame_buffer + r->extra_left + static_cast<size_t>(r->current_line) * r->fb_width;
    }

    raster_change_list_apply(&r->next_line_changes);

    r->open_left = r->open_right;
    r->open_right = 0;
    if (r->sprites->count > 0)
        r->sprites->dma_mask = r->sprites->new_dma_mask;
    r->blank_line = 0;
}
