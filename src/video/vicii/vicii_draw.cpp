/* The VIC-II's drawing modes.
 *
 * Each mode is described once, as a small record that knows how to compose
 * one 8-pixel cell of column i, its foreground-mask byte and the pixels its
 * foreground consists of.  The same record serves the whole-line painter
 * (inputs gathered from the chip), the cached painter (inputs taken from the
 * line-cache entry) and the foreground painter of lines drawn in spans, so
 * the three always agree.  Cells are written as two 4-pixel stores from
 * hires_table or as four 2-pixel stores chosen through pair_table; there is
 * no per-pixel branching and nothing allocates. */
#include "video/vicii/vicii_draw.h"

#include <cstring>

namespace {

constexpr int COLUMNS = 40;
constexpr int MASK_OFFSET = VICII_GFX_MASK_OFFSET;

/* hires_table[f * 256 + b * 16 + p]: the four pixels of nibble p, bit 3
 * first, in memory order: f where the bit is set, b where it is clear. */
uint32_t hires_table[16 * 16 * 16];
/* pair_table[k][v]: pair k of byte v (pair 0 = bits 7-6 ... pair 3 = bits
 * 1-0) as an index into a cell's colour units: for hires drawing %00 -> 0,
 * %01 -> 4, %10 -> 5, %11 -> 3; entry 256 + v holds the raw pair 0-3. */
uint16_t pair_table[4][512];
/* mask_table[v] = v (hires mask); mask_table[256 + v]: the multicolour mask
 * of v, each pair with its high bit set (%10, %11) as %11. */
uint16_t mask_table[512];
/* 0xFF in every pixel byte whose bit of the nibble is set (bit 3 first). */
uint32_t nibble_paint[16];
/* Each non-zero pixel pair of a byte as %11: the pixels a multicolour byte
 * paints over the background. */
uint8_t mc_paint[256];
/* unit_table[a * 16 + b]: the two pixels a, b in memory order. */
uint16_t unit_table[256];

/* Whole-line keys in mode_data_4 of a cache entry. */
enum {
    KEY_BACKGROUND = 0,
    KEY_D022 = 1,
    KEY_D023 = 2,
    KEY_D024 = 3,
    KEY_IDLE_BYTE = 4,
    KEY_VIDEO_MODE = 5,
    KEY_IDLE_COLOR = 6
};

inline void store32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void store16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, sizeof v);
}

inline uint16_t unit(int color)
{
    return unit_table[(color & 15) * 17];
}

inline uint16_t unit2(int left, int right)
{
    return unit_table[(left & 15) * 16 + (right & 15)];
}

/* Screen pixel of column 0 on the current line. */
inline uint8_t *column_zero(void)
{
    return vicii.raster.line_ptr + VICII_BORDER_WIDTH + (vicii.raster.xscroll & 7);
}

inline int row_counter(void)
{
    return vicii.raster.row_counter & 7;
}

/* Eight pixels of a hires byte in two colours. */
inline void cell_hires(uint8_t *dst, int fg, int bg, int byte)
{
    const uint32_t *t = hires_table + ((fg & 15) << 8) + ((bg & 15) << 4);
    store32(dst, t[(byte >> 4) & 15]);
    store32(dst + 4, t[byte & 15]);
}

/* Eight pixels as four 2-pixel units picked from units[] by the pairs of
 * the byte; index is the byte, or 256 + byte for raw pair values. */
inline void cell_pairs(uint8_t *dst, const uint16_t *units, int index)
{
    store16(dst, units[pair_table[0][index]]);
    store16(dst + 2, units[pair_table[1][index]]);
    store16(dst + 4, units[pair_table[2][index]]);
    store16(dst + 6, units[pair_table[3][index]]);
}

inline void cell_black(uint8_t *dst)
{
    store32(dst, 0);
    store32(dst + 4, 0);
}

/* Copies the pixels of cell whose bit of paint is set into dst. */
inline void cell_blend(uint8_t *dst, const uint8_t *cell, int paint)
{
    const uint32_t m0 = nibble_paint[(paint >> 4) & 15];
    const uint32_t m1 = nibble_paint[paint & 15];
    store32(dst, (load32(dst) & ~m0) | (load32(cell) & m0));
    store32(dst + 4, (load32(dst + 4) & ~m1) | (load32(cell + 4) & m1));
}

