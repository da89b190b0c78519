/*
 * Checks a set of C-style helpers for formatting, strings, paths, growing buffers, files and
 * allocation by comparing their results with fixed expectations. Most string checks are tables: a
 * loop runs the helper on a row and prints the row's input when it fails. Helpers that return heap
 * text leave the freeing to the caller, so such results go through to_string_and_free, which
 * copies and releases in one step. File tests write their input under a TempDir first and then
 * read it back through the helper. Calls that are meant to end the process run as gtest death
 * tests, so the remaining tests still run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "support/testutil.h"

/* Allocation failures must be reported as null pointers under the address
 * sanitizer too, so that the exhaustion path can be exercised. */
extern "C" const char *__asan_default_options()
{
    // The sanitizer runtime finds this hook by its exact, unmangled name, which is why it has C
    // linkage. Without the option, an oversized malloc aborts inside the runtime and never returns
    // null to the caller.
    return "allocator_may_return_null=1";
}

using testutil::TempDir;

namespace {

/* misc_vformat without the printf format check, so that conversions the
 * compiler does not know (or warns about) can be fed to it. */
std::string fmt(const char *format, ...)
{
    // The result is held in a local because va_end has to run after the formatter has consumed the
    // arguments and before this function returns.
    va_list args;
    va_start(args, format);
    std::string result = misc_vformat_string(format, args);
    va_end(args);
    return result;
}

// One row of the formatter table. The macros below run the formatter while the table is being
// built, so a row already carries its finished strings and the test loop only compares them. SAME
// expands its arguments twice, once for each formatter, so they must have no side effects.
struct format_case {
    const char *format;
    std::string expected;
    std::string got;
    std::string libc; /* empty when the C library's meaning differs */
};

/* Rows whose result also agrees with the C library's snprintf. */
#define SAME(expected, text, ...) \
    format_case{ text, expected, fmt(text, __VA_ARGS__), testutil::format(text, __VA_ARGS__) }
/* Rows where this formatter deliberately differs from (or extends) snprintf. */
#define OWN(expected, text, ...) format_case{ text, expected, fmt(text, __VA_ARGS__), "" }

// Takes ownership of text and frees it, so a pointer must not be passed here twice or used
// afterwards. A null pointer becomes the text "(null)", since building a std::string from null is
// undefined; the comparison then fails with a readable message. free accepts null, so that path
// needs no branch.
std::string to_string_and_free(char *text)
{
    std::string s = text != nullptr ? text : "(null)";
    free(text);
    return s;
}

} // namespace

