/* The VIC-II's snapshot module (round trip, version 1.0, damaged and
 * out-of-phase modules), its resources and its command-line options. */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/cmdline.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "support/testutil.h"
#include "video/palette.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"
#include "vicii_test_support.h"

using namespace vicii_test;
using testutil::TempDir;

namespace {

/* Where the module's fields lie in a file holding only this module. */
constexpr long MODULE_START = SNAPSHOT_HEADER_SIZE;
constexpr long DATA_START = MODULE_START + SNAPSHOT_MODULE_HEADER_SIZE;
// The last field is the two-byte bank at 1227, so the data ends at 1227 + 2 = 1229. A field added
// to the module moves this size and the offsets behind it.
constexpr long DATA_SIZE = 1229;
// This offset and the OFF_ values below count from DATA_START, not from the start of the file; a
// caller of patch() has to add DATA_START itself.
constexpr long OFF_RAM_BASE_PHI1 = 1112;
constexpr long OFF_CYCLE = 1116;
constexpr long OFF_REGS = 1119;
constexpr long OFF_VBANK_PHI1 = 1186;
constexpr long OFF_VC = 1188;
constexpr long OFF_SPRITE_COUNTERS = 1194;
constexpr long OFF_FETCH_OFFSET = 1218;
constexpr long OFF_FETCH_STATE = 1222;
constexpr long OFF_VBANK_PHI2 = 1227;

/* What the module restores, as the chip held it. */
struct saved_state {
    int regs[64];
    uint8_t vbuf[40], cbuf[40], color_ram[0x400];
    int vc, vcbase, vc_inc, irq_status, fetch_state;
    // The fetch and draw clocks are kept as distances from the CPU clock, because a load one frame
    // later must give the same distance but not the same absolute clock.
    uint32_t fetch_ahead, draw_ahead, irq_clk;
    int counters[8];
    int new_dma_mask, dma_mask;
    int chargen_ptr, vbank_phi1, vbank_phi2;
};

// Copies the chip's live state by value, so the result stays fixed while the test runs the chip on
// or loads a module over it. The byte copies need the array element types here to match the
// chip's.
saved_state capture(void)
{
    saved_state s;
    memcpy(s.regs, vicii.regs, sizeof s.regs);
    memcpy(s.vbuf, vicii.vbuf, sizeof s.vbuf);
    memcpy(s.cbuf, vicii.cbuf, sizeof s.cbuf);
    memcpy(s.color_ram, vicii.color_ram, sizeof s.color_ram);
    s.vc = vicii.vc;
    s.vcbase = vicii.vcbase;
    s.vc_inc = vicii.vc_inc;
    s.irq_status = vicii.irq_status;
    s.fetch_state = vicii.fetch_state;
    // The subtraction is unsigned and wraps modulo 2^32, so the distance stays right even if the
    // clock passes its upper end between the two values.
    s.fetch_ahead = vicii.fetch_clk - maincpu_clock;
    s.draw_ahead = vicii.draw_clk - maincpu_clock;
    s.irq_clk = vicii.irq_clk;
    for (int n = 0; n < 8; n++)
        s.counters[n] = vicii.raster.sprites->sprites[n].mem_counter;
    s.new_dma_mask = vicii.raster.sprites->new_dma_mask;
    s.dma_mask = vicii.raster.sprites->dma_mask;
    s.chargen_ptr = vicii.chargen_ptr;
    s.vbank_phi1 = vicii.vbank_phi1;
    s.vbank_phi2 = vicii.vbank_phi2;
    return s;
}

// Compares the live chip with an earlier capture(). The clock of the raster compare is passed in,
// since it is absolute: after a round trip it lies a frame later than at the save, after a refused
// load it is unchanged. The character pointer is left out because a load in mid-line queues it for
// the beam's position; the round trip test looks for it there.
void expect_restored(const saved_state &s, uint32_t irq_clk)
{
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(vicii.regs[i], s.regs[i]) << "register " << i;
    EXPECT_EQ(memcmp(vicii.vbuf, s.vbuf, sizeof s.vbuf), 0);
    EXPECT_EQ(memcmp(vicii.cbuf, s.cbuf, sizeof s.cbuf), 0);
    EXPECT_EQ(memcmp(vicii.color_ram, s.color_ram, sizeof s.color_ram), 0);
    EXPECT_EQ(vicii.vc, s.vc);
    EXPECT_EQ(vicii.vcbase, s.vcbase);
    EXPECT_EQ(vicii.vc_inc, s.vc_inc);
    EXPECT_EQ(vicii.irq_status, s.irq_status);
    EXPECT_EQ(vicii.fetch_state, s.fetch_state);
    EXPECT_EQ(vicii.fetch_clk - maincpu_clock, s.fetch_ahead);
    EXPECT_EQ(vicii.draw_clk - maincpu_clock, s.draw_ahead);
    EXPECT_EQ(vicii.irq_clk, irq_clk);
    for (int n = 0; n < 8; n++)
        EXPECT_EQ(vicii.raster.sprites->sprites[n].mem_counter, s.counters[n]) << "sprite " << n;
    EXPECT_EQ(vicii.raster.sprites->new_dma_mask, s.new_dma_mask);
    EXPECT_EQ(vicii.raster.sprites->dma_mask, s.dma_mask);
    EXPECT_EQ(vicii.vbank_phi1, s.vbank_phi1);
    EXPECT_EQ(vicii.vbank_phi2, s.vbank_phi2);
}

bool save_to(const std::string &file)
{
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    if (s == nullptr)
        return false;
    // The result is held back until the file is closed, so the file is closed even when the chip's
    // module could not be written, and a failure of either step makes the whole save fail.
    const int result = vicii_snapshot_save(s);
    return snapshot_file_close(s) == 0 && result == 0;
}

int load_from(const std::string &file)
{
    uint8_t major = 0, minor = 0;
    snapshot *s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    // A file that cannot be opened gives -2, apart from the -1 the tests expect of a refused
    // module. A test for a refusal therefore cannot pass just because its file is absent.
    if (s == nullptr)
        return -2;
    const int result = vicii_snapshot_load(s);
    snapshot_file_close(s);
    return result;
}

/* A chip with something in every part of its state: display on, bank 1,
 * sprites 0 and 1 in DMA, a raster compare on line 200. */
void busy_chip(const TempDir &dir)
{
    // A failing ASSERT leaves only this function, not the test that called it, and it needs the
    // function to return void.
    ASSERT_NE(setup_chip(-1, false, dir.file("mero.log").c_str()), nullptr);
    settle();
    for (int i = 0; i < 1000; i++) {
        // The text screen lies at $4400: bank 1 starts at $4000 and the upper half of $D018 = $16
        // adds $0400. The cast keeps the low byte, so cell 37 holds 259 - 256 = 3.
        mem_ram[0x4400 + i] = static_cast<uint8_t>(i * 7);
        vicii_colorram_store(static_cast<uint16_t>(i), static_cast<uint8_t>(i));
    }
    run_to(clock_of(0, 4));
    vicii_select_bank(1);
    store_at(clock_of(0, 10), 0xd011, 0x1b);
    store_at(clock_of(0, 14), 0xd018, 0x16);
    store_at(clock_of(0, 18), 0xd020, 0x0e);
    store_at(clock_of(0, 22), 0xd021, 0x06);
    store_at(clock_of(0, 26), 0xd001, 90);
    store_at(clock_of(0, 30), 0xd003, 95);
    store_at(clock_of(0, 34), 0xd017, 0x02);
    store_at(clock_of(0, 38), 0xd015, 0x03);
    store_at(clock_of(0, 42), 0xd012, 200);
    store_at(clock_of(0, 46), 0xd01a, 0x01);
    // Writing ones to $D019 acknowledges all four interrupt sources, so flags raised during set-up
    // do not reach the tests.
    store_at(clock_of(0, 50), 0xd019, 0x0f);
}

// Overwrites bytes in place, with the offset counted from the start of the file. The file keeps
// its length, so only the patched values differ from a good snapshot.
void patch(const std::string &file, long offset, const std::vector<uint8_t> &bytes)
{
    std::vector<unsigned char> data = testutil::read_bytes(file);
    // Without this bound the copy below could write past the end of the buffer. The casts to long
    // keep the comparison from mixing signed and unsigned values.
    ASSERT_LE(offset + static_cast<long>(bytes.size()), static_cast<long>(data.size()));
    memcpy(data.data() + offset, bytes.data(), bytes.size());
    testutil::write_bytes(file, data);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Snapshot */

TEST(ViciiSnapshot, RoundTripRestoresTheChipAtTheSamePhase)
{
    TempDir dir;
    busy_chip(dir);
    run_to(clock_of(100, 20));
    const saved_state saved = capture();
    const uint32_t irq_line_clock = clock_of(200, 0, 1);
    const std::string file = dir.file("vic.msf");
    ASSERT_TRUE(save_to(file));
    // The sum holds only because the chip's module is the single one in the file. It also pins
    // DATA_SIZE, on which the patched offsets rest.
    EXPECT_EQ(testutil::read_bytes(file).size(), static_cast<size_t>(DATA_START + DATA_SIZE));

    /* Change things, run one frame on to the same phase and load. */
    store_at(clock_of(100, 30), 0xd020, 0x01);
    store_at(clock_of(100, 34), 0xd018, 0x14);
    store_at(clock_of(100, 38), 0xd012, 20);
    store_at(clock_of(100, 42), 0xd015, 0x00);
    vicii_colorram_store(5, 0x0a);
    run_to(clock_of(100, 20, 1));
    vicii_before_snapshot_load();
    ASSERT_EQ(load_from(file), 0);
    expect_restored(saved, irq_line_clock);
    EXPECT_EQ(vicii.raster.border_color, 0x0e);
    EXPECT_EQ(vicii.raster.background_color, 0x06);
    EXPECT_EQ(vicii.raster.sprites->enabled_mask, 0x03);
    EXPECT_EQ(vicii.raster.sprites->sprites[1].y, 95);
    EXPECT_NE(vicii.raster.sprites->sprites[1].y_expand, 0);
    EXPECT_EQ(vicii.raster.sprites->sprites[0].dma, 1);
    /* The character pointer changes where the beam stands. */
    bool queued = false;
    // Other changes may be queued for the same line, so the whole list is searched. The entry
    // wanted is at position 20 - 15 = 5 for a load in cycle 20 and leads to $5800: bank $4000 plus
    // 3 * $0800 from $D018 = $16.
    for (int i = 0; i < vicii.raster.foreground_changes.count; i++) {
        const raster_change &c = vicii.raster.foreground_changes.entries[i];
        queued |= c.target == &vicii.chargen_ptr && c.position == 20 - 15 && vicii_ptr(c.value) == mem_ram + 0x5800;
    }
    EXPECT_TRUE(queued);
    // Running into the next line lets the queued change take effect, after which the pointer
    // itself can be checked.
    run_to(clock_of(101, 0, 1));
    EXPECT_EQ(vicii_ptr(vicii.chargen_ptr), mem_ram + 0x5800);

    /* It goes on from there: the compare line fires, the bad lines steal
     * (line 147: after both sprites' DMA). */
    run_to(clock_of(147, 11, 1));
    EXPECT_EQ(maincpu_clock, clock_of(147, 54, 1));
    run_to(clock_of(200, 0, 1));
    // Bit 0 is the raster compare; bit 7 is set along with it because $D01A enables that source.
    EXPECT_EQ(vicii.irq_status, 0x81);
}

TEST(ViciiSnapshot, LoadsDuringTheSpriteDmaOfALine)
{
    TempDir dir;
    busy_chip(dir);
    store_at(clock_of(1, 10), 0xd015, 0x81);
    store_at(clock_of(1, 14), 0xd00f, 90);
    /* Between the two runs of sprites 0 and 7. */
    run_to(clock_of(100, 54) + 6);
    ASSERT_EQ(vicii.fetch_state, 2);
    const std::string file = dir.file("dma.msf");
    ASSERT_TRUE(save_to(file));
    run_to(clock_of(100, 54, 1) + 6);
    ASSERT_EQ(load_from(file), 0);
    EXPECT_EQ(vicii.fetch_clk, clock_of(100, 54 + 14, 1));
    EXPECT_EQ(vicii.dma_record, 1);
    run_to(clock_of(100, 54 + 14, 1));
    // The second run serves one sprite: 3 cycles to take the bus and 2 for its data make the 5
    // stolen cycles.
    EXPECT_EQ(maincpu_clock, clock_of(100, 54 + 14 + 5, 1));
}

TEST(ViciiSnapshot, Version10ModuleTakesBothPhasesFromTheFirst)
{
    TempDir dir;
    busy_chip(dir);
    run_to(clock_of(100, 20));
    // Gives the two phases different banks. With both at $4000 the test could not tell a copied
    // first phase from a second phase that was read.
    vicii_set_vbank_phi2(0x8000);
    ASSERT_EQ(vicii.vbank_phi2, 0x8000);
    const std::string file = dir.file("v11.msf");
    ASSERT_TRUE(save_to(file));

    /* The same module as version 1.0: without its last two fields. */
    std::vector<unsigned char> data = testutil::read_bytes(file);
    // Six bytes go: the four-byte RAM base at 1223 and the two-byte bank at 1227, both of the
    // second phase.
    data.resize(data.size() - 6);
    data[MODULE_START + 17] = 0;
    const uint32_t size = SNAPSHOT_MODULE_HEADER_SIZE + DATA_SIZE - 6;
    // The size field is four bytes, low byte first, and counts the module's header too. It has to
    // shrink with the data so that the module still agrees with the file.
    for (int i = 0; i < 4; i++)
        data[MODULE_START + 18 + i] = static_cast<unsigned char>(size >> (8 * i));
    const std::string old_file = dir.file("v10.msf");
    testutil::write_bytes(old_file, data);

    run_to(clock_of(100, 20, 1));
    // The full module is loaded first to put $8000 back into the second phase; the $4000 after the
    // old module can then only come from that load. Each load is one frame after the last, because
    // a module is accepted only at the raster position it was saved at.
    ASSERT_EQ(load_from(file), 0);
    EXPECT_EQ(vicii.vbank_phi1, 0x4000);
    EXPECT_EQ(vicii.vbank_phi2, 0x8000);
    run_to(clock_of(100, 20, 2));
    ASSERT_EQ(load_from(old_file), 0);
    EXPECT_EQ(vicii.vbank_phi1, 0x4000);
    EXPECT_EQ(vicii.vbank_phi2, 0x4000);
}

// One load that must fail, either because the beam is elsewhere or because a version byte was
// changed. The name becomes part of the test's name, so gtest allows only letters, digits and
// underscores in it.
struct phase_case {
    const char *name;
    int line, cycle; /* where the load is tried */
    long patch_at;   /* file offset patched, or 0 */
    uint8_t value;
    const char *message;
};

// gtest finds this by the argument's type, so it has to stay in the same namespace as phase_case.
// It prints the name where gtest would otherwise dump the structure's bytes.
void PrintTo(const phase_case &c, std::ostream *os) { *os << c.name; }

class ViciiSnapshotRefused : public testing::TestWithParam<phase_case> {};

TEST_P(ViciiSnapshotRefused, FailsWithItsMessage)
{
    const phase_case &c = GetParam();
    TempDir dir;
    busy_chip(dir);
    run_to(clock_of(100, 20));
    const std::string file = dir.file("vic.msf");
    ASSERT_TRUE(save_to(file));
    // Zero can stand for no patch because offset 0 lies in the file's own header, before any
    // module.
    if (c.patch_at != 0)
        patch(file, c.patch_at, {c.value});
    // A marker: the snapshot holds $0E for the border, so a load that took over the registers
    // before failing would replace this $01.
    store_at(clock_of(100, 30), 0xd020, 0x01);
    run_to(clock_of(c.line, c.cycle, 1));
    const uint32_t fetch_clk = vicii.fetch_clk;
    EXPECT_EQ(load_from(file), -1);
    /* The chip is untouched. */
    EXPECT_EQ(vicii.regs[0x20], 0x01);
    EXPECT_EQ(vicii.fetch_clk, fetch_clk);
    const std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
}

// The first two cases load an undamaged file one cycle or one line too late. The other two stand
// at the right position and change one version byte, so a major version of 2 keeps the minor 1 and
// is reported as 2.1.
INSTANTIATE_TEST_SUITE_P(
    Modules, ViciiSnapshotRefused,
    testing::Values(
        phase_case{"OneCycleLater", 100, 21, 0, 0,
                   "VIC-II: Error - Not matching raster cycle (20) in snapshot; should be 21.\n"},
        phase_case{"OneLineLater", 101, 20, 0, 0,
                   "VIC-II: Error - VIC-II: Not matching raster line (100) in snapshot; should be 101.\n"},
        phase_case{"NewerMinorVersion", 100, 20, MODULE_START + 17, 2,
                   "VIC-II: Error - Snapshot module version (1.2) newer than 1.1.\n"},
        phase_case{"NewerMajorVersion", 100, 20, MODULE_START + 16, 2,
                   "VIC-II: Error - Snapshot module version (2.1) newer than 1.1.\n"}),
    [](const testing::TestParamInfo<phase_case> &info) { return info.param.name; });

// Here the offset counts from the module's data, unlike patch_at in phase_case; the test adds
// DATA_START.
struct damage_case {
    const char *name;
    long offset; /* from the start of the module's data */
    std::vector<uint8_t> bytes;
};

void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

class ViciiSnapshotDamage : public testing::TestWithParam<damage_case> {};

/* Values that would address memory outside the chip's RAM or pick events
 * that cannot be are refused before anything is taken over. */
TEST_P(ViciiSnapshotDamage, IsRefusedAndLeavesTheChipAlone)
{
    const damage_case &c = GetParam();
    TempDir dir;
    busy_chip(dir);
    run_to(clock_of(100, 20));
    const std::string file = dir.file("vic.msf");
    ASSERT_TRUE(save_to(file));
    patch(file, DATA_START + c.offset, c.bytes);

    store_at(clock_of(100, 30), 0xd020, 0x01);
    run_to(clock_of(100, 20, 1));
    // Taken only after the run to the matching position, so the raster check cannot be what
    // refuses the load, and any difference afterwards was made by the load itself.
    const saved_state before = capture();
    const uint32_t irq_clk = vicii.irq_clk;
    EXPECT_EQ(load_from(file), -1);
    expect_restored(before, irq_clk);
    // The border colour in the raster is derived from a register, so it is checked apart from the
    // registers.
    EXPECT_EQ(vicii.raster.border_color, 0x01);
}

// The bytes are stored low byte first. $10000 is the first address past 64K of RAM, and a second
// base of 16 would push the top 16 bytes of a 64K range over the end. $0400 is 1024, one more than
// ten bits hold, and 64 is one past the largest sprite counter. The last case overwrites the fetch
// offset and the fetch state together: 33 cycles after cycle 20 is cycle 53, but the run of
// sprites 0 and 1 starts at 54.
INSTANTIATE_TEST_SUITE_P(
    Fields, ViciiSnapshotDamage,
    testing::Values(damage_case{"RamBaseOutsideRam", OFF_RAM_BASE_PHI1, {0x00, 0x00, 0x01, 0x00}},
                    damage_case{"SecondRamBaseOutsideRam", OFF_VBANK_PHI2 - 4, {0x10, 0x00, 0x00, 0x00}},
                    damage_case{"BankNotOnA16KBoundary", OFF_VBANK_PHI1, {0x34, 0x12}},
                    damage_case{"SecondBankNotOnA16KBoundary", OFF_VBANK_PHI2, {0xff, 0xff}},
                    damage_case{"VideoCounterBeyond10Bits", OFF_VC, {0x00, 0x04}},
                    damage_case{"SpriteCounterBeyond63", OFF_SPRITE_COUNTERS, {64}},
                    damage_case{"NoSuchFetchEvent", OFF_FETCH_STATE, {3}},
                    damage_case{"FetchEventFarAway", OFF_FETCH_OFFSET, {0x00, 0x00, 0x00, 0x40}},
                    damage_case{"DmaRecordAtNoCycleOfItsMask", OFF_FETCH_OFFSET, {33, 0, 0, 0, 2}}),
    [](const testing::TestParamInfo<damage_case> &info) { return info.param.name; });

TEST(ViciiSnapshot, ShortOrMissingModuleFails)
{
    TempDir dir;
    busy_chip(dir);
    run_to(clock_of(100, 20));

    const std::string none = dir.file("none.msf");
    snapshot *s = snapshot_file_create(none.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    // The file is well formed and opens, so the -1 below comes from the missing chip module and
    // not from the file.
    snapshot_module *m = snapshot_module_begin(s, "CIA1", 1, 0);
    ASSERT_NE(m, nullptr);
    snapshot_module_put_byte(m, 1);
    snapshot_module_end(m);
    snapshot_file_close(s);
    EXPECT_EQ(load_from(none), -1);

    /* A module that ends inside the registers. */
    const std::string file = dir.file("vic.msf");
    ASSERT_TRUE(save_to(file));
    std::vector<unsigned char> data = testutil::read_bytes(file);
    // All fields before the registers and the first 10 of the 64 register bytes remain. Loading
    // gets well into the module before it runs out of data, which shows whether values are taken
    // over too early.
    const long keep = OFF_REGS + 10;
    data.resize(static_cast<size_t>(DATA_START + keep));
    const uint32_t size = static_cast<uint32_t>(SNAPSHOT_MODULE_HEADER_SIZE + keep);
    for (int i = 0; i < 4; i++)
        data[MODULE_START + 18 + i] = static_cast<unsigned char>(size >> (8 * i));
    const std::string short_file = dir.file("short.msf");
    testutil::write_bytes(short_file, data);
    store_at(clock_of(100, 30), 0xd020, 0x01);
    run_to(clock_of(100, 20, 1));
    EXPECT_EQ(load_from(short_file), -1);
    EXPECT_EQ(vicii.regs[0x20], 0x01);
}

TEST(ViciiSnapshot, WriteFailureIsReported)
{
    TempDir dir;
    busy_chip(dir);
    /* A snapshot opened for reading cannot take a module. */
    const std::string file = dir.file("vic.msf");
    ASSERT_TRUE(save_to(file));
    // Both are filled in by the open call; this test does not use them.
    uint8_t major, minor;
    snapshot *s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vicii_snapshot_save(s), -1);
    snapshot_file_close(s);
}

/* ------------------------------------------------------------------------ */
/* Resources and options */

TEST(ViciiResources, FactoryValues)
{
    ASSERT_NE(setup_chip(), nullptr);
    const struct {
        const char *name;
        int value;
    } expected[] = {{"NewLuminances", 1}, {"CheckSsColl", 1}, {"CheckSbColl", 1}, {"VideoCache", 0}};
    for (const auto &e : expected) {
        registry_value v = 0;
        // Stops at an unknown name, since v would still be 0 and could pass for a real value, as
        // with VideoCache.
        ASSERT_EQ(registry_get(e.name, &v), 0) << e.name;
        EXPECT_EQ(registry_as_int(v), e.value) << e.name;
    }
    EXPECT_EQ(vicii.raster.cache_enabled, 0);
}

TEST(ViciiResources, VideoCacheBeforeSetUpOnlyStores)
{
    console_mode = 1;
    setup_resources();
    // The chip is not set up yet, so the value goes to vicii.video_cache alone. vicii_setup()
    // later hands it to the raster, and from then on each change of the resource reaches the
    // raster at once.
    ASSERT_EQ(registry_set("VideoCache", registry_int(1)), 0);
    EXPECT_EQ(vicii.video_cache, 1);
    EXPECT_EQ(vicii.raster.cache_enabled, 0);
    maincpu_setup();
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    ASSERT_NE(vicii_setup(), nullptr);
    EXPECT_EQ(vicii.raster.cache_enabled, 1);
    ASSERT_EQ(registry_set("VideoCache", registry_int(0)), 0);
    EXPECT_EQ(vicii.raster.cache_enabled, 0);
}

TEST(ViciiResources, NewLuminancesSelectsTheColourTable)
{
    ASSERT_NE(setup_chip(), nullptr);
    ASSERT_NE(vicii.raster.palette, nullptr);
    // Guards the reads of entries 11 and 6 below.
    ASSERT_GE(vicii.raster.palette->count, 16u);
    /* Dark grey has luminance 74 in the new table, 56 in the old one. */
    const int new_grey = vicii.raster.palette->entries[11].red;
    ASSERT_EQ(registry_set("NewLuminances", registry_int(0)), 0);
    const int old_grey = vicii.raster.palette->entries[11].red;
    EXPECT_LT(old_grey, new_grey);
    /* Blue is 56 in both. */
    const int old_blue = vicii.raster.palette->entries[6].blue;
    ASSERT_EQ(registry_set("NewLuminances", registry_int(1)), 0);
    EXPECT_EQ(vicii.raster.palette->entries[11].red, new_grey);
    EXPECT_EQ(vicii.raster.palette->entries[6].blue, old_blue);
}

TEST(ViciiOptions, SetTheResources)
{
    ASSERT_NE(setup_chip(), nullptr);
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(vicii_add_options(), 0);
    const char *args[] = {"mero",   "-vcache",   "+checkss", "+checksb", "+newluminance", "-saturation", "500",
                          "-gamma", "1200",      "-intpal",  "-palette", "mine",          nullptr};
    // Counts the program name and the words after it, but not the closing null pointer.
    int argc = 12;
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    ASSERT_EQ(cmdline_process_args(&argc, argv.data()), 0);

    // A leading minus switches a resource on and a plus switches it off. ExternalPalette stays 0
    // although -palette follows -intpal: naming a palette file does not select it.
    const struct {
        const char *name;
        int value;
    } ints[] = {{"VideoCache", 1},        {"CheckSsColl", 0}, {"CheckSbColl", 0},    {"NewLuminances", 0},
                {"ColorSaturation", 500}, {"ColorGamma", 1200}, {"ExternalPalette", 0}};
    for (const auto &e : ints) {
        registry_value v = 0;
        ASSERT_EQ(registry_get(e.name, &v), 0) << e.name;
        EXPECT_EQ(registry_as_int(v), e.value) << e.name;
    }
    registry_value v = 0;
    ASSERT_EQ(registry_get("PaletteFile", &v), 0);
    EXPECT_STREQ(registry_as_str(v), "mine");
    EXPECT_EQ(vicii.raster.cache_enabled, 1);

    char *help = cmdline_options_string();
    const std::string text = help;
    // The caller owns the help text. It is copied and freed before the checks, so a failing one
    // leaves nothing allocated.
    free(help);
    // Each expected text starts with a newline, so an option matches only at the start of a line
    // and together with its own description.
    for (const char *line :
         {"\n-vcache\n\tEnable the video cache\n", "\n+vcache\n\tDisable the video cache\n",
          "\n-checksb\n\tEnable sprite-background collision registers\n",
          "\n+checkss\n\tDisable sprite-sprite collision registers\n",
          "\n-contrast <0-2000>\n\tSet contrast of internal calculated palette [1100]\n",
          "\n-brightness <0-2000>\n\tSet brightness of internal calculated palette [1100]\n",
          "\n+newluminance\n\tUse old luminances\n", "\n-extpal\n\tUse an external palette (file)\n",
          "\n-palette <name>\n\tSpecify name of file of external palette\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
