/* The Sound Blaster driver on the virtual card: detection from "BLASTER" and
 * the DSP's answers, the DSP command bytes of each model, the DMA size
 * rules, interrupts and stopping. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "dos/platform/dsp.h"
#include "dos/sb.h"
#include "support/testutil.h"

namespace {

// Changes the virtual card by reading its settings, replacing some and writing them back, so
// fields not named here keep their values. The version holds the major number in the high byte:
// 0x302 is 3.02. The default IRQ and DMA channels equal those the driver assumes without
// "BLASTER".
void set_card(int base, int version, int irq = 5, int dma8 = 1, int dma16 = 5, int present = 1, int busy = 0)
{
    dsp_card_config c;
    dsp_get_config(&c);
    c.present = present;
    c.base = base;
    c.version = version;
    c.irq = irq;
    c.dma8 = dma8;
    c.dma16 = dma16;
    c.audio = 0;
    c.busy_polls = busy;
    dsp_set_config(&c);
}

std::vector<uint8_t> recorded()
{
    std::vector<uint8_t> out(4096);
    const int n = dsp_recorded(out.data(), static_cast<int>(out.size()));
    // The reported count may exceed the buffer. Clamping it keeps resize() from adding zero bytes
    // that were never recorded.
    out.resize(static_cast<size_t>(n < 4096 ? n : 4096));
    return out;
}

// Puts blanks between the bytes but none in front: D1 and 41 become "D1 41", and an empty record
// gives an empty text.
std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    for (uint8_t b : bytes)
        s += testutil::format("%s%02X", s.empty() ? "" : " ", b);
    return s;
}

class SbDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testutil::open_log_file(dir.file("mero.log")), 0);
        // A setting from the user's environment or an earlier test would otherwise choose port,
        // IRQ and DMA channel.
        unsetenv("BLASTER");
    }
    // Runs even when an assertion has left the test early, so the card does not go on playing into
    // the next one.
    void TearDown() override { sb_stop(); }

    std::string log() { return testutil::read_file(dir.file("mero.log")); }

    testutil::TempDir dir;
};

struct detect_case {
    const char *blaster; /* null: unset */
    int base, version, irq, dma8, dma16;
    int is_16bit;
    const char *line;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class SbDetect : public SbDriver, public ::testing::WithParamInterface<detect_case> {};

TEST_P(SbDetect, FindsTheCardAndLogsIt)
{
    const detect_case &c = GetParam();
    if (c.blaster != nullptr)
        setenv("BLASTER", c.blaster, 1);
    set_card(c.base, c.version, c.irq, c.dma8, c.dma16);
    // Starts with a value that is neither answer, so a result that was never written is noticed.
    int is16 = -1;
    ASSERT_NE(sb_detect(&is16), 0);
    EXPECT_EQ(is16, c.is_16bit);
    EXPECT_NE(log().find(std::string("SB: ") + c.line + "\n"), std::string::npos) << log();
    EXPECT_EQ(std::string(sb_description()), c.line);
}

// Letters may come in either case, in any order and with tabs or several blanks between them; of
// "I7 I9" the first counts, and "Axyz I" leaves the defaults. The same string gives DMA channel 1
// on a 3.02 card and 5 on a 4.05 card, because only the 16-bit model uses the H entry. A card at
// 250 is found although "A210" names another port.
const detect_case detect_cases[] = {
    {"A240 I7 D1 H5 T6", 0x240, 0x302, 7, 1, 5, 0, "SB Pro on port 240, using IRQ 7 and DMA channel 1"},
    {"A240 I7 D1 H5 T6", 0x240, 0x405, 7, 1, 5, 1, "SB 16 on port 240, using IRQ 7 and DMA channel 5"},
    {nullptr, 0x220, 0x100, 5, 1, 5, 0, "SB 1.0 on port 220, using IRQ 5 and DMA channel 1"},
    {"a220\ti10  d3 h7", 0x220, 0x200, 10, 3, 7, 0, "SB 1.5 on port 220, using IRQ 10 and DMA channel 3"},
    {nullptr, 0x260, 0x201, 5, 1, 5, 0, "SB 2.0 on port 260, using IRQ 5 and DMA channel 1"},
    {"A210", 0x250, 0x2ff, 5, 1, 5, 0, "SB 2.0 on port 250, using IRQ 5 and DMA channel 1"},
    {"A220 A240 I7 I9", 0x220, 0x3ff, 7, 1, 5, 0, "SB Pro on port 220, using IRQ 7 and DMA channel 1"},
    {"T6 H6 D0 I9 A230 P330", 0x230, 0x404, 9, 0, 6, 1, "SB 16 on port 230, using IRQ 9 and DMA channel 6"},
    {"Axyz I", 0x220, 0x400, 5, 1, 5, 1, "SB 16 on port 220, using IRQ 5 and DMA channel 5"},
};

