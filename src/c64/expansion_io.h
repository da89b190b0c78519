/* The expansion I/O area: the pages $DE00-$DEFF (I/O 1) and $DF00-$DFFF
 * (I/O 2) of the expansion port.  By a fixed priority a read or store goes to
 * a second SID whose window lies there, the attached cartridge, the
 * emulator identification bytes at $DFA0-$DFFF (resource "EmuID"), the REU's
 * registers, or an open bus that answers with a pseudo-random byte. */
#ifndef MERO_C64_EXPANSION_IO_H
#define MERO_C64_EXPANSION_IO_H

#include <cstdint>

constexpr uint16_t EXPANSION_IO_EMU_ID_START = 0xdfa0;
constexpr int EXPANSION_IO_EMU_ID_SIZE = 96;

int expansion_io1_read(uint16_t address);
void expansion_io1_store(uint16_t address, uint8_t value);
int expansion_io2_read(uint16_t address);
void expansion_io2_store(uint16_t address, uint8_t value);

#endif
