/* The file and discarding output devices: what they take and what their
 * files hold. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/maincpu.h"
#include "core/main.h"
#include "core/registry.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "support/testutil.h"
#include "sound_fixture.h"

using soundfix::PAL_CLOCK;
using soundfix::PAL_FRAME;

namespace {

// Builds the number from the last byte down, so the byte at the lowest offset ends up lowest: 0x22
// 0x56 gives 0x5622. At most 4 bytes fit the result. Reading through at() makes a file that is too
// short throw instead of reading past its end.
uint32_t le(const std::vector<unsigned char> &b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

// Offers two ways to a device: init() calls its functions directly, with no core in between, while
// run() selects it in the registry and lets the emulated clock and sound_flush() drive it.
class SoundDevices : public soundfix::SoundTest {
protected:
    sound_device *device(const char *name)
    {
        // The EXPECT records an unknown name but does not stop the test, so a null pointer can be
        // returned and callers assert on it before using it.
        sound_device *d = sound_get_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    /* Opens the device directly with fragments of 512 samples, 5 of them;
     * channels is the count asked for and then the one answered. */
    static int init(sound_device *d, const char *file, int &channels, int rate = 22050)
    {
        // These are locals, like the by-value rate, because init takes pointers and may answer
        // with other values. Only the channel count is handed back to the test.
        int fragsize = 512, fragnr = 5;
        return d->init(file, &rate, &fragsize, &fragnr, &channels);
    }

    /* Opens the device through the core and runs frames of emulation. */
    void run(const char *name, const std::string &file, int frames)
    {
        // The name and file have to be in the registry before the first flush, which is when the
        // core opens the device. A failed ASSERT here leaves only this helper, not the calling
        // test.
        ASSERT_EQ(registry_set("SoundDeviceName", registry_str(name)), 0);
        ASSERT_EQ(registry_set("SoundDeviceArg", registry_str(file.c_str())), 0);
        for (int i = 0; i < frames; i++) {
            // The clock moves first so that each flush has a whole frame of cycles to account for.
            // The device stays open afterwards, and tests that read its file call sound_close()
            // before doing so.
            maincpu_clock += PAL_FRAME;
            sound_flush(100);
        }
    }

};

/* The operations each device has. */
struct shape_case {
    const char *name;
    // True where the device must supply the function, false where its pointer must be null. There
    // is no column for write, which each device must have, nor for suspend and resume, which none
    // may have.
    bool init, dump, flush, free_space, close;
    int wants_fade;
};

const shape_case shapes[] = {
    {"sb", true, false, false, true, true, 1},       {"dummy", false, false, false, false, false, 0},
    {"fs", true, false, false, false, true, 0},      {"speed", false, false, false, false, false, 0},
    {"dump", true, true, true, false, true, 0},      {"wav", true, false, false, false, true, 0},
};

TEST_F(SoundDevices, EachDeviceHasItsOperations)
{
    for (const auto &s : shapes) {
        // Adds the device name to the failures below, which would otherwise not tell which row of
        // the table they belong to.
        SCOPED_TRACE(s.name);
        sound_device *d = device(s.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->init != nullptr, s.init);
        EXPECT_NE(d->write, nullptr);
        EXPECT_EQ(d->dump != nullptr, s.dump);
        EXPECT_EQ(d->flush != nullptr, s.flush);
        EXPECT_EQ(d->free_space != nullptr, s.free_space);
        EXPECT_EQ(d->close != nullptr, s.close);
        EXPECT_EQ(d->suspend, nullptr);
        EXPECT_EQ(d->resume, nullptr);
        EXPECT_EQ(d->wants_fade, s.wants_fade);
    }
}

TEST_F(SoundDevices, DiscardingDevicesTakeEverything)
{
    std::vector<int16_t> samples(4096, 1234);
    for (const char *name : {"dummy", "speed"}) {
        sound_device *d = device(name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->write(samples.data(), 4096), 0);
        // A write of no samples counts as success, not as an error.
        EXPECT_EQ(d->write(samples.data(), 0), 0);
    }
    run("dummy", "", 20);
    EXPECT_NE(log().find("Sound: Opened device `dummy', speed 22050Hz"), std::string::npos);
    EXPECT_EQ(log().find("Error"), std::string::npos) << log();
}

TEST_F(SoundDevices, RawFileHoldsTheSamplesLittleEndian)
{
    sound_device *fs = device("fs");
    ASSERT_NE(fs, nullptr);
    const std::string file = dir.file("out.raw");
    // Two channels are asked for so that the answer of one shows the device changing the request.
    int channels = 2;
    ASSERT_EQ(init(fs, file.c_str(), channels), 0);
    EXPECT_EQ(channels, 1) << "mono only";
    // Zero, both signs, both extremes and a value with two different bytes: 0x1234 must come out
    // as 34 12 and -32768 as 00 80. Six samples give exactly 12 bytes, so a header would also fail
    // the comparison.
    int16_t samples[] = {0, 1, -1, 32767, -32768, 0x1234};
    ASSERT_EQ(fs->write(samples, 6), 0);
    fs->close();
    const std::vector<unsigned char> expected = {0x00, 0x00, 0x01, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80, 0x34, 0x12};
    EXPECT_EQ(testutil::read_bytes(file), expected);
}

