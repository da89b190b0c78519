/* The drives' memory maps: per drive type the RAM, the chips' pages and the
 * DOS ROM window, as page tables of the drive CPU; the watch variants that
 * report accesses to the monitor; and the monitor's view of a drive. */
#include <cstdlib>
#include <cstring>

#include "c64/mem.h"
#include "core/log.h"
#include "core/misc.h"
#include "drive/drive.h"
#include "drive/tia1551.h"
#include "drive/wd1770.h"
#include "monitor/monitor.h"

namespace {

// Builds, for one drive unit, tables of read and store functions indexed by the high byte of a
// drive CPU address, and sends memory accesses through them. drive_map_build fills the plain
// tables by drive type, later mappings overriding earlier ones, and copies them into the active
// read_func and store_func, which drivecpu_read and drivecpu_store use. drive_map_select_watch
// swaps in tables whose functions queue the address for the monitor and then go on to the plain
// tables. The monitor uses the same dispatch through template functions bound to unit 0 or 1. A
// unit's map must be built before a table set is selected or its memory accessed.
uint8_t read_unmapped(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void store_unmapped(drive_unit *, uint16_t, uint8_t) {}

uint8_t read_ram(drive_unit *unit, uint16_t address) { return unit->ram[address & 0x1fff]; }
void store_ram(drive_unit *unit, uint16_t address, uint8_t value) { unit->ram[address & 0x1fff] = value; }

// The mask keeps eight bits, so pages mapped here share the first 256 bytes of RAM. The IEEE
// drives map pages $00 and $01 this way, which makes $0145 and $0045 the same cell.
uint8_t read_zero_page(drive_unit *unit, uint16_t address) { return unit->ram[address & 0xff]; }
void store_zero_page(drive_unit *unit, uint16_t address, uint8_t value) { unit->ram[address & 0xff] = value; }

// The ROM array stands for $8000-$FFFF, so $C000 reads offset $4000. An image that starts at $C000
// must therefore lie in the upper half of the array.
uint8_t read_rom(drive_unit *unit, uint16_t address) { return unit->drive->rom[address & 0x7fff]; }
void store_rom(drive_unit *, uint16_t, uint8_t) {}

/* Every 4 KB block from $1000 on shows 1 KB of buffer RAM four times. */
unsigned int ieee_buffer_cell(uint16_t address) { return ((address >> 2) & 0x1c00) + (address & 0x3ff) - 0x300; }
// Cells start at $100, behind the 256 bytes used as zero page: $1000 gives $400 + 0 - $300 = $100.
// $2005 and $2405 both give $800 + 5 - $300 = $505.
uint8_t read_ieee_buffer(drive_unit *unit, uint16_t address) { return unit->ram[ieee_buffer_cell(address)]; }
void store_ieee_buffer(drive_unit *unit, uint16_t address, uint8_t value) { unit->ram[ieee_buffer_cell(address)] = value; }

// Bit 7 picks the chip, so $0200-$027F go to the first RIOT and $0280-$02FF to the second; the
// full address is passed on.
uint8_t read_riot_pair(drive_unit *unit, uint16_t address)
{
    return (address & 0x80) ? riot2_read(unit, address) : riot1_read(unit, address);
}
void store_riot_pair(drive_unit *unit, uint16_t address, uint8_t value)
{
    if (address & 0x80)
        riot2_store(unit, address, value);
    else
        riot1_store(unit, address, value);
}

// The bank number is a template argument because a page function receives just the unit and the
// address. The bank pointer is fetched on each access, so a block reallocated by drive_map_build
// is picked up.
template <int K>
uint8_t read_expansion(drive_unit *unit, uint16_t address)
{
    return unit->drive->ram_expansion[K][address & 0x1fff];
}
template <int K>
void store_expansion(drive_unit *unit, uint16_t address, uint8_t value)
{
    unit->drive->ram_expansion[K][address & 0x1fff] = value;
}
// Template arguments must be compile-time constants, so the loop in drive_map_build picks the
// instance for bank k from these tables.
const drive_read_func expansion_readers[5] = {read_expansion<0>, read_expansion<1>, read_expansion<2>,
                                              read_expansion<3>, read_expansion<4>};
const drive_store_func expansion_writers[5] = {store_expansion<0>, store_expansion<1>, store_expansion<2>,
                                               store_expansion<3>, store_expansion<4>};

// Goes on through read_plain_set and not read_func: while watching is on, read_func holds this
// very function and the call would never end.
uint8_t read_watch(drive_unit *unit, uint16_t address)
{
    mon_queue_load_addr(address, unit->monspace);
    return unit->read_plain_set[address >> 8](unit, address);
}
void store_watch(drive_unit *unit, uint16_t address, uint8_t value)
{
    mon_queue_store_addr(address, unit->monspace);
    unit->store_plain_set[address >> 8](unit, address, value);
}

// Both bounds are inclusive, and a later call over the same pages replaces the functions set
// before.
void map_pages(drive_unit *unit, int first, int last, drive_read_func read, drive_store_func store)
{
    for (int page = first; page <= last; page++) {
        unit->read_plain_set[page] = read;
        unit->store_plain_set[page] = store;
    }
}

} // namespace

// Starts with unmapped pages and then lays ROM, RAM, chips and expansions over them in that order.
// The order must be kept where ranges overlap, because the last mapping wins.
void drive_map_build(drive_unit *unit, int type)
{
    drive_state *d = unit->drive;
    for (int page = 0; page < DRIVE_PAGE_COUNT; page++) {
        unit->read_watch_set[page] = read_watch;
        unit->store_watch_set[page] = store_watch;
        unit->read_plain_set[page] = read_unmapped;
        unit->store_plain_set[page] = store_unmapped;
    }

    switch (type) {
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1551:
    case DRIVE_TYPE_2031:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: map_pages(unit, 0xc0, 0xff, read_rom, store_rom); break;
    case DRIVE_TYPE_2040: map_pages(unit, 0xe0, 0xff, read_rom, store_rom); break;
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040: map_pages(unit, 0xd0, 0xff, read_rom, store_rom); break;
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581: map_pages(unit, 0x80, 0xff, read_rom, store_rom); break;
    default: break;
    }

    switch (type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1551:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581:
    case DRIVE_TYPE_2031:
        unit->stack_page = unit->ram + 0x100;
        if (type == DRIVE_TYPE_1551)
            map_pages(unit, 0x00, 0x00, glue1551_read_zero_page, glue1551_store_zero_page);
        else
            map_pages(unit, 0x00, 0x00, read_zero_page, store_zero_page);
        map_pages(unit, 0x01, type == DRIVE_TYPE_1581 ? 0x1f : 0x07, read_ram, store_ram);
        break;
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
        // Page $01 shows the same cells as page $00 on these drives, so the stack shares the first
        // 256 bytes of RAM.
        unit->stack_page = unit->ram;
        // The four-page pattern repeats up to page $0F: for group 4, pages $04-$05 are RAM and
        // $06-$07 the RIOT pair.
        for (int group = 0; group < 0x10; group += 4) {
            map_pages(unit, group, group + 1, read_zero_page, store_zero_page);
            map_pages(unit, group + 2, group + 3, read_riot_pair, store_riot_pair);
        }
        map_pages(unit, 0x10, 0x50, read_ieee_buffer, store_ieee_buffer);
        break;
    default: break;
    }

    switch (type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_2031:
        map_pages(unit, 0x18, 0x1b, via1d_read, via1d_store);
        map_pages(unit, 0x1c, 0x1f, via2d_read, via2d_store);
        break;
    default: break;
    }
    if (type == DRIVE_TYPE_1551)
        map_pages(unit, 0x40, 0x7e, tia1551_read, tia1551_store);
    if (type == DRIVE_TYPE_1571) {
        map_pages(unit, 0x40, 0x43, cia1571_read, cia1571_store);
        map_pages(unit, 0x20, 0x23, wd1770_read, wd1770_store);
    }
    if (type == DRIVE_TYPE_1581) {
        map_pages(unit, 0x40, 0x43, cia1581_read, cia1581_store);
        map_pages(unit, 0x60, 0x63, wd1770_read, wd1770_store);
    }

    /* RAM expansions: each rebuild gives them fresh zeroed memory. */
    if (drive_is_initialised() && (type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II)) {
        // Bank k covers 8 KB from $2000 + k * $2000, so k = 4 takes pages $A0-$BF. On the 1541,
        // banks 3 and 4 overlie the lower half of the ROM window and win because they are mapped
        // after it. A disabled bank is skipped, and its pages keep what was mapped before.
        for (int k = 0; k < 5; k++) {
            if (!d->ram_expansion_enabled[k])
                continue;
            free(d->ram_expansion[k]);
            d->ram_expansion[k] = static_cast<uint8_t *>(xcalloc(1, 0x2000));
            map_pages(unit, 0x20 + 0x20 * k, 0x3f + 0x20 * k, expansion_readers[k], expansion_writers[k]);
        }
    }

    // Entry 256 repeats page 0, so an index one past page $FF wraps round to the zero page. It
    // must be set after the mappings above, or it would hold an outdated function.
    unit->read_plain_set[256] = unit->read_plain_set[0];
    unit->store_plain_set[256] = unit->store_plain_set[0];
    // The plain tables become active here, whichever set was selected before the rebuild.
    memcpy(unit->read_func, unit->read_plain_set, sizeof unit->read_func);
    memcpy(unit->store_func, unit->store_plain_set, sizeof unit->store_func);

    // rom_start is the address of the first ROM page mapped above, so the two switches must agree.
    // With no drive type it keeps its previous value.
    switch (type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581: d->rom_start = 0x8000; break;
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1551:
    case DRIVE_TYPE_2031:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: d->rom_start = 0xc000; break;
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040: d->rom_start = 0xd000; break;
    case DRIVE_TYPE_2040: d->rom_start = 0xe000; break;
    case DRIVE_TYPE_NONE: break;
    default: log_err(LOG_NONE, "DRIVEMEM: Unknown drive type `%i'.", type); break;
    }
    drivecpu_update_fast_fetch(unit);
}

// The active tables are copies, so switching leaves both source sets intact and can be repeated. A
// later change to a source set has no effect until it is copied again.
void drive_map_select_watch(drive_unit *unit, int on)
{
    memcpy(unit->read_func, on ? unit->read_watch_set : unit->read_plain_set, sizeof unit->read_func);
    memcpy(unit->store_func, on ? unit->store_watch_set : unit->store_plain_set, sizeof unit->store_func);
}

uint8_t drivecpu_read(drive_unit *unit, uint16_t address) { return unit->read_func[address >> 8](unit, address); }

void drivecpu_store(drive_unit *unit, uint16_t address, uint8_t value)
{
    unit->store_func[address >> 8](unit, address, value);
}

// Returns a newly allocated list that the caller owns; the names in it point to static strings and
// must not be freed. An unknown type, and also the type for no drive, logs an error and gives a
// null list.
mem_io_region *drive_map_io_blocks(int type)
{
    struct block {
        const char *name;
        uint16_t first, last;
    };
    static const block via_blocks[] = {{"VIA1", 0x1800, 0x180f}, {"VIA2", 0x1c00, 0x1c0f}, {nullptr, 0, 0}};
    static const block blocks_1571[] = {
        {"VIA1", 0x1800, 0x180f}, {"VIA2", 0x1c00, 0x1c0f}, {"WD1770", 0x2000, 0x2003}, {"CIA", 0x4000, 0x400f},
        {nullptr, 0, 0}};
    static const block blocks_1581[] = {{"CIA", 0x4000, 0x400f}, {"WD1770", 0x6000, 0x6003}, {nullptr, 0, 0}};
    static const block blocks_1551[] = {{"TIA", 0x4000, 0x4007}, {nullptr, 0, 0}};
    static const block riot_blocks[] = {{"RIOT1", 0x0200, 0x021f}, {"RIOT2", 0x0280, 0x029f}, {nullptr, 0, 0}};

    const block *list;
    switch (type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031: list = via_blocks; break;
    case DRIVE_TYPE_1571: list = blocks_1571; break;
    case DRIVE_TYPE_1581: list = blocks_1581; break;
    case DRIVE_TYPE_1551: list = blocks_1551; break;
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: list = riot_blocks; break;
    default: log_err(LOG_NONE, "DRIVEMEM: Unknown drive type `%i'.", type); return nullptr;
    }

    // link points at the pointer to be filled next, first head and then the last node's next
    // field. The list thus keeps the table's order without a special case for the first node.
    mem_io_region *head = nullptr, **link = &head;
    for (const block *b = list; b->name; b++) {
        mem_io_region *r = static_cast<mem_io_region *>(xmalloc(sizeof(mem_io_region)));
        r->name = b->name;
        r->first = b->first;
        r->last = b->last;
        r->next = nullptr;
        *link = r;
        link = &r->next;
    }
    return head;
}

/* ------------------------------------------------------------------------ */
/* The monitor's view, one set of functions per unit (the bank is ignored) */

namespace {

// The monitor's callbacks carry no unit, so the unit number is fixed as a template argument. Reads
// use the active table and are themselves reported while watching is on.
template <int N>
int mon_read(int, uint16_t address)
{
    return drivecpu_read(&drive_units[N], address);
}
template <int N>
void mon_write(int, uint16_t address, uint8_t value)
{
    drivecpu_store(&drive_units[N], address, value);
}
template <int N>
mem_io_region *mon_io_regions(void)
{
    return drive_map_io_blocks(drive[N].type);
}
template <int N>
void mon_select_watch(int on)
{
    drive_map_select_watch(&drive_units[N], on);
}
template <int N>
void mon_set_bank_base(void)
{
    drivecpu_update_fast_fetch(&drive_units[N]);
}

template <int N>
void mon_fill(mon_memspace *m)
{
    m->mem_read = mon_read<N>;
    m->mem_peek = mon_read<N>;
    m->mem_store = mon_write<N>;
    m->io_regions = mon_io_regions<N>;
    m->toggle_watchpoints = mon_select_watch<N>;
    m->set_bank_base = mon_set_bank_base<N>;
}

} // namespace

/* Fills the unit's monitor record (the fields that are not functions are
 * the CPU's, set by drivecpu_prepare_unit). */
void drive_map_fill_monitor_interface(drive_unit *unit, mon_memspace *m)
{
    // An index other than 0 gets the functions of unit 1.
    if (unit->index == 0)
        mon_fill<0>(m);
    else
        mon_fill<1>(m);
}
