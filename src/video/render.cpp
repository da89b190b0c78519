/* The render dispatcher and the renderers.
 *
 * Every renderer is one template instantiated per host depth: the pixel
 * store is inlined, so the inner loops are plain integer code.  Source
 * coordinates are host pixels; a doubling renderer maps them back to
 * emulated pixels by halving.  The renderers that look at neighbours (the
 * row above, the columns left and right) take them from inside the frame
 * buffer: the first row stands in for the row above it, and columns are
 * clamped to 0 .. pitch - 1. */
#include "video/render.h"

#include <cstring>
#include <vector>

#include "video/color.h"
#include "video/raster.h"

namespace {

// Stores the low BPP bytes of value at p. The memcpy in the 2 and 4 byte cases lets p sit at an
// unaligned address and keeps the host's byte order.
template <int BPP>
inline void render_put(uint8_t *p, uint32_t value)
{
    if constexpr (BPP == 1) {
        *p = static_cast<uint8_t>(value);
    } else if constexpr (BPP == 2) {
        uint16_t v = static_cast<uint16_t>(value);
        memcpy(p, &v, 2);
    } else if constexpr (BPP == 3) {
        // Three bytes have no matching integer type, so they go out one by one, lowest byte first
        // whatever the host's byte order.
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
    } else {
        memcpy(p, &value, 4);
    }
}

// Paints w pixels with one value; the doubling renderers use it for the lines they leave blank.
template <int BPP>
inline void render_fill(uint8_t *t, unsigned int w, uint32_t value)
{
    for (unsigned int x = 0; x < w; x++)
        render_put<BPP>(t + x * BPP, value);
}

/* Index of a colour pair: the pixel's colour and the colour of the pixel
 * one row up and one column left. */
inline unsigned int render_pair(uint8_t up_left, uint8_t pixel)
{
    // The up-left colour lands in the high nibble and the pixel in the low one: up_left 2 and
    // pixel 5 give 0x25, entry 37. This holds for colours 0 to 15; the mask keeps larger values
    // inside a 256-entry table.
    return ((static_cast<unsigned int>(up_left) << 4) + pixel) & 0xffu;
}

/* The row above emulated row r, or r itself at the top of the buffer. */
inline const uint8_t *render_row_above(const uint8_t *src, unsigned int r, unsigned int pitchs)
{
    return src + (r > 0 ? r - 1 : 0) * pitchs;
}

// Copies pixels through the colour table one to one. A source byte indexes colors directly, so the
// table must have 256 entries.
template <int BPP>
void render_plain_1x1(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h,
                      unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                      unsigned int pitcht)
{
    const uint8_t *s = src + ys * pitchs + xs;
    // pitcht counts bytes while xt counts pixels, hence only xt is scaled by BPP.
    uint8_t *t = trg + yt * pitcht + xt * BPP;
    for (unsigned int y = 0; y < h; y++) {
        for (unsigned int x = 0; x < w; x++)
            render_put<BPP>(t + x * BPP, colors[s[x]]);
        s += pitchs;
        t += pitcht;
    }
}

/* Doubled lines: emulated row = host line / 2; the even line of each pair
 * is colour 0 unless double scan is on.  XSHIFT 1 doubles the width. */
template <int BPP, int XSHIFT>
void render_plain_double(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w,
                         unsigned int h, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                         unsigned int pitchs, unsigned int pitcht, int doublescan)
{
    uint8_t *t = trg + yt * pitcht + xt * BPP;
    for (unsigned int y = 0; y < h; y++, t += pitcht) {
        unsigned int line = ys + y;
        if ((line & 1) == 0 && !doublescan) {
            render_fill<BPP>(t, w, colors[0]);
            continue;
        }
        const uint8_t *row = src + (line >> 1) * pitchs;
        // Halving the absolute column keeps odd starts right: with XSHIFT 1 and xs 5 the columns
        // read are 2, 3, 3, 4, 4.
        for (unsigned int x = 0; x < w; x++)
            render_put<BPP>(t + x * BPP, colors[row[(xs + x) >> XSHIFT]]);
    }
}

// Like the plain renderer, but the table is indexed by colour pairs, so colors must have been
// filled for pairs before this runs.
template <int BPP>
void render_pair_1x1(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h,
                     unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                     unsigned int pitcht)
{
    uint8_t *t = trg + yt * pitcht + xt * BPP;
    for (unsigned int y = 0; y < h; y++, t += pitcht) {
        unsigned int r = ys + y;
        const uint8_t *row = src + r * pitchs;
        const uint8_t *up = render_row_above(src, r, pitchs);
        for (unsigned int x = 0; x < w; x++) {
            unsigned int c = xs + x;
            // Subtracting (c != 0) steps one column left except at column 0, which uses itself and
            // so stays inside the row without a branch.
            render_put<BPP>(t + x * BPP, colors[render_pair(up[c - (c != 0)], row[c])]);
        }
    }
}

// Pair lookup at double size. The neighbour is taken in emulated pixels, so both host columns of
// one pixel, and both of its lines under double scan, get the same colour.
template <int BPP>
void render_pair_2x2(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h,
                     unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                     unsigned int pitcht, int doublescan)
{
    uint8_t *t = trg + yt * pitcht + xt * BPP;
    for (unsigned int y = 0; y < h; y++, t += pitcht) {
        unsigned int line = ys + y;
        if ((line & 1) == 0 && !doublescan) {
            render_fill<BPP>(t, w, colors[0]);
            continue;
        }
        unsigned int r = line >> 1;
        const uint8_t *row = src + r * pitchs;
        const uint8_t *up = render_row_above(src, r, pitchs);
        for (unsigned int x = 0; x < w; x++) {
            unsigned int c = (xs + x) >> 1;
            render_put<BPP>(t + x * BPP, colors[render_pair(up[c - (c != 0)], row[c])]);
        }
    }
}

/* ------------------------------------------------------------------------ */
/* PAL filters */

struct render_yuv {
    // Luma of one pixel, with 8 fraction bits that render_levels shifts away.
    int y;
    // The chroma fields hold sums of four table values, not averages. The division waits until two
    // rows have been added, which loses less precision.
    int u;
    int v;
};

/* Static work buffers, grown for wide rectangles and reused. */
std::vector<render_yuv> render_line_a(1024);
// The line buffers swap roles as current and previous row while a rectangle is drawn. Being shared
// by the filter calls, they allow only one filter to run at a time.
std::vector<render_yuv> render_line_b(1024);
std::vector<uint8_t> render_padded(1024);
std::vector<int> render_index(3 * 1024);

// Grows the work buffers together, so testing the size of one is enough. Resizing can move the
// storage: call this before taking data() pointers, not after.
void render_reserve(unsigned int entries)
{
    if (render_line_a.size() < entries) {
        render_line_a.resize(entries);
        render_line_b.resize(entries);
        // The padded row is longer than the output line because render_fill_line reads two columns
        // to the left and one to the right.
        render_padded.resize(entries + 4);
        render_index.resize(3 * static_cast<size_t>(entries));
    }
}

/* Fills line[0 .. m-1] for emulated columns c0 .. c0 + m - 1 of row: Y of
 * the pixel (smoothed: weighted with its neighbours), U and V summed over
 * the pixels x-2 .. x+1. */
template <bool SMOOTH>
void render_fill_line(render_yuv *line, const uint8_t *row, unsigned int c0, unsigned int m, unsigned int pitchs,
                      const color_pal_tables *pt)
{
    /* padded[k] is column c0 - 2 + k, clamped into the row. */
    uint8_t *padded = render_padded.data();
    long last = static_cast<long>(pitchs) - 1;
    // The last pixel, x = m - 1, reads p[3], which is padded[m + 2], so m + 3 entries are needed.
    // With c0 0, entries 0, 1 and 2 all hold column 0 and entry 3 holds column 1.
    for (unsigned int k = 0; k < m + 3; k++) {
        long c = static_cast<long>(c0) - 2 + static_cast<long>(k);
        c = c < 0 ? 0 : (c > last ? last : c);
        // The mask bounds the index into the PAL tables, provided COLOR_PAL_ENTRIES is a power of
        // two.
        padded[k] = row[c] & (COLOR_PAL_ENTRIES - 1);
    }
    const int *py = pt->pal_y;
    const int *pu = pt->pal_u;
    const int *pv = pt->pal_v;
    for (unsigned int x = 0; x < m; x++) {
        // p[2] is the pixel itself, p[0] and p[1] lie to its left and p[3] to its right.
        const uint8_t *p = padded + x;
        // The smoothed luma is half the pixel plus a quarter of each neighbour: 100 between 60 and
        // 80 gives (200 + 60 + 80) >> 2 = 85.
        if constexpr (SMOOTH)
            line[x].y = (2 * py[p[2]] + py[p[1]] + py[p[3]]) >> 2;
        else
            line[x].y = py[p[2]];
        line[x].u = pu[p[0]] + pu[p[1]] + pu[p[2]] + pu[p[3]];
        line[x].v = pv[p[0]] + pv[p[1]] + pv[p[2]] + pv[p[3]];
    }
}

/* Indices into the gamma (or shade) tables of one output pixel. */
inline void render_levels(const render_yuv &cur, const render_yuv &prev, int *index)
{
    // Each row contributes four samples, so shifting the sum of two rows by 3 yields the mean of
    // eight. Only chroma is mixed between rows; luma comes from the current row alone.
    int u = (cur.u + prev.u) >> 3;
    int v = (cur.v + prev.v) >> 3;
    int y = cur.y;
    // The offset of 256 keeps negative levels usable as table indices. With y 25600, u 0 and v
    // 12800, red is 150 + 256 = 406, green 74 + 256 = 330 and blue 100 + 256 = 356.
    index[0] = ((y + v) >> 8) + 256;
    // The weights 50 and 130 are in 256ths, so y is scaled by 256 to match and the shift is 16
    // instead of 8.
    index[1] = ((256 * y - 50 * u - 130 * v) >> 16) + 256;
    index[2] = ((y + u) >> 8) + 256;
}

/* The row that stands in as "previous" for the first row r0 of a
 * rectangle. */
inline unsigned int render_first_previous(unsigned int r0, bool own_row)
{
    // Row 0 has nothing above it and is paired with itself, which also keeps r0 - 1 from wrapping
    // around.
    if (own_row || r0 == 0)
        return r0;
    return r0 - 1;
}

/* 1x1 filter.  ODD_OWN: a rectangle starting at an odd line takes its own
 * first row as the previous row. */
template <int BPP, bool SMOOTH, bool ODD_OWN>
void render_filter_1x1(const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h, unsigned int xs,
                       unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs, unsigned int pitcht)
{
    const color_pal_tables *pt = color_get_pal_tables();
    // Must precede the data() calls below, as growing the vectors would leave those pointers
    // dangling.
    render_reserve(w + 5);
    render_yuv *prev = render_line_a.data();
    render_yuv *cur = render_line_b.data();

    unsigned int r0 = render_first_previous(ys, ODD_OWN && (ys & 1));
    // Seeds prev so that the first output row already has chroma to mix with. From there each row
    // is converted once, h + 1 conversions in total.
    render_fill_line<SMOOTH>(prev, src + r0 * pitchs, xs, w, pitchs, pt);

    uint8_t *t = trg + yt * pitcht + xt * BPP;
    for (unsigned int y = 0; y < h; y++, t += pitcht) {
        render_fill_line<SMOOTH>(cur, src + (ys + y) * pitchs, xs, w, pitchs, pt);
        for (unsigned int x = 0; x < w; x++) {
            int index[3];
            render_levels(cur[x], prev[x], index);
            // The three table entries are merged with OR, so each table has to hold its channel
            // already shifted into its own bits of the host pixel.
            render_put<BPP>(t + x * BPP,
                            pt->gamma_red[index[0]] | pt->gamma_green[index[1]] | pt->gamma_blue[index[2]]);
        }
        // The row just drawn becomes the previous one by exchanging pointers; its old buffer is
        // overwritten by the next conversion.
        render_yuv *swap = prev;
        prev = cur;
        cur = swap;
    }
}

/* One host line of the 2x2 filter from the table indices of the emulated
 * pixels c0 ..: even host columns take a pixel's own indices, odd ones the
 * average with its right neighbour. */
template <int BPP>
inline void render_filter_line(uint8_t *t, unsigned int w, unsigned int xs, const int *index, const uint32_t *red,
                               const uint32_t *green, const uint32_t *blue)
{
    // index starts at the first emulated pixel touched, so columns are rebased by c0. For xs 5 and
    // w 3, host columns 5, 6 and 7 use entries 0, 1 and 1.
    unsigned int c0 = xs >> 1;
    for (unsigned int x = 0; x < w; x++) {
        unsigned int hx = xs + x;
        const int *a = index + 3 * ((hx >> 1) - c0);
        uint32_t pixel;
        if ((hx & 1) == 0) {
            pixel = red[a[0]] | green[a[1]] | blue[a[2]];
        } else {
            // Reads one entry past the pixel's own, so the caller must supply a right neighbour
            // even for the last column. Averaging is done on the levels before the table lookup,
            // because packed host pixels cannot simply be averaged as whole numbers.
            const int *b = a + 3;
            pixel = red[(a[0] + b[0]) >> 1] | green[(a[1] + b[1]) >> 1] | blue[(a[2] + b[2]) >> 1];
        }
        render_put<BPP>(t + x * BPP, pixel);
    }
}

template <int BPP, bool SMOOTH>
void render_filter_2x2(const uint32_t *colors, const uint8_t *src, uint8_t *trg, unsigned int w, unsigned int h,
                       unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                       unsigned int pitcht, int doublescan)
{
    const color_pal_tables *pt = color_get_pal_tables();
    unsigned int c0 = xs >> 1;
    /* Emulated pixels touched, plus the right neighbour of the last. */
    unsigned int m = ((xs + w - 1) >> 1) - c0 + 2;
    render_reserve(m + 5);
    render_yuv *prev = render_line_a.data();
    render_yuv *cur = render_line_b.data();
    int *index = render_index.data();

    // A start on an odd host line is the second half of an emulated row, and that row then serves
    // as its own predecessor. An even start takes the row above, if there is one.
    unsigned int r0 = render_first_previous(ys >> 1, (ys & 1) != 0);
    render_fill_line<SMOOTH>(prev, src + r0 * pitchs, c0, m, pitchs, pt);

    uint8_t *t = trg + yt * pitcht + xt * BPP;
    // No row number equals -1, so the first pass through the loop always fills index.
    long current_row = -1;
    for (unsigned int y = 0; y < h; y++, t += pitcht) {
        unsigned int line = ys + y;
        unsigned int r = line >> 1;
        // Both host lines of an emulated row share one set of indices, so the conversion runs once
        // per row and the second line only repeats the lookup.
        if (static_cast<long>(r) != current_row) {
            render_fill_line<SMOOTH>(cur, src + r * pitchs, c0, m, pitchs, pt);
            for (unsigned int k = 0; k < m; k++)
                render_levels(cur[k], prev[k], index + 3 * k);
            current_row = r;
        }
        // Here the even line carries the picture and the odd one is shaded or blanked, the reverse
        // of render_plain_double and render_pair_2x2, which blank the even line.
        if ((line & 1) == 0) {
            render_filter_line<BPP>(t, w, xs, index, pt->gamma_red, pt->gamma_green, pt->gamma_blue);
        } else {
            if (doublescan)
                render_filter_line<BPP>(t, w, xs, index, pt->shade_red, pt->shade_green, pt->shade_blue);
            else
                render_fill<BPP>(t, w, colors[0]);
            // Swap only after the odd line, the last of its row. Swapping after both lines would
            // put the older row back into prev before the next row needs it.
            render_yuv *swap = prev;
            prev = cur;
            cur = swap;
        }
    }
}

} // namespace

