/* File selector and viewers of the text user interface. */
#include "dos/tui/tuifile.h"

#include "core/misc.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"
#include "dos/tui/tuimenu.h"
#include "peripherals/imagelisting.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The loops below compare these with what textscreen_getxkey returns, next to the TEXTSCREEN_KEY_
// codes. The three key loops in this section leave on NO_KEY, since once the input has ended they
// would otherwise spin without a key to stop them.
enum {
    KEY_BACKSPACE = 8,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    NO_KEY = -1 /* the key input has ended */
};

/* The selector's grid: 4 columns of 17 cells, 18 wide. */
enum { CELL_WIDTH = 18, CELL_ROWS = 17, PAGE_CELLS = 68 };
// The width is 4 columns of 18 plus a frame cell and a blank cell on either side (72 + 4); the
// height is the 17 cell rows plus the two frame rows.
enum { SELECTOR_WIDTH = 76, SELECTOR_HEIGHT = 19 };
enum { TYPE_AHEAD_SIZE = 256 };

/* ---------------------------------------------------------------------- */
/* File lists */

void list_append(file_list *list, const char *name, int is_directory)
{
    // The list starts zeroed, so the first append allocates the array. Growing may move it, so
    // pointers to entries must not be kept across an append.
    if (list->count == list->capacity) {
        list->capacity += 100;
        list->entries = static_cast<file_list_entry *>(
            xrealloc(list->entries, static_cast<size_t>(list->capacity) * sizeof(file_list_entry)));
    }
    file_list_entry *entry = &list->entries[list->count++];
    // strncpy leaves a name that fills the buffer without an end, hence the explicit terminator. A
    // longer name is cut to FILE_LIST_NAME_SIZE - 1 bytes.
    std::strncpy(entry->name, name, FILE_LIST_NAME_SIZE - 1);
    entry->name[FILE_LIST_NAME_SIZE - 1] = '\0';
    entry->is_directory = is_directory;
}

/* How many of the patterns match the name (every file counts once without
 * patterns). */
