/* The raster object: geometry, viewport, frame buffer, palette and the
 * binding to the host surface. */
#include "video/raster.h"
#include "video/render.h"

#include <cstdlib>
#include <cstring>

#include "core/main.h"
#include "core/misc.h"
#include "dos/surface.h"
#include "video/gfxoutput.h"
#include "video/palette.h"

namespace {

// Holds a raster's geometry and frame buffer and copies the visible or changed part of that buffer
// to the host surface. raster_setup comes first, raster_set_layout stores the sizes, and
// raster_open_surface creates the surface, allocates the buffer and appends the raster to a list
// that raster_rebuild_all and raster_find_by_surface walk. raster_fit_viewport chooses which
// columns and lines are shown; the refresh functions turn these into host-pixel rectangles, which
// refresh_rect clips. Changes of size, palette or scan mode force a full repaint. With video off,
// neither surface nor buffer is made.
struct raster_list_node {
    raster *r;
    raster_list_node *next;
};

/* Every raster whose surface was opened, in the order of opening. */
raster_list_node *raster_list;

bool video_on()
{
    return !console_mode && !psid_mode;
}

// Resets all entries, old ones included, because their contents belong to the former layout. A
// line count of zero or less still gives one entry, so the cache pointer is set, which
// raster_set_layout takes as the sign that a cache exists.
void line_cache_alloc(raster *r, int lines)
{
    const size_t count = lines > 0 ? static_cast<size_t>(lines) : 1;
    r->cache = static_cast<raster_line_cache *>(xrealloc(r->cache, count * sizeof(raster_line_cache)));
    for (size_t i = 0; i < count; i++)
        raster_line_cache_init(&r->cache[i]);
}

// The buffer goes back the way it came: through the surface's free hook if there is one, else
// through free. The surface must therefore still exist when this runs. Pointers and sizes are
// cleared so that later code sees no buffer.
void release_frame_buffer(raster *r)
{
    if (r->frame_buffer != nullptr) {
        frame_buffer_ops *ops = r->surface != nullptr ? r->surface->fb_ops : nullptr;
        if (ops != nullptr && ops->free != nullptr)
            ops->free(r->surface, r->frame_buffer);
        else
            free(r->frame_buffer);
    }
    r->frame_buffer = nullptr;
    r->line_ptr = nullptr;
    r->fb_width = 0;
    r->fb_height = 0;
}

/* line_ptr follows the buffer and current_line; a line number beyond a
 * shrunken screen starts the frame over, so that neither the frame buffer
 * nor the line cache is ever addressed past its end. */
void update_line_ptr(raster *r)
{
    if (r->current_line < 0 || r->current_line >= r->screen_height)
        r->current_line = 0;
    if (r->frame_buffer != nullptr)
        r->line_ptr = r->frame_buffer + r->extra_left + static_cast<size_t>(r->current_line) * r->fb_width;
    else
        r->line_ptr = nullptr;
}

/* Allocates the frame buffer at its layout size; with video on only. */
int alloc_frame_buffer(raster *r)
{
    if (!video_on())
        return 0;
    // The old buffer goes first, so its picture is lost, and when the new allocation fails the
    // raster is left without a buffer and the result is -1.
    release_frame_buffer(r);
    const int w = r->extra_left + r->screen_width + r->extra_right;
    const int h = r->screen_height;
    int result = 0;
    if (w > 0 && h > 0 && r->extra_left >= 0 && r->screen_width > 0) {
        frame_buffer_ops *ops = r->surface != nullptr ? r->surface->fb_ops : nullptr;
        uint8_t *buffer = nullptr;
        unsigned int pitch = static_cast<unsigned int>(w);
        if (ops != nullptr && ops->alloc != nullptr) {
            if (ops->alloc(r->surface, &buffer, static_cast<unsigned int>(w), static_cast<unsigned int>(h),
                           &pitch) != 0 ||
                buffer == nullptr)
                result = -1;
        } else {
            buffer = static_cast<uint8_t *>(xmalloc(static_cast<size_t>(w) * h));
        }
        if (result == 0) {
            r->frame_buffer = buffer;
            r->fb_width = w;
            r->fb_height = h;
            r->fb_alloc_pitch = static_cast<int>(pitch);
            /* The renderers clip their rows to the buffer. */
            if (r->surface != nullptr)
                render_set_source_height(&r->surface->render, h);
            if (ops != nullptr && ops->clear != nullptr)
                ops->clear(r->surface, buffer, 0, static_cast<unsigned int>(w), static_cast<unsigned int>(h), pitch);
            else
                memset(buffer, 0, static_cast<size_t>(w) * h);
        }
    }
    // The scratch line follows the layout width even when no buffer was made, with at least one
    // byte, so the pointer can be relied on after this.
    r->scratch_line = static_cast<uint8_t *>(xrealloc(r->scratch_line, w > 0 ? static_cast<size_t>(w) : 1));
    if (w > 0)
        memset(r->scratch_line, 0, static_cast<size_t>(w));
    update_line_ptr(r);
    return result;
}

long min_long(long a, long b)
{
    return a < b ? a : b;
}

/* Hands one rectangle to the surface, all in host pixels: source x and y
 * in the frame buffer (emulated coordinates times the pixel size), target x
 * and y on the surface, width and height.  The rectangle is clipped to the
 * frame buffer and to the surface, so that nothing outside either is ever
 * read or written. */
void refresh_rect(raster *r, long sx, long sy, long w, long h, long tx, long ty)
{
    // The part cut off on the left shortens the width and moves the target by the same amount: sx
    // -3, w 20 and tx 5 become 0, 17 and 8.
    if (sx < 0) {
        w += sx;
        tx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        ty -= sy;
        sy = 0;
    }
    // The length is limited to what remains after the start. A buffer 400 wide at pixel width 2
    // has 800 host pixels, so from sx 790 at most 10 are left.
    w = min_long(w, static_cast<long>(r->fb_width) * r->pixel_width - sx);
    h = min_long(h, static_cast<long>(r->fb_height) * r->pixel_height - sy);
    // A negative target drops the whole rectangle instead of clipping it; both callers in this
    // file pass targets of 0 or more.
    if (tx < 0 || ty < 0)
        return;
    w = min_long(w, static_cast<long>(r->surface_width) - tx);
    h = min_long(h, static_cast<long>(r->surface_height) - ty);
    if (w <= 0 || h <= 0)
        return;
    surface_refresh(r->surface, r->frame_buffer, r->fb_width, static_cast<int>(sx), static_cast<int>(sy),
                    static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(w), static_cast<int>(h));
}

} // namespace

