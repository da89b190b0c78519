/* The main CPU loop: when NMI and IRQ are taken, the interrupt sequence,
 * BRK, traps, alarms and the other requests served between two
 * instructions. */
#include "test_maincpu_harness.h"

#include "monitor/monitor.h"

using namespace cputest;

namespace {

constexpr uint8_t N = 0x80, V = 0x40, U = 0x20, B = 0x10, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;
constexpr uint16_t CODE = 0x1000, IRQ_HANDLER = 0x2000, NMI_HANDLER = 0x3000;

/* NOPs at $1000 and in both handlers, the vectors pointing at them. */
void interrupt_program(void)
{
    memset(mem_ram + CODE, 0xEA, 0x100);
    memset(mem_ram + IRQ_HANDLER, 0xEA, 0x100);
    memset(mem_ram + NMI_HANDLER, 0xEA, 0x100);
    poke(0xFFFA, {0x00, 0x30, 0x00, 0x00, 0x00, 0x20});
    set_pc(CODE);
}

/* The index of the first boundary at which PC is in a handler, or -1. */
int first_boundary_in(uint16_t handler)
{
    for (size_t i = 0; i < boundaries.size(); i++) {
        if ((boundaries[i].regs.pc & 0xFF00) == handler)
            return static_cast<int>(i);
    }
    return -1;
}

TEST(MainCpuInterrupts, IrqTakenTwoCyclesAfterTheRequest)
{
    /* NOPs start at 1000, 1002, 1004, ...: an IRQ requested at c is taken at
     * the first boundary at or after c + 2. */
    struct irq_case {
        uint32_t request;
        int boundary; /* boundary at which PC is in the handler */
        uint32_t taken_at;
    } cases[] = {
        {999, 1, 1002}, {1000, 1, 1002}, {1001, 2, 1004}, {1002, 2, 1004}, {1003, 3, 1006},
    };
    for (const irq_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "request at " << c.request);
        reset_cpu();
        interrupt_program();
        interrupt_set_irq(&maincpu_interrupt_state, 2, 1, c.request);
        run(4);
        ASSERT_EQ(first_boundary_in(IRQ_HANDLER), c.boundary);
        const boundary &at = boundaries[static_cast<size_t>(c.boundary)];
        EXPECT_EQ(at.regs.pc, IRQ_HANDLER);
        EXPECT_EQ(at.clock, c.taken_at + 7);
        EXPECT_EQ(at.opcode_info, 0u);
        /* The line stays asserted. */
        EXPECT_NE(maincpu_interrupt_state.pending & IK_IRQ, 0);
    }
}

TEST(MainCpuInterrupts, InterruptSequence)
{
    /* Pushes PC and the status with B clear (also in P), sets I, reads the
     * vector high byte first through page $FF at the boundary's clock, and
     * takes 7 cycles. */
    reset_cpu();
    interrupt_program();
    set_status(U | B | N | C);
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 0);
    run(1);
    ASSERT_EQ(first_boundary_in(IRQ_HANDLER), 0);
    EXPECT_EQ(mem_ram[0x01FF], 0x10);
    EXPECT_EQ(mem_ram[0x01FE], 0x00);
    EXPECT_EQ(mem_ram[0x01FD], U | N | C);
    EXPECT_EQ(boundaries[0].regs.sp, 0xFC);
    EXPECT_EQ(status(boundaries[0].regs), U | N | C | I);
    EXPECT_EQ(boundaries[0].clock, 1007u);
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_EQ(accesses[0].address, 0xFFFF);
    EXPECT_EQ(accesses[0].clock, 1000u);
    EXPECT_EQ(accesses[1].address, 0xFFFE);
    EXPECT_EQ(accesses[1].clock, 1000u);
    EXPECT_EQ(mem_window_pc, IRQ_HANDLER);
}

TEST(MainCpuInterrupts, IrqWaitsWhileIIsSet)
{
    reset_cpu();
    interrupt_program();
    set_status(U | I);
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 0);
    run(5);
    EXPECT_EQ(first_boundary_in(IRQ_HANDLER), -1);
}

TEST(MainCpuInterrupts, OneCycleLaterAfterABranchTakenWithinItsPage)
{
    /* Each program starts with a 3-cycle (or 4-cycle) instruction at 1000,
     * followed by NOPs; the IRQ is requested at 1001. */
    struct latency_case {
        const char *name;
        std::vector<uint8_t> first;
        uint32_t taken_at;
    } cases[] = {
        {"branch within the page", {0xD0, 0x00}, 1005},
        {"LDA zp, same length", {0xA5, 0x80}, 1003},
        {"branch to another page", {0xD0, 0x7F}, 1004},
    };
    for (const latency_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_cpu();
        interrupt_program();
        if (c.first[1] == 0x7F) {
            set_pc(0x10F0); /* $10F2 + $7F = $1171 */
            memset(mem_ram + 0x10F0, 0xEA, 0x100);
            poke(0x10F0, {c.first[0], c.first[1]});
        } else {
            poke(CODE, {c.first[0], c.first[1]});
        }
        interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 1001);
        run(4);
        int at = first_boundary_in(IRQ_HANDLER);
        ASSERT_GE(at, 1);
        EXPECT_EQ(boundaries[static_cast<size_t>(at)].clock, c.taken_at + 7);
    }
}

