/* The virtual device table and the Kernal serial traps at function level:
 * the bus commands a Kernal sends under ATN reach a fake device, bytes flow
 * with their status into $90, and the IEEE-488 entry points share the table.
 * The machine is up (headless, blank ROMs) so that C64 memory and the
 * exported registers are real. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "drive/drive.h"
#include "peripherals/serial.h"
#include "support/testutil.h"

using testutil::TempDir;

namespace {

constexpr unsigned UNIT = 6; /* units 0-7 get no vdrive record */
// Zero page cells of the Kernal: the status byte, the byte to be sent and the byte received. The
// traps take their input from the second and leave their results in the other two.
constexpr uint16_t STATUS = 0x90, BSOUR = 0x95, RECEIVE = 0xa4;

/* A device that records what it is asked. */
struct Fake {
    std::vector<std::string> calls;
    std::vector<uint8_t> data; /* what get_byte delivers, then 199 with $40 */
    size_t pos = 0;
    int first_status = 0; /* answer of the first get_byte instead of a byte */
    int open_result = 0;
    std::string opened_name;
    int opened_length = -1;
    bool opened_null = false;
    bool name_terminated = false;
    std::vector<uint8_t> put;
    int gets = 0;
};
// One global object, since the callbacks are plain functions and receive no context from the test;
// SetUp() replaces it.
Fake fake;
int eof_hooks = 0, attention_hooks = 0;

int fake_get(vdrive *, uint8_t *byte, unsigned int sa)
{
    fake.calls.push_back("get " + std::to_string(sa));
    if (fake.gets++ == 0 && fake.first_status) {
        *byte = 0x55;
        return fake.first_status;
    }
    if (fake.pos < fake.data.size()) {
        *byte = fake.data[fake.pos++];
        return 0;
    }
    *byte = 199;
    return 0x40;
}
int fake_put(vdrive *, uint8_t byte, unsigned int sa)
{
    fake.calls.push_back("put " + std::to_string(sa));
    fake.put.push_back(byte);
    return 0;
}
int fake_open(vdrive *, const char *name, int length, unsigned int sa)
{
    fake.calls.push_back("open " + std::to_string(sa));
    fake.opened_null = name == nullptr;
    fake.opened_length = length;
    if (name) {
        fake.opened_name.assign(name, static_cast<size_t>(length));
        // Reading name[length] touches one byte beyond the given length: the caller must supply a
        // terminated buffer, and this records whether it did.
        fake.name_terminated = name[length] == 0;
    }
    return fake.open_result;
}
int fake_close(vdrive *, unsigned int sa)
{
    fake.calls.push_back("close " + std::to_string(sa));
    return 0;
}
void fake_flush(vdrive *, unsigned int sa) { fake.calls.push_back("flush " + std::to_string(sa)); }

class Serial : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = Fake();
        eof_hooks = attention_hooks = 0;
        testutil::write_blank_roms(dir.path());
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        headless_run_cycles(100); /* the reset sets the memory configuration up */
        ASSERT_EQ(serial_register_unit(UNIT, "Fake", fake_get, fake_put, fake_open, fake_close, fake_flush), 0);
        serial_set_eof_hook([] { eof_hooks++; });
        serial_set_attention_hook([](uint8_t) { attention_hooks++; });
        mem_ram[STATUS] = 0;
    }

    static void under_atn(uint8_t byte)
    {
        // Command bytes use the same trap whatever they mean: LISTEN is 0x20 + unit, TALK 0x40 +
        // unit, UNLISTEN 0x3f; a secondary address is added to 0x60 for data, 0xe0 for CLOSE or
        // 0xf0 for OPEN.
        mem_ram[BSOUR] = byte;
        serial_listen_trap();
    }
    static void send(uint8_t byte)
    {
        mem_ram[BSOUR] = byte;
        serial_send_byte_trap();
    }
    static uint8_t receive()
    {
        serial_receive_byte_trap();
        return maincpu_regs.a;
    }
    static void open_named(unsigned unit, unsigned sa, const std::string &name)
    {
        // Unit 6 with secondary 2 and the name "F" sends 0x26, 0xf2, 'F', 0x3f. The device is
        // opened at the last of these, when the name is complete.
        under_atn(static_cast<uint8_t>(0x20 | unit));
        under_atn(static_cast<uint8_t>(0xf0 | sa));
        for (char c : name)
            send(static_cast<uint8_t>(c));
        under_atn(0x3f);
    }
    static void talk(unsigned unit, unsigned sa)
    {
        under_atn(static_cast<uint8_t>(0x40 | unit));
        under_atn(static_cast<uint8_t>(0x60 | sa));
    }
    std::string log() const { return testutil::read_file(dir.file("mero.log")); }

    TempDir dir;
};

