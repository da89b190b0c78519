/* The "mps803" printer driver. */
#include "peripherals/printer/drv_mps803.h"

#include <cstring>

#include "core/log.h"
#include "core/syspath.h"
#include "video/palette.h"

namespace {

// Turns a printer's byte stream into rows of dots. mps803_putc decodes one byte at a time, and
// states[prnr] carries modes, pending parameters and the half-built line from call to call. Glyphs
// and bit-image columns both go into dots, which print_line sends to the output and empties. The
// character ROM and the palette are shared by all printers, so drv_mps803_setup has to run before
// a printer is opened. The open and write paths index states directly, so prnr must be below
// PRINTER_SLOTS there.
constexpr unsigned int DOT_ROWS = 7;
constexpr unsigned int GLYPH_COLUMNS = 6;

constexpr unsigned int FLAG_REVERSE = 0x01;
constexpr unsigned int FLAG_CASE = 0x02;
constexpr unsigned int FLAG_BITIMAGE = 0x04;
constexpr unsigned int FLAG_DOUBLE_WIDTH = 0x08;
constexpr unsigned int FLAG_REPEAT_NEXT = 0x10;
constexpr unsigned int FLAG_ESCAPE = 0x20;

struct mps803_state {
    uint8_t dots[MPS803_COLUMNS][DOT_ROWS];
    unsigned int bitimage_count;
    unsigned int repeat_count;
    unsigned int column; /* may pass the line: the next byte prints it first */
    unsigned int param_count;
    uint8_t params[2];
    unsigned int flags;
};

log_channel mps803_log = LOG_NONE;

uint8_t charset[MPS803_CHARSET_SIZE];
palette *mps803_palette;

mps803_state states[PRINTER_SLOTS];

// Columns past the right edge are dropped here, so callers may draw over it: a wide character at
// column 474 fills 474-479 and loses its last six columns.
void set_dot(mps803_state *s, unsigned int column, unsigned int row, uint8_t dot)
{
    if (column < MPS803_COLUMNS)
        s->dots[column][row] = dot;
}

/* Seven rows of the line, then the space between text lines; the line is
 * empty afterwards.  0, or -1 when the output refused a byte. */
int print_line(unsigned int prnr, mps803_state *s)
{
    // A refused byte only sets the result; the loops run on, so the line is still emptied and
    // column is 0 afterwards.
    int result = 0;
    for (unsigned int row = 0; row < DOT_ROWS; row++) {
        for (unsigned int column = 0; column < MPS803_COLUMNS; column++) {
            if (output_select_putc(prnr, s->dots[column][row] ? '*' : ' ') < 0)
                result = -1;
        }
        if (output_select_putc(prnr, 10) < 0)
            result = -1;
    }
    if (!(s->flags & FLAG_BITIMAGE)) {
        for (int i = 0; i < 3; i++) {
            if (output_select_putc(prnr, 10) < 0)
                result = -1;
        }
    }
    s->column = 0;
    memset(s->dots, 0, sizeof s->dots);
    return result;
}

unsigned int glyph_of(const mps803_state *s, uint8_t byte)
{
    if (byte < 128)
        return byte;
    // Byte 200 gives glyph 200, or 456 with the case flag, whose rows start at 456 * 7 = 3192 in
    // charset; the highest glyph, 511, ends at the ROM's last byte, 3583.
    return (s->flags & FLAG_CASE) ? 256u + byte : byte;
}

void draw_character(mps803_state *s, uint8_t byte)
{
    const uint8_t *glyph = &charset[glyph_of(s, byte) * DOT_ROWS];
    uint8_t reverse = (s->flags & FLAG_REVERSE) ? 1 : 0;
    bool wide = (s->flags & FLAG_DOUBLE_WIDTH) != 0;
    for (unsigned int row = 0; row < DOT_ROWS; row++) {
        for (unsigned int k = 0; k < GLYPH_COLUMNS; k++) {
            // k = 0 picks bit 7 and k = 5 picks bit 2. The XOR flips the background too, so a
            // reversed blank is a solid block.
            uint8_t dot = static_cast<uint8_t>(((glyph[row] >> (7 - k)) & 1) ^ reverse);
            if (wide) {
                set_dot(s, s->column + 2 * k, row, dot);
                set_dot(s, s->column + 2 * k + 1, row, dot);
            } else {
                set_dot(s, s->column + k, row, dot);
            }
        }
    }
    s->column += wide ? 2 * GLYPH_COLUMNS : GLYPH_COLUMNS;
}

/* The last bitimage_count columns again, repeat_count times.  After the line
 * was printed fewer columns may stand before the current one: only those
 * are copied, and the copies stop at the end of the line. */
void repeat_bitimage(mps803_state *s)
{
    unsigned int n = s->bitimage_count < s->column ? s->bitimage_count : s->column;
    for (unsigned int r = 0; r < s->repeat_count; r++) {
        if (n == 0 || s->column >= MPS803_COLUMNS)
            return;
        // The source is the n columns just before the current one, which after the first round is
        // the previous copy. With column 10, n 2 and repeat_count 3 the copies land at 10, 12 and
        // 14, and column ends at 16.
        for (unsigned int k = 0; k < n && s->column + k < MPS803_COLUMNS; k++)
            memcpy(s->dots[s->column + k], s->dots[s->column - n + k], DOT_ROWS);
        s->column = s->column + n < MPS803_COLUMNS ? s->column + n : MPS803_COLUMNS;
    }
}

/* The decimal number two parameter bytes spell; a byte that is no digit
 * counts as 0. */
unsigned int digit(uint8_t byte) { return (byte >= '0' && byte <= '9') ? byte - '0' : 0; }

int mps803_putc(unsigned int prnr, int, uint8_t b)
{
    mps803_state *s = &states[prnr];
    int result = 0;

    // A full line waits for the next byte, whatever it is, before it is printed. This also brings
    // a column set past the edge back to 0 before anything is drawn.
    if (s->column >= MPS803_COLUMNS)
        result = print_line(prnr, s);

    // Parameters come before all decoding, so a value such as 13 is taken as data. After code 16
    // the digits '1' '2' give column 12 * 6 = 72; after 27, 16 the bytes 1, 44 give dot column 1 *
    // 256 + 44 = 300.
    if (s->param_count > 0) {
        if (s->param_count == 2) {
            s->params[0] = b;
        } else {
            s->params[1] = b;
            if (s->flags & FLAG_ESCAPE)
                s->column = s->params[0] * 256u + s->params[1];
            else
                s->column = (digit(s->params[0]) * 10 + digit(s->params[1])) * GLYPH_COLUMNS;
            s->flags &= ~FLAG_ESCAPE;
        }
        s->param_count--;
        return result;
    }

    // Only a 16 directly after 27 makes use of the escape; another byte cancels it and is then
    // handled as usual.
    if ((s->flags & FLAG_ESCAPE) && b != 16)
        s->flags &= ~FLAG_ESCAPE;

    // Tested before the bit-image branch, since a count of 128 or more would otherwise be drawn as
    // a dot column.
    if (s->flags & FLAG_REPEAT_NEXT) {
        s->flags &= ~FLAG_REPEAT_NEXT;
        s->repeat_count = b;
        return result;
    }

    // In bit-image mode bytes from 128 up are dot columns, so 145 and 146 do not act as codes
    // until 14 or 15 ends the mode.
    if ((s->flags & FLAG_BITIMAGE) && (b & 0x80)) {
        for (unsigned int row = 0; row < DOT_ROWS; row++)
            set_dot(s, s->column, row, static_cast<uint8_t>((b >> (6 - row)) & 1));
        s->column++;
        s->bitimage_count++;
        return result;
    }

    switch (b) {
    case 8:
        s->flags |= FLAG_BITIMAGE;
        s->bitimage_count = 0;
        break;
    case 10:
        if (print_line(prnr, s) < 0)
            result = -1;
        break;
    case 13:
        s->column = 0;
        s->flags &= ~FLAG_CASE;
        if (print_line(prnr, s) < 0)
            result = -1;
        break;
    case 14:
    case 15:
        if (b == 14)
            s->flags |= FLAG_DOUBLE_WIDTH;
        else
            s->flags &= ~FLAG_DOUBLE_WIDTH;
        // The repeat is carried out on leaving bit-image mode, when bitimage_count holds the
        // columns received since the last code 8 or 26.
        if (s->flags & FLAG_BITIMAGE) {
            repeat_bitimage(s);
            s->flags &= ~FLAG_BITIMAGE;
        }
        break;
    case 16:
        s->param_count = 2;
        break;
    case 17:
        s->flags &= ~FLAG_CASE;
        break;
    case 18:
        s->flags |= FLAG_REVERSE;
        break;
    case 26:
        s->repeat_count = 0;
        s->bitimage_count = 0;
        s->flags |= FLAG_REPEAT_NEXT;
        break;
    case 27:
        s->flags |= FLAG_ESCAPE;
        break;
    case 145:
        s->flags |= FLAG_CASE;
        break;
    case 146:
        s->flags &= ~FLAG_REVERSE;
        break;
    default:
        if (!(s->flags & FLAG_BITIMAGE))
            draw_character(s, b);
        break;
    }
    return result;
}

int mps803_open(unsigned int prnr, int secondary)
{
    if (secondary == 7)
        states[prnr].flags |= FLAG_CASE;
    const printer_page page = {MPS803_COLUMNS, MPS803_ROWS, mps803_palette};
    return output_select_open(prnr, &page);
}

void mps803_close(unsigned int prnr, int) { output_select_close(prnr); }
int mps803_getc(unsigned int prnr, int, uint8_t *byte) { return output_select_getc(prnr, byte); }
int mps803_flush(unsigned int prnr, int) { return output_select_flush(prnr); }

const char *const color_names[] = {"Black", "White"};

} // namespace

