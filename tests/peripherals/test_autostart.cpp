/* Autostart on the tests' own Kernal: for each kind of medium the exact
 * text typed into the keyboard buffer and the lines logged; the settings it
 * changes come back; and the real program, started with one argument or
 * "-autostart", loads and runs a program of ours that writes its result to
 * a file-system unit. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/interrupt.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "peripherals/autostart.h"
#include "peripherals/serial.h"
#include "support/testutil.h"
#include "tape_fixture.h"

using namespace tape_fixture;
using testutil::TempDir;

namespace {

const char *const DISK = "testdata/media/testdisk.d64";
/* Three seconds of PAL time: when autostart first looks at the screen. */
constexpr uint32_t START_DELAY = 2955744;
// The default text screen of the C64; its first 40 bytes are the top row, where the error case
// below pokes its message.
constexpr uint16_t SCREEN = 0x0400;

/* The program file: its load address, then the assembled program. */
bytes result_program()
{
    // The load address $0801 goes low byte first, as in any program file; the assembled code that
    // follows must be built for that address.
    bytes b = {0x01, 0x08};
    bytes code = testutil::read_bytes(testutil::asm_path("resultprog"));
    b.insert(b.end(), code.begin(), code.end());
    return b;
}

// The name lands at offset 8 of a 26-byte header and the rest of its field stays zero, so name
// must be at most 18 bytes long or the memcpy runs past the vector. "MY PROGRAM" fills bytes 8 to
// 17.
bytes p00_file(const std::string &name, const bytes &contents)
{
    // Zero filling also supplies the byte at offset 7 that ends the "C64File" signature.
    bytes b(26, 0);
    memcpy(b.data(), "C64File", 7);
    memcpy(b.data() + 8, name.data(), name.size());
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}

/* What "MERO" and 17 x 23 look like in the file the program writes. */
const bytes program_result = {'M', 'E', 'R', 'O', 0x87, 0x01};

// Base of all the machine tests here. A test starts an autostart, lets run_until_typed drive the
// emulated machine, then compares the transcript and the log; files come from and go to the
// temporary directory dir.
class Autostart : public KernalMachine {
protected:
    void SetUp() override
    {
        KernalMachine::SetUp();
        /* Without true drive emulation switched on, the load needs no
         * switching and the log lines are the same with every drive. */
        if (registry_find("DriveTrueEmulation"))
            registry_set("DriveTrueEmulation", registry_int(0));
        // Unit 8 looks into the test's own directory, so what the program writes there is found
        // again by program_output.
        ASSERT_EQ(registry_set("FSDevice8Dir", registry_str(dir.path().c_str())), 0);
    }

    // The tests attach a copy, so nothing the emulated machine writes can reach the shared image.
    std::string copy_disk()
    {
        testutil::write_bytes(dir.file("disk.d64"), testutil::read_bytes(testutil::shared_path(DISK)));
        return dir.file("disk.d64");
    }

public:
    // Public because the start functions in the case tables are plain lambdas outside the class
    // and reach the fixture only through its public members.
    std::string write(const std::string &name, const bytes &contents)
    {
        testutil::write_bytes(dir.file(name), contents);
        return dir.file(name);
    }

protected:
    /* Runs until the Kernal has taken the expected text and waits at its
     * prompt again, at most 10 seconds, then a few frames more. */
    static void run_until_typed(const std::string &expected)
    {
        // The predicate below is passed with a context pointer and captures nothing, so the
        // expected text travels through this struct. It points at the caller's string, which
        // outlives the run.
        struct target {
            const std::string *text;
        } t{&expected};
        // Nothing is reported when the time runs out, so a caller has to check the transcript or
        // the log itself afterwards.
        headless_run_until(
            [](void *context) {
                const std::string &want = *static_cast<target *>(context)->text;
                // The clock test matters when no text is expected: an empty transcript matches at
                // once, and without it the run would end before autostart had looked at the
                // screen. $CC is 0 while the Kernal blinks the cursor and waits for a key, and $C6
                // counts the characters still in the keyboard buffer.
                return maincpu_clock > START_DELAY && transcript() == want && mem_ram[0xcc] == 0 &&
                       mem_ram[0xc6] == 0;
            },
            &t, 10 * 985248u, 10000);
        // 100000 cycles are about five PAL frames of 19656 cycles.
        headless_run_cycles(100000);
    }

