/* The "VIC-II" snapshot module, version 1.1.
 *
 * The module can only be loaded at the clock phase it was written at (the
 * same cycle of the same raster line).  Reading takes every field into a
 * local record first and checks the values that address memory or select
 * events (RAM bases, banks, counters, the fetch event); the chip is only
 * changed once the whole module has been read and found sound. */
#include <cstring>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

// Saving and finding use this same string, so a changed name would make existing snapshots
// unreadable.
static const char vicii_module_name[] = "VIC-II";
constexpr int VICII_SNAP_MAJOR = 1;
// Minor 1 stands for the two phi2 fields at the end of the module. A reader accepts lower numbers
// and refuses higher ones, so a field added to the layout needs a new minor number and a branch in
// the reader.
constexpr int VICII_SNAP_MINOR = 1;

/* ------------------------------------------------------------------------ */
/* Writing */

namespace {

// The first failed write clears ok and turns the later calls into no-ops. The caller can thus
// write the whole record in a row and test ok once at the end.
struct module_writer {
    snapshot_module *m;
    bool ok = true;

    // Only the low eight bits are stored, so a negative number survives only if the reader
    // restores its sign: -1 is written as 0xFF.
    void byte(int v)
    {
        if (ok && snapshot_module_put_byte(m, static_cast<uint8_t>(v)) < 0)
            ok = false;
    }
    void word(int v)
    {
        if (ok && snapshot_module_put_word(m, static_cast<uint16_t>(v)) < 0)
            ok = false;
    }
    void dword(uint32_t v)
    {
        if (ok && snapshot_module_put_dword(m, v) < 0)
            ok = false;
    }
    void bytes(const uint8_t *data, int count)
    {
        if (ok && snapshot_module_put_bytes(m, data, count) < 0)
            ok = false;
    }
};

// The mirror of module_writer. After a failure the value calls return 0 and bytes leaves its
// buffer alone, so nothing read may be relied on until ok has been tested.
struct module_reader {
    snapshot_module *m;
    bool ok = true;

    int byte()
    {
        uint8_t v = 0;
        if (ok && snapshot_module_get_byte(m, &v) < 0)
            ok = false;
        return v;
    }
    int word()
    {
        uint16_t v = 0;
        if (ok && snapshot_module_get_word(m, &v) < 0)
            ok = false;
        return v;
    }
    uint32_t dword()
    {
        uint32_t v = 0;
        if (ok && snapshot_module_get_dword(m, &v) < 0)
            ok = false;
        return v;
    }
    void bytes(uint8_t *data, int count)
    {
        if (ok && snapshot_module_get_bytes(m, data, count) < 0)
            ok = false;
    }
};

} // namespace

static uint32_t vicii_ram_base_offset(const uint8_t *base)
{
    // The subtraction is done on integers because pointer subtraction is defined only within one
    // array. A base equal to mem_ram gives 0, the only offset the reader accepts.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) - reinterpret_cast<uintptr_t>(mem_ram));
}

int vicii_snapshot_save(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, vicii_module_name, VICII_SNAP_MAJOR, VICII_SNAP_MINOR);
    if (m == nullptr)
        return -1;

    raster_sprite_state *sprites = vicii.raster.sprites;
    module_writer w{m};

    // The order and widths from here on are the file format, and vicii_snapshot_read_fields must
    // follow them step by step. New fields belong at the end, under a new minor number.
    w.byte(vicii.allow_bad_lines);
    w.byte(vicii.bad_line);
    w.byte(vicii.raster.vertical_border);
    w.bytes(vicii.cbuf, 40);
    w.bytes(vicii.color_ram, 0x400);
    w.byte(vicii.idle_state);
    w.byte(vicii.light_pen_triggered);
    w.byte(vicii.light_pen_x);
    w.byte(vicii.light_pen_y);
    w.bytes(vicii.vbuf, 40);
    w.byte(sprites->new_dma_mask);
    w.dword(vicii_ram_base_offset(vicii.ram_base_phi1));
    // Cycle and line go in so that the reader can compare them with its own clock. The line takes
    // a word because raster lines run past 255.
    w.byte(vicii_current_cycle());
    w.word(vicii_current_line());
    for (int i = 0; i < 64; i++)
        w.byte(vicii.regs[i]);
    w.byte(vicii.sb_collisions);
    w.byte(sprites->dma_mask);
    w.byte(vicii.ss_collisions);
    w.word(vicii.vbank_phi1);
    w.word(vicii.vc);
    w.byte(vicii.vc_inc);
    w.word(vicii.vcbase);
    w.byte(vicii.irq_status);
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        w.byte(sprites->sprites[n].mem_counter);
        w.byte(sprites->sprites[n].mem_step);
        w.byte(sprites->sprites[n].exp_flop);
    }
    // The fetch event is stored relative to the clock, as the absolute clock may differ at
    // loading. An event three cycles in the past wraps to 0xFFFFFFFD, which the reader turns back
    // into -3.
    w.dword(vicii.fetch_clk - maincpu_clock);
    w.byte(vicii.fetch_state);
    w.dword(vicii_ram_base_offset(vicii.ram_base_phi2));
    w.word(vicii.vbank_phi2);

    if (!w.ok) {
        // The module is ended on the failure path too, and its result is ignored there because -1
        // is returned in any case.
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m) < 0 ? -1 : 0;
}

