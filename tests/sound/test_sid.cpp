/* The SID glue: resources, the second-SID window, register routing through
 * the shadows, reads without sound, the double write of read-modify-write
 * instructions and the "SID" snapshot module. */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "c64/expansion_io.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "dos/mouse.h"
#include "sound/fastsid.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

constexpr int PAL_CLOCK = 985248;

int add_sound_resources()
{
    return (sound_add_resources() < 0 || sid_add_resources() < 0) ? -1 : 0;
}

class Sid : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        ASSERT_EQ(testutil::open_log_file(dir.file("mero.log"), add_sound_resources), 0);
        // Sound stays off unless a test turns it on, so stores only have the shadows to land in
        // and no output device is needed.
        ASSERT_EQ(registry_set("Sound", registry_int(0)), 0);
    }

    int get(const char *name)
    {
        registry_value v = 0;
        EXPECT_EQ(registry_get(name, &v), 0) << name;
        return registry_as_int(v);
    }

    /* Voice 0's phase step in an own-engine instance opened on the chip's
     * shadow: the frequency register stored there times the scale. */
    uint32_t shadow_phase_step(int chip)
    {
        // A new instance is opened for every look, because it takes its registers from the shadow
        // at that moment. This needs SidUseResid at 0, since the voice view is one of the own
        // engine. That engine counts samples, so one is made although the cycle count is 0.
        sid_engine_instance *e = sid_sound_open(chip);
        EXPECT_NE(e, nullptr);
        if (!e)
            return 0;
        EXPECT_EQ(sid_engine_init(e, 44100, PAL_CLOCK), 1);
        int16_t sample;
        int cycles = 0;
        sid_engine_calculate_samples(e, &sample, 1, 1, &cycles);
        fastsid_voice_view v{};
        fastsid_get_voice(e, 0, &v);
        sid_engine_close(e);
        return v.phase_step;
    }
};

// Integer division cuts this to 5719. The clock and rate must be the ones shadow_phase_step hands
// to init; a register of 0x1234 then gives a step of 4660 * 5719 = 26650540.
constexpr uint32_t FREQ_SCALE = PAL_CLOCK * 256 / 44100;

} // namespace

TEST_F(Sid, FactoryValues)
{
    struct Row {
        const char *name;
        int value;
    } rows[] = { { "SidFilters", 1 },  { "SidModel", 0 },         { "SidStereo", 0 },         { "SidStereoAddressStart", 0xde00 },
                 { "SidUseResid", 0 }, { "SidResidSampling", 0 }, { "SidResidPassband", 90 } };
    for (const Row &r : rows)
        EXPECT_EQ(get(r.name), r.value) << r.name;
    EXPECT_EQ(sid_channel_count(), 1);
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    EXPECT_EQ(sid_channel_count(), 2);
}

