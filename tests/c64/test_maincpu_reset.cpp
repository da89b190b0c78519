/* The main CPU's start, reset sequence and JAM answer on a machine that is
 * set up (the reset resets every chip, which needs them set up), with the
 * free ROMs. */
#include "test_maincpu_harness.h"

#include "c64/headless.h"
#include "monitor/monitor.h"

using namespace cputest;

namespace {

constexpr uint8_t N = 0x80, U = 0x20, D = 0x08, C = 0x01;
constexpr uint16_t CODE = 0x1000;

testutil::TempDir machine_dir;
bool machine_ready;

class MainCpuMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string roms = testutil::shared_path("roms/open-roms");
        REQUIRE_SHARED_FILE(roms + "/kernal");
        if (!machine_ready) {
            ASSERT_EQ(headless_init(roms.c_str(), machine_dir.file("mero.log").c_str()), 0);
            alarm_setup(&stop_alarm, maincpu_alarm_queue, "TestStop", stop_alarm_fired, nullptr);
            cpu_set_up = true;
            machine_ready = true;
        }
        reset_cpu();
        log_start = testutil::read_file(machine_dir.file("mero.log")).size();
    }

    /* What the log got since the test began. */
    std::string new_log() const { return testutil::read_file(machine_dir.file("mero.log")).substr(log_start); }

    size_t log_start = 0;
};

/* The reset vector in the Kernal image (the machine reset builds the page
 * tables of configuration 7) and the instruction at its target. */
void reset_target(uint16_t target, uint8_t opcode)
{
    mem_kernal_rom[0x1FFC] = static_cast<uint8_t>(target);
    mem_kernal_rom[0x1FFD] = static_cast<uint8_t>(target >> 8);
    mem_ram[target] = opcode;
}

/* A trap that requests a reset, the stop alarm due once the reset has put
 * the clock at 6 and the NOP at the vector has run; then the run. */
void resume_through_a_reset_trap()
{
    interrupt_raise_trap(
        &maincpu_interrupt_state,
        [](uint16_t, void *) {
            interrupt_raise_reset(&maincpu_interrupt_state);
            alarm_set(&stop_alarm, 7);
        },
        nullptr);
    resume_until_stopped();
}

TEST_F(MainCpuMachine, TrapThatRequestsAResetGetsItInTheSamePass)
{
    reset_target(0x0800, 0xEA);
    maincpu_clock = 0;
    maincpu_regs.a = 0x12;
    maincpu_regs.x = 0x34;
    maincpu_regs.y = 0x56;
    maincpu_regs.sp = 0x78;
    set_status(U | D | C);
    set_pc(CODE);
    mem_ram[CODE] = 0x02; /* a JAM, never reached */
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 0);
    interrupt_raise_monitor(&maincpu_interrupt_state);
    mon_caller_space = 0;
    resume_through_a_reset_trap();
    EXPECT_EQ(maincpu_regs.pc, 0x0801u);
    EXPECT_EQ(maincpu_clock, 8u);
    EXPECT_EQ(maincpu_regs.a, 0x12);
    EXPECT_EQ(maincpu_regs.x, 0x34);
    EXPECT_EQ(maincpu_regs.y, 0x56);
    EXPECT_EQ(maincpu_regs.sp, 0x78);
    EXPECT_EQ(status(maincpu_regs), U | D | C);
    /* Requests cleared, the monitor's kept (and served). */
    EXPECT_EQ(maincpu_interrupt_state.pending & (IK_IRQ | IK_RESET), 0);
    EXPECT_EQ(maincpu_interrupt_state.requests[2], 0u);
    EXPECT_NE(maincpu_interrupt_state.pending & IK_MONITOR, 0);
    EXPECT_EQ(maincpu_interrupt_state.source_count, MAINCPU_INTERRUPT_SOURCES);
    EXPECT_EQ(maincpu_interrupt_state.opcode_info, &maincpu_opcode_info);
    EXPECT_EQ(mon_caller_space, MON_SPACE_COMPUTER);
    EXPECT_NE(new_log().find("Main CPU: RESET.\n"), std::string::npos);
    interrupt_clear_monitor(&maincpu_interrupt_state);
}

TEST_F(MainCpuMachine, ResetWithoutTheMonitorLeavesNoRequest)
{
    reset_target(0x0800, 0xEA);
    maincpu_clock = 0;
    resume_through_a_reset_trap();
    EXPECT_EQ(maincpu_interrupt_state.pending, 0);
    EXPECT_EQ(maincpu_regs.pc, 0x0801u);
}

TEST_F(MainCpuMachine, LoopStartsWithAReset)
{
    reset_target(0x0900, 0xEA);
    maincpu_clock = 0;
    maincpu_regs.a = 0x12;
    maincpu_regs.sp = 0x34;
    set_status(U | N | C);
    alarm_set(&stop_alarm, 7);
    try {
        maincpu_loop();
    } catch (const stop_run &) {
    }
    EXPECT_EQ(maincpu_regs.pc, 0x0901u);
    EXPECT_EQ(maincpu_clock, 8u);
    EXPECT_EQ(maincpu_regs.a, 0);
    EXPECT_EQ(maincpu_regs.x, 0);
    EXPECT_EQ(maincpu_regs.y, 0);
    EXPECT_EQ(maincpu_regs.sp, 0);
    EXPECT_EQ(maincpu_regs.p, 0);
    EXPECT_EQ(maincpu_regs.n, 0);
    EXPECT_EQ(maincpu_regs.z, 0);
    std::string text = new_log();
    size_t start = text.find("Main CPU: starting at ($FFFC).\n");
    size_t reset = text.find("Main CPU: RESET.\n");
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(reset, std::string::npos) << text;
    EXPECT_LT(start, reset);

    /* The loop handed its window to the memory map, which moves it when the
     * configuration changes under the CPU. */
    EXPECT_EQ(mem_window_pc, 0x0900u);
    maincpu_bank_base = nullptr;
    maincpu_bank_limit = 12345;
    mem_update_config();
    EXPECT_EQ(maincpu_bank_limit, 0x9FFD);
    EXPECT_EQ(maincpu_bank_base, mem_ram);
}

TEST_F(MainCpuMachine, JamAnsweredWithAHardReset)
{
    /* The front end answers every JAM with a hard reset: RAM gets the
     * power-up pattern, then the reset sequence runs. */
    reset_target(0x0800, 0xEA);
    maincpu_clock = 0;
    mem_ram[CODE] = 0xB2;
    mem_ram[0x3000] = 0x55;
    mem_ram[0x3040] = 0x55;
    set_pc(CODE);
    maincpu_regs.a = 0x42;
    /* Due at the first pass after the reset, before any instruction. */
    alarm_set(&stop_alarm, 3);
    resume_until_stopped();
    std::string text = new_log();
    size_t jam = text.find("   Main CPU: JAM at $1000   \n");
    size_t reset = text.find("Main CPU: RESET.\n");
    EXPECT_NE(jam, std::string::npos) << text;
    ASSERT_NE(reset, std::string::npos) << text;
    EXPECT_LT(jam, reset);
    EXPECT_EQ(mem_ram[0x3000], 0x00);
    EXPECT_EQ(mem_ram[0x3040], 0xFF);
    EXPECT_EQ(mem_ram[0x0800], 0x00);
    EXPECT_EQ(maincpu_clock, 6u);
    EXPECT_EQ(maincpu_regs.pc, 0x0800u);
    EXPECT_EQ(maincpu_regs.a, 0x42);
    EXPECT_EQ(maincpu_opcode_info & 0xFF, 0xB2u);
}

} // namespace
