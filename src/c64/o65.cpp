/* The o65 relocator: see o65.h.  The work is done on a copy, so a refused
 * image is left as it was; every step is checked against the image length. */
#include "c64/o65.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t O65_HEADER_SIZE = 26;
constexpr unsigned O65_MODE_SIZE32 = 0x2000;
constexpr unsigned O65_MODE_PAGED = 0x4000;

/* Segment numbers of the relocation entries and exported globals. */
enum { O65_SEG_UNDEFINED = 0, O65_SEG_TEXT = 2, O65_SEG_DATA = 3, O65_SEG_BSS = 4, O65_SEG_ZERO = 5 };

struct o65_object {
    std::vector<uint8_t> bytes;
    size_t at; /* read position */
    /* Displacement of each segment number; only the text moves. */
    int displacement[8];

    // Comparing with the bytes left, not at + count with the size, cannot overflow. It relies on
    // at never passing the end, so each advance must follow a successful check.
    bool has(size_t count) const { return count <= bytes.size() - at; }
    unsigned word(size_t where) const { return bytes[where] | bytes[where + 1] << 8; }
    // Keeps the low 16 bits, low byte first, so a negative displacement added as unsigned wraps to
    // the right address.
    void put_word(size_t where, unsigned value)
    {
        bytes[where] = static_cast<uint8_t>(value);
        bytes[where + 1] = static_cast<uint8_t>(value >> 8);
    }
    /* Passes a zero-terminated name. */
    bool skip_name()
    {
        const void *end = at < bytes.size() ? memchr(bytes.data() + at, 0, bytes.size() - at) : nullptr;
        if (end == nullptr)
            return false;
        at = static_cast<size_t>(static_cast<const uint8_t *>(end) - bytes.data()) + 1;
        return true;
    }
};

/* Applies one relocation table to the segment at [start, start + length). */
bool o65_walk_table(o65_object &o, size_t start, size_t length)
{
    /* The position starts one before the segment's first byte. */
    size_t position = static_cast<size_t>(-1);
    // Unsigned wrap makes the start work: a first offset of 1 gives position 0.
    for (;;) {
        if (!o.has(1))
            return false;
        const uint8_t offset = o.bytes[o.at++];
        if (offset == 0)
            return true;
        if (offset == 0xff) {
            // 0xff moves on without an entry, so gaps above 254 can be bridged: ff 03 from the
            // start lands on position 256.
            position += 254;
            continue;
        }
        position += offset;
        if (!o.has(1))
            return false;
        const uint8_t type = o.bytes[o.at++];
        const int segment = type & 7;
        const int delta = o.displacement[segment];
        switch (type & 0xe0) {
        case 0x80:
            if (position >= length || length - position < 2)
                return false;
            // The bound is tested by subtraction above, as a word in the last byte of the segment
            // would run past it.
            o.put_word(start + position, o.word(start + position) + static_cast<unsigned>(delta));
            break;
        case 0x40: {
            if (position >= length || !o.has(1))
                return false;
            // The segment holds just the high byte, so the table supplies the low byte for the
            // carry. With displacement 0x0180, 0x10 and 0x90 become 0x1210; adding 0x01 to the
            // high byte alone would give 0x11. The new low byte goes back into the table.
            const unsigned address = (o.bytes[start + position] << 8 | o.bytes[o.at]) + static_cast<unsigned>(delta);
            o.bytes[start + position] = static_cast<uint8_t>(address >> 8);
            o.bytes[o.at++] = static_cast<uint8_t>(address);
            break;
        }
        case 0x20:
            if (position >= length)
                return false;
            o.bytes[start + position] = static_cast<uint8_t>(o.bytes[start + position] + delta);
            break;
        default:
            break;
        }
        // A reference to an undefined symbol has a two-byte index, passed over here to stay in
        // step with the table. Its displacement is 0, so the operand keeps its value.
        if (segment == O65_SEG_UNDEFINED) {
            if (!o.has(2))
                return false;
            o.at += 2;
        }
    }
}

} // namespace

// Returns 1 with *image moved to the text inside the same buffer and *length cut to the text, or 0
// with both untouched. A caller that frees the buffer must keep its original start.
int o65_relocate(uint8_t **image, size_t *length, uint16_t new_base)
{
    static const uint8_t magic[5] = {0x01, 0x00, 'o', '6', '5'};
    if (*length < O65_HEADER_SIZE || memcmp(*image, magic, sizeof magic) != 0)
        return 0;

    o65_object o{std::vector<uint8_t>(*image, *image + *length), O65_HEADER_SIZE, {}};
    if (o.word(6) & (O65_MODE_SIZE32 | O65_MODE_PAGED))
        return 0;
    const unsigned text_base = o.word(8), text_length = o.word(10), data_length = o.word(14);
    // From 0x1000 to 0xC000 this is 0xB000; moving down makes it negative. The other entries stay
    // 0 from the initializer.
    o.displacement[O65_SEG_TEXT] = static_cast<int>(new_base) - static_cast<int>(text_base);

    /* Options: each starts with its total length, a 0 ends them. */
    for (;;) {
        if (!o.has(1))
            return 0;
        const uint8_t option_length = o.bytes[o.at];
        if (option_length == 0) {
            o.at++;
            break;
        }
        if (!o.has(option_length))
            return 0;
        // The length counts its own byte, so this reaches the next option.
        o.at += option_length;
    }

    const size_t text = o.at;
    if (!o.has(text_length))
        return 0;
    o.at += text_length;
    const size_t data = o.at;
    if (!o.has(data_length))
        return 0;
    o.at += data_length;

    if (!o.has(2))
        return 0;
    unsigned undefined = o.word(o.at);
    o.at += 2;
    while (undefined-- > 0) {
        if (!o.skip_name())
            return 0;
    }

    // The data table directly follows the text table, so the order matters: the first walk leaves
    // the read position where the second begins.
    if (!o65_walk_table(o, text, text_length) || !o65_walk_table(o, data, data_length))
        return 0;

    if (!o.has(2))
        return 0;
    unsigned globals = o.word(o.at);
    o.at += 2;
    while (globals-- > 0) {
        if (!o.skip_name() || !o.has(3))
            return 0;
        const int segment = o.bytes[o.at] & 7;
        o.put_word(o.at + 1, o.word(o.at + 1) + static_cast<unsigned>(o.displacement[segment]));
        o.at += 3;
    }

    o.put_word(8, new_base);
    // The copy never changes size, so it fits the caller's buffer.
    memcpy(*image, o.bytes.data(), o.bytes.size());
    *image += text;
    *length = text_length;
    return 1;
}
