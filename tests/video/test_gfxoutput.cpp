/*
 * Checks the picture output from the driver registry down to the bytes on disk. A driver pulls
 * palette indices row by row through the line_fetch callback of a screenshot record and writes
 * them to a BMP file, which the tests read back and compare with values worked out here. Rows come
 * from two sources: a Picture, whose callback computes them, or a RasterShot, whose frame buffer
 * goes through screenshot_save_filled. The fixture opens the log and sets up the registry before
 * each test body, since the tests look drivers up by name and compare the logged text.
 */
#include "video/gfxoutput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "video/palette.h"

using testutil::read_bytes;
using testutil::read_file;
using testutil::TempDir;

namespace {

// Reads four bytes, lowest first. The top byte is widened to unsigned before its shift, because a
// value of 0x80 or more shifted by 24 would not fit a signed int. The index is not checked, so the
// caller makes sure that at + 3 lies inside b.
uint32_t le32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

unsigned int le16(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

// Gives each channel its own run of values, so that swapped channels show up: entry 10 is red
// 0x0a, green 0x8a, blue 0xf5. The casts wrap above 255, so a palette of 257 entries is allowed.
// The caller frees the result.
palette *make_palette(unsigned int count)
{
    palette *p = palette_create(count, nullptr);
    for (unsigned int i = 0; i < count; i++)
        p->entries[i] = {nullptr, static_cast<uint8_t>(i), static_cast<uint8_t>(0x80 + i),
                         static_cast<uint8_t>(0xff - i), 0};
    return p;
}

/* A picture whose pixel (x, line) has the index (x + 3 x line) mod
 * colours; the line fetch records the lines asked for. */
struct Picture {
    // Must stay the first member: picture_fetch gets a pointer to this record and casts it back to
    // the enclosing Picture.
    screenshot s;
    unsigned int colors;
    std::vector<int> fetched;
};

// The driver calls this through line_fetch for each row it writes. It fills width bytes, one index
// per pixel, whatever packing the file uses later, and the recorded line numbers let a test check
// the order of the requests.
void picture_fetch(screenshot *s, uint8_t *buffer, int line, int mode)
{
    Picture *p = reinterpret_cast<Picture *>(s);
    p->fetched.push_back(line);
    EXPECT_EQ(SCREENSHOT_MODE_INDEX, mode);
    for (int x = 0; x < s->width; x++)
        buffer[x] = static_cast<uint8_t>((x + 3 * line) % p->colors);
}

/* Makes pic a picture of width x height in the given number of colours,
 * with a palette of its own (the test frees it). */
void picture_setup(Picture &pic, unsigned int colors, int width, int height)
{
    // The old palette pointer is overwritten without being freed, so a Picture that is set up
    // again must have had its palette freed first.
    pic.colors = colors;
    pic.s.palette = make_palette(colors);
    pic.s.width = width;
    pic.s.height = height;
    pic.s.line_fetch = picture_fetch;
}

class GfxOutputTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir;
    std::string log_name;

    // A failed assertion here keeps the test body from running, so the tests can rely on an open
    // log and a registered BMP driver.
    void SetUp() override
    {
        dir = std::filesystem::canonical(tmp.path()).string();
        log_name = dir + "/test.log";
        ASSERT_EQ(0, testutil::open_log_file(log_name));
        ASSERT_EQ(0, picture_output_setup());
        screenshot_open_log();
    }

    // Reads the file anew on each call and returns the whole text logged so far, so tests that
    // expect several messages compare the tail or the full sequence.
    std::string log() { return read_file(log_name); }

    const picture_output_driver *bmp()
    {
        // An ASSERT cannot be used in a function that returns a value, so a missing driver is
        // recorded as a failure and null goes back to the caller.
        const picture_output_driver *driver = picture_output_find("BMP");
        EXPECT_NE(nullptr, driver);
        return driver;
    }

    /* Checks the headers and the palette of a BMP file. */
    void expect_headers(const std::vector<unsigned char> &b, unsigned int width, unsigned int height,
                        unsigned int colors, unsigned int bits, unsigned int row_bytes)
    {
        // The size is asserted first because the checks below index the vector directly. The 54
        // bytes are the 14-byte file header and the 40-byte info header, followed by 4 bytes per
        // colour: with 16 colours the pixels start at 54 + 64 = 118.
        ASSERT_GE(b.size(), 54u + 4 * colors);
        uint32_t offset = 54 + 4 * colors;
        EXPECT_EQ('B', b[0]);
        EXPECT_EQ('M', b[1]);
        // The size field is compared both with the computed layout and with the real length, so a
        // wrong field and a truncated file each fail.
        EXPECT_EQ(offset + row_bytes * height, le32(b, 2));
        EXPECT_EQ(b.size(), le32(b, 2));
        EXPECT_EQ(0u, le32(b, 6));
        EXPECT_EQ(offset, le32(b, 10));
        EXPECT_EQ(40u, le32(b, 14));
        EXPECT_EQ(width, le32(b, 18));
        // A positive height tells BMP readers that the bottom row comes first, which is the order
        // the row tests expect.
        EXPECT_EQ(height, le32(b, 22));
        EXPECT_EQ(1u, le16(b, 26));
        EXPECT_EQ(bits, le16(b, 28));
        EXPECT_EQ(0u, le32(b, 30));
        EXPECT_EQ(0u, le32(b, 34));
        EXPECT_EQ(4000u, le32(b, 38));
        EXPECT_EQ(4000u, le32(b, 42));
        EXPECT_EQ(colors, le32(b, 46));
        EXPECT_EQ(colors, le32(b, 50));
        // Palette entries are stored blue, green, red, zero. The masks repeat the wrap of
        // make_palette: for i = 128 green is 0x80 + 0x80, stored as 0.
        for (unsigned int i = 0; i < colors; i++) {
            EXPECT_EQ((0xff - i) & 0xff, b[54 + 4 * i]) << i;     /* blue */
            EXPECT_EQ((0x80 + i) & 0xff, b[54 + 4 * i + 1]) << i; /* green */
            EXPECT_EQ(i & 0xff, b[54 + 4 * i + 2]) << i;        /* red */
            EXPECT_EQ(0, b[54 + 4 * i + 3]) << i;
        }
    }
};

} // namespace

