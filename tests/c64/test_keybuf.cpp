/* The keyboard-buffer feeder: text typed into the Kernal's keyboard buffer at
 * $0277 with its count at $C6, ten characters at a time, once the machine
 * has run its first second. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/cmdline.h"

namespace {

constexpr int BUFFER = 0x0277;
constexpr int COUNT = 0xc6;
constexpr int SIZE = 10;
constexpr uint32_t START = 985248; /* about one PAL second */

class KeybufTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mem_build_tables();
        memset(mem_ram + BUFFER, 0, 16);
        mem_ram[COUNT] = 0;
        maincpu_clock = START;
    }

    /* What the Kernal buffer holds now, as its count byte says. */
    static std::string kernal_buffer()
    {
        return std::string(reinterpret_cast<const char *>(mem_ram + BUFFER), mem_ram[COUNT]);
    }

    /* The Kernal reads its buffer; then the next frame's flush. */
    static std::string consume_and_flush()
    {
        std::string batch = kernal_buffer();
        mem_ram[COUNT] = 0;
        keybuf_flush();
        return batch;
    }

    /* Everything the feeder types from now on. */
    static std::string drain()
    {
        std::string typed;
        for (int guard = 0; guard < 2 * KEYBUF_QUEUE_SIZE / SIZE + 2; guard++) {
            if (mem_ram[COUNT] == 0)
                keybuf_flush();
            if (mem_ram[COUNT] == 0)
                break;
            typed += consume_and_flush();
        }
        return typed;
    }
};

TEST_F(KeybufTest, OptionTextIsTypedOnceTheStartClockIsReached)
{
    cmdline_setup();
    ASSERT_EQ(keybuf_add_options(), 0);
    char *help = cmdline_options_string();
    EXPECT_NE(std::string(help).find("-keybuf <string>\n\tPut the specified string into the keyboard buffer\n"),
              std::string::npos)
        << help;
    free(help);

    const char *argv_text[] = {"mero", "-keybuf", "LOAD\\0d"};
    std::vector<char *> argv;
    for (const char *a : argv_text)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    int argc = 3;
    ASSERT_EQ(cmdline_process_args(&argc, argv.data()), 0);

    maincpu_clock = 1000;
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    EXPECT_EQ(mem_ram[COUNT], 0) << "not before the start clock";
    maincpu_clock = START - 1;
    keybuf_flush();
    EXPECT_EQ(mem_ram[COUNT], 0);
    maincpu_clock = START;
    keybuf_flush();
    EXPECT_EQ(kernal_buffer(), "LOAD\r");
    EXPECT_EQ(drain(), "LOAD\r");
}

TEST_F(KeybufTest, OptionTextDecodesBackslashAndTwoHexDigits)
{
    static const struct {
        const char *option, *typed;
    } cases[] = {
        {"LOAD\\0d", "LOAD\r"},
        {"\\41\\62", "Ab"},
        {"\\0D\\0a\\Ff", "\r\n\xff"},
        {"a\\4", "a\\4"},     /* one digit before the end */
        {"\\", "\\"},         /* a lone backslash */
        {"x\\4g", "x\\4g"},   /* second character no digit */
        {"\\zz", "\\zz"},     /* no digits at all */
        {"\\\\41", "\\A"},    /* a backslash before an escape */
        {"\\414", "A4"},      /* two digits only */
        {"AB\\00CD", "AB"},   /* a zero byte ends the text */
        {"RUN:\r", "RUN:\r"}, /* other characters unchanged */
    };
    for (const auto &c : cases) {
        ASSERT_EQ(keybuf_option_handler(c.option), 0);
        keybuf_setup(BUFFER, COUNT, SIZE, START);
        EXPECT_EQ(drain(), c.typed) << c.option;
    }
}

TEST_F(KeybufTest, SecondOptionReplacesTheFirst)
{
    keybuf_option_handler("FIRST");
    keybuf_option_handler("SECOND");
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    EXPECT_EQ(drain(), "SECOND");
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    EXPECT_EQ(drain(), "") << "the text is fed once";
}

TEST_F(KeybufTest, OptionTextIsCutAtTheQueueSize)
{
    /* The escape straddles the cut, so its backslash is the last byte. */
    std::string text(KEYBUF_QUEUE_SIZE - 1, 'A');
    text += "\\41BBBB";
    keybuf_option_handler(text.c_str());
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    std::string typed = drain();
    ASSERT_EQ(typed.size(), static_cast<size_t>(KEYBUF_QUEUE_SIZE));
    EXPECT_EQ(typed, std::string(KEYBUF_QUEUE_SIZE - 1, 'A') + "\\");
}

