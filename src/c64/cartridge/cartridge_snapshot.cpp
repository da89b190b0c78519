/* The cartridge's snapshot module "CARTRIDGE", version 0.0, present while a
 * cartridge is attached:
 *   dword  attached kind (0 for a CRT file), CRT hardware type, kind in effect
 *   string the attached file
 *   6      EXROM, GAME, RAM visible, ultimax, ROML bank, ROMH bank
 *   10     the kinds' own fields (Atomic Power, Retro Replay, Super
 *          Snapshot, Expert), one byte each
 *   1      freeze NMI requested;  dword cycles until the freeze map, or -1
 *   dword  ROML bytes, ROMH bytes (what an attach of the kind fills)
 *          then the ROML bytes, the ROMH bytes and the 32 KB of RAM
 * The module is read whole and checked against its kind before anything is
 * changed. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/kinds.h"
#include "c64/machine.h"
#include "c64/mem.h"
#include "core/log.h"
#include "core/snapshot.h"

// Saves the attached cartridge into a snapshot and brings it back. Writing copies the port's
// global state straight into one module. Loading takes two steps: cartridge_snapshot_get fills and
// checks a cartridge_snapshot_state without touching the machine, then cartridge_snapshot_apply
// puts that state in force and reports no failure. The writer and cartridge_snapshot_get_fields
// must handle the same fields in the same order, since only their position tells them apart. A
// snapshot without the module stands for an empty port, so applying it detaches the cartridge.
static const char cartridge_module_name[] = "CARTRIDGE";
// Loading accepts this major version alone and does not look at the minor, so a change to the
// field layout needs a new major number.
constexpr uint8_t CARTRIDGE_SNAPSHOT_MAJOR = 0;
constexpr uint8_t CARTRIDGE_SNAPSHOT_MINOR = 0;

namespace {

int cartridge_snapshot_put_dword(snapshot_module *m, int32_t value)
{
    // The cast keeps the bit pattern: -1, used for no CRT type and no pending freeze, is stored as
    // $FFFFFFFF and comes back as -1.
    return snapshot_module_put_dword(m, static_cast<uint32_t>(value));
}

int cartridge_snapshot_get_dword(snapshot_module *m, int32_t *value)
{
    uint32_t v = 0;
    int result = snapshot_module_get_dword(m, &v);
    *value = static_cast<int32_t>(v);
    return result;
}

/* Whether the fields describe a state the kind can be in. */
bool cartridge_snapshot_fits(const cartridge_snapshot_state &f)
{
    const int kind = f.kind;
    if (!cartridge_kind_known(kind))
        return false;
    // A CRT file has attached kind 0 and its hardware type repeated as the kind, so 0, 5, 5 fits.
    // Other attachments name the kind itself and have no CRT type: -5, -1, -5 fits, while -5, 5,
    // -5 does not.
    if (f.attached == CARTRIDGE_CRT) {
        bool crt_kind = kind > 0 || kind == CARTRIDGE_GENERIC_8KB || kind == CARTRIDGE_GENERIC_16KB ||
                        kind == CARTRIDGE_ULTIMAX;
        if (!crt_kind || f.crt_type != kind)
            return false;
    } else if (f.attached != kind || f.crt_type != -1) {
        return false;
    }
    for (int i = 0; i < 4; i++)
        if (f.lines[i] > 1)
            return false;
    // The ROML bank may be 0-63 whatever the kind; the ROMH bank goes that far for kind 5 and
    // stops at 15 for the rest.
    if (f.lines[4] > 63 || f.lines[5] > (kind == 5 ? 63 : 15))
        return false;
    const uint8_t *k = f.kinds;
    // Three of the Retro Replay flags keep the weight of their bit, so they are 0 or 2, 0 or 4,
    // and 0 or $40, not 0 or 1. Bytes 5, 6 and 9 are taken with whatever value they hold.
    if (k[0] > 1 || k[1] > 1 || (k[2] != 0 && k[2] != 2) || (k[3] != 0 && k[3] != 4) ||
        (k[4] != 0 && k[4] != 0x40) || k[7] > 3 || k[8] > 1)
        return false;
    if (f.freeze_nmi > 1 || f.freeze_delay < -1 || f.freeze_delay > 3)
        return false;
    // The sizes must equal what the kind itself calls for, which bounds both the buffers allocated
    // while reading and the copies made at restore.
    int roml_size = 0, romh_size = 0;
    cartridge_image_sizes(kind, &roml_size, &romh_size);
    return f.roml_size == static_cast<uint32_t>(roml_size) && f.romh_size == static_cast<uint32_t>(romh_size);
}