int pattern_matches(const char *patterns, const char *name)
{
    if (patterns == nullptr)
        return 1;
    int matches = 0;
    std::string all = patterns;
    size_t start = 0;
    for (;;) {
        size_t end = all.find(';', start);
        std::string pattern = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty pieces, as left by a doubled or trailing semicolon, match nothing. With
        // "*.d64;*.t64;" the name "GAME.D64" gives 1: case is ignored, and the piece after the
        // last semicolon is skipped.
        if (!pattern.empty() && fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0)
            matches++;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return matches;
}

// A length of 0 would match whatever name comes first, so callers pass at least 1. The prefix
// needs no terminator, as the comparison stops at length.
bool starts_with_folded(const char *name, const char *prefix, size_t length)
{
    return strncasecmp(name, prefix, length) == 0;
}

/* ---------------------------------------------------------------------- */
/* The selector */

struct selector {
    const char *title;
    const char *patterns;
    // Null turns the image preview off, both the Space key and its mention in the help line.
    tui_image_reader reader;
    bool has_name_place;
    std::string directory; /* ends in '/' */
    file_list *list = nullptr;
    // The highlighted entry, an index into the list. Together with top it keeps top <= index <=
    // top + PAGE_CELLS - 1, so that the highlight lies on the visible page.
    int index = 0;
    int top = 0;
    // The characters typed so far for the type-ahead search, with one byte more than the limit for
    // the terminator. Only prefix_length decides how many count; resetting it to 0 leaves old
    // characters behind.
    char prefix[TYPE_AHEAD_SIZE + 1] = {};
    int prefix_length = 0;
    int column = 0, row = 0;
};

// Writes the path over the bottom frame line, which is redrawn first so that nothing of a longer
// earlier path remains.
void draw_directory_line(const selector &s)
{
    tui_set_colors(15, 7, 0);
    tui_fill_row(s.column + 1, s.row + SELECTOR_HEIGHT - 1, 205, SELECTOR_WIDTH - 2);
    tui_set_colors(0, 7, 0);
    const std::string &path = s.directory;
    const int length = static_cast<int>(path.size());
    if (length == 0)
        return;
    // The path is laid down from its last character backwards, so a long one loses its beginning.
    // 74 cells are free: a path of 100 characters shows characters 26 to 99, and the first two
    // cells then become dots. One of exactly 74 fits whole.
    const int last = s.column + 1 + std::min(SELECTOR_WIDTH - 3, length - 1);
    for (int i = length - 1, x = last; i >= 0 && x >= s.column + 1; i--, x--)
        tui_put_char(x, s.row + SELECTOR_HEIGHT - 1, static_cast<unsigned char>(path[static_cast<size_t>(i)]));
    if (length > SELECTOR_WIDTH - 2) {
        tui_put_char(s.column + 1, s.row + SELECTOR_HEIGHT - 1, '.');
        tui_put_char(s.column + 2, s.row + SELECTOR_HEIGHT - 1, '.');
    }
}

// Redraws the whole page without the highlight, which the key loop adds afterwards. Positions
// beyond the end of the list are drawn too, as blanks, to wipe what an earlier page left there.
void draw_page(const selector &s)
{
    draw_directory_line(s);
    tui_set_colors(0, 7, 0);
    for (int k = 0; k < PAGE_CELLS; k++)
        file_list_draw_entry(s.list, s.top + k, s.top, s.column, s.row);
    const int width = tui_screen_width();
    std::string help = "\x18\x19\x1b\x1a: Move  <Enter>: Select  ";
    if (s.reader != nullptr)
        help += "<Space>: Preview  ";
    tui_print_at(0, tui_screen_height() - 1, width, "%s", help.c_str());
}

/* The page follows an index that left it. */
void show_index(selector *s)
{
    // Scrolls just far enough: with top 0, index 80 lies past the last cell 67, so top becomes 80
    // - 67 = 13 and the entry lands in the last cell.
    if (s->index < s->top)
        s->top = s->index;
    else if (s->index > s->top + PAGE_CELLS - 1)
        s->top = s->index - (PAGE_CELLS - 1);
}

// Returns the first match in list order, so directories win over files with the same beginning; -1
// if there is none.
int find_prefix(const selector &s, const char *prefix, size_t length)
{
    for (int i = 0; i < s.list->count; i++)
        if (starts_with_folded(s.list->entries[i].name, prefix, length))
            return i;
    return -1;
}

/* Reads the directory; on success it replaces list and directory. */
bool change_directory(selector *s, const std::string &directory)
{
    // The new directory is read before the old list is freed, so an unreadable one leaves the
    // selector as it was. Success invalidates pointers and references into the old list.
    file_list *list = file_list_read_dir(directory.c_str(), s->patterns);
    if (list == nullptr)
        return false;
    file_list_free(s->list);
    s->list = list;
    s->directory = directory;
    s->index = 0;
    s->top = 0;
    return true;
}

// Works on the text of the path alone: "/a/b/" loses its trailing slash, then everything after the
// last remaining one, giving "/a/". For "/" nothing is left to cut, so the root is its own parent.
std::string parent_of(const std::string &directory)
{
    std::string path = directory;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return directory;
    return path.substr(0, slash + 1);
}

/* Alt with a letter: 0x100 plus the scan code of a letter key. */
bool is_alt_letter(int key)
{
    if (key < 0x100 || key > 0x1ff)
        return false;
    const int scan = key & 0xff;
    // The three ranges are the letter rows of a PC keyboard, 10 + 9 + 7 = 26 keys. Function and
    // cursor keys lie outside them.
    return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1e && scan <= 0x26) || (scan >= 0x2c && scan <= 0x32);
}

/* ---------------------------------------------------------------------- */
/* The image browser */

