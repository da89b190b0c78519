/* The "CIA1" and "CIA2" snapshot modules: the byte layout, round trips that
 * resume exactly, old versions, and refused modules (other major version,
 * missing, short or damaged), and write failures. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cia.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "c64/cia_test_support.h"
#include "support/snapshot_file.h"
#include "support/testutil.h"

using namespace ciatest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t MODULE_DATA = 37 + 22; /* file header, module header */

class CiaSnapshotTest : public testing::Test {
protected:
    /* The log is opened before the chips open their channels, once per
     * test program. */
    void SetUp() override
    {
        static testutil::TempDir log_dir;
        static bool log_open = false;
        log_name = log_dir.file("mero.log");
        if (!log_open) {
            ASSERT_EQ(testutil::open_log_file(log_name), 0);
            log_open = true;
        }
        setup_cias();
    }

    std::string path(const char *name) const { return dir.file(name); }

    int write_file(const std::string &name, int (*writer)(snapshot *)) { return testutil::write_snapshot_file(name, writer); }

    int read_file(const std::string &name, int (*reader)(snapshot *)) { return testutil::read_snapshot_file(name, reader); }

    /* The data of the first module of a file. */
    Bytes module_data(const std::string &name, uint8_t *major = nullptr, uint8_t *minor = nullptr)
    {
        std::vector<unsigned char> file = testutil::read_bytes(name);
        if (file.size() < MODULE_DATA)
            return {};
        if (major)
            *major = file[37 + 16];
        if (minor)
            *minor = file[37 + 17];
        return Bytes(file.begin() + MODULE_DATA, file.end());
    }

    /* A file holding one module as given. */
    void craft(const std::string &name, const char *module, uint8_t major, uint8_t minor, const Bytes &data)
    {
        snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
        ASSERT_NE(s, nullptr);
        snapshot_module *m = snapshot_module_begin(s, module, major, minor);
        ASSERT_NE(m, nullptr);
        if (!data.empty()) {
            ASSERT_EQ(snapshot_module_put_bytes(m, data.data(), static_cast<int>(data.size())), 0);
        }
        ASSERT_EQ(snapshot_module_end(m), 0);
        ASSERT_EQ(snapshot_file_close(s), 0);
    }

    std::string log_text() const { return testutil::read_file(log_name); }

    testutil::TempDir dir;
    std::string log_name;
};

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* A CIA 1 that has everything the module keeps in use, at clock 280. */
void busy_cia1()
{
    run_script(cia1, {
                         /* TOD alarm 12:01:02.3 AM, then the clock 5:30:15.7 running */
                         {150, W, CRB, 0x80},
                         {151, W, TEN, 0x03},
                         {152, W, SEC, 0x02},
                         {153, W, MIN, 0x01},
                         {154, W, HR, 0x12},
                         {155, W, CRB, 0x00},
                         {160, W, HR, 0x05},
                         {161, W, MIN, 0x30},
                         {162, W, SEC, 0x15},
                         {163, W, TEN, 0x07},
                         {170, W, DDRA, 0xff},
                         {171, W, PRA, 0x7f},
                         {172, W, PRB, 0x12},
                         /* timer A: latch 16, serial output, underflows at 227, 244, 261, 278 */
                         {200, W, TAL, 0x10},
                         {201, W, TAH, 0x00},
                         {202, W, ICR, 0x81},
                         /* timer B: started and stopped again (toggle output 1), counter 0x1234 */
                         {203, W, CRB, 0x01},
                         {204, W, CRB, 0x00},
                         {205, W, TBL, 0x34},
                         {206, W, TBH, 0x12},
                         {210, W, CRA, 0x41},
                         {212, W, SDR, 0x5a}, /* taken at 227; 5 underflows to go at 280 */
                         {280, A},
                         {280, LINE, 0, 228},
                     });
}

const Bytes busy_cia1_module = cat({
    {0x7f, 0x12, 0xff, 0x00}, /* PRA, PRB, DDRA, DDRB */
    le16(0x000f),             /* timer A counter */
    le16(0x1234),             /* timer B counter */
    {0x07, 0x15, 0x30, 0x05}, /* TOD */
    {0x5a, 0x01, 0x41, 0x00}, /* SDR, mask, CRA, CRB */
    le16(0x0010),             /* timer A latch */
    le16(0x1234),             /* timer B latch */
    {0x81},                   /* interrupt data */
    {0xc0},                   /* both toggle outputs 1, no underflow in this cycle */
    {0x0a},                   /* 5 shift steps */
    {0x03, 0x02, 0x01, 0x12}, /* TOD alarm */
    {0x00},                   /* the interrupt register was never read */
    {0x00},                   /* TOD neither latched nor stopped */
    {0x00, 0x00, 0x00, 0x00}, /* TOD latch */
    le32(100100 - 280),       /* to the next TOD tick */
    le16(0x0863),             /* timer A counting steadily */
    le16(0x0020),             /* timer B stopped */
    {0x5a, 0x00},             /* shifter, no byte waiting */
});

} // namespace

