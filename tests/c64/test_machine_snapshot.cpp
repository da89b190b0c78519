/* Snapshots of the whole machine: a busy machine saved in the middle of a
 * raster line goes on in a fresh machine exactly as it would have gone on
 * by itself; the file holds the modules in their order and sizes; refused
 * files leave the machine as it was; a failed save leaves an existing file
 * alone.  The busy machine is tests/c64/snapbusy.s on blank ROMs. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/reu.h"
#include "core/registry.h"
#include "core/interrupt.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "sound/sid.h"
#include "support/testutil.h"
#include "video/raster.h"
#include "video/vicii/viciitypes.h"

using testutil::TempDir;

namespace {

constexpr uint32_t FRAME_CYCLES = 19656;
constexpr uint32_t LINE_CYCLES = 63;

/* ------------------------------------------------------------------------ */
/* The busy machine and what it holds */

/* A program of the tests at $1000 on blank ROMs, with RAM everywhere and
 * the I/O area visible. */
void start_busy_machine(const std::string &dir, const std::string &log, const char *program_name = "snapbusy")
{
    testutil::write_blank_roms(dir);
    ASSERT_EQ(headless_init(dir.c_str(), log.c_str(), true), 0);
    headless_run_cycles(1);
    const std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path(program_name));
    ASSERT_FALSE(program.empty());
    memcpy(mem_ram + 0x1000, program.data(), program.size());
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, 0x35);
    headless_registers()->pc = 0x1000;
}

/* The free ROMs with a true 1541 on unit 8 that runs the tests' own DOS
 * (testdos.s as "dos1541"), a disk in it. */
void start_true_drive_machine(const std::string &dir, const std::string &log)
{
    const std::string roms = testutil::shared_path("roms/open-roms");
    if (!testutil::file_exists(roms + "/kernal"))
        GTEST_SKIP() << "the free ROMs are not present: " << roms;
    testutil::write_bytes(dir + "/dos1541", testutil::read_bytes(testutil::asm_path("testdos")));
    const std::string disk = dir + "/disk.d64";
    testutil::write_bytes(disk, testutil::read_bytes(testutil::shared_path("testdata/media/testdisk.d64")));
    ASSERT_EQ(headless_init((roms + ";" + dir).c_str(), log.c_str(), true), 0);
    ASSERT_EQ(attach_disk(8, disk.c_str()), 0);
    headless_run_cycles(FRAME_CYCLES * 10);
    ASSERT_EQ(drive[0].enable, 1);
    ASSERT_EQ(drive[0].type, DRIVE_TYPE_1541);
    ASSERT_EQ(drive[0].gcr_valid, 1);
}

/* Runs on to an instruction boundary in the middle of a raster line. */
void run_to_mid_line(uint32_t cycles)
{
    headless_run_cycles(cycles);
    while (maincpu_clock % LINE_CYCLES < 10 || maincpu_clock % LINE_CYCLES > 50)
        headless_run_cycles(1);
}

using capture = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

