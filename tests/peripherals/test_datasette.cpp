/* The datasette: the gaps of TAP images of each version reach CIA 1's FLAG
 * input at the right clocks, recording writes the right bytes, the deck's
 * buttons, motor, sense line, counter and reset behave as the deck does.
 *
 * The machine stands still (a Kernal that only loops) and the tests move
 * the main CPU's clock from alarm to alarm themselves, so every pulse is
 * seen at the very clock its alarm runs; CIA 1 raises its interrupt on
 * FLAG, which records that clock. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/registry.h"
#include "peripherals/datasette.h"
#include "peripherals/tap.h"
#include "peripherals/tape.h"
#include "support/testutil.h"
#include "c64/headless.h"
#include "tape_fixture.h"

using namespace tape_fixture;

namespace {

constexpr uint8_t PORT_DIRECTION = 0x2f; /* bits 3 and 5 outputs, sense an input */
// The two values differ in bit 5, which runs the motor when low. Bit 3, the write line, is low in
// both, so WRITE_HIGH can be added to either.
constexpr uint8_t MOTOR_OFF = 0x37, MOTOR_ON = 0x17, WRITE_HIGH = 0x08;

class Deck : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::write_blank_roms(dir.path());
        bytes kernal(0x2000, 0);
        const uint8_t loop[] = {0x78, 0x4c, 0x01, 0xe0}; /* SEI, then JMP to itself */
        memcpy(kernal.data(), loop, sizeof loop);
        // Only the high bytes are set, so NMI, reset and IRQ vectors all point to $E000, the start
        // of the loop.
        for (int v = 0x1ffa; v < 0x2000; v += 2)
            kernal[static_cast<size_t>(v) + 1] = 0xe0;
        testutil::write_bytes(dir.file("kernal"), kernal);
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        // Lets the reset pass before the registers are written, since it would undo them.
        headless_run_cycles(100);
        mem_store(0xd011, 0x0b); /* no bad lines: the VIC-II takes no cycles */
        mem_store(0xdc0d, 0x90); /* CIA 1 interrupts on FLAG */
        mem_store(0x00, PORT_DIRECTION);
        mem_store(0x01, MOTOR_OFF);
    }

    void TearDown() override
    {
        // The deck lets go of the image before it is closed. Tests that close their image
        // themselves set the pointer to null, so it is not closed twice.
        datasette_use_image(nullptr);
        if (image)
            tap_close(image);
    }

    tap_image *use(const bytes &data, int version = 1, int system = 0)
    {
        testutil::write_bytes(dir.file("t.tap"), tap_file(data, version, system));
        image = tap_open(dir.file("t.tap").c_str());
        // An EXPECT, because ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(image, nullptr);
        datasette_use_image(image);
        return image;
    }

    static void motor(bool on) { mem_store(0x01, on ? MOTOR_ON : MOTOR_OFF); }

    /* Moves the clock on by cycles, running each alarm at its clock; the
     * clocks of the FLAG pulses go to pulses. */
    std::vector<uint32_t> advance(uint32_t cycles)
    {
        std::vector<uint32_t> pulses;
        uint32_t end = maincpu_clock + cycles;
        // An alarm due exactly at end still runs in this call, and one that a handler sets anew
        // within the span is picked up too.
        while (maincpu_alarm_queue->next_clock <= end) {
            // An alarm may already be overdue; the clock then stays where it is and never goes
            // back.
            if (maincpu_alarm_queue->next_clock > maincpu_clock)
                maincpu_clock = maincpu_alarm_queue->next_clock;
            alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
            if (maincpu_interrupt_state.pending & IK_IRQ) {
                pulses.push_back(maincpu_interrupt_state.irq_clock);
                // Reading the interrupt register acknowledges the interrupt, so the next pulse can
                // raise a new one with its own clock.
                mem_read(0xdc0d);
            }
        }
        maincpu_clock = end;
        return pulses;
    }

    // Gives one gap fewer than there are pulses, and none for an empty list or a single pulse.
    static std::vector<uint32_t> gaps(const std::vector<uint32_t> &pulses)
    {
        std::vector<uint32_t> g;
        for (size_t i = 1; i < pulses.size(); i++)
            g.push_back(pulses[i] - pulses[i - 1]);
        return g;
    }

    static bool sense_pressed() { return (mem_read(0x01) & 0x10) == 0; }

    testutil::TempDir dir;
    tap_image *image = nullptr;
};

