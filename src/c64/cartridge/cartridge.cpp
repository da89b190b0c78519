/* The cartridge core: see cartridge.h. */
#include "c64/cartridge/cartridge.h"

#include <cstdlib>
#include <cstring>

#include "c64/cartridge/crt.h"
#include "c64/cartridge/kinds.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/reu.h"
#include "c64/tpi.h"
#include "core/alarm.h"
#include "core/interrupt.h"

// Holds the attached cartridge's images, export lines and bank numbers, and switches on
// mem_cartridge_type at each access to reach the code of that kind. An attach goes through
// cartridge_setup_config, which places the image and then applies the kind's start state;
// cartridge_init_config applies the reset state without placing an image again. Many paths end in
// cartridge_set_mode, which turns one byte into lines, banks and the RAM flag and then updates the
// memory map. The freeze button raises the NMI first and leaves the freeze map to an alarm, so
// cartridge_init_alarm must have run before a press has an effect.
int mem_cartridge_type = CARTRIDGE_NONE;
int exrom_active;
int game_active;
int roml_bank;
int romh_bank;
int export_ram;
int ultimax;
uint8_t cartridge_roml[CARTRIDGE_ROML_SIZE];
uint8_t cartridge_romh[CARTRIDGE_ROMH_SIZE];
uint8_t cartridge_ram[CARTRIDGE_RAM_SIZE];

// The values are positional: they follow the order of the fields in cartridge_kind_fields, so a
// field added or moved there needs the same change here.
cartridge_kind_fields cartridge_kinds = {0, 0, 0, 0, 0, 9, 0xff, 0, 0, 255};

/* ------------------------------------------------------------------------ */
/* Shared helpers */

int cartridge_random_byte(void) { return rand() & 0xff; }

// Bits above the low 13 of the address are dropped, so $8123 and $A123 name the same byte of a
// bank.
int cartridge_ram_byte(int bank, uint16_t address)
{
    // The mask works because the RAM size is a power of two; it makes bank numbers wrap instead of
    // running past the array. Bank 3 at $9F00 gives $6000 + $1F00 = $7F00, and bank 4 lands on
    // bank 0 again.
    return cartridge_ram[(bank * CARTRIDGE_BANK_SIZE + (address & 0x1fff)) & (CARTRIDGE_RAM_SIZE - 1)];
}

int cartridge_roml_byte(int bank, uint16_t address)
{
    // Bank 5 at $8123 gives $A000 + $0123 = $A123. The image has 64 banks, so bank 64 wraps to
    // bank 0.
    return cartridge_roml[(bank * CARTRIDGE_BANK_SIZE + (address & 0x1fff)) & (CARTRIDGE_ROML_SIZE - 1)];
}

void cartridge_raise_freeze(void)
{
    // The request stays up until cartridge_release_freeze takes it back, for example through a
    // mode byte with bit 6 set.
    set_nmi(&maincpu_interrupt_state, CARTRIDGE_FREEZE_SOURCE, 1, maincpu_clock);
}

// The low four address bits choose the REU register, so the registers repeat every 16 bytes: $DF12
// reads register 2. With the REU disabled the read still has to give a byte, and gets a random
// one.
int cartridge_reu_read(uint16_t address) { return reu_enabled ? reu_read(address & 0x0f) : cartridge_random_byte(); }

void cartridge_reu_store(uint16_t address, uint8_t value)
{
    // With the REU disabled the store is dropped.
    if (reu_enabled)
        reu_store(address & 0x0f, value);
}

/* ------------------------------------------------------------------------ */
/* The mode byte */

void cartridge_set_mode(int mode)
{
    // Worked through for $23: bit 0 makes GAME active, bit 1 releases EXROM, bits 3-4 give bank 0
    // and bit 5 shows the RAM. GAME active with EXROM released then makes ultimax 1.
    game_active = mode & 1;
    // The bit is inverted: set means released. Mode 0 therefore has EXROM active and GAME not, the
    // 8 KB configuration.
    exrom_active = (mode & 2) ? 0 : 1;
    // Two bits reach banks 0 to 3 only, and both ROM halves get the same number. A kind with more
    // banks cannot select the rest through this byte.
    roml_bank = romh_bank = (mode >> 3) & 3;
    export_ram = (mode >> 5) & 1;
    // This takes no arguments, so the lines, banks and RAM flag must already hold their new values
    // here.
    mem_update_config();
    if (mode & 0x40)
        cartridge_release_freeze();
    // Set after the memory map update and before the video pointers are refreshed, because the
    // VIC-II's view of ROMH depends on this flag.
    ultimax = game_active && !exrom_active;
    machine_refresh_video_pointers();
}

