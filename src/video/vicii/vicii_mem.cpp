/* The CPU's view of the VIC-II: the 64 registers, colour RAM, the store
 * hooks on the RAM of the chip's bank, the bank selection and the memory
 * pointers derived from $D018 and the bank.
 *
 * Every store first lets the chip catch up to the cycle of the store; its
 * effect then goes where the chip would see it: at once, at a pixel or
 * character position of the current line (the raster's change lists), or
 * from the start of the next line. */
#include <algorithm>

#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

/* Values the pointer and mode updates compare against; -1: unset. */
static int last_vbank_phi2 = -1;
// Records the value last scheduled, not the one in force: the new pointer may still be waiting in
// the raster's change lists while this already holds it. Comparing against it keeps the same
// change from being queued twice.
static int last_chargen_ptr = -1;
static int last_bitmap_ptr = -1;
static int last_video_mode = -1;

/* Source of the open-bus bits of colour-RAM reads. */
static uint32_t colorram_noise = 0x2545f491u;

/* The Y-expansion crunch: counter step when Y expansion is switched off at
 * cycle 15, by memory counter. */
static const int crunch_table[64] = {
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8, 7, 8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -8,  -9,  -8,
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8, 7, 8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -40, -41, 0,
};

/* ------------------------------------------------------------------------ */
/* Placement of mid-line effects */

void vicii_pixel_change_at(int x, int *target, int value)
{
    // In a skipped frame nothing is drawn, so the target is simply written. Otherwise x decides: 0
    // or less is still left of the picture and counts as now, a value inside the picture is queued
    // at that pixel, and anything beyond the right edge waits for the next line.
    raster *r = &vicii.raster;
    if (r->skip_frame || x <= 0)
        *target = value;
    else if (x < r->screen_width)
        raster_add_background_change(r, x, 0, target, value);
    else
        raster_add_next_line_change(r, 0, target, value);
}

void vicii_pixel_change(int *target, int value)
{
    vicii_pixel_change_at(vicii_raster_x(vicii_current_cycle()), target, value);
}

void vicii_border_change(int *target, int value)
{
    // Same placement rule as vicii_pixel_change_at, but the change goes on the border list, so the
    // border colour can switch at a different pixel from the background on one line.
    raster *r = &vicii.raster;
    const int x = vicii_raster_x(vicii_current_cycle());
    if (r->skip_frame || x <= 0)
        *target = value;
    else if (x < r->screen_width)
        raster_add_border_change(r, x, 0, target, value);
    else
        raster_add_next_line_change(r, 0, target, value);
}

static void vicii_char_change_kind(int column, int kind, int *target, int value)
{
    // Placement by character column instead of pixel. The kind is handed on to the raster's list:
    // the character and bitmap pointers use kind 1, the other callers 0. A column of 0 or less
    // lies before the first character, so the whole line may use the new value.
    raster *r = &vicii.raster;
    if (r->skip_frame || column <= 0)
        *target = value;
    else if (column < r->text_columns)
        raster_add_foreground_change(r, column, kind, target, value);
    else
        raster_add_next_line_change(r, kind, target, value);
}

void vicii_char_change_at(int column, int *target, int value) { vicii_char_change_kind(column, 0, target, value); }

void vicii_char_change(int *target, int value)
{
    vicii_char_change_at(vicii_char_column(vicii_current_cycle()), target, value);
}

void vicii_next_line_change(int *target, int value)
{
    raster *r = &vicii.raster;
    if (r->skip_frame)
        *target = value;
    else
        raster_add_next_line_change(r, 0, target, value);
}

/* At once when the condition holds or the frame is skipped, else from the
 * next line. */
static void vicii_now_or_next_line(bool now, int *target, int value)
{
    // For targets that cannot change in mid-line. The caller passes the test for whether the chip
    // has yet to use the value on this line; if it has already used it, the change must wait, or
    // the part already passed would be altered too.
    if (now || vicii.raster.skip_frame)
        *target = value;
    else
        raster_add_next_line_change(&vicii.raster, 0, target, value);
}

/* ------------------------------------------------------------------------ */
/* Memory pointers and video mode */

/* The cartridge's ultimax configuration, in which the chip sees ROMH. */
static bool vicii_cart_ultimax(void) { return ultimax != 0; }

/* Offset of the upper 4 KB of the ROMH bank the cartridge shows. */
static int vicii_romh_upper_offset(void) { return (romh_bank & 15) * 0x2000 + 0x1000; }

static int vicii_idle_byte_now(void)
{
    // idle_fetch doubles as a selector: 2 means the idle byte comes from $39FF of the bank, any
    // other value means $3FFF. The phi2 base and bank are used here, not the phi1 ones behind the
    // graphics pointers.
    const uint8_t *bank = vicii.ram_base_phi2 + vicii.vbank_phi2;
    return vicii.idle_fetch == 2 ? bank[0x39ff] : bank[0x3fff];
}

void vicii_mem_powerup(void)
{
    vicii.vbank_phi1 = 0;
    vicii.vbank_phi2 = 0;
    vicii.ram_base_phi1 = mem_ram;
    vicii.ram_base_phi2 = mem_ram;
    vicii.addr_and_mask = 0xffff;
    vicii.addr_or_value = 0;
    // A mask of $7000 with value $1000 ignores address bit 15, so the character ROM shows at
    // $1000-$1FFF and at $9000-$9FFF, that is in banks 0 and 2 but not in 1 and 3.
    vicii.chargen_window_mask = 0x7000;
    vicii.chargen_window_value = 0x1000;
    vicii.ptr_bases[VICII_PTR_RAM] = mem_ram;
    vicii.ptr_bases[VICII_PTR_CHARGEN] = mem_chargen_rom;
    vicii.ptr_bases[VICII_PTR_ROMH] = cartridge_romh;
    vicii.chargen_ptr = vicii_make_ptr(VICII_PTR_CHARGEN, 0);
    vicii.bitmap_ptr = vicii_make_ptr(VICII_PTR_RAM, 0);
    vicii_mem_forget_last();
}

