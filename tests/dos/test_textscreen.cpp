/* The in-memory text screen: geometry, clipped cell writes, cursor, keys,
 * scan bytes and the font slots. */
#include "dos/platform/textscreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/platform/pcfont.h"
#include "support/testutil.h"

// The first two checks run before any mode set, so they rely on the module starting out as 80 by
// 25.
TEST(TextScreen, ModesSetGeometryAndClearTheGrid)
{
    EXPECT_EQ(textscreen_width(), 80);
    EXPECT_EQ(textscreen_height(), 25);
    // A cell, the cursor position and the cursor shape are all moved off their defaults first.
    // Otherwise the checks after the mode set would pass even if it reset nothing.
    textscreen_put_cell(3, 3, 'X', 0x4E);
    textscreen_gotoxy(10, 5);
    textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);

    ASSERT_EQ(textscreen_textmode(43), 0);
    EXPECT_EQ(textscreen_height(), 43);
    EXPECT_EQ(textscreen_glyph_height(), 8);
    EXPECT_EQ(textscreen_char_at(3, 3), ' ');
    EXPECT_EQ(textscreen_attr_at(3, 3), 0x07);
    // Cell coordinates count from 0, so (79, 42) is the last cell of an 80 by 43 grid. The cursor
    // calls count from 1, which is why home reads back as 1, 1 below.
    EXPECT_EQ(textscreen_char_at(79, 42), ' ');
    EXPECT_EQ(textscreen_wherex(), 1);
    EXPECT_EQ(textscreen_wherey(), 1);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_NORMAL);

    ASSERT_EQ(textscreen_textmode(25), 0);
    EXPECT_EQ(textscreen_glyph_height(), 16);
    // Row 25 was a real row in the 43-line mode. After the switch it lies one past the end, and
    // reading it gives -1 instead of a stale cell.
    EXPECT_EQ(textscreen_char_at(0, 25), -1);

    // A line count that is not supported returns -1 and must leave the current mode in force.
    EXPECT_EQ(textscreen_textmode(30), -1);
    EXPECT_EQ(textscreen_height(), 25);
}

TEST(TextScreen, WritesAreClippedToTheGrid)
{
    textscreen_textmode(25);
    // The pairs step over the right, left, bottom and top edges, then far outside. In a row-by-row
    // grid of 80 columns an unchecked write to (80, 0) would land on (0, 1), and one to (-1, 1) on
    // (79, 0). The scan of the whole grid below looks for exactly that.
    const struct {
        int x, y;
    } outside[] = {{80, 0}, {-1, 1}, {0, 25}, {0, -1}, {1000, 1000}};
    for (const auto &cell : outside) {
        textscreen_put_cell(cell.x, cell.y, 'Z', 0x1F);
        textscreen_set_attribute(cell.x, cell.y, 0x1F);
        EXPECT_EQ(textscreen_char_at(cell.x, cell.y), -1);
        EXPECT_EQ(textscreen_attr_at(cell.x, cell.y), -1);
    }
    /* Nothing wrapped into a neighbouring row. */
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            ASSERT_EQ(textscreen_char_at(x, y), ' ') << x << "," << y;
            ASSERT_EQ(textscreen_attr_at(x, y), 0x07) << x << "," << y;
        }

    // The far corner is still inside the grid. Both values have the top bit set, so a cell read
    // back through a signed char would come out negative and fail here.
    textscreen_put_cell(79, 24, 0xC9, 0x9F);
    EXPECT_EQ(textscreen_char_at(79, 24), 0xC9);
    EXPECT_EQ(textscreen_attr_at(79, 24), 0x9F);
    // Setting an attribute must leave the character of the cell alone.
    textscreen_set_attribute(79, 24, 0x08);
    EXPECT_EQ(textscreen_char_at(79, 24), 0xC9);
    EXPECT_EQ(textscreen_attr_at(79, 24), 0x08);
}

TEST(TextScreen, CursorIsOneBasedAndStaysOnTheGrid)
{
    textscreen_textmode(25);
    textscreen_gotoxy(80, 25);
    EXPECT_EQ(textscreen_wherex(), 80);
    EXPECT_EQ(textscreen_wherey(), 25);
    // Both moves are refused whole, not clamped: clamping would have left the cursor at (80, 1)
    // after the first and at (1, 3) after the second, instead of at (80, 25).
    textscreen_gotoxy(81, 1);
    textscreen_gotoxy(0, 3);
    EXPECT_EQ(textscreen_wherex(), 80);
    EXPECT_EQ(textscreen_wherey(), 25);
    textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_SOLID);
    // 7 is not a cursor shape, so the previous shape stays.
    textscreen_set_cursor(7);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_SOLID);
}

// Script for the key source: keys are handed out from the front. These are file-level variables
// because the source is a plain function without a context argument.
static std::vector<int> source_keys;
static int source_calls;
static int scripted_source(void)
{
    // Counted before the empty check, so a call that finds no key counts too. The total of 2 at
    // the end of the test below depends on this.
    source_calls++;
    if (source_keys.empty())
        return -1;
    int key = source_keys.front();
    source_keys.erase(source_keys.begin());
    return key;
}

