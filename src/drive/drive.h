/* True drive emulation of units 8 and 9: the drive core.
 *
 * Each unit has two records: drive_state, the disk side (type, head,
 * rotation, the attached image and its GCR surface, policies, RAM
 * expansions, the DOS ROM image), and drive_unit, the CPU-and-chips context
 * (registers, interrupt lines, alarm queue, clock guard, the monitor's view,
 * the clock synchronisation, the bus callbacks, the chips, the drive RAM and
 * the page tables).  Index 0 is unit 8, index 1 unit 9.  The drive clocks are
 * unsigned 32-bit counters of the core, outside both records.
 *
 * The computer never runs the drives on a schedule: whoever needs a drive's
 * state to be current calls drivecpu_execute with the main clock first (CIA 2
 * on every serial-bus and cable access, the frame hook, the snapshot). */
#ifndef MERO_DRIVE_DRIVE_H
#define MERO_DRIVE_DRIVE_H

#include <cstdint>

#include "c64/cpu6502.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "drive/drivecia.h"
#include "drive/riot.h"
#include "drive/via.h"

struct alarm_queue;
struct overflow_guard;
struct mon_memspace;
struct disk_image;
struct gcr_image;
struct snapshot;
struct drive_unit;

/* Drive types: the model number, 1542 for the 1541-II, 0 for none. */
enum {
    DRIVE_TYPE_NONE = 0,
    DRIVE_TYPE_1541 = 1541,
    DRIVE_TYPE_1541II = 1542,
    DRIVE_TYPE_1551 = 1551,
    DRIVE_TYPE_1571 = 1571,
    DRIVE_TYPE_1581 = 1581,
    DRIVE_TYPE_2031 = 2031,
    DRIVE_TYPE_2040 = 2040,
    DRIVE_TYPE_3040 = 3040,
    DRIVE_TYPE_4040 = 4040,
    DRIVE_TYPE_1001 = 1001,
    DRIVE_TYPE_8050 = 8050,
    DRIVE_TYPE_8250 = 8250
};

bool drive_type_is_ieee(int type);      /* 1001, 2031, 2040, 3040, 4040, 8050, 8250 */
bool drive_type_is_dual(int type);      /* 2040, 3040, 4040, 8050, 8250: unit 8 only */
bool drive_type_has_riots(int type);    /* 1001 and the dual drives: two RIOTs and the floppy controller */
bool drive_type_is_1541_class(int type); /* 1541, 1542, 2031: 40-track head, 1541 zones */
bool drive_type_is_known(int type);

constexpr int DRIVE_ROTATION_STEPS = 4096;
constexpr uint32_t DRIVE_ROM_SIZE = 0x8000; /* rom[a - $8000] is drive address a */
constexpr int DRIVE_RAM_SIZE = 0x2000;

/* Bits of drive_state.rotation_flags: the disk turns while both are set. */
constexpr int DRIVE_ROTATION_BYTE_READY = 2;
constexpr int DRIVE_ROTATION_MOTOR = 4;
constexpr int DRIVE_ROTATION_TURNING = DRIVE_ROTATION_BYTE_READY | DRIVE_ROTATION_MOTOR;

/* Bits passing under the head in n drive cycles of one speed zone. */
struct drive_rotation_entry {
    uint32_t bits;
    uint32_t fraction; /* of a bit, in 1/65536 */
};

/* The disk side of one unit. */
struct drive_state {
    int led_status;
    int current_half_track; /* track t is half-track 2t */
    int enable;             /* true emulation runs for this unit */
    int type;
    int side;        /* 1571 */
    int idle_method; /* 0 no traps, 1 skip cycles, 2 trap idle */
    uint8_t rom_idle_bytes[5]; /* $EC9B, $EAE4, $EAE5, $EAE8, $EAE9 before the patch */
    int byte_ready;
    uint8_t disk_id[2];
    int track_dirty;
    uint8_t write_byte;
    uint8_t *track_data; /* the current slot of gcr */
    uint32_t track_size;
    uint32_t head_offset;
    int read_mode_asked; /* 32 reading, 0 writing */
    int rotation_flags;
    int clock_multiplier;
    uint32_t attach_clk, detach_clk, reattach_clk; /* disk-change windows; 0: none */
    uint8_t read_byte;
    uint32_t bit_count, bit_fraction, bits_seen;
    int mode_change_pending, read_mode;
    uint32_t rotation_clk;
    int wp_flip_pending;
    const drive_rotation_entry *zone_table;
    drive_rotation_entry rotation_tables[4][DRIVE_ROTATION_STEPS];
    int shown_led, shown_half_track;
    int gcr_valid;
    int read_only;
    int extend_policy; /* 0 never, 1 ask, 2 on access */
    int parallel_cable_enabled;
    int extend_ask_pending;
    uint32_t *clk;
    log_channel log;
    disk_image *image;
    gcr_image *gcr;
    uint8_t *ram_expansion[5]; /* 8 KB at $2000, $4000, $6000, $8000, $A000 */
    int ram_expansion_enabled[5];
    uint16_t rom_start;
    uint8_t rom[DRIVE_ROM_SIZE];
};