// Clears the whole record without freeing anything, so a raster in use must go through raster_free
// first. The pixel size starts at 1 because coordinates are multiplied by it, and the null cache
// makes the first raster_set_layout allocate one.
int raster_setup(raster *r, int mode_count, int sprite_count)
{
    memset(r, 0, sizeof(*r));
    r->pixel_width = 1;
    r->pixel_height = 1;
    r->modes = static_cast<raster_mode_table *>(xmalloc(sizeof(raster_mode_table)));
    raster_mode_table_init(r->modes, mode_count);
    r->sprites = static_cast<raster_sprite_state *>(xmalloc(sizeof(raster_sprite_state)));
    raster_sprite_state_init(r->sprites, sprite_count);
    raster_reset(r);
    r->force_repaint = 1;
    r->repaint_count = 0;
    r->changed_empty = 1;
    return 0;
}

// Returns the drawing state to the top of a frame and drops pending changes. Geometry, palette,
// surface and the contents of the frame buffer stay.
void raster_reset(raster *r)
{
    r->background_changes.count = 0;
    r->foreground_changes.count = 0;
    r->border_changes.count = 0;
    r->next_line_changes.count = 0;
    r->line_has_changes = 0;
    r->current_line = 0;
    if (video_on() && r->frame_buffer != nullptr)
        r->line_ptr = r->frame_buffer + r->extra_left;
    r->yscroll = 0;
    r->xscroll = 0;
    r->skip_frame = 0;
    r->den_seen = 0;
    r->vertical_border = 0;
    r->blank_line = 0;
    r->open_right = 0;
    r->open_left = 0;
    r->display_blanked = 0;
    r->idle_state = 0;
    r->row_counter = 0;
    r->video_mode = 0;
}

