/* Monitor command lines and exactly what they print: the command language
 * (numbers in every radix, abbreviations, expressions, errors with their
 * caret, help), the memory commands, the assembler and disassembler, and
 * the registers line.  Each table runs in order on one machine, so a row
 * sees what the rows before it changed. */
#include "monitor/monitor_fixture.h"

#include <algorithm>
#include <string>

#include "monitor/mon_breakpoint.h"

using namespace montest;

namespace {

// Feeds typed command lines to the monitor of a headless machine and compares the captured text
// character for character. Rows go through check in order and on to run, so the radix, the default
// device, the place where the last dump ended, labels, assembly mode and memory carry over from
// row to row. Moving or inserting a row can therefore change what later rows print. Tests that
// need more than text prepare mem_ram or the registers first and read them back afterwards.
struct row {
    const char *line;
    const char *output;
};

class MonitorLines : public Monitor {
protected:
    // N is deduced from the array, so a table needs neither a count nor an end marker. A mismatch
    // does not stop the loop; later rows still run, and since they build on earlier ones, the
    // first failure reported is the one to look at.
    template <size_t N> void check(const row (&rows)[N])
    {
        for (const row &r : rows)
            EXPECT_EQ(run(r.line), r.output) << "line: " << r.line;
    }

    /* The bytes the assembler wrote from the address on. */
    static std::vector<uint8_t> bytes_at(uint16_t address, size_t count)
    {
        // Returns a copy, so later commands do not alter it. The address is not wrapped, so
        // address plus count must stay within the 64K of RAM.
        return std::vector<uint8_t>(mem_ram + address, mem_ram + address + count);
    }
};

} // namespace

TEST_F(MonitorLines, NumbersExpressionsAndTheRadix)
{
    // Without a prefix the default radix applies, at first hexadecimal; $, +, & and % force
    // hexadecimal, decimal, octal and binary. Digits that the default radix lacks make the number
    // fall to a larger radix that has them: under binary, 17 is read as octal and gives 15, and 19
    // is read as decimal. Subtraction groups from the left, so 9-2-3 is 4. The radix must be H
    // again before "~ 300", which is read as $300 = 768.
    const row rows[] = {
        {"print 1+2*3", "\t7\n"},
        {"print (1+2)*3", "\t9\n"},
        {"print 9-2-3", "\t4\n"},
        {"print 7/0", "\t1\n"},
        {"print 10", "\t16\n"},
        {"print 1f", "\t31\n"},
        {"print $ff", "\t255\n"},
        {"print +10", "\t10\n"},
        {"print &17", "\t15\n"},
        {"print %101", "\t5\n"},
        {"p 3", "\t3\n"},
        {"radix", "Default radix is Hexadecimal\n"},
        {"radix D", ""},
        {"radix", "Default radix is Decimal\n"},
        {"print 10", "\t10\n"},
        {"print 19", "\t19\n"},
        {"print ff", "\t255\n"},
        {"rad O", ""},
        {"print 10", "\t8\n"},
        {"print 19", "\t19\n"},
        {"radix B", ""},
        {"print 10", "\t2\n"},
        {"print 17", "\t15\n"},
        {"print 19", "\t19\n"},
        {"radix H", ""},
        {"~ 300", "+768\n$0300\n0001400\n0011 00000000\n"},
        {"~ 5", "+5\n$05\n0005\n00000101\n"},
        {"~ +4096", "+4096\n$1000\n0010000\n00010000 00000000\n"},
    };
    check(rows);
}

