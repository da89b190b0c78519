/* The sound core against a recording output device: sizing of fragments and
 * buffer, pacing answers, drains and suspensions, warp mode, oversampling
 * and the error procedure. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/maincpu.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "support/testutil.h"
#include "sound_fixture.h"

using soundfix::PAL_CLOCK;
using soundfix::PAL_FRAME;

namespace {

/* What the recording device was told and given. */
struct recorder {
    int init_calls = 0;
    std::string param = "<none>";
    int rate = 0, fragsize = 0, fragnr = 0, channels = 0;
    int answer_channels = -1; /* -1: keep the requested count */
    // For both results 0 means success; any other value makes the core run its error procedure.
    int init_result = 0;
    int write_result = 0;
    // Room in the device in frames, as the core will hear it. The fill the tests speak of is the
    // buffer size minus this.
    int free_space = 0;
    bool real_time = false;
    int closes = 0;
    std::vector<int> writes; /* 16-bit values per write */
    std::vector<int16_t> samples;
};

// Global because the device functions are plain function pointers and get no context. Assigning a
// new recorder() clears the counts and puts the answers back to their defaults.
recorder rec;

int rec_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    rec.init_calls++;
    rec.param = param != nullptr ? param : "<none>";
    rec.rate = *speed;
    rec.fragsize = *fragsize;
    rec.fragnr = *fragnr;
    rec.channels = *channels;
    // The core's request is recorded first; only then is the answer written back through the
    // pointer, which is how a device turns stereo down.
    if (rec.answer_channels > 0)
        *channels = rec.answer_channels;
    return rec.init_result;
}

// The count is in 16-bit values and not in frames, so a stereo fragment of 512 frames arrives as
// 1024. A write is recorded even when it is answered with an error.
int rec_write(int16_t *pbuf, int nr)
{
    rec.writes.push_back(nr);
    rec.samples.insert(rec.samples.end(), pbuf, pbuf + nr);
    return rec.write_result;
}

int rec_free_space(void) { return rec.free_space; }
void rec_close(void) { rec.closes++; }

// It has no free-space function, so the core has no fill level to pace itself by. The real-time
// device below supplies one.
sound_device file_like = {"test", rec_init, rec_write, nullptr, nullptr, nullptr, rec_close, nullptr, nullptr, 0};
sound_device real_time = {"rttest", rec_init, rec_write, nullptr, nullptr, rec_free_space, rec_close,
                          nullptr, nullptr, 1};

// Counts seconds and moves only when a test changes it. Any number of frames can so fall within
// one second, which the drain and once-a-second tests depend on.
long fake_now = 1000;
long fake_clock(void) { return fake_now; }

class SoundCore : public soundfix::SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so its outcome has to
        // be asked for here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(sound_add_device(&file_like), 0);
        ASSERT_EQ(sound_add_device(&real_time), 0);
        sound_set_clock_source(fake_clock);
        sound_set_speed_percent(100);
    }

    // Only stores the name; the device is opened by the next flush or read.
    void use(const char *device) { ASSERT_EQ(registry_set("SoundDeviceName", registry_str(device)), 0); }

public:
    /* One emulated frame, then the per-frame flush. */
    int frame(int speed = 100)
    {
        // The clock moves first, since the flush works out the samples due from it. The method is
        // public because core_frame calls it from outside the class.
        maincpu_clock += PAL_FRAME;
        return sound_flush(speed);
    }

protected:
    int sound_value()
    {
        registry_value v = 0;
        registry_get("Sound", &v);
        return registry_as_int(v);
    }
};

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // Searching on from p + 1 also counts matches that overlap.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

struct sizing_case {
    int rate_setting;
    int buffer_ms;
    int rate, fragsize, fragnr;
    const char *line;
};

