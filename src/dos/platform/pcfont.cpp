/* The PC text font from a Linux console font: see pcfont.h. */
#include "dos/platform/pcfont.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "core/zfile.h"

namespace {

/* What code page 437 shows for each code, the control codes included. */
const uint16_t cp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    /* 0x20 - 0x7E: ASCII, filled in below */
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C,
    0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039,
    0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046,
    0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060,
    0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A,
    0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    /* 0x80 */
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5,
    /* 0x90 */
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3,
    0x00A5, 0x20A7, 0x0192,
    /* 0xA0 */
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB,
    /* 0xB0 */
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510,
    /* 0xC0 */
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567,
    /* 0xD0 */
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580,
    /* 0xE0 */
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E,
    0x03C6, 0x03B5, 0x2229,
    /* 0xF0 */
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0,
};

// Built byte by byte, so neither alignment nor the machine's byte order matters: 0x34, 0x12 gives
// 0x1234.
unsigned int read_le16(const uint8_t *p) { return p[0] | (p[1] << 8); }
unsigned int read_le32(const uint8_t *p)
{
    // The top byte is made unsigned first, because shifting a value of 0x80 or more by 24 would
    // overflow an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

/* The font's glyphs and, per glyph, the Unicode characters it shows. */
struct font_layout {
    // Points into the caller's file data, which must stay in place while the tables are parsed.
    const uint8_t *glyph_data;
    unsigned int glyph_count;
    unsigned int bytes_per_glyph;
    unsigned int height;
};

/* Gives every code page 437 code whose character the glyph shows that
 * glyph, unless an earlier glyph already took the code. */
void assign(const font_layout &font, unsigned int glyph, unsigned int unicode, uint8_t *glyphs, bool *taken)
{
    // The search is by character, so a glyph listing several characters can fill several codes.
    // Codes that no glyph claims stay blank, apart from the block elements.
    for (int code = 0; code < PCFONT_GLYPHS; code++) {
        if (taken[code] || cp437[code] != unicode)
            continue;
        /* Code 0 shows nothing: only a glyph that names U+0000 itself
         * would do, and a blank is as good. */
        if (code == 0)
            continue;
        // Slots in the output are PCFONT_MAX_HEIGHT bytes apart whatever the font's height; the
        // rows below a shorter glyph stay zero.
        std::memcpy(glyphs + code * PCFONT_MAX_HEIGHT, font.glyph_data + glyph * font.bytes_per_glyph, font.height);
        taken[code] = true;
    }
}

/* PSF1: 16-bit little-endian table entries, 0xFFFE starts a sequence (not
 * used for single glyphs), 0xFFFF ends a glyph's list. */
const char *parse_psf1_table(const font_layout &font, const uint8_t *p, const uint8_t *end, uint8_t *glyphs,
                             bool *taken)
{
    // The table has one list per glyph in glyph order, with no numbering, so each list must be
    // read to its end mark even when nothing in it is used.
    for (unsigned int glyph = 0; glyph < font.glyph_count; glyph++) {
        // Once set it holds to the end of the list, so single characters must come before the
        // sequences.
        bool in_sequence = false;
        for (;;) {
            // Tested before each entry, so a file that ends inside a list, or on an odd byte, is
            // refused and not read past its end.
            if (end - p < 2)
                return "its Unicode table is cut short";
            unsigned int value = read_le16(p);
            p += 2;
            if (value == 0xFFFF)
                break;
            // An entry 0x2588 outside a sequence gives this glyph to code 0xDB, the full block.
            if (value == 0xFFFE)
                in_sequence = true;
            else if (!in_sequence)
                assign(font, glyph, value, glyphs, taken);
        }
    }
    return nullptr;
}

/* One UTF-8 character from p; 0 bytes used for a malformed one. */
int decode_utf8(const uint8_t *p, const uint8_t *end, unsigned int *out)
{
    // Needs at least one byte at p; parse_psf2_table has checked that.
    const unsigned int first = p[0];
    int length;
    unsigned int value;
    if (first < 0x80) {
        *out = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    // The lead byte promises more bytes than are left.
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; i++) {
        // Following bytes must have the form 10xxxxxx. This also stops a list mark from being
        // swallowed as part of a character.
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 96 88 goes from 2 to 0x96 to 0x2588.
        value = (value << 6) | (p[i] & 0x3F);
    }
    *out = value;
    return length;
}

/* PSF2: UTF-8 characters, 0xFE starts a sequence, 0xFF ends a glyph's
 * list. */
const char *parse_psf2_table(const font_layout &font, const uint8_t *p, const uint8_t *end, uint8_t *glyphs,
                             bool *taken)
{
    for (unsigned int glyph = 0; glyph < font.glyph_count; glyph++) {
        bool in_sequence = false;
        for (;;) {
            if (p >= end)
                return "its Unicode table is cut short";
            // 0xFE and 0xFF cannot occur in UTF-8, so the marks are tested before decoding without
            // any ambiguity.
            if (*p == 0xFF) {
                p++;
                break;
            }
            if (*p == 0xFE) {
                in_sequence = true;
                p++;
                continue;
            }
            unsigned int value = 0;
            // Characters in a sequence are decoded too, though not used, because their length is
            // needed to step over them.
            int used = decode_utf8(p, end, &value);
            if (used == 0)
                return "its Unicode table is damaged";
            p += used;
            if (!in_sequence)
                assign(font, glyph, value, glyphs, taken);
        }
    }
    return nullptr;
}

/* The block elements are plain shapes: a font that lacks one (the 8x16
 * console font has no half blocks) gets it drawn from its geometry. */
void build_block_element(int code, unsigned int height, uint8_t *glyph)
{
    for (unsigned int row = 0; row < height; row++) {
        const bool odd = (row & 1) != 0;
        // With an odd height the lower half gets the extra row: 15 rows split into 7 above and 8
        // below.
        const bool lower = row >= height / 2;
        uint8_t bits = 0;
        switch (code) {
        // The shades set 2, 4 and 6 of every 8 pixels, and alternate rows are shifted so that the
        // dots do not line up in columns.
        case 0xB0: bits = odd ? 0x88 : 0x22; break; /* light shade */
        case 0xB1: bits = odd ? 0xAA : 0x55; break; /* medium shade */
        case 0xB2: bits = odd ? 0x77 : 0xDD; break; /* dark shade */
        case 0xDB: bits = 0xFF; break;               /* full block */
        case 0xDC: bits = lower ? 0xFF : 0x00; break; /* lower half */
        case 0xDD: bits = 0xF0; break;                /* left half */
        case 0xDE: bits = 0x0F; break;                /* right half */
        case 0xDF: bits = lower ? 0x00 : 0xFF; break; /* upper half */
        default: return;
        }
        glyph[row] = bits;
    }
}

} // namespace