TEST_F(Sid, EngineChoiceFollowsSidUseResid)
{
    // The order 1, 0, 1 switches the engine in both directions within one process. The setting is
    // made before the open, which is where the engine is chosen.
    for (int use_resid : { 1, 0, 1 }) {
        ASSERT_EQ(registry_set("SidUseResid", registry_int(use_resid)), 0);
        sid_engine_instance *e = sid_sound_open(0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(sid_engine_is_cycle_based(), use_resid);
        ASSERT_EQ(sid_engine_init(e, 44100, PAL_CLOCK), 1);
        /* The own engine counts samples, reSID cycles. */
        int16_t samples[64];
        int cycles = 230;
        // 230 cycles at about 22.3 cycles a sample are 10 whole samples for reSID, while the own
        // engine fills all 64 places whatever the cycles say.
        const int made = sid_engine_calculate_samples(e, samples, 64, 1, &cycles);
        EXPECT_EQ(made, use_resid ? 10 : 64);
        char *text = sid_engine_state_text(e);
        EXPECT_EQ(text[0] == '\0', use_resid == 1) << text;
        free(text);
        sid_engine_close(e);
    }
    EXPECT_EQ(sid_sound_open(2), nullptr);
}

TEST_F(Sid, SecondSidBaseAndPassbandLimits)
{
    // The rows stand on both sides of each limit: bases from 0xd420 to 0xd7e0 and from 0xde00 to
    // 0xdfe0 are taken, while chip 0's own 0xd400 window and the range from 0xd800 to 0xddff are
    // refused.
    struct Base {
        int address;
        bool accepted;
    } bases[] = { { 0xd000, false }, { 0xd41f, false }, { 0xd420, true }, { 0xd7e0, true }, { 0xd800, false },
                  { 0xddff, false }, { 0xde00, true },  { 0xdf00, true }, { 0xdfe0, true }, { 0xe000, false } };
    for (const Base &b : bases) {
        // Going back to 0xde00 before each row makes a refused address visible: the setting must
        // still read 0xde00 and not the address of the row before.
        ASSERT_EQ(registry_set("SidStereoAddressStart", registry_int(0xde00)), 0);
        EXPECT_EQ(registry_set("SidStereoAddressStart", registry_int(b.address)) == 0, b.accepted) << std::hex << b.address;
        EXPECT_EQ(get("SidStereoAddressStart"), b.accepted ? b.address : 0xde00) << std::hex << b.address;
    }

    ASSERT_EQ(registry_set("SidStereoAddressStart", registry_int(0xdf00)), 0);
    // The window is 32 bytes long from its base and exists only while SidStereo is on.
    EXPECT_FALSE(sid2_window_contains(0xdf00)) << "stereo off";
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    EXPECT_FALSE(sid2_window_contains(0xdeff));
    EXPECT_TRUE(sid2_window_contains(0xdf00));
    EXPECT_TRUE(sid2_window_contains(0xdf1f));
    EXPECT_FALSE(sid2_window_contains(0xdf20));

    // Values outside 0 to 90 are not refused like a bad base address; the call succeeds and the
    // nearest limit is stored.
    struct Pass {
        int set, stored;
    } passes[] = { { 120, 90 }, { 90, 90 }, { 45, 45 }, { 0, 0 }, { -5, 0 } };
    for (const Pass &p : passes) {
        ASSERT_EQ(registry_set("SidResidPassband", registry_int(p.set)), 0);
        EXPECT_EQ(get("SidResidPassband"), p.stored) << p.set;
    }
}

TEST_F(Sid, StoresReachTheChipOfTheirWindow)
{
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    ASSERT_EQ(registry_set("SidStereoAddressStart", registry_int(0xd420)), 0);
    // The low byte goes to register 0 and the high byte to register 1, so chip 0 ends up with
    // 0x1234 and chip 1 with 0x0578.
    sid_store(0xd400, 0x34); /* chip 0 voice 0 frequency */
    sid_store(0xd401, 0x12);
    sid_store(0xd420, 0x78); /* chip 1 voice 0 frequency */
    sid_store(0xd421, 0x05);
    EXPECT_EQ(shadow_phase_step(0), 0x1234u * FREQ_SCALE);
    EXPECT_EQ(shadow_phase_step(1), 0x0578u * FREQ_SCALE);

    /* Without stereo the whole page mirrors chip 0. */
    ASSERT_EQ(registry_set("SidStereo", registry_int(0)), 0);
    // The low five bits pick the register: 0x61 & 0x1f is 1, the high byte of the frequency.
    // 0x1234 becomes 0x2234, and chip 1 keeps its value although stereo is off.
    sid_store(0xd461, 0x22);
    EXPECT_EQ(shadow_phase_step(0), 0x2234u * FREQ_SCALE);
    EXPECT_EQ(shadow_phase_step(1), 0x0578u * FREQ_SCALE);

    /* The expansion I/O area reaches chip 1 inside its window. */
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    ASSERT_EQ(registry_set("SidStereoAddressStart", registry_int(0xdf00)), 0);
    expansion_io2_store(0xdf01, 0x07);
    // Its low five bits are also 1, so if this store got through, chip 1 would show 0x0978 and not
    // 0x0778.
    expansion_io2_store(0xdf21, 0x09); /* outside the window */
    EXPECT_EQ(shadow_phase_step(1), 0x0778u * FREQ_SCALE);
    sid2_store(0xde00, 0x00); /* chip 1 whatever the address */
    EXPECT_EQ(shadow_phase_step(1), 0x0700u * FREQ_SCALE);
    EXPECT_EQ(shadow_phase_step(0), 0x2234u * FREQ_SCALE);

    /* A reset clears both shadows. */
    sid_reset();
    // The helper opens a new instance on the shadow, so a step of 0 shows that the shadow itself
    // was cleared and not just a running engine.
    EXPECT_EQ(shadow_phase_step(0), 0u);
    EXPECT_EQ(shadow_phase_step(1), 0u);
}

TEST_F(Sid, ReadsWithoutSound)
{
    // OSC3 and ENV3 have no engine behind them here, yet they must not stand still. The sets count
    // the different values among 64 reads, and more than 8 are wanted of each.
    std::set<int> osc3, env3;
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(sid_read(0xd400), 0);
        EXPECT_EQ(sid_read(0xd418), 0);
        EXPECT_EQ(sid_read(0xd419), 0xff);
        EXPECT_EQ(sid_read(0xd41a), 0xff);
        osc3.insert(sid_read(0xd41b));
        env3.insert(sid_read(0xd41c));
    }
    EXPECT_GT(osc3.size(), 8u);
    EXPECT_GT(env3.size(), 8u);
    /* A mouse without a driver leaves the pots high. */
    mouse_set_enabled(1);
    EXPECT_EQ(sid_read(0xd419), 0xff);
    EXPECT_EQ(sid_read(0xd41a), 0xff);
}

