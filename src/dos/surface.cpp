/* The video surface.  Every surface renders into its memory bitmap; when
 * the program runs with a window (surface_setup outside console mode, and no
 * memory mode chosen by a headless caller) the bitmap is also copied into an
 * Allegro bitmap and blitted to the window at every refresh. */
#include "dos/surface.h"

#include <cstdlib>
#include <cstring>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "dos/platform/allegro.h"
#include "video/color.h"
#include "video/palette.h"
#include "video/render.h"

namespace {

constexpr int MAX_SURFACES = 2;

log_channel video_log = LOG_NONE;
surface *surfaces[MAX_SURFACES];

struct memory_mode {
    unsigned int width, height;
    int depth;
};
memory_mode mode = {320, 200, 8};

/* Whether surfaces go to the window, and each slot's bitmap there. */
bool use_window;
bool memory_mode_chosen;
BITMAP *window_bitmaps[MAX_SURFACES];
surface *current_window_surface;
memory_mode window_mode; /* the window's mode; width 0 before it opens */

int slot_of(const surface *s)
{
    for (int i = 0; i < MAX_SURFACES; i++)
        if (surfaces[i] == s)
            return i;
    return -1;
}

/* Loads the surface's colours into the hardware palette (8-bit modes). */
void load_window_palette(const surface *s)
{
    if (s->current_palette == nullptr || s->depth != 8)
        return;
    const unsigned int count = s->current_palette->count < 256 ? s->current_palette->count : 256;
    for (unsigned int i = 0; i < count; i++) {
        const palette_entry &e = s->current_palette->entries[i];
        RGB rgb = {static_cast<unsigned char>(e.red >> 2), static_cast<unsigned char>(e.green >> 2),
                   static_cast<unsigned char>(e.blue >> 2), 0};
        set_color(static_cast<int>(i), &rgb);
    }
}

/* Opens the window in the selected mode; 0, or -1 with the error logged. */
int switch_window_mode(void)
{
    if (allegro_layer_init() < 0) {
        log_err(video_log, "Cannot enable %dx%d (%dBit) graphics.", static_cast<int>(mode.width),
                static_cast<int>(mode.height), mode.depth);
        return -1;
    }
    if (screen != nullptr && window_mode.width == mode.width && window_mode.height == mode.height &&
        window_mode.depth == mode.depth)
        return 0;
    set_color_depth(mode.depth);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, static_cast<int>(mode.width), static_cast<int>(mode.height), 0,
                     0) != 0) {
        log_err(video_log, "Cannot enable %dx%d (%dBit) graphics.", static_cast<int>(mode.width),
                static_cast<int>(mode.height), mode.depth);
        return -1;
    }
    log_info(video_log, "Using mode %dx%d (%dBit) (%s)%s.", static_cast<int>(mode.width),
             static_cast<int>(mode.height), mode.depth, is_linear_bitmap(screen) ? "linear" : "planar", "");
    window_mode = mode;
    current_window_surface = nullptr;
    return 0;
}

/* Gives the slot a window bitmap of the surface's size and depth. */
void make_window_bitmap(int slot, const surface *s)
{
    if (window_bitmaps[slot] != nullptr)
        destroy_bitmap(window_bitmaps[slot]);
    window_bitmaps[slot] = create_bitmap_ex(s->depth, static_cast<int>(s->width), static_cast<int>(s->height));
    if (window_bitmaps[slot] != nullptr)
        clear_bitmap(window_bitmaps[slot]);
}

unsigned int bytes_per_pixel(int depth)
{
    return static_cast<unsigned int>((depth + 7) / 8);
}

/* Host pixel value of a colour at the surface's depth; at depth 8 the pixel
 * is the palette index itself. */
uint32_t host_color(int depth, unsigned int red, unsigned int green, unsigned int blue)
{
    switch (depth) {
    case 15:
        return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
    case 16:
        return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
    default:
        return (red << 16) | (green << 8) | blue;
    }
}

/* Takes the selected mode's size and depth; the bitmap is replaced (cleared)
 * when its size changes. */
void take_mode(surface *s)
{
    const unsigned int pitch = mode.width * bytes_per_pixel(mode.depth);
    const bool same = s->bitmap != nullptr && s->width == mode.width && s->height == mode.height &&
                      s->bytes_per_line == pitch;
    s->width = mode.width;
    s->height = mode.height;
    s->depth = mode.depth;
    s->bytes_per_line = pitch;
    if (!same) {
        free(s->bitmap);
        s->bitmap = static_cast<uint8_t *>(xcalloc(static_cast<size_t>(pitch) * mode.height, 1));
    }
}

} // namespace

int surface_setup(void)
{
    video_log = log_channel_open("Video");
    use_window = !console_mode && !memory_mode_chosen;
    return 0;
}

/* The memory surface has no settings of its own. */
int surface_add_resources(void)
{
    return 0;
}

int surface_add_options(void)
{
    return 0;
}

int surface_set_memory_mode(unsigned int width, unsigned int height, int depth)
{
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return -1;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return -1;
    mode.width = width;
    mode.height = height;
    mode.depth = depth;
    memory_mode_chosen = true;
    use_window = false;
    return 0;
}