void vicii_mem_forget_last(void)
{
    // No real bank, pointer or mode is negative, so -1 makes the next update treat each of them as
    // changed. Call this whenever the fields have been set behind the back of the update
    // functions.
    last_vbank_phi2 = -1;
    last_chargen_ptr = -1;
    last_bitmap_ptr = -1;
    last_video_mode = -1;
}

void vicii_update_memory_ptrs(int cycle)
{
    raster *r = &vicii.raster;
    const int column = vicii_char_column(cycle);

    // The RAM base is replaced at once and not through a change list. Only the encoded pointers,
    // which hold a region and an offset, are placed by column.
    vicii.ptr_bases[VICII_PTR_RAM] = vicii.ram_base_phi1;

    /* Character bases come in steps of 2 KB; the low bits never reach the
     * pointer, so the data read through it stays inside its image. */
    int t = (((vicii.regs[0x18] & 0x0e) << 10) + vicii.vbank_phi1) & vicii.addr_and_mask;
    // Example: $D018 = $17 in bank 0 gives $06 << 10 = $1800, which lies in the character ROM
    // window and becomes offset $800 of that ROM. The OR comes after the AND, so a bit set in
    // addr_or_value wins over the mask.
    t = (t | vicii.addr_or_value) & 0xf800;
    // The bitmap needs 8 KB, so just bit 3 of $D018 and the bank count: $08 << 10 = $2000 selects
    // the upper half of the bank. The character ROM window is not applied to it.
    const int bitmap = vicii_make_ptr(VICII_PTR_RAM, t & 0xe000);
    int chargen;
    if (vicii_cart_ultimax()) {
        // In ultimax the character ROM is not seen at all. The top 4 KB of each 16 KB bank come
        // from the cartridge instead: with romh_bank 1 and t = $3800 the offset is $2000 + $1000 +
        // $800 = $3800 into the ROMH image.
        if ((t & 0x3fff) < 0x3000)
            chargen = vicii_make_ptr(VICII_PTR_RAM, t);
        else
            chargen = vicii_make_ptr(VICII_PTR_ROMH, vicii_romh_upper_offset() + (t & 0xfff));
    } else if ((t & vicii.chargen_window_mask) == vicii.chargen_window_value) {
        chargen = vicii_make_ptr(VICII_PTR_CHARGEN, t & 0x800);
    } else {
        chargen = vicii_make_ptr(VICII_PTR_RAM, t);
    }

    // A bank switch also changes the byte shown in idle state, since it is read from the end of
    // the bank. This has to be tested before last_vbank_phi2 is updated at the bottom of the
    // function.
    if (vicii.idle_fetch != 0 && vicii.vbank_phi2 != last_vbank_phi2)
        vicii_char_change_at(column, &vicii.idle_byte, vicii_idle_byte_now());

    // With the line's first column still ahead, the pointers are written directly and without
    // comparison, and the remembered values are set along with them so that field and copy agree.
    if (r->skip_frame || (column < 1 && maincpu_clock < vicii.draw_clk)) {
        vicii.chargen_ptr = chargen;
        vicii.bitmap_ptr = bitmap;
        last_chargen_ptr = chargen;
        last_bitmap_ptr = bitmap;
    } else {
        if (chargen != last_chargen_ptr) {
            vicii_char_change_kind(column, 1, &vicii.chargen_ptr, chargen);
            last_chargen_ptr = chargen;
        }
        if (bitmap != last_bitmap_ptr) {
            vicii_char_change_kind(column, 1, &vicii.bitmap_ptr, bitmap);
            last_bitmap_ptr = bitmap;
        }
    }
    last_vbank_phi2 = vicii.vbank_phi2;
}

void vicii_refresh_memory_pointers(void)
{
    // Before initialisation there is no raster position to place a change at, so the setters below
    // merely store their values; the first update after it picks them up.
    if (vicii.initialized)
        vicii_update_memory_ptrs(vicii_current_cycle());
}

void vicii_update_video_mode(int cycle)
{
    raster *r = &vicii.raster;
    // Bit 0 is the multicolour bit, bit 1 the bitmap bit and bit 2 the extended colour bit.
    // Example: $D011 = $3B and $D016 = $18 give ($20 | $10) >> 4 = 3, multicolour bitmap. Both
    // registers must already hold their new values when this is called.
    const int mode = ((vicii.regs[0x11] & 0x60) | (vicii.regs[0x16] & 0x10)) >> 4;
    if (mode == last_video_mode)
        return;

    const int x = vicii_raster_x(cycle);
    // Chooses what shows where no graphics are drawn. The text modes and multicolour bitmap use
    // $D021, hires bitmap uses the colour of the last matrix column for the scroll gap, and the
    // combinations 5 to 7 are black. bg_override tells the $D021 store to leave these two colours
    // alone; hires_bitmap asks vicii_fetch_matrix to keep the gap colour up to date.
    switch (mode) {
    case 0:
    case 1:
    case 3:
    case 4:
        vicii_pixel_change_at(x, &r->idle_color, vicii.regs[0x21]);
        vicii_pixel_change_at(x, &r->xscroll_color, vicii.regs[0x21]);
        vicii.hires_bitmap = 0;
        vicii.bg_override = 0;
        break;
    case 2:
        vicii_pixel_change_at(x, &r->idle_color, 0);
        vicii_pixel_change_at(x, &r->xscroll_color, vicii.last_matrix_color);
        vicii.hires_bitmap = 1;
        vicii.bg_override = 1;
        break;
    default:
        vicii_pixel_change_at(x, &r->idle_color, 0);
        vicii_pixel_change_at(x, &r->xscroll_color, 0);
        vicii.hires_bitmap = 0;
        vicii.bg_override = 1;
        break;
    }

    int column = vicii_char_column(cycle);
    // A flip of the multicolour bit is placed at its own column, cycle - 16, so at cycle 26 it
    // takes effect from column 10. This needs a known previous mode, hence the test for -1; at
    // cycle 0 the normal column is kept.
    if (last_video_mode >= 0 && ((mode ^ last_video_mode) & 1) && cycle != 0)
        column = cycle - 16;
    vicii_char_change_at(column, &r->video_mode, mode);

    if (vicii.idle_fetch != 0) {
        const uint8_t *bank = vicii.ram_base_phi2 + vicii.vbank_phi2;
        vicii_char_change_at(column, &vicii.idle_byte, (vicii.regs[0x11] & 0x40) ? bank[0x39ff] : bank[0x3fff]);
    }
    last_video_mode = mode;
}

