/* The RAM expansion unit: see reu.h. */
#include "c64/reu.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "core/snapshot.h"

// Emulates the RAM expansion unit: its registers, its transfers between C64 memory and its own
// RAM, the image file behind that RAM, and its part of a snapshot. A write to the command register
// leads through reu_store and reu_dma to reu_transfer, at once or after a later trigger, and the
// transfer advances the CPU clock itself. The settings switch the unit through reu_activate and
// reu_deactivate, which load and write back the image. A snapshot is first read into a separate
// state by reu_snapshot_get and only then applied. An empty reu_ram means that no unit is running,
// whatever reu_enabled says.
int reu_enabled;
static int reu_size_kb = 512;
static char *reu_filename;

/* The RAM, present while the unit is on. */
static std::vector<uint8_t> reu_ram;
/* The image file the RAM was read from or created as; only this file, at
 * the size of the RAM, is written back. */
static char *reu_image_name;

// Sixteen entries, so that any register number masked with $0F is a valid index; those above
// REU_CONTROL read as $FF.
static uint8_t reu_regs[16];
// The low bytes as last written. A transfer moves the registers on but leaves these alone, and a
// write to the matching high byte copies them back into the registers.
static uint8_t reu_shadow_c64_lo, reu_shadow_reu_lo, reu_shadow_len_lo;
// Set when a command asks for a delayed start and cleared when the transfer begins or the unit is
// reset.
static int reu_ff00_pending;
/* A transfer is running: its own register accesses start no other. */
static bool reu_in_transfer;

static log_channel reu_log = LOG_NONE;
static bool reu_log_opened;
/* The log has said that the cartridge attached keeps the unit silent. */
static bool reu_silence_told;

enum {
    REU_STATUS = 0,
    REU_COMMAND = 1,
    REU_C64_LO = 2,
    REU_C64_HI = 3,
    REU_ADDR_LO = 4,
    REU_ADDR_HI = 5,
    REU_ADDR_BANK = 6,
    REU_LEN_LO = 7,
    REU_LEN_HI = 8,
    REU_IRQ_MASK = 9,
    REU_CONTROL = 10
};

enum {
    REU_STATUS_IRQ = 0x80,
    REU_STATUS_END = 0x40,
    REU_STATUS_FAULT = 0x20,
    REU_STATUS_BIG = 0x10
};

// All are powers of two and multiples of 64K, which the address and bank masks in reu_transfer
// depend on.
static const int reu_sizes[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384};

/* The unit's size in bytes. */
static uint32_t reu_size(void) { return static_cast<uint32_t>(reu_size_kb) * 1024; }

static bool reu_size_valid(long kb)
{
    for (int s : reu_sizes)
        if (s == kb)
            return true;
    return false;
}

/* Opened at the machine's set-up, after the log file: messages of the
 * settings from the command line before it are lost. */
void reu_open_log(void)
{
    if (!reu_log_opened) {
        reu_log = log_channel_open("REU");
        reu_log_opened = true;
    }
}

static log_channel reu_channel(void) { return reu_log; }

/* ------------------------------------------------------------------------ */
/* Registers */

void reu_reset(void)
{
    // The reset is also the moment at which a warning held back before the log was open can be
    // given.
    reu_check_cartridge();
    memset(reu_regs, 0, sizeof reu_regs);
    reu_shadow_c64_lo = reu_shadow_reu_lo = reu_shadow_len_lo = 0;
    reu_ff00_pending = 0;
    // The size bit is the one status bit that reading does not clear, so it is set here for units
    // of 256K and more.
    reu_regs[REU_STATUS] = reu_size_kb >= 256 ? REU_STATUS_END | REU_STATUS_BIG : REU_STATUS_END;
    reu_regs[REU_COMMAND] = 0x4a;
}

