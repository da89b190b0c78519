/* The VIC-II: timing, the three alarms, the end-of-line work, the raster
 * interrupt, the light pen, the lazy catch-up and the chip's set-up.
 *
 * Times are maincpu_clock values.  The chip's line and cycle follow from
 * the clock alone (line = clock / cycles_per_line mod screen_height), so
 * the frame phase survives clock lowering as long as it moves by whole
 * frames, which the clock guard's base ensures. */
#include "video/vicii/vicii.h"

#include <cstring>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/speed.h"
#include "dos/surface.h"
#include "video/color.h"
#include "video/raster.h"
#include "video/vicii/viciitypes.h"

// The one record of the chip's state, read by the drawing modes too. It starts zeroed, and
// vicii_current_cycle and vicii_current_line divide by cycles_per_line, so vicii_set_timing has to
// run before either is called.
vicii_state vicii;

/* Set once the raster stands: the alarms run only then. */
static int vicii_raster_ready;

/* ------------------------------------------------------------------------ */
/* Small services */

int vicii_current_cycle(void) { return static_cast<int>(maincpu_clock % static_cast<uint32_t>(vicii.cycles_per_line)); }

int vicii_current_line(void)
{
    return static_cast<int>((maincpu_clock / static_cast<uint32_t>(vicii.cycles_per_line)) %
                            static_cast<uint32_t>(vicii.screen_height));
}

// One interrupt source serves the raster, both collision kinds and the light pen. This touches the
// CPU side only: callers set bit 7 of irq_status themselves.
void vicii_set_irq(int value, uint32_t clk)
{
    interrupt_set_irq(&maincpu_interrupt_state, VICII_IRQ_SOURCE, value, clk);
}

void vicii_steal_cycles(uint32_t clk, int n)
{
    // A negative count cast to unsigned would throw the clock forward by almost its whole range,
    // so it is dropped here.
    if (n <= 0)
        return;
    // The theft is recorded at clk before the clock moves past the stolen cycles.
    interrupt_steal_cycles(&maincpu_interrupt_state, clk, static_cast<uint32_t>(n));
    maincpu_clock += static_cast<uint32_t>(n);
}

// The clock is kept twice, in fetch_clk and in the alarm queue. vicii_catch_up looks only at the
// copy, so both must change together; the same holds for the draw alarm.
void vicii_arm_fetch(uint32_t clk)
{
    vicii.fetch_clk = clk;
    alarm_set(&vicii.raster_fetch_alarm, clk);
}

void vicii_arm_draw(uint32_t clk)
{
    vicii.draw_clk = clk;
    alarm_set(&vicii.raster_draw_alarm, clk);
}

void vicii_arm_irq(uint32_t clk)
{
    vicii.irq_clk = clk;
    alarm_set(&vicii.raster_irq_alarm, clk);
}

/* ------------------------------------------------------------------------ */
/* Timing and geometry */

void vicii_set_timing(void)
{
    // Without a usable "VideoStandard" the standard stays -1, which falls into the PAL default
    // below.
    registry_value value = registry_int(-1);
    int standard = -1;
    if (registry_find("VideoStandard") != nullptr && registry_get("VideoStandard", &value) == 0)
        standard = registry_as_int(value);

    // In each case pixels_per_line is cycles_per_line times 8, for instance 65 * 8 = 520; the
    // light pen relies on this when it wraps its x position.
    switch (standard) {
    case -2: /* NTSC */
        vicii.screen_height = 263;
        vicii.cycles_per_line = 65;
        vicii.first_displayed_line = 32;
        vicii.last_displayed_line = 258;
        vicii.sprite_fetch_cycle = 55;
        vicii.pixels_per_line = 520;
        break;
    case -3: /* old NTSC */
        vicii.screen_height = 262;
        vicii.cycles_per_line = 64;
        vicii.first_displayed_line = 32;
        vicii.last_displayed_line = 258;
        vicii.sprite_fetch_cycle = 54;
        vicii.pixels_per_line = 512;
        break;
    default: /* PAL, also for the drives' own synchronisation factors */
        vicii.screen_height = 312;
        vicii.cycles_per_line = 63;
        vicii.first_displayed_line = 16;
        vicii.last_displayed_line = 287;
        vicii.sprite_fetch_cycle = 54;
        vicii.pixels_per_line = 504;
        break;
    }
    // 312 * 63 = 19656 cycles for PAL, 263 * 65 = 17095 for NTSC.
    vicii.cycles_per_frame = vicii.screen_height * vicii.cycles_per_line;
    vicii.border_width = VICII_BORDER_WIDTH;
    vicii.first_dma_line = VICII_FIRST_DMA_LINE;
    vicii.last_dma_line = VICII_LAST_DMA_LINE;
    // A full line's length puts the draw alarm on the first cycle of the following line, when the
    // line to be drawn is complete.
    vicii.draw_cycle = vicii.cycles_per_line;
    vicii.raster_line_offset = 0;

    overflow_guard_set_base(&maincpu_overflow_guard, static_cast<uint32_t>(vicii.cycles_per_frame));
}