void cartridge_release_freeze(void)
{
    // A mode byte may carry bit 6 when no freeze is under way; the NMI source is touched only if
    // it really has a request.
    if (maincpu_interrupt_state.requests[CARTRIDGE_FREEZE_SOURCE] & INTERRUPT_REQUEST_NMI)
        set_nmi(&maincpu_interrupt_state, CARTRIDGE_FREEZE_SOURCE, 0, maincpu_clock);
}

/* ------------------------------------------------------------------------ */
/* Dispatch */

int cartridge_io1_read(uint16_t address)
{
    switch (mem_cartridge_type) {
    case CARTRIDGE_EXPERT:
        return expert_io1_read(address);
    case CARTRIDGE_RETRO_REPLAY:
        return retroreplay_io1_read(address);
    case CARTRIDGE_SUPER_SNAPSHOT:
        return supersnapshot4_io1_read(address);
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        return supersnapshot5_io1_read(address);
    default: {
        // The handler returns an int so that a negative value can mean that the kind has nothing
        // to read here, apart from the bytes 0 to 255. The Action Replay and the Atomic Power come
        // this way too, as their control register has no read handler in this switch.
        int value = romcart_io1_read(mem_cartridge_type, address);
        return value >= 0 ? value : cartridge_random_byte();
    }
    }
}

void cartridge_io1_store(uint16_t address, uint8_t value)
{
    switch (mem_cartridge_type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
        // The kind is passed on because one handler serves both, and only the Atomic Power treats
        // the value $22 specially.
        actionreplay_io1_store(mem_cartridge_type, address, value);
        break;
    case CARTRIDGE_EXPERT:
        expert_io1_store(address, value);
        break;
    case CARTRIDGE_RETRO_REPLAY:
        retroreplay_io1_store(address, value);
        break;
    case CARTRIDGE_SUPER_SNAPSHOT:
        supersnapshot4_io1_store(address, value);
        break;
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        supersnapshot5_io1_store(address, value);
        break;
    default:
        romcart_io1_store(mem_cartridge_type, address, value);
        break;
    }
}

int cartridge_io2_read(uint16_t address)
{
    switch (mem_cartridge_type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
        return actionreplay_io2_read(address);
    case CARTRIDGE_EXPERT:
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        // These kinds have no registers of their own in I/O 2, so the area is left to the REU.
        return cartridge_reu_read(address);
    case CARTRIDGE_RETRO_REPLAY:
        return retroreplay_io2_read(address);
    case CARTRIDGE_SUPER_SNAPSHOT:
        return supersnapshot4_io2_read(address);
    case CARTRIDGE_IEEE488:
        // Three address bits choose the register, so the eight registers repeat through the page:
        // $DF0B reads register 3. The store below masks the same way.
        return tpi_read(address & 7);
    default: {
        int value = romcart_io2_read(mem_cartridge_type, address);
        return value >= 0 ? value : cartridge_random_byte();
    }
    }
}

void cartridge_io2_store(uint16_t address, uint8_t value)
{
    switch (mem_cartridge_type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
        actionreplay_io2_store(address, value);
        break;
    case CARTRIDGE_EXPERT:
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        cartridge_reu_store(address, value);
        break;
    case CARTRIDGE_RETRO_REPLAY:
        retroreplay_io2_store(address, value);
        break;
    case CARTRIDGE_SUPER_SNAPSHOT:
        supersnapshot4_io2_store(address, value);
        break;
    case CARTRIDGE_IEEE488:
        tpi_store(address & 7, value);
        break;
    default:
        romcart_io2_store(mem_cartridge_type, address, value);
        break;
    }
}

