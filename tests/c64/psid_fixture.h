/* PSID files for the SID player's tests: a header builder, and the tune of
 * our own (tests/c64/psid_tone.s, assembled for $1000). */
#ifndef MERO_TESTS_C64_PSID_FIXTURE_H
#define MERO_TESTS_C64_PSID_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace psidfix {

using Bytes = std::vector<uint8_t>;

/* The tone tune: its entry points and the bytes it keeps. */
constexpr uint16_t TONE_LOAD = 0x1000;
constexpr uint16_t TONE_INIT = 0x1000;
constexpr uint16_t TONE_PLAY = 0x1003;
constexpr uint16_t TONE_SONG = 0x1006;   /* A at init */
constexpr uint16_t TONE_INITS = 0x1007;  /* init calls */
constexpr uint16_t TONE_PLAYS = 0x1008;  /* play calls, 16 bits */
constexpr uint16_t TONE_JAM_AT = 0x100a; /* play jams at this call... */
constexpr uint16_t TONE_JAM_ARM = 0xcfff; /* ...while this byte is TONE_ARMED */
constexpr uint8_t TONE_ARMED = 0x4a;
/* The frequency registers of its two songs. */
constexpr int TONE_FREQUENCY[2] = {0x1cd6, 0x2400};

struct Header {
    int version = 2;
    uint16_t load = TONE_LOAD, init = TONE_INIT, play = TONE_PLAY;
    uint16_t tunes = 1, default_tune = 1;
    uint32_t speed = 0;
    uint16_t flags = 0;
    uint8_t start_page = 0, page_count = 0;
    std::string name = "Tone", author = "MERO", copyright = "2026";
};

inline void put_be16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void put_text(Bytes &b, const std::string &text)
{
    Bytes field(32, 0);
    for (size_t i = 0; i < text.size() && i < 32; i++)
        field[i] = static_cast<uint8_t>(text[i]);
    b.insert(b.end(), field.begin(), field.end());
}

/* A PSID file: the header, then the data. */
inline Bytes psid_file(const Header &h, const Bytes &data)
{
    Bytes b = {'P', 'S', 'I', 'D'};
    put_be16(b, static_cast<unsigned>(h.version));
    put_be16(b, h.version == 1 ? 118 : 124);
    put_be16(b, h.load);
    put_be16(b, h.init);
    put_be16(b, h.play);
    put_be16(b, h.tunes);
    put_be16(b, h.default_tune);
    put_be16(b, h.speed >> 16);
    put_be16(b, h.speed & 0xffff);
    put_text(b, h.name);
    put_text(b, h.author);
    put_text(b, h.copyright);
    if (h.version != 1) {
        put_be16(b, h.flags);
        b.push_back(h.start_page);
        b.push_back(h.page_count);
        put_be16(b, 0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

/* The tone tune's code; jam_at not 0 makes its play routine jam at that
 * call while TONE_JAM_ARM holds TONE_ARMED. */
inline Bytes tone_data(uint8_t jam_at = 0)
{
    const std::vector<unsigned char> code = testutil::read_bytes(testutil::asm_path("psid_tone"));
    Bytes data(code.begin(), code.end());
    if (data.size() > TONE_JAM_AT - TONE_LOAD)
        data[TONE_JAM_AT - TONE_LOAD] = jam_at;
    return data;
}

} // namespace psidfix

#endif
