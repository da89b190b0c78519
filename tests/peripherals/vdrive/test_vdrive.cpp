/* The virtual drive core: name parsing, formats and geometry, binding
 * images, private records, the snapshot modules; and images made by
 * Debian's cc1541 and cbmconvert read through the drive. */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/misc.h"
#include "core/snapshot.h"
#include "peripherals/attach.h"
#include "peripherals/fsdevice.h"
#include "vdrive_fixture.h"

using namespace vdfix;

namespace {

// One call of vdrive_split_name and what it must give back. When the result is not 0 the remaining
// expectations are placeholders and go unchecked.
struct SplitCase {
    const char *text;
    int length; /* -1: strlen */
    int write_in;
    int result;
    const char *name;
    unsigned int type;
    int write_out;
    int record_length; /* -1: not given */
};

TEST(VdriveCore, SplitName)
{
    // The types are 1 for S, 2 for P, 3 for U, 4 for L and 0 for none given. A W or R sets the
    // write flag, otherwise the caller's value stands, as FILE with 1 in and 1 out shows. Unknown
    // letters such as Q are passed over, and just the first colon ends the drive prefix. The byte
    // after L is a raw number, so a comma there means 44. $7F is still accepted, $80 is not, and a
    // comma with nothing behind it is an error.
    const SplitCase cases[] = {
        {"0:NAME,S,W", -1, 0, 0, "NAME", 1, 1, -1},
        {"$", -1, 0, 0, "", 0, 0, -1},
        {"$0", -1, 0, 0, "", 0, 0, -1},
        {"$0:A*,P", -1, 0, 0, "A*", 2, 0, -1},
        {"FILE", -1, 1, 0, "FILE", 0, 1, -1},
        {"FILE,R", -1, 1, 0, "FILE", 0, 0, -1},
        {"@0:OLD,U,W", -1, 0, 0, "OLD", 3, 1, -1},
        {"X,Q,P", -1, 0, 0, "X", 2, 0, -1},
        {"REL,L,\x20", -1, 0, 0, "REL", 4, 0, 32},
        {"REL,L,\x7f", -1, 0, 0, "REL", 4, 0, 127},
        {"REL,L,,", -1, 0, 0, "REL", 4, 0, ','},
        {"REL,L", -1, 0, 0, "REL", 4, 0, -1},
        {"REL,L,\x80", -1, 0, 2, "", 0, 0, -1},
        {"REL,L,", -1, 0, 2, "", 0, 0, -1},
        {"A,", -1, 0, 2, "", 0, 0, -1},
        {"", 0, 0, 2, "", 0, 0, -1},
        {"0:AB:CD", -1, 0, 0, "AB:CD", 0, 0, -1},
        {"NAME,PXYZ", 6, 0, 0, "NAME", 2, 0, -1}, /* the length bounds the text */
    };
    for (const SplitCase &c : cases) {
        unsigned int length = c.length < 0 ? (unsigned int)strlen(c.text) : (unsigned int)c.length;
        const uint8_t *name = nullptr;
        // Start values that no case expects, so a result the function failed to store shows up.
        // The 999 also proves that the record length is left alone when the name gives none.
        unsigned int name_length = 99, type = 99, record = 999;
        int write = c.write_in;
        int rc = vdrive_split_name((const uint8_t *)c.text, length, &name, &name_length, &write, &type, &record);
        EXPECT_EQ(rc, c.result) << c.text;
        // After a failure the outputs carry no promise, so they are not looked at.
        if (rc != 0)
            continue;
        EXPECT_EQ(std::string((const char *)name, name_length), c.name) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(write, c.write_out) << c.text;
        if (c.record_length >= 0)
            EXPECT_EQ(record, (unsigned int)c.record_length) << c.text;
        else
            EXPECT_EQ(record, 999u) << c.text;
    }
    const uint8_t *name;
    unsigned int n, t;
    int w = 0;
    // A null text is refused with the same code as a syntax error, although the length claims 3
    // bytes.
    EXPECT_EQ(vdrive_split_name(nullptr, 3, &name, &n, &w, &t, nullptr), 2);
    /* Without a record-length slot the byte after L is just skipped. */
    EXPECT_EQ(vdrive_split_name((const uint8_t *)"R,L,\x90", 5, &name, &n, &w, &t, nullptr), 0);
    EXPECT_EQ(t, 4u);
}

TEST(VdriveCore, GeometryAndFormatTables)
{
    struct Case {
        int format;
        unsigned int bam_track, name_offset, id_offset, dir_track, dir_sector;
        int distance;
    } cases[] = {
        {VDRIVE_IMAGE_FORMAT_1541, 18, 144, 162, 18, 1, 22}, {VDRIVE_IMAGE_FORMAT_1571, 18, 144, 162, 18, 1, 52},
        {VDRIVE_IMAGE_FORMAT_2040, 18, 144, 162, 18, 1, 22}, {VDRIVE_IMAGE_FORMAT_1581, 40, 4, 22, 40, 3, 40},
        {VDRIVE_IMAGE_FORMAT_8050, 39, 6, 24, 39, 1, 39},    {VDRIVE_IMAGE_FORMAT_8250, 39, 6, 24, 39, 1, 39},
    };
    // The drive is zeroed apart from its format, so the geometry must follow from the format
    // alone, without an image bound.
    for (const Case &c : cases) {
        vdrive vd{};
        vd.format = c.format;
        vdrive_set_disk_geometry(&vd);
        EXPECT_EQ(vd.bam_track, c.bam_track) << c.format;
        EXPECT_EQ(vd.bam_sector, 0u) << c.format;
        EXPECT_EQ(vd.bam_name_offset, c.name_offset) << c.format;
        EXPECT_EQ(vd.bam_id_offset, c.id_offset) << c.format;
        EXPECT_EQ(vd.dir_track, c.dir_track) << c.format;
        EXPECT_EQ(vd.dir_sector, c.dir_sector) << c.format;
        EXPECT_EQ(vdrive_bam_search_distance(c.format), c.distance) << c.format;
    }
    // The tracks sit on zone borders and on second sides. Track 36 of format 1 starts over with 21
    // sectors like track 1, and track 53 has 19 like track 18. Format 5 differs from format 0 on
    // track 18, with 20 sectors instead of 19.
    struct Spt {
        int format;
        unsigned int track;
        int sectors;
    } spt[] = {{0, 1, 21}, {0, 18, 19}, {0, 25, 18}, {0, 31, 17}, {0, 40, 17}, {1, 36, 21},
               {1, 53, 19}, {2, 1, 40}, {2, 80, 40}, {3, 39, 29}, {3, 40, 27}, {3, 77, 23},
               {4, 78, 29}, {4, 154, 23}, {5, 18, 20}};
    for (const Spt &c : spt)
        EXPECT_EQ(vdrive_sectors_per_track(c.format, c.track), c.sectors) << c.format << "/" << c.track;
    // 35 tracks are 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17 = 683 blocks, and five more tracks of 17
    // give 768.
    EXPECT_EQ(vdrive_blocks_per_disk(0, 35), 683);
    EXPECT_EQ(vdrive_blocks_per_disk(0, 40), 768);
    // The count stops growing at 42 tracks: 768 + 2 * 17 = 802, though 50 are asked for.
    EXPECT_EQ(vdrive_blocks_per_disk(0, 50), 802);
    // The double-sided formats hold twice their single-sided partners: 2 * 683 here and 2 * 2083
    // for format 4.
    EXPECT_EQ(vdrive_blocks_per_disk(1, 70), 1366);
    EXPECT_EQ(vdrive_blocks_per_disk(2, 80), 3200);
    EXPECT_EQ(vdrive_blocks_per_disk(3, 77), 2083);
    EXPECT_EQ(vdrive_blocks_per_disk(4, 154), 4166);
}

TEST(VdriveCore, UnknownFormatMessages)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    vdrive vd{};
    // A known format first fills in the geometry, so that the call with format 7 has values it
    // could spoil.
    vd.format = 1;
    vdrive_set_disk_geometry(&vd);
    vd.format = 7;
    vdrive_set_disk_geometry(&vd);
    EXPECT_EQ(vd.dir_track, 18u); /* unchanged */
    EXPECT_EQ(vdrive_sectors_per_track(7, 1), -1);
    EXPECT_EQ(vdrive_bam_search_distance(7), -1);
    EXPECT_EQ(vdrive_blocks_per_disk(7, 35), -1);
    // The log is read once after all four calls, each of which must have left its own message. The
    // one about the disk half comes from the search distance.
    std::string log = testutil::read_file(dir.file("log"));
    for (const char *text : {"Unknown disk type 7.  Cannot set disk geometry.",
                             "Unknown disk type 7.  Cannot calculate max sectors",
                             "Unknown disk type 7.  Cannot calculate disk half.",
                             "Unknown disk type 7.  Cannot calculate number of blocks."})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST(VdriveCore, PrepareUnit)
{
    vdrive vd{};
    // Channel 3 is made to look open from earlier use, to show that preparing a unit resets
    // channels that are not fresh.
    vd.channels[3].mode = VDRIVE_MODE_FILE;
    vd.channels[3].buffer = (uint8_t *)malloc(256);
    vdrive_prepare_unit(&vd, 9);
    EXPECT_EQ(vd.unit, 9u);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(vd.channels[i].mode, VDRIVE_MODE_FREE) << i;
    EXPECT_EQ(vd.channels[15].mode, VDRIVE_MODE_COMMAND);
    // The power-on line waits on the command channel as soon as the unit is prepared.
    EXPECT_EQ(reply(&vd), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");

    /* Preparing again keeps the command buffer. */
    uint8_t *buffer = vd.channels[15].buffer;
    // Replaces the 73 line before preparing again, so the second call does not start with that
    // status pending.
    vdrive_command_put_status(&vd, 0, 0, 0);
    vdrive_prepare_unit(&vd, 9);
    EXPECT_EQ(vd.channels[15].buffer, buffer);
    // The drive lives on the stack and is not closed by any call, so the test releases the command
    // buffer itself.
    free(buffer);
}

/* The command text the C64 sends on channel 15: written byte by byte, then
 * flushed as the serial layer does at UNLISTEN. */
void send_command(vdrive *vd, const std::string &text)
{
    for (char c : text)
        vdrive_iec_write(vd, (uint8_t)c, VDRIVE_COMMAND_CHANNEL);
    vdrive_iec_flush(vd, VDRIVE_COMMAND_CHANNEL);
}

TEST(VdriveCore, PreparedWhileAnotherStatusIsPendingShowsItsPowerOnLineAndTakesCommands)
{
    const std::string power_on = "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r";
    // Two separate drives are needed because a pending 73 is not private to one of them: what unit
    // 8 has not yet handed out affects how a status set for unit 9 is treated.
    vdrive first{}, second{};
    vdrive_prepare_unit(&first, 8);
    vdrive_prepare_unit(&second, 9); /* 73 of unit 8 still pending */
    EXPECT_EQ(reply(&second), power_on);
    vdrive_command_put_status(&second, 0, 0, 0);
    // Makes unit 8's 73 pending again. The check that follows shows that unit 9 still has its own
    // OK line.
    vdrive_command_put_status(&first, CBMDOS_IPE_DOS_VERSION, 0, 0);
    ASSERT_EQ(reply(&second), "00, OK,00,00\r");

    /* Unit 9 gets a new disk while unit 8's 73 is still unread: it shows
     * its own power-on line, and the next command is carried out. */
    vdrive_prepare_unit(&second, 9);
    EXPECT_EQ(reply(&second), power_on);
    // The length field holds the index of the last byte, not the count: the line has 38
    // characters, so 37 is expected.
    EXPECT_EQ(second.channels[15].length, (int)power_on.size() - 1);
    second.channels[3].mode = VDRIVE_MODE_BUFFER;
    send_command(&second, "I");
    EXPECT_EQ(second.channels[3].mode, VDRIVE_MODE_FREE) << "the command was not executed";
    EXPECT_EQ(reply(&second), "00, OK,00,00\r");

    /* A command whose status the pending rule ignores leaves a whole line,
     * not the command text written over the old reply. */
    vdrive_command_put_status(&first, CBMDOS_IPE_DOS_VERSION, 0, 0);
    // XYZ is no known command, so its error status would normally replace the line. With the 73 of
    // unit 8 pending the old OK line must come back complete.
    send_command(&second, "XYZ");
    EXPECT_EQ(reply(&second), "00, OK,00,00\r");
    free(first.channels[15].buffer);
    free(second.channels[15].buffer);
}

TEST(VdriveCore, AttachLogsAndSetsFormat)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    // The type selects what is created, while the format is what the drive derives when it opens
    // the file. QDK and G64 images are both handled as format 0 with 35 tracks.
    struct Case {
        int type;
        const char *file;
        int format;
        int tracks;
        const char *name;
    } cases[] = {
        {1541, "a.d64", 0, 35, "D64"}, {0, "a.qdk", 0, 35, "QDK"},  {1571, "a.d71", 1, 70, "D71"},
        {1581, "a.d81", 2, 80, "D81"}, {8050, "a.d80", 3, 77, "D80"}, {8250, "a.d82", 4, 154, "D82"},
        {2040, "a.d67", 5, 35, "D67"}, {100, "a.g64", 0, 35, "G64"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.file);
        ASSERT_EQ(disk_image_create(path.c_str(), c.type), 0) << c.file;
        vdrive *vd = vdrive_private_open(path.c_str(), 0);
        ASSERT_NE(vd, nullptr) << c.file;
        EXPECT_EQ(vd->format, c.format) << c.file;
        EXPECT_EQ(vd->num_tracks, c.tracks) << c.file;
        // Privately opened drives carry unit number 100, outside the range 8 to 11 of the attached
        // units. The log lines below show the same number.
        EXPECT_EQ(vd->unit, 100u);
        EXPECT_NE(vd->image, nullptr);
        EXPECT_EQ(vdrive_private_close(vd), 0);
        // Read after the close, so that both the attach and the detach line are present. The log
        // grows over the loop, but the path in each line ties it to its case.
        std::string log = testutil::read_file(dir.file("log"));
        EXPECT_NE(log.find(testutil::format("Unit 100: %s disk image attached: %s.", c.name, path.c_str())),
                  std::string::npos)
            << c.file;
        EXPECT_NE(log.find(testutil::format("Unit 100: %s disk image detached: %s.", c.name, path.c_str())),
                  std::string::npos)
            << c.file;
    }
}

TEST(VdriveCore, UnreadableBamFailsButStaysBound)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    /* A D64 with error bytes whose BAM block carries a read error. */
    std::string path = dir.file("err.d64");
    // 683 blocks of 256 bytes followed by one error byte for each block, 175531 bytes in all.
    Bytes image(683 * 257, 0);
    // The error bytes start at 683 * 256. The 17 tracks before track 18 hold 17 * 21 = 357 blocks,
    // so entry 357 belongs to 18/0, the BAM.
    image[683 * 256 + 357] = 2;
    testutil::write_bytes(path, image);

