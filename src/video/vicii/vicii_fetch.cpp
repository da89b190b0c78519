/* The VIC-II's bus work on the CPU's time line: the bad-line check at
 * cycle 11 with the video-matrix fetch, the sprite check that starts,
 * advances and ends the sprites' DMA, and the sprite-DMA fetches.  Each
 * fetch takes the bus from the CPU: the cycles are booked as stolen and
 * added to maincpu_clock.
 *
 * The fetch alarm is armed only for events that exist: with no sprite on,
 * once per line on lines 48 to 247 and not at all elsewhere; with sprites,
 * once more for the sprite check and once per run of DMA sprites. */
#include "c64/cartridge/cartridge.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

/* ------------------------------------------------------------------------ */
/* Sprite-DMA table */

/* Per DMA mask up to three runs and the end record.  Sprites with DMA form
 * runs; a sprite joins the run when it follows the run's last sprite by
 * at most two (one idle sprite between two fetching ones does not give the
 * bus back).  A run from first to last takes the bus from cycle 2 x first
 * after the sprite-fetch cycle for 3 + 2 x (sprites in the run) cycles. */
static vicii_dma_record dma_table[256][4];
static bool dma_table_built;

static void vicii_build_dma_table(void)
{
    for (int mask = 0; mask < 256; mask++) {
        int count = 0;
        int first = -1, last = -1;
        for (int n = 0; n < VICII_NUM_SPRITES; n++) {
            if (!(mask & (1 << n)))
                continue;
            if (first >= 0 && n - last <= 2) {
                last = n;
                continue;
            }
            if (first >= 0)
                dma_table[mask][count++] = {2 * first, 3 + 2 * (last - first + 1), first, last};
            first = last = n;
        }
        if (first >= 0)
            dma_table[mask][count++] = {2 * first, 3 + 2 * (last - first + 1), first, last};
        dma_table[mask][count] = {-1, -1, 0, 0};
    }
    dma_table_built = true;
}

const vicii_dma_record *vicii_dma_table(int mask)
{
    if (!dma_table_built)
        vicii_build_dma_table();
    return dma_table[mask & 0xff];
}

/* ------------------------------------------------------------------------ */
/* Write window: the CPU cannot be stopped in its write cycles */

namespace {

struct write_window {
    bool open;
    uint32_t start, end;

    /* Cycles of a steal at clock f that fall into the CPU's writes. */
    int overlap(uint32_t f) const
    {
        if (!open || f < start || f > end)
            return 0;
        return static_cast<int>(end - f + 1);
    }

    /* A steal of n cycles without overlap moves the writes n cycles on. */
    void moved(int n, int overlap)
    {
        if (open && overlap == 0) {
            start += static_cast<uint32_t>(n);
            end += static_cast<uint32_t>(n);
        }
    }
};

write_window vicii_write_window(int32_t offset)
{
    write_window w = {false, 0, 0};
    if (offset == 0)
        return w;
    const int op = static_cast<int>(maincpu_opcode_info & 0xff);
    const uint32_t clk = maincpu_clock;
    if (op == 0x00) { /* BRK and the interrupt sequences */
        w = {true, clk - 5, clk - 3};
    } else if (op == 0x20) { /* JSR */
        w = {true, clk - 3, clk - 2};
    } else {
        const int writes = maincpu_opcode_write_cycles[op];
        if (writes > 0)
            w = {true, clk - static_cast<uint32_t>(writes), clk - 1};
    }
    return w;
}

} // namespace

/* Steals the cycles of one fetch at clock f, less those the CPU spends
 * writing. */
static void vicii_fetch_steal(write_window &w, uint32_t f, int cycles)
{
    const int overlap = w.overlap(f);
    const int n = cycles - overlap;
    vicii_steal_cycles(f, n);
    w.moved(n, overlap);
}

/* ------------------------------------------------------------------------ */
/* The events */

static int vicii_line_of(uint32_t clk)
{
    return static_cast<int>((clk / static_cast<uint32_t>(vicii.cycles_per_line)) %
                            static_cast<uint32_t>(vicii.screen_height));
}

static uint32_t vicii_line_start_of(uint32_t clk) { return clk - clk % static_cast<uint32_t>(vicii.cycles_per_line); }

