/* The VIC-II's settings, its command-line options (with those of the
 * colour module) and the two descriptions of the sixteen colours handed to
 * the colour module. */
#include "core/cmdline.h"
#include "core/registry.h"
#include "video/color.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

/* ------------------------------------------------------------------------ */
/* Colour tables: luminance, angle, direction, name */

static const color_def vicii_old_colors[16] = {
    {0.0f, -45.0f, 0, "Black"},         {256.0f, 157.5f, 0, "White"},     {56.0f, 112.5f, 1, "Red"},
    {191.0f, 112.5f, -1, "Cyan"},       {128.0f, -135.0f, -1, "Purple"},  {128.0f, -135.0f, 1, "Green"},
    {56.0f, 0.0f, 1, "Blue"},           {191.0f, 0.0f, -1, "Yellow"},     {128.0f, -45.0f, -1, "Orange"},
    {56.0f, 157.5f, 1, "Brown"},        {128.0f, 112.5f, 1, "Light Red"}, {56.0f, 112.5f, 0, "Dark Grey"},
    {128.0f, -135.0f, 0, "Medium Grey"}, {191.0f, -135.0f, 1, "Light Green"}, {128.0f, 0.0f, 1, "Light Blue"},
    {191.0f, 0.0f, 0, "Light Grey"},
};

// Only the luminances differ from the old table; angles and directions are the same in both. The
// old table has five levels (0, 56, 128, 191, 256), so Red, Blue, Brown and Dark Grey share 56.
// Here there are nine, and Red and Dark Grey move to 74 while Blue and Brown stay at 56.
static const color_def vicii_new_colors[16] = {
    {0.0f, -45.0f, 0, "Black"},         {256.0f, 157.5f, 0, "White"},     {74.0f, 112.5f, 1, "Red"},
    {163.0f, 112.5f, -1, "Cyan"},       {92.0f, -135.0f, -1, "Purple"},   {128.0f, -135.0f, 1, "Green"},
    {56.0f, 0.0f, 1, "Blue"},           {199.0f, 0.0f, -1, "Yellow"},     {92.0f, -45.0f, -1, "Orange"},
    {56.0f, 157.5f, 1, "Brown"},        {128.0f, 112.5f, 1, "Light Red"}, {74.0f, 112.5f, 0, "Dark Grey"},
    {117.0f, -135.0f, 0, "Medium Grey"}, {199.0f, -135.0f, 1, "Light Green"}, {117.0f, 0.0f, 1, "Light Blue"},
    {163.0f, 0.0f, 0, "Light Grey"},
};

// Both tables carry the same last two numbers, so switching between them changes nothing but the
// luminances. They are static because the colour module is given their address, not their
// contents.
static const color_table vicii_old_table = {16, vicii_old_colors, 48.0f, -4.5f};
static const color_table vicii_new_table = {16, vicii_new_colors, 48.0f, -4.5f};

// Returns the colour module's result unchanged; the setter below treats a negative one as failure.
// A failure here leaves the newly chosen table selected, so a caller that rejects the change has
// to select the former table itself.
int vicii_update_palette(void)
{
    // The table must be selected first, since color_update_palette takes no argument that could
    // tell it which one to use. Any non-zero setting means the new table.
    color_set_table(vicii.new_luminances ? &vicii_new_table : &vicii_old_table);
    return color_update_palette();
}

/* ------------------------------------------------------------------------ */
/* Resources */

/* A palette that cannot be made keeps the previous value (and table), as
 * the raster keeps its previous palette. */
static int vicii_set_new_luminances(registry_value value, intptr_t)
{
    // The field has to change before the palette is known to work, because vicii_update_palette
    // reads the setting from vicii and not from a parameter. The old value is therefore saved for
    // the way back.
    const int previous = vicii.new_luminances;
    vicii.new_luminances = registry_as_int(value);
    const int result = vicii_update_palette();
    if (result < 0) {
        // Setting and table are put back together, or a later palette update would disagree with
        // the reported setting. With 1 in force and 0 refused, the field goes 1, 0, 1 and the
        // table new, old, new. The palette is not calculated a second time.
        vicii.new_luminances = previous;
        color_set_table(vicii.new_luminances ? &vicii_new_table : &vicii_old_table);
    }
    return result;
}