// The buffer time is rounded up to whole fragments: 1000 ms at 44100 Hz is 44100 / 1024 = 43.07,
// so 44 fragments or 1021 ms. Buffer times of 50 and 2000 ms give the same 5 fragments as 100 ms,
// and rates of 7000 and 60000 Hz end up as 22050.
const sizing_case sizing_cases[] = {
    {22050, 100, 22050, 512, 5, "Sound: Opened device `test', speed 22050Hz, fragment size 23ms, buffer size 116ms\n"},
    {22050, 50, 22050, 512, 5, "Sound: Opened device `test', speed 22050Hz, fragment size 23ms, buffer size 116ms\n"},
    {7000, 100, 22050, 512, 5, "Sound: Opened device `test', speed 22050Hz, fragment size 23ms, buffer size 116ms\n"},
    {44100, 1000, 44100, 1024, 44, "Sound: Opened device `test', speed 44100Hz, fragment size 23ms, buffer size 1021ms\n"},
    {44100, 2000, 44100, 1024, 5, "Sound: Opened device `test', speed 44100Hz, fragment size 23ms, buffer size 116ms\n"},
    {8000, 300, 8000, 256, 10, "Sound: Opened device `test', speed 8000Hz, fragment size 32ms, buffer size 320ms\n"},
    {60000, 100, 22050, 512, 5, "Sound: Opened device `test', speed 22050Hz, fragment size 23ms, buffer size 116ms\n"},
};

TEST_F(SoundCore, FragmentAndBufferSizing)
{
    use("test");
    for (const auto &c : sizing_cases) {
        SCOPED_TRACE(testutil::format("rate %d, buffer %d ms", c.rate_setting, c.buffer_ms));
        // Every row changes a setting, so the next flush opens the device anew. Clearing the
        // recorder lets each row expect exactly one init.
        rec = recorder();
        ASSERT_EQ(registry_set("SoundSampleRate", registry_int(c.rate_setting)), 0);
        ASSERT_EQ(registry_set("SoundBufferSize", registry_int(c.buffer_ms)), 0);
        // Several rows expect the same log line, so the search starts where the log ended before
        // this row.
        const size_t before = log().size();
        frame();
        ASSERT_EQ(rec.init_calls, 1);
        EXPECT_EQ(rec.rate, c.rate);
        EXPECT_EQ(rec.fragsize, c.fragsize);
        EXPECT_EQ(rec.fragnr, c.fragnr);
        EXPECT_EQ(rec.channels, 1);
        EXPECT_EQ(rec.param, "<none>");
        EXPECT_NE(log().find(c.line, before), std::string::npos) << log();
        registry_value v = 0;
        registry_get("SoundSampleRate", &v);
        EXPECT_EQ(registry_as_int(v), c.rate) << "the rate used is stored back";
    }
}

TEST_F(SoundCore, ParameterAndCloseMessage)
{
    // The name is matched without regard to case; the close message below shows the device's own
    // spelling.
    use("TEST");
    ASSERT_EQ(registry_set("SoundDeviceArg", registry_str("out.raw")), 0);
    frame();
    EXPECT_EQ(rec.param, "out.raw");
    sound_close();
    EXPECT_EQ(rec.closes, 1);
    EXPECT_NE(log().find("Sound: Closing device `test'\n"), std::string::npos);
}

TEST_F(SoundCore, EmptyNameOpensTheFirstDevice)
{
    ASSERT_NE(sound_get_device("sb"), nullptr);
    // The lookup returns the very struct that was registered and not a copy, and null for an
    // unknown name.
    EXPECT_EQ(sound_get_device("test"), &file_like);
    EXPECT_EQ(sound_get_device("nothing"), nullptr);
    /* The file devices come in their order after "sb". */
    for (const char *name : {"dummy", "fs", "speed", "dump", "wav"})
        EXPECT_NE(sound_get_device(name), nullptr) << name;
}

TEST_F(SoundCore, FileDeviceGetsEveryWholeFragment)
{
    use("test");
    int produced_frames = 0;
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(frame(), 0);
    for (int n : rec.writes) {
        EXPECT_EQ(n % 512, 0);
        produced_frames += n;
    }
    /* One second of PAL frames at 22050 Hz, less what waits for a whole
     * fragment. */
    const int due = static_cast<int>(50.0 * PAL_FRAME / (static_cast<double>(PAL_CLOCK) / 22050));
    EXPECT_LE(produced_frames, due);
    // At about 440 samples a frame, 50 frames make just under 22000. The only multiple of 512
    // within the bounds is 42 * 512 = 21504.
    EXPECT_GT(produced_frames, due - 512);
}

TEST_F(SoundCore, StereoOnAMonoDeviceWarnsAndRunsMono)
{
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    use("test");
    rec.answer_channels = 1;
    for (int i = 0; i < 10; i++)
        frame();
    // Two channels were asked for and one was granted. The first write of 512 values, not 1024,
    // shows that the core took the answer.
    EXPECT_EQ(rec.channels, 2);
    EXPECT_NE(log().find("Sound: Warning - sound device lacks stereo capability\n"), std::string::npos);
    EXPECT_NE(log().find("buffer size 116ms\n"), std::string::npos) << "no \", stereo\" when mono";
    ASSERT_FALSE(rec.writes.empty());
    EXPECT_EQ(rec.writes[0], 512);
}

