/* Printers as the C64 reaches them: units 4 and 5 through the Kernal's
 * serial routines (the test Kernal of our own, and a genuine Kernal when
 * one is at hand), and the user-port printer through CIA 2. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64traps.h"
#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "support/testutil.h"
#include "printer_fixture.h"

using namespace disk_kernal;

namespace {

typedef std::vector<uint8_t> bytes;

bytes text_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

class SerialPrinter : public printer_test::Machine {
protected:
    size_t count(const std::string &part) const
    {
        std::string log = log_text();
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            n++;
        return n;
    }
};

TEST_F(SerialPrinter, OpenPrintClose)
{
    set("Printer4", 1);
    /* OPEN4,4 without a name sends nothing on the bus: the first byte opens
     * the printer. */
    EXPECT_EQ(open(4, 4, "").error, ERROR_NONE);
    Result r = write(4, 4, text_bytes("HELLO\r"));
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(close(4, 4).status, 0);
    EXPECT_EQ(printed(), "HELLO\r\n");
    EXPECT_EQ(count("Serial Interface: Auto-opening printer #4.\n"), 1u) << log_text();

    /* With a name the OPEN reaches the printer; the file goes on. */
    EXPECT_EQ(open(4, 4, "X").status, 0);
    EXPECT_EQ(write(4, 4, text_bytes("AGAIN\r")).status, 0);
    EXPECT_EQ(close(4, 4).status, 0);
    EXPECT_EQ(printed(), "HELLO\r\nAGAIN\r\n");
    // Still 1: the named OPEN above opened the printer itself, so the first byte after it found
    // the printer open.
    EXPECT_EQ(count("Auto-opening"), 1u);
}

TEST_F(SerialPrinter, UnitsComeAndGoWithTheirResources)
{
    Result r = write(5, 4, text_bytes("X"));
    EXPECT_EQ(r.error, ERROR_NOT_PRESENT) << "unit 5 is off";

    set("Printer5", 1);
    set("Printer5Driver", "mps803");
    // No return follows, so the MPS-803 keeps the letter in its line buffer and puts nothing into
    // the file it has created.
    ASSERT_EQ(write(5, 4, text_bytes("A")).status, 0);
    /* Switching the unit off while it prints finishes the output first. */
    set("Printer5", 0);
    EXPECT_EQ(printed(), "") << "the MPS-803 holds an unfinished line";
    EXPECT_TRUE(testutil::file_exists(out_file()));
    EXPECT_EQ(write(5, 4, text_bytes("B")).error, ERROR_NOT_PRESENT);

    set("Printer5", 1);
    ASSERT_EQ(write(5, 4, text_bytes("A\r")).status, 0);
    set("Printer5", 0);
    // One line in dots: 7 rows of 480 columns and a newline, then 3 feeds, 3370 bytes.
    EXPECT_EQ(printed().size(), 7u * 481 + 3);
}

TEST_F(SerialPrinter, OutputFailuresReachTheKernalStatus)
{
    set("Printer4", 1);
    set("PrinterTextDevice1", out_file("no/such/folder").c_str());
    Result r = write(4, 4, text_bytes("HELLO\r"));
    // Bit 7 of the Kernal status means that the device is not present; the mask leaves the other
    // bits open.
    EXPECT_EQ(r.status & 0x80, 0x80);
    EXPECT_GE(count("Serial Interface: Error - Couldn't open device #4.\n"), 1u)
        << "the byte is not taken as printed, nor the next one";

    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    set("PrinterTextDevice1", "/dev/full");
    // This time the open succeeds: the letters are buffered and the write fails at the return,
    // which is how the status gets bit 7.
    r = write(4, 4, text_bytes("HELLO\r"));
    EXPECT_EQ(r.status & 0x80, 0x80) << "the line cannot be written";
    close(4, 4);
    // Exactly one message, although the printer was closed after the failed write.
    EXPECT_EQ(count("Printer Output: Error - Cannot write to printer device `/dev/full'"), 1u) << log_text();
}

/* ------------------------------------------------------------------------ */
/* Beside a true drive */

