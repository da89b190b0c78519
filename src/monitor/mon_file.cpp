/* File and disk commands: see mon_file.h. */
#include "monitor/mon_file.h"

#include <cstdio>
#include <cstring>

#include "c64/machine.h"
#include "c64/mem.h"
#include "core/log.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_command.h"

// Moves data between host files or disk sectors and monitor memory, a byte at a time through the
// monitor's read and write calls. Program files carry a two-byte address in front, which the
// binary variants of load and save leave out. Sector and disk commands work on the drive attached
// as unit 8, and the snapshot commands hand over to the machine module. Addresses get their
// default space before their space and location are used.
void mon_file_load(const char *file_name, mon_address address, int is_bload)
{
    FILE *f = std::fopen(file_name, "rb");
    if (f == nullptr) {
        mon_print("Loading %s failed.\n", file_name);
        return;
    }
    int low = 0, high = 0;
    // A program file starts with its load address, low byte first. Both bytes are consumed even
    // when an explicit address overrides them; a binary load treats them as data.
    if (!is_bload) {
        low = std::fgetc(f);
        high = std::fgetc(f);
    }
    mon_address_default_space(&address);
    mon_address target;
    // An address from the command comes first. A binary load has nothing else to go by, so it
    // stops here without one.
    if (mon_address_is_valid(address)) {
        target = address;
    } else if (is_bload) {
        mon_print("No LOAD address given.\n");
        std::fclose(f);
        return;
    } else if ((low & 0xff) == 0x01) {
        // A low byte of 0x01 sends the file to the current BASIC start, whatever its high byte:
        // headers 0x0801 and 0x1C01 load at the same place. Other headers are taken literally, so
        // bytes 00 C0 load at 0xC000.
        uint16_t basic_start = 0;
        mem_get_basic_pointers(&basic_start, nullptr);
        target = mon_address_make(MON_SPACE_COMPUTER, basic_start);
    } else {
        target = mon_address_make(MON_SPACE_COMPUTER, (low & 0xff) | ((high & 0xff) << 8));
    }
    const int space = mon_address_space(target);
    const uint16_t start = mon_address_location(target);
    mon_print("Loading %s", file_name);
    mon_print(" from %04X\n", start);
    int count = 0;
    // The target address wraps to 0x0000 after 0xFFFF, while count keeps the full number of bytes.
    for (int c; (c = std::fgetc(f)) != EOF; count++)
        mon_write_byte(space, static_cast<uint16_t>(start + count), static_cast<uint8_t>(c));
    mon_print("%x bytes\n", count);
    // The second pointer is the address just after the data: 0x100 bytes at 0x0801 give 0x0901.
    if (!is_bload)
        mem_set_basic_pointers(start, static_cast<uint16_t>(start + count));
    std::fclose(f);
}

void mon_file_save(const char *file_name, mon_address start, mon_address end, int is_bsave)
{
    if (mon_check_range(&start, &end, 1, 65535) < 0) {
        mon_print("Invalid range.\n");
        return;
    }
    const uint16_t first = mon_address_location(start);
    const uint16_t last = mon_address_location(end);
    // A range that wraps past 0xFFFF is refused before the file is opened, so an existing file is
    // not emptied for it.
    if (last < first) {
        mon_print("Start address must be below end address.\n");
        return;
    }
    FILE *f = std::fopen(file_name, "wb");
    if (f == nullptr) {
        mon_print("Saving for `%s' failed.\n", file_name);
        return;
    }
    std::printf("Saving file `%s'...\n", file_name);
    bool failed = false;
    if (!is_bsave)
        failed = std::fputc(first & 0xff, f) == EOF || std::fputc(first >> 8, f) == EOF;
    const int space = mon_address_space(start);
    // The counter is wider than 16 bits so that it can pass an end of 0xFFFF; a 16-bit one would
    // wrap to 0 and loop forever. The end is included: 0x0801 to 0x0803 writes three bytes after
    // any header.
    for (unsigned int a = first; a <= last && !failed; a++)
        failed = std::fputc(mon_read_byte(space, static_cast<uint16_t>(a)), f) == EOF;
    /* Buffered bytes that cannot be written fail only here. */
    if (std::fclose(f) != 0)
        failed = true;
    if (failed)
        mon_print("Saving for `%s' failed.\n", file_name);
}

void mon_file_verify(const char *file_name, mon_address address)
{
    mon_address_default_space(&address);
    mon_print("Verify file %s at address $%04x\n", file_name, mon_address_location(address));
}

/* The snapshot holds neither ROMs nor disks; a failure is the snapshot
 * module's to report. */
void mon_snapshot_dump(const char *file_name) { machine_snapshot_write(file_name, 0, 0); }

void mon_snapshot_undump(const char *file_name) { machine_snapshot_read(file_name); }

void mon_drive_block_cmd(int is_write, int track, int sector, mon_address address)
{
    mon_address_default_space(&address);
    vdrive *drive = attach_get_vdrive(8);
    // Both a drive and an image are needed, because the sector calls work on the image directly.
    if (drive == nullptr || drive->image == nullptr) {
        mon_print("No disk attached\n");
        return;
    }
    uint8_t block[256];
    const int space = mon_address_space(address);
    const uint16_t at = mon_address_location(address);
    if (!is_write) {
        const int result = disk_image_get_sector(drive->image, block, static_cast<unsigned int>(track),
                                                 static_cast<unsigned int>(sector));
        if (result < 0) {
            mon_print("Error reading track %d sector %d\n", track, sector);
            return;
        }
        /* A DOS error leaves the buffer unread: it is reported, not shown. */
        if (result > 0) {
            mon_print("Error reading track %d sector %d: %02d,%s\n", track, sector, result,
                      vdrive_command_errortext(result));
            return;
        }
        // Without an address the sector is shown as a dump and memory stays untouched; with one it
        // is copied there.
        if (!mon_address_is_valid(address)) {
            for (int row = 0; row < 16 && !mon_stop_output; row++) {
                char line[80];
                int n = std::snprintf(line, sizeof line, ">%04x", row * 16);
                // n tracks the length written so far. A full row takes 5 + 16 * 3 + 4 = 57
                // characters, which fits the buffer.
                for (int i = 0; i < 16; i++)
                    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s %02x",
                                       i % 4 == 0 ? " " : "", block[row * 16 + i]);
                mon_print("%s\n", line);
            }
        } else {
            for (int i = 0; i < 256; i++)
                mon_write_byte(space, static_cast<uint16_t>(at + i), block[i]);
            mon_print("Read track %d sector %d into address $%04x\n", track, sector, at);
        }
        return;
    }
    // The whole block is gathered from memory first, wrapping after 0xFFFF, and then written as
    // one sector.
    for (int i = 0; i < 256; i++)
        block[i] = mon_read_byte(space, static_cast<uint16_t>(at + i));
    if (disk_image_put_sector(drive->image, block, static_cast<unsigned int>(track),
                              static_cast<unsigned int>(sector)) == 0)
        mon_print("Write data from address $%04x to track %d sector %d\n", at, track, sector);
    else
        mon_print("Error writing track %d sector %d\n", track, sector);
}

void mon_disk_command(const char *text)
{
    vdrive *drive = attach_get_vdrive(8);
    // Without a drive the command is dropped silently. No image is required here, unlike in
    // mon_drive_block_cmd.
    if (drive == nullptr)
        return;
    // The length leaves out the terminating zero, so the drive receives just the command's
    // characters.
    vdrive_command_execute(drive, reinterpret_cast<const uint8_t *>(text),
                           static_cast<unsigned int>(std::strlen(text)));
}
