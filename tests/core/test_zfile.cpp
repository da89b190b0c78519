/* The compressed-file layer: plain, gzip, bzip2, zip, lha, zipcode, Lynx and
 * TZX files, packing back on close, close actions and names that look like
 * options. */
#include "core/zfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

using testutil::TempDir;

namespace {

// GTEST_SKIP returns from the function it expands in, so this must stand directly in a test body,
// ahead of anything that needs the program; inside a helper it would leave only the helper.
#define REQUIRE_PROGRAM(name)                                                              \
    do {                                                                                   \
        if (!testutil::have_program(name))                                                 \
            GTEST_SKIP() << "the program " << (name) << " is not installed";              \
    } while (0)

// Reads from the current position, so a caller that has written or read before must seek first.
// The string is filled by byte count, so zero bytes in images and archives survive, and the last
// short block is kept.
std::string read_stream(FILE *stream)
{
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
        s.append(buffer, n);
    return s;
}

// With -c the packed bytes go to standard output and the source file stays where it is. The "--"
// lets names such as "-d.gz" through as files. EXPECT is used because the fatal ASSERT forms
// cannot stand in a function that returns a value.
std::string pack(const char *program, const std::string &file)
{
    testutil::RunResult r = testutil::run({program, "-c", "--", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string unpack(const char *program, const std::string &file)
{
    testutil::RunResult r = testutil::run({program, "-cd", "--", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

void write_script(const std::string &name, const std::string &body)
{
    // The body follows the interpreter line directly, and without the execute bits set below a
    // search through PATH would pass the script over.
    testutil::write_file(name, "#!/bin/sh\n" + body);
    chmod(name.c_str(), 0755);
}

// The CRC-16 that lha stores for a member: start value 0, low bit first, polynomial 0xa001. For
// the single byte 0x01 the first step gives 0xa001, the next 0xf001, and after eight steps the
// result is 0xc0c1.
uint16_t crc16(const std::string &data)
{
    uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xa001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Appends the low bytes of value, lowest first, and drops the rest: 0x5a210000 in 4 bytes becomes
// 00 00 21 5a.
void put_le(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

/* An lha archive of stored ("-lh0-") members with level-0 headers. */
std::string make_lzh(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string archive;
    for (const auto &[name, data] : members) {
        // The string holds the header from its third byte on. The two bytes before it, size and
        // checksum, depend on the finished header and are therefore put straight into the archive
        // further down.
        std::string header = "-lh0-";
        // Both sizes are equal because a stored member is not compressed.
        put_le(header, static_cast<uint32_t>(data.size()), 4); /* packed size */
        put_le(header, static_cast<uint32_t>(data.size()), 4); /* original size */
        put_le(header, 0x5a210000, 4);                          /* DOS time stamp */
        header += '\x20';                                       /* attribute */
        header += '\0';                                         /* header level */
        header += static_cast<char>(name.size());
        header += name;
        // The checksum covers the member's data, not the header, and ends the level-0 header.
        put_le(header, crc16(data), 2);
        unsigned sum = 0;
        for (unsigned char byte : header)
            sum += byte;
        // The size byte counts neither itself nor the checksum byte. The fixed fields take 22
        // bytes, so "game.d64" gives 22 + 8 = 30, and a name may have at most 233 characters
        // before the value no longer fits one byte.
        archive += static_cast<char>(header.size());
        archive += static_cast<char>(sum & 0xff);
        archive += header + data;
    }
    // A header size of zero marks the end of the archive.
    archive += '\0';
    return archive;
}

/* Sector records of track 1 as a zipcode part "1!" holds them, after its
 * four leading bytes: plain, filled and run-length packed records. */
enum ZipcodeDamage { INTACT, RUN_TOO_LONG, SECTOR_TWICE };
// Writes 20 sector records, 0 to 19, whose kind follows from sector % 3. Each damage value spoils
// just one record and leaves the others well formed, so a rejection can only come from that
// record.
std::string make_zipcode_part(ZipcodeDamage damage = INTACT)
{
    // The length is given because the first byte is zero and would otherwise end the string. The
    // literal is split so that "AB" is not read as further hex digits of \x04.
    std::string part("\x00\x04" "AB", 4);
    for (int sector = 0; sector < 20; sector++) {
        if (sector % 3 == 0) {
            part += '\x01';
            // For SECTOR_TWICE the record of sector 6 claims to be sector 3, which has already
            // been written, so 3 occurs twice and 6 is missing while the record's length stays
            // right.
            part += static_cast<char>(damage == SECTOR_TWICE && sector == 6 ? 3 : sector);
            part += std::string(256, static_cast<char>('a' + sector));
        } else if (sector % 3 == 1) {
            // The low bits still hold track 1; the bit 0x40 marks a sector filled with one byte,
            // so the whole record takes three bytes.
            part += '\x41';
            part += static_cast<char>(sector);
            part += 'F';
        } else {
            /* marker 0xEE: six literal bytes, then 250 x 'R' */
            part += '\x81';
            part += static_cast<char>(sector);
            // L counts the bytes that follow the marker definition: six literals plus the three
            // bytes of the run (marker, count, value), 9 in all.
            part += static_cast<char>(9); /* L */
            part += '\xee';               /* M */
            part += "123456";
            part += '\xee';
            // The record must unpack to exactly 256 bytes: 6 literals + 250 = 256. With 251 in
            // sector 8 it comes to 257, one byte beyond the sector.
            part += static_cast<char>(damage == RUN_TOO_LONG && sector == 8 ? 251 : 250);
            part += 'R';
        }
    }
    return part;
}

} // namespace

/* Each test gets its own directory, its own temporary directory (to see that
 * no temporary file is left behind) and a log file. */
class ZFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir.file("tmp"));
        std::filesystem::create_directory(dir.file("bin"));
        // Temporary files have to land in the directory that temp_files() counts. The two other
        // variables are removed so that neither can name a different place.
        setenv("TMPDIR", dir.file("tmp").c_str(), 1);
        unsetenv("temp");
        unsetenv("tmp");
        const char *path = getenv("PATH");
        old_path = path != nullptr ? path : "/usr/bin:/bin";
        // The test's bin directory comes first, so a script there hides an installed program of
        // the same name, while programs without a fake are still found.
        setenv("PATH", (dir.file("bin") + ":" + old_path).c_str(), 1);

        log_name = dir.file("mero.log");
        // This check comes after old_path is set because TearDown also runs when SetUp fails, and
        // it would otherwise restore an empty PATH.
        ASSERT_EQ(testutil::open_log_file(log_name), 0);
    }
    // The environment belongs to the whole process, so a later test would otherwise inherit this
    // test's bin directory or, after MissingToolIsACleanFailure, a PATH without the usual tools.
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    // Counts the entries directly inside the temporary directory. The tests expect 1 while an
    // unpacked copy is in use and 0 once it has been removed.
    int temp_files() const
    {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.file("tmp"))) {
            (void)entry;
            count++;
        }
        return count;
    }
    std::string log() const { return testutil::read_file(log_name); }

    /* A fake tool in the test's bin directory that records its arguments,
     * one a line, in <tool>.args. */
    void fake_tool(const std::string &tool, const std::string &body)
    {
        // The arguments are recorded before the body runs, so the .args file exists even if the
        // body fails, and its absence proves that the tool was not started. Each run overwrites
        // the record of the one before.
        write_script(dir.file("bin/" + tool),
                     "printf '%s\\n' \"$@\" > '" + dir.file(tool + ".args") + "'\n" + body);
    }
    std::string tool_args(const std::string &tool) const
    {
        return testutil::read_file(dir.file(tool + ".args"));
    }

    TempDir dir;
    std::string old_path;
    std::string log_name;
};

/* ---- plain files, the list and close actions ---- */

TEST(ZFileUnused, CloseBeforeFirstUseFailsWithBadFile)
{
    // As the test's name says, this needs a process in which nothing has yet been opened with
    // zfile_fopen. CloseOfStreamNotOpenedHereClosesIt keeps one stream listed, and there closing a
    // foreign stream yields 0 instead of -1.
    TempDir dir;
    testutil::write_file(dir.file("a"), "x");
    FILE *f = fopen(dir.file("a").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    errno = 0;
    EXPECT_EQ(zfile_fclose(f), -1);
    EXPECT_EQ(errno, EBADF);
    // The refused zfile_fclose leaves the stream open, so the test still has to close it.
    fclose(f);
    EXPECT_EQ(zfile_set_close_action(dir.file("a").c_str(), 1, nullptr), -1);
    EXPECT_TRUE(testutil::file_exists(dir.file("a")));
}

TEST_F(ZFile, PlainFileIsListedAndCloseDeletesNothing)
{
    std::string name = dir.file("disk.d64");
    testutil::write_file(name, "plain image");
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "plain image");
    EXPECT_EQ(temp_files(), 0);
    // The return value serves as a probe of the list: 0 for a file that is open through
    // zfile_fopen, -1 for any other name. Action 0 changes nothing about the file.
    EXPECT_EQ(zfile_set_close_action(name.c_str(), 0, nullptr), 0);
    EXPECT_EQ(zfile_set_close_action(dir.file("other.d64").c_str(), 0, nullptr), -1);

    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(testutil::read_file(name), "plain image");
    EXPECT_EQ(zfile_set_close_action(name.c_str(), 0, nullptr), -1); /* no longer listed */
}

TEST_F(ZFile, PlainFileWrittenInPlace)
{
    std::string name = dir.file("disk.d64");
    testutil::write_file(name, "0123456789");
    FILE *f = zfile_fopen(name.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // The stream starts at offset 0 and is not truncated, so only the first two of the ten bytes
    // change.
    fputs("AB", f);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(testutil::read_file(name), "AB23456789");
}

TEST_F(ZFile, OpenForWritingNeedsAnExistingFile)
{
    // Plain fopen would create the file for "wb"; here a missing file must fail in every mode, and
    // the last check shows that none was created along the way.
    EXPECT_EQ(zfile_fopen(dir.file("new.d64").c_str(), "wb"), nullptr);
    EXPECT_EQ(zfile_fopen(dir.file("new.d64").c_str(), "r+b"), nullptr);
    EXPECT_EQ(zfile_fopen(dir.file("new.d64").c_str(), "rb"), nullptr);
    EXPECT_FALSE(testutil::file_exists(dir.file("new.d64")));
}

TEST_F(ZFile, CloseActionOneDeletesTheFile)
{
    std::string name = dir.file("snap.d64");
    testutil::write_file(name, "imported");
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    {
        /* The name is compared as a full path. */
        testutil::ChangeDir cd(dir.path());
        EXPECT_EQ(zfile_set_close_action("./snap.d64", 1, "Disk image unit #8 imported from snapshot"), 0);
    }
    // Setting the action only records it; the file has to survive until the stream is closed.
    EXPECT_TRUE(testutil::file_exists(name));
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_FALSE(testutil::file_exists(name));
}

TEST_F(ZFile, CloseOfStreamNotOpenedHereClosesIt)
{
    std::string name = dir.file("a.d64");
    testutil::write_file(name, "x");
    // This stream keeps the list from being empty, which is what separates this case from
    // CloseBeforeFirstUseFailsWithBadFile.
    FILE *listed = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(listed, nullptr);
    FILE *f = fopen(dir.file("other").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("written through plain stream", f);
    EXPECT_EQ(zfile_fclose(f), 0);
    // The text is still buffered before the close, so finding it on disk shows that the foreign
    // stream was really flushed.
    EXPECT_EQ(testutil::read_file(dir.file("other")), "written through plain stream");
    EXPECT_EQ(zfile_fclose(listed), 0);
    EXPECT_EQ(zfile_fclose(nullptr), -1);
}

/* ---- gzip and bzip2 ---- */

struct Packer {
    const char *program;
    const char *extension;
};

// googletest finds this overload by its argument type and shows the program name in messages
// instead of the raw bytes of the struct.
void PrintTo(const Packer &p, std::ostream *os)
{
    *os << p.program;
}

// Combines the directories and helpers of ZFile with a parameter, so each TEST_P below runs once
// with gzip and once with bzip2.
class ZFilePacked : public ZFile, public ::testing::WithParamInterface<Packer> {};

TEST_P(ZFilePacked, WrittenImageIsPackedBackAndBackupRemoved)
{
    const Packer &p = GetParam();
    REQUIRE_PROGRAM(p.program);
    std::string name = dir.file(std::string("disk.d64") + p.extension);
    testutil::write_file(dir.file("src"), "original disk contents");
    testutil::write_file(name, pack(p.program, dir.file("src")));

    FILE *f = zfile_fopen(name.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(temp_files(), 1);
    EXPECT_EQ(read_stream(f), "original disk contents");
    // The C standard demands a seek between reading and writing on an update stream. It also
    // returns to the start, where the eight bytes of "CHANGED!" replace the eight of "original".
    fseek(f, 0, SEEK_SET);
    fputs("CHANGED!", f);
    EXPECT_EQ(zfile_fclose(f), 0);

    EXPECT_EQ(unpack(p.program, name), "CHANGED! disk contents");
    // The backup could be named by replacing the last extension or by appending to the shorter
    // name, so both forms must be absent.
    EXPECT_FALSE(testutil::file_exists(dir.file("disk.BAK")));
    EXPECT_FALSE(testutil::file_exists(dir.file("disk.d64.BAK")));
    EXPECT_EQ(temp_files(), 0);
    EXPECT_EQ(log(), "");
}

TEST_P(ZFilePacked, ReadOnlyOpenLeavesPackedFileUntouched)
{
    const Packer &p = GetParam();
    REQUIRE_PROGRAM(p.program);
    std::string name = dir.file(std::string("tune.sid") + p.extension);
    testutil::write_file(dir.file("src"), "tune");
    std::string packed = pack(p.program, dir.file("src"));
    testutil::write_file(name, packed);

    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "tune");
    EXPECT_EQ(zfile_fclose(f), 0);
    // The packed bytes themselves are compared, since unpacking would give "tune" even if the file
    // had been packed anew.
    EXPECT_EQ(testutil::read_file(name), packed);
    EXPECT_EQ(temp_files(), 0);
}

TEST_P(ZFilePacked, NameBeginningWithDashIsNoOption)
{
    const Packer &p = GetParam();
    REQUIRE_PROGRAM(p.program);
    // The name has to be relative: with the directory in front it would begin with a slash and
    // could not be mistaken for an option.
    testutil::ChangeDir cd(dir.path());
    std::string name = std::string("-d") + p.extension; /* "-d" would mean "decompress" */
    testutil::write_file("src", "dash");
    testutil::write_file(name, pack(p.program, "src"));

    FILE *f = zfile_fopen(name.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "dash");
    fseek(f, 0, SEEK_SET);
    fputs("DASH", f);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(unpack(p.program, name), "DASH");
    EXPECT_EQ(temp_files(), 0);
}

TEST_P(ZFilePacked, DamagedPackedFileIsOpenedAsItIs)
{
    const Packer &p = GetParam();
    REQUIRE_PROGRAM(p.program);
    std::string name = dir.file(std::string("bad.d64") + p.extension);
    testutil::write_file(name, "not packed at all");
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "not packed at all");
    // The unpacker fails on this content, so the stream comes from the original file and the
    // attempt may leave no temporary file.
    EXPECT_EQ(temp_files(), 0);
    EXPECT_EQ(zfile_fclose(f), 0);
}

// The program name becomes part of the test's name, where only letters, digits and underscores are
// allowed, so a program such as "foo-bar" would need another generator.
INSTANTIATE_TEST_SUITE_P(Packers, ZFilePacked,
                         ::testing::Values(Packer{"gzip", ".gz"}, Packer{"bzip2", ".bz2"}),
                         [](const auto &info) { return std::string(info.param.program); });

TEST_F(ZFile, AppendedDataIsPackedBack)
{
    REQUIRE_PROGRAM("gzip");
    std::string name = dir.file("tape.tap.gz");
    testutil::write_file(dir.file("src"), "start");
    testutil::write_file(name, pack("gzip", dir.file("src")));
    FILE *f = zfile_fopen(name.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputs("+more", f);
    EXPECT_EQ(zfile_fclose(f), 0);
    // The old content has to be in the temporary copy before the append; otherwise only "+more"
    // would be packed back.
    EXPECT_EQ(unpack("gzip", name), "start+more");
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(ZFile, PackerIsChosenByTheName)
{
    REQUIRE_PROGRAM("gzip");
    REQUIRE_PROGRAM("bzip2");
    testutil::ChangeDir cd(dir.path());
    testutil::write_file("src", "unpacked");
    std::string gz = pack("gzip", "src"), bz = pack("bzip2", "src");
    struct {
        const char *name;
        // Refers to gz or bz above, which outlive the table, so the packed data is not copied for
        // every case.
        const std::string &contents;
        bool unpacked;
    } cases[] = {
        {"a.bz2", bz, true},  {".bz2", bz, false}, {"a.BZ2", bz, true}, {"a.gz", gz, true},
        {".gz", gz, false},   {"a.d6z", gz, true}, {"a.z", gz, true},   {"a.gzip", gz, false},
    };
    // The table shows that case is ignored, that something must stand before the extension, and
    // that ".d6z" and ".z" count as gzip but ".gzip" does not. A file that is not recognised comes
    // back as its packed bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::write_file(c.name, c.contents);
        FILE *f = zfile_fopen(c.name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), c.unpacked ? std::string("unpacked") : c.contents);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_EQ(temp_files(), 0);
    }
}

TEST_F(ZFile, FailedPackingKeepsTheOldFile)
{
    REQUIRE_PROGRAM("gzip");
    // The script below is itself called gzip and comes first in PATH, so it must call the real one
    // by its full path or it would start itself without end. For the same reason pack() runs
    // before the script is written.
    std::string real_gzip;
    for (const char *candidate : {"/usr/bin/gzip", "/bin/gzip"})
        if (access(candidate, X_OK) == 0)
            real_gzip = candidate;
    if (real_gzip.empty())
        GTEST_SKIP() << "gzip not found in /usr/bin or /bin";
    std::string name = dir.file("disk.d64.gz");
    testutil::write_file(dir.file("src"), "old");
    std::string packed = pack("gzip", dir.file("src"));
    testutil::write_file(name, packed);

    /* A gzip that unpacks but cannot pack. */
    write_script(dir.file("bin/gzip"),
                 "if [ \"$1\" = -cd ]; then exec " + real_gzip + " \"$@\"; fi\necho broken >&2\nexit 1\n");
    FILE *f = zfile_fopen(name.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    testutil::CaptureStderr capture;
    EXPECT_EQ(zfile_fclose(f), -1);
    // Saved at once because the capture's own calls could change errno before it is checked.
    int error = errno;
    EXPECT_EQ(capture.take(), "broken\n");
    EXPECT_EQ(error, EBADF);

    // The old packed file must be back under its own name with identical bytes, and no backup may
    // remain beside it.
    EXPECT_EQ(testutil::read_file(name), packed);
    EXPECT_FALSE(testutil::file_exists(dir.file("disk.d64.BAK")));
    EXPECT_EQ(temp_files(), 1); /* the written data is not thrown away */
}

TEST_F(ZFile, MissingToolIsACleanFailure)
{
    testutil::write_file(dir.file("disk.d64.gz"), "raw");
    testutil::write_file(dir.file("tape.tzx"), "ZXTape!");
    // The fixture's bin directory is empty here, so neither gzip nor the TZX converter can be
    // started and both files must be opened as they are.
    setenv("PATH", dir.file("bin").c_str(), 1); /* no tool at all */
    for (const char *file : {"disk.d64.gz", "tape.tzx"}) {
        FILE *f = zfile_fopen(dir.file(file).c_str(), "rb");
        ASSERT_NE(f, nullptr) << file;
        EXPECT_EQ(read_stream(f), testutil::read_file(dir.file(file)));
        EXPECT_EQ(zfile_fclose(f), 0);
    }
    EXPECT_EQ(temp_files(), 0);
}

/* ---- zip archives ---- */

class ZFileZip : public ZFile {
protected:
    void SetUp() override
    {
        // The base fixture has to come first because it creates the directories used here. A skip
        // in SetUp prevents the test body from running, but TearDown still restores PATH.
        ZFile::SetUp();
        if (!testutil::have_program("zip") || !testutil::have_program("unzip"))
            GTEST_SKIP() << "the programs zip and unzip are needed";
        std::filesystem::create_directory(dir.file("in"));
    }
    /* Files into dir/in, then into the archive in that order. */
    void make_zip(const std::string &archive, const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::vector<std::string> argv = {"zip", "-q", archive, "--"};
        for (const auto &[name, data] : files) {
            testutil::write_file(dir.file("in/" + name), data);
            argv.push_back(name);
        }
        // zip runs inside dir/in so that the members are stored without a directory. The archive
        // name must therefore be absolute, as dir.file() makes it. The ASSERT below leaves only
        // this helper, not the test that called it.
        testutil::RunResult r = testutil::run(argv, dir.file("in"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(ZFileZip, ImageMemberIsReadOnly)
{
    std::string name = dir.file("games.zip");
    make_zip(name, {{"readme.txt", "text"}, {"Game.D64", "disk image"}, {"other.d64", "second"}});

    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The first image in archive order wins: "readme.txt" is passed over, "Game.D64" matches
    // despite its capitals, and "other.d64" is not reached.
    EXPECT_EQ(read_stream(f), "disk image");
    EXPECT_EQ(temp_files(), 1);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(temp_files(), 0);

    errno = 0;
    // There is no packing back into an archive, so opening for update is refused at once with
    // EACCES instead of failing at the close, and the extracted copy must be gone as well.
    EXPECT_EQ(zfile_fopen(name.c_str(), "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(ZFileZip, ArchiveWithoutImageIsOpenedItself)
{
    std::string name = dir.file("docs.zip");
    // "d64.txt" has the letters of an image type in its stem, but only the extension decides.
    make_zip(name, {{"readme.txt", "text"}, {"d64.txt", "not an image"}});
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), testutil::read_file(name));
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(ZFileZip, MemberNamesAreTakenLiterally)
{
    struct {
        const char *archive;
        std::vector<std::pair<std::string, std::string>> files;
        const char *expected;
    } cases[] = {
        /* "-d" would be unzip's option for the extraction directory */
        {"dash.zip", {{"readme.txt", "text"}, {"-d.d64", "dash member"}}, "dash member"},
        /* "[1]" would match "1" as a pattern */
        {"brackets.zip", {{"g[1].d64", "bracket member"}, {"g1.d64", "wrong one"}}, "bracket member"},
        {"blank.zip", {{"my game.t64", "with blank"}}, "with blank"},
    };
    // Files of earlier rounds stay in dir/in, but make_zip passes only the names of the current
    // case, so they do not get into later archives.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        make_zip(dir.file(c.archive), c.files);
        FILE *f = zfile_fopen(dir.file(c.archive).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), c.expected);
        EXPECT_EQ(zfile_fclose(f), 0);
    }
}

TEST_F(ZFileZip, ArchiveNameBeginningWithDash)
{
    make_zip(dir.file("-l.zip"), {{"x.prg", "program"}});
    testutil::ChangeDir cd(dir.path());
    FILE *f = zfile_fopen("-l.zip", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "program");
    EXPECT_EQ(zfile_fclose(f), 0);
}

TEST_F(ZFileZip, ZipcodePartsAreExtractedTogether)
{
    std::string name = dir.file("set.zip");
    make_zip(name, {{"readme", "text"}, {"1!game", "one"}, {"2!game", "two"}, {"3!game", "three"},
                    {"4!game", "four"}});
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The four parts end up in one stream in the order of their numbers, and "readme" in front of
    // them is left out.
    EXPECT_EQ(read_stream(f), "onetwothreefour");
    EXPECT_EQ(zfile_fclose(f), 0);
}

TEST_F(ZFileZip, DirectoryInPathDoesNotLookLikeTheHeader)
{
    // "username" contains the word that heads the name column in unzip's listing, apart from case,
    // and the listing prints the archive's path above that heading. A loose search for the heading
    // would stop at the path.
    std::filesystem::create_directory(dir.file("username"));
    std::string name = dir.file("username/games.zip");
    make_zip(name, {{"game.d64", "found"}});
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "found");
    EXPECT_EQ(zfile_fclose(f), 0);
}

/* ---- lha archives ---- */

class ZFileLha : public ZFile {
protected:
    void SetUp() override
    {
        ZFile::SetUp();
        if (!testutil::have_program("lha"))
            GTEST_SKIP() << "the program lha (package lhasa) is needed";
    }
};

TEST_F(ZFileLha, ImageMemberIsExtractedWithoutBanner)
{
    struct {
        const char *member;
    } cases[] = {{"game.d64"}, {"a-much-longer-member-name.d64"}, {"x.T64"}, {"-t.tap"}};
    // The exact comparison rules out any text lha prints around the member, and names of different
    // lengths show that the result does not depend on how long such text is. "-t.tap" adds a
    // member that looks like an option.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        std::string name = dir.file("archive.lzh");
        testutil::write_file(name, make_lzh({{"readme.txt", "hello\n"}, {c.member, "IMAGE DATA"}}));
        FILE *f = zfile_fopen(name.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), "IMAGE DATA");
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_EQ(temp_files(), 0);

        errno = 0;
        EXPECT_EQ(zfile_fopen(name.c_str(), "r+b"), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
}

TEST_F(ZFileLha, ArchiveWithoutImageIsOpenedItself)
{
    std::string name = dir.file("text.lzh");
    std::string archive = make_lzh({{"readme.txt", "hello\n"}});
    testutil::write_file(name, archive);
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), archive);
    EXPECT_EQ(zfile_fclose(f), 0);
}

/* ---- zipcode sets and Lynx archives through kortd ---- */

TEST_F(ZFile, ZipcodeSetIsJoinedByKortd)
{
    // The fake expects the output file as its second argument and the first part as its third, and
    // it echoes that part's name so that the stream's content proves which file was handed over.
    fake_tool("kortd", "[ \"$1\" = -zcreate ] || exit 9\nprintf 'DISK FROM %s' \"$3\" > \"$2\"\n");
    testutil::ChangeDir cd(dir.path());
    testutil::write_file("1!game", make_zipcode_part());

    FILE *f = zfile_fopen("1!game", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "DISK FROM 1!game");
    std::string args = tool_args("kortd");
    EXPECT_EQ(args.substr(0, 9), "-zcreate\n");
    // The output path must lie in the temporary directory; its file name is not fixed, so only the
    // directory is looked for.
    EXPECT_NE(args.find(dir.file("tmp/")), std::string::npos);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(temp_files(), 0);

    errno = 0;
    EXPECT_EQ(zfile_fopen("1!game", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(ZFile, DamagedZipcodeRecordIsNoZipcodeSet)
{
    // This kortd would succeed if it were called, so the missing .args file at the end proves that
    // the records are checked before any tool is started.
    fake_tool("kortd", "exit 0\n");
    std::string too_long = dir.file("1!long"), twice = dir.file("1!twice"), cut = dir.file("1!cut");
    testutil::write_file(too_long, make_zipcode_part(RUN_TOO_LONG)); /* a run beyond 256 bytes */
    testutil::write_file(twice, make_zipcode_part(SECTOR_TWICE));
    // After the four leading bytes, sectors 0 to 5 take 258, 3, 13, 258, 3 and 13 bytes and end at
    // offset 552. The cut at 600 thus falls inside the 258-byte record of sector 6.
    testutil::write_file(cut, make_zipcode_part().substr(0, 600));
    for (const std::string &file : {too_long, twice, cut}) {
        SCOPED_TRACE(file);
        FILE *f = zfile_fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), testutil::read_file(file));
        EXPECT_EQ(zfile_fclose(f), 0);
    }
    EXPECT_FALSE(testutil::file_exists(dir.file("kortd.args")));
}

TEST_F(ZFile, LynxArchiveIsConvertedByKortd)
{
    fake_tool("kortd", "printf 'QDK' > \"$4\"\n");
    // The length is given because the bytes include zeros.
    std::string loader = std::string("\x01\x08\x0b\x08\x0a\x00\x97\x32\x00\x00\x00", 11);
    std::string lynx = loader + "\r 3  *LYNX XV\r" + "rest";
    std::string name = dir.file("-games.lnx");
    testutil::write_file(name, lynx);
    testutil::ChangeDir cd(dir.path());

    FILE *f = zfile_fopen("-games.lnx", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "QDK");
    std::string args = tool_args("kortd");
    // The temporary name differs from run to run, so it is taken out of the recorded arguments and
    // put back into the expected list. That way the other arguments and their order can be
    // compared exactly.
    std::string temp = args.substr(args.find(dir.file("tmp/")));
    temp = temp.substr(0, temp.find('\n'));
    // The leading "./" keeps kortd from reading "-games.lnx" as an option.
    EXPECT_EQ(args, "-format\nlynximage,00\nqdk\n" + temp + "\n-unlynx\n./-games.lnx\n");
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(temp_files(), 0);

    /* No entry count, or no line end within the line: not a Lynx archive. */
    for (const std::string &bad : {loader + "\r 0  *LYNX\r", loader + "\r" + std::string(300, '1')}) {
        // The fake kortd is still in place and would deliver "QDK" if one of these were taken for
        // a Lynx archive, so getting the file's own bytes back proves the rejection.
        testutil::write_file("bad.lnx", bad);
        f = zfile_fopen("bad.lnx", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), bad);
        EXPECT_EQ(zfile_fclose(f), 0);
    }
}

TEST_F(ZFile, FailingKortdLeavesNoTemporaryFile)
{
    fake_tool("kortd", "exit 1\n");
    std::string name = dir.file("1!game");
    testutil::write_file(name, make_zipcode_part());
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), testutil::read_file(name));
    EXPECT_EQ(zfile_fclose(f), 0);
    // Shows that kortd was really started, so the original content comes from falling back after
    // its failure and not from the set being rejected beforehand.
    EXPECT_TRUE(testutil::file_exists(dir.file("kortd.args")));
    EXPECT_EQ(temp_files(), 0);
}

/* ---- TZX tapes ---- */

TEST_F(ZFile, TzxOpenedForWritingCannotBePackedBack)
{
    // Unlike kortd, this converter writes its result to standard output and must get exactly one
    // argument, the tape's name.
    fake_tool("64tzxtap", "[ $# -eq 1 ] || exit 9\nprintf 'C64-TAPE-RAW from %s' \"$1\"\n");
    testutil::ChangeDir cd(dir.path());
    testutil::write_file("-tape.tzx", "ZXTape!");

    FILE *f = zfile_fopen("-tape.tzx", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tool_args("64tzxtap"), "./-tape.tzx\n");
    EXPECT_EQ(read_stream(f), "C64-TAPE-RAW from ./-tape.tzx");
    errno = 0;
    // Nothing has been written to the stream, so the update mode alone makes the close try to pack
    // back. There is no way back to TZX, and the close fails.
    EXPECT_EQ(zfile_fclose(f), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(log(), "ZFile: Error - compress: trying to compress tzx-file.\n");
    // As after a failed gzip run, the unpacked copy is kept and the original tape stays as it was.
    EXPECT_EQ(temp_files(), 1);
    EXPECT_EQ(testutil::read_file("-tape.tzx"), "ZXTape!");
}

TEST_F(ZFile, TzxReadOnlyClosesCleanly)
{
    fake_tool("64tzxtap", "printf 'TAP'\n");
    std::string name = dir.file("tape.TZX");
    testutil::write_file(name, "ZXTape!");
    FILE *f = zfile_fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // An absolute name cannot look like an option and is passed on unchanged, without "./". The
    // capital extension is recognised too.
    EXPECT_EQ(tool_args("64tzxtap"), name + "\n");
    EXPECT_EQ(read_stream(f), "TAP");
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_EQ(temp_files(), 0);
    EXPECT_EQ(log(), "");
}