/* PETSCII to the glyphs of the second CBM character set: upper case and
 * graphics, lower and upper case.  Row i holds codes 16 i to 16 i + 15. */
const uint8_t upper_table[256] = {
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0xA9, 0x5D, 0x18, 0x1B,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0xA9, 0x5D, 0x18, 0x1B,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x9E,
};

// Indexed by the byte value like the table above; 256 entries cover any unsigned char, so
// put_petscii needs no range check.
const uint8_t lower_table[256] = {
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0xA9, 0x5D, 0x18, 0x1B,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0xA9, 0x5D, 0x18, 0x1B,
    0x80, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x9B, 0x9C, 0x9D, 0xAA, 0xAB,
    0x80, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x9B, 0x9C, 0x9D, 0xAA, 0xAB,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xAC, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xA0, 0xA1, 0xFB, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0x80, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x9B, 0x9C, 0x9D, 0xAA, 0xAB,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xAC, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xA0, 0xA1, 0xFB, 0xA3, 0xA4, 0xA5, 0xA6, 0xAA,
};

/* The table in use stays selected from one browse to the next. */
const uint8_t *browser_table = upper_table;

// A row's 31 cells start two columns inside the window, which leaves a blank cell between them and
// the frame on both sides.
enum { BROWSER_WIDTH = 35, BROWSER_HEIGHT = 17, BROWSER_ROW_CELLS = 31 };

/* Prints the PETSCII text through the table from (x, y); the cells used. */
int put_petscii(int x, int y, const char *text)
{
    int n = 0;
    // The cast matters: codes from 0x80 up would be negative where char is signed and would index
    // before the table.
    for (; text[n] != '\0'; n++)
        tui_put_char(x + n, y, browser_table[static_cast<unsigned char>(text[n])]);
    return n;
}

void draw_browser_entry(const image_listing_entry *entry, int x, int y, bool highlighted)
{
    // The row is cleared in its own background before the text, so a null entry leaves a blank row
    // and a shorter name leaves no remains of a longer one.
    tui_set_colors(0, highlighted ? 3 : 7, 0);
    tui_fill_row(x, y, ' ', BROWSER_ROW_CELLS);
    if (entry == nullptr)
        return;
    char size[32];
    // Left-aligned in at least 6 cells, so the opening quote of sizes up to six digits stands in
    // the same column.
    std::snprintf(size, sizeof size, "%-6d", entry->size);
    int cell = 0;
    for (const char *p = size; *p != '\0' && cell < BROWSER_ROW_CELLS; p++)
        tui_put_char(x + cell++, y, static_cast<unsigned char>(*p));
    tui_put_char(x + cell++, y, '"');
    cell += put_petscii(x + cell, y, entry->name);
    tui_put_char(x + cell++, y, '"');
    // Lines up the types: size, quotes and a 16-character name take 6 + 1 + 16 + 1 = 24 cells, and
    // the type then starts at cell 26. Names of more than 18 characters push it to the right.
    if (cell < 26)
        cell = 26;
    put_petscii(x + cell, y, entry->type);
}

} // namespace

/* ---------------------------------------------------------------------- */

file_list *file_list_read_dir(const char *directory, const char *patterns)
{
    // The directory must be empty or end in a slash, because names are appended to it directly. An
    // empty one opens "." and leaves the names relative. Returns null if the directory cannot be
    // opened; otherwise the caller releases the list with file_list_free.
    std::string dir = directory != nullptr ? directory : "";
    DIR *stream = opendir(dir.empty() ? "." : dir.c_str());
    if (stream == nullptr)
        return nullptr;
    auto *list = static_cast<file_list *>(xcalloc(1, sizeof(file_list)));
    while (const dirent *entry = readdir(stream)) {
        // Only "." is dropped; ".." stays in the list as the way up to the parent directory.
        if (std::strcmp(entry->d_name, ".") == 0)
            continue;
        const std::string path = dir + entry->d_name;
        struct stat status;
        // stat follows links, so a link to a directory counts as a directory and a dangling link
        // is left out.
        if (stat(path.c_str(), &status) != 0)
            continue;
        // Directories bypass the patterns; otherwise a filter such as "*.d64" would hide the way
        // to other directories.
        if (S_ISDIR(status.st_mode)) {
            list_append(list, entry->d_name, 1);
            continue;
        }
        for (int n = pattern_matches(patterns, entry->d_name); n > 0; n--)
            list_append(list, entry->d_name, 0);
    }
    closedir(stream);
    // readdir gives no useful order. The check also keeps qsort away from the null array of an
    // empty list.
    if (list->count > 1)
        std::qsort(list->entries, static_cast<size_t>(list->count), sizeof(file_list_entry), file_list_compare);
    return list;
}