TEST(MainCpuInterrupts, NmiAfterABranchAndNmiTakenOnce)
{
    reset_cpu();
    interrupt_program();
    poke(CODE, {0xD0, 0x00});
    set_nmi(&maincpu_interrupt_state, 3, 1, 1001);
    run(3);
    ASSERT_EQ(first_boundary_in(NMI_HANDLER), 2);
    EXPECT_EQ(boundaries[2].clock, 1005u + 7);
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_NMI, 0);
    /* Nothing more while the source holds the line. */
    EXPECT_EQ(boundaries[3].regs.pc, NMI_HANDLER + 1u);
}

TEST(MainCpuInterrupts, CliLetsOneMoreInstructionRunFirst)
{
    /* I set, IRQ held for long: CLI, then one NOP, then the IRQ.  PLP that
     * clears I does the same. */
    for (uint8_t opcode : {uint8_t{0x58}, uint8_t{0x28}}) {
        SCOPED_TRACE(opcode == 0x58 ? "CLI" : "PLP");
        reset_cpu();
        interrupt_program();
        mem_ram[CODE] = opcode;
        mem_ram[0x01FF] = U;
        maincpu_regs.sp = 0xFE;
        set_status(U | I);
        interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 0);
        run(3);
        EXPECT_NE(boundaries[1].opcode_info & CPU6502_OPINFO_ENABLES_IRQ, 0u);
        EXPECT_EQ(boundaries[1].regs.pc, CODE + 1u);
        EXPECT_EQ(first_boundary_in(IRQ_HANDLER), 2);
        /* It returns behind the NOP. */
        uint8_t sp = boundaries[2].regs.sp;
        EXPECT_EQ(mem_ram[0x0100 + sp + 2], 0x02);
        EXPECT_EQ(mem_ram[0x0100 + sp + 3], 0x10);
    }
}

TEST(MainCpuInterrupts, SeiStillLetsOneIrqIn)
{
    /* I clear, an IRQ requested as SEI (or PLP setting I) starts: taken right
     * after it; the pushed status has I set. */
    for (uint8_t opcode : {uint8_t{0x78}, uint8_t{0x28}}) {
        SCOPED_TRACE(opcode == 0x78 ? "SEI" : "PLP");
        reset_cpu();
        interrupt_program();
        mem_ram[CODE] = opcode;
        mem_ram[0x01FF] = U | I;
        maincpu_regs.sp = 0xFE;
        set_status(U);
        interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 1000);
        run(2);
        ASSERT_EQ(first_boundary_in(IRQ_HANDLER), 1);
        uint8_t sp = boundaries[1].regs.sp;
        EXPECT_NE(mem_ram[0x0100 + sp + 1] & I, 0);
        uint16_t pushed_pc = static_cast<uint16_t>(mem_ram[0x0100 + sp + 2] | mem_ram[0x0100 + sp + 3] << 8);
        EXPECT_EQ(pushed_pc, CODE + 1);
    }

    /* SEI with I already set opens nothing. */
    reset_cpu();
    interrupt_program();
    mem_ram[CODE] = 0x78;
    set_status(U | I);
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 1000);
    run(3);
    EXPECT_EQ(first_boundary_in(IRQ_HANDLER), -1);
}

TEST(MainCpuInterrupts, NmiBeforeIrq)
{
    /* Both due at the first boundary: the NMI is taken alone; its handler's
     * RTI restores I clear and the IRQ follows at the next boundary. */
    reset_cpu();
    interrupt_program();
    mem_ram[NMI_HANDLER] = 0x40; /* RTI */
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 0);
    set_nmi(&maincpu_interrupt_state, 3, 1, 0);
    run(2);
    EXPECT_EQ(boundaries[0].regs.pc, NMI_HANDLER);
    EXPECT_EQ(boundaries[0].clock, 1007u);
    EXPECT_EQ(boundaries[1].regs.pc, IRQ_HANDLER);
    EXPECT_EQ(boundaries[1].clock, 1007u + 6 + 7);
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_NMI, 0);
    /* The IRQ pushed the address the RTI returned to. */
    EXPECT_EQ(mem_ram[0x01FF], 0x10);
    EXPECT_EQ(mem_ram[0x01FE], 0x00);
}

TEST(MainCpuInterrupts, NmiIgnoresI)
{
    reset_cpu();
    interrupt_program();
    set_status(U | I);
    set_nmi(&maincpu_interrupt_state, 3, 1, 0);
    run(1);
    EXPECT_EQ(boundaries[0].regs.pc, NMI_HANDLER);
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_EQ(accesses[0].address, 0xFFFB);
    EXPECT_EQ(accesses[1].address, 0xFFFA);
}

