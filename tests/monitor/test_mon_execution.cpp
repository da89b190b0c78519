/* The monitor stopping a program of our own (montarget.s) that runs
 * headless: breakpoints, stepping, "next", "return", "until", watchpoints,
 * trace points, conditions, ignore counts, enabling and deleting, "goto",
 * and output that Ctrl-C stops. */
#include "monitor/monitor_fixture.h"

#include <algorithm>
#include <csignal>

#include "core/interrupt.h"
#include "dos/platform/textscreen.h"
#include "monitor/mon_breakpoint.h"

using namespace montest;

namespace {

// Loads a small counting program into RAM and lets the CPU loop run it until checkpoints open the
// monitor. A test sets checkpoints with run, queues the session's lines with type and then calls
// run_to_end. Each prompt records the program counter, the text printed since the prompt before
// and a probed byte, so what the line typed at prompt 0 prints is found in prompt 1. The pass
// counter tells in which round of the loop a stop came, and its final value shows that the program
// went on undisturbed.
constexpr uint16_t PROGRAM = 0x1000;
// The INC at the top of the loop counts here. A stop at that instruction comes before the INC has
// run, so it sees the number of passes already finished.
constexpr uint16_t COUNT = 0xc000;
// The count is kept in one byte, so it has to stay below 256 to be compared with the counter at
// the end.
constexpr int PASSES = 200;

/* The addresses of the program's table. */
struct target {
    // Filled by position in SetUp, so the order has to be that of the table in the assembled
    // program.
    uint16_t loop, call, after_call, sub, sub_nop, io_load, io_store, done;
};

// Four lower-case digits without a prefix serve both as input under the hexadecimal radix and as
// the address in the expected output.
std::string hex(unsigned int value)
{
    return testutil::format("%04x", value);
}

class MonitorRun : public Monitor {
protected:
    void SetUp() override
    {
        // Comes first, because it builds the machine and clears the script; the program can only
        // be placed in memory after that.
        Monitor::SetUp();
        const std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path("montarget"));
        ASSERT_FALSE(program.empty());
        std::copy(program.begin(), program.end(), mem_ram + PROGRAM);
        // The table holds words, low byte first, from $1003 on. Its eight entries end at $1012, so
        // a new entry needs its address here and a field in target.
        auto word = [](int at) { return static_cast<uint16_t>(mem_ram[at] | mem_ram[at + 1] << 8); };
        t = {word(0x1003), word(0x1005), word(0x1007), word(0x1009),
             word(0x100b), word(0x100d), word(0x100f), word(0x1011)};
        headless_registers()->pc = PROGRAM;
    }

    /* Runs until the program reaches its end or the budget is spent. */
    bool run_to_end(uint64_t cycles = 200000)
    {
        // The lambda captures nothing and gets the address through the void pointer. The struct on
        // the stack is enough, since it is only needed until the call returns.
        struct context {
            uint16_t done;
        } c{t.done};
        return headless_run_until(
            [](void *p) { return (maincpu_regs.pc & 0xffff) == static_cast<context *>(p)->done; }, &c, cycles,
            20);
    }

    /* Runs until COUNT holds at least n. */
    static void run_to_count(int n)
    {
        struct context {
            int n;
        } c{n};
        // An ASSERT inside a helper leaves only the helper: when the count is not reached the
        // failure is recorded, but the calling test goes on.
        ASSERT_TRUE(headless_run_until([](void *p) { return mem_ram[COUNT] >= static_cast<context *>(p)->n; }, &c,
                                       200000, 20));
    }

    // Adds to the lines still waiting instead of replacing them. When the lines run out, the input
    // ends and the monitor is left.
    static void type(std::initializer_list<std::string> lines)
    {
        for (const std::string &line : lines)
            the_script().lines.push_back(line);
    }

    static const std::vector<prompt> &prompts() { return the_script().prompts; }

    target t{};
};

} // namespace