/* ------------------------------------------------------------------------ */
/* The named renderers */

#define MERO_RENDER_ARGS colors, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht
// The 1x1 filters take their colours from the PAL tables, so this list omits colors. Both lists
// rely on the parameter names set by the declaration macros.
#define MERO_FILTER_ARGS src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht

// These wrappers give each template instance a plain function with a common signature, which the
// dispatch tables below can hold.
MERO_RENDER_DECL(render_1x1_8) { render_plain_1x1<1>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_1x1_16) { render_plain_1x1<2>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_1x1_24) { render_plain_1x1<3>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_1x1_32) { render_plain_1x1<4>(MERO_RENDER_ARGS); }

// XSHIFT 1 doubles both width and height.
MERO_RENDER_SCAN_DECL(render_2x2_8) { render_plain_double<1, 1>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_2x2_16) { render_plain_double<2, 1>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_2x2_24) { render_plain_double<3, 1>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_2x2_32) { render_plain_double<4, 1>(MERO_RENDER_ARGS, doublescan); }

// XSHIFT 0 leaves the width alone and doubles only the lines.
MERO_RENDER_SCAN_DECL(render_1x2_8) { render_plain_double<1, 0>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_1x2_16) { render_plain_double<2, 0>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_1x2_24) { render_plain_double<3, 0>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_1x2_32) { render_plain_double<4, 0>(MERO_RENDER_ARGS, doublescan); }