int cartridge_snapshot_get_fields(snapshot_module *m, cartridge_snapshot_state *f)
{
    int fail = 0;
    fail |= cartridge_snapshot_get_dword(m, &f->attached);
    fail |= cartridge_snapshot_get_dword(m, &f->crt_type);
    fail |= cartridge_snapshot_get_dword(m, &f->kind);
    char *file_name = nullptr;
    fail |= snapshot_module_get_str(m, &file_name);
    // The string is allocated by the read and owned here, so it is copied and then freed; without
    // one the name becomes empty.
    f->file_name = file_name ? file_name : "";
    free(file_name);
    fail |= snapshot_module_get_bytes(m, f->lines, sizeof f->lines);
    fail |= snapshot_module_get_bytes(m, f->kinds, sizeof f->kinds);
    fail |= snapshot_module_get_byte(m, &f->freeze_nmi);
    fail |= cartridge_snapshot_get_dword(m, &f->freeze_delay);
    fail |= snapshot_module_get_dword(m, &f->roml_size);
    fail |= snapshot_module_get_dword(m, &f->romh_size);
    // Errors of the reads above are only gathered, so this is the first test of them. It must stay
    // ahead of the resizes, because roml_size and romh_size come from the module and are unbounded
    // until the fields fit the kind.
    if (fail || !cartridge_snapshot_fits(*f))
        return -1;
    f->roml.resize(f->roml_size);
    f->romh.resize(f->romh_size);
    f->ram.resize(CARTRIDGE_RAM_SIZE);
    fail |= snapshot_module_get_bytes(m, f->roml.data(), static_cast<int>(f->roml_size));
    fail |= snapshot_module_get_bytes(m, f->romh.data(), static_cast<int>(f->romh_size));
    fail |= snapshot_module_get_bytes(m, f->ram.data(), CARTRIDGE_RAM_SIZE);
    return fail ? -1 : 0;
}

void cartridge_snapshot_restore(const cartridge_snapshot_state &f)
{
    // Attaching comes first because it detaches the previous cartridge; done later, it could undo
    // the state set below.
    cartridge_attach_restore(f.attached, f.crt_type, f.file_name.c_str());
    mem_cartridge_type = f.kind;

    // The images may be shorter than the arrays, so both are cleared whole; otherwise ROM of the
    // earlier cartridge could remain behind the new bytes.
    memset(cartridge_roml, 0, sizeof cartridge_roml);
    memset(cartridge_romh, 0, sizeof cartridge_romh);
    if (!f.roml.empty())
        memcpy(cartridge_roml, f.roml.data(), f.roml.size());
    if (!f.romh.empty())
        memcpy(cartridge_romh, f.romh.data(), f.romh.size());
    memcpy(cartridge_ram, f.ram.data(), CARTRIDGE_RAM_SIZE);

    exrom_active = f.lines[0];
    game_active = f.lines[1];
    export_ram = f.lines[2];
    ultimax = f.lines[3];
    roml_bank = f.lines[4];
    romh_bank = f.lines[5];

    const uint8_t *k = f.kinds;
    cartridge_kinds.atomic_ram_at_a000 = k[0];
    cartridge_kinds.rr_write_once_done = k[1];
    cartridge_kinds.rr_allow_bank = k[2];
    cartridge_kinds.rr_no_freeze = k[3];
    cartridge_kinds.rr_reu_map = k[4];
    cartridge_kinds.ss_mode = k[5];
    cartridge_kinds.ss4_counter = k[6];
    cartridge_kinds.ss5_ram_bank = k[7];
    cartridge_kinds.expert_nmi_latch = k[8];
    cartridge_kinds.expert_applied_mode = k[9];

    /* The Expert watches the CPU from its hooks; the tables get them (or
     * lose them) at once, not at the next reset. */
    if (f.kind == CARTRIDGE_EXPERT)
        expert_install_hooks();
    mem_install_cartridge_hooks();
    machine_refresh_video_pointers();
    cartridge_restore_freeze(f.freeze_nmi, f.freeze_delay);
}

} // namespace