TEST(TextScreen, KeysComeFromTheQueueThenFromTheSource)
{
    // With nothing queued and no source set, there is no key and reading returns -1 without
    // waiting.
    EXPECT_EQ(textscreen_kbhit(), 0);
    EXPECT_EQ(textscreen_getxkey(), -1);

    textscreen_push_key('a');
    textscreen_push_key(TEXTSCREEN_KEY_UP);
    // A negative key is refused, as it could be mistaken for the "no key" result. The reads below
    // show that it never entered the queue.
    EXPECT_EQ(textscreen_push_key(-5), -1);
    source_keys = {TEXTSCREEN_KEY_DEL};
    textscreen_set_key_source(scripted_source);
    EXPECT_EQ(textscreen_kbhit(), 1);
    EXPECT_EQ(textscreen_getxkey(), 'a');
    // Keys without a character come back as one int, 0x100 plus the scan code: Up has scan code
    // 0x48 and so reads as 0x148, Del has 0x53 and reads as 0x153.
    EXPECT_EQ(textscreen_getxkey(), 0x148);
    EXPECT_EQ(source_calls, 0);
    // The queue is empty now and the source still holds Del, yet kbhit reports nothing: it does
    // not ask the key source, whose call might block.
    EXPECT_EQ(textscreen_kbhit(), 0);
    EXPECT_EQ(source_calls, 0); /* kbhit never waits */
    // The first call to the source delivers Del and the second finds the script empty, which gives
    // the -1 and the count of 2.
    EXPECT_EQ(textscreen_getxkey(), 0x153);
    EXPECT_EQ(textscreen_getxkey(), -1);
    EXPECT_EQ(source_calls, 2);
}

// Scan bytes have a queue of their own. The value 256 does not fit a byte and is refused without
// being queued, so the third read finds the queue empty.
TEST(TextScreen, ScanBytesQueueInOrder)
{
    EXPECT_EQ(textscreen_read_scan_byte(), -1);
    EXPECT_EQ(textscreen_push_scan_byte(0xE0), 0);
    EXPECT_EQ(textscreen_push_scan_byte(0x48), 0);
    EXPECT_EQ(textscreen_push_scan_byte(256), -1);
    EXPECT_EQ(textscreen_read_scan_byte(), 0xE0);
    EXPECT_EQ(textscreen_read_scan_byte(), 0x48);
    EXPECT_EQ(textscreen_read_scan_byte(), -1);
}

