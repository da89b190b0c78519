/* The resource registry: declaration, lookup, setting and reading, change
 * callbacks, and the configuration file. */

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "dos/msdos.h"
#include "support/testutil.h"

namespace {

/* Values that make the test setters refuse: one with -1, one with a
 * positive result that must come back unchanged. */
constexpr int REFUSE_NEGATIVE = 666;
constexpr int REFUSE_POSITIVE = 777;
constexpr int POSITIVE_RESULT = 5;

// The param of an integer row is its index in this array, so a row that points at ints[n] must
// carry param n; otherwise set_int would write one variable while the registry reads another.
int ints[8];
// Non-null entries are heap copies made by set_str. A test that sets an entry to null by hand
// frees it first, and SetUp releases whatever the previous test left behind.
char *strs[4];
std::vector<std::string> events; /* setter calls and callbacks, in order */

// The call is recorded before the value is judged, so a refused value shows up in events although
// ints stays as it was: value 666 with param 0 pushes "i0=666" and returns -1.
int set_int(registry_value value, intptr_t param)
{
    int v = registry_as_int(value);
    events.push_back("i" + std::to_string(param) + "=" + std::to_string(v));
    if (v == REFUSE_NEGATIVE)
        return -1;
    if (v == REFUSE_POSITIVE)
        return POSITIVE_RESULT;
    ints[param] = v;
    return 0;
}

// The text "refuse" is turned away before the old string is freed, so the variable keeps its
// previous text. A null value is accepted and stored as a null pointer, not as an empty string.
int set_str(registry_value value, intptr_t param)
{
    const char *text = registry_as_str(value);
    events.push_back("s" + std::to_string(param) + "=" + (text ? text : "(null)"));
    if (text != nullptr && strcmp(text, "refuse") == 0)
        return -1;
    free(strs[param]);
    strs[param] = text ? strdup(text) : nullptr;
    return 0;
}

/* Stores nothing; for records of a kind the registry does not know. */
int set_other(registry_value, intptr_t)
{
    events.push_back("other");
    return 0;
}

// A null name is recorded as "(none)". That lets a test tell a callback run for one named resource
// from the closing run that registry_apply_defaults and registry_load make without a name.
void callback(const char *name, intptr_t param)
{
    events.push_back("cb" + std::to_string(param) + ":" + (name ? name : "(none)"));
}

// The row with a null name ends the table. These factory values are spelled out again in
// base_section, so a changed, added or reordered row needs the same change there.
const resource base_table[] = {
    { "Alpha", RES_INTEGER, registry_int(1), &ints[0], set_int, 0 },
    { "Beta", RES_INTEGER, registry_int(-2), &ints[1], set_int, 1 },
    { "Text", RES_STRING, registry_str("hello"), &strs[0], set_str, 0 },
    { nullptr, 0, 0, nullptr, nullptr, 0 },
};

// This is what registry_save writes while the variables hold their factory values: the header from
// the registry_init name, the rows in registration order with strings in quotes, and one blank
// line that closes the section.
const char base_section[] = "[C64]\nAlpha=1\nBeta=-2\nText=\"hello\"\n\n";

// Gives each test an empty registry for the machine name "C64" and a log that goes to memory,
// where take_log can compare it to the byte.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables are globals and outlive a test, so values from the previous one are wiped
        // before anything is registered.
        for (int &v : ints)
            v = 0;
        for (char *&s : strs) {
            free(s);
            s = nullptr;
        }
        events.clear();
        log_buffer_ = nullptr;
        log_size_ = 0;
        // open_memstream updates the buffer pointer and the size when the stream is flushed or
        // closed, so neither may be read before that.
        log_stream_ = open_memstream(&log_buffer_, &log_size_);
        ASSERT_NE(log_stream_, nullptr);
        log_set_stream(log_stream_);
        // Starting over drops the records and callbacks of earlier tests. The name given here
        // becomes the section header "[C64]" that loading looks for and saving writes.
        ASSERT_EQ(registry_init("C64"), 0);
    }

    void TearDown() override
    {
        // The log is pointed elsewhere before its stream is closed, so no later message can reach
        // a closed stream. The buffer is freed last because fclose still writes to it.
        log_set_stream(stderr);
        fclose(log_stream_);
        free(log_buffer_);
    }

    // A failed ASSERT leaves just this helper, not the test that called it.
    void add_base() { ASSERT_EQ(registry_add_table(base_table), 0); }

    /* Everything logged so far; the next call returns only newer lines. */
    std::string take_log()
    {
        // Without the flush, log_buffer_ and log_size_ could be out of date. The stream keeps the
        // whole log, so the part already handed out is cut off by offset: after 40 bytes were
        // returned, the next call starts at byte 40.
        fflush(log_stream_);
        std::string text(log_buffer_, log_size_);
        std::string fresh = text.substr(log_seen_);
        log_seen_ = text.size();
        return fresh;
    }

    FILE *log_stream_ = nullptr;
    char *log_buffer_ = nullptr;
    size_t log_size_ = 0;
    size_t log_seen_ = 0;
};

/* ---- declaration and lookup ------------------------------------------ */