int reu_read(uint16_t reg)
{
    reg &= 0x0f;
    switch (reg) {
    case REU_STATUS: {
        // The value is taken before the flags are cleared, as the reader must see them once.
        // Reading also withdraws the interrupt request, so this is how a program acknowledges it.
        int value = reu_regs[REU_STATUS];
        reu_regs[REU_STATUS] &= static_cast<uint8_t>(~(REU_STATUS_IRQ | REU_STATUS_END | REU_STATUS_FAULT));
        interrupt_set_irq(&maincpu_interrupt_state, REU_IRQ_SOURCE, 0, maincpu_clock);
        return value;
    }
    // Bits that the program cannot read back come out as 1: bank 2 reads as $FA. The stored
    // register keeps all the bits written.
    case REU_ADDR_BANK:
        return reu_regs[reg] | 0xf8;
    case REU_IRQ_MASK:
        return reu_regs[reg] | 0x1f;
    case REU_CONTROL:
        return reu_regs[reg] | 0x3f;
    default:
        return reg > REU_CONTROL ? 0xff : reu_regs[reg];
    }
}

void reu_store(uint16_t reg, uint8_t value)
{
    reg &= 0x0f;
    switch (reg) {
    case REU_STATUS:
        return;
    case REU_C64_LO:
        reu_shadow_c64_lo = value;
        break;
    case REU_C64_HI:
        // Writing a high byte also reloads the low byte last written. If a transfer from $1000 has
        // moved the address on to $1020, writing $10 to the high byte gives $1000 again, not
        // $1020.
        reu_regs[REU_C64_LO] = reu_shadow_c64_lo;
        break;
    case REU_ADDR_LO:
        reu_shadow_reu_lo = value;
        break;
    case REU_ADDR_HI:
        reu_regs[REU_ADDR_LO] = reu_shadow_reu_lo;
        break;
    case REU_LEN_LO:
        reu_shadow_len_lo = value;
        break;
    case REU_LEN_HI:
        reu_regs[REU_LEN_LO] = reu_shadow_len_lo;
        break;
    default:
        break;
    }
    // The value must be in place before the transfer starts, because reu_transfer takes the
    // command from reu_regs.
    reu_regs[reg] = value;
    // Bit 7 asks for a transfer. Bit 4 set starts it at once; clear, it passes 0 and reu_dma only
    // notes the request.
    if (reg == REU_COMMAND && (value & 0x80))
        reu_dma(value & 0x10);
}

/* ------------------------------------------------------------------------ */
/* Transfers */

static void reu_raise_irq(void)
{
    reu_regs[REU_STATUS] |= REU_STATUS_IRQ;
    interrupt_set_irq(&maincpu_interrupt_state, REU_IRQ_SOURCE, 1, maincpu_clock);
}

/* One cycle of the transfer: the clock moves on and the video chip catches
 * up with it. */
static inline void reu_cycle(void)
{
    maincpu_clock++;
    machine_catch_up(0);
}

/* The C64 side goes through the memory map as the CPU's accesses do (the
 * current tables, the chips' side effects included). */
static inline uint8_t reu_c64_read(uint16_t address)
{
    // The high byte of the address selects the handler for its page, so an access to $DF00 uses
    // entry $DF.
    return static_cast<uint8_t>(mem_current_read_table[address >> 8](address));
}

static inline void reu_c64_store(uint16_t address, uint8_t value) { mem_current_store_table[address >> 8](address, value); }