TEST(MainCpuBrk, PlainBrk)
{
    /* Outside the Kernal: 7 cycles, PC + 2 and the status with B pushed, B
     * and I set in P, the IRQ vector read at +7. */
    reset_cpu();
    interrupt_program();
    poke(CODE, {0x00, 0xFF});
    set_status(U | N);
    run(1);
    EXPECT_EQ(boundaries[1].regs.pc, IRQ_HANDLER);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 7u);
    EXPECT_EQ(mem_ram[0x01FF], 0x10);
    EXPECT_EQ(mem_ram[0x01FE], 0x02);
    EXPECT_EQ(mem_ram[0x01FD], U | N | B);
    EXPECT_EQ(status(boundaries[1].regs), U | N | B | I);
    EXPECT_EQ(boundaries[1].opcode_info, 0u);
    std::vector<mem_access> got = accesses_of(0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3].address, 0xFFFF);
    EXPECT_EQ(got[3].clock, 7u);
    EXPECT_EQ(got[4].address, 0xFFFE);
}

TEST(MainCpuBrk, BrkInTheKernalWithoutATrap)
{
    /* mem_config 7 shows the Kernal at $E000: the trap handler is asked and
     * finds nothing there, so it is the processor's BRK. */
    reset_cpu(true);
    interrupt_program();
    mem_config = 7;
    poke(0xE123, {0x00, 0x00});
    set_pc(0xE123);
    run(1);
    EXPECT_EQ(boundaries[1].regs.pc, IRQ_HANDLER);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 7u);
    EXPECT_EQ(mem_ram[0x01FF], 0xE1);
    EXPECT_EQ(mem_ram[0x01FE], 0x25);
    EXPECT_NE(mem_ram[0x01FD] & B, 0);
}

/* ------------------------------------------------------------------------ */
/* Traps, reset, start */

TEST(MainCpuRequests, TrapSeesAndChangesTheRegisters)
{
    /* The trap sees the registers of the boundary; what it changes is taken
     * up, PC with its fetch window: page $40 is served from an image of its
     * own that holds LDA #$77 where RAM holds a NOP. */
    static cpu_registers seen;
    static uint16_t seen_address;
    static uint8_t image[0x100];
    reset_cpu(true);
    interrupt_program();
    memset(image, 0xEA, sizeof image);
    image[0] = 0xA9;
    image[1] = 0x77;
    base_table[0x40] = image;
    mem_ram[0x4000] = 0xEA;
    maincpu_regs.a = 0x11;
    run(1);

    interrupt_raise_trap(
        &maincpu_interrupt_state,
        [](uint16_t address, void *) {
            seen = maincpu_regs;
            seen_address = address;
            maincpu_regs.pc = 0x4000;
            maincpu_regs.x = 0x22;
            interrupt_raise_trap(&maincpu_interrupt_state, boundary_trap, nullptr);
        },
        nullptr);
    boundaries.clear();
    boundaries_left = 1;
    resume_until_stopped();
    EXPECT_EQ(seen_address, CODE + 1);
    EXPECT_EQ(seen.pc, CODE + 1u);
    EXPECT_EQ(seen.a, 0x11);
    ASSERT_EQ(boundaries.size(), 1u);
    EXPECT_EQ(boundaries[0].regs.a, 0x77);
    EXPECT_EQ(boundaries[0].regs.x, 0x22);
    EXPECT_EQ(boundaries[0].regs.pc, 0x4002u);
}

TEST(MainCpuRequests, SpareRequestIsAcknowledged)
{
    reset_cpu();
    interrupt_program();
    maincpu_interrupt_state.pending |= IK_SPARE;
    run(2);
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_SPARE, 0);
    EXPECT_EQ(boundaries[2].regs.pc, CODE + 2u);
}

TEST(MainCpuRequests, MonitorRequestStaysUp)
{
    reset_cpu();
    interrupt_program();
    mon_caller_space = 0;
    interrupt_raise_monitor(&maincpu_interrupt_state);
    run(3);
    EXPECT_EQ(mon_caller_space, MON_SPACE_COMPUTER);
    EXPECT_NE(maincpu_interrupt_state.pending & IK_MONITOR, 0);
    EXPECT_EQ(boundaries[3].regs.pc, CODE + 3u);
}

TEST(MainCpuRequests, AlarmsRunBeforeEachInstructionAndMayStealCycles)
{
    static struct alarm thief;
    static std::vector<std::pair<uint32_t, int32_t>> calls;
    static bool set_up;
    reset_cpu();
    interrupt_program();
    if (!set_up) {
        alarm_setup(&thief, maincpu_alarm_queue, "Thief",
                    [](int32_t offset, void *) {
                        calls.emplace_back(maincpu_clock, offset);
                        maincpu_clock += 3;
                        alarm_cancel(&thief);
                    },
                    nullptr);
        set_up = true;
    }
    calls.clear();
    alarm_set(&thief, 1003); /* due at the boundary at 1004, one cycle late */
    run(3);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 1004u);
    EXPECT_EQ(calls[0].second, 1);
    EXPECT_EQ(boundaries[2].clock, 1007u);
    EXPECT_EQ(boundaries[3].clock, 1009u);
}

} // namespace
