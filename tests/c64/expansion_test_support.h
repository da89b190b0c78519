/* What the cartridge and REU tests share: CRT files built in code, and the
 * expansion port set up on the memory map, the main CPU's alarm queue and
 * interrupt lines without the rest of the machine (no video chip, so every
 * cycle a transfer takes shows on the main clock). */
#ifndef MERO_TESTS_C64_EXPANSION_TEST_SUPPORT_H
#define MERO_TESTS_C64_EXPANSION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/reu.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/registry.h"

namespace exptest {

/* One CHIP packet: every data byte is fill. */
struct chip {
    unsigned bank, load, size;
    uint8_t fill;
};

inline void put_be16(std::vector<uint8_t> &out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void add_chip(std::vector<uint8_t> &file, unsigned bank, unsigned load, const uint8_t *data, size_t size)
{
    const char tag[] = "CHIP";
    file.insert(file.end(), tag, tag + 4);
    const size_t length = 16 + size;
    put_be16(file, static_cast<unsigned>(length >> 16));
    put_be16(file, static_cast<unsigned>(length & 0xffff));
    put_be16(file, 0);
    put_be16(file, bank);
    put_be16(file, load);
    put_be16(file, static_cast<unsigned>(size));
    file.insert(file.end(), data, data + size);
}

/* A CRT file of the hardware type with the packets. */
inline std::vector<uint8_t> crt(int type, const std::vector<chip> &chips)
{
    std::vector<uint8_t> file(64, 0);
    memcpy(file.data(), "C64 CARTRIDGE   ", 16);
    file[19] = 0x40;
    file[20] = 1;
    file[22] = static_cast<uint8_t>(type >> 8);
    file[23] = static_cast<uint8_t>(type);
    memcpy(file.data() + 32, "MERO TEST", 9);
    for (const chip &c : chips) {
        std::vector<uint8_t> data(c.size, c.fill);
        add_chip(file, c.bank, c.load, data.data(), data.size());
    }
    return file;
}

/* Distinct bytes in the machine's own images. */
constexpr uint8_t RAM_BYTE = 0x11, BASIC_BYTE = 0xbb, KERNAL_BYTE = 0xee;

/* The expansion port on the memory map: resources at their factory values,
 * the CPU's alarm queue (once per process), fresh interrupt lines, tables
 * built with the plain port (configuration 7 without a cartridge). */
inline void setup_port()
{
    ASSERT_EQ(registry_init("C64"), 0);
    ASSERT_EQ(machine_add_resources(), 0);
    registry_apply_defaults();
    static bool once = false;
    if (!once) {
        maincpu_setup();
        cartridge_init_alarm();
        reu_open_log();
        once = true;
    }
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, nullptr);
    maincpu_clock = 1000;
    memset(mem_ram, RAM_BYTE, sizeof mem_ram);
    memset(mem_basic_rom, BASIC_BYTE, sizeof mem_basic_rom);
    memset(mem_kernal_rom, KERNAL_BYTE, sizeof mem_kernal_rom);
    cartridge_detach_image();
    cartridge_detach_memory();
    mem_vic_bank = 0;
    mem_build_tables();
}

/* Runs the main CPU's due alarms after moving the clock on. */
inline void advance(uint32_t cycles)
{
    maincpu_clock += cycles;
    alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
}

inline bool freeze_nmi_requested()
{
    return (maincpu_interrupt_state.requests[CARTRIDGE_FREEZE_SOURCE] & INTERRUPT_REQUEST_NMI) != 0;
}

} // namespace exptest

#endif