// SAME rows are checked twice, against the written expectation and against the C library, while
// OWN rows pin down behaviour that snprintf does not share. When the formatter changes on purpose,
// a row may have to move from one macro to the other.
TEST(MiscFormat, ConversionsFlagsWidthsAndPrecisions)
{
    // Some rows worked out: %hd keeps the low 16 bits, so 70000 - 65536 gives 4464, and 0x12345
    // becomes 0x2345, which is 9029 for %hu. In "%8.3d" the precision first turns -7 into "-007"
    // and the width then adds four blanks. The prefix counts towards the width, so "%#08x" yields
    // "0x" plus six digits. A negative '*' width means left-justified. In "%y%d" the unknown %y
    // takes nothing, so the 3 is still there for %d and the result is "%y3".
    const format_case cases[] = {
        SAME("42", "%d", 42),
        SAME("-2147483648", "%d", INT_MIN),
        SAME("-3", "%i", -3),
        SAME("  -42", "%5d", -42),
        SAME("-42  |", "%-5d|", -42),
        SAME("-0042", "%05d", -42),
        OWN("42   |", "%-05d|", 42),
        SAME("+5", "%+d", 5),
        SAME(" 5", "% d", 5),
        OWN("+5", "%+ d", 5),
        SAME("-5", "% d", -5),
        SAME("007", "%.3d", 7),
        SAME("    -007", "%8.3d", -7),
        SAME("007     |", "%-8.3d|", 7),
        SAME("   42", "%*d", 5, 42),
        SAME("42   |", "%*d|", -5, 42),
        SAME("00042", "%.*d", 5, 42),
        SAME("5", "%.*d", -1, 5),
        SAME("4000000000", "%u", 4000000000u),
        SAME("10", "%o", 8),
        SAME("010", "%#o", 8),
        SAME("ff", "%x", 255),
        SAME("FF", "%X", 255),
        SAME("0xff", "%#x", 255),
        SAME("0XFF", "%#X", 255),
        SAME("0x0000ff", "%#08x", 255),
        SAME("  0xff", "%#6x", 255),
        SAME("deadbeef", "%x", 0xdeadbeefu),
        SAME("0", "%d", 0),
        SAME("0", "%x", 0u),
        SAME("4464", "%hd", 70000),
        SAME("-1", "%hd", 0xffff),
        SAME("9029", "%hu", 0x12345),
        SAME("2345", "%hx", 0x12345),
        SAME("-9223372036854775808", "%ld", LONG_MIN),
        SAME("18446744073709551615", "%lu", ULONG_MAX),
        SAME("123456789ab", "%lx", 0x123456789abUL),
        SAME("x", "%c", 'x'),
        SAME("  x", "%3c", 'x'),
        SAME("x  |", "%-3c|", 'x'),
        SAME("   ab", "%5s", "ab"),
        SAME("ab   |", "%-5s|", "ab"),
        SAME("abc", "%.3s", "abcdef"),
        SAME("   ab", "%5.2s", "abcdef"),
        SAME("ab", "%.*s", 2, "abcdef"),
        SAME("one and two", "%s and %s", "one", "two"),
        SAME("100%", "%d%%", 100),
        SAME("a%b", "%sa%%b", ""),
        SAME("", "%s", ""),

        OWN("<NULL>", "%s", static_cast<const char *>(nullptr)),
        OWN("  <NULL>", "%8s", static_cast<const char *>(nullptr)),
        OWN("-5", "%Ld", -5L),
        OWN("7fffffff", "%lx", 0x7fffffffL),
        /* Unknown conversions are shown, consuming no argument. */
        OWN("%q", "%q", 0),
        OWN("%y3", "%y%d", 3),
        OWN("abc%", "abc%", 0),
        /* '+' and ' ' belong to signed conversions only. */
        OWN("5", "%+u", 5u),
        OWN("ff", "% x", 255u),
        /* A value of 0 always shows its digit. */
        OWN("0", "%.0d", 0),
        /* The '#' prefix stands in front of every octal or hexadecimal number. */
        OWN("0x0", "%#x", 0u),
        /* '0' pads numbers with zeros also when a precision is given. */
        OWN("00000007", "%08.3d", 7),
        /* A negative precision counts as 0. */
        OWN("", "%.*s", -1, "abc"),
        /* Zero padding does not apply to strings. */
        OWN("   ab", "%05s", "ab"),
    };
    // Both comparisons name the format string, because the failure would otherwise point at this
    // loop and not at the row.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, c.got) << "format \"" << c.format << "\"";
        // An empty libc string means there is nothing to compare. That also covers the SAME row
        // that prints an empty string, which is then checked against its expectation only.
        if (!c.libc.empty()) {
            EXPECT_EQ(c.libc, c.got) << "format \"" << c.format << "\" against snprintf";
        }
    }
}

// Pointers print as bare lowercase hexadecimal without "0x". Eight digits is a minimum and not a
// limit: 0x1234 is filled up to "00001234", while 0x123456789a keeps its ten digits.
TEST(MiscFormat, PointerHasAtLeastEightDigitsWithoutWidth)
{
    // The addresses are made-up numbers that are only printed and never dereferenced.
    EXPECT_EQ("00001234", fmt("%p", reinterpret_cast<void *>(0x1234)));
    EXPECT_EQ("00000000", fmt("%p", static_cast<void *>(nullptr)));
    EXPECT_EQ("deadbeef", fmt("%p", reinterpret_cast<void *>(0xdeadbeefUL)));
    /* Pointers above 32 bits keep all their digits. */
    EXPECT_EQ("123456789a", fmt("%p", reinterpret_cast<void *>(0x123456789aUL)));
    /* With a width, no leading zeros are forced. */
    EXPECT_EQ("      1234", fmt("%10p", reinterpret_cast<void *>(0x1234)));
    // Left-justified, the four digits are followed by six blanks, which the trailing '|' makes
    // visible.
    EXPECT_EQ("1234      |", fmt("%-10p|", reinterpret_cast<void *>(0x1234)));
}

// Neither padding nor text may be cut off when the result outgrows the space the formatter started
// with.
TEST(MiscFormat, LongResultsGrowTheBuffer)
{
    // The width of 8000 exceeds the 5000 characters of text, so 3000 blanks come first; with the
    // brackets the result has 8002 characters.
    std::string long_text(5000, 'y');
    std::string expected = "[" + std::string(3000, ' ') + long_text + "]";
    EXPECT_EQ(expected, fmt("[%8000s]", long_text.c_str()));
    // Here the growth is driven by several short pieces: 26 letters, one digit from %d and nine
    // more digits make 36 characters. misc_format hands back a heap block, hence the freeing
    // wrapper.
    EXPECT_EQ("abcdefghijklmnopqrstuvwxyz0123456789",
              to_string_and_free(misc_format("%s%d%s", "abcdefghijklmnopqrstuvwxyz", 0, "123456789")));
}