TEST_F(GfxOutputTest, RegistryHoldsTheBmpDriverAndFindsByExactName)
{
    EXPECT_EQ(1, picture_output_count());
    // The first and next calls share one position, so next continues from the latest first and
    // gives null after the last driver.
    const picture_output_driver *first = picture_output_first();
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("BMP", first->name);
    EXPECT_STREQ("bmp", first->default_extension);
    EXPECT_EQ(nullptr, picture_output_next());
    EXPECT_EQ(first, picture_output_find("BMP"));
    EXPECT_EQ("", log());

    // The comparison is case-sensitive, and an unknown name is logged as well as answered with
    // null. The successful lookups above left the log empty.
    EXPECT_EQ(nullptr, picture_output_find("bmp"));
    EXPECT_EQ("Graphics Output: Error - Requested graphics output driver bmp not found.\n", log());

    // The registry hands back this very pointer, so the driver needs static storage to outlive the
    // test body.
    static const picture_output_driver other = {"PNG", "png", nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(0, picture_output_add(&other));
    EXPECT_EQ(2, picture_output_count());
    EXPECT_EQ(first, picture_output_first());
    EXPECT_EQ(&other, picture_output_next());
    EXPECT_EQ(nullptr, picture_output_next());
    EXPECT_EQ(&other, picture_output_find("PNG"));
}

TEST_F(GfxOutputTest, BmpFilesAreWrittenBottomUpWithPaddedRows)
{
    // Up to 16 colours take 4 bits per pixel, even when 2 colours would need fewer, and 17 is the
    // smallest count that needs 8. row_bytes is rounded up to a multiple of 4: 10 pixels of 4 bits
    // are 5 bytes, stored as 8.
    struct Case {
        unsigned int colors, width, height, bits, row_bytes;
    };
    const Case cases[] = {
        {16, 8, 3, 4, 4},  /* 4 bytes of pixels, no padding */
        {16, 6, 3, 4, 4},  /* 3 bytes + 1 padding */
        {2, 5, 2, 4, 4},   /* odd width: the last pixel in a high nibble */
        {16, 10, 2, 4, 8}, /* 5 bytes + 3 padding */
        {17, 4, 2, 8, 4},
        {256, 5, 3, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours, width " << c.width);
        Picture pic{};
        picture_setup(pic, c.colors, static_cast<int>(c.width), static_cast<int>(c.height));
        std::string name = dir + "/pic" + std::to_string(c.colors) + "_" + std::to_string(c.width);
        ASSERT_EQ(0, bmp()->save(&pic.s, name.c_str()));
        // A finished save leaves no driver state attached to the record.
        EXPECT_EQ(nullptr, pic.s.driver_data);

        // For height 3 the expected requests are 2, 1, 0, each line once.
        std::vector<int> bottom_up;
        for (int line = static_cast<int>(c.height) - 1; line >= 0; line--)
            bottom_up.push_back(line);
        EXPECT_EQ(bottom_up, pic.fetched);

        std::vector<unsigned char> b = read_bytes(name + ".bmp");
        expect_headers(b, c.width, c.height, c.colors, c.bits, c.row_bytes);
        size_t at = 54 + 4 * c.colors;
        for (int line = static_cast<int>(c.height) - 1; line >= 0; line--) {
            // Starting from zeros makes the padding and the unused low nibble of an odd width part
            // of the comparison.
            std::vector<unsigned char> row(c.row_bytes, 0);
            for (unsigned int x = 0; x < c.width; x++) {
                // Repeats the formula of picture_fetch, so the two must change together.
                unsigned char index = static_cast<unsigned char>((x + 3 * line) % c.colors);
                if (c.bits == 8)
                    row[x] = index;
                else
                    row[x / 2] |= (x & 1) ? index : static_cast<unsigned char>(index << 4);
            }
            // Checked before the iterators are formed, since a range past the end of the vector
            // would be undefined.
            ASSERT_LE(at + c.row_bytes, b.size());
            EXPECT_EQ(row, std::vector<unsigned char>(b.begin() + at, b.begin() + at + c.row_bytes)) << line;
            at += c.row_bytes;
        }
        EXPECT_EQ(b.size(), at);
        palette_free(pic.s.palette);
    }
}

// An existing extension is recognised in either case, while a different one such as .png is kept
// and .bmp is put after it.
TEST_F(GfxOutputTest, ExtensionIsAddedOnlyWhenMissing)
{
    struct Case {
        const char *name, *file;
    };
    const Case cases[] = {{"shot", "shot.bmp"}, {"shot2.bmp", "shot2.bmp"}, {"SHOT3.BMP", "SHOT3.BMP"},
                          {"shot4.png", "shot4.png.bmp"}};
    for (const Case &c : cases) {
        Picture pic{};
        picture_setup(pic, 2, 4, 1);
        EXPECT_EQ(0, bmp()->save(&pic.s, (dir + "/" + c.name).c_str()));
        EXPECT_TRUE(testutil::file_exists(dir + "/" + c.file)) << c.file;
        palette_free(pic.s.palette);
    }
    // Counting the files catches stray extras, such as a second file with a doubled extension.
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(5u, files.size()); /* four pictures and the log */
}

// Uses open, write_line and close directly instead of save, with one write_line call for each row
// of the picture's height.
TEST_F(GfxOutputTest, LineByLineWritingAsThePrinterDoes)
{
    Picture pic{};
    picture_setup(pic, 2, 16, 2);
    const picture_output_driver *driver = bmp();
    ASSERT_EQ(0, driver->open(&pic.s, (dir + "/prngfx").c_str()));
    EXPECT_EQ(0, driver->write_line(&pic.s));
    EXPECT_EQ(0, driver->write_line(&pic.s));
    EXPECT_EQ(0, driver->close(&pic.s));
    EXPECT_EQ((std::vector<int>{0, 0}), pic.fetched);
    std::vector<unsigned char> b = read_bytes(dir + "/prngfx.bmp");
    expect_headers(b, 16, 2, 2, 4, 8);
    // Two palette entries take 8 bytes and two rows of 8 bytes take 16. The first pixel byte is
    // therefore at 62, holding indices 0 and 1 as 0x01.
    EXPECT_EQ(54u + 8 + 16, b.size());
    EXPECT_EQ(0x01, b[62]);
    palette_free(pic.s.palette);
}

TEST_F(GfxOutputTest, FailuresAreReportedAndLeaveNothingOpen)
{
    Picture pic{};
    // One colour more than an 8-bit index can address; the save fails and leaves no file behind.
    picture_setup(pic, 257, 4, 1);
    EXPECT_EQ(-1, bmp()->save(&pic.s, (dir + "/many").c_str()));
    EXPECT_EQ("Max 256 colors supported.\n", log());
    EXPECT_FALSE(testutil::file_exists(dir + "/many.bmp"));
    palette_free(pic.s.palette);

    // The picture is reused with a valid palette, so the next failure can come only from the
    // missing directory.
    pic.colors = 16;
    pic.s.palette = make_palette(16);
    EXPECT_EQ(-1, bmp()->save(&pic.s, (dir + "/missing/shot").c_str()));
    EXPECT_EQ(nullptr, pic.s.driver_data);

    /* A disk that fills up: the data buffered until the close is lost, so
     * the save fails. */
    ASSERT_EQ(0, symlink("/dev/full", (dir + "/full.bmp").c_str()));
    // The file would hold 54 + 64 + 4 = 122 bytes, little enough to sit in the output buffer until
    // the close.
    EXPECT_EQ(-1, bmp()->save(&pic.s, (dir + "/full.bmp").c_str()));
    EXPECT_EQ(nullptr, pic.s.driver_data);
    palette_free(pic.s.palette);
}

namespace {

/* A frame buffer as the raster fills a screenshot record: 12 x 6 with 2
 * invisible columns left, frame-buffer value = (column + row) mod 16, and a
 * pixel table that maps palette index i to value 15 - i. */
struct RasterShot {
    std::vector<uint8_t> frame;
    uint8_t pixel_table[256];
    palette *colors;
    screenshot s;

    // The record s points into this object's own frame and pixel_table, and the destructor frees
    // the palette, so a RasterShot is used in place and not copied.
    RasterShot() : frame(12 * 6), colors(make_palette(16)), s{}
    {
        for (int row = 0; row < 6; row++)
            for (int column = 0; column < 12; column++)
                frame[row * 12 + column] = static_cast<uint8_t>((column + row) % 16);
        for (int i = 0; i < 256; i++)
            pixel_table[i] = static_cast<uint8_t>(i < 16 ? 15 - i : 0);
        s.palette = colors;
        s.pixel_table = pixel_table;
        s.frame_buffer = frame.data();
        s.pitch = 12;
        s.screen_width = 10;
        s.screen_height = 6;
        s.first_displayed_line = 1;
        s.last_displayed_line = 4;
        s.x_offset = 2;
        s.x_size = 1;
        s.y_size = 1;
    }
    ~RasterShot() { palette_free(colors); }
};

} // namespace

TEST_F(GfxOutputTest, ScreenshotSavesTheDisplayedLines)
{
    RasterShot shot;
    ASSERT_EQ(0, screenshot_save_filled(bmp(), (dir + "/screen").c_str(), &shot.s));
    EXPECT_EQ(8, shot.s.width); /* rounded down to a multiple of 4 */
    EXPECT_EQ(4, shot.s.height);
    EXPECT_EQ(1, shot.s.y_offset);
    EXPECT_EQ(nullptr, shot.s.color_map);

    std::vector<unsigned char> b = read_bytes(dir + "/screen.bmp");
    expect_headers(b, 8, 4, 16, 4, 4);
    size_t at = 54 + 64;
    for (int line = 3; line >= 0; line--) {
        for (int x = 0; x < 8; x += 2) {
            int left = 15 - (x + 2 + line + 1) % 16, right = 15 - (x + 3 + line + 1) % 16;
            EXPECT_EQ(left * 16 + right, b[at++]) << "line " << line << " x " << x;
        }
    }
    EXPECT_EQ("", log());
}

TEST_F(GfxOutputTest, ScreenshotOfTheC64ScreenIsA4BitBmpOf384Pixels)
{
    // One row of 400 bytes is built first and then extended to 272 rows. The fill value applies to
    // the added bytes alone, so row 0 stays 0 and the others are 6.
    std::vector<uint8_t> frame(8 + 384 + 8, 0);
    frame.resize(frame.size() * 272, 6);
    uint8_t pixel_table[256] = {0};
    for (int i = 0; i < 16; i++)
        pixel_table[i] = static_cast<uint8_t>(i);
    palette *colors = make_palette(16);
    screenshot s{};
    s.palette = colors;
    s.pixel_table = pixel_table;
    s.frame_buffer = frame.data();
    s.pitch = 400;
    s.screen_width = 384;
    s.screen_height = 272;
    s.first_displayed_line = 0;
    s.last_displayed_line = 271;
    s.x_offset = 8;
    s.x_size = s.y_size = 1;
    ASSERT_EQ(0, screenshot_save_filled(bmp(), (dir + "/boot").c_str(), &s));
    std::vector<unsigned char> b = read_bytes(dir + "/boot.bmp");
    expect_headers(b, 384, 272, 16, 4, 192);
    // 384 pixels of 4 bits are 192 bytes, already a multiple of 4, so the file has 118 + 52224 =
    // 52342 bytes.
    EXPECT_EQ(54u + 64 + 192 * 272, b.size());
    palette_free(colors);

    // The skip returns from the test, which is why the palette is freed before it.
    if (!testutil::have_program("identify")) {
        GTEST_SKIP() << "ImageMagick's identify is not installed; the file was checked byte by byte only";
    }
    testutil::RunResult r = testutil::run({"identify", "-format", "%w %h", dir + "/boot.bmp"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("384 272", r.out);
}

TEST_F(GfxOutputTest, ScreenshotGeometryOutsideTheFrameBufferIsRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(screenshot *);
    };
    const Case cases[] = {
        {"no frame buffer", [](screenshot *s) { s->frame_buffer = nullptr; }},
        {"lines below the buffer", [](screenshot *s) { s->last_displayed_line = 6; }},
        {"columns beyond the pitch", [](screenshot *s) { s->x_offset = 3; s->screen_width = 12; }},
        {"reversed lines", [](screenshot *s) { s->first_displayed_line = 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RasterShot shot;
        c.spoil(&shot.s);
        // The log keeps growing over the rounds, so just the text added by this call is compared.
        size_t before = log().size();
        EXPECT_EQ(-1, screenshot_save_filled(bmp(), (dir + "/bad").c_str(), &shot.s));
        EXPECT_EQ("Screenshot: Error - Retrieving screen geometry failed.\n", log().substr(before));
    }
    EXPECT_FALSE(testutil::file_exists(dir + "/bad.bmp"));
}

TEST_F(GfxOutputTest, FailingDriverIsReported)
{
    // The driver is passed directly and needs no registration. Its result of -2 is not handed on:
    // the caller gets -1 and a log message.
    static const picture_output_driver failing = {
        "FAIL", "x", nullptr, nullptr, nullptr, [](screenshot *, const char *) { return -2; }};
    RasterShot shot;
    EXPECT_EQ(-1, screenshot_save_filled(&failing, (dir + "/x").c_str(), &shot.s));
    EXPECT_EQ("Screenshot: Error - Saving failed...\n", log());
}

TEST_F(GfxOutputTest, FetchLineGivesIndicesOrColorsAndRefusesBadRequests)
{
    RasterShot shot;
    // The reverse of pixel_table: it leads from a frame-buffer value back to the palette index, so
    // value 6 gives index 9.
    uint8_t map[256] = {0};
    for (int i = 0; i < 16; i++)
        map[15 - i] = static_cast<uint8_t>(i);
    shot.s.color_map = map;
    // These fields are filled in by screenshot_save_filled in the tests above; a direct fetch
    // needs them set by hand.
    shot.s.width = 4;
    shot.s.height = 2;
    shot.s.y_offset = 3;

    uint8_t line[16];
    // The marker value shows where writing stopped: with width 4 the fifth byte must still be
    // 0xaa.
    memset(line, 0xaa, sizeof line);
    screenshot_fetch_line(&shot.s, line, 1, SCREENSHOT_MODE_INDEX);
    /* Frame-buffer row 4 from column 2: values 6, 7, 8, 9. */
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6, 0xaa}), std::vector<uint8_t>(line, line + 5));

    // In this mode a pixel takes four bytes, red, green, blue and 0, so the buffer needs four
    // times the width.
    screenshot_fetch_line(&shot.s, line, 0, SCREENSHOT_MODE_RGB);
    /* Row 3 from column 2: value 5 is palette index 10. */
    EXPECT_EQ((std::vector<uint8_t>{10, 0x8a, 0xf5, 0, 9, 0x89, 0xf6, 0}), std::vector<uint8_t>(line, line + 8));
    EXPECT_EQ("", log());

    memset(line, 0xaa, sizeof line);
    // With height 2 the valid lines are 0 and 1. The requests on both sides of that range, and
    // then an unknown mode, must leave the buffer untouched.
    screenshot_fetch_line(&shot.s, line, 2, SCREENSHOT_MODE_INDEX);
    screenshot_fetch_line(&shot.s, line, -1, SCREENSHOT_MODE_INDEX);
    screenshot_fetch_line(&shot.s, line, 0, 2);
    EXPECT_EQ(0xaa, line[0]);
    EXPECT_EQ("Screenshot: Error - Invalild line `2' request.\n"
              "Screenshot: Error - Invalild line `-1' request.\n"
              "Screenshot: Error - Invalid mode 2.\n",
              log());
}
