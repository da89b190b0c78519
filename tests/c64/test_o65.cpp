/* The o65 relocator on small objects built here, each kind of relocation
 * entry and every way an object can be cut short, and on the SID player's
 * driver, which relocated to $2000 must equal the driver assembled there. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/o65.h"
#include "c64/psid.h"
#include "support/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, the order of the words in an o65 file: 0x1234 is stored as 34 12.
void put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A description of an object file that build turns into bytes. Nothing is checked for consistency,
// so a test can give it tables that contradict its segments. The defaults make an empty but
// complete object.
struct Object {
    unsigned mode = 0;
    unsigned text_base = 0x1000;
    // The leading 5 is the option's length and counts itself, then comes the type 0, then the text
    // with its zero.
    Bytes options = {5, 0, 'a', 'b', 0}; /* one option: a file name */
    Bytes text;
    Bytes data;
    std::vector<std::string> undefined;
    // A table that holds just the zero ending it, so there is nothing to relocate.
    Bytes text_table = {0};
    Bytes data_table = {0};
    Bytes globals = {0, 0};

    // Writes the parts in the order the format fixes: header, options, text, data, undefined
    // names, the two tables, globals. The offsets used by the tests follow from this order.
    Bytes build() const
    {
        // The header takes 26 bytes. The mode is at 6, the text base at 8, the text length at 10
        // and the data length at 14, which are the bytes the tests change or read directly.
        Bytes b = {0x01, 0x00, 'o', '6', '5', 0};
        put16(b, mode);
        put16(b, text_base);
        put16(b, static_cast<unsigned>(text.size()));
        put16(b, 0x0400); /* data base */
        put16(b, static_cast<unsigned>(data.size()));
        put16(b, 0x0500); /* bss */
        put16(b, 0);
        put16(b, 0x0010); /* zero page */
        put16(b, 0);
        put16(b, 0); /* stack */
        b.insert(b.end(), options.begin(), options.end());
        // A zero length ends the option list; the text starts right after it.
        b.push_back(0);
        b.insert(b.end(), text.begin(), text.end());
        b.insert(b.end(), data.begin(), data.end());
        // The names are preceded by their count, and each carries its own zero.
        put16(b, static_cast<unsigned>(undefined.size()));
        for (const std::string &name : undefined) {
            b.insert(b.end(), name.begin(), name.end());
            b.push_back(0);
        }
        b.insert(b.end(), text_table.begin(), text_table.end());
        b.insert(b.end(), data_table.begin(), data_table.end());
        b.insert(b.end(), globals.begin(), globals.end());
        return b;
    }
};

/* Offset of the text segment in an object built with the default option. */
constexpr size_t TEXT_AT = 26 + 5 + 1;

// What a relocation left behind, with the moved pointer turned into an offset so that it stays
// valid after the buffer is copied.
struct Result {
    int ok;
    Bytes image; /* the whole buffer afterwards */
    size_t text_offset;
    size_t length;
};

// Takes the image by value, so the caller's object stays as it was and can be relocated again to
// another base.
Result relocate(Bytes image, uint16_t base)
{
    uint8_t *p = image.data();
    size_t length = image.size();
    const int ok = o65_relocate(&p, &length, base);
    // The image is copied, not moved, into the result: the offset after it is worked out from
    // image.data(), which a move would have emptied first.
    return {ok, image, static_cast<size_t>(p - image.data()), length};
}

