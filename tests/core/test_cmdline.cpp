/* The command-line option registry: matching, applying options, free
 * arguments, error messages and the help listing. */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "support/testutil.h"

namespace {

// Storage behind the "Speed" resource. The tests read it directly to see what an option did.
int speed = 0;
// Heap copy owned by set_name, which frees the former text at each change. It outlives a single
// test.
char *name_text = nullptr;
std::vector<std::string> calls; /* "function(argument,extra)" */

int set_speed(registry_value value, intptr_t)
{
    int v = registry_as_int(value);
    // A refused value leaves speed as it was, and the -1 is what parsing reports as an invalid
    // argument. There is no lower limit, so -5 is accepted.
    if (v > 500)
        return -1;
    speed = v;
    return 0;
}

int set_name(registry_value value, intptr_t)
{
    free(name_text);
    name_text = strdup(registry_as_str(value));
    return 0;
}

// The row with a null name ends the table, as in the option tables below. The defaults are what
// registry_apply_defaults stores before each test.
const resource resources[] = {
    { "Speed", RES_INTEGER, registry_int(100), &speed, set_speed, 0 },
    { "Name", RES_STRING, registry_str(""), &name_text, set_name, 0 },
    { nullptr, 0, 0, nullptr, nullptr, 0 },
};

// Writes one call as text, for example "attach(y,9)". A null argument is spelled "none", because
// adding a null pointer to a std::string is undefined.
int record(const char *what, const char *argument, intptr_t extra)
{
    calls.push_back(std::string(what) + "(" + (argument ? argument : "none") + "," +
                    std::to_string(extra) + ")");
    return 0;
}

int opt_autostart(const char *argument, intptr_t extra) { return record("autostart", argument, extra); }
int opt_attach(const char *argument, intptr_t extra) { return record("attach", argument, extra); }
int opt_flag(const char *argument, intptr_t extra) { return record("flag", argument, extra); }
// Records the call before failing, so a test can tell an option whose function refused from one
// that was not called.
int opt_refuse(const char *argument, intptr_t extra)
{
    record("refuse", argument, extra);
    return -1;
}
// A positive result is not a failure: parsing goes on as it does after 0.
int opt_positive(const char *argument, intptr_t extra)
{
    record("positive", argument, extra);
    return 1;
}

// Each row gives the name, the kind, whether an argument follows, the function with its extra
// number, the resource with its value, then the argument's name and description for the help. One
// function can serve several options: -attach8 and -attach9 differ only in the extra number. Row
// order matters, because matching scans from the top.
const cmdline_entry options[] = {
    { "-autostart", CMDLINE_CALL_FUNCTION, 1, opt_autostart, 0, nullptr, 0, "<name>",
      "Attach and autostart tape/disk image <name>" },
    { "-attach8", CMDLINE_CALL_FUNCTION, 1, opt_attach, 8, nullptr, 0, "<name>", "Unit 8" },
    { "-attach9", CMDLINE_CALL_FUNCTION, 1, opt_attach, 9, nullptr, 0, "<name>", "Unit 9" },
    { "-speed", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Speed", 0, "<percent>", "Speed limit" },
    { "-warp", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Speed", registry_int(0), nullptr,
      "Warp mode" },
    { "+warp", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Speed", registry_int(100), nullptr,
      "Normal speed" },
    { "-name", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Name", 0, "<text>", "A name" },
    /* "-abc" before "-ab" before "-abd": "-ab" is taken although "-abc" shares it. */
    { "-abc", CMDLINE_CALL_FUNCTION, 0, opt_flag, 1, nullptr, 0, nullptr, "abc" },
    { "-ab", CMDLINE_CALL_FUNCTION, 0, opt_flag, 2, nullptr, 0, nullptr, "ab" },
    { "-abd", CMDLINE_CALL_FUNCTION, 0, opt_flag, 3, nullptr, 0, nullptr, "abd" },
    /* "-xa" and "-xb" make "-x" ambiguous before the exact "-x" is reached. */
    { "-xa", CMDLINE_CALL_FUNCTION, 0, opt_flag, 4, nullptr, 0, nullptr, "xa" },
    { "-xb", CMDLINE_CALL_FUNCTION, 0, opt_flag, 5, nullptr, 0, nullptr, "xb" },
    { "-x", CMDLINE_CALL_FUNCTION, 0, opt_flag, 6, nullptr, 0, nullptr, "x" },
    { "-refuse", CMDLINE_CALL_FUNCTION, 0, opt_refuse, 0, nullptr, 0, nullptr, "Always fails" },
    { "-refusearg", CMDLINE_CALL_FUNCTION, 1, opt_refuse, 7, nullptr, 0, "<a>", "Fails" },
    { "-positive", CMDLINE_CALL_FUNCTION, 0, opt_positive, 0, nullptr, 0, nullptr, "Returns 1" },
    { "-ghost", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "NoSuchResource", registry_int(1), nullptr,
      "Sets an unknown resource" },
    { "-weird", 5, 0, nullptr, 0, nullptr, 0, nullptr, "Unknown kind" },
    { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
};

/* A second table that registers "-autostart" again. */
const cmdline_entry second_options[] = {
    { "-autostart", CMDLINE_CALL_FUNCTION, 1, opt_flag, 99, nullptr, 0, "<name>", "Shadowed" },
    { "-late", CMDLINE_CALL_FUNCTION, 0, opt_flag, 10, nullptr, 0, nullptr, "Late" },
    { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
};

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        // Log lines go to a file of their own, so they cannot mix with the standard error text
        // that parse compares exactly.
        log_stream_ = tmpfile();
        ASSERT_NE(log_stream_, nullptr);
        log_set_stream(log_stream_);
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(registry_add_table(resources), 0);
        // speed and name_text are globals that keep what an earlier test stored, so the defaults
        // are applied afresh.
        registry_apply_defaults();
        // Has to come before the table is added: it empties the option registry, and without it
        // the options of each test would pile up and make prefixes ambiguous.
        ASSERT_EQ(cmdline_setup(), 0);
        ASSERT_EQ(cmdline_add_table(options), 0);
    }

    void TearDown() override
    {
        // The log is pointed elsewhere before its stream is closed, so it does not keep a closed
        // FILE.
        log_set_stream(stderr);
        fclose(log_stream_);
    }

    FILE *log_stream_ = nullptr;
};

// What one parse produced. free_args is filled only when result is 0.
struct ParseResult {
    int result;
    std::string err;
    std::vector<std::string> free_args;
};

// Builds an argument vector like the one main receives and parses it. The words are taken by value
// because argv needs writable text that stays in place during the call.
ParseResult parse(std::vector<std::string> words)
{
    // The program name goes in before any pointer is taken, as the insertion moves the other
    // strings.
    words.insert(words.begin(), "mero");
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // The closing null is part of the array but not of argc, as for main.
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    ParseResult r;
    testutil::CaptureStderr err;
    // argc means two things: going in it counts all words with the program name, and after success
    // it counts just the free arguments, which start at argv[1]. For "-warp game.d64 -8 more" it
    // goes from 5 to 3.
    r.result = cmdline_process_args(&argc, argv.data());
    r.err = err.take();
    EXPECT_STREQ(argv[0], "mero");
    // After a failure argc and argv are not examined; result and message are all a test gets.
    if (r.result != 0)
        return r;
    for (int i = 0; i < argc; i++)
        r.free_args.push_back(argv[1 + i]);
    return r;
}

using Words = std::vector<std::string>;

/* The words of a command line as a trace shows them: "[-warp] [x] ". */
std::string shown(const Words &words)
{
    std::string text;
    for (const auto &w : words)
        text += "[" + w + "] ";
    return text;
}

TEST_F(CmdlineTest, MatchingAndApplying)
{
    // Each row gives the words, the recorded calls, the final speed and the free arguments. A
    // prefix works when it fits one option: "-sp" stands for "-speed". The first word without a
    // sign ends the options and is kept, so the "-8" after "game.d64" is free too. A word with '-'
    // as its second character, such as "--" or "+-", also ends them but is dropped, and a second
    // "--" is then an ordinary free argument.
    const struct {
        Words words;
        Words calls;
        int speed;
        Words free_args;
    } cases[] = {
        { {}, {}, 100, {} },
        { { "-autostart", "game.d64" }, { "autostart(game.d64,0)" }, 100, {} },
        { { "-auto", "game.d64" }, { "autostart(game.d64,0)" }, 100, {} },
        { { "-au", "x", "-attach9", "y" }, { "autostart(x,0)", "attach(y,9)" }, 100, {} },
        { { "-attach8", "a", "-attach8", "b" }, { "attach(a,8)", "attach(b,8)" }, 100, {} },
        /* the argument is the next word whatever it looks like */
        { { "-autostart", "-warp" }, { "autostart(-warp,0)" }, 100, {} },
        { { "-speed", "-5" }, {}, -5, {} },
        { { "-speed", "fast" }, {}, 0, {} },
        { { "-sp", "250" }, {}, 250, {} },
        /* the sign is part of the name */
        { { "-warp" }, {}, 0, {} },
        { { "-speed", "50", "+warp" }, {}, 100, {} },
        { { "+w" }, {}, 100, {} },
        { { "-wa" }, {}, 0, {} },
        /* an exact name ends the scan before a second prefix is seen */
        { { "-ab" }, { "flag(none,2)" }, 100, {} },
        { { "-abc" }, { "flag(none,1)" }, 100, {} },
        { { "-abd" }, { "flag(none,3)" }, 100, {} },
        { { "-xa" }, { "flag(none,4)" }, 100, {} },
        { { "-positive" }, { "positive(none,0)" }, 100, {} },
        /* free arguments */
        { { "game.d64" }, {}, 100, { "game.d64" } },
        { { "-warp", "game.d64", "-8", "more" }, {}, 0, { "game.d64", "-8", "more" } },
        { { "--", "-warp", "x" }, {}, 100, { "-warp", "x" } },
        { { "-warp", "--" }, {}, 0, {} },
        { { "--whatever", "-warp" }, {}, 100, { "-warp" } },
        { { "+-", "-warp" }, {}, 100, { "-warp" } },
        { { "-warp", "--", "--" }, {}, 0, { "--" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.words));
        calls.clear();
        // Options change the resource for good, so each row starts again from 100; otherwise the 0
        // left by "-warp" would leak into the next row.
        ASSERT_EQ(registry_set("Speed", registry_int(100)), 0);
        ParseResult r = parse(c.words);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(r.free_args, c.free_args);
    }
}

TEST_F(CmdlineTest, StringResourceGetsTheArgumentText)
{
    ParseResult r = parse({ "-name", "  two words " });
    EXPECT_EQ(r.result, 0);
    // The argument arrives whole, with its spaces at both ends and in the middle.
    EXPECT_STREQ(name_text, "  two words ");
}

TEST_F(CmdlineTest, ErrorMessages)
{
    // Once an option is found, the message shows its full registered name, so "-auto" without an
    // argument is reported as '-autostart'. Unknown, ambiguous and malformed words are quoted as
    // typed. "-x" fails although an option has exactly that name, because "-xa" and "-xb" come
    // first and already match it as a prefix. "-ghost" fails only when used; adding its table
    // succeeds.
    const struct {
        Words words;
        std::string message;
        Words calls; /* options before the failing one stay applied */
    } cases[] = {
        { { "-" }, "Invalid option '-'.\n", {} },
        { { "+" }, "Invalid option '+'.\n", {} },
        { { "-nosuch" }, "Unknown option '-nosuch'.\n", {} },
        { { "-AUTOSTART", "x" }, "Unknown option '-AUTOSTART'.\n", {} },
        { { "+auto", "x" }, "Unknown option '+auto'.\n", {} },
        { { "-autostartx", "x" }, "Unknown option '-autostartx'.\n", {} },
        { { "-att", "x" }, "Option '-att' is ambiguous.\n", {} },
        { { "-a", "x" }, "Option '-a' is ambiguous.\n", {} },
        { { "-x" }, "Option '-x' is ambiguous.\n", {} },
        { { "-w" }, "Option '-w' is ambiguous.\n", {} },
        { { "-autostart" }, "Option '-autostart' requires a parameter.\n", {} },
        { { "-auto" }, "Option '-autostart' requires a parameter.\n", {} },
        { { "-ab", "-attach9" }, "Option '-attach9' requires a parameter.\n", { "flag(none,2)" } },
        { { "-refuse" }, "Option '-refuse' not valid.\n", { "refuse(none,0)" } },
        { { "-refusea", "bad" }, "Argument 'bad' not valid for option `-refusearg'.\n",
          { "refuse(bad,7)" } },
        { { "-speed", "900" }, "Argument '900' not valid for option `-speed'.\n", {} },
        { { "-ghost" }, "Option '-ghost' not valid.\n", {} },
        { { "-weird" }, "Invalid type for option '-weird'.\n", {} },
        { { "-autostart", "a", "-", "b" }, "Invalid option '-'.\n", { "autostart(a,0)" } },
    };
    // Speed is not reset between rows because it is not compared here; calls is, so that has to be
    // cleared.
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.words));
        calls.clear();
        ParseResult r = parse(c.words);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(CmdlineTest, FirstRegistrationOfANameIsTaken)
{
    // A name that is already registered does not make adding the table fail; the later entry is
    // simply placed behind the first.
    ASSERT_EQ(cmdline_add_table(second_options), 0);
    ParseResult r = parse({ "-autostart", "z", "-late" });
    EXPECT_EQ(r.result, 0);
    // The full name stops at the first entry, which gives "autostart" rather than the "flag" call
    // with 99. "-late" shows that the second table is really in use.
    EXPECT_EQ(calls, (Words{ "autostart(z,0)", "flag(none,10)" }));
    /* a prefix now matches two options of the same name */
    calls.clear();
    r = parse({ "-autos", "z" });
    // The prefix fits both entries, and the scan counts entries rather than different names.
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "Option '-autos' is ambiguous.\n");
    EXPECT_TRUE(calls.empty());
}

TEST_F(CmdlineTest, AppliedOptionsStayAppliedAfterAFailure)
{
    // Options are applied one by one as they are read and not rolled back, so "-warp" has set the
    // speed to 0 before "-nosuch" fails.
    ParseResult r = parse({ "-warp", "-nosuch" });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(speed, 0);
}

TEST_F(CmdlineTest, SetupEmptiesTheRegistryAndTablesGrow)
{
    // SetUp has already registered the options, so this second call shows that they are removed.
    ASSERT_EQ(cmdline_setup(), 0);
    EXPECT_EQ(parse({ "-warp" }).err, "Unknown option '-warp'.\n");

    /* 250 options: the array grows twice and keeps the registration order. */
    std::vector<std::string> names;
    // The trailing z keeps the numbers apart: "-opt249" is a prefix of one name only, while
    // "-opt24" would also fit "-opt240z" and its neighbours.
    for (int i = 0; i < 250; i++)
        names.push_back("-opt" + std::to_string(i) + "z");
    std::vector<cmdline_entry> table;
    // The table holds pointers into names, so names must be complete before this loop; adding to
    // it later could move the strings.
    for (size_t i = 0; i < names.size(); i++)
        table.push_back({ names[i].c_str(), CMDLINE_CALL_FUNCTION, 0, opt_flag,
                          static_cast<intptr_t>(i), nullptr, 0, nullptr, "d" });
    table.push_back({ nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr });
    ASSERT_EQ(cmdline_add_table(table.data()), 0);

    calls.clear();
    ParseResult r = parse({ "-opt0z", "-opt249", "-opt17z", "free" });
    EXPECT_EQ(r.result, 0);
    // The extra number equals the position in the table, so these calls prove that entries kept
    // their data as the array grew.
    EXPECT_EQ(calls, (Words{ "flag(none,0)", "flag(none,249)", "flag(none,17)" }));
    EXPECT_EQ(r.free_args, Words{ "free" });

    char *text = cmdline_options_string();
    std::string expected = "\n";
    // The listing opens with one newline; each entry is then the name on a line and the
    // description on the next, after a tab.
    for (const auto &n : names)
        expected += n + "\n\td\n";
    EXPECT_EQ(text, expected);
    // The listing is a heap string that belongs to the caller.
    free(text);
}

/* Runs cmdline_print_help with standard output sent to a file. */
std::string help_output()
{
    testutil::TempDir dir;
    std::string file = dir.file("out");
    // Text still buffered goes to the real standard output first, or it would end up in the file.
    fflush(stdout);
    // Keeps a second descriptor for the real output, the only way back once descriptor 1 is
    // replaced.
    int saved = dup(1);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    // Descriptor 1 now refers to the file too, so this one is no longer needed.
    close(fd);
    cmdline_print_help(0);
    // Must come before the restore: help text still in the stdio buffer would otherwise go to the
    // real output and be absent from the file.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return testutil::read_file(file);
}

const cmdline_entry help_options[] = {
    { "-autostart", CMDLINE_CALL_FUNCTION, 1, opt_autostart, 0, nullptr, 0, "<name>",
      "Attach and autostart tape/disk image <name>" },
    { "-core", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Speed", 1, nullptr,
      "Allow production of core dumps" },
    /* an argument without a name, and a name without an argument */
    { "-unnamed", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Speed", 0, nullptr, "Takes one" },
    { "+core", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Speed", 0, "<ignored>",
      "Do not produce core dumps" },
    { nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr },
};

// The argument's name is printed only if the option takes one and has a name for it. So "-unnamed"
// stands alone, and the "<ignored>" of "+core" does not appear.
const char help_entries[] = "-autostart <name>\n\tAttach and autostart tape/disk image <name>\n"
                            "-core\n\tAllow production of core dumps\n"
                            "-unnamed\n\tTakes one\n"
                            "+core\n\tDo not produce core dumps\n";

TEST_F(CmdlineTest, HelpListing)
{
    // Drops the options SetUp added, so the listing holds just the entries of help_options.
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(cmdline_add_table(help_options), 0);
    // The printed help is a heading, the entries and one more newline; the string from
    // cmdline_options_string has the same entries after a single newline.
    EXPECT_EQ(help_output(),
              std::string("\nAvailable command-line options:\n\n") + help_entries + "\n");

    char *text = cmdline_options_string();
    EXPECT_EQ(text, std::string("\n") + help_entries);
    free(text);
}

TEST_F(CmdlineTest, EmptyHelpListing)
{
    ASSERT_EQ(cmdline_setup(), 0);
    // With no entries the heading's blank line and the closing newline remain, hence three
    // newlines in a row.
    EXPECT_EQ(help_output(), "\nAvailable command-line options:\n\n\n");
    char *text = cmdline_options_string();
    // An empty registry still yields an allocated string, the opening newline alone, and it has to
    // be freed like any other.
    EXPECT_STREQ(text, "\n");
    free(text);
}

} // namespace
