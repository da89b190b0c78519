/* CRT cartridge files: a 64-byte header (signature "C64 CARTRIDGE   ",
 * big-endian hardware type at offset 22) followed by CHIP packets, each a
 * 16-byte header (bank at offset 10, load address at 12, data size at 14,
 * all big-endian) and its data.  The reader places the packets of one
 * hardware type into a work buffer of CARTRIDGE_IMAGE_BUFFER_SIZE bytes by
 * that type's rule, checking every bank, load address, size and length
 * against the type before anything is written; the writer stores the Expert
 * cartridge's RAM as a CRT file of type 6. */
#ifndef MERO_C64_CARTRIDGE_CRT_H
#define MERO_C64_CARTRIDGE_CRT_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int CRT_HEADER_SIZE = 64;
constexpr int CRT_PACKET_HEADER_SIZE = 16;
/* Larger files are no cartridge of any supported type. */
constexpr long CRT_MAX_FILE_SIZE = 4 * 1024 * 1024;

/* Parses a whole CRT file held in memory into buffer (which the caller
 * clears first).  0 with *hardware_type the file's type (-3, -2 or -6 for a
 * plain cartridge of type 0); -1 with the reason in *error.  Nothing outside
 * buffer is written, whatever the data holds. */
int crt_parse(const uint8_t *data, size_t size, uint8_t *buffer, int *hardware_type, std::string *error);
/* The same for a file; -1 also when it cannot be read. */
int crt_read(const char *file_name, uint8_t *buffer, int *hardware_type, std::string *error);
/* Writes the first 8 KB of the cartridge RAM as a type 6 CRT file. */
int crt_write_expert(const char *file_name);

#endif