const char traps_off_line[] =
    "Serial Interface: Warning - Serial printers are served through the Kernal traps, which are off while a true "
    "drive runs: start with \"+truedrive\" or switch off \"True Drive Emulation\" in the menu's \"Disk Drive "
    "Settings\" to turn them back on.\n";

struct TrueDriveCase {
    const char *label;
    bool dos_rom; /* the tests' own DOS as the 1541's: unit 8 can be a true drive */
    // A list of pairs, not a map: one resource can occur twice, as when the true drive is switched
    // off before the printer comes on and switched on after it.
    std::vector<std::pair<const char *, int>> settings; /* in this order */
    // Copies of the warning expected in the log; a value above 0 also makes the test switch back
    // to the traps and print.
    size_t lines;
};

std::ostream &operator<<(std::ostream &out, const TrueDriveCase &c) { return out << c.label; }

class PrinterBesideTrueDrive : public SerialPrinter, public ::testing::WithParamInterface<TrueDriveCase> {
protected:
    void SetUp() override
    {
        // The file has to lie in the ROM folder before the base SetUp() starts the machine.
        if (GetParam().dos_rom)
            testutil::write_bytes(roms.file("dos1541"), testutil::read_bytes(testutil::asm_path("testdos")));
        SerialPrinter::SetUp();
    }
};

// The warning belongs to the combination, not to one resource: it is due once when the second of
// the two, printer or true drive, comes on, in whichever order. Two printers still give one line.
// Without a DOS ROM unit 8 cannot be a true drive, so the setting alone gives none.
const TrueDriveCase true_drive_cases[] = {
    {"printer4_on_beside_the_true_drive", true, {{"DriveTrueEmulation", 1}, {"Printer4", 1}}, 1},
    {"printer5_on_beside_the_true_drive", true, {{"DriveTrueEmulation", 1}, {"Printer5", 1}}, 1},
    {"true_drive_on_beside_the_printer", true, {{"DriveTrueEmulation", 0}, {"Printer4", 1}, {"DriveTrueEmulation", 1}},
     1},
    {"both_printers_once", true, {{"DriveTrueEmulation", 0}, {"Printer4", 1}, {"Printer5", 1},
                                  {"DriveTrueEmulation", 1}}, 1},
    {"printer_without_true_drive", true, {{"DriveTrueEmulation", 0}, {"Printer4", 1}}, 0},
    {"printer_without_a_dos_rom", false, {{"DriveTrueEmulation", 1}, {"Printer4", 1}}, 0},
    {"true_drive_without_printer", true, {{"DriveTrueEmulation", 0}, {"DriveTrueEmulation", 1}}, 0},
};

TEST_P(PrinterBesideTrueDrive, TheLogSaysWhyTheyGetNothing)
{
    const TrueDriveCase &c = GetParam();
    for (const auto &s : c.settings)
        set(s.first, s.second);
    EXPECT_EQ(count(traps_off_line), c.lines) << log_text();
    if (c.lines) {
        headless_run_cycles(100000); /* the drive's self-test */
        EXPECT_EQ(write(4, 4, text_bytes("X")).status & 0x80, 0x80) << "nobody answers on unit 4";
        set("DriveTrueEmulation", 0);
        set("Printer4", 1);
        EXPECT_EQ(write(4, 4, text_bytes("HI\r")).error, ERROR_NONE);
        // The X sent before is missing here: the refused byte was not kept for later.
        EXPECT_EQ(printed(), "HI\r\n") << "without the true drive the traps serve the printer again";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrinterBesideTrueDrive, ::testing::ValuesIn(true_drive_cases),
                         [](const ::testing::TestParamInfo<TrueDriveCase> &info) { return std::string(info.param.label); });

/* ------------------------------------------------------------------------ */
/* User port */

TEST_F(SerialPrinter, UserPortStrobeEdgesGiveOneByteAndOneAcknowledgeEach)
{
    set("PrinterUserport", 1);
    std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path("userportprint"));
    ASSERT_FALSE(program.empty());
    memcpy(mem_ram + 0x1000, program.data(), program.size());
    // A filler that is neither 0x10 nor 0 shows up a result that the program did not store.
    memset(mem_ram + 0xc020, 0xee, 16);
    ASSERT_TRUE(run_from(0x1000));

    set("PrinterUserport", 0);
    // Switching the printer off has closed it, so the file is complete even though Z has no return
    // after it.
    EXPECT_EQ(printed(), "HI\r\nZ") << "no byte at the port's set-up, none while the strobe stays low";
    // 0x10 is the FLAG bit of the CIA's interrupt register. It comes four times, once for each of
    // H, I, return and Z; after the other edges it must be clear.
    const uint8_t flags[] = {0x10, 0, 0x10, 0, 0x10, 0, 0x10, 0, 0};
    for (size_t i = 0; i < sizeof flags; i++)
        EXPECT_EQ(mem_ram[0xc020 + i], flags[i]) << "interrupt flags after edge " << i;
}

