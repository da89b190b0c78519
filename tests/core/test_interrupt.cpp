/* The interrupt lines: NMI edges, IRQ levels, request stamping with stolen
 * cycles, clock shifting, traps and hooks, and the snapshot clocks. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/snapshot.h"
#include "support/testutil.h"

namespace {

// The hooks take no argument and cannot reach the fixture, so their counts live in file-level
// variables. SetUp zeroes both, which keeps calls from one test out of the next.
int nmi_hook_calls;
int reset_hook_calls;
void count_nmi_hook(void) { nmi_hook_calls++; }
void count_reset_hook(void) { reset_hook_calls++; }

// Gives each test a freshly initialised status with 16 sources and no hook set. Tests drive it
// through the interrupt functions and also write its fields directly, to build states that those
// calls would take longer to reach.
class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nmi_hook_calls = 0;
        reset_hook_calls = 0;
        interrupt_state_init(&status, 16, &opcode_info);
    }

    /* Opens the log in a temporary directory and returns its file name. */
    std::string open_log()
    {
        std::string name = dir.file("mero.log");
        // A non-fatal check, because gtest's ASSERT macros return without a value and cannot stand
        // in a function that returns a string.
        EXPECT_EQ(testutil::open_log_file(name), 0);
        return name;
    }

    testutil::TempDir dir;
    // The state keeps this variable's address, not its value, so the variable has to live as long
    // as status does.
    uint32_t opcode_info = 0;
    // Has no initialiser, so its fields are indeterminate until SetUp has run
    // interrupt_state_init.
    struct interrupt_state status;
};

TEST_F(InterruptTest, InitClearsEverythingAndKeepsArguments)
{
    // SetUp has already cleared the state. These values dirty it again, so that the zeros checked
    // below must come from the second init.
    status.pending = IK_MONITOR | IK_IRQ;
    status.irq_count = 3;
    status.requests[5] = 3;
    status.stolen_clock = 77;
    status.nmi_hook = count_nmi_hook;
    uint32_t other = 0;
    // Both arguments differ from those in SetUp (8 instead of 16, another variable), so old values
    // left in place would show.
    interrupt_state_init(&status, 8, &other);
    EXPECT_EQ(status.source_count, 8);
    EXPECT_EQ(status.opcode_info, &other);
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.irq_count, 0);
    EXPECT_EQ(status.requests[5], 0u);
    EXPECT_EQ(status.stolen_clock, 0u);
    EXPECT_EQ(status.nmi_hook, nullptr);
}

TEST_F(InterruptTest, TwoNmiSourcesGiveOneEdge)
{
    interrupt_set_nmi_hook(&status, count_nmi_hook);
    // The count goes from 0 to 1, which is the edge: the flag is set and the cycle, 100, is
    // stamped.
    set_nmi(&status, 3, 1, 100);
    EXPECT_EQ(status.pending, IK_NMI);
    EXPECT_EQ(status.nmi_clock, 100u);
    EXPECT_EQ(status.nmi_count, 1);
    EXPECT_EQ(status.requests[3], static_cast<unsigned>(INTERRUPT_REQUEST_NMI));
    EXPECT_EQ(nmi_hook_calls, 1);

    /* The second source only counts, but the hook still hears it. */
    set_nmi(&status, 8, 1, 120);
    EXPECT_EQ(status.nmi_clock, 100u);
    EXPECT_EQ(status.nmi_count, 2);
    EXPECT_EQ(nmi_hook_calls, 2);

    /* Raising again is nothing. */
    set_nmi(&status, 8, 1, 130);
    EXPECT_EQ(status.nmi_count, 2);
    EXPECT_EQ(nmi_hook_calls, 2);

    /* The CPU takes the NMI; releasing one source does not make a new edge. */
    status.pending &= ~IK_NMI;
    // The count falls from 2 to 1, and the raise at 150 brings it back to 2. It never touched 0,
    // so the flag the CPU cleared stays clear and the stamp stays at 100.
    set_nmi(&status, 3, 0, 140);
    EXPECT_EQ(status.nmi_count, 1);
    EXPECT_EQ(status.pending, 0);
    set_nmi(&status, 3, 1, 150);
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.nmi_clock, 100u);

    /* Only once every source let go does a raise make an edge again. */
    set_nmi(&status, 3, 0, 160);
    set_nmi(&status, 8, 0, 160);
    EXPECT_EQ(status.nmi_count, 0);
    set_nmi(&status, 4, 1, 170);
    EXPECT_EQ(status.pending, IK_NMI);
    EXPECT_EQ(status.nmi_clock, 170u);
}

