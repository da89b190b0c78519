/* The PC text font: the 256 glyphs of code page 437, read at run time from a
 * Linux console font (PSF1 or PSF2, packed with gzip or not) through the
 * font's Unicode table.
 *
 * Glyph buffers hold PCFONT_GLYPHS glyphs of PCFONT_MAX_HEIGHT bytes each
 * (one byte per pixel row, top row first, most significant bit leftmost);
 * a glyph lower than the slot leaves the rest of its slot 0. */
#ifndef MERO_DOS_PLATFORM_PCFONT_H
#define MERO_DOS_PLATFORM_PCFONT_H

#include <cstddef>
#include <cstdint>

enum { PCFONT_GLYPHS = 256, PCFONT_MAX_HEIGHT = 16, PCFONT_BYTES = PCFONT_GLYPHS * PCFONT_MAX_HEIGHT };

/* The console fonts for 8x16 (25 lines) and 8x8 (43 lines) glyphs. */
#define PCFONT_FILE_16 "/usr/share/consolefonts/Uni2-VGA16.psf.gz"
#define PCFONT_FILE_8 "/usr/share/consolefonts/Uni2-VGA8.psf.gz"

/* The Unicode character that code page 437 shows for a code (0-255). */
unsigned int pcfont_cp437_unicode(int code);

/* Picks the code page 437 glyphs out of a console font held in memory.  The
 * font must be 8 pixels wide and 1 to 16 rows high and have a Unicode table.
 * Of the codes the table does not name, the shades and block halves (176 to
 * 178, 219 to 223) are drawn from their shape and the others stay blank.  Returns the glyph height, or
 * -1 with a reason in *error (a static string) for a font that is not one,
 * is damaged or does not fit. */
int pcfont_parse(const uint8_t *data, size_t size, uint8_t *glyphs, const char **error);

/* Reads a font file (a .gz file is unpacked first) into glyphs; the glyph
 * height, or -1 with the reason logged ("Cannot read the PC font ..."). */
int pcfont_read(const char *file_name, uint8_t *glyphs);

/* Stand-in glyphs of the given height for when no font can be read: a
 * blank for the codes 0, 32 and 255, a framed box for every other code. */
void pcfont_placeholder(uint8_t *glyphs, int height);

#endif
