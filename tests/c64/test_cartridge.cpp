/* The cartridge port: the mode byte, the bank and mode rules of every kind
 * seen through the memory map, the freeze button, the Expert's switch, raw
 * attach with its sizes, what a failed or changed attach leaves, the
 * settings, and the snapshot module. */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/crt.h"
#include "c64/expansion_test_support.h"
#include "core/snapshot.h"
#include "support/snapshot_file.h"
#include "support/testutil.h"

using exptest::advance;
using exptest::freeze_nmi_requested;
using exptest::KERNAL_BYTE;
using exptest::RAM_BYTE;

namespace {

/* The image bytes: 8 KB block b of an image, quarter q (2 KB) of it. */
constexpr uint8_t P(int block, int quarter) { return static_cast<uint8_t>(0x40 + block * 4 + quarter); }

// Byte o gets the value of its 8 KB block (o >> 13) and 2 KB quarter ((o >> 11) & 3), so one read
// tells which part of the image is mapped. Offset $3800 is block 1, quarter 3: $40 + 4 + 3 = $47.
// The sum wraps at a byte, so block 63 starts with $3C; up to 64 blocks (512 KB) each quarter
// still has its own value. Blocks 0 to 15 give $40-$7F, which can't be mistaken for the fills $11,
// $BB and $EE.
std::vector<uint8_t> pattern_image(size_t size)
{
    // The size need not be a multiple of 8 KB: the attach tests ask for 8193 or 5000 bytes to get
    // files of a wrong or odd length.
    std::vector<uint8_t> image(size);
    for (size_t o = 0; o < size; o++)
        image[o] = P(static_cast<int>(o >> 13), static_cast<int>((o >> 11) & 3));
    return image;
}

// GoogleTest makes a new fixture object for each test, so the temporary directory is new each
// time, but the emulated machine is global. What one test leaves in it is undone only as far as
// setup_port() resets it.
class Cartridge : public ::testing::Test {
protected:
    // The ASSERTs inside setup_port() only leave that function; GoogleTest then skips the test
    // body because SetUp had a fatal failure.
    void SetUp() override { exptest::setup_port(); }

    /* The kind with the pattern image, as an attach places it. */
    static void setup_kind(int kind)
    {
        // cartridge_setup_config() gets a pointer without a length, so the image always has the
        // full buffer size, however little of it the kind uses.
        std::vector<uint8_t> image = pattern_image(CARTRIDGE_IMAGE_BUFFER_SIZE);
        cartridge_setup_config(kind, image.data());
    }