// A byte counts 8 cycles, plus 1 from the default speed tuning: $30 gives 48 * 8 + 1 = 385.
// Three-byte gaps come low byte first and get no tuning: $40 $0D $03 is $030D40, or 200000. In the
// half-wave case two such gaps make up one distance, 2 * 385 = 770.
TEST_F(Deck, GapsOfEachVersionReachFlagAtTheirClocks)
{
    struct {
        const char *label;
        bytes data;
        int version, system;
        std::vector<uint32_t> gaps;
    } cases[] = {
        {"v0_zero_is_the_zero_gap_delay", {0x30, 0x00, 0x30}, 0, 0, {385, 20001, 385}},
        {"v1_long_gap", {0x00, 0x40, 0x0d, 0x03, 0x30}, 1, 0, {200000, 385}},
        {"v1_long_gap_of_0", {0x00, 0x00, 0x00, 0x00, 0x30}, 1, 0, {20000, 385}},
        {"c16_v1_each_gap_twice", {0x30, 0x40, 0x30}, 1, 2, {385, 385, 513, 513, 385, 385}},
        {"c16_v2_half_waves", {0x30, 0x40, 0x30}, 2, 2, {770, 1026, 770}},
    };
    for (auto &c : cases) {
        use(c.data, c.version, c.system);
        motor(true);
        uint32_t play = maincpu_clock;
        datasette_control(DATASETTE_CONTROL_PLAY);
        // Longer than the longest tape in the table, so the deck also reaches the end and stops.
        std::vector<uint32_t> pulses = advance(600000);
        ASSERT_FALSE(pulses.empty()) << c.label;
        EXPECT_EQ(pulses[0] - play, 1000u) << c.label << ": the tape starts 1000 cycles after PLAY";
        EXPECT_EQ(gaps(pulses), c.gaps) << c.label;
        EXPECT_EQ(image->mode, TAP_MODE_STOP) << c.label << ": the deck stops at the end of the tape";
        motor(false);
        datasette_use_image(nullptr);
        tap_close(image);
        image = nullptr;
    }
}

TEST_F(Deck, LongGapPassesInPiecesOf100000Cycles)
{
    use({0x00, 0x40, 0x0d, 0x03, 0x30});
    motor(true);
    datasette_control(DATASETTE_CONTROL_PLAY);
    advance(1000 + 50000);
    // The position counts in units of 8 cycles. At 51000 cycles the first piece, from 1000 to
    // 101000, is still running but already counted in full.
    EXPECT_EQ(image->position, 100000 / 8) << "the first piece of the gap has been passed";
    /* A stop is taken up at the end of the piece, before the gap's end. */
    advance(40000);
    // Stopped at 91000 cycles. The pulse would be due at 201000 and the next call runs to 291000,
    // so an empty result shows the gap was given up.
    datasette_control(DATASETTE_CONTROL_STOP);
    EXPECT_TRUE(advance(200000).empty());
}

TEST_F(Deck, RewindingWalksTheRecordsBack)
{
    /* Zeros inside the long gaps' values must not be taken for records. */
    use({0x30, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x27, 0x00, 0x30});
    std::vector<long> forward, backward;
    // A gap of 0 means that the end of the tape in that direction is reached; the backward loop
    // then starts from where this one stopped.
    for (long g = datasette_fetch_gap(1); g != 0; g = datasette_fetch_gap(1))
        forward.push_back(g);
    EXPECT_EQ(forward, (std::vector<long>{385, 256, 10000, 385}));
    std::vector<long> positions;
    for (long g = datasette_fetch_gap(-1); g != 0; g = datasette_fetch_gap(-1)) {
        backward.push_back(g);
        positions.push_back(image->current);
    }
    EXPECT_EQ(backward, (std::vector<long>{385, 10000, 256, 385}));
    EXPECT_EQ(positions, (std::vector<long>{9, 5, 1, 0})) << "a long record moves the tape back by 4";
}

