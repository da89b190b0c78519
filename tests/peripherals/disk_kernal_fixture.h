/* A headless machine with the disk tests' own Kernal (diskkernal.s), which
 * talks to the serial units through the Kernal traps as the C64's Kernal
 * does.  The fixture fills the Kernal's parameter block, runs one of its
 * entries to DONE and reads the results back: LOAD, SAVE, OPEN, CLOSE,
 * channel reads and writes, DOS commands and the status line. */
#ifndef MERO_TESTS_PERIPHERALS_DISK_KERNAL_FIXTURE_H
#define MERO_TESTS_PERIPHERALS_DISK_KERNAL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "support/testutil.h"

namespace disk_kernal {

constexpr uint16_t ENTRY_LOAD = 0xe003;
constexpr uint16_t ENTRY_SAVE = 0xe006;
constexpr uint16_t ENTRY_OPEN = 0xe009;
constexpr uint16_t ENTRY_CLOSE = 0xe00c;
constexpr uint16_t ENTRY_READ = 0xe00f;
constexpr uint16_t ENTRY_WRITE = 0xe012;
constexpr uint16_t DONE = 0xe015;

constexpr uint16_t P_UNIT = 0xc000, P_SA = 0xc001, P_NAMELEN = 0xc002, P_ADDR = 0xc003, P_END = 0xc005,
                   P_COUNT = 0xc007;
constexpr uint16_t R_ERROR = 0xc010, R_STATUS = 0xc011, R_START = 0xc012, R_END = 0xc014, R_COUNT = 0xc016;
constexpr uint16_t NAME = 0xc100, DATA = 0xc200;
constexpr int DATA_MAX = 0xd000 - DATA;

/* Kernal errors of the entries. */
constexpr int ERROR_NONE = 0, ERROR_NOT_FOUND = 4, ERROR_NOT_PRESENT = 5, ERROR_MISSING_NAME = 8;

struct Result {
    int error = -1;  /* ERROR_* */
    int status = -1; /* $90 at the end */
    uint16_t start = 0, end = 0;
    std::vector<uint8_t> bytes; /* LOAD: start to end; READ: the bytes read */
};

inline uint16_t word_at(uint16_t address) { return static_cast<uint16_t>(mem_ram[address] | (mem_ram[address + 1] << 8)); }
inline void put_word(uint16_t address, unsigned value)
{
    mem_ram[address] = static_cast<uint8_t>(value & 0xff);
    mem_ram[address + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

inline bool pc_is(void *context) { return (headless_registers()->pc & 0xffff) == *static_cast<uint16_t *>(context); }

class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<unsigned char> image = testutil::read_bytes(testutil::asm_path("diskkernal"));
        ASSERT_EQ(image.size(), static_cast<size_t>(C64_KERNAL_ROM_SIZE));
        testutil::write_blank_roms(roms.path());
        testutil::write_bytes(roms.file("kernal"), image);
        ASSERT_EQ(headless_init(roms.path().c_str(), log_file().c_str()), 0);
        ASSERT_TRUE(run_from(0)); /* the reset */
    }

    std::string log_file() const { return roms.file("mero.log"); }
    std::string log_text() const { return testutil::read_file(log_file()); }

    /* Points the file-system drive of the unit at a directory. */
    static void set_fs_dir(int unit, const std::string &path)
    {
        std::string name = testutil::format("FSDevice%dDir", unit);
        ASSERT_EQ(registry_set(name.c_str(), registry_str(path.c_str())), 0);
    }

    /* Runs from entry (0: where the CPU stands) to DONE. */
    static bool run_from(uint16_t entry)
    {
        if (entry)
            headless_registers()->pc = entry;
        uint16_t done = DONE;
        bool ok = headless_run_until(pc_is, &done, 20000000, 20);
        EXPECT_TRUE(ok) << "stuck at $" << std::hex << (headless_registers()->pc & 0xffff);
        return ok;
    }

    static void params(int unit, int sa, const std::string &name)
    {
        mem_ram[P_UNIT] = static_cast<uint8_t>(unit);
        mem_ram[P_SA] = static_cast<uint8_t>(sa);
        size_t n = name.size() > 255 ? 255 : name.size();
        mem_ram[P_NAMELEN] = static_cast<uint8_t>(n);
        memcpy(mem_ram + NAME, name.data(), n);
        memset(mem_ram + R_ERROR, 0xff, 8);
    }

    static Result results()
    {
        Result r;
        r.error = mem_ram[R_ERROR];
        r.status = mem_ram[R_STATUS];
        return r;
    }

    /* LOAD name from the unit: secondary 0 loads to address, else to the
     * file's own address. */
    static Result load(int unit, const std::string &name, int sa = 1, uint16_t address = 0x0801)
    {
        params(unit, sa, name);
        put_word(P_ADDR, address);
        put_word(R_START, 0);
        put_word(R_END, 0);
        if (!run_from(ENTRY_LOAD))
            return Result();
        Result r = results();
        r.start = word_at(R_START);
        r.end = word_at(R_END);
        if (r.error == ERROR_NONE && r.end > r.start)
            r.bytes.assign(mem_ram + r.start, mem_ram + r.end);
        return r;
    }

    /* SAVE the bytes as if they stood at address. */
    static Result save(int unit, const std::string &name, uint16_t address, const std::vector<uint8_t> &bytes)
    {
        params(unit, 1, name);
        memcpy(mem_ram + address, bytes.data(), bytes.size());
        put_word(P_ADDR, address);
        put_word(P_END, address + bytes.size());
        if (!run_from(ENTRY_SAVE))
            return Result();
        return results();
    }

    static Result open(int unit, int sa, const std::string &name)
    {
        params(unit, sa, name);
        if (!run_from(ENTRY_OPEN))
            return Result();
        return results();
    }

    static Result close(int unit, int sa)
    {
        params(unit, sa, "");
        if (!run_from(ENTRY_CLOSE))
            return Result();
        return results();
    }

    /* Reads from an open channel until the status is set or max bytes came. */
    static Result read(int unit, int sa, int max = DATA_MAX)
    {
        params(unit, sa, "");
        put_word(P_COUNT, static_cast<unsigned>(max));
        if (!run_from(ENTRY_READ))
            return Result();
        Result r = results();
        int n = word_at(R_COUNT);
        r.bytes.assign(mem_ram + DATA, mem_ram + DATA + n);
        return r;
    }

    static Result write(int unit, int sa, const std::vector<uint8_t> &bytes)
    {
        params(unit, sa, "");
        memcpy(mem_ram + DATA, bytes.data(), bytes.size());
        put_word(P_COUNT, static_cast<unsigned>(bytes.size()));
        if (!run_from(ENTRY_WRITE))
            return Result();
        return results();
    }

    static std::string text_of(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

    /* OPEN 15 with the command, read the status line, CLOSE 15. */
    static std::string command(int unit, const std::string &text)
    {
        open(unit, 15, text);
        Result r = read(unit, 15);
        close(unit, 15);
        return text_of(r.bytes);
    }

    /* The status line of the unit (OPEN 15 without a name). */
    static std::string read_status(int unit) { return command(unit, ""); }

    testutil::TempDir roms;
};

} // namespace disk_kernal

#endif
