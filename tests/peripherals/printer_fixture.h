/* The printer tests' machine: the disk tests' Kernal of our own (which
 * drives the serial traps as the C64's Kernal does), an MPS-803 character
 * set made here, and the printers' files in a folder of the test, which is
 * also the working folder.  Helpers draw the dot rows the MPS-803 should
 * print and read back BMP page images. */
#ifndef MERO_TESTS_PERIPHERALS_PRINTER_FIXTURE_H
#define MERO_TESTS_PERIPHERALS_PRINTER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/registry.h"
#include "disk_kernal_fixture.h"
#include "support/testutil.h"

namespace printer_test {

constexpr unsigned COLUMNS = 480;
constexpr unsigned PAGE_ROWS = 594;

/* 512 glyphs of 7 rows, each row a different uneven pattern in bits 7-2,
 * so that a glyph drawn at the wrong column, mirrored or from the wrong set
 * does not match. */
inline uint8_t glyph_row(unsigned glyph, unsigned row)
{
    unsigned v = (glyph * 37u + row * 11u + (glyph >> 4) * 5u + 3u) & 0x3fu;
    return static_cast<uint8_t>(v << 2);
}

inline std::vector<unsigned char> charset()
{
    std::vector<unsigned char> rom(512 * 7);
    for (unsigned g = 0; g < 512; g++)
        for (unsigned r = 0; r < 7; r++)
            rom[g * 7 + r] = glyph_row(g, r);
    return rom;
}

/* One print line as the MPS-803 should print it. */
struct Dots {
    std::vector<std::string> rows = std::vector<std::string>(7, std::string(COLUMNS, ' '));
    bool text = true; /* a text line: three empty lines follow */

    Dots &glyph(unsigned g, unsigned column, bool reverse = false, bool wide = false)
    {
        for (unsigned r = 0; r < 7; r++)
            for (unsigned k = 0; k < 6; k++) {
                bool dot = ((glyph_row(g, r) >> (7 - k)) & 1) != reverse;
                for (unsigned w = 0; w < (wide ? 2u : 1u); w++) {
                    unsigned c = column + (wide ? 2 * k + w : k);
                    if (c < COLUMNS)
                        rows[r][c] = dot ? '*' : ' ';
                }
            }
        return *this;
    }
    /* A bit-image column: row r is bit 6 - r. */
    Dots &bits(unsigned column, uint8_t b)
    {
        for (unsigned r = 0; r < 7; r++)
            rows[r][column] = ((b >> (6 - r)) & 1) ? '*' : ' ';
        return *this;
    }
    Dots &graphics()
    {
        text = false;
        return *this;
    }
    std::string printed() const
    {
        std::string s;
        for (const std::string &r : rows)
            s += r + "\n";
        if (text)
            s += "\n\n\n";
        return s;
    }
};

/* The first difference of two printouts, by line and column. */
inline std::string first_difference(const std::string &got, const std::string &want)
{
    size_t line = 0, column = 0;
    for (size_t i = 0; i < got.size() || i < want.size(); i++) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i])
            return testutil::format("line %zu column %zu (got %zu bytes, want %zu)", line, column, got.size(),
                                    want.size());
        if (got[i] == '\n') {
            line++;
            column = 0;
        } else {
            column++;
        }
    }
    return "none";
}

/* A BMP page image as a viewer sees it: rows from the top. */
struct Picture {
    unsigned width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rows; /* palette index per pixel */
    std::vector<uint8_t> palette;           /* blue, green, red, 0 per entry */

    bool ink(unsigned x, unsigned y) const { return rows[y][x] == 0; }
    /* Row y as "*" and spaces, the way the text output prints it. */
    std::string text_row(unsigned y) const
    {
        std::string s;
        for (unsigned x = 0; x < width; x++)
            s += ink(x, y) ? '*' : ' ';
        return s;
    }
};

inline uint32_t le32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

/* Reads a 4-bit bitmap file; a picture of width 0 when it is not one. */
inline Picture read_bmp(const std::string &file)
{
    Picture p;
    std::vector<unsigned char> b = testutil::read_bytes(file);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 4)
        return p;
    uint32_t offset = le32(b, 10), width = le32(b, 18), height = le32(b, 22), colors = le32(b, 46);
    size_t row_bytes = (width * 4 + 31) / 32 * 4;
    if (b.size() < offset + row_bytes * height || 54 + 4 * colors > offset)
        return p;
    p.palette.assign(b.begin() + 54, b.begin() + 54 + 4 * colors);
    p.width = width;
    p.height = height;
    for (uint32_t y = 0; y < height; y++) {
        const unsigned char *row = &b[offset + row_bytes * (height - 1 - y)];
        std::vector<uint8_t> pixels(width);
        for (uint32_t x = 0; x < width; x++)
            pixels[x] = (x & 1) ? (row[x / 2] & 0x0f) : (row[x / 2] >> 4);
        p.rows.push_back(pixels);
    }
    return p;
}

/* The machine of disk_kernal with the character set in its ROM folder and
 * the working folder in a folder of the test, where the printer files go:
 * the text device 0 is "meroprnt.out" there. */
class Machine : public disk_kernal::Machine {
protected:
    void SetUp() override
    {
        testutil::write_bytes(roms.file("mps803"), charset());
        cwd = std::make_unique<testutil::ChangeDir>(work.path());
        disk_kernal::Machine::SetUp();
    }
    void TearDown() override { cwd.reset(); }

    std::string out_file(const std::string &name = "meroprnt.out") const { return work.file(name); }
    std::string printed(const std::string &name = "meroprnt.out") const { return testutil::read_file(out_file(name)); }

    static void set(const char *name, int value) { ASSERT_EQ(registry_set(name, registry_int(value)), 0) << name; }
    static void set(const char *name, const char *value)
    {
        ASSERT_EQ(registry_set(name, registry_str(value)), 0) << name;
    }

    testutil::TempDir work;
    std::unique_ptr<testutil::ChangeDir> cwd;
};

} // namespace printer_test

#endif