/* A drive CPU's page functions. */
typedef uint8_t (*drive_read_func)(drive_unit *unit, uint16_t address);
typedef void (*drive_store_func)(drive_unit *unit, uint16_t address, uint8_t value);

/* How a unit's chips drive the computer-side buses, in slot order. */
struct drive_bus_callbacks {
    uint8_t (*serial_write)(uint8_t port_b);
    uint8_t (*serial_read)(void);
    void (*ieee_data)(uint8_t byte);
    void (*ieee_eoi)(int level);
    void (*ieee_dav)(int level);
    void (*ieee_ndac)(int level);
    void (*ieee_nrfd)(int level);
    void (*parallel_write)(uint8_t byte, int handshake);
};

constexpr int DRIVE_PAGE_COUNT = 257; /* entry 256 repeats page 0 */
constexpr int DRIVECPU_SYNC_STEPS = 4096;
constexpr int DRIVECPU_INTERRUPT_SOURCES = 5;

/* The CPU-and-chips context of one unit. */
struct drive_unit {
    int index; /* 0 unit 8, 1 unit 9 */
    uint32_t *clk_ptr;
    drive_state *drive;
    int rmw_flag;
    interrupt_state int_status;
    alarm_queue *queue;
    overflow_guard *clk_guard;
    mon_memspace *monitor_interface;
    uint32_t last_main_clk;
    uint32_t overshoot;
    uint32_t sync_frac;
    uint8_t *bank_base;
    int32_t bank_limit;
    uint32_t last_opcode_info;
    cpu_registers regs;
    uint8_t *stack_page;
    int monspace;
    char snapshot_name[12];
    char alarm_queue_name[8];
    drive_bus_callbacks bus;
    via_state via1, via2;
    drive_cia_state cia1571, cia1581;
    riot_state riot1, riot2;
    int set_up; /* drivecpu_setup has run */
    uint8_t ram[DRIVE_RAM_SIZE];
    drive_read_func read_func[DRIVE_PAGE_COUNT];
    drive_store_func store_func[DRIVE_PAGE_COUNT];
    drive_read_func read_watch_set[DRIVE_PAGE_COUNT];
    drive_store_func store_watch_set[DRIVE_PAGE_COUNT];
    drive_read_func read_plain_set[DRIVE_PAGE_COUNT];
    drive_store_func store_plain_set[DRIVE_PAGE_COUNT];
    /* The opcode-fetch window of each page: host address of drive address 0
     * and the first PC outside it (-1 and null: no window). */
    uint8_t *fetch_base[256];
    int32_t fetch_limit[256];
    uint32_t clk_conv[DRIVECPU_SYNC_STEPS + 1];
    uint32_t clk_frac[DRIVECPU_SYNC_STEPS + 1];
};

extern drive_state drive[2];
extern drive_unit drive_units[2];
extern uint32_t drive_clk[2];

/* The resources "DriveTrueEmulation" and "VideoStandard". */
extern int drive_true_emulation;
extern int drive_video_standard;
/* LED colour flag of unit 8 and unit 9: 1 for the 1541-II, 1551 and 1581. */
extern int drive_led_colour[2];

/* Start-up: drive_build_units before the resources are registered,
 * drivecpu_setup per unit when the modules are initialised, drive_setup from
 * the machine's set-up (0, or -1 when no DOS ROM at all was found). */
void drive_build_units(void);
int drive_setup(uint32_t pal_cycles_per_second, uint32_t ntsc_cycles_per_second);
bool drive_is_initialised(void);
/* drive_setup has run (it may have found no ROM). */
bool drive_setup_has_run(void);
int drive_add_resources(void);
int drive_add_options(void);

