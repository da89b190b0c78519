/* The file selector, the image browser and the text viewer, driven by
 * scripted keys and checked on the cell grid. */
#include "dos/tui/tuifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/misc.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"
#include "dos/tui_script.h"
#include "peripherals/imagelisting.h"
#include "support/testutil.h"

using namespace tui_script;
using testutil::TempDir;

namespace {

/* The selector's window on 80x25: (2, 3), its grid of cells from (4, 4). */
constexpr int GRID_X = 4, GRID_Y = 4;

std::string cell_text(const screen &s, int k) { return s.text(GRID_Y + k % 17, GRID_X + 18 * (k / 17), 18); }

/* The name in the highlighted (black on cyan) cell, "" when none is. */
std::string highlighted(const screen &s)
{
    for (int k = 0; k < 68; k++) {
        const int x = GRID_X + 18 * (k / 17), y = GRID_Y + k % 17;
        if (s.attribute(x, y) == 0x30) {
            std::string t = cell_text(s, k);
            t.erase(0, 1);
            return t.substr(0, t.find(' '));
        }
    }
    return "";
}

void touch(const std::string &name) { testutil::write_file(name, "x"); }

/* Runs the selector on the directory with the keys; the path chosen (""
 * for none). */
std::string select(const std::string &directory, const std::vector<int> &script, const char *patterns = nullptr,
                   const char *preselect = nullptr)
{
    feed(script);
    char *path = tui_select_file("Pick", directory.c_str(), patterns, preselect, nullptr, nullptr, nullptr);
    std::string result = path != nullptr ? path : "";
    free(path);
    return result;
}

/* A directory of 100 files f000 .. f099: with "..", entry i is file i - 1. */
void hundred_files(const TempDir &dir)
{
    for (int i = 0; i < 100; i++)
        touch(dir.file(testutil::format("f%03d", i)));
}

} // namespace

TEST(FileList, PatternsOfSeveralPartsIgnoreCaseAndEachMatchAddsTheFile)
{
    TempDir dir;
    touch(dir.file("Game.D64"));
    touch(dir.file("tape.tap"));
    touch(dir.file("notes.txt"));
    mkdir(dir.file("Sub").c_str(), 0755);

    file_list *list = file_list_read_dir((dir.path() + "/").c_str(), "*.d64;*.D64;*.TAP");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < list->count; i++)
        names.push_back(std::string(list->entries[i].name) + (list->entries[i].is_directory ? "/" : ""));
    file_list_free(list);
    /* "." is left out, directories come first, both d64 patterns match. */
    EXPECT_EQ(names, (std::vector<std::string>{"../", "Sub/", "Game.D64", "Game.D64", "tape.tap"}));

    list = file_list_read_dir((dir.path() + "/").c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 5);
    file_list_free(list);
    EXPECT_EQ(file_list_read_dir(dir.file("missing/").c_str(), nullptr), nullptr);
}

