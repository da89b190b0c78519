/* The main CPU's set-up, its "MAINCPU" snapshot module and its clock-guard
 * callback. */
#include "test_maincpu_harness.h"

#include "core/snapshot.h"

using namespace cputest;

namespace {

// Checks that the CPU's state survives a trip through a snapshot file and that its clocks can be
// moved back together. The snapshot tests fill the shared maincpu_ globals, write them with
// save_to or build a module by hand, then read the raw bytes or call load_from and look at the
// same globals. Since those globals outlive a test, each test calls reset_cpu before it sets up
// its own values. The flag constants build status bytes, while in maincpu_regs N and Z live
// outside p, in n and z.
constexpr uint8_t N = 0x80, V = 0x40, U = 0x20, B = 0x10, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;

// n and z are raw flag sources, not flag values: N is bit 7 of n, and Z counts as set when z is 0.
// Passing n = 0x80 and z = 0 therefore means both flags are set, and z = 1 means Z is clear.
void set_registers(uint32_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t sp, uint8_t p, uint8_t n, uint8_t z)
{
    maincpu_regs.pc = pc;
    maincpu_regs.a = a;
    maincpu_regs.x = x;
    maincpu_regs.y = y;
    maincpu_regs.sp = sp;
    maincpu_regs.p = p;
    maincpu_regs.n = n;
    maincpu_regs.z = z;
}

// Returns what maincpu_snapshot_save returned, or -1 when the file could not be created. A gtest
// ASSERT cannot be used in a function that returns a value, hence EXPECT followed by an explicit
// return. The file is closed whether or not the save worked, so that callers can read it back.
int save_to(const std::string &name)
{
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    EXPECT_NE(s, nullptr);
    if (!s)
        return -1;
    int result = maincpu_snapshot_save(s);
    EXPECT_EQ(snapshot_file_close(s), 0);
    return result;
}

// An open failure also gives -1, the same value the failure tests expect from a refused module;
// the EXPECT_NE on the handle is what tells the two apart. The file's version numbers are received
// but not compared.
int load_from(const std::string &name)
{
    uint8_t major, minor;
    snapshot *s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    EXPECT_NE(s, nullptr);
    if (!s)
        return -1;
    int result = maincpu_snapshot_load(s);
    snapshot_file_close(s);
    return result;
}

// Looks at what maincpu_setup left behind. reset_cpu runs that set-up only once per process, so
// this holds whichever test comes first.
TEST(MainCpuSetup, QueueAndGuard)
{
    reset_cpu();
    ASSERT_NE(maincpu_alarm_queue, nullptr);
    EXPECT_STREQ(maincpu_alarm_queue->name, "MainCPU");
    EXPECT_EQ(maincpu_overflow_guard.clock, &maincpu_clock);
    EXPECT_EQ(maincpu_overflow_guard.limit, 0xFFEFFFFFu);
    ASSERT_NE(maincpu_overflow_guard.callbacks, nullptr);
    // Only the head of the callback list is examined, so a callback put in front of the CPU's own
    // would make this fail.
    EXPECT_EQ(maincpu_overflow_guard.callbacks->callback, maincpu_clk_overflow_callback);
}

TEST(MainCpuSetup, OverflowMovesAlarmsAndInterruptClocksBack)
{
    // Static, because the queue lives longer than the test and the captureless lambda below has to
    // reach the alarm without an argument.
    static struct alarm probe;
    reset_cpu();
    alarm_setup(&probe, maincpu_alarm_queue, "Probe", [](int32_t, void *) { alarm_cancel(&probe); }, nullptr);
    // One above the guard's limit of 0xFFEFFFFF, so the check has to act.
    maincpu_clock = 0xFFF00000u;
    alarm_set(&probe, 0xFFF00100u);
    // Smaller than the amount that will be subtracted, so this clock must stop at 0 instead of
    // wrapping to a huge value. The NMI and stolen clocks are large enough to move by the full
    // amount.
    maincpu_interrupt_state.irq_clock = 100;
    maincpu_interrupt_state.nmi_clock = 0xFFEFFF00u;
    maincpu_interrupt_state.stolen_clock = 0xFFEFFFF0u;

    uint32_t amount = overflow_guard_check(&maincpu_overflow_guard);
    ASSERT_NE(amount, 0u);
    EXPECT_EQ(maincpu_clock, 0xFFF00000u - amount);
    // The probe is the earliest alarm because reset_cpu cancelled stop_alarm. It stays 0x100
    // cycles ahead of the clock, as before the move.
    EXPECT_EQ(maincpu_alarm_queue->next_clock, 0xFFF00100u - amount);
    EXPECT_EQ(maincpu_interrupt_state.irq_clock, 0u);
    EXPECT_EQ(maincpu_interrupt_state.nmi_clock, 0xFFEFFF00u - amount);
    EXPECT_EQ(maincpu_interrupt_state.stolen_clock, 0xFFEFFFF0u - amount);

    /* The callback on its own does the same with any amount. */
    maincpu_clk_overflow_callback(0x100, nullptr);
    // A further 0x100 comes off: 0xFFF00100 - 0x100 = 0xFFF00000, still less the first amount.
    EXPECT_EQ(maincpu_alarm_queue->next_clock, 0xFFF00000u - amount);
    EXPECT_EQ(maincpu_interrupt_state.nmi_clock, 0xFFEFFE00u - amount);
    // Leaves no pending alarm in the shared queue for the tests that follow.
    alarm_cancel(&probe);
}

// Pins the exact bytes of the module. Fields wider than a byte get a different value in each byte,
// so a swapped order or field shows up.
TEST(MainCpuSnapshot, ModuleLayout)
{
    testutil::TempDir dir;
    reset_cpu();
    maincpu_clock = 0x12345678;
    // Wider than 8 bits, to show that more than the opcode byte is stored.
    maincpu_opcode_info = 0x1A9;
    set_registers(0xC0DE, 0x11, 0x22, 0x33, 0xF4, B | D | C, 0x80, 0);
    maincpu_interrupt_state.irq_clock = 0x01020304;
    maincpu_interrupt_state.nmi_clock = 0x05060708;
    maincpu_interrupt_state.stolen_count = 0x090A0B0C;
    maincpu_interrupt_state.stolen_clock = 0x0D0E0F10;
    ASSERT_EQ(save_to(dir.file("cpu.msf")), 0);

    std::vector<unsigned char> bytes = testutil::read_bytes(dir.file("cpu.msf"));
    // The size field counts the module's own header: 16 name + 2 version + 4 size = 22, plus 31
    // bytes of data, gives 53. Multi-byte values are stored low byte first.
    const std::vector<unsigned char> module = {
        'M', 'A', 'I', 'N', 'C', 'P', 'U', 0, 0, 0, 0, 0, 0, 0, 0, 0, /* name */
        1, 0,                                                         /* version */
        53, 0, 0, 0,                                                  /* size */
        0x78, 0x56, 0x34, 0x12,                                       /* clock */
        0x11, 0x22, 0x33, 0xF4,                                       /* A X Y SP */
        0xDE, 0xC0,                                                   /* PC */
        N | U | B | D | Z | C,                                        /* status */
        0xA9, 0x01, 0x00, 0x00,                                       /* opcode info */
        0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,               /* IRQ, NMI clocks */
        0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D,               /* stolen cycles */
    };
    // Has to be an ASSERT before the range is built: in a file shorter than the header, the start
    // iterator would lie past the end.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(SNAPSHOT_HEADER_SIZE) + module.size());
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + SNAPSHOT_HEADER_SIZE, bytes.end()), module);
}