int cartridge_roml_read(uint16_t address)
{
    switch (mem_cartridge_type) {
    // Reading this kind has a side effect, so an extra read can change what $A000-$BFFF shows.
    // $8ABC gives 8 & 1 = 0 and $9ABC gives 9 & 1 = 1, which fits the two ROMH banks placed for
    // it.
    case 18:
        /* The read's address selects the ROMH bank for $A000-$BFFF. */
        romh_bank = (address >> 12) & 1;
        return cartridge_roml_byte(roml_bank, address);
    case CARTRIDGE_RETRO_REPLAY:
        return retroreplay_roml_read(address);
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        return supersnapshot5_roml_read(address);
    default:
        // This path reaches the first 8 KB of the RAM only; roml_bank does not move it.
        if (export_ram)
            return cartridge_ram[address & 0x1fff];
        return cartridge_roml_byte(roml_bank, address);
    }
}

void cartridge_roml_store(uint16_t address, uint8_t value)
{
    switch (mem_cartridge_type) {
    case CARTRIDGE_RETRO_REPLAY:
        retroreplay_roml_store(address, value);
        break;
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        supersnapshot5_roml_store(address, value);
        break;
    default:
        // While the RAM is hidden a store changes nothing, as the ROM image must not be written.
        if (export_ram)
            cartridge_ram[address & 0x1fff] = value;
        break;
    }
}

int cartridge_romh_read(uint16_t address)
{
    switch (mem_cartridge_type) {
    case 5:
        /* This kind keeps all its banks in the ROML image. */
        return cartridge_roml_byte(romh_bank, address);
    case CARTRIDGE_EXPERT:
        return expert_romh_read(address);
    case CARTRIDGE_ATOMIC_POWER:
        return atomicpower_romh_read(address);
    default:
        // The ROMH image has 16 banks against ROML's 64, so the bank is cut to four bits to stay
        // inside the array: bank 17 reads bank 1.
        return cartridge_romh[((romh_bank & 15) * CARTRIDGE_BANK_SIZE) + (address & 0x1fff)];
    }
}

int cartridge_ultimax_read(uint16_t address)
{
    if (mem_cartridge_type == CARTRIDGE_ATOMIC_POWER)
        return atomicpower_ultimax_read(address);
    // Kinds without memory in these areas of the ultimax map read this fixed value. The Atomic
    // Power gives the same value while its RAM is not switched in at $A000.
    return 0x55;
}

void cartridge_ultimax_store(uint16_t address, uint8_t value)
{
    if (mem_cartridge_type == CARTRIDGE_ATOMIC_POWER)
        atomicpower_ultimax_store(address, value);
}

void cartridge_access_hook(uint16_t address)
{
    if (mem_cartridge_type == CARTRIDGE_EXPERT)
        expert_access_hook(address);
}

/* ------------------------------------------------------------------------ */
/* Attach, reset and detach states */

/* Unit n of an image is its n-th 16 KB: the first half goes to ROML bank n,
 * the second to ROMH bank n. */
static void cartridge_place_interleaved(const uint8_t *image, int units)
{
    // For n = 2, ROML bank 2 at $4000 comes from image offset $8000 and ROMH bank 2 at $4000 from
    // $A000. Four units use $10000 bytes of the image.
    for (int n = 0; n < units; n++) {
        memcpy(cartridge_roml + n * CARTRIDGE_BANK_SIZE, image + n * 0x4000, CARTRIDGE_BANK_SIZE);
        memcpy(cartridge_romh + n * CARTRIDGE_BANK_SIZE, image + n * 0x4000 + CARTRIDGE_BANK_SIZE,
               CARTRIDGE_BANK_SIZE);
    }
}

/* Copies the image as the kind keeps it; whatever the image does not fill
 * reads 0. */
