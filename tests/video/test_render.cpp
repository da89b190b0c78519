/*
 * Draws small hand-made frame buffers through render_rect and compares the resulting host pixels
 * with written-out tables or, for the PAL filters, with a formula computed pixel by pixel. A test
 * sets the PAL resources, calls use_depth to load depth-specific colours into the fixture's
 * settings and the shared colour tables, picks a render mode, and then draws a Frame into a Bitmap
 * whose sentinel bytes reveal stray writes. Expected values come from host() for colours looked up
 * by index and from raw_primaries() for colours that pass through the gamma tables. The last test
 * leaves the fixture's settings aside and goes through a raster and its memory surface instead.
 */
#include "video/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/main.h"
#include "dos/surface.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "support/testutil.h"
#include "video/color.h"
#include "video/palette.h"
#include "video/raster.h"

namespace {

// Positions 0 and 1 matter: the uniform-area test fills frames with these indexes and expects zero
// and full-intensity white from the filters, so reordering the table breaks it.
const color_def colors16[16] = {
    {0, -45, 0, "Black"},         {256, 157.5f, 0, "White"},     {74, 112.5f, 1, "Red"},
    {163, 112.5f, -1, "Cyan"},    {92, -135, -1, "Purple"},      {128, -135, 1, "Green"},
    {56, 0, 1, "Blue"},           {199, 0, -1, "Yellow"},        {92, -45, -1, "Orange"},
    {56, 157.5f, 1, "Brown"},     {128, 112.5f, 1, "Light Red"}, {74, 112.5f, 0, "Dark Grey"},
    {117, -135, 0, "Medium Grey"}, {199, -135, 1, "Light Green"}, {117, 0, 1, "Light Blue"},
    {163, 0, 0, "Light Grey"},
};
const color_table table16 = {16, colors16, 48.0f, -4.5f};

const int depths[] = {8, 16, 24, 32};

int bytes_of(int depth) { return depth / 8; }

uint32_t depth_mask(int depth)
{
    // Depth 32 is handled apart because shifting a 32-bit 1 by 32 places is undefined. Depth 16
    // gives 0xffff.
    return depth == 32 ? 0xffffffffu : ((1u << depth) - 1);
}

/* A distinct host value for each index at each depth. */
uint32_t host(int index, int depth)
{
    // Values wrap at the depth's width but stay distinct for indexes 0 to 255, because the
    // multipliers are odd. Index 0x12 gives 0x52 at depth 8. At that depth index 0xae gives 0xee,
    // the sentinel byte, so an 8-bit case using it could not tell a drawn pixel from an untouched
    // one.
    switch (depth) {
    case 8:
        return static_cast<uint32_t>(0x40 + index) & 0xff;
    case 16:
        return static_cast<uint32_t>(0x1000 + index * 0x0111) & 0xffff;
    case 24:
        return static_cast<uint32_t>(0x300000 + index * 0x010203) & 0xffffff;
    default:
        return 0xff000000u + static_cast<uint32_t>(index) * 0x01020305u;
    }
}

/* Host pixel bits of a pure primary at intensity n. */
void raw_primaries(int n, int depth, uint32_t *red, uint32_t *green, uint32_t *blue)
{
    uint32_t i = static_cast<uint32_t>(n);
    // Depth 16 packs 5, 6 and 5 bits, so intensity 255 gives 0xf800, 0x07e0 and 0x001f, which OR
    // together to 0xffff. The other depths use one byte per primary and leave the top byte of a
    // 32-bit pixel zero. The fields never overlap, which is what lets callers combine them with
    // OR.
    if (depth == 16) {
        *red = (i >> 3) << 11;
        *green = (i >> 2) << 5;
        *blue = i >> 3;
    } else {
        *red = i << 16;
        *green = i << 8;
        *blue = i;
    }
}

const uint8_t SENTINEL = 0xee;

/* A host bitmap with an odd pitch, prefilled with a sentinel byte. */
struct Bitmap {
    int width, height, depth, pitch;
    std::vector<uint8_t> bytes;

