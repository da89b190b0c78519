/* Speed limiter and frame skip, driven by a fake timer whose ticks the test
 * fires: each turn of a busy wait fires one tick, so the number of turns is
 * the number of ticks a frame waited for. */
#include "dos/speed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/registry.h"
#include "dos/platform/timer.h"

namespace {

// 63 * 312 = 19656 cycles make one frame, which gives about 50.12 frames per second; the two rates
// below come to about 59.83 and 60.99.
constexpr double PAL_FPS = 985248.0 / (63 * 312);
constexpr double NTSC_FPS = 1022730.0 / (65 * 263);
constexpr double OLD_NTSC_FPS = 1022730.0 / (64 * 262);

/* The fake timer. */
timer_callback fake_callback = nullptr;
std::vector<long> fake_periods; /* every successful install */
int fake_removes = 0;
int fake_refuse = 0; /* refuse this many installs */
int fake_waits = 0;  /* ticks fired by busy waits */
double fake_time = 1000.0;

// Calls the callback with interrupts disabled, as a real timer interrupt would. An install must
// have succeeded before, because fake_callback is null until then.
void fire(int ticks)
{
    for (int i = 0; i < ticks; i++) {
        timer_interrupts_disable();
        fake_callback();
        timer_interrupts_enable();
    }
}

int fake_install(void) { return 0; }
int fake_install_int(timer_callback callback, long pit_ticks)
{
    // A refused install leaves fake_callback and fake_periods as they were, so a test can tell it
    // from a successful one.
    if (fake_refuse > 0) {
        fake_refuse--;
        return -1;
    }
    fake_callback = callback;
    fake_periods.push_back(pit_ticks);
    return 0;
}
// Counts the call and leaves fake_callback set, so fire() would still reach the last installed
// callback.
void fake_remove_int(timer_callback) { fake_removes++; }
double fake_now(void) { return fake_time; }
void fake_idle(void)
{
    // fake_waits is not reset between waits, so the limit holds for their sum and not for a single
    // wait.
    ASSERT_LT(fake_waits, 1000) << "a wait does not end";
    fake_waits++;
    fire(1);
}
const timer_source fake_timer = { fake_install, fake_install_int, fake_remove_int, fake_now, fake_idle };

/* The per-frame services. */
std::vector<std::string> calls;
std::vector<int> flush_speeds;
std::deque<int> flush_answers; /* answered in turn, then 0 */
struct drawn_field {
    float speed, fps;
    int warp;
};
std::vector<drawn_field> fields;

int frame_hook(void)
{
    calls.push_back("hook");
    return 0;
}
// Plays back the scripted corrections. A positive answer makes the limiter let frames pass without
// ticks, a negative one makes it swallow ticks, and 0 corrects nothing.
int fake_sound_flush(int speed)
{
    calls.push_back("sound_flush");
    flush_speeds.push_back(speed);
    // front() on an empty deque is undefined, so a used-up script has to be caught first.
    if (flush_answers.empty())
        return 0;
    const int answer = flush_answers.front();
    flush_answers.pop_front();
    return answer;
}
void fake_kbd(void) { calls.push_back("kbd_run_commands"); }
void fake_keybuf(void) { calls.push_back("keybuf_flush"); }
void fake_joystick(void) { calls.push_back("joystick_poll"); }
void fake_warp_led(int on) { calls.push_back("ui_set_warp_led " + std::to_string(on)); }
void fake_leds(void) { calls.push_back("ui_update_leds"); }
// Kept apart from calls, so a measurement that falls due does not disturb the expected order of
// the per-frame services.
void fake_field(float speed, float fps, int warp) { fields.push_back({ speed, fps, warp }); }
const speed_services fake_services = { fake_sound_flush, fake_kbd,   fake_keybuf, fake_joystick,
                                       fake_warp_led,    fake_leds, fake_field };

// The start value lies outside the range of the settings read here, so a failed lookup cannot pass
// for a stored value.
int get_int(const char *name)
{
    registry_value v = -12345;
    EXPECT_EQ(registry_get(name, &v), 0) << name;
    return registry_as_int(v);
}

class Speed : public ::testing::Test {
protected:
    // The resources must be added before the defaults are applied, and the fake platform must be
    // in place before the timing call, which already reaches fake_remove_int. The recording
    // globals are not reset here; the expected values count from their initial state.
    void SetUp() override
    {
        registry_init("C64");
        ASSERT_EQ(speed_add_resources(), 0);
        registry_apply_defaults();
        speed_set_platform(&fake_timer, &fake_services);
        speed_setup(frame_hook);
        speed_set_machine_timing(PAL_FPS, 985248);
    }

    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // old value.
    void set(const char *name, int value) { ASSERT_EQ(registry_set(name, registry_int(value)), 0) << name; }