MERO_RENDER_DECL(render_pal_1x1_8) { render_pair_1x1<1>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_pal_1x1_16) { render_pair_1x1<2>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_pal_1x1_24) { render_pair_1x1<3>(MERO_RENDER_ARGS); }
MERO_RENDER_DECL(render_pal_1x1_32) { render_pair_1x1<4>(MERO_RENDER_ARGS); }

MERO_RENDER_SCAN_DECL(render_pal_2x2_8) { render_pair_2x2<1>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_pal_2x2_16) { render_pair_2x2<2>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_pal_2x2_24) { render_pair_2x2<3>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_pal_2x2_32) { render_pair_2x2<4>(MERO_RENDER_ARGS, doublescan); }

// The only instance with ODD_OWN set: from an odd start line it mixes the first row's chroma with
// itself, where the other 1x1 filters use the row above.
MERO_RENDER_DECL(render_palexact_1x1_16)
{
    (void)colors;
    render_filter_1x1<2, false, true>(MERO_FILTER_ARGS);
}
MERO_RENDER_DECL(render_palexact_1x1_32)
{
    (void)colors;
    render_filter_1x1<4, false, false>(MERO_FILTER_ARGS);
}
MERO_RENDER_DECL(render_palsmooth_1x1_16)
{
    (void)colors;
    render_filter_1x1<2, true, false>(MERO_FILTER_ARGS);
}
MERO_RENDER_DECL(render_palsmooth_1x1_32)
{
    (void)colors;
    render_filter_1x1<4, true, false>(MERO_FILTER_ARGS);
}