static void reu_transfer(void)
{
    reu_ff00_pending = 0;
    reu_in_transfer = true;

    // Addresses, length, steps and command are copied to locals, so a transfer that stores into
    // the unit's own registers does not change its own course.
    uint16_t c64 = static_cast<uint16_t>(reu_regs[REU_C64_LO] | reu_regs[REU_C64_HI] << 8);
    const uint32_t size = reu_size();
    // A 512K unit has eight banks and the mask 7, so bank 9 means bank 1.
    const uint32_t bank_mask = size / 65536 - 1;
    uint32_t addr = reu_regs[REU_ADDR_LO] | reu_regs[REU_ADDR_HI] << 8 | (reu_regs[REU_ADDR_BANK] & bank_mask) << 16;
    uint32_t length = static_cast<uint32_t>(reu_regs[REU_LEN_LO] | reu_regs[REU_LEN_HI] << 8);
    // The 16-bit length cannot express 64K, so 0 stands for it.
    if (length == 0)
        length = 65536;
    // Control bit 7 holds the C64 address still and bit 6 the unit's, for filling memory from one
    // byte or feeding one I/O register.
    const uint16_t c64_step = (reu_regs[REU_CONTROL] & 0x80) ? 0 : 1;
    const uint32_t reu_step = (reu_regs[REU_CONTROL] & 0x40) ? 0 : 1;
    // Applied at each access, so an address past the end of the RAM wraps to its start while addr
    // itself counts on.
    const uint32_t mask = size - 1;
    // Valid only while reu_ram keeps its size; nothing reached from the loops below may switch the
    // unit off or resize it.
    uint8_t *ram = reu_ram.data();
    const uint8_t command = reu_regs[REU_COMMAND];
    // The length left in the registers after a complete run is 1, not 0. Only a failed verify
    // changes it.
    uint32_t remaining = 1;

    switch (command & 3) {
    case 0: /* C64 to REU */
        for (uint32_t i = 0; i < length; i++) {
            reu_cycle();
            ram[addr & mask] = reu_c64_read(c64);
            c64 = static_cast<uint16_t>(c64 + c64_step);
            addr += reu_step;
        }
        break;
    case 1: /* REU to C64 */
        for (uint32_t i = 0; i < length; i++) {
            maincpu_clock++;
            // The store is made after the clock has moved but before the video chip catches up,
            // unlike the reads above, which follow the catch-up.
            reu_c64_store(c64, ram[addr & mask]);
            machine_catch_up(0);
            c64 = static_cast<uint16_t>(c64 + c64_step);
            addr += reu_step;
        }
        break;
    case 2: /* swap */
        for (uint32_t i = 0; i < length; i++) {
            // Saved before the next store overwrites it. A swap takes two cycles per byte, one for
            // each direction.
            const uint8_t from_reu = ram[addr & mask];
            reu_cycle();
            ram[addr & mask] = reu_c64_read(c64);
            reu_c64_store(c64, from_reu);
            reu_cycle();
            c64 = static_cast<uint16_t>(c64 + c64_step);
            addr += reu_step;
        }
        break;
    default: { /* verify */
        // A verify has to clear both results first, as its outcome is told by which of them it
        // sets: END for equal blocks, FAULT for a difference.
        reu_regs[REU_STATUS] &= static_cast<uint8_t>(~(REU_STATUS_END | REU_STATUS_FAULT));
        bool equal = true;
        for (uint32_t i = 0; i < length; i++) {
            reu_cycle();
            const uint8_t value = reu_c64_read(c64);
            const uint8_t stored = ram[addr & mask];
            // The addresses step before the comparison, so after a mismatch they point behind the
            // differing byte.
            c64 = static_cast<uint16_t>(c64 + c64_step);
            addr += reu_step;
            if (value != stored) {
                reu_regs[REU_STATUS] |= REU_STATUS_FAULT;
                // The mismatch interrupt needs the master enable (bit 7) and the fault enable (bit
                // 5) together.
                if ((reu_regs[REU_IRQ_MASK] & 0xa0) == 0xa0)
                    reu_raise_irq();
                // With length 16 and a difference at the fourth byte (i = 3), 12 bytes are left to
                // compare.
                remaining = length - (i + 1);
                equal = false;
                break;
            }
        }
        if (equal)
            reu_regs[REU_STATUS] |= REU_STATUS_END;
        break;
    }
    }
    // A verify has set its own result above; the other three commands run through and end here.
    if ((command & 3) != 3)
        reu_regs[REU_STATUS] |= REU_STATUS_END;

    // Command bit 5 keeps the registers as programmed, so the same transfer can be started again.
    // Otherwise they show where it stopped, except an address that was held still.
    if (!(command & 0x20)) {
        if (c64_step) {
            reu_regs[REU_C64_LO] = static_cast<uint8_t>(c64 & 0xff);
            reu_regs[REU_C64_HI] = static_cast<uint8_t>(c64 >> 8);
        }
        if (reu_step) {
            reu_regs[REU_ADDR_LO] = static_cast<uint8_t>(addr & 0xff);
            reu_regs[REU_ADDR_HI] = static_cast<uint8_t>((addr >> 8) & 0xff);
            // The bank is stored unmasked: a 512K transfer that ends at the top leaves bank 8,
            // which the bank mask turns into 0 for the next one.
            reu_regs[REU_ADDR_BANK] = static_cast<uint8_t>((addr >> 16) & 0xff);
        }
        reu_regs[REU_LEN_LO] = static_cast<uint8_t>(remaining & 0xff);
        reu_regs[REU_LEN_HI] = static_cast<uint8_t>((remaining >> 8) & 0xff);
    }

    // Clears the execute bit, so the command register no longer shows a request.
    reu_regs[REU_COMMAND] &= 0x7f;
    if ((reu_regs[REU_IRQ_MASK] & 0xc0) == 0xc0)
        reu_raise_irq();
    reu_in_transfer = false;
}

