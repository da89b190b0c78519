/* The C64 Kernal's trap tables: see c64traps.h. */
#include "c64/c64traps.h"

#include "peripherals/serial.h"
#include "peripherals/tape.h"

/* Every serial routine leaves through the Kernal's common exit at $EDAB. */
const kernal_trap c64_serial_traps[] = {
    {"SerialListen", 0xed24, 0xedab, {0x20, 0x97, 0xee}, serial_listen_trap, mem_rom_read, mem_rom_store},
    {"SerialSaListen", 0xed36, 0xedab, {0x78, 0x20, 0x8e}, serial_listen_trap, mem_rom_read, mem_rom_store},
    {"SerialSendByte", 0xed40, 0xedab, {0x78, 0x20, 0x97}, serial_send_byte_trap, mem_rom_read, mem_rom_store},
    {"SerialReceiveByte", 0xee13, 0xedab, {0x78, 0xa9, 0x00}, serial_receive_byte_trap, mem_rom_read,
     mem_rom_store},
    {"SerialReady", 0xeea9, 0xedab, {0xad, 0x00, 0xdd}, serial_ready_trap, mem_rom_read, mem_rom_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

// Unlike the serial traps, these two share no exit. The first continues at $F732, three bytes past
// its own address $F72F, which is the length of the check bytes listed with it; the second
// continues at $FC93, well away from $F8A1. The record with the null name ends the table, so a new
// trap goes before it.
const kernal_trap c64_tape_traps[] = {
    {"TapeFindHeader", 0xf72f, 0xf732, {0x20, 0x41, 0xf8}, tape_find_header_trap, mem_rom_read, mem_rom_store},
    {"TapeReceive", 0xf8a1, 0xfc93, {0x20, 0xbd, 0xfc}, tape_receive_trap, mem_rom_read, mem_rom_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};