TEST_F(SoundDevices, FileDevicesUseTheirDefaultNames)
{
    // With a null file name the devices create their file in the current directory, so the test
    // first moves into its own directory, where the files are then looked for.
    testutil::ChangeDir here(dir.path());
    const struct {
        const char *device, *file;
    } cases[] = {{"fs", "merosnd.raw"}, {"dump", "merosnd.sid"}, {"wav", "merosnd.wav"}};
    for (const auto &c : cases) {
        sound_device *d = device(c.device);
        ASSERT_NE(d, nullptr);
        int channels = 1;
        ASSERT_EQ(init(d, nullptr, channels), 0) << c.device;
        d->close();
        EXPECT_TRUE(testutil::file_exists(dir.file(c.file))) << c.file;
    }
}

TEST_F(SoundDevices, FileThatCannotBeOpenedFailsInit)
{
    // The parent directories do not exist, so the file cannot be created.
    const std::string bad = dir.file("missing/dir/file");
    for (const char *name : {"fs", "dump", "wav"}) {
        sound_device *d = device(name);
        ASSERT_NE(d, nullptr);
        int channels = 1;
        EXPECT_NE(init(d, bad.c_str(), channels), 0) << name;
    }
    // The same failure through the core must be logged and must switch the "Sound" setting to 0.
    run("wav", bad, 2);
    EXPECT_NE(log().find("Sound: Error - initialization failed for device `wav'.\n"), std::string::npos) << log();
    registry_value v = 0;
    registry_get("Sound", &v);
    EXPECT_EQ(registry_as_int(v), 0);
}

TEST_F(SoundDevices, DumpWritesOneLinePerStoreAndTheStateEachFrame)
{
    sound_device *dump = device("dump");
    ASSERT_NE(dump, nullptr);
    const std::string file = dir.file("regs.sid");
    int channels = 2;
    ASSERT_EQ(init(dump, file.c_str(), channels), 0);
    EXPECT_EQ(channels, 1);
    // Samples are accepted but leave no trace: the text expected at the end holds only register
    // stores and state.
    int16_t s[4] = {1, 2, 3, 4};
    EXPECT_EQ(dump->write(s, 4), 0);
    // The arguments are register, value and cycles, but the line starts with the cycles: (24, 15,
    // 63) becomes "63 24 15", in decimal.
    EXPECT_EQ(dump->dump(24, 15, 63), 0);
    EXPECT_EQ(dump->dump(0, 255, 0), 0);
    // A writable array, since flush takes a non-const pointer. The text goes to the file as it is,
    // with no newline added.
    char state[] = "voice state\n";
    EXPECT_EQ(dump->flush(state), 0);
    dump->close();
    EXPECT_EQ(testutil::read_file(file), "63 24 15\n0 0 255\nvoice state\n");
}

TEST_F(SoundDevices, DumpThroughTheCoreCountsCyclesBetweenStores)
{
    const std::string file = dir.file("core.sid");
    // One frame opens the device and leaves the cycle count starting at that flush, so the store
    // made 100 cycles later is logged with 100.
    run("dump", file, 1);
    maincpu_clock += 100;
    sound_store(0x18, 15, 0);
    maincpu_clock += 63;
    sound_store(0x18, 14, 0);
    maincpu_clock += 1;
    // Register 0x01 and value 0x80, one cycle after the previous store, give "1 1 128".
    sound_store(0x01, 0x80, 0);
    sound_close();
    const std::string text = testutil::read_file(file);
    // A search, because the core may write other text around these lines. As one string it also
    // proves that they follow each other directly.
    EXPECT_NE(text.find("100 24 15\n63 24 14\n1 1 128\n"), std::string::npos) << text;
}

TEST_F(SoundDevices, WavHeaderOfAnEmptyFile)
{
    sound_device *wav = device("wav");
    ASSERT_NE(wav, nullptr);
    const std::string file = dir.file("empty.wav");
    int channels = 1;
    ASSERT_EQ(init(wav, file.c_str(), channels), 0);
    wav->close();
    const auto b = testutil::read_bytes(file);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 when there is no data.
    EXPECT_EQ(le(b, 4, 4), 36u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(b, 16, 4), 16u);
    EXPECT_EQ(le(b, 20, 2), 1u);
    EXPECT_EQ(le(b, 22, 2), 1u);
    EXPECT_EQ(le(b, 24, 4), 22050u);
    // Bytes per second: 22050 frames of one channel at 2 bytes each. The next field is the size of
    // one frame, 2 bytes.
    EXPECT_EQ(le(b, 28, 4), 44100u);
    EXPECT_EQ(le(b, 32, 2), 2u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le(b, 40, 4), 0u);
}

