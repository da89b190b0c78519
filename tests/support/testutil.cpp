/*
 * Gives tests scoped changes to process state, whole-file access, program runs and a log set-up.
 * TempDir, ChangeDir and CaptureStderr undo their change in the destructor, so an early return
 * from a test still restores it. run builds on the others: it sends a child's output into files in
 * a TempDir and reads them back with read_file before that directory is removed. The working
 * directory and descriptor 2 belong to the whole process, so the scoped objects affect every
 * thread.
 */
#include "support/testutil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "c64/mem.h"
#include "core/log.h"
#include "core/registry.h"

extern char **environ;

namespace testutil {

TempDir::TempDir()
{
    // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
    // name.
    std::string templ = std::filesystem::temp_directory_path().string() + "/merotest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string &dir)
{
    // Saved before the change; if dir cannot be entered, the constructor throws and the working
    // directory is still the old one.
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

ChangeDir::~ChangeDir()
{
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

std::string shared_path(const std::string &relative) { return std::string(MERO_SHARED_DIR) + "/" + relative; }
std::string source_path(const std::string &relative) { return std::string(MERO_SOURCE_DIR) + "/" + relative; }
std::string mero_binary() { return MERO_BINARY; }
std::string asm_path(const std::string &name) { return std::string(MERO_ASM_DIR) + "/" + name + ".bin"; }

bool file_exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<unsigned char> read_bytes(const std::string &name)
{
    std::string s = read_file(name);
    return std::vector<unsigned char>(s.begin(), s.end());
}

void write_file(const std::string &name, const std::string &contents)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << contents;
}

void write_bytes(const std::string &name, const std::vector<unsigned char> &bytes)
{
    write_file(name, std::string(bytes.begin(), bytes.end()));
}

bool have_program(const std::string &name)
{
    const char *path = getenv("PATH");
    if (!path)
        return false;
    std::stringstream s(path);
    std::string dir;
    while (std::getline(s, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool wait_until(const std::function<bool()> &condition, double seconds, double poll_seconds)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with zero
        // seconds, and once more after the last sleep.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        usleep(static_cast<useconds_t>(poll_seconds * 1e6));
    }
}

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy. For "%d" with 42
    // the length is 2, and the second call gets a limit of 3 to fit the terminating NUL.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// The order matters: resources can be registered only once the registry exists, and the defaults
// must be applied before "LogFileName" is set, or they would replace it. ADD_FAILURE does not stop
// the test, so callers check for -1.
int open_log_file(const std::string &name, const std::function<int()> &add_resources)
{
    if (registry_init("C64") != 0) {
        ADD_FAILURE() << "registry_init(\"C64\") failed";
        return -1;
    }
    if (log_add_resources() != 0) {
        ADD_FAILURE() << "log_add_resources() failed";
        return -1;
    }
    if (add_resources && add_resources() != 0) {
        ADD_FAILURE() << "the test's resources could not be registered";
        return -1;
    }
    registry_apply_defaults();
    if (registry_set("LogFileName", registry_str(name.c_str())) != 0) {
        ADD_FAILURE() << "\"LogFileName\" could not be set to " << name;
        return -1;
    }
    if (log_open_file() != 0) {
        ADD_FAILURE() << "the log could not be opened in " << name;
        return -1;
    }
    return 0;
}

void write_blank_roms(const std::string &dir)
{
    write_file(dir + "/kernal", std::string(C64_KERNAL_ROM_SIZE, '\0'));
    write_file(dir + "/basic", std::string(C64_BASIC_ROM_SIZE, '\0'));
    write_file(dir + "/chargen", std::string(C64_CHARGEN_ROM_SIZE, '\0'));
}

void exec_child(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env)
{
    for (const auto &e : extra_env)
        putenv(strdup(e.c_str()));
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
}

RunResult run(const std::vector<std::string> &argv, const std::string &cwd,
              const std::vector<std::string> &extra_env, double timeout)
{
    RunResult result;
    TempDir tmp;
    // Files rather than pipes: a child with much output cannot block on a full pipe while the
    // parent only waits.
    std::string out_name = tmp.file("out"), err_name = tmp.file("err");
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        exec_child(argv, extra_env);
    }
    int status = 0;
    if (timeout > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // With WNOHANG, waitpid gives 0 while the child still runs, so the loop looks again every
        // 10 ms.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                // The killed child must still be reaped, and an interrupted wait is retried. Its
                // status then reports a signal, so result.status stays -1.
                while (waitpid(pid, &status, 0) < 0) {
                }
                break;
            }
            usleep(10000);
        }
    } else {
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    return result;
}

CaptureStderr::CaptureStderr()
{
    // Text buffered earlier must reach the real standard error before descriptor 2 is redirected.
    fflush(stderr);
    char name[] = "/tmp/merostderr.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    file_ = name;
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

std::string CaptureStderr::take()
{
    // Only the first call restores descriptor 2. It also deletes the file after reading, so a
    // later call returns an empty string.
    if (!taken_) {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        taken_ = true;
    }
    std::string s = read_file(file_);
    unlink(file_.c_str());
    return s;
}

CaptureStderr::~CaptureStderr()
{
    if (!taken_)
        take();
}

} // namespace testutil