unsigned int pcfont_cp437_unicode(int code)
{
    // The mask wraps any code into the table, so 0x1DB gives the same as 0xDB.
    return cp437[code & 0xFF];
}

// Returns the font's height in rows, or -1 with a reason in error. The glyphs are written only on
// success, so a caller's earlier font survives a bad file.
int pcfont_parse(const uint8_t *data, size_t size, uint8_t *glyphs, const char **error)
{
    static const char *dummy;
    // Callers not interested in the reason may pass null; the messages then go to a spare pointer.
    if (error == nullptr)
        error = &dummy;
    *error = nullptr;
    if (glyphs == nullptr) {
        *error = "no room for the glyphs";
        return -1;
    }
    // With size 0 both format tests fail before data is read.
    if (data == nullptr)
        size = 0;

    font_layout font{};
    size_t table_offset;
    bool psf2;
    // PSF1 has a header of 4 bytes. Its glyphs are 8 pixels wide, one byte a row, so the height is
    // also the glyph's size in bytes.
    if (size >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        const unsigned int mode = data[2];
        font.glyph_count = (mode & 0x01) ? 512 : 256;
        font.height = data[3];
        font.bytes_per_glyph = font.height;
        font.glyph_data = data + 4;
        if ((mode & 0x06) == 0) {
            *error = "it has no Unicode table";
            return -1;
        }
        table_offset = 4;
        psf2 = false;
    } else if (size >= 32 && read_le32(data) == 0x864AB572u) {
        const unsigned int header_size = read_le32(data + 8);
        const unsigned int flags = read_le32(data + 12);
        font.glyph_count = read_le32(data + 16);
        font.bytes_per_glyph = read_le32(data + 20);
        font.height = read_le32(data + 24);
        const unsigned int width = read_le32(data + 28);
        // Both bounds matter: the fields read above need 32 bytes, and the glyphs start at
        // header_size, which must lie inside the data.
        if (header_size < 32 || header_size > size) {
            *error = "its header is damaged";
            return -1;
        }
        if (width != 8) {
            *error = "its glyphs are not 8 pixels wide";
            return -1;
        }
        if ((flags & 0x01) == 0) {
            *error = "it has no Unicode table";
            return -1;
        }
        // At 8 pixels a row is one byte, so the two sizes must be equal. The limit on the count
        // also keeps the later multiplication small.
        if (font.bytes_per_glyph != font.height || font.glyph_count == 0 || font.glyph_count > 65536) {
            *error = "its header is damaged";
            return -1;
        }
        font.glyph_data = data + header_size;
        table_offset = header_size;
        psf2 = true;
    } else {
        *error = "it is not a PSF console font";
        return -1;
    }
    // Checked for both formats before anything is copied, since a taller glyph would run into the
    // next code's slot.
    if (font.height < 1 || font.height > PCFONT_MAX_HEIGHT) {
        *error = "its glyphs are not 1 to 16 rows high";
        return -1;
    }
    /* The glyphs must lie inside the data before the table is looked at. */
    const size_t glyph_bytes = static_cast<size_t>(font.glyph_count) * font.bytes_per_glyph;
    // The subtraction cannot wrap, because each branch has made sure that the header fits in size.
    // 256 glyphs of 16 rows need 4096 bytes here.
    if (size - table_offset < glyph_bytes) {
        *error = "it is cut short";
        return -1;
    }
    table_offset += glyph_bytes;

    // Parsed into a scratch copy, because a damaged table may only show after many glyphs have
    // been assigned.
    std::vector<uint8_t> result(PCFONT_BYTES, 0);
    bool taken[PCFONT_GLYPHS] = {};
    const uint8_t *table = data + table_offset;
    const uint8_t *end = data + size;
    const char *failure = psf2 ? parse_psf2_table(font, table, end, result.data(), taken)
                               : parse_psf1_table(font, table, end, result.data(), taken);
    if (failure != nullptr) {
        *error = failure;
        return -1;
    }
    // Only after the whole table has been read is it known which shapes the font lacks; its own
    // glyphs take precedence.
    for (int code : {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF})
        if (!taken[code])
            build_block_element(code, font.height, result.data() + code * PCFONT_MAX_HEIGHT);
    std::memcpy(glyphs, result.data(), PCFONT_BYTES);
    return static_cast<int>(font.height);
}

