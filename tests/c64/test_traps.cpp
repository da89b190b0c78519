/* Kernal traps: installing and removing against the check bytes, the
 * "VirtualDevices" switch and its options, the C64's trap tables, and the
 * whole road through the CPU on a Kernal of our own (tests/c64/trapkernal.s):
 * a BRK at a trap address runs the handler and resumes, any other BRK is a
 * BRK. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/c64traps.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/traps.h"
#include "core/cmdline.h"
#include "core/registry.h"
#include "peripherals/serial.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

/* Counts occurrences of text in a log. */
int count(const std::string &log, const std::string &text)
{
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

std::vector<unsigned char> kernal_file() { return testutil::read_bytes(testutil::asm_path("trapkernal")); }

/* ------------------------------------------------------------------------ */
/* The trap machinery on an image of the test's own, no CPU running */

uint8_t fake_rom[0x10000];
int fake_read(uint16_t address) { return fake_rom[address]; }
void fake_store(uint16_t address, uint8_t value) { fake_rom[address] = value; }

/* What the handlers saw. */
std::vector<std::string> handler_calls;
cpu_registers seen_regs;
void handler_a(void)
{
    handler_calls.push_back("a");
    seen_regs = maincpu_regs;
    maincpu_regs.a = 0x42;
    maincpu_regs.pc = 0x1234; /* the resume address wins */
}
void handler_b(void) { handler_calls.push_back("b"); }

class Traps : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(fake_rom, 0xea, sizeof fake_rom);
        handler_calls.clear();
        ASSERT_EQ(testutil::open_log_file(dir.file("mero.log"), traps_add_resources), 0);
        traps_setup();
    }

    /* A trap at address with its check bytes, placed in the image. */
    kernal_trap make(const char *name, uint16_t address, uint16_t resume, void (*handler)(void) = handler_b)
    {
        kernal_trap t = {name, address, resume, {0x20, 0x97, 0xee}, handler, fake_read, fake_store};
        memcpy(fake_rom + address, t.check, 3);
        return t;
    }

    static int virtual_devices()
    {
        registry_value v;
        EXPECT_EQ(registry_get("VirtualDevices", &v), 0);
        return registry_as_int(v);
    }

    std::string log() const { return testutil::read_file(dir.file("mero.log")); }

    TempDir dir;
};

TEST_F(Traps, AddInstallsTheOpcodeAndRemoveRestoresTheFirstCheckByte)
{
    EXPECT_EQ(virtual_devices(), 1) << "factory value";
    kernal_trap t = make("Listen", 0xed24, 0xedab);
    EXPECT_EQ(traps_add(&t), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x00);
    EXPECT_EQ(fake_rom[0xed25], 0x97);
    EXPECT_EQ(fake_rom[0xed26], 0xee);

    EXPECT_EQ(traps_remove(&t), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20);
    EXPECT_EQ(log(), "");

    /* Gone from the list: a second removal finds nothing. */
    EXPECT_EQ(traps_remove(&t), -1);
    EXPECT_EQ(fake_rom[0xed24], 0x20);
    EXPECT_EQ(log(), "Traps: Error - Trap `Listen' not found.\n");
}

TEST_F(Traps, VirtualDevicesSwitchesEveryTrapInAndOut)
{
    kernal_trap t1 = make("One", 0xed24, 0xedab);
    kernal_trap t2 = make("Two", 0xf72f, 0xf732);

    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(traps_add(&t1), 0);
    EXPECT_EQ(traps_add(&t2), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20) << "while off a trap is only linked";
    EXPECT_EQ(fake_rom[0xf72f], 0x20);

    ASSERT_EQ(registry_set("VirtualDevices", registry_int(1)), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x00);
    EXPECT_EQ(fake_rom[0xf72f], 0x00);

    /* Another nonzero value touches nothing: a second install would find
     * $00 instead of the first check byte and complain. */
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(2)), 0);
    EXPECT_EQ(virtual_devices(), 2);
    EXPECT_EQ(fake_rom[0xed24], 0x00);

    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20);
    EXPECT_EQ(fake_rom[0xf72f], 0x20);
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20);

    /* Removing while off leaves the image alone. */
    EXPECT_EQ(traps_remove(&t1), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20);
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(1)), 0);
    EXPECT_EQ(fake_rom[0xed24], 0x20) << "a removed trap does not come back";
    EXPECT_EQ(fake_rom[0xf72f], 0x00);
    EXPECT_EQ(log(), "");
}