// The argument list has no count, so the closing nullptr is what ends it. An empty text does not:
// "c" after "" is still joined.
TEST(MiscStrings, JoinStrings)
{
    EXPECT_EQ("abc", to_string_and_free(misc_join_strings("a", "b", "", "c", nullptr)));
    EXPECT_EQ("only", to_string_and_free(misc_join_strings("only", nullptr)));

// Thirteen groups of ten make the 130 arguments. The last two are dropped without an error, so a
// caller with more than 128 texts gets a shortened result.
#define X10 "x", "x", "x", "x", "x", "x", "x", "x", "x", "x"
    /* 130 texts: only the first 128 are joined. */
    char *joined = misc_join_strings(X10, X10, X10, X10, X10, X10, X10, X10, X10, X10, X10, X10, X10,
                                     nullptr);
#undef X10
    // Counting the characters is enough here, since one 'x' stands for one joined text.
    EXPECT_EQ(std::string(128, 'x'), to_string_and_free(joined));
}

// The steps build on each other: slot carries its block from one call to the next, so their order
// matters. The return value is 0 when the slot has been set and -1 when the text was already the
// same.
TEST(MiscStrings, ReplaceString)
{
    // The slot has to start as null or as a heap block, because the helper looks at the old
    // content. Null over null returns 0 and not -1, although the slot does not change.
    char *slot = nullptr;
    EXPECT_EQ(0, misc_replace_string(&slot, nullptr));
    EXPECT_EQ(nullptr, slot);

    // A first text is stored in an empty slot; ASSERT stops the test here if that fails, before
    // the string comparison would read through null.
    EXPECT_EQ(0, misc_replace_string(&slot, "first"));
    ASSERT_NE(nullptr, slot);
    EXPECT_STREQ("first", slot);

    /* The same text: nothing changes, -1 tells the caller so. */
    char *before = slot;
    // The pointer is compared as well as the text, so replacing the block by an equal copy would
    // fail. Callers may therefore keep pointers into the slot after a -1.
    EXPECT_EQ(-1, misc_replace_string(&slot, "first"));
    EXPECT_EQ(before, slot);
    EXPECT_STREQ("first", slot);

    // This text is much longer than "first", so the block in the slot cannot simply be overwritten
    // in place.
    EXPECT_EQ(0, misc_replace_string(&slot, "a considerably longer second text"));
    EXPECT_STREQ("a considerably longer second text", slot);

    /* A text taken from the slot's own block. */
    EXPECT_EQ(0, misc_replace_string(&slot, slot + 2));
    // The source began at slot + 2, just behind "a ", inside the block being replaced. The helper
    // has to finish copying before it releases that block, or it would read freed memory.
    EXPECT_STREQ("considerably longer second text", slot);

    // An empty text is a value of its own and leaves a non-null slot, unlike the null pointer in
    // the next step.
    EXPECT_EQ(0, misc_replace_string(&slot, ""));
    EXPECT_STREQ("", slot);

    // Null empties the slot again, which also leaves the test nothing to free.
    EXPECT_EQ(0, misc_replace_string(&slot, nullptr));
    EXPECT_EQ(nullptr, slot);
}