void raster_set_layout(raster *r, int screen_width, int screen_height, int gfx_width, int gfx_height,
                       int text_columns, int text_rows, int gfx_x, int gfx_y, int center_viewport,
                       int first_displayed_line, int last_displayed_line, int extra_left, int extra_right)
{
    // Besides a new height, a missing cache triggers this, so a first layout whose height equals
    // the stored 0 still gets one.
    if (screen_height != r->screen_height || r->cache == nullptr)
        line_cache_alloc(r, screen_height);
    // The buffer depends on these four values alone, so a call that merely moves the graphics area
    // or the displayed lines keeps the picture.
    if (screen_width != r->screen_width || screen_height != r->screen_height || extra_left != r->extra_left ||
        extra_right != r->extra_right) {
        r->screen_width = screen_width;
        r->screen_height = screen_height;
        r->extra_left = extra_left;
        r->extra_right = extra_right;
        raster_realloc_frame_buffer(r);
        // Needed here as well because the reallocation does nothing without a surface, while
        // current_line must still be brought inside the new height.
        update_line_ptr(r);
    }
    r->gfx_width = gfx_width;
    r->gfx_height = gfx_height;
    r->text_columns = text_columns;
    r->text_rows = text_rows;
    r->gfx_x = gfx_x;
    r->gfx_y = gfx_y;
    r->center_viewport = center_viewport;
    r->first_displayed_line = first_displayed_line;
    r->last_displayed_line = last_displayed_line;
}

// Waits for the surface, whose hooks decide how the buffer is allocated; until then a layout is
// just stored, and raster_realize allocates later.
int raster_realloc_frame_buffer(raster *r)
{
    if (r->surface == nullptr)
        return 0;
    return alloc_frame_buffer(r);
}

// Repeats each 8-bit pixel value over 2 and 4 bytes, so that one store writes several equal
// pixels: 0x12 times 257 is 0x1212, and that times 65537 is 0x12121212. Must run again whenever
// pixel_table changes.
void raster_rebuild_tables(raster *r)
{
    for (int i = 0; i < 256; i++) {
        r->pixel_table_16[i] = static_cast<uint16_t>(r->pixel_table[i] * 257u);
        r->pixel_table_32[i] = r->pixel_table_16[i] * 65537u;
    }
}

// Creates the surface on the first call and resizes it on later ones. The buffer comes after the
// surface because its hooks and render settings are used, and the tables after surface_create,
// which is handed pixel_table.
int raster_realize(raster *r)
{
    if (r->surface == nullptr) {
        surface *s = surface_create(r->title, &r->surface_width, &r->surface_height, 1, r->exposure_handler,
                                    r->palette, r->pixel_table);
        if (s == nullptr)
            return -1;
        r->surface = s;
        if (alloc_frame_buffer(r) < 0)
            return -1;
        raster_rebuild_tables(r);
    } else {
        surface_resize(r->surface, r->surface_width, r->surface_height);
    }
    raster_fit_viewport(r, r->surface_width, r->surface_height);
    return 0;
}