    disk_image di{};
    di.name = stralloc(path.c_str());
    ASSERT_EQ(disk_image_open(&di), 0);
    vdrive vd{};
    vdrive_prepare_unit(&vd, 8);
    EXPECT_EQ(vdrive_attach_image(&di, 8, &vd), -1);
    // Failure does not undo the binding: the drive still points at the image, so a caller has to
    // detach even after -1.
    EXPECT_EQ(vd.image, &di);
    EXPECT_NE(testutil::read_file(dir.file("log")).find("Cannot access BAM."), std::string::npos);
    // Detached before the image is closed, since the drive holds a pointer to it until then.
    vdrive_detach_image(&di, 8, &vd);
    EXPECT_EQ(vd.image, nullptr);
    disk_image_close(&di);
    free(vd.channels[15].buffer);
}

TEST(VdriveCore, PrivateOpenOfMissingFile)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);
    std::string path = dir.file("missing.d64");
    EXPECT_EQ(vdrive_private_open(path.c_str(), 1), nullptr);
    // The caller gets no more than a null pointer, so the log is where the path of the failed file
    // appears.
    EXPECT_NE(testutil::read_file(dir.file("log")).find("Cannot open file `" + path + "'"), std::string::npos);
}

TEST(VdriveCore, PrivateCreateFormatted)
{
    testutil::TempDir dir;
    std::string path = dir.file("new.d64");
    // The text before the comma becomes the disk name and the two characters after it the ID.
    ASSERT_EQ(vdrive_private_create_formatted(path.c_str(), "FRESH DISK,FD", 1541), 0);
    // 683 * 256 = 174848 bytes, a plain image without error bytes.
    EXPECT_EQ(testutil::read_bytes(path).size(), 174848u);
    vdrive *vd = vdrive_private_open(path.c_str(), 1);
    ASSERT_NE(vd, nullptr);
    std::vector<ListingLine> lines = split_listing(listing(vd));
    // An empty disk lists just its header line and the line of free blocks.
    ASSERT_EQ(lines.size(), 2u);
    // The header opens with the reverse-on code $12, and the name is filled with blanks to 16
    // characters inside the quotes.
    EXPECT_EQ(lines[0].text, "\x12\"FRESH DISK      \" FD 2A");
    // The 683 blocks less the 19 of track 18, which holds the BAM and the directory.
    EXPECT_EQ(lines[1].number, 664);
    vdrive_private_close(vd);

    /* Without a name, or with an empty one: one blank. */
    for (const char *name : {(const char *)nullptr, ""}) {
        // Each of the two cases gets a file of its own, so the second does not meet the image of
        // the first.
        std::string path81 = dir.file(name ? "empty.d81" : "new.d81");
        ASSERT_EQ(vdrive_private_create_formatted(path81.c_str(), name, 1581), 0);
        vd = vdrive_private_open(path81.c_str(), 1);
        ASSERT_NE(vd, nullptr);
        // The name starts at offset 4 in this format. One blank followed by the $A0 filler shows
        // that the name is a single blank and not an empty field.
        EXPECT_EQ(vd->bam[4], ' ');
        EXPECT_EQ(vd->bam[5], 0xa0);
        // 80 tracks of 40 blocks less the whole of track 40: 3200 - 40 = 3160.
        EXPECT_EQ(vdrive_bam_blocks_free(vd), 3160);
        vdrive_private_close(vd);
    }

    // An unknown image type makes the creation fail.
    EXPECT_EQ(vdrive_private_create_formatted(dir.file("bad").c_str(), "X", 1234), -1);
}