// The 2x2 filters do need colors, but just entry 0, for the odd lines when double scan is off.
MERO_RENDER_SCAN_DECL(render_palexact_2x2_16) { render_filter_2x2<2, false>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_palexact_2x2_32) { render_filter_2x2<4, false>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_palsmooth_2x2_16) { render_filter_2x2<2, true>(MERO_RENDER_ARGS, doublescan); }
MERO_RENDER_SCAN_DECL(render_palsmooth_2x2_32) { render_filter_2x2<4, true>(MERO_RENDER_ARGS, doublescan); }

/* ------------------------------------------------------------------------ */
/* Settings and dispatch */

void render_clear_settings(render_settings *settings)
{
    // render_rect has no case for this mode and draws nothing until another one is set.
    settings->render_mode = RENDER_MODE_NONE;
    settings->double_scan = 0;
    for (uint32_t &color : settings->colors)
        color = 0;
}

void render_set_host_color(render_settings *settings, int index, uint32_t host_value, int depth)
{
    // An index outside the 256-entry table is ignored.
    if (index < 0 || index > 255)
        return;
    uint32_t value;
    switch (depth) {
    case 8:
        // The value is repeated in the next byte, 0x12 becoming 0x1212. render_put stores only the
        // low byte at this depth, so the copy does not change the output.
        value = (host_value & 0xffu) * 0x0101u;
        break;
    case 16:
        // Same idea for 16 bits: 0x1234 becomes 0x12341234, of which render_put keeps the low
        // half.
        value = (host_value & 0xffffu) * 0x00010001u;
        break;
    case 24:
        value = host_value & 0xffffffu;
        break;
    default:
        value = host_value;
        break;
    }
    settings->colors[index] = value;
}