// The text goes from $1000 to $1010, so each moved address grows by $10.
TEST(O65, EveryKindOfEntryGetsTheTextDisplacement)
{
    Object o;
    o.text = Bytes(300, 0xea);
    o.text[0] = 0x34; /* word $1234 at 0 */
    o.text[1] = 0x12;
    o.text[3] = 0x10; /* high byte of $10F7 at 3 */
    o.text[5] = 0xf7; /* low byte of $10F7 at 5 */
    o.text[264] = 0xff; /* word $10FF at 264 */
    o.text[265] = 0x10;
    o.text[280] = 0x00; /* word $2000 of an undefined reference at 280 */
    o.text[281] = 0x20;
    // Offsets count from one before the segment. 1 gives 0, 3 gives 3, 2 gives 5; 0xff skips 254
    // without an entry, so 5 + 254 + 5 is 264, and 16 more is 280. A high-byte entry is followed
    // by its low byte, an undefined one by a two-byte index, here 1.
    o.text_table = {1, 0x82, 3, 0x42, 0xf7, 2, 0x22, 0xff, 0x05, 0x82, 16, 0x80, 0x01, 0x00, 0};
    o.undefined = {"first", "second"};

    const Result r = relocate(o.build(), 0x1010);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.text_offset, TEXT_AT);
    EXPECT_EQ(r.length, 300u);
    const uint8_t *text = r.image.data() + TEXT_AT;
    EXPECT_EQ(text[0] | text[1] << 8, 0x1244);
    EXPECT_EQ(text[3], 0x11) << "$10F7 + $10 = $1107";
    EXPECT_EQ(text[5], 0x07) << "low byte: $F7 + $10, modulo 256";
    // $10FF + $10 carries into the high byte, which a relocation of the two bytes on their own
    // would miss.
    EXPECT_EQ(text[264] | text[265] << 8, 0x110f) << "$FF then $05 points 259 bytes further";
    EXPECT_EQ(text[280] | text[281] << 8, 0x2000) << "undefined references are not moved";
    // Behind the text come the two-byte count and the names with their zeros, 6 and 7 bytes long.
    // The fifth byte of the table is the low byte stored with the high-byte entry.
    const size_t table = TEXT_AT + 300 + 2 + 6 + 7;
    EXPECT_EQ(r.image[table + 4], 0x07) << "the new low byte goes back into the table";
    // The header's text base is updated too, so the object describes its new place.
    EXPECT_EQ(r.image[8] | r.image[9] << 8, 0x1010);
}

// A move by $2000 has a zero low byte, so the stored low byte must come out the same and the high
// byte goes from $10 to $30.
TEST(O65, HighByteEntryMovedByWholePages)
{
    Object o;
    o.text = {0xa9, 0x10};
    o.text_table = {2, 0x42, 0xf7, 0};
    const Result r = relocate(o.build(), 0x3000);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.image[TEXT_AT + 1], 0x30);
    // Past the two text bytes and the two-byte name count, the third byte of the table.
    EXPECT_EQ(r.image[TEXT_AT + 2 + 2 + 2], 0xf7);
}

TEST(O65, DataEntriesAndExportedGlobals)
{
    Object o;
    o.text = {0x60};
    o.data = {0x00, 0x10, 0x00, 0x04};  /* a text address, then a data address */
    // The low bits of the type name the segment the address points into, not the one that holds
    // it. Both words lie in data, yet the first alone moves.
    o.data_table = {1, 0x82, 2, 0x83, 0}; /* segment 2 text, 3 data */
    o.globals = {2, 0, 's', 0, 2, 0x05, 0x10, 'd', 0, 3, 0x00, 0x04};

    const Result r = relocate(o.build(), 0x2000);
    ASSERT_EQ(r.ok, 1);
    const uint8_t *data = r.image.data() + TEXT_AT + 1;
    EXPECT_EQ(data[0] | data[1] << 8, 0x2000);
    EXPECT_EQ(data[2] | data[3] << 8, 0x0400) << "the data segment keeps its base";
    // The globals are the last 12 bytes of the object. After the count, each takes a name with its
    // zero, a segment and a value, which puts the values at 5 and 10.
    const size_t globals = r.image.size() - 12;
    EXPECT_EQ(r.image[globals + 5] | r.image[globals + 6] << 8, 0x2005);
    EXPECT_EQ(r.image[globals + 10] | r.image[globals + 11] << 8, 0x0400);
}

