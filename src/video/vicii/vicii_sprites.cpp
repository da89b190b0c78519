/* The VIC-II's sprites and their collisions.
 *
 * Each sprite's line is turned into a 64-bit shift value of occupied pixels
 * (bit 63 the sprite's first pixel) through the expansion and multicolour
 * tables, the foreground mask under it into another one, so that the
 * sprite-background collision is one AND.  Priority between sprites comes
 * from an occupancy line holding, for every raster pixel, the sprites
 * already there; sprite 0 is drawn first and so wins. */
#include "video/vicii/vicii_sprites.h"

#include <cstring>

#include "video/vicii/vicii_draw.h"

namespace {

/* Each non-zero pixel pair of a byte as %11: the occupied pixels of a
 * multicolour sprite byte. */
uint8_t sprite_mc_mask[256];
/* Every bit of a 16-bit value doubled (bit 15 to bits 31-30, ..., bit 0 to
 * bits 1-0). */
uint32_t sprite_x_expand[65536];

/* The sprites occupying each raster pixel from x -48 to 559. */
constexpr int OCCUPANCY_LEFT = -48;
constexpr int OCCUPANCY_SIZE = 608;
uint8_t occupancy[OCCUPANCY_SIZE];

/* The last raster x at which the data of the line being drawn is used, and
 * the start of the next line's data, for sprite n. */
constexpr int DMA_POINT = 363;

/* One sprite's pixels on the line: occupied pixels as bits (bit 63 the
 * first pixel), their colours when multicoloured, and the pixel count. */
struct sprite_line {
    uint64_t occupied;
    int length;
    int multicolor;
    int color;
    uint8_t colors[64];
};

inline uint64_t pixel_bit(int k)
{
    return uint64_t{1} << (63 - k);
}

/* Eight bytes of a foreground mask as one big-endian value. */
inline uint64_t load_mask(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}

void build_line(sprite_line *out, const raster_sprite &s, uint32_t data, int mc_color_1, int mc_color_2)
{
    const int expand = s.x_expand != 0;
    out->multicolor = s.multicolor != 0;
    out->color = s.color & 15;
    uint32_t bits = data;
    if (out->multicolor)
        bits = (uint32_t{sprite_mc_mask[(data >> 16) & 0xFF]} << 16) |
               (uint32_t{sprite_mc_mask[(data >> 8) & 0xFF]} << 8) | sprite_mc_mask[data & 0xFF];
    if (expand) {
        out->occupied = ((uint64_t{sprite_x_expand[bits >> 8]} << 16) | sprite_x_expand[bits & 0xFF]) << 16;
        out->length = 48;
    } else {
        out->occupied = uint64_t{bits} << 40;
        out->length = 24;
    }
    if (out->multicolor) {
        const uint8_t colors[4] = {0, static_cast<uint8_t>(mc_color_1 & 15), static_cast<uint8_t>(out->color),
                                   static_cast<uint8_t>(mc_color_2 & 15)};
        const int width = expand ? 4 : 2;
        for (int pair = 0; pair < 12; pair++) {
            const uint8_t c = colors[(data >> (22 - 2 * pair)) & 3];
            memset(out->colors + pair * width, c, static_cast<size_t>(width));
        }
    }
}

/* A sprite whose line crosses the point where the chip fetches the next
 * line's data: only the first c pixels come from the data, then the last
 * one taken repeats.  Returns 0 when nothing of the sprite is drawn. */
int cut_at_dma_point(sprite_line *line, int n, int x, uint32_t data, int expand, int mc_color_1, int mc_color_2)
{
    const int low = (expand ? 314 : 338) + 16 * n;
    const int high = 375 + 16 * n;
    if (x <= low || x >= high)
        return 1;
    const int c = DMA_POINT + 16 * n - x;
    if (c <= 0)
        return 0;
    const int last = c - 1;
    uint64_t tail = 0;
    int code = 0;      /* multicolour code of the repeated pixels */
    int tail_from = c; /* first repeated pixel */
    if (!line->multicolor) {
        if (line->occupied & pixel_bit(last))
            code = 2;
    } else {
        const int bit = expand ? last >> 1 : last; /* data bit of the last pixel taken */
        if (c % 2 == 0) {
            code = (data >> (22 - (bit & ~1))) & 3;
        } else {
            code = ((data >> (23 - bit)) & 1) << 1;
            tail_from = c + 1;
        }
    }
    line->occupied &= ~uint64_t{0} << (64 - c);
    const int tail_to = c + 6;
    if (code != 0) {
        const uint8_t colors[4] = {0, static_cast<uint8_t>(mc_color_1 & 15), static_cast<uint8_t>(line->color),
                                   static_cast<uint8_t>(mc_color_2 & 15)};
        for (int k = tail_from; k <= tail_to; k++) {
            tail |= pixel_bit(k);
            line->colors[k] = colors[code];
        }
    }
    line->occupied |= tail;
    line->length = tail_to + 1;
    return 1;
}

} // namespace

