/* The SID glue: register shadows, the $D400 page and second-SID handlers,
 * the engine table in force, resources, options and the "SID" snapshot
 * module. */
#include "sound/sid.h"

#include <cstdlib>
#include <cstring>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "dos/mouse.h"
#include "sound/fastsid.h"
#include "sound/resid.h"
#include "sound/sound.h"

// Routes processor accesses to one or two emulated SID chips and hands sound generation to one of
// two interchangeable engines. A store goes into the chip's shadow block first and then through
// the sound core to the engine, so the shadow can start a new engine instance at any time. Opening
// an instance selects the engine table, and the later engine calls go through that same table.
// Setting changes only leave a request with the sound core, either to initialise the engine again
// or to reopen it. Snapshots hold register bytes and no engine state, so a restore closes sound
// and relies on the shadow.
static constexpr int SID_REGISTERS = 32;
static constexpr uint8_t SID_SNAPSHOT_MAJOR = 1;
static constexpr uint8_t SID_SNAPSHOT_MINOR = 0;

/* The last byte written to each register of chip 0 and chip 1; an engine
 * opens on its chip's block. */
static uint8_t sid_shadow[2][SID_REGISTERS];
/* The byte of the last register read: the first of the two writes of a
 * read-modify-write instruction. */
static uint8_t sid_last_read;

// With the default start, the second chip answers at 0xde00 to 0xde1f once stereo is nonzero. Both
// values are looked up on each access.
int sid_stereo;
int sid_stereo_address_start = 0xde00;

static int sid_filters_enabled = 1;
static int sid_model;
static int sid_use_resid;
static int sid_resid_sampling;
static int sid_resid_passband = 90;

/* The engine opened last, and whether it consumes cycle counts. */
static sid_engine sid_current_engine = fastsid_engine;
// Follows the engine setting only when an instance is opened. Between a change of SidUseResid and
// the next open it still describes the engine in use.
static int sid_cycle_based;

/* ------------------------------------------------------------------------ */
/* Register access */

int sid2_window_contains(uint16_t address)
{
    /* The window ends 32 addresses after its start. */
    return sid_stereo && address >= sid_stereo_address_start && address < sid_stereo_address_start + 32;
}

int sid_read_register(uint16_t address, int chip)
{
    // The machine is brought up to date before the read, since oscillator and envelope outputs
    // change with time.
    machine_catch_up(0);
    // Only the low five bits select a register, so 0xd43b reads register 0x1b just as 0xd41b does.
    const uint16_t reg = address & 0x1f;
    int value;

    // An enabled mouse supplies both pot registers whichever chip is addressed, and the engine is
    // not asked.
    if ((reg == 0x19 || reg == 0x1a) && mouse_is_enabled()) {
        value = mouse_read_pot(reg);
    } else {
        value = sound_read(reg, chip);
        if (value < 0) {
            /* No engine runs: the pots float high, the oscillator and
             * envelope outputs look random, the write-only registers 0. */
            if (reg == 0x19 || reg == 0x1a)
                value = 0xff;
            else if (reg == 0x1b || reg == 0x1c)
                value = rand() & 0xff;
            else
                value = 0;
        }
    }
    // Recorded for mouse and fallback values too, because a following read-modify-write store must
    // send back exactly what the processor saw. Both chips share this one byte.
    sid_last_read = static_cast<uint8_t>(value);
    return sid_last_read;
}

// The chip number indexes the shadow directly, so it must be 0 or 1. The shadow is updated even if
// no engine is running; a later open then starts from the current registers.
void sid_store_chip(uint16_t address, uint8_t value, int chip)
{
    const uint16_t reg = address & 0x1f;
    sid_shadow[chip][reg] = value;
    machine_catch_up(maincpu_rmw_pending + 1);
    if (maincpu_rmw_pending) {
        /* The processor writes the old byte back one cycle before the new
         * one. */
        maincpu_clock--;
        // If 0x20 was read and 0x21 is being stored, the engine gets 0x20 at the earlier clock and
        // then 0x21 at the restored one. The shadow holds only 0x21.
        sound_store(reg, sid_last_read, chip);
        maincpu_clock++;
    }
    sound_store(reg, value, chip);
}

// Addresses outside the second window, and all addresses while stereo is off, go to chip 0.
int sid_read(uint16_t address) { return sid_read_register(address, sid2_window_contains(address) ? 1 : 0); }