/* The event after the sprite DMA of the line that starts at line_start:
 * the next line's sprite check outside the DMA lines, else its bad-line
 * check. */
static void vicii_after_sprite_dma(uint32_t line_start)
{
    const int line = vicii_line_of(line_start);
    const uint32_t next_line = line_start + static_cast<uint32_t>(vicii.cycles_per_line);
    if (line < vicii.first_dma_line - 1 || line > vicii.last_dma_line + 1) {
        vicii.fetch_state = 1;
        vicii.fetch_clk = next_line + static_cast<uint32_t>(vicii.sprite_fetch_cycle);
    } else {
        vicii.fetch_state = 0;
        vicii.fetch_clk = next_line + 11;
    }
}

static void vicii_start_sprite_dma(raster_sprite &s, int bit, raster_sprite_state *state)
{
    state->new_dma_mask |= static_cast<uint8_t>(bit);
    s.dma = 1;
    s.mem_counter = 0;
    s.exp_flop = s.y_expand ? 0 : 1;
    s.mem_step = s.exp_flop ? 3 : 0;
}

static void vicii_sprite_check(int32_t offset)
{
    raster_sprite_state *state = vicii.raster.sprites;
    const uint32_t f = vicii.fetch_clk;
    const uint32_t line_start = vicii_line_start_of(f);
    const int line = vicii_line_of(f);

    int *swap = state->current_data;
    state->current_data = state->next_data;
    state->next_data = swap;

    if (state->enabled_mask != 0 || state->dma_mask != 0) {
        state->new_dma_mask = state->dma_mask;
        for (int n = 0; n < VICII_NUM_SPRITES; n++) {
            raster_sprite &s = state->sprites[n];
            const int bit = 1 << n;
            const bool starts = (state->enabled_mask & bit) && s.y == (line & 0xff);
            if (starts && !s.dma) {
                vicii_start_sprite_dma(s, bit, state);
            } else if (s.dma) {
                s.mem_counter = (s.mem_counter + s.mem_step) & 63;
                if (s.y_expand)
                    s.exp_flop = !s.exp_flop;
                s.mem_step = s.exp_flop ? 3 : 0;
                if (s.mem_counter == 63) {
                    s.dma = 0;
                    state->new_dma_mask &= static_cast<uint8_t>(~bit);
                    if (starts)
                        vicii_start_sprite_dma(s, bit, state);
                }
            }
        }
    }

    vicii.dma_base_clk = line_start + static_cast<uint32_t>(vicii.sprite_fetch_cycle);
    vicii.dma_table_mask = state->new_dma_mask;

    const vicii_dma_record *records = vicii_dma_table(vicii.dma_table_mask);
    if (records[0].cycles < 0) {
        vicii_after_sprite_dma(line_start);
    } else {
        vicii.fetch_state = 2;
        vicii.dma_record = 0;
        vicii.fetch_clk = vicii.dma_base_clk + static_cast<uint32_t>(records[0].offset);
    }

    /* A RAM store made while this check ran: it lands before the fetches
     * that come after it. */
    if (vicii.pending_store_clk != VICII_NO_CLOCK &&
        vicii.pending_store_clk + static_cast<uint32_t>(offset) - 3 < vicii.fetch_clk) {
        vicii.ram_base_phi2[vicii.pending_store_addr & 0xffff] = static_cast<uint8_t>(vicii.pending_store_value);
        vicii.pending_store_clk = VICII_NO_CLOCK;
    }
}

