/* The video surface and the VGA modes.
 *
 * Every surface renders into its render bitmap.  With a window that bitmap
 * is an Allegro memory bitmap, from which each changed rectangle is blitted
 * to the window (Allegro converts to the X server's format).  Triple
 * buffering stands for Mode-X page flipping: the rectangle goes into a back
 * buffer that is blitted to the window whole once per frame, so a flip is
 * never pending and no retrace is waited for.  Headless surfaces (a memory
 * mode chosen by the caller) own a plain bitmap and never start the
 * library. */
#include "dos/surface.h"

#include <cstdlib>
#include <cstring>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/kbd.h"
#include "dos/platform/allegro.h"
#include "dos/platform/textscreen.h"
#include "dos/statusbar.h"
#include "dos/ui.h"
#include "video/color.h"
#include "video/palette.h"
#include "video/render.h"

static_assert(sizeof(surface_rgb) == sizeof(RGB), "the surface's colours are Allegro RGB entries");

const vga_mode vga_modes[SURFACE_VGA_MODES] = {
    {320, 200, 8, " 320x200  8Bit"},   {360, 240, 8, " 360x240  8Bit"},   {360, 270, 8, " 360x270  8Bit"},
    {376, 282, 8, " 376x282  8Bit"},   {400, 300, 8, " 400x300  8Bit"},   {640, 480, 8, " 640x480  8Bit"},
    {800, 600, 8, " 800x600  8Bit"},   {1024, 768, 8, "1024x768  8Bit"},  {320, 200, 16, " 320x200 16Bit"},
    {400, 300, 16, " 400x300 16Bit"},  {640, 480, 16, " 640x480 16Bit"},  {800, 600, 16, " 800x600 16Bit"},
    {1024, 768, 16, "1024x768 16Bit"}, {640, 480, 32, " 640x480 32Bit"},  {800, 600, 32, " 800x600 32Bit"},
    {1024, 768, 32, "1024x768 32Bit"},
};

