/* CRT files: every supported hardware type read into the work buffer by its
 * rule, every kind of bad file refused with its reason and without a byte
 * written outside the buffer, and the kind a CRT attach puts in effect. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/crt.h"
#include "c64/expansion_test_support.h"
#include "support/testutil.h"

using exptest::chip;
using exptest::crt;

namespace {

// Builds CRT images in memory from lists of {bank, load address, size, fill byte} and checks what
// the loader makes of them. The table tests send each image through parse(), which gives crt_parse
// a cleared buffer and returns status, type, error text and buffer together. The last two tests go
// through real files instead: crt_read for failures of the file itself, and cartridge_attach_image
// for the type, file name and mode an attach leaves in the emulator's globals.
constexpr unsigned K8 = 0x2000, K16 = 0x4000;

// The type starts at -99, a value that no table expects, so a parse that succeeds without setting
// the type fails the comparison.
struct parse_result {
    int status = -1;
    int type = -99;
    std::string error;
    std::vector<uint8_t> buffer;
};

parse_result parse(const std::vector<uint8_t> &file)
{
    parse_result r;
    // crt_parse is not told the size of the buffer, so it must get the full
    // CARTRIDGE_IMAGE_BUFFER_SIZE. The zero fill lets a table check that bytes past a packet were
    // left alone: a 2 KB image has 7 at 0x7ff and 0 at 0x800.
    r.buffer.assign(CARTRIDGE_IMAGE_BUFFER_SIZE, 0);
    r.status = crt_parse(file.data(), file.size(), r.buffer.data(), &r.type, &r.error);
    return r;
}

// One good file and its result. For type 0 the kind is a negative number chosen from the packets;
// for the other types it equals the header's type. The byte list samples the edges of the placed
// packets rather than the whole buffer.
struct accepted_case {
    const char *what;
    int type;
    std::vector<chip> chips;
    int kind;                                         /* hardware type in effect */
    std::vector<std::pair<unsigned, uint8_t>> bytes; /* buffer offset, byte */
};

} // namespace

