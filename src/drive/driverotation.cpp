/* The disk under the head of a GCR drive: elapsed drive cycles become bits
 * and bytes of the current track at the rate of the selected speed zone;
 * from them come the byte under the head, the byte-ready signal, SYNC and
 * the write-protect sense with the timed sequence that tells the DOS that a
 * disk was changed. */
#include "drive/drive.h"

namespace {

/* Bits per second of the four speed zones at 1 MHz, then at 2 MHz. */
const uint32_t speed_zone_bit_rates[8] = {250000, 266667, 285714, 307692, 125000, 133333, 142857, 153846};

/* The disk-change windows, in drive cycles. */
constexpr uint32_t DRIVE_DETACH_WINDOW = 599999;
constexpr uint32_t DRIVE_REATTACH_WINDOW = 1199999;
constexpr uint32_t DRIVE_ATTACH_WINDOW = 1799999;

bool drive_sync_under_head(const drive_state *d)
{
    if (!d->track_size || !d->read_mode || d->attach_clk != 0)
        return false;
    uint32_t p = d->head_offset;
    const uint8_t *t = d->track_data;
    if (t[p] != 0xff)
        return false;
    uint8_t before = t[(p ? p : d->track_size) - 1];
    if ((before & 3) == 3)
        return true;
    uint8_t after = t[(p + 1) % d->track_size];
    return d->bits_seen > 1 && (after & 0xc0) == 0xc0;
}

/* One byte finished in the old mode before a mode change takes effect. */
void drive_finish_byte(drive_state *d)
{
    if (!d->read_mode) {
        d->track_dirty = 1;
        d->track_data[d->head_offset] = d->write_byte;
        d->bit_count -= 8;
        d->head_offset = (d->head_offset + 1) % d->track_size;
    } else {
        d->bit_count -= 8;
        d->head_offset = (d->head_offset + 1) % d->track_size;
        d->read_byte = d->track_data[d->head_offset];
    }
}

} // namespace

void drive_build_rotation_tables(int fast, int unit)
{
    drive_state *d = &drive[unit];
    for (int zone = 0; zone < 4; zone++) {
        double rate = speed_zone_bit_rates[(fast ? 4 : 0) + zone];
        for (int n = 0; n < DRIVE_ROTATION_STEPS; n++) {
            double x = rate * n / 1000000.0;
            uint32_t whole = static_cast<uint32_t>(x);
            d->rotation_tables[zone][n].bits = whole;
            d->rotation_tables[zone][n].fraction = static_cast<uint32_t>((x - whole) * 65536.0);
        }
    }
}

void drive_rotation_reset(int fast, int unit)
{
    drive_build_rotation_tables(fast, unit);
    drive[unit].bit_count = 0;
    drive[unit].bit_fraction = 0;
}

int drive_current_zone(const drive_state *state)
{
    if (!state->zone_table)
        return 0;
    return static_cast<int>((state->zone_table - state->rotation_tables[0]) / DRIVE_ROTATION_STEPS) & 3;
}

void drive_select_zone(drive_state *state, int zone) { state->zone_table = state->rotation_tables[zone & 3]; }

void drive_advance_rotation(drive_state *d)
{
    const uint32_t now = *d->clk;
    uint32_t n = now - d->rotation_clk;
    uint32_t sum = 0;
    uint32_t fraction = d->bit_fraction;
    while (n) {
        uint32_t step = n > DRIVE_ROTATION_STEPS - 1 ? DRIVE_ROTATION_STEPS - 1 : n;
        n -= step;
        const drive_rotation_entry &e = d->zone_table[step];
        sum += e.bits;
        fraction += e.fraction;
        if (fraction > 0xffff) {
            fraction -= 0x10000;
            sum++;
        }
    }
    const uint32_t total = d->bit_count + sum;
    d->bits_seen = total;
    /* No whole byte yet: the same interval is measured again next time, so
     * its fraction is not kept either (the rate does not depend on how
     * often the drive looks). */
    if (total < 8 || !d->track_size)
        return;
    d->bit_fraction = fraction;
    d->bit_count = total;
    d->rotation_clk = now;

    if (d->mode_change_pending) {
        drive_finish_byte(d);
        d->mode_change_pending = 0;
        d->read_mode = d->read_mode_asked;
    }
    if (!d->read_mode) {
        d->track_dirty = 1;
        uint32_t bytes = d->bit_count / 8;
        d->bit_count %= 8;
        if (bytes >= d->track_size) {
            /* Whole turns write the same latched byte everywhere. */
            for (uint32_t i = 0; i < d->track_size; i++)
                d->track_data[i] = d->write_byte;
            d->head_offset = (d->head_offset + bytes) % d->track_size;
        } else {
            while (bytes--) {
                d->track_data[d->head_offset] = d->write_byte;
                d->head_offset = (d->head_offset + 1) % d->track_size;
            }
        }
    } else {
        d->head_offset = (d->bit_count / 8 + d->head_offset) % d->track_size;
        d->bit_count %= 8;
        d->read_byte = d->track_data[d->head_offset];
    }
    d->bits_seen = d->bit_count;
    if (!drive_sync_under_head(d))
        d->byte_ready = 1;
}

int drive_write_protect_sense(drive_state *d)
{
    const uint32_t now = *d->clk;
    if (d->detach_clk) {
        if (now - d->detach_clk <= DRIVE_DETACH_WINDOW)
            return 0x10;
        d->detach_clk = 0;
    }
    if (d->reattach_clk) {
        if (now - d->reattach_clk <= DRIVE_REATTACH_WINDOW)
            return 0;
        d->reattach_clk = 0;
    }
    if (d->attach_clk) {
        if (now - d->attach_clk <= DRIVE_ATTACH_WINDOW)
            return 0x10;
        d->attach_clk = 0;
    }
    if (!d->gcr_valid)
        return 0;
    if (d->wp_flip_pending) {
        d->wp_flip_pending = 0;
        return d->read_only ? 0x10 : 0;
    }
    return d->read_only ? 0 : 0x10;
}

uint8_t drive_read_sync_wp(drive_state *d)
{
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    uint8_t sync = drive_sync_under_head(d) ? 0 : 0x80;
    return static_cast<uint8_t>(sync | drive_write_protect_sense(d));
}

int drive_sync_found(drive_state *d) { return drive_sync_under_head(d) ? 0 : 0x80; }

void drive_set_pcr(int pcr, drive_state *d)
{
    d->read_mode_asked = pcr & 0x20;
    d->rotation_flags = (d->rotation_flags & ~DRIVE_ROTATION_BYTE_READY) | (pcr & DRIVE_ROTATION_BYTE_READY);
}