void put32(std::vector<uint8_t> &v, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/* Both CIAs' registers, timers and time-of-day clocks, as their snapshot
 * modules hold them: reading the timer registers would move the chips'
 * read sequence on. */
std::vector<uint8_t> cia_modules(void)
{
    TempDir dir;
    const std::string file = dir.file("cia.msf");
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    EXPECT_NE(s, nullptr);
    if (!s)
        return {};
    EXPECT_EQ(cia1_snapshot_write(s), 0);
    EXPECT_EQ(cia2_snapshot_write(s), 0);
    EXPECT_EQ(snapshot_file_close(s), 0);
    return testutil::read_bytes(file);
}

/* Everything a snapshot restores, and the picture when asked for. */
capture capture_machine(bool with_frame)
{
    capture c;
    std::vector<uint8_t> v;
    put32(v, maincpu_clock);
    c.emplace_back("clock", v);
    const cpu_registers &r = maincpu_regs;
    c.emplace_back("registers", std::vector<uint8_t>{r.a, r.x, r.y, r.sp, static_cast<uint8_t>(r.pc),
                                                     static_cast<uint8_t>(r.pc >> 8), cpu6502_status(r)});
    v.clear();
    put32(v, static_cast<uint32_t>(maincpu_interrupt_state.pending));
    put32(v, maincpu_interrupt_state.irq_clock);
    put32(v, maincpu_interrupt_state.nmi_clock);
    c.emplace_back("interrupts", v);
    c.emplace_back("ram", std::vector<uint8_t>(mem_ram, mem_ram + 0x10000));
    c.emplace_back("cia registers and timers", cia_modules());
    c.emplace_back("sid registers", std::vector<uint8_t>(sid_shadow_registers(0), sid_shadow_registers(0) + 32));
    v.clear();
    for (int reg : vicii.regs)
        v.push_back(static_cast<uint8_t>(reg));
    v.push_back(static_cast<uint8_t>(vicii.irq_status));
    put32(v, static_cast<uint32_t>(vicii.raster.current_line));
    put32(v, vicii.fetch_clk);
    put32(v, vicii.draw_clk);
    put32(v, vicii.irq_clk);
    c.emplace_back("vic-ii state", v);
    c.emplace_back("colour ram", std::vector<uint8_t>(vicii.color_ram, vicii.color_ram + 0x400));
    v.clear();
    put32(v, static_cast<uint32_t>(mem_cartridge_type));
    put32(v, static_cast<uint32_t>(cartridge_attached_type));
    put32(v, static_cast<uint32_t>(reu_enabled));
    c.emplace_back("expansion port", v);
    if (drive[0].enable) {
        const drive_unit &u = drive_units[0];
        const drive_state &d = drive[0];
        v.clear();
        put32(v, drive_clk[0]);
        put32(v, static_cast<uint32_t>(d.type));
        put32(v, static_cast<uint32_t>(d.current_half_track));
        put32(v, static_cast<uint32_t>(d.gcr_valid));
        v.push_back(d.image != nullptr);
        c.emplace_back("drive 8", v);
        const cpu_registers &dr = u.regs;
        c.emplace_back("drive 8 registers", std::vector<uint8_t>{dr.a, dr.x, dr.y, dr.sp, static_cast<uint8_t>(dr.pc),
                                                                 static_cast<uint8_t>(dr.pc >> 8), cpu6502_status(dr)});
        c.emplace_back("drive 8 ram", std::vector<uint8_t>(u.ram, u.ram + 0x800));
    }
    if (with_frame) {
        const raster &ras = vicii.raster;
        const size_t size = static_cast<size_t>(ras.fb_width) * static_cast<size_t>(ras.fb_height);
        c.emplace_back("frame", std::vector<uint8_t>(ras.frame_buffer, ras.frame_buffer + size));
    }
    return c;
}

void save_capture(const capture &c, const std::string &file)
{
    std::vector<unsigned char> out;
    for (const auto &[name, data] : c) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        std::vector<uint8_t> size;
        put32(size, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    testutil::write_bytes(file, out);
}

capture load_capture(const std::string &file)
{
    const std::vector<unsigned char> in = testutil::read_bytes(file);
    capture c;
    size_t at = 0;
    while (at < in.size()) {
        std::string name(reinterpret_cast<const char *>(&in[at]));
        at += name.size() + 1;
        const uint32_t size = in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
        at += 4;
        c.emplace_back(name, std::vector<uint8_t>(in.begin() + static_cast<long>(at),
                                                  in.begin() + static_cast<long>(at + size)));
        at += size;
    }
    return c;
}

void expect_same(const capture &expected, const capture &actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const auto &[name, want] = expected[i];
        const std::vector<uint8_t> &got = actual[i].second;
        ASSERT_EQ(want.size(), got.size()) << name;
        size_t differ = 0, first = 0;
        for (size_t j = 0; j < want.size(); j++) {
            if (want[j] != got[j] && differ++ == 0)
                first = j;
        }
        EXPECT_EQ(differ, 0u) << name << ": " << differ << " bytes differ, the first at " << first;
    }
}

/* Runs body in a process of its own, so that it sets up a machine of its
 * own; false when it failed or was still running after the deadline. */
bool in_child(const std::function<void()> &body, std::chrono::seconds deadline = std::chrono::seconds(100))
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    if (pid < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* ------------------------------------------------------------------------ */
/* The modules of a file */

struct module_record {
    std::string name;
    uint8_t major, minor;
    std::vector<uint8_t> data;
};

struct snapshot_image {
    std::vector<uint8_t> header;
    std::vector<module_record> modules;

    explicit snapshot_image(const std::string &file)
    {
        const std::vector<unsigned char> bytes = testutil::read_bytes(file);
        header.assign(bytes.begin(), bytes.begin() + SNAPSHOT_HEADER_SIZE);
        size_t at = SNAPSHOT_HEADER_SIZE;
        while (at + SNAPSHOT_MODULE_HEADER_SIZE <= bytes.size()) {
            module_record m;
            m.name = std::string(reinterpret_cast<const char *>(&bytes[at]),
                                 strnlen(reinterpret_cast<const char *>(&bytes[at]), 16));
            m.major = bytes[at + 16];
            m.minor = bytes[at + 17];
            const uint32_t size = bytes[at + 18] | bytes[at + 19] << 8 | bytes[at + 20] << 16
                | static_cast<uint32_t>(bytes[at + 21]) << 24;
            m.data.assign(bytes.begin() + static_cast<long>(at + SNAPSHOT_MODULE_HEADER_SIZE),
                          bytes.begin() + static_cast<long>(at + size));
            modules.push_back(m);
            at += size;
        }
    }

    module_record &module(const std::string &name)
    {
        for (module_record &m : modules) {
            if (m.name == name)
                return m;
        }
        throw std::runtime_error("no module " + name);
    }

    void write(const std::string &file) const
    {
        std::vector<unsigned char> out(header.begin(), header.end());
        for (const module_record &m : modules) {
            std::vector<uint8_t> name(16, 0);
            memcpy(name.data(), m.name.data(), m.name.size());
            out.insert(out.end(), name.begin(), name.end());
            out.push_back(m.major);
            out.push_back(m.minor);
            std::vector<uint8_t> size;
            put32(size, static_cast<uint32_t>(SNAPSHOT_MODULE_HEADER_SIZE + m.data.size()));
            out.insert(out.end(), size.begin(), size.end());
            out.insert(out.end(), m.data.begin(), m.data.end());
        }
        testutil::write_bytes(file, out);
    }
};

} // namespace

/* ------------------------------------------------------------------------ */

TEST(MachineSnapshot, ResumesInAFreshMachineLikeAnUninterruptedRun)
{
    TempDir dir;
    const std::string file = dir.file("busy.msf");

    /* One machine runs the program into the middle of a raster line, saves
     * itself there and runs on. */
    ASSERT_TRUE(in_child([&] {
        ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("saving.log")));
        run_to_mid_line(300000);
        ASSERT_NE(cia1_peek(0xdc0e) & 0x01, 0) << "CIA 1 timer A runs";
        ASSERT_NE(cia2_peek(0xdd0f) & 0x01, 0) << "CIA 2 timer B runs";
        ASSERT_EQ(sid_shadow_registers(0)[4], 0x41) << "voice 1 plays";
        ASSERT_GT(mem_ram[2], 0) << "the timer interrupt is served";
        save_capture(capture_machine(false), dir.file("at-save"));
        ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
        headless_run_cycles(3 * FRAME_CYCLES + 1234);
        save_capture(capture_machine(true), dir.file("after-save"));
    }));
    const capture at_save = load_capture(dir.file("at-save"));
    ASSERT_FALSE(at_save.empty());
    const std::vector<uint8_t> &clock_bytes = at_save[0].second;
    const uint32_t saved_clock = clock_bytes[0] | clock_bytes[1] << 8 | clock_bytes[2] << 16
        | static_cast<uint32_t>(clock_bytes[3]) << 24;
    const uint32_t later = saved_clock + 3 * FRAME_CYCLES + 1234;

    /* Another runs the same program without a break to a later clock. */
    ASSERT_TRUE(in_child([&] {
        ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("reference.log")));
        headless_run_cycles(later - maincpu_clock);
        save_capture(capture_machine(true), dir.file("reference"));
    }));

    /* A fresh machine, busy with the same program at another point, takes
     * the snapshot over and goes on from there. */
    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("loading.log")));
    run_to_mid_line(123457);
    ASSERT_EQ(machine_snapshot_read(file.c_str()), 0);
    {
        SCOPED_TRACE("right after loading");
        expect_same(at_save, capture_machine(false));
    }
    headless_run_cycles(later - maincpu_clock);
    const capture reference = load_capture(dir.file("reference"));
    {
        SCOPED_TRACE("the loaded machine at the later clock");
        expect_same(reference, capture_machine(true));
    }
    /* Saving did not disturb the machine that saved itself either. */
    SCOPED_TRACE("the saving machine at the later clock");
    expect_same(reference, load_capture(dir.file("after-save")));
}