// Matches are taken from left to right without overlapping, and inserted text is not searched
// again.
TEST(MiscStrings, Substitute)
{
    // In "aaa" the first two letters match and the third is left over, giving "ba". "aaaa" becomes
    // "aa" and not "a", because the two inserted letters are not matched once more; for the same
    // reason "ab" replaced by "abab" comes to an end. "%s" is plain text here and not a
    // conversion.
    struct {
        const char *text, *pattern, *replacement, *expected;
    } cases[] = {
        { "hello world", "o", "0", "hell0 w0rld" },
        { "aaa", "aa", "b", "ba" },
        { "aaaa", "aa", "a", "aa" },
        { "xyz", "q", "long", "xyz" },
        { "%s/%s", "%s", "name", "name/name" },
        { "abab", "ab", "", "" },
        { "", "a", "b", "" },
        { "ab", "ab", "abab", "abab" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, to_string_and_free(misc_substitute(c.text, c.pattern, c.replacement)))
            << c.text << " / " << c.pattern;
    /* An empty pattern matches nothing and must not loop. */
    EXPECT_EQ("abc", to_string_and_free(misc_substitute("abc", "", "x")));
}

// Blanks go from both ends while those between words stay, and a text of blanks alone becomes
// empty.
TEST(MiscStrings, TrimAndEmpty)
{
    // Trimming changes the text in place, so the input has to be a writable array and not a string
    // literal.
    char text[] = "   two words   ";
    misc_trim(text);
    EXPECT_STREQ("two words", text);
    char blanks[] = "    ";
    misc_trim(blanks);
    EXPECT_STREQ("", blanks);

    // The result is -1 for "empty" and 0 for "not empty", with null counted as empty. A single
    // blank is not empty, so callers that want to ignore blanks must trim first.
    EXPECT_EQ(-1, misc_is_empty_string(nullptr));
    EXPECT_EQ(-1, misc_is_empty_string(""));
    EXPECT_EQ(0, misc_is_empty_string(" "));
}

// On success the call returns 0, stores the number and points end at the first character it did
// not use. Without a single digit it returns -1.
TEST(MiscStrings, ParseLong)
{
    // A sign has to be the very first character: blanks may follow it, as in "- 5", but "  -12"
    // fails because the sign comes after blanks. Parsing stops at the first unusable character, so
    // "fg" in base 16 gives 15 with one character used. "19" in base 2 gives 1 * 2 + 9 = 11, and
    // "Zz" in base 36 gives 35 * 36 + 35 = 1295.
    struct {
        const char *text;
        int base;
        int result;
        long value;
        int consumed;
    } cases[] = {
        { "123", 10, 0, 123, 3 },
        { "-42x", 10, 0, -42, 3 },
        { "+7", 10, 0, 7, 2 },
        { "- 5", 10, 0, -5, 3 },
        { "  12 ", 10, 0, 12, 4 },
        { "  -12", 10, -1, 0, 0 },
        { "ff", 16, 0, 255, 2 },
        { "FF", 16, 0, 255, 2 },
        { "aB", 16, 0, 0xab, 2 },
        { "fg", 16, 0, 15, 1 },
        { "g", 16, -1, 0, 0 },
        { "a", 10, -1, 0, 0 },
        { "x1", 10, -1, 0, 0 },
        { "", 10, -1, 0, 0 },
        { "-", 10, -1, 0, 0 },
        { "+x", 16, -1, 0, 0 },
        /* Decimal digits count even beyond the base. */
        { "19", 2, 0, 11, 2 },
        { "Zz", 36, 0, 35 * 36 + 35, 2 },
        { "-0", 10, 0, 0, 2 },
    };
    for (const auto &c : cases) {
        // Starting from a value that no row expects exposes a call that reports success without
        // storing a number.
        long value = 12345;
        char *end = nullptr;
        EXPECT_EQ(c.result, misc_parse_long(c.text, &end, c.base, &value)) << c.text;
        // The value and consumed columns of failing rows are placeholders and are not compared.
        if (c.result == 0) {
            EXPECT_EQ(c.value, value) << c.text;
            // This compares addresses, so end has to point into the caller's own text.
            EXPECT_EQ(c.text + c.consumed, end) << c.text;
        }
    }
    // Callers that do not need the end position may pass null for it. For the overlong number only
    // the return value is checked, so the stored value is not something to rely on.
    long value = 0;
    EXPECT_EQ(0, misc_parse_long("99", nullptr, 10, &value));
    EXPECT_EQ(99, value);
    /* An overlong number must not be undefined behaviour. */
    EXPECT_EQ(0, misc_parse_long("99999999999999999999999999", nullptr, 10, &value));
}

// The path is cut at its last '/', which belongs to neither part. A null directory means there was
// no slash, while an empty one means that the slash was the first character.
TEST(MiscPaths, SplitPath)
{
    struct {
        const char *path;
        const char *directory; /* null: none expected */
        const char *file;
    } cases[] = {
        { "a/b/c.d64", "a/b", "c.d64" },
        { "file", nullptr, "file" },
        { "/file", "", "file" },
        { "dir/", "dir", "" },
        /* Only '/' separates on this host; a backslash is part of a name. */
        { "a\\b", nullptr, "a\\b" },
    };
    for (const auto &c : cases) {
        // The pointers start as a non-null dummy, so a null result proves that the helper wrote
        // it. The dummy must not reach free, which relies on the helper setting both pointers.
        char *directory = reinterpret_cast<char *>(1);
        char *file = reinterpret_cast<char *>(1);
        misc_split_path(c.path, &directory, &file);
        // The null case needs its own branch, because to_string_and_free would turn it into the
        // text "(null)".
        if (c.directory == nullptr)
            EXPECT_EQ(nullptr, directory) << c.path;
        else
            EXPECT_EQ(c.directory, to_string_and_free(directory)) << c.path;
        EXPECT_EQ(c.file, to_string_and_free(file)) << c.path;
    }

    // A null path is accepted and sets both results to null, so the dummy values are put back
    // first to make that visible.
    char *directory = reinterpret_cast<char *>(1);
    char *file = reinterpret_cast<char *>(1);
    misc_split_path(nullptr, &directory, &file);
    EXPECT_EQ(nullptr, directory);
    EXPECT_EQ(nullptr, file);

    /* Either out-pointer may be missing. */
    misc_split_path("x/y", nullptr, &file);
    // Skipping one result does not affect the other, and the one that is returned still has to be
    // freed by the caller.
    EXPECT_EQ("y", to_string_and_free(file));
    misc_split_path("x/y", &directory, nullptr);
    EXPECT_EQ("x", to_string_and_free(directory));
}

// Both helpers follow the same rule, one returning a new text and the other replacing the
// caller's. The extension counts as present when the name ends in its letters, in either case, and
// is longer than the extension plus one.
TEST(MiscPaths, WithAndAppendExtension)
{
    // With "d64" the name needs at least five characters to be recognized: "yxd64" stays as it is,
    // while "xd64" with four becomes "xd64.d64". An empty extension adds nothing, not even a dot.
    struct {
        const char *name, *extension, *expected;
    } cases[] = {
        { "game", "d64", "game.d64" },
        { "game.d64", "d64", "game.d64" },
        { "GAME.D64", "d64", "GAME.D64" },
        /* The letters alone are enough, without a dot in front. */
        { "gamed64", "d64", "gamed64" },
        /* Not longer than the extension plus one character. */
        { "d64", "d64", "d64.d64" },
        { ".d64", "d64", ".d64.d64" },
        { "xd64", "d64", "xd64.d64" },
        { "yxd64", "d64", "yxd64" },
        { "game", "", "game" },
        { "", "prg", ".prg" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, to_string_and_free(misc_with_extension(c.name, c.extension)))
            << c.name << " + " << c.extension;
        // misc_append_extension may put another block into name, so it has to be given a heap copy
        // and not the literal from the table.
        char *name = stralloc(c.name);
        misc_append_extension(&name, c.extension);
        EXPECT_EQ(c.expected, to_string_and_free(name)) << c.name << " + " << c.extension;
    }
}

// used counts the bytes stored and capacity the bytes allocated; the helper updates both, and the
// caller passes them back unchanged with the next call.
TEST(MiscBuffers, BufferAppendGrowsInPagesOf4096)
{
    char *buffer = nullptr;
    int used = 0, capacity = 0;
    std::string data(10, 'a');
    // A null buffer with both counters at 0 is the valid start. The returned pointer has to
    // replace the old one, because growing can move the block.
    buffer = misc_buffer_append(buffer, &used, &capacity, data.data(), 10);
    EXPECT_EQ(10, used);
    EXPECT_EQ(4096, capacity);

    /* Exactly filling the capacity does not grow it. */
    std::string fill(4086, 'b');
    // 10 + 4086 is exactly 4096, so no spare byte is reserved for a terminator.
    buffer = misc_buffer_append(buffer, &used, &capacity, fill.data(), 4086);
    EXPECT_EQ(4096, used);
    EXPECT_EQ(4096, capacity);

    std::string more(5000, 'c');
    // 4096 + 5000 makes 9096 bytes, which is rounded up to three pages of 4096, or 12288. One call
    // can thus add more than one page.
    buffer = misc_buffer_append(buffer, &used, &capacity, more.data(), 5000);
    EXPECT_EQ(9096, used);
    EXPECT_EQ(8192 + 4096, capacity);

    // The buffer has no terminating zero, so the length must be given when it is turned into a
    // string.
    EXPECT_EQ(data + fill + more, std::string(buffer, used));
    free(buffer);
}

// The results are addresses within the caller's text. The lines start at offsets 0, 4, 8 and 9,
// the one at 8 being empty.
TEST(MiscBuffers, PrevAndNextLine)
{
    const char text[] = "one\ntwo\n\nfour\n";
    const char *s = text;
    EXPECT_EQ(s + 8, misc_prev_line(s, s + 9));  /* "four" -> the empty line */
    EXPECT_EQ(s + 4, misc_prev_line(s, s + 8));  /* empty line -> "two" */
    EXPECT_EQ(s, misc_prev_line(s, s + 4));      /* "two" -> "one" */
    // From within the first line, or from its very start, the search ends at the beginning of the
    // text and does not run past it.
    EXPECT_EQ(s, misc_prev_line(s, s + 2));
    EXPECT_EQ(s, misc_prev_line(s, s));

    // A newline as the first character makes an empty first line, so going back from offset 1 must
    // give offset 0.
    const char leading[] = "\nabc\nx";
    EXPECT_EQ(leading + 1, misc_prev_line(leading, leading + 5));
    EXPECT_EQ(leading, misc_prev_line(leading, leading + 1));

    EXPECT_EQ(s + 4, misc_next_line(s));
    EXPECT_EQ(s + 9, misc_next_line(s + 8));
    // The last line has no newline behind it, so there is no next line and the position passed in
    // comes back. A loop over lines has to test for that to end.
    const char last[] = "ab\ncd";
    EXPECT_EQ(last + 3, misc_next_line(last + 3));
}

// The helper strips blanks and line ends from both sides and returns the length that is left. An
// empty line gives 0 and the end of the file -1, so a reading loop must test for -1 and not for 0.
TEST(MiscFiles, ReadLine)
{
    TempDir dir;
    std::string name = dir.file("lines.txt");
    // The input mixes CR LF, a line of blanks, doubled carriage returns, a line too long for the
    // small buffer and a last line without a newline.
    testutil::write_file(name, "  hello world  \r\n    \n\r\r\nabcdefghij\nlast");
    FILE *stream = fopen(name.c_str(), "r");
    ASSERT_NE(nullptr, stream);

    char buffer[64];
    EXPECT_EQ(11, misc_read_line(buffer, sizeof buffer, stream));
    EXPECT_STREQ("hello world", buffer);
    EXPECT_EQ(0, misc_read_line(buffer, sizeof buffer, stream));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(0, misc_read_line(buffer, sizeof buffer, stream));
    EXPECT_STREQ("", buffer);

    /* A longer line arrives in pieces of at most size - 1 characters. */
    char small[5];
    EXPECT_EQ(4, misc_read_line(small, sizeof small, stream));
    EXPECT_STREQ("abcd", small);
    EXPECT_EQ(4, misc_read_line(small, sizeof small, stream));
    EXPECT_STREQ("efgh", small);
    // The rest of the long line, "ij" with its newline, fits into the buffer; the newline is read
    // here too, so the next call starts with "last".
    EXPECT_EQ(2, misc_read_line(small, sizeof small, stream));
    EXPECT_STREQ("ij", small);

    EXPECT_EQ(4, misc_read_line(buffer, sizeof buffer, stream));
    EXPECT_STREQ("last", buffer);
    EXPECT_EQ(-1, misc_read_line(buffer, sizeof buffer, stream));
    fclose(stream);
}

// Fixture for load_file. A test writes an image file, loads it into an area that is larger than
// the size it announces, and then checks both the content and the bytes behind it.
class LoadFile : public ::testing::Test {
protected:
    // The term i * 7 alone would repeat after 256 bytes, so i >> 8 shifts each following block by
    // one: byte 0 is seed and byte 256 is seed + 1. Data loaded from a wrong block offset
    // therefore does not compare equal.
    static std::vector<unsigned char> pattern(size_t length, unsigned char seed)
    {
        std::vector<unsigned char> bytes(length);
        for (size_t i = 0; i < length; i++)
            bytes[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
        return bytes;
    }

    std::string make(const char *name, const std::vector<unsigned char> &bytes)
    {
        std::string path = dir.file(name);
        testutil::write_bytes(path, bytes);
        return path;
    }

    /* Destination with guard bytes behind the area handed to load_file. */
    std::vector<unsigned char> area(size_t size) { return std::vector<unsigned char>(size + 64, 0xee); }

    // size is the length given to load_file and not that of the vector; the bytes from there to
    // the end must still hold the filler value.
    static bool guard_intact(const std::vector<unsigned char> &memory, size_t size)
    {
        for (size_t i = size; i < memory.size(); i++)
            if (memory[i] != 0xee)
                return false;
        return true;
    }

    // gtest constructs a new fixture object for each test, so this directory object is not shared
    // between tests.
    TempDir dir;
};

// Without flags the file has to match the requested size exactly; both a longer and a shorter file
// are refused.
TEST_F(LoadFile, ExactSize)
{
    auto image = pattern(8192, 1);
    std::string path = make("exact.bin", image);
    auto memory = area(8192);
    EXPECT_EQ(0, load_file(path.c_str(), memory.data(), 8192, 0));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    EXPECT_TRUE(guard_intact(memory, 8192));

    /* Size mismatch without repeating fails. */
    EXPECT_EQ(-1, load_file(path.c_str(), memory.data(), 4096, 0));
    EXPECT_EQ(-1, load_file(path.c_str(), memory.data(), 16384, 0));
}

// Repeating lays whole copies of the image one behind the other as long as another complete one
// fits.
TEST_F(LoadFile, RepeatFillsWithWholeCopies)
{
    auto image = pattern(4096, 3);
    std::string path = make("half.bin", image);
    auto memory = area(8192);
    EXPECT_EQ(0, load_file(path.c_str(), memory.data(), 8192, LOAD_FILE_REPEAT));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin() + 4096));
    EXPECT_TRUE(guard_intact(memory, 8192));

    /* The same without repeating fails. */
    EXPECT_EQ(-1, load_file(path.c_str(), memory.data(), 8192, 0));

    /* A remainder smaller than the image stays untouched. */
    auto odd = pattern(3000, 9);
    // Two copies of 3000 bytes end at 6000; the 2192 bytes left cannot hold a third, and the call
    // still succeeds. The loop runs on through the 64 guard bytes, so it covers the gap and the
    // guard together.
    std::string odd_path = make("odd.bin", odd);
    auto memory2 = area(8192);
    EXPECT_EQ(0, load_file(odd_path.c_str(), memory2.data(), 8192, LOAD_FILE_REPEAT));
    EXPECT_TRUE(std::equal(odd.begin(), odd.end(), memory2.begin()));
    EXPECT_TRUE(std::equal(odd.begin(), odd.end(), memory2.begin() + 3000));
    for (size_t i = 6000; i < 8192 + 64; i++)
        ASSERT_EQ(0xee, memory2[i]) << i;

    /* An image larger than the area fails even when repeating. */
    EXPECT_EQ(-1, load_file(path.c_str(), memory.data(), 2048, LOAD_FILE_REPEAT));

    /* An empty image cannot fill the area. */
    std::string empty = make("empty.bin", {});
    // Copies of zero bytes would never advance through the area, so this case has to be refused
    // before any repeating starts.
    EXPECT_EQ(-1, load_file(empty.c_str(), memory.data(), 8192, LOAD_FILE_REPEAT));
}