TEST_F(MonitorRun, BreakpointStopsAtItsAddressAfterTheIgnoredCrossings)
{
    EXPECT_EQ(run("break " + hex(t.loop)), "BREAK: 1 A:$" + hex(t.loop) + "   enabled\n");
    // Four crossings go by and the fifth stops. It does so before the INC of that pass, so the
    // probe reads 4.
    EXPECT_EQ(run("ignore 1 4"), "Ignoring the next 4 crossings of breakpoint #1\n");
    /* The monitor bit of the CPU is up while a checkpoint exists. */
    EXPECT_NE(maincpu_interrupt_state.pending & IK_MONITOR, 0);
    the_script().probe_address = COUNT;
    type({"delete 1", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 2u);
    // The breakpoint stops before its instruction runs, so the program counter is still at the
    // breakpoint's own address.
    EXPECT_EQ(prompts()[0].pc, t.loop);
    EXPECT_EQ(prompts()[0].probe, 4);
    EXPECT_EQ(prompts()[0].output,
              "#1 (Break) .C:" + hex(t.loop) + "   EE 00 C0   INC $C000\n\n** Monitor\n");
    EXPECT_NE(the_script().output.find("(C:$" + hex(t.loop) + ") delete 1\n"), std::string::npos)
        << the_script().output;
    EXPECT_EQ(mem_ram[COUNT], PASSES);
    /* The last checkpoint gone, the CPU runs without the checks. */
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_MONITOR, 0);
    EXPECT_EQ(mon_memspace_traps[MON_SPACE_COMPUTER], 0);
}

