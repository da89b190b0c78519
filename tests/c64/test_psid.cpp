/* The SID player in the process: PSID files read or refused with their
 * messages and the driver's free pages found; driver and tune installed
 * with the parameter bytes, the cartridge signature and the log lines of
 * a tune start; and the driver running on the free ROMs, calling the tone
 * tune's play routine from the interrupt its header asks for, starting
 * every subtune on fresh memory and coming back after a JAM. */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/o65.h"
#include "c64/psid.h"
#include "core/main.h"
#include "core/registry.h"
#include "psid_fixture.h"
#include "support/testutil.h"

using namespace psidfix;
using testutil::TempDir;

namespace {

// Reads the log afresh and drops the line ends, so the tests can compare lines as plain text.
std::vector<std::string> log_lines(const std::string &file)
{
    std::vector<std::string> lines;
    std::istringstream in(testutil::read_file(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Needs the complete line, so "Using PAL sync" does not match the same words behind the "Msid: "
// prefix.
bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// Finds text inside a line; the tests use it mostly to show that something was not logged.
bool has_text(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines) {
        if (l.find(text) != std::string::npos)
            return true;
    }
    return false;
}

/* ------------------------------------------------------------------------ */
/* Reading the file and finding the driver's pages */

struct LoadCase {
    const char *name;
    Header header;
    // What follows the header in the file, including the two address bytes when the header's load
    // address is 0.
    Bytes data;
    int result;
    const char *message; /* the error logged, or null for none */
    uint16_t load;
    uint32_t data_size;
    // The run of free pages expected for the driver. In the refused cases these and the load
    // fields are not compared.
    int start_page, page_count;
};
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

// Load and init are the same address. With 0 both are left to the file's data, where the first two
// bytes give the address.
Header v1(uint16_t load)
{
    Header h;
    h.version = 1;
    h.load = load;
    h.init = load;
    return h;
}

// Names the free pages in the header itself, which replaces the search for them.
Header v2_pages(int start, int count)
{
    Header h;
    h.start_page = static_cast<uint8_t>(start);
    h.page_count = static_cast<uint8_t>(count);
    return h;
}

Header with_version(int version)
{
    Header h;
    h.version = version;
    return h;
}

Header with_flags(uint16_t flags)
{
    Header h;
    h.flags = flags;
    return h;
}

// The address stands in front, low byte first, and is not part of size: prefixed(0x3000, 0x100) is
// 258 bytes long.
Bytes prefixed(uint16_t load, size_t size)
{
    Bytes b = {static_cast<uint8_t>(load), static_cast<uint8_t>(load >> 8)};
    b.resize(2 + size, 0xea);
    return b;
}

// Without pages in the header, the longest free run in $04-$9F and $C0-$CF is taken. A tune at
// $1000-$1FFF leaves $04-$0F and $20-$9F, so the driver gets $20 with 0x80 pages. One at
// $0400-$9FFF leaves just $C0-$CF. The driver needs two pages: $0500-$CFFF leaves page $04 alone
// and is refused. At $F000, 0x1001 bytes would put the last one at $10000.
const LoadCase load_cases[] = {
    {"TuneAt1000", v1(0x1000), Bytes(0x1000), 0, nullptr, 0x1000, 0x1000, 0x20, 0x80},
    {"TuneAt0400To9FFF", v1(0x0400), Bytes(0x9c00), 0, nullptr, 0x0400, 0x9c00, 0xc0, 0x10},
    {"OnePageTune", v1(0x1000), Bytes(0x55), 0, nullptr, 0x1000, 0x55, 0x11, 0x8f},
    {"UpToFFFF", v1(0xe000), Bytes(0x2000), 0, nullptr, 0xe000, 0x2000, 0x04, 0x9c},
    {"LoadAddressInTheData", v1(0), prefixed(0x3000, 0x100), 0, nullptr, 0x3000, 0x100, 0x31, 0x6f},
    {"StartPageFromTheHeader", v2_pages(0x40, 4), Bytes(0x100), 0, nullptr, 0x1000, 0x100, 0x40, 4},
    {"StartPageFF", v2_pages(0xff, 4), Bytes(0x100), -1, "No space for driver.", 0, 0, 0, 0},
    {"OneFreePageGiven", v2_pages(0x40, 1), Bytes(0x100), -1, "No space for driver.", 0, 0, 0, 0},
    {"OneFreePageLeft", v1(0x0500), Bytes(0xcb00), -1, "No space for driver.", 0, 0, 0, 0},
    {"NoRoomAtAll", v1(0x0200), Bytes(0xce00), -1, "No space for driver.", 0, 0, 0, 0},
    {"All64K", v1(0), prefixed(0, 0x10000), -1, "No space for driver.", 0, 0, 0, 0},
    {"MoreThan64K", v1(0), prefixed(0, 0x10001), -1, "More than 64K PSID data.", 0, 0, 0, 0},
    {"PastFFFF", v1(0xf000), Bytes(0x1001), -1, "PSID data runs past $FFFF.", 0, 0, 0, 0},
    {"UnknownVersion", with_version(3), Bytes(0x10), -1, "Unknown PSID version number: 3.", 0, 0, 0, 0},
    {"MusData", with_flags(1), Bytes(0x10), -1, "SIDPLAYER MUS files not supported.", 0, 0, 0, 0},
    {"NoLoadAddress", v1(0), Bytes(1), -1, "Reading PSID load address.", 0, 0, 0, 0},
};

// The reader needs no machine, so a log file is all the set-up there is.
class PsidLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0); }
    TempDir dir;
};

