/* The disk in the mechanism: GCR tracks built from D64, D67 and G64 images
 * (with the D64 error codes), written tracks decoded back into the image,
 * the 40-track extension policies, the head's limits and sides. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive_harness.h"
#include "peripherals/diskimage.h"
#include "peripherals/gcr.h"
#include "support/testutil.h"
#include "../peripherals/raw_image.h"

using namespace drive_harness;
using testutil::TempDir;

namespace {

// The 1541's zones add up to this: 17 tracks of 21 sectors, 7 of 19, 6 of 18 and 5 of 17 make 357
// + 133 + 108 + 85 = 683. The error table needs one byte for each block.
constexpr int D64_BLOCKS = 683;

/* A 35-track D64 whose every sector holds its track and sector number, with
 * an error byte per block when errors are given. */
std::vector<uint8_t> numbered_d64(const std::vector<std::pair<int, uint8_t>> &errors = {})
{
    std::vector<uint8_t> image(D64_FILE_SIZE_35, 0);
    rawimage::RawImage raw(image, 1541);
    for (int t = 1; t <= 35; t++) {
        for (int s = 0; s < rawimage::RawImage::sectors(1541, t); s++) {
            size_t o = raw.offset(t, s);
            // Byte i is track * 7 + sector * 3 + i, cut to 8 bits, so 3/1 starts with 24 and wraps
            // to 0 at i = 232. Every fill is a permutation of 0 to 255, whose XOR is 0.
            for (int i = 0; i < 256; i++)
                image[o + i] = static_cast<uint8_t>(t * 7 + s * 3 + i);
        }
    }
    /* The BAM's disk ID. */
    image[raw.offset(18, 0) + 162] = '4';
    // The ID has to follow the fill loop, which also covers 18/0.
    image[raw.offset(18, 0) + 163] = '2';
    // Without errors nothing is appended, so the file keeps the plain 35-track size that the
    // extension test compares with.
    if (!errors.empty()) {
        std::vector<uint8_t> bytes(D64_BLOCKS, 1);
        for (auto &e : errors)
            bytes[static_cast<size_t>(e.first)] = e.second;
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

// Index of a block in the error table, tracks counted from 1 and sectors from 0: block_of(2, 0) is
// 21 and block_of(3, 1) is 21 + 21 + 1 = 43.
int block_of(int track, int sector)
{
    int block = 0;
    for (int t = 1; t < track; t++)
        block += rawimage::RawImage::sectors(1541, t);
    return block + sector;
}

/* The decoded data block (ID, 256 bytes, checksum) of a sector of the
 * GCR surface, or an empty vector. */
std::vector<uint8_t> gcr_block(int track, int sector)
{
    // Slots have a fixed stride whatever the track's real length, so track 18 starts at 17 *
    // GCR_MAX_TRACK_SIZE; the searches get the real length from track_lengths.
    const uint8_t *data = state8()->gcr->data + (track - 1) * GCR_MAX_TRACK_SIZE;
    int length = static_cast<int>(state8()->gcr->track_lengths[track - 1]);
    int header = gcr_seek_header(track, sector, data, length);
    if (header < 0)
        return {};
    // The data block has a SYNC of its own behind the header, so this search starts where the
    // header was found.
    int pos = gcr_seek_sync(header, data, length);
    if (pos < 0)
        return {};
    std::vector<uint8_t> block(GCR_DATA_BLOCK_SIZE);
    gcr_decode_block(block.data(), pos, data, length);
    return block;
}

// Each test starts with a fresh 1541 on track 18 and one image member, which attach() fills and
// TearDown releases. No drive code runs: the tests move the head, change GCR bytes and flush by
// direct calls.
class DriveDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The drive comes before its surface, because give_surface works on the state set up here.
        // It also sets the type back after a test that switched to a 1571.
        standalone(DRIVE_TYPE_1541);
        give_surface(36);
        disk_image_open_log();
    }
    void TearDown() override
    {
        // A null fd means that nothing was opened, as when a test fails before its attach. The
        // drive lets go of the image before it is closed.
        if (image.fd) {
            drive_detach_image(&image, 8);
            disk_image_close(&image);
        }
    }

    /* Opens and attaches a file to unit 8. */
    int attach(const std::string &name, int read_only = 0)
    {
        // Overwriting the struct drops whatever handle it held, so an earlier image must be closed
        // before the next attach.
        image = disk_image{};
        // The struct keeps a plain pointer and outlives the caller's string, which is often a
        // temporary from dir.file(), hence the heap copy.
        image.name = strdup(name.c_str());
        image.read_only = read_only;
        if (disk_image_open(&image) < 0)
            return -1;
        // A refusal here returns with the image still open, unlike a failed open; the caller then
        // has to close it.
        return drive_attach_image(&image, 8);
    }

    /* A new data block for a sector on the GCR track under the head, as a
     * DOS would write it. */
    void write_on_head_track(int sector, uint8_t fill)
    {
        drive_state *d = state8();
        uint8_t data[256];
        memset(data, fill, sizeof data);
        // The head must already be on the wanted track: half-track 36 gives track 18 for the
        // header search. A failed assertion leaves only this helper, with the track not marked
        // dirty, and the calling test goes on.
        ASSERT_EQ(gcr_replace_sector(d->track_data, static_cast<int>(d->track_size), data, d->current_half_track / 2,
                                     sector),
                  0);
        // Changing the GCR bytes alone does not mark the track for writing; the later flush goes
        // by this flag.
        d->track_dirty = 1;
    }

    TempDir dir;
    disk_image image{};
};

} // namespace