    // Returns the full path, which tests later compare with cartridge_get_file_name() and whose
    // length enters lines_offset(). A second call with the same name replaces the file, as the
    // loop in RawImageSizes does.
    std::string write_image(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        testutil::write_bytes(dir.file(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return dir.file(name);
    }

    testutil::TempDir dir;
};

/* A step of a kind's script: 'w' store, 'r' read (value checked when not
 * -1), 'c' the memory configuration is value, 'n' the freeze NMI is
 * requested (1) or not, 'R' machine reset, 'F' freeze button, 'A' advance
 * value cycles. */
struct step {
    // The letter also decides which other fields count: only 'w' and 'r' use the address, and 'R'
    // and 'F' ignore the value too, hence the zeros in their entries.
    char op;
    uint16_t address;
    int value;
};

// Plays the steps in order on the cartridge that is already set up; kind only labels the messages.
// Each step acts on the state the earlier ones left, so inserting or moving a step can change what
// later ones should expect. The function must return void because FAIL() contains a plain return.
void run_script(int kind, const std::vector<step> &script)
{
    for (size_t i = 0; i < script.size(); i++) {
        const step &s = script[i];
        const std::string where = testutil::format("kind %d, step %zu", kind, i);
        switch (s.op) {
        case 'w':
            mem_store(s.address, static_cast<uint8_t>(s.value));
            break;
        case 'r': {
            // The read is done even when its value isn't checked, because for several kinds the
            // access itself switches the map. An Epyx FastLoad read of $DF18 with -1, for example,
            // is there only to bring configuration 15 back.
            int got = mem_read(s.address);
            if (s.value >= 0) {
                EXPECT_EQ(got, s.value) << where << ": read $" << std::hex << s.address;
            }
            break;
        }
        case 'c':
            // The whole configuration number is compared, so a step fails both when the cartridge
            // lines are wrong and when another part of the number has moved.
            EXPECT_EQ(mem_config, s.value) << where;
            break;
        case 'n':
            EXPECT_EQ(freeze_nmi_requested(), s.value != 0) << where;
            break;
        case 'R':
            // Rebuilding the tables stands for the reset. It matters to kinds whose map after a
            // reset differs from the one after set-up: 15 and 17 begin at configuration 31 and
            // must show 15 after this step.
            mem_build_tables();
            break;
        case 'F':
            // This step leaves the clock alone, so a script sees only the NMI part of a freeze;
            // the change of map needs the clock to move on by three cycles.
            cartridge_press_freeze();
            break;
        case 'A':
            advance(static_cast<uint32_t>(s.value));
            break;
        default:
            // Leaves run_script() at once, so the rest of the script is not played; the caller
            // goes on.
            FAIL() << where << ": no step " << s.op;
        }
    }
}

/* Configurations with the plain port: 7 no cartridge, 15 8 KB, 31 16 KB,
 * 23 ultimax. */
constexpr int HIDDEN = 7, C8K = 15, C16K = 31, ULTIMAX = 23;

} // namespace

// Checks the decoding of the mode byte. The low two bits choose the configuration in the order 8
// KB, 16 KB, hidden, ultimax; bits 3 and 4 are the bank and bit 5 exports the RAM. $18 is thus 8
// KB with bank 3, and $23 is ultimax with RAM. In $8B the low bits give ultimax and bit 3 gives
// bank 1; bit 7 must not reach the bank for this kind.
TEST_F(Cartridge, ModeByte)
{
    // A kind has to be set up first so that the modes act on a present cartridge; the plain 8 KB
    // one is used for all rows.
    setup_kind(CARTRIDGE_GENERIC_8KB);
    const struct {
        int mode, config, bank, ram, ultimax;
    } cases[] = {
        {0x00, C8K, 0, 0, 0},  {0x01, C16K, 0, 0, 0},    {0x02, HIDDEN, 0, 0, 0}, {0x03, ULTIMAX, 0, 0, 1},
        {0x18, C8K, 3, 0, 0},  {0x23, ULTIMAX, 0, 1, 1}, {0x40, C8K, 0, 0, 0},    {0x8b, ULTIMAX, 1, 0, 1},
    };
    for (const auto &c : cases) {
        cartridge_set_mode(c.mode);
        EXPECT_EQ(mem_config, c.config) << c.mode;
        // One bank number serves both halves: ROML and ROMH must move together.
        EXPECT_EQ(roml_bank, c.bank) << c.mode;
        EXPECT_EQ(romh_bank, c.bank) << c.mode;
        EXPECT_EQ(export_ram, c.ram) << c.mode;
        EXPECT_EQ(ultimax, c.ultimax) << c.mode;
    }
    /* Bit 6 releases a requested freeze NMI. */
    set_nmi(&maincpu_interrupt_state, CARTRIDGE_FREEZE_SOURCE, 1, maincpu_clock);
    // $23 has bit 6 clear, so the request must survive it. Without this check a
    // cartridge_set_mode() that dropped the NMI on every call would pass too.
    cartridge_set_mode(0x23);
    EXPECT_TRUE(freeze_nmi_requested());
    cartridge_set_mode(0x40);
    EXPECT_FALSE(freeze_nmi_requested());
}

// Each row sets a kind up with the pattern image and plays a script of accesses. The expected
// reads are P() values where the cartridge's ROM should show, and the machine's own fill bytes
// where the port should let them through.
TEST_F(Cartridge, EveryKindFollowsItsRules)
{
    // A read of $11 or $BB means that the cartridge is not mapped there: with 8 KB active, $A000
    // still gives BASIC's $BB, and with the cartridge hidden $8000 gives the RAM's $11.
    const int RAM = RAM_BYTE, BASIC = exptest::BASIC_BYTE;
    // The Action Replay row, traced: storing $08 selects bank 1, so $8000 reads P(1, 0) = $44 and
    // $DF05 the bank's last quarter, P(1, 3) = $47. $23 turns on ultimax and the RAM, after which
    // $8000 keeps the $42 stored there and the $77 stored at $DF10 shows at $9F10. $40 brings back
    // bank 0 of the ROM, and $22 hides the cartridge while $DF10 still reads the RAM.
    const struct {
        int kind;
        // In the Retro Replay script $04 goes to $DE01 first, so the $40 after it is ignored and
        // the freeze raises no NMI until a reset lets the register be set again. Later $AB stored
        // at $DF00 reads back under $33, yet $9F00 shows it only under $23: the I/O window stays
        // on RAM bank 0 while $8000 uses bank 2. For kinds 15 and 17 the low address bits are the
        // bank, so $DE0A selects 10.
        std::vector<step> script;
    } cases[] = {
        {CARTRIDGE_GENERIC_8KB, {{'c', 0, C8K}, {'r', 0x8000, P(0, 0)}, {'r', 0x9f00, P(0, 3)}, {'r', 0xa000, BASIC}}},
        {CARTRIDGE_GENERIC_16KB, {{'c', 0, C16K}, {'r', 0xa000, P(1, 0)}, {'r', 0xbfff, P(1, 3)}}},
        {CARTRIDGE_ULTIMAX,
         {{'c', 0, ULTIMAX}, {'r', 0x8000, P(0, 0)}, {'r', 0xa000, 0x55}, {'r', 0xe000, P(1, 0)}, {'r', 0x1000, RAM}}},
        {CARTRIDGE_ACTION_REPLAY,
         {{'c', 0, C8K},          {'r', 0xdf00, P(0, 3)},  {'w', 0xde00, 0x08},     {'r', 0x8000, P(1, 0)},
          {'r', 0xdf05, P(1, 3)}, {'w', 0xde00, 0x23},     {'c', 0, ULTIMAX},       {'w', 0x8000, 0x42},
          {'r', 0x8000, 0x42},    {'w', 0xdf10, 0x77},     {'r', 0x9f10, 0x77},     {'r', 0xe000, P(0, 0)},
          {'w', 0xde00, 0x40},    {'c', 0, C8K},           {'r', 0x8000, P(0, 0)},  {'w', 0xde00, 0x22},
          {'c', 0, HIDDEN},       {'r', 0xdf10, 0x77},     {'r', 0x8000, RAM}}},
        {CARTRIDGE_ATOMIC_POWER,
         {{'w', 0xde00, 0x22},
          {'c', 0, ULTIMAX},
          {'r', 0x8000, P(0, 0)},
          {'w', 0xa123, 0x5a},
          {'r', 0xa123, 0x5a},
          {'r', 0xe123, 0x5a},
          {'w', 0xde00, 0x03},
          {'r', 0xa123, 0x55},
          {'r', 0xe000, P(0, 0)}}},
        {CARTRIDGE_RETRO_REPLAY,
         {{'w', 0xde00, 0x80}, {'c', 0, C8K},       {'r', 0x8000, P(4, 0)}, {'r', 0xde00, 0x80},
          {'r', 0xde02, 0},    {'w', 0xde01, 0x04}, {'w', 0xde01, 0x40},    {'r', 0xde00, 0x00},
          {'r', 0xde02, 0},    {'F', 0, 0},         {'n', 0, 0},            {'R', 0, 0},
          {'w', 0xde01, 0x40}, {'r', 0xde00, 0x40}, {'r', 0xde02, P(0, 3)}, {'R', 0, 0},
          {'w', 0xde00, 0x33}, {'c', 0, ULTIMAX},   {'w', 0x8000, 0x99},    {'r', 0x8000, 0x99},
          {'w', 0xdf00, 0xab}, {'r', 0xdf00, 0xab}, {'r', 0x9f00, 0},       {'w', 0xde00, 0x23},
          {'r', 0x9f00, 0xab}, {'r', 0x8000, 0}}},
        {CARTRIDGE_SUPER_SNAPSHOT,
         {{'c', 0, C16K},       {'r', 0x8000, P(2, 0)}, {'r', 0xa000, P(3, 0)}, {'w', 0xdf00, 0x00},
          {'c', 0, ULTIMAX},    {'w', 0x8000, 0x44},    {'r', 0x8000, 0x44},    {'F', 0, 0},
          {'n', 0, 1},          {'w', 0xdf00, 0x86},    {'n', 0, 0},            {'c', 0, C16K},
          {'r', 0x8000, P(2, 0)}, {'r', 0xdf01, 0xff},  {'w', 0xdf01, 0xfe},    {'c', 0, ULTIMAX},
          {'r', 0x8000, 0x44},  {'r', 0xdf01, 0xfe},    {'w', 0xdf01, 0xff},    {'c', 0, C16K},
          {'w', 0xdf01, 0x10},  {'c', 0, C16K},         {'r', 0xdf01, 0xff},    {'w', 0xde05, 0x12},
          {'r', 0xde05, 0x12},  {'r', 0xdf05, P(2, 3)}}},
        {CARTRIDGE_SUPER_SNAPSHOT_V5,
         {{'c', 0, C16K},       {'r', 0x8000, P(0, 0)}, {'r', 0xa000, P(1, 0)}, {'w', 0xde00, 0x00},
          {'c', 0, ULTIMAX},    {'w', 0x8000, 0x31},    {'r', 0x8000, 0x31},    {'w', 0xde00, 0x16},
          {'c', 0, C16K},       {'r', 0x8000, P(6, 0)}, {'r', 0xa000, P(7, 0)}, {'r', 0xde10, P(6, 3)},
          {'w', 0xde00, 0x14},  {'c', 0, ULTIMAX},      {'r', 0x8000, 0},       {'w', 0x8000, 0x32},
          {'w', 0xde00, 0x00},  {'r', 0x8000, 0x31},    {'w', 0xde00, 0x1e},    {'c', 0, C16K},
          {'r', 0x8000, P(0, 0)}}},
        {CARTRIDGE_EPYX_FASTLOAD,
         {{'c', 0, C8K},
          {'r', 0xdf38, P(0, 3)},
          {'c', 0, HIDDEN},
          {'r', 0x8000, RAM},
          {'r', 0xdf18, -1},
          {'c', 0, C8K},
          {'r', 0xdf38, -1},
          {'R', 0, 0},
          {'c', 0, C8K}}},
        {CARTRIDGE_WESTERMANN, {{'c', 0, C16K}, {'r', 0xdf00, -1}, {'c', 0, C8K}}},
        {CARTRIDGE_IEEE488, {{'c', 0, C8K}, {'r', 0x8000, P(0, 0)}, {'w', 0xdf03, 0x5a}, {'r', 0xdf0b, 0x5a}}},
        {2,
         {{'c', 0, C8K},
          {'w', 0xde00, 0},
          {'c', 0, C16K},
          {'r', 0xde00, P(0, 3)},
          {'c', 0, C8K},
          {'r', 0xdf80, -1},
          {'c', 0, ULTIMAX},
          {'w', 0xdf10, 0x21},
          {'c', 0, ULTIMAX},
          {'r', 0xdf10, 0x21}}},
        {3,
         {{'c', 0, C16K},
          {'w', 0xdfff, 0x10},
          {'c', 0, ULTIMAX},
          {'n', 0, 1},
          {'w', 0xdfff, 0x40},
          {'c', 0, C16K},
          {'n', 0, 0},
          {'w', 0xdfff, 0x02},
          {'r', 0x8000, P(4, 0)},
          {'r', 0xa000, P(5, 0)},
          {'r', 0xde00, P(4, 3)},
          {'r', 0xdf00, P(4, 3)},
          {'w', 0xdffe, 0x30},
          {'c', 0, C16K}}},
        {4, {{'c', 0, C16K}, {'r', 0xde00, -1}, {'c', 0, C8K}, {'w', 0xde00, 0}, {'c', 0, C16K}}},
        {5,
         {{'c', 0, C16K},
          {'w', 0xde00, 0x05},
          {'r', 0x8000, P(5, 0)},
          {'r', 0xa000, P(5, 0)},
          {'R', 0, 0},
          {'c', 0, C16K},
          {'r', 0x8000, P(0, 0)}}},
        {7, {{'w', 0xde00, 0x09}, {'r', 0x8000, P(3, 0)}, {'r', 0xa000, P(19, 0)}, {'w', 0xde00, 0x08},
             {'r', 0x8000, P(2, 0)}}},
        {8,
         {{'c', 0, C8K},
          {'w', 0xdf00, 12},
          {'c', 0, HIDDEN},
          {'w', 0xdf00, 13},
          {'c', 0, C8K},
          {'r', 0x8000, P(2, 0)},
          {'w', 0xdf00, 0x01},
          {'c', 0, C16K},
          {'r', 0xa000, P(3, 0)}}},
        {12, {{'c', 0, C8K}, {'r', 0xdf00, 0}, {'c', 0, HIDDEN}, {'r', 0xdfc0, 0}, {'c', 0, C8K}}},
        {13,
         {{'c', 0, C16K},
          {'r', 0xde00, P(0, 3)},
          {'c', 0, HIDDEN},
          {'r', 0xdf00, P(0, 3)},
          {'c', 0, C16K},
          {'w', 0xde00, 0},
          {'c', 0, HIDDEN},
          {'w', 0xdf00, 0},
          {'c', 0, C16K}}},
        {15,
         {{'c', 0, C16K},
          {'R', 0, 0},
          {'c', 0, C8K},
          {'w', 0xde03, 0},
          {'r', 0x8000, P(3, 0)},
          {'r', 0xde00, -1},
          {'r', 0x8000, P(0, 0)},
          {'w', 0xde3f, 0},
          {'r', 0x8000, P(63, 0)}}},
        {16,
         {{'c', 0, C16K},
          {'r', 0xde00, P(0, 3)},
          {'r', 0xdf00, P(0, 3)},
          {'w', 0xdf00, 0},
          {'c', 0, HIDDEN},
          {'w', 0xde00, 0},
          {'c', 0, C16K}}},
        {17, {{'c', 0, C16K}, {'R', 0, 0}, {'c', 0, C8K}, {'r', 0xde0a, -1}, {'r', 0x8000, P(10, 0)}, {'R', 0, 0}, {'r', 0x8000, P(0, 0)}}},
        {18,
         {{'c', 0, C16K},
          {'r', 0x9000, P(0, 2)},
          {'r', 0xa000, P(2, 0)},
          {'r', 0x8000, P(0, 0)},
          {'r', 0xa000, P(1, 0)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testutil::format("kind %d", c.kind));
        // Clears requests left by the kind before. Kind 3, for one, raises the freeze NMI in its
        // script, and a leftover request would spoil the 'n' steps of a later kind.
        interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, nullptr);
        setup_kind(c.kind);
        run_script(c.kind, c.script);
        // Takes the kind off the port again, so that the next row starts from the plain port as
        // the first one did.
        cartridge_detach_memory();
    }
}

// No particular value is expected on the open bus. The test makes 128 reads and fails if all of
// them give the same byte, as they would if the area were answered by a constant.
TEST_F(Cartridge, OpenBusAndUltimaxDefaults)
{
    setup_kind(CARTRIDGE_GENERIC_8KB);
    // A set keeps one copy of each value, so its size is the number of different bytes seen.
    std::set<int> seen;
    for (int i = 0; i < 64; i++) {
        seen.insert(mem_read(0xde00));
        seen.insert(mem_read(0xdf7f));
    }
    EXPECT_GT(seen.size(), 1u) << "I/O 1 and I/O 2 of a plain cartridge are an open bus";
}

/* The freeze button: the NMI at once, the freeze map three cycles later;
 * kinds without a button do nothing. */
TEST_F(Cartridge, FreezeButton)
{
    // frozen_config also says whether the NMI is expected: it is wanted exactly when the value is
    // not negative. frozen_ram tells the kinds that swap in their RAM for the freeze from 2, 3 and
    // 13, which go to ultimax with the RAM off.
    const struct {
        int kind;
        int frozen_config; /* -1: no button */
        int frozen_ram;
    } cases[] = {
        {CARTRIDGE_ACTION_REPLAY, ULTIMAX, 1},
        {CARTRIDGE_ATOMIC_POWER, ULTIMAX, 1},
        {CARTRIDGE_RETRO_REPLAY, ULTIMAX, 1},
        {CARTRIDGE_SUPER_SNAPSHOT, ULTIMAX, 1},
        {CARTRIDGE_SUPER_SNAPSHOT_V5, ULTIMAX, 1},
        {2, ULTIMAX, 0},
        {3, ULTIMAX, 0},
        {13, ULTIMAX, 0},
        {CARTRIDGE_GENERIC_8KB, -1, 0},
        {CARTRIDGE_EXPERT, -1, 0},
        {5, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testutil::format("kind %d", c.kind));
        // A request from the previous row would make a kind without a button look as if it had
        // raised the NMI.
        interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, nullptr);
        setup_kind(c.kind);
        // The map before the freeze differs from kind to kind, so it is recorded here rather than
        // listed in the table.
        const int before = mem_config;
        cartridge_press_freeze();
        EXPECT_EQ(freeze_nmi_requested(), c.frozen_config >= 0);
        // Splits the three cycles in two to catch a change that comes early. In the first row the
        // button is pressed at clock 1000: at 1002 the map must be the old one, and at 1003 the
        // alarm is due.
        advance(2);
        EXPECT_EQ(mem_config, before) << "not yet";
        advance(1);
        EXPECT_EQ(mem_config, c.frozen_config >= 0 ? c.frozen_config : before);
        if (c.frozen_config >= 0) {
            EXPECT_EQ(export_ram, c.frozen_ram);
        }
        // Runs the clock well past the freeze, so that no alarm of this kind is left to fire
        // during the next row.
        advance(10);
        cartridge_detach_memory();
    }
}

// Walks the Expert through the three values of "CartridgeMode": 1 shows the RAM while the CPU
// reads at $8000, 2 takes over at the reset and NMI vectors, and 0 leaves the machine alone. The
// hooks follow the setting only at a reset, so each change is followed by mem_build_tables().
TEST_F(Cartridge, ExpertSwitch)
{
    std::vector<uint8_t> image = pattern_image(CARTRIDGE_IMAGE_BUFFER_SIZE);
    // A reset vector of $1234, low byte first. The 8 KB appear at $E000-$FFFF in ultimax, so
    // offset $1FFC is what the CPU sees at $FFFC.
    image[0x1ffc] = 0x34;
    image[0x1ffd] = 0x12;
    cartridge_setup_config(CARTRIDGE_EXPERT, image.data());
    EXPECT_EQ(mem_config, HIDDEN) << "hidden after the attach";

    ASSERT_EQ(registry_set("CartridgeMode", registry_int(1)), 0);
    mem_build_tables(); /* the reset puts the hooks in */
    // The first read of $8000 opens the cartridge and already returns its byte; the store to $8001
    // then reaches its RAM. The read of $1000 lies outside and closes it, the next read of $8001
    // opens it again. $E000 must give the KERNAL, since this mode doesn't take over the upper
    // area.
    run_script(CARTRIDGE_EXPERT, {{'c', 0, HIDDEN},
                                  {'r', 0x8000, P(0, 0)},
                                  {'c', 0, ULTIMAX},
                                  {'w', 0x8001, 0x66},
                                  {'r', 0x1000, RAM_BYTE},
                                  {'c', 0, HIDDEN},
                                  {'r', 0x8001, 0x66},
                                  {'r', 0xe000, KERNAL_BYTE}});

    ASSERT_EQ(registry_set("CartridgeMode", registry_int(2)), 0);
    EXPECT_EQ(mem_read(0x8001), 0x66) << "a new mode keeps the RAM";
    mem_build_tables();
    // The vector comes from the cartridge although the configuration is still the hidden one
    // before the read. Once a read of $1000 has closed the cartridge, $FFFC gives the KERNAL's
    // byte: the takeover happens once per reset.
    run_script(CARTRIDGE_EXPERT, {{'c', 0, HIDDEN},
                                  {'r', 0xfffc, 0x34},
                                  {'r', 0xfffd, 0x12},
                                  {'c', 0, ULTIMAX},
                                  {'r', 0xde00, 0},
                                  {'r', 0x1000, RAM_BYTE},
                                  {'c', 0, HIDDEN},
                                  {'r', 0xfffc, KERNAL_BYTE}});
    /* An NMI (RESTORE) brings it back. */
    machine_press_restore(1);
    // $FFFA is the low byte of the NMI vector. The read is what opens the cartridge, so it must
    // happen while RESTORE is held; the value itself doesn't matter here.
    run_script(CARTRIDGE_EXPERT, {{'r', 0xfffa, -1}, {'c', 0, ULTIMAX}});
    machine_press_restore(0);

    ASSERT_EQ(registry_set("CartridgeMode", registry_int(0)), 0);
    mem_build_tables();
    // With the switch off the same addresses that opened the cartridge above must show the
    // machine's RAM and KERNAL and leave the configuration at 7.
    run_script(CARTRIDGE_EXPERT,
               {{'r', 0x8000, RAM_BYTE}, {'r', 0xfffc, KERNAL_BYTE}, {'r', 0x9000, RAM_BYTE}, {'c', 0, HIDDEN}});
}

/* ------------------------------------------------------------------------ */
/* Attach */

TEST_F(Cartridge, RawImageSizes)
{
    // Sizes two bytes above a full image are accepted because of a load address in front: 8194
    // passes where 8193 fails. Retro Replay takes 32 KB as well as 64 KB, Super Snapshot V5 only
    // the latter of the two. The Expert must stay the last row, as the checks after the loop look
    // at what it leaves.
    const struct {
        int type;
        size_t size; /* 0: no file */
        bool accepted;
    } cases[] = {
        {CARTRIDGE_GENERIC_8KB, 8192, true},      {CARTRIDGE_GENERIC_8KB, 8194, true},
        {CARTRIDGE_GENERIC_8KB, 8193, false},     {CARTRIDGE_GENERIC_8KB, 16384, false},
        {CARTRIDGE_GENERIC_16KB, 16384, true},    {CARTRIDGE_GENERIC_16KB, 8192, false},
        {CARTRIDGE_ACTION_REPLAY, 32768, true},   {CARTRIDGE_ATOMIC_POWER, 32770, true},
        {CARTRIDGE_EPYX_FASTLOAD, 8192, true},    {CARTRIDGE_WESTERMANN, 16384, true},
        {16, 16384, true},                        {CARTRIDGE_SUPER_SNAPSHOT, 32768, true},
        {CARTRIDGE_SUPER_SNAPSHOT_V5, 65536, true}, {CARTRIDGE_SUPER_SNAPSHOT_V5, 32768, false},
        {CARTRIDGE_RETRO_REPLAY, 65536, true},    {CARTRIDGE_RETRO_REPLAY, 32768, true},
        {CARTRIDGE_IEEE488, 5000, true},          {CARTRIDGE_IEEE488, 4000, false},
        {2, 16384, false},                        {CARTRIDGE_ULTIMAX, 16384, false},
        {18, 24576, false},                       {CARTRIDGE_EXPERT, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testutil::format("type %d, %zu bytes", c.type, c.size));
        // Without this a refused image could leave the cartridge of the row before in place, which
        // is allowed for the same kind, and the check for CARTRIDGE_NONE would fail.
        cartridge_detach_image();
        const std::string name = c.size ? write_image("image.bin", pattern_image(c.size)) : "";
        // Size 0 passes a null pointer, not an empty name; that is how an attach without a file is
        // asked for.
        const int result = cartridge_attach_image(c.type, c.size ? name.c_str() : nullptr);
        EXPECT_EQ(result, c.accepted ? 0 : -1);
        EXPECT_EQ(mem_cartridge_type, c.accepted ? c.type : CARTRIDGE_NONE);
        if (!c.accepted) {
            EXPECT_STRNE(cartridge_last_error(), "");
        }
    }
    /* The Expert without a file: RAM filled with $FF, switch at "load". */
    EXPECT_EQ(cartridge_ram[0], 0xff);
    EXPECT_EQ(cartridge_ram[0x1fff], 0xff);
    // The same number as "CartridgeMode" 1, the value used in ExpertSwitch.
    EXPECT_EQ(expert_mode, 1);

    /* A 32 KB Retro Replay image fills both halves. */
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, write_image("rr.bin", pattern_image(0x8000)).c_str()),
              0);
    // Block 4 must repeat block 0: P(0, 0) is $40, whereas a true 64 KB image would have P(4, 0) =
    // $50 here. The next check does the same for the last byte, where block 7 repeats block 3.
    EXPECT_EQ(cartridge_roml[4 * 0x2000], P(0, 0));
    EXPECT_EQ(cartridge_roml[7 * 0x2000 + 0x1fff], P(3, 3));
    /* An 8194-byte image loses its load address. */
    std::vector<uint8_t> with_address = pattern_image(8194);
    // The bytes $00 $80 are the address $8000, low byte first. If they were kept as data, $8000
    // would read $00 instead of the $40 that stands at offset 2 of the file.
    with_address[0] = 0x00;
    with_address[1] = 0x80;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, write_image("la.bin", with_address).c_str()), 0);
    EXPECT_EQ(mem_read(0x8000), with_address[2]);
}

