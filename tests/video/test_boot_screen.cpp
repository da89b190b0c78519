/* The C64's picture end to end: the machine boots the free ROMs headless,
 * the VIC-II draws through the raster layer into the frame buffer, and the
 * screenshot service writes it as a BMP.  The frame is compared with a
 * reviewed golden frame (tests/data/boot_openroms.frame: one line of hex
 * palette indices per picture line), with the line cache on and off.
 * MERO_UPDATE_GOLDEN=1 rewrites the golden file from the current output. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/mem.h"
#include "core/registry.h"
#include "support/testutil.h"
#include "video/gfxoutput.h"
#include "video/vicii/vicii.h"

using testutil::TempDir;

namespace {

constexpr int kWidth = 384, kHeight = 272;
constexpr uint32_t kPalCyclesPerFrame = 19656;

std::string open_roms() { return testutil::shared_path("roms/open-roms"); }
std::string golden_path() { return testutil::source_path("tests/data/boot_openroms.frame"); }

/* Reads a 4-bit BMP as written by the BMP driver into palette indices, top
 * line first. */
std::vector<uint8_t> read_bmp4(const std::string &name, int *width, int *height)
{
    std::vector<unsigned char> b = testutil::read_bytes(name);
    auto le32 = [&](size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24; };
    auto le16 = [&](size_t o) { return b[o] | b[o + 1] << 8; };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le16(28) != 4)
        return {};
    *width = static_cast<int>(le32(18));
    *height = static_cast<int>(le32(22));
    const size_t data = le32(10);
    const size_t row_bytes = ((static_cast<size_t>(*width) * 4 + 31) / 32) * 4;
    if (data + row_bytes * static_cast<size_t>(*height) > b.size())
        return {};
    std::vector<uint8_t> pixels(static_cast<size_t>(*width) * *height);
    for (int y = 0; y < *height; y++) {
        const unsigned char *row = &b[data + row_bytes * static_cast<size_t>(*height - 1 - y)];
        for (int x = 0; x < *width; x++)
            pixels[static_cast<size_t>(y) * *width + x] = (x & 1) ? (row[x / 2] & 0x0f) : (row[x / 2] >> 4);
    }
    return pixels;
}

std::string to_frame_text(const std::vector<uint8_t> &pixels)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++)
            text += hex[pixels[static_cast<size_t>(y) * kWidth + x] & 15];
        text += '\n';
    }
    return text;
}

class BootScreen : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(BootScreen, FreeRomsStartScreenMatchesTheGoldenFrame)
{
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    ASSERT_EQ(headless_init(open_roms().c_str(), dir.file("mero.log").c_str(), true), 0);
    ASSERT_EQ(registry_set("VideoCache", registry_int(GetParam())), 0);

    /* Three seconds of PAL time: the Kernal has printed its start screen. */
    headless_run_cycles(kPalCyclesPerFrame * 150);

    const std::string bmp = dir.file("boot.bmp");
    ASSERT_EQ(screenshot_save("BMP", bmp.c_str(), vicii_get_surface()), 0);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = read_bmp4(bmp, &width, &height);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);

    /* Pinned pixels: the free Kernal uses blue (6) for border and background;
     * the text window starts at (32, 35). */
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * kWidth + x]; };
    EXPECT_EQ(at(0, 0), 6) << "border";
    EXPECT_EQ(at(kWidth - 1, kHeight - 1), 6) << "border";
    EXPECT_EQ(at(200, 200), 6) << "background";
    /* "READY." stands in text row 10: its first cell holds the character
     * generator's glyph of "R" (screen code $12) in the cell's colour. */
    ASSERT_EQ(mem_ram[0x0400 + 10 * 40], 0x12);
    const int text_colour = vicii_colorram_read(0xd800 + 10 * 40) & 15;
    EXPECT_NE(text_colour, 6);
    for (int row = 0; row < 8; row++) {
        uint8_t glyph = mem_chargen_rom[0x12 * 8 + row];
        for (int bit = 0; bit < 8; bit++) {
            int expected = (glyph & (0x80 >> bit)) ? text_colour : 6;
            ASSERT_EQ(at(32 + bit, 35 + 80 + row), expected) << "R cell row " << row << " bit " << bit;
        }
    }

    std::string frame = to_frame_text(pixels);
    if (getenv("MERO_UPDATE_GOLDEN")) {
        std::ofstream(golden_path(), std::ios::binary) << frame;
        GTEST_SKIP() << "golden frame rewritten: " << golden_path();
    }
    ASSERT_TRUE(testutil::file_exists(golden_path())) << golden_path();
    std::string golden = testutil::read_file(golden_path());
    if (frame != golden) {
        std::istringstream a(frame), b(golden);
        std::string la, lb;
        int line = 0;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb)
            line++;
        FAIL() << "frame differs from the golden frame first at line " << line;
    }

    if (!testutil::have_program("identify"))
        GTEST_SKIP() << "ImageMagick's identify is not installed; the BMP was checked by reading it back";
    testutil::RunResult r = testutil::run({"identify", "-format", "%w %h", bmp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "384 272");
}

INSTANTIATE_TEST_SUITE_P(LineCache, BootScreen, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param ? "On" : "Off"; });