/* ------------------------------------------------------------------------ */
/* The modes: compose(dst, i) draws cell i, mask(i) is its foreground-mask
 * byte, paint(i) the pixels paint_foreground writes. */

struct std_text {
    const uint8_t *glyphs;
    const uint8_t *colors;
    int background;

    void compose(uint8_t *dst, int i) const { cell_hires(dst, colors[i], background, glyphs[i]); }
    int mask(int i) const { return glyphs[i]; }
    int paint(int i) const { return glyphs[i]; }
};

struct mc_text {
    const uint8_t *glyphs;
    const uint8_t *colors;
    int background;
    uint16_t units[3]; /* background, $D022, $D023 */

    mc_text(const uint8_t *g, const uint8_t *c, int bg, int d022, int d023)
        : glyphs(g), colors(c), background(bg & 15), units{unit(bg), unit(d022), unit(d023)}
    {
    }
    static int table(int color) { return (color & 8) << 5; /* 256 for multicolour cells */ }
    void compose(uint8_t *dst, int i) const
    {
        const int fg = colors[i] & 7;
        const uint16_t u[6] = {units[0], units[1], units[2], unit(fg), unit2(background, fg), unit2(fg, background)};
        cell_pairs(dst, u, table(colors[i]) | glyphs[i]);
    }
    int mask(int i) const { return mask_table[table(colors[i]) | glyphs[i]]; }
    int paint(int i) const { return (colors[i] & 8) ? mc_paint[glyphs[i]] : glyphs[i]; }
};

struct hires_bitmap {
    const uint8_t *screen;
    const uint8_t *bitmap;

    void compose(uint8_t *dst, int i) const { cell_hires(dst, screen[i] >> 4, screen[i] & 15, bitmap[i]); }
    int mask(int i) const { return bitmap[i]; }
    int paint(int) const { return 0xFF; }
};

struct mc_bitmap {
    const uint8_t *screen;
    const uint8_t *colors;
    const uint8_t *bitmap;
    uint16_t background;

    void compose(uint8_t *dst, int i) const
    {
        const uint16_t u[4] = {background, unit(screen[i] >> 4), unit(screen[i] & 15), unit(colors[i])};
        cell_pairs(dst, u, 256 | bitmap[i]);
    }
    int mask(int i) const { return mask_table[256 | bitmap[i]]; }
    int paint(int i) const { return mc_paint[bitmap[i]]; }
};

struct ext_text {
    const uint8_t *screen;
    const uint8_t *glyphs;
    const uint8_t *colors;
    int backgrounds[4]; /* $D021, $D022, $D023, $D024 */

    void compose(uint8_t *dst, int i) const
    {
        cell_hires(dst, colors[i], backgrounds[screen[i] >> 6], glyphs[i]);
    }
    int mask(int i) const { return glyphs[i]; }
    int paint(int i) const { return (screen[i] >> 6) ? 0xFF : glyphs[i]; }
};

struct illegal {
    void compose(uint8_t *dst, int) const { cell_black(dst); }
    int mask(int) const { return 0; }
    int paint(int) const { return 0xFF; }
};

/* The idle byte in every column, drawn according to the video mode. */
struct idle {
    int byte;
    int video_mode;
    int background;
    int idle_color;

    void compose(uint8_t *dst, int) const
    {
        switch (video_mode) {
        case 0:
        case 1:
        case 4:
            cell_hires(dst, 0, idle_color, byte);
            break;
        case 3: {
            const uint16_t u[4] = {unit(background), 0, 0, 0};
            cell_pairs(dst, u, 256 | byte);
            break;
        }
        default:
            cell_black(dst);
            break;
        }
    }
    int mask(int) const { return video_mode == 3 ? mask_table[256 | byte] : byte; }
    /* The pixels drawn in colour 0: the set bits, in the multicolour
     * bitmap mode the non-zero pairs, as the whole-line painter has them. */
    int paint(int) const { return video_mode == 3 ? mc_paint[byte] : byte; }
};

inline void clip_columns(int *first, int *last)
{
    if (*first < 0)
        *first = 0;
    if (*last > COLUMNS - 1)
        *last = COLUMNS - 1;
}

/* Draws columns first .. last and their mask bytes. */
template <typename Mode>
void paint_columns(const Mode &mode, uint8_t *mask, int first, int last)
{
    clip_columns(&first, &last);
    uint8_t *dst = column_zero() + 8 * first;
    for (int i = first; i <= last; i++, dst += 8) {
        mode.compose(dst, i);
        mask[MASK_OFFSET + i] = static_cast<uint8_t>(mode.mask(i));
    }
}