int cartridge_snapshot_write_modules(struct snapshot *s)
{
    // No module is written for an empty port, and its absence is what cartridge_snapshot_get later
    // takes as no cartridge.
    if (mem_cartridge_type == CARTRIDGE_NONE)
        return 0;
    snapshot_module *m = snapshot_module_begin(s, cartridge_module_name, CARTRIDGE_SNAPSHOT_MAJOR,
                                               CARTRIDGE_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int roml_size = 0, romh_size = 0;
    cartridge_image_sizes(mem_cartridge_type, &roml_size, &romh_size);
    const uint8_t lines[6] = {
        static_cast<uint8_t>(exrom_active), static_cast<uint8_t>(game_active), static_cast<uint8_t>(export_ram),
        static_cast<uint8_t>(ultimax),      static_cast<uint8_t>(roml_bank),   static_cast<uint8_t>(romh_bank),
    };
    const cartridge_kind_fields &c = cartridge_kinds;
    const uint8_t kinds[10] = {
        static_cast<uint8_t>(c.atomic_ram_at_a000), static_cast<uint8_t>(c.rr_write_once_done),
        static_cast<uint8_t>(c.rr_allow_bank),      static_cast<uint8_t>(c.rr_no_freeze),
        static_cast<uint8_t>(c.rr_reu_map),         c.ss_mode,
        c.ss4_counter,                              static_cast<uint8_t>(c.ss5_ram_bank),
        static_cast<uint8_t>(c.expert_nmi_latch),   c.expert_applied_mode,
    };
    int fail = 0;
    fail |= cartridge_snapshot_put_dword(m, cartridge_attached_type);
    fail |= cartridge_snapshot_put_dword(m, crt_hardware_type);
    fail |= cartridge_snapshot_put_dword(m, mem_cartridge_type);
    fail |= snapshot_module_put_str(m, cartridge_get_file_name());
    fail |= snapshot_module_put_bytes(m, lines, sizeof lines);
    fail |= snapshot_module_put_bytes(m, kinds, sizeof kinds);
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(cartridge_freeze_nmi_requested()));
    fail |= cartridge_snapshot_put_dword(m, cartridge_freeze_alarm_delay());
    fail |= snapshot_module_put_dword(m, static_cast<uint32_t>(roml_size));
    fail |= snapshot_module_put_dword(m, static_cast<uint32_t>(romh_size));
    fail |= snapshot_module_put_bytes(m, cartridge_roml, roml_size);
    fail |= snapshot_module_put_bytes(m, cartridge_romh, romh_size);
    fail |= snapshot_module_put_bytes(m, cartridge_ram, CARTRIDGE_RAM_SIZE);
    // The module is ended first in this condition, so that it is closed even when an earlier write
    // failed.
    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

int cartridge_snapshot_get(struct snapshot *s, cartridge_snapshot_state *state)
{
    // Cleared before the first return, so that 0 with present false means no cartridge and a
    // failed load does not keep the flag from an earlier use.
    state->present = false;
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, cartridge_module_name, &major, &minor);
    if (!m)
        return 0; /* the machine had no cartridge then */
    const log_channel log = cartridge_log_channel();
    if (major != CARTRIDGE_SNAPSHOT_MAJOR) {
        log_err(log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, CARTRIDGE_SNAPSHOT_MAJOR,
                CARTRIDGE_SNAPSHOT_MINOR);
        snapshot_module_end(m);
        return -1;
    }
    int result = cartridge_snapshot_get_fields(m, state);
    snapshot_module_end(m);
    if (result < 0) {
        log_err(log, "Snapshot module %s does not fit a cartridge; the cartridge is left as it was.",
                cartridge_module_name);
        return -1;
    }
    state->present = true;
    return 0;
}

void cartridge_snapshot_apply(const cartridge_snapshot_state *state)
{
    // A state marked present must come from a successful cartridge_snapshot_get: the restore
    // copies the full 32 KB out of its RAM vector without looking at the length.
    if (state->present)
        cartridge_snapshot_restore(*state);
    else
        cartridge_detach_image();
}

int cartridge_snapshot_read_modules(struct snapshot *s)
{
    cartridge_snapshot_state state;
    if (cartridge_snapshot_get(s, &state) < 0)
        return -1;
    cartridge_snapshot_apply(&state);
    return 0;
}