static void cartridge_place_image(int type, const uint8_t *image)
{
    // All three arrays are cleared before the copy, since the Expert's image goes into the RAM and
    // a later clear would wipe it. It also keeps a smaller image from showing the banks of the
    // cartridge before it.
    memset(cartridge_roml, 0, sizeof cartridge_roml);
    memset(cartridge_romh, 0, sizeof cartridge_romh);
    memset(cartridge_ram, 0, sizeof cartridge_ram);
    switch (type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
        // Both arrays get the same 32 KB because a mode byte sets one number for both halves: bank
        // n then shows the same 8 KB at either place.
        memcpy(cartridge_roml, image, 0x8000);
        memcpy(cartridge_romh, image, 0x8000);
        break;
    case CARTRIDGE_RETRO_REPLAY:
        memcpy(cartridge_roml, image, 0x10000);
        memcpy(cartridge_romh, image, 0x10000);
        break;
    case 3:
    case 8:
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        cartridge_place_interleaved(image, 4);
        break;
    case CARTRIDGE_SUPER_SNAPSHOT:
        cartridge_place_interleaved(image, 2);
        break;
    case 5:
    case 7:
    case 15:
    case 17:
        memcpy(cartridge_roml, image, CARTRIDGE_ROML_SIZE);
        // The ROMH banks begin 128 KB into the image, and the ROML copy covers that range as well.
        // ROMH bank 2 is image offset $24000, the same bytes as ROML bank 18.
        memcpy(cartridge_romh, image + 0x20000, CARTRIDGE_ROMH_SIZE);
        break;
    case CARTRIDGE_EXPERT:
        memcpy(cartridge_ram, image, CARTRIDGE_BANK_SIZE);
        break;
    case CARTRIDGE_EPYX_FASTLOAD:
    case 12:
    case CARTRIDGE_GENERIC_8KB:
    case CARTRIDGE_IEEE488:
        memcpy(cartridge_roml, image, CARTRIDGE_BANK_SIZE);
        break;
    case 18:
        memcpy(cartridge_roml, image, CARTRIDGE_BANK_SIZE);
        // This ROMH part is 16 KB, two banks, and cartridge_roml_read chooses between them.
        memcpy(cartridge_romh, image + CARTRIDGE_BANK_SIZE, 0x4000);
        break;
    default: /* 2, 4, 11, 13, 16, -2, -6 */
        memcpy(cartridge_roml, image, CARTRIDGE_BANK_SIZE);
        memcpy(cartridge_romh, image + CARTRIDGE_BANK_SIZE, CARTRIDGE_BANK_SIZE);
        break;
    }
}

// Gives the number of bytes from the start of each ROM array that the kind fills. The sizes have
// to agree with cartridge_place_image: a kind whose layout changes there needs the same change
// here. A type without a case gets 8 KB for each.
void cartridge_image_sizes(int type, int *roml_size, int *romh_size)
{
    int l = CARTRIDGE_BANK_SIZE, h = CARTRIDGE_BANK_SIZE;
    switch (type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
    case 3:
    case 8:
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        l = h = 0x8000;
        break;
    case CARTRIDGE_RETRO_REPLAY:
        l = h = 0x10000;
        break;
    case CARTRIDGE_SUPER_SNAPSHOT:
        l = h = 0x4000;
        break;
    case 5:
    case 7:
    case 15:
    case 17:
        l = CARTRIDGE_ROML_SIZE;
        h = CARTRIDGE_ROMH_SIZE;
        break;
    case CARTRIDGE_EXPERT:
        l = h = 0;
        break;
    case CARTRIDGE_EPYX_FASTLOAD:
    case 12:
    case CARTRIDGE_GENERIC_8KB:
    case CARTRIDGE_IEEE488:
        h = 0;
        break;
    case 18:
        h = 0x4000;
        break;
    default:
        break;
    }
    *roml_size = l;
    *romh_size = h;
}

/* The mode byte a kind starts in after an attach and after a reset, or -1
 * for the kinds with a start of their own. */
static int cartridge_start_mode(int type)
{
    switch (type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
    case 2:
    case 8:
    case CARTRIDGE_EPYX_FASTLOAD:
    case 12:
    case CARTRIDGE_GENERIC_8KB:
    case CARTRIDGE_IEEE488:
    case CARTRIDGE_RETRO_REPLAY:
        return 0;
    case 3:
    case 4:
    case CARTRIDGE_WESTERMANN:
    case 13:
    case 16:
    case 18:
    case CARTRIDGE_GENERIC_16KB:
        return 1;
    case CARTRIDGE_ULTIMAX:
        return 3;
    case CARTRIDGE_SUPER_SNAPSHOT:
        // Mode 9 is bit 0 plus bank 1: the 16 KB configuration with the second bank in both
        // halves.
        return 9;
    default:
        // Also the answer for CARTRIDGE_NONE, which cartridge_init_config relies on to reach its
        // state without a cartridge.
        return -1;
    }
}