TEST_F(CiaSnapshotTest, ModuleHoldsEveryFieldInOrder)
{
    busy_cia1();
    maincpu_clock = 280;
    ASSERT_EQ(write_file(path("a.msf"), cia1_snapshot_write), 0);
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(module_data(path("a.msf"), &major, &minor), busy_cia1_module);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);
}

TEST_F(CiaSnapshotTest, RoundTripResumesWhereTheChipStood)
{
    busy_cia1();
    maincpu_clock = 280;
    ASSERT_EQ(write_file(path("a.msf"), cia1_snapshot_write), 0);

    /* Something else happens, then the snapshot is read at another clock
     * after the CPU module has cleared the interrupt lines. */
    run_script(cia1, {{300, W, DDRA, 0x00}, {301, W, CRA, 0x00}, {302, R, ICR, 0x81}});
    cia1_reset();
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    maincpu_clock = 5000;
    ASSERT_EQ(read_file(path("a.msf"), cia1_snapshot_read), 0);

    /* The line is raised again without a new clock stamp. */
    EXPECT_TRUE(line_raised(cia1));
    EXPECT_EQ(maincpu_interrupt_state.irq_clock, 0u);

    /* Written again at the clock of reading, the module is the same. */
    ASSERT_EQ(write_file(path("b.msf"), cia1_snapshot_write), 0);
    EXPECT_EQ(module_data(path("b.msf")), busy_cia1_module);

    /* Timer A counts on from 15: underflows at 5015, 5032, ...; the 5th of
     * them shifts the last bit out. */
    run_script(cia1, {
                         {5001, R, TAL, 0x0e},
                         {5014, R, TAL, 0x01},
                         {5015, R, TAL, 0x10},
                         {5082, A},
                         {5082, P, ICR, 0x81},
                         {5083, A},
                         {5083, P, ICR, 0x89},
                         {5084, R, ICR, 0x89},
                         {5084, NOLINE},
                         {5100, R, TBL, 0x34},
                         {5101, R, CRB, 0x00},
                         {5102, R, PRA, 0x7f},
                         {5103, R, DDRA, 0xff},
                     });
    /* The TOD tick keeps its distance. */
    run_script(cia1, {{5000 + 99819, A}, {5000 + 99819, R, TEN, 0x07}, {5000 + 99820, A}, {5000 + 99820, R, TEN, 0x08}});
}

TEST_F(CiaSnapshotTest, DistanceOfTheLastInterruptRegisterRead)
{
    struct {
        uint32_t distance;
        uint8_t stored;
    } cases[] = {{0, 128}, {1, 129}, {120, 248}, {121, 0}, {1000, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance);
        setup_cias();
        run_script(cia1, {{2000 - c.distance, R, ICR, 0x00}});
        maincpu_clock = 2000;
        ASSERT_EQ(write_file(path("a.msf"), cia1_snapshot_write), 0);
        EXPECT_EQ(module_data(path("a.msf"))[27], c.stored);

        /* read back elsewhere and written again: the same distance, or none */
        maincpu_clock = 7000;
        ASSERT_EQ(read_file(path("a.msf"), cia1_snapshot_read), 0);
        ASSERT_EQ(write_file(path("b.msf"), cia1_snapshot_write), 0);
        EXPECT_EQ(module_data(path("b.msf"))[27], c.stored);
    }
}

TEST_F(CiaSnapshotTest, ReadAfterTheInterruptRegisterReadKeepsTheOneCycleRule)
{
    /* A read at 226 and the snapshot taken at 226: after reading it back at
     * 3000 the underflow due right after the read (3001) raises no IRQ. */
    run_script(cia1, {{200, W, TAL, 0x10}, {201, W, TAH, 0x00}, {202, W, ICR, 0x81}, {210, W, CRA, 0x01},
                      {226, R, ICR, 0x00}});
    maincpu_clock = 226;
    ASSERT_EQ(write_file(path("a.msf"), cia1_snapshot_write), 0);
    maincpu_clock = 3000;
    ASSERT_EQ(read_file(path("a.msf"), cia1_snapshot_read), 0);
    run_script(cia1, {{3001, A}, {3001, NOLINE}, {3002, R, ICR, 0x01}, {3018, A}, {3018, LINE, 0, 3019}});
}

