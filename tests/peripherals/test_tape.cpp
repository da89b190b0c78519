/* Tape images and the Kernal tape traps: T64 and TAP files are checked as
 * they are opened, and the tests' own Kernal loads T64 programs through the
 * traps (in turn, wrapping, by name, with missing data, at the top of
 * memory, with STOP pressed, as VERIFY), while a TAP takes the traps out. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/mem.h"
#include "peripherals/datasette.h"
#include "peripherals/t64.h"
#include "peripherals/tap.h"
#include "peripherals/tape.h"
#include "support/testutil.h"
#include "tape_fixture.h"

using namespace tape_fixture;
using testutil::TempDir;

namespace {

// One row of the open test. The label is used twice: it names the file on disk, so no case
// overwrites another, and it marks the failure message.
struct T64OpenCase {
    const char *label;
    bytes file;
    int entries; /* expected entry count, -1: refused */
};


// Works on its own copy, so the caller's bytes stay whole. It only shortens here: a length beyond
// the end would pad with zero bytes instead.
bytes cut(bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// The arguments are start address, length, pattern seed and name. Both programs load to $0801 and
// differ in their seeds, so the bytes in memory tell which one was loaded.
const std::vector<T64Entry> two = {program(0x0801, 10, 1, "ONE"), program(0x0801, 10, 2, "TWO")};

TEST(T64Open, SignaturesCountsAndShortFiles)
{
    // The signature must match in letter case, so all-lower and all-upper variants of accepted
    // texts are refused. The last two arguments of t64_file are the entry count and the used
    // count: 3 and 5 contradict each other, while a count of 0 is taken as 1. Cutting at 64 + 40
    // leaves the header, one 32-byte entry and 8 bytes of the second; cutting at 63 leaves the
    // header one byte short.
    const T64OpenCase cases[] = {
        {"plain", t64_file(two), 2},
        {"c64s_tape_file", t64_file(two, "C64S tape file"), 2},
        {"c64s_tape_image_file", t64_file(two, "C64S tape image file"), 2},
        {"case_differs", t64_file(two, "c64 tape image file"), -1},
        {"other_text", t64_file(two, "C64 TAPE IMAGE FILE"), -1},
        {"zero_entries_read_as_one", t64_file({program(0x0801, 4, 1, "A")}, "C64 tape image file", 0, 0), 1},
        {"more_used_than_entries", t64_file(two, "C64 tape image file", 3, 5), -1},
        {"directory_cut", cut(t64_file(two), 64 + 40), -1},
        {"header_cut", cut(t64_file(two), 63), -1},
    };
    TempDir dir;
    for (const T64OpenCase &c : cases) {
        std::string path = dir.file(std::string(c.label) + ".t64");
        testutil::write_bytes(path, c.file);
        t64_image *image = t64_open(path.c_str());
        // A refused file yields no image, so there is nothing to close on this branch.
        if (c.entries < 0) {
            EXPECT_EQ(image, nullptr) << c.label;
        } else {
            ASSERT_NE(image, nullptr) << c.label;
            EXPECT_EQ(image->header.num_entries, c.entries) << c.label;
            EXPECT_STREQ(image->name, path.c_str());
            t64_close(image);
        }
    }
}

TEST(T64Read, NextFileSkipsOtherEntriesAndReadsToTheEnd)
{
    TempDir dir;
    std::string path = dir.file("t.t64");
    T64Entry free_entry = program(0x1000, 5, 9, "FREE");
    // Type 0 marks the entry as free. It still occupies index 1 of the directory, which is why the
    // next selection below returns 2.
    free_entry.entry_type = 0;
    testutil::write_bytes(path, t64_file({program(0x0801, 300, 1, "A"), free_entry, program(0xc000, 2, 7, "B")}));
    t64_image *image = t64_open(path.c_str());
    ASSERT_NE(image, nullptr);

    // A freshly opened image has no entry selected until t64_next_file is called.
    EXPECT_EQ(t64_current_entry(image), nullptr);
    EXPECT_EQ(t64_next_file(image, 0), 0);
    uint8_t buffer[400];
    // A request for no bytes succeeds with 0, which keeps it apart from the -1 given at the end of
    // the data.
    EXPECT_EQ(t64_read(image, buffer, 0), 0);
    EXPECT_EQ(t64_read(image, buffer, 200), 200);
    // 100 of the 300 bytes are left, so the read comes back short without failing. The next read
    // finds nothing and returns -1.
    EXPECT_EQ(t64_read(image, buffer + 200, 200), 100);
    EXPECT_EQ(bytes(buffer, buffer + 300), pattern(300, 1));
    EXPECT_EQ(t64_read(image, buffer, 1), -1);

    EXPECT_EQ(t64_next_file(image, 0), 2);
    EXPECT_EQ(t64_current_entry(image)->start_address, 0xc000);
    // With 0 as the second argument the search ends behind the last entry; with 1 it goes on from
    // the start of the directory and finds index 0.
    EXPECT_EQ(t64_next_file(image, 0), -1);
    EXPECT_EQ(t64_next_file(image, 1), 0);
    t64_close(image);

    /* The only normal entry, already selected, is selected again. */
    testutil::write_bytes(path, t64_file({free_entry, program(0x0801, 3, 1, "ONLY")}));
    image = t64_open(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(t64_next_file(image, 1), 1);
    EXPECT_EQ(t64_next_file(image, 1), 1);
    t64_close(image);
}

TEST(TapOpen, HeaderAndLength)
{
    TempDir dir;
    // Three data bytes are the least that opens: 20 + 2 bytes are refused, 20 + 3 accepted. Both
    // the C64 and the C16 signature pass, but one wrong letter at the end does not, and neither
    // does a header of 19 bytes.
    struct {
        const char *label;
        bytes file;
        bool opens;
    } cases[] = {
        {"two_data_bytes", tap_file({0x30, 0x30}), false},
        {"three_data_bytes", tap_file({0x30, 0x30, 0x30}), true},
        {"c16", tap_file({0x30, 0x30, 0x30}, 1, 2, "C16-TAPE-RAW"), true},
        {"other_signature", tap_file({0x30, 0x30, 0x30}, 1, 0, "C64-TAPE-RAX"), false},
        {"header_cut", cut(tap_file({0x30, 0x30, 0x30}), 19), false},
    };
    for (auto &c : cases) {
        std::string path = dir.file(std::string(c.label) + ".tap");
        testutil::write_bytes(path, c.file);
        tap_image *image = tap_open(path.c_str());
        EXPECT_EQ(image != nullptr, c.opens) << c.label;
        if (image) {
            // The size counts the data behind the 20-byte header, taken from the real file length:
            // 23 bytes give 3.
            EXPECT_EQ(image->size, static_cast<long>(c.file.size()) - 20) << c.label;
            EXPECT_EQ(image->system, c.file[13]) << c.label;
            EXPECT_EQ(image->data_offset, 20);
            EXPECT_EQ(tap_close(image), 0);
            EXPECT_EQ(testutil::read_bytes(path), c.file) << "a TAP that was not recorded into keeps its header";
        }
    }
}

class TapeTraps : public KernalMachine {
protected:
    // Attaches before booting, so the machine starts with the tape in place. A failed ASSERT
    // leaves this helper but not the calling test, which then goes on without a boot.
    void attach(const bytes &t64)
    {
        testutil::write_bytes(dir.file("t.t64"), t64);
        ASSERT_EQ(tape_attach_image(dir.file("t.t64").c_str()), 0);
        boot();
    }

    // Returns a copy, so a range can be saved before a load and compared after it. The range must
    // not run past the top of memory, as nothing wraps here.
    static bytes ram(uint16_t start, size_t length) { return bytes(mem_ram + start, mem_ram + start + length); }
};

TEST_F(TapeTraps, ProgramsLoadInTurnAndTheSearchWraps)
{
    attach(t64_file({program(0x0801, 300, 1, "FIRST"), program(0x2000, 2, 2, "SECOND"),
                     program(0xc000, 700, 3, "THIRD")}));
    struct {
        uint16_t start;
        size_t length;
        uint8_t seed;
        const char *name;
    } expected[] = {{0x0801, 300, 1, "FIRST"}, {0x2000, 2, 2, "SECOND"}, {0xc000, 700, 3, "THIRD"},
                    {0x0801, 300, 1, "FIRST"}};
    for (auto &e : expected) {
        // Clears the target first. Without this the fourth load, which repeats FIRST, would pass
        // on the bytes left by the first one.
        memset(mem_ram + e.start, 0, e.length);
        Load r = tape_load();
        EXPECT_EQ(r.error, ERROR_NONE) << e.name;
        // $40 is the end-of-file bit of the Kernal status, and no error bit stands beside it.
        EXPECT_EQ(r.status, 0x40) << e.name;
        EXPECT_EQ(r.start, e.start) << e.name;
        // The end address is one past the last byte: $0801 + 300 gives $092D.
        EXPECT_EQ(r.end, e.start + e.length) << e.name;
        EXPECT_EQ(ram(e.start, e.length), pattern(e.length, e.seed)) << e.name;
        /* The header as the Kernal reads it from the cassette buffer. */
        bytes header = ram(CASSETTE_BUFFER, 21);
        EXPECT_EQ(header[0], 1);
        EXPECT_EQ(header[1] | header[2] << 8, e.start);
        std::string name(header.begin() + 5, header.end());
        // The name field is 16 characters wide and filled up with blanks, so FIRST is followed by
        // eleven of them.
        EXPECT_EQ(name, (std::string(e.name) + "                ").substr(0, 16));
    }
    EXPECT_EQ(mem_ram[R_FIND_SUB], 0) << "the Kernal's own header search never ran";
    EXPECT_EQ(mem_ram[R_RECV_SUB], 0) << "the Kernal's own receiver never ran";

    /* A name makes the Kernal pass the headers that do not match. */
    Load r = tape_load("THIRD");
    // The loop ended on FIRST, so SECOND lies between it and the wanted program and has to be
    // passed over.
    EXPECT_EQ(r.error, ERROR_NONE);
    EXPECT_EQ(r.start, 0xc000);
}

TEST_F(TapeTraps, AllFreeTapeEndsTheSearch)
{
    T64Entry free_entry = program(0x0801, 5, 1, "GONE");
    free_entry.entry_type = 0;
    attach(t64_file({free_entry, free_entry}));
    Load r = tape_load();
    // Header type 5 is the Kernal's end-of-tape mark. It ends a search that would otherwise find
    // nothing to stop at.
    EXPECT_EQ(r.header, 5);
    EXPECT_EQ(r.error, ERROR_NOT_FOUND);
}

TEST_F(TapeTraps, MissingDataLoadsWhatIsThereWithAReadError)
{
    T64Entry short_entry = program(0x1000, 100, 4, "SHORT");
    short_entry.end = 0x1000 + 150; /* 50 bytes more than the image holds */
    attach(t64_file({short_entry}));
    // The filler shows which bytes were written: the 50 that the image lacks must still read $EE
    // after the load.
    memset(mem_ram + 0x1000, 0xee, 150);
    Load r = tape_load();
    // $10 is the read error bit of the status.
    EXPECT_EQ(r.status, 0x10);
    EXPECT_EQ(r.error, ERROR_LOAD);
    EXPECT_EQ(ram(0x1000, 100), pattern(100, 4));
    EXPECT_EQ(ram(0x1000 + 100, 50), bytes(50, 0xee));
    auto warnings = log_lines(log_text(), "Tape: Warning - ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unexpected end of tape: file may be truncated.");
}

TEST_F(TapeTraps, CopyStopsAtTheTopOfMemory)
{
    /* $FFF0 to $0010: the part beyond $FFFF would land in the zero page. */
    attach(t64_file({{1, 0xfff0, 0x0010, "TOP", pattern(0x20, 5)}}));
    // These addresses would receive bytes 25 to 31 of the program if the copy wrapped, since $FFF0
    // + 25 is $10009. They are saved before the load for the comparison.
    bytes zero_page = ram(0x0009, 7);
    Load r = tape_load();
    EXPECT_EQ(ram(0xfff0, 16), cut(pattern(0x20, 5), 16));
    EXPECT_EQ(ram(0x0009, 7), zero_page);
    EXPECT_EQ(r.status, 0x10) << "the file did not load whole";
}

TEST_F(TapeTraps, StopInTheKeyboardBufferBreaksTheSearch)
{
    attach(t64_file(two));
    // $0277 is the first place of the keyboard buffer and $C6 the number of keys waiting. Code 3
    // is STOP, and it goes unnoticed unless the count is set too.
    mem_ram[0x0277] = 3;
    mem_ram[0xc6] = 1;
    EXPECT_EQ(tape_load().error, ERROR_BREAK);
}

TEST_F(TapeTraps, VerifyAndOtherCommandsFail)
{
    attach(t64_file(two));
    // The x value reaches the trap as the Kernal command, which the second message prints as 8.
    // The first row uses the load command with the verify flag set. The messages differ, so the
    // log of one case cannot satisfy the other.
    struct {
        const char *label;
        uint8_t x, verify;
        const char *message;
    } cases[] = {
        {"verify", 0x0e, 1, "Tape: Error - Kernal tape verify not supported."},
        {"write", 0x08, 0, "Tape: Error - Kernal command 8 not supported."},
    };
    for (auto &c : cases) {
        memset(mem_ram + 0x0801, 0, 10);
        Load r = tape_load("", c.x, c.verify);
        EXPECT_EQ(r.status, 0x10) << c.label;
        EXPECT_EQ(r.error, ERROR_LOAD) << c.label;
        EXPECT_EQ(ram(0x0801, 10), bytes(10, 0)) << c.label << ": nothing was copied";
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.label;
    }
}

TEST_F(TapeTraps, TapTakesTheTrapsOutUntilItIsDetached)
{
    // The ROM array begins at $E000, so the addresses become offsets: $F72F is found at $172F.
    const int find_header = 0xf72f - 0xe000, receive = 0xf8a1 - 0xe000;
    boot();
    // A zero byte stands where a trap is in place, and $20, the JSR opcode, is what the Kernal has
    // there without it. The traps are in even with no tape attached.
    EXPECT_EQ(mem_kernal_rom[find_header], 0x00);
    EXPECT_EQ(mem_kernal_rom[receive], 0x00);

    testutil::write_bytes(dir.file("t.tap"), tap_file(bytes(100, 0x30)));
    ASSERT_EQ(tape_attach_image(dir.file("t.tap").c_str()), 0);
    EXPECT_EQ(tape_is_tap(), 1);
    EXPECT_EQ(mem_kernal_rom[find_header], 0x20);
    EXPECT_EQ(mem_kernal_rom[receive], 0x20);
    /* The Kernal's own routines run; the tape is played, so no button
     * needs to be pressed first. */
    datasette_control(DATASETTE_CONTROL_PLAY);
    Load r = tape_load();
    EXPECT_EQ(mem_ram[R_FIND_SUB], 1);
    EXPECT_EQ(r.error, ERROR_NOT_FOUND);

    ASSERT_EQ(tape_detach_image(), 0);
    EXPECT_EQ(tape_is_tap(), 0);
    EXPECT_EQ(tape_get_file_name(), nullptr);
    EXPECT_EQ(mem_kernal_rom[find_header], 0x00);
    EXPECT_EQ(mem_kernal_rom[receive], 0x00);

    /* A file that is neither leaves the tape as it was. */
    ASSERT_EQ(tape_attach_image(dir.file("t.tap").c_str()), 0);
    testutil::write_file(dir.file("junk"), "not a tape at all");
    EXPECT_EQ(tape_attach_image(dir.file("junk").c_str()), -1);
    EXPECT_EQ(tape_attach_image(""), -1);
    EXPECT_STREQ(tape_get_file_name(), dir.file("t.tap").c_str());
    auto lines = log_lines(log_text(), "Tape: ");
    // Attaching again adds further lines, so the count is a lower bound and the first three are
    // checked in order.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "TAP image '" + dir.file("t.tap") + "' attached.");
    EXPECT_EQ(lines[1], "TAP image version: 1, system: 0.");
    EXPECT_EQ(lines[2], "Detaching TAP image `" + dir.file("t.tap") + "'.");
}

TEST_F(TapeTraps, T64PressesTheSenseLine)
{
    boot();
    // Bit 4 of the processor port is the cassette sense line, which reads low while a button is
    // down. With no tape it is high.
    EXPECT_EQ(mem_read(1) & 0x10, 0x10);
    attach(t64_file(two));
    EXPECT_EQ(mem_read(1) & 0x10, 0x00);
    tape_detach_image();
    EXPECT_EQ(mem_read(1) & 0x10, 0x10);
}

} // namespace
