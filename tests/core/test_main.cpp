/* Start-up as the user meets it: the mero executable run with various
 * command lines, plus the start-up helpers that can be called directly. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/main.h"
#include "dos/xvfb_support.h"
#include "support/testutil.h"

using testutil::RunResult;
using testutil::TempDir;

namespace {

const char kBailOut[] = "Error parsing command-line options, bailing out. For help use '-help'\n";

/* Runs mero with a log file in the temporary directory, so nothing is
 * written beside the shared executable. */
RunResult run_mero(const TempDir &dir, std::vector<std::string> args)
{
    std::vector<std::string> argv = {testutil::mero_binary(), "-logfile", dir.file("mero.log")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::run(argv, dir.path());
}

/* A private copy of the executable, so that its program directory (and with
 * it "merorc" and the default "mero.log") lies in the temporary directory. */
std::string private_mero(const TempDir &dir)
{
    std::string copy = dir.file("mero");
    std::filesystem::copy_file(testutil::mero_binary(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
}

std::string open_roms() { return testutil::shared_path("roms/open-roms"); }

} // namespace

TEST(StartupCommandLine, HelpListsEveryOptionAndExitsNormally)
{
    TempDir dir;
    RunResult r = run_mero(dir, {"-help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n\n", 0), 0u) << r.out;
    for (const char *row : {"-help\n\tShow a list of the available options and exit normally\n",
                            "-autostart <name>\n\tAttach and autostart tape/disk image <name>\n",
                            "-8 <name>\n\tAttach <name> as a disk image in drive #8\n",
                            "-logfile <name>\n\tSpecify log file name\n",
                            "-directory <path>\n\tDefine search path to locate system files\n",
                            "-kernal <name>\n\tSpecify name of Kernal ROM image\n",
                            "+core\n\tDo not produce core dumps\n"}) {
        EXPECT_NE(r.out.find(row), std::string::npos) << "missing: " << row;
    }
    /* The list ends with one more newline after the last option. */
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST(StartupCommandLine, HelpAfterOtherOptionsStillExitsNormally)
{
    TempDir dir;
    for (auto &word : {"-help", "-h", "-?", "-he"}) {
        RunResult r = run_mero(dir, {"-core", "+core", word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_NE(r.out.find("Available command-line options:"), std::string::npos) << word;
    }
}

TEST(StartupCommandLine, BadCommandLinesFailWithTheirMessage)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-zzz"}, "Unknown option '-zzz'.\n"},
        /* Only the full "-msid" selects the SID player; its option does not
         * exist in the normal mode. */
        {{"-msi"}, "Unknown option '-msi'.\n"},
        {{"-autostart"}, "Option '-autostart' requires a parameter.\n"},
        {{"-"}, "Invalid option '-'.\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        RunResult r = run_mero(dir, c.args);
        EXPECT_NE(r.status, 0) << c.args[0];
        EXPECT_EQ(r.err, c.message + kBailOut) << c.args[0];
    }
}

TEST(StartupCommandLine, ExtraFreeArgumentsAreReported)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"image.d64", "more"}, "Extra arguments on command-line:  more\n"},
        {{"-autostart", "image.d64", "other"}, "Extra arguments on command-line:  other\n"},
        {{"image.d64", "a", "b"}, "Extra arguments on command-line:  a b\n"},
        /* Options are recognised only before the first free argument. */
        {{"image.d64", "-8", "x"}, "Extra arguments on command-line:  -8 x\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        RunResult r = run_mero(dir, c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.message);
    }
}

/* A ROM found nowhere ends the start-up; the reason, the ROM and the
 * folders searched, is in the log and on standard error. */
TEST(StartupWithoutRoms, EndsWithTheMachineFailureInTheLogAndOnStandardError)
{
    TempDir dir, empty;
    for (const std::string &folder : {empty.path(), std::string("/nonexistent")}) {
        RunResult r = run_mero(dir, {"-console", "-directory", folder});
        EXPECT_EQ(r.status, 255);
        std::string log = testutil::read_file(dir.file("mero.log"));
        EXPECT_NE(log.find("*** MERO Version "), std::string::npos);
        const std::string reason = "C64MEM: Error - Couldn't load kernal ROM `kernal'.\n"
                                   "C64MEM: Error - `kernal' is in none of the folders searched: " +
                                   folder + " (\"-directory\" takes a ';'-separated list of folders).\n";
        EXPECT_NE(log.find(reason), std::string::npos) << log;
        EXPECT_NE(log.find("\nMachine initialization failed.\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\nExiting..."), std::string::npos) << log;
        EXPECT_NE(r.err.find(reason + "Machine initialization failed.\n"), std::string::npos) << r.err;
    }
}

TEST(StartupWithoutRoms, ShortRomIsRefused)
{
    TempDir dir, roms;
    testutil::write_file(roms.file("kernal"), std::string(100, 'x'));
    RunResult r = run_mero(dir, {"-console", "-directory", roms.path()});
    EXPECT_EQ(r.status, 255);
    std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("ROM " + roms.file("kernal") + ": short file."), std::string::npos) << log;
    EXPECT_NE(log.find("Machine initialization failed."), std::string::npos);
}

/* Runs mero in the background until its log shows the reset (or a
 * generous deadline passes), then stops it in order with SIGTERM; the log.
 * A run that is not stopped runs for ever. */
std::string run_until_reset(const TempDir &dir, const std::vector<std::string> &argv, int *status)
{
    std::filesystem::remove(dir.file("mero.log"));
    xvfb::background_program program;
    EXPECT_TRUE(program.start(argv, dir.file("out.txt")));
    EXPECT_TRUE(xvfb::wait_until(
        [&] { return testutil::read_file(dir.file("mero.log")).find("Main CPU: RESET.") != std::string::npos; }, 60))
        << testutil::read_file(dir.file("out.txt"));
    *status = program.stop(SIGTERM, 60);
    return testutil::read_file(dir.file("mero.log"));
}

