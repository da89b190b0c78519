/* Tape media built by the tests (T64 and TAP files) and a headless machine
 * with the tests' own Kernal (autokernal.s): a prompt that autostart can
 * type into, LOAD from tape through the Kernal tape traps and from the
 * serial units, RUN of a SYS line, and the channel calls of a program. */
#ifndef MERO_TESTS_PERIPHERALS_TAPE_FIXTURE_H
#define MERO_TESTS_PERIPHERALS_TAPE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "support/testutil.h"

namespace tape_fixture {

typedef std::vector<uint8_t> bytes;

/* One directory entry of a T64; data_length below end - start makes a
 * file whose data the image does not hold. */
struct T64Entry {
    uint8_t entry_type;
    uint16_t start, end;
    std::string name;
    bytes data;
};

inline void put16(bytes &b, size_t at, unsigned value)
{
    b[at] = static_cast<uint8_t>(value & 0xff);
    b[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

inline void put32(bytes &b, size_t at, uint32_t value)
{
    put16(b, at, value & 0xffff);
    put16(b, at + 2, value >> 16);
}

/* A T64 file: header, directory, then the data of each entry in turn. */
inline bytes t64_file(const std::vector<T64Entry> &entries, const std::string &description = "C64 tape image file",
                      int directory_size = -1, int used = -1, const std::string &tape_name = "MERO TAPE")
{
    size_t count = directory_size >= 0 ? static_cast<size_t>(directory_size) : entries.size();
    bytes b(64 + 32 * (count > 0 ? count : 1), 0);
    memcpy(b.data(), description.data(), description.size() < 32 ? description.size() : 32);
    put16(b, 32, 0x0101);
    put16(b, 34, static_cast<unsigned>(count));
    put16(b, 36, used >= 0 ? static_cast<unsigned>(used) : static_cast<unsigned>(entries.size()));
    memset(b.data() + 40, ' ', 24);
    memcpy(b.data() + 40, tape_name.data(), tape_name.size() < 24 ? tape_name.size() : 24);
    for (size_t i = 0; i < entries.size() && i < count; i++) {
        const T64Entry &e = entries[i];
        size_t d = 64 + 32 * i;
        b[d] = e.entry_type;
        b[d + 1] = 0x82;
        put16(b, d + 2, e.start);
        put16(b, d + 4, e.end);
        put32(b, d + 8, static_cast<uint32_t>(b.size()));
        memset(b.data() + d + 16, ' ', 16);
        memcpy(b.data() + d + 16, e.name.data(), e.name.size() < 16 ? e.name.size() : 16);
        b.insert(b.end(), e.data.begin(), e.data.end());
    }
    return b;
}

/* A program's bytes as the T64 holds them (no load address). */
inline bytes pattern(size_t length, uint8_t seed)
{
    bytes b(length);
    for (size_t i = 0; i < length; i++)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

inline T64Entry program(uint16_t start, size_t length, uint8_t seed, const std::string &name)
{
    return {1, start, static_cast<uint16_t>(start + length), name, pattern(length, seed)};
}

/* A TAP file with the pulse data. */
inline bytes tap_file(const bytes &data, int version = 1, int system = 0, const char *signature = "C64-TAPE-RAW")
{
    bytes b;
    b.reserve(20 + data.size());
    b.resize(20, 0);
    memcpy(b.data(), signature, 12);
    b[12] = static_cast<uint8_t>(version);
    b[13] = static_cast<uint8_t>(system);
    put32(b, 16, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

/* The lines of a log file that begin with the prefix, without it. */
inline std::vector<std::string> log_lines(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

/* The tests' Kernal. */
constexpr uint16_t ENTRY_TAPE_LOAD = 0xe003;
constexpr uint16_t DONE = 0xe006;
constexpr uint16_t TRANSCRIPT = 0xce00;
constexpr uint16_t R_TRLEN = 0xcf00, R_ERROR = 0xcf01, R_STATUS = 0xcf02, R_START = 0xcf03, R_END = 0xcf05,
                   R_HEADER = 0xcf07, R_FIND_SUB = 0xcf08, R_RECV_SUB = 0xcf09, R_COMMANDS = 0xcf0a;
constexpr uint16_t P_NAMELEN = 0xcf10, P_X = 0xcf11, P_VERIFY = 0xcf12, P_NAME = 0xcf40;
constexpr uint16_t CASSETTE_BUFFER = 0x033c;

/* Kernal errors of its LOAD. */
constexpr int ERROR_NONE = 0, ERROR_NOT_FOUND = 4, ERROR_LOAD = 0x1d, ERROR_BREAK = 30;

inline uint16_t word_at(uint16_t address) { return static_cast<uint16_t>(mem_ram[address] | (mem_ram[address + 1] << 8)); }

inline bool pc_is(void *context) { return (headless_registers()->pc & 0xffff) == *static_cast<uint16_t *>(context); }

class KernalMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes image = testutil::read_bytes(testutil::asm_path("autokernal"));
        ASSERT_EQ(image.size(), static_cast<size_t>(C64_KERNAL_ROM_SIZE));
        testutil::write_blank_roms(dir.path());
        testutil::write_bytes(dir.file("kernal"), image);
        ASSERT_EQ(headless_init(dir.path().c_str(), log_file().c_str()), 0);
    }

    std::string log_file() const { return dir.file("mero.log"); }
    std::string log_text() const { return testutil::read_file(log_file()); }

    /* Runs the reset up to the Kernal's prompt. */
    static void boot() { headless_run_cycles(20000); }

    struct Load {
        int error = -1, status = -1, header = -1;
        uint16_t start = 0, end = 0;
    };

    /* LOAD from tape through the tape entry. */
    static Load tape_load(const std::string &name = "", uint8_t x = 0x0e, uint8_t verify = 0)
    {
        mem_ram[P_NAMELEN] = static_cast<uint8_t>(name.size());
        memcpy(mem_ram + P_NAME, name.data(), name.size());
        mem_ram[P_X] = x;
        mem_ram[P_VERIFY] = verify;
        mem_ram[R_ERROR] = 0xff;
        headless_registers()->pc = ENTRY_TAPE_LOAD;
        uint16_t done = DONE;
        Load r;
        bool ok = headless_run_until(pc_is, &done, 2000000, 20);
        EXPECT_TRUE(ok) << "stuck at $" << std::hex << (headless_registers()->pc & 0xffff);
        if (!ok)
            return r;
        r.error = mem_ram[R_ERROR];
        r.status = mem_ram[R_STATUS];
        r.header = mem_ram[R_HEADER];
        r.start = word_at(R_START);
        r.end = word_at(R_END);
        return r;
    }

    /* What the Kernal took from the keyboard buffer. */
    static std::string transcript() { return std::string(mem_ram + TRANSCRIPT, mem_ram + TRANSCRIPT + mem_ram[R_TRLEN]); }

    testutil::TempDir dir;
};

} // namespace tape_fixture

#endif
