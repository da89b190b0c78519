/* The GCR codec: group coding, sector layout, header and data-block search
 * on circular tracks, and a round trip of every sector of a D64. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peripherals/diskimage.h"
#include "peripherals/gcr.h"
#include "support/testutil.h"

namespace {

// Builds the unencoded data block that gcr_encode_sector expects: the marker 0x07, 256 data bytes,
// and the XOR of those bytes at index 257. The bytes behind it stay zero.
std::vector<uint8_t> data_block(const uint8_t *data)
{
    std::vector<uint8_t> block(GCR_DATA_BLOCK_SIZE, 0);
    block[0] = 0x07;
    uint8_t x = 0;
    for (int i = 0; i < 256; i++) {
        block[1 + i] = data[i];
        x ^= data[i];
    }
    block[257] = x;
    return block;
}

// Sums are cut to eight bits: for seed 3, byte 9 is 63 + 39 + 1 = 103. Seeds less than 256 apart
// give different blocks, so a sector read from the wrong place is noticed.
std::vector<uint8_t> pattern(int seed)
{
    std::vector<uint8_t> d(256);
    for (int i = 0; i < 256; i++)
        d[i] = static_cast<uint8_t>(i * 7 + seed * 13 + (i >> 3));
    return d;
}

/* A track of length bytes of $55 with the given sectors encoded one after
 * another from start on (wrapping). */
std::vector<uint8_t> make_track(int length, int track, int sectors, int start = 0, int error_code = 0)
{
    std::vector<uint8_t> t(length, 0x55);
    for (int s = 0; s < sectors; s++) {
        // The seed contains the track number. Sector 9 of track 1 therefore holds pattern(109),
        // and the tests rebuild their expected data the same way.
        auto d = pattern(s + 100 * track);
        auto block = data_block(d.data());
        uint8_t enc[GCR_SECTOR_SIZE];
        gcr_encode_sector(block.data(), enc, track, s, 'A', 'B', error_code);
        for (int i = 0; i < GCR_SECTOR_SIZE; i++)
            t[(start + s * GCR_SECTOR_SIZE + i) % length] = enc[i];
    }
    return t;
}

TEST(GcrCodec, EncodesGroupsMostSignificantBitFirst)
{
    // Each half byte becomes a five-bit code, so four bytes fill five. The codes 01010 01010 run
    // together as 01010010 10..., which gives 0x52 first.
    const uint8_t zeros[4] = {0, 0, 0, 0};
    uint8_t out[5];
    gcr_encode_4_bytes(zeros, out);
    /* Eight codes 01010. */
    const uint8_t expect_zeros[5] = {0x52, 0x94, 0xa5, 0x29, 0x4a};
    EXPECT_EQ(0, memcmp(out, expect_zeros, 5));

    const uint8_t ff[4] = {0xff, 0xff, 0xff, 0xff};
    gcr_encode_4_bytes(ff, out);
    /* Eight codes 10101. */
    const uint8_t expect_ff[5] = {0xad, 0x6b, 0x5a, 0xd6, 0xb5};
    EXPECT_EQ(0, memcmp(out, expect_ff, 5));

    const uint8_t header[4] = {0x08, 0x00, 0x01, 0x02};
    uint8_t back[4];
    gcr_encode_4_bytes(header, out);
    gcr_decode_5_bytes(out, back);
    EXPECT_EQ(0, memcmp(header, back, 4));
}

TEST(GcrCodec, EveryByteRoundTripsInEveryPosition)
{
    for (int v = 0; v < 256; v++) {
        // All four expressions pass through all 256 values as v runs, including v * 3, because 3
        // is odd. One loop therefore tests each value in each of the four positions.
        uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v ^ 0x5a),
                         static_cast<uint8_t>(v * 3)};
        uint8_t enc[5], dec[4];
        gcr_encode_4_bytes(in, enc);
        gcr_decode_5_bytes(enc, dec);
        ASSERT_EQ(0, memcmp(in, dec, 4)) << "value " << v;
    }
}