// Accepts null, so a list that was never read can be passed.
void file_list_free(file_list *list)
{
    if (list == nullptr)
        return;
    free(list->entries);
    free(list);
}

// The qsort order: directories before files, then by name without regard to case.
int file_list_compare(const void *a, const void *b)
{
    const auto *x = static_cast<const file_list_entry *>(a);
    const auto *y = static_cast<const file_list_entry *>(b);
    if (x->is_directory != y->is_directory)
        return x->is_directory ? -1 : 1;
    int order = strcasecmp(x->name, y->name);
    /* Names that differ only in case are different files: a fixed order. */
    return order != 0 ? order : std::strcmp(x->name, y->name);
}

// The grid fills column by column. For the 20th position after the page top, 20 / 17 = 1 and 20 %
// 17 = 3, so the entry goes to the second column, fourth row. A null list or an index outside it
// blanks the cell.
void file_list_draw_entry(const file_list *list, int index, int page_top, int column, int row)
{
    const int k = index - page_top;
    const int x = column + 2 + CELL_WIDTH * (k / CELL_ROWS);
    const int y = row + 1 + k % CELL_ROWS;
    if (list == nullptr || index < 0 || index >= list->count) {
        tui_fill_row(x, y, ' ', CELL_WIDTH);
        return;
    }
    const file_list_entry &entry = list->entries[index];
    std::string name = entry.name;
    // Long names are cut to 16 characters with their marks: 14 + ".." for files, 13 + "../" for
    // directories. A directory name of exactly 16 gets its slash as well, and the field width then
    // cuts off the trailing blank.
    if (name.size() > 16)
        name = entry.is_directory ? name.substr(0, 13) + "../" : name.substr(0, 14) + "..";
    else if (entry.is_directory)
        name += "/";
    tui_print_at(x, y, CELL_WIDTH, " %s ", name.c_str());
}