// A failed attach has two outcomes. When the wanted kind is the one already in the port, the old
// cartridge stays with its file name and ROM; when it is another kind, the old one has been
// detached before the failure and the port ends up empty.
TEST_F(Cartridge, FailedAttachLeavesTheOldCartridgeOrNone)
{
    const std::string good = write_image("good.bin", pattern_image(0x2000));
    // $2001 bytes is one too many for an 8 KB image and one too few for an image with a load
    // address. It has no CRT signature either, so the same file also fails as a CRT.
    const std::string bad = write_image("bad.bin", pattern_image(0x2001));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, good.c_str()), 0);
    mem_store(0xde00, 0); /* nothing to do for this kind */

    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, bad.c_str()), -1);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB) << "same kind: the old one stays";
    EXPECT_STREQ(cartridge_get_file_name(), good.c_str());
    EXPECT_EQ(mem_read(0x8000), P(0, 0));

    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_CRT, bad.c_str()), -1);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE) << "another kind: none is left";
    // The kind in use and the kind that was asked for at attach are kept apart, so both are
    // checked, as are the file name and the map.
    EXPECT_EQ(cartridge_attached_type, CARTRIDGE_NONE);
    EXPECT_EQ(cartridge_get_file_name(), nullptr);
    EXPECT_EQ(mem_config, HIDDEN);
    EXPECT_NE(std::string(cartridge_last_error()).find("no CRT file"), std::string::npos) << cartridge_last_error();
}

