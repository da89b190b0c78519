/* A headless machine with the free ROMs and the IEEE-488 interface
 * cartridge in the expansion port, and the controller program of the tests
 * (ieeehost.s at $C000) to give the bus OPEN, LOAD, SAVE and CLOSE jobs. */
#ifndef MERO_TESTS_PERIPHERALS_IEEE_MACHINE_H
#define MERO_TESTS_PERIPHERALS_IEEE_MACHINE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "support/testutil.h"

namespace ieee_machine {

constexpr int CARTRIDGE_IEEE488 = -11;
constexpr uint64_t PAL_SECOND = 985248;

inline std::string open_roms() { return testutil::shared_path("roms/open-roms"); }

inline bool host_done(void *) { return mem_ram[0x02] == 1; }

/* The machine: ROMs from the free set and from extra_dir. */
inline bool start(const std::string &extra_dir, const std::string &log)
{
    std::string path = open_roms() + ";" + extra_dir;
    if (headless_init(path.c_str(), log.c_str()) != 0)
        return false;
    mem_cartridge_type = CARTRIDGE_IEEE488;
    headless_run_cycles(19656 * 100);
    const std::vector<unsigned char> host = testutil::read_bytes(testutil::asm_path("ieeehost"));
    memcpy(mem_ram + 0xc000, host.data(), host.size());
    return true;
}

/* Runs one job of the controller program (0 OPEN, 1 LOAD, 2 SAVE,
 * 3 CLOSE) on the unit and secondary address; false when it did not end. */
inline bool job(int entry, int unit, int secondary)
{
    mem_ram[0xfb] = static_cast<uint8_t>(unit);
    mem_ram[0xfc] = static_cast<uint8_t>(secondary);
    mem_ram[0x02] = 0;
    headless_registers()->pc = static_cast<uint16_t>(0xc000 + 3 * entry);
    return headless_run_until(host_done, nullptr, PAL_SECOND * 20, 1000);
}

inline bool open(int unit, int secondary, const std::string &name)
{
    memcpy(mem_ram + 0xc800, name.data(), name.size());
    mem_ram[0xfd] = static_cast<uint8_t>(name.size());
    return job(0, unit, secondary);
}

/* The bytes talked until EOI. */
inline std::vector<uint8_t> load(int unit, int secondary)
{
    if (!job(1, unit, secondary))
        return {};
    const size_t n = mem_ram[0xfe] | (mem_ram[0xff] << 8);
    return std::vector<uint8_t>(mem_ram + 0x4000, mem_ram + 0x4000 + n);
}

inline bool save(int unit, int secondary, const std::vector<uint8_t> &bytes)
{
    memcpy(mem_ram + 0x4000, bytes.data(), bytes.size());
    mem_ram[0xfe] = static_cast<uint8_t>(bytes.size());
    mem_ram[0xff] = static_cast<uint8_t>(bytes.size() >> 8);
    return job(2, unit, secondary);
}

inline bool close(int unit, int secondary) { return job(3, unit, secondary); }

/* OPEN, LOAD and CLOSE of one file. */
inline std::vector<uint8_t> load_file(int unit, const std::string &name)
{
    if (!open(unit, 0, name))
        return {};
    std::vector<uint8_t> bytes = load(unit, 0);
    close(unit, 0);
    return bytes;
}

inline std::string text_of(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace ieee_machine

#endif