// The flag does not skip unconditionally: two bytes are dropped only when length & 2 is set. For
// 4098 the remainder after dividing by 4 is 2, so 4096 bytes are left and fit exactly.
TEST_F(LoadFile, SkipAddressFollowsBitOneOfTheLength)
{
    auto image = pattern(4098, 5);
    std::string path = make("addr.bin", image);
    auto memory = area(4096);
    EXPECT_EQ(0, load_file(path.c_str(), memory.data(), 4096, LOAD_FILE_SKIP_ADDRESS));
    EXPECT_TRUE(std::equal(image.begin() + 2, image.end(), memory.begin()));
    EXPECT_TRUE(guard_intact(memory, 4096));

    /* Length 4099 leaves 3 after dividing by 4: also skipped, 4097 remain. */
    std::string odd = make("addr3.bin", pattern(4099, 5));
    EXPECT_EQ(-1, load_file(odd.c_str(), memory.data(), 4096, LOAD_FILE_SKIP_ADDRESS));
    // One byte too many is left after the skip, and it must not land behind the area even though
    // the call fails.
    EXPECT_TRUE(guard_intact(memory, 4096));

    /* Bit 1 clear: nothing is skipped. */
    auto plain = pattern(4096, 11);
    std::string plain_path = make("plain.bin", plain);
    EXPECT_EQ(0, load_file(plain_path.c_str(), memory.data(), 4096, LOAD_FILE_SKIP_ADDRESS));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), memory.begin()));

    /* Skip and repeat together. */
    auto half = pattern(2050, 13);
    // 2050 has bit 1 set, so 2048 bytes remain and two copies fill the 4096. The skip comes before
    // the repeat, so the two leading bytes do not show up in the second copy.
    std::string half_path = make("half_addr.bin", half);
    EXPECT_EQ(0, load_file(half_path.c_str(), memory.data(), 4096,
                           LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT));
    EXPECT_TRUE(std::equal(half.begin() + 2, half.end(), memory.begin()));
    EXPECT_TRUE(std::equal(half.begin() + 2, half.end(), memory.begin() + 2048));
    EXPECT_TRUE(guard_intact(memory, 4096));
}