TEST_F(DriveDisk, D64ErrorCodesShapeTheBuiltTracks)
{
    /* 21 (no SYNC) on 1/3, 22 (no data block) on 2/0, 23 (checksum) on
     * 3/1. */
    testutil::write_bytes(dir.file("e.d64"),
                          numbered_d64({{block_of(1, 3), 3}, {block_of(2, 0), 4}, {block_of(3, 1), 5}}));
    ASSERT_EQ(attach(dir.file("e.d64")), 0);
    EXPECT_EQ(state8()->disk_id[0], '4');
    EXPECT_EQ(state8()->disk_id[1], '2');
    const uint8_t *track1 = state8()->gcr->data;
    // The code was given for sector 3 alone, yet the whole slot must be blank, sectors 0 to 2
    // included.
    for (int i = 0; i < GCR_MAX_TRACK_SIZE; i++)
        ASSERT_EQ(track1[i], 0) << "track 1 has no SYNC at all";

    // The header of 2/0 is still found and a block still decodes; only its ID differs, $FF in
    // place of $07.
    std::vector<uint8_t> b = gcr_block(2, 0);
    ASSERT_EQ(b.size(), size_t(GCR_DATA_BLOCK_SIZE));
    EXPECT_EQ(b[0], 0xff);

    b = gcr_block(3, 1);
    ASSERT_EQ(b.size(), size_t(GCR_DATA_BLOCK_SIZE));
    uint8_t xor_sum = 0;
    for (int i = 1; i <= 256; i++)
        xor_sum ^= b[i];
    EXPECT_EQ(b[0], 0x07);
    // The cast is needed because ~ works on an int: with this fill the XOR is 0, and ~0 would be
    // -1 instead of the 255 stored in the byte.
    EXPECT_EQ(b[257], static_cast<uint8_t>(~xor_sum));
    EXPECT_EQ(b[1], static_cast<uint8_t>(3 * 7 + 3));

    // The neighbour on the same track shows that the checksum error stays with its one sector.
    b = gcr_block(3, 2);
    ASSERT_EQ(b.size(), size_t(GCR_DATA_BLOCK_SIZE));
    xor_sum = 0;
    for (int i = 1; i <= 256; i++)
        xor_sum ^= b[i];
    EXPECT_EQ(b[257], xor_sum) << "a sector without an error has its own checksum";
}