/* With sound on, reads come from the engine of the chip the window selects. */
TEST_F(Sid, ReadsComeFromTheChipOfTheirWindow)
{
    ASSERT_EQ(registry_set("SoundDeviceName", registry_str("wav")), 0);
    ASSERT_EQ(registry_set("SoundDeviceArg", registry_str(dir.file("s.wav").c_str())), 0);
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    ASSERT_EQ(registry_set("SidStereoAddressStart", registry_int(0xd420)), 0);
    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
    sound_setup(PAL_CLOCK, 19656);
    maincpu_clock = 5000;
    sound_reset();
    // Register 5 can only be written on a SID, and reading it gives the byte last stored to that
    // chip. The two chips get different bytes, so a read that went to the wrong one would show.
    sid_store(0xd405, 0x11);
    sid_store(0xd425, 0x5a);
    maincpu_clock += 2;
    EXPECT_EQ(sid_read(0xd405), 0x11);
    EXPECT_EQ(sid_read(0xd425), 0x5a);
    EXPECT_EQ(sid2_read(0xde05), 0x5a);
    sid_store(0xd412, 0x77);
    // Register 0x12 of chip 1 was never stored to; the answer is still the 0x5a put in register 5,
    // and the 0x77 stored to chip 0 must not appear.
    EXPECT_EQ(sid_read(0xd432), 0x5a) << "chip 1 saw no store since";
    EXPECT_EQ(sid_read(0xd419), 0xff);
    sound_close();
}

/* An INC stores the old byte one cycle before the new one: the dump device
 * sees both stores with their cycle distances. */
TEST_F(Sid, ReadModifyWriteStoresTwice)
{
    const std::string dump = dir.file("regs.sid");
    ASSERT_EQ(registry_set("SoundDeviceName", registry_str("dump")), 0);
    ASSERT_EQ(registry_set("SoundDeviceArg", registry_str(dump.c_str())), 0);
    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
    sound_setup(PAL_CLOCK, 19656);
    maincpu_clock = 10000;
    sound_reset();
    sid_store(0xd418, 0x05);
    maincpu_clock = 10005;
    // This stands for the read half of the INC. It returns 5, the old byte that the first of the
    // two stores then writes, and adds no line to the dump.
    ASSERT_EQ(sid_read(0xd418), 0x05);
    maincpu_clock = 10010;
    // No CPU runs in this test, so the flag that marks a store as part of a read-modify-write
    // instruction is raised and dropped by hand.
    maincpu_rmw_pending = 1;
    sid_store(0xd418, 0x06);
    maincpu_rmw_pending = 0;
    EXPECT_EQ(maincpu_clock, 10010u);
    sound_close();
    const std::string text = testutil::read_file(dump);
    // Each line holds the cycles since the last store, the register and the value. The old byte
    // goes out at 10009, 9 cycles after the store at 10000, and the new one at 10010, 1 cycle
    // later. The distance of the first store is left out of the search.
    EXPECT_NE(text.find("24 5\n9 24 5\n1 24 6\n"), std::string::npos) << text;
}