TEST_F(Serial, OneByteFileArrivesWithEndOfFileAndRunsTheHookOnce)
{
    fake.data = {0x42};
    open_named(UNIT, 0, "X");
    talk(UNIT, 0);
    mem_ram[STATUS] = 0;
    EXPECT_EQ(receive(), 0x42);
    EXPECT_EQ(mem_ram[RECEIVE], 0x42);
    // End of file arrives together with the last byte because the trap fetches one byte ahead: the
    // second fetch gives 0x40, and that status goes out with 0x42.
    EXPECT_EQ(mem_ram[STATUS], 0x40);
    EXPECT_EQ(eof_hooks, 1);
    EXPECT_EQ(fake.gets, 2);
}

TEST_F(Serial, BytesComeOneAheadWithFlagsSet)
{
    fake.data = {0x00, 0x81, 0x07};
    open_named(UNIT, 2, "F");
    talk(UNIT, 2);
    maincpu_regs.p = CPU6502_FLAG_C | CPU6502_FLAG_I;
    EXPECT_EQ(receive(), 0x00);
    // The register record keeps values, not flag bits: z is 0 when Z is set, and bit 7 of n is N.
    EXPECT_EQ(maincpu_regs.z, 0);         /* Z set */
    EXPECT_EQ(maincpu_regs.p & (CPU6502_FLAG_C | CPU6502_FLAG_I), 0);
    EXPECT_EQ(fake.gets, 2);              /* the next byte is already fetched */
    EXPECT_EQ(receive(), 0x81);
    EXPECT_NE(maincpu_regs.n & 0x80, 0);
    EXPECT_EQ(mem_ram[STATUS], 0);
    EXPECT_EQ(receive(), 0x07);
    EXPECT_EQ(mem_ram[STATUS], 0x40);
    EXPECT_EQ(eof_hooks, 1);
}

TEST_F(Serial, FailureAtTheFirstByteIsDeliveredWithoutReadAhead)
{
    for (int status : {2, 0x40}) {
        fake = Fake();
        fake.first_status = status;
        fake.data = {1, 2, 3};
        open_named(UNIT, 3, "F");
        talk(UNIT, 3);
        mem_ram[STATUS] = 0;
        // A status at the first fetch goes out at once with the byte that came with it. A
        // read-ahead here would have raised gets to 2 and used up the first of the data.
        EXPECT_EQ(receive(), 0x55);
        EXPECT_EQ(mem_ram[STATUS], status);
        EXPECT_EQ(fake.gets, 1) << status;
    }
}

TEST_F(Serial, OpenTakesTheWholeNameAtUnlistenAndFlushes)
{
    open_named(UNIT, 15, "I0");
    EXPECT_EQ(fake.opened_name, "I0");
    EXPECT_EQ(fake.opened_length, 2);
    EXPECT_TRUE(fake.name_terminated);
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "open 15");
    EXPECT_EQ(fake.calls.back(), "flush 15");
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[15], SERIAL_CHANNEL_OPEN);
    // The two name bytes do not count, as they travel without ATN.
    EXPECT_EQ(attention_hooks, 3); /* LISTEN, OPEN, UNLISTEN */
}