// The number is stored as given, without reduction to 0 or 1, and the setter cannot refuse it. No
// other state has to follow the change.
static int vicii_set_check_ss_coll(registry_value value, intptr_t)
{
    vicii.check_ss_coll = registry_as_int(value);
    return 0;
}

static int vicii_set_check_sb_coll(registry_value value, intptr_t)
{
    vicii.check_sb_coll = registry_as_int(value);
    return 0;
}

static int vicii_set_video_cache(registry_value value, intptr_t)
{
    vicii.video_cache = registry_as_int(value);
    // Before the chip is initialized only the field is set and the raster is left alone.
    // Afterwards the change reaches the raster at once.
    if (vicii.initialized)
        raster_enable_cache(&vicii.raster, vicii.video_cache);
    return 0;
}

// Each row ties a name and a default to a field and to the setter that writes that same field, so
// the two must be changed together. The table is passed without a count; the row with the null
// name ends it and has to stay last.
static const resource vicii_resources[] = {
    {"NewLuminances", RES_INTEGER, registry_int(1), &vicii.new_luminances, vicii_set_new_luminances, 0},
    {"CheckSsColl", RES_INTEGER, registry_int(1), &vicii.check_ss_coll, vicii_set_check_ss_coll, 0},
    {"CheckSbColl", RES_INTEGER, registry_int(1), &vicii.check_sb_coll, vicii_set_check_sb_coll, 0},
    {"VideoCache", RES_INTEGER, registry_int(0), &vicii.video_cache, vicii_set_video_cache, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int vicii_add_resources(void) { return registry_add_table(vicii_resources); }

/* ------------------------------------------------------------------------ */
/* Options */

static const cmdline_entry vicii_options[] = {
    {"-vcache", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoCache", registry_int(1), nullptr,
     "Enable the video cache"},
    {"+vcache", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoCache", registry_int(0), nullptr,
     "Disable the video cache"},
    {"-checksb", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "CheckSbColl", registry_int(1), nullptr,
     "Enable sprite-background collision registers"},
    {"+checksb", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "CheckSbColl", registry_int(0), nullptr,
     "Disable sprite-background collision registers"},
    {"-checkss", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "CheckSsColl", registry_int(1), nullptr,
     "Enable sprite-sprite collision registers"},
    {"+checkss", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "CheckSsColl", registry_int(0), nullptr,
     "Disable sprite-sprite collision registers"},
    {"-saturation", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ColorSaturation", 0, "<0-2000>",
     "Set saturation of internal calculated palette [1000]"},
    {"-contrast", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ColorContrast", 0, "<0-2000>",
     "Set contrast of internal calculated palette [1100]"},
    {"-brightness", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ColorBrightness", 0, "<0-2000>",
     "Set brightness of internal calculated palette [1100]"},
    {"-gamma", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ColorGamma", 0, "<0-2000>",
     "Set gamma of internal calculated palette [900]"},
    {"-newluminance", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "NewLuminances", registry_int(1), nullptr,
     "Use new luminances"},
    {"+newluminance", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "NewLuminances", registry_int(0), nullptr,
     "Use old luminances"},
    {"-intpal", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "ExternalPalette", registry_int(0), nullptr,
     "Use an internal calculated palette"},
    {"-extpal", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "ExternalPalette", registry_int(1), nullptr,
     "Use an external palette (file)"},
    {"-palette", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "PaletteFile", 0, "<name>",
     "Specify name of file of external palette"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

// Options refer to resources by name alone, so renaming a row of vicii_resources means changing
// the matching strings in the options too. ColorSaturation, ColorContrast, ColorBrightness,
// ColorGamma, ExternalPalette and PaletteFile are not in that table and have to be registered
// elsewhere. Note the pair -intpal and -extpal: both set ExternalPalette, to 0 and to 1.
int vicii_add_options(void) { return cmdline_add_table(vicii_options); }