void sid_store(uint16_t address, uint8_t value) { sid_store_chip(address, value, sid2_window_contains(address) ? 1 : 0); }

const uint8_t *sid_shadow_registers(int chip) { return sid_shadow[chip ? 1 : 0]; }

// Handlers for the second chip name it outright, without the window test.
int sid2_read(uint16_t address) { return sid_read_register(address, 1); }

void sid2_store(uint16_t address, uint8_t value) { sid_store_chip(address, value, 1); }

/* ------------------------------------------------------------------------ */
/* Engines */

sid_engine_instance *sid_sound_open(int chip)
{
    registry_value value;
    // A bad chip number or an unreadable setting returns before the engine table is touched, so
    // instances already open keep their engine.
    if (chip < 0 || chip > 1 || registry_get("SidUseResid", &value) < 0)
        return nullptr;
    sid_cycle_based = registry_as_int(value);
    // One table serves both chips. Instances of the other engine must be closed before this
    // changes, or their later calls would reach code that expects a different state layout.
    sid_current_engine = sid_cycle_based ? resid_engine : fastsid_engine;
    return sid_current_engine.open(sid_shadow[chip]);
}

int sid_channel_count(void) { return sid_stereo ? 2 : 1; }

void sid_reset(void)
{
    sound_reset();
    memset(sid_shadow, 0, sizeof sid_shadow);
}

int sid_engine_init(sid_engine_instance *instance, int sample_rate, int cycles_per_second)
{
    return sid_current_engine.init(instance, sample_rate, cycles_per_second);
}

void sid_engine_close(sid_engine_instance *instance) { sid_current_engine.close(instance); }

uint8_t sid_engine_read(sid_engine_instance *instance, uint16_t reg) { return sid_current_engine.read(instance, reg); }

void sid_engine_store(sid_engine_instance *instance, uint16_t reg, uint8_t byte)
{
    sid_current_engine.store(instance, reg, byte);
}

void sid_engine_reset(sid_engine_instance *instance, uint32_t clock) { sid_current_engine.reset(instance, clock); }

// The cycle count is both input and output. With reSID at 20 cycles per sample, starting from
// clock 0 with 100 cycles and room for 3 samples, samples fall at 20, 40 and 60 and 40 cycles are
// handed back. With room for 8, five are made and the count becomes 0.
int sid_engine_calculate_samples(sid_engine_instance *instance, int16_t *buffer, int count, int interleave,
                                 int *cycles)
{
    return sid_current_engine.calculate_samples(instance, buffer, count, interleave, cycles);
}

// reSID ignores this because it keeps its own cycle count from 0.
void sid_engine_rebase_clock(sid_engine_instance *instance, uint32_t amount)
{
    sid_current_engine.rebase_clock(instance, amount);
}

char *sid_engine_state_text(sid_engine_instance *instance) { return sid_current_engine.state_text(instance); }

int sid_engine_is_cycle_based(void) { return sid_cycle_based; }

/* ------------------------------------------------------------------------ */
/* Resources and options */

static int sid_set_engine_setting(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    // The value is stored before the request. The parameter carries the variable's address, which
    // lets one setter serve several settings.
    sound_request_engine_reinit();
    return 0;
}

static int sid_set_device_setting(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    // The engine choice is read when an instance opens, and stereo decides the channel count, so
    // initialising again would not be enough.
    sound_request_reopen();
    return 0;
}

static int sid_set_stereo_address_start(registry_value value, intptr_t)
{
    const int address = registry_as_int(value);
    // A refused address leaves the old window in force. An accepted one applies from the next
    // access, with no reopening.
    if (machine_check_sid2_base(address) < 0)
        return -1;
    sid_stereo_address_start = address;
    return 0;
}

static int sid_set_resid_passband(registry_value value, intptr_t)
{
    // Out-of-range percentages are clamped, not refused: 120 becomes 90 and -5 becomes 0.
    int percent = registry_as_int(value);
    if (percent < 0)
        percent = 0;
    else if (percent > 90)
        percent = 90;
    sid_resid_passband = percent;
    sound_request_engine_reinit();
    return 0;
}

static intptr_t sid_param(int *variable) { return reinterpret_cast<intptr_t>(variable); }