TEST(VdriveCore, SnapshotModules)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::open_log_file(dir.file("log")), 0);

    /* No unit holds an image: no modules, and reading finds none. */
    std::string name = dir.file("s.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    // Having nothing to save counts as success. The file size below proves that no empty module
    // was written either.
    EXPECT_EQ(vdrive_snapshot_save(s, 8), 0);
    snapshot_file_close(s);
    EXPECT_EQ(testutil::read_bytes(name).size(), (size_t)SNAPSHOT_HEADER_SIZE);

    /* Modules for units 8 and 9 (a newer version for 9), none for 10. */
    s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    // The modules are built by hand and carry no data, since the loader's walk over the units and
    // its version check are what is tested.
    snapshot_module_end(snapshot_module_begin(s, "VDRIVEIMAGE8", 1, 0));
    snapshot_module_end(snapshot_module_begin(s, "VDRIVEIMAGE9", 1, 2));
    // This one is a lure. It lies behind the gap at unit 10, and its version 3.0 would cause a
    // message of its own if it were ever read.
    snapshot_module_end(snapshot_module_begin(s, "VDRIVEIMAGE11", 3, 0));
    snapshot_file_close(s);
    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    // A newer module version is reported in the log but does not make the load fail, and neither
    // does a missing module.
    EXPECT_EQ(vdrive_snapshot_load(s, 8), 0);
    snapshot_file_close(s);
    std::string log = testutil::read_file(dir.file("log"));
    EXPECT_NE(log.find("Snapshot module version (1.2) newer than 1.0."), std::string::npos);
    /* Reading stopped at the missing unit 10. */
    EXPECT_EQ(log.find("Snapshot module version (3.0)"), std::string::npos);
}