// Runs the selector until a file is chosen or the user leaves. Returns the full path from
// stralloc, which passes to the caller, or null on Esc, end of input or an unreadable directory.
// Choosing a program inside an image also fills program_name and program_number.
char *tui_select_file(const char *title, const char *directory, const char *patterns, const char *preselect,
                      tui_image_reader reader, char **program_name, int *program_number)
{
    // Cleared up front so that a cancelled selection or a plain Enter on a file reports no
    // program. Without a reader program_name is not touched.
    if (reader != nullptr && program_name != nullptr)
        *program_name = nullptr;
    if (program_number != nullptr)
        *program_number = 0;

    selector s;
    s.title = title;
    s.patterns = patterns;
    s.reader = reader;
    s.has_name_place = program_name != nullptr;
    if (directory != nullptr) {
        s.directory = directory;
    } else {
        char *cwd = misc_current_dir();
        s.directory = cwd != nullptr ? cwd : "";
        free(cwd);
    }
    // Joining names and parent_of rely on the trailing slash. An empty path, such as after a
    // failed query of the current directory, becomes the root.
    if (s.directory.empty() || s.directory.back() != '/')
        s.directory += '/';
    // Read before the window opens, so a failure here leaves the screen untouched.
    s.list = file_list_read_dir(s.directory.c_str(), patterns);
    if (s.list == nullptr)
        return nullptr;

    if (preselect != nullptr) {
        for (int i = 0; i < s.list->count; i++) {
            if (std::strcmp(s.list->entries[i].name, preselect) == 0) {
                s.index = i;
                s.top = 0;
                // Scrolls by whole columns until the entry is on the page: for entry 70, top goes
                // from 0 to 17. If the name is not found, the selection stays on the first entry.
                while (i >= s.top + PAGE_CELLS)
                    s.top += CELL_ROWS;
                break;
            }
        }
    }

    s.column = (tui_screen_width() - SELECTOR_WIDTH) / 2;
    s.row = (tui_screen_height() - SELECTOR_HEIGHT) / 2;
    // Must start as null, which tells tui_save_area to allocate a new record instead of resizing
    // one.
    tui_area *area = nullptr;
    tui_open_window(s.column, s.row, SELECTOR_WIDTH, SELECTOR_HEIGHT, 15, 7, title, &area);

    char *result = nullptr;
    bool redraw = true;
    bool done = false;
    while (!done) {
        if (redraw) {
            draw_page(s);
            redraw = false;
        }
        // Only the highlighted cell is drawn here and reset after the key, before index or top
        // change. Moves within the page therefore need no full redraw; redraw is for scrolling and
        // new contents.
        if (s.list->count > 0) {
            tui_set_colors(0, 3, 0);
            file_list_draw_entry(s.list, s.index, s.top, s.column, s.row);
        }
        int key = textscreen_getxkey();
        tui_set_colors(0, 7, 0);
        file_list_draw_entry(s.list, s.index, s.top, s.column, s.row);
        const int count = s.list->count;
        const int last = count - 1;

        // Moving or opening ends the type-ahead, so the next typed character starts a new search
        // instead of extending the old one.
        switch (key) {
        case TEXTSCREEN_KEY_UP:
        case TEXTSCREEN_KEY_DOWN:
        case TEXTSCREEN_KEY_LEFT:
        case TEXTSCREEN_KEY_RIGHT:
        case TEXTSCREEN_KEY_PGUP:
        case TEXTSCREEN_KEY_PGDN:
        case TEXTSCREEN_KEY_HOME:
        case TEXTSCREEN_KEY_END:
        case KEY_ENTER:
            s.prefix_length = 0;
            break;
        default:
            break;
        }

        switch (key) {
        case TEXTSCREEN_KEY_UP:
            if (s.index > 0) {
                s.index--;
                if (s.index < s.top) {
                    s.top = s.index;
                    redraw = true;
                }
            }
            break;
        case TEXTSCREEN_KEY_DOWN:
            if (s.index < last) {
                // Tested before the step: on the last cell of the page the page moves along by one
                // entry.
                if (s.index == s.top + PAGE_CELLS - 1) {
                    s.top++;
                    redraw = true;
                }
                s.index++;
            }
            break;
        case TEXTSCREEN_KEY_LEFT:
            if (s.index - CELL_ROWS >= 0) {
                // One column to the left. If that entry lies before the page, the page moves by a
                // column too, provided top stays at 0 or above.
                if (s.index - CELL_ROWS < s.top) {
                    if (s.top > CELL_ROWS - 1) {
                        s.top -= CELL_ROWS;
                        s.index -= CELL_ROWS;
                        redraw = true;
                    }
                } else {
                    s.index -= CELL_ROWS;
                }
            }
            break;
        case TEXTSCREEN_KEY_RIGHT:
            // Moves only if an entry exists 17 further on. The page follows by the same 17, which
            // brings the index back onto it.
            if (s.index + CELL_ROWS < count) {
                s.index += CELL_ROWS;
                if (s.index > s.top + PAGE_CELLS - 1) {
                    s.top += CELL_ROWS;
                    redraw = true;
                }
            }
            break;
        case TEXTSCREEN_KEY_PGUP:
            if (s.index - PAGE_CELLS >= 0) {
                s.index -= PAGE_CELLS;
                // Index and top move together, with top held at 0: from index 100 and top 40 they
                // go to 32 and 0, still on the page.
                s.top = std::max(0, s.top - PAGE_CELLS);
                redraw = true;
            }
            break;
        case TEXTSCREEN_KEY_PGDN:
            if (s.index + PAGE_CELLS < count) {
                s.index += PAGE_CELLS;
                s.top += PAGE_CELLS;
            }
            redraw = true;
            break;
        case TEXTSCREEN_KEY_HOME:
            s.index = 0;
            s.top = 0;
            redraw = true;
            break;
        case TEXTSCREEN_KEY_END:
            // An empty list makes last -1, hence the lower bounds. With 100 entries index becomes
            // 99 and top 32, which puts the last entry in the last cell.
            s.index = std::max(0, last);
            s.top = std::max(0, count - PAGE_CELLS);
            redraw = true;
            break;
        case KEY_ENTER: {
            if (count == 0)
                break;
            const file_list_entry &entry = s.list->entries[s.index];
            if (entry.is_directory) {
                // The target is built as a string of its own because change_directory frees the
                // list that entry refers to.
                const std::string target =
                    std::strcmp(entry.name, "..") == 0 ? parent_of(s.directory) : s.directory + entry.name + "/";
                if (change_directory(&s, target))
                    redraw = true;
            } else {
                result = stralloc((s.directory + entry.name).c_str());
                done = true;
            }
            break;
        }
        case NO_KEY:
        case KEY_ESC:
            done = true;
            break;
        case KEY_BACKSPACE:
            // Takes back one typed character and searches again with the rest. With one character
            // or none left, the search ends and the selection returns to the first entry.
            if (s.prefix_length > 1) {
                s.prefix[--s.prefix_length] = '\0';
                int found = find_prefix(s, s.prefix, static_cast<size_t>(s.prefix_length));
                if (found >= 0) {
                    s.index = found;
                    int old_top = s.top;
                    show_index(&s);
                    redraw = s.top != old_top;
                }
            } else {
                s.prefix_length = 0;
                s.index = 0;
                s.top = 0;
                redraw = true;
            }
            break;
        default: {
            // The preview needs a reader, a place for the program name and a file under the
            // highlight; the count test comes before the entry is accessed.
            if (key == KEY_SPACE && reader != nullptr && s.has_name_place && count > 0 &&
                !s.list->entries[s.index].is_directory) {
                tui_set_colors(0, 7, 0);
                // Clears the selector's help, since the browser writes its own there. When it
                // returns without a choice, the redraw brings the selector's back.
                tui_fill_row(0, tui_screen_height() - 1, ' ', tui_screen_width());
                const std::string path = s.directory + s.list->entries[s.index].name;
                char *name = tui_browse_image(path.c_str(), reader, program_number);
                if (name != nullptr) {
                    *program_name = name;
                    result = stralloc(path.c_str());
                    done = true;
                } else {
                    redraw = true;
                }
                break;
            }
            if (key == KEY_SPACE)
                tui_beep();
            if (is_alt_letter(key)) {
                /* No drive letters here: the file system has one root. */
                tui_beep();
                break;
            }
            /* Type-ahead takes the typed characters only, not the low
             * bytes of function and cursor keys. */
            if (key < 0x20 || key > 0xff || key == 0x7f)
                break;
            // At 256 characters the terminator takes the last byte of the buffer, so further ones
            // are ignored.
            if (s.prefix_length >= TYPE_AHEAD_SIZE)
                break;
            // The character is tried in place and counts only if some name still matches. After
            // "RE", an "X" that matches nothing is removed again with a beep, and the search stays
            // at "RE".
            s.prefix[s.prefix_length] = static_cast<char>(key);
            int found = find_prefix(s, s.prefix, static_cast<size_t>(s.prefix_length + 1));
            if (found < 0) {
                s.prefix[s.prefix_length] = '\0';
                tui_beep();
                break;
            }
            s.prefix[++s.prefix_length] = '\0';
            s.index = found;
            int old_top = s.top;
            show_index(&s);
            redraw = s.top != old_top;
            break;
        }
        }
    }

    tui_restore_area(area, s.column, s.row);
    tui_free_area(area);
    file_list_free(s.list);
    return result;
}

