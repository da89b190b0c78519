/* A virtual drive on a fresh disk image in a temporary directory, for the
 * command-channel and REL tests: create, bind, send commands, read the
 * status line, write and read files, take the listing apart. */
#ifndef MERO_TESTS_VDRIVE_COMMAND_FIXTURE_H
#define MERO_TESTS_VDRIVE_COMMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"
#include "peripherals/vdrive/vdrive_command.h"
#include "peripherals/vdrive/vdrive_dir.h"
#include "peripherals/vdrive/vdrive_iec.h"
#include "support/testutil.h"

namespace vdtest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

/* The reply waiting in the command channel, as the C64 would read it. */
inline std::string reply(vdrive *vd)
{
    const vdrive_channel &p = vd->channels[VDRIVE_COMMAND_CHANNEL];
    if (p.buffer == nullptr || p.length < 0)
        return "";
    return std::string((const char *)p.buffer, (size_t)p.length + 1);
}

/* Executes a command and answers its status line; the line is then taken
 * as read (status 00), as a program reading channel 15 to its end does. */
inline std::string command(vdrive *vd, const Bytes &text)
{
    vdrive_command_execute(vd, text.data(), (unsigned int)text.size());
    std::string line = reply(vd);
    vdrive_command_put_status(vd, 0, 0, 0);
    return line;
}
inline std::string command(vdrive *vd, const std::string &text) { return command(vd, bytes_of(text)); }

/* Writes a file through the channel functions; the close's Kernal status. */
inline int save(vdrive *vd, const std::string &name, const Bytes &data, unsigned int secondary = 1)
{
    if (vdrive_iec_open(vd, name.c_str(), (int)name.size(), secondary) != 0)
        return -1;
    for (uint8_t b : data) {
        if (vdrive_iec_write(vd, b, secondary) != 0) {
            vdrive_iec_close(vd, secondary);
            return -2;
        }
    }
    return vdrive_iec_close(vd, secondary);
}

/* Reads a file; false when it cannot be opened. */
inline bool load(vdrive *vd, const std::string &name, Bytes &out, unsigned int secondary = 0)
{
    out.clear();
    if (vdrive_iec_open(vd, name.c_str(), (int)name.size(), secondary) != 0)
        return false;
    for (int guard = 0; guard < 1 << 20; guard++) {
        uint8_t b = 0;
        int st = vdrive_iec_read(vd, &b, secondary);
        if (st != 0)
            break;
        out.push_back(b);
    }
    vdrive_iec_close(vd, secondary);
    return true;
}

inline Bytes pattern(size_t n, unsigned int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + seed * 13 + (i >> 8));
    return b;
}

/* The "$" listing taken apart. */
struct Listing {
    std::string header;             /* text of line 0 */
    std::vector<std::string> files; /* text of each entry line */
    std::vector<int> blocks;        /* their line numbers */
    int blocks_free = -1;
};

inline Listing listing(vdrive *vd)
{
    Listing l;
    std::vector<uint8_t> buf(VDRIVE_LISTING_SIZE);
    static const uint8_t star[] = {'*'};
    int n = vdrive_dir_build_listing(vd, star, 1, 0, buf.data());
    if (n < 4)
        return l;
    size_t i = 2;
    bool first = true;
    while (i + 4 <= (size_t)n) {
        if (buf[i] == 0 && buf[i + 1] == 0)
            break;
        int number = buf[i + 2] | (buf[i + 3] << 8);
        i += 4;
        std::string text;
        while (i < (size_t)n && buf[i] != 0)
            text += (char)buf[i++];
        i++;
        if (first) {
            l.header = text;
            first = false;
        } else if (text.find("BLOCKS FREE.") == 0) {
            l.blocks_free = number;
        } else {
            l.files.push_back(text);
            l.blocks.push_back(number);
        }
    }
    return l;
}

/* What the log receives while body runs: the log is opened first, into a
 * file of a temporary directory. */
inline std::string logged(const std::function<void()> &body)
{
    testutil::TempDir tmp;
    std::string log = tmp.file("mero.log");
    if (testutil::open_log_file(log) != 0) {
        ADD_FAILURE() << "the log cannot be opened";
        return "";
    }
    body();
    return testutil::read_file(log);
}

/* A disk image of a type in a temporary directory, bound to a private
 * record. */
class Disk {
public:
    explicit Disk(int type, const std::string &format_text = "N:TEST DISK,AB", const std::string &file = "disk.img")
        : path_(dir_.file(file))
    {
        if (disk_image_create(path_.c_str(), type) != 0) {
            ADD_FAILURE() << "disk_image_create failed";
            return;
        }
        open(0);
        if (vd_ != nullptr && !format_text.empty()) {
            std::string line = command(vd_, format_text);
            EXPECT_EQ("00, OK,00,00\r", line) << "formatting with " << format_text;
        }
    }
    ~Disk() { close(); }
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;

    void open(int read_only)
    {
        close();
        vd_ = vdrive_private_open(path_.c_str(), read_only);
        if (vd_ == nullptr) {
            ADD_FAILURE() << "vdrive_private_open failed";
            return;
        }
        /* Start from a read status line. */
        vdrive_command_put_status(vd_, 0, 0, 0);
    }
    void close()
    {
        if (vd_ != nullptr)
            vdrive_private_close(vd_);
        vd_ = nullptr;
    }
    /* Closes and reopens the image, read-only or not. */
    void reopen(int read_only) { open(read_only); }

    vdrive *vd() const { return vd_; }
    const std::string &path() const { return path_; }
    const testutil::TempDir &dir() const { return dir_; }

    Bytes sector(unsigned int track, unsigned int sector) const
    {
        Bytes b(256);
        EXPECT_EQ(0, disk_image_get_sector(vd_->image, b.data(), track, sector));
        return b;
    }
    void put_sector(unsigned int track, unsigned int sector, const Bytes &b) const
    {
        ASSERT_EQ(0, disk_image_put_sector(vd_->image, b.data(), track, sector));
    }

private:
    testutil::TempDir dir_;
    std::string path_;
    vdrive *vd_ = nullptr;
};

} // namespace vdtest

#endif