    /* Runs frames, each reported as skipped when the previous answer said so;
     * returns the answers and, per frame, the ticks it waited for. */
    std::vector<int> frames(int count, std::vector<int> *waits = nullptr)
    {
        std::vector<int> answers;
        for (int i = 0; i < count; i++) {
            // fake_waits keeps growing, so the ticks of one frame are the difference across the
            // call.
            const int before = fake_waits;
            last_answer = speed_do_frame(nullptr, last_answer);
            answers.push_back(last_answer);
            if (waits != nullptr)
                waits->push_back(fake_waits - before);
        }
        return answers;
    }

    // Outlives a single frames() call, so a later call in the same test reports the skip state
    // where the earlier one left off.
    int last_answer = 0;
};

// For example, { 1, 1, 0 } taken 2 times gives { 1, 1, 0, 1, 1, 0 }; 0 times gives an empty list.
std::vector<int> repeat(std::vector<int> pattern, int times)
{
    std::vector<int> out;
    for (int i = 0; i < times; i++)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

} // namespace

/* ---- Timer period ---- */

TEST_F(Speed, TimerPeriodFollowsFrameRateAndLimit)
{
    // The period falls as the frame rate or the limit rises, and is rounded to the nearest tick
    // from the full quotient. At PAL and 100 % that is about 23804.33, so 50 % gives 47608.66 and
    // thus 47609, not twice 23804.
    struct {
        double fps;
        int speed;
        long period;
    } cases[] = {
        { PAL_FPS, 100, 23804 },      { NTSC_FPS, 100, 19944 }, { OLD_NTSC_FPS, 100, 19563 },
        { PAL_FPS, 200, 11902 },      { PAL_FPS, 50, 47609 },   { NTSC_FPS, 200, 9972 },
        { PAL_FPS, 1, 2380433 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.speed << " %");
        fake_periods.clear();
        set("Speed", c.speed);
        // The cycle rate has no part in the period: PAL_FPS gives 23804 here with 1000000 and in
        // other tests with 985248.
        speed_set_machine_timing(c.fps, 1000000);
        // A changed limit reaches the timer when a frame runs, so one frame is needed before the
        // period can be checked. The timing call may have reprogrammed a running timer as well,
        // hence back() for the period in force.
        frames(1);
        ASSERT_FALSE(fake_periods.empty());
        EXPECT_EQ(fake_periods.back(), c.period);
    }
}

TEST_F(Speed, TimerIsProgrammedAtTheFirstFrameAndOnlyWhenTheLimitChanges)
{
    EXPECT_TRUE(fake_periods.empty()); /* timing with nothing programmed removes */
    // This one removal comes from the timing call in SetUp.
    EXPECT_EQ(fake_removes, 1);
    frames(3);
    EXPECT_EQ(fake_periods, std::vector<long>({ 23804 }));
    set("Speed", 200);
    EXPECT_EQ(fake_periods.size(), 1u); /* takes effect at the next frame */
    frames(2);
    EXPECT_EQ(fake_periods, std::vector<long>({ 23804, 11902 }));
    /* A new video standard reprograms the running timer. */
    speed_set_machine_timing(NTSC_FPS, 1022730);
    // Speed is still 200, so this is half the NTSC period of 19944, and it is installed without
    // waiting for a frame.
    EXPECT_EQ(fake_periods.back(), 9972);
    /* Warp needs no timer. */
    const int removes = fake_removes;
    set("WarpMode", 1);
    frames(1);
    EXPECT_EQ(fake_removes, removes + 1);
    speed_set_machine_timing(PAL_FPS, 985248);
    // With no timer running under warp, new timing removes again instead of installing, so the
    // count of installs stays at three: 23804, 11902 and 9972.
    EXPECT_EQ(fake_removes, removes + 2);
    EXPECT_EQ(fake_periods.size(), 3u);
}

TEST_F(Speed, RefusedTimerLeavesTheFrameUnpacedAndClearsSpeed)
{
    // Refuses just the first install, so the next frame can get its timer.
    fake_refuse = 1;
    set("Speed", 150);
    std::vector<int> waits;
    EXPECT_EQ(frames(1, &waits), std::vector<int>({ 1 })); /* no timer: behind, skip */
    EXPECT_EQ(waits, std::vector<int>({ 0 }));
    // The refused limit of 150 is written back as 0, which together with the default RefreshRate
    // of 0 means automatic refresh.
    EXPECT_EQ(get_int("Speed"), 0);
    EXPECT_TRUE(fake_periods.empty());
    /* Automatic refresh falls back to 100 % at the next frame. */
    frames(1);
    EXPECT_EQ(fake_periods, std::vector<long>({ 23804 }));
}

/* ---- Frame skipping ---- */

TEST_F(Speed, WarpSkipsTenAndDrawsOneWithoutWaiting)
{
    set("WarpMode", 1);
    // More answers than the 33 frames use. If warp added them up, the first paced frame would have
    // 33 extra ticks to swallow.
    flush_answers.assign(40, -1);
    std::vector<int> waits;
    std::vector<int> expected = repeat({ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0 }, 3);
    EXPECT_EQ(frames(33, &waits), expected);
    EXPECT_EQ(waits, std::vector<int>(33, 0));
    EXPECT_TRUE(fake_periods.empty());
    // Under warp the sound gets 0, although Speed still holds 100.
    EXPECT_EQ(flush_speeds, std::vector<int>(33, 0));
    /* Its answers were ignored: back at 100 % a frame waits for one tick,
     * none is swallowed. */
    flush_answers.clear();
    set("WarpMode", 0);
    waits.clear();
    EXPECT_EQ(frames(2, &waits), std::vector<int>({ 0, 0 }));
    EXPECT_EQ(waits, std::vector<int>({ 1, 1 }));
}

TEST_F(Speed, FixedRefreshDrawsEveryNthFrame)
{
    // The limit stretches the timer period and not the number of ticks, so a frame at 50 % still
    // waits for one tick. Skipped frames are paced like drawn ones; Speed 0 with a fixed rate
    // waits for none.
    struct {
        int refresh, speed, ticks_per_frame;
    } cases[] = {
        { 1, 100, 1 }, { 3, 0, 0 }, { 4, 100, 1 }, { 2, 50, 1 }, { 5, 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "refresh " << c.refresh << ", speed " << c.speed);
        set("RefreshRate", c.refresh);
        set("Speed", c.speed);
        // Also brings the skip count into phase, so that the pattern below starts with the skipped
        // frames and ends with the drawn one. With refresh 4 that is 1, 1, 1, 0.
        frames(c.refresh); /* whatever was left of the previous case */
        std::vector<int> pattern(c.refresh, 1);
        pattern.back() = 0;
        std::vector<int> waits;
        EXPECT_EQ(frames(3 * c.refresh, &waits), repeat(pattern, 3));
        EXPECT_EQ(waits, std::vector<int>(3 * c.refresh, c.ticks_per_frame));
    }
    /* Speed 0 with a fixed rate runs without a timer. */
    fake_periods.clear();
    set("RefreshRate", 3);
    set("Speed", 0);
    frames(3);
    EXPECT_TRUE(fake_periods.empty());
}

TEST_F(Speed, AutomaticWaitsWhenAheadAndDrawsEveryFrame)
{
    std::vector<int> waits;
    // On time or ahead, the frame is drawn and the limiter waits for the next tick, so five frames
    // take five ticks.
    EXPECT_EQ(frames(5, &waits), std::vector<int>(5, 0));
    EXPECT_EQ(waits, std::vector<int>(5, 1));
}

TEST_F(Speed, AutomaticSkipsWhileBehindAndCatchesUp)
{
    // The first frame installs the timer, without which fire() has no callback to call.
    frames(1);
    fire(3); /* three frames behind */
    std::vector<int> waits;
    // The three pending ticks are used up by one skipped frame each, with no waiting. The fourth
    // frame finds none left, so it waits for a tick and is drawn.
    EXPECT_EQ(frames(5, &waits), std::vector<int>({ 1, 1, 1, 0, 0 }));
    EXPECT_EQ(waits, std::vector<int>({ 0, 0, 0, 1, 1 }));
}

TEST_F(Speed, AutomaticSkipsAtMostTenThenForgetsTheLag)
{
    frames(1);
    fire(50); /* far behind */
    std::vector<int> waits;
    std::vector<int> expected(10, 1);
    expected.push_back(0);
    expected.push_back(0);
    // Ten frames are skipped, the eleventh is drawn although still behind, and the twelfth waits
    // again. Had the lag been kept, 50 - 11 = 39 ticks would still be pending and the twelfth
    // would not wait.
    EXPECT_EQ(frames(12, &waits), expected);
    std::vector<int> expected_waits(11, 0);
    expected_waits.push_back(1); /* the lag was dropped */
    EXPECT_EQ(waits, expected_waits);
}

TEST_F(Speed, UnpacedTimerDrawsEveryFrameWithoutWaiting)
{
    // Replaces the fake timer from SetUp, so no tick is fired here and fake_waits must stay 0.
    speed_set_platform(timer_unpaced_source(), &fake_services);
    EXPECT_EQ(frames(30), std::vector<int>(30, 0));
    set("RefreshRate", 3);
    frames(3);
    // A fixed refresh rate counts frames and not ticks, so it skips two of three even without
    // pacing.
    EXPECT_EQ(frames(6), repeat({ 1, 1, 0 }, 2));
    EXPECT_EQ(fake_waits, 0);
}

/* ---- Sound correction ---- */

TEST_F(Speed, SoundFlushGetsTheSpeedValueNotTheLimit)
{
    frames(1);
    set("Speed", 150);
    frames(1);
    set("Speed", 0); /* automatic refresh: the limit is 100 */
    frames(1);
    // The last value is the raw 0, even though the timer runs at the 100 % period.
    EXPECT_EQ(flush_speeds, std::vector<int>({ 100, 150, 0 }));
    EXPECT_EQ(fake_periods.back(), 23804);
}

TEST_F(Speed, PositiveCorrectionLetsFramesPassWithoutTicks)
{
    // The first frame is paced before its correction arrives. The 2 then makes the next two frames
    // count as late, so they are skipped without waiting, and the fourth is back on the timer.
    flush_answers = { 2 };
    std::vector<int> waits;
    EXPECT_EQ(frames(4, &waits), std::vector<int>({ 0, 1, 1, 0 }));
    EXPECT_EQ(waits, std::vector<int>({ 1, 0, 0, 1 }));
}

TEST_F(Speed, NegativeCorrectionSwallowsTicks)
{
    // The second frame waits for its own tick plus the two swallowed ones, 3 in all; after that
    // the correction is used up.
    flush_answers = { -2 };
    std::vector<int> waits;
    EXPECT_EQ(frames(3, &waits), std::vector<int>({ 0, 0, 0 }));
    EXPECT_EQ(waits, std::vector<int>({ 1, 3, 1 }));
}

TEST_F(Speed, CorrectionsAddUpFrameByFrame)
{
    // An answer given during one frame acts on the wait of the next.
    flush_answers = { 1, 1, -1 };
    std::vector<int> waits;
    /* Each +1 lets one frame pass on a tick of its own; the -1 then
     * swallows the first tick of the next wait. */
    EXPECT_EQ(frames(5, &waits), std::vector<int>({ 0, 1, 1, 0, 0 }));
    EXPECT_EQ(waits, std::vector<int>({ 1, 0, 0, 2, 1 }));
}

/* ---- Per-frame work ---- */

TEST_F(Speed, FrameRunsTheHookFirstAndTheFrontEndWorkLast)
{
    set("WarpMode", 1);
    frames(1);
    // Lists the whole sequence, so an added, missing or moved service call fails the comparison.
    const std::vector<std::string> expected = { "hook",          "sound_flush",       "kbd_run_commands",
                                                "keybuf_flush",  "joystick_poll",     "ui_set_warp_led 1",
                                                "ui_update_leds" };
    EXPECT_EQ(calls, expected);
    // Without this, index 5 below would still name the LED call of the warp frame.
    calls.clear();
    set("WarpMode", 0);
    frames(1);
    EXPECT_EQ(calls[5], "ui_set_warp_led 0");
}

/* ---- Measurement ---- */

class SpeedMeasure : public Speed {
protected:
    /* Runs one interval of the given frames (the last one measures) over dt
     * seconds and cycles, with skipped frames reported as skipped. */
    void interval(int count, double dt, uint32_t cycles, int skipped)
    {
        set("WarpMode", 1); /* no waiting; the skip flags are given here */
        // Time and clock move just before the last frame, so the measurement made there sees the
        // full dt and cycles in one step.
        for (int i = 0; i < count; i++) {
            if (i == count - 1) {
                fake_time += dt;
                maincpu_clock += cycles;
            }
            // Passes the skip flag directly and ignores the answer, so the number of skipped
            // frames does not depend on the limiter: the first ones are skipped, the rest drawn.
            speed_do_frame(nullptr, i < skipped);
        }
    }
};

TEST_F(SpeedMeasure, IntervalCoversTwiceTheFrameRate)
{
    // The count is twice the frame rate, rounded up, plus one. PAL: 100.25 becomes 101, so 102
    // frames; NTSC: 119.65 becomes 120, so 121; at 25.0 it is 50, so 51.
    struct {
        double fps;
        int frames;
    } cases[] = { { PAL_FPS, 102 }, { NTSC_FPS, 121 }, { 25.0, 51 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        speed_set_machine_timing(c.fps, 1000000);
        fields.clear();
        interval(c.frames, 1.0, 0, 0); /* finishes the interval still running */
        fields.clear();
        // One frame short of the interval must report nothing; the single frame after it completes
        // the count.
        interval(c.frames - 1, 1.0, 0, 0);
        EXPECT_TRUE(fields.empty());
        interval(1, 1.0, 0, 0);
        EXPECT_EQ(fields.size(), 1u);
    }
}

TEST_F(SpeedMeasure, SpeedAndFrameRateOfAnInterval)
{
    // A start other than 0 shows that speed is worked out from the difference in cycles and not
    // from the clock itself.
    maincpu_clock = 5000;
    interval(102, 3.0, 123456, 0); /* the first only takes a starting point */
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].speed, 0.0f);
    EXPECT_EQ(fields[0].fps, 0.0f);
    EXPECT_EQ(speed_get_fps(), 0.0);
    // Three seconds' worth of PAL cycles in two seconds is 150 %.
    interval(102, 2.0, 985248 * 3, 10);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FLOAT_EQ(fields[1].speed, 150.0f);
    EXPECT_FLOAT_EQ(fields[1].fps, 46.0f); /* (101 - 10 + 1) / 2 */
    EXPECT_EQ(fields[1].warp, 1);
    EXPECT_DOUBLE_EQ(speed_get_percent(), 150.0);
    EXPECT_DOUBLE_EQ(speed_get_fps(), 46.0);
}