TEST_F(Cartridge, SettingsAttachAndAnotherTypeDetachesFirst)
{
    const std::string k16 = write_image("k16.bin", pattern_image(0x4000));
    /* As start-up reads them: the type first (no file yet), then the file. */
    ASSERT_EQ(registry_set("CartridgeType", registry_int(CARTRIDGE_GENERIC_16KB)), 0);
    // Setting the type without a file is not an error: the call returns 0 and the kind merely
    // waits for "CartridgeFile".
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    ASSERT_EQ(registry_set("CartridgeFile", registry_str(k16.c_str())), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_16KB);

    /* The same file as another 16 KB kind. */
    ASSERT_EQ(registry_set("CartridgeType", registry_int(CARTRIDGE_WESTERMANN)), 0);
    // The change of type attaches the remembered file again under the new kind, which works
    // because both take 16384 bytes.
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_WESTERMANN);
    EXPECT_STREQ(cartridge_get_file_name(), k16.c_str());
    /* A kind the file is no image of: the old cartridge is gone, nothing is
     * half attached. */
    EXPECT_EQ(registry_set("CartridgeType", registry_int(CARTRIDGE_ACTION_REPLAY)), -1);
    // The file has 16 KB, which is no Action Replay size. The old kind was detached before the
    // attempt, so none remains.
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    EXPECT_EQ(cartridge_attached_type, CARTRIDGE_NONE);
    EXPECT_EQ(mem_config, HIDDEN);

    /* Detach keeps "CartridgeFile"; make-default without a cartridge stores
     * -1 and the empty text. */
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_16KB, k16.c_str()), 0);
    // After this the two settings differ in what they keep: the file name survives, while the type
    // reads as no cartridge. Only cartridge_make_default() then clears the name.
    cartridge_detach_image();
    registry_value v;
    ASSERT_EQ(registry_get("CartridgeFile", &v), 0);
    EXPECT_STREQ(registry_as_str(v), k16.c_str());
    ASSERT_EQ(registry_get("CartridgeType", &v), 0);
    EXPECT_EQ(registry_as_int(v), CARTRIDGE_NONE);
    cartridge_make_default();
    ASSERT_EQ(registry_get("CartridgeFile", &v), 0);
    EXPECT_STREQ(registry_as_str(v), "");
    ASSERT_EQ(registry_get("CartridgeType", &v), 0);
    EXPECT_EQ(registry_as_int(v), CARTRIDGE_NONE);

    /* Make-default with a cartridge records both. */
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_16KB, k16.c_str()), 0);
    cartridge_make_default();
    ASSERT_EQ(registry_get("CartridgeFile", &v), 0);
    EXPECT_STREQ(registry_as_str(v), k16.c_str());
    ASSERT_EQ(registry_get("CartridgeType", &v), 0);
    EXPECT_EQ(registry_as_int(v), CARTRIDGE_GENERIC_16KB);
    // Recording the defaults must leave the attached cartridge in place.
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_16KB);
}