TEST_F(SoundCore, StereoDeviceGetsInterleavedFrames)
{
    ASSERT_EQ(registry_set("SidStereo", registry_int(1)), 0);
    use("test");
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_NE(log().find("buffer size 116ms, stereo\n"), std::string::npos) << log();
    ASSERT_FALSE(rec.writes.empty());
    // A fragment is still 512 frames, but with two values in each.
    EXPECT_EQ(rec.writes[0], 1024);
}

TEST_F(SoundCore, OversamplingWaitsForWholeOversampledFragments)
{
    use("test");
    // The setting is a power of two: 2 means 4 samples made for each one played.
    ASSERT_EQ(registry_set("SoundOversample", registry_int(2)), 0);
    /* 22050 x 4 samples a second: 2048 oversampled frames take about 23
     * ms, just over one PAL frame.  The first frame opens the device. */
    frame();
    frame();
    EXPECT_TRUE(rec.writes.empty()) << "1760 oversampled frames are not yet 2048";
    frame();
    // The third flush brings the count to about 3520. One fragment of 2048 goes out, averaged down
    // to 2048 / 4 = 512 values, and the remaining 1472 are too few for another.
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0], 512);
    EXPECT_NE(log().find("Sound: Using 4x oversampling\n"), std::string::npos);
}

TEST_F(SoundCore, InvalidOversamplingIsForcedTo3)
{
    // The setter itself corrects the value and still reports success. No device has to be open for
    // the warning.
    ASSERT_EQ(registry_set("SoundOversample", registry_int(5)), 0);
    registry_value v = 0;
    registry_get("SoundOversample", &v);
    EXPECT_EQ(registry_as_int(v), 3);
    EXPECT_NE(log().find("Sound: Warning - Invalid oversampling factor 5.  Forcing 3.\n"), std::string::npos);
}

TEST_F(SoundCore, SuspendTimeIsNeverNegative)
{
    ASSERT_EQ(registry_set("SoundSuspendTime", registry_int(-4)), 0);
    registry_value v = 0;
    registry_get("SoundSuspendTime", &v);
    EXPECT_EQ(registry_as_int(v), 0);
}

/* The error procedure: sound goes off, the message is logged in console
 * mode, and the flush still answers. */
struct error_case {
    const char *device;
    int init_result;
    int write_result;
    int free_space; /* -1: the file-like device */
    const char *message;
};

// The rows fail at different stages: finding the device, its init, a write, and the room it
// reports. 3000 free frames cannot be right in a buffer of 5 * 512 = 2560.
const error_case error_cases[] = {
    {"nosuch", 0, 0, -1, "Sound: Error - device 'nosuch' not found or not supported.\n"},
    {"test", 1, 0, -1, "Sound: Error - initialization failed for device `test'.\n"},
    {"test", 0, 1, -1, "Sound: Error - write to sounddevice failed.\n"},
    {"rttest", 0, 0, 3000, "Sound: Error - fragment problems.\n"},
};

TEST_F(SoundCore, ErrorsSwitchSoundOffAndTheEmulationGoesOn)
{
    for (const auto &c : error_cases) {
        SCOPED_TRACE(c.message);
        // The row before left Sound at 0, so it is turned on again for each.
        ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
        use(c.device);
        rec = recorder();
        rec.init_result = c.init_result;
        rec.write_result = c.write_result;
        rec.free_space = c.free_space;
        const size_t before = log().size();
        // The first flush opens the device and a whole fragment needs more than one frame of
        // samples, so a write error shows up only after a few flushes. The frames left over check
        // that no second error follows.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(frame(), 0);
        EXPECT_NE(log().find(c.message, before), std::string::npos) << log().substr(before);
        EXPECT_EQ(sound_value(), 0);
        EXPECT_EQ(count_of(log().substr(before), "Error - "), 1) << "one error, then silence";
        EXPECT_EQ(sound_read(0x1b, 0), -1);
    }
    EXPECT_NE(log().find("Sound: Warning - fragment problems 3000 2560\n"), std::string::npos);
}