TEST(CrtParse, EverySupportedTypeIsPlacedByItsRule)
{
    // The packets stand in the order 3, 0, 2, 1 and each is filled with its bank number plus one.
    // Bank 3 comes first in the file yet must land at 3 * K8 with the value 4, so placing packets
    // by file order would fail.
    const std::vector<chip> four_8k = {{3, 0x8000, K8, 4}, {0, 0x8000, K8, 1}, {2, 0x8000, K8, 3}, {1, 0x8000, K8, 2}};
    // Offsets follow from bank and address by a rule per type. A plain image at $F000 lands at
    // 0x3000, its distance from $C000. Type 5 uses the bank alone, so bank 63 at $A000 goes to 63
    // * K8. Type 7 rearranges the bank number: 8 goes to 2 * K8 and 9 to 3 * K8. Type 18 puts the
    // $8000 packet first, doubling it when it has 4 KB, then $A000 bank 0 at K8 and bank 1 at 2 *
    // K8, whatever their order in the file.
    const accepted_case cases[] = {
        {"plain 8 KB", 0, {{0, 0x8000, K8, 7}}, -3, {{0, 7}, {K8 - 1, 7}, {K8, 0}}},
        {"plain 16 KB", 0, {{0, 0x8000, K16, 7}}, -2, {{0, 7}, {K16 - 1, 7}}},
        {"plain 2 KB", 0, {{0, 0x8000, 0x800, 7}}, -3, {{0x7ff, 7}, {0x800, 0}}},
        {"ultimax 8 KB", 0, {{0, 0xe000, K8, 7}}, -6, {{0, 0}, {K8, 7}, {K16 - 1, 7}}},
        {"ultimax 4 KB", 0, {{0, 0xf000, 0x1000, 7}}, -6, {{0x2fff, 0}, {0x3000, 7}}},
        {"ultimax ROML and ROMH", 0, {{0, 0x8000, K8, 5}, {0, 0xe000, K8, 6}}, -6, {{0, 5}, {K8, 6}}},
        {"type 1", 1, four_8k, 1, {{0, 1}, {K8, 2}, {3 * K8, 4}}},
        {"type 1, a fifth packet is not read", 1,
         {{0, 0x8000, K8, 1}, {1, 0x8000, K8, 2}, {2, 0x8000, K8, 3}, {3, 0x8000, K8, 4}, {9, 0x1234, 5, 9}},
         1, {{3 * K8, 4}, {4 * K8, 0}}},
        {"type 9", 9, four_8k, 9, {{2 * K8, 3}}},
        {"type 2", 2, {{0, 0xa000, K8, 2}, {0, 0x8000, K8, 1}}, 2, {{0, 1}, {K8, 2}}},
        {"type 4", 4, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 2}}, 4, {{0, 1}, {K8, 2}}},
        {"type 3", 3, {{0, 0x8000, K16, 1}, {1, 0x8000, K16, 2}, {2, 0x8000, K16, 3}, {3, 0x8000, K16, 4}}, 3,
         {{K16 - 1, 1}, {3 * K16, 4}}},
        {"type 5", 5, {{0, 0x8000, K8, 1}, {63, 0xa000, K8, 2}}, 5, {{0, 1}, {63 * K8, 2}}},
        {"type 5 without packets", 5, {}, 5, {{0, 0}}},
        {"type 15", 15, {{5, 0x8000, K8, 6}}, 15, {{5 * K8, 6}}},
        {"type 17", 17, {{12, 0x8000, K8, 6}}, 17, {{12 * K8, 6}}},
        {"type 6", 6, {{0, 0x8000, K8, 6}}, 6, {{0, 6}, {K8 - 1, 6}}},
        {"type 7: bank 9 is bank 3", 7, {{9, 0x8000, K8, 6}, {8, 0xa000, K8, 5}}, 7, {{3 * K8, 6}, {2 * K8, 5}}},
        {"type 8", 8, {{2, 0x8000, K16, 3}}, 8, {{2 * K16, 3}, {0, 0}}},
        {"type 10", 10, {{0, 0x8000, K8, 1}}, 10, {{0, 1}}},
        {"type 12", 12, {{0, 0x8000, K8, 1}}, 12, {{0, 1}}},
        {"type 11", 11, {{0, 0x8000, K16, 1}}, 11, {{K16 - 1, 1}}},
        {"type 13", 13, {{0, 0x8000, K16, 1}}, 13, {{0, 1}}},
        {"type 16", 16, {{0, 0x8000, K16, 1}}, 16, {{0, 1}}},
        {"type 18, 4 KB at $8000 twice", 18, {{0, 0x8000, 0x1000, 1}, {1, 0xa000, K8, 3}, {0, 0xa000, K8, 2}}, 18,
         {{0, 1}, {0x1fff, 1}, {K8, 2}, {2 * K8, 3}}},
    };
    for (const accepted_case &c : cases) {
        parse_result r = parse(crt(c.type, c.chips));
        // A refused file ends the test here, since its type and bytes would mean nothing in the
        // checks below.
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.error;
        EXPECT_EQ(r.type, c.kind) << c.what;
        for (const auto &b : c.bytes)
            EXPECT_EQ(r.buffer[b.first], b.second) << c.what << " at $" << std::hex << b.first;
    }
}