/* ------------------------------------------------------------------------ */
/* Reading */

/* Reads the module; -1 when it is short or out of phase with the clock. */
static int vicii_snapshot_read_fields(snapshot_module *m, uint32_t clock, vicii_snapshot_state &v)
{
    module_reader r{m};
    const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
    const int cycle_now = static_cast<int>(clock % cpl);
    const int line_now = static_cast<int>((clock / cpl) % static_cast<uint32_t>(vicii.screen_height));

    v.allow_bad_lines = r.byte();
    v.bad_line = r.byte();
    v.vertical_border = r.byte();
    r.bytes(v.cbuf, 40);
    r.bytes(v.color_ram, 0x400);
    v.idle_state = r.byte();
    v.light_pen_triggered = r.byte();
    v.light_pen_x = r.byte();
    v.light_pen_y = r.byte();
    r.bytes(v.vbuf, 40);
    v.new_dma_mask = r.byte();
    v.ram_base_phi1 = r.dword();
    v.cycle = r.byte();
    // Tested before the comparison, since a failed read yields 0 and would otherwise be reported
    // as a wrong cycle.
    if (!r.ok)
        return -1;
    if (v.cycle != cycle_now) {
        log_err(vicii.log, "Not matching raster cycle (%d) in snapshot; should be %d.", v.cycle, cycle_now);
        // -2 tells vicii_snapshot_get that the reason is already logged, so it does not add the
        // message about a damaged module. A short module gives -1 instead.
        return -2;
    }
    v.line = r.word();
    if (!r.ok)
        return -1;
    if (v.line != line_now) {
        log_err(vicii.log, "VIC-II: Not matching raster line (%d) in snapshot; should be %d.", v.line, line_now);
        return -2;
    }
    for (int i = 0; i < 64; i++)
        v.regs[i] = r.byte();
    v.sb_collisions = r.byte();
    v.dma_mask = r.byte();
    v.ss_collisions = r.byte();
    v.vbank_phi1 = r.word();
    v.vc = r.word();
    v.vc_inc = r.byte();
    v.vcbase = r.word();
    v.irq_status = r.byte();
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        v.mem_counter[n] = r.byte();
        // The cast brings back the sign that writing a byte dropped: 0xFF becomes -1.
        v.mem_step[n] = static_cast<int8_t>(r.byte());
        v.exp_flop[n] = r.byte();
    }
    v.fetch_offset = static_cast<int32_t>(r.dword());
    v.fetch_state = r.byte();
    // A module of minor 0 ends at fetch_state. The phi2 values then copy those of phi1, so the
    // later checks work on defined values in both cases.
    if (v.minor >= 1) {
        v.ram_base_phi2 = r.dword();
        v.vbank_phi2 = r.word();
    } else {
        v.ram_base_phi2 = v.ram_base_phi1;
        v.vbank_phi2 = v.vbank_phi1;
    }
    return r.ok ? 0 : -1;
}

/* The sprite-fetch cycle from which a DMA record at fetch_clk is counted:
 * this line's or the previous line's (the last run may reach into the next
 * line).  The record's index goes to *record; false when no record of the
 * mask lies at that clock. */
