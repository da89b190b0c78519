/* Allocation, string and file utilities. */
#include "core/misc.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/log.h"

/* ------------------------------------------------------------------------ */
/* Allocation */

void *xmalloc(size_t size)
{
    void *block = malloc(size);
    // malloc may return null for 0 bytes without having failed, so that case is passed on to the
    // caller. After a real failure the program ends, so callers need no check of their own.
    if (block == nullptr && size != 0) {
        log_err(LOG_PLAIN, "xmalloc - virtual memory exhausted: cannot allocate %lu bytes.",
                static_cast<unsigned long>(size));
        exit(-1);
    }
    return block;
}

void *xcalloc(size_t count, size_t size)
{
    void *block = calloc(count, size);
    // As in xmalloc, a null result counts as a failure only when both factors are non-zero.
    if (block == nullptr && count != 0 && size != 0) {
        log_err(LOG_PLAIN, "xcalloc - virtual memory exhausted: cannot allocate %lux%lu bytes.",
                static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        exit(-1);
    }
    return block;
}

void *xrealloc(void *block, size_t size)
{
    /* A request of 0 bytes keeps a (minimal) block, so the result is never a
     * null pointer that a caller could mistake for its still valid block. */
    void *resized = realloc(block, size != 0 ? size : 1);
    // Since a failure ends the program, callers may assign the result straight to the pointer they
    // passed in; the old block cannot be lost that way.
    if (resized == nullptr) {
        log_err(LOG_PLAIN, "xrealloc - virtual memory exhausted: cannot allocate %lu bytes.",
                static_cast<unsigned long>(size));
        exit(-1);
    }
    return resized;
}

char *stralloc(const char *text)
{
    // A null text is treated as a programming error and ends the program. Callers with an optional
    // text have to test it first.
    if (text == nullptr) {
        log_err(LOG_PLAIN, "stralloc() called with NULL pointer.");
        exit(-1);
    }
    size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(xmalloc(length));
    memcpy(copy, text, length);
    return copy;
}

/* ------------------------------------------------------------------------ */
/* Formatted printing */

namespace {

/* The growing output buffer of misc_vformat. */
struct format_buffer {
    // An owned heap block. length counts the characters stored, without a terminator, and stays
    // below capacity so that one can be added.
    char *data;
    size_t length;
    size_t capacity;
};

void buffer_put(format_buffer *out, char c)
{
    // Grows while one byte is still free, which keeps room for the final terminator. With capacity
    // 10, the tenth character finds 9 + 1 >= 10 and doubles the block to 20 before it is stored.
    // Doubling needs a capacity that is not 0.
    if (out->length + 1 >= out->capacity) {
        out->capacity *= 2;
        out->data = static_cast<char *>(xrealloc(out->data, out->capacity));
    }
    out->data[out->length++] = c;
}

void buffer_put_repeated(format_buffer *out, char c, long count)
{
    for (long i = 0; i < count; i++)
        buffer_put(out, c);
}

void buffer_put_text(format_buffer *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        buffer_put(out, text[i]);
}

// One parsed conversion, all zero at the start. The has_ flags tell a value of 0 from a missing
// one: "%.0s" prints no characters, while "%s" prints the whole text.
struct conversion_spec {
    bool left;        /* '-' */
    bool plus;        /* '+' */
    bool blank;       /* ' ' */
    bool alternate;   /* '#' */
    bool zero;        /* '0' */
    bool has_width;
    long width;
    bool has_precision;
    long precision;
};

/* Puts body (length characters) justified in the field width with blanks. */
void put_field(format_buffer *out, const conversion_spec &conv, const char *body, size_t length)
{
    // A text as long as the field or longer is put out in full; the width never cuts it. Width 5
    // and "ab" give a pad of 3, before the text or, with the left flag, after it.
    long pad = conv.width > static_cast<long>(length) ? conv.width - static_cast<long>(length) : 0;
    if (!conv.left)
        buffer_put_repeated(out, ' ', pad);
    buffer_put_text(out, body, length);
    if (conv.left)
        buffer_put_repeated(out, ' ', pad);
}

/* Formats an unsigned magnitude with an optional sign in the given base. */
void put_number(format_buffer *out, const conversion_spec &conv, unsigned long magnitude,
                bool negative, bool is_signed, unsigned base, bool upper)
{
    const char *digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Sized for base 2, the longest case, so every base used here fits.
    char digits[sizeof(unsigned long) * 8 + 1];
    int digit_count = 0;
    // Collects the digits from the lowest up, to be put out backwards below. The test stands at
    // the end so that 0 still yields one digit.
    do {
        digits[digit_count++] = digit_chars[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    // Holds at most two characters: a sign is written for signed numbers, which come in base 10,
    // and "0x" in base 16.
    char prefix[4];
    int prefix_length = 0;
    if (is_signed) {
        if (negative)
            prefix[prefix_length++] = '-';
        else if (conv.plus)
            prefix[prefix_length++] = '+';
        else if (conv.blank)
            prefix[prefix_length++] = ' ';
    }
    if (conv.alternate) {
        if (base == 8) {
            prefix[prefix_length++] = '0';
        } else if (base == 16) {
            prefix[prefix_length++] = '0';
            prefix[prefix_length++] = upper ? 'X' : 'x';
        }
    }

    // The precision is a minimum number of digits. For 42 with "%6.4d" there are 2 zeros and a
    // total of 4, so 2 blanks of padding give "  0042".
    long precision_zeros = conv.has_precision && conv.precision > digit_count
                               ? conv.precision - digit_count
                               : 0;
    long total = prefix_length + precision_zeros + digit_count;
    long pad = conv.width > total ? conv.width - total : 0;

    if (!conv.left && !conv.zero)
        buffer_put_repeated(out, ' ', pad);
    buffer_put_text(out, prefix, prefix_length);
    // Zeros of the field width go between prefix and digits, blanks go before the prefix. "%+06d"
    // with 42 has a total of 3 and a pad of 3 and gives "+00042"; the other order would put the
    // sign in the middle.
    if (!conv.left && conv.zero)
        buffer_put_repeated(out, '0', pad);
    buffer_put_repeated(out, '0', precision_zeros);
    while (digit_count > 0)
        buffer_put(out, digits[--digit_count]);
    if (conv.left)
        buffer_put_repeated(out, ' ', pad);
}

} // namespace

// Builds the text in one pass: plain characters are copied, and each '%' is parsed into a
// conversion_spec in the order flags, width, precision, length letter, conversion. Numbers go
// through put_number, texts and characters through put_field. The result is a heap block that the
// caller frees.
char *misc_vformat(const char *format, va_list args)
{
    format_buffer out;
    out.capacity = 10;
    out.length = 0;
    out.data = static_cast<char *>(xmalloc(out.capacity));

    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            buffer_put(&out, *p++);
            continue;
        }
        p++; /* the '%' */
        // A lone '%' at the end is printed as it is. Leaving here keeps p from moving past the
        // terminator.
        if (*p == '\0') {
            buffer_put(&out, '%');
            break;
        }

        conversion_spec conv = {};
        // Flags may come in any order and be repeated. A '0' is taken as a flag here, so the width
        // that follows starts with another digit.
        for (;; p++) {
            if (*p == '-')
                conv.left = true;
            else if (*p == '+')
                conv.plus = true;
            else if (*p == ' ')
                conv.blank = true;
            else if (*p == '#')
                conv.alternate = true;
            else if (*p == '0')
                conv.zero = true;
            else
                break;
        }

        if (*p == '*') {
            int width = va_arg(args, int);
            conv.has_width = true;
            // A negative width argument means left-justified, as in printf: -8 acts like "%-8".
            if (width < 0) {
                conv.left = true;
                conv.width = -static_cast<long>(width);
            } else {
                conv.width = width;
            }
            p++;
        } else if (isdigit(static_cast<unsigned char>(*p))) {
            conv.has_width = true;
            while (isdigit(static_cast<unsigned char>(*p))) {
                // Stops the value from growing without bound while the remaining digits are still
                // skipped. The largest result is 99999999 * 10 + 9 = 999999999, which fits a
                // 32-bit long.
                if (conv.width < 100000000)
                    conv.width = conv.width * 10 + (*p - '0');
                p++;
            }
        }

        if (*p == '.') {
            p++;
            // Set even when no digits follow, so a bare "." means precision 0.
            conv.has_precision = true;
            if (*p == '*') {
                int precision = va_arg(args, int);
                conv.precision = precision < 0 ? 0 : precision;
                p++;
            } else {
                while (isdigit(static_cast<unsigned char>(*p))) {
                    if (conv.precision < 100000000)
                        conv.precision = conv.precision * 10 + (*p - '0');
                    p++;
                }
            }
        }

        char length_letter = 0;
        // Takes at most one letter. L is treated like l in the integer conversions; the others do
        // not look at it.
        if (*p == 'h' || *p == 'l' || *p == 'L')
            length_letter = *p++;

        if (conv.left)
            conv.zero = false;

        char conversion = *p;
        // The format ended inside a conversion, as in "%-5". A single '%' is printed for it, and p
        // stays on the terminator.
        if (conversion == '\0') {
            buffer_put(&out, '%');
            break;
        }
        p++;

        switch (conversion) {
        case '%':
            buffer_put(&out, '%');
            break;
        case 'c': {
            // A char passed through variable arguments arrives as an int, so it has to be fetched
            // as one.
            char c = static_cast<char>(va_arg(args, int));
            put_field(&out, conv, &c, 1);
            break;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            // A null text is printed as a visible word, to which width and precision apply as to
            // any other: "%.3s" gives "<NU".
            if (text == nullptr)
                text = "<NULL>";
            size_t length = 0;
            /* Never reads beyond the precision: the text need not be
             * terminated within it. */
            while (text[length] != '\0' &&
                   (!conv.has_precision || static_cast<long>(length) < conv.precision))
                length++;
            put_field(&out, conv, text, length);
            break;
        }
        case 'd':
        case 'i': {
            long value;
            // A short is passed as an int too; the cast brings it back to its own range.
            if (length_letter == 'h')
                value = static_cast<short>(va_arg(args, int));
            else if (length_letter == 'l' || length_letter == 'L')
                value = va_arg(args, long);
            else
                value = va_arg(args, int);
            bool negative = value < 0;
            // Negated as an unsigned number, since the smallest long has no positive counterpart
            // and negating it directly would overflow.
            unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value)
                                               : static_cast<unsigned long>(value);
            put_number(&out, conv, magnitude, negative, true, 10, false);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long value;
            if (length_letter == 'h')
                value = static_cast<unsigned short>(va_arg(args, unsigned int));
            else if (length_letter == 'l' || length_letter == 'L')
                value = va_arg(args, unsigned long);
            else
                value = va_arg(args, unsigned int);
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            put_number(&out, conv, value, false, false, base, conversion == 'X');
            break;
        }
        case 'p': {
            unsigned long value = reinterpret_cast<unsigned long>(va_arg(args, void *));
            // Works on a copy with a raised precision, so 0x1234 prints as "00001234". An explicit
            // width turns this off: "%6p" gives "  1234".
            conversion_spec pointer_spec = conv;
            if (!conv.has_width) {
                /* At least 8 digits; more when the pointer needs them. */
                pointer_spec.has_precision = true;
                if (pointer_spec.precision < 8)
                    pointer_spec.precision = 8;
            }
            put_number(&out, pointer_spec, value, false, false, 16, false);
            break;
        }
        // An unknown letter is printed back after a '%', without its flags and width, and no
        // argument is fetched for it. Floating-point conversions end up here too.
        default:
            buffer_put(&out, '%');
            buffer_put(&out, conversion);
            break;
        }
    }

    // buffer_put always leaves this byte free. The block is then cut down from its doubled
    // capacity to the exact size.
    out.data[out.length] = '\0';
    return static_cast<char *>(xrealloc(out.data, out.length + 1));
}