TEST_F(MonitorLines, ErrorsNameTheirCauseAndPointAtTheLastToken)
{
    // The line is echoed behind two blanks, so the caret's column less two is the index into the
    // line. In "delete $10" the caret has nine blanks before it, index 7, the dollar sign. When
    // the line ends too early the caret stands just past its end, as for "goto" at index 4. In
    // "xyzzy" the x is taken as the command and the caret points at the y after it. The letters of
    // the radix command must be capitals: "radix D" is accepted elsewhere, "radix d" is not.
    const row rows[] = {
        {"qqq", "ERROR -- Bad command:\n  qqq\n  ^\n"},
        /* A word that begins with an abbreviation is that command. */
        {"xyzzy", "ERROR -- Unexpected token:\n  xyzzy\n   ^\n"},
        {"brmon", "ERROR -- Wrong syntax:\n  brmon\n  ^\n"},
        {"goto", "ERROR -- Wrong syntax:\n  goto\n      ^\n"},
        {"x 1", "ERROR -- Unexpected token:\n  x 1\n    ^\n"},
        {"delete $10", "ERROR -- Unexpected token:\n  delete $10\n         ^\n"},
        {"enable", "ERROR -- Checkpoint number expected:\n  enable\n        ^\n"},
        {"ignore $3", "ERROR -- Checkpoint number expected:\n  ignore $3\n         ^\n"},
        {"print (1", "ERROR -- ')' expected:\n  print (1\n          ^\n"},
        {"break 1000 if .A ==", "ERROR -- Compare operation missing an operand:\n  break 1000 if .A ==\n"
                                "                     ^\n"},
        {"break 1000 if (.A == 1", "ERROR -- ')' expected:\n  break 1000 if (.A == 1\n"
                                   "                        ^\n"},
        {"save \"f\" 1000", "ERROR -- Expecting a filename:\n  save \"f\" 1000\n               ^\n"},
        {"load f", "ERROR -- Expecting a filename:\n  load f\n       ^\n"},
        {"m 10000", "ERROR -- Address too large:\n  m 10000\n    ^\n"},
        {"command 1 m", "ERROR -- Expecting a string.\n  command 1 m\n            ^\n"},
        {"d .nowhere", "ERROR -- Found an undefined label.\n  d .nowhere\n    ^\n"},
        /* A second command on the line counts its columns from its own
         * start, the blank after the ';' included. */
        {"p 1; x 1", "\t1\nERROR -- Unexpected token:\n  p 1; x 1\n     ^\n"},
        {"radix d", "ERROR -- Unexpected token:\n  radix d\n        ^\n"},
    };
    check(rows);
}

TEST_F(MonitorLines, TheParserStackHasALimit)
{
    // The parentheses nest 9000 deep and close again, which still fits; together with the 10001
    // below this brackets the limit without pinning its exact value.
    const std::string deep = "print " + std::string(9000, '(') + "1" + std::string(9000, ')');
    EXPECT_EQ(run(deep), "\t1\n");
    // No closing parentheses are needed, since the error is expected while the opening ones are
    // still being read.
    const std::string too_deep = "print " + std::string(10001, '(') + "1";
    const std::string out = run(too_deep);
    // Only the first line of the error is compared, which keeps the very long input out of the
    // expected text. If there were no newline at all, npos + 1 would wrap to 0 and the empty
    // string would fail the comparison.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "ERROR -- Bad first address in range:\n");
}

TEST_F(MonitorLines, CommandWordsAndAbbreviations)
{
    // An LDA #$00 at $1000 and a NOP at $1002, so that the range 1000 to 1002 gives two
    // instructions and the second can also be listed alone.
    poke(0x1000, {0xa9, 0x00, 0xea});
    // An abbreviation may run straight into its number, as in "d1000" and "del5", and the case of
    // the command letter does not matter. Checkpoint numbers are decimal even while the radix is
    // hexadecimal: "delete 10" answers #10, not #16. The device rows come in a pair, because the
    // default space would otherwise stay on the disk unit for any row added after them.
    const row rows[] = {
        {"d1000 1002", ".C:1000   A9 00      LDA #$00\n.C:1002   EA         NOP\n"},
        {"D 1002 1002", ".C:1002   EA         NOP\n"},
        {"del5", "#5 not a valid breakpoint\n"},
        {"delete 10", "#10 not a valid breakpoint\n"},
        {"m8:0 0", ">8:0000  00                                                .\n"},
        {"sfx", "I/O side effects are disabled\n"},
        {"sidefx on", ""},
        {"sfx", "I/O side effects are enabled\n"},
        {"sfx toggle", ""},
        {"sfx", "I/O side effects are disabled\n"},
        {"up", "Going up 1 stack frame(s).\n"},
        {"down 3", "Going down 3 stack frame(s).\n"},
        {"cpu z80", "Unknown CPU type `z80'\n"},
        {"cpu 65xx", "Unknown CPU type `65xx'\n"},
        {"cpu 6502", ""},
        {"bank", "Available banks (some may be equivalent to others):\ndefault\tcpu\tram\trom\tio\tcart\t\n"},
        {"bank xyz", "Unknown bank name `xyz'\n"},
        {"bank 8:", "Banks not available in this memspace\n"},
        {"verify \"x.prg\" 1000", "Verify file x.prg at address $1000\n"},
        {"device 8:", "Setting default device to `Disk8'\n"},
        {"dev c:", "Setting default device to `Computer'\n"},
        /* The line of "m; x; m" ends at the x. */
        {"p 1; x; p 2", "\t1\n"},
    };
    check(rows);
}