TEST_F(KeybufTest, TwentyFiveCharactersGoInBatchesOfTenTenFive)
{
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    ASSERT_EQ(keybuf_feed("ABCDEFGHIJKLMNOPQRSTUVWXY"), 0);
    EXPECT_EQ(kernal_buffer(), "ABCDEFGHIJ");

    keybuf_flush();
    EXPECT_EQ(kernal_buffer(), "ABCDEFGHIJ") << "the Kernal has not read its buffer yet";
    mem_ram[COUNT] = 3; /* partly read */
    keybuf_flush();
    EXPECT_EQ(mem_ram[COUNT], 3);

    EXPECT_EQ(consume_and_flush(), "ABC");
    EXPECT_EQ(kernal_buffer(), "KLMNOPQRST");
    EXPECT_EQ(consume_and_flush(), "KLMNOPQRST");
    EXPECT_EQ(kernal_buffer(), "UVWXY");
    EXPECT_EQ(consume_and_flush(), "UVWXY");
    EXPECT_EQ(mem_ram[COUNT], 0);
    EXPECT_EQ(mem_ram[BUFFER + 5], 'P') << "only five bytes of the last batch were written";
}

TEST_F(KeybufTest, FeedBeforeTheStartClockWaits)
{
    maincpu_clock = 50;
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    ASSERT_EQ(keybuf_feed("RUN\r"), 0);
    EXPECT_EQ(mem_ram[COUNT], 0);
    maincpu_clock = START + 1;
    keybuf_flush();
    EXPECT_EQ(kernal_buffer(), "RUN\r");
}

TEST_F(KeybufTest, DisabledFeederRefusesAndQueuesNothing)
{
    keybuf_option_handler("LOST");
    keybuf_setup(BUFFER, COUNT, SIZE, 0);
    EXPECT_EQ(keybuf_feed("X"), -1);
    keybuf_flush();
    EXPECT_EQ(mem_ram[COUNT], 0);

    keybuf_setup(BUFFER, COUNT, SIZE, START);
    EXPECT_EQ(drain(), "") << "neither the option text nor the refused feed was kept";
    EXPECT_EQ(keybuf_feed("OK"), 0);
    EXPECT_EQ(drain(), "OK");
}

TEST_F(KeybufTest, QueueOverflowIsRefusedWhole)
{
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    mem_ram[COUNT] = 1; /* the Kernal is busy: nothing leaves the queue */
    std::string full(KEYBUF_QUEUE_SIZE - 3, 'x');
    ASSERT_EQ(keybuf_feed(full.c_str()), 0);
    EXPECT_EQ(keybuf_feed("1234"), -1);
    EXPECT_EQ(keybuf_feed("123"), 0);
    EXPECT_EQ(keybuf_feed("!"), -1);

    mem_ram[COUNT] = 0;
    EXPECT_EQ(drain(), full + "123");
}

TEST_F(KeybufTest, RingWrapsAroundInOrder)
{
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    mem_ram[COUNT] = 1;
    std::string first;
    for (int i = 0; i < KEYBUF_QUEUE_SIZE - 5; i++)
        first += static_cast<char>('a' + i % 26);
    ASSERT_EQ(keybuf_feed(first.c_str()), 0);
    mem_ram[COUNT] = 0;
    EXPECT_EQ(drain(), first);

    /* The head now stands 5 bytes before the end of the ring. */
    mem_ram[COUNT] = 1;
    std::string second = "0123456789ABCDEFGHIJ";
    ASSERT_EQ(keybuf_feed(second.c_str()), 0);
    std::string third(KEYBUF_QUEUE_SIZE - second.size(), '#');
    ASSERT_EQ(keybuf_feed(third.c_str()), 0) << "the whole ring is free again";
    mem_ram[COUNT] = 0;
    EXPECT_EQ(drain(), second + third);
}

TEST_F(KeybufTest, IsEmptyFollowsTheKernalCount)
{
    keybuf_setup(BUFFER, COUNT, SIZE, START);
    EXPECT_EQ(keybuf_is_empty(), 1);
    keybuf_feed("A");
    EXPECT_EQ(keybuf_is_empty(), 0);
    mem_ram[COUNT] = 0;
    EXPECT_EQ(keybuf_is_empty(), 1);
}

} // namespace
