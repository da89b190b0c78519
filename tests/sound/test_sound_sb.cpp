/* The "sb" output device on the virtual card: the ring of fragments, the
 * sample formats the card plays, underruns, a stalled card, and a run of a
 * few seconds of emulated frames at real-time pace (under a virtual X
 * server when one is installed). */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "c64/maincpu.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/platform/allegro.h"
#include "dos/platform/dsp.h"
#include "dos/xvfb_support.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "support/testutil.h"
#include "sound_fixture.h"

using soundfix::PAL_CLOCK;
using soundfix::PAL_FRAME;

namespace {

void set_card(int version, int audio = 0)
{
    dsp_card_config c;
    dsp_get_config(&c);
    c.present = 1;
    c.base = 0x220;
    c.version = version;
    c.audio = audio;
    dsp_set_config(&c);
}

std::vector<uint8_t> played()
{
    std::vector<uint8_t> out(262144);
    const int n = dsp_played(out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

/* Waits (a generous while) until the card has played the number of blocks. */
bool wait_blocks(long blocks)
{
    return testutil::wait_until([blocks] { return dsp_blocks_played() >= blocks; }, 60);
}

size_t find(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle)
{
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i)))
            return i;
    }
    return std::string::npos;
}

class SbDevice : public soundfix::SoundTest {
protected:
    void SetUp() override
    {
        unsetenv("BLASTER");
        SoundTest::SetUp();
        if (HasFatalFailure())
            return;
        sb = sound_get_device("sb");
        ASSERT_NE(sb, nullptr);
    }
    void TearDown() override
    {
        if (sb != nullptr && sb->close != nullptr)
            sb->close();
    }

    int open(int fragsize, int fragnr, int rate = 22050)
    {
        this->rate = rate;
        this->fragsize = fragsize;
        this->fragnr = fragnr;
        channels = 2;
        return sb->init(nullptr, &this->rate, &this->fragsize, &this->fragnr, &channels);
    }

    sound_device *sb = nullptr;
    int rate = 0, fragsize = 0, fragnr = 0, channels = 0;
};

TEST_F(SbDevice, EightBitCardPlaysTheHighBytesUnsigned)
{
    set_card(0x302);
    ASSERT_EQ(open(512, 5), 0);
    EXPECT_EQ(channels, 1) << "the card is used in mono";
    EXPECT_EQ(fragsize, 512);
    EXPECT_EQ(sb->free_space(), 2560);
    std::vector<int16_t> frag(512, 0x1000);
    frag[0] = -32768;
    frag[1] = 0;
    frag[2] = 32767;
    frag[3] = -1;
    frag[511] = 0x7f00;
    ASSERT_EQ(sb->write(frag.data(), 512), 0);
    EXPECT_EQ(sb->free_space(), 2048);
    ASSERT_TRUE(wait_blocks(6));
    const std::vector<uint8_t> bytes = played();
    const size_t at = find(bytes, {0x00, 0x80, 0xff, 0x7f, 0x90, 0x90});
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(bytes.size(), at + 1024);
    EXPECT_EQ(bytes[at + 511], 0xff);
    /* The ring ran dry: the next half repeats the last sample sent. */
    for (size_t i = at + 512; i < at + 1024; i++)
        ASSERT_EQ(bytes[i], 0xff) << i - at;
    EXPECT_EQ(sb->free_space(), 2560);
}

TEST_F(SbDevice, SixteenBitCardPlaysTheSamplesAsTheyAre)
{
    set_card(0x404);
    ASSERT_EQ(open(512, 4), 0);
    EXPECT_EQ(fragsize, 512);
    EXPECT_EQ(sb->free_space(), 2048);
    std::vector<int16_t> frag(512);
    for (int i = 0; i < 512; i++)
        frag[static_cast<size_t>(i)] = static_cast<int16_t>(i * 100 - 25000);
    ASSERT_EQ(sb->write(frag.data(), 512), 0);
    ASSERT_TRUE(wait_blocks(6));
    const std::vector<uint8_t> bytes = played();
    const uint16_t first = static_cast<uint16_t>(frag[0]), second = static_cast<uint16_t>(frag[1]);
    const size_t at = find(bytes, {static_cast<uint8_t>(first & 0xff), static_cast<uint8_t>(first >> 8),
                                   static_cast<uint8_t>(second & 0xff), static_cast<uint8_t>(second >> 8)});
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(bytes.size(), at + 2048);
    for (int i = 0; i < 512; i++) {
        const int16_t v = static_cast<int16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
        ASSERT_EQ(v, frag[static_cast<size_t>(i)]) << i;
    }
    const uint16_t last = static_cast<uint16_t>(frag[511]);
    for (size_t i = at + 1024; i < at + 2048; i += 2) {
        ASSERT_EQ(bytes[i], last & 0xff);
        ASSERT_EQ(bytes[i + 1], last >> 8);
    }
}

TEST_F(SbDevice, BeforeAnyWriteTheCardPlaysSilence)
{
    set_card(0x201);
    ASSERT_EQ(open(256, 5), 0);
    ASSERT_TRUE(wait_blocks(4));
    for (uint8_t b : played())
        ASSERT_EQ(b, 0x80);
}

TEST_F(SbDevice, PartOfAFragmentIsNotWritten)
{
    set_card(0x302);
    ASSERT_EQ(open(512, 5), 0);
    std::vector<int16_t> samples(700, 0);
    EXPECT_EQ(sb->write(samples.data(), 700), 0);
    EXPECT_EQ(sb->free_space(), 2048);
    EXPECT_NE(log().find("sb_write: Argh, we have a problem!  total = 188\n"), std::string::npos) << log();
    EXPECT_EQ(sb->write(samples.data(), 0), 0);
}

