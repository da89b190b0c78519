/* Scripted keys for the text user interface and the screens it showed:
 * each time the interface asks for a key, the whole cell grid is kept, then
 * the next key of the script is handed out (none left: -1, which closes
 * every menu and dialog). */
#ifndef MERO_TESTS_DOS_TUI_SCRIPT_H
#define MERO_TESTS_DOS_TUI_SCRIPT_H

#include <string>
#include <vector>

#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"

namespace tui_script {

enum {
    ENTER = 13, ESC = 27, TAB = 9, SPACE = 32, BS = 8,
    UP = 0x148, DOWN = 0x150, LEFT = 0x14B, RIGHT = 0x14D, HOME = 0x147, END = 0x14F,
    PGUP = 0x149, PGDN = 0x151, DEL = 0x153,
    ALT_C = 0x12E /* Alt with the C key: 0x100 plus its scan code */
};

struct screen {
    std::vector<int> cells; /* character | attribute << 8, row by row */

    int character(int x, int y) const { return cells[y * 80 + x] & 0xff; }
    int attribute(int x, int y) const { return cells[y * 80 + x] >> 8; }
    /* The characters of the row from x on, frames shown as they look. */
    std::string text(int y, int x = 0, int count = 80) const
    {
        std::string s;
        for (int i = 0; i < count && x + i < 80; i++)
            s += static_cast<char>(character(x + i, y));
        return s;
    }
    std::string all() const
    {
        std::string s;
        for (int y = 0; y < 25; y++)
            s += text(y) + "\n";
        return s;
    }
    bool shows(const std::string &what) const { return all().find(what) != std::string::npos; }
};

inline std::vector<int> keys;
inline std::vector<screen> screens;

inline screen capture(void)
{
    screen s;
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++)
            s.cells.push_back(textscreen_char_at(x, y) | textscreen_attr_at(x, y) << 8);
    return s;
}

inline int scripted_key(void)
{
    screens.push_back(capture());
    if (keys.empty())
        return -1;
    const int key = keys.front();
    keys.erase(keys.begin());
    return key;
}

/* Typed text as keys. */
inline std::vector<int> typed(const std::string &text)
{
    return std::vector<int>(text.begin(), text.end());
}

inline std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* Starts a script on a fresh 80x25 screen. */
inline void feed(const std::vector<int> &script)
{
    tui_init();
    keys = script;
    screens.clear();
    textscreen_set_key_source(scripted_key);
}

/* The screen when the script had run out. */
inline const screen &last_screen(void) { return screens.back(); }

} // namespace tui_script

#endif
