/* Platform helpers: names and paths, temporary files, running programs,
 * start-up and fatal signals. */
#include "dos/msdos.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/cmdline.h"
#include "dos/ui.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

// Resolves symbolic links and ".." parts, because the platform code answers with resolved
// directories while a temporary directory may be reached through a link. A path that realpath
// cannot resolve comes back unchanged.
std::string real(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// Takes ownership of a malloc'ed result: copies the text, then frees it. A null pointer turns into
// "(null)", so a failed call shows up as an ordinary text mismatch instead of a crash.
std::string take(char *heap_text)
{
    std::string s = heap_text != nullptr ? heap_text : "(null)";
    free(heap_text);
    return s;
}

// Starts the platform as if the program had been run under this name. The argument vector is a
// writable, null-terminated local that is gone on return, so what the tests ask for afterwards
// must not depend on it.
void start_with(const std::string &argv0)
{
    std::string copy = argv0;
    char *argv[] = {copy.data(), nullptr};
    int argc = 1;
    // A failed assertion here only leaves this helper; the calling test runs on.
    ASSERT_EQ(msdos_init(&argc, argv), 0);
}

/* Sends the log into a file; returns its name. */
std::string open_log(const TempDir &dir)
{
    std::string name = dir.file("mero.log");
    // EXPECT is needed because ASSERT returns without a value, which a function returning a string
    // cannot do.
    EXPECT_EQ(testutil::open_log_file(name), 0);
    return name;
}

/* Captures what is written to standard output. */
class CaptureStdout {
public:
    CaptureStdout()
    {
        // Text still in the stdio buffer belongs to the old output; without this flush it would
        // land in the capture file.
        fflush(stdout);
        // Keeps a second descriptor for the real standard output, which restore() later copies
        // back onto descriptor 1.
        saved_ = dup(1);
        int fd = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~CaptureStdout() { restore(); }
    // Ends the capture before reading, since restore() flushes the last buffered text into the
    // file. Whatever is printed later goes to the real output again.
    std::string take()
    {
        restore();
        return testutil::read_file(dir_.file("out"));
    }

private:
    // Both take() and the destructor come here; setting saved_ to -1 makes the second call do
    // nothing.
    void restore()
    {
        if (saved_ >= 0) {
            // Must come before dup2, while descriptor 1 still means the capture file.
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
    }
    TempDir dir_;
    int saved_ = -1;
};

} // namespace

/* ---- program name and the files in the program's directory ---- */

struct ProgramCase {
    const char *argv0;        /* '@' stands for the test directory */
    const char *program_name;
    const char *directory;    /* '@' stands for the resolved test directory */
};

// GoogleTest finds this function by argument type and uses it to name a failing case; otherwise it
// would dump the bytes of the structure.
void PrintTo(const ProgramCase &c, std::ostream *os)
{
    *os << c.argv0;
}

class ProgramPath : public ::testing::TestWithParam<ProgramCase> {
protected:
    // Replaces the first '@' only. A text without one, such as "./" or "/", comes back as it is.
    static std::string expand(const char *text, const std::string &by)
    {
        std::string s = text;
        size_t at = s.find('@');
        if (at != std::string::npos)
            s.replace(at, 1, by);
        return s;
    }
    TempDir dir;
};

TEST_P(ProgramPath, NameDirectoryAndDefaultFiles)
{
    const ProgramCase &c = GetParam();
    // Only the directory is made, not the program file, so the start-up code has to manage with a
    // directory that exists and a program that does not.
    std::filesystem::create_directory(dir.file("bin"));
    // The relative cases depend on this: "bin/mero.v2.exe" can only lead to "@/bin" when the test
    // directory is the current one.
    testutil::ChangeDir cd(dir.path());
    start_with(expand(c.argv0, dir.path()));

    // The program is started with the unresolved directory name but must answer with the resolved
    // one.
    std::string directory = expand(c.directory, real(dir.path()));
    // Adds a slash only where there is none: "/" leads to "/merorc" and not "//merorc", while
    // "@/bin" needs one before "merorc".
    std::string prefix = directory.back() == '/' ? directory : directory + "/";
    EXPECT_STREQ(msdos_program_name(), c.program_name);
    EXPECT_EQ(msdos_boot_path(), directory);
    EXPECT_EQ(msdos_config_file_name(), prefix + "merorc");
    EXPECT_EQ(msdos_config_save_name(), prefix + "merorc");
    EXPECT_EQ(msdos_default_search_path("C64"),
              prefix + "C64;" + prefix + "DRIVES;" + prefix + "PRINTER");
}

// The program name ends at its first dot, so "mero.v2.exe" gives "mero". A bare "mero" has no
// directory part and gives "./" unresolved, whereas "./mero" gives the full directory.
// "bin/../bin" collapses to "bin", and a program in the root keeps "/" as its directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPath,
    ::testing::Values(ProgramCase{"@/bin/mero.exe", "mero", "@/bin"},
                      ProgramCase{"mero", "mero", "./"},
                      ProgramCase{"./mero", "mero", "@"},
                      ProgramCase{"bin/mero.v2.exe", "mero", "@/bin"},
                      ProgramCase{"@/bin/../bin/mero", "mero", "@/bin"},
                      ProgramCase{"/mero", "mero", "/"}));

// The directory has to be worked out during start-up: once the program has moved to "/", a "bin"
// still held as a relative name would lead to "/bin".
TEST(MsdosFiles, RelativeProgramPathIsResolvedAtStartUp)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("bin"));
    {
        testutil::ChangeDir cd(dir.path());
        start_with("bin/mero");
    }
    testutil::ChangeDir elsewhere("/");
    EXPECT_EQ(std::string(msdos_config_file_name()), real(dir.file("bin")) + "/merorc");
}