/* Draws only the foreground pixels of columns first .. last over what the
 * background painter left, and their mask bytes. */
template <typename Mode>
void paint_foreground_columns(const Mode &mode, uint8_t *mask, int first, int last)
{
    clip_columns(&first, &last);
    uint8_t *dst = column_zero() + 8 * first;
    for (int i = first; i <= last; i++, dst += 8) {
        uint8_t cell[8];
        mode.compose(cell, i);
        cell_blend(dst, cell, mode.paint(i));
        mask[MASK_OFFSET + i] = static_cast<uint8_t>(mode.mask(i));
    }
}

/* ------------------------------------------------------------------------ */
/* Inputs of the current line. */

void gather_glyphs(uint8_t *glyphs)
{
    const uint8_t *chars = vicii_ptr(vicii.chargen_ptr);
    const int rc = row_counter();
    for (int i = 0; i < COLUMNS; i++)
        glyphs[i] = chars[vicii.vbuf[i] * 8 + rc];
}

void gather_ecm_glyphs(uint8_t *glyphs)
{
    const uint8_t *chars = vicii_ptr(vicii.chargen_ptr);
    const int rc = row_counter();
    for (int i = 0; i < COLUMNS; i++)
        glyphs[i] = chars[(vicii.vbuf[i] & 0x3F) * 8 + rc];
}

void gather_bitmap(uint8_t *bitmap)
{
    const uint8_t *bits = vicii_ptr(vicii.bitmap_ptr);
    const int base = vicii.vcbase * 8 + row_counter();
    for (int i = 0; i < COLUMNS; i++)
        bitmap[i] = bits[(base + 8 * i) & 0x1FFF];
}

inline int background(void)
{
    return vicii.raster.background_color & 15;
}

inline int ext_color(int n)
{
    return vicii.ext_bg_color[n] & 15;
}

inline int current_idle_byte(void)
{
    return vicii.idle_byte & 0xFF;
}

/* ------------------------------------------------------------------------ */
/* Line-cache comparison. */

/* The line is not drawn again: its collisions count once more. */
void report_cached_collisions(const raster_line_cache *e)
{
    vicii.ss_collisions |= e->line_ss_collisions;
    vicii.sb_collisions |= e->line_sb_collisions;
}

inline int key_changed(uint8_t *slot, int value)
{
    const uint8_t v = static_cast<uint8_t>(value);
    if (*slot == v)
        return 0;
    *slot = v;
    return 1;
}

inline int pointer_key_changed(raster_line_cache *e, int handle)
{
    if (e->mode_key == handle)
        return 0;
    e->mode_key = handle;
    return 1;
}

/* Compares the n per-column input arrays of the line with the entry's
 * copies and brings the copies up to date: 1 with the changed columns in
 * *first .. *last, all of them when forced; 0 when nothing changed. */
int fill_columns(raster_line_cache *e, uint8_t *const *cached, const uint8_t *const *current, int n, int force,
                 int *first, int *last)
{
    if (force) {
        for (int k = 0; k < n; k++)
            memcpy(cached[k], current[k], COLUMNS);
        *first = 0;
        *last = COLUMNS - 1;
        return 1;
    }
    auto differs = [&](int i) {
        for (int k = 0; k < n; k++)
            if (cached[k][i] != current[k][i])
                return true;
        return false;
    };
    int a = 0;
    while (a < COLUMNS && !differs(a))
        a++;
    if (a == COLUMNS) {
        report_cached_collisions(e);
        return 0;
    }
    int z = COLUMNS - 1;
    while (z > a && !differs(z))
        z--;
    for (int k = 0; k < n; k++)
        memcpy(cached[k] + a, current[k] + a, static_cast<size_t>(z - a + 1));
    *first = a;
    *last = z;
    return 1;
}

/* A mode without per-column inputs: everything or nothing. */
int fill_whole_line(raster_line_cache *e, int force, int *first, int *last)
{
    if (!force) {
        report_cached_collisions(e);
        return 0;
    }
    *first = 0;
    *last = COLUMNS - 1;
    return 1;
}

inline void fill_pixels(int first, int last, int color)
{
    if (first < 0)
        first = 0;
    if (last > vicii.raster.screen_width - 1)
        last = vicii.raster.screen_width - 1;
    if (last < first)
        return;
    memset(vicii.raster.line_ptr + first, color, static_cast<size_t>(last - first + 1));
}

