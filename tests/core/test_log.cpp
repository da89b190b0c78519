/*
 * Checks the log against real files: what each call returns, what text reaches the file, and when
 * a file is created at all. Most tests take the same path: the fixture registers the log's
 * resources, "LogFileName" is set in the registry, log_open_file opens the stream, and the written
 * text is read back and compared. The order matters, because opening the log fails once a channel
 * has been opened. Two tests fork, so that standard output and the end of a process can be watched
 * from outside.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// Prepares the registry and a log name in a temporary directory but does not open the log, since
// several tests need the state before that.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order is fixed: the registry has to exist before the log adds its resources, and the
        // factory values are applied to resources already added.
        registry_init("C64");
        ASSERT_EQ(0, log_add_resources());
        registry_apply_defaults();
        log_name = dir.file("mero.log");
    }

    /* Points "LogFileName" at the test's file and opens the log. */
    void open_log()
    {
        // A failing ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(0, registry_set("LogFileName", registry_str(log_name.c_str())));
        ASSERT_EQ(0, log_open_file());
    }

    // Reads the file anew on each call and flushes nothing, which works because the log's own
    // stream is unbuffered.
    std::string contents() const { return testutil::read_file(log_name); }

    TempDir dir;
    std::string log_name;
};

} // namespace

TEST_F(Log, LineFormatPerChannelAndLevel)
{
    open_log();
    log_channel drive = log_channel_open("Drive 8");
    // A channel with an empty name writes like LOG_PLAIN: no prefix, and no level word in front of
    // a warning.
    log_channel unnamed = log_channel_open("");

    EXPECT_EQ(0, log_info(drive, "Info %d.", 1));
    EXPECT_EQ(0, log_warn(drive, "Careful %s.", "now"));
    EXPECT_EQ(0, log_err(drive, "Broken."));
    EXPECT_EQ(0, log_info(LOG_PLAIN, "Plain info."));
    EXPECT_EQ(0, log_warn(LOG_PLAIN, "Plain warning."));
    EXPECT_EQ(0, log_err(LOG_PLAIN, "Plain error."));
    EXPECT_EQ(0, log_warn(unnamed, "Unnamed warning."));
    EXPECT_EQ(0, log_dbg("Debug %02x.", 0xab));
    /* A message with newlines is written unchanged after a single prefix. */
    EXPECT_EQ(0, log_info(drive, "two\nlines"));
    /* The stream gets the C library's full set of conversions. */
    EXPECT_EQ(0, log_info(drive, "%.2f", 1.5));

    EXPECT_EQ("Drive 8: Info 1.\n"
              "Drive 8: Warning - Careful now.\n"
              "Drive 8: Error - Broken.\n"
              "Plain info.\n"
              "Plain warning.\n"
              "Plain error.\n"
              "Unnamed warning.\n"
              "Debug ab.\n"
              "Drive 8: two\nlines\n"
              "Drive 8: 1.50\n",
              contents());
}

TEST_F(Log, ChannelsAreNumberedAndSlotsReused)
{
    open_log();
    EXPECT_EQ(0, log_channel_open("A"));
    EXPECT_EQ(1, log_channel_open("B"));
    EXPECT_EQ(2, log_channel_open("C"));
    // Slot 1 becomes free here. A second close finds nothing to release and fails, "D" then gets
    // the number 1, and "E", with no gap left, gets 3.
    EXPECT_EQ(0, log_channel_close(1));
    EXPECT_EQ(-1, log_channel_close(1));
    EXPECT_EQ(1, log_channel_open("D"));
    EXPECT_EQ(3, log_channel_open("E"));
    EXPECT_EQ(0, log_info(1, "to D"));
    EXPECT_EQ("D: to D\n", contents());

    EXPECT_EQ(-1, log_channel_close(LOG_NONE));
    EXPECT_EQ(-1, log_channel_close(LOG_PLAIN));
    EXPECT_EQ(-1, log_channel_close(99));
}