TEST(GcrCodec, InvalidCodesDecodeToZero)
{
    // The code 11111 stands for no half byte. The output starts with non-zero values, so the zeros
    // must have been written by the decoder.
    const uint8_t sync[5] = {0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t out[4] = {1, 2, 3, 4};
    gcr_decode_5_bytes(sync, out);
    for (uint8_t b : out)
        EXPECT_EQ(0, b);
}

TEST(GcrSector, LayoutOfAnEncodedSector)
{
    auto d = pattern(3);
    auto block = data_block(d.data());
    uint8_t enc[GCR_SECTOR_SIZE];
    gcr_encode_sector(block.data(), enc, 18, 5, 0x32, 0x41, 0);
    // A sector takes 360 bytes: sync at 0, header at 5, gap at 15, second sync at 24, data at 29
    // and a closing gap from 354.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(0xff, enc[i]);
        EXPECT_EQ(0xff, enc[24 + i]);
    }
    for (int i = 15; i < 24; i++)
        EXPECT_EQ(0x55, enc[i]);
    for (int i = 354; i < 360; i++)
        EXPECT_EQ(0x55, enc[i]);
    uint8_t header[8];
    gcr_decode_5_bytes(enc + 5, header);
    gcr_decode_5_bytes(enc + 10, header + 4);
    // The header stores the sector before the track and the second ID byte before the first. Its
    // checksum is the XOR of these four, here 0x64.
    const uint8_t expect[8] = {0x08, static_cast<uint8_t>(18 ^ 5 ^ 0x32 ^ 0x41), 5, 18, 0x41, 0x32, 0x0f, 0x0f};
    EXPECT_EQ(0, memcmp(header, expect, 8));
    uint8_t decoded[GCR_DATA_BLOCK_SIZE];
    gcr_decode_block(decoded, 29, enc, GCR_SECTOR_SIZE);
    EXPECT_EQ(0, memcmp(decoded, block.data(), GCR_DATA_BLOCK_SIZE));
}

