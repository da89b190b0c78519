/* CIA 1 in the running machine: a 6510 program that programs timer A
 * through the page tables and serves its IRQ. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/cia.h"
#include "c64/ciatimer.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "support/testutil.h"

namespace {

/* RAM everywhere with the I/O area visible; the program at $1000, the IRQ
 * handler at $1030 counts in $02 and acknowledges by reading $DC0D. */
const std::vector<uint8_t> program = {
    0x78,             /* sei */
    0xa9, 0x30,       /* lda #$30 */
    0x8d, 0xfe, 0xff, /* sta $fffe */
    0xa9, 0x10,       /* lda #$10 */
    0x8d, 0xff, 0xff, /* sta $ffff */
    0xa9, 0xe7,       /* lda #<999 */
    0x8d, 0x04, 0xdc, /* sta $dc04 */
    0xa9, 0x03,       /* lda #>999 */
    0x8d, 0x05, 0xdc, /* sta $dc05 */
    0xa9, 0x81,       /* lda #$81 */
    0x8d, 0x0d, 0xdc, /* sta $dc0d */
    0xa9, 0x01,       /* lda #$01 */
    0x8d, 0x0e, 0xdc, /* sta $dc0e */
    0x58,             /* cli */
    0x4c, 0x20, 0x10, /* $1020: jmp $1020 */
};
const std::vector<uint8_t> handler = {
    0xe6, 0x02,       /* inc $02 */
    0xad, 0x0d, 0xdc, /* lda $dc0d */
    0x40,             /* rti */
};

bool count_reached(void *context) { return mem_ram[2] >= *static_cast<uint8_t *>(context); }

} // namespace

TEST(Cia1InTheMachine, TimerInterruptServedOncePerPeriod)
{
    testutil::TempDir dir;
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    cia_timer_build_table();
    headless_run_cycles(1);

    memcpy(mem_ram + 0x1000, program.data(), program.size());
    memcpy(mem_ram + 0x1030, handler.data(), handler.size());
    mem_ram[2] = 0;
    mem_store_zero_page(0, 0x2f);
    mem_store_zero_page(1, 0x35);
    headless_registers()->pc = 0x1000;

    uint8_t target = 1;
    ASSERT_TRUE(headless_run_until(count_reached, &target, 10000, 1));
    uint32_t first = maincpu_clock;
    target = 51;
    ASSERT_TRUE(headless_run_until(count_reached, &target, 100000, 1));
    /* latch 999: one underflow every 1000 cycles; the 3-cycle loop lets the
     * moment the IRQ is taken vary by up to two cycles */
    EXPECT_NEAR(static_cast<double>(maincpu_clock - first), 50000.0, 2.0);
    EXPECT_EQ(mem_ram[2], 51);
}
