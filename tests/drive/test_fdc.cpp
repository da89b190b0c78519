/* The IEEE-488 drives' floppy controller at exact drive clocks: the
 * start-up handshake of each kind of drive in the shared RAM, and the
 * execute job that restarts it.  (Its disk jobs run against real images in
 * test_ieee_drive.) */
#include <gtest/gtest.h>

#include <cstring>

#include "core/alarm.h"
#include "drive/fdc.h"
#include "drive_harness.h"

using namespace drive_harness;

namespace {

uint8_t *shared() { return unit8()->ram + 0x100; }

void advance(uint32_t clock)
{
    drive_clk[0] = clock;
    alarm_queue_dispatch(unit8()->queue, &drive_clk[0]);
}

class Fdc : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        standalone(GetParam());
        drive_clk[0] = 100;
        fdc_reset(0, GetParam());
    }
};

std::string type_name(const testing::TestParamInfo<int> &info) { return "Drive" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Types, Fdc, testing::Values(DRIVE_TYPE_2040, DRIVE_TYPE_4040, DRIVE_TYPE_8050), type_name);

} // namespace

TEST_P(Fdc, StartUpHandshakeThenJobPasses)
{
    const int type = GetParam();
    const bool big = type == DRIVE_TYPE_8050;
    advance(119);
    EXPECT_EQ(shared()[0], 0) << "the controller starts 20 cycles after the reset";
    advance(120);
    EXPECT_EQ(shared()[0], big ? 2 : 0x3f);
    EXPECT_EQ(state8()->current_half_track, big ? 76 : 36);
    uint32_t t = 120;
    if (type == DRIVE_TYPE_4040) {
        shared()[3] = 0xd0; /* the DOS asks for its execute job */
        advance(t += 2000);
        EXPECT_EQ(shared()[3], 0);
        shared()[0] = 0;
        advance(t += 2000);
        EXPECT_EQ(shared()[0], 0x0f);
        t += 10000;
    } else if (big) {
        shared()[0] = 0;
        advance(t += 2000);
        EXPECT_EQ(shared()[0], 1);
        advance(t += 2000);
        EXPECT_EQ(shared()[0], 1) << "waits while the DOS has not answered";
        shared()[0] = 0;
        advance(t += 2000);
        EXPECT_EQ(shared()[0], 3);
        EXPECT_EQ(shared()[1], 0x0e);
        EXPECT_EQ(shared()[2], 0x2d);
        EXPECT_EQ(shared()[0xac], 1) << "one side";
        EXPECT_EQ(shared()[0xea], 1);
        EXPECT_EQ(shared()[0xee], 5);
        t += 10000;
    } else {
        t += 2000; /* the 2040 serves jobs at once */
    }
    /* A job pass: every pending job gets a result (no disk: 3), $A1 and
     * $A2 are cleared. */
    shared()[3 + 14] = 0x80;
    shared()[0xa1] = shared()[0xa2] = 0x55;
    advance(t - 1);
    EXPECT_EQ(shared()[3 + 14], 0x80);
    advance(t);
    EXPECT_EQ(shared()[3 + 14], 3);
    EXPECT_EQ(shared()[0xa1], 0);
    EXPECT_EQ(shared()[0xa2], 0);
    shared()[3] = 0x90;
    advance(t + 30000);
    EXPECT_EQ(shared()[3], 3) << "the next pass 30000 cycles later";

    /* The execute job restarts the controller's start-up when buffer 0
     * holds the DOS's code for it (the test ROM reads $EA everywhere). */
    if (type != DRIVE_TYPE_2040) {
        memset(shared() + 0x100, 0xea, 256);
        if (big)
            memcpy(shared() + 0x100, "\x78\x6c\xfc\xff", 4);
        shared()[3] = 0xd0;
        shared()[0] = 0;
        advance(t + 60000);
        EXPECT_EQ(shared()[3], 0);
        advance(t + 90000 - 1);
        EXPECT_EQ(shared()[0], 0);
        advance(t + 90000);
        EXPECT_EQ(shared()[0], big ? 2 : 0x0f) << "back in the start-up, at the next step";
    }
}
