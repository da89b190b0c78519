/* Memory commands: see mon_memory.h. */
#include "monitor/mon_memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/mem.h"
#include "core/charset.h"
#include "core/log.h"

namespace {

// Implements the memory commands on top of mon_read_byte and mon_write_byte. Data lists are
// gathered in one shared buffer before fill or hunt runs; both check it for overflow and clear it
// on their way out once it has been used. Ranges go through mon_check_range, which fills in
// missing ends and returns the length, and the loops count by that length, with addresses cut to
// 16 bits so that a range may wrap past $ffff. The two dump commands leave the space's dot address
// after what they showed, and long output stops when mon_stop_output is set.
uint8_t data_buffer[MON_DATA_BUFFER_MAX + 1];
int data_count;
// Remembers that bytes were dropped, since data_count alone cannot tell a full list from one that
// was too long.
bool data_overflow;

// Bytes beyond the limit are dropped here and reported later by data_usable, so one long list
// gives one message. A zero follows the last byte, which is why the buffer has one element more
// than the limit.
void data_add_byte(int byte)
{
    if (data_count >= MON_DATA_BUFFER_MAX) {
        data_overflow = true;
        return;
    }
    data_buffer[data_count++] = static_cast<uint8_t>(byte);
    data_buffer[data_count] = 0;
}

/* false (with the message) when the list did not fit. */
bool data_usable(void)
{
    if (!data_overflow)
        return true;
    mon_print("Data list too long: at most %d bytes.\n", MON_DATA_BUFFER_MAX);
    // Emptied on failure as well, so the rejected bytes cannot leak into the next command's list.
    mon_data_clear();
    return false;
}

void append(std::string &s, const char *fmt, unsigned int value)
{
    char text[16];
    std::snprintf(text, sizeof text, fmt, value);
    s += text;
}

/* Digits of one byte in the radix. */
int radix_digits(int radix) { return radix == 1 ? 2 : radix == 4 ? 8 : 3; }

/* The length of the range a move or compare starts from, with the
 * destination in the range's space unless it names one; -1 (with the
 * message) when the range is invalid. */
int range_with_destination(mon_address *start, mon_address *end, mon_address *destination)
{
    // The 1 demands that both ends are given in the same space; the default length is then never
    // used.
    const int length = mon_check_range(start, end, 1, 65535);
    if (length < 0) {
        mon_print("Invalid range.\n");
        return -1;
    }
    mon_address_default_space(destination);
    return length;
}

} // namespace

// Low byte first, as the CPU stores words: $1234 adds $34, $12, while $12 adds one byte. Bits
// above the sixteenth are ignored.
void mon_data_add_number(int value)
{
    data_add_byte(value & 0xff);
    if (value > 0xff)
        data_add_byte((value >> 8) & 0xff);
}

void mon_data_add_string(const char *text)
{
    for (; *text != '\0'; text++)
        data_add_byte(static_cast<unsigned char>(*text));
}

void mon_data_clear(void)
{
    data_count = 0;
    data_buffer[0] = 0;
    data_overflow = false;
}