TEST_F(Log, NoneAndReleasedChannelsWriteNothing)
{
    open_log();
    // The variable keeps its number after the close, so the warning below goes to a slot that no
    // longer has a channel.
    log_channel channel = log_channel_open("Gone");
    ASSERT_EQ(0, log_channel_close(channel));

    EXPECT_EQ(-1, log_info(LOG_NONE, "dropped"));
    EXPECT_EQ(-1, log_err(LOG_NONE, "dropped"));
    EXPECT_EQ(-1, log_warn(channel, "dropped"));
    // A number that was never handed out is refused with -1, as is a negative one.
    EXPECT_EQ(-1, log_info(42, "dropped"));
    EXPECT_EQ(-1, log_info(-7, "dropped"));
    EXPECT_EQ("", contents());
}

TEST_F(Log, LinesBeforeOpeningAreDropped)
{
    /* Without a stream the platform hook takes (and drops) every piece. */
    EXPECT_EQ(0, log_info(LOG_PLAIN, "Reading configuration file `%s'.", "merorc"));
    EXPECT_EQ(0, log_warn(LOG_PLAIN, "first\n\nthird"));
    // Even without a stream the two cases differ: a dropped line counts as success, a line to
    // LOG_NONE does not.
    EXPECT_EQ(-1, log_info(LOG_NONE, "dropped"));
    EXPECT_EQ(-1, log_get_fd());
    open_log();
    EXPECT_EQ(0, log_info(LOG_PLAIN, "after"));
    // Lines sent before the opening are not kept and written later.
    EXPECT_EQ("after\n", contents());
}

TEST_F(Log, ChannelOpenedBeforeTheLogMakesItFail)
{
    log_channel early = log_channel_open("Early");
    ASSERT_EQ(0, registry_set("LogFileName", registry_str(log_name.c_str())));
    EXPECT_EQ(-1, log_open_file());
    EXPECT_FALSE(testutil::file_exists(log_name));
    EXPECT_EQ(-1, log_get_fd());
    // The channel itself is valid, so its line is taken and dropped with 0, as for any line
    // without a stream.
    EXPECT_EQ(0, log_info(early, "lost"));
    EXPECT_FALSE(testutil::file_exists(log_name));

    /* Even after the channel is closed again. */
    ASSERT_EQ(0, log_channel_close(early));
    // What counts is that a channel was once opened, not that one is open now.
    EXPECT_EQ(-1, log_open_file());
}

TEST_F(Log, UncreatableFileFails)
{
    std::string bad = dir.file("no/such/dir/mero.log");
    ASSERT_EQ(0, registry_set("LogFileName", registry_str(bad.c_str())));
    EXPECT_EQ(-1, log_open_file());
    EXPECT_EQ(-1, log_get_fd());
    EXPECT_FALSE(testutil::file_exists(bad));
}

TEST_F(Log, DashWritesUnbufferedToStandardOutput)
{
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    // Otherwise the child would inherit the parent's unwritten output and could send it into the
    // pipe ahead of the log lines.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // From here on descriptor 1 of the child is the pipe. The two originals are closed, as the
        // duplicate is enough.
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // A failed check in the child would not reach the parent's test result, so the exit status
        // tells which step went wrong: 2 for the opening, 3 for the descriptor.
        if (registry_set("LogFileName", registry_str("-")) != 0 || log_open_file() != 0)
            _exit(2);
        if (log_get_fd() != 1)
            _exit(3);
        log_channel channel = log_channel_open("Child");
        log_warn(channel, "to stdout");
        log_info(LOG_PLAIN, "plain");
        /* _exit flushes nothing: only unbuffered output arrives. */
        _exit(0);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the data.
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    // Waits only after the pipe has been read to its end, so a child stuck on a full pipe could
    // not block both sides.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("Child: Warning - to stdout\nplain\n", out);
}

TEST_F(Log, FileIsUnbufferedAndItsDescriptorUsable)
{
    open_log();
    EXPECT_EQ(0, log_info(LOG_PLAIN, "first"));
    /* Reaches the file at once, without any flush. */
    EXPECT_EQ("first\n", contents());

    int fd = log_get_fd();
    ASSERT_GE(fd, 0);
    const char last[] = "Received signal 11.\n";
    // Goes past the stream straight to the descriptor. The text lands after "first" because the
    // stream holds nothing back.
    ASSERT_EQ(static_cast<ssize_t>(strlen(last)), write(fd, last, strlen(last)));
    EXPECT_EQ("first\nReceived signal 11.\n", contents());
}