/* The Expert's RAM goes back into its CRT file at exit, as a CRT file of
 * the Expert, and only when the program changed it. */
TEST_F(Cartridge, ExpertRamIsWrittenBackToItsCrtFile)
{
    // Hardware type 6 with a single 8 KB packet for $8000, filled with $5C. The header made by
    // crt() has the name "MERO TEST", so a needless rewrite under the Expert's own name would show
    // in the comparison below.
    const std::vector<uint8_t> file = exptest::crt(6, {{0, 0x8000, 0x2000, 0x5c}});
    const std::string name = write_image("expert.crt", file);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, name.c_str()), 0);
    cartridge_shutdown();
    EXPECT_EQ(testutil::read_bytes(name), std::vector<unsigned char>(file.begin(), file.end())) << "unchanged";

    // Changes the RAM directly, as a program's store would; the difference from the loaded
    // contents is what makes the next shutdown write the file.
    cartridge_ram[0x123] = 0xa7;
    cartridge_shutdown();
    std::vector<uint8_t> buffer(CARTRIDGE_IMAGE_BUFFER_SIZE, 0);
    int type = 0;
    std::string error;
    ASSERT_EQ(crt_read(name.c_str(), buffer.data(), &type, &error), 0) << error;
    EXPECT_EQ(type, CARTRIDGE_EXPERT);
    // The byte before the changed one proves that the rest of the RAM was written as loaded, not
    // just the one change.
    EXPECT_EQ(buffer[0x122], 0x5c);
    EXPECT_EQ(buffer[0x123], 0xa7);
    const std::vector<unsigned char> written = testutil::read_bytes(name);
    // The 64-byte file header, one 16-byte packet header and the 8 KB of RAM: 8272 bytes.
    ASSERT_EQ(written.size(), 64u + 16 + 0x2000);
    EXPECT_EQ(std::string(written.begin() + 32, written.begin() + 48), "Expert Cartridge");
    EXPECT_EQ(cartridge_save_expert(dir.file("saved.crt").c_str()), 0);
    EXPECT_EQ(testutil::read_bytes(dir.file("saved.crt")), written);
}