/* Interrupt lines held low when the snapshot is written (tests/c64/
 * snaplines.s): CIA 2's NMI, taken once and never acknowledged, as fast
 * loaders leave it, and CIA 1's IRQ, raised while I is set.  The loaded
 * machine goes on as the saving one does: the NMI line is a level that was
 * taken already (not a new edge), the IRQ is taken once when I is cleared;
 * an NMI edge saved before the CPU took it is taken once after the load. */
struct held_lines_case {
    const char *name;
    /* Runs the fresh program to the moment of the snapshot and checks the
     * lines there. */
    std::function<void()> run_to_save;
};

void PrintTo(const held_lines_case &c, std::ostream *os) { *os << c.name; }

class MachineSnapshotHeldLines : public testing::TestWithParam<held_lines_case> {};

constexpr uint16_t NMIS_TAKEN = 0x02, IRQS_TAKEN = 0x03;

TEST_P(MachineSnapshotHeldLines, ResumeAsAnUninterruptedRun)
{
    TempDir dir;
    const std::string file = dir.file("lines.msf");
    ASSERT_TRUE(in_child([&] {
        ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("saving.log"), "snaplines"));
        ASSERT_NO_FATAL_FAILURE(GetParam().run_to_save());
        std::vector<uint8_t> clock;
        put32(clock, maincpu_clock);
        testutil::write_bytes(dir.file("saved-clock"), clock);
        ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
        /* On past the CLI of the main loop. */
        headless_run_cycles(6 * FRAME_CYCLES);
        ASSERT_EQ(mem_ram[NMIS_TAKEN], 1);
        ASSERT_EQ(mem_ram[IRQS_TAKEN], 1);
        save_capture(capture_machine(false), dir.file("after-save"));
    }));
    const std::vector<unsigned char> clock = testutil::read_bytes(dir.file("saved-clock"));
    ASSERT_EQ(clock.size(), 4u);
    const uint32_t later =
        (clock[0] | clock[1] << 8 | clock[2] << 16 | static_cast<uint32_t>(clock[3]) << 24) + 6 * FRAME_CYCLES;

    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("loading.log"), "snaplines"));
    run_to_mid_line(54321);
    ASSERT_EQ(machine_snapshot_read(file.c_str()), 0);
    EXPECT_EQ(maincpu_interrupt_state.nmi_count, 1) << "the NMI line is still low";
    EXPECT_NE(maincpu_interrupt_state.pending & IK_IRQ, 0) << "the IRQ line is still low";
    /* A frame on, the main loop has not cleared I yet: the IRQ waits. */
    headless_run_cycles(FRAME_CYCLES);
    EXPECT_EQ(mem_ram[IRQS_TAKEN], 0) << "IRQs taken while I is set";
    EXPECT_NE(maincpu_regs.p & CPU6502_FLAG_I, 0);
    headless_run_cycles(later - maincpu_clock);
    EXPECT_EQ(mem_ram[NMIS_TAKEN], 1) << "NMIs taken";
    EXPECT_EQ(mem_ram[IRQS_TAKEN], 1) << "IRQs taken";
    expect_same(load_capture(dir.file("after-save")), capture_machine(false));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MachineSnapshotHeldLines,
    testing::Values(
        held_lines_case{"NmiTakenAndIrqWaitingForCli",
                        [] {
                            run_to_mid_line(15000);
                            ASSERT_EQ(mem_ram[NMIS_TAKEN], 1);
                            ASSERT_EQ(mem_ram[IRQS_TAKEN], 0);
                            ASSERT_EQ(maincpu_interrupt_state.pending & IK_NMI, 0) << "the NMI was taken";
                            ASSERT_EQ(maincpu_interrupt_state.nmi_count, 1) << "and its line stays low";
                            ASSERT_NE(maincpu_interrupt_state.pending & IK_IRQ, 0) << "the IRQ line is low";
                            ASSERT_NE(maincpu_regs.p & CPU6502_FLAG_I, 0) << "with I set";
                        }},
        /* CIA 2's NMI kept masked until its timer has run out, then let
         * through between two instructions: the line goes low two cycles
         * later, and the snapshot is written before the CPU takes it. */
        held_lines_case{"NmiEdgeNotTakenYet",
                        [] {
                            headless_run_cycles(200);
                            mem_store(0xdd0d, 0x7f);
                            run_to_mid_line(3000);
                            ASSERT_EQ(maincpu_interrupt_state.nmi_count, 0);
                            mem_store(0xdd0d, 0x81);
                            ASSERT_NE(maincpu_interrupt_state.pending & IK_NMI, 0);
                            ASSERT_EQ(mem_ram[NMIS_TAKEN], 0);
                        }}),
    [](const testing::TestParamInfo<held_lines_case> &info) { return info.param.name; });