TEST(O65, WithoutEntriesOnlyTheBaseChanges)
{
    Object o;
    // The operand $1000 looks like an address of the text, but without a table entry it must stay.
    o.text = {0x4c, 0x00, 0x10};
    const Bytes before = o.build();
    const Result r = relocate(before, 0x8000);
    ASSERT_EQ(r.ok, 1);
    Bytes expected = before;
    // $1000 and $8000 share the low byte 0, so byte 9 is the single difference in the whole
    // object.
    expected[9] = 0x80;
    EXPECT_EQ(r.image, expected);
}

/* Objects that are refused: the buffer, pointer and length stay as they were. */
struct Refusal {
    const char *name;
    // A plain function pointer, which a lambda without captures converts to; the bytes are built
    // when the case runs.
    Bytes (*make)();
};
// Lets the test framework print the case's name in its reports in place of raw bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

// The starting point for many refusals, with one entry of two kinds, one undefined name and one
// global. The table's 2 points at the word at offset 1, and 3 more at the high byte at offset 4.
Object valid_object()
{
    Object o;
    o.text = {0x4c, 0x00, 0x10, 0xa9, 0x10};
    o.text_table = {2, 0x82, 3, 0x42, 0x00, 0};
    o.undefined = {"x"};
    o.globals = {1, 0, 'g', 0, 2, 0, 0x10};
    return o;
}
Bytes valid() { return valid_object().build(); }

// Many cases change one thing in the valid object. Byte 10 turns a text of 5 bytes into 255 and
// byte 14 claims 240 bytes of data, more than the file has. The byte at TEXT_AT + 5 is the name
// count. Cutting at TEXT_AT - 1 removes the zero that ends the options. For the segment cases the
// boundary is exact: in a two-byte text, a word at offset 1 has its second byte outside.
const Refusal refusals[] = {
    {"FirstByteNotOne", [] { Bytes b = valid(); b[0] = 0x02; return b; }},
    {"WrongMagic", [] { Bytes b = valid(); b[4] = '4'; return b; }},
    {"ThirtyTwoBitSizes", [] { Object o; o.mode = 0x2000; return o.build(); }},
    {"PageWiseRelocation", [] { Object o; o.mode = 0x4000; return o.build(); }},
    {"ShorterThanTheHeader", [] { Bytes b = valid(); b.resize(25); return b; }},
    {"OptionRunsPastTheEnd", [] { Object o; o.options = {60, 0}; Bytes b = o.build(); b.resize(40); return b; }},
    {"OptionsNeverEnd", [] { Bytes b = valid(); b.resize(TEXT_AT - 1); return b; }},
    {"TextPastTheEnd", [] { Bytes b = valid(); b[10] = 0xff; return b; }},
    {"DataPastTheEnd", [] { Bytes b = valid(); b[14] = 0xf0; return b; }},
    {"UndefinedNameUnterminated", [] { Bytes b = valid(); b.resize(TEXT_AT + 5 + 2 + 1); return b; }},
    {"TooManyUndefinedNames", [] { Bytes b = valid(); b[TEXT_AT + 5] = 0x40; return b; }},
    {"WordPastTheSegment", [] { Object o; o.text = {1, 2}; o.text_table = {2, 0x82, 0}; return o.build(); }},
    {"HighBytePastTheSegment", [] { Object o; o.text = {1}; o.text_table = {2, 0x42, 0, 0}; return o.build(); }},
    {"LowBytePastTheSegment", [] { Object o; o.text = {1}; o.text_table = {2, 0x22, 0}; return o.build(); }},
    {"SkipPastTheSegment", [] { Object o; o.text = {1}; o.text_table = {0xff, 1, 0x82, 0}; return o.build(); }},
    {"TableWithoutEnd", [] { Object o; o.text = {1, 2, 3}; o.text_table = {1, 0x82}; o.data_table = {}; o.globals = {}; return o.build(); }},
    {"EntryWithoutType", [] { Object o; o.text = {1, 2, 3}; o.text_table = {1}; o.data_table = {}; o.globals = {}; return o.build(); }},
    {"HighByteWithoutLowByte", [] { Object o; o.text = {1}; o.text_table = {1, 0x42}; o.data_table = {}; o.globals = {}; return o.build(); }},
    {"UndefinedIndexCutShort", [] { Object o; o.text = {1, 2}; o.text_table = {1, 0x80, 0}; o.data_table = {}; o.globals = {}; return o.build(); }},
    {"NoGlobalsCount", [] { Object o = valid_object(); o.globals = {1}; return o.build(); }},
    {"GlobalCutShort", [] { Object o = valid_object(); o.globals = {1, 0, 'g', 0, 2, 0}; return o.build(); }},
};

