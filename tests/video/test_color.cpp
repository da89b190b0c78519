/*
 * Checks how colour settings, palette files and the raster's palette depend on one another, using
 * one fixed table of 16 colours. ColorTest gives each test a fresh registry, log and search
 * directory; tests there that need a palette compute it directly and free it. ColorRasterTest adds
 * a raster, so a changed setting shows up in r.palette without a further call. The colour code
 * keeps its settings and its raster between calls, which is why SetUp registers the resources anew
 * and TearDown detaches the raster.
 */
#include "video/color.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/main.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "support/testutil.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/render.h"

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

/* The video chip's colours with the new luminances. */
const color_def new_colors[16] = {
    {0, -45, 0, "Black"},         {256, 157.5f, 0, "White"},     {74, 112.5f, 1, "Red"},
    {163, 112.5f, -1, "Cyan"},    {92, -135, -1, "Purple"},      {128, -135, 1, "Green"},
    {56, 0, 1, "Blue"},           {199, 0, -1, "Yellow"},        {92, -45, -1, "Orange"},
    {56, 157.5f, 1, "Brown"},     {128, 112.5f, 1, "Light Red"}, {74, 112.5f, 0, "Dark Grey"},
    {117, -135, 0, "Medium Grey"}, {199, -135, 1, "Light Green"}, {117, 0, 1, "Light Blue"},
    {163, 0, 0, "Light Grey"},
};
const color_table new_table = {16, new_colors, 48.0f, -4.5f};

// Plain int members make a failed comparison print numbers; unsigned char values would be printed
// as characters.
struct rgb {
    int r, g, b;
};

rgb entry(const palette *p, unsigned int i)
{
    return {p->entries[i].red, p->entries[i].green, p->entries[i].blue};
}

// Each argument is evaluated once, and the do-while makes the macro one statement, usable as a
// loop body without braces. A braced value needs parentheses around it, as in (rgb{0, 0, 0}),
// because the preprocessor would split it at its commas.
#define EXPECT_RGB(expected, actual)                  \
    do {                                              \
        rgb e_ = (expected), a_ = (actual);           \
        EXPECT_EQ(e_.r, a_.r);                        \
        EXPECT_EQ(e_.g, a_.g);                        \
        EXPECT_EQ(e_.b, a_.b);                        \
    } while (0)

// EXPECT_EQ is used because the ASSERT macros need a function returning void; an unknown name
// therefore fails the test but does not stop it.
int get_int(const char *name)
{
    registry_value value = 0;
    EXPECT_EQ(0, registry_get(name, &value)) << name;
    return registry_as_int(value);
}

std::string get_str(const char *name)
{
    registry_value value = 0;
    EXPECT_EQ(0, registry_get(name, &value)) << name;
    return registry_as_str(value);
}

/* The C64's colour resources at their factory values, the log in a file,
 * the search path on the test's directory. */
class ColorTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a palette file written by one test cannot
    // be found by the next.
    TempDir tmp;
    std::string dir;
    std::string log_name;

    void SetUp() override
    {
        // One test looks for a full path in the log text, so dir is the canonical spelling with
        // symbolic links resolved.
        dir = std::filesystem::canonical(tmp.path()).string();
        ASSERT_EQ(0, syspath_init("C64"));
        log_name = dir + "/test.log";
        ASSERT_EQ(0, testutil::open_log_file(log_name, [] {
                      if (syspath_add_resources() != 0)
                          return -1;
                      // Kind 2 registers both the palette and the colour resources; with kind 1
                      // the settings such as "ColorGamma" would be absent and set() would fail.
                      return color_add_resources(2);
                  }));
        palette_open_log();
        // Comes after open_log_file, which initialises the registry and applies the defaults.
        ASSERT_EQ(0, registry_set("Directory", registry_str(dir.c_str())));
    }

    // A failed ASSERT_EQ leaves only this helper, so the calling test carries on with the old
    // value.
    void set(const char *name, int value) { ASSERT_EQ(0, registry_set(name, registry_int(value))) << name; }

    /* A palette file of count entries, entry i = (i, 2i, 3i). */
    void write_palette(const std::string &name, int count)
    {
        // The three multiples let a test tell the channels apart: entry 5 is (5, 10, 15).
        // Components stay within two hex digits up to entry 85, where 3i is 255.
        std::string text = "# test\n";
        for (int i = 0; i < count; i++) {
            char line[32];
            snprintf(line, sizeof line, "%02X %02X %02X 0\n", i, 2 * i, 3 * i);
            text += line;
        }
        write_file(dir + "/" + name, text);
    }
};

