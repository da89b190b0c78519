/* A relocator for 6502 objects in the o65 format: moves the text segment
 * of an object held in memory to a new base address, in place. */
#ifndef MERO_C64_O65_H
#define MERO_C64_O65_H

#include <cstddef>
#include <cstdint>

/* Relocates the text segment of the object in image (length bytes) to
 * new_base.  On success returns 1: the image's text base field holds the new
 * base, *image points at the text segment and *length is its length.  An
 * image that is no 16-bit o65 object, asks for page-wise relocation, or whose
 * segments, names or tables run past its length is refused: 0, and neither
 * the bytes nor *image and *length are changed. */
int o65_relocate(uint8_t **image, size_t *length, uint16_t new_base);

#endif