// Null, an empty name and an absent file are ordinary failures that return -1. Only the return
// value is checked, not the content of memory.
TEST_F(LoadFile, MissingNamesAndFiles)
{
    unsigned char memory[16];
    EXPECT_EQ(-1, load_file(nullptr, memory, 16, 0));
    EXPECT_EQ(-1, load_file("", memory, 16, 0));
    EXPECT_EQ(-1, load_file(dir.file("absent.bin").c_str(), memory, 16, 0));
}

TEST(MiscFiles, SaveLengthExistsDelete)
{
    TempDir dir;
    std::string name = dir.file("saved.bin");
    // The zero in the middle shows that the length argument decides how much is written, and not a
    // terminator.
    const unsigned char data[] = { 1, 2, 3, 0, 5 };
    EXPECT_EQ(0, save_file(name.c_str(), data, sizeof data));
    EXPECT_EQ(std::vector<unsigned char>(data, data + sizeof data), testutil::read_bytes(name));

    EXPECT_EQ(-1, save_file(nullptr, data, sizeof data));
    EXPECT_EQ(-1, save_file("", data, sizeof data));
    // The directories above the file are not created on the way, so saving below a missing one
    // fails.
    EXPECT_EQ(-1, save_file(dir.file("no/such/dir").c_str(), data, sizeof data));

    FILE *stream = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, stream);
    // Measuring the length must put the stream back where it was: from position 2 the answer is
    // still 5, and ftell still reports 2 afterwards.
    ASSERT_EQ(0, fseek(stream, 2, SEEK_SET));
    EXPECT_EQ(5, misc_file_length(stream));
    EXPECT_EQ(2, ftell(stream));
    fclose(stream);

    EXPECT_EQ(1, misc_file_exists(name.c_str()));
    EXPECT_EQ(0, misc_file_exists(dir.file("absent").c_str()));
    EXPECT_EQ(0, misc_delete_file(name.c_str()));
    EXPECT_EQ(0, misc_file_exists(name.c_str()));
    // Deleting a file that is already gone reports an error; only a nonzero value is promised
    // here.
    EXPECT_NE(0, misc_delete_file(name.c_str()));
}