TEST_F(DriveDisk, AWrittenTrackIsDecodedBackIntoTheImage)
{
    std::vector<uint8_t> original = numbered_d64();
    testutil::write_bytes(dir.file("w.d64"), original);
    ASSERT_EQ(attach(dir.file("w.d64")), 0);
    drive_seek_half_track(36, state8());
    write_on_head_track(5, 0xc3);
    drive_step_head(1, 0); /* the track goes back before the head moves */
    EXPECT_EQ(state8()->track_dirty, 0);
    // The file is read while the image is still attached, so the step alone must have brought the
    // sector to disk.
    std::vector<uint8_t> after = testutil::read_bytes(dir.file("w.d64"));
    rawimage::RawImage raw(after, 1541);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(raw.block(18, 5)[i], 0xc3);
    size_t o = raw.offset(18, 5);
    // Decoding a track may rewrite all its sectors, so every byte outside 18/5 is compared. That
    // sector is block 357 + 5 = 362, offsets 92672 to 92927.
    for (size_t i = 0; i < after.size(); i++) {
        if (i < o || i >= o + 256) {
            ASSERT_EQ(after[i], original[i]) << "offset " << i;
        }
    }
}

TEST_F(DriveDisk, TheExtendPoliciesDecideAboutTrack36)
{
    // Growing to 40 tracks adds 5 * 17 = 85 blocks, 683 + 85 = 768. Where the policy refuses, the
    // file keeps its size and the track stays dirty.
    const struct {
        const char *name;
        int policy;
        long size_after;
        int dirty_after;
    } cases[] = {{"never", 0, D64_FILE_SIZE_35, 1}, {"ask, answered no", 1, D64_FILE_SIZE_35, 1},
                 {"on access", 2, 768 * 256, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each policy gets its own file, so an image already extended cannot influence another
        // case.
        std::string name = dir.file(std::string("x") + std::to_string(c.policy) + ".d64");
        testutil::write_bytes(name, numbered_d64());
        ASSERT_EQ(attach(name), 0);
        state8()->extend_policy = c.policy;
        drive_seek_half_track(72, state8());
        /* A DOS formats the new track: one sector header and block. */
        uint8_t block[GCR_DATA_BLOCK_SIZE] = {0x07};
        // The checksum byte can stay 0, since 256 equal bytes XOR to 0.
        memset(block + 1, 0x5e, 256);
        gcr_encode_sector(block, state8()->track_data, 36, 0, '4', '2', 0);
        state8()->track_dirty = 1;
        drive_flush_gcr_track(0);
        EXPECT_EQ(static_cast<long>(testutil::read_bytes(name).size()), c.size_after);
        EXPECT_EQ(state8()->track_dirty, c.dirty_after);
        if (c.policy == 2) {
            rawimage::RawImage raw(name, 1541);
            EXPECT_EQ(raw.block(36, 0)[0], 0x5e);
            // 40/16 is the last sector of the last added track, so reading it shows that the
            // extension goes to the full 40 tracks and not just to the one written.
            EXPECT_EQ(raw.block(40, 16)[0], 0) << "the new tracks are zero";
        }
        if (c.policy == 1) {
            EXPECT_EQ(state8()->extend_ask_pending, 0) << "asked once per attach";
        }
        drive_detach_image(&image, 8);
        disk_image_close(&image);
    }
}

TEST_F(DriveDisk, D67TracksHoldAllTheirSectorsAndGoBackToTheFile)
{
    ASSERT_EQ(disk_image_create(dir.file("o.d67").c_str(), DISK_IMAGE_TYPE_D67), 0);
    ASSERT_EQ(attach(dir.file("o.d67")), 0);
    /* Track 18 of the 2040 format has 20 sectors: more than the zone's 7142
     * bytes hold at 360 bytes each. */
    EXPECT_GE(state8()->gcr->track_lengths[17], 20u * GCR_SECTOR_SIZE);
    drive_seek_half_track(36, state8());
    // Sectors count from 0, so 19 is the twentieth, one that track 18 of a 1541 does not have.
    EXPECT_EQ(gcr_block(18, 19).size(), size_t(GCR_DATA_BLOCK_SIZE));
    write_on_head_track(19, 0x67);
    drive_flush_gcr_track(0);
    rawimage::RawImage raw(dir.file("o.d67"), 2040);
    EXPECT_EQ(raw.block(18, 19)[100], 0x67);
}

TEST_F(DriveDisk, G64TracksAreLoadedWholeAndWrittenBack)
{
    /* A G64 of the numbered disk: 84 half-tracks, whole tracks only, each
     * track record as long as its zone holds. */
    std::vector<uint8_t> d64 = numbered_d64();
    rawimage::RawImage raw(d64, 1541);
    static const int lengths[4] = {6250, 6666, 7142, 7692};
    // Signature, version 0, 84 half-tracks, then the largest track size with its low byte first:
    // $1EF8 = 7928.
    std::vector<uint8_t> g64 = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 84, 0xf8, 0x1e};
    // Two tables of 84 four-byte entries, offsets first and speed zones second. Entries left at 0
    // stand for half-tracks without data.
    std::vector<uint8_t> tables(8 * 84, 0), tracks;
    const uint32_t first = 12 + 8 * 84;
    for (int t = 1; t <= 35; t++) {
        int zone = t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0;
        std::vector<uint8_t> record(2 + GCR_MAX_TRACK_SIZE, 0x55);
        // The length goes low byte first, so 7142 = $1BE6 is stored as $E6 $1B.
        record[0] = static_cast<uint8_t>(lengths[zone]);
        record[1] = static_cast<uint8_t>(lengths[zone] >> 8);
        for (int sct = 0; sct < rawimage::RawImage::sectors(1541, t); sct++) {
            uint8_t block[GCR_DATA_BLOCK_SIZE] = {0x07};
            memcpy(block + 1, raw.block(t, sct), 256);
            for (int i = 0; i < 256; i++)
                block[257] ^= block[1 + i];
            // Sectors lie every 360 bytes behind the two length bytes. The tightest zone still
            // fits: 21 * 360 = 7560 of 7692.
            gcr_encode_sector(block, record.data() + 2 + sct * GCR_SECTOR_SIZE, t, sct, '4', '2', 0);
        }
        // Offsets count from the start of the file: track 1 is at 12 + 672 = 684. The value must
        // be taken before this record is appended.
        uint32_t offset = first + static_cast<uint32_t>(tracks.size());
        // A whole track is every second half-track, hence 8 bytes per track: the offset of track
        // 18 is at 8 * 17 = 136 in the tables.
        for (int b = 0; b < 4; b++)
            tables[8 * (t - 1) + b] = static_cast<uint8_t>(offset >> (8 * b));
        tables[4 * 84 + 8 * (t - 1)] = static_cast<uint8_t>(zone);
        tracks.insert(tracks.end(), record.begin(), record.end());
    }
    g64.insert(g64.end(), tables.begin(), tables.end());
    g64.insert(g64.end(), tracks.begin(), tracks.end());
    testutil::write_bytes(dir.file("p.g64"), g64);

    // Attaching checks the image against the type, so it is set first. The memory map stays that
    // of the 1541, which does not matter as no drive code runs.
    state8()->type = DRIVE_TYPE_1571; /* a 1571 takes G64 images too */
    ASSERT_EQ(attach(dir.file("p.g64")), 0);
    EXPECT_EQ(state8()->gcr_valid, 1);
    EXPECT_EQ(state8()->gcr->track_lengths[17], 7142u);
    std::vector<uint8_t> b = gcr_block(18, 3);
    ASSERT_EQ(b.size(), size_t(GCR_DATA_BLOCK_SIZE));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1, b.begin() + 257),
              std::vector<uint8_t>(raw.block(18, 3), raw.block(18, 3) + 256));

    drive_seek_half_track(2, state8());
    write_on_head_track(4, 0x99);
    drive_flush_gcr_track(0);
    drive_detach_image(&image, 8);
    disk_image_close(&image);
    // A second struct opens the file anew, so the sectors come from what was written to it and not
    // from the drive's surface.
    disk_image reread{};
    reread.name = strdup(dir.file("p.g64").c_str());
    ASSERT_EQ(disk_image_open(&reread), 0);
    uint8_t sector[256];
    ASSERT_EQ(disk_image_get_sector(&reread, sector, 1, 4), 0);
    EXPECT_EQ(sector[0], 0x99);
    ASSERT_EQ(disk_image_get_sector(&reread, sector, 1, 5), 0);
    EXPECT_EQ(sector[0], raw.block(1, 5)[0]);
    disk_image_close(&reread);
}