// Shows the files of an image and returns a copy of the chosen name, or null if the user leaves or
// the image cannot be read. number is written only on a choice and counts from 1.
char *tui_browse_image(const char *file_name, tui_image_reader reader, int *number)
{
    image_listing *listing = reader != nullptr ? reader(file_name) : nullptr;
    if (listing == nullptr) {
        tui_error_box("Invalid image");
        return nullptr;
    }
    int count = 0;
    for (const image_listing_entry *e = listing->files; e != nullptr; e = e->next)
        count++;

    const int column = (tui_screen_width() - BROWSER_WIDTH) / 2;
    const int row = (tui_screen_height() - BROWSER_HEIGHT) / 2;
    const bool has_free = listing->free_blocks >= 0;
    // Entries start at window row 3. With a free-blocks count, rows 14 and 15 hold a rule and that
    // count, leaving 3 to 13; a negative count means there is none, and the entries run to row 15.
    const int rows = has_free ? 11 : 13;
    tui_area *area = nullptr;
    tui_open_window(column, row, BROWSER_WIDTH, BROWSER_HEIGHT, 15, 7, nullptr, &area);

    // Walks the linked list from its head and gives null past the end, which draw_browser_entry
    // turns into a blank row.
    auto entry_at = [&](int index) {
        image_listing_entry *e = listing->files;
        for (int i = 0; e != nullptr && i < index; i++)
            e = e->next;
        return e;
    };

    int current = 0, top = 0;
    char *result = nullptr;
    bool done = false;
    bool redraw = true;
    while (!done) {
        // Covers the parts around the entries. The title and id go through the character table, so
        // switching the table has to come through here; the entries themselves are drawn again on
        // every pass.
        if (redraw) {
            tui_set_colors(15, 7, 0);
            tui_fill_row(column + 1, row + 2, 196, BROWSER_WIDTH - 2);
            if (has_free) {
                tui_fill_row(column + 1, row + 14, 196, BROWSER_WIDTH - 2);
                tui_set_colors(0, 7, 0);
                tui_print_at(column + 2, row + 15, BROWSER_ROW_CELLS, "%d blocks free.", listing->free_blocks);
            }
            tui_set_colors(0, 7, 0);
            tui_print_at(0, tui_screen_height() - 1, tui_screen_width(), "%s",
                         "\x18\x19: Move  <Enter>: Autostart  <Backspace>: Switch charset");
            int x = column + 2;
            tui_put_char(x++, row + 1, '"');
            x += put_petscii(x, row + 1, listing->name);
            tui_put_char(x++, row + 1, '"');
            tui_put_char(x++, row + 1, ' ');
            put_petscii(x, row + 1, listing->id);
            if (count == 0) {
                tui_set_colors(15, 7, 0);
                tui_print_at(column + 2, row + 3, 0, "%s", "(Empty image)");
            }
            redraw = false;
        }
        // Skipped for an empty image, as blank rows would wipe out its message.
        for (int r = 0; r < rows && count > 0; r++)
            draw_browser_entry(entry_at(top + r), column + 2, row + 3 + r, top + r == current);

        const int key = textscreen_getxkey();
        if (key == NO_KEY || key == KEY_ESC || key == TEXTSCREEN_KEY_LEFT)
            break;
        // From here on current refers to an existing entry, so the choice below can use entry_at
        // without a null check.
        if (count == 0)
            continue;
        switch (key) {
        case KEY_BACKSPACE:
            browser_table = browser_table == upper_table ? lower_table : upper_table;
            redraw = true;
            break;
        case KEY_ENTER:
        case TEXTSCREEN_KEY_RIGHT:
            result = stralloc(entry_at(current)->name);
            if (number != nullptr)
                *number = current + 1;
            done = true;
            break;
        case TEXTSCREEN_KEY_UP:
            if (current > 0) {
                current--;
                if (current < top)
                    top = current;
            }
            break;
        case TEXTSCREEN_KEY_DOWN:
            if (current < count - 1) {
                current++;
                if (current >= top + rows)
                    top = current - rows + 1;
            }
            break;
        case TEXTSCREEN_KEY_HOME:
            current = 0;
            top = 0;
            break;
        case TEXTSCREEN_KEY_END:
            current = count - 1;
            // The page moves only if the last entry is below it; a list that fits keeps top where
            // it is.
            if (current >= top + rows)
                top = current - rows + 1;
            break;
        case TEXTSCREEN_KEY_PGUP: {
            // Both move by the same step, so the highlight keeps its row. With top 5 the step is 5
            // rather than a full page; on the first page nothing moves.
            const int step = std::min(rows, top);
            top -= step;
            current -= step;
            break;
        }
        case TEXTSCREEN_KEY_PGDN: {
            // Limited by the entries left below the highlight: with 20 entries, current 15 and top
            // 10, the step is 4, giving 19 and 14. Rows after the last entry are then blank.
            const int step = std::min(rows, count - 1 - current);
            top += step;
            current += step;
            break;
        }
        default:
            break;
        }
    }

    tui_restore_area(area, column, row);
    tui_free_area(area);
    // The listing can go now because result is a copy of the entry's name.
    image_listing_free(listing);
    return result;
}