TEST(MachineSnapshot, ModulesInTheirOrderAndSizesAndTheRomsWhenAsked)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("mero.log")));
    run_to_mid_line(100000);
    const std::string with_roms = dir.file("roms.msf"), without_roms = dir.file("plain.msf");
    mem_kernal_rom[0x1234] = 0x11;
    mem_basic_rom[0x0123] = 0x22;
    mem_chargen_rom[0x0fff] = 0x33;
    ASSERT_EQ(machine_snapshot_write(with_roms.c_str(), 1, 0), 0);
    ASSERT_EQ(machine_snapshot_write(without_roms.c_str(), 0, 0), 0);

    struct layout {
        std::string name;
        int major, minor;
        size_t data_size;
    };
    const std::vector<layout> expected = {
        {"MAINCPU", 1, 0, 31},       {"C64MEM", 0, 0, 4 + 0x10000}, {"C64ROM", 0, 0, 0x2000 + 0x2000 + 0x1000},
        {"CIA1", 1, 2, 43},          {"CIA2", 1, 2, 43},            {"SID", 1, 0, 32},
        {"DRIVE", 1, 0, 4 + 2 * 46}, {"VIC-II", 1, 1, 1229},
    };
    for (const std::string &file : {with_roms, without_roms}) {
        SCOPED_TRACE(file);
        snapshot_image image(file);
        EXPECT_EQ(std::string(image.header.begin() + 21, image.header.begin() + 24), "C64");
        EXPECT_EQ(image.header[19], 1);
        EXPECT_EQ(image.header[20], 0);
        std::vector<layout> got;
        for (const module_record &m : image.modules)
            got.push_back({m.name, m.major, m.minor, m.data.size()});
        std::vector<layout> want = expected;
        if (file == without_roms)
            want.erase(want.begin() + 2);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].major, want[i].major) << want[i].name;
            EXPECT_EQ(got[i].minor, want[i].minor) << want[i].name;
            EXPECT_EQ(got[i].data_size, want[i].data_size) << want[i].name;
        }
    }
    /* Port data, direction, EXROM and GAME lead the RAM. */
    snapshot_image image(with_roms);
    const module_record &memory = image.module("C64MEM");
    EXPECT_EQ(memory.data[0], 0x35);
    EXPECT_EQ(memory.data[1], 0x2f);
    EXPECT_EQ(memory.data[2], 0);
    EXPECT_EQ(memory.data[3], 0);
    EXPECT_EQ(memcmp(memory.data.data() + 4, mem_ram, 0x10000), 0);

    /* A snapshot with the ROMs brings them back; one without keeps the
     * images in place. */
    mem_kernal_rom[0x1234] = 0x99;
    mem_basic_rom[0x0123] = 0x99;
    mem_chargen_rom[0x0fff] = 0x99;
    ASSERT_EQ(machine_snapshot_read(without_roms.c_str()), 0);
    EXPECT_EQ(mem_kernal_rom[0x1234], 0x99);
    ASSERT_EQ(machine_snapshot_read(with_roms.c_str()), 0);
    EXPECT_EQ(mem_kernal_rom[0x1234], 0x11);
    EXPECT_EQ(mem_basic_rom[0x0123], 0x22);
    EXPECT_EQ(mem_chargen_rom[0x0fff], 0x33);
}