    // Lines come back in log order and without the prefix, which is why the expected lists leave
    // it out.
    std::vector<std::string> autostart_lines() const { return log_lines(log_text(), "AUTOSTART: "); }

    /* The file the program wrote, as a P00 file or a plain one. */
    bytes program_output() const
    {
        // Which of the two names exists depends on whether the unit wraps new files as P00, so the
        // wrapped one is tried first.
        bytes p00 = testutil::read_bytes(dir.file("RESULT.S00"));
        // Fewer than 26 bytes cannot hold a P00 header, so the plain file is read instead;
        // otherwise the header is cut off and the data alone returned.
        if (p00.size() >= 26)
            return bytes(p00.begin() + 26, p00.end());
        return testutil::read_bytes(dir.file("result"));
    }
};

/* start begins the autostart of the case and names its medium; 0 when it
 * went as the case expects. */
struct Case {
    // Doubles as the GoogleTest parameter name, so it may hold letters, digits and underscores but
    // no blanks, and must be unique in its table. TypesAndLogs also picks its extra checks by it.
    const char *label;
    // Must store the medium's path in *medium, because the expected log lines are built from it. A
    // case that wants a refusal turns the -1 into 0.
    int (*start)(Autostart &, const std::string &disk, std::string *medium);
    // The whole transcript, with \r for RETURN; empty when autostart must type nothing.
    const char *typed;
    std::vector<std::string> lines; /* "%D" stands for the file's path */
};

// GoogleTest prints the parameter in its messages; with this it shows the label in place of raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.label; }

class AutostartCases : public Autostart, public ::testing::WithParamInterface<Case> {};

std::string with_path(std::string line, const std::string &path)
{
    // Each search begins at the front again, so several marks in one line are all replaced; path
    // must not contain "%D" itself or the loop would not end.
    for (size_t at = line.find("%D"); at != std::string::npos; at = line.find("%D"))
        line.replace(at, 2, path);
    return line;
}

// The two programs differ in address and in pattern, so the bytes at $3000 tell whether the second
// was the one loaded.
const std::vector<T64Entry> tape_programs = {program(0x2000, 40, 1, "FIRST"), program(0x3000, 40, 2, "SECOND")};