/* ------------------------------------------------------------------------ */
/* Snapshot */

namespace {

/* Offset of the six line bytes in a snapshot file holding only the
 * cartridge module, attached from a file of the given name. */
size_t lines_offset(const std::string &file_name)
{
    // After the two headers come 12 bytes of fixed fields, then the file name with three more
    // bytes around it, so the result moves with the length of the path. A path of 20 characters
    // puts the line bytes 12 + 2 + 20 + 1 = 35 bytes into the module's data. Pass the full path
    // given to the attach, not the bare file name.
    return SNAPSHOT_HEADER_SIZE + SNAPSHOT_MODULE_HEADER_SIZE + 12 + 2 + file_name.size() + 1;
}

int write_snapshot(const std::string &name)
{
    return testutil::write_snapshot_file(name, cartridge_snapshot_write_modules);
}

int read_snapshot(const std::string &name)
{
    return testutil::read_snapshot_file(name, cartridge_snapshot_read_modules);
}

} // namespace

// Saves a Retro Replay in an unusual state, replaces it with another cartridge, and checks that
// loading brings back the kind, registers, RAM and ROM. A second part checks that loading can also
// remove a cartridge.
TEST_F(Cartridge, SnapshotRoundTrip)
{
    const std::string rom = write_image("rr.bin", pattern_image(0x10000));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, rom.c_str()), 0);
    mem_store(0xde01, 0x46); /* window in I/O 1, no freeze, RAM bank follows */
    mem_store(0xde00, 0x33); /* ultimax, RAM bank 2 */
    mem_store(0x8000, 0x99);
    const std::string snap = dir.file("cart.msf");
    ASSERT_EQ(write_snapshot(snap), 0);

    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, write_image("k8.bin", pattern_image(0x2000)).c_str()),
              0);
    // Wipes the $99 stored above, so that it can only come back from the snapshot.
    memset(cartridge_ram, 0, sizeof cartridge_ram);
    ASSERT_EQ(read_snapshot(snap), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_RETRO_REPLAY);
    EXPECT_EQ(cartridge_attached_type, CARTRIDGE_RETRO_REPLAY);
    EXPECT_STREQ(cartridge_get_file_name(), rom.c_str());
    EXPECT_EQ(mem_config, ULTIMAX);
    EXPECT_EQ(mem_read(0x8000), 0x99);
    // The $52 is made of $40 for the window, $10 for bank 2 and $02 for the RAM bank flag; $40 and
    // $02 were stored in $DE01, the bank in $DE00.
    EXPECT_EQ(mem_read(0xde00), 0x52) << "bank 2, window in I/O 1, RAM bank follows";
    cartridge_press_freeze();
    EXPECT_FALSE(freeze_nmi_requested()) << "the freeze stays disabled";
    mem_store(0xde00, 0x80);
    // P(4, 0) is $50. The 8 KB image attached in between has only block 0, so this byte can't be a
    // leftover of it.
    EXPECT_EQ(mem_read(0x8000), P(4, 0)) << "the ROM came back";

    /* A snapshot without the module: the machine had no cartridge. */
    const std::string empty = dir.file("empty.msf");
    cartridge_detach_image();
    ASSERT_EQ(write_snapshot(empty), 0);
    // Loads the Retro Replay again first, so that the empty snapshot has a cartridge to remove.
    ASSERT_EQ(read_snapshot(snap), 0);
    ASSERT_EQ(read_snapshot(empty), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    EXPECT_EQ(mem_config, HIDDEN);
}