/* Units 8-11 through the attach layer: snapshot modules for the units that
 * hold an image, and the disk ID of a unit's BAM. */
TEST(VdriveCore, AttachedUnitsSnapshotAndId)
{
    testutil::TempDir dir;
    // The callback registers the resources of both the attach layer and the file system device, as
    // attaching to a unit goes through them. The first failure is passed on and ends the test.
    ASSERT_EQ(testutil::open_log_file(dir.file("log"),
                                      [] {
                                          if (attach_add_resources() != 0)
                                              return -1;
                                          return fsdevice_add_resources();
                                      }),
              0);
    disk_image_open_log();
    vdrive_setup();
    attach_setup();
    std::string path = dir.file("unit9.d64");
    vdrive *made = blank_disk(path, 1541, "UNIT NINE", "U9");
    ASSERT_NE(made, nullptr);
    // The drive that made the disk is closed before the file is attached, so unit 9 is the one
    // drive using it.
    vdrive_private_close(made);
    ASSERT_EQ(attach_disk(9, path.c_str()), 0);

    std::string name = dir.file("s.msf");
    snapshot *s = snapshot_file_create(name.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    // The number 8 is where the walk over the units begins. The module for unit 9 is written by
    // this same call, while empty unit 8 leaves none.
    EXPECT_EQ(vdrive_snapshot_save(s, 8), 0);
    snapshot_file_close(s);
    uint8_t major, minor;
    s = snapshot_file_open(name.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_module_find(s, "VDRIVEIMAGE9", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    // The module is its header alone: it records that the unit held an image but none of the
    // image's data.
    EXPECT_EQ(m->size, SNAPSHOT_MODULE_HEADER_SIZE);
    snapshot_module_end(m);
    EXPECT_EQ(snapshot_module_find(s, "VDRIVEIMAGE8", &major, &minor), nullptr);
    snapshot_file_close(s);

    uint16_t id = 0;
    ASSERT_EQ(vdrive_bam_copy_id(9, &id), 0);
    // The first ID character goes to the low byte and the second to the high byte: U is $55 and 9
    // is $39, which gives $3955.
    EXPECT_EQ(id, 'U' | ('9' << 8));
    EXPECT_EQ(vdrive_bam_copy_id(9, nullptr), -1);
    // Changes the BAM held in memory. The file still has the old ID, as the reload further down
    // brings back.
    ASSERT_EQ(vdrive_bam_store_id(9, 'X' | ('Y' << 8)), 0);
    vdrive *vd = attach_get_vdrive(9);
    ASSERT_NE(vd, nullptr);
    // 162 is the ID offset of the 1541 format, two bytes from there on.
    EXPECT_EQ(vd->bam[162], 'X');
    EXPECT_EQ(vd->bam[163], 'Y');
    /* Reloading brings back what the disk holds. */
    EXPECT_EQ(vdrive_bam_reload(9), 0);
    EXPECT_EQ(vd->bam[162], 'U');
    // Runs while the temporary directory still exists, since that is removed when the test
    // function ends.
    attach_shutdown();
}

/* ------------------------------------------------------------------------ */
/* Images made by other tools. */

struct ToolFile {
    std::string host;  /* file on the host */
    std::string name;  /* name on the disk */
    Bytes data;
    uint8_t type;      /* type byte expected in the entry */
};

/* capacity: the free blocks of the empty disk as the tool made it. */
void check_tool_image(const std::string &path, int format, const std::vector<ToolFile> &files,
                      const std::string &header_name, int capacity)
{
    // The ASSERTs in this helper end the helper and not the calling test, so a bad image does not
    // keep the caller from trying the next one.
    vdrive *vd = vdrive_private_open(path.c_str(), 1);
    ASSERT_NE(vd, nullptr);
    ASSERT_NE(vd->image, nullptr);
    EXPECT_EQ(vd->format, format);

    std::vector<ListingLine> lines = split_listing(listing(vd));
    // One line for the header and one for the free blocks stand around the file lines.
    ASSERT_EQ(lines.size(), files.size() + 2);
    // An empty header name means that the caller makes no claim about the disk's name, so the
    // check is left out.
    if (!header_name.empty()) {
        EXPECT_EQ(lines[0].text.substr(0, 2 + header_name.size()), "\x12\"" + header_name);
    }
    int used = 0;
    // The listing is expected in the order of the list, which is the order in which the files were
    // handed to the tool.
    for (size_t i = 0; i < files.size(); i++) {
        // A block carries 254 data bytes, as two go to the link, and the division rounds up: 1000
        // bytes need 4 blocks, 300 need 2 and exactly 254 need 1.
        int blocks = (int)(files[i].data.size() + 253) / 254;
        // An empty file still takes up one block.
        if (blocks == 0)
            blocks = 1;
        used += blocks;
        EXPECT_EQ(lines[i + 1].number, blocks) << files[i].name;
        EXPECT_NE(lines[i + 1].text.find("\"" + files[i].name + "\""), std::string::npos)
            << lines[i + 1].text;
        // Type byte $82 is a closed PRG, which is read over channel 0, the load channel. Other
        // types use data channel 2.
        ReadResult r = load(vd, files[i].name, files[i].type == 0x82 ? 0 : 2);
        ASSERT_EQ(r.open_status, 0) << files[i].name;
        EXPECT_EQ(r.data, files[i].data) << files[i].name;
    }
    // The free count is checked both in the listing and straight from the BAM. With 4 + 2 + 20
    // blocks used, the 664 of a D64 come down to 638.
    EXPECT_EQ(lines.back().number, capacity - used);
    EXPECT_EQ(vdrive_bam_blocks_free(vd), capacity - used);
    vdrive_private_close(vd);
}

TEST(VdriveInterop, Cc1541Images)
{
    if (!testutil::have_program("cc1541"))
        GTEST_SKIP() << "cc1541 not installed";
    testutil::TempDir dir;
    // The third name fills all 16 characters, so it reaches the closing quote without any padding,
    // and its 20 blocks run over several sectors.
    std::vector<ToolFile> files = {{"one.prg", "FIRST", pattern_bytes(1000, 1), 0x82},
                                   {"two.seq", "SECOND", pattern_bytes(300, 2), 0x81},
                                   {"three.prg", "THIRD FILE NAME!", pattern_bytes(5000, 3), 0x82}};
    for (const ToolFile &f : files)
        testutil::write_bytes(dir.file(f.host), f.data);

    /* cc1541 leaves the free counts of the D71's second side (bytes
     * 221-255 of 18/0) at 0 while its bitmaps in 53/0 are set: the drive
     * counts what the disk says, the first side's 664. */
    struct Image {
        const char *file;
        int format;
        int capacity;
    } images[] = {{"cc.d64", 0, 664}, {"cc.d71", 1, 664}, {"cc.d81", 2, 3160}};
    for (const Image &im : images) {
        /* cc1541 takes ASCII names: lower case becomes unshifted PETSCII
         * (the upper-case letters of the C64). */
        std::vector<std::string> argv = {"cc1541", "-n", "cc disk", "-i", "cc"};
        for (const ToolFile &f : files) {
            std::string lower = f.name;
            // The cast keeps the argument of tolower in its valid range where char is signed.
            for (char &ch : lower)
                ch = (char)tolower((unsigned char)ch);
            // The type is spelled out for each file because the list changes from PRG to SEQ and
            // back.
            argv.insert(argv.end(), {"-T", f.type == 0x82 ? "PRG" : "SEQ", "-f", lower, "-w", f.host});
        }
        argv.push_back(im.file);
        // The tool runs inside the temporary directory, so the host files and the image can be
        // given by bare names.
        testutil::RunResult r = testutil::run(argv, dir.path(), {}, 60);
        ASSERT_EQ(r.status, 0) << r.err;
        // The helper does not know which image it is checking, so the trace adds the file name to
        // its failures.
        SCOPED_TRACE(im.file);
        check_tool_image(dir.file(im.file), im.format, files, "CC DISK", im.capacity);
    }
}

TEST(VdriveInterop, CbmconvertImages)
{
    if (!testutil::have_program("cbmconvert"))
        GTEST_SKIP() << "cbmconvert not installed";
    testutil::TempDir dir;
    /* Native files: the host name without extension becomes the CBM name,
     * the extension the type. */
    std::vector<ToolFile> files = {{"alpha.prg", "ALPHA", pattern_bytes(2000, 4), 0x82},
                                   {"beta.seq", "BETA", pattern_bytes(254, 5), 0x81}};
    for (const ToolFile &f : files)
        testutil::write_bytes(dir.file(f.host), f.data);

    // Here the D71 is expected with both sides counted, 2 * 664 = 1328, unlike the image made by
    // cc1541.
    struct Image {
        const char *option;
        const char *file;
        int format;
        int capacity;
    } images[] = {{"-D4", "cv.d64", 0, 664}, {"-D7", "cv.d71", 1, 1328}, {"-D8", "cv.d81", 2, 3160}};
    for (const Image &im : images) {
        // The double dash ends the options, so the names added after it are taken as input files.
        std::vector<std::string> argv = {"cbmconvert", im.option, im.file, "-n", "--"};
        for (const ToolFile &f : files)
            argv.push_back(f.host);
        testutil::RunResult r = testutil::run(argv, dir.path(), {}, 60);
        ASSERT_EQ(r.status, 0) << r.err;
        SCOPED_TRACE(im.file);
        // No disk name is passed to cbmconvert, so the header is not compared. The files take 8 +
        // 1 = 9 blocks, which leaves 655 on the D64.
        check_tool_image(dir.file(im.file), im.format, files, "", im.capacity);
    }
}

} // namespace