const Case cases[] = {
    {"disk_without_name", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         // Neither a name nor a program number is given, so the name typed is "*", which the drive
         // matches with the first file.
         return autostart_disk(d.c_str(), nullptr, 0, 0); },
     "LOAD\"*\",8,1\rRUN\r",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart '*'", "Loading program '*'",
      "Starting program."}},
    {"disk_with_name", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         return autostart_disk(d.c_str(), "TEST", 0, 0); },
     "LOAD\"TEST\",8,1\rRUN\r",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart 'TEST'", "Loading program 'TEST'",
      "Starting program."}},
    {"disk_program_number", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         // Number 2 has to be turned into the name of that program on the disk: the typed text and
         // the log are the same as when "TEST" is given outright.
         return autostart_disk(d.c_str(), nullptr, 2, 0); },
     "LOAD\"TEST\",8,1\rRUN\r",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart 'TEST'", "Loading program 'TEST'",
      "Starting program."}},
    {"load_only", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         // The last argument 1 asks for loading alone: RUN is not typed and the last line says
         // "Program loaded."
         return autostart_disk(d.c_str(), nullptr, 0, 1); },
     "LOAD\"*\",8,1\r",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart '*'", "Loading program '*'",
      "Program loaded."}},
    {"recognized_disk", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         // Recognition works by trying the image, so the attach and reset lines come before the
         // one that says what the file was recognized as.
         return autostart_recognize(d.c_str(), nullptr, 0, 0); },
     "LOAD\"*\",8,1\rRUN\r",
     {"Autodetecting image type of `%D'.", "Attached file `%D' as a disk image.",
      "Resetting the machine to autostart '*'", "`%D' recognized as disk image.", "Loading program '*'",
      "Starting program."}},
    {"t64", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("t.t64", t64_file(tape_programs));
         // No device number is typed for a tape: the Kernal's LOAD takes device 1 by default.
         return autostart_tape(m->c_str(), nullptr, 0, 0);
     },
     "LOAD\"\"\rRUN\r",
     {"Attached file `%D' as a tape image.", "Resetting the machine to autostart ''", "Loading file.",
      "Starting program."}},
    {"t64_program_number", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("t.t64", t64_file(tape_programs));
         // The name is typed as the tape directory holds it, padded with blanks to 16 characters:
         // 6 letters and 10 blanks.
         return autostart_tape(m->c_str(), nullptr, 2, 0);
     },
     "LOAD\"SECOND          \"\rRUN\r",
     {"Attached file `%D' as a tape image.", "Resetting the machine to autostart 'SECOND          '",
      "Loading file.", "Starting program."}},
    {"tap_presses_play", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("t.tap", tap_file(bytes(100, 0x30)));
         // A hundred equal pulses hold no program; the case is about the commands, the log and the
         // PLAY button, which TypesAndLogs reads from the processor port.
         return autostart_tape(m->c_str(), nullptr, 0, 0);
     },
     "LOAD\"\"\rRUN\r",
     {"Attached file `%D' as a tape image.", "Resetting the machine to autostart ''", "Loading file.",
      "Starting program."}},
    {"prg", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("prog.prg", result_program());
         // The typed name is the host file's name in capitals, and the load goes through unit 8 as
         // from a disk.
         return autostart_prg(m->c_str(), 0);
     },
     "LOAD\"PROG.PRG\",8,1\rRUN\r",
     {"Resetting the machine to autostart 'PROG.PRG'", "Preparing to load PRG file `%D'.",
      "Loading program 'PROG.PRG'", "Starting program."}},
    {"p00", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("prog.p00", p00_file("MY PROGRAM", result_program()));
         // Here the name comes out of the P00 header and not from the host file, so "prog.p00"
         // must not turn up in the typed text.
         return autostart_prg(m->c_str(), 0);
     },
     "LOAD\"MY PROGRAM\",8,1\rRUN\r",
     {"Resetting the machine to autostart 'MY PROGRAM'", "Preparing to load PRG file `%D'.",
      "Loading program 'MY PROGRAM'", "Starting program."}},
    {"snapshot", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("s.msf", {});
         // Closed right after its creation, the file has a header but no modules, so there is no
         // machine state in it to restore.
         snapshot_file_close(snapshot_file_create(m->c_str(), 1, 0, "C64"));
         // This still succeeds: the file is read only after the reset, and the failure shows up as
         // the last log line.
         return autostart_snapshot(m->c_str());
     },
     "",
     {"Loading snapshot file `%D'.", "Resetting the machine to autostart '%D'", "Restoring snapshot.",
      "Error - Cannot load snapshot file."}},
    {"delay_0", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
        
         // With a first argument of 0 autostart counts as unavailable, and the call below must be
         // refused with a single error line.
         autostart_setup(0, 1, 0xcc, 0xd1, 0xd3, 0xd5);
         return autostart_recognize(d.c_str(), nullptr, 0, 0) == -1 ? 0 : 1;
     },
     "",
     {"Error - Autostart is not available on this setup."}},
    {"name_with_a_quote", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
        
         // The quote would end the file name early in the typed LOAD command. Only the error line
         // is expected, so the refusal comes before the disk is attached.
         return autostart_recognize(d.c_str(), "A\"B", 0, 0) == -1 ? 0 : 1;
     },
     "",
     {"Error - Program name `A\"B' holds a double quote or a carriage return: it cannot be typed."}},
    {"error_above_the_cursor", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
        
         int r = autostart_disk(d.c_str(), nullptr, 0, 0);
         // Stops 100000 cycles short of the first look at the screen. Poked sooner, the text could
         // be wiped when the Kernal clears the screen after the reset; poked later, it would be
         // missed.
         headless_run_cycles(START_DELAY - 100000);
         const char text[] = "?SYNTAX  ERROR";
         // The remainder by 64 turns ASCII into screen codes: "S" is 83 and becomes 19, while "?"
         // (63) and the blank (32) stay as they are.
         for (int i = 0; text[i]; i++)
             mem_ram[SCREEN + i] = static_cast<uint8_t>(text[i] % 64);
         return r;
     },
     "",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart '*'", "Error - Turned off.",
      "Now turning true drive emulation off."}},
    {"reset_from_elsewhere", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
        
         int r = autostart_disk(d.c_str(), nullptr, 0, 0);
         // Long enough for autostart's own reset to be over, yet far below START_DELAY, so the
         // second reset meets an autostart that is still waiting.
         headless_run_cycles(100000);
         interrupt_raise_reset(&maincpu_interrupt_state);
         return r;
     },
     "",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart '*'", "Starting program.",
      "Turned off."}},
};