/* With a raster that takes the palettes. */
class ColorRasterTest : public ColorTest {
protected:
    raster r;

    void SetUp() override
    {
        // The base SetUp has to run first, since the palette computed below depends on the
        // registered settings.
        ColorTest::SetUp();
        ASSERT_EQ(0, raster_setup(&r, 9, 8));
        color_set_raster(&r);
        color_set_table(&new_table);
        // The first palette needs this explicit call, made once both raster and table are set;
        // afterwards changing a setting recomputes it.
        ASSERT_EQ(0, color_update_palette());
        ASSERT_NE(nullptr, r.palette);
    }

    void TearDown() override
    {
        // Detached before it is freed, so that a setting changed in a later test does not reach a
        // raster that is gone.
        color_set_raster(nullptr);
        raster_free(&r);
    }
};

} // namespace

TEST_F(ColorTest, FactorySettingsGiveTheKnownColors)
{
    palette *p = color_compute_palette(&new_table);
    ASSERT_EQ(16u, p->count);
    EXPECT_RGB((rgb{0, 0, 0}), entry(p, 0));
    EXPECT_RGB((rgb{255, 255, 255}), entry(p, 1));
    EXPECT_RGB((rgb{137, 64, 54}), entry(p, 2));
    EXPECT_RGB((rgb{62, 49, 162}), entry(p, 6));
    EXPECT_RGB((rgb{208, 220, 113}), entry(p, 7));
    EXPECT_RGB((rgb{92, 71, 0}), entry(p, 9));
    /* Colours without colour signal are grey. */
    EXPECT_RGB((rgb{85, 85, 85}), entry(p, 11));
    // The table gives this grey luminance 117 and the next one 163. The factory tone curve lifts
    // them to 128 and 171, while black and white stay at the ends of the range.
    EXPECT_RGB((rgb{128, 128, 128}), entry(p, 12));
    EXPECT_RGB((rgb{171, 171, 171}), entry(p, 15));
    EXPECT_EQ(0, p->entries[2].dither);
    // The name "Red" in the colour table is not carried over into the computed palette.
    EXPECT_EQ(nullptr, p->entries[2].name);
    palette_free(p);
}

TEST_F(ColorTest, SettingsShapeTheToneCurve)
{
    struct Case {
        int saturation, contrast, brightness, gamma;
        unsigned int index;
        rgb expected;
    };
    // Every row sets all four values, so no row depends on the one before. For entry 12 with
    // contrast 500 and brightness 1500, luminance 117 plus 64 is 181, and half of that, 90.5, is
    // stored as 90.
    const Case cases[] = {
        /* Gamma 1000 is linear: a grey keeps its luminance. */
        {1000, 1000, 1000, 1000, 11, {74, 74, 74}},
        {1000, 1000, 1000, 1000, 2, {126, 53, 43}},
        /* Brightness adds (value - 1000) x 0.128, contrast multiplies
         * after it. */
        {1000, 1000, 2000, 1000, 0, {128, 128, 128}},
        {1000, 500, 1500, 1000, 12, {90, 90, 90}},
        {1000, 0, 1000, 1000, 1, {0, 0, 0}},
        /* No saturation: every colour is the grey of its luminance. */
        {0, 1000, 1000, 880, 2, {85, 85, 85}},
        {0, 1000, 1000, 1000, 6, {56, 56, 56}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << " contrast " << c.contrast
                                        << " brightness " << c.brightness << " gamma " << c.gamma << " index "
                                        << c.index);
        set("ColorSaturation", c.saturation);
        set("ColorContrast", c.contrast);
        set("ColorBrightness", c.brightness);
        set("ColorGamma", c.gamma);
        palette *p = color_compute_palette(&new_table);
        EXPECT_RGB(c.expected, entry(p, c.index));
        palette_free(p);
    }
}

