/* The monitor's console: the 80x43 text window with wrapping, scrolling,
 * echo and Backspace, Ctrl-C stopping output, and the terminal of console
 * mode. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/main.h"
#include "dos/console.h"
#include "dos/platform/textscreen.h"
#include "support/testutil.h"

namespace {

/* A row of the console's own screen, without the blanks at its end. */
std::string console_row(int row)
{
    // Reads through console_window_char_at, so a row can still be checked after the window is
    // closed.
    std::string text;
    for (int x = 0; x < CONSOLE_WINDOW_COLUMNS; x++)
        text += static_cast<char>(console_window_char_at(x, row));
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // an empty string and not an error.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The same for the text screen, the rows a user would see. Its width is asked for, since opening
// and closing the console changes the screen.
std::string screen_row(int row)
{
    std::string text;
    for (int x = 0; x < textscreen_width(); x++)
        text += static_cast<char>(textscreen_char_at(x, row));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The keys must be queued before the call that reads them, as nothing else types during a test.
// The unsigned char keeps codes above 127 positive.
void push_keys(const std::string &keys)
{
    for (unsigned char c : keys)
        textscreen_push_key(c);
}

class ConsoleWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The terminal test sets console_mode to 1 and leaves it there, so the window tests set
        // the mode they need themselves.
        console_mode = 0;
        console_set_driver(nullptr);
    }
};

} // namespace

TEST_F(ConsoleWindow, OpensAsAFortyThreeLineTextWindowAndKeepsItsText)
{
    console_mon_print("kept while closed\n");
    console *c = console_mon_open();
    ASSERT_NE(c, nullptr);
    /* The record gives the layout the dumps are made for. */
    EXPECT_EQ(c->width, 80);
    EXPECT_EQ(c->height, 25);
    EXPECT_EQ(c->keep_open, 0);
    // The screen really has 43 lines, though the record says 25.
    EXPECT_EQ(textscreen_height(), 43);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_SOLID);
    EXPECT_EQ(screen_row(0), "kept while closed");
    // The format is expanded once: "%%" becomes "%", while the "%d" inside the argument is printed
    // as it stands. The result 0 means that the output was not stopped.
    EXPECT_EQ(console_mon_print("100%% %s\n", "%d sure"), 0);
    EXPECT_EQ(screen_row(1), "100% %d sure");
    console_mon_close();
    // Closing brings back the 25-line screen, but the console's own rows keep their text.
    EXPECT_EQ(textscreen_height(), 25);
    EXPECT_EQ(console_row(1), "100% %d sure");
}

TEST_F(ConsoleWindow, OutputWrapsAndScrolls)
{
    console_mon_open();
    console_mon_print("%s\n", std::string(85, 'x').c_str());
    EXPECT_EQ(screen_row(0), std::string(80, 'x'));
    EXPECT_EQ(screen_row(1), "xxxxx");
    /* Exactly a row's width takes one row, not two. */
    console_mon_print("%s\n", std::string(80, 'y').c_str());
    EXPECT_EQ(screen_row(2), std::string(80, 'y'));
    EXPECT_EQ(screen_row(3), "");
    for (int i = 0; i < 45; i++)
        console_mon_print("line %d\r\n", i);
    EXPECT_EQ(screen_row(0), "line 3");
    EXPECT_EQ(screen_row(41), "line 44");
    EXPECT_EQ(screen_row(42), "");
    // textscreen_wherey counts from 1, so 43 is row 42.
    EXPECT_EQ(textscreen_wherey(), 43);
    // Tabs stop at each eighth column: "a" lands in column 8 and "b" in column 16.
    console_mon_print("\ta\tb");
    EXPECT_EQ(screen_row(42), "        a       b");
    console_mon_close();
}

TEST_F(ConsoleWindow, ReadsALineWithEchoAndBackspace)
{
    console *c = console_mon_open();
    console_mon_print("\n");
    // The last character is the letter O. Backspace takes it away before the two zeros make it "m
    // 100".
    push_keys("m 1O");
    textscreen_push_key(8);
    push_keys("00");
    textscreen_push_key(TEXTSCREEN_KEY_LEFT); /* extended keys do nothing */
    textscreen_push_key(3);                   /* nor does Ctrl-C here */
    textscreen_push_key('\r');
    char *line = console_mon_read_line(c, "(C:$0000) ");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "m 100");
    // The line belongs to the caller, who frees it.
    free(line);
    EXPECT_EQ(screen_row(1), "(C:$0000) m 100");
    EXPECT_EQ(textscreen_wherey(), 3);

    /* Backspace goes back over a wrapped line. */
    console_mon_print("%s", std::string(78, '-').c_str());
    // The dashes and the prompt fill 79 columns, so "a" takes the last column and "b" wraps to row
    // 3. Two Backspaces must return to the end of row 2, where "c" then goes.
    push_keys("ab");
    textscreen_push_key(8);
    textscreen_push_key(8);
    push_keys("c\r");
    line = console_mon_read_line(c, ">");
    EXPECT_STREQ(line, "c");
    free(line);
    EXPECT_EQ(screen_row(2), std::string(78, '-') + ">c");
    EXPECT_EQ(screen_row(3), "");

    /* No key will come: the end of the input. */
    EXPECT_EQ(console_mon_read_line(c, "> "), nullptr);
    console_mon_close();
}

TEST_F(ConsoleWindow, CtrlCStopsTheOutputAndKeepsTheOtherKeys)
{
    console_mon_open();
    push_keys("ab");
    textscreen_push_key(3);
    push_keys("c");
    EXPECT_LT(console_mon_print("long output\n"), 0);
    // The stopped call has used up the Ctrl-C, so the next output runs normally.
    EXPECT_EQ(console_mon_print("more\n"), 0);
    EXPECT_EQ(textscreen_getxkey(), 'a');
    EXPECT_EQ(textscreen_getxkey(), 'b');
    EXPECT_EQ(textscreen_getxkey(), 'c');
    console_mon_close();
}

TEST(ConsoleTerminal, ReadsAndWritesTheTerminalInConsoleMode)
{
    testutil::TempDir dir;
    // One line ending in "\r\n", an empty one, and a last one without a line end. The fourth read
    // meets the end of the file.
    testutil::write_file(dir.file("in.txt"), "r\r\n\nlast");
    ASSERT_NE(std::freopen(dir.file("in.txt").c_str(), "r", stdin), nullptr);
    console_mode = 1;
    console_set_driver(nullptr);
    testing::internal::CaptureStdout();
    console *c = console_mon_open();
    console_mon_print("** %s\n", "Monitor");
    char *lines[4];
    for (char *&line : lines)
        line = console_mon_read_line(c, "(C:$e5cf) ");
    console_mon_close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "** Monitor\n(C:$e5cf) (C:$e5cf) (C:$e5cf) (C:$e5cf) ");
    EXPECT_STREQ(lines[0], "r");
    EXPECT_STREQ(lines[1], "");
    EXPECT_STREQ(lines[2], "last");
    EXPECT_EQ(lines[3], nullptr);
    for (char *line : lines)
        free(line);
}