TEST_F(SbDevice, WriteWithoutARingFails)
{
    set_card(0x302);
    int16_t s[512] = {};
    EXPECT_EQ(sb->write(s, 512), -1);
    ASSERT_EQ(open(512, 5), 0);
    sb->close();
    EXPECT_EQ(sb->write(s, 512), -1);
}

TEST_F(SbDevice, RingThatWouldNotFitIsRefused)
{
    set_card(0x404);
    EXPECT_NE(open(2048, 40), 0) << "4096 bytes x 40 fragments";
    EXPECT_FALSE(dsp_playing());
    EXPECT_EQ(open(2048, 16), 0);
}

TEST_F(SbDevice, MissingCardFailsInit)
{
    dsp_card_config c;
    dsp_get_config(&c);
    c.present = 0;
    dsp_set_config(&c);
    EXPECT_NE(open(512, 5), 0);
}

/* A card that stops playing: the writer gives up instead of waiting for
 * ever, and the core switches sound off with its message. */
TEST_F(SbDevice, StalledCardFailsTheWriteAndSoundGoesOff)
{
    set_card(0x404);
    ASSERT_EQ(registry_set("SoundDeviceName", registry_str("sb")), 0);
    maincpu_clock += PAL_FRAME;
    sound_flush(100);
    ASSERT_TRUE(dsp_playing()) << log();
    /* The DSP is reset behind the driver's back: no more interrupts. */
    dsp_outportb(0x226, 1);
    dsp_outportb(0x226, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; i++) {
        maincpu_clock += PAL_FRAME;
        sound_flush(100);
        registry_value v = 0;
        registry_get("Sound", &v);
        if (registry_as_int(v) == 0)
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    registry_value v = 1;
    registry_get("Sound", &v);
    EXPECT_EQ(registry_as_int(v), 0);
    EXPECT_NE(log().find("Sound: Error - write to sounddevice failed.\n"), std::string::npos) << log();
    EXPECT_LT(seconds, 30.0) << "the writer does not wait without bound";
}

/* What the sound core handed the device during a run: the device's own
 * functions stand behind the counting ones. */
sound_device real_sb;
long samples_written;
int fragment_samples, ring_fragments;

int counting_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    const int result = real_sb.init(param, speed, fragsize, fragnr, channels);
    if (result == 0) {
        fragment_samples = *fragsize;
        ring_fragments = *fragnr;
    }
    return result;
}

int counting_write(int16_t *pbuf, int nr)
{
    const int result = real_sb.write(pbuf, nr);
    if (result == 0)
        samples_written += nr;
    return result;
}

/* Emulated frames at real-time pace for some seconds: the card drains the
 * ring as it plays (every fragment written but those still in the ring
 * has been played), nothing blocks, nothing floods the log.  A loaded
 * machine runs the loop late now and then, and the ring may run dry then:
 * each frame that ran late may add a warning. */
void real_time_run(const std::string &log_text_file, double seconds)
{
    sound_device *sb = sound_get_device("sb");
    ASSERT_NE(sb, nullptr);
    real_sb = *sb;
    sb->init = counting_init;
    sb->write = counting_write;
    ASSERT_EQ(registry_set("SoundDeviceName", registry_str("sb")), 0);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(PAL_FRAME) / PAL_CLOCK));
    auto next = std::chrono::steady_clock::now();
    const int frames = static_cast<int>(seconds * PAL_CLOCK / PAL_FRAME);
    int late_frames = 0;
    for (int i = 0; i < frames; i++) {
        maincpu_clock += PAL_FRAME;
        sound_flush(100);
        next += period;
        if (std::chrono::steady_clock::now() > next + period)
            late_frames++;
        std::this_thread::sleep_until(next);
    }
    sb->init = real_sb.init;
    sb->write = real_sb.write;
    registry_value v = 0;
    registry_get("Sound", &v);
    EXPECT_EQ(registry_as_int(v), 1);
    const std::string text = testutil::read_file(log_text_file);
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    int lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    EXPECT_LE(lines, 12 + late_frames) << late_frames << " frames ran late\n" << text;
    ASSERT_GT(fragment_samples, 0);
    EXPECT_GT(samples_written, 0);
    EXPECT_GE(dsp_blocks_played(), samples_written / fragment_samples - ring_fragments)
        << samples_written << " samples written in fragments of " << fragment_samples << ", " << ring_fragments
        << " in the ring";
}

TEST_F(SbDevice, RealTimeRunWithoutASoundCard)
{
    set_card(0x404);
    real_time_run(dir.file("mero.log"), 3.0);
}

/* The same run in a child process under a virtual X server, with the
 * graphics library started and its sound output in use when it has any. */
TEST_F(SbDevice, RealTimeRunUnderXvfb)
{
    if (std::getenv("MERO_SB_XVFB_CHILD") != nullptr) {
        if (std::getenv("DISPLAY") != nullptr) {
            ASSERT_EQ(allegro_layer_init(), 0);
        }
        set_card(0x404, 1);
        real_time_run(dir.file("mero.log"), 10.0);
        allegro_layer_exit();
        return;
    }
    if (!testutil::have_program("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    const std::string self = xvfb::self_path();
    ASSERT_FALSE(self.empty());
    /* A virtual server of this test's own: tests run in parallel. */
    const testutil::RunResult r =
        testutil::run(xvfb::command("640x480x24", {self, "--gtest_filter=SbDevice.RealTimeRunUnderXvfb"}), "",
                      /* The library's sound drivers are modules it loads and
                       * unloads; what they keep is not ours to free. */
                      {"MERO_SB_XVFB_CHILD=1", "ASAN_OPTIONS=detect_leaks=0"}, 240);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

} // namespace