TEST(TextScreen, LoadingGlyphsCopiesIntoTheFontSlots)
{
    // Three glyphs of 8 rows holding the bytes 1 to 24, so glyph n starts with 8 * n + 1. Loaded
    // from slot 0x41 on, the second one lands in 0x42 and must read 9 to 16.
    std::vector<uint8_t> glyphs(3 * 8);
    for (size_t i = 0; i < glyphs.size(); i++)
        glyphs[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(textscreen_load_font(glyphs.data(), 8, 3, 0x41), 3);
    const uint8_t *b = textscreen_glyph(0x42);
    for (int row = 0; row < 8; row++)
        EXPECT_EQ(b[row], 9 + row);
    // A slot is 16 rows high whatever the glyph height, and the rows below a shorter glyph must
    // read as zero.
    for (int row = 8; row < 16; row++)
        EXPECT_EQ(b[row], 0);
    // The load fills slots 0x41 to 0x43, so these are the neighbours on either side. Expecting
    // zero there holds only while no earlier call has put a font into them.
    EXPECT_EQ(textscreen_glyph(0x40)[0], 0);
    EXPECT_EQ(textscreen_glyph(0x44)[0], 0);

    /* Glyphs past slot 255 are dropped, not written beyond the font. */
    EXPECT_EQ(textscreen_load_font(glyphs.data(), 8, 3, 254), 2);
    // Starting at 254, only two of the three glyphs fit, and the return value counts those stored.
    // Slot 255 holds the second one, whose first byte is 9.
    EXPECT_EQ(textscreen_glyph(255)[0], 9);

    // One bad argument per row: no data, a glyph height of 0 or 17 where 1 to 16 is allowed, a
    // negative count, and a first slot on either side of 0 to 255.
    const struct {
        const uint8_t *data;
        int bytes, count, first;
    } refused[] = {{nullptr, 16, 1, 0}, {glyphs.data(), 0, 1, 0}, {glyphs.data(), 17, 1, 0},
                   {glyphs.data(), 8, -1, 0}, {glyphs.data(), 8, 1, 256}, {glyphs.data(), 8, 1, -1}};
    for (const auto &row : refused)
        EXPECT_EQ(textscreen_load_font(row.data, row.bytes, row.count, row.first), -1);
}

// Frequency 0 stands for silence, both at the start and after the tone is switched off.
TEST(TextScreen, SpeakerToneIsRecorded)
{
    EXPECT_EQ(textscreen_sound_frequency(), 0);
    textscreen_sound(2000);
    EXPECT_EQ(textscreen_sound_frequency(), 2000);
    textscreen_sound(0);
    EXPECT_EQ(textscreen_sound_frequency(), 0);
}

/* ---------------------------------------------------------------------- */
/* The PC font from a console font file. */

namespace {

typedef std::vector<uint8_t> bytes;

// The low byte goes first whatever the byte order of the host, so 0xFFFE is stored as FE FF.
void put_le16(bytes &out, unsigned int v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first again: 0x864AB572 is stored as 72 B5 4A 86.
void put_le32(bytes &out, unsigned int v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One to three bytes, enough for code points up to 0xFFFF; a larger one would need a fourth byte,
// which is not produced. For example 0x3B2 becomes CE B2 and 0x2554 becomes E2 95 94.
void put_utf8(bytes &out, unsigned int c)
{
    if (c < 0x80) {
        out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
        out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

/* A small font of 256 glyphs: glyph g has every row g ^ 0x5A.  Its table:
 * glyph 1 shows 'A' and the Greek capital alpha, glyph 2 the double
 * top-left corner (code 201), glyph 3 the sharp s (225) and, in a sequence
 * only, 'B'; glyph 4 shows 'B' as well, glyph 5 the Greek beta that code
 * page 437 lacks, glyph 6 'A' again (glyph 1 came first). */
struct table_entry {
    // The singles are characters the glyph shows on its own. The sequence is a run of code points
    // it shows only in combination, and is empty when there is none.
    unsigned int glyph;
    std::vector<unsigned int> singles, sequence;
};
const table_entry small_table[] = {
    {1, {0x41, 0x391}, {}}, {2, {0x2554}, {}}, {3, {0xDF}, {0x42, 0x301}}, {4, {0x42}, {}},
    {5, {0x3B2}, {}},       {6, {0x41}, {}},
};
// 14 rows leave two spare rows in a 16-row slot, so padding can be checked. It also matches
// neither text mode, which lets this font serve as the one of the wrong height.
constexpr int SMALL_HEIGHT = 14;

// The XOR can be undone, so a slot tells which glyph it holds. It also keeps glyph 0 from being
// blank (its rows are 0x5A), so a code wrongly given glyph 0 does not pass for an empty one.
uint8_t small_row(unsigned int glyph) { return static_cast<uint8_t>(glyph ^ 0x5A); }

void put_glyphs(bytes &out)
{
    for (unsigned int g = 0; g < 256; g++)
        for (int row = 0; row < SMALL_HEIGHT; row++)
            out.push_back(small_row(g));
}

// Returns null for a glyph without an entry. The writers below must still end the record of such a
// glyph.
const table_entry *entry_of(unsigned int glyph)
{
    for (const auto &e : small_table)
        if (e.glyph == glyph)
            return &e;
    return nullptr;
}

// A header of 4 bytes (two magic bytes, the mode with the table flag, the height), then 256 * 14 =
// 3584 glyph bytes, then the table at offset 3588. The damage test patches bytes 2 and 3, so the
// layout must stay as it is.
bytes small_psf1(void)
{
    bytes out = {0x36, 0x04, 0x02, SMALL_HEIGHT};
    put_glyphs(out);
    for (unsigned int g = 0; g < 256; g++) {
        if (const table_entry *e = entry_of(g)) {
            for (unsigned int c : e->singles)
                put_le16(out, c);
            if (!e->sequence.empty()) {
                // 0xFFFE opens a sequence, which is why the singles have to come first. Glyph 3 is
                // written as DF 00, FE FF, 42 00, 01 03, FF FF.
                put_le16(out, 0xFFFE);
                for (unsigned int c : e->sequence)
                    put_le16(out, c);
            }
        }
        // Written for glyphs without an entry as well: the table holds no glyph numbers, so a
        // missing end mark would shift all later names by one glyph.
        put_le16(out, 0xFFFF);
    }
    return out;
}

// The same glyphs and names as the PSF1 font, behind a header of eight 32-bit fields and with the
// table in UTF-8. The damage test patches the fields by offset (8 header size, 12 flags, 16 glyph
// count, 20 bytes per glyph, 28 width), so their order matters.
bytes small_psf2(void)
{
    bytes out;
    put_le32(out, 0x864AB572);
    put_le32(out, 0);             /* version */
    put_le32(out, 32);            /* header size */
    put_le32(out, 1);             /* flags: Unicode table */
    put_le32(out, 256);           /* glyphs */
    put_le32(out, SMALL_HEIGHT);  /* bytes per glyph */
    put_le32(out, SMALL_HEIGHT);  /* height */
    put_le32(out, 8);             /* width */
    put_glyphs(out);
    for (unsigned int g = 0; g < 256; g++) {
        if (const table_entry *e = entry_of(g)) {
            for (unsigned int c : e->singles)
                put_utf8(out, c);
            if (!e->sequence.empty()) {
                // The bytes 0xFE and 0xFF never occur in UTF-8, so they can stand unescaped as
                // sequence and end marks.
                out.push_back(0xFE);
                for (unsigned int c : e->sequence)
                    put_utf8(out, c);
            }
        }
        out.push_back(0xFF);
    }
    return out;
}

/* Which glyph of the small font a code got; -2 for a slot that holds none. */
int glyph_in_slot(const uint8_t *glyphs, int code)
{
    // Slots are 16 bytes apart, though the small font fills only the first 14. The loop that
    // follows requires the two spare rows to be zero.
    const uint8_t *slot = glyphs + code * PCFONT_MAX_HEIGHT;
    for (int row = SMALL_HEIGHT; row < PCFONT_MAX_HEIGHT; row++)
        if (slot[row] != 0)
            return -2;
    // The rows of a small glyph are all alike, so a difference means that the slot mixes glyphs or
    // was drawn some other way.
    for (int row = 1; row < SMALL_HEIGHT; row++)
        if (slot[row] != slot[0])
            return -2;
    // An all-zero slot passes both loops and comes back as 0x5A, that is 90, not as -2.
    return slot[0] ^ 0x5A;
}

} // namespace

TEST(PcFont, CodePageThroughTheUnicodeTable)
{
    // Spot checks of the code page mapping. Code 0x01 maps to a picture, the smiling face, and not
    // to a control character; 0xFF is the no-break space.
    EXPECT_EQ(pcfont_cp437_unicode(0x41), 0x41u);
    EXPECT_EQ(pcfont_cp437_unicode(0x01), 0x263Au);
    EXPECT_EQ(pcfont_cp437_unicode(0xC9), 0x2554u);
    EXPECT_EQ(pcfont_cp437_unicode(0xE1), 0xDFu);
    EXPECT_EQ(pcfont_cp437_unicode(0xDB), 0x2588u);
    EXPECT_EQ(pcfont_cp437_unicode(0xFF), 0xA0u);

    // Both formats carry the same content, so one set of expectations serves for the two.
    for (const bytes &font : {small_psf1(), small_psf2()}) {
        // Filled with 0xEE so that a slot the parser fails to clear shows up. The error starts as
        // a non-null text for the same reason: success has to set it to null.
        std::vector<uint8_t> glyphs(PCFONT_BYTES, 0xEE);
        const char *error = "unset";
        ASSERT_EQ(pcfont_parse(font.data(), font.size(), glyphs.data(), &error), SMALL_HEIGHT) << error;
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(glyph_in_slot(glyphs.data(), 'A'), 1) << "the first glyph naming a character wins";
        EXPECT_EQ(glyph_in_slot(glyphs.data(), 201), 2);
        // Slot 0xE1 is code 225, which maps to 0xDF, the first name of glyph 3.
        EXPECT_EQ(glyph_in_slot(glyphs.data(), 0xE1), 3);
        // Glyph 3 comes before glyph 4 and has 0x42 in its sequence. A reader that took sequence
        // members for single names would give 3 here.
        EXPECT_EQ(glyph_in_slot(glyphs.data(), 'B'), 4) << "a sequence does not name a single character";
        /* Codes the table does not name stay blank, whole slots. */
        for (int code : {0, int('C'), 0x80, 0xC8, 0xFF}) {
            const uint8_t *slot = glyphs.data() + code * PCFONT_MAX_HEIGHT;
            for (int row = 0; row < PCFONT_MAX_HEIGHT; row++)
                ASSERT_EQ(slot[row], 0) << code << " row " << row;
        }
        /* ... but for the block elements, which are drawn from their shape
         * to the font's height. */
        const uint8_t *lower = glyphs.data() + 0xDC * PCFONT_MAX_HEIGHT;
        // 0xDC is the lower half block, 0xDD the left half block and 0xB1 the medium shade. The
        // font names none of them, so their pixels can only have been drawn.
        const uint8_t *left = glyphs.data() + 0xDD * PCFONT_MAX_HEIGHT;
        const uint8_t *shade = glyphs.data() + 0xB1 * PCFONT_MAX_HEIGHT;
        for (int row = 0; row < PCFONT_MAX_HEIGHT; row++) {
            // At 14 rows the lower half block is clear in rows 0 to 6 and full in rows 7 to 13.
            // Rows 14 and 15 lie beyond the font's height and stay zero.
            EXPECT_EQ(lower[row], row >= SMALL_HEIGHT ? 0 : (row < SMALL_HEIGHT / 2 ? 0x00 : 0xFF)) << row;
            EXPECT_EQ(left[row], row >= SMALL_HEIGHT ? 0 : 0xF0) << row;
            EXPECT_EQ(shade[row], row >= SMALL_HEIGHT ? 0 : ((row & 1) ? 0xAA : 0x55)) << row;
        }
    }
}

TEST(PcFont, DamagedFontsAreRefusedAndNothingIsWritten)
{
    const bytes psf1 = small_psf1();
    const bytes psf2 = small_psf2();
    // Takes the font by value, so the intact original remains for the next case. It overwrites in
    // place and does not grow the data; the patch has to fit inside.
    auto changed = [](bytes b, size_t at, std::vector<uint8_t> values) {
        for (size_t i = 0; i < values.size(); i++)
            b[at + i] = values[i];
        return b;
    };
    auto cut = [](const bytes &b, size_t size) { return bytes(b.begin(), b.begin() + size); };
    // The damage is placed so that one particular check should catch it. Mode 0x03 claims 512
    // glyphs, so 7168 glyph bytes are expected where 3584 and a short table follow. The huge
    // counts and sizes would overflow 32 bits when multiplied, and must be refused as a damaged
    // header. In the last case 0xC3 opens a two-byte character, but 0x28 cannot continue one. A
    // PSF2 header cut at 20 bytes still has its magic number, yet is reported as no PSF font.
    const struct {
        const char *what;
        bytes data;
        const char *error;
    } cases[] = {
        {"empty", {}, "it is not a PSF console font"},
        {"text", bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "it is not a PSF console font"},
        {"psf1 header only", cut(psf1, 4), "it is cut short"},
        {"psf1 glyphs cut", cut(psf1, 4 + 100 * SMALL_HEIGHT), "it is cut short"},
        {"psf1 table cut", cut(psf1, psf1.size() - 3), "its Unicode table is cut short"},
        {"psf1 without table", changed(psf1, 2, {0x00}), "it has no Unicode table"},
        {"psf1 height 0", changed(psf1, 3, {0}), "its glyphs are not 1 to 16 rows high"},
        {"psf1 height 32", changed(psf1, 3, {32}), "its glyphs are not 1 to 16 rows high"},
        {"psf1 512 glyphs", changed(psf1, 2, {0x03}), "it is cut short"},
        {"psf2 header cut", cut(psf2, 20), "it is not a PSF console font"},
        {"psf2 header size", changed(psf2, 8, {0xFF, 0xFF, 0xFF, 0x7F}), "its header is damaged"},
        {"psf2 width", changed(psf2, 28, {9}), "its glyphs are not 8 pixels wide"},
        {"psf2 without table", changed(psf2, 12, {0}), "it has no Unicode table"},
        {"psf2 glyph count", changed(psf2, 16, {0xFF, 0xFF, 0xFF, 0xFF}), "its header is damaged"},
        {"psf2 glyph bytes", changed(psf2, 20, {0xFF, 0xFF, 0xFF, 0x0F}), "its header is damaged"},
        {"psf2 glyphs cut", cut(psf2, 32 + 255 * SMALL_HEIGHT), "it is cut short"},
        {"psf2 table cut", cut(psf2, psf2.size() - 1), "its Unicode table is cut short"},
        {"psf2 bad utf-8", changed(psf2, 32 + 256 * SMALL_HEIGHT, {0xC3, 0x28}), "its Unicode table is damaged"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> glyphs(PCFONT_BYTES, 0xEE);
        const char *error = nullptr;
        EXPECT_EQ(pcfont_parse(c.data.data(), c.data.size(), glyphs.data(), &error), -1) << c.what;
        EXPECT_STREQ(error, c.error) << c.what;
        // The output must keep its fill even when the fault lies in the table, behind complete
        // glyph data. The parser therefore has to check the whole font before it stores a glyph.
        EXPECT_EQ(std::vector<uint8_t>(PCFONT_BYTES, 0xEE), glyphs) << c.what;
    }
}

TEST(PcFont, ConsoleFontsGiveTheCodePageGlyphs)
{
    // Both files are needed, since the test goes through both modes; without either one it is
    // skipped, not failed.
    for (const char *file : {PCFONT_FILE_16, PCFONT_FILE_8})
        if (!testutil::file_exists(file))
            GTEST_SKIP() << file << " is not installed (package console-setup-linux)";
    const struct {
        int lines, height;
    } modes[] = {{25, 16}, {43, 8}};
    for (const auto &m : modes) {
        ASSERT_EQ(textscreen_textmode(m.lines), 0);
        ASSERT_EQ(textscreen_glyph_height(), m.height);
        // Fetched after the mode set, because that is what puts the font of this glyph height into
        // the slots.
        const uint8_t *block = textscreen_glyph(0xDB);
        const uint8_t *lower = textscreen_glyph(0xDC);
        const uint8_t *bar = textscreen_glyph(0xB3);
        for (int row = 0; row < m.height; row++) {
            EXPECT_EQ(block[row], 0xFF) << "full block, row " << row;
            // The lower half starts at row 8 of 16 or row 4 of 8.
            EXPECT_EQ(lower[row], row < m.height / 2 ? 0x00 : 0xFF) << "lower half block, row " << row;
            // The line has to be the same in all rows, top to bottom, or lines drawn across
            // several cells would show gaps.
            EXPECT_EQ(bar[row], bar[0]) << "vertical line, row " << row;
            EXPECT_EQ(textscreen_glyph(' ')[row], 0) << "space, row " << row;
        }
        EXPECT_NE(bar[0], 0);
        // Counts the rows of the letter with any pixel set. More than half must be lit, that is at
        // least 9 of 16 or 5 of 8, which holds without tying the test to one exact drawing.
        int lit = 0;
        for (int row = 0; row < m.height; row++)
            lit += textscreen_glyph('A')[row] != 0;
        EXPECT_GT(lit, m.height / 2) << "the letter A";
        EXPECT_NE(std::memcmp(textscreen_glyph(0xC9), textscreen_glyph(0xBB), m.height), 0)
            << "the two top corners differ";
    }
}

TEST(PcFont, MissingOrDamagedFileIsLoggedAndPlaceholdersStandIn)
{
    testutil::TempDir dir;
    // Opened before any mode set, as the font messages checked at the end are logged while the
    // fonts are loaded.
    ASSERT_EQ(testutil::open_log_file(dir.file("mero.log")), 0);
    const std::string damaged = dir.file("damaged.psf");
    // 200 bytes are the 4-byte header and 14 whole glyphs of 14 rows. The file is recognised as a
    // font and fails only for its length.
    bytes font = small_psf1();
    font.resize(200);
    testutil::write_bytes(damaged, font);
    const std::string missing = dir.file("missing.psf.gz");
    // A sound font stored uncompressed. Its 14 rows are the only reason for it to be turned down
    // later.
    const std::string packed_name = dir.file("small.psf");
    testutil::write_bytes(packed_name, small_psf1());

    // Naming a file succeeds even though it does not exist; the failure shows up only at the mode
    // set. Only the glyph height is checked here, and 14 has no text mode.
    ASSERT_EQ(textscreen_set_font_file(16, missing.c_str()), 0);
    ASSERT_EQ(textscreen_set_font_file(8, damaged.c_str()), 0);
    EXPECT_EQ(textscreen_set_font_file(14, missing.c_str()), -1);
    ASSERT_EQ(textscreen_textmode(25), 0);
    // Placeholders also use 16-byte slots at either height, hence the code * 16 offsets.
    std::vector<uint8_t> placeholder(PCFONT_BYTES);
    pcfont_placeholder(placeholder.data(), 16);
    for (int code = 0; code < 256; code++)
        ASSERT_EQ(std::memcmp(textscreen_glyph(code), placeholder.data() + code * 16, 16), 0) << code;
    EXPECT_NE(textscreen_glyph('A')[1], 0) << "a placeholder glyph shows something";
    EXPECT_EQ(textscreen_glyph(' ')[1], 0);

    ASSERT_EQ(textscreen_textmode(43), 0);
    pcfont_placeholder(placeholder.data(), 8);
    // All 16 bytes are compared, so the rows below the 8-row glyph must match as well.
    EXPECT_EQ(std::memcmp(textscreen_glyph('A'), placeholder.data() + 'A' * 16, 16), 0);

    /* A 14-row font in the place of the 8-row one does not fit. */
    ASSERT_EQ(textscreen_set_font_file(8, packed_name.c_str()), 0);
    // The new file name takes effect at this mode set. The font parses, but its height does not
    // suit the mode, so the 8-row placeholder stays.
    ASSERT_EQ(textscreen_textmode(43), 0);
    EXPECT_EQ(std::memcmp(textscreen_glyph('A'), placeholder.data() + 'A' * 16, 16), 0);

    /* The file is read once, not at every mode set. */
    ASSERT_EQ(textscreen_textmode(25), 0);

    const std::string log = testutil::read_file(dir.file("mero.log"));
    const std::string missing_line = "Cannot read the PC font " + missing + ": No such file or directory.\n";
    EXPECT_NE(log.find(missing_line), std::string::npos) << log;
    // The first and the last match are the same place, so the line was logged once although the
    // 25-line mode was set twice.
    EXPECT_EQ(log.find(missing_line), log.rfind(missing_line)) << log;
    EXPECT_NE(log.find("Cannot read the PC font " + damaged + ": it is cut short.\n"), std::string::npos) << log;
    // The wording is "use", not "read": the file was read without error and was rejected for its
    // height afterwards.
    EXPECT_NE(log.find("Cannot use the PC font " + packed_name + ": its glyphs are 14 rows high, not 8.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Using placeholder glyphs for the 16-row text font.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Using placeholder glyphs for the 8-row text font.\n"), std::string::npos) << log;
}

TEST(PcFont, PackedFontIsUnpackedThroughTheFileLayer)
{
    if (!testutil::have_program("gzip"))
        GTEST_SKIP() << "gzip is not installed";
    testutil::TempDir dir;
    const std::string name = dir.file("small.psf");
    testutil::write_bytes(name, small_psf2());
    // gzip replaces small.psf with small.psf.gz, so the read below cannot fall back on the plain
    // file.
    ASSERT_EQ(testutil::run({"gzip", "-n", name}).status, 0);
    std::vector<uint8_t> glyphs(PCFONT_BYTES);
    // Returns the glyph height, as pcfont_parse does. The slot check then shows that the unpacked
    // content arrived intact.
    ASSERT_EQ(pcfont_read((name + ".gz").c_str(), glyphs.data()), SMALL_HEIGHT);
    EXPECT_EQ(glyph_in_slot(glyphs.data(), 201), 2);
}

/* ---------------------------------------------------------------------- */
/* Drawing the grid into pixels. */

namespace {

/* Glyph 0x41: rows alternate 0xF0 and 0x0F; the rest of the font blank. */
void load_test_font(int height)
{
    // Call this after the mode set, which loads a font of its own. All 256 slots are replaced, so
    // the space is known to be blank too.
    std::vector<uint8_t> glyphs(256 * 16, 0);
    for (int row = 0; row < height; row++)
        glyphs[0x41 * 16 + row] = (row & 1) ? 0x0F : 0xF0;
    textscreen_load_font(glyphs.data(), 16, 256, 0);
}

/* The colours of one cell's pixels, row by row: 'f' foreground, 'b'
 * background, '?' anything else. */
std::string cell_pixels(const std::vector<uint32_t> &pixels, int column, int row, int height, uint32_t fg,
                        uint32_t bg)
{
    std::string out;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < 8; x++) {
            uint32_t p = pixels[static_cast<size_t>(row * height + y) * 640 + column * 8 + x];
            out += p == fg ? 'f' : (p == bg ? 'b' : '?');
        }
        out += '\n';
    }
    return out;
}

// The picture expected from cell_pixels. The cursor rows are counted from the bottom and cover the
// glyph; passing the full height gives a solid block. The even and odd row patterns must stay in
// step with load_test_font.
std::string glyph_pattern(int height, int cursor_rows, bool glyph)
{
    std::string out;
    for (int y = 0; y < height; y++) {
        if (y >= height - cursor_rows)
            out += "ffffffff";
        else if (!glyph)
            out += "bbbbbbbb";
        else
            out += (y & 1) ? "bbbbffff" : "ffffbbbb";
        out += '\n';
    }
    return out;
}

} // namespace

TEST(TextScreenRender, ColoursBlinkAndCursor)
{
    // Colour 6 is the exception in the dark half: its green is 0x55 and not 0xAA, which makes it
    // brown. The bright colours add 0x55 to the components.
    EXPECT_EQ(textscreen_vga_rgb(0), 0x000000u);
    EXPECT_EQ(textscreen_vga_rgb(1), 0x0000AAu);
    EXPECT_EQ(textscreen_vga_rgb(6), 0xAA5500u);
    EXPECT_EQ(textscreen_vga_rgb(7), 0xAAAAAAu);
    EXPECT_EQ(textscreen_vga_rgb(8), 0x555555u);
    EXPECT_EQ(textscreen_vga_rgb(14), 0xFFFF55u);
    EXPECT_EQ(textscreen_vga_rgb(15), 0xFFFFFFu);

    const struct {
        int lines, height;
    } modes[] = {{25, 16}, {43, 8}};
    for (const auto &m : modes) {
        ASSERT_EQ(textscreen_textmode(m.lines), 0);
        load_test_font(m.height);
        EXPECT_EQ(textscreen_pixel_width(), 640);
        EXPECT_EQ(textscreen_pixel_height(), m.lines * m.height);
        // The fill is no palette colour, so a pixel that was never drawn shows as '?' in the
        // comparison.
        std::vector<uint32_t> pixels(static_cast<size_t>(640) * m.lines * m.height, 0x123456);

        // The low four bits of an attribute are the foreground, bits 4 to 6 the background and bit
        // 7 blinking. 0x4E gives 14 on 4; 0x9F gives blinking 15 on 1; 0xF9 gives blinking 9 on 7.
        // The last one sits in the bottom right corner, so the end of the pixel buffer is covered
        // too.
        textscreen_put_cell(3, 2, 0x41, 0x4E);       /* yellow on red */
        textscreen_put_cell(4, 2, 0x41, 0x80 | 0x1F); /* blinking white on blue */
        textscreen_put_cell(79, m.lines - 1, 0x41, 0xF9); /* blink, background 7 (bit 7 is not colour) */
        textscreen_gotoxy(6, 3);                     /* cell (5, 2) */
        const uint32_t yellow = 0xFFFF55, red = 0xAA0000, white = 0xFFFFFF, blue = 0x0000AA;
        const uint32_t grey = 0xAAAAAA, black = 0, light_blue = 0x5555FF;

        // The last argument is the blink phase. With 1, blinking glyphs and the cursor are
        // visible.
        textscreen_render(pixels.data(), 640, 1);
        EXPECT_EQ(cell_pixels(pixels, 3, 2, m.height, yellow, red), glyph_pattern(m.height, 0, true));
        EXPECT_EQ(cell_pixels(pixels, 4, 2, m.height, white, blue), glyph_pattern(m.height, 0, true));
        EXPECT_EQ(cell_pixels(pixels, 79, m.lines - 1, m.height, light_blue, grey),
                  glyph_pattern(m.height, 0, true));
        EXPECT_EQ(cell_pixels(pixels, 5, 2, m.height, grey, black), glyph_pattern(m.height, 2, false))
            << "the normal cursor: the cell's last two rows";
        EXPECT_EQ(cell_pixels(pixels, 0, 0, m.height, grey, black), glyph_pattern(m.height, 0, false));

        // In the off phase the steady cell must not change, while the blinking cell loses its
        // glyph and the cursor disappears.
        textscreen_render(pixels.data(), 640, 0);
        EXPECT_EQ(cell_pixels(pixels, 3, 2, m.height, yellow, red), glyph_pattern(m.height, 0, true));
        EXPECT_EQ(cell_pixels(pixels, 4, 2, m.height, white, blue), glyph_pattern(m.height, 0, false))
            << "a blinking cell shows only its background in the off phase";
        EXPECT_EQ(cell_pixels(pixels, 5, 2, m.height, grey, black), glyph_pattern(m.height, 0, false))
            << "the cursor blinks";

        // The solid cursor fills the whole cell in the foreground colour. The hidden one below
        // draws nothing even in the on phase. The mode set at the top of the loop brings back the
        // normal shape for the second pass.
        textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
        textscreen_render(pixels.data(), 640, 1);
        EXPECT_EQ(cell_pixels(pixels, 5, 2, m.height, grey, black), glyph_pattern(m.height, m.height, false));
        textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);
        textscreen_render(pixels.data(), 640, 1);
        EXPECT_EQ(cell_pixels(pixels, 5, 2, m.height, grey, black), glyph_pattern(m.height, 0, false));
    }
}

TEST(TextScreenRender, ChangesAreCounted)
{
    textscreen_textmode(25);
    // Only a difference is tested, not by how much the counter moves, so callers may compare two
    // values but should not read a number of changes out of them.
    unsigned int before = textscreen_change_count();
    textscreen_put_cell(1, 1, 'x', 0x07);
    EXPECT_NE(textscreen_change_count(), before);
    before = textscreen_change_count();
    textscreen_put_cell(100, 1, 'x', 0x07); /* clipped: nothing changed */
    EXPECT_EQ(textscreen_change_count(), before);
    textscreen_gotoxy(5, 5);
    EXPECT_NE(textscreen_change_count(), before);
}

// The answer that the pending check gives to kbhit, set by the test below.
static int pending_answer;
static int pending_check(void) { return pending_answer; }
static std::vector<int> scan_source_bytes;
// Works like scripted_source: bytes from the front, and -1 once there are none left.
static int scan_source(void)
{
    if (scan_source_bytes.empty())
        return -1;
    int b = scan_source_bytes.front();
    scan_source_bytes.erase(scan_source_bytes.begin());
    return b;
}

TEST(TextScreen, PendingCheckAndScanSource)
{
    // With an empty key queue, kbhit answers with what this check returns. Taking the check away
    // with a null pointer makes it report no key again, although pending_answer is still 1.
    textscreen_set_key_pending(pending_check);
    EXPECT_EQ(textscreen_kbhit(), 0);
    pending_answer = 1;
    EXPECT_EQ(textscreen_kbhit(), 1);
    textscreen_set_key_pending(nullptr);
    EXPECT_EQ(textscreen_kbhit(), 0);

    textscreen_set_scan_source(scan_source);
    scan_source_bytes = {0x1E, 0x9E};
    // Pushed after the source was filled, yet read first: the source is asked only once the queue
    // is empty.
    textscreen_push_scan_byte(0xE0);
    EXPECT_EQ(textscreen_read_scan_byte(), 0xE0) << "queued bytes come first";
    EXPECT_EQ(textscreen_read_scan_byte(), 0x1E);
    EXPECT_EQ(textscreen_read_scan_byte(), 0x9E);
    EXPECT_EQ(textscreen_read_scan_byte(), -1);

    /* Discarding drops what waits at the source, not the queue. */
    textscreen_discard_source_scan_bytes(); /* without a discard function: nothing */
    // A lambda without captures converts to a plain function pointer; it can reach the bytes
    // because they are a file-level variable.
    textscreen_set_scan_discard([] { scan_source_bytes.clear(); });
    scan_source_bytes = {0x1E, 0x9E};
    textscreen_push_scan_byte(0x10);
    textscreen_discard_source_scan_bytes();
    // The queued 0x10 survives the discard, and the -1 that follows shows that both bytes of the
    // source are gone.
    EXPECT_EQ(textscreen_read_scan_byte(), 0x10);
    EXPECT_EQ(textscreen_read_scan_byte(), -1);
}