namespace {

log_channel video_log = LOG_NONE;
surface *surfaces[SURFACE_MAX_SURFACES];
surface *current_surface;
int graphics_on;

int vga_mode_index;   /* "VGAMode" */
int triple_buffering; /* "TripleBuffering" */

/* Headless: the memory mode chosen instead of the VGA mode. */
bool memory_mode_chosen;
vga_mode memory_mode = {320, 200, 8, nullptr};

/* Whether surfaces go to the window; decided at set-up. */
bool use_window;
bool allegro_tried;

/* The hardware palette as last loaded. */
surface_rgb hardware_palette[256];

/* The largest rectangle that the picture has covered in the window since
 * the last mode switch; the overscan colour fills what lies outside. */
struct picture_area {
    int left, top, right, bottom; /* right and bottom exclusive; empty when right <= left */
};
picture_area picture;
int overscan_index = -1;

/* A Mode-X screen of two pages is possible in 256-colour modes whose two
 * pages fit into the 256 KB of the card. */
constexpr long MODEX_MEMORY = 256 * 1024;

bool is_window_surface(const surface *s)
{
    return s->render_bitmap != nullptr;
}

unsigned int bytes_per_pixel(int depth)
{
    return static_cast<unsigned int>((depth + 7) / 8);
}

const vga_mode &selected_mode(void)
{
    if (memory_mode_chosen)
        return memory_mode;
    if (vga_mode_index < 0 || vga_mode_index >= SURFACE_VGA_MODES)
        vga_mode_index = 0;
    return vga_modes[vga_mode_index];
}

/* The pixel value of a colour (8-bit components) in the surface's depth:
 * Allegro's layout in the window, red-green-blue from the top bits down in
 * a memory bitmap. */
uint32_t host_pixel(const surface *s, int red, int green, int blue)
{
    if (s->render_bitmap != nullptr)
        return static_cast<uint32_t>(makecol_depth(s->depth, red, green, blue));
    const uint32_t r = static_cast<uint32_t>(red), g = static_cast<uint32_t>(green), b = static_cast<uint32_t>(blue);
    switch (s->depth) {
    case 15:
        return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 16:
        return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default:
        return (r << 16) | (g << 8) | b;
    }
}

bool window_open(void)
{
    return use_window && allegro_layer_active() && allegro_layer_get_mode(nullptr, nullptr, nullptr) == 0;
}

/* The library's palette is the window's; without a display it is left
 * alone. */
bool library_palette_usable(void)
{
    return use_window && allegro_layer_active() && !allegro_layer_display_lost();
}

void load_hardware_palette(const surface *s)
{
    for (int i = 0; i < 256; i++)
        hardware_palette[i] = s->colors[i];
    if (library_palette_usable()) {
        PALETTE colours;
        for (int i = 0; i < 256; i++)
            colours[i] = {s->colors[i].r, s->colors[i].g, s->colors[i].b, 0};
        /* All at once: each change of the palette redraws the window. */
        set_palette_range(colours, 0, 255, FALSE);
    }
}

void destroy_window_bitmaps(surface *s)
{
    /* After the library stopped its bitmaps are gone with it. */
    if (allegro_layer_active()) {
        if (s->pages[0] != nullptr)
            destroy_bitmap(s->pages[0]);
        if (s->render_bitmap != nullptr)
            destroy_bitmap(s->render_bitmap);
    }
    s->pages[0] = s->pages[1] = nullptr;
    s->render_bitmap = nullptr;
    s->bitmap = nullptr;
}

/* A cleared render bitmap of the surface's size and depth: an Allegro one
 * while a window is open, else plain memory. */
void make_render_bitmap(surface *s)
{
    if (is_window_surface(s))
        destroy_window_bitmaps(s);
    else
        free(s->bitmap);
    s->bitmap = nullptr;
    s->bytes_per_line = s->width * bytes_per_pixel(s->depth);
    if (window_open()) {
        BITMAP *b = create_bitmap_ex(s->depth, static_cast<int>(s->width), static_cast<int>(s->height));
        if (b == nullptr) {
            log_err(video_log, "Cannot allocate the render bitmap.");
            exit(-1);
        }
        clear_bitmap(b);
        s->render_bitmap = b;
        /* A memory bitmap's lines follow each other without gaps. */
        s->bitmap = b->line[0];
        return;
    }
    s->bitmap = static_cast<uint8_t *>(xcalloc(static_cast<size_t>(s->bytes_per_line) * s->height, 1));
}

/* Takes the selected mode's size and depth; the render bitmap is replaced
 * when they change. */
void take_mode(surface *s)
{
    const vga_mode &m = selected_mode();
    const bool same = s->bitmap != nullptr && s->width == static_cast<unsigned int>(m.width) &&
                      s->height == static_cast<unsigned int>(m.height) && s->depth == m.depth &&
                      is_window_surface(s) == window_open();
    s->width = static_cast<unsigned int>(m.width);
    s->height = static_cast<unsigned int>(m.height);
    s->depth = m.depth;
    s->bytes_per_line = s->width * bytes_per_pixel(s->depth);
    /* A headless bitmap is no VGA mode: its bar is never automatic. */
    statusbar_set_auto(!memory_mode_chosen && m.height > 200 ? 12 : 0);
    if (!same)
        make_render_bitmap(s);
}

/* Shows a rectangle of the render bitmap in the window. */
void show_rect(surface *s, int x, int y, int width, int height)
{
    if (!is_window_surface(s) || !graphics_on || !window_open() || allegro_layer_text_mode() || width <= 0 ||
        height <= 0)
        return;
    BITMAP *target = allegro_layer_screen();
    if (s->triple_buffering && s->pages[0] != nullptr) {
        blit(s->render_bitmap, s->pages[0], x, y, x, y, width, height);
        blit(s->pages[0], target, 0, 0, 0, 0, s->pages[0]->w, s->pages[0]->h);
        allegro_layer_show(0, 0, s->pages[0]->w, s->pages[0]->h);
        return;
    }
    blit(s->render_bitmap, target, x, y, x, y, width, height);
    allegro_layer_show(x, y, width, height);
}

/* Fills the window outside the picture with the overscan colour. */
void fill_overscan(surface *s)
{
    if (overscan_index < 0 || picture.right <= picture.left || s->bitmap == nullptr)
        return;
    const uint32_t value = s->render.colors[overscan_index & 0xff];
    const int w = static_cast<int>(s->width), h = static_cast<int>(s->height);
    const unsigned int bpp = bytes_per_pixel(s->depth);
    /* The bar's lines are not the picture's to fill. */
    for (int y = statusbar_is_shown() ? STATUSBAR_HEIGHT : 0; y < h; y++) {
        const bool inside_rows = y >= picture.top && y < picture.bottom;
        uint8_t *line = s->bitmap + static_cast<size_t>(y) * s->bytes_per_line;
        for (int x = 0; x < w; x++) {
            if (inside_rows && x >= picture.left && x < picture.right)
                continue;
            for (unsigned int b = 0; b < bpp; b++)
                line[x * bpp + b] = static_cast<uint8_t>(value >> (8 * b));
        }
    }
    show_rect(s, 0, 0, w, h);
}

/* Sets the window into the surface's mode: 0, or -1 with the error logged. */
int switch_mode(surface *s)
{
    statusbar_clear_targets();
    const int w = static_cast<int>(s->width), h = static_cast<int>(s->height);
    if (!use_window) {
        /* Headless: the memory bitmap is the screen. */
        s->triple_buffering = 0;
        statusbar_add_target(s);
        graphics_on = 1;
        statusbar_set_width(w);
        return 0;
    }
    if (allegro_layer_set_mode(w, h, s->depth) < 0) {
        log_err(video_log, "Cannot enable %dx%d (%dBit) graphics.", w, h, s->depth);
        return -1;
    }
    allegro_layer_set_text_mode(0, 0, 0);
    make_render_bitmap(s);
    s->triple_buffering = 0;
    if (triple_buffering && s->depth == 8 && static_cast<long>(w) * h * 2 <= MODEX_MEMORY) {
        s->pages[0] = create_bitmap_ex(s->depth, w, h);
        if (s->pages[0] != nullptr) {
            clear_bitmap(s->pages[0]);
            s->triple_buffering = 1;
            s->page_index = 1;
        }
    }
    log_info(video_log, "Using mode %dx%d (%dBit) (%s)%s.", w, h, s->depth,
             is_linear_bitmap(allegro_layer_screen()) ? "linear" : "planar",
             s->triple_buffering ? "; triple buffering possible" : "");
    graphics_on = 1;
    statusbar_add_target(s);
    allegro_layer_clear();
    picture = {0, 0, 0, 0};
    statusbar_set_width(w);
    load_hardware_palette(s);
    return 0;
}

/* The selected mode was refused: mode 0 is selected and set instead, and
 * when even that is refused the program cannot go on. */
void fall_back_to_mode_zero(surface *s)
{
    registry_set("VGAMode", registry_int(0));
    vga_mode_index = 0;
    take_mode(s);
    if (switch_mode(s) < 0) {
        log_err(video_log, "Even default VGA mode doesn't work. Exiting...");
        exit(-1);
    }
}

/* Colours of the palette in the surface's depth, into the render settings,
 * the renderers' tables and the hardware palette. */
void compute_colors(surface *s)
{
    unsigned int count = 0;
    const palette *p = s->current_palette;
    if (p != nullptr) {
        count = p->count < 256 ? p->count : 256;
        for (unsigned int i = 0; i < count; i++) {
            const palette_entry &e = p->entries[i];
            uint32_t value;
            if (s->depth == 8) {
                s->colors[i] = {static_cast<uint8_t>(e.red >> 2), static_cast<uint8_t>(e.green >> 2),
                                static_cast<uint8_t>(e.blue >> 2), 0};
                value = i;
            } else {
                value = host_pixel(s, e.red, e.green, e.blue);
            }
            render_set_host_color(&s->render, static_cast<int>(i), value, s->depth);
        }
    }
    if (s->depth > 8) {
        for (int i = 0; i < 256; i++)
            color_set_raw_rgb(i, host_pixel(s, i, 0, 0), host_pixel(s, 0, i, 0), host_pixel(s, 0, 0, i));
        color_update_gamma();
    }
    load_hardware_palette(s);
    statusbar_append_colors(s->depth == 8 ? static_cast<int>(count) : 0, s->colors);
}

int set_vga_mode(registry_value value, intptr_t)
{
    const int v = registry_as_int(value);
    if (v < 0 || v >= SURFACE_VGA_MODES)
        return -1;
    vga_mode_index = v;
    return 0;
}

int set_triple_buffering(registry_value value, intptr_t)
{
    triple_buffering = registry_as_int(value);
    return 0;
}

const resource surface_resources[] = {
    {"VGAMode", RES_INTEGER, registry_int(0), &vga_mode_index, set_vga_mode, 0},
    {"TripleBuffering", RES_INTEGER, registry_int(0), &triple_buffering, set_triple_buffering, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry surface_options[] = {
    {"-vgamode", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "VGAMode", 0, "<mode>", "Set VGA mode to <mode>"},
    {"-triplebuf", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "TripleBuffering", registry_int(1), nullptr,
     "Try to use triple buffering when possible"},
    {"+triplebuf", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "TripleBuffering", registry_int(0), nullptr,
     "Disable usage of triple buffering"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int slot_of(const surface *s)
{
    for (int i = 0; i < SURFACE_MAX_SURFACES; i++)
        if (surfaces[i] == s)
            return i;
    return -1;
}

} // namespace

int surface_setup(void)
{
    if (video_log == LOG_NONE)
        video_log = log_channel_open("Video");
    use_window = !console_mode && !memory_mode_chosen;
    graphics_on = 0;
    current_surface = nullptr;
    for (surface *&s : surfaces)
        s = nullptr;
    return 0;
}

int surface_add_resources(void)
{
    return registry_add_table(surface_resources);
}

int surface_add_options(void)
{
    return cmdline_add_table(surface_options);
}

int surface_set_memory_mode(unsigned int width, unsigned int height, int depth)
{
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return -1;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return -1;
    memory_mode = {static_cast<int>(width), static_cast<int>(height), depth, nullptr};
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
    if (use_window && !allegro_tried) {
        /* The library starts with the first surface; without it no mode
         * can be set, which ends the program below. */
        allegro_tried = true;
        if (allegro_layer_init() < 0) {
            log_err(video_log, "Cannot initialize Allegro.");
            const char *display = getenv("DISPLAY");
            const char *reason = allegro_layer_error();
            log_err(video_log, "No window can be opened: no X display could be reached (DISPLAY is %s%s%s)%s%s.",
                    display ? "\"" : "not set", display ? display : "", display ? "\"" : "",
                    reason && *reason ? ": " : "", reason ? reason : "");
        } else
            log_info(video_log, "Allegro initialized.");
    }
    surface *s = static_cast<surface *>(xcalloc(1, sizeof(surface)));
    render_clear_settings(&s->render);
    take_mode(s);
    if (switch_mode(s) < 0) {
        log_err(video_log, "Falling back to default VGA mode.");
        fall_back_to_mode_zero(s);
    }
    if (width != nullptr)
        *width = s->width;
    if (height != nullptr)
        *height = s->height;

    surface_set_palette(s, p, pixel_table);
    s->exposure_handler = exposure_handler;
    s->page_index = 1;
    int slot = 0;
    while (slot < SURFACE_MAX_SURFACES - 1 && surfaces[slot] != nullptr)
        slot++;
    surfaces[slot] = s;
    return s;
}

void surface_refresh(surface *s, const uint8_t *frame_buffer, int pitch, int source_x, int source_y, int target_x,
                     int target_y, int width, int height)
{
    if (s == nullptr || s->bitmap == nullptr)
        return;
    s->refresh_count++;
    s->last_refresh = {frame_buffer, pitch, source_x, source_y, target_x, target_y, width, height};
    if (use_window && !window_open())
        return;

    if (current_surface != s) {
        current_surface = s;
        load_hardware_palette(s);
        if (is_window_surface(s) && graphics_on && !allegro_layer_text_mode())
            allegro_layer_clear();
    }

    if (target_x < 0 || target_y < 0 || source_x < 0 || source_y < 0)
        return;
    const long room_x = static_cast<long>(s->width) - target_x;
    const long room_y = static_cast<long>(s->height) - target_y;
    if (width > room_x)
        width = static_cast<int>(room_x);
    if (height > room_y)
        height = static_cast<int>(room_y);
    /* The status bar owns the top lines while it is shown. */
    if (statusbar_is_shown() && target_y < STATUSBAR_HEIGHT) {
        const int cut = STATUSBAR_HEIGHT - target_y;
        target_y += cut;
        source_y += cut;
        height -= cut;
    }
    if (width <= 0 || height <= 0)
        return;
    render_rect(&s->render, frame_buffer, s->bitmap, width, height, source_x, source_y, target_x, target_y, pitch,
                static_cast<int>(s->bytes_per_line), s->depth);

    if (!is_window_surface(s))
        return;
    const bool grown = picture.right <= picture.left || target_x < picture.left || target_y < picture.top ||
                       target_x + width > picture.right || target_y + height > picture.bottom;
    if (picture.right <= picture.left) {
        picture = {target_x, target_y, target_x + width, target_y + height};
    } else if (grown) {
        picture.left = target_x < picture.left ? target_x : picture.left;
        picture.top = target_y < picture.top ? target_y : picture.top;
        picture.right = target_x + width > picture.right ? target_x + width : picture.right;
        picture.bottom = target_y + height > picture.bottom ? target_y + height : picture.bottom;
    }
    if (grown && overscan_index >= 0)
        fill_overscan(s);
    else
        show_rect(s, target_x, target_y, width, height);
    if (s->triple_buffering)
        s->page_index = 1 - s->page_index;
}

int surface_set_palette(surface *s, const palette *p, uint8_t *pixel_table)
{
    if (s == nullptr)
        return -1;
    s->current_palette = p;
    s->pixel_table = pixel_table;
    if (p != nullptr && pixel_table != nullptr) {
        const unsigned int count = p->count < 256 ? p->count : 256;
        for (unsigned int i = 0; i < count; i++)
            pixel_table[i] = static_cast<uint8_t>(i);
    }
    compute_colors(s);
    return 0;
}

void surface_resize(surface *s, unsigned int, unsigned int)
{
    if (s != nullptr)
        take_mode(s);
}

void surface_apply_vga_mode(void)
{
    surface *s = current_surface;
    if (s == nullptr)
        return;
    take_mode(s);
    if (s->exposure_handler != nullptr)
        s->exposure_handler(s->width, s->height);
}

void surface_set_overscan(surface *s, int color)
{
    if (s == nullptr)
        return;
    s->overscan_color = color;
    if (color == overscan_index)
        return;
    overscan_index = color;
    if (is_window_surface(s) && s == current_surface)
        fill_overscan(s);
}

void surface_destroy(surface *s)
{
    if (s == nullptr)
        return;
    const int slot = slot_of(s);
    if (slot >= 0)
        surfaces[slot] = nullptr;
    if (current_surface == s)
        current_surface = nullptr;
    if (is_window_surface(s))
        destroy_window_bitmaps(s);
    else
        free(s->bitmap);
    free(s);
}

void surface_enter_text_mode(void)
{
    kbd_unhook_interrupt();
    statusbar_clear_targets();
    if (window_open())
        allegro_layer_set_text_mode(1, 640, 400);
    textscreen_textmode(25);
    graphics_on = 0;
}

void surface_leave_text_mode(void)
{
    kbd_hook_interrupt();
    allegro_layer_set_text_mode(0, 0, 0);
    if (current_surface != nullptr) {
        take_mode(current_surface);
        if (current_surface->exposure_handler != nullptr)
            current_surface->exposure_handler(current_surface->width, current_surface->height);
    }
    for (surface *s : surfaces) {
        if (s == nullptr)
            continue;
        take_mode(s);
        if (switch_mode(s) < 0) {
            /* Exits when mode 0 fails too: the message box would come back
             * here for ever. */
            fall_back_to_mode_zero(s);
            ui_show_error("Cannot enable the selected VGA mode, falling back to default.");
        }
        compute_colors(s);
        if (s->exposure_handler != nullptr)
            s->exposure_handler(s->width, s->height);
    }
    if (current_surface != nullptr)
        load_hardware_palette(current_surface);
    graphics_on = 1;
    statusbar_update();
}

int surface_in_graphics(void)
{
    return graphics_on;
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

void surface_put_palette_row(surface *s, int x, int y, const uint8_t *indexes, int count)
{
    if (s == nullptr || s->bitmap == nullptr || y < 0 || y >= static_cast<int>(s->height))
        return;
    const unsigned int bpp = bytes_per_pixel(s->depth);
    uint8_t *line = s->bitmap + static_cast<size_t>(y) * s->bytes_per_line;
    for (int i = 0; i < count; i++) {
        const int tx = x + i;
        if (tx < 0 || tx >= static_cast<int>(s->width))
            continue;
        if (s->depth == 8) {
            line[tx] = indexes[i];
            continue;
        }
        /* As a blit of an 8-bit bitmap converts: through the palette. */
        const surface_rgb &c = hardware_palette[indexes[i]];
        const uint32_t value = host_pixel(s, c.r * 255 / 63, c.g * 255 / 63, c.b * 255 / 63);
        for (unsigned int b = 0; b < bpp; b++)
            line[tx * bpp + b] = static_cast<uint8_t>(value >> (8 * b));
    }
}

void surface_show_rect(surface *s, int x, int y, int width, int height)
{
    if (s == nullptr || s->bitmap == nullptr)
        return;
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width > static_cast<int>(s->width) - x)
        width = static_cast<int>(s->width) - x;
    if (height > static_cast<int>(s->height) - y)
        height = static_cast<int>(s->height) - y;
    show_rect(s, x, y, width, height);
}

void surface_set_hardware_color(int index, const surface_rgb *color)
{
    if (index < 0 || index > 255 || color == nullptr)
        return;
    hardware_palette[index] = *color;
    if (library_palette_usable()) {
        RGB rgb = {color->r, color->g, color->b, 0};
        set_color(index, &rgb);
    }
}