void mon_memory_display(int radix, mon_address start, mon_address end)
{
    if (radix < 0 || radix > 4) {
        log_err(LOG_NONE, "Unknow radix!");
        return;
    }
    const int width = mon_console_width();
    const int height = mon_console_height();
    int per_row;
    int default_length;
    if (radix == 0) {
        per_row = 40;
        default_length = 128;
    } else {
        // In hex, four bytes take 17 columns: 4 * 3 for digits and spaces, 1 for the group gap and
        // 4 for the text. A width of 80 gives 68 * 4 / 17 = 16 bytes. In decimal a byte takes 5
        // columns, so 68 / 5 = 13, which the next line rounds down to 12.
        per_row = radix == 1 ? (width - 12) * 4 / 17 : (width - 12) / (radix_digits(radix) + 2);
        per_row &= ~3;
        /* A console narrower than one group still shows a group a row. */
        if (per_row < 4)
            per_row = 4;
        // Without an end address about half the console is filled: a height of 25 gives (25 - 6) /
        // 2 = 9 rows, or 144 bytes at 16 a row.
        default_length = ((height - 6) / 2) * per_row;
    }
    const int length = mon_check_range(&start, &end, 0, default_length);
    // A very low console can make the default length zero or negative.
    if (length <= 0)
        return;
    const int space = mon_address_space(start);
    mon_address row = start;

    for (int shown = 0; shown < length && !mon_stop_output; shown += per_row) {
        std::string line = ">";
        line += mon_space_prompt_name(space);
        append(line, ":%04x ", mon_address_location(row));
        const uint16_t at = mon_address_location(row);
        for (int i = 0; i < per_row; i++) {
            const bool inside = shown + i < length;
            const uint16_t address = static_cast<uint16_t>(at + i);
            // Text rows are always completed, even past the end of the range, so this case comes
            // before the test of inside.
            if (radix == 0) {
                line += static_cast<char>(charset_petscii_to_ascii(mon_read_byte(space, address), 1));
                continue;
            }
            if (!inside) {
                // Pads a short last row with as many blanks as a byte would take, to keep the text
                // column aligned.
                line += radix == 1 ? "   " : radix == 4 ? "         " : "    ";
                continue;
            }
            const uint8_t byte = mon_read_byte(space, address);
            switch (radix) {
            case 1:
                if (i % 4 == 0)
                    line += ' ';
                append(line, "%02x ", byte);
                break;
            case 2:
                append(line, "%3d ", byte);
                break;
            case 3:
                append(line, "%03o ", byte);
                break;
            default:
                for (int bit = 7; bit >= 0; bit--)
                    line += (byte >> bit) & 1 ? '1' : '0';
                line += ' ';
                break;
            }
        }
        if (radix != 0) {
            line += "  ";
            for (int i = 0; i < per_row && shown + i < length; i++) {
                const uint8_t byte = mon_read_byte(space, static_cast<uint16_t>(at + i));
                line += std::isprint(byte) ? static_cast<char>(byte) : '.';
            }
        }
        line += '\n';
        mon_print("%s", line.c_str());
        mon_address_advance(&row, per_row);
    }
    // The dot moves by whole rows, and after an interrupted dump it stands at the first row not
    // shown, where a display without an address continues.
    mon_dot_addr[space] = row;
}

// Draws one text row per bits_per_line bits. With 24 bits and 21 lines an item is 3 * 21 = 63
// bytes, which is also the default length.
void mon_memory_display_data(mon_address start, mon_address end, int bits_per_line, int lines_per_item)
{
    const int bytes_per_line = bits_per_line / 8;
    const int length = mon_check_range(&start, &end, 0, bits_per_line * lines_per_item / 8);
    const int space = mon_address_space(start);
    mon_address at = start;
    for (int shown = 0; shown < length && !mon_stop_output;) {
        // The length is only tested between items, so a range ending inside an item still shows
        // that item whole, unless output is stopped.
        for (int line = 0; line < lines_per_item && !mon_stop_output; line++) {
            std::string text = ">";
            text += mon_space_prompt_name(space);
            append(text, ":%04x ", mon_address_location(at));
            for (int i = 0; i < bytes_per_line; i++) {
                const uint8_t byte = mon_read_byte(space, static_cast<uint16_t>(mon_address_location(at) + i));
                for (int bit = 7; bit >= 0; bit--)
                    text += (byte >> bit) & 1 ? '.' : '*';
            }
            text += '\n';
            mon_print("%s", text.c_str());
            mon_address_advance(&at, bytes_per_line);
            shown += bytes_per_line;
        }
        mon_print("\n");
    }
    mon_dot_addr[space] = at;
}

// Reads through mon_read_byte, so the picture comes from the bank currently selected for the
// computer's space. Cells lie row by row: row 2, column 5 of a 40-column screen is base + 85.
void mon_show_screen(void)
{
    uint16_t base = 0;
    int rows = 0, columns = 0;
    mem_get_screen_geometry(&base, &rows, &columns);
    for (int r = 0; r < rows && !mon_stop_output; r++) {
        std::string line;
        for (int c = 0; c < columns; c++)
            line += static_cast<char>(charset_petscii_to_ascii(
                mon_read_byte(MON_SPACE_COMPUTER, static_cast<uint16_t>(base + r * columns + c)), 1));
        line += '\n';
        mon_print("%s", line.c_str());
    }
}

void mon_show_io_regions(void)
{
    const int space = mon_default_space;
    // mon_drive_available prints the reason itself, so nothing more is said here.
    if ((space == MON_SPACE_DISK8 || space == MON_SPACE_DISK9) && !mon_drive_available(space))
        return;
    mon_memspace *iface = mon_interfaces[space];
    if (iface == nullptr || iface->io_regions == nullptr)
        return;
    mem_io_region *list = iface->io_regions();
    for (const mem_io_region *r = list; r != nullptr && !mon_stop_output; r = r->next) {
        mon_print("%s:\n", r->name);
        // A full hex dump per region, which also moves the space's dot address past the region
        // shown last.
        mon_memory_display(1, mon_address_make(space, r->first), mon_address_make(space, r->last));
    }
    // Released here, and only after the loop has followed its last next pointer; a stopped listing
    // passes this way too.
    free(list);
}