/* ------------------------------------------------------------------------ */
/* Refused files */

struct refusal_case {
    const char *name;
    std::function<void(snapshot_image &)> damage;
    const char *message; /* what the log says, or null */
    bool cut = false;    /* the file ends in the middle of "C64MEM" */
    /* What the machine has in its expansion port when it is saved, given
     * the test's folder. */
    std::function<void(const std::string &)> prepare = nullptr;
    /* The machine runs a true drive and is saved with its disk. */
    bool true_drive = false;
};

void switch_reu_on(const std::string &)
{
    ASSERT_EQ(registry_set("REUsize", registry_int(128)), 0);
    ASSERT_EQ(registry_set("REU", registry_int(1)), 0);
}

void attach_cartridge(int type, const std::string &file, size_t size)
{
    testutil::write_bytes(file, std::vector<unsigned char>(size, 0x5a));
    ASSERT_EQ(cartridge_attach_image(type, file.c_str()), 0);
}

/* The "CARTRIDGE" module of an Action Replay, which leaves no room for the
 * REU, saved while it is attached for a moment. */
module_record action_replay_module(void)
{
    TempDir dir;
    attach_cartridge(CARTRIDGE_ACTION_REPLAY, dir.file("ar.bin"), 0x8000);
    const std::string file = dir.file("ar.msf");
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    EXPECT_NE(s, nullptr);
    if (s) {
        EXPECT_EQ(cartridge_snapshot_write_modules(s), 0);
        EXPECT_EQ(snapshot_file_close(s), 0);
    }
    cartridge_detach_image();
    return snapshot_image(file).module("CARTRIDGE");
}

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class MachineSnapshotRefused : public testing::TestWithParam<refusal_case> {};

