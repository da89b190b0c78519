/* Printer drivers and outputs: the MPS-803's dot lines, the ASCII driver,
 * the text devices shared by several printers, the BMP page images and
 * the driver and output selection. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "c64/machine.h"
#include "core/registry.h"
#include "peripherals/printer/printer.h"
#include "peripherals/serial.h"
#include "support/testutil.h"
#include "printer_fixture.h"

using namespace printer_test;

namespace {

typedef std::vector<uint8_t> bytes;

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes repeated(uint8_t b, size_t n) { return bytes(n, b); }

class Printers : public printer_test::Machine {
protected:
    /* Printer 4 through its driver, as the serial interface calls it. */
    static void print(const bytes &data, int secondary = 4)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the caller's own
        // checks still run, on output that lacks these bytes.
        ASSERT_EQ(driver_select_open(PRINTER_IEC_4, secondary), 0);
        for (uint8_t b : data)
            driver_select_putc(PRINTER_IEC_4, secondary, b);
        driver_select_close(PRINTER_IEC_4, secondary);
    }
};

/* ------------------------------------------------------------------------ */
/* MPS-803 */

struct Mps803Case {
    const char *name;
    bytes input;
    // A function, not a string: the expected dots are built when the case runs and not while the
    // static table is initialised.
    std::string (*expected)();
    int secondary;
};

// A character is 6 dots wide, 12 when doubled, which gives the columns expected below. Codes 16,
// '1', '0' mean character 10, so dot 10 * 6 = 60; 27, 16 and two bytes give the dot itself, high
// byte first: 1, 220 is 256 + 220 = 476. Character 99 would be dot 594, past the line, so an empty
// line is printed and the glyph starts the next one. In bit-image mode, between codes 8 and 15, a
// byte with bit 7 set is one column, and 0x41 without it is skipped.
const Mps803Case mps803_cases[] = {
    {"TwoCharactersAndReturn", {'A', 'B', 13}, [] { return Dots().glyph('A', 0).glyph('B', 6).printed(); }, 4},
    {"EightyFirstCharacterStartsANewLine", repeated('C', 81) + bytes{13},
     [] {
         Dots full;
         for (unsigned i = 0; i < 80; i++)
             full.glyph('C', 6 * i);
         return full.printed() + Dots().glyph('C', 0).printed();
     },
     4},
    {"DoubleWidthOnAndOff", {14, 'A', 15, 'B', 13},
     [] { return Dots().glyph('A', 0, false, true).glyph('B', 12).printed(); }, 4},
    {"PositionByDigits", {16, '1', '0', 'A', 13}, [] { return Dots().glyph('A', 60).printed(); }, 4},
    {"PositionByDotAddress", {27, 16, 0, 200, 'A', 13}, [] { return Dots().glyph('A', 200).printed(); }, 4},
    {"BitImageRepeats", {8, 26, 3, 0xff, 15, 'A', 13},
     [] { return Dots().bits(0, 0x7f).bits(1, 0x7f).bits(2, 0x7f).bits(3, 0x7f).glyph('A', 4).printed(); }, 4},
    {"BitImageColumnsAndNonGraphicsBytes", {8, 0x81, 0x41, 0xaa, 13},
     [] { return Dots().bits(0, 0x81).bits(1, 0xaa).graphics().printed(); }, 4},
    {"ReverseUntilCode146", {18, 'A', 146, 'A', 13},
     [] { return Dots().glyph('A', 0, true).glyph('A', 6).printed(); }, 4},
    {"HighBytesAndTheCaseFlag", {0xc1, 145, 0xc1, 'A', 17, 0xc1, 13},
     [] { return Dots().glyph(0xc1, 0).glyph(256 + 0xc1, 6).glyph('A', 12).glyph(0xc1, 18).printed(); }, 4},
    {"SecondaryAddress7SelectsTheSecondSet", {0xc1, 13, 0xc1, 13},
     [] { return Dots().glyph(256 + 0xc1, 0).printed() + Dots().glyph(0xc1, 0).printed(); }, 7},
    /* Nothing reaches past the 480 columns. */
    {"DoubleWidthAtTheRightMargin", {16, '7', '9', 14, 'A', 'B', 15, 13},
     [] { return Dots().glyph('A', 474, false, true).printed() + Dots().glyph('B', 0, false, true).printed(); }, 4},
    {"DotAddressPastColumn475", {27, 16, 1, 220, 'A', 'B', 13},
     [] { return Dots().glyph('A', 476).printed() + Dots().glyph('B', 0).printed(); }, 4},
    {"PositionPastTheLine", {16, '9', '9', 'A', 13}, [] { return Dots().printed() + Dots().glyph('A', 0).printed(); },
     4},
    {"DigitsThatAreNoDigits", {16, ' ', '2', 'A', 13}, [] { return Dots().glyph('A', 12).printed(); }, 4},
    {"RepeatAfterTheLineWasPrinted", bytes{8, 26, 2} + repeated(0xff, 481) + bytes{15, 13},
     [] {
         // 481 columns arrive: 480 fill the first line and the last one is column 0 of the next.
         // The count of 2 then adds two copies of that single column, not of what was already
         // printed, so the second line has columns 0 to 2.
         Dots full;
         for (unsigned c = 0; c < COLUMNS; c++)
             full.bits(c, 0x7f);
         // The first line fills up while bit-image mode is on, and graphics() marks it so; code 15
         // comes before the return, so the second line is an ordinary one.
         full.graphics();
         return full.printed() + Dots().bits(0, 0x7f).bits(1, 0x7f).bits(2, 0x7f).printed();
     },
     4},
    {"RepeatPastTheRightMargin", bytes{16, '7', '9', 8, 26, 9, 0xff, 0x80, 15, 13},
     [] {
         // Position 79 is dot 474. The bytes 0xff and 0x80 form a two-column pattern, inked and
         // blank, and its copies fill the six columns left, up to 479; what remains of the copies
         // is dropped and not carried to the next line.
         Dots d;
         for (unsigned c = 474; c < COLUMNS; c += 2)
             d.bits(c, 0x7f).bits(c + 1, 0x00);
         return d.printed() + Dots().printed(); /* the full line first, then the return's */
     },
     4},
};