TEST_F(MonitorLines, BankSelectsWhatTheMonitorReads)
{
    /* Under the BASIC ROM the RAM holds another byte. */
    mem_ram[0xa000] = 0x5a;
    // Taken before the bank changes, while the monitor still reads through the default bank, which
    // shows the ROM and not the 5a stored in the RAM below it.
    const std::string rom = run("m a000 a000");
    EXPECT_EQ(run("bank ram"), "");
    EXPECT_EQ(run("m a000 a000"), ">C:a000  5a                                                Z\n");
    // The bank choice lasts beyond one command, so this dump reads RAM again and has to differ
    // from the one taken first.
    EXPECT_NE(rom, run("m a000 a000"));
}

TEST_F(MonitorLines, Help)
{
    // Help finds a command by its abbreviation and prints the full name. The Abbreviation line is
    // left out where there is none, as for quit. A known command without a text, such as brmon,
    // gets a different answer from an unknown word. Help takes its argument as a whole word: "d1"
    // is unknown here, although the prompt would read it as d followed by 1.
    const row rows[] = {
        {"help m", "\nSyntax: m [<data_type>] [<address_opt_range>]\nAbbreviation: m\n\n"
                   "Display the contents of memory.  If no datatype is given, the default is\n"
                   "used.  If only one address is specified, the length of data displayed is\n"
                   "based on the datatype.  If no addresses are given, the 'dot' address is\n"
                   "used.\n\n"},
        {"help del", "\nSyntax: delete <checknum>\nAbbreviation: del\n\nDelete checkpoint `checknum'.\n\n"},
        {"? quit", "\nSyntax: quit \n\nExit the emulator immediately.\n\n"},
        {"help brmon", "No help available for `brmon'\n"},
        {"help io", "No help available for `io'\n"},
        {"help d1", "Command `d1' unknown.\n"},
    };
    check(rows);

    const std::string list = run("help");
    // Entries stand two to a row, with the abbreviation in parentheses only where the command has
    // one.
    const std::string start = "\nAvailable commands are:\n\n"
                              "~ (~)                                   > (>)\n"
                              "@ (@)                                   ] (])\n"
                              "a (a)                                   add_label (al)\n"
                              "bank                                    bload (bl)\n";
    EXPECT_EQ(list.substr(0, start.size()), start);
    const std::string end = "verify (v)                              watch (w)\n\n\n";
    EXPECT_EQ(list.substr(list.size() - end.size()), end);
    // Three newlines belong to the heading and two to the blank lines at the end, which leaves 31
    // rows of commands. Adding commands to the monitor changes this count.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 36) << list;
}