INSTANTIATE_TEST_SUITE_P(Blaster, SbDetect, ::testing::ValuesIn(detect_cases));

// Port 0x280 is not one the driver finds a card at. After the failed detection, sb_start must
// refuse as well.
TEST_F(SbDriver, NoCardAtAnyPort)
{
    set_card(0x280, 0x400);
    int is16 = -1;
    EXPECT_EQ(sb_detect(&is16), 0);
    EXPECT_STREQ(sb_error_text(), "Sound Blaster not found");
    EXPECT_STREQ(sb_description(), "not initialised");
    int rate = 22050, half = 1024;
    EXPECT_EQ(sb_start(&rate, &half, [](uint8_t *) {}), 0);
}

// The virtual DSP never becomes ready with a busy count of -1, so the driver has to give up
// waiting instead of hanging.
TEST_F(SbDriver, CardWhoseDspStaysBusyIsNotFound)
{
    set_card(0x220, 0x400, 5, 1, 5, 1, -1);
    EXPECT_EQ(sb_detect(nullptr), 0);
    EXPECT_STREQ(sb_error_text(), "Sound Blaster not found");
    EXPECT_TRUE(recorded().empty()) << "every byte was dropped";
}

// Being busy for 300 polls is still within the driver's patience. The single recorded byte shows
// that the query was sent once and not repeated.
TEST_F(SbDriver, SlowDspStillAnswers)
{
    set_card(0x220, 0x302, 5, 1, 5, 1, 300);
    EXPECT_NE(sb_detect(nullptr), 0);
    EXPECT_EQ(hex(recorded()), "E1");
}

// Type 6 is the SB 16, while version 3.02 is an SB Pro, type 5. A forced type may go below what
// the card can do but not above it.
TEST_F(SbDriver, ForcedVersionNewerThanTheCardFails)
{
    set_card(0x220, 0x302);
    sb_set_card_type(6);
    EXPECT_EQ(sb_detect(nullptr), 0);
    EXPECT_STREQ(sb_error_text(), "Older SB version detected");
}

// The card could do more, but it is treated and described as the SB 2.0 that type 4 stands for.
TEST_F(SbDriver, ForcedOlderVersionIsUsed)
{
    set_card(0x220, 0x302);
    sb_set_card_type(4);
    int is16 = -1;
    ASSERT_NE(sb_detect(&is16), 0);
    EXPECT_EQ(is16, 0);
    EXPECT_STREQ(sb_description(), "SB 2.0 on port 220, using IRQ 5 and DMA channel 1");
}

// Holds the rate and half size asked for, and the values sb_start writes back through its pointers
// when the card cannot take them.
struct start_case {
    int version;
    int rate, half;
    int given_rate, given_half;
    const char *bytes; /* DSP bytes written by sb_start */
    int bits;
};

class SbStart : public SbDriver, public ::testing::WithParamInterface<start_case> {};

TEST_P(SbStart, ProgramsRateSizeAndOutput)
{
    const start_case &c = GetParam();
    set_card(0x220, c.version);
    ASSERT_NE(sb_detect(nullptr), 0);
    // Drops the bytes sent during detection, so that the record holds only those of sb_start.
    dsp_clear_record();
    int rate = c.rate, half = c.half;
    ASSERT_NE(sb_start(&rate, &half, [](uint8_t *) {}), 0);
    EXPECT_EQ(rate, c.given_rate);
    EXPECT_EQ(half, c.given_half);
    EXPECT_EQ(hex(recorded()), c.bytes);
    EXPECT_NE(log().find(testutil::format("SB: Fixing DMA size; requested %d.\nSB: Fixing DMA size; given %d.\n", c.half,
                                          c.given_half)),
              std::string::npos)
        << log();
    EXPECT_EQ(dsp_mixer_register(0x0e), c.version >= 0x300 ? 0x00 : 0x22) << "only a card with a mixer has 0x0E";
    EXPECT_EQ(dsp_playing_bits(), c.bits);
    EXPECT_TRUE(dsp_playing());
    // The 16-bit card takes the rate itself and must match exactly. The others get a divisor in
    // whole microseconds, hence the tolerance of a twentieth: 22050 becomes 45 microseconds, or
    // about 22222 Hz.
    const int card_rate = dsp_playing_rate();
    if (c.bits == 16) {
        EXPECT_EQ(card_rate, c.given_rate);
    } else {
        EXPECT_NEAR(card_rate, c.given_rate, c.given_rate / 20);
    }
    EXPECT_EQ(sb_get_card_type(), c.version < 0x200 ? 2 : c.version == 0x200 ? 3 : c.version < 0x300 ? 4
                                  : c.version < 0x400                         ? 5
                                                                              : 6);
}