/* ------------------------------------------------------------------------ */
/* Backgrounds.  The span fill covers the x-scroll gap whenever the span
 * contains it. */

void draw_std_background(int first, int last)
{
    fill_pixels(first, last, vicii.raster.xscroll_color);
}

void draw_idle_background(int first, int last)
{
    fill_pixels(first, last, vicii.raster.idle_color);
}

/* ------------------------------------------------------------------------ */
/* Mode 0: standard text. */

std_text std_text_cached(const raster_line_cache *e)
{
    return {e->mode_data_1, e->mode_data_2, e->mode_data_4[KEY_BACKGROUND]};
}

int std_text_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    force |= key_changed(&e->mode_data_4[KEY_BACKGROUND], background());
    force |= pointer_key_changed(e, vicii.chargen_ptr);
    uint8_t *const cached[2] = {e->mode_data_1, e->mode_data_2};
    const uint8_t *const current[2] = {glyphs, vicii.cbuf};
    return fill_columns(e, cached, current, 2, force, first, last);
}

void std_text_draw_cached(raster_line_cache *e, int first, int last)
{
    paint_columns(std_text_cached(e), e->foreground_mask, first, last);
}

void std_text_draw_line(void)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    paint_columns(std_text{glyphs, vicii.cbuf, background()}, vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void std_text_draw_foreground(int first, int last)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    paint_foreground_columns(std_text{glyphs, vicii.cbuf, background()}, vicii.raster.foreground_mask, first,
                             last);
}

/* ------------------------------------------------------------------------ */
/* Mode 1: multicolour text. */

int mc_text_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    force |= key_changed(&e->mode_data_4[KEY_BACKGROUND], background());
    force |= key_changed(&e->mode_data_4[KEY_D022], ext_color(0));
    force |= key_changed(&e->mode_data_4[KEY_D023], ext_color(1));
    force |= pointer_key_changed(e, vicii.chargen_ptr);
    uint8_t *const cached[2] = {e->mode_data_1, e->mode_data_2};
    const uint8_t *const current[2] = {glyphs, vicii.cbuf};
    return fill_columns(e, cached, current, 2, force, first, last);
}

void mc_text_draw_cached(raster_line_cache *e, int first, int last)
{
    const mc_text mode(e->mode_data_1, e->mode_data_2, e->mode_data_4[KEY_BACKGROUND], e->mode_data_4[KEY_D022],
                       e->mode_data_4[KEY_D023]);
    paint_columns(mode, e->foreground_mask, first, last);
}

void mc_text_draw_line(void)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    const mc_text mode(glyphs, vicii.cbuf, background(), ext_color(0), ext_color(1));
    paint_columns(mode, vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void mc_text_draw_foreground(int first, int last)
{
    uint8_t glyphs[COLUMNS];
    gather_glyphs(glyphs);
    const mc_text mode(glyphs, vicii.cbuf, background(), ext_color(0), ext_color(1));
    paint_foreground_columns(mode, vicii.raster.foreground_mask, first, last);
}

/* ------------------------------------------------------------------------ */
/* Mode 2: hires bitmap. */

int hires_bitmap_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    uint8_t *const cached[2] = {e->mode_data_1, e->mode_data_2};
    const uint8_t *const current[2] = {vicii.vbuf, bitmap};
    return fill_columns(e, cached, current, 2, force, first, last);
}

void hires_bitmap_draw_cached(raster_line_cache *e, int first, int last)
{
    paint_columns(hires_bitmap{e->mode_data_1, e->mode_data_2}, e->foreground_mask, first, last);
}

void hires_bitmap_draw_line(void)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    paint_columns(hires_bitmap{vicii.vbuf, bitmap}, vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void hires_bitmap_draw_foreground(int first, int last)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    paint_foreground_columns(hires_bitmap{vicii.vbuf, bitmap}, vicii.raster.foreground_mask, first, last);
}

/* ------------------------------------------------------------------------ */
/* Mode 3: multicolour bitmap. */

int mc_bitmap_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    force |= key_changed(&e->mode_data_4[KEY_BACKGROUND], background());
    uint8_t *const cached[3] = {e->mode_data_1, e->mode_data_2, e->mode_data_3};
    const uint8_t *const current[3] = {vicii.vbuf, vicii.cbuf, bitmap};
    return fill_columns(e, cached, current, 3, force, first, last);
}