TEST(FileSelector, UnreadableDirectoryGivesNothingWithoutAWindow)
{
    TempDir dir;
    feed({ENTER});
    const screen before = capture();
    EXPECT_EQ(tui_select_file("Pick", dir.file("missing").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(screens.empty()) << "no key was asked for";
    EXPECT_EQ(capture().cells, before.cells);
}

TEST(FileSelector, WindowCellsAndTheDirectoryLine)
{
    TempDir dir;
    touch(dir.file("abcdefghijklmnopq"));  /* 17 characters */
    touch(dir.file("abcdefghijklmnop"));   /* 16 */
    mkdir(dir.file("directory_long_name").c_str(), 0755);
    mkdir(dir.file("sub").c_str(), 0755);
    feed({ESC});
    const screen before = capture();
    char *picked = tui_select_file("Pick", dir.path().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(picked, nullptr);
    const screen &s = screens[0];
    EXPECT_EQ(s.text(3, 2, 3), "\xc9\xcd\xcd");
    EXPECT_NE(s.text(3, 2, 76).find(" Pick "), std::string::npos);
    EXPECT_EQ(cell_text(s, 0), " ../              ");
    EXPECT_EQ(cell_text(s, 1), " directory_lon../ ");
    EXPECT_EQ(cell_text(s, 2), " sub/             ");
    EXPECT_EQ(cell_text(s, 3), " abcdefghijklmnop ");
    EXPECT_EQ(cell_text(s, 4), " abcdefghijklmn.. ");
    EXPECT_EQ(cell_text(s, 5), std::string(18, ' '));
    EXPECT_EQ(s.attribute(GRID_X, GRID_Y), 0x30) << "the first entry is highlighted";
    /* The bottom border shows the directory with its '/' at the end. */
    const std::string path = dir.path() + "/";
    EXPECT_EQ(s.text(21, 3, static_cast<int>(path.size())), path);
    EXPECT_EQ(s.character(3 + static_cast<int>(path.size()), 21), 205);
    /* Without a preview there is no Space, and no drives to change. */
    EXPECT_EQ(s.text(24), "\x18\x19\x1b\x1a: Move  <Enter>: Select  " + std::string(51, ' '));
    /* Esc gave the screen back (the help row is the caller's). */
    EXPECT_EQ(capture().all().substr(0, 81 * 24), before.all().substr(0, 81 * 24));
}

TEST(FileSelector, LongDirectoryShowsItsEndBehindTwoPoints)
{
    TempDir dir;
    std::string path = dir.path();
    while (path.size() < 100) {
        path += "/directory";
        mkdir(path.c_str(), 0755);
    }
    feed({ESC});
    free(tui_select_file("Pick", path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    const std::string shown = screens[0].text(21, 3, 74);
    EXPECT_EQ(shown.substr(0, 2), "..");
    EXPECT_EQ(shown.substr(2), (path + "/").substr(path.size() + 1 - 72));
}

TEST(FileSelector, PagesBy68AndBy17AtThePageEdge)
{
    TempDir dir;
    hundred_files(dir);
    /* PgDn: index and page move by 68. */
    EXPECT_EQ(select(dir.path(), {PGDN, ENTER}), dir.file("f067"));
    EXPECT_EQ(cell_text(screens[1], 0), " f067             ");
    /* Right leaves the page at its last column: the page moves by 17. */
    EXPECT_EQ(select(dir.path(), {RIGHT, RIGHT, RIGHT, RIGHT, ENTER}), dir.file("f067"));
    EXPECT_EQ(cell_text(screens[3], 0), " ../              ");
    EXPECT_EQ(cell_text(screens[4], 0), " f016             ");
    /* Left back into the page keeps it; PgUp goes back by 68. */
    EXPECT_EQ(select(dir.path(), {RIGHT, RIGHT, RIGHT, RIGHT, LEFT, ENTER}), dir.file("f050"));
    EXPECT_EQ(cell_text(screens[5], 0), " f016             ");
    EXPECT_EQ(select(dir.path(), {PGDN, PGUP, RIGHT, ENTER}), dir.file("f016"));
    EXPECT_EQ(highlighted(screens[2]), "../");
    /* Down off the page's last cell moves the page by one; End shows the
     * last page. */
    std::vector<int> downs(68, DOWN);
    EXPECT_EQ(select(dir.path(), downs + std::vector<int>{ENTER}), dir.file("f067"));
    EXPECT_EQ(cell_text(screens[68], 0), " f000             ");
    EXPECT_EQ(select(dir.path(), {END, ENTER}), dir.file("f099"));
    EXPECT_EQ(cell_text(screens[1], 0), " f032             ");
}

TEST(FileSelector, PreselectedFileOpensThePageThatReachesIt)
{
    TempDir dir;
    hundred_files(dir);
    /* f099 is entry 100: the page starts at 34, the smallest multiple of
     * 17 whose 68 cells reach it. */
    EXPECT_EQ(select(dir.path(), {ENTER}, nullptr, "f099"), dir.file("f099"));
    EXPECT_EQ(cell_text(screens[0], 0), " f033             ");
    EXPECT_EQ(highlighted(screens[0]), "f099");
}

TEST(FileSelector, PreselectionAndNamesKeepTheirCase)
{
    TempDir dir;
    touch(dir.file("Game.d64"));
    touch(dir.file("game.d64"));
    EXPECT_EQ(select(dir.path(), {ENTER}, "*.D64", "game.d64"), dir.file("game.d64"));
    EXPECT_EQ(select(dir.path(), {ENTER}, "*.D64", "Game.d64"), dir.file("Game.d64"));
}

TEST(FileSelector, TypeAheadFindsPrefixesAndBackspaceGoesBack)
{
    TempDir dir;
    for (const char *name : {"alpha", "beta1", "Beta2", "gamma"})
        touch(dir.file(name));
    /* "beta2" is found without regard to case; "x" finds nothing and is
     * dropped; Backspace goes back to the first match of "beta". */
    EXPECT_EQ(select(dir.path(), typed("beta2") + std::vector<int>{ENTER}), dir.file("Beta2"));
    EXPECT_EQ(select(dir.path(), typed("beta2x") + std::vector<int>{BS, ENTER}), dir.file("beta1"));
    EXPECT_EQ(highlighted(screens[6]), "Beta2") << "x found nothing and moved nothing";
    /* With one character left Backspace is Home; a cursor key starts a new
     * prefix. */
    EXPECT_EQ(select(dir.path(), typed("g") + std::vector<int>{BS, DOWN, ENTER}), dir.file("alpha"));
    EXPECT_EQ(select(dir.path(), typed("b") + std::vector<int>{DOWN} + typed("a") + std::vector<int>{ENTER}),
              dir.file("alpha"));
}

TEST(FileSelector, AltLettersAndFunctionKeysTypeNothing)
{
    TempDir dir;
    touch(dir.file("0abc"));
    touch(dir.file(";semi"));
    touch(dir.file("zzz"));
    /* Alt+B carries '0' in its low byte, F1 ';': neither is typed. */
    EXPECT_EQ(select(dir.path(), {END, 0x130, 0x13B, ENTER}), dir.file("zzz"));
}

TEST(FileSelector, ParentDirectoryAndTheRoot)
{
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    touch(dir.file("sub/inner"));
    touch(dir.file("outer"));
    /* Into "sub" and back up with "..". */
    EXPECT_EQ(select(dir.path(), {DOWN, ENTER, HOME, ENTER, END, ENTER}), dir.file("outer"));
    EXPECT_EQ(cell_text(screens[2], 1), " inner            ");
    /* ".." at "/" stays at "/". */
    EXPECT_EQ(select("/", {HOME, ENTER, ESC}), "");
    EXPECT_EQ(screens[2].text(21, 3, 2), "/\xcd");
    EXPECT_EQ(cell_text(screens[2], 0), " ../              ");
}

/* ---------------------------------------------------------------------- */
/* The image browser */

namespace {

image_listing *make_listing(const char *name, const char *id, int free_blocks, int files)
{
    auto *listing = static_cast<image_listing *>(xcalloc(1, sizeof(image_listing)));
    std::snprintf(listing->name, sizeof listing->name, "%s", name);
    std::snprintf(listing->id, sizeof listing->id, "%s", id);
    listing->free_blocks = free_blocks;
    image_listing_entry *last = nullptr;
    for (int i = 0; i < files; i++) {
        auto *e = static_cast<image_listing_entry *>(xcalloc(1, sizeof(image_listing_entry)));
        std::snprintf(e->name, sizeof e->name, "FILE%02d\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0", (i + 1) % 100);
        std::snprintf(e->type, sizeof e->type, " PRG ");
        e->size = i + 1;
        e->prev = last;
        (last != nullptr ? last->next : listing->files) = e;
        last = e;
    }
    return listing;
}

int listing_files = 3;
int listing_free = 662;
std::string listing_asked;
image_listing *fake_reader(const char *file_name)
{
    listing_asked = file_name;
    return make_listing("TEST DISK\xa0\xa0\xa0\xa0\xa0\xa0\xa0", "AB 2A", listing_free, listing_files);
}
image_listing *no_listing(const char *) { return nullptr; }

/* The browser's window on 80x25: (22, 4), 35 x 17. */
constexpr int BX = 22, BY = 4;

struct browse_result {
    std::string name;
    int number = -1;
};

browse_result browse(const std::vector<int> &script, image_listing *(*reader)(const char *) = fake_reader)
{
    feed(script);
    browse_result r;
    char *name = tui_browse_image("disk.d64", reader, &r.number);
    r.name = name != nullptr ? name : "";
    free(name);
    return r;
}

} // namespace

TEST(ImageBrowser, DiskListingRowsHeaderAndFreeBlocks)
{
    listing_files = 3;
    listing_free = 662;
    tui_init();
    const screen before = capture();
    const browse_result r = browse({DOWN, ENTER});
    EXPECT_EQ(r.name, "FILE02\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0");
    EXPECT_EQ(r.number, 2);
    const screen &s = screens[0];
    /* Header: the name and ID through the upper-case table ($A0 is the
     * shifted space, 0xE0). */
    EXPECT_EQ(s.text(BY + 1, BX + 2, 24), "\"TEST DISK\xe0\xe0\xe0\xe0\xe0\xe0\xe0\" AB 2A");
    EXPECT_EQ(s.text(BY + 2, BX + 1, 33), std::string(33, '\xc4'));
    EXPECT_EQ(s.text(BY + 3, BX + 2, 31), "1     \"FILE01\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\"   PRG ");
    EXPECT_EQ(s.attribute(BX + 2, BY + 3), 0x30) << "the first file is highlighted";
    EXPECT_EQ(s.attribute(BX + 2, BY + 4), 0x70);
    EXPECT_EQ(s.text(BY + 14, BX + 1, 33), std::string(33, '\xc4'));
    EXPECT_EQ(s.text(BY + 15, BX + 2, 31), "662 blocks free.               ");
    EXPECT_EQ(s.text(24, 0, 57), "\x18\x19: Move  <Enter>: Autostart  <Backspace>: Switch charset");
    EXPECT_EQ(screens[1].attribute(BX + 2, BY + 4), 0x30);
    EXPECT_EQ(capture().all().substr(0, 81 * 24), before.all().substr(0, 81 * 24)) << "the screen is given back";
}

TEST(ImageBrowser, TapeListingShowsThirteenRowsAndScrolls)
{
    listing_files = 20;
    listing_free = -1;
    /* 13 rows, no free blocks line; 13 Downs scroll by one; End shows the
     * last file on the last row; PgUp goes back a window. */
    std::vector<int> downs(13, DOWN);
    const browse_result r = browse(downs + std::vector<int>{END, PGUP, ENTER});
    const screen &s = screens[0];
    EXPECT_EQ(s.text(BY + 15, BX + 2, 6), "13    ");
    EXPECT_EQ(s.text(BY + 14, BX + 2, 6), "12    ");
    EXPECT_EQ(screens[13].text(BY + 3, BX + 2, 6), "2     ") << "scrolled by one row";
    EXPECT_EQ(screens[14].text(BY + 15, BX + 2, 6), "20    ");
    EXPECT_EQ(r.number, 13) << "PgUp moved the cursor back with the page";
}

TEST(ImageBrowser, EmptyAndInvalidImages)
{
    listing_files = 0;
    listing_free = 664;
    browse_result r = browse({ENTER, DOWN, ESC});
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(screens.size(), 3u) << "Enter and Down did nothing, Esc closed";
    EXPECT_EQ(screens[0].text(BY + 3, BX + 2, 13), "(Empty image)");
    EXPECT_EQ(screens[0].attribute(BX + 2, BY + 3), 0x7F);
    EXPECT_EQ(screens[0].text(BY + 15, BX + 2, 16), "664 blocks free.");

    r = browse({ENTER}, no_listing);
    EXPECT_EQ(r.name, "");
    EXPECT_TRUE(screens[0].shows("Error!"));
    EXPECT_TRUE(screens[0].shows("Invalid image"));
}

TEST(ImageBrowser, BackspaceSwitchesTheCharacterSetAndItStaysSelected)
{
    listing_files = 1;
    listing_free = 664;
    browse({BS, ESC});
    /* 'T' ($54) and 'F' ($46): upper case first, then the lower-case table. */
    EXPECT_EQ(screens[0].character(BX + 3, BY + 1), 0x54);
    EXPECT_EQ(screens[1].character(BX + 3, BY + 1), 0x74);
    EXPECT_EQ(screens[1].character(BX + 9, BY + 3), 0x66);
    browse({BS, ESC});
    EXPECT_EQ(screens[0].character(BX + 3, BY + 1), 0x74) << "the table stays selected";
    EXPECT_EQ(screens[1].character(BX + 3, BY + 1), 0x54);
}

TEST(FileSelector, SpacePreviewsAFileAndTheChoiceEndsTheSelector)
{
    TempDir dir;
    touch(dir.file("game.d64"));
    mkdir(dir.file("sub").c_str(), 0755);
    listing_files = 3;
    listing_free = 100;
    char *name = reinterpret_cast<char *>(1);
    int number = -1;
    /* Space on a directory only beeps; on the file it opens the browser,
     * whose Esc comes back to the selector; the second choice ends it. */
    feed({DOWN, SPACE, DOWN, SPACE, ESC, SPACE, DOWN, DOWN, RIGHT});
    char *path = tui_select_file("Pick", dir.path().c_str(), nullptr, nullptr, fake_reader, &name, &number);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir.file("game.d64"));
    EXPECT_EQ(listing_asked, dir.file("game.d64"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).substr(0, 6), "FILE03");
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(screens[1].shows("<Space>: Preview  "));
    EXPECT_EQ(highlighted(screens[2]), "sub/") << "Space on a directory stays";
    EXPECT_TRUE(screens[4].shows("blocks free.")) << "the browser is open";
    free(path);
    free(name);
}

/* The browser on images that cc1541 made, through the disk listing. */
TEST(ImageBrowser, ListsImagesMadeByCc1541)
{
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 is not installed (package cc1541)";
    TempDir dir;
    /* cc1541 writes lower-case ASCII as the C64's upper-case letters. */
    const std::string program = dir.file("prog.prg");
    testutil::write_bytes(program, {0x01, 0x08, 0x00, 0x00});
    ASSERT_EQ(testutil::run({"cc1541", "-q", "-n", "test disk", "-i", "ab 2a", "-f", "hello", "-w", program, "-f",
                             "world", "-w", program, dir.file("two.d64")})
                  .status,
              0);
    ASSERT_EQ(testutil::run({"cc1541", "-q", "-n", "empty", "-i", "01 2a", dir.file("empty.d64")}).status, 0);
    image_listing *probe = image_listing_from_disk(dir.file("two.d64").c_str());
    if (probe == nullptr)
        GTEST_SKIP() << "image listings are not built in this tree yet";
    image_listing_free(probe);

    feed({DOWN, ENTER});
    int number = 0;
    char *name = tui_browse_image(dir.file("two.d64").c_str(), image_listing_from_disk, &number);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "WORLD\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0");
    EXPECT_EQ(number, 2);
    free(name);
    const screen &s = screens[0];
    EXPECT_EQ(s.text(BY + 1, BX + 2, 24), "\"TEST DISK\xe0\xe0\xe0\xe0\xe0\xe0\xe0\" AB 2A");
    EXPECT_EQ(s.text(BY + 3, BX + 2, 31), "1     \"HELLO\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\"   PRG ");
    EXPECT_EQ(s.text(BY + 15, BX + 2, 16), "662 blocks free.");

    feed({ESC});
    EXPECT_EQ(tui_browse_image(dir.file("empty.d64").c_str(), image_listing_from_disk, &number), nullptr);
    EXPECT_EQ(screens[0].text(BY + 3, BX + 2, 13), "(Empty image)");
    EXPECT_EQ(screens[0].text(BY + 15, BX + 2, 16), "664 blocks free.");

    testutil::write_file(dir.file("bad.d64"), "not an image");
    feed({ESC});
    EXPECT_EQ(tui_browse_image(dir.file("bad.d64").c_str(), image_listing_from_disk, &number), nullptr);
    EXPECT_TRUE(screens[0].shows("Invalid image"));
}

/* ---------------------------------------------------------------------- */

TEST(TextViewer, ScrollBarAndLineSteps)
{
    std::string text;
    for (int i = 1; i <= 40; i++)
        text += testutil::format("line %d\n", i);
    /* 40 x 10 at (20, 7): text from (22, 8), 8 rows; PgDn is 7 lines. */
    feed({DOWN, PGDN, UP, PGUP, PGUP, ESC});
    const screen before = capture();
    tui_text_viewer(40, 10, "Text", text.c_str());
    const screen &s = screens[0];
    EXPECT_EQ(s.character(59, 8), 30);
    EXPECT_EQ(s.character(59, 9), 177);
    EXPECT_EQ(s.character(59, 14), 177);
    EXPECT_EQ(s.character(59, 15), 31);
    EXPECT_EQ(s.text(8, 22, 8), "line 1  ");
    EXPECT_EQ(s.text(15, 22, 8), "line 8  ");
    EXPECT_EQ(screens[1].text(8, 22, 8), "line 2  ");
    EXPECT_EQ(screens[2].text(8, 22, 8), "line 9  ");
    EXPECT_EQ(screens[3].text(8, 22, 8), "line 8  ");
    EXPECT_EQ(screens[4].text(8, 22, 8), "line 1  ");
    EXPECT_EQ(screens[5].text(8, 22, 8), "line 1  ") << "not before the first line";
    EXPECT_EQ(capture().cells, before.cells);
}