void vicii_sprites_init(void)
{
    for (int v = 0; v < 256; v++) {
        int mask = 0;
        for (int shift = 0; shift < 8; shift += 2)
            if ((v >> shift) & 3)
                mask |= 3 << shift;
        sprite_mc_mask[v] = static_cast<uint8_t>(mask);
    }
    for (uint32_t w = 0; w < 65536; w++) {
        uint32_t doubled = 0;
        for (int b = 0; b < 16; b++)
            if (w & (1u << b))
                doubled |= 3u << (2 * b);
        sprite_x_expand[w] = doubled;
    }
    vicii_install_sprite_drawer();
}

void vicii_install_sprite_drawer(void)
{
    if (vicii.raster.sprites != nullptr)
        raster_sprite_state_set_draw_function(vicii.raster.sprites, vicii_draw_sprites);
}

void vicii_sprite_set_x(int n, int x9, int raster_x)
{
    raster_sprite_state *state = vicii.raster.sprites;
    if (state == nullptr || n < 0 || n >= state->count)
        return;
    raster_sprite &s = state->sprites[n];

    int p = x9 + 8;
    if (p > vicii.pixels_per_line - 48)
        p = p < 512 ? p - vicii.pixels_per_line : 512;

    /* For the rest of this line: a sprite the beam has not reached yet
     * moves at once; one moved behind the beam before it was drawn is not
     * drawn on this line. */
    const int old = s.x;
    const int beam = raster_x + 8;
    if (p < old) {
        if (p >= beam)
            s.x = p;
        else if (beam < old)
            s.x = 512;
    } else if (beam < old) {
        s.x = p;
    }

    if (vicii.raster.skip_frame)
        s.x = p;
    else
        raster_add_next_line_change(&vicii.raster, 0, &s.x, p);
}

void vicii_draw_sprites(uint8_t *line_ptr, uint8_t *foreground_mask)
{
    raster &r = vicii.raster;
    raster_sprite_state *state = r.sprites;
    state->line_ss_collisions = 0;
    state->line_sb_collisions = 0;
    if ((state->dma_mask | state->new_dma_mask) == 0)
        return;

    memset(occupancy, 0, sizeof occupancy);
    const int xscroll = r.xscroll & 7;
    const int background_collisions = !vicii.idle_state;
    /* The pixels of the frame-buffer row around the screen line. */
    const int first_pixel = -r.extra_left;
    const int last_pixel = r.screen_width + r.extra_right - 1;
    const int count = state->count < VICII_NUM_SPRITES ? state->count : VICII_NUM_SPRITES;
    int ss = 0, sb = 0;

    for (int n = 0; n < count; n++) {
        const raster_sprite &s = state->sprites[n];
        const int bit = 1 << n;
        const int x = s.x;
        if (x > 511 || x < OCCUPANCY_LEFT)
            continue;

        uint32_t data;
        if ((state->dma_mask & bit) && x <= DMA_POINT)
            data = static_cast<uint32_t>(state->current_data[n]);
        else if (state->new_dma_mask & bit) {
            if (x > 374 + 16 * n)
                data = static_cast<uint32_t>(state->next_data[n]);
            else if (x > DMA_POINT)
                data = static_cast<uint32_t>(state->current_data[n]);
            else
                continue;
        } else {
            continue;
        }
        data &= 0xFFFFFF;

        sprite_line line;
        build_line(&line, s, data, state->mc_color_1, state->mc_color_2);
        if (!cut_at_dma_point(&line, n, x, data, s.x_expand != 0, state->mc_color_1, state->mc_color_2))
            continue;

        /* The foreground under the sprite, shifted like the graphics. */
        const int g = x + 8 * VICII_GFX_MASK_OFFSET - VICII_BORDER_WIDTH - xscroll;
        const uint64_t foreground = load_mask(foreground_mask + (g >> 3)) << (g & 7);
        if (background_collisions && (line.occupied & foreground))
            sb |= bit;
        const uint64_t hidden = s.in_background ? foreground : 0;

        int collected = 0;
        const int end = line.length < OCCUPANCY_SIZE + OCCUPANCY_LEFT - x ? line.length
                                                                           : OCCUPANCY_SIZE + OCCUPANCY_LEFT - x;
        for (int k = 0; k < end; k++) {
            const uint64_t b = pixel_bit(k);
            if (!(line.occupied & b))
                continue;
            const int pos = x + k;
            uint8_t &here = occupancy[pos - OCCUPANCY_LEFT];
            if (here == 0 && !(hidden & b) && pos >= first_pixel && pos <= last_pixel)
                line_ptr[pos] = line.multicolor ? line.colors[k] : static_cast<uint8_t>(line.color);
            collected |= here;
            here = static_cast<uint8_t>(here | bit);
        }
        if (collected)
            ss |= collected | bit;
    }

    state->line_ss_collisions = static_cast<uint8_t>(ss);
    state->line_sb_collisions = static_cast<uint8_t>(sb);
    vicii.ss_collisions |= ss;
    vicii.sb_collisions |= sb;
}