TEST_F(SoundCore, SoundOffClosesTheDeviceAtTheNextFlush)
{
    use("test");
    frame();
    ASSERT_EQ(rec.init_calls, 1);
    ASSERT_EQ(registry_set("Sound", registry_int(0)), 0);
    EXPECT_EQ(rec.closes, 0) << "the setter only stores";
    frame();
    EXPECT_EQ(rec.closes, 1);
    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
    frame();
    // Turning sound on again opens the device at the next flush, as the first time.
    EXPECT_EQ(rec.init_calls, 2);
}

TEST_F(SoundCore, DeviceSettingsReopenTheDevice)
{
    use("test");
    frame();
    ASSERT_EQ(registry_set("SoundBufferSize", registry_int(500)), 0);
    frame();
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.init_calls, 2);
    // 500 ms at 22050 Hz are 11025 samples, or 21.5 fragments, rounded up to 22.
    EXPECT_EQ(rec.fragnr, 22);
    /* An adjustment setting takes effect without reopening. */
    ASSERT_EQ(registry_set("SoundSpeedAdjustment", registry_int(1)), 0);
    frame();
    EXPECT_EQ(rec.init_calls, 2);
}

/* The real-time device: pre-filled at open, drained buffer, pacing. */
class SoundRealTime : public SoundCore {
protected:
    void SetUp() override
    {
        SoundCore::SetUp();
        use("rttest");
        // Clears what other tests recorded. Free space starts at 0, so each test sets the room it
        // needs before the first frame opens the device.
        rec = recorder();
    }
    static constexpr int BUFFER = 2560; /* 5 fragments of 512 */
};

TEST_F(SoundRealTime, OpenPrefillsWholeFragmentsOfSilence)
{
    rec.free_space = 1300; /* room minus one fragment: 788 -> 512 */
    frame();
    ASSERT_FALSE(rec.writes.empty());
    EXPECT_EQ(rec.writes[0], 512);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(rec.samples[static_cast<size_t>(i)], 0);
}

TEST_F(SoundRealTime, DrainedBufferIsRefilledAndReported)
{
    rec.free_space = BUFFER - 600; /* used 600: more than a fragment */
    frame();
    frame();
    const size_t writes = rec.writes.size();
    rec.free_space = BUFFER - 100; /* nearly dry */
    // The fill is judged when a whole fragment is ready, which takes up to three frames at 440
    // samples each.
    for (int i = 0; i < 3 && rec.writes.size() == writes; i++)
        EXPECT_EQ(frame(), 0);
    ASSERT_EQ(rec.writes.size(), writes + 1);
    EXPECT_EQ(rec.writes.back(), BUFFER - 512) << "buffer size minus one fragment of held samples";
    EXPECT_NE(log().find("Sound: Warning - Buffer drained\n"), std::string::npos);
}

TEST_F(SoundRealTime, TwoDrainsInOneSecondSuspendAndReopenLater)
{
    ASSERT_EQ(registry_set("SoundSuspendTime", registry_int(5)), 0);
    // The whole buffer is free, so the device looks dry whenever the core checks it.
    rec.free_space = BUFFER;
    frame(); /* opens */
    frame(); /* less than a fragment made */
    frame(); /* first drain */
    EXPECT_EQ(count_of(log(), "Buffer drained"), 1);
    frame(); /* second drain in the same second */
    EXPECT_NE(log().find("Sound: Warning - suspend, disabling sound for 5 secs (buffer overruns)\n"), std::string::npos);
    const int inits = rec.init_calls;
    // fake_now stands still during these frames, so the suspension cannot run out however many
    // frames are flushed.
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(rec.closes, 1) << "the reopen request closes the device";
    EXPECT_EQ(rec.init_calls, inits) << "no reopen while suspended";
    fake_now += 5;
    frame();
    EXPECT_EQ(rec.init_calls, inits + 1);
    // A suspension leaves the Sound setting on, unlike an error, and that is what lets the device
    // open again by itself.
    EXPECT_EQ(sound_value(), 1);
}

