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
 * clipped to the target.  Deeper targets get the pixel values through the
 * same bytes only at 8 bits; other depths are left to the surface. */
void blit_to_targets(const uint8_t *pixels, int width, int x)
{
    for (int t = 0; t < statusbar_target_count; t++) {
        surface *s = statusbar_targets[t];
        if (s == nullptr || s->bitmap == nullptr || s->depth != 8)
            continue;
        for (int row = 0; row < STATUSBAR_HEIGHT && row < static_cast<int>(s->height); row++) {
            for (int column = 0; column < width; column++) {
                int target_x = x + column;
                if (target_x < 0 || target_x >= static_cast<int>(s->width))
                    continue;
                s->bitmap[row * s->bytes_per_line + target_x] = pixels[row * width + column];
            }
        }
    }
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
    std::unique_ptr<uint8_t[]> strip(new uint8_t[static_cast<size_t>(statusbar_screen_width) * STATUSBAR_HEIGHT]());
    blit_to_targets(strip.get(), statusbar_screen_width, 0);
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
            if (colors != nullptr)
                colors[index] = {c.r, c.g, c.b};
            c.pixel = index;
        } else {
            /* No palette entry left: a 3-3-2 packing of the colour. */
            c.pixel = ((c.r >> 3) << 5) | ((c.g >> 3) << 2) | (c.b >> 4);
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
