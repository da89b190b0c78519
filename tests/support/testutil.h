/* Small helpers shared by the test programs. */
#ifndef MERO_TESTS_TESTUTIL_H
#define MERO_TESTS_TESTUTIL_H

#include <functional>
#include <string>
#include <vector>

namespace testutil {

/* A fresh directory under the system's temporary directory, removed with
 * everything in it when the object goes away. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* Changes the working directory for the object's lifetime. */
class ChangeDir {
public:
    explicit ChangeDir(const std::string &dir);
    ~ChangeDir();

private:
    std::string old_;
};

/* The data that ships with the project, by its name below data/:
 * "roms/open-roms/kernal", "testdata/media/testdisk.d64"... */
std::string shared_path(const std::string &relative);
std::string source_path(const std::string &relative); /* below the checkout */
std::string mero_binary();
/* A 6502 program of the tests, assembled at build time: tests/<dir>/<name>.s. */
std::string asm_path(const std::string &name);

bool file_exists(const std::string &name);
std::string read_file(const std::string &name);
std::vector<unsigned char> read_bytes(const std::string &name);
void write_file(const std::string &name, const std::string &contents);
void write_bytes(const std::string &name, const std::vector<unsigned char> &bytes);
bool have_program(const std::string &name); /* found along PATH */

/* Polls the condition every poll_seconds until it holds (true) or the
 * seconds have passed (false).  Tests run in parallel on a loaded machine:
 * give a condition a generous deadline instead of sleeping a fixed time. */
bool wait_until(const std::function<bool()> &condition, double seconds, double poll_seconds = 0.005);

/* printf into a string. */
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Sends the log into the file name, for a test that reads what a module
 * logs: registry_init("C64"), log_add_resources(), add_resources (the
 * test's own registrations, when given), registry_apply_defaults(),
 * "LogFileName" set to name and log_open_file().  0 on success; at the
 * first step that fails, a test failure naming the step and -1. */
int open_log_file(const std::string &name, const std::function<int()> &add_resources = nullptr);

/* The ROM files a headless machine loads from dir, "kernal", "basic" and
 * "chargen": blank images of their sizes. */
void write_blank_roms(const std::string &dir);

struct RunResult {
    int status = -1; /* exit status, or -1 when killed or not run */
    std::string out;
    std::string err;
};
/* In a forked child: adds the "NAME=value" settings to the environment and
 * becomes the program of the argument vector (argv[0] included, looked up
 * along PATH); exits with status 127 when it cannot be started. */
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env);

/* Runs a program with the argument vector (argv[0] included) and the given
 * working directory, capturing standard output and error.  With a timeout
 * (seconds) a program still running then is killed (status -1). */
RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "",
              const std::vector<std::string> &extra_env = {}, double timeout = 0);

/* Captures what the process writes to standard error (file descriptor 2)
 * between construction and take(). */
class CaptureStderr {
public:
    CaptureStderr();
    ~CaptureStderr();
    std::string take();

private:
    int saved_ = -1;
    std::string file_;
    bool taken_ = false;
};

} // namespace testutil

/* The project's own data is part of every checkout: a missing file is a
 * broken checkout, and the test fails saying which file it lacks. */
#define REQUIRE_SHARED_FILE(path)                                                          \
    do {                                                                                   \
        if (!testutil::file_exists(path))                                                  \
            GTEST_FAIL() << "the project's data file is missing: " << (path);             \
    } while (0)

#endif