TEST_F(Traps, MismatchingCheckBytesLeaveTheImageAlone)
{
    const uint16_t address = 0xee13;
    for (int wrong = 0; wrong < 3; wrong++) {
        SCOPED_TRACE(wrong);
        traps_setup();
        kernal_trap t = make("Receive", address, 0xedab);
        fake_rom[address + wrong] ^= 0xff;
        const std::vector<uint8_t> before(fake_rom + address, fake_rom + address + 3);
        const std::string log_before = log();

        EXPECT_EQ(traps_add(&t), 0) << "the trap is linked all the same";
        EXPECT_EQ(std::vector<uint8_t>(fake_rom + address, fake_rom + address + 3), before);
        EXPECT_EQ(log().substr(log_before.size()),
                  "Traps: Error - Incorrect checkbyte for trap `Receive'.  Not installed.\n");

        /* It is in the list: removing it finds it and, finding no trap in
         * the image, leaves the image as it is. */
        EXPECT_EQ(traps_remove(&t), 0);
        EXPECT_EQ(std::vector<uint8_t>(fake_rom + address, fake_rom + address + 3), before);
        EXPECT_EQ(count(log(), "Traps: Error - No trap `Receive' installed?\n"), wrong + 1);
    }
}

/* An image that happens to hold $00 where a trap would go (a blank image,
 * another Kernal) was never patched: switching the traps off must not write
 * the trap's check byte into it. */
TEST_F(Traps, SwitchingOffNeverWritesIntoAnImageThatHadNoTrap)
{
    kernal_trap t = make("Header", 0xf72f, 0xf732);
    memset(fake_rom + 0xf72f, 0x00, 3);
    EXPECT_EQ(traps_add(&t), 0);
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(fake_rom[0xf72f], 0x00);
    EXPECT_EQ(fake_rom[0xf730], 0x00);
    EXPECT_EQ(log(), "Traps: Error - Incorrect checkbyte for trap `Header'.  Not installed.\n"
                     "Traps: Error - No trap `Header' installed?\n");
}

TEST_F(Traps, HandleBrkRunsTheTrapAtTheProgramCounterAndResumes)
{
    kernal_trap t = make("Listen", 0xed24, 0xedab, handler_a);
    traps_add(&t);

    maincpu_regs.pc = 0xed25;
    maincpu_regs.a = 0x08;
    EXPECT_EQ(traps_handle_brk(), -1);
    EXPECT_EQ(maincpu_regs.pc, 0xed25u);
    EXPECT_TRUE(handler_calls.empty());

    maincpu_regs.pc = 0xed24;
    EXPECT_EQ(traps_handle_brk(), 0);
    ASSERT_EQ(handler_calls, std::vector<std::string>{"a"});
    EXPECT_EQ(seen_regs.pc, 0xed24u);
    EXPECT_EQ(seen_regs.a, 0x08);
    EXPECT_EQ(maincpu_regs.a, 0x42);
    EXPECT_EQ(maincpu_regs.pc, 0xedabu);
}

TEST_F(Traps, NewestOfTwoTrapsAtOneAddressIsFoundAndRemovedFirst)
{
    kernal_trap older = make("Older", 0xed24, 0xedab, handler_a);
    kernal_trap newer = make("Newer", 0xed24, 0xed30, handler_b);
    traps_add(&older);
    traps_add(&newer);

    maincpu_regs.pc = 0xed24;
    EXPECT_EQ(traps_handle_brk(), 0);
    EXPECT_EQ(maincpu_regs.pc, 0xed30u);

    /* Removal goes by address: the newest node goes, whichever record was
     * handed in. */
    EXPECT_EQ(traps_remove(&older), 0);
    maincpu_regs.pc = 0xed24;
    EXPECT_EQ(traps_handle_brk(), 0);
    EXPECT_EQ(maincpu_regs.pc, 0xedabu);
    EXPECT_EQ(handler_calls, (std::vector<std::string>{"b", "a"}));
}

TEST_F(Traps, SetupEmptiesTheList)
{
    kernal_trap t = make("Listen", 0xed24, 0xedab);
    traps_add(&t);
    traps_setup();
    maincpu_regs.pc = 0xed24;
    EXPECT_EQ(traps_handle_brk(), -1);
    EXPECT_EQ(traps_remove(&t), -1);
}