TEST_F(SoundDevices, WavSizesAfterWrites)
{
    sound_device *wav = device("wav");
    ASSERT_NE(wav, nullptr);
    struct {
        // The sample count covers both channels together, so 3000 samples in stereo are 1500
        // frames. That case has frames of 4 bytes and 176400 bytes per second.
        int channels, rate, samples;
    } cases[] = {{1, 22050, 1000}, {2, 44100, 3000}};
    for (const auto &c : cases) {
        const std::string file = dir.file(testutil::format("w%d.wav", c.channels));
        int channels = c.channels;
        ASSERT_EQ(init(wav, file.c_str(), channels, c.rate), 0);
        EXPECT_EQ(channels, c.channels) << "two channels are kept";
        std::vector<int16_t> samples(static_cast<size_t>(c.samples));
        // The values climb by 37 and wrap around 16 bits in the longer case. As 37 is odd, no
        // value repeats within 3000 samples, so a shifted sample shows up.
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = static_cast<int16_t>(i * 37 - 20000);
        /* In two writes of different lengths. */
        ASSERT_EQ(wav->write(samples.data(), 100), 0);
        ASSERT_EQ(wav->write(samples.data() + 100, c.samples - 100), 0);
        wav->close();
        const auto b = testutil::read_bytes(file);
        ASSERT_EQ(b.size(), 44u + 2u * c.samples);
        // The sizes must add up both writes: 1000 samples give 2000 data bytes, a RIFF size of
        // 2036 and a file of 2044 bytes.
        EXPECT_EQ(le(b, 4, 4), 2u * c.samples + 36);
        EXPECT_EQ(le(b, 22, 2), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(le(b, 28, 4), static_cast<uint32_t>(c.rate * c.channels * 2));
        EXPECT_EQ(le(b, 32, 2), static_cast<uint32_t>(c.channels * 2));
        EXPECT_EQ(le(b, 40, 4), 2u * c.samples);
        // Sample 777 belongs to the second write and sits at byte 44 + 1554 = 1598. Its value, 777
        // * 37 - 20000 = 8749, shows that the second write was appended after the first.
        EXPECT_EQ(static_cast<int16_t>(le(b, 44 + 2 * 777, 2)), samples[777]);
    }
}

/* What soxi says about a file: rate, channels and sample count. */
std::string soxi(const char *flag, const std::string &file)
{
    // Each flag asks for a single property, so the whole output is the answer once the trailing
    // newline and spaces are cut off.
    testutil::RunResult r = testutil::run({"soxi", flag, file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST_F(SoundDevices, WavRecordingIsReadBySox)
{
    if (!testutil::have_program("soxi"))
        GTEST_SKIP() << "soxi is not installed (package sox): the WAVE file is not checked by sox";
    const std::string file = dir.file("merosnd.wav");
    ASSERT_EQ(registry_set("SoundSampleRate", registry_int(44100)), 0);
    run("wav", file, 100); /* two seconds of PAL frames */
    // Closing comes before reading, so that the sizes in the header are final.
    sound_close();
    const auto b = testutil::read_bytes(file);
    ASSERT_GT(b.size(), 44u);
    const uint32_t data = le(b, 40, 4);
    // A mono fragment of 1024 samples takes 2048 bytes, and a remainder would mean that part of a
    // fragment was written.
    EXPECT_EQ(data % 2048, 0u) << "whole fragments of 1024 frames";
    EXPECT_EQ(soxi("-r", file), "44100");
    EXPECT_EQ(soxi("-c", file), "1");
    EXPECT_EQ(soxi("-b", file), "16");
    EXPECT_EQ(soxi("-s", file), std::to_string(data / 2));
    /* About two seconds: 100 frames at 50.12 frames a second. */
    const long samples = std::strtol(soxi("-s", file).c_str(), nullptr, 10);
    // 100 frames at 44100Hz make about 87989 samples. One fragment of 1024 may be short, as
    // samples that do not fill a fragment are not in the file.
    EXPECT_GT(samples, 44100L * 100 * PAL_FRAME / PAL_CLOCK - 1024);
}

TEST_F(SoundDevices, StereoWavThroughTheCore)
{
    if (!testutil::have_program("soxi"))
        GTEST_SKIP() << "soxi is not installed (package sox)";
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    const std::string file = dir.file("stereo.wav");
    run("wav", file, 30);
    sound_close();
    EXPECT_EQ(soxi("-c", file), "2");
    EXPECT_EQ(soxi("-r", file), "22050");
    // The times fit 5 fragments of 512 frames: 512 / 22050 is 23ms and 2560 / 22050 is 116ms. A
    // stereo fragment lasts as long as a mono one.
    EXPECT_NE(log().find("Sound: Opened device `wav', speed 22050Hz, fragment size 23ms, buffer size 116ms, stereo\n"),
              std::string::npos)
        << log();
}

TEST_F(SoundDevices, MonoFileDevicesMakeTheCoreWarnAboutStereo)
{
    // The core asks for two channels, "fs" answers with one, and that difference is what brings up
    // the warning.
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    run("fs", dir.file("s.raw"), 5);
    sound_close();
    EXPECT_NE(log().find("Sound: Warning - sound device lacks stereo capability\n"), std::string::npos) << log();
}

} // namespace