TEST(MainCpuSnapshot, StatusByte)
{
    /* Bit 5 always, bit 4 as P holds it, N from n, Z when z is 0. */
    struct status_case {
        uint8_t p, n, z, saved;
    } cases[] = {
        {0, 0, 1, U},
        {B, 0, 1, U | B},
        {V | I, 0x7F, 0, U | V | I | Z},
        {C, 0x80, 5, N | U | C},
    };
    // In the third case n = 0x7F leaves N clear although n is not zero; in the last, z = 5 leaves
    // Z clear.
    for (const status_case &c : cases) {
        testutil::TempDir dir;
        reset_cpu();
        set_registers(0, 0, 0, 0, 0, c.p, c.n, c.z);
        ASSERT_EQ(save_to(dir.file("s.msf")), 0);
        std::vector<unsigned char> bytes = testutil::read_bytes(dir.file("s.msf"));
        ASSERT_GT(bytes.size(), static_cast<size_t>(SNAPSHOT_HEADER_SIZE + 22 + 10));
        // The status byte follows the 22-byte module header and 10 bytes of data: clock 4, A X Y
        // SP 4, PC 2.
        EXPECT_EQ(bytes[SNAPSHOT_HEADER_SIZE + 22 + 10], c.saved) << "p " << int{c.p};
    }
}