TEST_F(Traps, OptionsSwitchVirtualDevices)
{
    ASSERT_EQ(cmdline_setup(), 0);
    ASSERT_EQ(traps_add_options(), 0);
    struct Case {
        const char *option;
        int value;
    };
    const Case cases[] = {{"+virtualdev", 0}, {"-virtualdev", 1}, {"+virtualdev", 0}};
    for (const Case &c : cases) {
        std::string prog = "mero", word = c.option;
        char *argv[] = {prog.data(), word.data(), nullptr};
        int argc = 2;
        EXPECT_EQ(cmdline_process_args(&argc, argv), 0) << c.option;
        EXPECT_EQ(virtual_devices(), c.value) << c.option;
    }
    char *help = cmdline_options_string();
    ASSERT_NE(help, nullptr);
    std::string text = help;
    free(help);
    EXPECT_NE(text.find("Enable general mechanisms for fast disk/tape emulation"), std::string::npos) << text;
    EXPECT_NE(text.find("Disable general mechanisms for fast disk/tape emulation"), std::string::npos) << text;
}

/* ------------------------------------------------------------------------ */
/* The C64's tables against Kernal images, no CPU running */

std::vector<const kernal_trap *> c64_traps()
{
    std::vector<const kernal_trap *> all;
    for (const kernal_trap *t = c64_serial_traps; t->name; t++)
        all.push_back(t);
    for (const kernal_trap *t = c64_tape_traps; t->name; t++)
        all.push_back(t);
    return all;
}

TEST_F(Traps, C64TablesFitTheirKernal)
{
    std::vector<unsigned char> image = kernal_file();
    ASSERT_EQ(image.size(), static_cast<size_t>(C64_KERNAL_ROM_SIZE));
    memcpy(mem_kernal_rom, image.data(), image.size());

    const std::vector<const kernal_trap *> all = c64_traps();
    ASSERT_EQ(all.size(), 7u);
    for (const kernal_trap *t : all) {
        EXPECT_EQ(traps_add(t), 0) << t->name;
        EXPECT_EQ(mem_kernal_rom[t->address - 0xe000], 0x00) << t->name;
    }
    EXPECT_EQ(log(), "");

    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(0, memcmp(mem_kernal_rom, image.data(), image.size()));
    EXPECT_EQ(log(), "");
}

TEST_F(Traps, FreeReplacementKernalGetsNoTraps)
{
    const std::string file = testutil::shared_path("roms/open-roms/kernal");
    REQUIRE_SHARED_FILE(file);
    std::vector<unsigned char> image = testutil::read_bytes(file);
    ASSERT_EQ(image.size(), static_cast<size_t>(C64_KERNAL_ROM_SIZE));
    memcpy(mem_kernal_rom, image.data(), image.size());

    const std::vector<const kernal_trap *> all = c64_traps();
    for (const kernal_trap *t : all)
        traps_add(t);
    EXPECT_EQ(0, memcmp(mem_kernal_rom, image.data(), image.size()));
    std::string text = log();
    for (const kernal_trap *t : all)
        EXPECT_EQ(count(text, std::string("Traps: Error - Incorrect checkbyte for trap `") + t->name +
                                  "'.  Not installed.\n"),
                  1)
            << text;

    /* Switching off finds no trap anywhere, even where this Kernal holds
     * $00 at a trap address, and writes nothing. */
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(0, memcmp(mem_kernal_rom, image.data(), image.size()));
    text = log();
    for (const kernal_trap *t : all)
        EXPECT_EQ(count(text, std::string("Traps: Error - No trap `") + t->name + "' installed?\n"), 1) << text;
}

/* ------------------------------------------------------------------------ */
/* Through the CPU, on the test Kernal */

/* Entries and results of the test Kernal. */
constexpr uint16_t ENTRY_LISTEN = 0xe003;
constexpr uint16_t ENTRY_SERIAL = 0xe006;
constexpr uint16_t ENTRY_TAPE = 0xe009;
constexpr uint16_t ENTRY_BRK = 0xe00c;
constexpr uint16_t DONE = 0xe00f;
constexpr uint16_t RES_LISTEN = 0xc001, RES_SECOND = 0xc002, RES_CIOUT = 0xc003, RES_ACPTR = 0xc004,
                   RES_READY = 0xc005, RES_FIND_SUB = 0xc006, RES_FIND_AFTER = 0xc007, RES_RECV_SUB = 0xc008,
                   RES_RECV_BODY = 0xc009;
constexpr uint16_t RES_A = 0xc010, RES_X = 0xc011, RES_Y = 0xc012;
constexpr uint16_t RES_BRK_P = 0xc030, RES_BRK_PCL = 0xc031, RES_BRK_PCH = 0xc032, RES_BRK_COUNT = 0xc033;