TEST_F(Deck, CounterWindsLikeTheMechanicalOne)
{
    /* 20 gaps of $FFFFFF cycles: 340.6 seconds of tape. */
    bytes data;
    for (int i = 0; i < 20; i++)
        data.insert(data.end(), {0x00, 0xff, 0xff, 0xff});
    use(data);
    EXPECT_EQ(image->total, 20L * (0xffffff / 8));
    EXPECT_EQ(image->counter, 0);
    motor(true);
    datasette_control(DATASETTE_CONTROL_FORWARD);
    std::vector<uint32_t> pulses = advance(60000000);
    EXPECT_TRUE(pulses.empty()) << "winding sends no pulses";
    EXPECT_EQ(image->mode, TAP_MODE_STOP);
    EXPECT_EQ(image->counter, 112);
    datasette_control(DATASETTE_CONTROL_RESET_COUNTER);
    EXPECT_EQ(image->counter, 0);
    datasette_control(DATASETTE_CONTROL_REWIND);
    advance(60000000);
    EXPECT_EQ(image->current, 0);
    // The counter has three digits and wraps below 0: winding back from a counter of 0 by 112 ends
    // at 888.
    EXPECT_EQ(image->counter, 1000 - 112);
}

TEST_F(Deck, MotorAndSense)
{
    use(bytes(40, 0x30));
    EXPECT_FALSE(sense_pressed());
    datasette_control(DATASETTE_CONTROL_PLAY);
    EXPECT_TRUE(sense_pressed());
    EXPECT_TRUE(advance(100000).empty()) << "no pulses while the motor stands";

    motor(true);
    // Five gaps after the starting delay hold six pulses, at 1000, 1385 and so on up to 2925
    // cycles.
    std::vector<uint32_t> first = advance(1000 + 385 * 5);
    EXPECT_EQ(first.size(), 6u);
    motor(false);
    long stopped_at = image->current;
    EXPECT_TRUE(advance(100000).empty());
    EXPECT_EQ(image->current, stopped_at);
    motor(true);
    // The motor needs its 1000 cycles again. 40 gaps make 41 pulses in all; with six already seen,
    // 35 must follow, none lost or repeated.
    std::vector<uint32_t> again = advance(1000 + 385 * 40);
    EXPECT_EQ(first.size() + again.size(), 41u) << "play goes on where the motor stopped";

    datasette_control(DATASETTE_CONTROL_STOP);
    EXPECT_FALSE(sense_pressed());
}

TEST_F(Deck, ResetRewindsUnlessSwitchedOff)
{
    use(bytes(40, 0x30));
    for (int with_cpu : {1, 0}) {
        ASSERT_EQ(registry_set("DatasetteResetWithCPU", registry_int(with_cpu)), 0);
        motor(true);
        datasette_control(DATASETTE_CONTROL_PLAY);
        advance(1000 + 385 * 10);
        motor(false);
        ASSERT_GT(image->current, 0);
        interrupt_raise_reset(&maincpu_interrupt_state);
        // The reset is only requested above; the CPU has to run for it to be taken.
        headless_run_cycles(10);
        if (with_cpu) {
            EXPECT_EQ(image->current, 0);
            EXPECT_EQ(image->mode, TAP_MODE_STOP);
        } else {
            EXPECT_GT(image->current, 0);
            EXPECT_EQ(image->mode, TAP_MODE_PLAY);
        }
        // The reset has cleared the chips' registers, so the state made in SetUp is set up again
        // for the next round.
        mem_store(0xd011, 0x0b);
        mem_store(0xdc0d, 0x90);
        mem_store(0x00, PORT_DIRECTION);
        mem_store(0x01, MOTOR_OFF);
    }
}

