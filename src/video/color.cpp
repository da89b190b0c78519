/* The computed C64 palette and the colour settings. */
#include "video/color.h"

#include <cmath>
#include <cstdlib>

#include "core/main.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/surface.h"
#include "video/palette.h"
#include "video/raster.h"

/* Settings (resources).  They start at their factory values so that a
 * machine kind that does not register them still computes sensibly. */
static int external_palette = 0;
static char *palette_file_name = nullptr;
static int color_saturation = 1000;
static int color_contrast = 1000;
static int color_brightness = 1000;
static int color_gamma = 880;
static int pal_emulation = 0;
static int pal_scanline_shade = 667;
static int pal_mode = 2;

static const color_table *current_table = nullptr;
static raster *current_raster = nullptr;

static uint32_t raw_red[256];
static uint32_t raw_green[256];
static uint32_t raw_blue[256];
static color_pal_tables tables;

/* Bounds of the PAL tables.  With them every level that the filters can
 * compute from sums of these values lies within the 768 entries of the
 * gamma tables, whatever colour table and settings are in use. */
static const int PAL_Y_MAX = 256 * 256;
static const int PAL_UV_MAX = 32768;

/* ------------------------------------------------------------------------ */
/* Computation */

struct color_yuv {
    float y;
    float u;
    float v;
};

/* The settings as the numbers of the formulas. */
struct color_factors {
    float saturation;
    float contrast;
    float gamma;
    float brightness;
};

static color_factors color_get_factors(void)
{
    color_factors f;
    f.saturation = static_cast<float>(color_saturation) / 1000.0f;
    f.contrast = static_cast<float>(color_contrast) / 1000.0f;
    f.gamma = static_cast<float>(color_gamma) / 1000.0f;
    f.brightness = static_cast<float>(color_brightness - 1000) * 0.128f;
    return f;
}

/* The tone curve: brightness and contrast, then 255 x (x / 255)^gamma. */
static float color_tone(float x, const color_factors &f)
{
    x = (x + f.brightness) * f.contrast;
    if (x <= 0.0f)
        return 0.0f;
    return powf(255.0f, 1.0f - f.gamma) * powf(x, f.gamma);
}

/* Truncation toward zero, clamped to 0..255. */
static uint8_t color_to_byte(float x)
{
    if (!(x > 0.0f))
        return 0;
    if (x >= 255.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(x));
}

static color_yuv color_signal(const color_table *table, int i)
{
    const color_def &def = table->entries[i];
    color_yuv c;
    c.y = def.luminance;
    c.u = 0.0f;
    c.v = 0.0f;
    if (def.direction != 0) {
        float theta = (def.angle + table->phase) * static_cast<float>(M_PI) / 180.0f;
        c.u = table->saturation * cosf(theta) / 0.493111f;
        c.v = table->saturation * sinf(theta) / 0.877283f;
        if (def.direction < 0) {
            c.u = -c.u;
            c.v = -c.v;
        }
    }
    return c;
}

static void color_yuv_to_rgb(const color_yuv &c, const color_factors &f, palette_entry *entry)
{
    float u = c.u * f.saturation;
    float v = c.v * f.saturation;
    entry->red = color_to_byte(color_tone(c.y + v, f));
    entry->green = color_to_byte(color_tone(c.y - 0.19519264f * u - 0.50954658f * v, f));
    entry->blue = color_to_byte(color_tone(c.y + u, f));
    entry->dither = 0;
}

palette *color_compute_palette(const color_table *table)
{
    if (table == nullptr || table->count < 0)
        return nullptr;
    int n = table->count;
    color_factors f = color_get_factors();

    if (!pal_emulation || n > 16) {
        palette *p = palette_create(static_cast<unsigned int>(n), nullptr);
        for (int i = 0; i < n; i++)
            color_yuv_to_rgb(color_signal(table, i), f, &p->entries[i]);
        return p;
    }

    /* Colour pairs: the luminance of colour j with the colour signal
     * averaged between colours i and j. */
    palette *p = palette_create(static_cast<unsigned int>(n * n), nullptr);
    for (int i = 0; i < n; i++) {
        color_yuv a = color_signal(table, i);
        for (int j = 0; j < n; j++) {
            color_yuv b = color_signal(table, j);
            color_yuv mix;
            mix.y = b.y;
            mix.u = (a.u + b.u) * 0.5f;
            mix.v = (a.v + b.v) * 0.5f;
            color_yuv_to_rgb(mix, f, &p->entries[i * n + j]);
        }
    }
    return p;
}