void vicii_fetch_matrix(int first, int count)
{
    if (count <= 0)
        return;
    raster *r = &vicii.raster;
    // The upper four bits of $D018 select the matrix in steps of 1 KB: $15 gives $10 << 6 = $400.
    // The matrix is read through the phi2 base and bank, while colour RAM belongs to no bank.
    const uint8_t *matrix = vicii.ram_base_phi2 + vicii.vbank_phi2 + ((vicii.regs[0x18] & 0xf0) << 6);
    for (int i = first; i < first + count; i++) {
        // The counter is 10 bits wide and wraps inside the 1 KB matrix: with vc = 1000, column 30
        // reads offset 1030 & $3FF = 6.
        const int offset = (i + vicii.vc) & 0x3ff;
        vicii.vbuf[i] = matrix[offset];
        vicii.cbuf[i] = vicii.color_ram[offset] & 0x0f;
    }
    vicii.last_matrix_color = vicii.cbuf[first + count - 1] & 0x0f;

    // Once column 39 has been fetched, the gap colour of hires bitmap mode is known. It changes at
    // pixel 352, the right edge of the 40-column window, so the left part of this line keeps the
    // old colour; a picture too narrow to contain that pixel takes it from the next line.
    if (first + count >= 40 && vicii.hires_bitmap) {
        if (r->skip_frame)
            r->xscroll_color = vicii.last_matrix_color;
        else if (r->screen_width < 353)
            raster_add_next_line_change(r, 0, &r->xscroll_color, vicii.last_matrix_color);
        else
            raster_add_background_change(r, 352, 0, &r->xscroll_color, vicii.last_matrix_color);
    }
}

/* ------------------------------------------------------------------------ */
/* Register stores */

/* The sprite-check event of this line moves one cycle later, so that it
 * sees a store made in its own cycle. */
static void vicii_recheck_sprites(int cycle)
{
    // Going back by the cycle within the line gives the clock of cycle 0. State 1 makes the fetch
    // alarm do the sprite check when it fires.
    const uint32_t line_start = maincpu_clock - static_cast<uint32_t>(cycle);
    vicii.fetch_state = 1;
    vicii_arm_fetch(line_start + static_cast<uint32_t>(vicii.sprite_fetch_cycle + 1));
}