static bool vicii_find_dma_record(uint32_t clock, uint32_t fetch_clk, int mask, uint32_t *base, int *record)
{
    const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
    // With 63 cycles per line and clock 20000 the line starts at 19971. If sprite_fetch_cycle were
    // 54, the candidates would be 20025 and 19962, and a fetch at 19964 would match a record of
    // offset 2 counted from the previous line.
    const uint32_t line_start = clock - clock % cpl;
    const uint32_t candidates[2] = {line_start + static_cast<uint32_t>(vicii.sprite_fetch_cycle),
                                    line_start - cpl + static_cast<uint32_t>(vicii.sprite_fetch_cycle)};
    const vicii_dma_record *records = vicii_dma_table(mask);
    for (uint32_t candidate : candidates) {
        // A record with negative cycles ends the table. This line's candidate is tried first and
        // the first match wins.
        for (int i = 0; records[i].cycles >= 0; i++) {
            if (candidate + static_cast<uint32_t>(records[i].offset) == fetch_clk) {
                *base = candidate;
                *record = i;
                return true;
            }
        }
    }
    return false;
}

/* Checks what the values will address or select. */
static bool vicii_snapshot_sound(const vicii_snapshot_state &v)
{
    /* The chip reads the C64's RAM; no other base can be restored. */
    if (v.ram_base_phi1 != 0 || v.ram_base_phi2 != 0)
        return false;
    // A bank has to start on a 16 KB boundary: 0x4000 passes, 0x2000 does not. As the value was
    // read as a word, only 0, 0x4000, 0x8000 and 0xC000 can pass.
    if ((v.vbank_phi1 & 0x3fff) != 0 || (v.vbank_phi2 & 0x3fff) != 0)
        return false;
    // The counters index 1024 video matrix cells, and a line has at most 40 columns. There is no
    // test for negative numbers because the reader delivers these values unsigned.
    if (v.vc > 0x3ff || v.vcbase > 0x3ff || v.vc_inc > 40)
        return false;
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        if (v.mem_counter[n] > 63)
            return false;
    }
    // State 2 is allowed here but needs a matching DMA record as well, which vicii_snapshot_get
    // looks up.
    if (v.fetch_state > 2)
        return false;
    const int32_t cpl = vicii.cycles_per_line;
    // The next fetch may lie up to a line behind the clock or a frame and a line ahead. With 63
    // cycles and 19656 per frame that is -63 to 19719.
    if (v.fetch_offset < -cpl || v.fetch_offset > vicii.cycles_per_frame + cpl)
        return false;
    return true;
}

int vicii_snapshot_get(snapshot *s, uint32_t clock, vicii_snapshot_state *state)
{
    /* Without its timing the chip has no raster phase to match. */
    if (vicii.cycles_per_line <= 0 || vicii.screen_height <= 0)
        return -1;
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, vicii_module_name, &major, &minor);
    if (m == nullptr)
        return -1;
    // The version is tested before any field is read, because a newer layout could not be
    // interpreted.
    if (major > VICII_SNAP_MAJOR || minor > VICII_SNAP_MINOR) {
        log_err(vicii.log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, VICII_SNAP_MAJOR,
                VICII_SNAP_MINOR);
        snapshot_module_end(m);
        return -1;
    }

    // The record is filled locally and copied to the caller only at the end, so *state is
    // untouched whenever -1 is returned.
    vicii_snapshot_state v;
    memset(&v, 0, sizeof v);
    v.minor = minor;
    const int fields = vicii_snapshot_read_fields(m, clock, v);
    snapshot_module_end(m);
    if (fields == -2)
        return -1;

    // Clock minus cycle is the start of the current line, so this is the line's own sprite fetch
    // point. It stands unless the fetch is in state 2, where vicii_find_dma_record may replace it
    // with the previous line's.
    uint32_t dma_base_clk = clock - static_cast<uint32_t>(v.cycle) + static_cast<uint32_t>(vicii.sprite_fetch_cycle);
    int dma_record = 0;
    // The order of the tests matters: values of a short module are not examined, and the DMA
    // lookup runs only on an offset already found to be in range.
    if (fields < 0 || !vicii_snapshot_sound(v)
        || (v.fetch_state == 2
            && !vicii_find_dma_record(clock, clock + static_cast<uint32_t>(v.fetch_offset), v.new_dma_mask,
                                      &dma_base_clk, &dma_record))) {
        log_err(vicii.log, "Snapshot module %s is truncated or damaged.", vicii_module_name);
        return -1;
    }
    // Kept as a distance, so that applying can count from the clock of that moment. A base ahead
    // of the clock wraps and unwraps again: clock 100 and base 120 store -20, and 100 minus -20
    // gives 120.
    v.dma_base_back = clock - dma_base_clk;
    v.dma_record = dma_record;
    *state = v;
    return 0;
}