TEST(CrtParse, BadFilesAreRefusedWithTheirReason)
{
    // Messages count packets from 1 but banks from 0, so a type 8 file with banks 0 and 4 reports
    // packet 2 and bank 4. Bank word $0100 must be read as 256; its low byte alone would pass as
    // bank 0. The type 1 file with a single packet for bank 4 is refused for the bank and not for
    // the count, so a packet's bank is checked before the total.
    const struct {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    } cases[] = {
        {"type 14", crt(14, {{0, 0x8000, K8, 1}}), "unsupported hardware type 14"},
        {"type 19", crt(19, {{0, 0x8000, K8, 1}}), "unsupported hardware type 19"},
        {"type 36", crt(36, {{0, 0x8000, K8, 1}}), "unsupported hardware type 36"},
        {"type 1, three packets", crt(1, {{0, 0x8000, K8, 1}, {1, 0x8000, K8, 1}, {2, 0x8000, K8, 1}}),
         "3 packets, type 1 takes 4"},
        {"type 1, bank 4", crt(1, {{4, 0x8000, K8, 1}}), "packet 1 names bank 4"},
        {"type 1, bank word $0100", crt(1, {{0x100, 0x8000, K8, 1}}), "names bank 256"},
        {"type 8, bank 4", crt(8, {{0, 0x8000, K16, 1}, {4, 0x8000, K16, 1}}), "packet 2 names bank 4"},
        {"type 3, 8 KB packet", crt(3, {{0, 0x8000, K8, 1}}), "holds $2000 bytes, type 3 takes $4000"},
        {"type 5, bank 64", crt(5, {{64, 0x8000, K8, 1}}), "names bank 64"},
        {"type 5 at $C000", crt(5, {{1, 0xc000, K8, 1}}), "loads at $C000"},
        {"type 2 at $E000", crt(2, {{0, 0xe000, K8, 1}, {0, 0x8000, K8, 1}}), "loads at $E000"},
        {"type 11 at $A000", crt(11, {{0, 0xa000, K16, 1}}), "loads at $A000"},
        {"type 6, 16 KB", crt(6, {{0, 0x8000, K16, 1}}), "type 6 takes $2000"},
        {"type 18, bank 2 at $A000", crt(18, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}, {2, 0xa000, K8, 1}}),
         "names bank 2, type 18 holds banks 0-1"},
        {"type 18, 2 KB first", crt(18, {{0, 0x8000, 0x800, 1}}), "packet 1 holds $0800 bytes"},
        {"type 18, two packets", crt(18, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}}), "2 packets, type 18 takes 3"},
        {"plain, $8000 and $A000", crt(0, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}}), "does not fit a plain cartridge"},
        {"plain, 8 KB at $9000", crt(0, {{0, 0x9000, K8, 1}}), "does not fit a plain cartridge"},
        {"plain, ultimax past $FFFF", crt(0, {{0, 0xe000, K16, 1}}), "does not fit a plain cartridge"},
        {"plain, no packet", crt(0, {}), "no ROM packet"},
        {"no signature", std::vector<uint8_t>(200, 'C'), "no CRT file"},
        {"short header", [] { auto f = crt(1, {}); f.resize(40); return f; }(), "no CRT file"},
    };
    for (const auto &c : cases) {
        parse_result r = parse(c.file);
        EXPECT_EQ(r.status, -1) << c.what;
        // Only a part of the message is compared, so the text around it may change. Checking the
        // status alone would let a file pass that was refused for another reason.
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
    }
}

/* Every cut of a file and damaged size words: refused or read, never a
 * write or read outside the buffers (the sanitizer build watches). */
TEST(CrtParse, CutAndDamagedFilesStayInsideTheBuffer)
{
    // Three different layouts: a doubled 4 KB packet with banks out of order, a plain pair at
    // $8000 and $E000, and a type with no fixed number of packets.
    const std::vector<uint8_t> files[] = {
        crt(18, {{0, 0x8000, 0x1000, 1}, {1, 0xa000, K8, 3}, {0, 0xa000, K8, 2}}),
        crt(0, {{0, 0x8000, K8, 5}, {0, 0xe000, K8, 6}}),
        crt(5, {{0, 0x8000, K8, 1}, {63, 0xa000, K8, 2}}),
    };
    for (const std::vector<uint8_t> &whole : files) {
        for (size_t cut = 0; cut <= whole.size(); cut += (cut < 100 || whole.size() - cut < 100) ? 1 : 997) {
            // The cut file gets a vector of its own, so a read past the cut leaves that vector
            // instead of finding the rest of the whole file.
            std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<long>(cut));
            parse_result r = parse(file);
            // The header takes 64 bytes and the packet header 16, so data starts at 80. The first
            // packet of each file holds at least 0x1000 bytes, so a cut within its first 0x800
            // must be refused. Cuts from 64 to 79 are left unjudged, because a type 5 file that
            // ends right after the header is accepted as having no packets.
            if (cut < 64 || (cut >= 80 && cut < 80 + 0x800)) {
                EXPECT_EQ(r.status, -1) << "cut " << cut << " in the header or the first packet's data";
            }
        }
        // The words include zero, the largest value, and one byte less and one more than 8 KB.
        for (unsigned word : {0x0000u, 0x00ffu, 0x1fffu, 0x2001u, 0xffffu}) {
            std::vector<uint8_t> file = whole;
            // Bytes 14 and 15 of the first packet hold its size, high byte first; 12 and 13 hold
            // its load address. The damaged size stays in place for the second parse, which
            // therefore sees both fields wrong.
            file[64 + 14] = static_cast<uint8_t>(word >> 8);
            file[64 + 15] = static_cast<uint8_t>(word);
            parse(file);
            file[64 + 12] = static_cast<uint8_t>(word >> 8);
            file[64 + 13] = static_cast<uint8_t>(word);
            parse(file);
        }
    }
    SUCCEED();
}