TEST_F(Log, EmptyNameUsesThePlatformDefaultFile)
{
    // "LogFileName" keeps its factory value here, and the default file is created in the working
    // directory, so the test moves into its own.
    testutil::ChangeDir change(dir.path());
    EXPECT_EQ(0, log_open_file());
    EXPECT_TRUE(testutil::file_exists(dir.file("mero.log")));
    EXPECT_GE(log_get_fd(), 0);
}

TEST_F(Log, EmptyNameSucceedsEvenWhenTheDefaultFileFails)
{
    /* A working directory that no longer exists: nothing can be created in
     * it, whoever runs the test. */
    std::string gone = dir.file("gone");
    ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
    testutil::ChangeDir change(gone);
    ASSERT_EQ(0, rmdir(gone.c_str()));
    // A name that was set makes this call fail when its file cannot be created, the default file
    // does not. Only the descriptor of -1 shows that there is no stream.
    EXPECT_EQ(0, log_open_file());
    EXPECT_EQ(-1, log_get_fd());
    EXPECT_EQ(0, log_info(LOG_PLAIN, "nowhere"));
}

TEST_F(Log, RenamingAfterOpeningKeepsTheStream)
{
    open_log();
    std::string other = dir.file("other.log");
    // Setting the resource only stores the name; the open stream changes with the next
    // log_open_file.
    ASSERT_EQ(0, registry_set("LogFileName", registry_str(other.c_str())));
    registry_value value;
    ASSERT_EQ(0, registry_get("LogFileName", &value));
    EXPECT_STREQ(other.c_str(), registry_as_str(value));
    EXPECT_EQ(0, log_info(LOG_PLAIN, "still here"));
    EXPECT_EQ("still here\n", contents());
    EXPECT_FALSE(testutil::file_exists(other));
}

TEST_F(Log, SetStreamAndWriteErrors)
{
    EXPECT_EQ(-1, log_set_stream(nullptr));

    /* A stream that refuses writes makes the call fail. */
    testutil::write_file(log_name, "");
    // Opened for reading only, so every write to it fails. The file has to exist first, which is
    // why it is created empty above.
    FILE *read_only = fopen(log_name.c_str(), "r");
    ASSERT_NE(nullptr, read_only);
    ASSERT_EQ(0, log_set_stream(read_only));
    EXPECT_EQ(-1, log_info(LOG_PLAIN, "refused"));

    std::string other = dir.file("set.log");
    FILE *stream = fopen(other.c_str(), "w");
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(0, log_set_stream(stream));
    EXPECT_EQ(fileno(stream), log_get_fd());
    EXPECT_EQ(0, log_info(LOG_PLAIN, "set"));
    // The test does not count on a stream from outside being unbuffered, so it flushes before
    // reading the file.
    fflush(stream);
    EXPECT_EQ("set\n", testutil::read_file(other));
    // Closed only now that the log has another stream. That other one stays open, because the log
    // still uses it.
    fclose(read_only);
}

TEST_F(Log, ResourceFactoryValueAndOption)
{
    registry_value value;
    ASSERT_EQ(0, registry_get("LogFileName", &value));
    EXPECT_STREQ("", registry_as_str(value));

    // The command line has to be set up before the log can add its option to it.
    ASSERT_EQ(0, cmdline_setup());
    ASSERT_EQ(0, log_add_options());
    // Writable arrays, because argv takes char pointers that are not const.
    char arg0[] = "mero", arg1[] = "-logfile", arg2[] = "chosen.log";
    char *argv[] = { arg0, arg1, arg2, nullptr };
    int argc = 3;
    EXPECT_EQ(0, cmdline_process_args(&argc, argv));
    ASSERT_EQ(0, registry_get("LogFileName", &value));
    EXPECT_STREQ("chosen.log", registry_as_str(value));
}