TEST_F(Sid, SnapshotKeepsChipZero)
{
    const std::string file = dir.file("s.msf");
    sid_store(0xd400, 0x21);
    sid_store(0xd401, 0x43);
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sid_snapshot_save(s), 0);
    ASSERT_EQ(snapshot_file_close(s), 0);

    const std::vector<unsigned char> bytes = testutil::read_bytes(file);
    // 37 bytes of file header, 22 of module header and 32 registers. Inside the module header the
    // name comes first, with the major and minor version at offsets 16 and 17.
    ASSERT_EQ(bytes.size(), 37u + 22u + 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[37])), "SID");
    EXPECT_EQ(bytes[37 + 16], 1);
    EXPECT_EQ(bytes[37 + 17], 0);
    EXPECT_EQ(bytes[37 + 22], 0x21);
    EXPECT_EQ(bytes[37 + 23], 0x43);

    // Clears the shadow, so that the frequency found at the end can only have come from the load.
    sid_reset();
    uint8_t major, minor;
    s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sid_snapshot_load(s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(shadow_phase_step(0), 0x4321u * FREQ_SCALE);
}

TEST_F(Sid, SnapshotVersions)
{
    // Major and minor are each compared with 1.0 on their own. That is why 0.3 is refused although
    // its major is lower: its minor 3 is above 0.
    struct Case {
        uint8_t major, minor;
        int result;
    } cases[] = { { 1, 0, 0 }, { 0, 0, 0 }, { 1, 1, -1 }, { 2, 0, -1 }, { 0, 3, -1 } };
    for (const Case &c : cases) {
        const std::string file = dir.file("v.msf");
        snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        snapshot_module *m = snapshot_module_begin(s, "SID", c.major, c.minor);
        ASSERT_NE(m, nullptr);
        uint8_t regs[32] = { 0x11, 0x01 };
        ASSERT_EQ(snapshot_module_put_bytes(m, regs, 32), 0);
        ASSERT_EQ(snapshot_module_end(m), 0);
        ASSERT_EQ(snapshot_file_close(s), 0);

        sid_reset();
        uint8_t major, minor;
        s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sid_snapshot_load(s), c.result) << int(c.major) << "." << int(c.minor);
        snapshot_file_close(s);
        // After a refused module the shadow must still be as the reset left it; an accepted one
        // gives the frequency 0x0111 from the first two bytes.
        EXPECT_EQ(shadow_phase_step(0), c.result == 0 ? 0x0111u * FREQ_SCALE : 0u);
    }
    const std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("SID: Snapshot module version (1.1) newer than 1.0.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SID: Snapshot module version (2.0) newer than 1.0.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SID: Snapshot module version (0.3) newer than 1.0.\n"), std::string::npos) << log;

    /* A file without the module. */
    const std::string empty = dir.file("e.msf");
    snapshot *s = snapshot_file_create(empty.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(snapshot_file_close(s), 0);
    uint8_t major, minor;
    s = snapshot_file_open(empty.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sid_snapshot_load(s), -1);
    snapshot_file_close(s);
}

TEST_F(Sid, Options)
{
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(sid_add_options(), 0);
    const char *args[] = { "mero", "-sidstereo", "-sidstereoaddress", "57152", "-sidmodel", "1", "+sidfilters",
                           "-resid", "-residsamp", "2", "-residpass", "70", nullptr };
    // The count leaves out the closing null pointer. 57152 is 0xdf40, and a plus sign in front of
    // a switch turns it off.
    int argc = 12;
    ASSERT_EQ(cmdline_process_args(&argc, const_cast<char **>(args)), 0);
    EXPECT_EQ(get("SidStereo"), 1);
    EXPECT_EQ(get("SidStereoAddressStart"), 0xdf40);
    EXPECT_EQ(get("SidModel"), 1);
    EXPECT_EQ(get("SidFilters"), 0);
    EXPECT_EQ(get("SidUseResid"), 1);
    EXPECT_EQ(get("SidResidSampling"), 2);
    EXPECT_EQ(get("SidResidPassband"), 70);
    const char *back[] = { "mero", "+resid", "-sidfilters", nullptr };
    // The count was passed by pointer to the first call, so it is set again for the new list.
    argc = 3;
    ASSERT_EQ(cmdline_process_args(&argc, const_cast<char **>(back)), 0);
    EXPECT_EQ(get("SidUseResid"), 0);
    EXPECT_EQ(get("SidFilters"), 1);
}
