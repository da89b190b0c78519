/*
 * Checks conversions between PETSCII, ASCII and screen codes, first byte by byte from tables of
 * expected pairs, then on whole strings. The ASCII and PETSCII string conversion overwrites its
 * buffer and returns the same pointer, so those tests use writable arrays. The screen code
 * conversion leaves its input alone and hands back a buffer that the caller frees. The tests are
 * independent of each other; the one for a bad rule sends the log to a temporary file to read the
 * messages.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/charset.h"
#include "support/testutil.h"

TEST(Charset, PetsciiToAscii)
{
    struct {
        unsigned char petscii;
        // Decides what becomes of control bytes. With 0, 0x0a and 0x0d turn into a newline and
        // others such as 0x01 into '.'; with 1, the bytes 0x01 to 0x1f gain 0x40, so 0x0d gives
        // 'M'. Zero is '.' in both modes.
        int mode;
        unsigned char ascii;
    } cases[] = {
        { 0x40, 0, 0x40 }, { 0x60, 0, 0x60 }, { 0x60, 1, 0x60 },
        { 0x0a, 0, 0x0a }, { 0x0d, 0, 0x0a }, { 0x0a, 1, 'J' }, { 0x0d, 1, 'M' },
        { 0xa0, 0, ' ' }, { 0xe0, 0, ' ' }, { 0xa0, 1, ' ' },
        { 0x41, 0, 'a' }, { 0x5a, 0, 'z' }, { 0x5b, 0, '{' },
        /* Returned although not printable. */
        { 0x5f, 0, 0x7f },
        { 0x61, 0, 'A' }, { 0x7a, 0, 'Z' }, { 0x7f, 0, 0x5f },
        { 0xc0, 0, 0x40 }, { 0xc1, 0, 'A' }, { 0xda, 0, 'Z' }, { 0xdf, 0, 0x5f },
        { 0x01, 1, 'A' }, { 0x1f, 1, 0x5f }, { 0x01, 0, '.' }, { 0x1f, 0, '.' },
        { 0x00, 0, '.' }, { 0x00, 1, '.' },
        { 0x20, 0, ' ' }, { 0x30, 0, '0' }, { 0x3f, 1, '?' },
        { 0x80, 0, '.' }, { 0x9f, 1, '.' }, { 0xbf, 0, '.' }, { 0xe1, 0, '.' }, { 0xff, 0, '.' },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.ascii, charset_petscii_to_ascii(c.petscii, c.mode))
            << std::hex << "byte 0x" << int(c.petscii) << " mode " << c.mode;
}

