/* The TPI of the IEEE-488 cartridge: the bus lines it drives and reads
 * through port A, the data lines through port B, EXROM through port C, and
 * port C as the interrupt latch with and without priority; the snapshot
 * module.  The virtual devices' state machine is off, so the bus is plain
 * wired-AND lines. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c64/cartridge/cartridge.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/tpi.h"
#include "core/snapshot.h"
#include "peripherals/parallel.h"
#include "support/testutil.h"

namespace {

enum { PA, PB, PC, DDRA, DDRB, DDRC, CR, AIR };

/* The interface's own hold on each line. */
bool held(uint8_t line) { return (line & 2) != 0; }

class Tpi : public testing::Test {
protected:
    void SetUp() override
    {
        parallel_set_emulation(0);
        maincpu_rmw_pending = 0;
        tpi_setup();
        tpi_reset();
    }
    void TearDown() override
    {
        tpi_reset();
        parallel_set_emulation(1);
    }
};

} // namespace

TEST_F(Tpi, PortADrivesTheBusLinesByMode)
{
    struct Case {
        uint8_t pa;
        bool atn, dav, eoi, nrfd, ndac;
    };
    const Case cases[] = {
        {0xfe, false, false, false, false, false}, /* controller, talking, ATN high */
        {0xf6, true, false, false, false, false},  /* ATN pulled by bit 3 */
        {0xc6, true, true, true, false, false},    /* talking: DAV and EOI by bits 4 and 5 */
        {0x3c, false, false, false, true, true},   /* listening: NRFD and NDAC by bits 7 and 6 */
        {0xbc, false, false, false, false, true},
        {0xf7, false, false, false, false, false}, /* device mode: ATN is left alone */
    };
    tpi_store(DDRA, 0xff);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PA " << int(c.pa));
        tpi_store(PA, c.pa);
        EXPECT_EQ(held(parallel_atn), c.atn);
        EXPECT_EQ(held(parallel_dav), c.dav);
        EXPECT_EQ(held(parallel_eoi), c.eoi);
        EXPECT_EQ(held(parallel_nrfd), c.nrfd);
        EXPECT_EQ(held(parallel_ndac), c.ndac);
    }
}

TEST_F(Tpi, PortAReadsTheOtherSideOfTheHandshake)
{
    /* Bits 0 and 1 as outputs: the mode; everything else reads the bus. */
    tpi_store(DDRA, 0x03);
    tpi_store(PA, 0x02); /* talking: NRFD and NDAC come in */
    EXPECT_EQ(tpi_read(PA), 0xfe);
    set_nrfd(1);
    EXPECT_EQ(tpi_read(PA), 0x7e);
    set_ndac(1);
    EXPECT_EQ(tpi_read(PA), 0x3e);
    clr_nrfd(0xfe);
    clr_ndac(0xfe);
    tpi_store(PA, 0x00); /* listening: DAV and EOI come in */
    set_dav(1);
    set_eoi(1);
    EXPECT_EQ(tpi_read(PA), 0xcc);
    clr_dav(0xfe);
    clr_eoi(0xfe);
    tpi_store(PA, 0x01); /* device mode: ATN comes in on bit 3 */
    set_atn(1);
    EXPECT_EQ(tpi_read(PA), 0xf5);
    clr_atn(0xfe);
    EXPECT_EQ(tpi_read(PA), 0xfd);
}

TEST_F(Tpi, PortBIsTheDataBusWhileTalkingAndReadsItWhileListening)
{
    tpi_store(DDRA, 0xff);
    tpi_store(DDRB, 0xff);
    tpi_store(PA, 0xfe); /* talking */
    tpi_store(PB, 0x3c);
    EXPECT_EQ(parallel_cpu_bus, 0x3c);
    tpi_store(PA, 0xfc); /* listening: the data lines are let go */
    EXPECT_EQ(parallel_cpu_bus, 0xff);
    tpi_store(DDRB, 0x00);
    emu_set_bus(0x5a);
    EXPECT_EQ(tpi_read(PB), 0x5a);
    tpi_store(PA, 0xfe);
    EXPECT_EQ(tpi_read(PB), 0xff) << "talking, the input bits read 1";
    EXPECT_EQ(parallel_cpu_bus, 0xff) << "no output bits";
    emu_set_bus(0xff);
}