static void vicii_store_d011(int value, int cycle, int line)
{
    raster *r = &vicii.raster;

    // Bit 7 of the value is bit 8 of the compare line, hence the shift by one; the low eight bits,
    // which belong to $D012, are kept.
    vicii_store_irq_line(((value & 0x80) << 1) | (vicii.raster_irq_line & 0xff));

    // The old permission is saved because the next test may grant it in this same store. "was"
    // must be judged with the old state and "now" with the new one.
    const int a0 = vicii.allow_bad_lines;
    if (line == vicii.first_dma_line && (value & 0x10))
        vicii.allow_bad_lines = 1;

    const int yscroll = value & 7;
    if (yscroll != r->yscroll && line >= vicii.first_dma_line && line <= vicii.last_dma_line) {
        const bool was = a0 && (line & 7) == r->yscroll;
        const bool now = vicii.allow_bad_lines && (line & 7) == yscroll;

        if (was && !now) {
            /* The bad line is gone; the sequencer stays in display state. */
            if (cycle <= 10)
                vicii.bad_line = 0;
            if (cycle > 0) {
                vicii_char_change_at(cycle - 15, &r->idle_state, 0);
                vicii.idle_state = 0;
                vicii.idle_fetch = 0;
                // The chip clears the row counter in cycle 14 if the line is bad at that point. A
                // store after that comes too late to prevent it, so the reset is made up for here,
                // once per line as rc_reset_done records.
                if (cycle > 13 && !vicii.rc_reset_done) {
                    r->row_counter = 0;
                    vicii.rc_reset_done = 1;
                }
            }
        } else if (now && !was) {
            if (cycle >= 11 && cycle <= 54) {
                /* A bad line in mid-line: the chip takes the bus for the
                 * rest of the fetch window; the first three columns read
                 * $FF because the CPU still held the bus. */
                vicii.bad_line = 1;
                if (cycle <= 13)
                    r->row_counter = 0;
                vicii.rc_reset_done = 1;
                // The fetch window ends at cycle 54, so a store at cycle 30 leaves n = 24
                // characters. The code below goes on using the cycle of the store, not the clock
                // after the stolen cycles.
                const int n = 54 - cycle;
                vicii_steal_cycles(maincpu_clock, n);

                int first, count;
                if (n > 40) {
                    first = 0;
                    count = 40;
                    vicii.vc_inc = 40;
                } else if (vicii.idle_state) {
                    // From idle state the sequencer starts counting at column 0 whatever the
                    // cycle, and the counter advances by n instead of 40. At cycle 30 that is 24,
                    // which shifts the picture sideways from here on.
                    first = 0;
                    count = n;
                    vicii.vc_inc = n;
                } else {
                    // In display state the columns already passed keep their contents and the
                    // fetch joins in at the current one: at cycle 30 first is 16 and count 24,
                    // ending exactly at column 39. At cycle 54 the count is 0, and the min merely
                    // keeps the index in range.
                    first = std::min(cycle - 14, 39);
                    count = n;
                    vicii.vc_inc = 40;
                }
                vicii.vc = vicii.vcbase;
                const int dead = std::min(3, count);
                // The colour nibble of the dead columns is whatever the CPU has on the bus, taken
                // as the low four bits of the byte at the program counter.
                const uint8_t bus = mem_ram[maincpu_pc & 0xffff] & 0x0f;
                for (int i = first; i < first + dead; i++) {
                    vicii.vbuf[i] = 0xff;
                    vicii.cbuf[i] = bus;
                }
                // Fetches what is left after the dead columns. For a store at cycle 30 those are
                // columns 16 to 18, and the real fetch covers 19 to 39. With nothing left the
                // count is 0 and the call returns at once.
                vicii_fetch_matrix(first + dead, count - dead);
                vicii.bad_line_checked = 2;
                vicii.idle_state = 0;
                r->den_seen = 1;
                // Just a full row of 40 lets the raster draw the line in display state right away.
                // A shorter row leaves r->idle_state and idle_fetch as they were, although the
                // sequencer itself has left idle state.
                if (vicii.vc_inc == 40) {
                    r->idle_state = 0;
                    vicii.idle_fetch = 0;
                }
            } else if (cycle < 11 || (cycle >= 55 && cycle <= 57)) {
                // Either the fetch window has not opened yet or it has just closed, so no
                // characters are fetched here. The line still counts as bad and the display state
                // starts at the column of the store.
                vicii.bad_line = 1;
                if (vicii.idle_state)
                    vicii.vc_inc = 0;
                vicii_char_change_at(cycle - 15, &r->idle_state, 0);
                vicii.idle_state = 0;
                vicii.idle_fetch = 0;
            } else {
                // Reached from cycle 58 on, when the decision for this line has been made; the
                // wish for display state is left as a flag.
                vicii.force_display_state = 1;
            }
        }
    }

    // Must come after the bad line logic, which compares against the old scroll value.
    r->yscroll = yscroll;

    if ((value ^ vicii.regs[0x11]) & 0x08) {
        if (value & 0x08) {
            r->display_start_line = 51;
            r->display_stop_line = 251;
            if (line == 247 && cycle > 0)
                r->vertical_border = 1;
            else if (!r->display_blanked && line == 55 && cycle > 0)
                r->vertical_border = 0;
        } else {
            r->display_start_line = 55;
            r->display_stop_line = 247;
            if (!r->display_blanked && line == 51 && cycle > 0)
                r->vertical_border = 0;
            else if (line == 251 && cycle > 0)
                r->vertical_border = 1;
        }
    }

    // Set after the border tests above, which need the state before this store. The register must
    // in turn be written before the mode update, which reads it back.
    r->display_blanked = (value & 0x10) ? 0 : 1;
    vicii.regs[0x11] = value;
    vicii_update_video_mode(cycle);
}

static void vicii_store_d016(int value, int cycle)
{
    raster *r = &vicii.raster;
    const int old = vicii.regs[0x16];

    // Each part of $D016 has its own deadline: the fine scroll up to cycle 16, the left border
    // edge up to cycle 17 and the right edge up to cycle 56. Later stores count from the next
    // line.
    if ((value & 7) != (old & 7))
        vicii_now_or_next_line(cycle <= 16, &r->xscroll, value & 7);

    if ((value ^ old) & 0x08) {
        if (value & 0x08) {
            // With 40 columns the window runs from 32 to 352, which is 320 pixels; with 38 columns
            // from 39 to 343, which is 304.
            vicii_now_or_next_line(cycle <= 17, &r->display_left, 32);
            vicii_now_or_next_line(cycle <= 56, &r->display_right, 352);
            // Widening at exactly this cycle misses both left edges: the one at 32 has passed and
            // the one at 39 no longer applies. The border never opens and the line stays blank.
            if (cycle == 17 && !(old & 0x08))
                r->blank_line = 1;
        } else {
            vicii_now_or_next_line(cycle <= 17, &r->display_left, 39);
            vicii_now_or_next_line(cycle <= 56, &r->display_right, 343);
            // The counterpart on the right: at cycle 56 the edge at 343 has passed and the one at
            // 352 is no longer compared, so the side border stays open. That needs a border that
            // was open in the first place.
            if (cycle == 56 && (old & 0x08) && (r->vertical_border == 0 || r->open_left))
                r->open_right = 1;
        }
    }

    vicii.regs[0x16] = value;
    vicii_update_video_mode(cycle);
}