/* ------------------------------------------------------------------------ */
/* A genuine Kernal */

/* The folder of a user's ROM set with a Kernal whose serial routines the
 * traps know: the checkout's roms/ folder, or C64 beside the executable. */
std::string genuine_roms()
{
    std::string binary = testutil::mero_binary();
    std::string candidates[] = {testutil::source_path("roms"), binary.substr(0, binary.rfind('/')) + "/C64"};
    for (const std::string &dir : candidates) {
        std::vector<unsigned char> kernal = testutil::read_bytes(dir + "/kernal");
        // The size check also guards the comparison below, which takes offsets from $E000 into
        // these 8192 bytes.
        if (kernal.size() != 8192 || !testutil::file_exists(dir + "/basic") || !testutil::file_exists(dir + "/chargen"))
            continue;
        bool traps_fit = true;
        // An entry without a handler ends the table. A trap fits a Kernal when the three bytes at
        // its address are the expected ones; address $E000 would be offset 0. One mismatch rules
        // the folder out.
        for (const kernal_trap *t = c64_serial_traps; t->handler; t++)
            traps_fit = traps_fit && memcmp(&kernal[t->address - 0xe000], t->check, 3) == 0;
        if (traps_fit)
            return dir;
    }
    return "";
}

struct Wait {
    std::string file;
    std::string want;
};

bool printed_already(void *context)
{
    Wait *w = static_cast<Wait *>(context);
    // The check has a side job: the command typed below has 31 characters and the C64's key buffer
    // holds 10, so the rest is handed on between the checks.
    keybuf_flush();
    return testutil::read_file(w->file) == w->want;
}

TEST(GenuineKernal, OpenPrintClose)
{
    std::string roms = genuine_roms();
    if (roms.empty())
        GTEST_SKIP() << "no genuine Kernal, BASIC and character ROM in " << testutil::source_path("roms")
                     << " or beside the executable in C64/";
    testutil::TempDir work;
    // Declared after the folder and so destroyed before it: the process leaves the folder before
    // it is removed.
    testutil::ChangeDir cwd(work.path());
    ASSERT_EQ(headless_init(roms.c_str(), work.file("mero.log").c_str()), 0);
    /* The printer is served through the Kernal traps, which a true drive
     * would take away: a DOS ROM in the same folder makes unit 8 one. */
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(0)), 0);
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(1)), 0);
    ASSERT_EQ(registry_set("Printer4", registry_int(1)), 0);
    // About three seconds of C64 time; keys fed before BASIC is ready could be lost while the
    // Kernal starts up.
    headless_run_cycles(3000000); /* to READY. */
    ASSERT_EQ(keybuf_feed("OPEN4,4:PRINT#4,\"HELLO\":CLOSE4\r"), 0);
    // The printer's file name is relative to the working folder, which is why the test changed
    // into a folder of its own.
    Wait w = {work.file("meroprnt.out"), "HELLO\r\n"};
    EXPECT_TRUE(headless_run_until(printed_already, &w, 50000000, 20000))
        << "printed: \"" << testutil::read_file(w.file) << "\"";
    EXPECT_NE(testutil::read_file(work.file("mero.log")).find("Auto-opening printer #4."), std::string::npos);
}

} // namespace