// The first machine asked for fixes the search path: after "C64", a request for "C128" returns the
// same text. A caller must therefore name the right machine first.
TEST(MsdosFiles, SearchPathKeepsFirstMachineAndLogFileIsCreatedBesideProgram)
{
    TempDir dir;
    start_with(dir.file("mero"));
    std::string first = msdos_default_search_path("C64");
    EXPECT_EQ(msdos_default_search_path("C128"), first);
    // Makes sure the repeated answer really contains the machine's directory; two equally wrong
    // texts would pass the comparison above.
    EXPECT_NE(first.find("/C64;"), std::string::npos);

    FILE *log = msdos_open_log_file();
    ASSERT_NE(log, nullptr);
    fputs("line\n", log);
    fclose(log);
    EXPECT_EQ(testutil::read_file(dir.file("mero.log")), "line\n");
    EXPECT_EQ(msdos_default_fliplist_name(), nullptr);
}

// Start-up itself must succeed even though the directory does not exist; only opening the log
// fails, and it says so with a null pointer.
TEST(MsdosFiles, LogFileInUnwritableDirectoryGivesNone)
{
    start_with("/nonexistent-mero-dir/mero");
    EXPECT_EQ(msdos_open_log_file(), nullptr);
}

/* ---- path tests and derived names ---- */