TEST_P(MachineSnapshotRefused, WithItsMessageAndTheMachineAsItWas)
{
    const refusal_case &c = GetParam();
    TempDir dir;
    if (c.true_drive) {
        ASSERT_NO_FATAL_FAILURE(start_true_drive_machine(dir.path(), dir.file("mero.log")));
        if (IsSkipped())
            return;
    } else {
        ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("mero.log")));
    }
    run_to_mid_line(100000);
    if (c.prepare) {
        ASSERT_NO_FATAL_FAILURE(c.prepare(dir.path()));
    }
    const std::string file = dir.file("bad.msf");
    ASSERT_EQ(machine_snapshot_write(file.c_str(), 1, c.true_drive ? 1 : 0), 0);
    snapshot_image image(file);
    c.damage(image);
    image.write(file);
    if (c.cut) {
        std::vector<unsigned char> bytes = testutil::read_bytes(file);
        bytes.resize(SNAPSHOT_HEADER_SIZE + 53 + 1000);
        testutil::write_bytes(file, bytes);
    }

    /* The machine has moved on since, and stays where it is. */
    run_to_mid_line(FRAME_CYCLES);
    const capture before = capture_machine(true);
    EXPECT_EQ(machine_snapshot_read(file.c_str()), -1);
    expect_same(before, capture_machine(true));
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_RESET, 0) << "no reset for a refused file";
    if (c.message) {
        const std::string log = testutil::read_file(dir.file("mero.log"));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    cartridge_detach_image();
    EXPECT_EQ(registry_set("REU", registry_int(0)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MachineSnapshotRefused,
    testing::Values(
        /* Not a snapshot at all: refused without a word, as any other file. */
        refusal_case{"WrongMagic", [](snapshot_image &f) { f.header[4] = 'X'; }, nullptr},
        refusal_case{"WrongMachine", [](snapshot_image &f) { f.header[23] = '8'; },
                     "SNAPSHOT: Wrong machine type."},
        refusal_case{"NewerFileVersion", [](snapshot_image &f) { f.header[20] = 1; },
                     "C64: Error - Snapshot version (1.1) not valid: expecting 1.0."},
        refusal_case{"NewerModuleVersion", [](snapshot_image &f) { f.module("C64MEM").minor = 1; },
                     "C64MEM: Error - Snapshot module version (0.1) newer than 0.0."},
        refusal_case{"TruncatedModule", [](snapshot_image &f) { f.module("MAINCPU").data.resize(10); },
                     "Snapshot module MAINCPU is truncated or damaged."},
        refusal_case{"TruncatedRomModule", [](snapshot_image &f) { f.module("C64ROM").data.resize(0x3000); },
                     "C64MEM: Error - Snapshot module C64ROM is truncated or damaged."},
        refusal_case{"FileEndsInsideAModule", [](snapshot_image &) {},
                     "C64: Error - Could not find snapshot module C64MEM", true},
        refusal_case{"MissingModule",
                     [](snapshot_image &f) {
                         f.modules.erase(f.modules.begin() + 5); /* SID */
                     },
                     "C64: Error - Could not find snapshot module SID"},
        /* Values that would index memory or tables, or cannot be. */
        refusal_case{"TimerStateOutOfRange", [](snapshot_image &f) { f.module("CIA2").data[38] = 0xe0; },
                     "CIA2: Error - Snapshot module CIA2 is truncated or damaged."},
        refusal_case{"SerialCountOutOfRange", [](snapshot_image &f) { f.module("CIA1").data[22] = 0x40; },
                     "CIA1: Error - Snapshot module CIA1 is truncated or damaged."},
        refusal_case{"VideoBankOutOfRange",
                     [](snapshot_image &f) {
                         f.module("VIC-II").data[1186] = 0x34;
                         f.module("VIC-II").data[1187] = 0x12;
                     },
                     "VIC-II: Error - Snapshot module VIC-II is truncated or damaged."},
        /* A raster phase that does not belong to the saved clock. */
        refusal_case{"RasterLineOfAnotherClock", [](snapshot_image &f) { f.module("VIC-II").data[1117] ^= 1; },
                     "VIC-II: Error - VIC-II: Not matching raster line"},
        /* The expansion port's modules come after the memory's in the file
         * and are refused before it is taken over. */
        refusal_case{"TruncatedReuModule", [](snapshot_image &f) { f.module("REU1764").data.resize(4 + 16 + 1000); },
                     "REU: Error - Snapshot module REU1764 is truncated.", false, switch_reu_on},
        refusal_case{"CartridgeBankOutOfRange",
                     [](snapshot_image &f) {
                         /* The ROML bank, behind three dwords, the file name
                          * and four line bytes. */
                         const size_t lines = 12 + 2 + strlen(cartridge_get_file_name()) + 1;
                         f.module("CARTRIDGE").data[lines + 4] = 64;
                     },
                     "Cartridge: Error - Snapshot module CARTRIDGE does not fit a cartridge; the cartridge is left "
                     "as it was.",
                     false,
                     [](const std::string &dir) {
                         attach_cartridge(CARTRIDGE_GENERIC_8KB, dir + "/cart.bin", 0x2000);
                     }},
        /* The running machine has no cartridge; the file's own excludes its
         * REU. */
        refusal_case{"ReuBesideACartridgeThatExcludesIt",
                     [](snapshot_image &f) {
                         module_record cartridge = action_replay_module();
                         for (size_t i = 0; i < f.modules.size(); i++) {
                             if (f.modules[i].name == "REU1764") {
                                 f.modules.insert(f.modules.begin() + static_cast<long>(i) + 1, cartridge);
                                 return;
                             }
                         }
                         FAIL() << "no REU module";
                     },
                     "REU: Error - The cartridge leaves no room for the REU of the snapshot.", false, switch_reu_on},
        /* The true drive's modules come after the computer's and are
         * refused before any of them is taken over. */
        refusal_case{"TruncatedDriveCpuModule", [](snapshot_image &f) { f.module("DRIVECPU0").data.resize(20); },
                     "Drive 8: Error - Snapshot module DRIVECPU0 is truncated or damaged.", false, nullptr, true},
        refusal_case{"TruncatedViaModule", [](snapshot_image &f) { f.module("VIA1D0").data.resize(12); },
                     "VIA1D0: Error - Snapshot module VIA1D0 is truncated or damaged.", false, nullptr, true},
        refusal_case{"ViaModuleOfAnotherMajorVersion", [](snapshot_image &f) { f.module("VIA2D0").major = 2; },
                     "VIA2D0: Error - Snapshot module version (2.0) newer than 1.0.", false, nullptr, true},
        refusal_case{"GcrTrackLengthOutOfRange",
                     [](snapshot_image &f) {
                         /* The first slot's size, behind the data and the
                          * zone maps. */
                         f.module("GCRIMAGE0").data[2 * 70 * 7928 + 1] = 0x20;
                     },
                     "Drive 8: Error - Snapshot module GCRIMAGE0 is truncated or damaged.", false, nullptr, true},
        refusal_case{"HalfTrackOutOfRange", [](snapshot_image &f) { f.module("DRIVE").data[18] = 141; },
                     "Drive 8: Error - Snapshot module DRIVE is truncated or damaged.", false, nullptr, true},
        /* A 1571 on unit 8, whose ROM is neither loaded nor in the file. */
        refusal_case{"DriveTypeWithoutItsRom",
                     [](snapshot_image &f) {
                         std::vector<uint8_t> &fields = f.module("DRIVE").data;
                         fields[46] = 1571 & 0xff;
                         fields[47] = 1571 >> 8;
                         std::erase_if(f.modules, [](const module_record &m) { return m.name == "DRIVEROM0"; });
                     },
                     "Drive 8: Error - No ROM image for drive type 1571 of the snapshot.", false, nullptr, true}),
    [](const testing::TestParamInfo<refusal_case> &info) { return info.param.name; });

/* ------------------------------------------------------------------------ */
/* Writing */

TEST(MachineSnapshot, FailedSaveLeavesTheExistingFileAlone)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("mero.log")));
    run_to_mid_line(100000);
    const std::string file = dir.file("keep.msf");
    ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
    const std::vector<unsigned char> kept = testutil::read_bytes(file);

    /* Into a folder that does not exist: nothing is made. */
    EXPECT_EQ(machine_snapshot_write(dir.file("none/x.msf").c_str(), 0, 0), -1);
    EXPECT_FALSE(testutil::file_exists(dir.file("none")));

    /* A disk that fills up in the middle of the RAM. */
    run_to_mid_line(FRAME_CYCLES);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 20000;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = machine_snapshot_write(file.c_str(), 0, 0);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(testutil::read_bytes(file), kept);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().extension() != ".log" && entry.path().filename() != "kernal"
            && entry.path().filename() != "basic" && entry.path().filename() != "chargen";
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