TEST_F(SpeedMeasure, ClockWrapAndOverflowKeepTheCycleCount)
{
    // Just 256 cycles below the wrap, so the second interval crosses it; unsigned subtraction
    // still yields 985248 cycles, which is 100 % over one second.
    maincpu_clock = 0xFFFFFF00u;
    interval(102, 1.0, 0, 0);
    interval(102, 1.0, 985248, 0); /* wraps past 0 */
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FLOAT_EQ(fields[1].speed, 100.0f);
    /* The guard lowers the clock: the saved clock follows. */
    maincpu_clock -= 0x80000000u;
    // Must get the same amount as was taken from the clock. Otherwise the next difference would be
    // off by 0x80000000 instead of being 492624 cycles, or 50 %.
    speed_clk_overflow_callback(0x80000000u, nullptr);
    interval(102, 1.0, 985248 / 2, 0);
    EXPECT_FLOAT_EQ(fields[2].speed, 50.0f);
}

TEST_F(SpeedMeasure, RestartSkipsTheIntervalAndKeepsTheShownValues)
{
    // Before a first measurement both getters give -1, the same as right after a restart.
    EXPECT_EQ(speed_get_fps(), -1.0);
    EXPECT_EQ(speed_get_percent(), -1.0);
    interval(102, 1.0, 0, 0);
    interval(102, 2.0, 985248 * 2, 0);
    EXPECT_DOUBLE_EQ(speed_get_percent(), 100.0);
    // Both restart functions must act alike, so they go through the same steps.
    for (void (*restart)(void) : { speed_restart_measure, speed_restart_measure_from_sound }) {
        // Read before the restart, since the getters give -1 afterwards; cast to float because
        // that is how the field callback receives them.
        const float shown_speed = static_cast<float>(speed_get_percent());
        const float shown_fps = static_cast<float>(speed_get_fps());
        fields.clear();
        restart();
        EXPECT_EQ(speed_get_fps(), -1.0);
        EXPECT_EQ(speed_get_percent(), -1.0);
        // Measured, 1 cycle in 10 seconds would show nearly 0 %. Instead the interval sets a new
        // starting point and the old values are reported again, also by the getters.
        interval(102, 10.0, 1, 0); /* a stall: not measured */
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_FLOAT_EQ(fields[0].speed, shown_speed);
        EXPECT_FLOAT_EQ(fields[0].fps, shown_fps);
        EXPECT_FLOAT_EQ(static_cast<float>(speed_get_fps()), shown_fps);
        interval(102, 1.0, 985248 / 4, 0);
        EXPECT_FLOAT_EQ(fields[1].speed, 25.0f);
        EXPECT_FLOAT_EQ(fields[1].fps, 102.0f);
        // Brings the shown values back to 100 % and 51 frames per second, so the second restart
        // function starts from the same state as the first.
        interval(102, 2.0, 985248 * 2, 0);
    }
}