int cartridge_kind_known(int type)
{
    switch (type) {
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
    case CARTRIDGE_IEEE488:
    case CARTRIDGE_ULTIMAX:
    case CARTRIDGE_RETRO_REPLAY:
    case CARTRIDGE_SUPER_SNAPSHOT:
    case CARTRIDGE_GENERIC_8KB:
    case CARTRIDGE_GENERIC_16KB:
        return 1;
    default:
        // The range covers the CRT hardware types except 14. CARTRIDGE_CRT, being 0, is no kind,
        // and a negative id counts only if it is listed above.
        return type >= 1 && type <= 18 && type != 14;
    }
}

void cartridge_setup_config(int type, const uint8_t *image)
{
    roml_bank = romh_bank = 0;
    mem_cartridge_type = cartridge_kind_known(type) ? type : CARTRIDGE_NONE;
    if (mem_cartridge_type == CARTRIDGE_NONE)
        return;
    // The image goes in before the start mode shows it to the CPU and the VIC-II.
    cartridge_place_image(type, image);
    // Flags left by an earlier cartridge must not carry over. With rr_no_freeze still set, for
    // example, cartridge_can_freeze would refuse a newly attached Retro Replay.
    cartridge_kinds.atomic_ram_at_a000 = 0;
    cartridge_kinds.rr_write_once_done = cartridge_kinds.rr_allow_bank = 0;
    cartridge_kinds.rr_no_freeze = cartridge_kinds.rr_reu_map = 0;

    int mode = cartridge_start_mode(type);
    if (mode >= 0) {
        cartridge_set_mode(mode);
        return;
    }
    switch (type) {
    case 5:
    case 7:
    case 15:
    case 17:
        /* The big bank-switched ROM kinds start in the 16 KB configuration. */
        cartridge_set_mode(1);
        break;
    case CARTRIDGE_EXPERT:
        expert_attach();
        break;
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        // This kind starts through its own control register instead of a mode byte;
        // cartridge_init_config stores the same value, so attach and reset agree.
        supersnapshot5_io1_store(0xde00, 2);
        break;
    }
}

void cartridge_init_config(void)
{
    const int type = mem_cartridge_type;
    switch (type) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
        // The plain start mode would not be enough: this also clears the Atomic Power's RAM switch
        // before it sets mode 0.
        actionreplay_reset(type);
        return;
    case CARTRIDGE_RETRO_REPLAY:
        retroreplay_reset();
        return;
    case CARTRIDGE_EXPERT:
        expert_reset();
        return;
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        supersnapshot5_io1_store(0xde00, 2);
        return;
    case 5:
    case 7:
    case 15:
    case 17:
        romcart_reset(type);
        machine_refresh_video_pointers();
        return;
    default:
        break;
    }
    int mode = cartridge_start_mode(type);
    if (mode >= 0) {
        cartridge_set_mode(mode);
        return;
    }
    /* No cartridge. */
    game_active = exrom_active = 0;
    roml_bank = romh_bank = 0;
    export_ram = 0;
    mem_update_config();
    ultimax = 0;
}

// The image arrays keep their bytes; the next attach clears them. With both lines inactive the
// cartridge's memory is no longer mapped.
void cartridge_detach_memory(void)
{
    game_active = exrom_active = 0;
    roml_bank = romh_bank = 0;
    export_ram = 0;
    mem_update_config();
    machine_refresh_video_pointers();
    ultimax = 0;
    mem_cartridge_type = CARTRIDGE_NONE;
}

/* ------------------------------------------------------------------------ */
/* The freeze button */

static struct alarm cartridge_alarm;
// False until cartridge_init_alarm has run; the freeze functions test it before they use the
// alarm.
static bool cartridge_alarm_ready;
// The kind to freeze, stored when the alarm is set because the alarm handler is given no kind.
static int cartridge_freeze_kind;