TEST_P(PsidLoad, ReadsOrRefuses)
{
    const LoadCase &c = GetParam();
    const std::string file = dir.file("tune.sid");
    testutil::write_bytes(file, psid_file(c.header, c.data));
    EXPECT_EQ(psid_open_tune(file.c_str()), c.result);
    const std::vector<std::string> lines = log_lines(dir.file("log"));
    if (c.message) {
        EXPECT_TRUE(has_line(lines, std::string("Msid: Error - ") + c.message)) << testutil::read_file(dir.file("log"));
        // A refused file leaves no tune behind, so a caller can tell by the null pointer that
        // there is nothing to install.
        EXPECT_EQ(psid_loaded_tune(), nullptr);
        return;
    }
    EXPECT_FALSE(has_text(lines, "Error")) << testutil::read_file(dir.file("log"));
    const psid_tune *t = psid_loaded_tune();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->load_address, c.load);
    // Holds for the cases with init 0 as well as for those that name the address.
    EXPECT_EQ(t->init_address, c.load) << "init 0 is the load address";
    EXPECT_EQ(t->data_size, c.data_size);
    EXPECT_EQ(t->start_page, c.start_page);
    EXPECT_EQ(t->page_count, c.page_count);
    // The two address bytes are not part of the tune, so the comparison skips them in the expected
    // data.
    const size_t skip = c.header.load == 0 ? 2 : 0;
    EXPECT_EQ(memcmp(t->data, c.data.data() + skip, c.data_size), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PsidLoad, ::testing::ValuesIn(load_cases),
                         [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST(PsidLoadQuiet, FilesThatAreNoTunesAreRefusedWithoutAMessage)
{
    TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    const Bytes tune = psid_file(Header{}, Bytes(0x10));
    Bytes wrong_magic = tune;
    wrong_magic[0] = 'R';
    // The first has a wrong letter in its magic, the second ends after five bytes, before a header
    // can be recognised.
    const Bytes cases[] = {wrong_magic, Bytes(tune.begin(), tune.begin() + 5)};
    for (const Bytes &b : cases) {
        testutil::write_bytes(dir.file("x.sid"), b);
        EXPECT_EQ(psid_open_tune(dir.file("x.sid").c_str()), -1);
    }
    EXPECT_EQ(psid_open_tune(dir.file("missing.sid").c_str()), -1);
    // Here the magic is right but the header is cut at 100 bytes, so the file counts as a damaged
    // tune and gets a message.
    testutil::write_bytes(dir.file("short.sid"), Bytes(tune.begin(), tune.begin() + 100));
    EXPECT_EQ(psid_open_tune(dir.file("short.sid").c_str()), -1);
    const std::vector<std::string> lines = log_lines(dir.file("log"));
    // Four files were refused; one line means that the other three stayed silent.
    ASSERT_EQ(lines.size(), 1u) << testutil::read_file(dir.file("log"));
    EXPECT_EQ(lines[0], "Msid: Error - Reading PSID header.");
}

TEST(PsidLoadQuiet, TextsKeepThirtyOneCharacters)
{
    TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    Header h;
    // Fills the field to its last byte, which leaves no room for a closing zero, so the last
    // character gives way.
    h.name = std::string(32, 'N');
    h.author = "Someone";
    testutil::write_bytes(dir.file("t.sid"), psid_file(h, Bytes(0x10)));
    ASSERT_EQ(psid_open_tune(dir.file("t.sid").c_str()), 0);
    EXPECT_EQ(std::string(psid_loaded_tune()->name), std::string(31, 'N'));
    EXPECT_EQ(std::string(psid_loaded_tune()->author), "Someone");
}

/* ------------------------------------------------------------------------ */
/* The machine in SID-player mode */

class PsidMachine : public ::testing::Test {
protected:
    // Needs the free ROM images. Without them the skip ends the set-up and the test body is not
    // run.
    void SetUp() override
    {
        roms = testutil::shared_path("roms/open-roms");
        if (!testutil::file_exists(roms + "/kernal"))
            GTEST_SKIP() << "test data not present: " << roms;
        // Set before the machine is initialised, so that it comes up in SID-player mode.
        psid_mode = 1;
        ASSERT_EQ(headless_init(roms.c_str(), dir.file("log").c_str()), 0);
    }

    /* Loads the tune and installs it as the machine set-up does. */
    void install(const Header &h, const Bytes &data)
    {
        const std::string file = dir.file("tune.sid");
        testutil::write_bytes(file, psid_file(h, data));
        // The order matters: the driver is placed on the pages that reading the tune found.
        ASSERT_EQ(psid_open_tune(file.c_str()), 0);
        psid_install_driver();
        ASSERT_NE(psid_loaded_tune(), nullptr);
        // The page number becomes an address, so page $11 puts the driver at $1100. The parameter
        // bytes are all found relative to it.
        driver = static_cast<uint16_t>(psid_loaded_tune()->start_page << 8);
    }

    std::vector<std::string> lines() { return log_lines(dir.file("log")); }
    int get(const char *name)
    {
        registry_value v = 0;
        // An expectation and not an assertion, because a function that returns a value cannot
        // leave through one; after a failure the result is 0.
        EXPECT_EQ(registry_get(name, &v), 0);
        return registry_as_int(v);
    }
    // Low byte first. The result is unsigned, which lets a caller shift it up by 16 bits without
    // running into the sign.
    unsigned ram16(uint16_t at) { return mem_ram[at] | mem_ram[at + 1] << 8; }

    TempDir dir;
    std::string roms;
    uint16_t driver = 0;
};

/* Installing and starting a tune without running the CPU. */
struct StartCase {
    const char *name;
    Header header;
    size_t data_size;
    // With 0 the resource is left alone and the header's default tune is expected.
    int tune_number;  /* "PSIDTune", 0 for none */
    int keep_env;     /* "PSIDKeepEnv" */
    bool console;     /* console mode at the tune start */
    // Where the driver must land, given the tune's size and pages; it is also the high byte of the
    // start vector checked later.
    uint16_t driver;
    int tune;         /* driver byte 12 */
    int pal;          /* driver byte 24 */
    int video_standard, sid_model;
    std::vector<std::string> lines;  /* lines the log must hold */
    // Searched as parts of lines, so "Msid: Warning" rules out any warning.
    std::vector<std::string> absent; /* texts it must not hold */
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

// Bit n of speed belongs to tune n + 1: tunes(2, 1, 2) puts the first on the raster interrupt and
// the second on the CIA timer.
Header tunes(uint16_t count, uint16_t default_tune, uint32_t speed)
{
    Header h;
    h.tunes = count;
    h.default_tune = default_tune;
    h.speed = speed;
    return h;
}

Header cia_v1()
{
    Header h = v1(0x1000);
    h.play = 0x1003;
    h.speed = 1;
    return h;
}

// A play address of 0 says that the tune sets up its own interrupt, so the driver has no routine
// to call.
Header own_interrupt()
{
    Header h;
    h.play = 0;
    return h;
}

Header named(const std::string &name)
{
    Header h;
    h.name = name;
    return h;
}

// Defined ahead of the case table, which copies it: objects of one source file are initialised in
// the order they are written.
const std::vector<std::string> console_lines = {
    "Msid: Name: Tone", "Msid: Author: MERO", "Msid: Copyright: 2026", "Msid: Using PAL sync",
    "Msid: Using MOS6581 emulation", "Msid: Using VICII interrupt", "Msid: Playing tune 1 out of 1 (default=1)"};

// The flag pairs are two bits wide: 2 << 2 asks for NTSC and 2 << 4 for the 8580, unless
// "PSIDKeepEnv" keeps the settings. Tune 40 of 10 falls back to the default 3. Tune 35 has no
// speed bit of its own and uses bit 31. An image of 0x55 bytes at $1000 ends at $1054.
const StartCase start_cases[] = {
    {"CiaTuneAt1000", cia_v1(), 0x1000, 0, 0, true, 0x2000, 1, 1, -1, 0,
     {"Msid: driver=$2000, image=$1000-$1FFF, init=$1000, play=$1003", "Msid: Using CIA 1 interrupt",
      "Msid: Playing tune 1 out of 1 (default=1)", "Msid: Name: Tone", "Msid: Author: MERO",
      "Msid: Copyright: 2026", "Msid: Using PAL sync", "Msid: Using MOS6581 emulation"},
     {"Msid: Warning", "Playing Tune:"}},
    {"RasterTune", Header{}, 0x55, 0, 0, true, 0x1100, 1, 1, -1, 0, console_lines, {}},
    {"TuneCoveringTheSignature", v1(0x0400), 0x9c00, 0, 0, true, 0xc000, 1, 1, -1, 0,
     {"Msid: driver=$C000, image=$0400-$9FFF, init=$0400, play=$1003"}, {}},
    {"NtscAnd8580", with_flags(2 << 2 | 2 << 4), 0x55, 0, 0, true, 0x1100, 1, 0, -2, 1,
     {"Msid: Using NTSC sync", "Msid: Using MOS8580 emulation"}, {}},
    {"NtscAnd8580KeptOut", with_flags(2 << 2 | 2 << 4), 0x55, 0, 1, true, 0x1100, 1, 1, -1, 0,
     {"Msid: Using PAL sync", "Msid: Using MOS6581 emulation"}, {}},
    {"PalAnd6581Flags", with_flags(1 << 2 | 1 << 4), 0x55, 0, 0, true, 0x1100, 1, 1, -1, 0,
     {"Msid: Using PAL sync", "Msid: Using MOS6581 emulation"}, {}},
    {"SecondOfTwo", tunes(2, 1, 2), 0x55, 2, 0, true, 0x1100, 2, 1, -1, 0,
     {"Msid: Using CIA 1 interrupt", "Msid: Playing tune 2 out of 2 (default=1)"}, {"Msid: Warning"}},
    {"TuneZeroIsTheDefault", tunes(10, 3, 0), 0x55, 0, 0, true, 0x1100, 3, 1, -1, 0,
     {"Msid: Playing tune 3 out of 10 (default=3)"}, {"Msid: Warning"}},
    {"OutOfRange", tunes(10, 3, 0), 0x55, 40, 0, true, 0x1100, 3, 1, -1, 0,
     {"Msid: Warning - Tune out of range.", "Msid: Playing tune 3 out of 10 (default=3)"}, {}},
    {"HighTunesShareBit31", tunes(40, 1, 0x80000000u), 0x55, 35, 0, true, 0x1100, 35, 1, -1, 0,
     {"Msid: Using CIA 1 interrupt"}, {}},
    {"OwnInterrupt", own_interrupt(), 0x55, 0, 0, true, 0x1100, 1, 1, -1, 0,
     {"Msid: Using custom (VICII ?) interrupt"}, {}},
    {"PlaySidSpecific", with_flags(2), 0x55, 0, 0, true, 0x1100, 1, 1, -1, 0,
     {"Msid: Warning - Image is PlaySID specific - trying anyway."}, {}},
    {"LongName", named(std::string(32, 'x')), 0x55, 0, 0, true, 0x1100, 1, 1, -1, 0,
     {"Msid: Name: " + std::string(31, 'x')}, {}},
    {"StartPageFromTheHeader", v2_pages(0x40, 2), 0x55, 0, 0, true, 0x4000, 1, 1, -1, 0,
     {"Msid: driver=$4000, image=$1000-$1054, init=$1000, play=$1003"}, {}},
    {"OutsideConsoleMode", tunes(2, 1, 0), 0x55, 0, 0, false, 0x1100, 1, 1, -1, 0,
     {"Name: Tone", "Author: MERO", "Copyright by: 2026", "Using PAL sync", "Using MOS6581 emulation",
      "Playing Tune: 1", "Default Tune: 1", "Number of Tunes: 2"},
     {"Msid: Name", "Playing tune"}},
};

class PsidStart : public PsidMachine, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PsidStart, FillsTheDriverAndLogsTheTune)
{
    const StartCase &c = GetParam();
    Bytes data(c.data_size);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(registry_set("PSIDKeepEnv", registry_int(c.keep_env)), 0);
    install(c.header, data);
    EXPECT_EQ(driver, c.driver);
    if (c.tune_number) {
        ASSERT_EQ(registry_set("PSIDTune", registry_int(c.tune_number)), 0);
    }
    // Decides the wording of the log lines; it is put back to 1 after the start so that later
    // tests do not inherit it.
    console_mode = c.console ? 1 : 0;
    /* What $8000-$8008 holds once the tune is in place. */
    Bytes before(mem_ram + 0x8000, mem_ram + 0x8009);
    const uint16_t load = psid_loaded_tune()->load_address;
    // The tune is copied into RAM before the signature goes over it, so where it covers $8000 the
    // saved bytes are its own. For the tune at $0400, $8000 holds data[0x7c00], which is 3;
    // elsewhere the RAM contents from before count.
    for (int i = 0; i < 9; i++) {
        if (0x8000 + i >= load && 0x8000 + i < load + static_cast<int>(c.data_size))
            before[static_cast<size_t>(i)] = data[static_cast<size_t>(0x8000 + i - load)];
    }
    psid_init_tune();
    console_mode = 1;

    // The first word is the driver's start address, low byte first. The last five bytes are the
    // cartridge signature that makes the reset routine jump through it.
    const uint8_t stub[9] = {0x00, static_cast<uint8_t>(c.driver >> 8), 0x00, 0x00, 0xc3, 0xc2, 0xcd, 0x38, 0x30};
    EXPECT_EQ(memcmp(mem_ram + 0x8000, stub, 9), 0);
    // The nine bytes that the signature displaced are kept inside the driver, from which it can
    // put them back once it runs.
    EXPECT_EQ(Bytes(mem_ram + driver + 3, mem_ram + driver + 12), before);
    const psid_tune *t = psid_loaded_tune();
    EXPECT_EQ(mem_ram[driver + 12], c.tune);
    EXPECT_EQ(mem_ram[driver + 13], t->tune_count & 0xff);
    EXPECT_EQ(ram16(driver + 14), t->load_address);
    EXPECT_EQ(ram16(driver + 16), t->init_address);
    EXPECT_EQ(ram16(driver + 18), t->play_address);
    // Four bytes, low word first, which give the header's speed bits unchanged.
    EXPECT_EQ(ram16(driver + 20) | ram16(driver + 22) << 16, t->speed);
    EXPECT_EQ(mem_ram[driver + 24], c.pal);
    EXPECT_EQ(get("VideoStandard"), c.video_standard);
    EXPECT_EQ(get("SidModel"), c.sid_model);
    /* The driver's code and the tune's data are in place. */
    EXPECT_EQ(mem_ram[driver], 0x4c);
    // The driver begins with a jump over its parameter block, 32 bytes long with the jump, so code
    // starts at driver + 32.
    EXPECT_EQ(ram16(driver + 1), driver + 32u);
    // Short tunes have no byte at 0x100; the check is for those that reach it.
    if (c.data_size > 0x100) {
        EXPECT_EQ(mem_ram[load + 0x100], data[0x100]);
    }

    const std::vector<std::string> log = lines();
    for (const std::string &line : c.lines)
        EXPECT_TRUE(has_line(log, line)) << line << "\n" << testutil::read_file(dir.file("log"));
    for (const std::string &text : c.absent)
        EXPECT_FALSE(has_text(log, text)) << text << "\n" << testutil::read_file(dir.file("log"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PsidStart, ::testing::ValuesIn(start_cases),
                         [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

/* Running the driver */

constexpr uint32_t PAL_SECOND = 985248;

struct PlayCase {
    const char *name;
    Header header;
    int tune_number;
    // Counted from 0, while the tune number is counted from 1: tune 2 arrives as 1.
    int song;              /* A at the tune's init */
    // The range leaves room for the time before the first call: of 120 calls at 60 a second, 117
    // are enough.
    int low, high;         /* play calls in two PAL seconds */
};
void PrintTo(const PlayCase &c, std::ostream *os) { *os << c.name; }

Header v1_speed(uint32_t speed)
{
    Header h = v1(0x1000);
    h.speed = speed;
    return h;
}

/* 60 calls a second from the CIA timer, 50 from the raster interrupt. */
const PlayCase play_cases[] = {
    {"CiaTimer", v1_speed(1), 0, 0, 117, 121},
    {"RasterInterrupt", v1_speed(0), 0, 0, 97, 101},
    {"FirstOfTwoOnTheRaster", tunes(2, 1, 2), 0, 0, 97, 101},
    {"SecondOfTwoOnTheTimer", tunes(2, 1, 2), 2, 1, 117, 121},
};

class PsidPlay : public PsidMachine, public ::testing::WithParamInterface<PlayCase> {};

// Runs the driver for two seconds and reads the counters the tone tune keeps in RAM, so the
// interrupt is judged by how often play was called.
TEST_P(PsidPlay, CallsPlayFromItsInterrupt)
{
    const PlayCase &c = GetParam();
    install(c.header, tone_data());
    if (c.tune_number) {
        ASSERT_EQ(registry_set("PSIDTune", registry_int(c.tune_number)), 0);
    }
    headless_run_cycles(2 * PAL_SECOND);
    // Init must run once; a driver that restarted by itself would count higher or begin again.
    EXPECT_EQ(mem_ram[TONE_INITS], 1);
    EXPECT_EQ(mem_ram[TONE_SONG], c.song);
    EXPECT_GE(ram16(TONE_PLAYS), static_cast<unsigned>(c.low));
    EXPECT_LE(ram16(TONE_PLAYS), static_cast<unsigned>(c.high));
    /* The signature is gone again, the vectors point into the driver. */
    EXPECT_EQ(Bytes(mem_ram + 0x8000, mem_ram + 0x8009), Bytes(mem_ram + driver + 3, mem_ram + driver + 12));
    // $0314 is the interrupt vector the Kernal jumps through, and the driver keeps the address of
    // its handler at offset 26.
    EXPECT_EQ(ram16(0x0314), ram16(driver + 26));
}

INSTANTIATE_TEST_SUITE_P(Cases, PsidPlay, ::testing::ValuesIn(play_cases),
                         [](const ::testing::TestParamInfo<PlayCase> &info) { return std::string(info.param.name); });

/* A reset puts the clock back, so each stretch is measured from its start. */
TEST_F(PsidMachine, ANewSubtuneStartsOnTheTunesOwnData)
{
    // The speed value 2 gives the two subtunes different interrupts, so the call rate shows which
    // of them is playing.
    install(tunes(2, 1, 2), tone_data());
    headless_run_cycles(PAL_SECOND);
    ASSERT_EQ(mem_ram[TONE_INITS], 1);
    ASSERT_GE(ram16(TONE_PLAYS), 45u);

    // Setting the resource is all it takes; the following run must show the new subtune started.
    ASSERT_EQ(registry_set("PSIDTune", registry_int(2)), 0);
    headless_run_cycles(PAL_SECOND);
    // If the old RAM had been kept, the second init would have raised the counter to 2.
    EXPECT_EQ(mem_ram[TONE_INITS], 1) << "the counters start from the file's data again";
    EXPECT_EQ(mem_ram[TONE_SONG], 1);
    // The first second includes the start-up. The rate is measured over the next one, where 60
    // calls are clearly apart from the raster's 50.
    const unsigned plays = ram16(TONE_PLAYS);
    headless_run_cycles(PAL_SECOND);
    EXPECT_GE(ram16(TONE_PLAYS) - plays, 59u) << "the second song plays from the CIA timer";
    EXPECT_LE(ram16(TONE_PLAYS) - plays, 61u);
}

/* The tune jams at its 20th play call; the hard reset that answers the JAM
 * fills RAM with the power-up pattern, which disarms the JAM, and puts
 * driver and tune back, so the tune plays on past that call. */
TEST_F(PsidMachine, AJamAnsweredWithAHardResetStartsTheTuneAgain)
{
    install(Header{}, tone_data(20));
    // Armed by hand after the install, so it is not in the tune's file and does not return when
    // the tune is loaded again.
    mem_ram[TONE_JAM_ARM] = TONE_ARMED;
    /* The power-up pattern in place of the arming byte shows the hard reset. */
    const bool again = headless_run_until(
        [](void *) { return mem_ram[TONE_JAM_ARM] != TONE_ARMED && mem_ram[TONE_PLAYS] >= 30; }, nullptr,
        20 * PAL_SECOND, 1000);
    ASSERT_TRUE(again) << testutil::read_file(dir.file("log"));
    EXPECT_TRUE(has_text(lines(), "JAM at $"));
    // One init on the restored counter means that the tune's data came back with its starting
    // values.
    EXPECT_EQ(mem_ram[TONE_INITS], 1);

    Bytes object(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    // The relocator moves this pointer to the driver's code inside the copied object, so the copy
    // has to outlive the comparison.
    uint8_t *text = object.data();
    size_t length = object.size();
    ASSERT_EQ(o65_relocate(&text, &length, driver), 1);
    /* Only the operands of its calls to init and play, which the driver
     * fills in itself, differ from the relocated code. */
    int differing = 0;
    // Starts behind the parameter block, which the installation fills with values of its own.
    for (size_t i = 32; i < length; i++)
        differing += mem_ram[driver + i] != text[i];
    // Two calls with a two-byte address each give four bytes at most; fewer differ where an
    // address byte happens to match.
    EXPECT_LE(differing, 4);
}

} // namespace
