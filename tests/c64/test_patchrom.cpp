/* The Kernal revision patcher: the texts it understands, its messages and
 * the bytes it writes. */
#include "c64/patchrom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/mem.h"
#include "support/testutil.h"

using testutil::read_file;
using testutil::TempDir;

namespace {

// Fills the three ROM images with known bytes and starts with an empty log, so that a stray write
// or an extra message shows.
class PatchRom : public ::testing::Test {
protected:
    TempDir dir;
    std::string log_name;

    void SetUp() override
    {
        log_name = dir.file("mero.log");
        ASSERT_EQ(testutil::open_log_file(log_name), 0);
        // A pattern that varies from byte to byte, so a write to a neighbouring place would almost
        // surely change it.
        for (int i = 0; i < C64_KERNAL_ROM_SIZE; i++)
            mem_kernal_rom[i] = static_cast<uint8_t>(i * 13 + 5);
        memset(mem_basic_rom, 0x22, sizeof mem_basic_rom);
        memset(mem_chargen_rom, 0x44, sizeof mem_chargen_rom);
    }

    std::string log() { return read_file(log_name); }
};

// The number is the text the patcher prints, always decimal, so "sx" expects 67 here and not the
// text given.
std::string installed(const std::string &number)
{
    return "Installing ROM patch for revision #" + number + ":\nFF80 (1 byte)\nPatch installed.\n";
}

TEST_F(PatchRom, TextsAndRevisions)
{
    // The number given is decimal: 67 is the byte 0x43 and 100 is 0x64. A number too large for an
    // int is held at 2147483647. Signs, blanks and trailing letters make the text invalid, while
    // leading zeros do not.
    struct {
        const char *text;
        uint8_t before;
        int result;
        uint8_t after;
        std::string log;
    } cases[] = {
        {"3", 0x00, 0, 0x03, installed("3")},
        {"0", 0x03, 0, 0x00, installed("0")},
        {"sx", 0x03, 0, 0x43, installed("67")},
        {"SX", 0x00, 0, 0x43, installed("67")},
        {"sX", 0x64, 0, 0x43, installed("67")},
        {"67", 0x00, 0, 0x43, installed("67")},
        {"100", 0x03, 0, 0x64, installed("100")},
        {"4064", 0x03, 0, 0x64, installed("4064")},
        /* 4064 is not the byte $64, so it is applied again. */
        {"4064", 0x64, 0, 0x64, installed("4064")},
        {"0003", 0x00, 0, 0x03, installed("3")},
        {"3", 0x03, 0, 0x03, "ROM not patched: Already revision #3.\n"},
        {"100", 0x64, 0, 0x64, "ROM not patched: Already revision #100.\n"},
        {"sx", 0x43, 0, 0x43, "ROM not patched: Already revision #67.\n"},
        {"5", 0x03, -1, 0x03, "Cannot patch ROM to revision #5.\n"},
        {"99999999999", 0x03, -1, 0x03, "Cannot patch ROM to revision #2147483647.\n"},
        {"3a", 0x00, -1, 0x00, "Invalid ROM revision `3a'.\n"},
        {"-1", 0x00, -1, 0x00, "Invalid ROM revision `-1'.\n"},
        {" 3", 0x00, -1, 0x00, "Invalid ROM revision ` 3'.\n"},
        {"sxx", 0x00, -1, 0x00, "Invalid ROM revision `sxx'.\n"},
        {"s", 0x00, -1, 0x00, "Invalid ROM revision `s'.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" on revision " + std::to_string(c.before));
        // A copy of the whole image, which becomes the expected result once its revision byte is
        // set to the value after the call.
        std::vector<uint8_t> image(mem_kernal_rom, mem_kernal_rom + C64_KERNAL_ROM_SIZE);
        // Written anew for each case, because the one before may have left another revision.
        mem_kernal_rom[0x1f80] = c.before;
        image[0x1f80] = c.after;
        size_t before = log().size();
        EXPECT_EQ(kernal_patch_to_revision(c.text), c.result);
        // An exact match of the new text, so a refusal must not be preceded by the line that
        // announces an installation.
        EXPECT_EQ(log().substr(before), c.log);
        /* Only the revision byte differs between the revisions the table
         * knows. */
        EXPECT_EQ(memcmp(mem_kernal_rom, image.data(), image.size()), 0);
    }
}

// A null pointer and an empty text both count as success, and neither even gets a message.
TEST_F(PatchRom, NoTextMeansNothingToDo)
{
    mem_kernal_rom[0x1f80] = 0x03;
    EXPECT_EQ(kernal_patch_to_revision(nullptr), 0);
    EXPECT_EQ(kernal_patch_to_revision(""), 0);
    EXPECT_EQ(mem_kernal_rom[0x1f80], 0x03);
    EXPECT_EQ(log(), "");
}

TEST_F(PatchRom, WritesTheImageWhateverTheConfiguration)
{
    /* The tables are not even built: the patcher goes to the images. */
    mem_kernal_rom[0x1f80] = 0x00;
    // RAM lies under the Kernal at $FF80. A patcher that stored through the machine's memory would
    // change this byte in place of the ROM image.
    memset(mem_ram, 0x11, sizeof mem_ram);
    EXPECT_EQ(kernal_patch_to_revision("sx"), 0);
    EXPECT_EQ(mem_kernal_rom[0x1f80], 0x43);
    EXPECT_EQ(mem_ram[0xff80], 0x11);
    for (uint8_t b : mem_basic_rom)
        ASSERT_EQ(b, 0x22);
    for (uint8_t b : mem_chargen_rom)
        ASSERT_EQ(b, 0x44);
}

} // namespace