const printer_driver drv_mps803_driver = {"mps803", mps803_open, mps803_close, mps803_putc, mps803_getc,
                                          mps803_flush};

int drv_mps803_init_resources(void)
{
    driver_select_add(&drv_mps803_driver);
    return 0;
}

int drv_mps803_setup(void)
{
    mps803_log = log_channel_open("MPS-803");

    // A missing ROM does not fail the setup: with all glyph dots 0 text prints as blanks, while
    // bit images still work.
    if (syspath_load("mps803", charset, MPS803_CHARSET_SIZE, MPS803_CHARSET_SIZE) < 0) {
        log_err(mps803_log, "Could not load MPS-803 charset '%s'.", "mps803");
        memset(charset, 0, sizeof charset);
    }

    if (!mps803_palette) {
        mps803_palette = palette_create(2, color_names);
        if (!mps803_palette)
            return -1;
        /* Black dots on white paper until the palette file says otherwise. */
        palette_entry &paper = mps803_palette->entries[1];
        paper.red = paper.green = paper.blue = 255;
    }
    if (palette_load("mps803.mpf", mps803_palette) < 0) {
        log_err(mps803_log, "Cannot load palette file `%s'.", "mps803.mpf");
        return -1;
    }
    return 0;
}

void drv_mps803_clear(unsigned int prnr)
{
    if (prnr < PRINTER_SLOTS)
        states[prnr] = mps803_state{};
}