TEST_F(RegistryTest, FindsNamesInAnyLetterCaseAcrossGrowth)
{
    /* 300 records: the array grows twice and many buckets hold chains. */
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++)
        names.push_back("Res" + std::to_string(i) + "Name");
    // The rows hold c_str() pointers into names, so names must be complete before the first row is
    // built. A later push_back could move the strings and leave the rows pointing at released
    // memory.
    std::vector<resource> table;
    for (const auto &n : names)
        table.push_back({ n.c_str(), RES_INTEGER, registry_int(0), &ints[2], set_int, 2 });
    table.push_back({ nullptr, 0, 0, nullptr, nullptr, 0 });
    ASSERT_EQ(registry_add_table(table.data()), 0);

    for (const auto &n : names) {
        std::string lower = n, upper = n;
        for (char &c : lower)
            c = static_cast<char>(tolower(c));
        for (char &c : upper)
            c = static_cast<char>(toupper(c));
        // All three spellings must lead to the same record, and its name must come back as it was
        // declared, not as it was asked for.
        for (const std::string &query : { n, lower, upper }) {
            const resource *r = registry_find(query.c_str());
            ASSERT_NE(r, nullptr) << query;
            EXPECT_EQ(std::string(r->name), n);
        }
    }
    // Near misses: the first number past the end, a name cut by one letter and a name with one
    // letter too many. A lookup that compared just the common length would wrongly accept the last
    // two.
    EXPECT_EQ(registry_find("Res300Name"), nullptr);
    EXPECT_EQ(registry_find("Res1Nam"), nullptr);
    EXPECT_EQ(registry_find("Res1Names"), nullptr);
}