/* The test's own trap on the test Kernal's LISTEN routine. */
int machine_handler_calls;
void machine_handler(void)
{
    machine_handler_calls++;
    seen_regs = maincpu_regs;
    maincpu_regs.a = 0x42;
    maincpu_regs.x = 0x24;
    maincpu_regs.y = 0x99;
    maincpu_regs.pc = 0x1234;
    mem_store(0xc040, 0x77);
}
const kernal_trap test_listen = {"TestListen", 0xed24, 0xedab, {0x20, 0x97, 0xee},
                                 machine_handler, mem_rom_read, mem_rom_store};

bool pc_is(void *context) { return (headless_registers()->pc & 0xffff) == *static_cast<uint16_t *>(context); }

class TrapMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_handler_calls = 0;
        image = kernal_file();
        ASSERT_EQ(image.size(), static_cast<size_t>(C64_KERNAL_ROM_SIZE));
        testutil::write_blank_roms(dir.path());
        testutil::write_bytes(dir.file("kernal"), image); /* in place of the blank one */
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        /* The machine's own serial traps would hold the test trap's address. */
        serial_disable_traps();
        run_from(0); /* the reset */
    }

    /* Runs from entry (0: where the CPU stands) until the Kernal's idle loop. */
    void run_from(uint16_t entry)
    {
        if (entry)
            headless_registers()->pc = entry;
        uint16_t done = DONE;
        ASSERT_TRUE(headless_run_until(pc_is, &done, 1000000, 50))
            << "stuck at $" << std::hex << headless_registers()->pc;
    }

    void clear_results() { memset(mem_ram + 0xc000, 0, 0x100); }

    static uint8_t rom(uint16_t address) { return mem_kernal_rom[address - 0xe000]; }

    TempDir dir;
    std::vector<unsigned char> image;
};

TEST_F(TrapMachine, BrkAtATrapRunsItsHandlerAndResumes)
{
    ASSERT_EQ(traps_add(&test_listen), 0);
    EXPECT_EQ(rom(0xed24), 0x00);

    clear_results();
    run_from(ENTRY_LISTEN);
    ASSERT_EQ(machine_handler_calls, 1);
    EXPECT_EQ(seen_regs.pc & 0xffff, 0xed24u);
    EXPECT_EQ(seen_regs.a, 0x08);
    EXPECT_EQ(seen_regs.x, 0x5a);
    EXPECT_EQ(seen_regs.y, 0xa5);
    /* The routine's own body did not run, the caller got the handler's
     * registers back through the common exit, and no BRK was taken. */
    EXPECT_EQ(mem_ram[RES_LISTEN], 0);
    EXPECT_EQ(mem_ram[RES_A], 0x42);
    EXPECT_EQ(mem_ram[RES_X], 0x24);
    EXPECT_EQ(mem_ram[RES_Y], 0x99);
    EXPECT_EQ(mem_ram[0xc040], 0x77);
    EXPECT_EQ(mem_ram[RES_BRK_COUNT], 0);

    /* Off: the routine is back and runs itself. */
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    EXPECT_EQ(rom(0xed24), 0x20);
    clear_results();
    run_from(ENTRY_LISTEN);
    EXPECT_EQ(machine_handler_calls, 1);
    EXPECT_EQ(mem_ram[RES_LISTEN], 1);
    EXPECT_EQ(mem_ram[RES_A], 0x08);
    EXPECT_EQ(mem_ram[RES_X], 0x5a);
    EXPECT_EQ(mem_ram[RES_Y], 0xa5);

    /* On again. */
    ASSERT_EQ(registry_set("VirtualDevices", registry_int(1)), 0);
    EXPECT_EQ(rom(0xed24), 0x00);
    clear_results();
    run_from(ENTRY_LISTEN);
    EXPECT_EQ(machine_handler_calls, 2);
    EXPECT_EQ(mem_ram[RES_LISTEN], 0);

    /* Removed. */
    EXPECT_EQ(traps_remove(&test_listen), 0);
    EXPECT_EQ(rom(0xed24), 0x20);
    clear_results();
    run_from(ENTRY_LISTEN);
    EXPECT_EQ(machine_handler_calls, 2);
    EXPECT_EQ(mem_ram[RES_LISTEN], 1);
}