namespace {

/* Each letter one line, "[group]n" the group n times, "(size rounds)" the
 * line that says a group of size lines came rounds more times. */
std::string log_lines(const std::string &text, bool as_file)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '[') {
            // Finds the first closing bracket, so groups cannot be nested.
            const size_t end = text.find(']', i);
            const std::string group = log_lines(text.substr(i + 1, end - i - 1), as_file);
            size_t digits = 0;
            const int times = std::stoi(text.substr(end + 1), &digits);
            for (int n = 0; n < times; n++)
                out += group;
            // Stops on the last digit, since the loop steps on by itself. In "[A]10B", end is 2
            // and digits is 2, so i becomes 4, the "0", and "B" comes next.
            i = end + digits;
        } else if (text[i] == '(') {
            int size = 0, rounds = 0, used = 0;
            sscanf(text.c_str() + i, "(%d %d)%n", &size, &rounds, &used);
            out += size == 1 ? "Last line" : "Last " + std::to_string(size) + " lines";
            out += " repeated " + std::to_string(rounds) + (rounds == 1 ? " more time.\n" : " more times.\n");
            // Stops on the closing bracket for the same reason: "(1 4)" sets used to 5, and i
            // moves on by 4.
            i += static_cast<size_t>(used) - 1;
        } else {
            out += text[i];
            // For a file each letter becomes a line of its own. Without the newline the result is
            // one character for each log call.
            if (as_file)
                out += '\n';
        }
    }
    return out;
}

} // namespace

/* Lines that repeat in groups of up to eight: a group that has come ten
 * times in a row is left out while it keeps coming, and one line says how
 * often it came once something else comes. */
TEST_F(Log, RepeatedLinesAreFolded)
{
    // Ten rounds are written, the rest are counted: "[A]14B" gives ten lines, then "repeated 4
    // more times", then B. With exactly ten there is nothing to report. In "[JR]12JX" the last J
    // begins a round that X breaks off, so it is written out after the report. Nine different
    // lines are too long for a group and are never folded.
    static const struct {
        const char *lines;
        const char *written;
    } cases[] = {
        { "ABCABDABC", "ABCABDABC" },
        { "[A]10B[JR]10X", "[A]10B[JR]10X" },
        { "[A]14B", "[A]10(1 4)B" },
        { "[JR]13X", "[JR]10(2 3)X" },
        { "[JR]12JX", "[JR]10(2 2)JX" },
        { "[AAB]12X", "[AAB]10(3 2)X" },
        { "[ABCDEFGH]11X", "[ABCDEFGH]10(8 1)X" },
        { "[ABCDEFGHI]11", "[ABCDEFGHI]11" },
        /* After a fold the count starts afresh. */
        { "[A]12B[A]12", "[A]10(1 2)B[A]10(1 2)" },
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        // Each case gets its own file, so the comparison sees no lines from the case before.
        log_name = dir.file("fold" + std::to_string(number++) + ".log");
        open_log();
        for (char line : log_lines(c.lines, false))
            EXPECT_EQ(0, log_info(LOG_PLAIN, "%c", line));
        /* A new stream ends the fold of the old one. */
        ASSERT_EQ(0, registry_set("LogFileName", registry_str(dir.file("next.log").c_str())));
        ASSERT_EQ(0, log_open_file());
        // log_name still names the old file although the registry now points to "next.log", so
        // this reads what was written before the switch, including the closing report.
        EXPECT_EQ(log_lines(c.written, true), contents());
    }
}

/* A fold still open at exit is ended there. */
TEST_F(Log, FoldIsEndedAtExit)
{
    // The child ends with exit, which flushes its copy of the stdio buffers; test output still
    // waiting there would appear twice.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (registry_set("LogFileName", registry_str(log_name.c_str())) != 0 || log_open_file() != 0)
            _exit(2);
        // 13 equal lines: ten are written and three are held back for the report.
        for (int i = 0; i < 13; i++)
            log_info(LOG_PLAIN, "Main CPU: RESET.");
        // Must be exit and not _exit, which would skip the handlers that run at a normal end and
        // leave the fold open.
        exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::string expected;
    for (int i = 0; i < 10; i++)
        expected += "Main CPU: RESET.\n";
    EXPECT_EQ(expected + "Last line repeated 3 more times.\n", contents());
}