void PrintTo(const Mps803Case &c, std::ostream *os) { *os << c.name; }

class Mps803 : public Printers, public ::testing::WithParamInterface<Mps803Case> {};

TEST_P(Mps803, PrintsTheDotLines)
{
    const Mps803Case &c = GetParam();
    set("Printer4Driver", "mps803");
    print(c.input, c.secondary);
    std::string want = c.expected();
    std::string got = printed();
    // A dot line is 7 * 481 + 3 = 3370 characters, so the message points at the first difference
    // instead of showing both strings.
    EXPECT_TRUE(got == want) << "first difference: " << first_difference(got, want);
}

INSTANTIATE_TEST_SUITE_P(Table, Mps803, ::testing::ValuesIn(mps803_cases),
                         [](const ::testing::TestParamInfo<Mps803Case> &info) { return info.param.name; });

TEST_F(Printers, Mps803WithoutCharsetPrintsBlankGlyphs)
{
    /* A second set-up without the file: the error is logged, no glyph has
     * dots, and the printer still works. */
    ASSERT_EQ(unlink(roms.file("mps803").c_str()), 0);
    printer_setup();
    EXPECT_NE(log_text().find("MPS-803: Error - Could not load MPS-803 charset 'mps803'."), std::string::npos);
    set("Printer4Driver", "mps803");
    // Code 18 turns reverse on between the two letters: 'A' stays blank on columns 0 to 5 and 'B'
    // is inked on 6 to 11.
    print({'A', 18, 'B', 13});
    std::string row = std::string(6, ' ') + std::string(6, '*') + std::string(COLUMNS - 12, ' ') + "\n";
    std::string want;
    for (int r = 0; r < 7; r++)
        want += row;
    EXPECT_EQ(printed(), want + "\n\n\n") << "the reversed blank glyph is all dots";
}