TEST_F(Serial, NamesAreCutAt255Bytes)
{
    // Markers at both sides of the limit: index 254 is the last byte kept, 255 the first one
    // dropped, so a cut that is off by one in either direction shows.
    std::string name(300, 'N');
    name[254] = 'A';
    name[255] = 'B';
    open_named(UNIT, 2, name);
    EXPECT_EQ(fake.opened_length, 255);
    EXPECT_EQ(fake.opened_name, name.substr(0, 255));
}

TEST_F(Serial, AbsentUnitIsNotPresent)
{
    under_atn(0x27); /* LISTEN 7: nothing there */
    EXPECT_EQ(mem_ram[STATUS], 0x80);
    mem_ram[STATUS] = 0;
    send(0x41);
    // The LISTEN gave 0x80, device not present; a data byte adds the two timeout bits.
    EXPECT_EQ(mem_ram[STATUS], 0x83);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Serial, OpenOnAnOpenChannelClosesItFirst)
{
    open_named(UNIT, 2, "A");
    /* A second OPEN secondary closes the open channel before collecting. */
    fake.calls.clear();
    open_named(UNIT, 2, "B");
    EXPECT_EQ(fake.calls[0], "close 2");
    EXPECT_EQ(fake.opened_name, "B");
    /* An UNLISTEN that repeats the OPEN step meets the open channel. */
    fake.calls.clear();
    // No new secondary follows, so the last one, OPEN 2, is still the current step and UNLISTEN
    // carries it out again with an empty name.
    under_atn(0x20 | UNIT);
    under_atn(0x3f);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"close 2", "open 2", "flush 2"}));
    EXPECT_EQ(fake.opened_length, 0);
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[2], SERIAL_CHANNEL_OPEN);
    EXPECT_NE(log().find("Bogus close?"), std::string::npos);
}

TEST_F(Serial, CloseOfChannel15ClosesTwice)
{
    open_named(UNIT, 15, "");
    fake.calls.clear();
    under_atn(0x20 | UNIT);
    under_atn(0xef);
    under_atn(0x3f);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"close 15", "close 15"}));
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[15], SERIAL_CHANNEL_CLOSED);
}

TEST_F(Serial, FailedOpenClosesTheChannelAndLogs)
{
    fake.open_result = 2;
    open_named(UNIT, 3, "NOPE");
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[3], SERIAL_CHANNEL_CLOSED);
    EXPECT_EQ(mem_ram[STATUS] & 0x02, 0x02);
    EXPECT_NE(log().find("Cannot open file. Status $02."), std::string::npos);
    EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "close 3"), fake.calls.end());
}

TEST_F(Serial, DataWhileCollectingOpensWithoutNameAndPassesTheBytes)
{
    under_atn(0x20 | UNIT);
    under_atn(0xf4);
    send('A');
    send('B');
    // Until here A and B could be a file name. The DATA secondary shows that they were data, so
    // the device is opened with a null name and length 0 and then gets the two bytes.
    under_atn(0x64); /* DATA before UNLISTEN */
    EXPECT_TRUE(fake.opened_null);
    EXPECT_EQ(fake.opened_length, 0);
    EXPECT_EQ(fake.put, (std::vector<uint8_t>{'A', 'B'}));
    EXPECT_EQ(fake.calls.back(), "flush 4");
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[4], SERIAL_CHANNEL_OPEN);
}

TEST_F(Serial, CommandChannelDataIsFlushedAgainAtUnlisten)
{
    under_atn(0x20 | UNIT);
    under_atn(0x6f);
    send('I');
    // Calls up to here are forgotten, so the list below shows what UNLISTEN alone does; the byte
    // itself stays in fake.put.
    fake.calls.clear();
    under_atn(0x3f);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"flush 15"}));
    EXPECT_EQ(fake.put, (std::vector<uint8_t>{'I'}));
}

