/* The expansion port in the whole machine on the free ROMs: a cartridge
 * program of our own (tests/c64/cartboot.s) attached as an 8 KB and a 16 KB
 * CRT file starts at power-on and writes its text, checked in the frame
 * buffer; a CRT file of a type this system lacks is refused and the machine
 * runs on; and the program's options attach, refuse and write back. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/expansion_test_support.h"
#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/mem.h"
#include "support/testutil.h"
#include "video/gfxoutput.h"
#include "video/vicii/vicii.h"

using testutil::TempDir;

namespace {

constexpr uint32_t kPalFrame = 19656;

std::string open_roms() { return testutil::shared_path("roms/open-roms"); }

/* Screen codes of a text of capitals, digits and blanks. */
std::vector<uint8_t> screen_codes(const std::string &text)
{
    std::vector<uint8_t> codes;
    for (char c : text)
        codes.push_back(static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 1 : c));
    return codes;
}

bool screen_row_is(int row, const std::vector<uint8_t> &codes)
{
    for (size_t i = 0; i < codes.size(); i++)
        if (mem_ram[0x0400 + row * 40 + i] != codes[i])
            return false;
    return true;
}

/* The text in the picture: each cell of the row shows its glyph from the
 * character ROM in white (1) on the blue (6) the program chose; the text
 * window starts 32 pixels right of and 35 lines below the picture's
 * corner. */
void expect_row_in_frame(int row, const std::string &text)
{
    screenshot shot = {};
    ASSERT_EQ(vicii_screenshot(&shot), 0);
    auto pixel = [&](int x, int y) {
        return shot.frame_buffer[static_cast<size_t>(y + shot.first_displayed_line) * shot.pitch + shot.x_offset + x];
    };
    const std::vector<uint8_t> codes = screen_codes(text);
    for (size_t cell = 0; cell < codes.size(); cell++) {
        for (int line = 0; line < 8; line++) {
            const uint8_t glyph = mem_chargen_rom[codes[cell] * 8 + line];
            for (int bit = 0; bit < 8; bit++) {
                const int x = 32 + static_cast<int>(cell) * 8 + bit, y = 35 + row * 8 + line;
                ASSERT_EQ(pixel(x, y), (glyph & (0x80 >> bit)) ? 1 : 6)
                    << "\"" << text << "\" cell " << cell << " line " << line << " bit " << bit;
            }
        }
    }
}

class OwnCartridge : public ::testing::TestWithParam<unsigned> {};

} // namespace

TEST_P(OwnCartridge, StartsAtPowerOnAndWritesItsText)
{
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    const unsigned size = GetParam();
    const std::vector<unsigned char> program = testutil::read_bytes(testutil::asm_path("cartboot"));
    ASSERT_EQ(program.size(), 0x4000u);
    std::vector<uint8_t> file = exptest::crt(0, {});
    file[24] = 0;                /* EXROM active */
    file[25] = size == 0x4000 ? 0 : 1;
    exptest::add_chip(file, 0, 0x8000, program.data(), size);

    TempDir dir;
    testutil::write_bytes(dir.file("own.crt"), std::vector<unsigned char>(file.begin(), file.end()));
    ASSERT_EQ(headless_init(open_roms().c_str(), dir.file("mero.log").c_str(), true), 0);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, dir.file("own.crt").c_str()), 0) << cartridge_last_error();
    EXPECT_EQ(mem_cartridge_type, size == 0x4000 ? CARTRIDGE_GENERIC_16KB : CARTRIDGE_GENERIC_8KB);

    static const std::vector<uint8_t> row0 = screen_codes("CARTRIDGE ROML OK");
    ASSERT_TRUE(headless_run_until([](void *) { return screen_row_is(0, row0); }, nullptr, 50 * kPalFrame, 1000))
        << "the program did not start";
    headless_run_cycles(3 * kPalFrame);
    expect_row_in_frame(0, "CARTRIDGE ROML OK");
    if (size == 0x4000)
        expect_row_in_frame(1, "ROMH OK");
    else
        expect_row_in_frame(1, "       ");
}

INSTANTIATE_TEST_SUITE_P(Sizes, OwnCartridge, ::testing::Values(0x2000u, 0x4000u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return info.param == 0x4000 ? "Size16K" : "Size8K";
                         });