TEST_F(MonitorLines, MemoryDumps)
{
    // The value wraps as a byte: from $10c0 on, 0x40 + 0xc0 starts again at 00. The dumps thus
    // show codes from the whole byte range, printable or not.
    for (int i = 0; i < 0x100; i++)
        mem_ram[0x1000 + i] = static_cast<uint8_t>(0x40 + i);
    // These follow the two bytes of the processor port and make the row that runs across $ffff
    // into $0000 recognisable.
    poke(0x0002, {0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    // Nine rows of 16 bytes are $90 bytes, so the bare "m" goes on at $1090. The data type sets
    // the row length: decimal puts 12 bytes in a row, so the 13 bytes from $1000 to $100c need a
    // second one, and binary puts 4. The dump prints a dot for codes outside the printable range.
    // The text command converts PETSCII instead, so the byte 41 that the dump shows as A comes out
    // as a, and one row holds 40 characters.
    const row rows[] = {
        {"m 1000 100f", ">C:1000  40 41 42 43  44 45 46 47  48 49 4a 4b  4c 4d 4e 4f   @ABCDEFGHIJKLMNO\n"},
        {"m 1010 1015", ">C:1010  50 51 52 53  54 55                                 PQRSTU\n"},
        /* Without an end: 9 rows of 16; then on from there. */
        {"m 1000", ">C:1000  40 41 42 43  44 45 46 47  48 49 4a 4b  4c 4d 4e 4f   @ABCDEFGHIJKLMNO\n"
                   ">C:1010  50 51 52 53  54 55 56 57  58 59 5a 5b  5c 5d 5e 5f   PQRSTUVWXYZ[\\]^_\n"
                   ">C:1020  60 61 62 63  64 65 66 67  68 69 6a 6b  6c 6d 6e 6f   `abcdefghijklmno\n"
                   ">C:1030  70 71 72 73  74 75 76 77  78 79 7a 7b  7c 7d 7e 7f   pqrstuvwxyz{|}~.\n"
                   ">C:1040  80 81 82 83  84 85 86 87  88 89 8a 8b  8c 8d 8e 8f   ................\n"
                   ">C:1050  90 91 92 93  94 95 96 97  98 99 9a 9b  9c 9d 9e 9f   ................\n"
                   ">C:1060  a0 a1 a2 a3  a4 a5 a6 a7  a8 a9 aa ab  ac ad ae af   ................\n"
                   ">C:1070  b0 b1 b2 b3  b4 b5 b6 b7  b8 b9 ba bb  bc bd be bf   ................\n"
                   ">C:1080  c0 c1 c2 c3  c4 c5 c6 c7  c8 c9 ca cb  cc cd ce cf   ................\n"},
        {"m", ">C:1090  d0 d1 d2 d3  d4 d5 d6 d7  d8 d9 da db  dc dd de df   ................\n"
              ">C:10a0  e0 e1 e2 e3  e4 e5 e6 e7  e8 e9 ea eb  ec ed ee ef   ................\n"
              ">C:10b0  f0 f1 f2 f3  f4 f5 f6 f7  f8 f9 fa fb  fc fd fe ff   ................\n"
              ">C:10c0  00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f   ................\n"
              ">C:10d0  10 11 12 13  14 15 16 17  18 19 1a 1b  1c 1d 1e 1f   ................\n"
              ">C:10e0  20 21 22 23  24 25 26 27  28 29 2a 2b  2c 2d 2e 2f    !\"#$%&'()*+,-./\n"
              ">C:10f0  30 31 32 33  34 35 36 37  38 39 3a 3b  3c 3d 3e 3f   0123456789:;<=>?\n"
              ">C:1100  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
              ">C:1110  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"},
        /* Across the top of memory: the blank Kernal ROM, the processor
         * port, then RAM. */
        {"m fff8 0007", ">C:fff8  00 00 00 00  00 00 00 00  2f 37 02 03  04 05 06 07   ......../7......\n"},
        {"m D 1000 100c", ">C:1000  64  65  66  67  68  69  70  71  72  73  74  75   @ABCDEFGHIJK\n"
                          ">C:100c  76                                               L\n"},
        {"m O 1000 1003", ">C:1000 100 101 102 103                                   @ABC\n"},
        {"m B 1000 1004", ">C:1000 01000000 01000001 01000010 01000011   @ABC\n"
                          ">C:1004 01000100                              D\n"},
        /* Text rows are always whole. */
        {"i 1001 1003", ">C:1001 abcdefghijklmnopqrstuvwxyz{|}~\x7f`ABCDEFGH\n"},
        {"m ff", ">C:00ff  00 40 41 42  43 44 45 46  47 48 49 4a  4b 4c 4d 4e   .@ABCDEFGHIJKLMN\n"
                 ">C:010f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:011f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:012f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:013f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:014f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:015f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:016f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"
                 ">C:017f  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00   ................\n"},
    };
    // The table above is only text, so memory can still be prepared here, as long as it happens
    // before check. Page one is cleared because "m ff" shows nine rows, up to $018e, and the
    // machine has already run.
    std::memset(mem_ram + 0x100, 0, 0x100);
    mem_ram[0xff] = 0;
    // Fifteen bytes, because the first row of "m ff" starts with the byte at $00ff and has room
    // for just 15 more.
    for (int i = 0; i < 15; i++)
        mem_ram[0x100 + i] = static_cast<uint8_t>(0x40 + i);
    mem_ram[0x1100] = 0;
    // The bare "m" shows $1090 to $111f, so its last two rows are exactly these 32 bytes.
    std::memset(mem_ram + 0x1100, 0, 0x20);
    check(rows);
}

TEST_F(MonitorLines, CharacterAndSpritePatterns)
{
    // Clear bytes print as stars, so the sprite rows after the poked bytes have a known picture.
    std::memset(mem_ram + 0x2000, 0, 0x100);
    poke(0x2000, {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81, 0xff, 0x00, 0x0f});
    // A set bit prints as a dot and a clear bit as a star: $81 is 10000001 and gives a dot, six
    // stars and a dot. A character takes eight bytes, one to a row, and a blank line follows.
    EXPECT_EQ(run("mc 2000"), ">C:2000 .******.\n>C:2001 *.****.*\n>C:2002 **.**.**\n>C:2003 ***..***\n"
                              ">C:2004 ***..***\n>C:2005 **.**.**\n>C:2006 *.****.*\n>C:2007 .******.\n\n");
    // A sprite row is three bytes. The first one is ff 00 0f: eight dots, then eight stars and
    // four more from the high half of 0f, then four dots.
    const std::string sprite = run("ms 2008");
    EXPECT_EQ(sprite.substr(0, 36), ">C:2008 ........************....\n>C:");
    // A sprite has 21 rows, and the closing blank line makes 22 newlines. The last row begins 20 *
    // 3 = 60 bytes after $2008, at $2044.
    EXPECT_EQ(std::count(sprite.begin(), sprite.end(), '\n'), 22) << sprite;
    EXPECT_EQ(sprite.substr(sprite.size() - 34), ">C:2044 ************************\n\n");
}

TEST_F(MonitorLines, WritingFillingMovingComparingAndHunting)
{
    std::memset(mem_ram + 0x1000, 0, 0x200);
    // A number over one byte is stored low byte first, so 1234 becomes 34 12. Fill repeats its
    // data and may stop in the middle of it: eight bytes from 1 2 3 end with 01 02. Overlapping
    // moves have to keep the source intact in both directions, upwards with move and back down
    // with t. Compare prints only the pairs that differ and is silent for equal ranges. Hunt needs
    // a range at least as long as its data, and a range may not begin in one memory space and end
    // in another.
    const row rows[] = {
        {"> c000 \"AB\" 10", ""},
        {"m c000 c002", ">C:c000  41 42 10                                          AB.\n"},
        {"> c010 1234", ""},
        {"m c010 c011", ">C:c010  34 12                                             4.\n"},
        {"fill 1000 1007 1 2 3", ""},
        {"m 1000 1008", ">C:1000  01 02 03 01  02 03 01 02  00                        .........\n"},
        /* Moving up by two over the source itself. */
        {"move 1000 1007 1002", ""},
        {"m 1000 1009", ">C:1000  01 02 01 02  03 01 02 03  01 02                     ..........\n"},
        {"t 1002 1009 1000", ""},
        {"m 1000 1009", ">C:1000  01 02 03 01  02 03 01 02  01 02                     ..........\n"},
        {"compare 1000 1003 1001", "$1000 $1001: 01 02\n$1001 $1002: 02 03\n$1002 $1003: 03 01\n$1003 $1004: 01 02\n"},
        {"c 1000 1002 1003", ""},
        {"hunt 1000 1009 2 3", "1001\n1004\n"},
        /* A range exactly as long as the data. */
        {"h 1001 1002 2 3", "1001\n"},
        {"h 1001 1001 2 3", "Invalid range.\n"},
        {"move 1000 8:1000 2000", "Invalid range.\n"},
    };
    check(rows);
}

TEST_F(MonitorLines, DataListsLongerThanTheBufferAreRefused)
{
    // Three hundred values are more than the 255 the command takes. The list is refused as a
    // whole; it is not cut to length.
    std::string line = "fill 1000 1200";
    for (int i = 0; i < 300; i++)
        line += " 7";
    // A marker that differs from the fill value 7, so even a partial fill would show.
    mem_ram[0x1000] = 0x55;
    EXPECT_EQ(run(line), "Data list too long: at most 255 bytes.\n");
    EXPECT_EQ(mem_ram[0x1000], 0x55);
    /* Nothing of it is left for the next command. */
    EXPECT_EQ(run("> 1000 9"), "");
    EXPECT_EQ(mem_ram[0x1000], 0x09);
    // Had the refused values stayed in the buffer, the one-byte write just before would have put a
    // 7 here too.
    EXPECT_EQ(mem_ram[0x1001], 0x00);
}

TEST_F(MonitorLines, DisassemblyOfEveryAddressingMode)
{
    // 43 bytes, $3000 to $302a, so the next disassembly without addresses has to begin at $302b.
    // The undocumented opcodes have names of their own, NOOP for 1a and USBC for eb, which keeps
    // them apart from NOP and SBC.
    poke(0x3000, {0xea, 0x0a, 0xa9, 0x12, 0xa5, 0x12, 0xb5, 0x12, 0xb6, 0x12, 0xad, 0x34, 0x12, 0xbd, 0x34, 0x12,
                  0xb9, 0x34, 0x12, 0x6c, 0x34, 0x12, 0xa1, 0x12, 0xb1, 0x12, 0xd0, 0xfe, 0x10, 0x7f,
                  /* undocumented */
                  0x02, 0x1a, 0xeb, 0x01, 0xa7, 0x12, 0x9e, 0x34, 0x12, 0x0b, 0x05, 0xcb, 0x07});
    // Branches are shown with their target, counted from the next instruction: at $301a, D0 FE is
    // $301c - 2 = $301A, and at $301c, 10 7F is $301e + $7f = $309D.
    EXPECT_EQ(run("d 3000 302a"), ".C:3000   EA         NOP\n"
                                  ".C:3001   0A         ASL A\n"
                                  ".C:3002   A9 12      LDA #$12\n"
                                  ".C:3004   A5 12      LDA $12\n"
                                  ".C:3006   B5 12      LDA $12,X\n"
                                  ".C:3008   B6 12      LDX $12,Y\n"
                                  ".C:300a   AD 34 12   LDA $1234\n"
                                  ".C:300d   BD 34 12   LDA $1234,X\n"
                                  ".C:3010   B9 34 12   LDA $1234,Y\n"
                                  ".C:3013   6C 34 12   JMP ($1234)\n"
                                  ".C:3016   A1 12      LDA ($12,X)\n"
                                  ".C:3018   B1 12      LDA ($12),Y\n"
                                  ".C:301a   D0 FE      BNE $301A\n"
                                  ".C:301c   10 7F      BPL $309D\n"
                                  ".C:301e   02         JAM\n"
                                  ".C:301f   1A         NOOP\n"
                                  ".C:3020   EB 01      USBC #$01\n"
                                  ".C:3022   A7 12      LAX $12\n"
                                  ".C:3024   9E 34 12   SHX $1234,Y\n"
                                  ".C:3027   0B 05      ANC #$05\n"
                                  ".C:3029   CB 07      SBX #$07\n");
    /* Without addresses at least 40 bytes from where the last one ended. */
    const std::string more = run("d");
    // Only the start address is compared, since how far the listing runs depends on the
    // instruction lengths.
    EXPECT_EQ(more.substr(0, 8), ".C:302b ");
    EXPECT_EQ(run("d 302b 302b"), ".C:302b   00         BRK\n");
}

TEST_F(MonitorLines, AssemblerChoosesTheOpcode)
{
    // The operand's value, not its number of digits, picks zero page: $0012 gives the two-byte
    // form. JMP has no such form, so $10 is widened to 10 00. The letter a means the accumulator
    // after asl, but after lda it is the hexadecimal number 0a. Branch offsets count from $1002
    // here: $1081 is +127 and $0f82 is -128, the two ends of the range.
    const struct {
        const char *instruction;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"nop", {0xea}},
        {"asl", {0x0a}},
        {"asl a", {0x0a}},
        {"lda a", {0xa5, 0x0a}},
        {"lda #$12", {0xa9, 0x12}},
        {"lda #a", {0xa9, 0x0a}},
        {"lda $12", {0xa5, 0x12}},
        {"lda $0012", {0xa5, 0x12}},
        {"lda $12,x", {0xb5, 0x12}},
        {"ldx $12,y", {0xb6, 0x12}},
        {"lda $1234", {0xad, 0x34, 0x12}},
        {"lda $1234,x", {0xbd, 0x34, 0x12}},
        {"LDA $1234,Y", {0xb9, 0x34, 0x12}},
        {"jmp ($1234)", {0x6c, 0x34, 0x12}},
        {"lda ($12,x)", {0xa1, 0x12}},
        {"lda ($12),y", {0xb1, 0x12}},
        {"jmp $10", {0x4c, 0x10, 0x00}},
        {"bne $1000", {0xd0, 0xfe}},
        {"bne $1081", {0xd0, 0x7f}},
        {"bne $0f82", {0xd0, 0x80}},
        {"sbc #1", {0xe9, 0x01}},
        {"noop", {0x1a}},
        {"jam", {0x02}},
        {"lax $12", {0xa7, 0x12}},
        {"usbc #1", {0xeb, 0x01}},
        {"slo ($12),y", {0x13, 0x12}},
    };
    for (const auto &c : cases) {
        // Four bytes cover the longest instruction and one more, so the byte behind each
        // instruction can be checked for having stayed ff.
        std::memset(mem_ram + 0x1000, 0xff, 4);
        EXPECT_EQ(run(std::string("a 1000 ") + c.instruction), "") << c.instruction;
        EXPECT_EQ(bytes_at(0x1000, c.bytes.size()), c.bytes) << c.instruction;
        EXPECT_EQ(mem_ram[0x1000 + c.bytes.size()], 0xff) << c.instruction;
        // One instruction after the address leaves assembly mode on. The empty line ends it, so
        // the next case starts at the command prompt.
        run("");
    }

    /* A refused instruction leaves assembly mode on for the next try. */
    const row refused[] = {
        {"a 1000 lda #$100", "Instruction not valid.\n"},
        {"", ""},
        {"a 1000 lda $10,y", "Instruction not valid.\n"},
        {"", ""},
        {"a 1000 bne $1082", "Branch offset too large.\n"},
        {"bne $0f81", "Branch offset too large.\n"},
        {"xyz", "Instruction not valid.\n"},
        {"", ""},
    };
    // The value $100 does not fit an immediate byte, and lda $10,y is refused rather than widened
    // to the absolute form. From $1002, the target $1082 is +128 and $0f81 is -129, each one step
    // out of range. "bne $0f81" needs no "a 1000" before it because the mode is still on at the
    // same address.
    check(refused);
}

TEST_F(MonitorLines, AssemblyModeTakesOneInstructionALine)
{
    std::memset(mem_ram + 0x1000, 0, 8);
    EXPECT_EQ(run("a 1000 lda #$00"), "");
    EXPECT_EQ(mon_asm_mode, 1);
    // The address moves on by the length of what was written: two bytes for LDA here, then three
    // for STA and one for RTS, which gives $1006 below.
    EXPECT_EQ(mon_asm_addr, mon_address_make(MON_SPACE_COMPUTER, 0x1002));
    EXPECT_EQ(run("sta $d020"), "");
    EXPECT_EQ(run("rts"), "");
    EXPECT_EQ(mon_asm_addr, mon_address_make(MON_SPACE_COMPUTER, 0x1006));
    /* An empty line ends assembly mode... */
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(mon_asm_mode, 0);
    EXPECT_EQ(bytes_at(0x1000, 6), (std::vector<uint8_t>{0xa9, 0x00, 0x8d, 0x20, 0xd0, 0x60}));
    /* ...and so does an error. */
    run("a 1000");
    // The address alone turns the mode on without writing anything, so the faulty line that
    // follows is read as an instruction.
    EXPECT_EQ(mon_asm_mode, 1);
    EXPECT_EQ(run("lda #"), "ERROR -- Wrong syntax:\n  lda #\n       ^\n");
    EXPECT_EQ(mon_asm_mode, 0);
    /* Two instructions on the line of `a' leave assembly mode at once. */
    EXPECT_EQ(run("a 1000 ldx #$01 : inx :"), "");
    EXPECT_EQ(mon_asm_mode, 0);
    EXPECT_EQ(bytes_at(0x1000, 3), (std::vector<uint8_t>{0xa2, 0x01, 0xe8}));
}

TEST_F(MonitorLines, LabelsInBothDirections)
{
    // JMP $1000, JMP ($0314), LDA $0314 and LDA $02,X: one operand for each way a label can show
    // up in the listing.
    poke(0x2000, {0x4c, 0x00, 0x10, 0x6c, 0x14, 0x03, 0xad, 0x14, 0x03, 0xb5, 0x02});
    // A label one byte below an operand is shown as label+1, as LDA $0314 does with the label at
    // $0313. The indirect jump shows a label only when one stands at its exact address, so it
    // changes only after .irq is added. Listing a labelled address prints the label on a line of
    // its own first. The empty row ends the assembly mode that "a 2100" turned on.
    const row rows[] = {
        {"al 1000 .loop", ""},
        {"al 0313 .vector", ""},
        {"al 0002 .zp", ""},
        {"d 2000 2009", ".C:2000   4C 00 10   JMP .loop\n"
                        ".C:2003   6C 14 03   JMP ($0314)\n"
                        ".C:2006   AD 14 03   LDA .vector+1\n"
                        ".C:2009   B5 02      LDA .zp,X\n"},
        {"al 0314 .irq", ""},
        {"d 2003 2003", ".C:2003   6C 14 03   JMP (.irq)\n"},
        {"a 2100 jmp .irq", ""},
        {"", ""},
        {"d .loop .loop", ".C:1000   .loop:\n.C:1000   00         BRK\n"},
        {"m .zp .zp", ">C:0002  00                                                .\n"},
    };
    // The rows for .loop and .zp show these two bytes, as BRK and as 00.
    mem_ram[0x1000] = 0;
    mem_ram[0x0002] = 0;
    check(rows);
    // The label was turned into its address when the instruction was assembled, stored low byte
    // first.
    EXPECT_EQ(bytes_at(0x2100, 3), (std::vector<uint8_t>{0x4c, 0x14, 0x03}));
}

TEST_F(MonitorLines, RegistersLineAndAssignments)
{
    cpu_registers *r = headless_registers();
    r->pc = 0x1234;
    r->a = 0x01;
    r->x = 0x02;
    r->y = 0x03;
    r->sp = 0xf6;
    r->p = 0x24;
    // The N and Z flags live apart from p: bit 7 of n is N, and Z is set when z is zero. With p =
    // $24 and z = 0 the line therefore shows Z as 1: 00100110.
    r->n = 0;
    r->z = 0;
    mem_store(0, 0x2f);
    mem_store(1, 0x37);
    // Register values follow the number rules of the prompt, so X = +10 is decimal and prints as
    // 0a. The line for the disk unit has no registers behind it but zeros, and shows Z set because
    // the zero value is zero too.
    const row rows[] = {
        {"r", "  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;1234 01 02 03 f6 2f 37 00100110\n"},
        {"r A = $80, X = +10, PC = c000", ""},
        {"registers", "  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;c000 80 0a 03 f6 2f 37 00100110\n"},
        /* The register state has no memory-space prefix. */
        {"r c:", "ERROR -- Unexpected token:\n  r c:\n    ^\n"},
        {"dev 8:", "Setting default device to `Disk8'\n"},
        {"r", "  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;0000 00 00 00 00 00 00 00100010\n"},
        {"dev c:", "Setting default device to `Computer'\n"},
    };
    check(rows);
    // Fetching also clears the mark: the assignments in the table set it, the first call reports
    // it and the second finds nothing new.
    EXPECT_EQ(mon_fetch_registers_changed(MON_SPACE_COMPUTER), 1);
    EXPECT_EQ(mon_fetch_registers_changed(MON_SPACE_COMPUTER), 0);
    r->n = 0x80;
    r->z = 1;
    r->p = 0x4d;
    EXPECT_EQ(run("r").substr(34), ".;c000 80 0a 03 f6 2f 37 11101101\n");
}

TEST_F(MonitorLines, EnterRepeatsTheLastLine)
{
    // The second NOP tells a repeat from a continuation: a listing that went on would show $1001,
    // not $1000 again.
    poke(0x1000, {0xea, 0xea});
    EXPECT_EQ(run("d 1000 1000"), ".C:1000   EA         NOP\n");
    EXPECT_EQ(run(""), ".C:1000   EA         NOP\n");
    EXPECT_EQ(run("print 4"), "\t4\n");
    EXPECT_EQ(run(""), "\t4\n");
}

TEST_F(MonitorLines, ScreenShowsTheTextScreenOfTheVideoBank)
{
    /* VIC-II bank 0, screen at $0400. */
    mem_store(0xdd02, 0x03);
    // The two low bits select the VIC-II bank inverted, so 11 is bank 0. The line before makes
    // them outputs.
    mem_store(0xdd00, 0x03);
    // The high half of the value gives the screen address in steps of $400, so 1 means $0400.
    mem_store(0xd018, 0x14);
    std::memset(mem_ram + 0x0400, 0x20, 1000);
    // These are screen codes, where A is 1: 8, 5, 12, 12 and 15 spell HELLO.
    poke(0x0400, {0x08, 0x05, 0x0c, 0x0c, 0x0f});
    // Offset 24 * 40 + 39 = 999 is the last cell of the screen. The A there shows that the last
    // row and column are not cut off.
    poke(0x0400 + 24 * 40 + 39, {0x01});
    const std::string screen = run("sc");
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25);
    // Forty cells and a newline: blanks at the end of a row are kept.
    EXPECT_EQ(screen.substr(0, 41), "HELLO" + std::string(35, ' ') + "\n");
    EXPECT_EQ(screen.substr(screen.size() - 3), " A\n");
}

TEST_F(MonitorLines, IoShowsTheChipsOfTheDefaultSpace)
{
    const std::string io = run("io");
    // The text looked for runs from the heading into the dump row below it, so each chip must be
    // followed directly by its own first address.
    for (const char *region : {"VIC-II:\n>C:d000 ", "SID:\n>C:d400 ", "CIA1:\n>C:dc00 ", "CIA2:\n>C:dd00 "})
        EXPECT_NE(io.find(region), std::string::npos) << region << "\n" << io;
    // Eleven lines with the headings counted, so an additional chip or dump row would show as
    // well.
    EXPECT_EQ(std::count(io.begin(), io.end(), '\n'), 4 + 3 + 2 + 1 + 1);
    /* Unit 8 has no drive here (no DOS ROM): no chips to show. */
    run("dev 8:");
    EXPECT_EQ(run("io"), "");
}