int drive_set_type(int type, int unit);
int drive_check_type(int type, int unit);
int drive_check_image_type(int image_type, int unit);
int drive_type_fits_buses(int type, int buses);
int drive_bus_kind(int unit);
int drive_enable(int unit);
int drive_disable(int unit);
void drive_set_clock_multiplier(int unit);
void drive_set_led_colour(int type, int unit);

/* The mechanism's side of attach and detach (unit number 8 or 9). */
int drive_attach_image(disk_image *image, unsigned int unit_number);
int drive_detach_image(disk_image *image, unsigned int unit_number);
int drive_read_disk_id(int unit);
void drive_build_gcr_image(int unit);
void drive_flush_gcr_track(int unit);
void drive_extend_image(int unit);

/* The head. */
void drive_seek_half_track(int half_track, drive_state *state);
void drive_step_head(int direction, int unit);
void drive_set_side(int side, int unit);
void drive_set_1571_speed(int fast, int unit);

void drive_frame_hook(int unused);
void drive_reset(void);
/* After the main clock was lowered by amount (0 if it was not); drive
 * number 0 or 1.  The amount by which that drive's own clock was lowered. */
uint32_t drive_prevent_clk_overflow(uint32_t amount, int drive_number);
void drive_clk_overflow_callback(uint32_t amount, void *unit);
void drive_report_status(void);
/* Autostart's disk ID: drive RAM $12 and $13. */
void drive_put_disk_id(unsigned int unit, const uint8_t *id);

void drive_use_pal_sync(void);
void drive_use_ntsc_sync(void);
void drive_use_custom_sync(uint32_t factor);
/* Re-applies "VideoStandard" (the sync factor) after a multiplier change. */
void drive_reapply_sync(void);
/* The idle-method patch of a 1541 image, or the saved bytes back. */
void drive_apply_idle_method(int unit);

/* The IEEE-488 lines of the drives. */
void drive0_ieee_atn_in(int level);
void drive1_ieee_atn_in(int level);
void drive0_ieee_eoi_out(int level);
void drive0_ieee_dav_out(int level);
void drive0_ieee_ndac_out(int level);
void drive0_ieee_nrfd_out(int level);
void drive1_ieee_eoi_out(int level);
void drive1_ieee_dav_out(int level);
void drive1_ieee_ndac_out(int level);
void drive1_ieee_nrfd_out(int level);

/* ------------------------------------------------------------------------ */
/* The drive CPU (drivecpu.cpp) */

void drivecpu_prepare_unit(drive_unit *unit);
void drivecpu_setup(drive_unit *unit);
void drivecpu_init_type(drive_unit *unit, int type);
void drivecpu_reset(drive_unit *unit);
void drivecpu_resync(drive_unit *unit);
void drivecpu_on_enable(drive_unit *unit);
void drivecpu_on_disable(drive_unit *unit);
void drivecpu_fill_sync_tables(drive_unit *unit, uint32_t factor);
void drivecpu_execute(drive_unit *unit, uint32_t main_clock);
uint32_t drivecpu_prevent_clk_overflow(drive_unit *unit, uint32_t amount);
void drivecpu_update_fast_fetch(drive_unit *unit);
int drivecpu_snapshot_save(drive_unit *unit, snapshot *s);
int drivecpu_snapshot_load(drive_unit *unit, snapshot *s);
/* Module "DRIVECPU%d" as it lies in the file, with the RAM of the type it
 * was read for. */
struct drivecpu_snapshot_state {
    uint32_t clock;
    uint8_t a, x, y, sp, status;
    uint16_t pc;
    uint32_t last_opcode_info, last_main_clk, sync_frac, overshoot;
    interrupt_state_clocks interrupts;
    int ram_size;
    uint8_t ram[DRIVE_RAM_SIZE];
};
/* Reads the unit's module for a drive of the type without touching the
 * unit; a module that is missing or short is refused with its message. */
int drivecpu_snapshot_get(const drive_unit *unit, snapshot *s, int type, drivecpu_snapshot_state *state);
/* Takes the module over: the drive's clock, registers, interrupt clocks and
 * RAM; its chips are reset, for their own modules to follow. */
void drivecpu_snapshot_apply(drive_unit *unit, const drivecpu_snapshot_state *state);
mon_memspace *drivecpu0_mon_memspace(void);
mon_memspace *drivecpu1_mon_memspace(void);

