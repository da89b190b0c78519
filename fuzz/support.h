/* Helpers shared by the fuzz targets: a private temporary directory, the
 * input taken apart piece by piece, and whole files written from bytes. */
#ifndef MERO_FUZZ_SUPPORT_H
#define MERO_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

/* A directory of this process, made at the first call and removed at exit. */
const std::string &temp_dir();
/* temp_dir() + "/" + name. */
std::string temp_file(const std::string &name);

void write_file(const std::string &path, const uint8_t *data, size_t size);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);

/* The input read from the front; reads past the end give zeros. */
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return size_ - pos_; }
    uint8_t byte();
    unsigned int word();   /* little-endian */
    unsigned int triple(); /* little-endian, 24 bits */
    /* Up to n bytes. */
    std::vector<uint8_t> bytes(size_t n);
    /* The bytes up to (not including) the delimiter or the end. */
    std::vector<uint8_t> until(uint8_t delimiter);
    std::vector<uint8_t> rest() { return bytes(left()); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

/* Applies patches from the input to a copy of base: each patch is a 24-bit
 * offset (taken modulo the size), a length byte and that many bytes. */
std::vector<uint8_t> patched(const std::vector<uint8_t> &base, Input &in);

} // namespace fuzz

#endif