static void vicii_store_d015(int value, int cycle, int line)
{
    raster_sprite_state *sprites = vicii.raster.sprites;
    const int enabled = sprites->enabled_mask;

    // A sprite switched on in the cycle just after the regular check would be missed on this line,
    // so the check is repeated. Switching sprites off needs no new check.
    if (cycle == vicii.sprite_fetch_cycle + 1 && (value & ~enabled) != 0)
        vicii_recheck_sprites(cycle);

    if (enabled == 0 && sprites->dma_mask == 0 && value != 0) {
        /* The fetch alarm skips the sprite check while no sprite is on:
         * bring it back. */
        const bool in_window = vicii.fetch_state == 0 && vicii.fetch_clk > maincpu_clock && cycle > 11 &&
                               cycle <= vicii.sprite_fetch_cycle;
        const bool outside = line < vicii.first_dma_line || line > vicii.last_dma_line;
        if (in_window || outside) {
            // The check falls on this line, or on the next if its cycle has passed. Say the check
            // is at cycle 54 of 63: a store at cycle 60 arms it 57 cycles ahead.
            uint32_t t = maincpu_clock - static_cast<uint32_t>(cycle) + static_cast<uint32_t>(vicii.sprite_fetch_cycle);
            if (cycle > vicii.sprite_fetch_cycle)
                t += static_cast<uint32_t>(vicii.cycles_per_line);
            // The alarm may be moved forward but not back, or a fetch that is due earlier would be
            // lost.
            if (t < vicii.fetch_clk) {
                vicii.fetch_state = 1;
                vicii_arm_fetch(t);
            }
        }
    }
    sprites->enabled_mask = static_cast<uint8_t>(value);
    vicii.regs[0x15] = value;
}

static void vicii_store_d017(int value, int cycle)
{
    raster_sprite *sprite = vicii.raster.sprites->sprites;
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        raster_sprite &s = sprite[n];
        s.y_expand = (value >> n) & 1;
        // Switching expansion off sets the flip-flop again if it was clear. Up to cycle 14 the
        // sprite then advances by its normal 3 bytes; at cycle 15 the counter is caught in
        // mid-update and the table gives the step, for example 4 instead of 3 at counter 3. Later
        // in the line the step stays as it is.
        if (!s.y_expand && !s.exp_flop) {
            if (cycle == 15)
                s.mem_step = crunch_table[s.mem_counter & 63];
            else if (cycle <= 14)
                s.mem_step = 3;
            s.exp_flop = 1;
        }
    }
    vicii.regs[0x17] = value;
}

static void vicii_store_d019(int value)
{
    // Because the value just read is written back first, INC $D019 acknowledges whatever flags it
    // saw. This write took place one cycle before the current one, which explains the clock - 1.
    if (maincpu_rmw_pending) {
        /* The first write of INC/ASL/...: it writes back what was read. */
        vicii.irq_status &= ~((vicii.last_d019_read & 0x0f) | 0x80);
        if (maincpu_clock - 1 > vicii.irq_clk && vicii.irq_clk != VICII_NO_CLOCK)
            vicii_arm_irq(vicii.irq_clk + static_cast<uint32_t>(vicii.cycles_per_frame));
    }
    // Writing a 1 clears a flag. Bit 7 is dropped as well and then worked out again: status $83
    // with a store of $01 leaves $02, and if that source is enabled the result is $82 and the line
    // stays active.
    vicii.irq_status &= ~((value | 0x80) & 0x8f);
    if (vicii.irq_status & vicii.regs[0x1a])
        vicii.irq_status |= 0x80;
    // The raster interrupt for this frame has been acknowledged, so its alarm moves a whole frame
    // ahead.
    if ((value & 0x01) && vicii.irq_clk != VICII_NO_CLOCK && maincpu_clock > vicii.irq_clk)
        vicii_arm_irq(vicii.irq_clk + static_cast<uint32_t>(vicii.cycles_per_frame));
    vicii_set_irq((vicii.irq_status & 0x80) ? 1 : 0, maincpu_clock);
}

static void vicii_store_d01a(int value)
{
    vicii.regs[0x1a] = value & 0x0f;
    // The flags are kept even for disabled sources, so enabling one whose flag is already set
    // raises the interrupt at once, and disabling the last active one drops it.
    if (vicii.irq_status & vicii.regs[0x1a]) {
        vicii.irq_status |= 0x80;
        vicii_set_irq(1, maincpu_clock);
    } else {
        vicii.irq_status &= 0x7f;
        vicii_set_irq(0, maincpu_clock);
    }
}