TEST_F(MonitorRun, BreakpointStopsWithTheProgramsStateSoFar)
{
    run("break " + hex(t.io_store));
    // The stop comes in the third pass. The INC at the top of the loop has run by then, which is
    // why $c000 shows 03.
    run("ignore 1 2");
    type({"r", "m c000 c000", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 4u);
    // The heading takes 34 characters, and ".;", the address and a blank make 41. The register
    // values behind them are left out of the comparison.
    EXPECT_EQ(prompts()[1].output.substr(0, 41), "  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;" + hex(t.io_store) + " ");
    EXPECT_EQ(prompts()[2].output, ">C:c000  03                                                .\n");
}

TEST_F(MonitorRun, StepCountsTheBoundaryOfTheBreakpointFirst)
{
    run("break " + hex(t.loop));
    /* The stop at the breakpoint's instruction is the first of the three. */
    type({"step 3", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 3u);
    // The three are the loop's INC, the JSR and the first instruction of the subroutine, where the
    // monitor opens again.
    EXPECT_EQ(prompts()[1].pc, t.sub);
    EXPECT_EQ(prompts()[1].output, "Stepping through the next 3 instruction(s).\n\n** Monitor\n.C:" + hex(t.sub) +
                                       "   A9 01      LDA #$01\n");
    EXPECT_EQ(mem_ram[COUNT], PASSES);
}

TEST_F(MonitorRun, StepAndNextOverTheSubroutine)
{
    run("break " + hex(t.loop));
    // The first z stops again where the breakpoint did, the second reaches the JSR, and next then
    // runs the subroutine through to the instruction after it.
    type({"z", "z", "next", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 5u);
    EXPECT_EQ(prompts()[1].pc, t.loop); /* the breakpoint's boundary */
    EXPECT_EQ(prompts()[2].pc, t.call);
    // The byte column shows the target as it lies in memory, low byte first, while the operand
    // shows it as one number.
    EXPECT_EQ(prompts()[2].output, "\n** Monitor\n.C:" + hex(t.call) + "   20 " +
                                       testutil::format("%02X %02X", t.sub & 0xff, t.sub >> 8) +
                                       "   JSR $" + testutil::format("%04X", t.sub) + "\n");
    /* The subroutine ran as one instruction. */
    EXPECT_EQ(prompts()[3].pc, t.after_call);
    EXPECT_EQ(mem_ram[COUNT], PASSES);
}

TEST_F(MonitorRun, NextFromABreakpointOnTheJsrWaitsForTheEnclosingReturn)
{
    /* The breakpoint's boundary raises the level a second time; the main
     * program never returns, so it runs to its end. */
    run("break " + hex(t.call));
    type({"delete", "next"});
    ASSERT_TRUE(run_to_end());
    // No line is left after "next", but the count of two shows that no third prompt was asked for
    // at all.
    EXPECT_EQ(prompts().size(), 2u);
    EXPECT_EQ(mem_ram[COUNT], PASSES);
}

TEST_F(MonitorRun, ReturnStopsAfterTheCallersJsr)
{
    run("break " + hex(t.sub_nop));
    // The breakpoint goes first, as it would stop the program again in the next pass.
    type({"delete", "return", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 3u);
    EXPECT_EQ(prompts()[1].pc, t.sub_nop);
    // The monitor opens once the RTS has run, at the instruction behind the JSR and not inside the
    // subroutine.
    EXPECT_EQ(prompts()[2].pc, t.after_call);
    EXPECT_EQ(prompts()[2].output, "\n** Monitor\n.C:" + hex(t.after_call) + "   AD 20 D0   LDA $D020\n");
}

TEST_F(MonitorRun, UntilLeavesAndStopsOnce)
{
    std::string out;
    // Called directly because run drops the result. The 1 says that the line leaves the monitor,
    // which "until" does by itself, without an "x".
    EXPECT_EQ(mon_process_line_captured(("until " + hex(t.io_store)).c_str(), &out), 1);
    EXPECT_EQ(out, "UNTIL: 1 A:$" + hex(t.io_store) + "   enabled\n");
    type({"x"});
    ASSERT_TRUE(run_to_end());
    // The program passes this address in each round, so a single prompt means that the checkpoint
    // removed itself at its first stop.
    ASSERT_EQ(prompts().size(), 1u);
    EXPECT_EQ(prompts()[0].pc, t.io_store);
    EXPECT_EQ(prompts()[0].output, "#1 (Break) .C:" + hex(t.io_store) + "   8D 20 D0   STA $D020\n\n** Monitor\n");
    EXPECT_EQ(run("until"), "No breakpoints are set\n");
}

TEST_F(MonitorRun, WatchpointsStopAfterTheInstructionThatReadOrWroteAnIoRegister)
{
    EXPECT_EQ(run("watch store d020"), "WATCH: 1 A:$d020 store   enabled\n");
    EXPECT_EQ(run("w load d020 d021"), "WATCH: 2 A:$d020-$d021 load   enabled\n");
    run("disable 2");
    the_script().probe_address = COUNT;
    // The store watch stops in the first pass, when the load of that pass is already over.
    // Enabling the load watch there makes it stop in the second pass. The first three lines belong
    // to the first stop and the last two to the second.
    type({"delete 1", "enable 2", "x", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 5u);
    // The access is reported when its instruction is done, so the program counter stands behind
    // the three-byte STA.
    const uint16_t after_store = static_cast<uint16_t>(t.io_store + 3);
    EXPECT_EQ(prompts()[0].pc, after_store);
    EXPECT_EQ(prompts()[0].output, "#1 (Watch-store) .C:" + hex(after_store) + "   AD 00 C0   LDA $C000\n\n** Monitor\n");
    EXPECT_EQ(prompts()[0].probe, 1);
    /* The load watch fires in the next pass, after the LDA. */
    EXPECT_EQ(prompts()[3].pc, t.io_store);
    EXPECT_EQ(prompts()[3].probe, 2);
    EXPECT_NE(prompts()[3].output.find("#2 (Watch-load) .C:" + hex(t.io_store) + "   8D 20 D0   STA $D020\n"),
              std::string::npos)
        << prompts()[3].output;
    /* Without watchpoints the memory map is the plain one again. */
    EXPECT_EQ(mon_memspace_traps[MON_SPACE_COMPUTER], 0);
    // Keeps the reader in use for one page and then selects the plain tables explicitly. The entry
    // stays the same only if they were already selected.
    page_reader now = mem_current_read_table[0x10];
    mem_select_watch_tables(0);
    EXPECT_EQ(mem_current_read_table[0x10], now);
}

TEST_F(MonitorRun, AWatchpointOfBothKindsStopsAtTheFirstAccess)
{
    EXPECT_EQ(run("watch c000"), "WATCH: 1 A:$c000 load store   enabled\n");
    type({"del", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 2u);
    /* The STA $C000 before the loop. */
    EXPECT_EQ(prompts()[0].pc, t.loop);
    // A watchpoint on both kinds is reported under the load name, here too, where a store set it
    // off.
    EXPECT_EQ(prompts()[0].output.substr(0, 17), "#1 (Watch-load) .");
}

TEST_F(MonitorRun, TracePointsLogAndGoOn)
{
    EXPECT_EQ(run("trace " + hex(t.sub)), "TRACE: 1 A:$" + hex(t.sub) + "   enabled\n");
    // The attached command runs at each hit and its output follows the trace line.
    EXPECT_EQ(run("command 1 \"print 5\""), "Setting breakpoint 1 command to: print 5\n");
    ASSERT_TRUE(run_to_end());
    EXPECT_TRUE(prompts().empty());
    const std::string hit = "#1 (Trace) .C:" + hex(t.sub) + "   A9 01      LDA #$01\nExecuting: print 5\n\t5\n";
    std::string expected;
    for (int i = 0; i < PASSES; i++)
        expected += hit;
    // Comparing the whole output also shows that nothing else was printed, such as the heading of
    // an opened monitor.
    EXPECT_EQ(the_script().output, expected);
}

TEST_F(MonitorRun, ConditionsDecideOverTheStop)
{
    EXPECT_EQ(run("break " + hex(t.loop) + " if .A == 5"),
              "BREAK: 1 A:$" + hex(t.loop) + "   enabled\nSetting breakpoint 1 condition to: .A == 5\n");
    EXPECT_EQ(run("break"), "BREAK: 1 A:$" + hex(t.loop) + "   enabled\n\tCondition: .A == 5\n");
    the_script().probe_address = COUNT;
    // The new condition replaces the old one, so the next stop comes at 9. It is printed back from
    // its parsed form, which is why the blanks are evened out and +77 appears as 77.
    type({"condition 1 if (.A == 9) || (.X == +77)", "x", "del", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 4u);
    EXPECT_EQ(prompts()[0].pc, t.loop);
    EXPECT_EQ(prompts()[0].probe, 5);
    EXPECT_EQ(prompts()[1].output, "Setting breakpoint 1 condition to: ( .A == 9 ) || ( .X == 77 )\n");
    EXPECT_EQ(prompts()[2].pc, t.loop);
    EXPECT_EQ(prompts()[2].probe, 9);
    EXPECT_EQ(mem_ram[COUNT], PASSES);
}

TEST_F(MonitorRun, DisabledBreakpointsAreCrossedUntilEnabled)
{
    run("break " + hex(t.loop));
    EXPECT_EQ(run("disable 1"), "Set breakpoint #1 to state: disabled\n");
    EXPECT_EQ(run("break"), "BREAK: 1 A:$" + hex(t.loop) + "   disabled\n");
    run_to_count(10);
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(run("enable 1"), "Set breakpoint #1 to state: enabled\n");
    EXPECT_EQ(run("ignore 1"), "Ignoring the next 1 crossings of breakpoint #1\n");
    // Read while the program stands still. With a count of 10, the next arrival at the loop is
    // ignored, the INC makes it 11, and the arrival after that stops.
    const int count = mem_ram[COUNT];
    // The second delete is meant to fail: its message shows that the number is gone.
    type({"m c000 c000", "delete 1", "delete 1", "x"});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 4u);
    /* One crossing ignored, the one after it stopped. */
    EXPECT_EQ(prompts()[1].output, testutil::format(">C:c000  %02x                                                .\n",
                                                    count + 1));
    EXPECT_EQ(prompts()[3].output, "#1 not a valid breakpoint\n");
}

TEST_F(MonitorRun, GotoContinuesAtTheNewAddress)
{
    run("break " + hex(t.loop));
    type({"delete", "goto " + hex(t.done)});
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(prompts().size(), 2u);
    // The breakpoint stopped ahead of the first INC and the jump skips the loop, so nothing was
    // counted.
    EXPECT_EQ(mem_ram[COUNT], 0);
}

TEST_F(MonitorRun, RegisterAssignmentsTakeEffect)
{
    run("break " + hex(t.io_store));
    type({"r A = 7", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    // The program loads $d020 and stores it back in each pass, so the 7 put into A once is still
    // there at the end. The colour has only four bits, hence the mask.
    EXPECT_EQ(mem_read(0xd020) & 0x0f, 7);
}

TEST_F(MonitorRun, CheckpointsOfEverySpaceAreFoundByNumber)
{
    run("break " + hex(t.loop));
    EXPECT_EQ(run("break 8:1000"), "BREAK: 2 A:$1000   enabled\n");
    EXPECT_EQ(run("watch 9:0300"), "WATCH: 3 A:$0300 load store   enabled\n");
    // One run of numbers covers the computer and the disk units, so disable and delete need no
    // memory space. The listing does not name the space.
    EXPECT_EQ(run("break"), "BREAK: 1 A:$" + hex(t.loop) + "   enabled\nBREAK: 2 A:$1000   enabled\n"
                            "WATCH: 3 A:$0300 load store   enabled\n");
    EXPECT_EQ(run("disable 3"), "Set breakpoint #3 to state: disabled\n");
    EXPECT_EQ(run("delete 2"), "");
    EXPECT_EQ(run("delete"), "Deleting all breakpoints\n");
    EXPECT_EQ(run("break"), "No breakpoints are set\n");
    /* Numbers are never given out again. */
    EXPECT_EQ(run("break 1000"), "BREAK: 4 A:$1000   enabled\n");
}

TEST_F(MonitorRun, BreakpointRangesAndTheirWalk)
{
    // The entries are walked by start address. $1090 lies in #1 and #3, but #2, which holds only
    // $1050, stands between them and ends the walk, so #3 is not reported. The last range wraps
    // and holds both $ffff and $0000.
    run("break 1000 1100");
    run("break 1050");
    run("break 1080 1200");
    run("break ff00 00ff");
    /* From the first entry that holds the address the walk goes on while
     * the entries hold it. */
    const struct {
        uint16_t address;
        const char *hits;
    } cases[] = {
        {0x1050, "#1 (Break) #2 (Break) "},
        {0x1090, "#1 (Break) "},
        {0xffff, "#4 (Break) "},
        {0x0000, "#4 (Break) "},
        {0x8000, ""},
    };
    for (const auto &c : cases) {
        // The output builds up over the cases, so without this the hits of one address would be
        // counted for the next.
        the_script().output.clear();
        const int stop = mon_checkpoint_check(MON_SPACE_COMPUTER, c.address, mon_breakpoints[MON_SPACE_COMPUTER]);
        EXPECT_EQ(stop, c.hits[0] != '\0') << c.address;
        std::string hits;
        // "#1 (Break) " is 11 characters long, which holds for one-digit numbers only.
        for (size_t at = the_script().output.find('#'); at != std::string::npos;
             at = the_script().output.find('#', at + 1))
            hits += the_script().output.substr(at, 11);
        EXPECT_EQ(hits, c.hits) << c.address;
    }
}

namespace {

bool interrupted;
/* Ctrl-C in the terminal while the first dump line is printed. */
int interrupting_write(const char *text)
{
    the_script().output += text;
    // The signal is raised only once; otherwise the dump in a later command would be stopped too.
    // The test relies on a dump line reaching the console as a text of its own that starts with
    // '>'.
    if (text[0] == '>' && !interrupted) {
        interrupted = true;
        std::raise(SIGINT);
    }
    return 0;
}

const console_driver interrupting_driver = {80, 25, script_open, script_close, interrupting_write,
                                            script_read_line};

} // namespace

TEST_F(MonitorRun, CtrlCStopsOnlyTheCurrentOutput)
{
    run("break " + hex(t.loop));
    console_set_driver(&interrupting_driver);
    // The full dump would be 4096 rows, so a single one shows that the signal took effect at once.
    type({"m 0 ffff", "delete", "x"});
    ASSERT_TRUE(run_to_end());
    /* The dump stopped after the line that was being printed... */
    EXPECT_EQ(std::count(the_script().output.begin(), the_script().output.end(), '>'), 1)
        << the_script().output;
    /* ...and the session went on. */
    EXPECT_EQ(the_script().prompts.size(), 3u);
    EXPECT_EQ(mem_ram[COUNT], PASSES);
}

TEST_F(MonitorRun, AJamAnsweredWithTheMonitorOpensIt)
{
    // The opcode 02 halts a real 6502. The program counter is set straight to it, so the counting
    // program does not run at all.
    mem_ram[0x1100] = 0x02;
    headless_registers()->pc = 0x1100;
    /* The key that closes the JAM box. */
    textscreen_push_key('m');
    // Leaving with "x" would not get past the JAM; the jump to the program's end lets run_to_end
    // succeed.
    type({"d 1100 1100", "g " + hex(t.done)});
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(prompts().size(), 2u);
    EXPECT_EQ(prompts()[0].pc, 0x1100u);
    // No checkpoint opened this session, so the heading stands without a line that names one.
    EXPECT_EQ(prompts()[0].output, "\n** Monitor\n");
    EXPECT_EQ(prompts()[1].output, ".C:1100   02         JAM\n");
}