class O65Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(O65Refusal, LeavesTheImageUnchanged)
{
    Bytes image = GetParam().make();
    // Compared with the buffer afterwards, so a relocation that moved some entries before finding
    // the defect would be noticed.
    const Bytes before = image;
    uint8_t *p = image.data();
    size_t length = image.size();
    EXPECT_EQ(o65_relocate(&p, &length, 0x2000), 0);
    // The pointer and length are in-out arguments; after a refusal the caller must still hold the
    // whole object.
    EXPECT_EQ(p, image.data());
    EXPECT_EQ(length, before.size());
    EXPECT_EQ(image, before);
}

// The names become parts of test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, O65Refusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// Guards the cases above: if the common object were itself refused, they would pass without
// reaching their own defect.
TEST(O65, TheValidObjectOfTheRefusalsIsAccepted)
{
    EXPECT_EQ(relocate(valid(), 0x2000).ok, 1);
}

/* The SID player's driver */

TEST(O65Driver, RelocatedToTwoThousandEqualsAssembledThere)
{
    const Bytes object(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    EXPECT_EQ(object[6] | object[7] << 8, 0x0003) << "page alignment";
    EXPECT_EQ(object[8] | object[9] << 8, 0x1000);
    // The options start at 26 with a length and a type, so the text of the first one starts at 28
    // and ends at its zero.
    const std::string name(reinterpret_cast<const char *>(object.data()) + 28);
    EXPECT_EQ(object[27], 0) << "the first option is the file name";
    EXPECT_EQ(name, "psiddrv.o65");

    const Result r = relocate(object, 0x2000);
    ASSERT_EQ(r.ok, 1);
    EXPECT_LE(r.length, 512u) << "the driver fits in two pages";
    // Cuts the relocated text out of the object, since the assembled file has no header or tables
    // to compare with.
    const Bytes text(r.image.begin() + static_cast<long>(r.text_offset),
                     r.image.begin() + static_cast<long>(r.text_offset + r.length));
    const std::vector<unsigned char> assembled = testutil::read_bytes(testutil::asm_path("psiddrv_at_2000"));
    // An empty reference stops the test here, before a comparison that would say nothing about the
    // relocator.
    ASSERT_FALSE(assembled.empty());
    EXPECT_EQ(text, Bytes(assembled.begin(), assembled.end()));
}

TEST(O65Driver, MovesToEveryPage)
{
    const Bytes object(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    // $1000 is the base the driver was assembled for, so this run moves it by nothing and serves
    // as the reference.
    const Result at_1000 = relocate(object, 0x1000);
    ASSERT_EQ(at_1000.ok, 1);
    // The driver takes up to two pages, so $FE00 is the last page at which it still ends within
    // 64K.
    for (unsigned page = 0; page <= 0xfe; page++) {
        const Result r = relocate(object, static_cast<uint16_t>(page << 8));
        ASSERT_EQ(r.ok, 1) << page;
        ASSERT_EQ(r.length, at_1000.length) << page;
        /* Only the high bytes of its own addresses differ, by the pages moved. */
        for (size_t i = 0; i < r.length; i++) {
            const uint8_t was = at_1000.image[r.text_offset + i], now = r.image[r.text_offset + i];
            if (was != now) {
                // The difference is taken modulo 256. At page 0 a high byte $10 becomes $00, a
                // change of $F0, which is also what 0 - $10 gives.
                ASSERT_EQ(static_cast<uint8_t>(now - was), static_cast<uint8_t>(page - 0x10)) << page << " " << i;
            }
        }
    }
}

} // namespace