char *misc_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = misc_vformat(format, args);
    va_end(args);
    return text;
}

std::string misc_vformat_string(const char *format, va_list args)
{
    char *text = misc_vformat(format, args);
    // Copies up to the first zero byte, after which the heap text can be freed.
    std::string result = text;
    free(text);
    return result;
}

std::string misc_format_string(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = misc_vformat_string(format, args);
    va_end(args);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Strings */

char *misc_join_strings(const char *first, ...)
{
    // Limit on the texts joined in one call; any beyond it are left out.
    enum { MAX_TEXTS = 128 };
    const char *texts[MAX_TEXTS];
    size_t lengths[MAX_TEXTS];
    int count = 0;
    size_t total = 0;

    // A null first text gives an empty string, and the other arguments are not looked at.
    if (first != nullptr) {
        texts[count] = first;
        lengths[count] = strlen(first);
        total += lengths[count++];

        va_list args;
        va_start(args, first);
        const char *text;
        // The list has to end with a null pointer. The count is tested first, so no argument is
        // fetched once the arrays are full.
        while (count < MAX_TEXTS && (text = va_arg(args, const char *)) != nullptr) {
            texts[count] = text;
            lengths[count] = strlen(text);
            total += lengths[count++];
        }
        va_end(args);
    }

    char *joined = static_cast<char *>(xmalloc(total + 1));
    char *p = joined;
    for (int i = 0; i < count; i++) {
        memcpy(p, texts[i], lengths[i]);
        p += lengths[i];
    }
    *p = '\0';
    return joined;
}

// Makes *slot an own copy of text, or null when text is null. Returns -1 when the slot already
// holds the same text and 0 otherwise, so a caller can tell whether anything changed. *slot must
// be null or a heap block.
int misc_replace_string(char **slot, const char *text)
{
    if (*slot != nullptr) {
        if (text == nullptr) {
            free(*slot);
            *slot = nullptr;
            return 0;
        }
        if (strcmp(*slot, text) == 0)
            return -1;
        size_t old_length = strlen(*slot);
        size_t length = strlen(text) + 1;
        // xrealloc may move the block and leave text pointing into freed memory, so a text that is
        // the tail of the old one takes this path.
        if (text >= *slot && text <= *slot + old_length) {
            /* The new text lies inside the old block: copy before freeing. */
            char *copy = stralloc(text);
            free(*slot);
            *slot = copy;
            return 0;
        }
        *slot = static_cast<char *>(xrealloc(*slot, length));
        memcpy(*slot, text, length);
        return 0;
    }
    if (text != nullptr)
        *slot = stralloc(text);
    return 0;
}

char *misc_substitute(const char *text, const char *pattern, const char *replacement)
{
    size_t pattern_length = strlen(pattern);
    // strstr finds an empty pattern at every position, so the loops below would never move on.
    if (pattern_length == 0)
        return stralloc(text);
    size_t replacement_length = strlen(replacement);

    // Counts first, so that one allocation of the right size is enough. For "aXbX" with "X"
    // replaced by "yy" the count is 2 and the total 4 - 2 + 4 = 6, which gives "ayybyy".
    size_t count = 0;
    for (const char *p = strstr(text, pattern); p != nullptr; p = strstr(p + pattern_length, pattern))
        count++;

    size_t total = strlen(text) - count * pattern_length + count * replacement_length;
    char *result = static_cast<char *>(xmalloc(total + 1));
    char *out = result;
    const char *p = text;
    for (const char *found = strstr(p, pattern); found != nullptr; found = strstr(p, pattern)) {
        memcpy(out, p, found - p);
        out += found - p;
        memcpy(out, replacement, replacement_length);
        out += replacement_length;
        // Goes on behind the match in the source text, so a replacement that contains the pattern
        // is not replaced again.
        p = found + pattern_length;
    }
    strcpy(out, p);
    return result;
}

void misc_trim(char *text)
{
    size_t length = strlen(text);
    // The end is cut first, so a text of blanks alone becomes empty and the search for the start
    // stops at once. Tabs are kept.
    while (length > 0 && text[length - 1] == ' ')
        length--;
    text[length] = '\0';
    size_t start = 0;
    while (text[start] == ' ')
        start++;
    // The areas overlap, hence memmove. For "  ab " the length is 4 and start is 2, so 3 bytes
    // move: two letters and the terminator.
    if (start > 0)
        memmove(text, text + start, length - start + 1);
}

int misc_is_empty_string(const char *text)
{
    // True is -1 here, so test the result against 0, not against 1.
    return (text == nullptr || *text == '\0') ? -1 : 0;
}

/* The value of c as a digit: '0'-'9' always, letters for bases above 10 up
 * to the base's last letter; -1 otherwise. */
static int parse_digit(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // In base 16 the limit is 'A' + 6, so 'f' gives 15 and 'g' gives -1.
    if (base > 10) {
        int upper = toupper(static_cast<unsigned char>(c));
        if (upper >= 'A' && upper <= 'Z' && upper < 'A' + (base - 10))
            return upper - 'A' + 10;
    }
    return -1;
}

// Returns 0 with the number in *value, or -1 with *value and *end untouched. Parsing stops at the
// first character that is no digit, and end, if not null, is set there: "12abc" in base 10 gives
// 12 and "abc". A "0x" prefix is not known: "0x1F" in base 16 gives 0 and stops at the x.
int misc_parse_long(const char *text, char **end, int base, long *value)
{
    const char *p = text;
    char first = *p;
    if (!isspace(static_cast<unsigned char>(first)) && first != '+' && first != '-' &&
        parse_digit(first, base) < 0)
        return -1;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // Blanks may also stand between the sign and the digits: "- 12" gives -12.
    while (isspace(static_cast<unsigned char>(*p)))
        p++;

    if (parse_digit(*p, base) < 0)
        return -1;

    /* Unsigned arithmetic: an overlong number wraps instead of overflowing. */
    unsigned long number = 0;
    int digit;
    while ((digit = parse_digit(*p, base)) >= 0) {
        // "1F" in base 16 goes from 0 to 1 and then to 1 * 16 + 15 = 31.
        number = number * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
        p++;
    }

    if (end != nullptr)
        *end = const_cast<char *>(p);
    *value = static_cast<long>(negative ? 0UL - number : number);
    return 0;
}

// Either output may be null if it is not wanted; the strings returned are heap blocks that the
// caller frees. "a/b/c.prg" splits at offset 3 into "a/b" and "c.prg". Without a slash the
// directory is null, not an empty string.
void misc_split_path(const char *path, char **directory, char **file_name)
{
    if (path == nullptr) {
        if (directory != nullptr)
            *directory = nullptr;
        if (file_name != nullptr)
            *file_name = nullptr;
        return;
    }
    const char *separator = strrchr(path, '/');
    if (separator == nullptr) {
        if (directory != nullptr)
            *directory = nullptr;
        if (file_name != nullptr)
            *file_name = stralloc(path);
        return;
    }
    if (directory != nullptr) {
        size_t length = separator - path;
        *directory = static_cast<char *>(xmalloc(length + 1));
        memcpy(*directory, path, length);
        (*directory)[length] = '\0';
    }
    if (file_name != nullptr)
        *file_name = stralloc(separator + 1);
}

/* Whether name already carries the extension. */
static bool has_extension(const char *name, const char *extension)
{
    size_t extension_length = strlen(extension);
    if (extension_length == 0)
        return true;
    size_t name_length = strlen(name);
    // At least two characters must stand before the extension, and case does not matter:
    // "GAME.D64" carries d64, while ".d64" alone does not.
    return name_length > extension_length + 1 &&
           strcasecmp(name + name_length - extension_length, extension) == 0;
}

char *misc_with_extension(const char *name, const char *extension)
{
    // A copy is made even if nothing has to be added, so the caller frees the result in both
    // cases.
    if (has_extension(name, extension))
        return stralloc(name);
    return misc_join_strings(name, ".", extension, nullptr);
}

// The counterpart of misc_with_extension that works in place: *name must be a heap block and may
// move. The extension must not point into it.
void misc_append_extension(char **name, const char *extension)
{
    if (has_extension(*name, extension))
        return;
    size_t name_length = strlen(*name);
    size_t extension_length = strlen(extension);
    *name = static_cast<char *>(xrealloc(*name, name_length + extension_length + 2));
    (*name)[name_length] = '.';
    // The extra byte brings the extension's terminator along; the 2 in the new size is for it and
    // the dot.
    memcpy(*name + name_length + 1, extension, extension_length + 1);
}

// Returns the block, which may have moved, so the caller has to store the result. For the same
// reason data must not point into the buffer. A null buffer with used and capacity 0 is a valid
// start.
char *misc_buffer_append(char *buffer, int *used, int *capacity, const char *data, int length)
{
    if (length <= 0)
        return buffer;
    // Capacity grows to a multiple of 4096 above the need, so that many small pieces cause few
    // moves: 4000 bytes used plus 200 give 4200 / 4096 = 1, hence 8192.
    if (*used + length > *capacity) {
        *capacity = (*used + length) / 4096 * 4096 + 4096;
        buffer = static_cast<char *>(xrealloc(buffer, static_cast<size_t>(*capacity)));
    }
    memcpy(buffer + *used, data, static_cast<size_t>(length));
    *used += length;
    return buffer;
}

const char *misc_prev_line(const char *buffer_start, const char *position)
{
    if (position <= buffer_start + 2)
        return buffer_start;
    // position is the start of a line, so one back is the newline before it and two back is the
    // last character of the previous line. In "ab\ncd\nef" position 6 starts the search at 4,
    // finds the newline at 2 and returns 3.
    const char *p = position - 2;
    while (p > buffer_start && *p != '\n')
        p--;
    // The search can stop at the buffer start for two reasons: a newline is there and the line
    // begins after it, or the first line itself was reached.
    if (p == buffer_start)
        return *p == '\n' ? p + 1 : p;
    return p + 1;
}

const char *misc_next_line(const char *position)
{
    const char *newline = strchr(position, '\n');
    // On the last line the position comes back unchanged, which tells a caller that there is no
    // next line.
    return newline != nullptr ? newline + 1 : position;
}

/* ------------------------------------------------------------------------ */
/* Files */

int load_file(const char *name, void *destination, int size, int flags)
{
    if (name == nullptr || *name == '\0') {
        // Goes to the channel whose lines are dropped; the caller learns of the failure from the
        // result.
        log_err(LOG_NONE, "No file name given for load_file().");
        return -1;
    }
    FILE *stream = fopen(name, "rb");
    if (stream == nullptr)
        return -1;

    int result = -1;
    long n = misc_file_length(stream);
    long start = 0;
    // Two extra bytes in front of an image whose length is a multiple of 4 show up as bit 1 of the
    // file length. 8194 has it set, so 2 bytes are skipped and 8192 remain; 8192 has it clear and
    // is read from the start.
    if (n >= 0 && (flags & LOAD_FILE_SKIP_ADDRESS) && (n & 2)) {
        start = 2;
        n -= 2;
    }

    /* An empty image cannot fill a non-empty area (and repeating it would
     * never end). */
    bool empty_repeat = (flags & LOAD_FILE_REPEAT) && n == 0 && size > 0;

    // Without the repeat flag the length has to match size exactly; with it a shorter image is
    // accepted too. A longer one is refused, as it would run past the destination.
    if (n >= 0 && n <= size && ((flags & LOAD_FILE_REPEAT) || n == size) && !empty_repeat &&
        fseek(stream, start, SEEK_SET) == 0) {
        unsigned char *out = static_cast<unsigned char *>(destination);
        size_t chunk = static_cast<size_t>(n);
        result = fread(out, 1, chunk, stream) == chunk ? 0 : -1;
        if ((flags & LOAD_FILE_REPEAT) && n > 0) {
            long offset = n;
            // Reads the image again for each further copy: 4096 bytes in an area of 16384 land at
            // 0, 4096, 8192 and 12288. Only whole copies are written.
            while (result == 0 && offset + n <= size) {
                if (fseek(stream, start, SEEK_SET) != 0) {
                    result = -1;
                    break;
                }
                result = fread(out + offset, 1, chunk, stream) == chunk ? 0 : -1;
                offset += n;
            }
        }
    }

    fclose(stream);
    return result;
}

int save_file(const char *name, const void *data, int size)
{
    if (name == nullptr || *name == '\0' || size < 0)
        return -1;
    FILE *stream = fopen(name, "wb");
    if (stream == nullptr)
        return -1;
    int result = 0;
    // Size 0 skips the write and leaves an empty file, which counts as success.
    if (size > 0 && fwrite(data, static_cast<size_t>(size), 1, stream) != 1)
        result = -1;
    // Buffered data may reach the disk only on closing, so a full disk can show up here first.
    if (fclose(stream) != 0)
        result = -1;
    return result;
}

long misc_file_length(FILE *stream)
{
    long position = ftell(stream);
    if (position < 0 || fseek(stream, 0, SEEK_END) != 0)
        return -1;
    long length = ftell(stream);
    // Puts the stream back where it was, so the length can be asked for in the middle of reading.
    fseek(stream, position, SEEK_SET);
    return length;
}

int misc_file_exists(const char *name)
{
    // Tests by opening, so a file that exists but may not be read counts as missing.
    FILE *stream = fopen(name, "r");
    if (stream == nullptr)
        return 0;
    fclose(stream);
    return 1;
}

int misc_delete_file(const char *name)
{
    return unlink(name);
}

// Returns the length of the line without its line end and outer blanks. An empty line gives 0 and
// the end of the file -1, so loops should run while the result is >= 0. A line longer than size -
// 1 characters arrives in pieces over several calls.
int misc_read_line(char *buffer, int size, FILE *stream)
{
    /* fgets with room for no character would return "" forever. */
    if (size < 2 || fgets(buffer, size, stream) == nullptr)
        return -1;
    size_t length = strlen(buffer);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        length--;
    buffer[length] = '\0';
    misc_trim(buffer);
    // Measured again because misc_trim may have shortened the text.
    return static_cast<int>(strlen(buffer));
}

char *misc_current_dir(void)
{
    // Keeps the size that worked last time, so later calls normally need a single try.
    static size_t size_hint = 128;
    size_t size = size_hint;
    char *buffer = static_cast<char *>(xmalloc(size));
    while (getcwd(buffer, size) == nullptr) {
        // ERANGE just means that the buffer is too small. A path of 300 characters goes from 128
        // through 256 to 512. Any other error gives null; otherwise the caller frees the result.
        if (errno != ERANGE) {
            free(buffer);
            return nullptr;
        }
        size *= 2;
        buffer = static_cast<char *>(xrealloc(buffer, size));
    }
    size_hint = size;
    return buffer;
}

// size counts bytes, not values. The file holds the lowest byte first, whatever the host's order.
// The array is filled only after all bytes were read, so a short file leaves it unchanged.
int misc_read_dwords(FILE *stream, uint32_t *array, int size)
{
    if (size < 0)
        return -1;
    // The extra byte keeps the request above 0, so size 0 also gets a real block.
    unsigned char *bytes = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(size) + 1));
    int result = -1;
    if (fread(bytes, 1, static_cast<size_t>(size), stream) == static_cast<size_t>(size)) {
        for (int i = 0; i < size / 4; i++) {
            const unsigned char *b = bytes + 4 * i;
            // Widened before shifting, as a byte would become a signed int and shifting it by 24
            // could reach the sign bit. The bytes 78 56 34 12 (hex) give 0x12345678.
            array[i] = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        }
        result = 0;
    }
    free(bytes);
    return result;
}

int misc_write_dwords(FILE *stream, const uint32_t *array, int size)
{
    if (size < 0)
        return -1;
    int count = size / 4;
    // Rounded down to whole values: size 10 writes two of them, 8 bytes.
    size_t length = static_cast<size_t>(count) * 4;
    unsigned char *bytes = static_cast<unsigned char *>(xmalloc(length + 1));
    for (int i = 0; i < count; i++)
        misc_put_le32(bytes + 4 * i, array[i]);
    int result = 0;
    if (length > 0 && fwrite(bytes, length, 1, stream) != 1)
        result = -1;
    free(bytes);
    return result;
}

// Needs room for 4 bytes, with no demand on alignment. The casts keep the low 8 bits of each
// shifted value, so 0x12345678 is stored as 78 56 34 12, the order misc_read_dwords expects.
void misc_put_le32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}