// Words are stored with their lowest byte first, whatever the byte order of the host.
TEST(MiscFiles, Dwords)
{
    uint8_t bytes[4];
    misc_put_le32(bytes, 0x12345678);
    EXPECT_EQ(0x78, bytes[0]);
    EXPECT_EQ(0x56, bytes[1]);
    EXPECT_EQ(0x34, bytes[2]);
    EXPECT_EQ(0x12, bytes[3]);

    TempDir dir;
    std::string name = dir.file("words.bin");
    const uint32_t words[] = { 0x12345678, 0xffffffff, 0 };
    FILE *out = fopen(name.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    // The size is given in bytes and not in words, here 12 for three words.
    EXPECT_EQ(0, misc_write_dwords(out, words, sizeof words));
    fclose(out);
    EXPECT_EQ((std::vector<unsigned char>{ 0x78, 0x56, 0x34, 0x12, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0 }),
              testutil::read_bytes(name));

    // The array starts with ones so that the stored 0 can be told apart from an entry that was
    // never filled.
    uint32_t back[3] = { 1, 1, 1 };
    FILE *in = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(0, misc_read_dwords(in, back, sizeof back));
    EXPECT_EQ(0x12345678u, back[0]);
    EXPECT_EQ(0xffffffffu, back[1]);
    EXPECT_EQ(0u, back[2]);
    /* Nothing left to read. */
    EXPECT_EQ(-1, misc_read_dwords(in, back, 4));
    fclose(in);

    // Writing to a stream opened for reading fails, and that has to reach the caller as -1.
    FILE *read_only = fopen(name.c_str(), "rb");
    ASSERT_NE(nullptr, read_only);
    EXPECT_EQ(-1, misc_write_dwords(read_only, words, sizeof words));
    fclose(read_only);
}

// Six levels of one slash and 60 characters add 366 characters to the base path, while a single
// name stays well below the usual limit of 255.
TEST(MiscFiles, CurrentDirGrowsItsBuffer)
{
    TempDir dir;
    /* A path far longer than the first 128-byte buffer. */
    std::string deep = dir.path();
    // mkdir makes one level only, so the path is created while it is being extended.
    for (int i = 0; i < 6; i++) {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700)) << deep;
    }
    testutil::ChangeDir change(deep);
    char *cwd = misc_current_dir();
    ASSERT_NE(nullptr, cwd);
    // The expectation comes from getcwd and not from deep, since the two can differ when the base
    // path runs through a symbolic link.
    char expected[4096];
    ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
    EXPECT_STREQ(expected, cwd);
    free(cwd);
    /* The second call starts with the size that sufficed. */
    cwd = misc_current_dir();
    EXPECT_STREQ(expected, cwd);
    free(cwd);
}