int pcfont_read(const char *file_name, uint8_t *glyphs)
{
    if (file_name == nullptr || glyphs == nullptr)
        return -1;
    /* A missing file needs no unpacker to say so. */
    FILE *stream = access(file_name, R_OK) == 0 ? zfile_fopen(file_name, "rb") : nullptr;
    // errno still holds the reason from whichever of the two calls failed.
    if (stream == nullptr) {
        log_err(LOG_PLAIN, "Cannot read the PC font %s: %s.", file_name, std::strerror(errno));
        return -1;
    }
    /* Console fonts are a few kilobytes; anything past 1 MB is not one. */
    std::vector<uint8_t> data;
    uint8_t buffer[4096];
    size_t got;
    bool too_large = false;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        data.insert(data.end(), buffer, buffer + got);
        // Tested after each piece, so at most one buffer beyond the limit is held in memory.
        if (data.size() > (1u << 20)) {
            too_large = true;
            break;
        }
    }
    // The error state is read before closing, as the stream is gone afterwards. Closing here
    // covers both failure returns below.
    const bool failed = std::ferror(stream) != 0;
    zfile_fclose(stream);
    if (failed) {
        log_err(LOG_PLAIN, "Cannot read the PC font %s: read error.", file_name);
        return -1;
    }
    if (too_large) {
        log_err(LOG_PLAIN, "Cannot read the PC font %s: it is not a PSF console font.", file_name);
        return -1;
    }
    const char *error = nullptr;
    // An empty file arrives as size 0 and is refused as not being a PSF font.
    int height = pcfont_parse(data.data(), data.size(), glyphs, &error);
    if (height < 0)
        log_err(LOG_PLAIN, "Cannot read the PC font %s: %s.", file_name, error);
    return height;
}

void pcfont_placeholder(uint8_t *glyphs, int height)
{
    if (glyphs == nullptr)
        return;
    if (height < 1)
        height = 1;
    if (height > PCFONT_MAX_HEIGHT)
        height = PCFONT_MAX_HEIGHT;
    std::memset(glyphs, 0, PCFONT_BYTES);
    for (int code = 0; code < PCFONT_GLYPHS; code++) {
        // These codes show as blank: the empty code, the space and the no-break space.
        if (code == 0 || code == 0x20 || code == 0xFF)
            continue;
        uint8_t *glyph = glyphs + code * PCFONT_MAX_HEIGHT;
        /* A box one row and column inside the cell, so neighbours stay
         * apart. */
        const int top = 1, bottom = height - 2;
        // At height 16 the box covers rows 1 to 14, with 0x7E as its top and bottom edge and 0x42
        // as its two sides. At height 3 only one edge row is drawn, and at 1 or 2 the loop does
        // not run, so the cell stays blank.
        for (int row = top; row <= bottom; row++)
            glyph[row] = (row == top || row == bottom) ? 0x7E : 0x42;
    }
}