int raster_open_surface(raster *r)
{
    if (video_on()) {
        if (raster_realize(r) < 0)
            return -1;
        if (r->frame_buffer != nullptr && r->refresh_enabled)
            raster_refresh_all(r);
    }
    // With video off the raster joins the list as well; raster_rebuild_surface skips it there for
    // want of a surface. A raster whose realize failed is not added.
    raster_list_node *node = static_cast<raster_list_node *>(xmalloc(sizeof(raster_list_node)));
    node->r = r;
    node->next = nullptr;
    // Walking the address of each link lets the first node be appended like any other, without a
    // special case for an empty list.
    raster_list_node **tail = &raster_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// Chooses the shown columns and lines for a surface of this size in host pixels. A surface larger
// than the screen gets a border around it; a smaller one shows a section, centred on the screen or
// placed around the graphics area.
void raster_fit_viewport(raster *r, unsigned int width, unsigned int height)
{
    const unsigned int pw = r->pixel_width != 0 ? r->pixel_width : 1;
    const unsigned int ph = r->pixel_height != 0 ? r->pixel_height : 1;
    const long screen_w = r->screen_width > 0 ? r->screen_width : 0;
    const long screen_h = r->screen_height > 0 ? r->screen_height : 0;

    /* Horizontally. */
    const long sw = screen_w * pw;
    // Counts whole emulated pixels: 641 host pixels at pixel width 2 show 320 columns.
    const long cols = width / pw;
    if (static_cast<long>(width) >= sw) {
        r->first_shown_column = 0;
        // Half of the spare width goes to the left: 400 host pixels for a screen of 384 give an
        // offset of 8.
        r->surface_x_offset = static_cast<unsigned int>((width - sw) / 2);
    } else {
        r->surface_x_offset = 0;
        long first;
        if (r->center_viewport) {
            first = (screen_w - cols) / 2;
        } else {
            // Starts at the graphics area and shares spare columns between both sides: gfx_x 32,
            // gfx_width 320 and 340 columns give 32 - 10 = 22. With fewer columns than the area
            // has, its left edge stays at the surface's edge.
            first = r->gfx_x;
            if (cols > r->gfx_width)
                first -= (cols - r->gfx_width) / 2;
        }
        r->first_shown_column = first > 0 ? static_cast<unsigned int>(first) : 0;
    }

    /* Vertically. */
    const long sh = screen_h * ph;
    const long lines = height / ph;
    if (static_cast<long>(height) >= sh) {
        r->first_shown_line = 0;
        r->surface_y_offset = static_cast<unsigned int>((height - sh) / 2);
        r->last_shown_line = static_cast<unsigned int>(screen_h > 0 ? screen_h - 1 : 0);
    } else {
        r->surface_y_offset = 0;
        long first;
        if (r->center_viewport) {
            first = (screen_h - lines) / 2;
        } else {
            first = r->gfx_y;
            if (lines > r->gfx_height) {
                const long excess = lines - r->gfx_height;
                // With gfx_y 51 and gfx_height 200, 240 lines leave an excess of 40 and start at
                // 51 - 20 = 31; 260 lines leave 60, more than 51, and start at 0.
                first = excess > r->gfx_y ? 0 : r->gfx_y - excess / 2;
            }
        }
        if (first < 0)
            first = 0;
        r->first_shown_line = static_cast<unsigned int>(first);
        r->last_shown_line = static_cast<unsigned int>(first + lines - 1);
    }

    if (r->surface != nullptr)
        surface_resize(r->surface, width, height);
    r->surface_width = width;
    r->surface_height = height;

    /* Shown lines wholly outside the displayed ones are moved onto them. */
    const long first_shown = r->first_shown_line, last_shown = r->last_shown_line;
    if ((first_shown < r->first_displayed_line && last_shown < r->last_displayed_line) ||
        (first_shown > r->first_displayed_line && last_shown > r->last_displayed_line)) {
        r->first_shown_line = static_cast<unsigned int>(r->first_displayed_line);
        r->last_shown_line = static_cast<unsigned int>(r->first_displayed_line + lines - 1);
    }

    raster_force_repaint(r);
}

// The buffer is measured in emulated pixels, so its size does not depend on the pixel size, but
// with a surface and video on it is still replaced by a cleared one. The viewport is not fitted
// here.
int raster_set_pixel_size(raster *r, unsigned int pixel_width, unsigned int pixel_height, int render_mode)
{
    r->pixel_width = pixel_width;
    r->pixel_height = pixel_height;
    if (r->surface != nullptr)
        r->surface->render.render_mode = render_mode;
    const int result = raster_realloc_frame_buffer(r);
    raster_force_repaint(r);
    return result;
}

// On success the raster owns p and frees the palette it held before. On failure it keeps the old
// one, and p still belongs to the caller.
int raster_set_palette(raster *r, palette *p)
{
    if (r->surface != nullptr) {
        if (surface_set_palette(r->surface, p, r->pixel_table) < 0)
            return -1;
        raster_rebuild_tables(r);
    }
    // Setting the palette that is already held must not free it.
    if (r->palette != p) {
        palette_free(r->palette);
        r->palette = p;
    }
    // Runs after the pixel tables are rebuilt, so that whatever the callback derives from them
    // sees the new values.
    if (r->table_refresh_callback != nullptr)
        r->table_refresh_callback();
    raster_force_repaint(r);
    return 0;
}

void raster_set_title(raster *r, const char *title)
{
    free(r->title);
    r->title = title != nullptr ? stralloc(title) : nullptr;
}

void raster_set_exposure_handler(raster *r, raster_exposure_handler handler)
{
    r->exposure_handler = handler;
}

void raster_set_table_refresh_callback(raster *r, raster_table_refresh_callback callback)
{
    r->table_refresh_callback = callback;
}

void raster_set_refresh_enabled(raster *r, int enabled)
{
    r->refresh_enabled = enabled;
}

void raster_enable_cache(raster *r, int enabled)
{
    r->cache_enabled = enabled;
    raster_force_repaint(r);
}

void raster_set_double_scan(raster *r, int enabled)
{
    r->double_scan = enabled;
    if (r->surface != nullptr)
        r->surface->render.double_scan = enabled;
    raster_force_repaint(r);
}

void raster_set_double_size(raster *r, int double_x, int double_y)
{
    // These flags are kept in the surface's render settings alone, so the call has no effect
    // before the surface exists.
    if (r->surface != nullptr) {
        r->surface->render.double_size_x = double_x;
        r->surface->render.double_size_y = double_y;
    }
}

void raster_set_skip(raster *r, int skip)
{
    r->skip_frame = skip;
}

void raster_force_repaint(raster *r)
{
    r->force_repaint = 1;
    r->repaint_count = 0;
}

void raster_refresh_all(raster *r)
{
    if (!video_on() || r->frame_buffer == nullptr || !r->refresh_enabled)
        return;
    const long pw = r->pixel_width, ph = r->pixel_height;
    // The shown column counts from the screen's edge, while buffer rows begin with extra_left more
    // pixels, hence the sum. Sizes are held to the surface here and to the buffer in refresh_rect.
    refresh_rect(r, pw * (r->extra_left + static_cast<long>(r->first_shown_column)),
                 ph * static_cast<long>(r->first_shown_line), min_long(pw * r->screen_width, r->surface_width),
                 min_long(ph * r->screen_height, r->surface_height), r->surface_x_offset, r->surface_y_offset);
}

// Copies the rectangle of changed pixels to the surface and marks it as consumed. While refreshing
// is disabled the function returns before that mark, so the area stays pending.
void raster_refresh_changed_area(raster *r)
{
    if (!video_on() || r->changed_empty || !r->refresh_enabled)
        return;
    r->changed_empty = 1;
    if (r->frame_buffer == nullptr)
        return;

    long x = r->changed_left, y = r->changed_top;
    long dx = x - static_cast<long>(r->first_shown_column);
    long dy = y - static_cast<long>(r->first_shown_line);
    // The right and bottom bounds belong to the area, hence the + 1: columns 8 to 20 are 13 wide.
    long w = static_cast<long>(r->changed_right) - x + 1;
    long h = static_cast<long>(r->changed_bottom) - y + 1;

    /* The PAL filters spread a pixel 4 pixels sideways and into the next
     * line. */
    if (render_pal_active()) {
        // Source and target move left together and the width grows by 4 on each side; the extra
        // line covers the spill downwards.
        x -= 4;
        dx -= 4;
        w += 8;
        h += 1;
    }
    /* Nothing left of or above the shown part: clipped there, never
     * wrapping below zero. */
    if (dx < 0) {
        // Since dx is negative, this moves the source right and shrinks the width. With
        // first_shown_column 10 and changed columns 8 to 20, dx is -2, so x 8 and w 13 become 10
        // and 11.
        x -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        y -= dy;
        h += dy;
        dy = 0;
    }
    if (w <= 0 || h <= 0)
        return;
    const long pw = r->pixel_width, ph = r->pixel_height;
    refresh_rect(r, (x + r->extra_left) * pw, y * ph, w * pw, h * ph, dx * pw + r->surface_x_offset,
                 dy * ph + r->surface_y_offset);
}

// Sends the palette to the surface again and derives everything that depends on it: the pixel
// tables first, then the callback's tables, then size and viewport. Without a surface there is
// nothing to do and the result is 0.
int raster_rebuild_surface(raster *r)
{
    if (r->surface == nullptr)
        return 0;
    if (r->palette != nullptr && surface_set_palette(r->surface, r->palette, r->pixel_table) < 0)
        return -1;
    raster_rebuild_tables(r);
    if (r->table_refresh_callback != nullptr)
        r->table_refresh_callback();
    raster_force_repaint(r);
    surface_resize(r->surface, r->surface_width, r->surface_height);
    raster_fit_viewport(r, r->surface_width, r->surface_height);
    return 0;
}

void raster_rebuild_all(void)
{
    // Results are not collected, so a raster that fails does not keep the later ones from being
    // rebuilt.
    for (raster_list_node *node = raster_list; node != nullptr; node = node->next)
        raster_rebuild_surface(node->r);
}

raster *raster_find_by_surface(const surface *s)
{
    if (s == nullptr)
        return nullptr;
    for (raster_list_node *node = raster_list; node != nullptr; node = node->next)
        if (node->r->surface == s)
            return node->r;
    return nullptr;
}

int raster_fb_pitch(const raster *r)
{
    return r->fb_width;
}

void raster_get_frame_buffer_info(const raster *r, raster_frame_buffer_info *info)
{
    info->buffer = r->frame_buffer;
    info->pitch = r->fb_width;
    info->x_offset = static_cast<int>(r->first_shown_column) + r->extra_left;
    info->first_line = r->first_displayed_line;
    if (r->surface != nullptr) {
        // With doubling on, the offset and the first line are given in doubled pixels, while pitch
        // remains the row width of the undoubled buffer.
        if (r->surface->render.double_size_x)
            info->x_offset *= 2;
        if (r->surface->render.double_size_y)
            info->first_line *= 2;
    }
}

int raster_screenshot(raster *r, screenshot *s)
{
    if (r->frame_buffer == nullptr)
        return -1;
    // The record borrows these pointers, so it must not outlive the raster's buffer or palette.
    // Saved size, y_offset, colour map and line callback are left to screenshot_save_filled.
    s->palette = r->palette;
    s->pixel_table = r->pixel_table;
    s->frame_buffer = r->frame_buffer;
    s->pitch = r->fb_width;
    s->screen_width = r->screen_width;
    s->screen_height = r->screen_height;
    s->first_displayed_line = r->first_displayed_line;
    s->last_displayed_line = r->last_displayed_line;
    // Saved pixel 0 is the first screen column, not the first shown one, so a screenshot does not
    // depend on how the viewport is scrolled.
    s->x_offset = r->extra_left;
    s->x_size = 1;
    s->y_size = 1;
    s->first_shown_column = static_cast<int>(r->first_shown_column) + r->extra_left;
    return 0;
}

// Frees what the raster owns, including the palette handed over by raster_set_palette, and nulls
// the pointers. The record itself belongs to the caller.
void raster_free(raster *r)
{
    if (video_on()) {
        // Has to come before surface_destroy, because the surface's free hook may be what releases
        // the buffer.
        if (r->surface != nullptr)
            release_frame_buffer(r);
        surface_destroy(r->surface);
        r->surface = nullptr;
    }
    free(r->title);
    r->title = nullptr;
    if (r->modes != nullptr) {
        raster_mode_table_free(r->modes);
        free(r->modes);
        r->modes = nullptr;
    }
    if (r->sprites != nullptr) {
        raster_sprite_state_free(r->sprites);
        free(r->sprites);
        r->sprites = nullptr;
    }
    free(r->cache);
    r->cache = nullptr;
    palette_free(r->palette);
    r->palette = nullptr;
    free(r->scratch_line);
    r->scratch_line = nullptr;
}