void mc_bitmap_draw_cached(raster_line_cache *e, int first, int last)
{
    const mc_bitmap mode{e->mode_data_1, e->mode_data_2, e->mode_data_3, unit(e->mode_data_4[KEY_BACKGROUND])};
    paint_columns(mode, e->foreground_mask, first, last);
}

void mc_bitmap_draw_line(void)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    paint_columns(mc_bitmap{vicii.vbuf, vicii.cbuf, bitmap, unit(background())}, vicii.raster.foreground_mask, 0,
                  COLUMNS - 1);
}

void mc_bitmap_draw_foreground(int first, int last)
{
    uint8_t bitmap[COLUMNS];
    gather_bitmap(bitmap);
    paint_foreground_columns(mc_bitmap{vicii.vbuf, vicii.cbuf, bitmap, unit(background())},
                             vicii.raster.foreground_mask, first, last);
}

/* ------------------------------------------------------------------------ */
/* Mode 4: extended-colour text. */

ext_text ext_text_current(const uint8_t *glyphs)
{
    return {vicii.vbuf, glyphs, vicii.cbuf, {background(), ext_color(0), ext_color(1), ext_color(2)}};
}

int ext_text_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    uint8_t glyphs[COLUMNS];
    gather_ecm_glyphs(glyphs);
    force |= key_changed(&e->mode_data_4[KEY_BACKGROUND], background());
    force |= key_changed(&e->mode_data_4[KEY_D022], ext_color(0));
    force |= key_changed(&e->mode_data_4[KEY_D023], ext_color(1));
    force |= key_changed(&e->mode_data_4[KEY_D024], ext_color(2));
    uint8_t *const cached[3] = {e->mode_data_1, e->mode_data_2, e->mode_data_3};
    const uint8_t *const current[3] = {vicii.vbuf, glyphs, vicii.cbuf};
    return fill_columns(e, cached, current, 3, force, first, last);
}

void ext_text_draw_cached(raster_line_cache *e, int first, int last)
{
    const uint8_t *keys = e->mode_data_4;
    const ext_text mode{e->mode_data_1, e->mode_data_2, e->mode_data_3,
                        {keys[KEY_BACKGROUND], keys[KEY_D022], keys[KEY_D023], keys[KEY_D024]}};
    paint_columns(mode, e->foreground_mask, first, last);
}