TEST_F(ColorTest, OutOfRangeSettingsAreClampedNotRefused)
{
    struct Case {
        const char *name;
        int value, stored;
    };
    // set() also requires success, so a value out of range must be accepted and then read back at
    // the nearest limit. That limit is 1000 for "PALScanLineShade" and 2000 for the other settings
    // here.
    const Case cases[] = {
        {"ColorSaturation", 2500, 2000}, {"ColorSaturation", -5, 0},   {"ColorContrast", 9999, 2000},
        {"ColorBrightness", -1, 0},      {"ColorGamma", 2001, 2000},   {"ColorGamma", 1234, 1234},
        {"PALScanLineShade", 1500, 1000}, {"PALScanLineShade", -3, 0}, {"PALScanLineShade", 500, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(c.name, c.value);
        EXPECT_EQ(c.stored, get_int(c.name));
    }
    // The getter must agree with the last row above, which stores 500; a new row for this setting
    // placed after it would change the expected value.
    EXPECT_EQ(0, color_get_pal_scanline_shade() - 500);
}

TEST_F(ColorTest, PalEmulationGivesColorPairs)
{
    // Computed before "PALEmulation" is switched on, to have the 16 single colours for comparison.
    palette *plain = color_compute_palette(&new_table);
    set("PALEmulation", 1);
    palette *pairs = color_compute_palette(&new_table);
    // There is one entry for each ordered pair, 16 x 16. The index is 16 times one colour plus the
    // other, so a colour paired with itself, i * 16 + i, must equal the plain colour.
    ASSERT_EQ(256u, pairs->count);
    for (unsigned int i = 0; i < 16; i++)
        EXPECT_RGB(entry(plain, i), entry(pairs, i * 16 + i));
    /* Luminance of blue, colour signal averaged between red and blue. */
    EXPECT_RGB((rgb{91, 46, 101}), entry(pairs, 2 * 16 + 6));
    /* Greys averaged with a grey stay grey. */
    EXPECT_RGB((rgb{85, 85, 85}), entry(pairs, 12 * 16 + 11));
    palette_free(plain);
    palette_free(pairs);

    /* More than 16 colours get no pairs. */
    color_def many[17];
    // "PALEmulation" is still on here, so a count of 17 shows that the table's size alone rules
    // out the pairs. The extra entry repeats black.
    for (int i = 0; i < 17; i++)
        many[i] = new_colors[i % 16];
    const color_table big = {17, many, 48.0f, -4.5f};
    palette *p = color_compute_palette(&big);
    EXPECT_EQ(17u, p->count);
    palette_free(p);
}

TEST_F(ColorTest, GammaAndShadeTablesMapLevelsToRawPixels)
{
    // Each level is put in its own byte of the raw pixel, so a table entry shows directly which
    // level it was mapped to.
    for (int i = 0; i < 256; i++)
        color_set_raw_rgb(i, static_cast<uint32_t>(i) << 16, static_cast<uint32_t>(i) << 8, static_cast<uint32_t>(i));
    color_set_raw_rgb(256, 1, 1, 1); /* ignored */
    set("ColorGamma", 1000);
    set("PALScanLineShade", 500);
    color_update_gamma();
    // The pointer is fetched once and read again after later updates, so the tables must be
    // refilled in place.
    const color_pal_tables *t = color_get_pal_tables();
    // Level 0 sits at index 256, leaving room for sums below and above the normal range. Index 216
    // stands for level -40 and gives 0; index 556 stands for level 300 and gives 255.
    EXPECT_EQ(100u << 16, t->gamma_red[256 + 100]);
    EXPECT_EQ(100u << 8, t->gamma_green[256 + 100]);
    EXPECT_EQ(100u, t->gamma_blue[256 + 100]);
    EXPECT_EQ(0u, t->gamma_red[256 - 40]);
    EXPECT_EQ(0u, t->gamma_red[0]);
    EXPECT_EQ(255u << 16, t->gamma_red[256 + 300]);
    EXPECT_EQ(255u, t->gamma_blue[767]);
    EXPECT_EQ(50u << 16, t->shade_red[256 + 100]);
    // Half of 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(127u, t->shade_blue[256 + 255]);
    EXPECT_EQ(255u, t->shade_blue[767]); /* 0.5 x 511, at most 255 */

    set("ColorGamma", 880);
    color_update_gamma();
    // A gamma below 1000 brightens the middle levels: 128 becomes 139.
    EXPECT_EQ(139u << 16, t->gamma_red[256 + 128]);
    EXPECT_EQ(55u << 16, t->shade_red[256 + 100]);

    /* The shade setting recomputes the tables at once. */
    set("PALScanLineShade", 0);
    EXPECT_EQ(0u, t->shade_red[256 + 100]);
}

TEST_F(ColorTest, ExternalPaletteNeedsALoadableFileEvenBeforeTheRasterExists)
{
    /* No "default" palette on the search path: refused, the previous value
     * stays, so a saved configuration cannot stop the next start. */
    EXPECT_EQ(-1, registry_set("ExternalPalette", registry_int(1)));
    EXPECT_EQ(0, get_int("ExternalPalette"));

    write_palette("default.mpf", 16);
    EXPECT_EQ(0, registry_set("ExternalPalette", registry_int(1)));
    EXPECT_EQ(1, get_int("ExternalPalette"));

    write_palette("short.mpf", 15);
    // Names are given without the ".mpf" ending. A file with 15 entries is refused just like one
    // that does not exist, because 16 are needed.
    EXPECT_EQ(-1, registry_set("PaletteFile", registry_str("short")));
    EXPECT_EQ(-1, registry_set("PaletteFile", registry_str("missing")));
    EXPECT_EQ("default", get_str("PaletteFile"));
    write_palette("mine.mpf", 16);
    EXPECT_EQ(0, registry_set("PaletteFile", registry_str("mine")));
    EXPECT_EQ("mine", get_str("PaletteFile"));

    /* While the external palette is off any name is kept. */
    set("ExternalPalette", 0);
    EXPECT_EQ(0, registry_set("PaletteFile", registry_str("missing")));
    EXPECT_EQ("missing", get_str("PaletteFile"));
}

TEST_F(ColorTest, ConsoleModeLoadsNoPaletteFile)
{
    // No palette file exists in this test, so success shows that none was looked for. The flag is
    // global and must be cleared for the tests that follow.
    console_mode = 1;
    EXPECT_EQ(0, registry_set("ExternalPalette", registry_int(1)));
    console_mode = 0;
}

TEST_F(ColorTest, ConfigurationWithABadPaletteFileKeepsTheInternalPalette)
{
    std::string config = dir + "/merorc";
    // The name is accepted while the external palette is still off; switching it on then fails for
    // lack of the file and leaves the value at 0.
    write_file(config, "[C64]\nPaletteFile=\"missing\"\nExternalPalette=1\n");
    registry_load(config.c_str());
    EXPECT_EQ(0, get_int("ExternalPalette"));
}

TEST_F(ColorTest, ResourcesByMachineKind)
{
    struct Case {
        int kind;
        bool palette, colors;
    };
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}, {4, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The fixture has already registered everything for kind 2, so without a fresh registry
        // the names expected to be absent would still be found.
        ASSERT_EQ(0, registry_init("C64"));
        EXPECT_EQ(0, color_add_resources(c.kind));
        EXPECT_EQ(c.palette, registry_find("ExternalPalette") != nullptr);
        EXPECT_EQ(c.palette, registry_find("PaletteFile") != nullptr);
        for (const char *name : {"ColorSaturation", "ColorContrast", "ColorBrightness", "ColorGamma", "PALEmulation",
                                 "PALScanLineShade", "PALMode"})
            EXPECT_EQ(c.colors, registry_find(name) != nullptr) << name;
    }
}