    // The three bytes added to each row keep the pitch different from the row's pixel bytes: 10
    // pixels at depth 16 take 20 bytes but have a pitch of 23. A renderer that steps by width
    // instead of pitch therefore lands on the wrong pixels from the second row on.
    Bitmap(int w, int h, int d) : width(w), height(h), depth(d), pitch(w * d / 8 + 3)
    {
        bytes.assign(static_cast<size_t>(pitch) * h, SENTINEL);
    }

    uint32_t pixel(int x, int y) const
    {
        // Assembles the pixel from single bytes, lowest first, so it works at unaligned addresses
        // and for three-byte pixels. Bytes 78 56 at depth 16 read as 0x5678. The coordinates are
        // not checked and must lie inside the bitmap.
        uint32_t value = 0;
        const uint8_t *p = &bytes[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes_of(depth)];
        for (int k = 0; k < bytes_of(depth); k++)
            value |= static_cast<uint32_t>(p[k]) << (8 * k);
        return value;
    }

    uint32_t sentinel() const { return depth_mask(depth) & 0xeeeeeeeeu; }
};

/* A frame buffer of exactly columns x rows bytes on the heap, so that a
 * read outside it is caught by the address sanitizer. */
struct Frame {
    int columns, rows;
    std::vector<uint8_t> bytes;

    // The values repeat until the buffer is full, so {1} makes a uniform frame and 24 values fill
    // an 8 x 6 frame twice. The list must not be empty, since its size is the divisor of the
    // modulo.
    Frame(int c, int r, const std::vector<int> &values) : columns(c), rows(r)
    {
        bytes.resize(static_cast<size_t>(c) * r);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<uint8_t>(values[i % values.size()]);
    }

    int at(int row, int column) const
    {
        // Coordinates outside the buffer take the nearest edge pixel: column -2 reads column 0,
        // and column 8 of an 8-wide frame reads column 7. FilterModel relies on this for its
        // neighbours at the edges.
        row = std::clamp(row, 0, rows - 1);
        column = std::clamp(column, 0, columns - 1);
        return bytes[static_cast<size_t>(row) * columns + column];
    }
};

/* The C64's colour resources with a raster, so that the PAL tables exist. */
class RenderTest : public ::testing::Test {
protected:
    testutil::TempDir tmp;
    raster r;
    render_settings settings;

    void SetUp() override
    {
        // The order counts: resources are registered before their defaults are applied, and the
        // raster and colour table are in place before the palette is computed from them. A failed
        // assertion here also keeps the test body from running.
        ASSERT_EQ(0, syspath_init("C64"));
        ASSERT_EQ(0, registry_init("C64"));
        ASSERT_EQ(0, syspath_add_resources());
        ASSERT_EQ(0, color_add_resources(2));
        registry_apply_defaults();
        ASSERT_EQ(0, raster_setup(&r, 9, 8));
        color_set_raster(&r);
        color_set_table(&table16);
        ASSERT_EQ(0, color_update_palette());
        // Filling the settings with a pattern first makes a field that render_clear_settings fails
        // to reset show up as garbage rather than as a lucky zero. The doubling flags and the
        // source height are then set by hand; double_size_x, for one, survives the clear.
        memset(&settings, 0x5a, sizeof settings);
        render_clear_settings(&settings);
        settings.double_size_x = settings.double_size_y = 0;
        settings.source_height = 0;
    }

    void TearDown() override
    {
        // The colour code is detached first so that it does not keep a pointer to a raster that is
        // being freed and that ends with the fixture.
        color_set_raster(nullptr);
        raster_free(&r);
    }

    // A failed ASSERT in a helper returns from the helper only; the calling test carries on with
    // the failure recorded.
    void set(const char *name, int value) { ASSERT_EQ(0, registry_set(name, registry_int(value))) << name; }

    void use_depth(int depth)
    {
        // All 256 entries are needed, not just 16: the pair renderers build an index from two
        // 4-bit colours, such as 0x6b for colours 6 and 11.
        for (int i = 0; i < 256; i++)
            render_set_host_color(&settings, i, host(i, depth), depth);
        for (int n = 0; n < 256; n++) {
            uint32_t red, green, blue;
            raw_primaries(n, depth, &red, &green, &blue);
            color_set_raw_rgb(n, red, green, blue);
        }
        // The gamma tables hold finished host pixels, so they are rebuilt once the raw values of
        // the new depth are complete. Without this the filters would go on producing pixels in the
        // previous depth's layout.
        color_update_gamma();
    }