// Shows text in a centred window until Enter, Esc or the end of input; a null text is shown as an
// empty one.
void tui_text_viewer(int width, int height, const char *title, const char *text)
{
    const char *start = text != nullptr ? text : "";
    const int column = (tui_screen_width() - width) / 2;
    const int row = (tui_screen_height() - height) / 2;
    tui_area *area = nullptr;
    tui_open_window(column, row, width, height, 15, 7, title, &area);
    tui_set_colors(15, 7, 0);
    // The bar on the right frame is drawn once and does not show the position. For a height of 20
    // the arrows stand at rows 1 and 18, with 16 cells between them.
    tui_put_char(column + width - 1, row + 1, 30);
    tui_fill_column(column + width - 1, row + 2, 177, height - 4);
    tui_put_char(column + width - 1, row + height - 2, 31);

    // The first visible line, as a pointer into the caller's text, which must stay unchanged while
    // the viewer runs.
    const char *line = start;
    for (;;) {
        tui_set_colors(0, 7, 0);
        tui_draw_text_block(column + 2, row + 1, width - 4, height - 2, line);
        const int key = textscreen_getxkey();
        if (key == NO_KEY || key == KEY_ENTER || key == KEY_ESC)
            break;
        int steps = 0;
        bool back = false;
        switch (key) {
        case TEXTSCREEN_KEY_UP:
        case TEXTSCREEN_KEY_LEFT:
            back = true;
            steps = 1;
            break;
        case TEXTSCREEN_KEY_PGUP:
            back = true;
            // One less than the height - 2 visible lines, so that a line of the old page stays in
            // view as an anchor.
            steps = height - 3;
            break;
        case TEXTSCREEN_KEY_DOWN:
        case TEXTSCREEN_KEY_RIGHT:
            steps = 1;
            break;
        case TEXTSCREEN_KEY_PGDN:
            steps = height - 3;
            break;
        default:
            break;
        }
        // Scrolling goes line by line, backwards with start as the limit. Other keys leave steps
        // at 0, and the same block is drawn again.
        for (int i = 0; i < steps; i++)
            line = back ? misc_prev_line(start, line) : misc_next_line(line);
    }
    tui_restore_area(area, column, row);
    tui_free_area(area);
}