TEST_F(Serial, RegisterAndUnregister)
{
    // Unit 16 is refused with a different value by each function: 1 from registering, -1 from
    // unregistering.
    EXPECT_EQ(serial_register_unit(16, "x", fake_get, fake_put, fake_open, fake_close, nullptr), 1);
    EXPECT_EQ(serial_unregister_unit(16), -1);
    EXPECT_EQ(serial_unregister_unit(UNIT), 0);
    EXPECT_EQ(serial_get_unit(UNIT)->in_use, 0);
    EXPECT_EQ(serial_unregister_unit(UNIT), 0);
    std::string text = log();
    EXPECT_NE(text.find("Illegal device number 16."), std::string::npos);
    EXPECT_NE(text.find("Attempting to remove empty device #6."), std::string::npos);
    // Unregistering clears in_use but leaves the name, so in_use is the field that tells whether a
    // unit is there.
    EXPECT_STREQ(serial_get_unit(UNIT)->name, "Fake");
    EXPECT_EQ(serial_dummy_func(), 0x80);
}

TEST_F(Serial, ReregisteringClearsChannelsAndReadAhead)
{
    fake.data = {1, 2, 3};
    open_named(UNIT, 2, "F");
    talk(UNIT, 2);
    receive();
    serial_unit *p = serial_get_unit(UNIT);
    // The single receive() delivered 1 and fetched 2, which waits here; if it were kept, the new
    // device would seem to have sent it.
    EXPECT_EQ(p->ahead_valid[2], 1);
    ASSERT_EQ(serial_register_unit(UNIT, "Other", fake_get, fake_put, fake_open, fake_close, nullptr), 0);
    EXPECT_EQ(p->ahead_valid[2], 0);
    EXPECT_EQ(p->channel_open[2], SERIAL_CHANNEL_CLOSED);
    EXPECT_STREQ(p->name, "Other");
}

TEST_F(Serial, DiscardingReadAheadTouchesOnlyThatUnitsChannel)
{
    // Both channels draw on the same list, so a value tells when it was fetched: channel 2 gets 1
    // and holds 2, channel 5 gets 3 and holds 4. After the discard channel 5 skips 4, gets 5 and
    // holds 6, while channel 2 still delivers 2.
    fake.data = {1, 2, 3, 4, 5, 6, 7, 8};
    open_named(UNIT, 2, "A");
    open_named(UNIT, 5, "B");
    talk(UNIT, 2);
    EXPECT_EQ(receive(), 1); /* 2 is read ahead on channel 2 */
    talk(UNIT, 5);
    EXPECT_EQ(receive(), 3); /* 4 is read ahead on channel 5 */
    serial_unit *p = serial_get_unit(UNIT);
    p->prev_valid[5] = 1;

    /* The device has moved channel 5's data: its next byte comes fresh;
     * channel 2 keeps the byte it read ahead. */
    serial_discard_read_ahead(UNIT, 5);
    EXPECT_EQ(p->ahead_valid[5], 0);
    EXPECT_EQ(p->prev_valid[5], 0);
    EXPECT_EQ(p->ahead_valid[2], 1);
    EXPECT_EQ(receive(), 5);
    talk(UNIT, 2);
    EXPECT_EQ(receive(), 2); /* and 7 is read ahead */

    /* Units without a serial record (private drives) are ignored. */
    serial_discard_read_ahead(100, 2);
    serial_discard_read_ahead(UNIT, 16);
    EXPECT_EQ(p->ahead_valid[2], 1);
}

TEST_F(Serial, ResetClosesOpenChannels)
{
    open_named(UNIT, 2, "A");
    open_named(UNIT, 5, "B");
    fake.calls.clear();
    serial_reset();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"close 2", "close 5"}));
    EXPECT_EQ(serial_get_unit(UNIT)->channel_open[2], SERIAL_CHANNEL_CLOSED);
}