    void render(const Frame &f, Bitmap &b, int w, int h, int xs, int ys, int xt, int yt)
    {
        // The frame's column count serves as the source pitch, as its rows have no padding. The
        // depth is taken from the bitmap, so the two cannot disagree here.
        render_rect(&settings, f.bytes.data(), b.bytes.data(), w, h, xs, ys, xt, yt, f.columns, b.pitch, b.depth);
    }
};

/* Checks the bitmap: inside the target rectangle the expected value, the
 * sentinel everywhere else. */
template <typename Expected>
void expect_bitmap(const Bitmap &b, int xt, int yt, int w, int h, Expected expected)
{
    // The callback gets coordinates relative to the target rectangle: with xt = 2, bitmap column 2
    // asks for expected(0, ...). The row padding is not looked at, and the first wrong pixel ends
    // the check, which keeps the output short.
    for (int y = 0; y < b.height; y++) {
        for (int x = 0; x < b.width; x++) {
            bool inside = x >= xt && x < xt + w && y >= yt && y < yt + h;
            uint32_t want = inside ? (expected(x - xt, y - yt) & depth_mask(b.depth)) : b.sentinel();
            ASSERT_EQ(want, b.pixel(x, y)) << "pixel " << x << "," << y;
        }
    }
}

void expect_untouched(const Bitmap &b)
{
    // Goes over raw bytes rather than pixels, so writes into the row padding are caught as well.
    for (uint8_t byte : b.bytes)
        ASSERT_EQ(SENTINEL, byte);
}

/* 4 x 3 emulated pixels, colours 1 to 12. */
const std::vector<int> numbers = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

} // namespace

TEST_F(RenderTest, SetHostColorReplicatesForTheDepth)
{
    // Shallow colours are repeated within the 32-bit entry: the low byte 0x78 becomes 0x7878 at
    // depth 8, and 0x5678 becomes 0x56785678 at depth 16. Depths 24 and 32 hold a single pixel.
    render_set_host_color(&settings, 3, 0x12345678u, 8);
    EXPECT_EQ(0x7878u, settings.colors[3]);
    render_set_host_color(&settings, 3, 0x12345678u, 16);
    EXPECT_EQ(0x56785678u, settings.colors[3]);
    render_set_host_color(&settings, 3, 0x12345678u, 24);
    EXPECT_EQ(0x345678u, settings.colors[3]);
    render_set_host_color(&settings, 3, 0x12345678u, 32);
    EXPECT_EQ(0x12345678u, settings.colors[3]);
    render_set_host_color(&settings, 256, 1, 32); /* ignored */

    settings.render_mode = 2;
    settings.double_scan = 1;
    settings.double_size_x = 1;
    render_clear_settings(&settings);
    EXPECT_EQ(0, settings.render_mode);
    EXPECT_EQ(0, settings.double_scan);
    EXPECT_EQ(1, settings.double_size_x);
    EXPECT_EQ(0u, settings.colors[3]);
}

