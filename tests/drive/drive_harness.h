/* The drive units without a computer around them: both units built and set
 * up, unit 8 given a drive type, its memory map and a ROM image of the
 * test's own, the drive clock one cycle per main cycle.  Chips can then be
 * driven at chosen drive clocks, and 6502 code in drive RAM run up to a main
 * clock. */
#ifndef MERO_TESTS_DRIVE_DRIVE_HARNESS_H
#define MERO_TESTS_DRIVE_DRIVE_HARNESS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "c64/maincpu.h"
#include "drive/drive.h"
#include "peripherals/gcr.h"

namespace drive_harness {

constexpr uint32_t ONE_TO_ONE = 0x10000;

inline drive_unit *unit8() { return &drive_units[0]; }
inline drive_state *state8() { return &drive[0]; }

/* Unit 8 as a drive of the type; its ROM image reads $EA everywhere, with
 * the reset vector on reset_pc. */
inline void standalone(int type = DRIVE_TYPE_1541, uint16_t reset_pc = 0x0300)
{
    static bool built;
    iec_setup();
    if (!built) {
        drive_build_units();
        drivecpu_setup(&drive_units[0]);
        drivecpu_setup(&drive_units[1]);
        built = true;
    }
    drive_unit *u = &drive_units[0];
    memset(u->ram, 0, sizeof u->ram);
    u->regs = cpu_registers{};
    u->sync_frac = 0;
    drive_clk[0] = 0;
    drive_state *d = &drive[0];
    d->type = type;
    memset(d->rom, 0xea, sizeof d->rom);
    d->rom[0x7ffc] = static_cast<uint8_t>(reset_pc);
    d->rom[0x7ffd] = static_cast<uint8_t>(reset_pc >> 8);
    drive_map_build(&drive_units[0], type);
    drivecpu_fill_sync_tables(&drive_units[0], ONE_TO_ONE);
    maincpu_clock = 0;
    drivecpu_reset(&drive_units[0]);
}

/* Code into drive RAM. */
inline void poke(uint16_t address, const std::vector<uint8_t> &bytes)
{
    memcpy(drive_units[0].ram + address, bytes.data(), bytes.size());
}

/* Runs unit 8 for that many main cycles. */
inline void run(uint32_t cycles)
{
    maincpu_clock += cycles;
    drivecpu_execute(&drive_units[0], maincpu_clock);
}

/* A GCR surface for unit 8 with every slot of the 1541 zones, the head on
 * the half-track, the rotation tables of 1 MHz. */
inline void give_surface(int half_track = 36)
{
    drive_state *d = &drive[0];
    d->gcr = gcr_image_new();
    memset(d->gcr, 0, sizeof(gcr_image));
    static const uint32_t sizes[4] = {6250, 6666, 7142, 7692};
    for (int s = 0; s < GCR_NUM_SLOTS; s++) {
        int t = s % 35 + 1;
        int zone = t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0;
        d->gcr->track_lengths[s] = sizes[zone];
    }
    d->track_size = 0;
    drive_seek_half_track(half_track, d);
    drive_rotation_reset(0, 0);
    drive_select_zone(d, 3);
}

} // namespace drive_harness

#endif