TEST_F(RegistryTest, KeepsItsOwnCopyOfEachRow)
{
    resource table[] = {
        { "Copied", RES_INTEGER, registry_int(4), &ints[0], set_int, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    ASSERT_EQ(registry_add_table(table), 0);
    // The caller's row is changed after registration. A registry that kept a pointer to it would
    // now apply 99 with param 3 and leave ints[0] at 0, where the test expects 4.
    table[0].factory_value = registry_int(99);
    table[0].param = 3;

    const resource *r = registry_find("copied");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, &table[0]);
    EXPECT_EQ(registry_as_int(r->factory_value), 4);
    registry_apply_defaults();
    EXPECT_EQ(ints[0], 4);
}

TEST_F(RegistryTest, OnlyAsciiLettersFoldCase)
{
    // Bytes above 127 must match exactly. \xa9 and \x89 differ by 0x20, just as an ASCII small
    // letter and its capital do, yet the lookup with \x89 has to fail.
    const resource table[] = {
        { "Caf\xc3\xa9", RES_INTEGER, registry_int(0), &ints[0], set_int, 0 },
        { "A[B@", RES_INTEGER, registry_int(0), &ints[1], set_int, 1 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    ASSERT_EQ(registry_add_table(table), 0);
    EXPECT_NE(registry_find("CAF\xc3\xa9"), nullptr);
    EXPECT_EQ(registry_find("CAF\xc3\x89"), nullptr);
    EXPECT_NE(registry_find("a[b@"), nullptr);
    /* '[' and '@' sit next to the capitals but are no letters. */
    EXPECT_EQ(registry_find("a{b@"), nullptr);
    // '@' is 0x40 and '`' is 0x60, so folding by setting bit 0x20 without a check for letters
    // would make them equal. The same holds for '[' (0x5b) and '{' (0x7b) in the query above.
    EXPECT_EQ(registry_find("a[b`"), nullptr);
}

TEST_F(RegistryTest, LaterDuplicateHidesEarlierButBothStayRegistered)
{
    const resource first[] = {
        { "Dup", RES_INTEGER, registry_int(10), &ints[0], set_int, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    const resource second[] = {
        { "DUP", RES_INTEGER, registry_int(20), &ints[1], set_int, 1 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    // The names differ in case alone, so they collide in lookup. A lookup or a set reaches the
    // record added last, while walks over the whole registry still visit both.
    ASSERT_EQ(registry_add_table(first), 0);
    ASSERT_EQ(registry_add_table(second), 0);

    EXPECT_EQ(std::string(registry_find("dup")->name), "DUP");
    ASSERT_EQ(registry_set("Dup", registry_int(5)), 0);
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(ints[1], 5);

    // Applying defaults goes through the records by position, not by name, so the hidden one gets
    // its factory value too. Those values, 10 and 20, are what the save below writes, each under
    // the spelling of its own row.
    events.clear();
    registry_apply_defaults();
    EXPECT_EQ(events, (std::vector<std::string>{ "i0=10", "i1=20" }));

    testutil::TempDir dir;
    std::string file = dir.file("merorc");
    ASSERT_EQ(registry_save(file.c_str()), 0);
    EXPECT_EQ(testutil::read_file(file), "[C64]\nDup=10\nDUP=20\n\n");
}

TEST_F(RegistryTest, InconsistentDeclarationStopsTheTable)
{
    struct Case {
        const char *what;
        resource bad;
    } cases[] = {
        { "string without factory value",
          { "Bad", RES_STRING, registry_str(nullptr), &strs[0], set_str, 0 } },
        { "no variable", { "Bad", RES_INTEGER, registry_int(0), nullptr, set_int, 0 } },
        { "no setter", { "Bad", RES_INTEGER, registry_int(0), &ints[0], nullptr, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting over for each case matters: a "Before" left by the previous case would satisfy
        // the check below even if this table had registered nothing.
        ASSERT_EQ(registry_init("C64"), 0);
        const resource table[] = {
            { "Before", RES_INTEGER, registry_int(0), &ints[0], set_int, 0 },
            c.bad,
            { "After", RES_INTEGER, registry_int(0), &ints[1], set_int, 1 },
            { nullptr, 0, 0, nullptr, nullptr, 0 },
        };
        // This message goes to stderr and not to the log stream, so it has to be captured
        // separately, and the capture must be in place before the call.
        testutil::CaptureStderr err;
        EXPECT_EQ(registry_add_table(table), -1);
        EXPECT_EQ(err.take(), "Inconsistent resource declaration 'Bad'.\n");
        // There is no rollback: rows ahead of the bad one stay registered although the call
        // returns -1, and rows behind it are not reached.
        EXPECT_NE(registry_find("Before"), nullptr);
        EXPECT_EQ(registry_find("Bad"), nullptr);
        EXPECT_EQ(registry_find("After"), nullptr);
    }

    /* An integer whose factory value is 0 is fine. */
    ASSERT_EQ(registry_init("C64"), 0);
    const resource zero[] = {
        { "Zero", RES_INTEGER, registry_int(0), &ints[0], set_int, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    EXPECT_EQ(registry_add_table(zero), 0);
}

/* ---- setting and reading --------------------------------------------- */

TEST_F(RegistryTest, SetAndGet)
{
    add_base();
    EXPECT_EQ(registry_set("alpha", registry_int(42)), 0);
    EXPECT_EQ(ints[0], 42);
    registry_value v = 0;
    EXPECT_EQ(registry_get("ALPHA", &v), 0);
    EXPECT_EQ(registry_as_int(v), 42);

    EXPECT_EQ(registry_set("Text", registry_str("world")), 0);
    EXPECT_EQ(registry_get("text", &v), 0);
    EXPECT_EQ(registry_as_str(v), strs[0]); /* the variable's pointer, no copy */
    EXPECT_STREQ(registry_as_str(v), "world");

    EXPECT_EQ(registry_get_kind("beta"), RES_INTEGER);
    EXPECT_EQ(registry_get_kind("TEXT"), RES_STRING);
    // Asking for the kind of an unknown name is a silent question. It gives -1 without a warning,
    // unlike registry_get, and the empty log below confirms it.
    EXPECT_EQ(registry_get_kind("Gamma"), -1);
    EXPECT_EQ(take_log(), "");
}

TEST_F(RegistryTest, RefusedValuesReturnTheSetterResult)
{
    add_base();
    // Written directly, past the setter, so that an unchanged 3 at the end shows that none of the
    // refused calls stored anything.
    ints[0] = 3;
    EXPECT_EQ(registry_set("Alpha", registry_int(REFUSE_NEGATIVE)), -1);
    EXPECT_EQ(registry_set("Alpha", registry_int(REFUSE_POSITIVE)), POSITIVE_RESULT);
    // The text is converted to 777 first and then takes the same way through set_int, so the
    // setter's 5 comes back here as well.
    EXPECT_EQ(registry_set_from_text("Alpha", "777"), POSITIVE_RESULT);
    EXPECT_EQ(ints[0], 3);
}

TEST_F(RegistryTest, UnknownNamesAreWarnedAbout)
{
    add_base();
    // The start values 123 and 9 are ones no failing call would produce, which shows that output
    // arguments stay untouched on error.
    registry_value v = 123;
    int toggled = 9;
    EXPECT_EQ(registry_set("Gamma", registry_int(1)), -1);
    EXPECT_EQ(registry_set_from_text("Gamma", "1"), -1);
    EXPECT_EQ(registry_toggle("Gamma", &toggled), -1);
    EXPECT_EQ(registry_get("Gamma", &v), -1);
    FILE *sink = tmpfile();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(registry_write_line(sink, "Gamma"), -1);
    fclose(sink);
    // One message per call, in call order. The comparison is exact, including the last message,
    // which quotes the name differently and has no full stop.
    EXPECT_EQ(take_log(), "Trying to assign value to unknown resource `Gamma'.\n"
                          "Trying to assign value to unknown resource `Gamma'.\n"
                          "Trying to toggle boolean value of unknown resource `Gamma'.\n"
                          "Trying to read value from unknown resource `Gamma'.\n"
                          "Trying to save unknown resource 'Gamma'\n");
    EXPECT_EQ(v, 123);
    EXPECT_EQ(toggled, 9);
    EXPECT_TRUE(events.empty());
}

TEST_F(RegistryTest, SetFromTextConvertsDecimal)
{
    add_base();
    // Leading blanks and one sign are accepted, then digits up to the first other character.
    // "12abc" gives 12, "0x1F" stops at the x and gives 0, and "- 5" gives 0 because the digits
    // must follow the sign directly. Values beyond the range of int are held at its limits.
    const struct {
        const char *text;
        int value;
    } cases[] = {
        { "42", 42 },
        { "  -17", -17 },
        { "\t+8", 8 },
        { "12abc", 12 },
        { "abc", 0 },
        { "", 0 },
        { "- 5", 0 },
        { "0x1F", 0 },
        { "2147483647", INT_MAX },
        { "-2147483648", INT_MIN },
        { "99999999999999999999999", INT_MAX },
        { "-99999999999999999999999", INT_MIN },
    };
    for (const auto &c : cases) {
        // A start value that no case expects, so a result of 0 for "abc" or "" proves that the
        // setter ran and stored it. Text without digits counts as success.
        ints[0] = -12345;
        EXPECT_EQ(registry_set_from_text("Alpha", c.text), 0) << c.text;
        EXPECT_EQ(ints[0], c.value) << "'" << c.text << "'";
    }

    // For a string resource the text is passed on as it is; the blanks that a number conversion
    // would skip are kept.
    EXPECT_EQ(registry_set_from_text("Text", "  12 spaced "), 0);
    EXPECT_STREQ(strs[0], "  12 spaced ");
}

TEST_F(RegistryTest, Toggle)
{
    add_base();
    // Toggling is logical, not bitwise: any value but 0 counts as on, so both 5 and -1 become 0,
    // and only 0 becomes 1.
    const struct {
        int before;
        int after;
    } cases[] = { { 0, 1 }, { 1, 0 }, { 5, 0 }, { -1, 0 } };
    for (const auto &c : cases) {
        ints[0] = c.before;
        int reported = -7;
        EXPECT_EQ(registry_toggle("alpha", &reported), 0);
        EXPECT_EQ(reported, c.after);
        EXPECT_EQ(ints[0], c.after);
    }
    ints[0] = 0;
    // The caller may pass null when it does not need the new value.
    EXPECT_EQ(registry_toggle("Alpha", nullptr), 0);
    EXPECT_EQ(ints[0], 1);
}

TEST_F(RegistryTest, ToggleReportsTheNewValueEvenWhenRefused)
{
    int refusing_variable = 0;
    const resource table[] = {
        { "Stubborn", RES_INTEGER, registry_int(0), &refusing_variable,
          [](registry_value, intptr_t) { return -3; }, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    ASSERT_EQ(registry_add_table(table), 0);
    ASSERT_EQ(registry_add_callback("Stubborn", callback, 1), 0);
    // The reported value is worked out from the variable before the setter is asked: 0 becomes 1,
    // the setter answers -3, and 1 is still reported. Callers must look at the return value to
    // learn whether the change took effect.
    int reported = -7;
    EXPECT_EQ(registry_toggle("Stubborn", &reported), -3);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(refusing_variable, 0); /* the registry never writes it */
    EXPECT_TRUE(events.empty());
}

TEST_F(RegistryTest, ToggleRefusesStringResources)
{
    add_base();
    ASSERT_EQ(registry_set("Text", registry_str("keep")), 0);
    events.clear();
    int reported = -7;
    EXPECT_EQ(registry_toggle("Text", &reported), -1);
    EXPECT_EQ(take_log(), "Unknown resource type for `Text'\n");
    // Here nothing is reported at all, in contrast to a setter that refuses: the kind is checked
    // before a new value is worked out.
    EXPECT_EQ(reported, -7);
    EXPECT_TRUE(events.empty());
    EXPECT_STREQ(strs[0], "keep");
}

TEST_F(RegistryTest, RecordsOfAnUnknownKind)
{
    int other_variable = 0;
    // Kind 7 is neither integer nor string. Registration accepts it and registry_get_kind returns
    // it unchanged; the calls that would have to convert a value are the ones that fail.
    const resource table[] = {
        { "Odd", 7, registry_int(0), &other_variable, set_other, 0 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    ASSERT_EQ(registry_add_table(table), 0);

    registry_value v = 0;
    EXPECT_EQ(registry_set_from_text("Odd", "1"), -1);
    EXPECT_EQ(registry_get("Odd", &v), -1);
    EXPECT_EQ(take_log(), "Unknown resource type for `Odd'\nUnknown resource type for `Odd'\n");
    EXPECT_EQ(registry_get_kind("Odd"), 7);

    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    // The name, the equals sign and the line end are still written and the result is 0, so an
    // unknown kind costs a warning but does not stop the writing.
    EXPECT_EQ(registry_write_line(stream, "Odd"), 0);
    EXPECT_EQ(take_log(), "Unknown value type for resource `Odd'.\n");
    // The stream now holds "Odd=" from registry_write_line and "Odd=1" from here. After the rewind
    // the first line is checked with fgets, and the second is left for registry_read_line.
    fputs("Odd=1\n", stream);
    rewind(stream);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "Odd=\n");
    EXPECT_EQ(registry_read_line(stream), -1);
    // Two messages for one line: one from the failed conversion and one from the reader that gives
    // up on the assignment. The setter is not called in either direction.
    EXPECT_EQ(take_log(), "Unknown resource type for `Odd'.\nCannot assign value to resource `Odd'.\n");
    fclose(stream);
    EXPECT_TRUE(events.empty());
}

/* ---- defaults and callbacks ------------------------------------------ */

TEST_F(RegistryTest, ApplyDefaultsInRegistrationOrderWithCallbacks)
{
    add_base();
    const resource more[] = {
        { "Gamma", RES_INTEGER, registry_int(REFUSE_NEGATIVE), &ints[2], set_int, 2 },
        { nullptr, 0, 0, nullptr, nullptr, 0 },
    };
    ASSERT_EQ(registry_add_table(more), 0);
    ASSERT_EQ(registry_add_callback("Beta", callback, 1), 0);
    ASSERT_EQ(registry_add_callback("gamma", callback, 2), 0);
    // A callback added with a null name is global and belongs to no single resource.
    ASSERT_EQ(registry_add_callback(nullptr, callback, 9), 0);

    registry_apply_defaults();
    /* A refused factory value still runs the resource's callbacks; the
     * global ones run once at the end without a name. */
    EXPECT_EQ(events, (std::vector<std::string>{ "i0=1", "i1=-2", "cb1:Beta", "s0=hello",
                                                 "i2=666", "cb2:Gamma", "cb9:(none)" }));
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -2);
    EXPECT_STREQ(strs[0], "hello");
}

TEST_F(RegistryTest, CallbacksRunAfterAcceptedChangesOnly)
{
    add_base();
    ASSERT_EQ(registry_add_callback("alpha", callback, 1), 0);
    ASSERT_EQ(registry_add_callback("Alpha", callback, 2), 0);
    ASSERT_EQ(registry_add_callback(nullptr, callback, 9), 0);
    ASSERT_EQ(registry_add_callback(nullptr, callback, 8), 0);
    // A callback cannot be added ahead of its resource; an unknown name is refused with -1.
    EXPECT_EQ(registry_add_callback("Gamma", callback, 3), -1);

    // The resource's own callbacks come first and the global ones after them, each group in the
    // order of registration. All of them get the declared name "Alpha", even when the change was
    // asked for as "ALPHA".
    const std::vector<std::string> accepted_tail = { "cb1:Alpha", "cb2:Alpha", "cb9:Alpha",
                                                     "cb8:Alpha" };
    struct Case {
        const char *what;
        int (*action)();
        int result;
        std::string setter_event;
        bool callbacks;
    } cases[] = {
        { "set", [] { return registry_set("ALPHA", registry_int(3)); }, 0, "i0=3", true },
        { "set from text", [] { return registry_set_from_text("alpha", "4"); }, 0, "i0=4", true },
        { "toggle", [] { return registry_toggle("Alpha", nullptr); }, 0, "i0=0", true },
        { "refused set", [] { return registry_set("Alpha", registry_int(REFUSE_NEGATIVE)); }, -1,
          "i0=666", false },
        { "refused text", [] { return registry_set_from_text("Alpha", "777"); }, POSITIVE_RESULT,
          "i0=777", false },
    };
    // The cases build on one another: the toggle expects "i0=0" because the case before it left 4
    // in the variable.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        EXPECT_EQ(c.action(), c.result);
        std::vector<std::string> expected = { c.setter_event };
        if (c.callbacks)
            expected.insert(expected.end(), accepted_tail.begin(), accepted_tail.end());
        EXPECT_EQ(events, expected);
    }
}

/* ---- reading lines --------------------------------------------------- */

class RegistryFileTest : public RegistryTest {
protected:
    // The base fixture must run first because it creates the registry that add_base fills. The
    // defaults put "hello" into the string variable, and events is cleared last so that tests do
    // not see those setter calls.
    void SetUp() override
    {
        RegistryTest::SetUp();
        add_base();
        registry_apply_defaults();
        events.clear();
        file_ = dir_.file("merorc");
    }

    /* A stream that holds the given text, positioned at its start. */
    FILE *stream_of(const std::string &text)
    {
        // The caller closes the stream, which also deletes the temporary file. The rewind is
        // needed to start at the first byte and to switch the stream from writing to reading.
        FILE *f = tmpfile();
        fputs(text.c_str(), f);
        rewind(f);
        return f;
    }

    testutil::TempDir dir_;
    std::string file_;
};

TEST_F(RegistryFileTest, ReadLineResults)
{
    ASSERT_EQ(registry_add_callback("Alpha", callback, 1), 0);
    ASSERT_EQ(registry_add_callback(nullptr, callback, 9), 0);
    // The result steers the caller's loop: 1 means go on, 0 means a section header or the end of
    // the file, -1 an invalid line or a refused value, -2 an unknown name. A '[' at the start is
    // enough for a header. The line is trimmed at both ends but not around the equals sign, so
    // "Alpha = 7" asks for the name "Alpha " with its blank.
    const struct {
        const char *line;
        int result;
        const char *log;
    } cases[] = {
        { "Alpha=5\n", 1, "" },
        { "   alpha=6   \n", 1, "" },
        { "\n", 1, "" },
        { "    \r\n", 1, "" },
        { "[C64]\n", 0, "" },
        { "[Other\n", 0, "" },
        { "", 0, "" },
        { "Alpha 7\n", -1, "" },
        { "Alpha = 7\n", -2, "Unknown resource `Alpha '.\n" },
        { "=7\n", -2, "Unknown resource `'.\n" },
        { "Alpha=666\n", -1, "Cannot assign value to resource `Alpha'.\n" },
        { "Text=refuse\n", -1, "Cannot assign value to resource `Text'.\n" },
        { "Alpha=777\n", 1, "" }, /* only a negative setter result refuses */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        FILE *f = stream_of(c.line);
        events.clear();
        EXPECT_EQ(registry_read_line(f), c.result);
        EXPECT_EQ(take_log(), c.log);
        fclose(f);
    }

    /* Only the resource's own callbacks run. */
    FILE *f = stream_of("ALPHA=8\n");
    events.clear();
    EXPECT_EQ(registry_read_line(f), 1);
    EXPECT_EQ(events, (std::vector<std::string>{ "i0=8", "cb1:Alpha" }));
    EXPECT_EQ(ints[0], 8);
    fclose(f);
}

TEST_F(RegistryFileTest, ReadLineValues)
{
    // The line is split at the first equals sign, so "a=b" survives as a value. Quotes are removed
    // only when they stand at both ends, and then just the outer pair: "a"b" gives a"b, while a
    // quote at one end alone stays. A value that is a single quote becomes empty.
    const struct {
        const char *line;
        const char *text;
    } strings[] = {
        { "Text=\"abc\"", "abc" },
        { "Text=\"\"", "" },
        { "Text=\"", "" },
        { "Text=", "" },
        { "Text=\"a\"b\"", "a\"b" },
        { "Text=abc\"", "abc\"" },
        { "Text=\"abc", "\"abc" },
        { "Text=plain text", "plain text" },
        { "Text=a=b", "a=b" },
        { "  Text=\"  padded  \"  ", "  padded  " },
    };
    for (const auto &c : strings) {
        SCOPED_TRACE(c.line);
        FILE *f = stream_of(std::string(c.line) + "\n");
        EXPECT_EQ(registry_read_line(f), 1);
        ASSERT_NE(strs[0], nullptr);
        EXPECT_STREQ(strs[0], c.text);
        fclose(f);
    }

    // Quotes come off before the conversion, so "34" in quotes is still 34. Apart from that the
    // rules are those of registry_set_from_text: text without digits gives 0 and too large a
    // number gives INT_MAX.
    const struct {
        const char *line;
        int value;
    } numbers[] = {
        { "Beta=-12", -12 },
        { "Beta=\"34\"", 34 },
        { "Beta=letters", 0 },
        { "Beta= 9x", 9 },
        { "Beta=123456789012345", INT_MAX },
    };
    for (const auto &c : numbers) {
        SCOPED_TRACE(c.line);
        ints[1] = -1;
        FILE *f = stream_of(std::string(c.line) + "\n");
        EXPECT_EQ(registry_read_line(f), 1);
        EXPECT_EQ(ints[1], c.value);
        fclose(f);
    }
}

TEST_F(RegistryFileTest, WriteLine)
{
    ASSERT_EQ(registry_set("Text", registry_str("say \"hi\"")), 0);
    ASSERT_EQ(registry_set("Beta", registry_int(-77)), 0);
    FILE *f = tmpfile();
    EXPECT_EQ(registry_write_line(f, "text"), 0);
    EXPECT_EQ(registry_write_line(f, "BETA"), 0);
    // The variable is emptied directly, past the setter. A null string is written without quotes,
    // and inner quotes are written without any escape, which works because reading removes just
    // the outer pair.
    free(strs[0]);
    strs[0] = nullptr;
    EXPECT_EQ(registry_write_line(f, "Text"), 0);
    rewind(f);
    char buffer[256] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buffer, n), "Text=\"say \"hi\"\"\nBeta=-77\nText=\n");
}

/* ---- loading --------------------------------------------------------- */

TEST_F(RegistryFileTest, LoadResults)
{
    // The results rank the outcome: -1 when the file cannot be opened, -3 when it has no section
    // of its own, -2 when that section held an invalid or refused line, 0 otherwise. The trimmed
    // header must equal "[C64]" exactly, case included.
    const struct {
        const char *what;
        const char *contents; /* null: no file */
        int result;
    } cases[] = {
        { "no file", nullptr, -1 },
        { "empty file", "", -3 },
        { "other sections only", "[VIC20]\nAlpha=3\n", -3 },
        { "header in lower case", "[c64]\nAlpha=3\n", -3 },
        { "header with blanks inside", "[ C64 ]\nAlpha=3\n", -3 },
        { "longer header", "[C64X]\nAlpha=3\n", -3 },
        { "own section", "[C64]\nAlpha=3\n", 0 },
        { "blanks around header", "  [C64]  \nAlpha=3\n", 0 },
        { "unknown lines only warn", "[C64]\nGamma=1\nAlpha=3\n", 0 },
        { "invalid line", "[C64]\nAlpha=3\nnonsense\n", -2 },
        { "refused value", "[C64]\nAlpha=666\n", -2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's file is removed first, so a case without contents finds none
        // wherever it stands in the table.
        unlink(file_.c_str());
        if (c.contents != nullptr)
            testutil::write_file(file_, c.contents);
        EXPECT_EQ(registry_load(file_.c_str()), c.result);
    }
}

TEST_F(RegistryFileTest, LoadAppliesOwnSectionReportsLinesAndRunsGlobalCallbacksOnce)
{
    ASSERT_EQ(registry_add_callback(nullptr, callback, 9), 0);
    ASSERT_EQ(registry_add_callback("Beta", callback, 1), 0);
    testutil::write_file(file_, "# comment\n"         /* 1 */
                                "[VIC20]\n"           /* 2 */
                                "Alpha=100\n"         /* 3 */
                                "[C64]\n"             /* 4 */
                                "alpha=5\n"           /* 5 */
                                "Beta = 6\n"          /* 6 */
                                "\n"                  /* 7 */
                                "no equals sign\n"    /* 8 */
                                "Text=\"new text\"\n" /* 9 */
                                "BETA=7\n"            /* 10 */
                                "Alpha=666\n"         /* 11 */
                                "[PET]\n"             /* 12 */
                                "Alpha=200\n");
    events.clear();
    EXPECT_EQ(registry_load(file_.c_str()), -2);
    EXPECT_EQ(ints[0], 5);
    EXPECT_EQ(ints[1], 7);
    EXPECT_STREQ(strs[0], "new text");
    EXPECT_EQ(events, (std::vector<std::string>{ "i0=5", "s0=new text", "i1=7", "cb1:Beta",
                                                 "i0=666", "cb9:(none)" }));
    const std::string f = file_;
    EXPECT_EQ(take_log(), "Reading configuration file `" + f + "'.\n" +
                              "Unknown resource `Beta '.\n" +
                              f + ": Unknown resource specification at line 6.\n" +
                              f + ": Invalid resource specification at line 8.\n" +
                              "Cannot assign value to resource `Alpha'.\n" +
                              f + ": Invalid resource specification at line 11.\n");
}

TEST_F(RegistryFileTest, WithoutANameTheProgramDirectorysFileIsUsed)
{
    std::string program = dir_.file("mero");
    // Laid out like the arguments of main: writable text and a null pointer at the end. The path
    // of the program places the default configuration file in the temporary directory.
    char *argv[] = { program.data(), nullptr };
    int argc = 1;
    ASSERT_EQ(msdos_init(&argc, argv), 0);

    // The file does not exist yet. The failure is silent, without the "Reading configuration file"
    // line, because that is logged only for a file that was opened.
    EXPECT_EQ(registry_load(nullptr), -1);
    EXPECT_EQ(take_log(), "");
    testutil::write_file(file_, "[C64]\nAlpha=12\n");
    EXPECT_EQ(registry_load(nullptr), 0);
    EXPECT_EQ(ints[0], 12);

    // Going back to the factory value makes the saved section equal to base_section again.
    ASSERT_EQ(registry_set("Alpha", registry_int(1)), 0);
    EXPECT_EQ(registry_save(nullptr), 0);
    EXPECT_EQ(testutil::read_file(file_), base_section);
}

/* ---- saving ---------------------------------------------------------- */

TEST_F(RegistryFileTest, SaveWithoutOldFileWritesOnlyTheOwnSection)
{
    EXPECT_EQ(registry_save(file_.c_str()), 0);
    EXPECT_EQ(testutil::read_file(file_), base_section);
    EXPECT_EQ(take_log(), "Writing configuration file `" + file_ + "'.\n");
    // msdos_backup_name returns heap memory that the caller has to free.
    char *backup = msdos_backup_name(file_.c_str());
    EXPECT_FALSE(testutil::file_exists(backup));
    free(backup);

    /* Nothing else is left in the directory. */
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path())) {
        (void)e;
        entries++;
    }
    // The one entry is the new file itself, so a temporary file that was not renamed or removed
    // would be noticed here.
    EXPECT_EQ(entries, 1);

    /* A string resource without text is written as nothing. */
    free(strs[0]);
    strs[0] = nullptr;
    EXPECT_EQ(registry_save(file_.c_str()), 0);
    EXPECT_EQ(testutil::read_file(file_), "[C64]\nAlpha=1\nBeta=-2\nText=\n\n");
}

TEST_F(RegistryFileTest, SaveKeepsOtherSectionsAndReplacesTheOwnOne)
{
    // The new section takes the place of the old one, or goes to the end if there was none. Inside
    // it nothing old survives: "Old=1" and the blank line before "[PET]" go, and the blank line
    // seen there comes from base_section. Other lines, including those above the first header, are
    // kept but trimmed, so "  X=1  " becomes "X=1".
    const struct {
        const char *what;
        const char *old;
        std::string expected;
    } cases[] = {
        { "own section in the middle",
          "; written by hand\n[VIC20]\n  X=1  \n[C64]\nAlpha=9\nOld=1\n\n[PET]\nY=2\n\nZ=3\n",
          std::string("; written by hand\n[VIC20]\nX=1\n") + base_section + "[PET]\nY=2\n\nZ=3\n" },
        { "own section first", "[C64]\nAlpha=9\n[PET]\nY=2\n",
          std::string(base_section) + "[PET]\nY=2\n" },
        { "own section last", "[VIC20]\nX=1\n[C64]\nAlpha=9\nBeta=3\n",
          std::string("[VIC20]\nX=1\n") + base_section },
        { "no own section", "[VIC20]\nX=1\n[PET]\nY=2\n",
          std::string("[VIC20]\nX=1\n[PET]\nY=2\n") + base_section },
        { "header in another case is another section", "[c64]\nAlpha=9\n",
          std::string("[c64]\nAlpha=9\n") + base_section },
        { "empty old file", "", base_section },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file(file_, c.old);
        EXPECT_EQ(registry_save(file_.c_str()), 0);
        EXPECT_EQ(testutil::read_file(file_), c.expected);
        char *backup = msdos_backup_name(file_.c_str());
        // The backup matches the old file byte for byte, with the blanks that the new file has
        // lost. An empty old file gets a backup too.
        EXPECT_EQ(testutil::read_file(backup), c.old);
        free(backup);
    }
}

TEST_F(RegistryFileTest, SavedFileLoadsBack)
{
    ASSERT_EQ(registry_set("Alpha", registry_int(-31)), 0);
    ASSERT_EQ(registry_set("Text", registry_str("with \"quotes\" inside")), 0);
    testutil::write_file(file_, "[VIC20]\nAlpha=1\n");
    ASSERT_EQ(registry_save(file_.c_str()), 0);

    // Moves the variables away from the saved values, so the load has to bring them back itself.
    // The Alpha=1 under "[VIC20]" must not be taken, or -31 would not return.
    registry_apply_defaults();
    ASSERT_EQ(ints[0], 1);
    EXPECT_EQ(registry_load(file_.c_str()), 0);
    EXPECT_EQ(ints[0], -31);
    EXPECT_STREQ(strs[0], "with \"quotes\" inside");
}

TEST_F(RegistryFileTest, SavingTwiceLeavesThePreviousFileAsBackup)
{
    char *backup_c = msdos_backup_name(file_.c_str());
    const std::string backup = backup_c;
    free(backup_c);
    ASSERT_NE(backup, file_);

    testutil::write_file(file_, "[PET]\nY=2\n");
    // A backup from an earlier run is already there, so saving has to replace it and may not fail
    // over it.
    testutil::write_file(backup, "stale backup\n");
    ASSERT_EQ(registry_save(file_.c_str()), 0);
    const std::string first = testutil::read_file(file_);
    EXPECT_EQ(first, std::string("[PET]\nY=2\n") + base_section);
    EXPECT_EQ(testutil::read_file(backup), "[PET]\nY=2\n");

    ASSERT_EQ(registry_set("Alpha", registry_int(2)), 0);
    ASSERT_EQ(registry_save(file_.c_str()), 0);
    // The backup is one generation deep: it now holds the result of the first save, and the
    // original "[PET]" file is gone.
    EXPECT_EQ(testutil::read_file(backup), first);
    EXPECT_EQ(testutil::read_file(file_), "[PET]\nY=2\n[C64]\nAlpha=2\nBeta=-2\nText=\"hello\"\n\n");
}

/* Every failure leaves the old file as it was, makes no backup and leaves no
 * temporary file behind. */
class RegistrySaveFailureTest : public RegistryFileTest {
protected:
    std::vector<std::string> listing()
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
};

const char old_contents[] = "[VIC20]\nX=1\n[C64]\nAlpha=9\n";

TEST_F(RegistrySaveFailureTest, FileCannotBeCreated)
{
    std::string missing = dir_.file("no/such/dir/merorc");
    // Missing directories are not created on the way; the call gives up with -4.
    EXPECT_EQ(registry_save(missing.c_str()), -4);
    EXPECT_TRUE(listing().empty());
}

TEST_F(RegistrySaveFailureTest, WriteFailureKeepsTheOldFile)
{
    testutil::write_file(file_, old_contents);
    /* A child whose file size limit is smaller than the new file. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exceeding the size limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored, the write itself fails and registry_save can react to it.
        signal(SIGXFSZ, SIG_IGN);
        // The new file would need 48 bytes, 12 kept from "[VIC20]" and 36 for the own section, so
        // it runs into the limit of 16. The limit is lowered in a child because it would otherwise
        // hold for all later tests in this process.
        struct rlimit limit = { 16, 16 };
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit ends the child without running destructors or exit handlers, so it does not clean
        // up the temporary directory that the parent still checks. The outcome travels back as the
        // exit status.
        _exit(registry_save(file_.c_str()) == -4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::read_file(file_), old_contents);
    EXPECT_EQ(listing(), std::vector<std::string>{ "merorc" });
}

TEST_F(RegistrySaveFailureTest, OldFileCannotBeReadBack)
{
    /* A directory in the file's place opens but cannot be read. */
    ASSERT_EQ(mkdir(file_.c_str(), 0755), 0);
    // A file inside makes it visible if saving were to remove or replace the directory.
    testutil::write_file(file_ + "/inside", "x");
    EXPECT_EQ(registry_save(file_.c_str()), -3);
    EXPECT_EQ(listing(), std::vector<std::string>{ "merorc" });
    EXPECT_EQ(testutil::read_file(file_ + "/inside"), "x");
}

TEST_F(RegistrySaveFailureTest, BackupCannotBeMade)
{
    testutil::write_file(file_, old_contents);
    char *backup_c = msdos_backup_name(file_.c_str());
    const std::string backup = backup_c;
    free(backup_c);
    /* A non-empty directory where the backup would go cannot be removed. */
    ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
    testutil::write_file(backup + "/inside", "x");

    EXPECT_EQ(registry_save(file_.c_str()), -4);
    EXPECT_EQ(testutil::read_file(file_), old_contents);
    std::vector<std::string> expected = { std::filesystem::path(backup).filename().string(),
                                          "merorc" };
    // Whether the backup's name sorts before "merorc" depends on msdos_backup_name, so the
    // expected list is sorted like the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

TEST_F(RegistryFileTest, SaveKeepsTheOldFilesPermissions)
{
    testutil::write_file(file_, old_contents);
    // 0640 differs from 0644, which a newly created file gets under the common umask 022, so the
    // mode must have been carried over from the old file. The mask 07777 below strips the file
    // type bits.
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    ASSERT_EQ(registry_save(file_.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

} // namespace
