/* The drives' DOS ROM images: see driverom.h. */
#include "drive/driverom.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "drive/drive.h"

// Keeps one master image of each DOS ROM and copies it into the drives that use it. Loading is
// held back until driverom_load_all permits it; from then on an image is looked up by its resource
// name, read aside, stored in its buffer and passed on to drives of a matching type. Patches go
// into a drive's own copy, so they must be applied again after each copy, while driverom_peek
// reads the unpatched master. Other code asks driverom_check_loaded whether a drive type can be
// used.
char *driverom_names[DRIVEROM_COUNT];

namespace {

struct driverom_row {
    const char *resource;
    // Accepted image sizes in bytes. The maximum is also the length copied into a drive.
    unsigned int minimum, maximum;
    uint32_t drive_address; /* where the image lands in the drive's address space */
    const char *failure;
};

// Rows are indexed by the DRIVEROM constants and must keep their order. In each row the drive
// address plus the maximum size is $10000, so an image ends at $FFFF.
const driverom_row driverom_rows[DRIVEROM_COUNT] = {
    {"DosName1541", 0x4000, 0x8000, 0x8000,
     "1541 ROM image not found.  Hardware-level 1541 emulation is not available."},
    {"DosName1541ii", 0x4000, 0x4000, 0xc000,
     "1541-II ROM image not found.  Hardware-level 1541-II emulation is not available."},
    {"DosName1551", 0x4000, 0x4000, 0xc000,
     "1551 ROM image not found.  Hardware-level 1551 emulation is not available."},
    {"DosName1571", 0x8000, 0x8000, 0x8000,
     "1571 ROM image not found.  Hardware-level 1571 emulation is not available."},
    {"DosName1581", 0x8000, 0x8000, 0x8000,
     "1581 ROM image not found.  Hardware-level 1581 emulation is not available."},
    {"DosName2031", 0x4000, 0x4000, 0xc000,
     "2031 ROM image not found.  Hardware-level 2031 emulation is not available."},
    {"DosName2040", 0x2000, 0x2000, 0xe000,
     "2040 ROM image not found.  Hardware-level 2040 emulation is not available."},
    {"DosName3040", 0x3000, 0x3000, 0xd000,
     "3040 ROM image not found.  Hardware-level 3040 emulation is not available."},
    {"DosName4040", 0x3000, 0x3000, 0xd000,
     "4040 ROM image not found.  Hardware-level 4040 emulation is not available."},
    {"DosName1001", 0x4000, 0x4000, 0xc000,
     "1001 ROM image not found.  Hardware-level 1001/8050/8250 emulation is not available."},
};

/* One buffer per ROM, as large as its image; the 1541's holds 32 KB and a
 * shorter image lands at its end. */
uint8_t driverom_buffers[DRIVEROM_COUNT][0x8000];
// Set by a successful load and not cleared by a failed one, since the earlier image is still in
// its buffer.
bool driverom_available[DRIVEROM_COUNT];
uint32_t driverom_1541_size;
// While this is false, driverom_load reports success without doing anything, so ROM names can be
// set before loading is possible.
bool driverom_loading_allowed;
log_channel driverom_log = LOG_NONE;

/* The byte sums of the 1541 DOS images this program knows.  None is known
 * yet: every image is used, an unknown one with a warning. */
const uint32_t driverom_known_1541_sums[] = {0};
// The array needs at least one element in C++, so its zero is a filler; with a count of 0 it is
// not compared.
constexpr int driverom_known_1541_count = 0;

// The 1001, 8050 and 8250 share one image. No drive and unknown types give -1, which callers must
// test before using the result as an index.
int driverom_of_type(int type)
{
    switch (type) {
    case DRIVE_TYPE_1541: return DRIVEROM_1541;
    case DRIVE_TYPE_1541II: return DRIVEROM_1541II;
    case DRIVE_TYPE_1551: return DRIVEROM_1551;
    case DRIVE_TYPE_1571: return DRIVEROM_1571;
    case DRIVE_TYPE_1581: return DRIVEROM_1581;
    case DRIVE_TYPE_2031: return DRIVEROM_2031;
    case DRIVE_TYPE_2040: return DRIVEROM_2040;
    case DRIVE_TYPE_3040: return DRIVEROM_3040;
    case DRIVE_TYPE_4040: return DRIVEROM_4040;
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: return DRIVEROM_1001;
    default: return -1;
    }
}

uint32_t driverom_size(int rom) { return rom == DRIVEROM_1541 ? 0x8000 : driverom_rows[rom].maximum; }

void driverom_identify_1541(void)
{
    uint32_t sum = 0;
    // Only the bytes that came from the file are summed: a 16 KB image starts at $4000 of the 32
    // KB buffer. Even 32768 bytes of 255 come to 8355840, so the sum cannot overflow.
    for (uint32_t i = 0x8000 - driverom_1541_size; i < 0x8000; i++)
        sum += driverom_buffers[DRIVEROM_1541][i];
    for (int i = 0; i < driverom_known_1541_count; i++) {
        if (driverom_known_1541_sums[i] == sum)
            return;
    }
    log_warn(driverom_log, "Unknown 1541 ROM image.  Sum: %lu.", static_cast<unsigned long>(sum));
}

int driverom_load(int rom)
{
    if (!driverom_loading_allowed)
        return 0;
    const driverom_row &row = driverom_rows[rom];
    registry_value value = 0;
    // A resource that cannot be read gives a null name, which takes the same path as a file that
    // fails to load.
    const char *name = registry_get(row.resource, &value) == 0 ? registry_as_str(value) : nullptr;

    /* Read aside: a failed load leaves the image that was there, and a
     * shorter image does not keep the front of a longer one. */
    std::vector<uint8_t> fresh(driverom_size(rom), 0);
    int n = name ? syspath_load(name, fresh.data(), row.minimum, static_cast<unsigned int>(fresh.size())) : -1;
    if (n < 0) {
        log_err(driverom_log, "%s", row.failure);
        if (rom == DRIVEROM_1541)
            driverom_1541_size = 0;
        return -1;
    }
    memcpy(driverom_buffers[rom], fresh.data(), fresh.size());
    driverom_available[rom] = true;
    if (rom == DRIVEROM_1541) {
        driverom_1541_size = static_cast<uint32_t>(n);
        driverom_identify_1541();
    }
    // Drives that already use this ROM get the new image at once. The copy overwrites the earlier
    // patches, so patching must follow it.
    for (int unit = 0; unit < 2; unit++) {
        if (driverom_of_type(drive[unit].type) == rom) {
            driverom_copy_for_type(unit);
            driverom_patch_traps(unit);
        }
    }
    return 0;
}

} // namespace