TEST_F(SoundRealTime, WarpModeDropsEverythingForARealTimeDevice)
{
    // Leaves 1024 frames in use, two fragments, so that no drain adds writes to those counted
    // below.
    rec.free_space = BUFFER - 1024;
    frame();
    const size_t writes = rec.writes.size();
    sound_set_warp_mode(1);
    /* The fade-out fragment at suspension. */
    ASSERT_EQ(rec.writes.size(), writes + 1);
    EXPECT_EQ(rec.writes.back(), 512);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(frame(0), 0);
    // Frames flushed at speed 0 add nothing: the only write since warp mode began is the fade-out.
    EXPECT_EQ(rec.writes.size(), writes + 1);
    sound_set_warp_mode(0);
    EXPECT_EQ(rec.writes.size(), writes + 2) << "fade-in fragment";
}

TEST_F(SoundCore, WarpModeStillFeedsAFileDevice)
{
    use("test");
    sound_set_warp_mode(1);
    for (int i = 0; i < 20; i++)
        frame(0);
    int frames = 0;
    for (int n : rec.writes)
        frames += n;
    // About 440 samples for each of 19 frames, less up to one fragment still waiting: 19 * 440 -
    // 512 = 7848.
    EXPECT_GE(frames, 19 * 440 - 512) << "every frame after the one that opened the device";
}

TEST_F(SoundRealTime, ExactAdjustmentAnswersOncePerSecond)
{
    ASSERT_EQ(registry_set("SoundSpeedAdjustment", registry_int(2)), 0);
    /* used 560 frames: the device neither runs dry nor is full; what stays
     * buffered after a write is less than one fragment, so the room left
     * is more than a fragment: the emulation may run ahead. */
    rec.free_space = 2000;
    std::vector<int> answers;
    for (int i = 0; i < 50; i++)
        answers.push_back(frame());
    int nonzero = 0;
    for (int a : answers)
        nonzero += a != 0;
    EXPECT_EQ(nonzero, 1) << "one answer in one second";
    // The first frame opens the device, the second leaves about 440 samples, too few for a
    // fragment, and the third makes the first write. The second does not change after that, so the
    // other answers stay 0.
    EXPECT_EQ(answers[2], 1) << "the first write, in a new second";
    fake_now++;
    int answer = 0;
    for (int i = 0; i < 3 && answer == 0; i++)
        answer = frame();
    EXPECT_EQ(answer, 1) << "again in the next second";
}

TEST_F(SoundRealTime, FullDeviceHoldsBack)
{
    ASSERT_EQ(registry_set("SoundSpeedAdjustment", registry_int(2)), 0);
    rec.free_space = 1000;
    frame();
    /* No room at all: nothing is written and the answer is to hold back. */
    rec.free_space = 0;
    // Counts the values taken so far, including the silence written at the open, so any later
    // write would show.
    const size_t samples = rec.samples.size();
    int answer = 0;
    for (int i = 0; i < 3 && answer == 0; i++)
        answer = frame();
    // The sign gives the direction: 1 lets the emulation run ahead, -1 holds it back.
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(rec.samples.size(), samples);
}

TEST_F(SoundRealTime, FlexibleAdjustmentNeverAnswers)
{
    rec.free_space = 2000;
    for (int i = 0; i < 30; i++) {
        // A new second for every frame, so that the limit of one answer a second cannot be what
        // keeps the answers at 0.
        fake_now++;
        EXPECT_EQ(frame(), 0);
    }
}

TEST_F(SoundCore, ClockRebaseKeepsTheSampleClock)
{
    // Set before the first frame, so that the device opens with a clock close to the top of its 32
    // bits. The frames run here do not reach the wrap.
    maincpu_clock = 0xffe00000u;
    use("test");
    for (int i = 0; i < 5; i++)
        frame();
    const size_t writes = rec.writes.size();
    /* The guard lowers the clock by a multiple of the frame. */
    const uint32_t amount = 50u * PAL_FRAME;
    // The clock is lowered first and the core then told by how much. If its own sample clock
    // stayed behind at the old value, the unsigned distance to the new clock would come out near
    // 2^32 cycles.
    maincpu_clock -= amount;
    sound_clk_overflow_callback(amount, nullptr);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(frame(), 0);
    EXPECT_EQ(sound_value(), 1) << log();
    EXPECT_GT(rec.writes.size(), writes);
    int frames = 0;
    for (int n : rec.writes)
        frames += n;
    // Ten frames were flushed, so 11 * 440 = 4840 leaves one frame to spare.
    EXPECT_LE(frames, 11 * 440) << "no burst of samples from the lowered clock";
}