// The 4.04 card gets the rate high byte first (56 22 is 22050) and the length in samples minus
// one, low byte first: 2048 bytes are 1024 samples, so FF 03. Older cards get 256 minus the sample
// time: 45 microseconds give D3. Their length is in bytes, so 1000 becomes E7 03, which is 999.
// Rates beyond the model are lowered, 50000 to 45454 for example, and halves that are too small
// are enlarged.
const start_case start_cases[] = {
    {0x404, 22050, 2048, 22050, 2048, "D1 41 56 22 B6 10 FF 03", 16},
    {0x404, 22050, 64, 22050, 256, "D1 41 56 22 B6 10 7F 00", 16},
    {0x404, 44100, 64, 44100, 512, "D1 41 AC 44 B6 10 FF 00", 16},
    {0x404, 50000, 4096, 45454, 4096, "D1 41 B1 8E B6 10 FF 07", 16},
    {0x302, 22050, 1024, 22050, 1024, "D1 40 D3 48 FF 03 90", 8},
    {0x201, 44100, 100, 44100, 512, "D1 40 EA 48 FF 01 90", 8},
    {0x201, 11025, 64, 11025, 128, "D1 40 A6 48 7F 00 90", 8},
    {0x200, 22050, 256, 16129, 512, "D1 40 C2 14 FF 01", 8},
    {0x100, 8000, 1000, 8000, 1000, "D1 40 83 14 E7 03", 8},
};

INSTANTIATE_TEST_SUITE_P(Models, SbStart, ::testing::ValuesIn(start_cases));

TEST_F(SbDriver, HighIrqUnmasksBothControllersAndRestoresThem)
{
    setenv("BLASTER", "A220 I10 D1 H5", 1);
    set_card(0x220, 0x404, 10);
    // Starts with every line masked, so the bits cleared by sb_start stand out.
    dsp_outportb(0x21, 0xff);
    dsp_outportb(0xa1, 0xff);
    ASSERT_NE(sb_detect(nullptr), 0);
    // Static, because a lambda without captures cannot reach an ordinary local variable; atomic,
    // because the waiting loop reads it while callbacks count it up.
    static std::atomic<int> fills{0};
    int rate = 44100, half = 512;
    ASSERT_NE(sb_start(&rate, &half, [](uint8_t *) { fills++; }), 0);
    EXPECT_EQ(dsp_pic_mask(0), 0xfb);
    EXPECT_EQ(dsp_pic_mask(1), 0xfb);
    /* The card interrupts through vector 0x72: the callback runs. */
    EXPECT_TRUE(testutil::wait_until([] { return fills.load() >= 3; }, 60)) << fills.load() << " calls";
    sb_stop();
    EXPECT_EQ(dsp_pic_mask(0), 0xff);
    EXPECT_EQ(dsp_pic_mask(1), 0xff);
}

/* The callback is handed the two halves in turn; the interrupt is
 * acknowledged with end of interrupt to both controllers. */
struct play_case {
    int version;
    int rate, half;
};

class SbPlay : public SbDriver, public ::testing::WithParamInterface<play_case> {};

std::atomic<int> play_fills{0};
uint8_t *play_halves[64];

// The pointer is stored before the count goes up, so whoever reads a count of n finds the first n
// entries filled in. Calls beyond the 64 places are counted but not stored.
void record_fill(uint8_t *half)
{
    const int n = play_fills.load();
    if (n < 64)
        play_halves[n] = half;
    play_fills++;
}

TEST_P(SbPlay, HalvesAlternate)
{
    const play_case &c = GetParam();
    set_card(0x220, c.version);
    ASSERT_NE(sb_detect(nullptr), 0);
    int rate = c.rate, half = c.half;
    const int eoi = dsp_eoi_count();
    ASSERT_NE(sb_start(&rate, &half, record_fill), 0);
    testutil::wait_until([] { return play_fills.load() >= 16; }, 60);
    // Stopping first keeps the count and the table from changing while they are checked.
    sb_stop();
    const int n = play_fills.load();
    ASSERT_GE(n, 16);
    EXPECT_EQ(dsp_eoi_count() - eoi, 2 * n) << "0x20 to both controllers per interrupt";
    EXPECT_NE(play_halves[0], play_halves[1]);
    // Even calls must repeat the first pointer and odd calls the second, so call 14 is compared
    // with call 0 and call 15 with call 1.
    for (int i = 2; i < 16; i++)
        EXPECT_EQ(play_halves[i], play_halves[i % 2]) << "interrupt " << i;
    // Only versions above 2.00 must have both halves in one buffer, the second starting right
    // behind the first. The distance is the size sb_start gave, not the one requested. For older
    // cards it is enough that the halves differ.
    if (c.version > 0x200) {
        EXPECT_EQ(play_halves[1] - play_halves[0], half) << "one buffer of two halves";
    }
    EXPECT_FALSE(dsp_playing());
}