/* ---- Resources and options ---- */

TEST_F(Speed, ResourcesAndTheirRanges)
{
    EXPECT_EQ(get_int("Speed"), 100);
    EXPECT_EQ(get_int("RefreshRate"), 0);
    EXPECT_EQ(get_int("WarpMode"), 0);
    // The rows build on each other: a refused value leaves what was stored before, so Speed stays
    // at its default of 100 after -1.
    struct {
        const char *name;
        int value, result, stored;
    } cases[] = {
        { "Speed", -1, -1, 100 },      { "Speed", 0, 0, 0 },        { "Speed", 500, 0, 500 },
        { "RefreshRate", -1, -1, 0 },  { "RefreshRate", 0, 0, 0 },  { "RefreshRate", 10, 0, 10 },
        { "WarpMode", 1, 0, 1 },       { "WarpMode", 0, 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        EXPECT_EQ(registry_set(c.name, registry_int(c.value)), c.result);
        EXPECT_EQ(get_int(c.name), c.stored);
    }
}

TEST_F(Speed, OptionsSetTheResources)
{
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(speed_add_options(), 0);
    // argv holds pointers to writable char, hence arrays instead of string literals.
    char prog[] = "mero", o1[] = "-speed", a1[] = "250", o2[] = "-refresh", a2[] = "3", o3[] = "-warp";
    char *argv[] = { prog, o1, a1, o2, a2, o3, nullptr };
    int argc = 6;
    ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
    EXPECT_EQ(get_int("Speed"), 250);
    EXPECT_EQ(get_int("RefreshRate"), 3);
    EXPECT_EQ(get_int("WarpMode"), 1);
    char o4[] = "+warp";
    char *argv2[] = { prog, o4, nullptr };
    // argc is passed by pointer, so it is set afresh for each command line.
    argc = 2;
    ASSERT_EQ(cmdline_process_args(&argc, argv2), 0);
    EXPECT_EQ(get_int("WarpMode"), 0);
    for (const char *option : { "-speed", "-refresh" }) {
        std::string o = option, a = "-5";
        char *argv3[] = { prog, o.data(), a.data(), nullptr };
        argc = 3;
        EXPECT_LT(cmdline_process_args(&argc, argv3), 0) << option;
    }
    // The refused -5 must leave the values of the first command line in place.
    EXPECT_EQ(get_int("Speed"), 250);
    EXPECT_EQ(get_int("RefreshRate"), 3);

    char *help = cmdline_options_string();
    EXPECT_STREQ(help, "\n-speed <percent>\n\tLimit emulation speed to specified value\n"
                       "-refresh <value>\n\tUpdate every <value> frames (`0' for automatic)\n"
                       "-warp\n\tEnable warp mode\n"
                       "+warp\n\tDisable warp mode\n");
    // The help text is allocated for the caller, who has to free it.
    free(help);
}