TEST_F(RenderTest, PlainRenderersAtEveryDepth)
{
    struct Case {
        const char *what;
        int mode, pal, scan, shade;
        int w, h, xs, ys, xt, yt;
        std::vector<std::vector<int>> rows; /* frame-buffer values; 0 = colour 0 */
    };
    const Case cases[] = {
        {"1x1", 1, 0, 0, 667, 3, 2, 1, 1, 2, 3, {{6, 7, 8}, {10, 11, 12}}},
        {"1x1 whole", 1, 0, 0, 667, 4, 3, 0, 0, 0, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}},
        {"mode 3 is 1x1 even with PAL", 3, 1, 0, 667, 2, 1, 2, 2, 1, 1, {{11, 12}}},
        /* Odd source x: one single host pixel first; even lines dark. */
        {"2x2 dark lines", 2, 0, 0, 667, 5, 4, 1, 0, 0, 0,
         {{0, 0, 0, 0, 0}, {1, 2, 2, 3, 3}, {0, 0, 0, 0, 0}, {5, 6, 6, 7, 7}}},
        {"2x2 double scan", 2, 0, 1, 667, 5, 4, 1, 0, 3, 2,
         {{1, 2, 2, 3, 3}, {1, 2, 2, 3, 3}, {5, 6, 6, 7, 7}, {5, 6, 6, 7, 7}}},
        {"2x2 from an odd line", 2, 0, 0, 667, 4, 3, 4, 1, 0, 0, {{3, 3, 4, 4}, {0, 0, 0, 0}, {7, 7, 8, 8}}},
        {"2x2 shade 0 ignores double scan", 2, 0, 1, 0, 2, 2, 0, 0, 0, 0, {{0, 0}, {1, 1}}},
        {"mode 5 is 2x2 even with PAL", 5, 1, 0, 667, 3, 2, 0, 2, 0, 0, {{0, 0, 0}, {5, 5, 6}}},
        {"1x2 dark lines", 4, 0, 0, 667, 3, 3, 1, 1, 0, 0, {{2, 3, 4}, {0, 0, 0}, {6, 7, 8}}},
        {"1x2 double scan", 4, 1, 1, 667, 2, 2, 0, 4, 0, 0, {{9, 10}, {9, 10}}},
        {"1x2 shade 0", 4, 0, 1, 0, 2, 2, 0, 4, 0, 0, {{0, 0}, {9, 10}}},
    };
    Frame f(4, 3, numbers);
    for (const Case &c : cases) {
        set("PALEmulation", c.pal);
        set("PALScanLineShade", c.shade);
        for (int depth : depths) {
            SCOPED_TRACE(testing::Message() << c.what << " at depth " << depth);
            use_depth(depth);
            settings.render_mode = c.mode;
            settings.double_scan = c.scan;
            Bitmap b(10, 8, depth);
            render(f, b, c.w, c.h, c.xs, c.ys, c.xt, c.yt);
            expect_bitmap(b, c.xt, c.yt, c.w, c.h,
                          [&](int x, int y) { return host(c.rows[y][x], depth); });
        }
    }
}

TEST_F(RenderTest, NothingIsDrawnForEmptyRectanglesUnknownModesAndDepths)
{
    Frame f(4, 3, numbers);
    use_depth(32);
    struct Case {
        int mode, w, h, depth;
    };
    const Case cases[] = {{1, 0, 2, 32}, {1, 2, 0, 32}, {1, -1, 2, 32}, {0, 2, 2, 32},
                          {6, 2, 2, 32}, {-1, 2, 2, 32}, {1, 2, 2, 15}, {2, 2, 2, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " w " << c.w << " depth " << c.depth);
        settings.render_mode = c.mode;
        Bitmap b(6, 4, 32);
        // Calls render_rect directly because the depth under test may differ from the bitmap's.
        // The bitmap stays at 32 bits, so even a renderer that wrongly accepted depth 15 or 12
        // would have room for its pixels.
        render_rect(&settings, f.bytes.data(), b.bytes.data(), c.w, c.h, 0, 0, 0, 0, 4, b.pitch, c.depth);
        expect_untouched(b);
    }
}