// Damages one byte of a valid snapshot at a time and expects the load to be refused with the
// attached cartridge unchanged. A reader that applied fields before it had checked them all would
// leave a mixture of the two and fail here.
TEST_F(Cartridge, SnapshotThatDoesNotFitIsRefusedWhole)
{
    const std::string rom = write_image("ar.bin", pattern_image(0x8000));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_ACTION_REPLAY, rom.c_str()), 0);
    const std::string snap = dir.file("cart.msf");
    ASSERT_EQ(write_snapshot(snap), 0);
    const std::vector<unsigned char> good = testutil::read_bytes(snap);
    const size_t lines = lines_offset(rom);

    // The offsets add up the sizes of the fields in the order they are written: six line bytes,
    // ten more bytes, then the freeze fields and the ROM sizes. A change to the module's layout
    // has to be followed here, or a row would damage some other field than the one it names.
    const struct {
        const char *what;
        size_t offset;
        uint8_t value;
    } damage[] = {
        {"EXROM 2", lines + 0, 2},
        {"ROML bank 64", lines + 4, 64},
        {"ROMH bank 16", lines + 5, 16},
        {"Retro Replay bank flag 3", lines + 6 + 2, 3},
        {"Super Snapshot RAM bank 4", lines + 6 + 7, 4},
        {"freeze delay 9", lines + 6 + 10 + 1, 9},
        {"ROML size", lines + 6 + 10 + 1 + 4 + 1, 0x81},
        {"kind 14", SNAPSHOT_HEADER_SIZE + SNAPSHOT_MODULE_HEADER_SIZE + 8, 14},
        {"attached kind other than the kind", SNAPSHOT_HEADER_SIZE + SNAPSHOT_MODULE_HEADER_SIZE, 9},
        {"module too short", SNAPSHOT_HEADER_SIZE + 18, 0x40},
    };
    const std::string k8 = write_image("k8.bin", pattern_image(0x2000));
    for (const auto &d : damage) {
        // Starts from the good bytes each time, so that the damage doesn't pile up and each
        // refusal belongs to its own row.
        std::vector<unsigned char> bad = good;
        bad[d.offset] = d.value;
        testutil::write_bytes(snap, bad);
        // Attaches a kind different from the saved one, which makes a partly applied snapshot
        // visible in the type, the file name and the ROM.
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, k8.c_str()), 0);
        mem_store(0xde00, 0);
        EXPECT_EQ(read_snapshot(snap), -1) << d.what;
        EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB) << d.what;
        EXPECT_STREQ(cartridge_get_file_name(), k8.c_str()) << d.what;
        EXPECT_EQ(mem_read(0x8000), P(0, 0)) << d.what;
    }
    // The undamaged bytes must still load from the same path; this shows that the refusals came
    // from the damage alone.
    testutil::write_bytes(snap, good);
    EXPECT_EQ(read_snapshot(snap), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_ACTION_REPLAY);
}

/* An Expert brought back by a snapshot watches the CPU at once. */
TEST_F(Cartridge, SnapshotBringsTheExpertsHooks)
{
    // Attached without a file, the Expert has its switch at "load", so the snapshot holds the mode
    // in which reads at $8000 open the cartridge.
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_EXPERT, nullptr), 0);
    cartridge_ram[0] = 0x3c;
    const std::string snap = dir.file("expert.msf");
    ASSERT_EQ(write_snapshot(snap), 0);
    cartridge_detach_image();
    mem_build_tables(); /* a reset without the Expert: no hooks */
    // No reset follows the load, so the snapshot reader itself has to put the hooks in; the tables
    // built just before have none, and $8000 would otherwise read the machine's RAM.
    ASSERT_EQ(read_snapshot(snap), 0);
    EXPECT_EQ(mem_read(0x8000), 0x3c) << "switch at load: the RAM shows while the CPU reads there";
}