void vicii_set_geometry(void)
{
    // The part of a raster line that lies outside the screen width; it differs by video standard,
    // so the layout is rebuilt after each timing change.
    const int extra = vicii.pixels_per_line - VICII_SCREEN_WIDTH;
    raster_set_layout(&vicii.raster, VICII_SCREEN_WIDTH, vicii.screen_height, 320, 200, 40, 25, VICII_BORDER_WIDTH,
                      51, 0, vicii.first_displayed_line, vicii.last_displayed_line, extra, extra);
    // Both end lines are displayed, hence the + 1: PAL gives 287 - 16 + 1 = 272 rows, NTSC 227.
    raster_fit_viewport(&vicii.raster, VICII_SCREEN_WIDTH,
                        static_cast<unsigned int>(vicii.last_displayed_line - vicii.first_displayed_line + 1));
    surface_apply_vga_mode();
}

static void vicii_on_surface_resize(unsigned int width, unsigned int height)
{
    raster_fit_viewport(&vicii.raster, width, height);
}

// raster_setup comes before the first use of r->modes, and the palette is loaded before the
// surface opens. A failure returns -1 with the earlier steps left in place; vicii_shutdown frees
// the raster's tables.
int vicii_init_raster(void)
{
    raster *r = &vicii.raster;

    color_set_raster(r);
    if (raster_setup(r, VICII_NUM_VMODES, VICII_NUM_SPRITES) < 0)
        return -1;
    raster_mode_table_set_idle(r->modes, VICII_IDLE_MODE);
    raster_set_exposure_handler(r, vicii_on_surface_resize);
    raster_enable_cache(r, vicii.video_cache);
    raster_set_double_scan(r, 0);
    raster_set_refresh_enabled(r, 1);
    vicii_set_geometry();
    if (vicii_update_palette() < 0) {
        log_err(vicii.log, "Cannot load palette.");
        return -1;
    }
    raster_set_title(r, "MERO: C64 emulator");
    if (raster_open_surface(r) < 0)
        return -1;
    // The 25-row, 40-column window: 251 - 51 = 200 lines and 352 - 32 = 320 pixels. vicii_reset
    // later replaces the vertical limits according to $D011.
    r->display_start_line = 51;
    r->display_stop_line = 251;
    r->display_left = 32;
    r->display_right = 352;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Set-up, power-up, reset, shutdown */

void vicii_powerup(void)
{
    // The registers are cleared before vicii_reset is called, because the reset derives the
    // blanking, the scroll values and the display window from them.
    memset(vicii.regs, 0, sizeof vicii.regs);
    vicii.irq_status = 0;
    vicii.raster_irq_line = 0;
    vicii.ss_collisions = 0;
    vicii.sb_collisions = 0;
    vicii.fetch_state = 0;
    vicii.allow_bad_lines = 0;
    vicii.vcbase = 0;
    vicii.vc = 0;
    vicii.vc_inc = 40;
    vicii.idle_state = 0;
    vicii.force_display_state = 0;
    vicii.light_pen_triggered = 0;
    vicii.light_pen_x = 0;
    vicii.light_pen_y = 0;
    vicii.idle_byte = 0;
    vicii.idle_fetch = 0;
    vicii.extended_regs = 0;
    vicii_mem_powerup();
    vicii.line_start_clk = 0;

    vicii_reset();

    // $D011 at 0 means display off, vertical scroll 0 and the 24-row window, 247 - 55 = 192 lines;
    // the raster fields have to agree with the register.
    vicii.regs[0x11] = 0;
    vicii.raster_irq_line = 0;
    vicii.raster.display_blanked = 1;
    vicii.raster.yscroll = 0;
    vicii.raster.display_start_line = 55;
    vicii.raster.display_stop_line = 247;
}

raster *vicii_setup(void)
{
    raster *r = &vicii.raster;

    vicii.log = log_channel_open("VIC-II");
    // The alarms must exist before vicii_powerup, whose call of vicii_reset arms them.
    alarm_setup(&vicii.raster_fetch_alarm, maincpu_alarm_queue, "VicIIRasterFetch", vicii_on_raster_fetch, nullptr);
    alarm_setup(&vicii.raster_draw_alarm, maincpu_alarm_queue, "VicIIRasterDraw", vicii_on_raster_draw, nullptr);
    alarm_setup(&vicii.raster_irq_alarm, maincpu_alarm_queue, "VicIIRasterIrq", vicii_on_raster_irq, nullptr);

    vicii_set_timing();
    if (vicii_init_raster() < 0)
        return nullptr;
    // Set before power-up, since vicii_reset returns at once without it. If the raster cannot be
    // set up the flag stays clear and later resets do nothing.
    vicii_raster_ready = 1;

    vicii_powerup();
    vicii_update_video_mode(0);
    vicii_update_memory_ptrs(0);

    vicii_draw_init();
    vicii_draw_modes_register();
    vicii_sprites_init();

    // From here on vicii_catch_up and the light pen do their work; before this both return
    // immediately.
    vicii.initialized = 1;
    overflow_guard_add_callback(&maincpu_overflow_guard, vicii_clock_overflow, nullptr);

    const unsigned int old_pixel_width = r->pixel_width;
    raster_set_pixel_size(r, 1, 1, 1);
    if (old_pixel_width == 2 && r->surface != nullptr)
        raster_fit_viewport(r, r->surface_width / 2, r->surface_height / 2);

    vicii_draw_modes_register();
    vicii_install_sprite_drawer();
    return r;
}

void vicii_reset(void)
{
    if (!vicii_raster_ready)
        return;
    // The timing is read again first, because the geometry and the alarm clocks below depend on
    // it.
    vicii_set_timing();
    raster_reset(&vicii.raster);
    vicii_set_geometry();

    // The clocks set here count from 0, with the raster at the top of a frame, so they fit a main
    // clock that restarts at 0 as well.
    vicii.line_start_clk = 0;
    vicii_arm_draw(static_cast<uint32_t>(vicii.cycles_per_line));

    vicii.fetch_state = 0;
    vicii.dma_record = 0;
    vicii.dma_table_mask = 0;
    vicii.dma_base_clk = VICII_NO_CLOCK;
    vicii_arm_fetch(11);

    vicii.raster_irq_line = 0;
    vicii_arm_irq(1);

    /* The raster starts again at the top of a frame, but the chip keeps
     * its registers: what the raster derives from them follows them, or a
     * display switched off would still get bad lines after a reset. */
    raster *r = &vicii.raster;
    const int d011 = vicii.regs[0x11];
    r->display_blanked = (d011 & 0x10) ? 0 : 1;
    r->yscroll = d011 & 7;
    r->xscroll = vicii.regs[0x16] & 7;
    r->display_start_line = (d011 & 0x08) ? 51 : 55;
    r->display_stop_line = (d011 & 0x08) ? 251 : 247;
    vicii_mem_forget_last();
    vicii_update_video_mode(0);

    vicii.force_display_state = 0;
    vicii.light_pen_triggered = 0;
    vicii.light_pen_x = 0;
    vicii.light_pen_y = 0;
    // With the interrupt mask cleared the raster alarm keeps running and sets its status bit, but
    // the CPU is not interrupted until the program enables the source.
    vicii.regs[0x1a] = 0;
    vicii.pending_store_clk = VICII_NO_CLOCK;
}

void vicii_shutdown(void)
{
    if (vicii.raster.modes != nullptr || vicii.raster.sprites != nullptr)
        raster_free(&vicii.raster);
}

void vicii_free(void) {}

void vicii_set_extended_regs(int on) { vicii.extended_regs = on ? 1 : 0; }

void vicii_before_snapshot_load(void)
{
    alarm_cancel(&vicii.raster_fetch_alarm);
    alarm_cancel(&vicii.raster_draw_alarm);
    alarm_cancel(&vicii.raster_irq_alarm);
    // Cancelling the alarms is not enough: vicii_catch_up would still find the old clocks due and
    // run the handlers directly.
    vicii.fetch_clk = VICII_NO_CLOCK;
    vicii.draw_clk = VICII_NO_CLOCK;
    vicii.irq_clk = VICII_NO_CLOCK;
}

surface *vicii_get_surface(void) { return vicii.raster.surface; }

int vicii_screenshot(screenshot *s) { return raster_screenshot(&vicii.raster, s); }

void vicii_get_frame_buffer_info(raster_frame_buffer_info *info) { raster_get_frame_buffer_info(&vicii.raster, info); }

/* ------------------------------------------------------------------------ */
/* End of line */

void vicii_on_raster_draw(int32_t, void *)
{
    raster *r = &vicii.raster;
    // Drawing adds new collisions to these registers, so their earlier values are saved to tell a
    // first collision from a further one.
    const int ss_before = vicii.ss_collisions;
    const int sb_before = vicii.sb_collisions;
    // raster_draw_line advances current_line. Below, line is the line just drawn and
    // r->current_line the one about to begin.
    const int line = r->current_line;

    raster_draw_line(r);

    // The raster has wrapped, so a frame is finished: the speed control decides whether the next
    // is skipped, and the video counters and the light-pen latch start afresh.
    if (r->current_line == 0) {
        const int skip = speed_do_frame(r->surface, r->skip_frame);
        raster_set_skip(r, skip);
        vicii.vcbase = 0;
        vicii.vc = 0;
        vicii.light_pen_triggered = 0;
        r->den_seen = 0;
        // A surface no larger than 320 x 200 has no room for the border, so its colour goes to the
        // host's overscan instead.
        if (r->surface != nullptr && r->surface->width <= 320 && r->surface->height <= 200 && r->refresh_enabled)
            surface_set_overscan(r->surface, r->border_color);
    }

    if (line >= vicii.first_displayed_line && line <= vicii.last_displayed_line) {
        if (!vicii.idle_state)
            vicii.vc = (vicii.vc + vicii.vc_inc) & 1023;
        vicii.vc_inc = 40;
        // Row 7 ends a character row: vcbase takes the advanced counter, for example 40 after the
        // first row, and the chip turns idle unless the next test reverses that.
        if (r->row_counter == 7) {
            vicii.idle_state = 1;
            vicii.vcbase = vicii.vc;
        }
        // A bad line on row 7 wraps the row counter to 0 and keeps the display on; without one the
        // counter stays at 7 and the chip remains idle.
        if (!vicii.idle_state || vicii.bad_line) {
            r->row_counter = (r->row_counter + 1) & 7;
            vicii.idle_state = 0;
        }
        // A request for one line only, tested last so that it overrides the idle state chosen
        // above.
        if (vicii.force_display_state) {
            vicii.idle_state = 0;
            vicii.force_display_state = 0;
        }
        r->idle_state = vicii.idle_state;
        vicii.bad_line = 0;
    }

    vicii.rc_reset_done = 0;
    vicii.bad_line_checked = 0;
    // Whether this frame may have bad lines is settled as the first DMA line begins.
    if (r->current_line == vicii.first_dma_line)
        vicii.allow_bad_lines = !r->display_blanked;

    /* Collision interrupts: only the first collision since the register
     * was last read raises one. */
    raster_sprite_state *sprites = r->sprites;
    // The status bit is latched even when the source is masked; bit 7 and the CPU interrupt need
    // the matching bit of $D01A.
    if (vicii.check_ss_coll && sprites->line_ss_collisions != 0 && ss_before == 0) {
        vicii.irq_status |= 0x04;
        if (vicii.regs[0x1a] & 0x04) {
            vicii_set_irq(1, maincpu_clock);
            vicii.irq_status |= 0x80;
        }
    }
    if (vicii.check_sb_coll && sprites->line_sb_collisions != 0 && sb_before == 0) {
        vicii.irq_status |= 0x02;
        if (vicii.regs[0x1a] & 0x02) {
            vicii_set_irq(1, maincpu_clock);
            vicii.irq_status |= 0x80;
        }
    }

    // The byte for the coming line is fetched now, after the idle state is final. Extended-colour
    // mode, bit 6 of $D011, reads bank offset $39FF instead of $3FFF.
    if (vicii.idle_state) {
        const uint8_t *bank = vicii.ram_base_phi2 + vicii.vbank_phi2;
        if (vicii.regs[0x11] & 0x40) {
            vicii.idle_fetch = 2;
            vicii.idle_byte = bank[0x39ff];
        } else {
            vicii.idle_fetch = 1;
            vicii.idle_byte = bank[0x3fff];
        }
    } else {
        vicii.idle_fetch = 0;
    }

    // Advancing from the previous line start, not from maincpu_clock, keeps a late alarm from
    // shifting the following lines.
    vicii.line_start_clk += static_cast<uint32_t>(vicii.cycles_per_line);
    vicii_arm_draw(vicii.line_start_clk + static_cast<uint32_t>(vicii.draw_cycle));
}

/* ------------------------------------------------------------------------ */
/* Raster interrupt */

void vicii_arm_raster_irq(int line)
{
    // The same line returns early only while the alarm is armed; after a cancellation the call
    // goes on and arms it again.
    if (line == vicii.raster_irq_line && vicii.irq_clk != VICII_NO_CLOCK)
        return;

    if (line >= 0 && line < vicii.screen_height) {
        const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
        const uint32_t current = static_cast<uint32_t>(vicii_current_line());
        uint32_t clk = (maincpu_clock / cpl - current + static_cast<uint32_t>(line)) * cpl;
        if (line == 0)
            clk += 1;
        // The current line counts as already past and waits for the next frame;
        // vicii_store_irq_line handles a match on the spot.
        if (static_cast<uint32_t>(line) <= current)
            clk += static_cast<uint32_t>(vicii.cycles_per_frame);
        vicii_arm_irq(clk);
    } else {
        // A compare line beyond the frame, such as 400, can never match, yet it is still
        // remembered below.
        alarm_cancel(&vicii.raster_irq_alarm);
        vicii.irq_clk = VICII_NO_CLOCK;
    }
    vicii.raster_irq_line = line;
}

void vicii_on_raster_irq(int32_t, void *)
{
    vicii.irq_status |= 0x01;
    if (vicii.regs[0x1a] & 0x01) {
        // The interrupt is dated, and the next one armed, from the clock at which it was due, so
        // lateness of the alarm neither shows nor accumulates.
        vicii_set_irq(1, vicii.irq_clk);
        vicii.irq_status |= 0x80;
    }
    vicii_arm_irq(vicii.irq_clk + static_cast<uint32_t>(vicii.cycles_per_frame));
}

void vicii_store_irq_line(int line)
{
    if (line == vicii.raster_irq_line)
        return;

    // Both are taken before arming, which overwrites raster_irq_line.
    const int old = vicii.raster_irq_line;
    const int cur = vicii_current_line();
    vicii_arm_raster_irq(line);

    if (!(vicii.regs[0x1a] & 0x01))
        return;

    bool fire = line == cur && line != old;
    if (!fire && maincpu_rmw_pending) {
        /* The first write of a read-modify-write instruction made the old
         * line the compare line for one cycle. */
        int shown = cur;
        if (vicii_current_cycle() == 0)
            shown = (cur == 0 ? vicii.screen_height : cur) - 1;
        // The value first written back is the line just read, so it matches the line shown. That
        // is a new match only if the old compare line differed, and only if bit 8, which this
        // write leaves alone, agrees.
        fire = old != shown && (old & 0x100) == (shown & 0x100);
    }
    if (fire) {
        vicii.irq_status |= 0x81;
        vicii_set_irq(1, maincpu_clock);
    }
}

/* ------------------------------------------------------------------------ */
/* Light pen */

void vicii_latch_light_pen(uint32_t clk)
{
    if (!vicii.initialized || vicii.light_pen_triggered)
        return;
    const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
    // Cycle 20 gives 160 - 104 = 56 and a latched x of 30. Cycle 5 gives -64, which wraps to 440
    // on a PAL line and latches 222.
    int x = static_cast<int>(clk % cpl) * 8 - 104;
    if (x < 0)
        x += vicii.pixels_per_line;
    vicii.light_pen_triggered = 1;
    vicii.light_pen_x = x / 2 + 2;
    vicii.light_pen_y = static_cast<int>((clk / cpl) % static_cast<uint32_t>(vicii.screen_height));
    vicii.irq_status |= 0x08;
    if (vicii.regs[0x1a] & 0x08) {
        vicii.irq_status |= 0x80;
        vicii_set_irq(1, clk);
    }
}

/* ------------------------------------------------------------------------ */
/* Catch-up and clock overflow */

/* Whether work armed at clk is due at now (strictly before it when
 * before is set).  Clocks are compared by their distance, so a clock that
 * wrapped (an access just after clock 0) cannot make work look due for ever;
 * unarmed work is never due. */
static bool vicii_due(uint32_t clk, uint32_t now, bool before)
{
    if (clk == VICII_NO_CLOCK)
        return false;
    // Clock 5 seen from 0xFFFFFFF0 is 21 ahead, so not due, though it is the smaller number. This
    // holds while the two lie less than 2^31 cycles apart.
    const int32_t ahead = static_cast<int32_t>(clk - now);
    return before ? ahead < 0 : ahead <= 0;
}

void vicii_catch_up(int delta)
{
    if (!vicii.initialized)
        return;

    // A fetch can steal cycles and so make a draw due, hence the repetition until neither has
    // work. The handlers must arm a later clock each time, or these loops would not end.
    if (delta <= 0) {
        bool ran;
        do {
            ran = false;
            while (vicii_due(vicii.fetch_clk, maincpu_clock, false)) {
                vicii_on_raster_fetch(0, nullptr);
                ran = true;
            }
            while (vicii_due(vicii.draw_clk, maincpu_clock, false)) {
                vicii_on_raster_draw(0, nullptr);
                ran = true;
            }
        } while (ran);
        return;
    }

    /* The access lies delta cycles back: work up to it only.  Cycles stolen
     * meanwhile stay added when the clock is moved forward again. */
    const uint32_t d = static_cast<uint32_t>(delta);
    maincpu_clock -= d;
    // A fetch due exactly at the access waits, while a draw due then runs: with clock 1000 and
    // delta 1, a fetch at 999 stays pending and a draw at 999 is done.
    while (vicii_due(vicii.fetch_clk, maincpu_clock, true))
        vicii_on_raster_fetch(0, nullptr);
    while (vicii_due(vicii.draw_clk, maincpu_clock, false))
        vicii_on_raster_draw(static_cast<int32_t>(maincpu_clock - vicii.draw_clk), nullptr);
    maincpu_clock += d;
}

static void vicii_lower_clock(uint32_t &clk, uint32_t amount)
{
    // Lowering the unarmed marker would turn it into an ordinary clock that vicii_due could find
    // due.
    if (clk != VICII_NO_CLOCK)
        clk -= amount;
}

void vicii_clock_overflow(uint32_t amount, void *)
{
    // A line start is always a real clock, so it needs no test; the others may be unarmed, as
    // irq_clk is for a compare line outside the frame.
    vicii.line_start_clk -= amount;
    vicii_lower_clock(vicii.irq_clk, amount);
    vicii_lower_clock(vicii.draw_clk, amount);
    vicii_lower_clock(vicii.fetch_clk, amount);
    vicii_lower_clock(vicii.dma_base_clk, amount);
}
