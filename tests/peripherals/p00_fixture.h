/* P00 files as the tests build them: the 26-byte header (magic, the CBM
 * name padded with zeros, the record length) and the data behind it. */
#ifndef MERO_TESTS_PERIPHERALS_P00_FIXTURE_H
#define MERO_TESTS_PERIPHERALS_P00_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "peripherals/p00.h"

inline std::vector<uint8_t> p00_header(const char *magic, const char *cbm_name, uint8_t reclen = 0)
{
    std::vector<uint8_t> h(P00_HEADER_SIZE, 0);
    memcpy(h.data(), magic, 8);
    memcpy(h.data() + 8, cbm_name, strlen(cbm_name));
    h[25] = reclen;
    return h;
}

/* A P00 file of the CBM name holding data. */
inline std::vector<uint8_t> p00_file(const char *cbm_name, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> b = p00_header("C64File", cbm_name);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

#endif