TEST_F(DriveDisk, ImagesMustFitTheDriveType)
{
    ASSERT_EQ(disk_image_create(dir.file("d.d71").c_str(), DISK_IMAGE_TYPE_D71), 0);
    EXPECT_EQ(attach(dir.file("d.d71")), -1) << "a 1541 takes no D71";
    // The refused image is still open and has to be closed before attach() overwrites the struct.
    disk_image_close(&image);
    state8()->type = DRIVE_TYPE_1571;
    EXPECT_EQ(attach(dir.file("d.d71")), 0);
}

TEST_F(DriveDisk, DetachingClearsTheSurfaceAndOpensTheWindow)
{
    testutil::write_bytes(dir.file("a.d64"), numbered_d64());
    // Nothing runs the drive here, so its clock stays on the chosen value and the stamps can be
    // compared exactly.
    drive_clk[0] = 5000;
    ASSERT_EQ(attach(dir.file("a.d64")), 0);
    EXPECT_EQ(state8()->attach_clk, 5000u);
    drive_clk[0] = 9000;
    ASSERT_EQ(drive_detach_image(&image, 8), 0);
    EXPECT_EQ(state8()->detach_clk, 9000u);
    EXPECT_EQ(state8()->gcr_valid, 0);
    for (int i = 0; i < GCR_NUM_SLOTS * GCR_MAX_TRACK_SIZE; i++)
        ASSERT_EQ(state8()->gcr->data[i], 0);
    disk_image_close(&image);
}

TEST(DriveHead, StepsStopAtTheEndsAndTheSecondSideOfA1571)
{
    standalone(DRIVE_TYPE_1541);
    give_surface(4);
    // Ten steps are more than the way to the stop, so the head must stay on half-track 2 when
    // pushed further.
    for (int i = 0; i < 10; i++)
        drive_step_head(-1, 0);
    EXPECT_EQ(state8()->current_half_track, 2);
    drive_seek_half_track(83, state8());
    for (int i = 0; i < 10; i++)
        drive_step_head(1, 0);
    EXPECT_EQ(state8()->current_half_track, 84);

    state8()->type = DRIVE_TYPE_1571;
    drive_seek_half_track(36, state8());
    drive_set_side(1, 0);
    // Side 1 is numbered 70 half-tracks higher, 36 + 70 = 106.
    EXPECT_EQ(state8()->current_half_track, 106) << "side 1 of track 18";
    drive_set_side(0, 0);
    EXPECT_EQ(state8()->current_half_track, 36);
    // Half-track 70 is the last of side 0; one step more would run into the numbers of side 1,
    // whose track 1 is 72.
    drive_seek_half_track(70, state8());
    drive_step_head(1, 0);
    EXPECT_EQ(state8()->current_half_track, 70);
}