TEST_P(AutostartCases, TypesAndLogs)
{
    // Asked of every case, the tape ones too, because copy_disk runs for each of them.
    REQUIRE_SHARED_FILE(testutil::shared_path(DISK));
    const Case &c = GetParam();
    std::string medium;
    // An EXPECT, so that a failed start still goes on to show the transcript and the log.
    EXPECT_EQ(c.start(*this, copy_disk(), &medium), 0);
    run_until_typed(c.typed);

    // Needed although the run waited for this very text: the run also ends when its time is up.
    EXPECT_EQ(transcript(), c.typed);
    std::vector<std::string> expected;
    for (const std::string &line : c.lines)
        expected.push_back(with_path(line, medium));
    // Compares whole lists, so a missing, extra or misplaced line fails the case.
    EXPECT_EQ(autostart_lines(), expected);

    // These extra checks hang on the labels; a case renamed in the table alone would quietly lose
    // its check.
    if (strcmp(c.label, "tap_presses_play") == 0) {
        // Bit 4 of the processor port is the cassette sense line, which is low while a button is
        // down.
        EXPECT_EQ(mem_read(1) & 0x10, 0) << "PLAY is pressed";
    }
    if (strcmp(c.label, "t64_program_number") == 0) {
        EXPECT_EQ(bytes(mem_ram + 0x3000, mem_ram + 0x3000 + 40), pattern(40, 2)) << "SECOND was loaded by its name";
    }
    if (strcmp(c.label, "prg") == 0 || strcmp(c.label, "p00") == 0) {
        EXPECT_EQ(program_output(), program_result);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, AutostartCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

TEST_F(Autostart, ProgramFileGivesTheSettingsBack)
{
    // Both settings start at 0, the opposite of what this load works with, so that finding 0 again
    // at the end shows they were put back.
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    ASSERT_EQ(registry_set("FSDevice8ConvertP00", registry_int(0)), 0);
    // Loads without running, so the program stays in memory as loaded for the check of $0805.
    ASSERT_EQ(autostart_prg(write("prog.prg", result_program()).c_str(), 1), 0);
    run_until_typed("LOAD\"PROG.PRG\",8,1\r");
    EXPECT_EQ(transcript(), "LOAD\"PROG.PRG\",8,1\r");
    // From $0801 a BASIC line has two bytes of link and two of line number, so its first token is
    // at $0805; $9E is SYS.
    EXPECT_EQ(mem_ram[0x0805], 0x9e) << "the program was loaded through the file-system unit";
    registry_value v;
    ASSERT_EQ(registry_get("VirtualDevices", &v), 0);
    EXPECT_EQ(registry_as_int(v), 0);
    ASSERT_EQ(registry_get("FSDevice8ConvertP00", &v), 0);
    EXPECT_EQ(registry_as_int(v), 0);
}

TEST_F(Autostart, SnapshotIsRestored)
{
    headless_run_cycles(1000);
    mem_ram[0xc000] = 0x5a;
    const std::string file = dir.file("machine.msf");
    ASSERT_EQ(machine_snapshot_write(file.c_str(), 0, 0), 0);
    // Clears the marker after the snapshot is written, so that only a restore can bring $5A back.
    mem_ram[0xc000] = 0;
    ASSERT_EQ(autostart_snapshot(file.c_str()), 0);
    // autostart_snapshot merely arranges the restore, which happens while the machine runs; hence
    // the wait for the marker, for at most 10 seconds.
    headless_run_until([](void *) { return mem_ram[0xc000] == 0x5a; }, nullptr, 10 * 985248u, 1000);
    EXPECT_EQ(mem_ram[0xc000], 0x5a);
    // The error line is the one the empty snapshot in the case table must produce; here it must be
    // absent.
    auto lines = autostart_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Error - Cannot load snapshot file."), lines.end());
}

/* The true drive setting autostart works with: the drive's own resource,
 * or a stand-in of the same name in a build without true drive emulation. */
int stand_in_true_drive;
const resource stand_in_resources[] = {
    {"DriveTrueEmulation", RES_INTEGER, registry_int(1), &stand_in_true_drive,
     [](registry_value v, intptr_t) {
         // Keeps the value where true_drive reads it back through the registry; 0 tells the
         // registry that the value was accepted.
         stand_in_true_drive = registry_as_int(v);
         return 0;
     },
     0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// The base class switches true drive emulation off; here it goes on again, so a test can watch
// autostart turn it off for the load and restore it.
class AutostartTrueDrive : public Autostart {
protected:
    void SetUp() override
    {
        Autostart::SetUp();
        if (!registry_find("DriveTrueEmulation")) {
            ASSERT_EQ(registry_add_table(stand_in_resources), 0);
        }
        // Reads the setting back as well, since a set that reports success need not have switched
        // the drive on.
        if (registry_set("DriveTrueEmulation", registry_int(1)) < 0 || true_drive() != 1)
            GTEST_SKIP() << "true drive emulation cannot be switched on here";
    }

    static int true_drive()
    {
        registry_value v = 0;
        registry_get("DriveTrueEmulation", &v);
        return registry_as_int(v);
    }

    // Looks for one whole line anywhere in the log; it says nothing about order, which the case
    // tables check.
    bool logged(const std::string &line) const
    {
        auto lines = autostart_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(AutostartTrueDrive, IsSwitchedOffForTheLoadAndBackOn)
{
    REQUIRE_SHARED_FILE(testutil::shared_path(DISK));
    ASSERT_EQ(autostart_disk(copy_disk().c_str(), nullptr, 0, 0), 0);
    run_until_typed("LOAD\"*\",8,1\rRUN\r");
    EXPECT_TRUE(logged("Switching true drive emulation off."));
    EXPECT_TRUE(logged("Turning true drive emulation on."));
    EXPECT_EQ(true_drive(), 1);
}

TEST_F(AutostartTrueDrive, ResetFromElsewhereKeepsTheUsersSetting)
{
    REQUIRE_SHARED_FILE(testutil::shared_path(DISK));
    ASSERT_EQ(autostart_disk(copy_disk().c_str(), nullptr, 0, 0), 0);
    // Still inside the three seconds of waiting, so no LOAD has been typed and the drive setting
    // has not been touched.
    headless_run_cycles(100000);
    interrupt_raise_reset(&maincpu_interrupt_state);
    // Gives the machine time to take the reset and autostart time to notice it before the log is
    // read.
    headless_run_cycles(100000);
    EXPECT_TRUE(logged("Turned off."));
    EXPECT_EQ(true_drive(), 1) << "no load had begun; the setting stays as the user had it";
}

TEST_F(AutostartTrueDrive, ProgramFileGivesItBack)
{
    // The program file is served by the file-system unit, which a true drive on unit 8 would keep
    // from answering, so the setting has to change here as well.
    ASSERT_EQ(autostart_prg(write("prog.prg", result_program()).c_str(), 0), 0);
    run_until_typed("LOAD\"PROG.PRG\",8,1\rRUN\r");
    EXPECT_TRUE(logged("Switching true drive emulation off.")) << "the file-system unit serves the load";
    EXPECT_TRUE(logged("Turning true drive emulation on."));
    EXPECT_EQ(true_drive(), 1);
}

/* Unit 8 a true 1541 that runs the tests' own DOS, as the factory settings
 * make it when a DOS ROM is at hand, and the Kernal's serial routines
 * speaking the bus themselves wherever no trap serves it.  The DOS answers
 * only an ATN that comes after its self-test, so a drive given back while
 * the Kernal still ends the load on the bus leaves the Kernal waiting for
 * good. */
struct BesideCase {
    const char *label;
    int (*start)(Autostart &, const std::string &disk, std::string *medium);
    const char *typed;
    std::vector<std::string> lines; /* "%D" stands for the medium's path */
    // True when the program run is result_program; the test then looks for the file name in the
    // drive's memory.
    bool result_program;            /* it opens its file on unit 8 */
};

std::ostream &operator<<(std::ostream &out, const BesideCase &c) { return out << c.label; }

class AutostartBesideTrueDrive : public Autostart, public ::testing::WithParamInterface<BesideCase> {
protected:
    void SetUp() override
    {
        // Written before the base SetUp, so that the DOS is already in the directory when the
        // machine starts.
        testutil::write_bytes(dir.file("dos1541"), testutil::read_bytes(testutil::asm_path("testdos")));
        Autostart::SetUp();
        ASSERT_EQ(registry_set("Drive8Type", registry_int(DRIVE_TYPE_1541)), 0);
        ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
        ASSERT_EQ(registry_set("VirtualDevices", registry_int(1)), 0);
        // Checks the drive itself and not just the setting: without a running drive the cases
        // would prove nothing about giving it back.
        ASSERT_EQ(drive[0].enable, 1);
    }
};

const BesideCase beside_cases[] = {
    {"prg", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("prog.prg", result_program());
         // In the lines expected here the drive comes back on before "Starting program.", so the
         // program's own OPEN already meets the true drive.
         return autostart_prg(m->c_str(), 0);
     },
     "LOAD\"PROG.PRG\",8,1\rRUN\r",
     {"Resetting the machine to autostart 'PROG.PRG'", "Preparing to load PRG file `%D'.",
      "Loading program 'PROG.PRG'", "Switching true drive emulation off.", "Turning true drive emulation on.",
      "Starting program."},
     true},
    {"p00", [](Autostart &a, const std::string &, std::string *m) {
         *m = a.write("prog.p00", p00_file("MY PROGRAM", result_program()));
         return autostart_prg(m->c_str(), 0);
     },
     "LOAD\"MY PROGRAM\",8,1\rRUN\r",
     {"Resetting the machine to autostart 'MY PROGRAM'", "Preparing to load PRG file `%D'.",
      "Loading program 'MY PROGRAM'", "Switching true drive emulation off.", "Turning true drive emulation on.",
      "Starting program."},
     true},
    {"disk", [](Autostart &, const std::string &d, std::string *m) {
         *m = d;
         // The same exchange for a disk image; the program comes from that image and writes no
         // result, so the drive's memory is not checked.
         return autostart_disk(d.c_str(), nullptr, 0, 0);
     },
     "LOAD\"*\",8,1\rRUN\r",
     {"Attached file `%D' as a disk image.", "Resetting the machine to autostart '*'", "Loading program '*'",
      "Switching true drive emulation off.", "Turning true drive emulation on.", "Starting program."},
     false},
};

TEST_P(AutostartBesideTrueDrive, ProgramRunsAndTheDriveComesBackAfterTheKernalsClose)
{
    REQUIRE_SHARED_FILE(testutil::shared_path(DISK));
    const BesideCase &c = GetParam();
    std::string medium;
    ASSERT_EQ(c.start(*this, copy_disk(), &medium), 0);
    run_until_typed(c.typed);

    // Stops the test here, since the checks below mean nothing if the Kernal hangs on the serial
    // bus in the middle of the LOAD.
    ASSERT_EQ(transcript(), c.typed) << "the Kernal finished the LOAD and took the RUN";
    EXPECT_EQ(mem_ram[0xcc], 0) << "the program has ended: the Kernal waits for keys again";
    EXPECT_EQ(drive[0].enable, 1);
    serial_unit *unit = serial_get_unit(8);
    // The Kernal's LOAD reads over channel 0. Had the drive come back before the CLOSE, this
    // channel would still be open.
    EXPECT_EQ(unit->channel_open[0], SERIAL_CHANNEL_CLOSED) << "the CLOSE went to the unit that served the load";
    if (c.result_program) {
        /* The program opens its file on unit 8: the true drive takes the
         * name. */
        const std::string opened = "RESULT,S,W";
        // Compares the 10 characters of the name in the RAM of the drive, where the test DOS keeps
        // what it received.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(drive_units[0].ram + 0x0680), opened.size()), opened);
    }
    std::vector<std::string> expected;
    for (const std::string &line : c.lines)
        expected.push_back(with_path(line, medium));
    EXPECT_EQ(autostart_lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Media, AutostartBesideTrueDrive, ::testing::ValuesIn(beside_cases),
                         [](const ::testing::TestParamInfo<BesideCase> &info) { return std::string(info.param.label); });

/* Runs the program with the arguments until the file has reached its
 * size (at most 90 seconds), then ends it; false when it ended before. */
bool run_mero_until_file(const std::vector<std::string> &args, const std::string &cwd, const std::string &file,
                         size_t size)
{
    // The child leaves through _exit on each failure, so it never runs on into the remaining tests
    // or flushes the parent's buffered output a second time.
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Changing directory first makes relative arguments such as "prog.prg" resolve in cwd.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv needs a null pointer at the end of the list; the others point into args, which the
        // child keeps until it is replaced.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status;
    // A file that does not exist yet counts as empty. Passing the deadline also leaves the loop
    // and returns true, so the caller must check the file itself.
    while (testutil::read_bytes(file).size() < size && std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child runs; getting its pid means it has ended and is
        // already reaped, so it must not be killed or waited for again.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    // Waits without WNOHANG, so the killed child is gone before the caller reads or deletes its
    // files.
    waitpid(pid, &status, 0);
    return true;
}

TEST(AutostartProgram, RunsAProgramThatWritesItsResult)
{
    TempDir roms, work;
    testutil::write_blank_roms(roms.path());
    // Replaces the blank Kernal written just before, so the order of these two lines matters.
    testutil::write_bytes(roms.file("kernal"), testutil::read_bytes(testutil::asm_path("autokernal")));
    testutil::write_bytes(work.file("prog.prg"), result_program());
    // One round with "-autostart" before the file name and one with the bare name; both must end
    // the same way.
    for (bool option : {true, false}) {
        std::vector<std::string> args = {testutil::mero_binary(), "-console", "-directory", roms.path(),
                                         "-logfile", work.file("mero.log")};
        if (option)
            args.push_back("-autostart");
        args.push_back("prog.prg");
        // 26 bytes of P00 header and 6 of result: the file is complete at 32 bytes.
        EXPECT_TRUE(run_mero_until_file(args, work.path(), work.file("RESULT.S00"), 26 + program_result.size()))
            << "the program ended by itself";
        ASSERT_TRUE(testutil::file_exists(work.file("RESULT.S00"))) << testutil::read_file(work.file("mero.log"));
        bytes written = testutil::read_bytes(work.file("RESULT.S00"));
        EXPECT_EQ(bytes(written.begin() + 26, written.end()), program_result);
        std::string log = testutil::read_file(work.file("mero.log"));
        EXPECT_NE(log.find("AUTOSTART: `prog.prg' recognized as program/p00 file."), std::string::npos);
        EXPECT_NE(log.find("AUTOSTART: Starting program."), std::string::npos);
        // Without this the second round would find a file of full size at once and pass on the
        // first round's result.
        unlink(work.file("RESULT.S00").c_str());
    }
}

} // namespace
