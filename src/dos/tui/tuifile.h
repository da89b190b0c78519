/* File selector and viewers of the text user interface: the file selector
 * (a grid of the names of one directory, filtered by wildcard patterns, with
 * type-ahead and an optional preview of disk and tape images), the image
 * contents browser that shows an image's directory in Commodore characters
 * and lets the user pick a program, and a scrolling viewer for long texts.
 *
 * File names keep their case and are compared with it (a name in another
 * case is another file); patterns and type-ahead ignore case. */
#ifndef MERO_DOS_TUI_TUIFILE_H
#define MERO_DOS_TUI_TUIFILE_H

struct image_listing;

enum { FILE_LIST_NAME_SIZE = 256 };

struct file_list_entry {
    char name[FILE_LIST_NAME_SIZE];
    int is_directory;
};

struct file_list {
    int capacity;
    int count;
    file_list_entry *entries;
};

/* Reads a disk or tape image's directory; null when it cannot. */
typedef image_listing *(*tui_image_reader)(const char *file_name);

/* The directory's entries: every directory, and each file once for every
 * pattern (separated by ';') that matches it, or every file without
 * patterns; "." is left out.  Sorted by file_list_compare.  Null when the
 * directory cannot be read ("" is the current one). */
file_list *file_list_read_dir(const char *directory, const char *patterns);
void file_list_free(file_list *list);
/* Directories before files, then the names without regard to case. */
int file_list_compare(const void *a, const void *b);
/* Draws one cell of the selector's grid of 4 columns of 17 cells, 18 wide,
 * in the current colours: entry index of the page that starts at page_top,
 * in the window at (column, row). */
void file_list_draw_entry(const file_list *list, int index, int page_top, int column, int row);

/* The full path (directory and name) of the file chosen, as a new string,
 * or null for Esc or an unreadable start directory.  directory null: the
 * working directory.  With a reader, Space on a file previews it; a program
 * chosen there goes to *program_name (new string, PETSCII) and
 * *program_number (from 1), and ends the selector on that file.  Both
 * places are cleared at entry. */
char *tui_select_file(const char *title, const char *directory, const char *patterns, const char *preselect,
                      tui_image_reader reader, char **program_name, int *program_number);

/* Shows the image's directory; the name of the file chosen (a new string,
 * as stored in the image) and its position from 1 in *number, or null. */
char *tui_browse_image(const char *file_name, tui_image_reader reader, int *number);

/* Shows the text in a window until Enter or Esc. */
void tui_text_viewer(int width, int height, const char *title, const char *text);

#endif