/* Returns whether a bad line was fetched. */
static bool vicii_bad_line_check(write_window &w)
{
    raster *r = &vicii.raster;
    const uint32_t f = vicii.fetch_clk;
    const uint32_t line_start = vicii_line_start_of(f);
    const int line = vicii_line_of(f);
    bool fetched = false;

    if (vicii.bad_line_checked == 0) {
        vicii.bad_line_checked = 1;
        vicii.vc = vicii.vcbase;
        if ((line & 7) == r->yscroll && vicii.allow_bad_lines && line >= vicii.first_dma_line &&
            line <= vicii.last_dma_line) {
            vicii_fetch_matrix(0, 40);
            r->idle_state = 0;
            r->row_counter = 0;
            vicii.idle_state = 0;
            vicii.idle_fetch = 0;
            vicii.rc_reset_done = 1;
            vicii.bad_line_checked = 2;
            vicii.bad_line = 1;
            vicii_fetch_steal(w, f, 43);
            fetched = true;
        }
    }

    raster_sprite_state *state = r->sprites;
    if (state->enabled_mask == 0 && state->dma_mask == 0) {
        /* No sprites: straight on to the next line that can be a bad line. */
        const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
        const uint32_t frame_start = line_start - static_cast<uint32_t>(line) * cpl;
        uint32_t next;
        if (line < vicii.first_dma_line)
            next = frame_start + static_cast<uint32_t>(vicii.first_dma_line) * cpl;
        else if (line < vicii.last_dma_line)
            next = line_start + cpl;
        else
            next = frame_start + static_cast<uint32_t>(vicii.cycles_per_frame) +
                   static_cast<uint32_t>(vicii.first_dma_line) * cpl;
        vicii.fetch_state = 0;
        vicii.fetch_clk = next + 11;
    } else {
        vicii.fetch_state = 1;
        vicii.fetch_clk = line_start + static_cast<uint32_t>(vicii.sprite_fetch_cycle);
    }
    return fetched;
}

static const uint8_t *vicii_sprite_data(int pointer)
{
    if (!(vicii.vbank_phi1 & 0x4000) && pointer >= 0x40 && pointer < 0x80)
        return mem_chargen_rom + ((pointer * 64) & 0xfff);
    if (ultimax && pointer >= 0xc0)
        return cartridge_romh + (romh_bank & 15) * 0x2000 + 0x1000 + ((pointer * 64) & 0xfff);
    return vicii.ram_base_phi1 + vicii.vbank_phi1 + pointer * 64;
}

static void vicii_sprite_dma(write_window &w)
{
    raster_sprite_state *state = vicii.raster.sprites;
    const vicii_dma_record *records = vicii_dma_table(vicii.dma_table_mask);
    const uint32_t line_start = vicii.dma_base_clk - static_cast<uint32_t>(vicii.sprite_fetch_cycle);
    if (vicii.dma_record < 0 || vicii.dma_record > 2 || records[vicii.dma_record].cycles < 0) {
        vicii_after_sprite_dma(line_start);
        return;
    }
    const vicii_dma_record &rec = records[vicii.dma_record];
    const uint32_t f = vicii.fetch_clk;

    if (!vicii.raster.skip_frame) {
        const uint8_t *pointers =
            vicii.ram_base_phi1 + vicii.vbank_phi1 + ((vicii.regs[0x18] & 0xf0) << 6) + 0x3f8;
        for (int n = rec.first; n <= rec.last; n++) {
            if (!(vicii.dma_table_mask & (1 << n)))
                continue;
            const uint8_t *data = vicii_sprite_data(pointers[n]);
            const int counter = state->sprites[n].mem_counter;
            state->next_data[n] =
                (data[counter & 63] << 16) | (data[(counter + 1) & 63] << 8) | data[(counter + 2) & 63];
        }
    }

    vicii_fetch_steal(w, f, rec.cycles);

    vicii.dma_record++;
    const vicii_dma_record &next = records[vicii.dma_record];
    if (next.cycles >= 0)
        vicii.fetch_clk = vicii.dma_base_clk + static_cast<uint32_t>(next.offset);
    else
        vicii_after_sprite_dma(line_start);
}

void vicii_on_raster_fetch(int32_t offset, void *)
{
    write_window w = vicii_write_window(offset);

    for (;;) {
        switch (vicii.fetch_state) {
        case 1:
            vicii_sprite_check(offset);
            break;
        case 0:
            vicii_bad_line_check(w);
            break;
        default:
            vicii_sprite_dma(w);
            if (vicii.draw_clk <= maincpu_clock)
                vicii_on_raster_draw(static_cast<int32_t>(maincpu_clock - vicii.draw_clk), nullptr);
            if (offset != 0 && vicii.fetch_clk <= maincpu_clock && vicii.irq_clk <= maincpu_clock)
                vicii_on_raster_irq(static_cast<int32_t>(maincpu_clock - vicii.irq_clk), nullptr);
            break;
        }
        if (offset == 0 || vicii.fetch_clk > maincpu_clock)
            break;
    }
    vicii_arm_fetch(vicii.fetch_clk);
}