int sid_add_resources(void)
{
    // The entry with a null name ends the table. Setters that write a fixed variable get 0 as
    // their parameter.
    const resource table[] = {
        { "SidFilters", RES_INTEGER, registry_int(1), &sid_filters_enabled, sid_set_engine_setting,
          sid_param(&sid_filters_enabled) },
        { "SidModel", RES_INTEGER, registry_int(0), &sid_model, sid_set_engine_setting, sid_param(&sid_model) },
        { "SidStereo", RES_INTEGER, registry_int(0), &sid_stereo, sid_set_device_setting, sid_param(&sid_stereo) },
        { "SidStereoAddressStart", RES_INTEGER, registry_int(0xde00), &sid_stereo_address_start,
          sid_set_stereo_address_start, 0 },
        { "SidUseResid", RES_INTEGER, registry_int(0), &sid_use_resid, sid_set_device_setting,
          sid_param(&sid_use_resid) },
        { "SidResidSampling", RES_INTEGER, registry_int(0), &sid_resid_sampling, sid_set_engine_setting,
          sid_param(&sid_resid_sampling) },
        { "SidResidPassband", RES_INTEGER, registry_int(90), &sid_resid_passband, sid_set_resid_passband, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    return registry_add_table(table);
}

int sid_add_options(void)
{
    // Options with 0 in the third column set the fixed value given in their row; those with 1 take
    // it from the command line.
    const cmdline_entry table[] = {
        { "-sidstereo", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "SidStereo", registry_int(1), nullptr,
          "Enable second SID" },
        { "-sidstereoaddress", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SidStereoAddressStart", 0, "<base address>",
          "Specify base address for 2nd SID" },
        { "-sidmodel", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SidModel", 0, "<model>",
          "Specify SID model (1: 8580, 0: 6581)" },
        { "-sidfilters", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "SidFilters", registry_int(1), nullptr,
          "Emulate SID filters" },
        { "+sidfilters", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "SidFilters", registry_int(0), nullptr,
          "Do not emulate SID filters" },
        { "-resid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "SidUseResid", registry_int(1), nullptr,
          "Use reSID emulation" },
        { "+resid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "SidUseResid", registry_int(0), nullptr,
          "Use fast SID emulation" },
        { "-residsamp <method>", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SidResidSampling", 0, nullptr,
          "reSID sampling method (0: fast, 1: interpolating, 2: resampling)" },
        { "-residpass <percent>", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SidResidPassband", 0, nullptr,
          "reSID resampling passband in percentage of total bandwidth (0 - 90)" },
        { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
    };
    return cmdline_add_table(table);
}

/* ------------------------------------------------------------------------ */
/* Snapshot */

int sid_snapshot_save(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, "SID", SID_SNAPSHOT_MAJOR, SID_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    // Only chip 0's 32 shadow bytes are written. The module is ended on failure as well.
    if (snapshot_module_put_bytes(m, sid_shadow[0], SID_REGISTERS) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m) < 0 ? -1 : 0;
}

// Reads and checks without touching the running machine, so a caller can reject a snapshot before
// anything changes.
int sid_snapshot_get(snapshot *s, sid_snapshot_state *state)
{
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, "SID", &major, &minor);
    if (!m)
        return -1;
    if (major > SID_SNAPSHOT_MAJOR || minor != SID_SNAPSHOT_MINOR) {
        log_err(LOG_PLAIN, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major, minor,
                SID_SNAPSHOT_MAJOR, SID_SNAPSHOT_MINOR);
        snapshot_module_end(m);
        return -1;
    }
    // Filled locally first: the caller's state is written only if both the read and the module's
    // end succeed.
    sid_snapshot_state st;
    int result = 0;
    if (snapshot_module_get_bytes(m, st.registers, SID_REGISTERS) < 0) {
        log_err(LOG_PLAIN, "Snapshot module SID is truncated or damaged.");
        result = -1;
    }
    if (snapshot_module_end(m) < 0)
        result = -1;
    if (result == 0)
        *state = st;
    return result;
}

void sid_snapshot_apply(const sid_snapshot_state *state)
{
    /* The engines open again from the restored shadow at the next sample
     * run. */
    sound_close();
    // Chip 1's shadow keeps its contents.
    memcpy(sid_shadow[0], state->registers, SID_REGISTERS);
}

int sid_snapshot_load(snapshot *s)
{
    sid_snapshot_state state;
    if (sid_snapshot_get(s, &state) < 0)
        return -1;
    sid_snapshot_apply(&state);
    return 0;
}