/* ------------------------------------------------------------------------ */
/* The memory maps and the monitor's access (drivemem.cpp) */

struct mem_io_region;
void drive_map_build(drive_unit *unit, int type);
mem_io_region *drive_map_io_blocks(int type);
uint8_t drivecpu_read(drive_unit *unit, uint16_t address);
void drivecpu_store(drive_unit *unit, uint16_t address, uint8_t value);
void drive_map_select_watch(drive_unit *unit, int on);
void drive_map_fill_monitor_interface(drive_unit *unit, mon_memspace *m);

/* ------------------------------------------------------------------------ */
/* The disk rotation (driverotation.cpp) */

void drive_build_rotation_tables(int fast, int unit);
void drive_rotation_reset(int fast, int unit);
void drive_advance_rotation(drive_state *state);
uint8_t drive_read_sync_wp(drive_state *state);
int drive_sync_found(drive_state *state);
int drive_write_protect_sense(drive_state *state);
void drive_set_pcr(int pcr, drive_state *state);
int drive_current_zone(const drive_state *state);
void drive_select_zone(drive_state *state, int zone);

/* ------------------------------------------------------------------------ */
/* The serial bus and the parallel cable (iec.cpp) */

/* iec_bus_state: a set bit is a released line.
 *   0, 3  unit 8's, unit 9's contribution: bit 6 CLK, bit 7 DATA
 *   1, 4  their input byte: bit 0 DATA, bit 2 CLK, bit 7 the computer's ATN
 *   2, 5  their port-B output as the chip passes it
 *   6     the computer's lines: bit 4 ATN, bit 6 CLK, bit 7 DATA
 *   7     the bus: bit 6 CLK, bit 7 DATA
 *   8     the computer's last port-A byte while no drive is true-emulated */
constexpr int IEC_BUS_STATE_SIZE = 9;
extern uint8_t iec_bus_state[IEC_BUS_STATE_SIZE];
void iec_setup(void);
uint8_t *iec_get_bus_state(void);
void iec_update_bus(void);
/* 0 no unit true-emulated, 1 unit 8, 2 unit 9, 3 both: the index into
 * CIA 2's table of the four write handlers below. */
int iec_choose_write_handler(void);
int iec_present_buses(void); /* bit 0 serial, bit 1 IEEE-488 */
/* The byte is NOT the port A pins: bit 3 ATN, bit 4 CLK, bit 5 DATA driven. */
void iec_cpu_write_none(uint8_t byte);
void iec_cpu_write_drive0(uint8_t byte);
void iec_cpu_write_drive1(uint8_t byte);
void iec_cpu_write_both(uint8_t byte);
uint8_t iec_cpu_read(void);
void iec_cpu_restore(uint8_t byte);
/* A unit's port-B output (NOT the pins) into its bytes of iec_bus_state and
 * the bus, through the 1581's acknowledge gate when gate_1581 is not 0, else
 * the VIA drives'; returns the unit's input byte. */
uint8_t iec_drive_lines_write(int unit, uint8_t port_b, int gate_1581);
uint8_t iec_drive0_write(uint8_t port_b);
uint8_t iec_drive1_write(uint8_t port_b);
uint8_t iec_drive0_read(void);
uint8_t iec_drive1_read(void);
void iec_fast_serial_out(uint8_t byte);
void parallel_cable_cpu_write(uint8_t byte);
uint8_t parallel_cable_cpu_read(void);
void parallel_cable_cpu_pulse(void);
void parallel_cable_cpu_restore(uint8_t byte);
void parallel_cable_drive0_write(uint8_t byte, int handshake);
void parallel_cable_drive1_write(uint8_t byte, int handshake);
uint8_t parallel_cable_drive_read(int handshake);

/* ------------------------------------------------------------------------ */
/* The drive snapshot (drivesnapshot.cpp) */

int drive_snapshot_save(snapshot *s, int save_disks, int save_roms);
int drive_snapshot_load(snapshot *s);
int drive_snapshot_save_image(snapshot *s, int unit);
int drive_snapshot_load_image(snapshot *s, int unit);
int drive_snapshot_save_gcr_image(snapshot *s, int unit);
int drive_snapshot_load_gcr_image(snapshot *s, int unit);
int drive_snapshot_save_rom(snapshot *s, int unit);
int drive_snapshot_load_rom(snapshot *s, int unit);

#endif