TEST_F(SoundCore, ReadsAndStoresNeedSound)
{
    ASSERT_EQ(registry_set("Sound", registry_int(0)), 0);
    use("test");
    EXPECT_EQ(sound_read(0x1b, 0), -1);
    sound_store(0x18, 15, 0);
    EXPECT_EQ(rec.init_calls, 0);
    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
    // A read is enough to open the device; no flush has run in this test, and init_calls below is
    // 1.
    EXPECT_NE(sound_read(0x1b, 0), -1);
    EXPECT_EQ(sound_read(0x1b, 1), -1) << "no second channel";
    EXPECT_EQ(rec.init_calls, 1);
}

} // namespace

namespace {

TEST_F(SoundRealTime, RunningFarTooSlowStopsSoundOrSuspendsIt)
{
    /* At 10 percent speed one frame's samples would not fit in the whole
     * device buffer. */
    rec.free_space = 1000;
    // One frame at 10 percent stands for ten times the usual samples, about 4400, against a buffer
    // of 2560.
    frame(10);
    frame(10);
    for (int i = 0; i < 3 && sound_value() == 1; i++)
        frame(10);
    EXPECT_EQ(sound_value(), 0);
    EXPECT_NE(log().find("Sound: Error - running too slow.\n"), std::string::npos) << log();

    ASSERT_EQ(registry_set("Sound", registry_int(1)), 0);
    ASSERT_EQ(registry_set("SoundSuspendTime", registry_int(2)), 0);
    // With a suspend time set, the same condition leads to a suspension, and Sound stays on.
    for (int i = 0; i < 5; i++)
        frame(10);
    EXPECT_EQ(sound_value(), 1);
    EXPECT_NE(log().find("Sound: Warning - suspend, disabling sound for 2 secs (running too slow)\n"),
              std::string::npos)
        << log();
}

TEST_F(SoundCore, SamplesThatOutgrowTheBufferAreAnError)
{
    use("test");
    frame();
    /* Two seconds without a flush: more than 32768 frames are due. */
    maincpu_clock += 2 * PAL_CLOCK;
    // 2 * PAL_CLOCK cycles are 44100 frames at 22050 Hz. The read has to make the samples up to
    // the current clock first, so the overflow is found without a flush.
    EXPECT_EQ(sound_read(0x1b, 0), -1);
    EXPECT_NE(log().find("Sound: Error - Sound buffer overflow.\n"), std::string::npos) << log();
    EXPECT_EQ(sound_value(), 0);
}

} // namespace

namespace {

/* Samples one frame's cycles are worth after the device's fill went from
 * one value to another over a flush that wrote. */
void core_frame(SoundCore *core) { core->frame(); }

// Runs three frames at the first fill level, changes it, and goes on until a flush has written,
// since that is when the rate is adjusted. The clock then moves one frame without a flush, so
// sound_samples_due gives what a frame is worth at the new rate. Adjustment 0 is flexible, 1
// adjusting and 2 exact.
int samples_per_frame_after(SoundCore *core, int adjustment, int first_space, int second_space)
{
    registry_set("SoundSpeedAdjustment", registry_int(adjustment));
    rec.free_space = first_space;
    for (int i = 0; i < 3; i++)
        core_frame(core);
    rec.free_space = second_space;
    const size_t writes = rec.writes.size();
    for (int i = 0; i < 3 && rec.writes.size() == writes; i++)
        core_frame(core);
    maincpu_clock += PAL_FRAME;
    return sound_samples_due();
}

} // namespace

namespace {

TEST_F(SoundRealTime, ExactSpeedKeepsTheRate)
{
    // The fill rises from 2560 - 1900 = 660 to 1560 frames, but with exact speed a frame stays at
    // its nominal 440 samples.
    const int due = samples_per_frame_after(this, 2, 1900, 1000);
    EXPECT_NEAR(due, 440, 1);
}

TEST_F(SoundRealTime, AdjustingSlowsDownWhileTheDeviceFillsUp)
{
    // The same rise in fill as in the exact case, but here fewer samples must be made for a frame,
    // so that the device can play off the surplus.
    EXPECT_LT(samples_per_frame_after(this, 1, 1900, 1000), 430);
}

TEST_F(SoundRealTime, FlexibleSpeedsUpWhileTheDeviceIsLow)
{
    // The fill stays low at 660 of 2560 frames, so more than the nominal 440 samples must be made
    // for a frame.
    EXPECT_GT(samples_per_frame_after(this, 0, 1900, 1900), 450);
}

} // namespace