TEST_F(InterruptTest, NmiReleasedInSameCycleIsNotTaken)
{
    // Raise and release both carry cycle 200, equal to the stamp, so the edge is withdrawn as if
    // it had not happened.
    set_nmi(&status, 3, 1, 200);
    set_nmi(&status, 3, 0, 200);
    EXPECT_EQ(status.pending & IK_NMI, 0);
    EXPECT_EQ(status.nmi_count, 0);

    // One cycle between raise and release is enough: at 301 the stamp is 300, so the edge stays
    // pending although no source holds the line any more.
    set_nmi(&status, 3, 1, 300);
    set_nmi(&status, 3, 0, 301);
    EXPECT_EQ(status.pending & IK_NMI, IK_NMI);
    EXPECT_EQ(status.nmi_count, 0);
    EXPECT_EQ(status.requests[3], 0u);
}

TEST_F(InterruptTest, IrqIsALevelStampedByTheLatestSource)
{
    interrupt_set_irq(&status, 2, 1, 1000);
    EXPECT_EQ(status.pending, IK_IRQ);
    EXPECT_EQ(status.irq_clock, 1000u);
    // Unlike the NMI, a second source moves the stamp, here from 1000 to 1010, although the line
    // was already active.
    interrupt_set_irq(&status, 7, 1, 1010);
    EXPECT_EQ(status.irq_count, 2);
    EXPECT_EQ(status.irq_clock, 1010u);
    /* A source that already holds the line does not restamp. */
    interrupt_set_irq(&status, 2, 1, 1020);
    EXPECT_EQ(status.irq_count, 2);
    EXPECT_EQ(status.irq_clock, 1010u);

    // Source 7 made the latest stamp, but the line depends on the count alone: with source 2 still
    // holding it, the count is 1 and the IRQ stays pending.
    interrupt_set_irq(&status, 7, 0, 1030);
    EXPECT_EQ(status.pending, IK_IRQ);
    EXPECT_EQ(status.irq_count, 1);
    /* Releasing a source that does not hold the line is nothing. */
    interrupt_set_irq(&status, 9, 0, 1035);
    EXPECT_EQ(status.irq_count, 1);
    /* The last release drops the line at once, taken or not. */
    interrupt_set_irq(&status, 2, 0, 1040);
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.irq_count, 0);
    EXPECT_EQ(status.requests[2], 0u);
}

TEST_F(InterruptTest, SetRequestsAppliesBothLines)
{
    interrupt_set_requests(&status, 5, INTERRUPT_REQUEST_NMI | INTERRUPT_REQUEST_IRQ, 40);
    EXPECT_EQ(status.pending, IK_NMI | IK_IRQ);
    EXPECT_EQ(status.requests[5], static_cast<unsigned>(INTERRUPT_REQUEST_NMI | INTERRUPT_REQUEST_IRQ));
    EXPECT_EQ(status.nmi_clock, 40u);
    EXPECT_EQ(status.irq_clock, 40u);
    // The mask is the complete new state of the source, not a change to it. Leaving out the IRQ
    // bit releases that line, while the NMI bit, already set, keeps its edge.
    interrupt_set_requests(&status, 5, INTERRUPT_REQUEST_NMI, 40);
    EXPECT_EQ(status.requests[5], static_cast<unsigned>(INTERRUPT_REQUEST_NMI));
    EXPECT_EQ(status.pending, IK_NMI);
}