void render_set_source_height(render_settings *settings, int height)
{
    // Zero stands for an unknown height and switches off the clipping at the bottom in
    // render_rect; negative heights are treated alike.
    settings->source_height = height > 0 ? height : 0;
}

int render_pal_active(void)
{
    // Reports the emulation setting alone. render_rect also requires that no external palette is
    // in use before it picks a PAL renderer.
    return color_get_pal_emulation();
}

void raster_refresh_surface(surface *s)
{
    raster *r = raster_find_by_surface(s);
    // A surface that belongs to no raster is skipped.
    if (r != nullptr)
        raster_refresh_all(r);
}

namespace {

// The values index the tables below, whose entries must stay in this order.
enum { DEPTH_8, DEPTH_16, DEPTH_24, DEPTH_32 };

const render_fn render_plain_1x1_table[4] = {render_1x1_8, render_1x1_16, render_1x1_24, render_1x1_32};
const render_scan_fn render_plain_2x2_table[4] = {render_2x2_8, render_2x2_16, render_2x2_24, render_2x2_32};
const render_scan_fn render_plain_1x2_table[4] = {render_1x2_8, render_1x2_16, render_1x2_24, render_1x2_32};
const render_fn render_pair_1x1_table[4] = {render_pal_1x1_8, render_pal_1x1_16, render_pal_1x1_24,
                                            render_pal_1x1_32};
const render_scan_fn render_pair_2x2_table[4] = {render_pal_2x2_8, render_pal_2x2_16, render_pal_2x2_24,
                                                 render_pal_2x2_32};
/* The filters exist at 16 and 32 bits; 8 and 24 bits use the pairs. */
const render_fn render_exact_1x1_table[4] = {render_pal_1x1_8, render_palexact_1x1_16, render_pal_1x1_24,
                                             render_palexact_1x1_32};
const render_fn render_smooth_1x1_table[4] = {render_pal_1x1_8, render_palsmooth_1x1_16, render_pal_1x1_24,
                                              render_palsmooth_1x1_32};
const render_scan_fn render_exact_2x2_table[4] = {render_pal_2x2_8, render_palexact_2x2_16, render_pal_2x2_24,
                                                  render_palexact_2x2_32};
const render_scan_fn render_smooth_2x2_table[4] = {render_pal_2x2_8, render_palsmooth_2x2_16, render_pal_2x2_24,
                                                   render_palsmooth_2x2_32};

/* The renderers of the PAL emulation mode in force, from the exact, the
 * smooth and the colour-pair table of one size. */
template <typename Fn>
const Fn *render_pal_table(const Fn *exact, const Fn *smooth, const Fn *pair)
{
    switch (color_get_pal_mode()) {
    case 1:
        return exact;
    case 2:
        return smooth;
    default:
        return pair;
    }
}

/* A negative start coordinate moves to 0: the rectangle loses as many
 * columns (or rows) and its partner coordinate, source or target, moves
 * along. */
inline void render_clip_start(int &start, int &partner, int &length)
{
    // With start -3, partner 10 and length 20 the result is 0, 13 and 17. The length can drop to
    // zero or below, which render_rect tests for after clipping.
    if (start < 0) {
        length += start;
        partner -= start;
        start = 0;
    }
}

} // namespace