/* A CPU module with clock 0 and then the CIA 2 module: resetting CIA 2
 * selects the video bank, and the VIC-II catches up to one cycle before the
 * clock, which lies before 0.  With the display off no stolen cycle takes
 * the clock past its wrap. */
TEST(MachineSnapshot, ClockZeroBeforeTheCiaModuleEnds)
{
    TempDir dir;
    EXPECT_TRUE(in_child(
        [&] {
            ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("mero.log")));
            run_to_mid_line(100000);
            mem_store(0xd011, 0x0b);
            mem_store(0xd015, 0x00);
            run_to_mid_line(2 * FRAME_CYCLES);
            const std::string file = dir.file("zero.msf");
            ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
            snapshot_image image(file);
            memset(image.module("MAINCPU").data.data(), 0, 4);
            image.write(file);

            snapshot *s = snapshot_file_open(file.c_str(), nullptr, nullptr, "C64");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(maincpu_snapshot_load(s), 0);
            EXPECT_EQ(maincpu_clock, 0u);
            EXPECT_EQ(cia2_snapshot_read(s), 0);
            snapshot_file_close(s);
        },
        std::chrono::seconds(60)))
        << "the load did not come back";
}

/* The REU's RAM and registers travel in "REU1764" right after the memory;
 * a snapshot taken with the unit off switches it off again. */