TEST_F(InterruptTest, InconsistentReleasesAreLoggedAndIgnored)
{
    std::string log_name = open_log();
    /* A source flag without a count: the record is inconsistent. */
    status.requests[2] = INTERRUPT_REQUEST_IRQ | INTERRUPT_REQUEST_NMI;
    status.pending = IK_IRQ | IK_NMI;
    interrupt_set_irq(&status, 2, 0, 10);
    set_nmi(&status, 2, 0, 10);
    EXPECT_EQ(status.requests[2], static_cast<unsigned>(INTERRUPT_REQUEST_IRQ | INTERRUPT_REQUEST_NMI));
    EXPECT_EQ(status.pending, IK_IRQ | IK_NMI);
    EXPECT_EQ(status.irq_count, 0);
    EXPECT_EQ(status.nmi_count, 0);
    std::string log = testutil::read_file(log_name);
    EXPECT_NE(log.find("interrupt_set_irq(): wrong nirq!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("set_nmi(): wrong nnmi!\n"), std::string::npos) << log;

    /* The reload functions say nothing in the same state. */
    interrupt_reload_irq(&status, 2, 0);
    interrupt_reload_nmi(&status, 2, 0, 10);
    // Compares the whole file with the text read before, so even one more message would fail.
    EXPECT_EQ(testutil::read_file(log_name), log);
}

TEST_F(InterruptTest, ReloadKeepsCountsWithoutStampOrHook)
{
    interrupt_set_nmi_hook(&status, count_nmi_hook);
    // Stamps unlike any clock passed below. The reloads at 900 must leave 500 and 600 alone.
    status.irq_clock = 500;
    status.nmi_clock = 600;
    interrupt_reload_irq(&status, 2, 1);
    interrupt_reload_irq(&status, 7, 1);
    interrupt_reload_nmi(&status, 3, 1, 900);
    interrupt_reload_nmi(&status, 8, 1, 900);
    EXPECT_EQ(status.irq_count, 2);
    EXPECT_EQ(status.nmi_count, 2);
    /* The IRQ line is a level, pending while it is held; the NMI line was
     * already low and is no new edge. */
    EXPECT_EQ(status.pending, IK_IRQ);
    EXPECT_EQ(status.irq_clock, 500u);
    EXPECT_EQ(status.nmi_clock, 600u);
    EXPECT_EQ(nmi_hook_calls, 0);

    interrupt_reload_irq(&status, 2, 0);
    interrupt_reload_irq(&status, 7, 0);
    EXPECT_EQ(status.pending & IK_IRQ, 0);
    /* An edge the CPU had not taken yet, restored by its reader. */
    status.pending |= IK_NMI;
    // The count goes from 2 to 1, so the edge stays. The next release takes it to 0 at cycle 600,
    // equal to nmi_clock, and the edge is withdrawn by the same rule that set_nmi follows.
    interrupt_reload_nmi(&status, 3, 0, 601);
    EXPECT_EQ(status.pending & IK_NMI, IK_NMI);
    interrupt_reload_nmi(&status, 8, 0, 600);
    EXPECT_EQ(status.pending & IK_NMI, 0);
    EXPECT_EQ(status.nmi_count, 0);
}

TEST_F(InterruptTest, RequestDuringStallIsStampedInTheLastStolenCycle)
{
    interrupt_steal_cycles(&status, 100, 3); /* cycles 100..102 stolen */
    // stolen_clock is the first cycle after the stall: 100 + 3 = 103.
    EXPECT_EQ(status.stolen_clock, 103u);
    EXPECT_EQ(status.stolen_count, 3u);

    // Cycle 101 lies before the end at 103, so the stamp becomes 103 - 1 = 102 instead of 101.
    interrupt_set_irq(&status, 7, 1, 101);
    EXPECT_EQ(status.irq_clock, 102u);
    set_nmi(&status, 3, 1, 102);
    EXPECT_EQ(status.nmi_clock, 102u);

    /* At or after the end of the stall the clock is taken as it is. */
    interrupt_set_irq(&status, 2, 1, 103);
    EXPECT_EQ(status.irq_clock, 103u);
}

TEST_F(InterruptTest, StealingMovesRequestClocksAndJoinsConsecutiveStalls)
{
    // Both requests are stamped before any stall, because each later steal adds its cycles to the
    // two clocks.
    interrupt_set_irq(&status, 7, 1, 50);
    set_nmi(&status, 3, 1, 60);

    interrupt_steal_cycles(&status, 200, 40);
    EXPECT_EQ(status.stolen_count, 40u);
    EXPECT_EQ(status.stolen_clock, 240u);
    /* The next stall starts where the first ended: they add up. */
    interrupt_steal_cycles(&status, 240, 3);
    EXPECT_EQ(status.stolen_count, 43u);
    EXPECT_EQ(status.stolen_clock, 243u);
    // Both stalls moved the stamps: 50 + 40 + 3 = 93 for the IRQ, 60 + 40 + 3 = 103 for the NMI.
    EXPECT_EQ(status.irq_clock, 50u + 43u);
    EXPECT_EQ(status.nmi_clock, 60u + 43u);

    /* A stall that starts later begins a new run. */
    interrupt_steal_cycles(&status, 300, 2);
    // The last run ended at 243, not 300, so the count restarts at 2 instead of growing to 45. The
    // request clocks move all the same, the IRQ from 93 to 95.
    EXPECT_EQ(status.stolen_count, 2u);
    EXPECT_EQ(status.stolen_clock, 302u);

    /* Nothing stolen is nothing booked. */
    interrupt_steal_cycles(&status, 302, 0);
    EXPECT_EQ(status.stolen_count, 2u);
    // Still 93 + 2 from the stall at 300; the empty one added nothing.
    EXPECT_EQ(status.irq_clock, 95u);
}

TEST_F(InterruptTest, ShiftClocksStopsAtZero)
{
    status.irq_clock = 0xFFE00010u;
    status.nmi_clock = 5;
    status.stolen_clock = 0xFFE00000u;

    // The last argument is the direction, and 0 leaves the clocks as they are.
    interrupt_state_shift_clocks(&status, 0xFFE00000u, 0);
    EXPECT_EQ(status.irq_clock, 0xFFE00010u);

    // Direction -1 subtracts. The IRQ clock keeps its distance, 0xFFE00010 - 0xFFE00000 = 0x10,
    // while the NMI clock of 5 is smaller than the amount and would wrap around as an unsigned
    // value, so it stops at 0.
    interrupt_state_shift_clocks(&status, 0xFFE00000u, -1);
    EXPECT_EQ(status.irq_clock, 0x10u);
    EXPECT_EQ(status.nmi_clock, 0u);
    EXPECT_EQ(status.stolen_clock, 0u);

    // Direction 1 adds. A clock that was cut off at 0 does not get its old value back: the NMI
    // clock becomes 0x20, not 0x25.
    interrupt_state_shift_clocks(&status, 0x20u, 1);
    EXPECT_EQ(status.irq_clock, 0x30u);
    EXPECT_EQ(status.nmi_clock, 0x20u);
    EXPECT_EQ(status.stolen_clock, 0x20u);
}

// Handed to the trap as its data pointer. It carries the status so that the trap can look at the
// flags while it runs. The test fills it by position, so the order of the members matters.
struct TrapLog {
    struct interrupt_state *status;
    uint16_t address;
    int pending_seen;
    int calls;
};

void trap_recorder(uint16_t address, void *data)
{
    TrapLog *log = static_cast<TrapLog *>(data);
    log->address = address;
    // Must be copied before the reset is raised below, or IK_RESET would show up in pending_seen.
    log->pending_seen = log->status->pending;
    log->calls++;
    /* A trap may request a reset. */
    interrupt_raise_reset(log->status);
}

TEST_F(InterruptTest, TrapResetMonitorAndSpareFlags)
{
    TrapLog log{&status, 0, 0, 0};
    interrupt_set_reset_hook(&status, count_reset_hook);
    interrupt_raise_trap(&status, trap_recorder, &log);
    EXPECT_EQ(status.pending, IK_TRAP);
    // The address is cut to the 16 bits a trap receives: 0x1E123 arrives as 0xE123.
    interrupt_run_trap(&status, 0x1E123u);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.address, 0xE123);
    EXPECT_EQ(log.pending_seen, 0); /* cleared before the call */
    // The reset raised inside the trap outlives the run; only the trap flag is gone.
    EXPECT_EQ(status.pending, IK_RESET);
    EXPECT_EQ(reset_hook_calls, 1);
    interrupt_clear_reset(&status);
    EXPECT_EQ(status.pending, 0);

    interrupt_raise_monitor(&status);
    EXPECT_EQ(status.pending, IK_MONITOR);
    // Set directly beside the monitor flag, to show that each clear call removes its own bit and
    // leaves the other.
    status.pending |= IK_SPARE;
    interrupt_clear_spare(&status);
    EXPECT_EQ(status.pending, IK_MONITOR);
    interrupt_clear_monitor(&status);
    EXPECT_EQ(status.pending, 0);
}

TEST_F(InterruptTest, SnapshotRoundTripDropsRequestsAndFlags)
{
    std::string name = dir.file("irq.msf");
    // Every byte of these clocks is different, so a swapped field or a wrong byte order cannot
    // pass unnoticed.
    status.irq_clock = 0x11223344u;
    status.nmi_clock = 0x55667788u;
    status.stolen_count = 7;
    status.stolen_clock = 0x99AABBCCu;

    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    struct snapshot_module *m = snapshot_module_begin(s, "MAINCPU", 1, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(interrupt_state_write(&status, m), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);

    /* Four little-endian dwords in the module's data. */
    std::vector<unsigned char> bytes = testutil::read_bytes(name);
    // 37 + 22 = 59 bytes stand before the 16 bytes of data, which is why the comparison below
    // starts at 59. The size has to be right first, or that comparison could run past the end.
    ASSERT_EQ(bytes.size(), 37u + 22u + 16u);
    const unsigned char expected[16] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                        7,    0,    0,    0,    0xCC, 0xBB, 0xAA, 0x99};
    EXPECT_TRUE(std::equal(expected, expected + 16, bytes.begin() + 59));

    struct interrupt_state loaded;
    interrupt_state_init(&loaded, 16, &opcode_info);
    // The target gets requests on both lines and three more flags, so the zeros expected after the
    // read must be the work of interrupt_state_read.
    interrupt_set_irq(&loaded, 2, 1, 5);
    set_nmi(&loaded, 3, 1, 5);
    // The null data is harmless only because this test never runs the trap; trap_recorder would
    // dereference it.
    interrupt_raise_trap(&loaded, trap_recorder, nullptr);
    interrupt_raise_monitor(&loaded);
    interrupt_raise_reset(&loaded);

    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    m = snapshot_module_find(s, "MAINCPU", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(interrupt_state_read(&loaded, m), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    // The module holds the two request clocks and the stolen count and clock, nothing else.
    // Reading therefore clears flags, counts and requests instead of restoring them.
    EXPECT_EQ(loaded.pending, 0);
    EXPECT_EQ(loaded.irq_count, 0);
    EXPECT_EQ(loaded.nmi_count, 0);
    EXPECT_EQ(loaded.requests[2], 0u);
    EXPECT_EQ(loaded.requests[3], 0u);
    EXPECT_EQ(loaded.irq_clock, 0x11223344u);
    EXPECT_EQ(loaded.nmi_clock, 0x55667788u);
    EXPECT_EQ(loaded.stolen_count, 7u);
    EXPECT_EQ(loaded.stolen_clock, 0x99AABBCCu);
    EXPECT_EQ(snapshot_file_close(s), 0);
}

TEST_F(InterruptTest, SnapshotReadFailsOnShortModule)
{
    std::string name = dir.file("short.msf");
    struct snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    struct snapshot_module *m = snapshot_module_begin(s, "MAINCPU", 1, 0);
    ASSERT_NE(m, nullptr);
    // Three dwords where interrupt_state_read expects four, so the read fails on the last one.
    for (uint32_t v : {1u, 2u, 3u})
        EXPECT_EQ(snapshot_module_put_dword(m, v), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);

    s = snapshot_file_open(name.c_str(), nullptr, nullptr, "C64");
    ASSERT_NE(s, nullptr);
    m = snapshot_module_find(s, "MAINCPU", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    interrupt_set_irq(&status, 2, 1, 5);
    // Set after the request, which stamps irq_clock with 5 and would overwrite the 97.
    status.irq_clock = 97;
    status.stolen_clock = 99;
    EXPECT_EQ(interrupt_state_read(&status, m), -1);
    /* Nothing is taken from a module that ends early. */
    EXPECT_EQ(status.irq_clock, 97u);
    EXPECT_EQ(status.stolen_clock, 99u);
    // A failed read also leaves the request and its flag alone, so the state may be cleared only
    // once all four values have been read.
    EXPECT_EQ(status.requests[2], static_cast<unsigned>(INTERRUPT_REQUEST_IRQ));
    EXPECT_NE(status.pending & IK_IRQ, 0);
    snapshot_module_end(m);
    snapshot_file_close(s);
}

} // namespace