void reu_dma(int trigger)
{
    // Transfers need RAM to work on, and one that writes to the command register must not start a
    // second inside itself.
    if (!reu_enabled || reu_ram.empty() || reu_in_transfer)
        return;
    // 0 arms the delayed start, a positive trigger runs at once, and a negative one runs only if a
    // command has armed it before. The negative call can therefore be made at every trigger event.
    if (trigger == 0)
        reu_ff00_pending = 1;
    else if (trigger > 0 || reu_ff00_pending)
        reu_transfer();
}

/* ------------------------------------------------------------------------ */
/* Switching on and off */

static bool reu_file_exists(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

// Gives the unit zeroed RAM, fills it from the image file or creates that file, and resets the
// registers. It does not set reu_enabled; the callers do that, and clear it if this fails.
int reu_activate(void)
{
    const uint32_t size = reu_size();
    if (size == 0)
        return 0;
    reu_ram.assign(size, 0);
    log_info(reu_channel(), "%dKB unit installed.", reu_size_kb);

    if (reu_filename && *reu_filename) {
        if (load_file(reu_filename, reu_ram.data(), static_cast<int>(size), 0) == 0) {
            log_info(reu_channel(), "Reading REU image %s.", reu_filename);
            // Remembering the name is what allows reu_deactivate to write the file. It happens
            // only after a successful load or creation, so a file that did not fit is not
            // overwritten.
            misc_replace_string(&reu_image_name, reu_filename);
        } else {
            log_warn(reu_channel(), "Reading REU image %s failed.", reu_filename);
            // A failed load may have filled part of the RAM already.
            std::fill(reu_ram.begin(), reu_ram.end(), 0);
            if (reu_file_exists(reu_filename)) {
                /* Not an image of this size: it stays as it is, and the unit
                 * runs without a file. */
                log_warn(reu_channel(), "REU image %s is no %dKB image; it is left alone.", reu_filename, reu_size_kb);
            } else if (save_file(reu_filename, reu_ram.data(), static_cast<int>(size)) == 0) {
                log_info(reu_channel(), "Creating REU image %s.", reu_filename);
                misc_replace_string(&reu_image_name, reu_filename);
            } else {
                log_err(reu_channel(), "Creating REU image %s failed.", reu_filename);
                // Emptying the RAM marks the unit as not running, in line with the failure
                // returned.
                reu_ram.clear();
                reu_ram.shrink_to_fit();
                return -1;
            }
        }
    }
    reu_reset();
    return 0;
}

int reu_deactivate(void)
{
    // Makes a second call harmless, and spares the callers a check whether the unit runs.
    if (reu_ram.empty())
        return 0;
    if (reu_image_name) {
        if (save_file(reu_image_name, reu_ram.data(), static_cast<int>(reu_ram.size())) < 0) {
            log_err(reu_channel(), "Writing REU image %s failed.", reu_image_name);
            // The RAM and the file name are kept, so the contents are not lost and writing can be
            // tried again. The settings give up their change when they see this.
            return -1;
        }
        log_info(reu_channel(), "Writing REU image %s.", reu_image_name);
        // Forgotten once written, so that a later activation without a usable file does not write
        // into the old image.
        free(reu_image_name);
        reu_image_name = nullptr;
    }
    reu_ram.clear();
    reu_ram.shrink_to_fit();
    // A request still pending would otherwise hold the CPU's interrupt line with no unit left to
    // acknowledge it.
    interrupt_set_irq(&maincpu_interrupt_state, REU_IRQ_SOURCE, 0, maincpu_clock);
    return 0;
}

void reu_shutdown(void) { reu_deactivate(); }

/* ------------------------------------------------------------------------ */
/* Settings and options */

/* The cartridges that leave I/O 2 to the unit, or no cartridge. */
static bool reu_cartridge_allows(int kind)
{
    return kind == CARTRIDGE_NONE || kind == CARTRIDGE_RETRO_REPLAY || kind == CARTRIDGE_SUPER_SNAPSHOT_V5 ||
           kind == CARTRIDGE_EXPERT;
}

/* Switched on, but a cartridge in the port answers I/O 2 instead. */
static bool reu_silenced(void) { return reu_enabled && !reu_ram.empty() && !reu_cartridge_allows(mem_cartridge_type); }

void reu_check_cartridge(void)
{
    if (!reu_silenced()) {
        // Once the unit can answer again the warning is rearmed, so the next cartridge that
        // silences it is reported too.
        reu_silence_told = false;
        return;
    }
    /* Before the log is open (settings at start-up) the machine's first
     * reset says it. */
    if (reu_silence_told || !reu_log_opened)
        return;
    log_warn(reu_channel(), "The cartridge attached leaves no room for the unit: it does not answer until the "
                            "cartridge is detached.");
    reu_silence_told = true;
}

static int reu_set_enabled(int value)
{
    if (!value) {
        // If the image cannot be written, the unit stays on with its RAM rather than losing the
        // contents.
        if (reu_deactivate() < 0)
            return -1;
        reu_enabled = 0;
        return 0;
    }
    if (!reu_cartridge_allows(mem_cartridge_type))
        return -1;
    // Enabling a unit that already runs keeps its RAM and registers; activating it again would
    // clear them or reload the image.
    if (!reu_enabled || reu_ram.empty()) {
        if (reu_activate() < 0)
            return -1;
    }
    reu_enabled = 1;
    return 0;
}

static int reu_set_size(long kb)
{
    if (kb == reu_size_kb)
        return 0;
    if (!reu_size_valid(kb)) {
        log_err(reu_channel(), "Unknown REU size %ld.", kb);
        return -1;
    }
    // The old image has to be written before reu_size_kb changes; if that fails, the old size
    // stays in force.
    if (reu_enabled && reu_deactivate() < 0)
        return -1;
    reu_size_kb = static_cast<int>(kb);
    // The new size remains set even if the unit cannot be started with it; only the unit is
    // switched off.
    if (reu_enabled && reu_activate() < 0) {
        reu_enabled = 0;
        return -1;
    }
    return 0;
}

static int reu_enabled_resource(registry_value value, intptr_t) { return reu_set_enabled(registry_as_int(value)); }

static int reu_size_resource(registry_value value, intptr_t) { return reu_set_size(registry_as_int(value)); }

static int reu_filename_resource(registry_value value, intptr_t)
{
    const char *text = registry_as_str(value);
    if (!text)
        text = "";
    // Setting the same name again must not write the image and reload it under a running program.
    if (reu_filename && strcmp(reu_filename, text) == 0)
        return 0;
    if (!reu_enabled) {
        misc_replace_string(&reu_filename, text);
        return 0;
    }
    /* The old image is written back first; when that fails the name and the
     * unit stay as they are. */
    if (reu_deactivate() < 0)
        return -1;
    misc_replace_string(&reu_filename, text);
    if (reu_activate() < 0) {
        reu_enabled = 0;
        return -1;
    }
    return 0;
}

static const resource reu_resources[] = {
    {"REU", RES_INTEGER, registry_int(0), &reu_enabled, reu_enabled_resource, 0},
    {"REUsize", RES_INTEGER, registry_int(512), &reu_size_kb, reu_size_resource, 0},
    {"REUfilename", RES_STRING, registry_str(""), &reu_filename, reu_filename_resource, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int reu_add_resources(void) { return registry_add_table(reu_resources); }

static const cmdline_entry reu_options[] = {
    {"-reu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "REU", registry_int(1), nullptr, "Enable the RAM expansion unit"},
    {"+reu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "REU", registry_int(0), nullptr, "Disable the RAM expansion unit"},
    {"-reuimage", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "REUfilename", 0, "<name>", "Specify name of REU image"},
    {"-reusize", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "REUsize", 0, "<size in KB>", "Size of the RAM expansion unit"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int reu_add_options(void) { return cmdline_add_table(reu_options); }

/* ------------------------------------------------------------------------ */
/* Snapshot */

static const char reu_module_name[] = "REU1764";
constexpr uint8_t REU_SNAPSHOT_MAJOR = 0;
constexpr uint8_t REU_SNAPSHOT_MINOR = 0;

int reu_snapshot_write_module(struct snapshot *s)
{
    /* A unit that a cartridge keeps silent is not part of the machine. */
    if (!reu_enabled || reu_ram.empty() || reu_silenced())
        return 0;
    // The order written here (size, sixteen registers, RAM) is the order in which reu_snapshot_get
    // reads. The low-byte shadows are not stored.
    snapshot_module *m = snapshot_module_begin(s, reu_module_name, REU_SNAPSHOT_MAJOR, REU_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = 0;
    fail |= snapshot_module_put_dword(m, static_cast<uint32_t>(reu_size_kb));
    fail |= snapshot_module_put_bytes(m, reu_regs, sizeof reu_regs);
    fail |= snapshot_module_put_bytes(m, reu_ram.data(), static_cast<int>(reu_ram.size()));
    // The module is ended first in this test, so it is closed even when one of the writes failed.
    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

// Reads and checks the record into state without touching the running unit, so a bad snapshot
// leaves the unit as it was. The cartridge is a parameter because the one that counts need not be
// the one attached now. A snapshot without the module is no error: present stays false.
int reu_snapshot_get(struct snapshot *s, int cartridge_kind, reu_snapshot_state *state)
{
    state->present = false;
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, reu_module_name, &major, &minor);
    if (!m)
        return 0;
    if (major != REU_SNAPSHOT_MAJOR) {
        log_err(reu_channel(), "Major version %d not valid; should be %d.", major, REU_SNAPSHOT_MAJOR);
        snapshot_module_end(m);
        return -1;
    }

    uint32_t kb = 0;
    int result = -1;
    if (snapshot_module_get_dword(m, &kb) < 0) {
        log_err(reu_channel(), "Snapshot module %s is truncated.", reu_module_name);
    } else if (kb > 16384) {
        log_err(reu_channel(), "Size %ld in snapshot not supported.", static_cast<long>(kb));
    } else if (!reu_size_valid(kb)) {
        log_err(reu_channel(), "Unknown REU size %ld.", static_cast<long>(kb));
    } else if (!reu_cartridge_allows(cartridge_kind)) {
        log_err(reu_channel(), "The cartridge leaves no room for the REU of the snapshot.");
    } else {
        state->ram.resize(static_cast<size_t>(kb) * 1024);
        if (snapshot_module_get_bytes(m, state->regs, sizeof state->regs) < 0 ||
            snapshot_module_get_bytes(m, state->ram.data(), static_cast<int>(state->ram.size())) < 0)
            log_err(reu_channel(), "Snapshot module %s is truncated.", reu_module_name);
        else
            result = 0;
    }
    snapshot_module_end(m);
    if (result < 0) {
        // Gives back what may be up to 16 MB instead of leaving a half-read block in the state.
        state->ram = std::vector<uint8_t>();
        return -1;
    }
    state->present = true;
    state->size_kb = kb;
    return 0;
}

int reu_snapshot_apply(reu_snapshot_state *state)
{
    // A snapshot taken without the unit switches it off, which writes back its image first and can
    // fail.
    if (!state->present)
        return reu_set_enabled(0);
    // The size comes first, so that a unit switched on here starts with the right one. Both steps
    // may reset the registers and load the image, so the snapshot's contents can be put in only
    // afterwards.
    if (reu_set_size(state->size_kb) < 0 || reu_set_enabled(1) < 0)
        return -1;
    const uint8_t *regs = state->regs;
    memcpy(reu_regs, regs, sizeof reu_regs);
    // The shadows are not in the record, so they start from the low registers. A start still
    // waiting for its trigger is not carried over either.
    reu_shadow_c64_lo = regs[REU_C64_LO];
    reu_shadow_reu_lo = regs[REU_ADDR_LO];
    reu_shadow_len_lo = regs[REU_LEN_LO];
    reu_ff00_pending = 0;
    /* The record holds exactly the unit's size. */
    reu_ram = std::move(state->ram);
    // The interrupt line is set again from the saved status bit, so a request pending at the time
    // of the snapshot is still pending.
    interrupt_reload_irq(&maincpu_interrupt_state, REU_IRQ_SOURCE, regs[REU_STATUS] & REU_STATUS_IRQ);
    return 0;
}

/* On its own, beside the cartridge attached now. */
int reu_snapshot_read_module(struct snapshot *s)
{
    reu_snapshot_state state;
    if (reu_snapshot_get(s, mem_cartridge_type, &state) < 0)
        return -1;
    return reu_snapshot_apply(&state);
}
