/* Real tape recordings through the emulated datasette: on the free ROMs the
 * Kernal's own tape routines read the PAL and the NTSC recording of
 * "ROMEO & JULIET" (the same program as on the test disk) and the
 * recording with read errors, whose second copy mends them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/mem.h"
#include "peripherals/autostart.h"
#include "peripherals/datasette.h"
#include "peripherals/tape.h"
#include "raw_image.h"
#include "support/testutil.h"

namespace {

constexpr uint16_t CASSETTE_BUFFER = 0x033c;
constexpr uint32_t SECOND = 985248;

struct Recording {
    const char *label;
    const char *file;
};

std::ostream &operator<<(std::ostream &out, const Recording &r) { return out << r.label; }

class TapeRecordings : public ::testing::TestWithParam<Recording> {};

/* Whether the screen at $0400 shows the text somewhere. */
bool screen_shows(const char *text)
{
    std::string screen(mem_ram + 0x0400, mem_ram + 0x0400 + 1000), codes;
    for (const char *c = text; *c; c++)
        codes.push_back(static_cast<char>(*c % 64));
    return screen.find(codes) != std::string::npos;
}

bool prompt_shows(const char *text, int current_line)
{
    struct args {
        const char *text;
        int line;
    } a{text, current_line};
    return headless_run_until(
        [](void *context) {
            auto *p = static_cast<args *>(context);
            return autostart_check_prompt(p->text, p->line) == 0;
        },
        &a, 60 * static_cast<uint64_t>(SECOND), 20000);
}

TEST_P(TapeRecordings, KernalReadsTheProgramThroughTheDatasette)
{
    const std::string roms = testutil::shared_path("roms/open-roms");
    const std::string tape = testutil::shared_path(std::string("testdata/media/") + GetParam().file);
    const std::string disk = testutil::shared_path("testdata/media/testdisk.d64");
    REQUIRE_SHARED_FILE(roms + "/kernal");
    REQUIRE_SHARED_FILE(tape);
    REQUIRE_SHARED_FILE(disk);
    testutil::TempDir dir;
    testutil::write_bytes(dir.file("t.tap"), testutil::read_bytes(tape));
    ASSERT_EQ(headless_init(roms.c_str(), dir.file("mero.log").c_str()), 0);
    ASSERT_EQ(tape_attach_image(dir.file("t.tap").c_str()), 0);

    /* These ROMs load from tape when unit 1 is named, and move the cursor
     * below their request to press PLAY. */
    ASSERT_TRUE(prompt_shows("READY.", 0)) << "the free ROMs do not start";
    keybuf_feed("LOAD\"ROMEO & JULIET\",1\r");
    ASSERT_TRUE(headless_run_until([](void *) { return screen_shows("PRESS PLAY ON TAPE"); }, nullptr, 10 * SECOND,
                                   20000));
    datasette_control(DATASETTE_CONTROL_PLAY);
    ASSERT_TRUE(prompt_shows("READY.", 0)) << "the load does not end";

    std::vector<uint8_t> header(mem_ram + CASSETTE_BUFFER, mem_ram + CASSETTE_BUFFER + 19);
    EXPECT_EQ(header[0], 1) << "a program header";
    EXPECT_EQ(header[1] | header[2] << 8, 0x0801);
    EXPECT_EQ(header[3] | header[4] << 8, 0x0abf);
    EXPECT_EQ(std::string(header.begin() + 5, header.end()), "ROMEO & JULIET");

    std::vector<uint8_t> program = rawimage::RawImage(disk, 1541).file_named("ROMEO & JULIET");
    ASSERT_GT(program.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(mem_ram + 0x0801, mem_ram + 0x0801 + program.size() - 2),
              std::vector<uint8_t>(program.begin() + 2, program.end()));
    EXPECT_EQ(mem_ram[0x90] & 0x10, 0) << "no read error is left";
}

const Recording recordings[] = {
    {"pal", "testtape-c64-pal-normal.tap"},
    {"ntsc", "testtape-c64-ntsc-normal.tap"},
    {"pal_with_errors", "testtape-c64-pal-normal-errors.tap"},
};

INSTANTIATE_TEST_SUITE_P(Media, TapeRecordings, ::testing::ValuesIn(recordings),
                         [](const ::testing::TestParamInfo<Recording> &info) { return std::string(info.param.label); });

} // namespace
