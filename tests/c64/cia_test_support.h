/* What the CIA tests share: the two chips set up on the main CPU's alarm
 * queue and interrupt lines without the rest of the machine, and a small
 * script runner that performs register accesses and alarm dispatches at
 * given clocks and checks the results. */
#ifndef MERO_TESTS_C64_CIA_TEST_SUPPORT_H
#define MERO_TESTS_C64_CIA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/cia.h"
#include "c64/ciatimer.h"
#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/interrupt.h"

namespace ciatest {

enum Reg {
    PRA = 0,
    PRB = 1,
    DDRA = 2,
    DDRB = 3,
    TAL = 4,
    TAH = 5,
    TBL = 6,
    TBH = 7,
    TEN = 8,
    SEC = 9,
    MIN = 10,
    HR = 11,
    SDR = 12,
    ICR = 13,
    CRA = 14,
    CRB = 15
};

struct Chip {
    const char *name;
    uint16_t base;
    void (*store)(uint16_t, uint8_t);
    int (*read)(uint16_t);
    int (*peek)(uint16_t);
    void (*set_flag)(void);
    int source;
    bool nmi; /* CIA 2 drives NMI, CIA 1 IRQ */
};

inline const Chip cia1 = {"CIA1", 0xdc00, cia1_store, cia1_read, cia1_peek, cia1_set_flag, 2, false};
inline const Chip cia2 = {"CIA2", 0xdd00, cia2_store, cia2_read, cia2_peek, cia2_set_flag, 3, true};

inline std::string chip_name(const testing::TestParamInfo<const Chip *> &info) { return info.param->name; }

/* The machine's set-up steps for the CIAs (once per test program), then
 * a reset of both at the given clock with the interrupt lines cleared. */
inline void setup_cias(uint32_t clock = 100)
{
    static bool set_up = false;
    maincpu_clock = clock;
    if (!set_up) {
        maincpu_setup();
        cia1_set_extra_rows_enabled(0);
        cia_timer_build_table();
        cia1_init();
        cia2_init();
        set_up = true;
    }
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    maincpu_rmw_pending = 0;
    cia1_set_extra_rows_enabled(0);
    cia1_reset();
    cia2_reset();
}

inline bool line_raised(const Chip &chip)
{
    unsigned int flag = chip.nmi ? INTERRUPT_REQUEST_NMI : INTERRUPT_REQUEST_IRQ;
    return (maincpu_interrupt_state.requests[chip.source] & flag) != 0;
}

inline uint32_t line_clock(const Chip &chip)
{
    return chip.nmi ? maincpu_interrupt_state.nmi_clock : maincpu_interrupt_state.irq_clock;
}

enum Kind {
    W,      /* store value to reg */
    R,      /* read reg, expect value */
    P,      /* peek reg, expect value */
    A,      /* run the alarms due at this clock */
    LINE,   /* the chip's line is raised, stamped with value */
    NOLINE, /* the chip's line is not raised */
    FLAG    /* a FLAG edge */
};

struct Op {
    uint32_t clock;
    Kind kind;
    int reg = 0;
    int value = 0;
};

/* Each operation happens with maincpu_clock at its clock.  After a LINE
 * check an NMI counts as taken, as the CPU would take it, so that the next
 * edge is stamped again. */
inline void run_script(const Chip &chip, const std::vector<Op> &ops)
{
    for (const Op &op : ops) {
        maincpu_clock = op.clock;
        SCOPED_TRACE(testing::Message() << chip.name << " at clock " << op.clock << " reg " << op.reg);
        switch (op.kind) {
        case W:
            chip.store(static_cast<uint16_t>(chip.base + op.reg), static_cast<uint8_t>(op.value));
            break;
        case R:
            EXPECT_EQ(chip.read(static_cast<uint16_t>(chip.base + op.reg)), op.value);
            break;
        case P:
            EXPECT_EQ(chip.peek(static_cast<uint16_t>(chip.base + op.reg)), op.value);
            break;
        case A:
            alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
            break;
        case LINE:
            EXPECT_TRUE(line_raised(chip));
            EXPECT_EQ(line_clock(chip), static_cast<uint32_t>(op.value));
            if (chip.nmi)
                maincpu_interrupt_state.pending &= ~IK_NMI;
            break;
        case NOLINE:
            EXPECT_FALSE(line_raised(chip));
            break;
        case FLAG:
            chip.set_flag();
            break;
        }
    }
}

} // namespace ciatest

#endif