void driverom_open_log(void)
{
    if (driverom_log == LOG_NONE)
        driverom_log = log_channel_open("DriveROM");
}

// Tries each ROM even after a failure and fails only if none could be loaded. Loading must be
// allowed first, or the zeros returned would count as images found.
int driverom_load_all(void)
{
    driverom_loading_allowed = true;
    bool any = false;
    for (int rom = 0; rom < DRIVEROM_COUNT; rom++) {
        if (driverom_load(rom) == 0)
            any = true;
    }
    if (!any) {
        log_err(driverom_log, "No ROM image found at all!  Hardware-level emulation is not available.");
        return -1;
    }
    return 0;
}

// This is the entry for an index from outside, so it is checked here; driverom_load itself uses it
// unchecked.
int driverom_load_by_index(int rom) { return rom >= 0 && rom < DRIVEROM_COUNT ? driverom_load(rom) : -1; }
int driverom_load_1541(void) { return driverom_load(DRIVEROM_1541); }
int driverom_load_1541ii(void) { return driverom_load(DRIVEROM_1541II); }
int driverom_load_1551(void) { return driverom_load(DRIVEROM_1551); }
int driverom_load_1571(void) { return driverom_load(DRIVEROM_1571); }
int driverom_load_1581(void) { return driverom_load(DRIVEROM_1581); }
int driverom_load_2031(void) { return driverom_load(DRIVEROM_2031); }
int driverom_load_2040(void) { return driverom_load(DRIVEROM_2040); }
int driverom_load_3040(void) { return driverom_load(DRIVEROM_3040); }
int driverom_load_4040(void) { return driverom_load(DRIVEROM_4040); }
int driverom_load_1001(void) { return driverom_load(DRIVEROM_1001); }

