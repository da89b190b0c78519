/* The memory's snapshot modules.
 *
 * "C64MEM", version 0.0: the port data ($01 as written), the port direction
 * ($00), the EXROM and GAME lines of the cartridge port, then the 64 KB of
 * RAM.  "C64ROM", version 0.0, only when the ROMs are saved: the Kernal,
 * BASIC and character images.  The images are taken and put back with
 * "VirtualDevices" on, so a saved Kernal always holds the trap opcodes and a
 * restored one loses them again when the traps are off. */
#include <cstring>
#include <memory>

#include "c64/cartridge/cartridge.h"
#include "c64/mem.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "dos/ui.h"

static const char mem_module_name[] = "C64MEM";
static const char mem_rom_module_name[] = "C64ROM";
constexpr uint8_t MEM_SNAP_MAJOR = 0;
constexpr uint8_t MEM_SNAP_MINOR = 0;

/* "VirtualDevices" on for the time the images are taken or put back; the
 * value it had comes back when the object goes.  Without the resource there
 * are no traps to care for. */
namespace {

class mem_traps_on {
public:
    mem_traps_on()
    {
        bracket_ = registry_find("VirtualDevices") && registry_get("VirtualDevices", &previous_) == 0;
        if (bracket_)
            registry_set("VirtualDevices", registry_int(1));
    }
    ~mem_traps_on()
    {
        if (bracket_)
            registry_set("VirtualDevices", previous_);
    }
    mem_traps_on(const mem_traps_on &) = delete;
    mem_traps_on &operator=(const mem_traps_on &) = delete;

private:
    bool bracket_ = false;
    registry_value previous_ = 0;
};

} // namespace

/* ------------------------------------------------------------------------ */
/* Writing */

static int mem_rom_snapshot_write(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, mem_rom_module_name, MEM_SNAP_MAJOR, MEM_SNAP_MINOR);
    if (!m)
        return -1;
    int result = 0;
    {
        mem_traps_on traps;
        if (snapshot_module_put_bytes(m, mem_kernal_rom, C64_KERNAL_ROM_SIZE) < 0
            || snapshot_module_put_bytes(m, mem_basic_rom, C64_BASIC_ROM_SIZE) < 0
            || snapshot_module_put_bytes(m, mem_chargen_rom, C64_CHARGEN_ROM_SIZE) < 0)
            result = -1;
        ui_refresh_menus();
    }
    if (snapshot_module_end(m) < 0)
        result = -1;
    return result;
}

int mem_snapshot_write(snapshot *s, int save_roms)
{
    snapshot_module *m = snapshot_module_begin(s, mem_module_name, MEM_SNAP_MAJOR, MEM_SNAP_MINOR);
    if (!m)
        return -1;
    uint8_t data, dir;
    mem_get_port_registers(&data, &dir);
    int result = 0;
    if (snapshot_module_put_byte(m, data) < 0 || snapshot_module_put_byte(m, dir) < 0
        || snapshot_module_put_byte(m, static_cast<uint8_t>(exrom_active)) < 0
        || snapshot_module_put_byte(m, static_cast<uint8_t>(game_active)) < 0
        || snapshot_module_put_bytes(m, mem_ram, 0x10000) < 0)
        result = -1;
    if (snapshot_module_end(m) < 0)
        result = -1;
    if (result < 0)
        return -1;
    if (save_roms && mem_rom_snapshot_write(s) < 0)
        return -1;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Reading */

/* Finds a module of version 0.0; null when it is missing (*missing set) or
 * of another version (logged). */
static snapshot_module *mem_find_module(snapshot *s, const char *name, bool *missing)
{
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
    *missing = m == nullptr;
    if (m && (major != MEM_SNAP_MAJOR || minor != MEM_SNAP_MINOR)) {
        log_err(mem_log_channel(), "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
                MEM_SNAP_MAJOR, MEM_SNAP_MINOR);
        snapshot_module_end(m);
        return nullptr;
    }
    return m;
}

/* Ends the module; -1 with the message when a get failed or the end did. */
static int mem_end_module(snapshot_module *m, const char *name, bool got)
{
    bool ended = snapshot_module_end(m) == 0;
    if (!got || !ended) {
        log_err(mem_log_channel(), "Snapshot module %s is truncated or damaged.", name);
        return -1;
    }
    return 0;
}

int mem_snapshot_get(snapshot *s, mem_snapshot_state *state)
{
    bool missing;
    snapshot_module *m = mem_find_module(s, mem_module_name, &missing);
    if (!m)
        return -1;
    bool got = snapshot_module_get_byte(m, &state->port_data) == 0
        && snapshot_module_get_byte(m, &state->port_dir) == 0 && snapshot_module_get_byte(m, &state->exrom) == 0
        && snapshot_module_get_byte(m, &state->game) == 0 && snapshot_module_get_bytes(m, state->ram, 0x10000) == 0;
    if (mem_end_module(m, mem_module_name, got) < 0)
        return -1;

    /* A snapshot saved without the ROMs keeps the current images. */
    state->has_roms = 0;
    m = mem_find_module(s, mem_rom_module_name, &missing);
    if (!m)
        return missing ? 0 : -1;
    got = snapshot_module_get_bytes(m, state->kernal, C64_KERNAL_ROM_SIZE) == 0
        && snapshot_module_get_bytes(m, state->basic, C64_BASIC_ROM_SIZE) == 0
        && snapshot_module_get_bytes(m, state->chargen, C64_CHARGEN_ROM_SIZE) == 0;
    if (mem_end_module(m, mem_rom_module_name, got) < 0)
        return -1;
    state->has_roms = 1;
    return 0;
}

void mem_snapshot_apply(const mem_snapshot_state *state)
{
    mem_set_port_registers(state->port_data, state->port_dir);
    exrom_active = state->exrom ? 1 : 0;
    game_active = state->game ? 1 : 0;
    memcpy(mem_ram, state->ram, sizeof state->ram);
    mem_update_config();

    if (state->has_roms) {
        mem_traps_on traps;
        memcpy(mem_kernal_rom, state->kernal, C64_KERNAL_ROM_SIZE);
        memcpy(mem_basic_rom, state->basic, C64_BASIC_ROM_SIZE);
        memcpy(mem_chargen_rom, state->chargen, C64_CHARGEN_ROM_SIZE);
        mem_check_kernal_image();
        mem_check_basic_image();
    }
    ui_refresh_menus();
}

int mem_snapshot_read(snapshot *s)
{
    /* Large: kept off the stack. */
    std::unique_ptr<mem_snapshot_state> state(new mem_snapshot_state);
    if (mem_snapshot_get(s, state.get()) < 0)
        return -1;
    mem_snapshot_apply(state.get());
    return 0;
}
