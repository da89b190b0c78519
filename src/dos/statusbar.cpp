/* The status bar's bitmaps, colours, targets and visibility. */
#include "dos/statusbar.h"

#include <cstring>
#include <memory>

#include "core/log.h"
#include "core/registry.h"
#include "dos/surface.h"
#include "video/raster.h"

namespace {

struct status_color {
    uint8_t r, g, b;
    int pixel;
};

status_color statusbar_colors[STATUSBAR_COLORS + 1] = {
    {0, 0, 0, 0},    {55, 55, 55, 1}, {31, 31, 31, 2}, {15, 15, 15, 3}, {10, 10, 50, 4},
    {63, 63, 0, 5},  {63, 0, 0, 6},   {0, 63, 0, 7},   {0, 0, 0, -1},
};

std::unique_ptr<uint8_t[]> statusbar_bar;
std::unique_ptr<uint8_t[]> statusbar_empty;
surface *statusbar_targets[2];
int statusbar_target_count;
int statusbar_screen_width;
int statusbar_auto;

constexpr int BAR_BYTES = STATUSBAR_WIDTH * STATUSBAR_HEIGHT;

/* Graphics mode is on while the surface has given the bar somewhere to go. */
bool in_graphics(void) { return statusbar_target_count > 0; }

/* Copies an 8-bit strip of the given width to (x, 0) of every target,
 * clipped to the target; deeper targets take the colours through the
 * hardware palette.  Then the strip is shown in the window. */
void blit_to_targets(const uint8_t *pixels, int width, int x)
{
    for (int t = 0; t < statusbar_target_count; t++) {
        surface *s = statusbar_targets[t];
        if (s == nullptr || s->bitmap == nullptr)
            continue;
        for (int row = 0; row < STATUSBAR_HEIGHT; row++)
            surface_put_palette_row(s, x, row, pixels + row * width, width);
        surface_show_rect(s, x, 0, width, STATUSBAR_HEIGHT);
    }
}

/* The entry of the 256 colours nearest to the status colour, as an 8-bit
 * makecol would find it in the hardware palette; 0 without colours. */
int nearest_color(const status_color &c, const statusbar_rgb *colors)
{
    if (colors == nullptr)
        return 0;
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 256; i++) {
        const long dr = colors[i].r - c.r, dg = colors[i].g - c.g, db = colors[i].b - c.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

int bar_x(void) { return (statusbar_screen_width - STATUSBAR_WIDTH) / 2; }

} // namespace

int statusbar_create(void)
{
    statusbar_bar.reset(new (std::nothrow) uint8_t[BAR_BYTES]());
    statusbar_empty.reset(new (std::nothrow) uint8_t[BAR_BYTES]());
    if (!statusbar_bar || !statusbar_empty) {
        statusbar_bar.reset();
        statusbar_empty.reset();
        log_err(LOG_NONE, "Cannot allocate statusbar bitmap");
        return -1;
    }
    return 0;
}

void statusbar_destroy(void)
{
    statusbar_bar.reset();
    statusbar_empty.reset();
}

uint8_t *statusbar_bitmap(void) { return statusbar_bar.get(); }

int statusbar_is_shown(void)
{
    registry_value value = 0;
    if (registry_get("ShowStatusbar", &value) < 0)
        return 0;
    int show = registry_as_int(value);
    if (show == 0 || show == 1)
        return show;
    return statusbar_auto;
}

void statusbar_update(void)
{
    if (!in_graphics() || !statusbar_is_shown() || !statusbar_bar)
        return;
    blit_to_targets(statusbar_bar.get(), STATUSBAR_WIDTH, bar_x());
}

void statusbar_remove(void)
{
    if (!in_graphics() || !statusbar_empty)
        return;
    blit_to_targets(statusbar_empty.get(), STATUSBAR_WIDTH, bar_x());
    raster_rebuild_all();
}

void statusbar_clear_strip(void)
{
    if (!in_graphics() || statusbar_screen_width <= 0)
        return;
    /* A cleared strip of the screen's width: pixel value 0 in its depth. */
    for (int t = 0; t < statusbar_target_count; t++) {
        surface *s = statusbar_targets[t];
        if (s == nullptr || s->bitmap == nullptr)
            continue;
        const size_t bytes = static_cast<size_t>(s->bytes_per_line);
        for (int row = 0; row < STATUSBAR_HEIGHT && row < static_cast<int>(s->height); row++)
            std::memset(s->bitmap + row * bytes, 0, bytes);
        surface_show_rect(s, 0, 0, static_cast<int>(s->width), STATUSBAR_HEIGHT);
    }
}

void statusbar_clear_targets(void) { statusbar_target_count = 0; }

void statusbar_add_target(surface *target)
{
    if (statusbar_target_count < 2)
        statusbar_targets[statusbar_target_count++] = target;
}

void statusbar_set_width(int width) { statusbar_screen_width = width; }

void statusbar_set_auto(int value) { statusbar_auto = value >= 12; }

void statusbar_append_colors(int first_index, statusbar_rgb *colors)
{
    int index = first_index;
    for (int n = 0; n < STATUSBAR_COLORS; n++) {
        status_color &c = statusbar_colors[n];
        if (index <= 255) {
            const statusbar_rgb rgb = {c.r, c.g, c.b, 0};
            if (colors != nullptr)
                colors[index] = rgb;
            surface_set_hardware_color(index, &rgb);
            c.pixel = index;
        } else {
            /* No palette entry left: the nearest colour of the palette. */
            c.pixel = nearest_color(c, colors);
        }
        index++;
    }
}

int statusbar_color(int n)
{
    if (n < 0 || n >= STATUSBAR_COLORS)
        return 0;
    return statusbar_colors[n].pixel;
}
