/* The "graphics" printer output. */
#include "peripherals/printer/output_graphics.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "peripherals/printer/printer.h"
#include "video/gfxoutput.h"
#include "video/palette.h"

namespace {

// Collects the dots printed by up to four slots into one shared page image and writes it through
// the BMP driver. Bytes gather in the slot's own print line, a line feed copies that line into the
// page's next row, and the image is written when the page overflows or its last holder closes.
// While writing, the BMP driver calls back into fetch_line, which reads the row that
// write_page_file has left in row_to_write. The page's rows stay in memory after the file is
// closed, so a later open can continue them.
constexpr uint8_t INK = '*';
constexpr uint8_t PAPER = ' ';

struct print_line {
    std::vector<uint8_t> chars; /* empty: the printer has not opened the output */
    unsigned int column;
};

struct page_state {
    const picture_output_driver *driver;
    screenshot picture;
    bool file_open;
    std::string file_name;     /* base name of the page's file */
    int number;                /* 1 for the first page of the session */
    unsigned int width, height;
    std::vector<uint8_t> rows; /* height rows of width characters, top first */
    // Also the index of the next free row. When it equals height the page is full, but its file
    // stays open until another line feed or the last close.
    unsigned int used;         /* rows printed */
    unsigned int holders;      /* one bit per printer slot that has it open */
};

print_line lines[PRINTER_SLOTS];
page_state page = {};
palette *plain_palette;

/* The row the driver fetches next. */
const uint8_t *row_to_write;

int pixels_per_bit = 3;

log_channel graphics_log = LOG_NONE;

int set_pixels_per_bit(registry_value value, intptr_t)
{
    int v = registry_as_int(value);
    pixels_per_bit = v < 0 ? 0 : (v > 3 ? 3 : v);
    return 0;
}

const resource graphics_resources[] = {
    {"PixelsPerBit", RES_INTEGER, registry_int(3), &pixels_per_bit, set_pixels_per_bit, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry graphics_options[] = {
    {"-ppb", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PixelsPerBit", 0, "<0-3>", "Number of pixel size in graphic [3]"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

// Converts the row in row_to_write for the BMP driver; the line number passed in is ignored. A
// null row gives paper throughout. Ink is palette entry 0 and paper entry 1: index mode stores one
// byte per dot, RGB mode four, so dot 2 fills bytes 8 to 11.
void fetch_line(screenshot *s, uint8_t *destination, int, int mode)
{
    const palette *colors = s->palette;
    for (unsigned int x = 0; x < page.width; x++) {
        bool ink = row_to_write && row_to_write[x] == INK;
        if (mode == SCREENSHOT_MODE_INDEX) {
            destination[x] = ink ? 0 : 1;
        } else if (mode == SCREENSHOT_MODE_RGB) {
            const palette_entry &e = colors->entries[ink ? 0 : 1];
            destination[4 * x + 0] = e.red;
            destination[4 * x + 1] = e.green;
            destination[4 * x + 2] = e.blue;
            destination[4 * x + 3] = 0;
        } else {
            log_err(LOG_NONE, "Invalid mode %i.", mode);
            return;
        }
    }
}

std::string page_file_name(int number) { return number <= 1 ? "prngfx" : "prngfx" + std::to_string(number); }

/* Creates the file of the current page. */
int open_page_file(void)
{
    page.file_name = page_file_name(page.number);
    if (page.driver->open(&page.picture, page.file_name.c_str()) < 0) {
        log_err(graphics_log, "Cannot create the printer page `%s.bmp'.", page.file_name.c_str());
        return -1;
    }
    page.file_open = true;
    return 0;
}

/* Writes the whole page, bottom row first as a bitmap file keeps them, and
 * closes its file.  0 or -1. */
int write_page_file(void)
{
    if (!page.file_open)
        return 0;
    int result = 0;
    // Counts down without the unsigned index going below 0: a height of 3 gives rows 2, 1, 0. With
    // one row used, rows 2 and 1 are sent as null and come out as paper. A failed row does not end
    // the loop, so the file is still closed below.
    for (unsigned int r = page.height; r-- > 0;) {
        row_to_write = r < page.used ? &page.rows[static_cast<size_t>(r) * page.width] : nullptr;
        if (page.driver->write_line(&page.picture) < 0)
            result = -1;
    }
    row_to_write = nullptr;
    if (page.driver->close(&page.picture) < 0)
        result = -1;
    page.file_open = false;
    if (result < 0)
        log_err(graphics_log, "Cannot write the printer page `%s.bmp'.", page.file_name.c_str());
    return result;
}

const char *const plain_names[] = {"Black", "White"};

/* Black ink on white paper, for a driver that brings no palette. */
palette *plain_colors(void)
{
    // Created at the first need and kept for later opens. Only the paper entry is set here; entry
    // 0, the ink, stays as palette_create leaves it.
    if (!plain_palette) {
        plain_palette = palette_create(2, plain_names);
        palette_entry &paper = plain_palette->entries[1];
        paper.red = paper.green = paper.blue = 255;
    }
    return plain_palette;
}

// Empties the page in memory and prepares the picture handed to the BMP driver. It must run before
// open_page_file, which passes that picture on. The page number and the print lines are left to
// the callers.
void start_page(unsigned int width, unsigned int height, palette *colors)
{
    page.width = width;
    page.height = height;
    page.rows.assign(static_cast<size_t>(width) * height, PAPER);
    page.used = 0;
    page.picture = screenshot{};
    page.picture.palette = colors;
    page.picture.width = static_cast<int>(width);
    page.picture.height = static_cast<int>(height);
    page.picture.line_fetch = fetch_line;
}

int graphics_open(unsigned int prnr, const printer_page *p)
{
    if (prnr >= PRINTER_SLOTS || p->max_columns == 0 || p->max_rows == 0)
        return -1;
    page.driver = picture_output_find("BMP");
    if (!page.driver)
        return -1;
    // Only the first holder decides size and palette. A printer that joins an open page gets a
    // print line of the page's width, whatever its driver asks for.
    if (page.holders == 0) {
        palette *colors = p->colors ? p->colors : plain_colors();
        // A page of unchanged size keeps its rows and number, so its file is written again with
        // the old rows included. Another size moves to the next number only if rows were printed:
        // page 1 with 5 rows becomes page 2, while an empty page 1 is resized and stays page 1.
        if (page.number == 0 || page.width != p->max_columns || page.height != p->max_rows) {
            /* The first page, or another size: a fresh page. */
            if (page.used > 0)
                page.number++;
            if (page.number == 0)
                page.number = 1;
            start_page(p->max_columns, p->max_rows, colors);
        }
        page.picture.palette = colors;
        if (open_page_file() < 0)
            return -1;
    }
    print_line &l = lines[prnr];
    l.chars.assign(page.width, PAPER);
    l.column = 0;
    page.holders |= 1u << prnr;
    return 0;
}

void graphics_close(unsigned int prnr)
{
    if (prnr >= PRINTER_SLOTS || !(page.holders & (1u << prnr)))
        return;
    // The file is written only when the last bit goes: with holders 5 (slots 0 and 2), closing
    // slot 0 leaves 4 and the page stays open. A print line not ended by a line feed is not copied
    // into the page.
    page.holders &= ~(1u << prnr);
    if (page.holders == 0)
        write_page_file();
}

int graphics_putc(unsigned int prnr, uint8_t byte)
{
    if (prnr >= PRINTER_SLOTS || !(page.holders & (1u << prnr)))
        return -1;
    print_line &l = lines[prnr];
    if (l.chars.empty())
        return -1;
    if (byte != 10) {
        l.chars[l.column] = byte;
        // The column stops at the last cell, so in a line of 480 dots each byte after the 480th
        // replaces the dot in column 479.
        if (l.column + 1 < l.chars.size())
            l.column++;
        return 0;
    }
    int result = 0;
    // The check comes before the copy, so a page filled exactly to its last row starts no new page
    // until another line arrives. If the old file cannot be written or the new one created, the
    // answer is -1, but the line is still stored in the new page.
    if (page.used == page.height) {
        /* The page is full: it is finished, the line opens the next one. */
        if (write_page_file() < 0)
            result = -1;
        palette *colors = page.picture.palette;
        page.number++;
        start_page(page.width, page.height, colors);
        if (open_page_file() < 0)
            result = -1;
    }
    // Both sides hold page.width bytes, because the print line was sized from the page at open and
    // a page change here keeps the width.
    memcpy(&page.rows[static_cast<size_t>(page.used) * page.width], l.chars.data(), page.width);
    page.used++;
    l.chars.assign(page.width, PAPER);
    l.column = 0;
    return result;
}

int graphics_getc(unsigned int, uint8_t *byte)
{
    *byte = 0;
    return 0;
}

int graphics_flush(unsigned int) { return 0; }

const printer_output graphics_output = {"graphics", graphics_open, graphics_close, graphics_putc, graphics_getc,
                                        graphics_flush};

} // namespace

int output_graphics_init_resources(void)
{
    printer_output_add(&graphics_output);
    return registry_add_table(graphics_resources);
}

int output_graphics_init_cmdline_options(void) { return cmdline_add_table(graphics_options); }

void output_graphics_init(void)
{
    graphics_log = log_channel_open("Printer Output");
}