TEST_F(Printers, FeedTakesAnyBytesWithoutTouchingThePrinters)
{
    // A fixed pattern, so a failure can be repeated: i = 0, 1, 32 give 0, 73, 33. The added i >> 5
    // shifts the sequence by 8 after 256 bytes, so it does not simply repeat.
    bytes all;
    for (int i = 0; i < 4096; i++)
        all.push_back(static_cast<uint8_t>(i * 73 + (i >> 5)));
    // The result counts the bytes the driver puts out. Here it depends on the control codes that
    // the pattern hits, so any output will do; "A\r" gives exactly 3, the line feed included.
    EXPECT_GT(printer_feed_driver("mps803", 4, all.data(), all.size()), 0);
    EXPECT_EQ(printer_feed_driver("ascii", 7, reinterpret_cast<const uint8_t *>("A\r"), 2), 3);
    EXPECT_EQ(printer_feed_driver("none", 4, all.data(), all.size()), -1);
    /* One line of the MPS-803: seven rows of 481 bytes and three feeds. */
    EXPECT_EQ(printer_feed_driver("mps803", 4, reinterpret_cast<const uint8_t *>("\r"), 1), 7 * 481 + 3);
    EXPECT_FALSE(testutil::file_exists(out_file()));
}

/* ------------------------------------------------------------------------ */
/* Text output */

TEST_F(Printers, AsciiEndsACarriageReturnWithALineFeed)
{
    print({'H', 'I', 13, 'X', 10});
    EXPECT_EQ(printed(), "HI\r\nX\n");
}

TEST_F(Printers, PrintersSharingADeviceKeepEachOthersOutput)
{
    ASSERT_EQ(driver_select_open(PRINTER_IEC_4, 4), 0);
    ASSERT_EQ(driver_select_open(PRINTER_IEC_5, 4), 0);
    driver_select_putc(PRINTER_IEC_4, 4, '4');
    driver_select_close(PRINTER_IEC_4, 4);
    EXPECT_EQ(driver_select_putc(PRINTER_IEC_5, 4, '5'), 0) << "one printer's close leaves the other's file open";
    driver_select_close(PRINTER_IEC_5, 4);
    EXPECT_EQ(printed(), "45");

    /* A second OPEN in the same session appends. */
    print({'A', 13});
    EXPECT_EQ(printed(), "45A\r\n");
    EXPECT_EQ(driver_select_putc(PRINTER_IEC_4, 4, 'Z'), -1) << "a closed printer has no file";
}

TEST_F(Printers, TextDeviceNumbersAndNames)
{
    // The setting counts devices from 0 while the resource names count from 1: 0 to 2 are valid,
    // and 2 means PrinterTextDevice3. The values just outside the range are refused.
    EXPECT_LT(registry_set("Printer4TextDevice", registry_int(3)), 0);
    EXPECT_LT(registry_set("Printer4TextDevice", registry_int(-1)), 0);
    set("PrinterTextDevice3", out_file("third").c_str());
    set("Printer4TextDevice", 2);
    print({'3'});
    EXPECT_EQ(printed("third"), "3");
    EXPECT_FALSE(testutil::file_exists(out_file()));

    /* Another name is another file, created anew. */
    set("PrinterTextDevice3", out_file("fourth").c_str());
    print({'4'});
    EXPECT_EQ(printed("fourth"), "4");
}

TEST_F(Printers, PrinterPortsWithoutADeviceAreFilesInTheWorkingFolder)
{
    // The outcome depends on the host: with a writable port the bytes would go to the printer and
    // no file would be made.
    if (access("/dev/lp0", W_OK) == 0)
        GTEST_SKIP() << "/dev/lp0 is a writable printer port here: nothing is printed on it";
    set("Printer4TextDevice", 1);
    print({'P', 13});
    EXPECT_EQ(printed("LPT1:"), "P\r\n");
    EXPECT_NE(log_text().find("Printer device `LPT1:' prints to the file `LPT1:' in the working folder (/dev/lp0 "
                              "cannot be written)."),
              std::string::npos)
        << log_text();
}

TEST_F(Printers, UnwritableDevicesAreReported)
{
    set("PrinterTextDevice1", out_file("missing/folder/file").c_str());
    EXPECT_LT(driver_select_open(PRINTER_IEC_4, 4), 0);
    EXPECT_NE(log_text().find("Printer Output: Error - Cannot open printer device"), std::string::npos);

    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    set("PrinterTextDevice1", "/dev/full");
    // /dev/full opens normally but refuses writes for lack of space. The letter is still accepted
    // because text is buffered; the return writes the line out, and the failure surfaces there.
    ASSERT_EQ(driver_select_open(PRINTER_IEC_4, 4), 0);
    EXPECT_EQ(driver_select_putc(PRINTER_IEC_4, 4, 'A'), 0);
    EXPECT_LT(driver_select_putc(PRINTER_IEC_4, 4, 13), 0) << "the line that cannot be written fails";
    driver_select_close(PRINTER_IEC_4, 4);
    EXPECT_NE(log_text().find("Printer Output: Error - Cannot write to printer device `/dev/full'"),
              std::string::npos);
}