TEST_F(RenderTest, PairRenderersIndexWithTheColorUpAndLeft)
{
    /* Without a filter ("PALMode" other than 1 and 2), and at depths 8 and
     * 24 whatever the mode. */
    set("PALEmulation", 1);
    Frame f(4, 3, numbers);
    struct Case {
        int pal_mode, depth;
    };
    // The index is 16 times the colour one row up and one column left, plus the pixel's own
    // colour. In the 4 x 3 frame, the pixel at row 1, column 2 is 7 and its upper left neighbour
    // is 2, which gives 0x27.
    const Case cases[] = {{0, 8}, {0, 16}, {0, 24}, {0, 32}, {3, 16}, {1, 8}, {2, 8}, {1, 24}, {2, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "PALMode " << c.pal_mode << " depth " << c.depth);
        set("PALMode", c.pal_mode);
        use_depth(c.depth);

        settings.render_mode = 1;
        Bitmap b(6, 4, c.depth);
        render(f, b, 4, 2, 0, 0, 1, 1);
        /* The first row stands in for the row above it, the first column for
         * the column left of it. */
        const int rows[2][4] = {{0x11, 0x12, 0x23, 0x34}, {0x15, 0x16, 0x27, 0x38}};
        expect_bitmap(b, 1, 1, 4, 2, [&](int x, int y) { return host(rows[y][x], c.depth); });

        settings.render_mode = 2;
        settings.double_scan = 1;
        Bitmap d(6, 4, c.depth);
        render(f, d, 3, 3, 3, 3, 0, 0);
        /* Host lines 3, 4, 5: emulated rows 1, 2, 2; host columns 3, 4, 5:
         * emulated columns 1, 2, 2. */
        const int doubled[3][3] = {{0x16, 0x27, 0x27}, {0x5a, 0x6b, 0x6b}, {0x5a, 0x6b, 0x6b}};
        expect_bitmap(d, 0, 0, 3, 3, [&](int x, int y) { return host(doubled[y][x], c.depth); });
        settings.double_scan = 0;

        settings.render_mode = 2;
        Bitmap e(6, 4, c.depth);
        render(f, e, 2, 2, 0, 2, 0, 0);
        const int dark[2][2] = {{0, 0}, {0x15, 0x15}};
        expect_bitmap(e, 0, 0, 2, 2, [&](int x, int y) { return host(dark[y][x], c.depth); });
    }
}

TEST_F(RenderTest, ExternalPaletteTurnsThePalRenderersOff)
{
    std::string dir = std::filesystem::canonical(tmp.path()).string();
    std::string text;
    for (int i = 0; i < 16; i++)
        text += "10 20 30 0\n";
    testutil::write_file(dir + "/default.mpf", text);
    ASSERT_EQ(0, registry_set("Directory", registry_str(dir.c_str())));
    set("PALEmulation", 1);
    set("PALMode", 0);
    set("ExternalPalette", 1);
    // The PAL switch still reads as on here although plain pixels are expected below, so this
    // value alone does not decide the renderer. With the pair renderer, the second pixel would be
    // host(0x12) instead of host(2).
    EXPECT_EQ(1, render_pal_active());

    use_depth(32);
    settings.render_mode = 1;
    Frame f(4, 3, numbers);
    Bitmap b(4, 3, 32);
    render(f, b, 4, 3, 0, 0, 0, 0);
    expect_bitmap(b, 0, 0, 4, 3, [&](int x, int y) { return host(numbers[y * 4 + x], 32); });
}

namespace {

/* The PAL filters as a formula over the frame buffer, pixel by pixel. */
struct FilterModel {
    const Frame &f;
    // Points at the live tables, so a model built before use_depth sees the gamma values of the
    // new depth.
    const color_pal_tables *t;
    bool smooth;