static int color_clamp_int(float x, int low, int high)
{
    if (!(x > static_cast<float>(low)))
        return low;
    if (x >= static_cast<float>(high))
        return high;
    return static_cast<int>(x);
}

static void color_make_pal_tables(const color_table *table)
{
    for (int i = 0; i < COLOR_PAL_ENTRIES; i++) {
        tables.pal_y[i] = 0;
        tables.pal_u[i] = 0;
        tables.pal_v[i] = 0;
    }
    int n = table->count < COLOR_PAL_ENTRIES ? table->count : COLOR_PAL_ENTRIES;
    float gain = 0.256f * static_cast<float>(color_saturation);
    for (int i = 0; i < n; i++) {
        color_yuv c = color_signal(table, i);
        tables.pal_y[i] = color_clamp_int(256.0f * c.y, 0, PAL_Y_MAX);
        tables.pal_u[i] = color_clamp_int(c.u * gain, -PAL_UV_MAX, PAL_UV_MAX);
        tables.pal_v[i] = color_clamp_int(c.v * gain, -PAL_UV_MAX, PAL_UV_MAX);
    }
}

static void color_make_gamma_tables(void)
{
    color_factors f = color_get_factors();
    float shade = static_cast<float>(pal_scanline_shade) / 1000.0f;
    float scale = powf(255.0f, 1.0f - f.gamma);
    for (int i = 0; i < COLOR_LEVELS; i++) {
        float v = (static_cast<float>(i - 256) + f.brightness) * f.contrast;
        if (v <= 0.0f)
            v = 0.0f;
        else
            v = scale * powf(v, f.gamma);
        int n = color_clamp_int(v, 0, 255);
        tables.gamma_red[i] = raw_red[n];
        tables.gamma_green[i] = raw_green[n];
        tables.gamma_blue[i] = raw_blue[n];
        int m = color_clamp_int(shade * v, 0, 255);
        tables.shade_red[i] = raw_red[m];
        tables.shade_green[i] = raw_green[m];
        tables.shade_blue[i] = raw_blue[m];
    }
}

void color_set_raw_rgb(int intensity, uint32_t red, uint32_t green, uint32_t blue)
{
    if (intensity < 0 || intensity > 255)
        return;
    raw_red[intensity] = red;
    raw_green[intensity] = green;
    raw_blue[intensity] = blue;
}

void color_update_gamma(void)
{
    color_make_gamma_tables();
}

const color_pal_tables *color_get_pal_tables(void)
{
    return &tables;
}

int color_get_pal_emulation(void) { return pal_emulation; }
int color_get_external_palette(void) { return external_palette; }
int color_get_pal_scanline_shade(void) { return pal_scanline_shade; }
int color_get_pal_mode(void) { return pal_mode; }

/* ------------------------------------------------------------------------ */
/* The raster's palette */

void color_set_raster(raster *r)
{
    current_raster = r;
}

void color_set_table(const color_table *table)
{
    current_table = table;
}

int color_update_palette(void)
{
    if (current_table == nullptr || current_raster == nullptr)
        return 0;

    color_make_gamma_tables();
    color_make_pal_tables(current_table);

    palette *p;
    if (external_palette) {
        p = palette_create(static_cast<unsigned int>(current_table->count), nullptr);
        if (!console_mode && !psid_mode && palette_load(palette_file_name, p) < 0) {
            palette_free(p);
            return -1;
        }
    } else {
        p = color_compute_palette(current_table);
        if (p == nullptr)
            return -1;
    }
    int result = raster_set_palette(current_raster, p);
    /* The raster takes the palette only when it accepts it. */
    if (result < 0)
        palette_free(p);
    return result;
}

/* Whether the palette file can be loaded into a palette of the table's size
 * (16 colours before the chip has chosen its table).  Used while there is no
 * raster yet, so that a setting that cannot work is refused at once instead
 * of failing the video chip's set-up at the next start. */