TEST_F(Tpi, PortCBit3SwitchesTheCartridgeRom)
{
    mem_cartridge_type = CARTRIDGE_NONE;
    mem_build_tables();
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, 0x37);
    memset(cartridge_roml, 0x5a, sizeof cartridge_roml);
    mem_ram[0x8000] = 0x11;
    tpi_store(DDRC, 0x08);
    tpi_store(PC, 0x08);
    EXPECT_EQ(exrom_active, 1);
    EXPECT_EQ(mem_read(0x8000), 0x5a);
    tpi_store(PC, 0x00);
    EXPECT_EQ(exrom_active, 0);
    EXPECT_EQ(mem_read(0x8000), 0x11);
    EXPECT_EQ(tpi_read(PC), 0xf7) << "input bits read 1";
}

TEST_F(Tpi, InterruptLatchWithPriority)
{
    tpi_store(CR, 0x03); /* interrupt mode, priority */
    /* Lines 1 and 3 fall while masked: latched, not active. */
    tpi_set_int(1, 0);
    tpi_set_int(3, 0);
    EXPECT_EQ(tpi_read(PC), 0xca);
    EXPECT_EQ(tpi_read(AIR), 0);
    tpi_store(DDRC, 0x0a);
    EXPECT_EQ(tpi_read(PC), 0xea) << "bit 5 while an interrupt is active";
    EXPECT_EQ(tpi_read(AIR), 0x08) << "the higher line first";
    EXPECT_EQ(tpi_read(PC), 0xc2);
    EXPECT_EQ(tpi_read(AIR), 0x00) << "until AIR is written";
    tpi_store(AIR, 0);
    EXPECT_EQ(tpi_read(AIR), 0x02);
    EXPECT_EQ(tpi_read(PC), 0xc0);
}

TEST_F(Tpi, InterruptLatchWithoutPriorityAndAcknowledgeThroughPortC)
{
    tpi_store(CR, 0x01);
    tpi_store(DDRC, 0x1f);
    tpi_set_int(0, 0);
    tpi_set_int(4, 0); /* CR bit 3 clear: line 4 latches on a falling edge */
    EXPECT_EQ(tpi_read(PC), 0xf1);
    EXPECT_EQ(tpi_read(AIR), 0x01) << "the first one";
    EXPECT_EQ(tpi_read(AIR), 0x10) << "then the one waiting behind it";
    tpi_set_int(3, 0);
    tpi_set_int(0, 1); /* a rising edge of lines 0-2 latches nothing */
    EXPECT_EQ(tpi_read(PC) & 0x1f, 0x08);
    tpi_set_int(0, 0);
    EXPECT_EQ(tpi_read(PC) & 0x1f, 0x09);
    tpi_store(PC, 0xf7); /* a 0 bit acknowledges line 3 */
    EXPECT_EQ(tpi_read(PC) & 0x1f, 0x01);
}

TEST_F(Tpi, SnapshotRestoresRegistersAndLinesWithoutRunningTheBus)
{
    testutil::TempDir dir;
    const std::string file = dir.file("tpi.msf");
    tpi_store(DDRA, 0xff);
    tpi_store(DDRB, 0xff);
    tpi_store(PA, 0xf6); /* ATN pulled */
    tpi_store(PB, 0x42);
    snapshot *s = snapshot_file_create(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tpi_snapshot_write(s), 0);
    ASSERT_EQ(snapshot_file_close(s), 0);

    tpi_reset();
    EXPECT_FALSE(held(parallel_atn));
    uint8_t major, minor;
    s = snapshot_file_open(file.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tpi_snapshot_read(s), 0);
    snapshot_file_close(s);
    EXPECT_TRUE(held(parallel_atn));
    EXPECT_EQ(parallel_cpu_bus, 0x42);
    EXPECT_EQ(tpi_read(DDRA), 0xff);
    EXPECT_EQ(tpi_read(PB), 0x42);
}
