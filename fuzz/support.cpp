/*
 * Gives the targets a scratch directory, whole-file reading and writing, and a cursor over the
 * input bytes. File paths are built on the directory, which comes into being at first use. The
 * cursor only moves forward, and its larger reads are made of the smaller ones, so running out of
 * input yields zeros or shorter results instead of an error. A file that cannot be written aborts
 * the run.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mero-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkdtemp fills in the X's in place, so it needs a writable buffer with its own
        // terminator.
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path = name.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::string &temp_dir()
{
    static TempDir dir;
    return dir.path;
}

std::string temp_file(const std::string &name) { return temp_dir() + "/" + name; }

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    write_file(path, bytes.data(), bytes.size());
}

// A file that cannot be opened gives an empty result, the same as an empty file.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    fclose(f);
    return out;
}

uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

unsigned int Input::word()
{
    // The low byte is read in a statement of its own, since the order of two calls within one
    // expression is not fixed. Bytes 0x34 0x12 give 0x1234.
    unsigned int lo = byte();
    return lo | (static_cast<unsigned int>(byte()) << 8);
}

unsigned int Input::triple()
{
    unsigned int lo = word();
    return lo | (static_cast<unsigned int>(byte()) << 16);
}

std::vector<uint8_t> Input::bytes(size_t n)
{
    if (n > left())
        n = left();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
}

// The delimiter is consumed though not returned, so the next call starts after it.
std::vector<uint8_t> Input::until(uint8_t delimiter)
{
    std::vector<uint8_t> out;
    while (pos_ < size_) {
        uint8_t b = data_[pos_++];
        if (b == delimiter)
            break;
        out.push_back(b);
    }
    return out;
}

std::vector<uint8_t> patched(const std::vector<uint8_t> &base, Input &in)
{
    std::vector<uint8_t> out = base;
    if (out.empty())
        return out;
    // Each pass consumes at least one byte, so the loop ends. With a 10-byte base, the bytes 12 0
    // 0 3 7 8 9 give offset 12 % 10 = 2 and write 7, 8, 9 at 2 to 4. A patch reaching past the end
    // is cut there, not wrapped, and a later patch overwrites an earlier one.
    while (!in.empty()) {
        size_t offset = in.triple() % out.size();
        std::vector<uint8_t> patch = in.bytes(in.byte());
        for (size_t i = 0; i < patch.size() && offset + i < out.size(); i++)
            out[offset + i] = patch[i];
    }
    return out;
}

} // namespace fuzz