    int y_of(int row, int c) const
    {
        // The smooth filter weights a pixel and its two neighbours 2:1:1 and divides by 4. Levels
        // 60, 100 and 80 give (200 + 60 + 80) >> 2 = 85 for the middle one, while a uniform area
        // keeps its level.
        const int *py = t->pal_y;
        if (!smooth)
            return py[f.at(row, c)];
        return (2 * py[f.at(row, c)] + py[f.at(row, c - 1)] + py[f.at(row, c + 1)]) >> 2;
    }
    int sum(const int *table, int row, int c) const
    {
        // The window is lopsided: two columns to the left, the pixel itself and one to the right.
        return table[f.at(row, c - 2)] + table[f.at(row, c - 1)] + table[f.at(row, c)] + table[f.at(row, c + 1)];
    }
    void levels(int row, int prev, int c, int *index) const
    {
        // Four columns in each of two rows make eight samples, so the shift by 3 yields their
        // average. The levels carry 8 fraction bits, dropped by the shift by 8; green is scaled by
        // 256 once more for its weights and shifts by 16. Adding 256 keeps negative results usable
        // as table indexes: y + v = -512 becomes 254. With u and v at zero the three indexes are
        // equal, which is grey.
        int u = (sum(t->pal_u, row, c) + sum(t->pal_u, prev, c)) >> 3;
        int v = (sum(t->pal_v, row, c) + sum(t->pal_v, prev, c)) >> 3;
        int y = y_of(row, c);
        index[0] = ((y + v) >> 8) + 256;
        index[1] = ((256 * y - 50 * u - 130 * v) >> 16) + 256;
        index[2] = ((y + u) >> 8) + 256;
    }
    uint32_t pixel(int row, int prev, int c) const
    {
        int index[3];
        levels(row, prev, c, index);
        return t->gamma_red[index[0]] | t->gamma_green[index[1]] | t->gamma_blue[index[2]];
    }
    /* Host pixel (hx, hy) of the doubled filter. */
    uint32_t doubled(int hx, int hy, int ys, bool scan, uint32_t color0) const
    {
        int row = hy >> 1;
        int prev = (row == ys >> 1 && (ys & 1)) ? row : std::max(row - 1, 0);
        if ((hy & 1) && !scan)
            return color0;
        const uint32_t *red = (hy & 1) ? t->shade_red : t->gamma_red;
        const uint32_t *green = (hy & 1) ? t->shade_green : t->gamma_green;
        const uint32_t *blue = (hy & 1) ? t->shade_blue : t->gamma_blue;
        int a[3], b[3];
        levels(row, prev, hx >> 1, a);
        if ((hx & 1) == 0)
            return red[a[0]] | green[a[1]] | blue[a[2]];
        // An odd host column lies between two emulated ones and averages their table indexes
        // before the lookup: 300 and 311 give 305. Averaging the packed pixels instead would carry
        // bits from one colour field into the next and bypass the gamma curve.
        levels(row, prev, (hx >> 1) + 1, b);
        return red[(a[0] + b[0]) >> 1] | green[(a[1] + b[1]) >> 1] | blue[(a[2] + b[2]) >> 1];
    }
};

} // namespace

TEST_F(RenderTest, UniformAreasThroughTheFiltersKeepTheirColor)
{
    set("PALEmulation", 1);
    for (int pal_mode : {1, 2}) {
        set("PALMode", pal_mode);
        for (int depth : {16, 32}) {
            SCOPED_TRACE(testing::Message() << "PALMode " << pal_mode << " depth " << depth);
            use_depth(depth);
            uint32_t red, green, blue;
            raw_primaries(255, depth, &red, &green, &blue);
            uint32_t white = red | green | blue;

            settings.render_mode = 1;
            Frame whites(5, 4, {1});
            Bitmap b(6, 5, depth);
            render(whites, b, 5, 4, 0, 0, 0, 0);
            expect_bitmap(b, 0, 0, 5, 4, [&](int, int) { return white; });

            Frame blacks(5, 4, {0});
            Bitmap k(6, 5, depth);
            render(blacks, k, 5, 4, 0, 0, 0, 0);
            expect_bitmap(k, 0, 0, 5, 4, [&](int, int) { return 0u; });

            /* Doubled: image on the even lines, colour 0 between them. */
            settings.render_mode = 2;
            settings.double_scan = 0;
            Bitmap d(6, 5, depth);
            render(whites, d, 5, 4, 1, 0, 0, 0);
            // The dark lines come from settings.colors[0], not from the gamma tables, so at depth
            // 32 they are 0xff000000, whereas black that went through the filter is 0.
            expect_bitmap(d, 0, 0, 5, 4, [&](int, int y) { return (y & 1) ? host(0, depth) : white; });
        }
    }
}

