/* The IEEE-488 bus with its virtual devices: the state machine, driven
 * from the controller's side line by line, opens a channel with its name,
 * talks a file's bytes back with EOI on the last one, and leaves the lines
 * alone when it is switched off or another party already holds them. */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "peripherals/parallel.h"
#include "peripherals/serial.h"

namespace {

/* A device on unit 8 that records what it is given and talks a file; as
 * every device does, it answers end of file when asked past the last byte
 * (the layer reads one byte ahead). */
std::string opened_name, received;
std::string file_to_talk;
size_t talk_position;

int fake_get(vdrive *, uint8_t *byte, unsigned int)
{
    if (talk_position >= file_to_talk.size())
        return 0x40;
    *byte = static_cast<uint8_t>(file_to_talk[talk_position++]);
    return 0;
}
int fake_put(vdrive *, uint8_t byte, unsigned int)
{
    received += static_cast<char>(byte);
    return 0;
}
int fake_open(vdrive *, const char *name, int length, unsigned int)
{
    opened_name.assign(name ? name : "", static_cast<size_t>(length));
    talk_position = 0;
    return 0;
}
int fake_close(vdrive *, unsigned int) { return 0; }

constexpr uint8_t C = 2, C_OFF = 0xfd;

bool held_by_devices(uint8_t line) { return (line & 1) != 0; }

class ParallelBus : public testing::Test {
protected:
    void SetUp() override
    {
        parallel_set_emulation(1);
        serial_register_unit(8, "fake", fake_get, fake_put, fake_open, fake_close, nullptr);
        opened_name.clear();
        received.clear();
    }
    void TearDown() override
    {
        clr_atn(C_OFF);
        clr_dav(C_OFF);
        clr_nrfd(C_OFF);
        clr_ndac(C_OFF);
        clr_eoi(C_OFF);
        cpu_set_bus(0xff);
        serial_unregister_unit(8);
    }

    /* The controller sends one byte; the devices take it at once. */
    void send(uint8_t byte)
    {
        SCOPED_TRACE(testing::Message() << std::hex << "byte " << int(byte));
        ASSERT_FALSE(parallel_nrfd) << "the devices are ready";
        cpu_set_bus(static_cast<uint8_t>(~byte));
        set_dav(C);
        EXPECT_TRUE(held_by_devices(parallel_nrfd));
        EXPECT_FALSE(parallel_ndac) << "accepted";
        EXPECT_EQ(parallel_state_index, 2);
        clr_dav(C_OFF);
        cpu_set_bus(0xff);
        EXPECT_TRUE(held_by_devices(parallel_ndac));
        EXPECT_FALSE(parallel_nrfd);
        EXPECT_EQ(parallel_state_index, 1);
    }
    void command(std::initializer_list<uint8_t> bytes)
    {
        set_atn(C);
        EXPECT_EQ(parallel_state_index, 1);
        for (uint8_t b : bytes)
            send(b);
        clr_atn(C_OFF);
    }
    /* Opens "F", which holds the text, and addresses unit 8 to talk on
     * that channel; ATN is still held and the controller holds NDAC, ready
     * to listen once it lets ATN go. */
    void open_and_address_talker(const std::string &text)
    {
        file_to_talk = text;
        command({0x28, 0xf2});
        send('F');
        command({0x3f});
        set_atn(C);
        send(0x48);
        send(0x62);
        set_ndac(C);
    }
    /* The controller as listener takes bytes until EOI. */
    std::string listen()
    {
        std::string got;
        for (int n = 0; n < 100; n++) {
            if (!parallel_dav) {
                ADD_FAILURE() << "no byte on the bus";
                break;
            }
            got += static_cast<char>(~parallel_bus);
            const bool last = parallel_eoi != 0;
            set_nrfd(C);
            clr_ndac(C_OFF); /* accepted */
            if (last)
                break;
            EXPECT_FALSE(parallel_dav);
            set_ndac(C);
            clr_nrfd(C_OFF); /* ready for the next one */
        }
        return got;
    }
};

} // namespace

TEST_F(ParallelBus, ListenOpenNameAndUnlisten)
{
    EXPECT_EQ(parallel_state_index, 0);
    command({0x28, 0xf2});
    EXPECT_EQ(parallel_state_index, 1) << "LISTEN: bytes follow";
    send('A');
    send('B');
    EXPECT_EQ(opened_name, "") << "the OPEN happens at UNLISTEN";
    command({0x3f});
    EXPECT_EQ(opened_name, "AB");
    EXPECT_EQ(parallel_state_index, 0);
    EXPECT_FALSE(parallel_ndac || parallel_nrfd) << "the devices let go";

    /* Data to the open channel. */
    command({0x28, 0x62});
    send('x');
    send('y');
    command({0x3f});
    EXPECT_EQ(received, "xy");
}

TEST_F(ParallelBus, TalkPutsTheFirstByteAtOnceAndEndsWithEoi)
{
    /* The controller holds NDAC with NRFD released when it lets ATN go. */
    open_and_address_talker("HELLO");
    clr_atn(C_OFF);
    EXPECT_TRUE(parallel_dav) << "the first byte is on the bus at once";
    EXPECT_EQ(listen(), "HELLO");
    EXPECT_EQ(parallel_state_index, 0) << "after the last byte";
    EXPECT_FALSE(parallel_dav || parallel_eoi);
    clr_nrfd(C_OFF);
}

TEST_F(ParallelBus, OneByteFileGoesOutWithEoi)
{
    open_and_address_talker("Z");
    set_nrfd(C); /* not ready yet */
    clr_atn(C_OFF);
    EXPECT_FALSE(parallel_dav);
    clr_nrfd(C_OFF);
    ASSERT_TRUE(parallel_dav);
    EXPECT_TRUE(parallel_eoi);
    EXPECT_EQ(listen(), "Z");
    EXPECT_EQ(parallel_state_index, 0);
}

TEST_F(ParallelBus, LinesWithoutTheStateMachineAndSharedHolders)
{
    parallel_set_emulation(0);
    set_atn(C);
    EXPECT_EQ(parallel_state_index, 0);
    EXPECT_FALSE(parallel_ndac) << "no device answers";
    clr_atn(C_OFF);
    parallel_set_emulation(1);

    /* NRFD already held by a drive: the controller's pull runs nothing;
     * releasing one of two holders runs nothing either. */
    set_atn(C);
    set_nrfd(4);
    set_nrfd(C);
    EXPECT_EQ(parallel_nrfd, 4 | C);
    clr_nrfd(C_OFF);
    EXPECT_EQ(parallel_nrfd, 4);
    EXPECT_EQ(parallel_state_index, 1);
    clr_nrfd(0xfb);
    clr_atn(C_OFF);
    EXPECT_EQ(parallel_state_index, 0);

    /* The data lines are the AND of every party's byte. */
    cpu_set_bus(0xf0);
    drv0_set_bus(0x3c);
    EXPECT_EQ(parallel_bus, 0x30);
    drv0_set_bus(0xff);
    cpu_set_bus(0xff);
}
