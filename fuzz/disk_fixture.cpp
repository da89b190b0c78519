/*
 * Makes small formatted disk images and exercises a virtual drive through its channel calls.
 * formatted_disk builds one image per type with the drive code itself and keeps the bytes; the
 * functions after it work on a drive the caller has opened, reading the whole disk, sending one
 * command, or turning fuzz input into a series of channel operations.
 */
#include "disk_fixture.h"

#include <cstdlib>
#include <map>

#include "support.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_command.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_iec.h"

namespace fuzz {

const int disk_types[] = {DISK_IMAGE_TYPE_D64, DISK_IMAGE_TYPE_D71, DISK_IMAGE_TYPE_D81, DISK_IMAGE_TYPE_D80,
                          DISK_IMAGE_TYPE_D82, DISK_IMAGE_TYPE_D67, DISK_IMAGE_TYPE_QDK, DISK_IMAGE_TYPE_G64};
const int disk_type_count = sizeof disk_types / sizeof disk_types[0];

static void save(vdrive *vd, const char *name, size_t size, unsigned int secondary)
{
    if (vdrive_iec_open(vd, name, static_cast<int>(std::string(name).size()), secondary) != 0)
        return;
    for (size_t i = 0; i < size; i++)
        vdrive_iec_write(vd, static_cast<uint8_t>(i * 7), secondary);
    vdrive_iec_close(vd, secondary);
}

const std::vector<uint8_t> &formatted_disk(int type)
{
    // Each type is formatted once per process; the returned reference stays good because map nodes
    // do not move when other types are added.
    static std::map<int, std::vector<uint8_t>> made;
    auto it = made.find(type);
    if (it != made.end())
        return it->second;
    std::string path = temp_file("base-" + std::to_string(type));
    if (vdrive_private_create_formatted(path.c_str(), "FUZZ DISK,FZ", type) != 0)
        abort();
    vdrive *vd = vdrive_private_open(path.c_str(), 0);
    if (vd == nullptr)
        abort();
    save(vd, "PROGRAM", 600, 1);
    save(vd, "DATA,S,W", 40, 2);
    // The byte after L is the record length, 16; with size 0 the file is only opened and closed.
    save(vd, "RECORDS,L,\x10", 0, 3);
    vdrive_private_close(vd);
    return made[type] = read_file(path);
}

/* Reads from an open channel until end of file, with a bound against a
 * chain that would never end. */
static void drain(vdrive *vd, unsigned int secondary)
{
    for (int i = 0; i < 1 << 20; i++) {
        uint8_t b;
        if (vdrive_iec_read(vd, &b, secondary) != 0)
            break;
    }
}

void read_whole_disk(vdrive *vd)
{
    static const uint8_t star[] = {'*'};
    std::vector<uint8_t> listing(VDRIVE_LISTING_SIZE);
    vdrive_dir_build_listing(vd, star, 1, 0, listing.data());

    std::vector<std::string> names;
    vdrive_dir_start_search(vd, star, 1, 0);
    const uint8_t *entry;
    // Names are collected before any file is opened, so the search is not interleaved with opens;
    // the limit of 300 ends a directory chain that loops.
    while (names.size() < 300 && (entry = vdrive_dir_next_match(vd)) != nullptr) {
        std::string name;
        for (int i = 0; i < 16 && entry[VDRIVE_DIRENT_NAME + i] != 0xa0; i++)
            name += static_cast<char>(entry[VDRIVE_DIRENT_NAME + i]);
        names.push_back(name);
    }
    for (const std::string &name : names) {
        if (vdrive_iec_open(vd, name.data(), static_cast<int>(name.size()), 2) == 0)
            drain(vd, 2);
        vdrive_iec_close(vd, 2);
    }
    if (vdrive_iec_open(vd, "$", 1, 0) == 0)
        drain(vd, 0);
    vdrive_iec_close(vd, 0);
}

void send_command(vdrive *vd, const std::vector<uint8_t> &text)
{
    vdrive_command_execute(vd, text.data(), static_cast<unsigned int>(text.size()));
    drain(vd, VDRIVE_COMMAND_CHANNEL);
}

void run_channel_lines(vdrive *vd, const drive_calls &calls, Input &in, int max_lines)
{
    for (int lines = 0; lines < max_lines && !in.empty(); lines++) {
        uint8_t kind = in.byte();
        std::vector<uint8_t> text = in.until(0x0d);
        if ((kind & 1) == 0) {
            calls.command(vd, text);
            continue;
        }
        // Bits 1 to 4 give the channel, and bit 4 also picks the direction, so channels 8 to 15
        // write and 0 to 7 read. For example, 0xB5 opens channel 10, writes up to 500 bytes and
        // closes it.
        unsigned int secondary = (kind >> 1) & 15;
        if (calls.open(vd, reinterpret_cast<const char *>(text.data()), static_cast<int>(text.size()), secondary) ==
            0) {
            for (int i = 0; i < (kind >> 5) * 100; i++) {
                uint8_t b = static_cast<uint8_t>(i);
                if ((kind & 0x10 ? calls.write(vd, b, secondary) : calls.read(vd, &b, secondary)) != 0)
                    break;
            }
        }
        // Without bit 7 a channel opened here stays open for the lines that follow.
        if (kind & 0x80)
            calls.close(vd, secondary);
    }
}

} // namespace fuzz
