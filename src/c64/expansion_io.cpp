/* The expansion I/O area: see expansion_io.h. */
#include "c64/expansion_io.h"

#include <array>
#include <cstdlib>

#include "c64/cartridge/cartridge.h"
#include "c64/reu.h"
#include "core/registry.h"
#include "sound/sid.h"

/* The identification bytes at $DFA0-$DFFF: "MERO", a blank, the first three
 * characters of the version, two blanks and a credits text (89 printable
 * bytes in all), then $00 $00 $00, $01 $01, "M", and at $DFFF a byte that is
 * complemented before every read. */
static constexpr std::array<uint8_t, EXPANSION_IO_EMU_ID_SIZE> expansion_io_make_id(void)
{
    constexpr char version[] = MERO_VERSION;
    constexpr char credits[] = "A Commodore 64 emulator: 6510, VIC-II, SID, CIAs, drives and tapes. Have fun!";
    static_assert(sizeof version - 1 >= 3, "the version text needs three characters");
    // The ten head bytes plus 79 make the 89 printable ones; a longer text would run into the
    // fixed tail written from index 89.
    static_assert(sizeof credits - 1 <= 79, "the credits text takes at most 79 bytes");

    std::array<uint8_t, EXPANSION_IO_EMU_ID_SIZE> id{};
    const char head[] = {'M', 'E', 'R', 'O', ' ', version[0], version[1], version[2], ' ', ' '};
    int n = 0;
    for (char c : head)
        id[n++] = static_cast<uint8_t>(c);
    for (int i = 0; credits[i] != '\0'; i++)
        id[n++] = static_cast<uint8_t>(credits[i]);
    // The present credits have 77 characters, so n stands at 87 here and two blanks are added.
    while (n < 89)
        id[n++] = ' ';
    id[89] = id[90] = id[91] = 0x00;
    id[92] = id[93] = 0x01;
    id[94] = 'M';
    id[95] = 0x55;
    return id;
}

// Not const, because reading $DFFF changes the last byte, and that change lasts from one read to
// the next.
static std::array<uint8_t, EXPANSION_IO_EMU_ID_SIZE> emu_id_bytes = expansion_io_make_id();

static int expansion_io_open_bus(void) { return rand() & 0xff; }

// A failed lookup of the resource counts as switched off.
static int expansion_io_emu_id_enabled(void)
{
    registry_value value;
    return registry_get("EmuID", &value) == 0 && registry_as_int(value) != 0;
}

int expansion_io1_read(uint16_t address)
{
    if (sid2_window_contains(address))
        return sid2_read(address);
    if (mem_cartridge_type == CARTRIDGE_NONE)
        return expansion_io_open_bus();
    return cartridge_io1_read(address);
}

void expansion_io1_store(uint16_t address, uint8_t value)
{
    // Unlike a read, a store does not end at the SID: an attached cartridge sees it too.
    if (sid2_window_contains(address))
        sid2_store(address, value);
    if (mem_cartridge_type != CARTRIDGE_NONE)
        cartridge_io1_store(address, value);
}

int expansion_io2_read(uint16_t address)
{
    if (sid2_window_contains(address))
        return sid2_read(address);
    if (mem_cartridge_type != CARTRIDGE_NONE)
        return cartridge_io2_read(address);
    // The resource is looked up last, so only reads inside the range pay for it. When it is on,
    // these bytes hide the REU's registers here, though stores still reach them.
    if (address >= EXPANSION_IO_EMU_ID_START && address <= 0xdfff && expansion_io_emu_id_enabled()) {
        int index = address - EXPANSION_IO_EMU_ID_START;
        // Index 95 is $DFFF. It starts as $55, so the first read gives $AA, the next $55, and so
        // on.
        if (index == EXPANSION_IO_EMU_ID_SIZE - 1)
            emu_id_bytes[index] ^= 0xff;
        return emu_id_bytes[index];
    }
    // The low four address bits choose the register, so the sixteen repeat through the page: $DF12
    // reads register 2.
    if (reu_enabled)
        return reu_read(address & 0x0f);
    return expansion_io_open_bus();
}

void expansion_io2_store(uint16_t address, uint8_t value)
{
    if (sid2_window_contains(address))
        sid2_store(address, value);
    // The REU gets a store only when no cartridge is attached, even if a second SID has already
    // taken it.
    if (mem_cartridge_type != CARTRIDGE_NONE)
        cartridge_io2_store(address, value);
    else if (reu_enabled)
        reu_store(address & 0x0f, value);
}