static int color_check_palette_file(const char *name)
{
    if (console_mode || psid_mode)
        return 0;
    int count = current_table != nullptr ? current_table->count : 16;
    palette *p = palette_create(static_cast<unsigned int>(count), nullptr);
    int result = palette_load(name, p);
    palette_free(p);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Resources */

static int color_clamp_setting(int value, int high)
{
    return value < 0 ? 0 : (value > high ? high : value);
}

static int set_color_setting(registry_value value, intptr_t param)
{
    int *setting = reinterpret_cast<int *>(param);
    *setting = color_clamp_setting(registry_as_int(value), 2000);
    return color_update_palette();
}

/* The palette choice just changed: while the colour table or the raster is
 * not known yet an external palette file is only checked, else the palette
 * is rebuilt. */
static int color_apply_palette_choice(void)
{
    if (external_palette && (current_table == nullptr || current_raster == nullptr))
        return color_check_palette_file(palette_file_name);
    return color_update_palette();
}

/* A refused "ExternalPalette" or "PaletteFile" keeps the previous value. */
static int set_external_palette(registry_value value, intptr_t /* param */)
{
    int previous = external_palette;
    external_palette = registry_as_int(value);
    int result = color_apply_palette_choice();
    if (result < 0) {
        external_palette = previous;
        return -1;
    }
    return result;
}

static int set_palette_file(registry_value value, intptr_t /* param */)
{
    const char *name = registry_as_str(value);
    if (name == nullptr)
        return -1;
    char *previous = palette_file_name;
    palette_file_name = stralloc(name);
    int result = color_apply_palette_choice();
    if (result < 0) {
        free(palette_file_name);
        palette_file_name = previous;
        return -1;
    }
    free(previous);
    return result;
}

static int set_pal_emulation(registry_value value, intptr_t /* param */)
{
    int previous = pal_emulation;
    pal_emulation = registry_as_int(value);
    if (color_update_palette() < 0) {
        pal_emulation = previous;
        return -1;
    }
    return 0;
}

static int set_pal_scanline_shade(registry_value value, intptr_t /* param */)
{
    pal_scanline_shade = color_clamp_setting(registry_as_int(value), 1000);
    color_make_gamma_tables();
    return 0;
}

static int set_pal_mode(registry_value value, intptr_t /* param */)
{
    pal_mode = registry_as_int(value);
    return 0;
}

/* "PaletteFile" comes first so that a saved configuration names the file
 * before it switches the external palette on. */
static const resource palette_resources[] = {
    {"PaletteFile", RES_STRING, registry_str("default"), &palette_file_name, set_palette_file, 0},
    {"ExternalPalette", RES_INTEGER, registry_int(0), &external_palette, set_external_palette, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const resource color_resources[] = {
    {"ColorSaturation", RES_INTEGER, registry_int(1000), &color_saturation, set_color_setting,
     reinterpret_cast<intptr_t>(&color_saturation)},
    {"ColorContrast", RES_INTEGER, registry_int(1000), &color_contrast, set_color_setting,
     reinterpret_cast<intptr_t>(&color_contrast)},
    {"ColorBrightness", RES_INTEGER, registry_int(1000), &color_brightness, set_color_setting,
     reinterpret_cast<intptr_t>(&color_brightness)},
    {"ColorGamma", RES_INTEGER, registry_int(880), &color_gamma, set_color_setting,
     reinterpret_cast<intptr_t>(&color_gamma)},
    {"PALEmulation", RES_INTEGER, registry_int(0), &pal_emulation, set_pal_emulation, 0},
    {"PALScanLineShade", RES_INTEGER, registry_int(667), &pal_scanline_shade, set_pal_scanline_shade, 0},
    {"PALMode", RES_INTEGER, registry_int(2), &pal_mode, set_pal_mode, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int color_add_resources(int machine_kind)
{
    int result = 0;
    if (machine_kind >= 1 && machine_kind <= 3) {
        if (registry_add_table(palette_resources) < 0)
            result = -1;
    }
    if (machine_kind == 2 || machine_kind == 3) {
        if (registry_add_table(color_resources) < 0)
            result = -1;
    }
    if (surface_add_resources() != 0)
        result = -1;
    return result;
}