TEST_F(Deck, RecordingWritesTheGapsAndTheLength)
{
    // The first edge only starts the measuring. The gap of 5 cycles leaves no byte, 100 / 8 gives
    // $0C, and 3000 is too long for one byte: version 1 writes 0 and $000BB8, version 0 a plain 0.
    // Version 0 overwrites two of the three old bytes, so the last $30 stays; version 1 makes the
    // tape longer.
    struct {
        int version;
        bytes data; /* the pulse data after recording from the start */
    } cases[] = {
        {1, {0x0c, 0x00, 0xb8, 0x0b, 0x00}},
        {0, {0x0c, 0x00, 0x30}},
    };
    for (auto &c : cases) {
        use({0x30, 0x30, 0x30}, c.version);
        motor(true);
        datasette_control(DATASETTE_CONTROL_RECORD);
        EXPECT_TRUE(sense_pressed());
        /* Rising edges of the write line 5, 100 and 3000 cycles apart. */
        for (uint32_t gap : {0u, 5u, 100u, 3000u}) {
            maincpu_clock += gap;
            // Taking the line low first makes the next store a rising edge on every pass.
            mem_store(0x01, MOTOR_ON);
            mem_store(0x01, MOTOR_ON | WRITE_HIGH);
        }
        motor(false);
        datasette_use_image(nullptr);
        // Closing completes the file, so it has to come before the file is read back.
        ASSERT_EQ(tap_close(image), 0);
        image = nullptr;
        EXPECT_EQ(testutil::read_bytes(dir.file("t.tap")), tap_file(c.data, c.version)) << "version " << c.version;
    }
}

TEST_F(Deck, RecordedTapeIsWrittenBackAtShutdown)
{
    testutil::write_bytes(dir.file("t.tap"), tap_file({0x30, 0x30, 0x30}));
    // Attached through the tape unit and not through use, so the image member stays null and the
    // machine itself must close the file.
    ASSERT_EQ(tape_attach_image(dir.file("t.tap").c_str()), 0);
    motor(true);
    datasette_control(DATASETTE_CONTROL_RECORD);
    // Five edges enclose four gaps of 400 cycles, and 400 / 8 is $32.
    for (uint32_t gap : {0u, 400u, 400u, 400u, 400u}) {
        maincpu_clock += gap;
        mem_store(0x01, MOTOR_ON);
        mem_store(0x01, MOTOR_ON | WRITE_HIGH);
    }
    machine_shutdown();
    EXPECT_EQ(testutil::read_bytes(dir.file("t.tap")), tap_file({0x32, 0x32, 0x32, 0x32}));
}

TEST_F(Deck, RecordIsRefusedOnAReadOnlyImage)
{
    use(bytes(10, 0x30));
    image->read_only = 1;
    // PLAY comes first so that a refused RECORD shows as a mode that has not changed.
    datasette_control(DATASETTE_CONTROL_PLAY);
    datasette_control(DATASETTE_CONTROL_RECORD);
    EXPECT_EQ(image->mode, TAP_MODE_PLAY);
}

TEST_F(Deck, SettingsTuneTheGaps)
{
    char *help = cmdline_options_string();
    std::string options = help;
    // The caller owns the returned text, so it is copied and then freed.
    free(help);
    for (const char *o : {"-dsresetwithcpu", "+dsresetwithcpu", "-dszerogapdelay", "-dsspeedtuning"})
        EXPECT_NE(options.find(o), std::string::npos) << o;
    registry_value v;
    ASSERT_EQ(registry_get("DatasetteZeroGapDelay", &v), 0);
    EXPECT_EQ(registry_as_int(v), 20000);
    ASSERT_EQ(registry_get("DatasetteSpeedTuning", &v), 0);
    EXPECT_EQ(registry_as_int(v), 1);
    ASSERT_EQ(registry_set("DatasetteSpeedTuning", registry_int(0)), 0);
    ASSERT_EQ(registry_set("DatasetteZeroGapDelay", registry_int(5000)), 0);
    // A version 0 image, where a single zero byte stands for the zero gap delay. With tuning at 0
    // the gaps are 48 * 8 = 384 and 5000, without the extra cycle of the default.
    use({0x30, 0x00, 0x30}, 0);
    EXPECT_EQ(datasette_fetch_gap(1), 384);
    EXPECT_EQ(datasette_fetch_gap(1), 5000);
}

} // namespace
