/* The operations a windowed disassembly view would use: lines with labels
 * and breakpoint marks, and breakpoints set, disabled and removed on the
 * selected line. */
#include "monitor/monitor_fixture.h"

#include "core/registry.h"
#include "monitor/mon_breakpoint.h"
#include "monitor/mon_disasm_window.h"

using namespace montest;

TEST_F(Monitor, DisassemblyWindowLinesAndBreakpoints)
{
    poke(0x1000, {0xa9, 0x01, 0xea, 0x60});
    run("al 1002 .next");
    auto *window = new mon_disassembly_window{};
    window->memspace = MON_SPACE_COMPUTER;
    mon_disassembly_set_start(window, 0x1000);
    mon_disassembly_set_pc(window, 0x1000);

    /* The second line is selected and gets an enabled breakpoint; with
     * true drive emulation the computer's lines are tinted. */
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(0)), 0);
    int attribute = 0, second = 0;
    mon_disassembly_line_attributes(window, 1, &attribute, &second);
    EXPECT_EQ(attribute, 1);
    mon_disassembly_set_breakpoint(window);
    mon_disassembly_line_attributes(window, 1, &attribute, &second);
    EXPECT_EQ(attribute, 10);
    EXPECT_EQ(second, 2);
    ASSERT_EQ(registry_set("DriveTrueEmulation", registry_int(1)), 0);
    mon_disassembly_line_attributes(window, 1, &attribute, &second);
    EXPECT_EQ(attribute, 10 | 0x60);

    mon_disassembly_line *lines = mon_disassembly_get_lines(window, 4);
    const struct {
        const char *text;
        uint8_t flags;
    } expected[] = {
        {"1000: A9 01      LDA #$01          ", MON_DISASM_LINE_PC},
        {".next:", MON_DISASM_LINE_BREAKPOINT | MON_DISASM_LINE_ENABLED},
        {"1002: EA         NOP          ", MON_DISASM_LINE_BREAKPOINT | MON_DISASM_LINE_ENABLED},
        {"1003: 60         RTS          ", 0},
    };
    mon_disassembly_line *line = lines;
    for (const auto &e : expected) {
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line->content, e.text);
        EXPECT_EQ(line->flags, e.flags) << e.text;
        line = line->next;
    }
    mon_disassembly_free_lines(lines);

    mon_disassembly_disable_breakpoint(window);
    EXPECT_EQ(run("break"), "BREAK: 1 A:$1002   disabled\n");
    mon_disassembly_unset_breakpoint(window);
    EXPECT_EQ(mon_breakpoint_state_at(mon_address_make(MON_SPACE_COMPUTER, 0x1002)), 0);
    EXPECT_EQ(mon_disassembly_scroll(window, MON_SCROLL_DOWN), 0x1002);
    mon_disassembly_free(window);
}