void vicii_store(uint16_t address, uint8_t byte)
{
    if (!vicii.initialized)
        return;

    // The chip decodes six address lines, so the registers repeat every 64 bytes.
    const int reg = address & 0x3f;
    int value = byte;

    // Everything due before the store must run first with the old register values; a finished line
    // is then drawn before any field it uses changes. The extra cycle covers the second write of a
    // read-modify-write instruction. Cycle, line and x are read only afterwards.
    vicii_catch_up(maincpu_rmw_pending + 1);
    if (vicii.draw_clk <= maincpu_clock)
        vicii_on_raster_draw(static_cast<int32_t>(maincpu_clock - vicii.draw_clk), nullptr);

    raster *r = &vicii.raster;
    raster_sprite_state *sprites = r->sprites;
    const int cycle = vicii_current_cycle();
    const int line = vicii_current_line();
    const int x = vicii_raster_x(cycle);

    switch (reg) {
    case 0x00:
    case 0x02:
    case 0x04:
    case 0x06:
    case 0x08:
    case 0x0a:
    case 0x0c:
    case 0x0e:
        if (value != vicii.regs[reg]) {
            const int n = reg / 2;
            // The ninth bit of X sits in $D010: a value of $20 with the sprite's bit set gives
            // $120 = 288. The store to $D010 does the reverse and combines its new bits with the
            // kept low bytes of all eight sprites.
            vicii.regs[reg] = value;
            vicii_sprite_set_x(n, value + (((vicii.regs[0x10] >> n) & 1) << 8), x);
        }
        break;

    case 0x01:
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x09:
    case 0x0b:
    case 0x0d:
    case 0x0f: {
        // The register keeps the line as the raster counts it; vicii_read takes the offset off
        // again, so the CPU gets back what it wrote.
        const int v = (value + vicii.raster_line_offset) & 0xff;
        if (v != vicii.regs[reg]) {
            // If the new Y matches this very line in the cycle after the regular check, the sprite
            // must still start here, so the check is repeated.
            if (cycle == vicii.sprite_fetch_cycle + 1 && v == (line & 0xff))
                vicii_recheck_sprites(cycle);
            sprites->sprites[reg / 2].y = v;
            vicii.regs[reg] = v;
        }
        break;
    }

    case 0x10:
        if (value != vicii.regs[reg]) {
            vicii.regs[reg] = value;
            for (int n = 0; n < VICII_NUM_SPRITES; n++)
                vicii_sprite_set_x(n, vicii.regs[2 * n] + (((value >> n) & 1) << 8), x);
        }
        break;

    case 0x11:
        vicii_store_d011(value, cycle, line);
        break;

    case 0x12: {
        const int v = value - vicii.raster_line_offset;
        if (v != vicii.regs[reg]) {
            vicii.regs[reg] = v;
            vicii_store_irq_line((vicii.raster_irq_line & 0x100) | v);
        }
        break;
    }

    case 0x15:
        vicii_store_d015(value, cycle, line);
        break;

    case 0x16:
        vicii_store_d016(value, cycle);
        break;

    case 0x17:
        if (value != vicii.regs[reg])
            vicii_store_d017(value, cycle);
        break;

    case 0x18:
        if (value != vicii.regs[reg]) {
            vicii.regs[reg] = value;
            vicii_update_memory_ptrs(cycle);
        }
        break;

    case 0x19:
        vicii_store_d019(value);
        break;

    case 0x1a:
        vicii_store_d01a(value);
        break;

    case 0x1b:
    case 0x1c:
    case 0x1d:
        if (value != vicii.regs[reg]) {
            // Decided sprite by sprite: one that starts at or right of the beam can still take the
            // new bit on this line, one already begun keeps the old until the next. Expansion is
            // stricter and refuses a sprite that starts exactly at the beam.
            for (int n = 0; n < VICII_NUM_SPRITES; n++) {
                raster_sprite &s = sprites->sprites[n];
                const int bit = (value >> n) & 1;
                if (reg == 0x1b)
                    vicii_now_or_next_line(s.x >= x, &s.in_background, bit);
                else if (reg == 0x1c)
                    vicii_now_or_next_line(s.x >= x, &s.multicolor, bit);
                else
                    vicii_now_or_next_line(s.x > x, &s.x_expand, bit);
            }
            vicii.regs[reg] = value;
        }
        break;

    case 0x20:
        value &= 0x0f;
        if (value != vicii.regs[reg]) {
            vicii.regs[reg] = value;
            vicii_border_change(&r->border_color, value);
        }
        break;

    case 0x21:
        value &= 0x0f;
        if (value != vicii.regs[reg]) {
            // While the mode forces its own idle and gap colours, just the background changes. The
            // new $D021 is still stored, and vicii_update_video_mode takes it from there when the
            // mode goes back.
            if (!vicii.bg_override) {
                vicii_pixel_change(&r->idle_color, value);
                vicii_pixel_change(&r->xscroll_color, value);
            }
            vicii_pixel_change(&r->background_color, value);
            vicii.regs[reg] = value;
        }
        break;

    case 0x22:
    case 0x23:
    case 0x24:
        value &= 0x0f;
        if (value != vicii.regs[reg]) {
            vicii_char_change(&vicii.ext_bg_color[reg - 0x22], value);
            vicii.regs[reg] = value;
        }
        break;

    case 0x25:
    case 0x26:
        value &= 0x0f;
        if (value != vicii.regs[reg]) {
            int *target = reg == 0x25 ? &sprites->mc_color_1 : &sprites->mc_color_2;
            // These two colours are shared by all sprites, so there is no single position to
            // compare with. The middle of the line serves instead: with 63 cycles, a store up to
            // cycle 31 counts for this line.
            vicii_now_or_next_line(cycle <= vicii.cycles_per_line / 2, target, value);
            vicii.regs[reg] = value;
        }
        break;

    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2a:
    case 0x2b:
    case 0x2c:
    case 0x2d:
    case 0x2e:
        value &= 0x0f;
        if (value != vicii.regs[reg]) {
            raster_sprite &s = sprites->sprites[reg - 0x27];
            vicii_now_or_next_line(s.x >= x, &s.color, value);
            vicii.regs[reg] = value;
        }
        break;

    case 0x2f:
        if (vicii.extended_regs) {
            // Three bits exist and the others read as 1, but the CIA gets the value as written to
            // select the extra keyboard rows.
            vicii.regs[reg] = value | 0xf8;
            cia1_set_extra_rows_mask(static_cast<uint8_t>(value));
        }
        break;

    case 0x30:
        if (vicii.extended_regs)
            vicii.regs[reg] = value | 0xfc;
        break;

    default: /* $D013, $D014, $D01E, $D01F, $D031-$D03F */
        break;
    }
}

void vicii_clear_registers(void)
{
    // Goes through the normal store so that everything derived from the registers follows: border
    // limits, pointers, mode and interrupt line. Before initialisation the stores return at once
    // and nothing is cleared.
    for (int reg = 0; reg < 64; reg++)
        vicii_store(static_cast<uint16_t>(reg), 0);
}

/* ------------------------------------------------------------------------ */
/* Register reads */

/* The raster line as the registers show it: at cycle 0 of line 0 the chip
 * still shows the last line of the frame. */