TEST_F(ColorRasterTest, PalTablesFollowTheColorTableAndSaturation)
{
    const color_pal_tables *t = color_get_pal_tables();
    EXPECT_EQ(0, t->pal_y[0]);
    // Luminances are scaled by 256: white's 256 gives 65536 and red's 74 gives 18944.
    EXPECT_EQ(65536, t->pal_y[1]);
    EXPECT_EQ(18944, t->pal_y[2]);
    EXPECT_EQ(-7700, t->pal_u[2]);
    EXPECT_EQ(13321, t->pal_v[2]);
    EXPECT_EQ(24842, t->pal_u[6]);
    EXPECT_EQ(-1098, t->pal_v[6]);
    // Yellow has the same angle as blue but the opposite sign in the colour table, so its value is
    // blue's 24842 negated.
    EXPECT_EQ(-24842, t->pal_u[7]); /* inverted signal */
    EXPECT_EQ(0, t->pal_u[11]);
    // The table ends at entry 15, and the entry after it holds zero.
    EXPECT_EQ(0, t->pal_y[16]);

    set("ColorSaturation", 500);
    // Saturation scales the colour signal in proportion, so 500 halves 24842.
    EXPECT_EQ(12421, t->pal_u[6]);
}

TEST_F(ColorRasterTest, SettingsRecomputeTheRasterPalette)
{
    EXPECT_EQ(16u, r.palette->count);
    EXPECT_RGB((rgb{85, 85, 85}), entry(r.palette, 11));
    set("ColorGamma", 1000);
    // At gamma 1000 the grey keeps its luminance of 74. The palette is read through r each time,
    // because a setting may replace the object.
    EXPECT_RGB((rgb{74, 74, 74}), entry(r.palette, 11));

    set("PALEmulation", 1);
    EXPECT_EQ(256u, r.palette->count);
    EXPECT_EQ(1, render_pal_active());
}