// Checks and clips a rectangle, then hands it to the renderer for the mode, depth and PAL
// settings. Coordinates and sizes are in host pixels. The right and bottom edges of the target are
// not clipped, so the bitmap must have room for the rectangle.
void render_rect(const render_settings *settings, const uint8_t *frame_buffer, uint8_t *bitmap, int w, int h,
                 int source_x, int source_y, int target_x, int target_y, int source_pitch, int target_pitch,
                 int depth)
{
    if (settings == nullptr || frame_buffer == nullptr || bitmap == nullptr || w < 1 || h < 1 ||
        source_pitch < 1 || target_pitch < 1)
        return;

    // Host pixels per emulated pixel, needed to express the frame buffer's size in the units of
    // source_x and source_y.
    int pixel_width, pixel_height;
    switch (settings->render_mode) {
    case RENDER_MODE_1X1:
    case RENDER_MODE_1X1_PLAIN:
        pixel_width = pixel_height = 1;
        break;
    case RENDER_MODE_2X2:
    case RENDER_MODE_2X2_PLAIN:
        pixel_width = pixel_height = 2;
        break;
    case RENDER_MODE_1X2:
        pixel_width = 1;
        pixel_height = 2;
        break;
    default:
        return;
    }

    int d;
    switch (depth) {
    case 8:
        d = DEPTH_8;
        break;
    case 16:
        d = DEPTH_16;
        break;
    case 24:
        d = DEPTH_24;
        break;
    case 32:
        d = DEPTH_32;
        break;
    default:
        return;
    }

    /* Clip the rectangle to the frame buffer (and to non-negative target
     * coordinates) so that no renderer reads outside it. */
    render_clip_start(source_x, target_x, w);
    render_clip_start(source_y, target_y, h);
    // The second pass can only raise the source coordinate, so it stays non-negative. Source -4,
    // target -10 and w 50 become 0, -6 and 46 after the first pass, then 6, 0 and 40.
    render_clip_start(target_x, source_x, w);
    render_clip_start(target_y, source_y, h);
    // A pitch of 400 at double width gives 800 host columns, so source_x 790 with w 20 is cut to
    // 10.
    long host_columns = static_cast<long>(source_pitch) * pixel_width;
    if (source_x >= host_columns)
        return;
    if (w > host_columns - source_x)
        w = static_cast<int>(host_columns - source_x);
    if (settings->source_height > 0) {
        long host_rows = static_cast<long>(settings->source_height) * pixel_height;
        if (source_y >= host_rows)
            return;
        if (h > host_rows - source_y)
            h = static_cast<int>(host_rows - source_y);
    }
    // Has to come before the casts below, since a negative size would turn into a huge unsigned
    // one.
    if (w < 1 || h < 1)
        return;

    int pal = color_get_pal_emulation() && !color_get_external_palette();
    int scan = settings->double_scan;
    // A scanline shade below 1 overrides the double scan setting, so the alternate lines are
    // filled with colour 0 in every doubling mode.
    if (color_get_pal_scanline_shade() < 1)
        scan = 0;

    const uint32_t *colors = settings->colors;
    unsigned int uw = static_cast<unsigned int>(w), uh = static_cast<unsigned int>(h);
    unsigned int xs = static_cast<unsigned int>(source_x), ys = static_cast<unsigned int>(source_y);
    unsigned int xt = static_cast<unsigned int>(target_x), yt = static_cast<unsigned int>(target_y);
    unsigned int ps = static_cast<unsigned int>(source_pitch), pt = static_cast<unsigned int>(target_pitch);

    // Only the 1X1 and 2X2 modes look at pal; the PLAIN modes and 1X2 go straight to the colour
    // table.
    switch (settings->render_mode) {
    case RENDER_MODE_1X1:
        if (pal) {
            // The table follows the PAL mode and d picks the depth. At 8 and 24 bits the exact and
            // smooth tables lead to the pair renderers, so colors must then be set up for pairs.
            const render_fn *table =
                render_pal_table(render_exact_1x1_table, render_smooth_1x1_table, render_pair_1x1_table);
            table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt);
        } else {
            render_plain_1x1_table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt);
        }
        break;
    case RENDER_MODE_2X2:
        if (pal) {
            const render_scan_fn *table =
                render_pal_table(render_exact_2x2_table, render_smooth_2x2_table, render_pair_2x2_table);
            table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt, scan);
        } else {
            render_plain_2x2_table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt, scan);
        }
        break;
    case RENDER_MODE_1X1_PLAIN:
        render_plain_1x1_table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt);
        break;
    case RENDER_MODE_1X2:
        render_plain_1x2_table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt, scan);
        break;
    case RENDER_MODE_2X2_PLAIN:
        render_plain_2x2_table[d](colors, frame_buffer, bitmap, uw, uh, xs, ys, xt, yt, ps, pt, scan);
        break;
    default:
        break;
    }
}