static int vicii_shown_line(void)
{
    int line = vicii_current_line();
    if (line == 0 && vicii_current_cycle() == 0)
        line = vicii.screen_height - 1;
    const int h = vicii.screen_height;
    return ((line - vicii.raster_line_offset) % h + h) % h;
}

static int vicii_read_d019(void)
{
    int value = 0x70 | vicii.irq_status;
    // On the compare line the raster flag shows as set if its interrupt is enabled, even when the
    // alarm has not recorded it yet. It goes into the returned value alone, and the status itself
    // is untouched, so vicii_peek can share this.
    if (vicii_current_line() == vicii.raster_irq_line && (vicii.regs[0x1a] & 0x01))
        value |= 0x01;
    return value;
}

/* Reading a collision register clears the collision's flag in $D019; the
 * line stays raised while another source's flag is still set. */
static void vicii_collision_read_ack(int own_bit)
{
    const int others = 0x0f & ~own_bit;
    if (vicii.irq_status & others) {
        vicii.irq_status &= ~own_bit;
    } else {
        vicii.irq_status &= ~(own_bit | 0x80);
        vicii_set_irq(0, maincpu_clock);
    }
}

/* A read of a collision register: acknowledges its interrupt source, hands
 * out the collisions gathered since the last read (or 0 while the checks
 * are off) and starts gathering anew. */
static int vicii_read_collisions(int reg, int irq_source, int check, int *collisions)
{
    // The flag is acknowledged even while the check is off. The gathered set is emptied in both
    // cases, so a second read right after this one gives 0 unless new collisions occur.
    vicii_collision_read_ack(irq_source);
    int value = 0;
    if (check) {
        vicii.regs[reg] = *collisions;
        value = vicii.regs[reg];
    }
    *collisions = 0;
    return value;
}

/* The registers that read the same whether or not the read has side
 * effects: the raster and light-pen positions, and the registers whose
 * unused bits read as 1.  -1 for every other register. */
static int vicii_plain_register(int reg)
{
    switch (reg) {
    case 0x11:
        return (vicii.regs[reg] & 0x7f) | ((vicii_shown_line() & 0x100) >> 1);
    case 0x12:
        return vicii_shown_line() & 0xff;
    case 0x13:
        return vicii.light_pen_x & 0xff;
    case 0x14:
        return vicii.light_pen_y & 0xff;
    case 0x16:
        return vicii.regs[reg] | 0xc0;
    case 0x18:
        return vicii.regs[reg] | 0x01;
    case 0x1a:
        return vicii.regs[reg] | 0xf0;
    default:
        return reg >= 0x20 && reg <= 0x2e ? vicii.regs[reg] | 0xf0 : -1;
    }
}

int vicii_read(uint16_t address)
{
    const int reg = address & 0x3f;
    if (!vicii.initialized)
        return vicii.regs[reg];

    vicii_catch_up(0);

    switch (reg) {
    case 0x01:
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x09:
    case 0x0b:
    case 0x0d:
    case 0x0f:
        return (vicii.regs[reg] - vicii.raster_line_offset) & 0xff;
    case 0x19:
        // Remembered for the write-back of a read-modify-write instruction, which vicii_store_d019
        // uses to find the flags to clear.
        vicii.last_d019_read = vicii_read_d019();
        return vicii.last_d019_read;
    case 0x1e:
        return vicii_read_collisions(reg, 0x04, vicii.check_ss_coll, &vicii.ss_collisions);
    case 0x1f:
        return vicii_read_collisions(reg, 0x02, vicii.check_sb_coll, &vicii.sb_collisions);
    case 0x2f:
    case 0x30:
        return vicii.extended_regs ? vicii.regs[reg] : 0xff;
    default:
        if (int value = vicii_plain_register(reg); value >= 0)
            return value;
        if (reg >= 0x31)
            return 0xff;
        return vicii.regs[reg];
    }
}

int vicii_peek(uint16_t address)
{
    const int reg = address & 0x3f;
    if (!vicii.initialized)
        return vicii.regs[reg];

    // Looks without touching: there is no catching up, the collisions are neither cleared nor
    // acknowledged, and the value of $D019 is not remembered for a later write-back.
    switch (reg) {
    case 0x19:
        return vicii_read_d019();
    case 0x1e:
        return vicii.ss_collisions;
    case 0x1f:
        return vicii.sb_collisions;
    case 0x2f:
        return vicii.extended_regs ? (vicii.regs[reg] | 0xf8) : 0xff;
    default:
        if (int value = vicii_plain_register(reg); value >= 0)
            return value;
        if (reg >= 0x30)
            return vicii.regs[reg] | 0xff;
        return vicii.regs[reg];
    }
}

/* ------------------------------------------------------------------------ */
/* Colour RAM */

void vicii_colorram_store(uint16_t address, uint8_t value) { vicii.color_ram[address & 0x3ff] = value & 0x0f; }

int vicii_colorram_read(uint16_t address)
{
    // A xorshift step advances the noise on each read; it never reaches 0 from a nonzero start, so
    // it cannot get stuck. Four of its bits fill the upper nibble, as just four data lines are
    // connected to colour RAM.
    colorram_noise ^= colorram_noise << 13;
    colorram_noise ^= colorram_noise >> 17;
    colorram_noise ^= colorram_noise << 5;
    return (vicii.color_ram[address & 0x3ff] & 0x0f) | static_cast<int>((colorram_noise >> 8) & 0xf0);
}

/* ------------------------------------------------------------------------ */
/* Stores into the chip's RAM */