TEST(StartupWithRoms, LoadsTheRomsAndAttachesOnlyTheLastImageOfAUnit)
{
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    std::vector<std::string> argv = {testutil::mero_binary(), "-logfile", dir.file("mero.log"), "-console",
                                     "-directory", open_roms(), "-8", "first.d64", "-8", "second.d64",
                                     "-1", "tape.tap"};
    int status = -1;
    std::string log = run_until_reset(dir, argv, &status);
    EXPECT_EQ(status, 0) << "SIGTERM ends the run in order";
    for (const char *rom : {"kernal", "basic", "chargen"})
        EXPECT_NE(log.find("Loading system file `" + open_roms() + "/" + rom + "'."), std::string::npos) << log;
    EXPECT_EQ(log.find("Machine initialization failed."), std::string::npos) << log;
    /* Disk and tape layers are not built yet, so the attach fails; only the
     * later "-8" reaches it. */
    EXPECT_NE(log.find("Cannot attach disk image `second.d64' to unit 8."), std::string::npos) << log;
    EXPECT_EQ(log.find("first.d64"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot attach tape image `tape.tap'."), std::string::npos) << log;
    EXPECT_NE(log.find("Main CPU: RESET."), std::string::npos) << log;
}

/* With no ROM of the user's anywhere and the factory search path, the free
 * ROMs built into the program start the machine; a ROM in the program's C64
 * folder comes first. */
TEST(StartupWithRoms, BuiltInFreeRomsStartTheMachineWhereverItRuns)
{
    TempDir dir, elsewhere;
    const std::string mero = private_mero(dir);
    int status = -1;
    std::string log = run_until_reset(elsewhere, {mero, "-logfile", elsewhere.file("mero.log"), "-console"}, &status);
    EXPECT_EQ(status, 0);
    for (const char *rom : {"kernal", "basic", "chargen"})
        EXPECT_NE(log.find(std::string("Loading system file `") + rom + "' built into MERO (the free Open ROMs)."),
                  std::string::npos)
            << log;

    std::filesystem::create_directory(dir.file("C64"));
    std::filesystem::copy_file(open_roms() + "/basic", dir.file("C64/basic"));
    log = run_until_reset(elsewhere, {mero, "-logfile", elsewhere.file("mero.log"), "-console"}, &status);
    EXPECT_NE(log.find("Loading system file `" + dir.file("C64/basic") + "'."), std::string::npos) << log;
    EXPECT_NE(log.find("Loading system file `kernal' built into MERO"), std::string::npos) << log;
}

TEST(StartupConfiguration, OneInvalidLineRestoresEveryFactoryValue)
{
    TempDir dir;
    std::string mero = private_mero(dir);
    const std::string good = "[C64]\nLogFileName=\"custom.log\"\n";

    testutil::write_file(dir.file("merorc"), good);
    testutil::run({mero, "-console", "-directory", dir.path()}, dir.path());
    EXPECT_TRUE(testutil::file_exists(dir.file("custom.log")));
    EXPECT_FALSE(testutil::file_exists(dir.file("mero.log")));

    std::filesystem::remove(dir.file("custom.log"));
    testutil::write_file(dir.file("merorc"), good + "this line has no equals sign\n");
    testutil::run({mero, "-console", "-directory", dir.path()}, dir.path());
    EXPECT_FALSE(testutil::file_exists(dir.file("custom.log")));
    EXPECT_TRUE(testutil::file_exists(dir.file("mero.log")));
}

TEST(StartupConfiguration, CommandLineOverridesTheFile)
{
    TempDir dir;
    std::string mero = private_mero(dir);
    testutil::write_file(dir.file("merorc"), "[C64]\nLogFileName=\"custom.log\"\n");
    testutil::run({mero, "-console", "-logfile", "cmdline.log", "-directory", dir.path()}, dir.path());
    EXPECT_TRUE(testutil::file_exists(dir.file("cmdline.log")));
    EXPECT_FALSE(testutil::file_exists(dir.file("custom.log")));
}

TEST(StartupConfiguration, UnwritableLogFileIsReportedAndStartupGoesOn)
{
    TempDir dir, empty;
    RunResult r = testutil::run({testutil::mero_binary(), "-console", "-logfile", dir.file("no/such/dir/log"),
                                 "-directory", empty.path()},
                                dir.path());
    EXPECT_NE(r.err.find("Cannot startup logging system.\n"), std::string::npos) << r.err;
    /* Start-up went on to the machine, which fails without ROMs. */
    EXPECT_EQ(r.status, 255);
}

TEST(StartupHexEscapes, DecodesDollarEscapesToOneByteEach)
{
    struct Case {
        const char *in;
        std::string out;
    };
    const Case cases[] = {
        {"AB$41CD", "AB\x41" "CD"},
        {"$4", "\x04"},
        {"$414", "\x41" "4"},   /* a third digit is an ordinary character */
        {"X$", std::string("X\0", 2)},
        {"$Z", std::string("\0Z", 2)}, /* no digit: a zero byte */
        {"$\xC1", std::string("\0\xC1", 2)}, /* shifted letters are no digits */
        {"$FF$00", "\xFF" + std::string(1, '\0')},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        char *out = main_decode_hex_escapes(c.in);
        std::string got(out, c.out.size());
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_EQ(out[c.out.size()], '\0') << c.in;
        free(out);
    }
}