// The result is 0 whether or not the sum is known; an unknown sum shows up only as a warning in
// the log.
int driverom_check_1541_sum(void)
{
    driverom_identify_1541();
    return 0;
}

void driverom_copy_for_type(int unit)
{
    if (!drive_is_initialised())
        return;
    int rom = driverom_of_type(drive[unit].type);
    if (rom < 0)
        return;
    const driverom_row &row = driverom_rows[rom];
    uint32_t size = driverom_size(rom);
    // The drive's ROM array starts at $8000, so a 4040 image goes to offset $D000 - $8000 = $5000
    // and its $3000 bytes end exactly at $8000. Bytes below a shorter image keep their old
    // contents, but the page map does not show them.
    memcpy(drive[unit].rom + (row.drive_address - 0x8000), driverom_buffers[rom], size);
}

int driverom_check_loaded(int type)
{
    int rom = driverom_of_type(type);
    if (rom < 0)
        return -1;
    /* Before the drives are set up (factory values, the configuration
     * file, the command line) every known type is taken; once set-up has
     * run, only a type whose ROM is there, and none at all when set-up
     * found no ROM. */
    if (!drive_setup_has_run())
        return 0;
    if (!drive_is_initialised())
        return -1;
    return driverom_available[rom] ? 0 : -1;
}

// Expects the drive's ROM array to hold the image of its current type already. Types other than
// the 1541 and 1581 are left unchanged.
void driverom_patch_traps(int unit)
{
    drive_state *d = &drive[unit];
    if (d->type == DRIVE_TYPE_1541) {
        static const uint16_t places[5] = {0xec9b, 0xeae4, 0xeae5, 0xeae8, 0xeae9};
        // The five bytes are saved before the idle method is applied, so they must come from a
        // freshly copied image. $EC9B is found at offset $6C9B.
        for (int i = 0; i < 5; i++)
            d->rom_idle_bytes[i] = d->rom[places[i] - 0x8000];
        drive_apply_idle_method(unit);
    } else if (d->type == DRIVE_TYPE_1581) {
        d->rom[0xaf6f - 0x8000] = 0x4c;
        d->rom[0xaf70 - 0x8000] = 0xca;
        d->rom[0xaf71 - 0x8000] = 0xaf;
        d->rom[0xc0be - 0x8000] = 0x00;
    }
}

// Returns a byte from 0 to 255, or -1 if the type has no loaded image. The offset counts from the
// start of the image and wraps at its end; for the 1541 it covers just the upper 16 KB, so offset
// 0 is the byte at $C000.
int driverom_peek(int drive_type, unsigned int offset)
{
    int rom = driverom_of_type(drive_type);
    if (rom < 0 || !driverom_available[rom])
        return -1;
    switch (rom) {
    case DRIVEROM_1541: return driverom_buffers[rom][0x4000 + (offset & 0x3fff)];
    case DRIVEROM_1571:
    case DRIVEROM_1581: return driverom_buffers[rom][offset & 0x7fff];
    case DRIVEROM_2040: return driverom_buffers[rom][offset & 0x1fff];
    // A size of $3000 is not a power of two, so a mask would not do; with the remainder, offset
    // $3001 wraps to 1.
    default: return driverom_buffers[rom][offset % driverom_rows[rom].maximum];
    }
}