namespace {

/* A version 1.0 module: timer A with latch and counter 0x100. */
Bytes version_1_0_module(uint8_t cra, uint8_t crb)
{
    Bytes data = cat({{0, 0, 0, 0}, le16(0x100), le16(0x100), {0, 0, 0, 1}, {0, 0, cra, crb}, le16(0x100),
                      le16(0x100), {0}, {0}, {0}, {0, 0, 0, 0}, {0}, {2}, {0, 0, 0, 0}, le32(5000)});
    EXPECT_EQ(data.size(), 37u);
    return data;
}

} // namespace

TEST_F(CiaSnapshotTest, Version10DerivesTheTimerStatesFromTheControlRegisters)
{
    struct {
        uint8_t cra, crb;
        uint16_t ta_state, tb_state;
    } cases[] = {
        {0x01, 0x00, 0x0863, 0x0020}, /* counting steadily */
        {0x09, 0x00, 0x196b, 0x0020}, /* started, one-shot */
        {0x00, 0x41, 0x0020, 0x0843}, /* timer B counts timer A */
        {0x21, 0x08, 0x0843, 0x1128}, /* CNT pulses; stopped one-shot */
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "CRA " << int(c.cra) << " CRB " << int(c.crb));
        craft(path("old.msf"), "CIA1", 1, 0, version_1_0_module(c.cra, c.crb));
        maincpu_clock = 1000;
        ASSERT_EQ(read_file(path("old.msf"), cia1_snapshot_read), 0);
        ASSERT_EQ(write_file(path("new.msf"), cia1_snapshot_write), 0);
        Bytes data = module_data(path("new.msf"));
        ASSERT_EQ(data.size(), 43u);
        EXPECT_EQ(data[37] | data[38] << 8, c.ta_state);
        EXPECT_EQ(data[39] | data[40] << 8, c.tb_state);
        EXPECT_EQ(data[28], 2); /* TOD stopped */
        EXPECT_EQ(data[33] | data[34] << 8 | data[35] << 16 | data[36] << 24, 5000);
    }
}

TEST_F(CiaSnapshotTest, AnyMinorVersionOfMajor1IsRead)
{
    Bytes data = busy_cia1_module;
    data[41] = 0x77; /* shifter */
    data[42] = 0x01; /* a byte waiting */
    data.push_back(0xee); /* what a later minor version might add */
    craft(path("a.msf"), "CIA1", 1, 5, data);
    maincpu_clock = 280;
    ASSERT_EQ(read_file(path("a.msf"), cia1_snapshot_read), 0);
    ASSERT_EQ(write_file(path("b.msf"), cia1_snapshot_write), 0);
    Bytes again = module_data(path("b.msf"));
    ASSERT_EQ(again.size(), 43u);
    EXPECT_EQ(again[41], 0x77);
    EXPECT_EQ(again[42], 0x01);
}

TEST_F(CiaSnapshotTest, OtherMajorVersionIsRefused)
{
    run_script(cia1, {{200, W, DDRA, 0x5a}});
    craft(path("a.msf"), "CIA1", 2, 0, busy_cia1_module);
    EXPECT_EQ(read_file(path("a.msf"), cia1_snapshot_read), -1);
    EXPECT_NE(log_text().find("CIA1: Error - Snapshot module version (2.0) newer than 1.2.\n"), std::string::npos)
        << log_text();
    run_script(cia1, {{300, R, DDRA, 0x5a}});
}

TEST_F(CiaSnapshotTest, MissingModuleIsRefused)
{
    craft(path("a.msf"), "CIA1", 1, 2, busy_cia1_module);
    EXPECT_EQ(read_file(path("a.msf"), cia2_snapshot_read), -1);
}

TEST_F(CiaSnapshotTest, ShortModulesAreRefusedAndLeaveTheChipAlone)
{
    struct {
        uint8_t minor;
        size_t full;
    } versions[] = {{0, 37}, {1, 41}, {2, 43}};
    for (auto v : versions) {
        for (size_t length = 0; length < v.full; length++) {
            SCOPED_TRACE(testing::Message() << "version 1." << int(v.minor) << " length " << length);
            setup_cias();
            run_script(cia1, {{200, W, DDRA, 0x5a}, {201, W, TAL, 0x10}, {202, W, TAH, 0x00}, {203, W, ICR, 0x81}});
            craft(path("a.msf"), "CIA1", 1, v.minor, Bytes(busy_cia1_module.begin(), busy_cia1_module.begin() + length));
            EXPECT_EQ(read_file(path("a.msf"), cia1_snapshot_read), -1);
            run_script(cia1, {{300, R, DDRA, 0x5a}, {301, R, TAL, 0x10}, {302, P, ICR, 0x00}});
        }
    }
    EXPECT_NE(log_text().find("CIA1: Error - Snapshot module CIA1 is truncated or damaged.\n"), std::string::npos);
}