/* Keeps the block a failing xrealloc leaves behind reachable at exit. */
void *volatile surviving_block;

// EXPECT_EXIT runs its block in a child process and matches what that child writes to stderr,
// which is why the blocks first direct the log there. The helpers have to log the message and exit
// with 255 and not return null.
TEST(MiscAllocation, ExhaustionIsLoggedAndExits)
{
    // With a 64-bit size_t this is 9223372036854775807, the number the messages below contain.
    const size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(
        {
            log_set_stream(stderr);
            xmalloc(huge);
        },
        ::testing::ExitedWithCode(255),
        "xmalloc - virtual memory exhausted: cannot allocate 9223372036854775807 bytes\\.\n$");
    // The product of the two factors is 2 to the power of 64, which wraps to 0 in a 64-bit size_t.
    // The request must still fail, and the message shows the factors because their product cannot
    // be represented.
    EXPECT_EXIT(
        {
            log_set_stream(stderr);
            xcalloc(1UL << 32, 1UL << 32);
        },
        ::testing::ExitedWithCode(255),
        "xcalloc - virtual memory exhausted: cannot allocate 4294967296x4294967296 bytes\\.\n$");
    EXPECT_EXIT(
        {
            log_set_stream(stderr);
            surviving_block = xmalloc(16);
            xrealloc(surviving_block, huge);
        },
        ::testing::ExitedWithCode(255),
        "xrealloc - virtual memory exhausted: cannot allocate 9223372036854775807 bytes\\.\n$");
    EXPECT_EXIT(
        {
            log_set_stream(stderr);
            stralloc(nullptr);
        },
        ::testing::ExitedWithCode(255), "stralloc\\(\\) called with NULL pointer\\.\n$");
}

// The C library's realloc may free the block and return null for size 0. The wrapper must not
// mistake that for exhaustion, and callers get a pointer they still have to free.
TEST(MiscAllocation, ReallocToZeroKeepsABlock)
{
    void *block = xmalloc(32);
    block = xrealloc(block, 0);
    EXPECT_NE(nullptr, block);
    free(block);
    char *copy = stralloc("text");
    EXPECT_STREQ("text", copy);
    free(copy);
    // The 4 times 4 bytes have to arrive cleared, so the loop looks at 16 single bytes.
    void *zeroed = xcalloc(4, 4);
    ASSERT_NE(nullptr, zeroed);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(0, static_cast<unsigned char *>(zeroed)[i]);
    free(zeroed);
}