void mon_memory_fill(mon_address start, mon_address end)
{
    if (!data_usable())
        return;
    // An empty list would make the modulo below divide by zero.
    if (data_count == 0)
        return;
    // With no end address the list is written exactly once. With one it repeats: $1000-$1004 and
    // the list 01 02 give 01 02 01 02 01.
    const int length = mon_check_range(&start, &end, 0, data_count);
    const int space = mon_address_space(start);
    const uint16_t at = mon_address_location(start);
    for (int i = 0; i < length; i++)
        mon_write_byte(space, static_cast<uint16_t>(at + i), data_buffer[i % data_count]);
    mon_data_clear();
}

void mon_memory_hunt(mon_address start, mon_address end)
{
    if (!data_usable())
        return;
    const int length = mon_check_range(&start, &end, 1, 65535);
    // A pattern longer than the range cannot match and is reported like a bad range.
    if (length < 0 || length < data_count || data_count == 0) {
        mon_print("Invalid range.\n");
        mon_data_clear();
        return;
    }
    const int space = mon_address_space(start);
    const uint16_t at = mon_address_location(start);
    // The range is read once up front; overlapping candidates are then compared in the copy
    // instead of reading the same addresses again.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        bytes[i] = mon_read_byte(space, static_cast<uint16_t>(at + i));
    // Stops where the pattern would no longer fit: 5 bytes and a pattern of 2 give starts 0 to 3.
    // Overlapping matches are all listed.
    for (int i = 0; i + data_count <= length && !mon_stop_output; i++) {
        bool match = true;
        for (int j = 0; j < data_count && match; j++)
            match = bytes[i + j] == data_buffer[j];
        if (match)
            mon_print("%04x\n", static_cast<uint16_t>(at + i));
    }
    mon_data_clear();
}

void mon_memory_move(mon_address start, mon_address end, mon_address destination)
{
    const int length = range_with_destination(&start, &end, &destination);
    if (length < 0)
        return;
    const int space = mon_address_space(start);
    const uint16_t from = mon_address_location(start);
    // Everything is read before anything is written, so overlapping ranges move correctly:
    // $1000-$1003 to $1001 would otherwise spread the first byte over the rest.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        bytes[i] = mon_read_byte(space, static_cast<uint16_t>(from + i));
    const int to_space = mon_address_space(destination);
    const uint16_t to = mon_address_location(destination);
    for (int i = 0; i < length; i++)
        mon_write_byte(to_space, static_cast<uint16_t>(to + i), bytes[i]);
}

void mon_memory_compare(mon_address start, mon_address end, mon_address destination)
{
    const int length = range_with_destination(&start, &end, &destination);
    if (length < 0)
        return;
    const int space = mon_address_space(start);
    const int to_space = mon_address_space(destination);
    const uint16_t from = mon_address_location(start);
    const uint16_t to = mon_address_location(destination);
    // Lists only the differing pairs; each side wraps at $ffff on its own.
    for (int i = 0; i < length && !mon_stop_output; i++) {
        const uint16_t a = static_cast<uint16_t>(from + i);
        const uint16_t b = static_cast<uint16_t>(to + i);
        const uint8_t x = mon_read_byte(space, a);
        const uint8_t y = mon_read_byte(to_space, b);
        if (x != y)
            mon_print("$%04x $%04x: %02x %02x\n", a, b, x, y);
    }
}

void mon_display_number(int value)
{
    mon_print("+%d\n", value);
    // The width follows the value: 255 prints as $ff and 0377, 256 as $0100 and 0400.
    mon_print(value >= 0 && value <= 0xff ? "$%02x\n" : "$%04x\n", static_cast<unsigned int>(value));
    mon_print(value >= 0 && value <= 511 ? "0%03o\n" : "0%06o\n", static_cast<unsigned int>(value));
    const unsigned int bits = static_cast<unsigned int>(value);
    // Rounded up to 8, 12 or 16 digits, with a gap before the low byte: $100 prints as "0001
    // 00000000". Bits above the sixteenth are not shown.
    const int digits = bits < 0x100 ? 8 : bits < 0x1000 ? 12 : 16;
    std::string text;
    for (int bit = digits - 1; bit >= 0; bit--) {
        text += (bits >> bit) & 1 ? '1' : '0';
        if (bit == 8)
            text += ' ';
    }
    mon_print("%s\n", text.c_str());
}