TEST(MachineSnapshot, TheReuGoesAlongWhileItIsOn)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), dir.file("mero.log")));
    run_to_mid_line(20000);
    const std::string off = dir.file("off.msf"), on = dir.file("on.msf");
    ASSERT_EQ(machine_snapshot_write(off.c_str(), 0, 0), 0);
    ASSERT_EQ(registry_set("REUsize", registry_int(128)), 0);
    ASSERT_EQ(registry_set("REU", registry_int(1)), 0);

    /* 256 bytes from $C000 into the REU at 0, through the registers. */
    auto transfer = [](uint8_t command) {
        const uint8_t regs[] = {0, 0, 0x00, 0xc0, 0, 0, 0, 0x00, 0x01};
        for (uint16_t r = 2; r <= 8; r++)
            reu_store(r, regs[r]);
        reu_store(1, command);
    };
    for (int i = 0; i < 256; i++)
        mem_ram[0xc000 + i] = static_cast<uint8_t>(i * 3);
    transfer(0x90);
    ASSERT_EQ(machine_snapshot_write(on.c_str(), 0, 0), 0);
    snapshot_image image(on);
    ASSERT_GE(image.modules.size(), 3u);
    EXPECT_EQ(image.modules[2].name, "REU1764");
    EXPECT_EQ(image.modules[2].data.size(), 4 + 16 + 128 * 1024u);

    memset(mem_ram + 0xc000, 0, 256);
    transfer(0x90);
    /* The cartridge attached now would exclude the unit, but the snapshot
     * had none: it goes, and the unit comes. */
    ASSERT_EQ(registry_set("REU", registry_int(0)), 0);
    ASSERT_NO_FATAL_FAILURE(attach_cartridge(CARTRIDGE_ACTION_REPLAY, dir.file("ar.bin"), 0x8000));
    ASSERT_EQ(machine_snapshot_read(on.c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    EXPECT_EQ(reu_enabled, 1);
    memset(mem_ram + 0xc000, 0, 256);
    transfer(0x91);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(mem_ram[0xc000 + i], static_cast<uint8_t>(i * 3)) << i;

    ASSERT_EQ(machine_snapshot_read(off.c_str()), 0);
    EXPECT_EQ(reu_enabled, 0);
}

/* A generic cartridge attached while the unit is on keeps it from answering
 * I/O 2.  The log says so once (the menu still shows the unit on); a
 * snapshot holds what the machine has, the cartridge without the unit, and
 * loads back. */
TEST(MachineSnapshot, AReuThatTheCartridgeSilencesStaysOutOfTheFile)
{
    TempDir dir;
    const std::string log = dir.file("mero.log");
    ASSERT_NO_FATAL_FAILURE(start_busy_machine(dir.path(), log));
    run_to_mid_line(20000);
    ASSERT_NO_FATAL_FAILURE(switch_reu_on(dir.path()));
    ASSERT_NO_FATAL_FAILURE(attach_cartridge(CARTRIDGE_GENERIC_8KB, dir.file("cart.bin"), 0x2000));
    EXPECT_EQ(reu_enabled, 1);
    interrupt_raise_reset(&maincpu_interrupt_state);
    run_to_mid_line(FRAME_CYCLES);

    const std::string file = dir.file("silent.msf");
    ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
    snapshot_image image(file);
    for (const module_record &m : image.modules)
        EXPECT_NE(m.name, "REU1764");
    EXPECT_NO_THROW(image.module("CARTRIDGE"));

    run_to_mid_line(FRAME_CYCLES);
    EXPECT_EQ(machine_snapshot_read(file.c_str()), 0) << testutil::read_file(log);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);
    EXPECT_EQ(reu_enabled, 0) << "the file had no unit";

    const std::string text = testutil::read_file(log);
    const std::string said = "REU: Warning - The cartridge attached leaves no room for the unit: it does not answer "
                             "until the cartridge is detached.\n";
    const size_t first = text.find(said);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(said, first + 1), std::string::npos) << "said once\n" << text;
    cartridge_detach_image();
}