void vicii_ram_store(uint16_t address, uint8_t value)
{
    if (!vicii.initialized) {
        mem_ram[address] = value;
        return;
    }
    if (!vicii.raster.skip_frame) {
        bool ran;
        do {
            ran = false;
            // The clock of the write itself, which is earlier still for the first write of a
            // read-modify-write instruction. Fetches and drawing due by then must run before
            // memory changes, or they would see the new byte too soon.
            const uint32_t store_clk = maincpu_clock - 1 - static_cast<uint32_t>(maincpu_rmw_pending);
            if (vicii.fetch_clk <= store_clk) {
                // A fetch in the very same cycle is the exception: it has to see the new byte, so
                // the byte is written ahead of it.
                if (vicii.fetch_clk == store_clk)
                    vicii.ram_base_phi2[address] = value;
                if (vicii.fetch_state == 1) {
                    // The sprite part of the fetch gets the pending store's clock, address and
                    // value while it runs. They are withdrawn directly afterwards so that a later
                    // fetch does not take them for its own.
                    vicii.pending_store_clk = maincpu_clock;
                    vicii.pending_store_addr = address;
                    vicii.pending_store_value = value;
                }
                vicii_on_raster_fetch(static_cast<int32_t>(maincpu_clock - vicii.fetch_clk), nullptr);
                vicii.pending_store_clk = VICII_NO_CLOCK;
                // An alarm that has run can set itself again at a clock that is also due, and
                // fetching and drawing can alternate, so the loop goes on until neither has run.
                ran = true;
            }
            if (vicii.draw_clk <= store_clk) {
                vicii_on_raster_draw(0, nullptr);
                ran = true;
            }
        } while (ran);
    }
    vicii.ram_base_phi2[address] = value;
}

void vicii_ram_store_idle(uint16_t address, uint8_t value)
{
    vicii_ram_store(address, value);
    // The line shows idle_byte and not the memory itself, so a store to the last byte of the bank
    // is passed on at the current column. This applies with idle_fetch 1; the extended colour hook
    // below does the same for $39FF with idle_fetch 2.
    if (vicii.initialized && vicii.idle_fetch == 1 && (address & 0x3fff) == 0x3fff)
        vicii_char_change(&vicii.idle_byte, value);
}

void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value)
{
    vicii_ram_store(address, value);
    if (vicii.initialized && vicii.idle_fetch == 2 && (address & 0x3fff) == 0x39ff)
        vicii_char_change(&vicii.idle_byte, value);
}

/* ------------------------------------------------------------------------ */
/* Banks and RAM bases */

/* Catches up as a store does, before the bus changes. */
static void vicii_catch_up_store(void)
{
    vicii_catch_up(maincpu_rmw_pending + 1);
    if (vicii.draw_clk <= maincpu_clock)
        vicii_on_raster_draw(static_cast<int32_t>(maincpu_clock - vicii.draw_clk), nullptr);
}

void vicii_select_bank(int bank)
{
    // Bank 3 gives $C000; higher bits of the argument are ignored. The number is taken as it
    // comes, so any inversion of port bits is up to the caller.
    const int base = (bank & 3) * 0x4000;
    if (!vicii.initialized) {
        vicii.vbank_phi1 = base;
        vicii.vbank_phi2 = base;
        return;
    }
    // The order matters: first the chip finishes with the old bank what it had to do before this
    // store, then both halves switch, and last the pointers are placed at the current column.
    vicii_catch_up_store();
    vicii.vbank_phi1 = base;
    vicii.vbank_phi2 = base;
    vicii_update_memory_ptrs(vicii_current_cycle());
}

void vicii_set_vbank_phi1(int base)
{
    if (vicii.initialized)
        vicii_catch_up_store();
    // The phi1 bank feeds the character and bitmap pointers, the phi2 bank the matrix and the idle
    // byte, so the two can be moved apart. The mask keeps the base on a 16 KB boundary.
    vicii.vbank_phi1 = base & 0xc000;
    vicii_refresh_memory_pointers();
}

void vicii_set_vbank_phi2(int base)
{
    if (vicii.initialized)
        vicii_catch_up_store();
    vicii.vbank_phi2 = base & 0xc000;
    vicii_refresh_memory_pointers();
}

void vicii_set_ram_base(uint8_t *base)
{
    if (vicii.initialized)
        vicii_catch_up_store();
    // The pointer is kept, not the data, so the memory must stay valid for as long as the chip
    // uses it. vicii_ram_store also writes through the phi2 base.
    vicii.ram_base_phi1 = base;
    vicii.ram_base_phi2 = base;
    vicii_refresh_memory_pointers();
}

void vicii_set_ram_base_phi1(uint8_t *base)
{
    if (vicii.initialized)
        vicii_catch_up_store();
    vicii.ram_base_phi1 = base;
    vicii_refresh_memory_pointers();
}

void vicii_set_ram_base_phi2(uint8_t *base)
{
    if (vicii.initialized)
        vicii_catch_up_store();
    vicii.ram_base_phi2 = base;
    vicii_refresh_memory_pointers();
}

void vicii_set_phi1_addr_options(int and_mask, int or_value)
{
    // These masks shape the character and bitmap addresses; the matrix and idle byte do not pass
    // through them. An AND mask of $FFFF with an OR value of 0, as at power-up, leaves the address
    // alone.
    vicii.addr_and_mask = and_mask & 0xffff;
    vicii.addr_or_value = or_value & 0xffff;
    vicii_refresh_memory_pointers();
}

void vicii_set_phi1_chargen_window(int mask, int value)
{
    // A value with a bit outside the mask never matches, which hides the character ROM altogether;
    // mask 0 with value 0 shows it at every address. The address has its low 11 bits cleared
    // before the test, so finer windows than 2 KB are not possible.
    vicii.chargen_window_mask = mask & 0xffff;
    vicii.chargen_window_value = value & 0xffff;
    vicii_refresh_memory_pointers();
}