TEST(MainCpuSnapshot, RoundTrip)
{
    testutil::TempDir dir;
    std::string name = dir.file("cpu.msf");
    reset_cpu();
    maincpu_clock = 987654;
    maincpu_opcode_info = 0x3F;
    set_registers(0xFFFE, 0xA1, 0xB2, 0xC3, 0x0D, V | I | B, 0x80, 0);
    maincpu_interrupt_state.irq_clock = 11;
    maincpu_interrupt_state.nmi_clock = 22;
    maincpu_interrupt_state.stolen_count = 33;
    maincpu_interrupt_state.stolen_clock = 44;
    ASSERT_EQ(save_to(name), 0);

    // Everything is reset and then given other values, so a field that the load skipped cannot
    // pass by still holding what was saved.
    reset_cpu();
    maincpu_rmw_pending = 1;
    interrupt_set_irq(&maincpu_interrupt_state, 2, 1, 5);
    interrupt_raise_reset(&maincpu_interrupt_state);
    set_registers(0x1234, 1, 2, 3, 4, C, 0, 1);
    ASSERT_EQ(load_from(name), 0);
    EXPECT_EQ(maincpu_clock, 987654u);
    EXPECT_EQ(maincpu_opcode_info, 0x3Fu);
    EXPECT_EQ(maincpu_regs.pc, 0xFFFEu);
    EXPECT_EQ(maincpu_regs.a, 0xA1);
    EXPECT_EQ(maincpu_regs.x, 0xB2);
    EXPECT_EQ(maincpu_regs.y, 0xC3);
    EXPECT_EQ(maincpu_regs.sp, 0x0D);
    // U was not in p when saved; the saved byte has it set, and the load takes it over.
    EXPECT_EQ(maincpu_regs.p, V | I | B | U);
    // Only bit 7 of n carries meaning, so its other bits are left unchecked.
    EXPECT_NE(maincpu_regs.n & 0x80, 0);
    EXPECT_EQ(maincpu_regs.z, 0);
    EXPECT_EQ(status(maincpu_regs), N | V | U | B | I | Z);
    EXPECT_EQ(maincpu_interrupt_state.irq_clock, 11u);
    EXPECT_EQ(maincpu_interrupt_state.nmi_clock, 22u);
    EXPECT_EQ(maincpu_interrupt_state.stolen_count, 33u);
    EXPECT_EQ(maincpu_interrupt_state.stolen_clock, 44u);
    /* The request lines are cleared; the chips restore theirs. */
    EXPECT_EQ(maincpu_interrupt_state.pending, 0);
    EXPECT_EQ(maincpu_interrupt_state.irq_count, 0);
    /* The next chip store is a plain one. */
    EXPECT_EQ(maincpu_rmw_pending, 0);
}