void ext_text_draw_line(void)
{
    uint8_t glyphs[COLUMNS];
    gather_ecm_glyphs(glyphs);
    paint_columns(ext_text_current(glyphs), vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void ext_text_draw_foreground(int first, int last)
{
    uint8_t glyphs[COLUMNS];
    gather_ecm_glyphs(glyphs);
    paint_foreground_columns(ext_text_current(glyphs), vicii.raster.foreground_mask, first, last);
}

/* ------------------------------------------------------------------------ */
/* Modes 5-7: the invalid combinations, black without foreground. */

int illegal_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    return fill_whole_line(e, force, first, last);
}

void illegal_draw_cached(raster_line_cache *e, int first, int last)
{
    paint_columns(illegal{}, e->foreground_mask, first, last);
}

void illegal_draw_line(void)
{
    paint_columns(illegal{}, vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void illegal_draw_foreground(int first, int last)
{
    paint_columns(illegal{}, vicii.raster.foreground_mask, first, last);
    memset(vicii.raster.foreground_mask + MASK_OFFSET, 0, COLUMNS);
}

/* ------------------------------------------------------------------------ */
/* Mode 8: idle. */

idle idle_current(void)
{
    return {current_idle_byte(), vicii.raster.video_mode, background(), vicii.raster.idle_color & 15};
}

/* The picture of an idle line also depends on the video mode, which the
 * raster does not compare (it sees only the idle mode), so the mode is a
 * key of its own; the idle colour is kept with the keys so that the entry
 * describes its line by itself. */
int idle_fill_cache(raster_line_cache *e, int *first, int *last, int force)
{
    force |= key_changed(&e->mode_data_4[KEY_BACKGROUND], background());
    force |= key_changed(&e->mode_data_4[KEY_IDLE_BYTE], current_idle_byte());
    force |= key_changed(&e->mode_data_4[KEY_VIDEO_MODE], vicii.raster.video_mode);
    force |= key_changed(&e->mode_data_4[KEY_IDLE_COLOR], vicii.raster.idle_color & 15);
    return fill_whole_line(e, force, first, last);
}

void idle_draw_cached(raster_line_cache *e, int first, int last)
{
    const uint8_t *keys = e->mode_data_4;
    const idle mode{keys[KEY_IDLE_BYTE], keys[KEY_VIDEO_MODE], keys[KEY_BACKGROUND], keys[KEY_IDLE_COLOR]};
    paint_columns(mode, e->foreground_mask, first, last);
}

void idle_draw_line(void)
{
    paint_columns(idle_current(), vicii.raster.foreground_mask, 0, COLUMNS - 1);
}

void idle_draw_foreground(int first, int last)
{
    paint_foreground_columns(idle_current(), vicii.raster.foreground_mask, first, last);
}

} // namespace

/* ------------------------------------------------------------------------ */

void vicii_build_draw_tables(void)
{
    for (int f = 0; f < 16; f++)
        for (int b = 0; b < 16; b++)
            for (int p = 0; p < 16; p++) {
                uint8_t pixels[4];
                for (int k = 0; k < 4; k++)
                    pixels[k] = static_cast<uint8_t>((p >> (3 - k)) & 1 ? f : b);
                memcpy(&hires_table[f * 256 + b * 16 + p], pixels, sizeof pixels);
            }

    static const uint16_t hires_units[4] = {0, 4, 5, 3};
    for (int k = 0; k < 4; k++)
        for (int v = 0; v < 256; v++) {
            const int raw = (v >> (6 - 2 * k)) & 3;
            pair_table[k][v] = hires_units[raw];
            pair_table[k][256 + v] = static_cast<uint16_t>(raw);
        }

    for (int v = 0; v < 256; v++) {
        int mc_mask = 0, occupied = 0;
        for (int k = 0; k < 4; k++) {
            const int shift = 6 - 2 * k;
            const int pair = (v >> shift) & 3;
            if (pair & 2)
                mc_mask |= 3 << shift;
            if (pair != 0)
                occupied |= 3 << shift;
        }
        mask_table[v] = static_cast<uint16_t>(v);
        mask_table[256 + v] = static_cast<uint16_t>(mc_mask);
        mc_paint[v] = static_cast<uint8_t>(occupied);
    }

    for (int p = 0; p < 16; p++) {
        uint8_t bytes[4];
        for (int k = 0; k < 4; k++)
            bytes[k] = (p >> (3 - k)) & 1 ? 0xFF : 0x00;
        memcpy(&nibble_paint[p], bytes, sizeof bytes);
    }

    for (int a = 0; a < 16; a++)
        for (int b = 0; b < 16; b++) {
            const uint8_t pixels[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
            memcpy(&unit_table[a * 16 + b], pixels, sizeof pixels);
        }
}

void vicii_draw_init(void)
{
    vicii_build_draw_tables();
    raster_set_table_refresh_callback(&vicii.raster, vicii_build_draw_tables);
}

void vicii_draw_modes_register(void)
{
    raster_mode_table *table = vicii.raster.modes;
    if (table == nullptr)
        return;
    raster_mode_table_set(table, 0, std_text_fill_cache, std_text_draw_cached, std_text_draw_line,
                          draw_std_background, std_text_draw_foreground);
    raster_mode_table_set(table, 1, mc_text_fill_cache, mc_text_draw_cached, mc_text_draw_line, draw_std_background,
                          mc_text_draw_foreground);
    raster_mode_table_set(table, 2, hires_bitmap_fill_cache, hires_bitmap_draw_cached, hires_bitmap_draw_line,
                          draw_std_background, hires_bitmap_draw_foreground);
    raster_mode_table_set(table, 3, mc_bitmap_fill_cache, mc_bitmap_draw_cached, mc_bitmap_draw_line,
                          draw_std_background, mc_bitmap_draw_foreground);
    raster_mode_table_set(table, 4, ext_text_fill_cache, ext_text_draw_cached, ext_text_draw_line,
                          draw_std_background, ext_text_draw_foreground);
    for (int mode = 5; mode <= 7; mode++)
        raster_mode_table_set(table, mode, illegal_fill_cache, illegal_draw_cached, illegal_draw_line,
                              draw_std_background, illegal_draw_foreground);
    raster_mode_table_set(table, VICII_IDLE_MODE, idle_fill_cache, idle_draw_cached, idle_draw_line,
                          draw_idle_background, idle_draw_foreground);
}