void cartridge_freeze(int kind)
{
    switch (kind) {
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
    case CARTRIDGE_RETRO_REPLAY:
    case CARTRIDGE_SUPER_SNAPSHOT:
        // Bit 6 is clear in both freeze modes, so the NMI request stays up until the cartridge's
        // own program releases it.
        cartridge_set_mode(0x23);
        break;
    case 2:
    case 3:
    case 13:
        cartridge_set_mode(3);
        break;
    default:
        break;
    }
}

static void cartridge_alarm_fired(int32_t, void *)
{
    // The alarm is good for one press, so it is taken off the queue before the map changes.
    alarm_cancel(&cartridge_alarm);
    cartridge_freeze(cartridge_freeze_kind);
}

void cartridge_init_alarm(void)
{
    cartridge_open_log();
    // The alarm is bound to the main CPU's queue here, so that queue has to exist by now.
    alarm_setup(&cartridge_alarm, maincpu_alarm_queue, "Cartridge", cartridge_alarm_fired, nullptr);
    cartridge_alarm_ready = true;
}

// The kinds listed here must be those that cartridge_freeze handles; one listed only here would
// get the NMI but no freeze map. The Retro Replay can switch its button off, so its answer depends
// on a flag.
static bool cartridge_can_freeze(int kind)
{
    switch (kind) {
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
    case CARTRIDGE_SUPER_SNAPSHOT:
    case CARTRIDGE_ACTION_REPLAY:
    case 2:
    case 3:
    case CARTRIDGE_ATOMIC_POWER:
    case 13:
        return true;
    case CARTRIDGE_RETRO_REPLAY:
        return !cartridge_kinds.rr_no_freeze;
    default:
        return false;
    }
}

void cartridge_press_freeze(void)
{
    /* The attached kind, or the CRT file's hardware type. */
    const int kind = mem_cartridge_type;
    if (!cartridge_alarm_ready || !cartridge_can_freeze(kind))
        return;
    cartridge_raise_freeze();
    cartridge_freeze_kind = kind;
    // Pressed at clock 1000, the freeze map comes in at 1003; until then the old map stays in
    // place.
    alarm_set(&cartridge_alarm, maincpu_clock + 3);
}

/* The freeze in progress, for the snapshot: the NMI line, and the cycles
 * until the freeze map (-1 for none). */
int cartridge_freeze_nmi_requested(void)
{
    return (maincpu_interrupt_state.requests[CARTRIDGE_FREEZE_SOURCE] & INTERRUPT_REQUEST_NMI) ? 1 : 0;
}

int cartridge_freeze_alarm_delay(void)
{
    // A negative index means that the alarm is not on the queue.
    if (!cartridge_alarm_ready || cartridge_alarm.pending_index < 0)
        return -1;
    uint32_t clock = cartridge_alarm.queue->pending[cartridge_alarm.pending_index].clock;
    // The delay is relative, so it can be restored under another clock. An alarm for 1003 asked
    // about at 1001 gives 2. One that is already due gives 0, as the unsigned subtraction would
    // otherwise wrap.
    return clock > maincpu_clock ? static_cast<int>(clock - maincpu_clock) : 0;
}

void cartridge_restore_freeze(int nmi, int delay)
{
    if (!cartridge_alarm_ready)
        return;
    // An alarm of the running session goes first, so that a delay of -1 leaves none pending.
    alarm_cancel(&cartridge_alarm);
    interrupt_reload_nmi(&maincpu_interrupt_state, CARTRIDGE_FREEZE_SOURCE, nmi, maincpu_clock);
    if (delay >= 0) {
        // The kind is taken from the cartridge in effect, so the cartridge has to be restored
        // before its freeze.
        cartridge_freeze_kind = mem_cartridge_type;
        alarm_set(&cartridge_alarm, maincpu_clock + static_cast<uint32_t>(delay));
    }
}

int cartridge_save_expert(const char *file_name)
{
    if (mem_cartridge_type != CARTRIDGE_EXPERT)
        return -1;
    return crt_write_expert(file_name);
}