TEST_F(RenderTest, FilterRenderersFollowTheFormula)
{
    set("PALEmulation", 1);
    set("PALScanLineShade", 667);
    const std::vector<int> picture = {2, 6, 6, 1, 0, 7, 5, 9, 3, 3, 10, 4, 8, 14, 13, 11, 12, 2, 6, 15, 1, 7, 0, 5};
    Frame f(8, 6, picture);
    const color_pal_tables *tables = color_get_pal_tables();

    struct Rect {
        int w, h, xs, ys, xt, yt;
    };
    /* Rectangles at the buffer's edges (the neighbours outside it come from
     * inside), in the middle, and starting at odd lines. */
    const Rect rects[] = {{8, 6, 0, 0, 0, 0}, {3, 2, 2, 1, 1, 1}, {4, 3, 4, 3, 2, 0}, {2, 2, 6, 4, 0, 2}};
    // The last rectangle ends at host column 15, which blends emulated column 7 with column 8, one
    // beyond the buffer.
    const Rect doubled_rects[] = {{16, 12, 0, 0, 0, 0}, {5, 4, 3, 2, 1, 1}, {6, 5, 5, 3, 0, 0}, {3, 3, 13, 9, 2, 2}};

    for (int pal_mode : {1, 2}) {
        set("PALMode", pal_mode);
        FilterModel model{f, tables, pal_mode == 2};
        for (int depth : {16, 32}) {
            use_depth(depth);
            /* Only the exact filter at 16 bits takes an odd first line's own
             * row as its previous row. */
            bool odd_own = pal_mode == 1 && depth == 16;
            settings.render_mode = 1;
            for (const Rect &rc : rects) {
                SCOPED_TRACE(testing::Message() << "1x1 PALMode " << pal_mode << " depth " << depth << " at "
                                                << rc.xs << "," << rc.ys);
                Bitmap b(10, 8, depth);
                render(f, b, rc.w, rc.h, rc.xs, rc.ys, rc.xt, rc.yt);
                expect_bitmap(b, rc.xt, rc.yt, rc.w, rc.h, [&](int x, int y) {
                    int row = rc.ys + y;
                    // For the rectangle starting at row 3, the exact 16-bit filter pairs row 3
                    // with itself; the other combinations pair it with row 2. Row 0 has no row
                    // above and is paired with itself throughout.
                    int prev = (y == 0 && odd_own && (rc.ys & 1)) ? row : std::max(row - 1, 0);
                    return model.pixel(row, prev, rc.xs + x);
                });
            }
            settings.render_mode = 2;
            for (int scan : {0, 1}) {
                settings.double_scan = scan;
                for (const Rect &rc : doubled_rects) {
                    SCOPED_TRACE(testing::Message() << "2x2 PALMode " << pal_mode << " depth " << depth << " scan "
                                                    << scan << " at " << rc.xs << "," << rc.ys);
                    Bitmap b(18, 14, depth);
                    render(f, b, rc.w, rc.h, rc.xs, rc.ys, rc.xt, rc.yt);
                    expect_bitmap(b, rc.xt, rc.yt, rc.w, rc.h, [&](int x, int y) {
                        return model.doubled(rc.xs + x, rc.ys + y, rc.ys, scan != 0, host(0, depth));
                    });
                }
            }
        }
    }
}

