/* CRT files: see crt.h. */
#include "c64/cartridge/crt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "core/misc.h"

// Turns CRT files into the ROM image of a cartridge and writes the Expert's RAM as such a file.
// crt_read loads the file and passes it to crt_parse, which checks the header and picks one of
// three packet parsers: one for plain cartridges, one for type 18 and one driven by the rule
// table. They pull packets in file order from a crt_reader, which also stores the error text.
// Packets are copied as soon as they are accepted, so after a failure the buffer may hold the
// earlier ones.
static const char crt_signature[] = "C64 CARTRIDGE   ";

static unsigned crt_be16(const uint8_t *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

namespace {

/* One packet's header as the rules look at it. */
struct crt_packet {
    int number; /* 1 for the first */
    unsigned bank;
    unsigned load;
    unsigned size;
    const uint8_t *data;
};

/* How many packets a type takes. */
enum crt_count { CRT_EXACTLY, CRT_UNTIL_END };

// For type 5, bank 3 goes to 3 * $2000 = $6000. With by_load the address decides instead: $A000
// goes to $A000 - $8000 = $2000. Type 7 turns its bank into an offset by a formula of its own.
struct crt_rule {
    int type;
    crt_count count;
    int packets;       /* CRT_EXACTLY */
    unsigned banks;    /* banks the type holds; 0: the bank is not used */
    unsigned size;     /* data size of every packet */
    bool by_load;      /* placed by load address ($8000 or $A000) */
    unsigned unit;     /* placed at bank times unit (0: at offset 0) */
};

// Rows read until the end leave packets at 0, which is then not used. Types 0 and 18 have their
// own parsers and no row.
const crt_rule crt_rules[] = {
    {1, CRT_EXACTLY, 4, 4, 0x2000, false, 0x2000},
    {9, CRT_EXACTLY, 4, 4, 0x2000, false, 0x2000},
    {2, CRT_EXACTLY, 2, 0, 0x2000, true, 0},
    {4, CRT_EXACTLY, 2, 0, 0x2000, true, 0},
    {3, CRT_EXACTLY, 4, 4, 0x4000, false, 0x4000},
    {5, CRT_UNTIL_END, 0, 64, 0x2000, false, 0x2000},
    {15, CRT_UNTIL_END, 0, 64, 0x2000, false, 0x2000},
    {17, CRT_UNTIL_END, 0, 64, 0x2000, false, 0x2000},
    {6, CRT_EXACTLY, 1, 0, 0x2000, false, 0},
    {7, CRT_UNTIL_END, 0, 0, 0x2000, false, 0x2000},
    {8, CRT_UNTIL_END, 0, 4, 0x4000, false, 0x4000},
    {10, CRT_EXACTLY, 1, 0, 0x2000, false, 0},
    {12, CRT_EXACTLY, 1, 0, 0x2000, false, 0},
    {11, CRT_EXACTLY, 1, 0, 0x4000, false, 0},
    {13, CRT_EXACTLY, 1, 0, 0x4000, false, 0},
    {16, CRT_EXACTLY, 1, 0, 0x4000, false, 0},
};

/* Reads the packets one after another; every data block lies inside the
 * file before the rules see it. */
class crt_reader {
public:
    crt_reader(const uint8_t *data, size_t size, std::string *error) : data_(data), size_(size), error_(error) {}

    /* 1 with the next packet, 0 at the end of the file (no whole header
     * left), -1 when the packet's data runs past the end. */
    int next(crt_packet *packet)
    {
        // position_ does not pass size_, so the subtraction cannot wrap. Fewer than 16 bytes left
        // over count as the end, not as an error.
        if (size_ - position_ < CRT_PACKET_HEADER_SIZE)
            return 0;
        const uint8_t *header = data_ + position_;
        packet->number = ++count_;
        packet->bank = crt_be16(header + 10);
        packet->load = crt_be16(header + 12);
        packet->size = crt_be16(header + 14);
        if (size_ - position_ - CRT_PACKET_HEADER_SIZE < packet->size)
            return fail(misc_format_string("packet %d runs past the end of the file", packet->number));
        packet->data = header + CRT_PACKET_HEADER_SIZE;
        position_ += CRT_PACKET_HEADER_SIZE + packet->size;
        return 1;
    }

    int fail(const std::string &reason)
    {
        *error_ = reason;
        return -1;
    }

private:
    const uint8_t *data_;
    size_t size_;
    // Starts behind the file header; crt_parse has to make sure of 64 bytes before it builds the
    // reader, or the first subtraction in next would wrap.
    size_t position_ = CRT_HEADER_SIZE;
    int count_ = 0;
    std::string *error_;
};

std::string crt_size_error(const crt_packet &p, int type, unsigned wanted)
{
    return misc_format_string("packet %d holds $%04X bytes, type %d takes $%04X", p.number, p.size, type,
                                   wanted);
}

std::string crt_load_error(const crt_packet &p, int type)
{
    return misc_format_string("packet %d loads at $%04X, where type %d holds no ROM", p.number, p.load, type);
}

int crt_parse_by_rule(crt_reader &reader, const crt_rule &rule, uint8_t *buffer)
{
    int read = 0;
    for (;;) {
        // A fixed count stops the loop before another packet is read, so whatever follows in the
        // file is not looked at.
        if (rule.count == CRT_EXACTLY && read == rule.packets)
            return 0;
        crt_packet p;
        int got = reader.next(&p);
        if (got < 0)
            return -1;
        if (got == 0) {
            if (rule.count == CRT_UNTIL_END)
                return 0;
            return reader.fail(
                misc_format_string("%d packets, type %d takes %d", read, rule.type, rule.packets));
        }
        read++;
        if (p.size != rule.size)
            return reader.fail(crt_size_error(p, rule.type, rule.size));
        if (rule.banks && p.bank >= rule.banks)
            return reader.fail(misc_format_string("packet %d names bank %u, type %d holds banks 0-%u",
                                                       p.number, p.bank, rule.type, rule.banks - 1));
        size_t offset = 0;
        const unsigned page = p.load >> 8;
        if (rule.by_load) {
            if (page != 0x80 && page != 0xa0)
                return reader.fail(crt_load_error(p, rule.type));
            offset = p.load - 0x8000;
        } else if (rule.type == 7) {
            if (page != 0x80 && page != 0xa0)
                return reader.fail(crt_load_error(p, rule.type));
            // Bits 3-5 of the bank move down to 1-3 and bit 0 stays: bank 8 gives 2 and offset
            // $4000, bank 9 gives 3 and $6000, bank 57 gives 15 and $1E000. The mask keeps the
            // result within 16 banks, so no bank number is refused here.
            offset = static_cast<size_t>(((p.bank >> 2) | (p.bank & 1)) & 15) * rule.unit;
        } else if (rule.banks) {
            if ((rule.type == 5 || rule.type == 15 || rule.type == 17) && page != 0x80 && page != 0xa0)
                return reader.fail(crt_load_error(p, rule.type));
            offset = static_cast<size_t>(p.bank) * rule.unit;
        } else if (rule.size == 0x4000 && page != 0x80) {
            // Single 16 KB images (types 11, 13 and 16) must load in page $80; the single 8 KB
            // ones (6, 10 and 12) are taken at any load address.
            return reader.fail(crt_load_error(p, rule.type));
        }
        if (offset + p.size > static_cast<size_t>(CARTRIDGE_IMAGE_BUFFER_SIZE))
            return reader.fail(crt_load_error(p, rule.type));
        memcpy(buffer + offset, p.data, p.size);
    }
}

/* Type 18: an 8 KB or 4 KB packet at $8000, then two 8 KB banks at $A000. */
int crt_parse_type18(crt_reader &reader, uint8_t *buffer)
{
    crt_packet p;
    int got = reader.next(&p);
    if (got <= 0)
        return got < 0 ? -1 : reader.fail("0 packets, type 18 takes 3");
    if (p.load >> 8 != 0x80)
        return reader.fail(crt_load_error(p, 18));
    if (p.size != 0x1000 && p.size != 0x2000)
        return reader.fail(crt_size_error(p, 18, 0x2000));
    memcpy(buffer, p.data, p.size);
    // A 4 KB ROM is stored twice, so the second half of the 8 KB shows the same bytes as the
    // first.
    if (p.size == 0x1000)
        memcpy(buffer + 0x1000, p.data, 0x1000);
    for (int i = 1; i < 3; i++) {
        got = reader.next(&p);
        if (got <= 0)
            return got < 0 ? -1 : reader.fail(misc_format_string("%d packets, type 18 takes 3", i));
        if (p.load >> 8 != 0xa0)
            return reader.fail(crt_load_error(p, 18));
        if (p.size != 0x2000)
            return reader.fail(crt_size_error(p, 18, 0x2000));
        if (p.bank > 1)
            return reader.fail(
                misc_format_string("packet %d names bank %u, type 18 holds banks 0-1", p.number, p.bank));
        // The bank places the block, so the two may come in either order: bank 0 at $2000, bank 1
        // at $4000.
        memcpy(buffer + 0x2000 + p.bank * 0x2000, p.data, 0x2000);
    }
    return 0;
}

/* Type 0, a plain cartridge: up to 16 KB at $8000, then or instead a block
 * that ends at $FFFF (ultimax). */
int crt_parse_plain(crt_reader &reader, uint8_t *buffer, int *type)
{
    crt_packet p;
    int got = reader.next(&p);
    if (got <= 0)
        return got < 0 ? -1 : reader.fail("no ROM packet");
    // A first packet that does not match falls through to the ultimax test below, which is how a
    // cartridge without a $8000 block is accepted.
    if (p.load >> 8 == 0x80 && p.size >= 0x100 && p.size <= 0x4000 && (p.size & 0xff) == 0) {
        memcpy(buffer, p.data, p.size);
        *type = p.size <= 0x2000 ? CARTRIDGE_GENERIC_8KB : CARTRIDGE_GENERIC_16KB;
        got = reader.next(&p);
        if (got <= 0)
            return got;
    }
    // p is the first packet or the one after the $8000 block. It must reach exactly the top of
    // memory: $F000 with $1000 bytes gives $F0 + $10 = $100 and is stored at $F000 AND $3FFF =
    // $3000, while $E000 with $1000 bytes is refused.
    const unsigned page = p.load >> 8;
    if (page >= 0xe0 && p.size != 0 && (p.size & 0xff) == 0 && page + (p.size >> 8) == 0x100) {
        memcpy(buffer + (p.load & 0x3fff), p.data, p.size);
        *type = CARTRIDGE_ULTIMAX;
        return 0;
    }
    return reader.fail(misc_format_string("packet %d ($%04X bytes at $%04X) does not fit a plain cartridge",
                                               p.number, p.size, p.load));
}

} // namespace

int crt_parse(const uint8_t *data, size_t size, uint8_t *buffer, int *hardware_type, std::string *error)
{
    if (size < CRT_HEADER_SIZE || memcmp(data, crt_signature, 16) != 0) {
        *error = "no CRT file";
        return -1;
    }
    const int type = static_cast<int>(crt_be16(data + 22));
    crt_reader reader(data, size, error);
    if (type == 0) {
        // A local takes the type, because crt_parse_plain may set it and still fail on the second
        // packet; *hardware_type changes only on success.
        int plain = CARTRIDGE_NONE;
        if (crt_parse_plain(reader, buffer, &plain) < 0)
            return -1;
        *hardware_type = plain;
        return 0;
    }
    int result = -1;
    if (type == 18) {
        result = crt_parse_type18(reader, buffer);
    } else {
        const crt_rule *rule = nullptr;
        for (const crt_rule &r : crt_rules)
            if (r.type == type)
                rule = &r;
        if (!rule)
            return reader.fail(misc_format_string("unsupported hardware type %d", type));
        result = crt_parse_by_rule(reader, *rule, buffer);
    }
    if (result < 0)
        return -1;
    *hardware_type = type;
    return 0;
}

int crt_read(const char *file_name, uint8_t *buffer, int *hardware_type, std::string *error)
{
    FILE *f = file_name ? fopen(file_name, "rb") : nullptr;
    if (!f) {
        *error = "cannot be opened";
        return -1;
    }
    // One byte more than the limit is asked for, so a file that is too large shows by filling it,
    // while one of exactly 4 MB still passes.
    std::vector<uint8_t> data(static_cast<size_t>(CRT_MAX_FILE_SIZE) + 1);
    size_t n = fread(data.data(), 1, data.size(), f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        *error = "cannot be read";
        return -1;
    }
    if (n > static_cast<size_t>(CRT_MAX_FILE_SIZE)) {
        *error = "is larger than any cartridge";
        return -1;
    }
    return crt_parse(data.data(), n, buffer, hardware_type, error);
}

int crt_write_expert(const char *file_name)
{
    uint8_t header[CRT_HEADER_SIZE] = {};
    memcpy(header, crt_signature, 16);
    header[19] = 0x40; /* header length */
    header[20] = 1;    /* version 1.0 */
    header[23] = CARTRIDGE_EXPERT;
    header[24] = 1; /* EXROM */
    header[25] = 1; /* GAME */
    memcpy(header + 32, "Expert Cartridge", 16);

    // Bank 0, load address $8000 and $2000 data bytes, a size the type 6 rule takes; the $2010 at
    // offset 4 is the data plus this 16-byte header.
    uint8_t chip[CRT_PACKET_HEADER_SIZE] = {'C', 'H', 'I', 'P', 0x00, 0x00, 0x20, 0x10,
                                            0x00, 0x02, 0x00, 0x00, 0x80, 0x00, 0x20, 0x00};

    FILE *f = file_name ? fopen(file_name, "wb") : nullptr;
    if (!f)
        return -1;
    bool ok = fwrite(header, sizeof header, 1, f) == 1;
    ok = ok && fwrite(chip, sizeof chip, 1, f) == 1;
    ok = ok && fwrite(cartridge_ram, CARTRIDGE_BANK_SIZE, 1, f) == 1;
    // Buffered bytes may reach the disk only here, so a full disk can first show as a failing
    // fclose.
    if (fclose(f) != 0)
        ok = false;
    return ok ? 0 : -1;
}