TEST_F(ColorRasterTest, PalModeOnlyStoresTheValue)
{
    const palette *before = r.palette;
    set("PALMode", 1);
    EXPECT_EQ(before, r.palette);
    EXPECT_EQ(1, color_get_pal_mode());
    set("PALMode", 7);
    // Unlike the tone settings, this value is not limited to a range.
    EXPECT_EQ(7, color_get_pal_mode());
}

TEST_F(ColorRasterTest, ExternalPaletteFailureKeepsThePreviousPaletteAndValue)
{
    const palette *internal = r.palette;
    EXPECT_EQ(-1, registry_set("ExternalPalette", registry_int(1)));
    EXPECT_EQ(0, get_int("ExternalPalette"));
    EXPECT_EQ(internal, r.palette);

    write_palette("default.mpf", 16);
    EXPECT_EQ(0, registry_set("ExternalPalette", registry_int(1)));
    ASSERT_EQ(16u, r.palette->count);
    EXPECT_RGB((rgb{5, 10, 15}), entry(r.palette, 5));
    // The log is read while still open, so the message must have reached the file by now. It also
    // shows "default" being completed with the directory and the ending.
    EXPECT_NE(std::string::npos, read_file(log_name).find("Palette: Loading palette `" + dir + "/default.mpf'."));

    /* The file goes away: every recomputation fails and keeps the loaded
     * palette; "PALEmulation" keeps its previous value. */
    std::filesystem::remove(dir + "/default.mpf");
    const palette *external = r.palette;
    // The saturation itself is valid; the call fails because it triggers a recomputation that
    // needs the deleted file.
    EXPECT_EQ(-1, registry_set("ColorSaturation", registry_int(900)));
    EXPECT_EQ(-1, registry_set("PALEmulation", registry_int(1)));
    EXPECT_EQ(0, get_int("PALEmulation"));
    EXPECT_EQ(-1, registry_set("PaletteFile", registry_str("missing")));
    EXPECT_EQ("default", get_str("PaletteFile"));
    EXPECT_EQ(external, r.palette);

    /* Switching back to the computed palette works. */
    EXPECT_EQ(0, registry_set("ExternalPalette", registry_int(0)));
    EXPECT_RGB((rgb{255, 255, 255}), entry(r.palette, 1));
}

TEST_F(ColorTest, NothingIsComputedWithoutTableOrRaster)
{
    color_set_table(&new_table);
    EXPECT_EQ(0, color_update_palette());
    // GoogleTest groups tests by fixture, so in the default order this runs before the
    // ColorRasterTest cases, which fill pal_y.
    EXPECT_EQ(0, color_get_pal_tables()->pal_y[1]);
}