TEST(CartridgeMachine, UnsupportedCrtTypeIsRefusedAndTheMachineRunsOn)
{
    const std::string crt = testutil::shared_path("testdata/media/extrom_generic_crt.crt");
    REQUIRE_SHARED_FILE(crt);
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    ASSERT_EQ(headless_init(open_roms().c_str(), dir.file("mero.log").c_str()), 0);
    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_CRT, crt.c_str()), -1);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    const std::string message = "Cartridge: Error - CRT file `" + crt + "': unsupported hardware type 36.";
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find(message), std::string::npos)
        << testutil::read_file(dir.file("mero.log"));

    static const std::vector<uint8_t> ready = screen_codes("READY.");
    EXPECT_TRUE(headless_run_until(
        [](void *) {
            for (int row = 0; row < 25; row++)
                if (screen_row_is(row, ready))
                    return true;
            return false;
        },
        nullptr, 300 * kPalFrame, 10000))
        << "the free Kernal's start screen";
}

/* The program itself: "-cartcrt" names why it refuses a file; "-reu" with
 * an image name creates the image at the unit's size (the start-up then
 * ends for want of a display). */
TEST(CartridgeMachine, ProgramOptions)
{
    const std::string crt = testutil::shared_path("testdata/media/extrom_generic_crt.crt");
    REQUIRE_SHARED_FILE(crt);
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    testutil::RunResult r = testutil::run({testutil::mero_binary(), "-directory", open_roms(), "-cartcrt", crt},
                                          dir.path(), {"DISPLAY=:31999"}, 60);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("unsupported hardware type 36"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-cartcrt"), std::string::npos) << r.err;

    const std::string image = dir.file("reu.img");
    r = testutil::run({testutil::mero_binary(), "-directory", open_roms(), "-logfile", dir.file("mero.log"), "-reu",
                       "-reusize", "128", "-reuimage", image},
                      dir.path(), {"DISPLAY=:31999"}, 60);
    EXPECT_EQ(testutil::read_bytes(image), std::vector<unsigned char>(128 * 1024, 0)) << r.err;
}

/* A program moves memory into the REU through $DF01 and changes the
 * Expert's RAM; the machine's shutdown writes both back. */
TEST(CartridgeMachine, ShutdownWritesTheReuImageAndTheExpertRam)
{
    REQUIRE_SHARED_FILE(open_roms() + "/kernal");
    TempDir dir;
    const std::string expert = dir.file("expert.crt"), image = dir.file("reu.img");
    const std::vector<uint8_t> file = exptest::crt(6, {{0, 0x8000, 0x2000, 0x00}});
    testutil::write_bytes(expert, std::vector<unsigned char>(file.begin(), file.end()));
    ASSERT_EQ(headless_init(open_roms().c_str(), dir.file("mero.log").c_str()), 0);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, expert.c_str()), 0);
    ASSERT_EQ(registry_set("REUfilename", registry_str(image.c_str())), 0);
    ASSERT_EQ(registry_set("REU", registry_int(1)), 0);
    headless_run_cycles(kPalFrame);

    /* $C000: LDA #$90, STA $DF01 (C64 $C100-$C1FF to REU $20000), JMP *. */
    const uint8_t program[] = {0xa9, 0x90, 0x8d, 0x01, 0xdf, 0x4c, 0x05, 0xc0};
    memcpy(mem_ram + 0xc000, program, sizeof program);
    for (int i = 0; i < 256; i++)
        mem_ram[0xc100 + i] = static_cast<uint8_t>(i ^ 0x5a);
    const uint8_t regs[] = {0x00, 0xc1, 0x00, 0x00, 0x02, 0x00, 0x01};
    for (int r = 0; r < 7; r++)
        mem_store(static_cast<uint16_t>(0xdf02 + r), regs[r]);
    headless_registers()->pc = 0xc000;
    headless_run_cycles(1000);
    cartridge_ram[0x10] = 0xc3;

    machine_shutdown();
    const std::vector<unsigned char> written = testutil::read_bytes(image);
    ASSERT_EQ(written.size(), 512u * 1024);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(written[0x20000 + static_cast<size_t>(i)], i ^ 0x5a) << i;
    EXPECT_EQ(written[0x20100], 0);
    const std::vector<unsigned char> crt = testutil::read_bytes(expert);
    ASSERT_EQ(crt.size(), 64u + 16 + 0x2000);
    EXPECT_EQ(crt[64 + 16 + 0x10], 0xc3);
    const std::string log = testutil::read_file(dir.file("mero.log"));
    EXPECT_NE(log.find("REU: Writing REU image " + image + "."), std::string::npos) << log;
}