/* ------------------------------------------------------------------------ */
/* Selection */

TEST_F(Printers, DriverAndOutputSelection)
{
    set("Printer4Driver", "mps803");
    // A refused value must leave the setting alone, which the read below checks: it still gives
    // mps803 after two failures.
    EXPECT_LT(registry_set("Printer4Driver", registry_str("epson")), 0);
    EXPECT_LT(registry_set("Printer4Driver", registry_str("MPS803")), 0) << "names are case-sensitive";
    registry_value v;
    ASSERT_EQ(registry_get("Printer4Driver", &v), 0);
    EXPECT_STREQ(registry_as_str(v), "mps803");
    EXPECT_LT(registry_set("Printer5Output", registry_str("paper")), 0);
    set("Printer5Output", "graphics");
    set("Printer5Output", "text");
}

TEST_F(Printers, ChangingTheChainOfAnOpenPrinterReopensIt)
{
    ASSERT_EQ(driver_select_open(PRINTER_IEC_4, 4), 0);
    driver_select_putc(PRINTER_IEC_4, 4, 'T');
    set("Printer4Driver", "mps803");
    for (uint8_t b : bytes{'A', 13})
        EXPECT_EQ(driver_select_putc(PRINTER_IEC_4, 4, b), 0);
    set("Printer4Output", "graphics");
    for (uint8_t b : bytes{'B', 13})
        EXPECT_EQ(driver_select_putc(PRINTER_IEC_4, 4, b), 0);
    driver_select_close(PRINTER_IEC_4, 4);
    // 'T' came through the ascii driver and the dots of 'A' through the MPS-803, appended to the
    // same file. 'B' is missing here since the output had changed to graphics by then; it starts a
    // page of its own, on row 0.
    EXPECT_EQ(printed(), "T" + Dots().glyph('A', 0).printed());
    Picture p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_EQ(p.height, PAGE_ROWS);
    EXPECT_EQ(p.text_row(0), Dots().glyph('B', 0).rows[0]);
}

TEST(PrinterOptions, EveryNameIsTakenWhole)
{
    testutil::TempDir work;
    // -pruser is also the beginning of -pruserdrv, so a parser that accepts shortened options
    // could call it ambiguous. -help stands last, after the options that have to be parsed.
    testutil::RunResult r = testutil::run({testutil::mero_binary(), "-console", "-pruser", "+pruser", "-printer4",
                                           "-pr4drv", "mps803", "-pruserdrv", "ascii", "-help"},
                                          work.path(), {}, 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("ambiguous"), std::string::npos) << r.out << r.err;
}

/* ------------------------------------------------------------------------ */
/* Graphics output */

class Graphics : public Printers {
protected:
    void SetUp() override
    {
        Printers::SetUp();
        // An ASSERT in the base SetUp() returns from that function alone, so without this check
        // the settings would be made on a machine that failed to start.
        if (HasFatalFailure())
            return;
        set("Printer4Driver", "mps803");
        set("Printer4Output", "graphics");
    }