TEST_F(Serial, ReadyAnswersOne)
{
    // The registers start with the opposite of the expected result, so a trap that does nothing
    // would fail.
    maincpu_regs.a = 0;
    maincpu_regs.n = 0x80;
    maincpu_regs.z = 0;
    maincpu_regs.p = CPU6502_FLAG_I;
    serial_ready_trap();
    EXPECT_EQ(maincpu_regs.a, 1);
    EXPECT_EQ(maincpu_regs.n & 0x80, 0);
    EXPECT_NE(maincpu_regs.z, 0);
    EXPECT_EQ(maincpu_regs.p & CPU6502_FLAG_I, 0);
}

/* ------------------------------------------------------------------------ */
/* The IEEE-488 entry points */

TEST_F(Serial, ParallelTalkReadsTwoAheadAndEndsWithEoi)
{
    fake.data = {'H', 'I'};
    // The low byte of the result is the status and the high byte the device byte: 0x26 << 8 is
    // 0x2600, no error from unit 6.
    EXPECT_EQ(ParallelAttention(0x20 | UNIT), (0x20 | UNIT) << 8);
    ParallelAttention(0xf2);
    EXPECT_EQ(ParallelSendByte('F'), (0x20 | UNIT) << 8);
    EXPECT_EQ(ParallelAttention(0x3f), 0); /* open at UNLISTEN; device byte 0 after it */
    EXPECT_EQ(fake.opened_name, "F");

    ParallelAttention(0x40 | UNIT);
    int r = ParallelAttention(0x62); /* DATA on a TALK: the first byte is peeked */
    EXPECT_EQ(r & 0xff, 0);
    uint8_t b = 0;
    EXPECT_EQ(ParallelReceiveByte(&b, 0) & 0xff, 0);
    EXPECT_EQ(b, 'H');
    EXPECT_EQ(ParallelReceiveByte(&b, 0) & 0xff, 0x40);
    EXPECT_EQ(b, 'I');
    EXPECT_EQ(eof_hooks, 1);
    EXPECT_EQ(ParallelAttention(0x5f), 0); /* after UNTALK the device byte is 0 */
}

TEST_F(Serial, ParallelRefusesUnitsOfActiveTrueDrives)
{
    // A device is registered at 8, so the refusals below come from the true drive and not from an
    // empty place.
    ASSERT_EQ(serial_register_unit(8, "Fake8", fake_get, fake_put, fake_open, fake_close, fake_flush), 0);
    drive[0].enable = 1;
    uint8_t b;
    EXPECT_EQ(ParallelAttention(0x28) & 0xff, 0x83);
    EXPECT_EQ(ParallelAttention(0x48) & 0xff, 0x83);
    EXPECT_TRUE(fake.calls.empty());
    // TALK and DATA pass while the drive is off; switching it on afterwards shows that sending and
    // receiving check for it themselves.
    drive[0].enable = 0;
    ParallelAttention(0x48);
    ParallelAttention(0x62);
    drive[0].enable = 1;
    EXPECT_EQ(ParallelSendByte(1) & 0xff, 0x83);
    EXPECT_EQ(ParallelReceiveByte(&b, 0) & 0xff, 0x83);
    size_t calls = fake.calls.size();
    EXPECT_EQ(ParallelReceiveByte(&b, 1) & 0xff, 0x83);
    EXPECT_EQ(fake.calls.size(), calls);
    drive[0].enable = 0;
}

TEST_F(Serial, ParallelAbsentUnit)
{
    // The status 0x80 and the device byte 0x27 together are 0x2780; the byte sent next gets 0x83,
    // as with the serial traps.
    EXPECT_EQ(ParallelAttention(0x27), 0x80 | (0x27 << 8));
    EXPECT_EQ(ParallelSendByte(1) & 0xff, 0x83);
}

} // namespace
