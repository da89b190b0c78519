/* The sound core as the sound tests start it: PAL timing, the sound and SID
 * resources registered, the log in a temporary directory, and the console
 * mode of a run without the text user interface. */
#ifndef MERO_TESTS_SOUND_FIXTURE_H
#define MERO_TESTS_SOUND_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "c64/maincpu.h"
#include "core/main.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "support/testutil.h"

namespace soundfix {

constexpr long PAL_CLOCK = 985248;
constexpr int PAL_FRAME = 19656;

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        maincpu_clock = 0;
        ASSERT_EQ(testutil::open_log_file(dir.file("mero.log"), [] {
                      return (sound_add_resources() < 0 || sid_add_resources() < 0) ? -1 : 0;
                  }),
                  0);
        console_mode = 1;
        sound_setup(PAL_CLOCK, PAL_FRAME);
    }

    std::string log() { return testutil::read_file(dir.file("mero.log")); }

    testutil::TempDir dir;
};

} // namespace soundfix

#endif