TEST_F(TrapMachine, BrkElsewhereInTheKernalIsAnOrdinaryBrk)
{
    ASSERT_EQ(traps_add(&test_listen), 0);
    const uint16_t brk_at = static_cast<uint16_t>(image[ENTRY_BRK + 1 - 0xe000] | image[ENTRY_BRK + 2 - 0xe000] << 8);
    ASSERT_EQ(image[brk_at - 0xe000], 0x00);

    clear_results();
    run_from(ENTRY_BRK);
    EXPECT_EQ(machine_handler_calls, 0);
    EXPECT_EQ(mem_ram[RES_BRK_COUNT], 1);
    EXPECT_NE(mem_ram[RES_BRK_P] & 0x10, 0) << "B set in the pushed status";
    EXPECT_EQ(mem_ram[RES_BRK_PCL] | mem_ram[RES_BRK_PCH] << 8, brk_at + 2);
}

TEST_F(TrapMachine, NoTrapWhereTheKernalIsNotVisible)
{
    ASSERT_EQ(traps_add(&test_listen), 0);
    /* RAM under the Kernal holds a copy of the image, trap opcode and all;
     * after the BRK the copy goes on at $ED26 with a jump to DONE. */
    memcpy(mem_ram + 0xe000, mem_kernal_rom, C64_KERNAL_ROM_SIZE);
    mem_ram[0xed26] = 0x4c;
    mem_ram[0xed27] = DONE & 0xff;
    mem_ram[0xed28] = DONE >> 8;
    clear_results();
    mem_store_zero_page(1, 0x35); /* RAM at $E000, I/O on */
    ASSERT_EQ(mem_kernal_trap_allowed(0xed24), 0);

    run_from(0xed24);
    EXPECT_EQ(machine_handler_calls, 0);
    EXPECT_EQ(mem_ram[RES_BRK_COUNT], 1);
    EXPECT_EQ(mem_ram[RES_BRK_PCL] | mem_ram[RES_BRK_PCH] << 8, 0xed26);

    /* With the Kernal visible again the same address is a trap. */
    mem_store_zero_page(1, 0x37);
    ASSERT_NE(mem_kernal_trap_allowed(0xed24), 0);
    run_from(ENTRY_LISTEN);
    EXPECT_EQ(machine_handler_calls, 1);
    EXPECT_EQ(mem_ram[RES_BRK_COUNT], 1);
}

TEST_F(TrapMachine, C64TrapsTakeOverTheKernalRoutines)
{
    for (const kernal_trap *t : c64_traps())
        traps_add(t);
    for (const kernal_trap *t : c64_traps())
        EXPECT_EQ(rom(t->address), 0x00) << t->name;
    /* A tape buffer where a tape handler may write without harm. */
    mem_ram[0xb2] = 0x3c;
    mem_ram[0xb3] = 0x03;

    struct Result {
        uint16_t address;
        int trapped, untrapped;
    };
    /* The header search goes on right after its first call; everything
     * else resumes at the routine's exit. */
    const Result results[] = {
        {RES_LISTEN, 0, 1},   {RES_SECOND, 0, 1},     {RES_CIOUT, 0, 1},    {RES_ACPTR, 0, 1},
        {RES_READY, 0, 1},    {RES_FIND_SUB, 0, 1},   {RES_FIND_AFTER, 1, 1}, {RES_RECV_SUB, 0, 1},
        {RES_RECV_BODY, 0, 1}, {RES_BRK_COUNT, 0, 0},
    };
    for (int on = 1; on >= 0; on--) {
        SCOPED_TRACE(on ? "traps on" : "traps off");
        clear_results();
        run_from(ENTRY_SERIAL);
        run_from(ENTRY_TAPE);
        for (const Result &r : results)
            EXPECT_EQ(mem_ram[r.address], on ? r.trapped : r.untrapped) << std::hex << r.address;
        ASSERT_EQ(registry_set("VirtualDevices", registry_int(0)), 0);
    }
    EXPECT_EQ(0, memcmp(mem_kernal_rom, image.data(), image.size()));
}

TEST_F(TrapMachine, NewKernalImageGetsTheTrapsInstalled)
{
    ASSERT_EQ(traps_add(&test_listen), 0);
    std::vector<unsigned char> other = image;
    other[0x1000] = 0x5a; /* a byte of padding at $F000 tells the two apart */
    testutil::write_bytes(dir.file("other"), other);

    ASSERT_EQ(registry_set("KernalName", registry_str("other")), 0);
    EXPECT_EQ(rom(0xf000), 0x5a);
    EXPECT_EQ(rom(0xed24), 0x00);
    EXPECT_EQ(count(testutil::read_file(dir.file("mero.log")), "Traps: Error"), 0);
}

} // namespace