TEST(GcrSector, ErrorVariantsOfTheHeader)
{
    auto d = pattern(0);
    auto block = data_block(d.data());
    struct Case {
        int error;
        uint8_t marker, id1;
        bool checksum_inverted;
        bool found;
    } cases[] = {
        {0, 0x08, 0x32, false, true},  {20, 0xff, 0x32, false, false}, {27, 0x08, 0x32, true, true},
        {29, 0x08, 0xcd, false, true}, {21, 0x08, 0x32, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        uint8_t enc[GCR_SECTOR_SIZE];
        gcr_encode_sector(block.data(), enc, 1, 0, 0x32, 0x41, c.error);
        uint8_t header[8];
        gcr_decode_5_bytes(enc + 5, header);
        gcr_decode_5_bytes(enc + 10, header + 4);
        EXPECT_EQ(c.marker, header[0]);
        EXPECT_EQ(c.id1, header[5]);
        // The changed ID goes into the checksum, so error 29 gives a consistent header with a
        // foreign ID. Without an error the sum is 0x72, and error 27 turns it into 0x8d.
        uint8_t sum = static_cast<uint8_t>(1 ^ 0 ^ c.id1 ^ 0x41);
        EXPECT_EQ(c.checksum_inverted ? static_cast<uint8_t>(~sum) : sum, header[1]);

        std::vector<uint8_t> track(7000, 0x55);
        memcpy(track.data() + 100, enc, GCR_SECTOR_SIZE);
        uint8_t out[256];
        EXPECT_EQ(c.found ? 0 : -1, gcr_extract_sector(track.data(), 7000, out, 1, 0));
        EXPECT_EQ(c.found, gcr_seek_header(1, 0, track.data(), 7000) >= 0);
    }
}

TEST(GcrTrack, SeekHeaderAndSyncPositions)
{
    auto t = make_track(7000, 5, 3, 40);
    /* Sector 2's header begins at 40 + 720 + 5. */
    EXPECT_EQ(40 + 720 + 10, gcr_seek_header(5, 2, t.data(), 7000));
    // Sector and track must both match: sector 3 was not written to this track, and sector 0 is
    // there only under track 5.
    EXPECT_EQ(-1, gcr_seek_header(5, 3, t.data(), 7000));
    EXPECT_EQ(-1, gcr_seek_header(6, 0, t.data(), 7000));
    /* From behind the header, the data block begins behind its sync. */
    EXPECT_EQ(40 + 720 + 29, gcr_seek_sync(40 + 720 + 10, t.data(), 7000));
}

TEST(GcrTrack, ExtractAndReplaceEverySector)
{
    // The 21 sectors take 7560 of the 7692 bytes, and the rest stays gap.
    auto t = make_track(7692, 1, 21);
    for (int s = 0; s < 21; s++) {
        uint8_t out[256];
        ASSERT_EQ(0, gcr_extract_sector(t.data(), 7692, out, 1, s));
        EXPECT_EQ(0, memcmp(out, pattern(s + 100).data(), 256));
    }
    auto fresh = pattern(77);
    ASSERT_EQ(0, gcr_replace_sector(t.data(), 7692, fresh.data(), 1, 9));
    uint8_t out[256];
    ASSERT_EQ(0, gcr_extract_sector(t.data(), 7692, out, 1, 9));
    EXPECT_EQ(0, memcmp(out, fresh.data(), 256));
    /* The replaced block carries the data checksum and its neighbours are
     * untouched. */
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    gcr_decode_block(block, 9 * GCR_SECTOR_SIZE + 29, t.data(), 7692);
    EXPECT_EQ(0, memcmp(block, data_block(fresh.data()).data(), GCR_DATA_BLOCK_SIZE));
    ASSERT_EQ(0, gcr_extract_sector(t.data(), 7692, out, 1, 10));
    EXPECT_EQ(0, memcmp(out, pattern(110).data(), 256));
}

TEST(GcrTrack, DataBlockThatWrapsAroundTheTrackEnd)
{
    const int length = 6250;
    /* The data block of the only sector starts 100 bytes before the end. */
    int start = length - 129;
    auto t = make_track(length, 30, 1, start);
    uint8_t out[256];
    ASSERT_EQ(0, gcr_extract_sector(t.data(), length, out, 30, 0));
    EXPECT_EQ(0, memcmp(out, pattern(3000).data(), 256));
    auto fresh = pattern(5);
    ASSERT_EQ(0, gcr_replace_sector(t.data(), length, fresh.data(), 30, 0));
    ASSERT_EQ(0, gcr_extract_sector(t.data(), length, out, 30, 0));
    EXPECT_EQ(0, memcmp(out, fresh.data(), 256));
    /* The write went to the start of the track, not past its end. */
    EXPECT_NE(0x55, t[0]);

    /* A header that itself straddles the end is found too. */
    auto h = make_track(length, 30, 1, length - 7);
    EXPECT_EQ(3, gcr_seek_header(30, 0, h.data(), length));
    ASSERT_EQ(0, gcr_extract_sector(h.data(), length, out, 30, 0));
}

TEST(GcrTrack, TrackWithoutSyncFailsEverySearch)
{
    // No byte of the track is 0xff, so there is no sync. The searches must give up after going
    // round instead of circling forever.
    std::vector<uint8_t> t(6250, 0x55);
    uint8_t out[256];
    auto d = pattern(0);
    EXPECT_EQ(-1, gcr_seek_header(1, 0, t.data(), 6250));
    EXPECT_EQ(-1, gcr_seek_sync(0, t.data(), 6250));
    EXPECT_EQ(-1, gcr_extract_sector(t.data(), 6250, out, 1, 0));
    EXPECT_EQ(-1, gcr_replace_sector(t.data(), 6250, d.data(), 1, 0));
    /* A track of nothing but sync bytes has no header either. */
    std::vector<uint8_t> all_sync(6250, 0xff);
    EXPECT_EQ(-1, gcr_seek_header(1, 0, all_sync.data(), 6250));
    EXPECT_EQ(-1, gcr_seek_sync(0, all_sync.data(), 6250));
}

TEST(GcrTrack, DataSyncTooFarBehindTheHeaderIsMissing)
{
    auto d = pattern(1);
    auto block = data_block(d.data());
    uint8_t enc[GCR_SECTOR_SIZE];
    gcr_encode_sector(block.data(), enc, 2, 0, 1, 2, 0);
    /* The header search ends at byte 10; the data sync lies distance bytes
     * further on. */
    for (int distance : {499, 500}) {
        SCOPED_TRACE(distance);
        std::vector<uint8_t> t(7000, 0x55);
        // Header and data block are copied separately so that the gap between them can be chosen.
        // The first 15 bytes are sync and header; the second copy starts at the data sync.
        memcpy(t.data(), enc, 15);
        memcpy(t.data() + 10 + distance, enc + 24, GCR_SECTOR_SIZE - 24);
        ASSERT_EQ(10, gcr_seek_header(2, 0, t.data(), 7000));
        uint8_t out[256];
        // At 499 bytes the sync is still accepted, and the data begins at 10 + 499 + 5 = 514. One
        // byte more, and both the extraction and the sync search fail.
        EXPECT_EQ(distance == 499 ? 0 : -1, gcr_extract_sector(t.data(), 7000, out, 2, 0));
        EXPECT_EQ(distance == 499 ? 10 + distance + 5 : -1, gcr_seek_sync(10, t.data(), 7000));
    }
}

/* Every sector of a D64 made by disk_image_create and filled with distinct
 * data survives GCR encoding and decoding, track by track with each track's
 * zone length. */
TEST(GcrTrack, EverySectorOfAD64RoundTrips)
{
    testutil::TempDir dir;
    std::string name = dir.file("round.d64");
    ASSERT_EQ(0, disk_image_create(name.c_str(), DISK_IMAGE_TYPE_D64));
    disk_image image{};
    image.name = strdup(name.c_str());
    ASSERT_EQ(0, disk_image_open(&image));
    for (unsigned int t = 1; t <= 35; t++)
        for (int s = 0; s < disk_image_sectors_on_track(DISK_IMAGE_TYPE_D64, t); s++)
            ASSERT_EQ(0, disk_image_put_sector(&image, pattern(static_cast<int>(t * 32 + s)).data(), t,
                                               static_cast<unsigned int>(s)));

    // Indexed by speed zone, with the longest track for zone 3. The zone function counts tracks
    // from 0, hence the t - 1 below.
    static const int zone_length[4] = {6250, 6666, 7142, 7692};
    gcr_image *gcr = gcr_image_new();
    for (unsigned int t = 1; t <= 35; t++) {
        int sectors = disk_image_sectors_on_track(DISK_IMAGE_TYPE_D64, t);
        int length = zone_length[disk_image_speed_zone_1541(t - 1)];
        uint8_t *slot = gcr->data + GCR_MAX_TRACK_SIZE * (t - 1);
        // The slot is filled with sync bytes, not gap bytes. On track 1 the 132 bytes behind the
        // last sector are therefore one long sync that the searches must get across.
        memset(slot, 0xff, GCR_MAX_TRACK_SIZE);
        for (int s = 0; s < sectors; s++) {
            uint8_t sector[256];
            ASSERT_EQ(0, disk_image_get_sector(&image, sector, t, static_cast<unsigned int>(s)));
            auto block = data_block(sector);
            gcr_encode_sector(block.data(), slot + GCR_SECTOR_SIZE * s, static_cast<int>(t), s, 'X', 'Y', 0);
        }
        // The sectors must fit the track length, or the last one would lie partly outside the
        // range that the search treats as circular.
        ASSERT_LE(sectors * GCR_SECTOR_SIZE, length);
        // Reading starts only after the whole track is encoded, so a sector that overwrote its
        // neighbour would show up here.
        for (int s = 0; s < sectors; s++) {
            uint8_t out[256];
            ASSERT_EQ(0, gcr_extract_sector(slot, length, out, static_cast<int>(t), s)) << t << "/" << s;
            ASSERT_EQ(0, memcmp(out, pattern(static_cast<int>(t * 32 + s)).data(), 256)) << t << "/" << s;
        }
    }
    gcr_image_free(gcr);
    EXPECT_EQ(0, disk_image_close(&image));
}

TEST(GcrImage, HasTheThreeArraysBackToBack)
{
    // 70 lengths of four bytes give 280, and two arrays of 70 * 7928 bytes give 1109920. Padding
    // between them would make the sum larger.
    EXPECT_EQ(1110200u, sizeof(gcr_image));
    gcr_image *image = gcr_image_new();
    ASSERT_NE(nullptr, image);
    // The writes go to the last element of each array, which reaches the far end of the
    // allocation.
    image->track_lengths[69] = 7928;
    image->data[70 * 7928 - 1] = 1;
    image->zone_map[70 * 7928 - 1] = 3;
    gcr_image_free(image);
}

} // namespace