    /* identify's idea of the file, "width height". */
    std::string identify(const std::string &name)
    {
        testutil::RunResult r = testutil::run({"identify", "-format", "%w %h", out_file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(Graphics, PageImageOfTheGlyphs)
{
    if (!testutil::have_program("identify"))
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    print({'A', 'B', 13});
    EXPECT_EQ(identify("prngfx.bmp"), "480 594");

    Picture p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_EQ(p.width, COLUMNS);
    ASSERT_EQ(p.height, PAGE_ROWS);
    Dots want = Dots().glyph('A', 0).glyph('B', 6);
    for (unsigned y = 0; y < 7; y++)
        EXPECT_EQ(p.text_row(y), want.rows[y]) << "row " << y << " from the top";
    for (unsigned y = 7; y < PAGE_ROWS; y++)
        ASSERT_EQ(p.text_row(y), std::string(COLUMNS, ' ')) << "row " << y << " is paper";
    /* Black ink, white paper without a palette file. */
    ASSERT_GE(p.palette.size(), 8u);
    // BMP palette entries take four bytes: blue, green, red and a spare one. Entry 0 is the ink
    // and entry 1 the paper. The OR is 0 when the three colours are 0, the AND is 255 when the
    // three are 255.
    EXPECT_EQ(p.palette[0] | p.palette[1] | p.palette[2], 0);
    EXPECT_EQ(p.palette[4] & p.palette[5] & p.palette[6], 255);
}

TEST_F(Graphics, ThePageGoesOnAcrossOpensAndSpillsIntoTheNextPage)
{
    if (!testutil::have_program("identify"))
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    print({'A', 13});
    print({'B', 13});
    Picture p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_EQ(p.height, PAGE_ROWS);
    EXPECT_EQ(p.text_row(0), Dots().glyph('A', 0).rows[0]) << "a second OPEN keeps the first line";
    EXPECT_EQ(p.text_row(10), Dots().glyph('B', 0).rows[0]);

    /* 59 more text lines of 10 rows: 57 fill the page, and the fifth row of
     * the 58th opens the second page. */
    bytes lines;
    for (int i = 0; i < 59; i++)
        lines = lines + bytes{'C', 13};
    // A line is 7 dot rows and 3 rows of feed, so these go on at row 20. 57 of them end at row
    // 589, and the 58th has rows 590 to 593 for its dot rows 0 to 3; its dot rows 4 to 6 become
    // rows 0 to 2 of the second page.
    print(lines);
    EXPECT_EQ(identify("prngfx2.bmp"), "480 594");
    Picture second = read_bmp(out_file("prngfx2.bmp"));
    ASSERT_EQ(second.height, PAGE_ROWS);
    Dots c = Dots().glyph('C', 0);
    EXPECT_EQ(second.text_row(0), c.rows[4]);
    EXPECT_EQ(second.text_row(2), c.rows[6]);
    p = read_bmp(out_file("prngfx.bmp"));
    EXPECT_EQ(p.text_row(PAGE_ROWS - 1), c.rows[3]);
}

TEST_F(Graphics, PaletteFileAndAsciiBytesAsDots)
{
    testutil::write_file(roms.file("mps803.mpf"), "# ink, paper\nFF 00 00 0\nFF FF 80 0\n");
    printer_setup();
    print({13});
    Picture p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_GE(p.palette.size(), 8u);
    // The file gives red, green, blue and the BMP stores blue first: FF FF 80 becomes 80 FF FF.
    EXPECT_EQ((std::vector<uint8_t>(p.palette.begin(), p.palette.begin() + 8)),
              (std::vector<uint8_t>{0x00, 0x00, 0xff, 0, 0x80, 0xff, 0xff, 0}));

    /* The ascii driver's bytes: "*" is ink, and the line ends at the last
     * column whatever comes after. */
    set("Printer4Driver", "ascii");
    print(bytes{'*', ' ', '*'} + repeated('x', 600) + bytes{'*', 10});
    p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_EQ(p.height, PAGE_ROWS);
    std::string row = p.text_row(10);
    EXPECT_EQ(row.substr(0, 4), "* * ");
    // Of the 604 bytes before the line feed, those past column 479 fall onto it one after another,
    // and the final '*' is what stays.
    EXPECT_EQ(row[COLUMNS - 1], '*');
    EXPECT_EQ(row.substr(3, COLUMNS - 4), std::string(COLUMNS - 4, ' '));
}

TEST_F(Graphics, AnOpenPrinterIsFinishedAtShutdown)
{
    /* Bytes to unit 4 without OPEN or CLOSE: the page is written at exit. */
    set("Printer4", 1);
    serial_unit *unit = serial_get_unit(4);
    for (uint8_t b : bytes{'A', 13})
        ASSERT_EQ(unit->put_byte(nullptr, b, 4), 0);
    // A width of 0 means that there is no image to read: the page is kept back until the printer
    // is closed, which the shutdown below has to do.
    EXPECT_EQ(read_bmp(out_file("prngfx.bmp")).width, 0u) << "not written yet";
    machine_shutdown();
    Picture p = read_bmp(out_file("prngfx.bmp"));
    ASSERT_EQ(p.height, PAGE_ROWS);
    EXPECT_EQ(p.text_row(0), Dots().glyph('A', 0).rows[0]);
}

} // namespace
