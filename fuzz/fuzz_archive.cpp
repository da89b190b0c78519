/* What the compressed-file layer reads itself: an archiver's listing (the
 * member to unpack is picked from it), and a file looked at for a zipcode
 * set or a Lynx archive before any tool runs. */
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/zfile.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *listing = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (listing != nullptr) {
        zfile_find_member(listing, data[0] & 1 ? "Name" : "Length");
        fclose(listing);
    }
    std::string path = fuzz::temp_file(data[0] & 2 ? "1!fuzz" : "fuzz");
    fuzz::write_file(path, data + 1, size - 1);
    if (FILE *f = zfile_fopen(path.c_str(), "rb"))
        zfile_fclose(f);
    return 0;
}