surface *surface_create(const char *, unsigned int *width, unsigned int *height, int,
                        surface_exposure_handler exposure_handler, const palette *p, uint8_t *pixel_table)
{
    if (p != nullptr && p->count > 256) {
        log_err(video_log, "Too many colors requested.");
        return nullptr;
    }
    int slot = 0;
    while (slot < MAX_SURFACES && surfaces[slot] != nullptr)
        slot++;
    if (slot == MAX_SURFACES)
        return nullptr;

    if (use_window && switch_window_mode() < 0) {
        log_err(video_log, "Falling back to default VGA mode.");
        mode = {320, 200, 8};
        if (switch_window_mode() < 0) {
            log_err(video_log, "Even default VGA mode doesn't work. Exiting...");
            exit(-1);
        }
    }

    surface *s = static_cast<surface *>(xcalloc(1, sizeof(surface)));
    take_mode(s);
    render_clear_settings(&s->render);
    s->exposure_handler = exposure_handler;
    surface_set_palette(s, p, pixel_table);
    surfaces[slot] = s;
    if (use_window)
        make_window_bitmap(slot, s);
    if (width != nullptr)
        *width = s->width;
    if (height != nullptr)
        *height = s->height;
    return s;
}

void surface_refresh(surface *s, const uint8_t *frame_buffer, int pitch, int source_x, int source_y, int target_x,
                     int target_y, int width, int height)
{
    if (s == nullptr || s->bitmap == nullptr)
        return;
    s->refresh_count++;
    s->last_refresh = {frame_buffer, pitch, source_x, source_y, target_x, target_y, width, height};

    /* Clip to the bitmap. */
    if (target_x < 0 || target_y < 0 || source_x < 0 || source_y < 0)
        return;
    const long room_x = static_cast<long>(s->width) - target_x;
    const long room_y = static_cast<long>(s->height) - target_y;
    if (room_x <= 0 || room_y <= 0 || width <= 0 || height <= 0)
        return;
    if (width > room_x)
        width = static_cast<int>(room_x);
    if (height > room_y)
        height = static_cast<int>(room_y);
    render_rect(&s->render, frame_buffer, s->bitmap, width, height, source_x, source_y, target_x, target_y, pitch,
                static_cast<int>(s->bytes_per_line), s->depth);

    const int slot = slot_of(s);
    if (!use_window || slot < 0 || window_bitmaps[slot] == nullptr || !allegro_layer_active() || screen == nullptr)
        return;
    BITMAP *b = window_bitmaps[slot];
    if (current_window_surface != s) {
        current_window_surface = s;
        load_window_palette(s);
        clear_bitmap(screen);
    }
    const size_t bytes = static_cast<size_t>(width) * bytes_per_pixel(s->depth);
    const size_t offset = static_cast<size_t>(target_x) * bytes_per_pixel(s->depth);
    for (int y = target_y; y < target_y + height && y < b->h; y++)
        memcpy(b->line[y] + offset, s->bitmap + static_cast<size_t>(y) * s->bytes_per_line + offset, bytes);
    blit(b, screen, target_x, target_y, target_x, target_y, width, height);
}

int surface_set_palette(surface *s, const palette *p, uint8_t *pixel_table)
{
    if (s == nullptr)
        return -1;
    s->current_palette = p;
    s->pixel_table = pixel_table;
    if (p == nullptr)
        return 0;
    const unsigned int count = p->count < 256 ? p->count : 256;
    for (unsigned int i = 0; i < count; i++) {
        if (pixel_table != nullptr)
            pixel_table[i] = static_cast<uint8_t>(i);
        const palette_entry &e = p->entries[i];
        const uint32_t value = s->depth == 8 ? i : host_color(s->depth, e.red, e.green, e.blue);
        render_set_host_color(&s->render, static_cast<int>(i), value, s->depth);
    }
    if (use_window && s == current_window_surface && allegro_layer_active())
        load_window_palette(s);
    if (s->depth > 8) {
        for (unsigned int i = 0; i < 256; i++)
            color_set_raw_rgb(static_cast<int>(i), host_color(s->depth, i, 0, 0), host_color(s->depth, 0, i, 0),
                              host_color(s->depth, 0, 0, i));
        color_update_gamma();
    }
    return 0;
}

void surface_resize(surface *s, unsigned int, unsigned int)
{
    if (s == nullptr)
        return;
    take_mode(s);
    const int slot = slot_of(s);
    if (use_window && slot >= 0 && allegro_layer_active())
        make_window_bitmap(slot, s);
}

void surface_apply_vga_mode(void)
{
    if (use_window && switch_window_mode() < 0)
        return;
    for (int slot = 0; slot < MAX_SURFACES; slot++) {
        surface *s = surfaces[slot];
        if (s == nullptr)
            continue;
        take_mode(s);
        if (use_window)
            make_window_bitmap(slot, s);
        if (s->exposure_handler != nullptr)
            s->exposure_handler(s->width, s->height);
    }
}

void surface_set_overscan(surface *s, int color)
{
    if (s != nullptr)
        s->overscan_color = color;
}

void surface_destroy(surface *s)
{
    if (s == nullptr)
        return;
    const int slot = slot_of(s);
    if (slot >= 0) {
        /* After the library stopped its bitmaps are gone with it. */
        if (window_bitmaps[slot] != nullptr && allegro_layer_active())
            destroy_bitmap(window_bitmaps[slot]);
        window_bitmaps[slot] = nullptr;
        surfaces[slot] = nullptr;
    }
    if (current_window_surface == s)
        current_window_surface = nullptr;
    free(s->bitmap);
    free(s);
}

uint32_t surface_get_pixel(const surface *s, unsigned int x, unsigned int y)
{
    if (s == nullptr || s->bitmap == nullptr || x >= s->width || y >= s->height)
        return 0;
    const uint8_t *p = s->bitmap + static_cast<size_t>(y) * s->bytes_per_line + x * bytes_per_pixel(s->depth);
    switch (bytes_per_pixel(s->depth)) {
    case 1:
        return p[0];
    case 2:
        return static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 3:
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    default:
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
    }
}
