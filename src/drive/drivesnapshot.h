/* The drive part of a machine snapshot read in two passes: drive_snapshot_get
 * reads and checks every drive module the file holds into a record without
 * changing anything, drive_snapshot_apply takes the record over.
 * drive_snapshot_load (drive.h) does both. */
#ifndef MERO_DRIVE_DRIVESNAPSHOT_H
#define MERO_DRIVE_DRIVESNAPSHOT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "c64/ciacore.h"
#include "drive/drive.h"
#include "drive/fdc.h"

struct gcr_image;
struct snapshot;

/* One unit's 21 fields of module "DRIVE". */
struct drive_snapshot_fields {
    uint32_t bit_fraction, attach_clk, bit_count, detach_clk, head_offset, rotation_clk, zone, type;
    uint8_t byte_ready, clock_multiplier, disk_id[2], extend_policy, mode_change_pending, read_byte, write_byte,
        idle_method, read_mode, parallel_cable, read_only;
    uint16_t half_track;
};

struct drive_snapshot_gcr_free {
    void operator()(gcr_image *image) const;
};

/* Everything the file holds for one unit. */
struct drive_snapshot_unit {
    drive_snapshot_fields fields{};
    /* The type the unit gets: the file's, or none where it disables the
     * unit. */
    int type = DRIVE_TYPE_NONE;
    /* The unit has its CPU module and runs; its chips' modules are read. */
    bool running = false;
    drivecpu_snapshot_state cpu;
    via_snapshot_state via1, via2;
    cia_snapshot_state cia; /* the 1571's or the 1581's */
    riot_snapshot_state riot1, riot2;
    fdc_snapshot_state fdc;
    /* "IMAGE%i": the image type and its sectors in the module's order. */
    bool image_present = false;
    uint16_t image_type = 0;
    std::vector<uint8_t> image_sectors;
    /* "GCRIMAGE%i": a whole surface, handed over to the unit. */
    std::unique_ptr<gcr_image, drive_snapshot_gcr_free> gcr;
    /* "DRIVEROM%i": the ROM bytes at the top of the address space. */
    std::vector<uint8_t> rom;
};

struct drive_snapshot_state {
    /* "DRIVE" was found: true emulation is on after the load. */
    bool present = false;
    uint32_t video_standard = 0;
    drive_snapshot_unit units[2];
};

/* 0, or -1 (with the reason in the log) when a module is short, of a
 * refused type or holds a value out of range, or a running unit's type has
 * no ROM at hand or in the file.  Nothing outside the record changes. */
int drive_snapshot_get(snapshot *s, drive_snapshot_state *state);
/* 0, or -1 when a disk image from the file could not be made.  The disk
 * surfaces are moved out of the record. */
int drive_snapshot_apply(drive_snapshot_state *state);

#endif