TEST(Charset, AsciiToPetscii)
{
    // Letters change range: lower case loses 0x20 ('a' 0x61 to 0x41) and upper case gains 0x80
    // ('A' 0x41 to 0xc1). A byte outside ASCII, such as 0xc1, passes unchanged.
    struct {
        unsigned char ascii, petscii;
    } cases[] = {
        { 'a', 0x41 }, { 'z', 0x5a }, { 'A', 0xc1 }, { 'Z', 0xda },
        { '[', 0x7b }, { '_', 0x7f }, { '`', 0x40 }, { '{', 0x5b }, { '~', 0x5e },
        { '@', 0x40 }, { '0', '0' }, { ' ', ' ' }, { 0x7f, 0x7f }, { 0x0a, 0x0a },
        { 0xc1, 0xc1 }, { 0x00, 0x00 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.petscii, charset_ascii_to_petscii(c.ascii)) << std::hex << "byte 0x" << int(c.ascii);
}

TEST(Charset, RoundTripThroughPetscii)
{
    std::string text;
    for (int c = 0x20; c <= 0x7e; c++)
        text += static_cast<char>(c);
    std::string converted = text;
    // The returned pointer must be the buffer itself: the conversion works in place and keeps the
    // length.
    EXPECT_EQ(converted.data(), charset_convert_string(converted.data(), CHARSET_TO_PETSCII));
    EXPECT_NE(text, converted);
    charset_convert_string(converted.data(), CHARSET_TO_ASCII);

    std::string expected = text;
    // 0x60 and '@' both become PETSCII 0x40, so the way back cannot tell them apart. The index is
    // the character's distance from the first one, 0x20.
    expected[0x60 - 0x20] = 0x40; /* the grave accent comes back as '@' */
    EXPECT_EQ(expected, converted);
}

TEST(Charset, ConvertStringRules)
{
    char petscii[] = "\x48\x49\x0d\xc1\x01\xa0";
    charset_convert_string(petscii, CHARSET_TO_ASCII);
    EXPECT_STREQ("hi\nA. ", petscii);

    // The same bytes under the other rule: 0x0d becomes 'M' instead of a newline, and 0x01 becomes
    // 'A' instead of '.'.
    char controls[] = "\x48\x49\x0d\xc1\x01\xa0";
    charset_convert_string(controls, CHARSET_TO_ASCII_WITH_CTRLS);
    EXPECT_STREQ("hiMAA ", controls);

    char ascii[] = "Load \"x\",8";
    charset_convert_string(ascii, CHARSET_TO_PETSCII);
    EXPECT_STREQ("\xcc\x4f\x41\x44 \"\x58\",8", ascii);
}

TEST(Charset, UnknownRuleChangesNothingAndLogs)
{
    testutil::TempDir dir;
    std::string log_name = dir.file("mero.log");
    ASSERT_EQ(0, testutil::open_log_file(log_name));

    char text[] = "Hello";
    // A rule outside the known values still returns the buffer, with its text untouched.
    EXPECT_EQ(text, charset_convert_string(text, 3));
    EXPECT_STREQ("Hello", text);
    charset_convert_string(text, -1);
    EXPECT_STREQ("Hello", text);
    // Compares the whole log, so each of the two calls must write one line and nothing else may be
    // logged.
    EXPECT_EQ("Unkown conversion rule.\nUnkown conversion rule.\n", testutil::read_file(log_name));
}

TEST(Charset, PetsciiToScreencode)
{
    // The pairs sit at the edges of the ranges: 0x40 to 0x5f lose 0x40, 0x60 to 0x7f lose 0x20,
    // 0xa0 to 0xbf lose 0x40 and 0xc0 to 0xfe lose 0x80. 0xff breaks the pattern with 0x5e, not
    // 0x7f.
    struct {
        unsigned char petscii, screen;
    } cases[] = {
        { 0x00, 0x00 }, { 0x20, 0x20 }, { 0x3f, 0x3f },
        { 0x40, 0x00 }, { 0x41, 0x01 }, { 0x5f, 0x1f },
        { 0x60, 0x40 }, { 0x7f, 0x5f },
        { 0x80, 0x80 }, { 0x9f, 0x9f },
        { 0xa0, 0x60 }, { 0xbf, 0x7f },
        { 0xc0, 0x40 }, { 0xc1, 0x41 }, { 0xfe, 0x7e },
        { 0xff, 0x5e },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.screen, charset_petscii_to_screencode(c.petscii)) << std::hex << "byte 0x" << int(c.petscii);
}

TEST(Charset, StringToScreencode)
{
    const char text[] = "\x41\x42\x20\xff\xc1";
    unsigned char *codes = nullptr;
    // Starts at a wrong length so that a call which forgets to store it is caught.
    unsigned length = 99;
    charset_string_to_screencode(text, &codes, &length);
    ASSERT_EQ(5u, length);
    ASSERT_NE(nullptr, codes);
    const unsigned char expected[] = { 0x01, 0x02, 0x20, 0x5e, 0x41 };
    for (unsigned i = 0; i < length; i++)
        EXPECT_EQ(expected[i], codes[i]) << i;
    EXPECT_STREQ("\x41\x42\x20\xff\xc1", text);
    free(codes);

    codes = nullptr;
    charset_string_to_screencode("", &codes, &length);
    EXPECT_EQ(0u, length);
    // No claim is made about the pointer for an empty string; free accepts null as well as a
    // buffer.
    free(codes);
}