const play_case play_cases[] = {{0x404, 44100, 512}, {0x302, 44100, 256}, {0x200, 16000, 512}, {0x100, 8000, 512}};

INSTANTIATE_TEST_SUITE_P(Models, SbPlay, ::testing::ValuesIn(play_cases));

TEST_F(SbDriver, StopHaltsAnSb1)
{
    set_card(0x220, 0x100);
    ASSERT_NE(sb_detect(nullptr), 0);
    int rate = 8000, half = 512;
    ASSERT_NE(sb_start(&rate, &half, [](uint8_t *) {}), 0);
    dsp_clear_record();
    sb_stop();
    // A 1.00 card is sent two bytes on stopping, whereas the SB Pro in the next test is sent D3
    // alone.
    EXPECT_EQ(hex(recorded()), "D3 D0");
    EXPECT_FALSE(dsp_playing());
}

TEST_F(SbDriver, StopOnSbProRestoresMixerRegisters)
{
    set_card(0x220, 0x302);
    ASSERT_NE(sb_detect(nullptr), 0);
    int rate = 22050, half = 1024;
    ASSERT_NE(sb_start(&rate, &half, [](uint8_t *) {}), 0);
    // Noted after the start and before the changes below, as these are the values sb_stop has to
    // bring back.
    const int saved22 = dsp_mixer_register(0x22);
    const int saved04 = dsp_mixer_register(0x04);
    EXPECT_EQ(sb_set_volume(255), 0);
    EXPECT_EQ(dsp_mixer_register(0x04), 0xff);
    // Writes the mixer directly, past the driver: the register number goes to base plus 4, the
    // value to base plus 5.
    dsp_outportb(0x224, 0x22);
    dsp_outportb(0x225, 0x11);
    dsp_clear_record();
    sb_stop();
    EXPECT_EQ(hex(recorded()), "D3");
    EXPECT_EQ(dsp_mixer_register(0x22), saved22);
    EXPECT_EQ(dsp_mixer_register(0x04), saved04);
    /* Stopping twice does nothing more. */
    dsp_clear_record();
    sb_stop();
    EXPECT_TRUE(recorded().empty());
}

TEST_F(SbDriver, VolumeNeedsAnSbPro)
{
    set_card(0x220, 0x302);
    ASSERT_NE(sb_detect(nullptr), 0);
    // The high four bits of the volume are used for both halves of the register: 0x9a gives 0x99,
    // and 0x0f gives 0. The rows depend on their order, as the refused -1 must leave the 0x11 of
    // the row before.
    const struct {
        int volume, result, reg;
    } cases[] = {{255, 0, 0xff}, {0x9a, 0, 0x99}, {0x0f, 0, 0x00}, {0x10, 0, 0x11}, {-1, -1, 0x11}};
    for (const auto &c : cases) {
        EXPECT_EQ(sb_set_volume(c.volume), c.result) << c.volume;
        EXPECT_EQ(dsp_mixer_register(0x04), c.reg) << c.volume;
    }
}

TEST_F(SbDriver, VolumeOnAnOlderCardIsRefused)
{
    set_card(0x220, 0x201);
    ASSERT_NE(sb_detect(nullptr), 0);
    const int before = dsp_mixer_register(0x04);
    EXPECT_EQ(sb_set_volume(255), -1);
    EXPECT_EQ(dsp_mixer_register(0x04), before);
}

TEST_F(SbDriver, TakenVectorFailsTheStart)
{
    setenv("BLASTER", "A220 I7", 1);
    set_card(0x220, 0x404, 7);
    ASSERT_NE(sb_detect(nullptr), 0);
    // IRQ 7 arrives at vector 8 + 7 = 15. The test occupies it first, so the driver's own
    // installation has to fail.
    ASSERT_EQ(dsp_install_irq(15, [] {}), 0);
    dsp_outportb(0x21, 0xff);
    int rate = 22050, half = 1024;
    EXPECT_EQ(sb_start(&rate, &half, [](uint8_t *) {}), 0);
    EXPECT_NE(log().find("SB: Error - Cannot install IRQ 7.\n"), std::string::npos) << log();
    EXPECT_EQ(dsp_pic_mask(0), 0xff) << "the mask is put back";
    // The handler belongs to the test, not to the driver, so sb_stop is not relied on to remove
    // it.
    dsp_remove_irq(15);
}

} // namespace