TEST(MsdosPaths, RelativePath)
{
    // A leading '/' is all that makes a path absolute. Drive letters and backslashes have no
    // special meaning, so "C:/dos" is relative. An empty path counts as relative, a null one does
    // not.
    struct {
        const char *path;
        int relative;
    } cases[] = {
        {nullptr, 0}, {"/usr/lib", 0}, {"/", 0},   {"roms", 1}, {"./roms", 1},
        {"../x", 1},  {"C:/dos", 1},   {"\\x", 1}, {"1:x", 1},  {"", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(msdos_is_relative_path(c.path), c.relative) << (c.path ? c.path : "(null)");
}

TEST(MsdosPaths, GzipExtension)
{
    // Upper and lower case are equal. ".gz" and ".z" need something before the dot, yet ".tgz"
    // passes alone. The final z is not enough: "abz" has no dot, and "ab.bz" is not a known packed
    // extension.
    struct {
        const char *name;
        int packed;
    } cases[] = {
        {"disk.d64.gz", 1}, {"DISK.GZ", 1}, {"a.gz", 1},   {".gz", 0},     {"gz", 0},
        {"x.z", 1},         {"x.Z", 1},     {".z", 0},     {"disk.d6z", 1}, {"DISK.D6Z", 1},
        {"a.tgz", 1},       {".tgz", 1},    {"a.zip", 0},  {"a.gzx", 0},   {"abz", 0},
        {"ab.bz", 0},       {"a.bz2", 0},   {"plain", 0},  {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(msdos_has_gzip_extension(c.name), c.packed) << c.name;
    EXPECT_EQ(msdos_has_gzip_extension(nullptr), 0);
}

TEST(MsdosPaths, BackupName)
{
    // Only the last extension of the last path component is replaced: "x.d64.gz" becomes
    // "x.d64.BAK". The dot in "/a.b/file" belongs to a directory and is left alone, the leading
    // dot of ".merorc" does not start an extension, and "file." does not end up with two dots.
    struct {
        const char *path;
        const char *backup;
    } cases[] = {
        {"merorc", "merorc.BAK"},
        {"dir/merorc", "dir/merorc.BAK"},
        {"/a/b/file.d64", "/a/b/file.BAK"},
        {"x.d64.gz", "x.d64.BAK"},
        {"/a.b/file", "/a.b/file.BAK"},
        {"/a/.merorc", "/a/.merorc.BAK"},
        {"file.", "file.BAK"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take(msdos_backup_name(c.path)), c.backup) << c.path;
}

TEST(MsdosPaths, FullPathResolvesDirectoryOfFileThatNeedNotExist)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    std::string base = real(dir.path());
    char *out = nullptr;

    // The file does not exist, so only its directory part can be resolved; "sub/../sub" shrinks to
    // "sub" and the file name is put back behind it.
    ASSERT_EQ(msdos_full_path(&out, dir.file("sub/../sub/new.d64").c_str()), 0);
    EXPECT_EQ(take(out), base + "/sub/new.d64");

    testutil::ChangeDir cd(dir.file("sub"));
    ASSERT_EQ(msdos_full_path(&out, "image.d64"), 0);
    EXPECT_EQ(take(out), base + "/sub/image.d64");
    // Here the last component is itself a directory reference and must be resolved too, giving the
    // parent rather than a path ending in "/sub/..".
    ASSERT_EQ(msdos_full_path(&out, ".."), 0);
    EXPECT_EQ(take(out), base);
}

// With neither file nor directory there, the call still reports success and hands out an unchanged
// heap copy, which the caller frees as usual.
TEST(MsdosPaths, FullPathFallsBackToCopy)
{
    char *out = nullptr;
    ASSERT_EQ(msdos_full_path(&out, "/nonexistent-mero-dir/x/image.d64"), 0);
    EXPECT_EQ(take(out), "/nonexistent-mero-dir/x/image.d64");
}

// Shell characters and a leading '-' come back without quotes or escapes. The results are freed by
// take(), so they must be heap copies and not the argument itself.
TEST(MsdosPaths, ArgumentHelpersCopy)
{
    EXPECT_EQ(take(msdos_quote_argument("a b;$x")), "a b;$x");
    EXPECT_EQ(take(msdos_file_argument("-1!game")), "-1!game");
}

/* ---- temporary files ---- */

class MsdosTemp : public ::testing::Test {
protected:
    // Clears the three variables so that the user's own settings cannot decide where the files go,
    // and remembers them for TearDown().
    void SetUp() override
    {
        for (int i = 0; i < 3; i++) {
            const char *value = getenv(names[i]);
            // The text is copied before unsetenv, because the pointer from getenv may not survive
            // a change to the environment.
            saved[i] = value != nullptr ? value : "";
            had[i] = value != nullptr;
            unsetenv(names[i]);
        }
    }
    // A variable that was unset is removed again; setting it to an empty string would leave a
    // different environment behind.
    void TearDown() override
    {
        for (int i = 0; i < 3; i++) {
            if (had[i])
                setenv(names[i], saved[i].c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
    // Listed in the order in which they are tried; the test's table of values uses the same
    // indexes.
    const char *names[3] = {"TMPDIR", "temp", "tmp"};
    std::string saved[3];
    bool had[3] = {};
    TempDir a, b, c;
};

TEST_F(MsdosTemp, CreatesEmptyFileInFirstUsableDirectory)
{
    // Null means unset. Unset, empty and unusable entries are passed over in turn: with TMPDIR
    // naming a directory that does not exist, the file goes to the one in "temp". "/tmp" serves
    // when nothing is left.
    struct {
        const char *tmpdir, *temp, *tmp;
        const char *expected; /* "a", "b", "c" or "/tmp" */
    } cases[] = {
        {"a", "b", "c", "a"},
        {nullptr, "b", "c", "b"},
        {nullptr, nullptr, "c", "c"},
        {"", "", "c", "c"},
        {"/nonexistent-mero-dir", "b", nullptr, "b"},
        {nullptr, nullptr, nullptr, "/tmp"},
    };
    // Turns the one-letter keys into the directories of this run; other texts, the empty one
    // included, stand for themselves.
    auto dir_of = [&](const char *key) -> std::string {
        std::string k = key;
        if (k == "a")
            return a.path();
        if (k == "b")
            return b.path();
        if (k == "c")
            return c.path();
        return k;
    };
    for (const auto &tc : cases) {
        const char *values[] = {tc.tmpdir, tc.temp, tc.tmp};
        // Unset entries must be removed explicitly, since the values of the previous row are still
        // in the environment.
        for (int i = 0; i < 3; i++) {
            if (values[i] == nullptr)
                unsetenv(names[i]);
            else
                setenv(names[i], dir_of(values[i]).c_str(), 1);
        }
        std::string name = take(msdos_temp_file_name());
        SCOPED_TRACE(name);
        EXPECT_EQ(std::filesystem::path(name).parent_path().string(), dir_of(tc.expected));
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // The mask picks the group and other bits: mode 0600 gives 0, while 0644 would give 044
        // and fail.
        EXPECT_EQ(st.st_mode & 077, 0u); /* private to the user */
        // The call creates the file and leaves it to its caller. The one in "/tmp" lies outside
        // the test directories, so it is removed by hand.
        unlink(name.c_str());
    }
}

TEST_F(MsdosTemp, EveryCallGivesANewFile)
{
    setenv("TMPDIR", a.path().c_str(), 1);
    std::string first = take(msdos_temp_file_name());
    std::string second = take(msdos_temp_file_name());
    EXPECT_NE(first, second);
    // Different names alone would not do: both files must exist at once, so the second call has
    // not removed or renamed the first.
    EXPECT_TRUE(testutil::file_exists(first));
    EXPECT_TRUE(testutil::file_exists(second));
}

/* ---- running programs ---- */

namespace {

struct StdStreams {
    struct stat out, err;
};

StdStreams identify_std_streams()
{
    StdStreams s;
    fstat(1, &s.out);
    fstat(2, &s.err);
    return s;
}

// Device and inode number together identify an open file; inode numbers alone may repeat on
// another device. A redirection meant for the child that stayed in this process would change one
// of the pairs.
void expect_same_streams(const StdStreams &before)
{
    StdStreams after = identify_std_streams();
    EXPECT_EQ(after.out.st_ino, before.out.st_ino);
    EXPECT_EQ(after.out.st_dev, before.out.st_dev);
    EXPECT_EQ(after.err.st_ino, before.err.st_ino);
    EXPECT_EQ(after.err.st_dev, before.err.st_dev);
}

} // namespace

TEST(MsdosSpawn, RedirectsOutputAndErrorAndAnswersExitStatus)
{
    TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    // Longer than the new output (25 bytes against 7), so a file opened without truncation would
    // keep a visible tail.
    testutil::write_file(out, "old contents that must go");
    // Taken before standard error is captured, so the comparison must wait until capture.take()
    // has ended the capture.
    StdStreams before = identify_std_streams();
    const char *argv[] = {"sh", "-c", "echo to-out; echo to-err >&2; exit 3", nullptr};
    testutil::CaptureStderr capture;
    EXPECT_EQ(msdos_spawn("sh", argv, out.c_str(), err.c_str()), 3);
    std::string own_stderr = capture.take();
    EXPECT_EQ(testutil::read_file(out), "to-out\n");
    EXPECT_EQ(testutil::read_file(err), "to-err\n");
    EXPECT_EQ(own_stderr, "");
    expect_same_streams(before);
}

TEST(MsdosSpawn, ArgumentsReachTheProgramUnchanged)
{
    TempDir dir;
    std::string out = dir.file("out");
    // The tool repeats its format for each argument, so "%s|" puts a bar behind every one
    // received. A shell in between would have split "a b", run the touch or expanded the star.
    const char *argv[] = {"printf", "%s|", "a b", "$(touch x)", ";", "*", "-", nullptr};
    EXPECT_EQ(msdos_spawn("printf", argv, out.c_str(), nullptr), 0);
    EXPECT_EQ(testutil::read_file(out), "a b|$(touch x)|;|*|-|");
}

TEST(MsdosSpawn, MissingProgramGivesMinusOneAndLeavesStreamsAlone)
{
    TempDir dir;
    std::string out = dir.file("out");
    StdStreams before = identify_std_streams();
    const char *argv[] = {"mero-no-such-tool", "x", nullptr};
    testutil::CaptureStderr capture;
    EXPECT_EQ(msdos_spawn("mero-no-such-tool", argv, out.c_str(), nullptr), -1);
    // The text itself is of no interest; the capture has to end before the streams are compared.
    capture.take();
    expect_same_streams(before);

    /* Standard output still goes where it went before. */
    CaptureStdout stdout_capture;
    printf("after\n");
    EXPECT_EQ(stdout_capture.take(), "after\n");
}

// The shell kills itself, so there is no exit status to pass on, and the answer is the same -1 as
// for a program that cannot be run.
TEST(MsdosSpawn, ProgramKilledBySignalGivesMinusOne)
{
    const char *argv[] = {"sh", "-c", "kill -9 $$", nullptr};
    EXPECT_EQ(msdos_spawn("sh", argv, nullptr, nullptr), -1);
}

TEST(MsdosSpawn, UncreatableRedirectionIsLoggedAndNothingRuns)
{
    TempDir dir;
    std::string log = open_log(dir);
    // The file appears only if the program really runs, which makes it the proof for both refused
    // calls.
    std::string marker = dir.file("ran");
    const char *argv[] = {"touch", marker.c_str(), nullptr};
    EXPECT_EQ(msdos_spawn("touch", argv, "/nonexistent-mero-dir/out", nullptr), -1);
    EXPECT_EQ(msdos_spawn("touch", argv, nullptr, "/nonexistent-mero-dir/err"), -1);
    EXPECT_FALSE(testutil::file_exists(marker));
    EXPECT_EQ(testutil::read_file(log),
              "open(\"/nonexistent-mero-dir/out\") failed: No such file or directory.\n"
              "open(\"/nonexistent-mero-dir/err\") failed: No such file or directory.\n");

    // The same command without redirection does create the marker, so its absence above was due to
    // the refusal and not to a broken command.
    EXPECT_EQ(msdos_spawn("touch", argv, nullptr, nullptr), 0);
    EXPECT_TRUE(testutil::file_exists(marker));
}

/* ---- error output and option help ---- */

TEST(MsdosOutput, PrintErrorWritesToStandardError)
{
    testutil::CaptureStderr capture;
    msdos_print_error("Option '%s' requires a parameter.\n", "-speed");
    EXPECT_EQ(capture.take(), "Option '-speed' requires a parameter.\n");
}

TEST(MsdosOutput, OptionHelp)
{
    // Zeroed entries matter here: "+warp" takes no argument, and "-x" wants one but has a null
    // argument name, so the help must print the bare option.
    cmdline_entry options[3] = {};
    options[0].name = "-speed";
    options[0].needs_argument = 1;
    options[0].argument_name = "<percent>";
    options[0].description = "Limit emulation speed";
    options[1].name = "+warp";
    options[1].description = "Disable warp mode";
    options[2].name = "-x";
    options[2].needs_argument = 1;
    options[2].description = "No argument name";
    CaptureStdout capture;
    msdos_show_option_help(3, options);
    EXPECT_EQ(capture.take(), "\nAvailable command-line options:\n\n"
                              "-speed <percent>\n\tLimit emulation speed\n"
                              "+warp\n\tDisable warp mode\n"
                              "-x\n\tNo argument name\n"
                              "\n");
}

/* ---- start-up and signals ---- */

namespace {
// Exit handlers take no arguments, so the expected directory reaches the handler through this
// variable.
std::string expected_start_dir;
// Turns the result into an exit code, 42 for the right directory and 43 for another one or none.
// It uses _exit because the process is already inside exit().
void exit_check_cwd(void)
{
    char buffer[PATH_MAX];
    _exit(getcwd(buffer, sizeof buffer) != nullptr && expected_start_dir == buffer ? 42 : 43);
}

std::string exit_marker;
void exit_write_marker(void)
{
    testutil::write_file(exit_marker, "at-exit ran");
}
} // namespace

TEST(MsdosInitDeathTest, ReturnsToStartingDirectoryAtExit)
{
    TempDir dir;
    // Handlers run in reverse order of registration, so the check is registered before
    // start_with() in order to see the directory after the platform's handler has changed it back.
    // Without that handler the process would end in the test directory with code 43; 44 means that
    // chdir itself failed. All this happens in a child process, so the test's own directory stays
    // put.
    EXPECT_EXIT(
        {
            char buffer[PATH_MAX];
            expected_start_dir = getcwd(buffer, sizeof buffer);
            atexit(exit_check_cwd); /* runs after the platform's handler */
            start_with("mero");
            if (chdir(dir.path().c_str()) != 0)
                _exit(44);
            exit(0);
        },
        ::testing::ExitedWithCode(42), "");
}

class MsdosSignalDeathTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(MsdosSignalDeathTest, FatalSignalsAreLoggedAndSkipAtExitHandlers)
{
    std::string log = open_log(dir);
    exit_marker = dir.file("marker");
    // The expected texts hold Linux signal numbers; SIGBUS, for one, has another value on some
    // other systems.
    struct {
        int signum;
        const char *text;
    } cases[] = {
        {SIGSEGV, "Received signal 11.\n"}, {SIGILL, "Received signal 4.\n"},
        {SIGQUIT, "Received signal 3.\n"}, {SIGBUS, "Received signal 7.\n"},
        {SIGFPE, "Received signal 8.\n"},
    };
    std::string logged;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The handler must end the process with 255; if raise() returned, the code would be 0. The
        // pattern for standard error drops the last two characters, the full stop and the newline:
        // "Received signal 11.\n" is searched for as "Received signal 11".
        EXPECT_EXIT(
            {
                atexit(exit_write_marker);
                msdos_init_signals(0);
                raise(c.signum);
                _exit(0);
            },
            ::testing::ExitedWithCode(255), std::string(c.text, strlen(c.text) - 2));
        // Each child adds to the same log, so the second round expects the lines for signals 11
        // and 4 together.
        logged += c.text;
        EXPECT_EQ(testutil::read_file(log), logged);
        EXPECT_FALSE(testutil::file_exists(exit_marker));
    }
}

TEST_F(MsdosSignalDeathTest, CoreDumpsWantedLeaveFatalSignalsAlone)
{
    // The signal has to kill the process by its default action, which happens only if no handler
    // was installed. The core size limit of 0 keeps the test from leaving a core file.
    EXPECT_EXIT(
        {
            struct rlimit no_core;
            no_core.rlim_cur = no_core.rlim_max = 0;
            setrlimit(RLIMIT_CORE, &no_core);
            msdos_init_signals(1);
            raise(SIGQUIT);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGQUIT), "");
}

/* A reader gone away only makes the write fail: from the platform's start
 * on (the banner is written before the signals are set up), and with or
 * without core dumps. */
TEST_F(MsdosSignalDeathTest, AWriteToAClosedPipeIsAnOrdinaryError)
{
    // The value -1 stands for plain start-up through start_with(), without a call to
    // msdos_init_signals here; 0 and 1 are passed to that function.
    for (int core : {-1, 0, 1}) {
        SCOPED_TRACE(core);
        // With the reading end closed, the default SIGPIPE action would kill the process inside
        // write(). Code 7 shows that write returned EPIPE, 1 another result, and 2 that no pipe
        // could be made.
        EXPECT_EXIT(
            {
                if (core < 0)
                    start_with("mero");
                else
                    msdos_init_signals(core);
                int fds[2];
                if (pipe(fds) != 0)
                    _exit(2);
                close(fds[0]);
                const ssize_t written = write(fds[1], "x", 1);
                _exit(written == -1 && errno == EPIPE ? 7 : 1);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

/* Ctrl-C, a kill and a hang-up only ask for the orderly exit, which the
 * emulation thread then takes; the process lives on until it does. */
TEST_F(MsdosSignalDeathTest, InterruptTerminateAndHangUpAskForTheOrderlyExit)
{
    for (int signum : {SIGINT, SIGTERM, SIGHUP})
        for (int core : {0, 1}) {
            SCOPED_TRACE(testutil::format("signal %d, core dumps %d", signum, core));
            // raise() returns only after the handler has run, so the request can be read at once.
            // Checking that it was 0 before shows that the signal made it.
            EXPECT_EXIT(
                {
                    msdos_init_signals(core);
                    const int before = ui_exit_requested();
                    raise(signum);
                    _exit(before == 0 && ui_exit_requested() ? 7 : 1);
                },
                ::testing::ExitedWithCode(7), "");
        }
}

namespace {
void foreign_handler(int) {}
// A null new action makes sigaction report the present handling without changing it.
sighandler_t current_handler(int signum)
{
    struct sigaction now;
    sigaction(signum, nullptr, &now);
    return now.sa_handler;
}
} // namespace

// The first check needs a process in which msdos_init_signals has not run. The tests above call it
// only inside EXPECT_EXIT, that is in child processes; a direct call in an earlier test would
// upset this one.
TEST(MsdosSignals, ReinstallPutsTheLastHandlingBack)
{
    /* Nothing to put back before the signals were set up. */
    signal(SIGSEGV, foreign_handler);
    msdos_reinstall_signals();
    EXPECT_EQ(current_handler(SIGSEGV), foreign_handler);

    msdos_init_signals(0);
    // The emulator's handler is known only by its address, so it is noted here to be recognised
    // after the takeover.
    sighandler_t ours = current_handler(SIGSEGV);
    EXPECT_NE(ours, foreign_handler);
    /* A library takes the signals over; the emulator's handling comes back. */
    signal(SIGSEGV, foreign_handler);
    signal(SIGINT, foreign_handler);
    msdos_reinstall_signals();
    EXPECT_EQ(current_handler(SIGSEGV), ours);
    // No handler was noted for SIGINT, so it is enough that neither the library's handler nor the
    // default is in force.
    EXPECT_NE(current_handler(SIGINT), foreign_handler);
    EXPECT_NE(current_handler(SIGINT), SIG_DFL);
    signal(SIGSEGV, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}