TEST(CrtRead, FileErrors)
{
    testutil::TempDir dir;
    std::vector<uint8_t> buffer(CARTRIDGE_IMAGE_BUFFER_SIZE);
    int type = 0;
    std::string error;
    EXPECT_EQ(crt_read(dir.file("missing.crt").c_str(), buffer.data(), &type, &error), -1);
    EXPECT_EQ(error, "cannot be opened");
    // One byte over the limit and all zeros, so it has no signature either. The expected message
    // is about size, which means the length is judged before the contents.
    testutil::write_bytes(dir.file("huge.crt"), std::vector<unsigned char>(CRT_MAX_FILE_SIZE + 1, 0));
    EXPECT_EQ(crt_read(dir.file("huge.crt").c_str(), buffer.data(), &type, &error), -1);
    EXPECT_EQ(error, "is larger than any cartridge");
}

/* Attached as CRT files, every type becomes the kind in effect of its
 * hardware type; the Expert's file sets its switch to "active". */
TEST(CrtAttach, EachTypeIsTheKindInEffect)
{
    exptest::setup_port();
    testutil::TempDir dir;
    const struct {
        int type;
        std::vector<chip> chips;
        int kind;
    } cases[] = {
        {0, {{0, 0x8000, K8, 1}}, CARTRIDGE_GENERIC_8KB},
        {0, {{0, 0x8000, K16, 1}}, CARTRIDGE_GENERIC_16KB},
        {0, {{0, 0xe000, K8, 1}}, CARTRIDGE_ULTIMAX},
        {1, {{0, 0x8000, K8, 1}, {1, 0x8000, K8, 1}, {2, 0x8000, K8, 1}, {3, 0x8000, K8, 1}}, 1},
        {2, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}}, 2},
        {3, {{0, 0x8000, K16, 1}, {1, 0x8000, K16, 1}, {2, 0x8000, K16, 1}, {3, 0x8000, K16, 1}}, 3},
        {4, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}}, 4},
        {5, {{0, 0x8000, K8, 1}}, 5},
        {6, {{0, 0x8000, K8, 1}}, 6},
        {7, {{0, 0x8000, K8, 1}}, 7},
        {8, {{0, 0x8000, K16, 1}}, 8},
        {9, {{0, 0x8000, K8, 1}, {1, 0x8000, K8, 1}, {2, 0x8000, K8, 1}, {3, 0x8000, K8, 1}}, 9},
        {10, {{0, 0x8000, K8, 1}}, 10},
        {11, {{0, 0x8000, K16, 1}}, 11},
        {12, {{0, 0x8000, K8, 1}}, 12},
        {13, {{0, 0x8000, K16, 1}}, 13},
        {15, {{0, 0x8000, K8, 1}}, 15},
        {16, {{0, 0x8000, K16, 1}}, 16},
        {17, {{0, 0x8000, K8, 1}}, 17},
        {18, {{0, 0x8000, K8, 1}, {0, 0xa000, K8, 1}, {1, 0xa000, K8, 1}}, 18},
    };
    // Nothing is detached between rounds, so from the second case on each attach replaces the
    // cartridge before it. The three type 0 cases also reuse one file name and overwrite the file.
    for (const auto &c : cases) {
        const std::string name = dir.file(testutil::format("type%d.crt", c.type));
        std::vector<uint8_t> file = crt(c.type, c.chips);
        testutil::write_bytes(name, std::vector<unsigned char>(file.begin(), file.end()));
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, name.c_str()), 0) << c.type << cartridge_last_error();
        EXPECT_EQ(mem_cartridge_type, c.kind) << c.type;
        // For a plain cartridge this holds the kind worked out from the packets, not the 0 in the
        // file's header. The attached type below stays CARTRIDGE_CRT, as it records how the image
        // was attached.
        EXPECT_EQ(crt_hardware_type, c.kind) << c.type;
        EXPECT_EQ(cartridge_attached_type, CARTRIDGE_CRT);
        EXPECT_STREQ(cartridge_get_file_name(), name.c_str());
        if (c.kind == CARTRIDGE_EXPERT) {
            EXPECT_EQ(expert_mode, 2);
        }
    }
}