// A queued change holds the address of a field and the value to put there, as vicii_sprite_set_x
// shows. Left in place, it would later overwrite what the snapshot restored.
static void vicii_clear_change_lists(void)
{
    raster *r = &vicii.raster;
    r->background_changes.count = 0;
    r->foreground_changes.count = 0;
    r->border_changes.count = 0;
    r->next_line_changes.count = 0;
    r->line_has_changes = 0;
}

// Cannot fail and checks nothing, so the state must come from a successful vicii_snapshot_get. The
// CPU clock has to be at the raster phase that was checked there.
void vicii_snapshot_apply(const vicii_snapshot_state *state)
{
    const vicii_snapshot_state &v = *state;
    const uint32_t fetch_clk = maincpu_clock + static_cast<uint32_t>(v.fetch_offset);
    const uint32_t dma_base_clk = maincpu_clock - v.dma_base_back;
    const int dma_record = v.dma_record;
    const int minor = v.minor;

    /* The module is sound: the chip takes it over. */
    raster *r = &vicii.raster;
    raster_sprite_state *sprites = r->sprites;
    const int cycle = v.cycle;

    vicii_before_snapshot_load();
    vicii_clear_change_lists();

    vicii.allow_bad_lines = v.allow_bad_lines;
    vicii.bad_line = v.bad_line;
    r->vertical_border = v.vertical_border;
    for (int i = 0; i < 40; i++) {
        // Colour memory is four bits wide, so the upper half of each stored byte is dropped: 0xF5
        // becomes 5. The matrix bytes in vbuf keep all eight bits.
        vicii.cbuf[i] = v.cbuf[i] & 0x0f;
        vicii.vbuf[i] = v.vbuf[i];
    }
    for (int i = 0; i < 0x400; i++)
        vicii.color_ram[i] = v.color_ram[i] & 0x0f;
    vicii.idle_state = v.idle_state ? 1 : 0;
    // The raster has its own copy of the idle flag, and the two must agree.
    r->idle_state = vicii.idle_state;
    vicii.light_pen_triggered = v.light_pen_triggered;
    vicii.light_pen_x = v.light_pen_x;
    vicii.light_pen_y = v.light_pen_y;
    sprites->new_dma_mask = static_cast<uint8_t>(v.new_dma_mask);
    vicii.ram_base_phi1 = mem_ram;

    /* Registers as the store handler keeps them. */
    for (int i = 0; i < 64; i++)
        vicii.regs[i] = v.regs[i];
    // The colour registers $D020 to $D02E and the interrupt mask $D01A have four bits each, so
    // 0xF6 is kept as 6.
    for (int i = 0x20; i <= 0x2e; i++)
        vicii.regs[i] &= 0x0f;
    vicii.regs[0x1a] &= 0x0f;

    vicii.sb_collisions = v.sb_collisions;
    sprites->dma_mask = static_cast<uint8_t>(v.dma_mask);
    vicii.ss_collisions = v.ss_collisions;
    vicii.vbank_phi1 = v.vbank_phi1;
    vicii.vc = v.vc;
    vicii.vc_inc = v.vc_inc;
    vicii.vcbase = v.vcbase;
    // Bit 7 is the summary flag and bits 0 to 3 are the four interrupt sources; the bits between
    // are dropped.
    vicii.irq_status = v.irq_status & 0x8f;
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        sprites->sprites[n].mem_counter = v.mem_counter[n];
        sprites->sprites[n].mem_step = v.mem_step[n];
        sprites->sprites[n].exp_flop = v.exp_flop[n] ? 1 : 0;
    }

    /* Rebuild what follows from the registers. */
    vicii_arm_raster_irq(((vicii.regs[0x11] & 0x80) << 1) | vicii.regs[0x12]);
    // Phi2 starts out equal to phi1, which is the final state for a module of minor 0. Modules
    // from minor 1 on get their own phi2 bank near the end, followed by a second pointer update.
    vicii.ram_base_phi2 = vicii.ram_base_phi1;
    vicii.vbank_phi2 = vicii.vbank_phi1;
    vicii_mem_forget_last();
    vicii_update_memory_ptrs(cycle);

    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        raster_sprite &sp = sprites->sprites[n];
        const int bit = 1 << n;
        // The ninth X bit comes from $D010: register value 44 with its bit set gives 300. The beam
        // position of -65535 lies before any sprite, so the new place counts for the current line
        // too. The call may also queue a change for the next line, which is why the lists are
        // cleared earlier.
        vicii_sprite_set_x(n, vicii.regs[2 * n] + ((vicii.regs[0x10] & bit) ? 256 : 0), -65535);
        sp.y = vicii.regs[2 * n + 1];
        // These four flags hold the masked bit itself, 8 for sprite 3, so they are to be tested
        // against zero and not compared with 1.
        sp.x_expand = vicii.regs[0x1d] & bit;
        sp.y_expand = vicii.regs[0x17] & bit;
        sp.multicolor = vicii.regs[0x1c] & bit;
        sp.in_background = vicii.regs[0x1b] & bit;
        sp.color = vicii.regs[0x27 + n] & 0x0f;
        sp.dma = (v.new_dma_mask & bit) ? 1 : 0;
    }
    // dma_record is an index into the table for this very mask, so the two must be restored as a
    // pair.
    vicii.dma_table_mask = v.new_dma_mask;

    r->yscroll = vicii.regs[0x11] & 7;
    r->xscroll = vicii.regs[0x16] & 7;
    r->current_line = v.line;
    if (r->frame_buffer != nullptr)
        r->line_ptr = r->frame_buffer + r->extra_left + r->current_line * r->fb_width;
    sprites->enabled_mask = static_cast<uint8_t>(vicii.regs[0x15]);
    r->border_color = vicii.regs[0x20] & 0x0f;
    r->background_color = vicii.regs[0x21] & 0x0f;
    for (int i = 0; i < 3; i++)
        vicii.ext_bg_color[i] = vicii.regs[0x22 + i] & 0x0f;
    sprites->mc_color_1 = vicii.regs[0x25] & 0x0f;
    sprites->mc_color_2 = vicii.regs[0x26] & 0x0f;
    r->display_blanked = (vicii.regs[0x11] & 0x10) ? 0 : 1;
    if (r->video_mode <= 4 || r->video_mode == VICII_IDLE_MODE) {
        r->idle_color = r->background_color;
        vicii.bg_override = 0;
    } else {
        r->idle_color = 0;
        vicii.bg_override = 1;
    }
    if (vicii.regs[0x11] & 0x08) {
        r->display_start_line = 51;
        r->display_stop_line = 251;
    } else {
        r->display_start_line = 55;
        r->display_stop_line = 247;
    }
    // Bit 3 of $D016 selects 40 columns, 352 - 32 = 320 pixels. When clear, 343 - 39 = 304 pixels
    // or 38 columns remain; the left edge moves by 7 and the right by 9.
    if (vicii.regs[0x16] & 0x08) {
        r->display_left = 32;
        r->display_right = 352;
    } else {
        r->display_left = 39;
        r->display_right = 343;
    }
    vicii.bad_line_checked = 0;
    vicii_update_video_mode(cycle);

    const uint32_t cpl = static_cast<uint32_t>(vicii.cycles_per_line);
    // Clock minus cycle is the line's start, and the draw event lies draw_cycle cycles after it.
    // It is armed first because the next statement derives line_start_clk from draw_clk.
    vicii_arm_draw(maincpu_clock + static_cast<uint32_t>(vicii.draw_cycle) - static_cast<uint32_t>(cycle));
    vicii.line_start_clk = vicii.draw_clk - cpl;
    // The fetch state and its DMA position are complete before the fetch event is armed.
    vicii.fetch_state = v.fetch_state;
    vicii.dma_base_clk = dma_base_clk;
    vicii.dma_record = dma_record;
    vicii_arm_fetch(fetch_clk);

    // The status register alone does not reach the CPU; a set summary bit has to be passed on as
    // an active interrupt of this source.
    if (vicii.irq_status & 0x80)
        interrupt_reload_irq(&maincpu_interrupt_state, VICII_IRQ_SOURCE, 1);

    // The base comes from mem_ram, as the stored offset was checked to be 0. The pointers are
    // updated again because the earlier update ran with phi2 equal to phi1.
    if (minor >= 1) {
        vicii.ram_base_phi2 = mem_ram;
        vicii.vbank_phi2 = v.vbank_phi2;
        vicii_update_memory_ptrs(cycle);
    }

    // What the raster has drawn so far comes from the state before loading, so it must not be
    // reused.
    raster_force_repaint(r);
}

int vicii_snapshot_load(snapshot *s)
{
    vicii_snapshot_state state;
    // Both steps use the same CPU clock, so the phase checked here is the one the state is applied
    // at. A failed check returns before the chip is touched.
    if (vicii_snapshot_get(s, maincpu_clock, &state) < 0)
        return -1;
    vicii_snapshot_apply(&state);
    return 0;
}