// Feeds chosen status bytes to the load, including ones the save does not produce. For $FF, p
// becomes $FF without $82 = $7D, n gets bit 7 and z becomes 0. For $00, p stays 0: the load does
// not add U, while the save does.
TEST(MainCpuSnapshot, LoadedStatusKeepsBitsOneAndSevenOutOfP)
{
    struct load_case {
        uint8_t saved, p, n_bit, z;
    } cases[] = {
        {0xFF, 0x7D, 0x80, 0},
        {0x00, 0x00, 0x00, 1},
        {N | Z, 0x00, 0x80, 0},
        {V | U | C, V | U | C, 0x00, 1},
    };
    for (const load_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "saved $" << std::hex << int{c.saved});
        testutil::TempDir dir;
        std::string name = dir.file("s.msf");
        snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        snapshot_module *m = snapshot_module_begin(s, "MAINCPU", 1, 0);
        ASSERT_NE(m, nullptr);
        // In order: clock 1, A, X, Y, SP, PC $2000 low byte first, status, opcode info. These 15
        // bytes and the 16 of clocks below make up the full 31 bytes of data.
        const uint8_t fields[] = {1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x20, c.saved, 0, 0, 0, 0};
        EXPECT_EQ(snapshot_module_put_bytes(m, fields, sizeof fields), 0);
        const uint8_t clocks[16] = {};
        EXPECT_EQ(snapshot_module_put_bytes(m, clocks, sizeof clocks), 0);
        EXPECT_EQ(snapshot_module_end(m), 0);
        EXPECT_EQ(snapshot_file_close(s), 0);

        reset_cpu();
        ASSERT_EQ(load_from(name), 0);
        EXPECT_EQ(maincpu_regs.p, c.p);
        EXPECT_EQ(maincpu_regs.n & 0x80, c.n_bit);
        EXPECT_EQ(maincpu_regs.z, c.z);
        EXPECT_EQ(maincpu_regs.pc, 0x2000u);
        EXPECT_EQ(maincpu_regs.a, 0xAA);
        EXPECT_EQ(maincpu_regs.sp, 0xDD);
    }
}

TEST(MainCpuSnapshot, Failures)
{
    testutil::TempDir dir;

    /* No module of that name */
    std::string other = dir.file("other.msf");
    snapshot *s = snapshot_file_create(other.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_module_begin(s, "CIA1", 1, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snapshot_module_put_dword(m, 0), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
    reset_cpu();
    EXPECT_EQ(load_from(other), -1);

    /* A module cut short before the opcode info leaves the registers alone. */
    std::string short_regs = dir.file("short1.msf");
    s = snapshot_file_create(short_regs.c_str(), 1, 0, "C64");
    m = snapshot_module_begin(s, "MAINCPU", 1, 0);
    // Ends right after the status byte, so the four opcode info bytes are absent.
    const uint8_t fields[] = {1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x20, 0xFF};
    EXPECT_EQ(snapshot_module_put_bytes(m, fields, sizeof fields), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
    reset_cpu();
    // Recognisable values that differ from the file's, to prove that the failed load wrote none of
    // them.
    set_registers(0x1234, 1, 2, 3, 4, C, 0, 1);
    EXPECT_EQ(load_from(short_regs), -1);
    EXPECT_EQ(maincpu_regs.pc, 0x1234u);
    EXPECT_EQ(maincpu_regs.a, 1);
    EXPECT_EQ(maincpu_regs.p, C);

    /* Cut short in the interrupt clocks: the registers are already in. */
    std::string short_clocks = dir.file("short2.msf");
    s = snapshot_file_create(short_clocks.c_str(), 1, 0, "C64");
    m = snapshot_module_begin(s, "MAINCPU", 1, 0);
    // Holds the opcode info and an IRQ clock of 9, but nothing for the NMI clock or the stolen
    // cycles.
    const uint8_t more[] = {1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x20, 0xFF, 0, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(snapshot_module_put_bytes(m, more, sizeof more), 0);
    EXPECT_EQ(snapshot_module_end(m), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
    reset_cpu();
    // A result of -1 therefore does not mean that the CPU state is unchanged.
    EXPECT_EQ(load_from(short_clocks), -1);
    EXPECT_EQ(maincpu_regs.pc, 0x2000u);
    EXPECT_EQ(maincpu_regs.a, 0xAA);

    /* Saving into a snapshot that is open for reading cannot begin a
     * module. */
    uint8_t major, minor;
    // Reuses the first file, which is complete and can be opened; the save has to fail because of
    // the open mode alone.
    s = snapshot_file_open(other.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(maincpu_snapshot_save(s), -1);
    snapshot_file_close(s);
}

} // namespace