TEST_F(RenderTest, RectanglesAreClippedToTheFrameBuffer)
{
    /* What the raster hands over with PAL emulation: a changed area widened
     * beyond the buffer's right edge and one line below its last. */
    Frame f(4, 3, numbers);
    render_set_source_height(&settings, 3);
    EXPECT_EQ(3, settings.source_height);
    struct Case {
        int mode, pal, pal_mode, depth;
    };
    const Case cases[] = {{1, 0, 2, 32}, {1, 1, 0, 32}, {1, 1, 1, 16}, {1, 1, 2, 32},
                          {2, 0, 2, 16}, {2, 1, 1, 32}, {2, 1, 2, 16}, {4, 0, 2, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pal " << c.pal << " PALMode " << c.pal_mode
                                        << " depth " << c.depth);
        set("PALEmulation", c.pal);
        set("PALMode", c.pal_mode);
        use_depth(c.depth);
        settings.render_mode = c.mode;
        settings.double_scan = 1;
        int scale_x = c.mode == 2 ? 2 : 1, scale_y = c.mode == 1 ? 1 : 2;

        Bitmap clipped(12, 10, c.depth);
        // Asks for 12 x 10 host pixels, more than the frame provides in any of the modes: 4 x 3 in
        // mode 1, 8 x 6 in mode 2 and 4 x 6 in mode 4.
        render(f, clipped, 12, 10, 0, 0, 0, 0);
        Bitmap exact(12, 10, c.depth);
        render(f, exact, 4 * scale_x, 3 * scale_y, 0, 0, 0, 0);
        EXPECT_EQ(exact.bytes, clipped.bytes);
        /* Nothing beyond the buffer was drawn. */
        EXPECT_EQ(clipped.sentinel(), clipped.pixel(4 * scale_x, 0));
        EXPECT_EQ(clipped.sentinel(), clipped.pixel(0, 3 * scale_y));
        // Shows that the last pixel inside was drawn; two blank bitmaps would also have compared
        // equal.
        EXPECT_NE(clipped.sentinel(), clipped.pixel(4 * scale_x - 1, 3 * scale_y - 1));

        /* Starting beyond the buffer draws nothing; negative source
         * coordinates move the target instead. */
        Bitmap outside(12, 10, c.depth);
        render(f, outside, 2, 2, 4 * scale_x, 0, 0, 0);
        render(f, outside, 2, 2, 0, 3 * scale_y, 0, 0);
        expect_untouched(outside);

        Bitmap negative(12, 10, c.depth);
        // One row and one column of the 3 x 3 request lie before the buffer, so the target moves
        // from 1,1 to 2,2 and 2 x 2 pixels remain.
        render(f, negative, 3, 3, -1, -1, 1, 1);
        Bitmap shifted(12, 10, c.depth);
        render(f, shifted, 2, 2, 0, 0, 2, 2);
        EXPECT_EQ(shifted.bytes, negative.bytes);
    }
}

namespace {

// At namespace scope because the exposure handler receives only a width and a height and has no
// other way to reach its raster.
raster shown;

void fit_shown(unsigned int width, unsigned int height)
{
    raster_fit_viewport(&shown, width, height);
}

} // namespace

TEST_F(RenderTest, RefreshOfASurfaceRedrawsItsRasterThroughTheRenderer)
{
    console_mode = 0;
    ASSERT_EQ(0, surface_set_memory_mode(40, 8, 32));
    raster_setup(&shown, 2, 1);
    raster_set_exposure_handler(&shown, fit_shown);
    raster_set_refresh_enabled(&shown, 1);
    raster_set_layout(&shown, 40, 8, 32, 6, 4, 1, 4, 1, 0, 0, 7, 8, 8);
    palette *p = palette_create(16, nullptr);
    for (unsigned int i = 0; i < 16; i++)
        p->entries[i] = {nullptr, static_cast<uint8_t>(16 * i), static_cast<uint8_t>(i),
                         static_cast<uint8_t>(255 - i), 0};
    ASSERT_EQ(0, raster_set_palette(&shown, p));
    ASSERT_EQ(0, raster_open_surface(&shown));
    ASSERT_EQ(0, raster_set_pixel_size(&shown, 1, 1, 1));
    surface *s = shown.surface;
    ASSERT_NE(nullptr, s);

    // Each buffer row starts with extra_left columns that are not shown, so visible column 0 sits
    // at that offset. Adding the line number shifts the pattern by one per row, which makes a
    // wrong pitch or row visible.
    for (int line = 0; line < 8; line++)
        for (int x = 0; x < 40; x++)
            shown.frame_buffer[line * shown.fb_width + shown.extra_left + x] = static_cast<uint8_t>((x + line) % 16);
    // Taken as a starting value because opening the surface and setting its pixel size may already
    // have counted refreshes.
    int before = s->refresh_count;
    raster_refresh_surface(s);
    EXPECT_EQ(before + 1, s->refresh_count);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(s->render.colors[(x + y) % 16], surface_get_pixel(s, x, y)) << x << "," << y;
    // Guards the comparison above, which would pass trivially if the palette entries had been
    // given equal host colours.
    EXPECT_NE(s->render.colors[1], s->render.colors[2]);

    // A zeroed surface with no raster attached and a null pointer must both be accepted, and
    // neither may count as a refresh of the real surface.
    surface other{};
    raster_refresh_surface(&other);
    raster_refresh_surface(nullptr);
    EXPECT_EQ(before + 1, s->refresh_count);
    raster_free(&shown);
}