TEST_F(CiaSnapshotTest, DamagedTimerStateIsRefused)
{
    for (size_t offset : {38u, 40u}) {
        Bytes data = busy_cia1_module;
        data[offset] |= 0x20; /* bit 13 of a state word */
        craft(path("a.msf"), "CIA1", 1, 2, data);
        EXPECT_EQ(read_file(path("a.msf"), cia1_snapshot_read), -1) << "offset " << offset;
    }
    EXPECT_NE(log_text().find("CIA1: Error - Snapshot module CIA1 is truncated or damaged.\n"), std::string::npos);
}

TEST_F(CiaSnapshotTest, Cia2RestoresTheBankAndTheSerialLines)
{
    struct {
        uint8_t pra, ddra;
        int bank;
        uint8_t computer_lines; /* iec_bus_state byte 6 */
    } cases[] = {{0x3f, 0x3f, 0, 0x00}, {0x00, 0x3f, 3, 0xd0}, {0x02, 0x03, 1, 0x00}, {0x30, 0x38, 0, 0x10}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PRA " << int(c.pra) << " DDRA " << int(c.ddra));
        Bytes data = busy_cia1_module;
        data[0] = c.pra;
        data[2] = c.ddra;
        craft(path("a.msf"), "CIA2", 1, 2, data);
        mem_select_vic_bank(2);
        iec_bus_state[6] = 0xaa;
        maincpu_clock = 280;
        ASSERT_EQ(read_file(path("a.msf"), cia2_snapshot_read), 0);
        EXPECT_EQ(mem_vic_bank, c.bank);
        EXPECT_EQ(iec_bus_state[6], c.computer_lines);
    }
    /* the interrupt data had bit 7: the NMI line is low again, without a
     * clock stamp, as a level and not as a new edge */
    EXPECT_TRUE(maincpu_interrupt_state.requests[3] & INTERRUPT_REQUEST_NMI);
    EXPECT_EQ(maincpu_interrupt_state.nmi_count, 1);
    EXPECT_FALSE(maincpu_interrupt_state.pending & IK_NMI);
    EXPECT_EQ(maincpu_interrupt_state.nmi_clock, 0u);
}

TEST_F(CiaSnapshotTest, Cia2RoundTrip)
{
    run_script(cia2, {{200, W, DDRA, 0x3f}, {201, W, PRA, 0x01}, {202, W, TAL, 0x10}, {203, W, TAH, 0x00},
                      {204, W, ICR, 0x81}, {210, W, CRA, 0x01}, {227, A}, {227, LINE, 0, 228}});
    maincpu_clock = 230;
    ASSERT_EQ(write_file(path("a.msf"), cia2_snapshot_write), 0);
    Bytes first = module_data(path("a.msf"));
    cia2_reset();
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    EXPECT_EQ(mem_vic_bank, 0);
    ASSERT_EQ(read_file(path("a.msf"), cia2_snapshot_read), 0);
    EXPECT_EQ(mem_vic_bank, 2);
    EXPECT_TRUE(line_raised(cia2));
    EXPECT_FALSE(maincpu_interrupt_state.pending & IK_NMI) << "a line held low is no new edge";
    ASSERT_EQ(write_file(path("b.msf"), cia2_snapshot_write), 0);
    EXPECT_EQ(module_data(path("b.msf")), first);
    run_script(cia2, {{231, R, ICR, 0x81}, {244, A}, {244, LINE, 0, 245}});
}

TEST_F(CiaSnapshotTest, WriteFailuresAreReported)
{
    /* The module cannot be begun: a stream that takes no bytes. */
    testutil::write_file(path("ro"), "x");
    snapshot ro = {fopen(path("ro").c_str(), "rb"), 37, SNAPSHOT_MODE_WRITE, 0};
    ASSERT_NE(ro.file, nullptr);
    EXPECT_EQ(cia1_snapshot_write(&ro), -1);
    fclose(ro.file);

    /* Begun, but the stream fills up inside the module. */
    for (size_t room : {10u, 30u, 200u}) {
        std::vector<char> buffer(room);
        FILE *file = fmemopen(buffer.data(), buffer.size(), "w");
        ASSERT_NE(file, nullptr);
        setvbuf(file, nullptr, _IONBF, 0);
        snapshot full = {file, 0, SNAPSHOT_MODE_WRITE, 0};
        EXPECT_EQ(cia2_snapshot_write(&full), room < 22 + 43 ? -1 : 0) << "room " << room;
        fclose(file);
    }
}
