/* Running the main CPU in the tests without a machine: page tables of the
 * test's own that record every access, and a CPU trap at every instruction
 * boundary that records the registers and leaves the loop by throwing once
 * enough instructions ran. */
#ifndef MERO_TESTS_C64_TEST_MAINCPU_HARNESS_H
#define MERO_TESTS_C64_TEST_MAINCPU_HARNESS_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/registry.h"
#include "support/testutil.h"

namespace cputest {

/* One access through the page tables. */
struct mem_access {
    char kind;        /* 'r' or 'w' */
    uint16_t address; /* as the handler got it */
    uint8_t value;    /* read or stored */
    uint32_t clock;   /* maincpu_clock at the access */
    int32_t rmw;      /* maincpu_rmw_pending at the access */
    uint32_t pc;      /* maincpu_pc at the access */
    bool top;         /* through entry 256 */
};

/* The registers at an instruction boundary (after an interrupt taken
 * there), and how many accesses had been made before it. */
struct boundary {
    cpu_registers regs;
    uint32_t clock;
    uint32_t opcode_info;
    size_t accesses;
};

struct stop_run {};

inline std::vector<mem_access> accesses;
inline std::vector<boundary> boundaries;
inline int boundaries_left;
/* Called at every boundary with the registers exported, after the record. */
inline void (*boundary_hook)(void);

inline page_reader read_table[MEM_PAGE_COUNT];
inline page_writer store_table[MEM_PAGE_COUNT];
inline uint8_t *base_table[MEM_PAGE_COUNT];
inline int32_t limit_table[MEM_PAGE_COUNT];

inline void record(char kind, uint16_t address, uint8_t value, bool top)
{
    accesses.push_back({kind, address, value, maincpu_clock, maincpu_rmw_pending, maincpu_pc, top});
}
inline int record_read(uint16_t address)
{
    record('r', address, mem_ram[address], false);
    return mem_ram[address];
}
inline int record_read_top(uint16_t address)
{
    record('r', address, mem_ram[address], true);
    return mem_ram[address];
}
inline void record_store(uint16_t address, uint8_t value)
{
    record('w', address, value, false);
    mem_ram[address] = value;
}
inline void record_store_top(uint16_t address, uint8_t value)
{
    record('w', address, value, true);
    mem_ram[address] = value;
}

/* RAM everywhere, through recording handlers.  fast: opcodes may be fetched
 * straight from mem_ram below $FFFD; otherwise every fetch goes through the
 * readers. */
inline void install_tables(bool fast)
{
    for (int page = 0; page < 256; page++) {
        read_table[page] = record_read;
        store_table[page] = record_store;
        base_table[page] = mem_ram + page * 256;
        limit_table[page] = fast ? 0xFFFD : -1;
    }
    read_table[256] = record_read_top;
    store_table[256] = record_store_top;
    base_table[256] = mem_ram;
    limit_table[256] = -1;
    mem_current_read_table = read_table;
    mem_current_store_table = store_table;
    mem_current_base_table = base_table;
    mem_current_limit_table = limit_table;
}

inline struct alarm stop_alarm;

inline void stop_trap(uint16_t, void *) { throw stop_run{}; }
inline void stop_alarm_fired(int32_t, void *)
{
    alarm_cancel(&stop_alarm);
    interrupt_raise_trap(&maincpu_interrupt_state, stop_trap, nullptr);
}

/* The CPU set up once per process, then a clean state for each test: empty
 * RAM, the recording tables, no requests, clock 1000, SP $FF. */
inline bool cpu_set_up;

inline void reset_cpu(bool fast = false)
{
    if (!cpu_set_up) {
        maincpu_setup();
        alarm_setup(&stop_alarm, maincpu_alarm_queue, "TestStop", stop_alarm_fired, nullptr);
        cpu_set_up = true;
    }
    alarm_cancel(&stop_alarm);
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    memset(mem_ram, 0, sizeof mem_ram);
    install_tables(fast);
    maincpu_clock = 1000;
    maincpu_opcode_info = 0;
    maincpu_rmw_pending = 0;
    maincpu_regs = cpu_registers{};
    maincpu_regs.sp = 0xFF;
    maincpu_regs.z = 1;
    accesses.clear();
    boundaries.clear();
    boundary_hook = nullptr;
}

inline void boundary_trap(uint16_t, void *)
{
    boundaries.push_back({maincpu_regs, maincpu_clock, maincpu_opcode_info, accesses.size()});
    if (boundary_hook)
        boundary_hook();
    if (--boundaries_left <= 0)
        throw stop_run{};
    interrupt_raise_trap(&maincpu_interrupt_state, boundary_trap, nullptr);
}

/* Runs the CPU on from maincpu_regs until a trap or alarm of the test
 * stops it. */
inline void resume_until_stopped()
{
    try {
        maincpu_resume();
    } catch (const stop_run &) {
    }
}

/* Runs count instructions from the registers in maincpu_regs and stops at
 * the boundary after the last one.  boundaries gets count + 1 records. */
inline void run(int count)
{
    boundaries.clear();
    accesses.clear();
    boundaries_left = count + 1;
    interrupt_raise_trap(&maincpu_interrupt_state, boundary_trap, nullptr);
    resume_until_stopped();
}

/* The accesses made by instruction i of the last run (0 = the first), with
 * their clocks made relative to the instruction's start. */
inline std::vector<mem_access> accesses_of(size_t i)
{
    std::vector<mem_access> list(accesses.begin() + static_cast<long>(boundaries.at(i).accesses),
                             accesses.begin() + static_cast<long>(boundaries.at(i + 1).accesses));
    for (mem_access &a : list)
        a.clock -= boundaries[i].clock;
    return list;
}

inline void poke(uint16_t address, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        mem_ram[address++] = b;
}

inline void set_pc(uint16_t pc) { maincpu_regs.pc = pc; }
inline uint8_t status(const cpu_registers &r) { return cpu6502_status(r); }
inline void set_status(uint8_t s) { cpu6502_set_status(maincpu_regs, s); }

/* Opens the log into a file of dir; returns its name. */
inline std::string open_log(const testutil::TempDir &dir)
{
    std::string name = dir.file("mero.log");
    EXPECT_EQ(testutil::open_log_file(name), 0);
    return name;
}

} // namespace cputest

#endif
