/* The expansion I/O area: second SID, cartridge, emulator identification,
 * REU registers and open bus, in that order. */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/expansion_io.h"
#include "c64/machine.h"
#include "c64/reu.h"
#include "core/registry.h"
#include "sound/sid.h"

namespace {

// Calls the I/O 1 and I/O 2 read and store functions directly and checks which device answers at
// an address. The devices are switched through globals that outlive a test, so SetUp first puts
// them all in a known state: no cartridge, no REU, no second SID. Stores are traced through the
// devices' own registers, and an open bus is recognised by varies(). Reading $DFFF can change what
// the next read returns, so the order and number of those reads matter.
class ExpansionIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order counts: the registry must exist before the machine adds its resources, and
        // defaults reach only resources already added.
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(machine_add_resources(), 0);
        registry_apply_defaults();
        mem_cartridge_type = CARTRIDGE_NONE;
        reu_enabled = 0;
        sid_stereo = 0;
        sid_stereo_address_start = 0xde00;
    }

    // A failed ASSERT leaves only this helper; the calling test carries on with the old setting.
    static void set_emu_id(int on) { ASSERT_EQ(registry_set("EmuID", registry_int(on)), 0); }

    /* More than one value in 64 reads: an open bus, not a register. */
    static bool varies(int (*reader)(uint16_t), uint16_t address)
    {
        // A register that holds still gives one value in all 64 reads. The toggle byte at $DFFF
        // also gives two values while identification is on, so this cannot tell it from an open
        // bus.
        std::set<int> seen;
        for (int i = 0; i < 64; i++) {
            int v = reader(address);
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 255);
            seen.insert(v);
        }
        return seen.size() > 1;
    }
};

TEST_F(ExpansionIoTest, IdentificationBytesWhenEmuIdIsOn)
{
    set_emu_id(1);
    std::string text;
    for (uint16_t a = 0xdfa0; a <= 0xdff8; a++)
        text += static_cast<char>(expansion_io2_read(a));
    ASSERT_EQ(text.size(), 89u);
    EXPECT_EQ(text.substr(0, 5), "MERO ");
    // Three characters of the version are shown, so a longer version string is cut, and the two
    // spaces always start at offset 8.
    EXPECT_EQ(text.substr(5, 3), std::string(MERO_VERSION).substr(0, 3));
    EXPECT_EQ(text.substr(8, 2), "  ");
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "byte " << static_cast<int>(static_cast<unsigned char>(c));

    static const struct {
        uint16_t address;
        int value;
    } fixed[] = {{0xdff9, 0x00}, {0xdffa, 0x00}, {0xdffb, 0x00}, {0xdffc, 0x01}, {0xdffd, 0x01}, {0xdffe, 0x4d}};
    for (const auto &f : fixed)
        EXPECT_EQ(expansion_io2_read(f.address), f.value) << std::hex << f.address;
    // Reading the whole range has not moved anything on: the first address still gives the first
    // letter.
    EXPECT_EQ(expansion_io2_read(0xdfa0), 'M');

    EXPECT_EQ(expansion_io2_read(0xdfff), 0xaa);
    EXPECT_EQ(expansion_io2_read(0xdfff), 0x55);
    EXPECT_EQ(expansion_io2_read(0xdfff), 0xaa);
}

TEST_F(ExpansionIoTest, ToggleByteMovesOnlyOnIdentificationReads)
{
    set_emu_id(1);
    EXPECT_EQ(expansion_io2_read(0xdfff), 0xaa);
    set_emu_id(0);
    // One read has been made, so 0x55 is due next. Three is odd: if either group of hidden reads
    // alone moved the toggle, the last read would give 0xaa.
    for (int i = 0; i < 3; i++)
        expansion_io2_read(0xdfff);
    // Type 0 counts as a cartridge being present; only CARTRIDGE_NONE means an empty port.
    mem_cartridge_type = 0; /* a cartridge hides the bytes */
    for (int i = 0; i < 3; i++)
        expansion_io2_read(0xdfff);
    mem_cartridge_type = CARTRIDGE_NONE;
    set_emu_id(1);
    EXPECT_EQ(expansion_io2_read(0xdfff), 0x55);
}

TEST_F(ExpansionIoTest, OpenBusWithoutIdentificationCartridgeOrReu)
{
    EXPECT_TRUE(varies(expansion_io1_read, 0xde00));
    EXPECT_TRUE(varies(expansion_io1_read, 0xdeff));
    EXPECT_TRUE(varies(expansion_io2_read, 0xdf00));
    EXPECT_TRUE(varies(expansion_io2_read, 0xdfa0)) << "EmuID is off by default";
    EXPECT_TRUE(varies(expansion_io2_read, 0xdfff));
    set_emu_id(1);
    EXPECT_TRUE(varies(expansion_io2_read, 0xdf9f)) << "below the identification bytes";
    EXPECT_TRUE(varies(expansion_io1_read, 0xdea0)) << "I/O 1 never shows them";
}

TEST_F(ExpansionIoTest, ReuRegistersRepeatEvery16Bytes)
{
    reu_enabled = 1;
    expansion_io2_store(0xdf02, 0x5a);
    // The low four bits of the address choose the register: 0xdf13 gives 3.
    expansion_io2_store(0xdf13, 0xa5); /* register 3 */
    EXPECT_EQ(reu_read(2), 0x5a);
    EXPECT_EQ(reu_read(3), 0xa5);
    for (int a = 0xdf00; a <= 0xdfff; a += 0x10) {
        EXPECT_EQ(expansion_io2_read(static_cast<uint16_t>(a + 2)), 0x5a) << std::hex << a;
        EXPECT_EQ(expansion_io2_read(static_cast<uint16_t>(a + 3)), 0xa5) << std::hex << a;
    }

    set_emu_id(1);
    EXPECT_EQ(expansion_io2_read(0xdf92), 0x5a);
    EXPECT_EQ(expansion_io2_read(0xdfa2), 'R') << "the identification bytes come before the REU";
    // Identification covers reads only, so this store lands in register 2 while the same address
    // still reads as a letter.
    expansion_io2_store(0xdfa2, 0x33);
    EXPECT_EQ(reu_read(2), 0x33) << "stores still reach the REU";
    EXPECT_EQ(expansion_io2_read(0xdfa2), 'R');
}

TEST_F(ExpansionIoTest, CartridgeHidesIdentificationAndReu)
{
    set_emu_id(1);
    reu_enabled = 1;
    expansion_io2_store(0xdf02, 0x11);
    // From here the REU stays enabled but must not see the stores. Register 2 keeps 0x11, which
    // shows that 0x22 went elsewhere.
    mem_cartridge_type = 0;
    expansion_io2_store(0xdf02, 0x22);
    expansion_io1_store(0xde02, 0x33);
    EXPECT_EQ(reu_read(2), 0x11) << "stores go to the cartridge instead";
    mem_cartridge_type = CARTRIDGE_NONE;
    EXPECT_EQ(expansion_io2_read(0xdf02), 0x11);
}

TEST_F(ExpansionIoTest, SecondSidWindowComesFirst)
{
    // The pointer is fetched once and read after later stores, so it must show the live registers
    // and not a snapshot.
    const uint8_t *chip1 = sid_shadow_registers(1);
    sid_stereo = 1;
    sid_stereo_address_start = 0xde00;
    expansion_io1_store(0xde05, 0x42);
    EXPECT_EQ(chip1[0x05], 0x42);
    EXPECT_FALSE(varies(expansion_io1_read, 0xde05)) << "the SID answers, not the open bus";
    EXPECT_EQ(expansion_io1_read(0xde05), sid2_read(0xde05));
    expansion_io1_store(0xde1f, 0x17);
    EXPECT_EQ(chip1[0x1f], 0x17) << "the window's last address";
    // The window is 32 bytes long. If it repeated, 0xde20 would fall on register 0, which is why
    // that register is checked.
    expansion_io1_store(0xde20, 0x33);
    EXPECT_NE(chip1[0x00], 0x33) << "just past the window";
    EXPECT_TRUE(varies(expansion_io1_read, 0xde20)) << "just past the window";

    mem_cartridge_type = 0;
    expansion_io1_store(0xde06, 0x24);
    EXPECT_EQ(chip1[0x06], 0x24) << "the SID is served before the cartridge";
    mem_cartridge_type = CARTRIDGE_NONE;

    sid_stereo = 0;
    expansion_io1_store(0xde07, 0x99);
    EXPECT_NE(chip1[0x07], 0x99) << "window off";
    EXPECT_EQ(sid_shadow_registers(0)[0x07], 0) << "nor does the first SID see it";
}

TEST_F(ExpansionIoTest, SecondSidWindowInIo2BeforeIdentificationAndReu)
{
    const uint8_t *chip1 = sid_shadow_registers(1);
    set_emu_id(1);
    reu_enabled = 1;
    sid_stereo = 1;
    // This window runs from 0xdfe0 to 0xdfff, over the end of the identification bytes and the
    // toggle byte.
    sid_stereo_address_start = 0xdfe0;

    reu_store(0x02, 0x11);
    EXPECT_EQ(expansion_io2_read(0xdf02), 0x11) << "outside the window the REU answers";

    expansion_io2_store(0xdfe7, 0x5c);
    EXPECT_EQ(chip1[0x07], 0x5c);
    EXPECT_EQ(reu_read(0x07), 0x5c) << "without a cartridge the REU sees the store too";

    // These reads go to the SID. Their number is odd, so had they moved the toggle, the read after
    // the window is switched off would give 0x55.
    for (int i = 0; i < 3; i++)
        expansion_io2_read(0xdfff);
    sid_stereo = 0;
    EXPECT_EQ(expansion_io2_read(0xdfff), 0xaa) << "the SID window kept the toggle byte still";
    EXPECT_EQ(expansion_io2_read(0xdfa1), 'E');
}

} // namespace
