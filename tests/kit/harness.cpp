// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

const std::string Usage =
    "\n"
    "Usage: pelmora bootselection [[/ims]|[/run]=filename][/noreboot]'\n"
    "\n"
    "  bootselection can be any of the following:\n"
    "    Boot Item Identity\n"
    "    x (where x is an entry number from 1 to x)\n"
    "    /Next\n"
    "    /Shutdown\n"
    "    /None\n"
    "\n"
    "Note: Don't include a space before the optional /ims or /run switch.\n"
    "\n"
    "In addition a file named 'drvmap.inf' must exist.  This file is used\n"
    "to map the hard drive device files to the BIOS drives.\n"
    "Here's an example: 80=/dev/hda\n"
    "\n";

const std::string Help = Usage +
    "With /noreboot, pelmora stores the selection and does not restart the machine.\n"
    "pelmora --version shows the version.\n"
    "pelmora-show shows what is stored and what a command line would change.\n";

static const char Marker[] = "pelmora-test-fake";
static const char *const ShutdownPaths[] = {"/sbin/shutdown", "/usr/ucb/shutdown"};

Scratch::Scratch()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/pelmora-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    dir = pattern;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

std::string Scratch::Path(const std::string &name) const
{
    return dir + "/" + name;
}

void Scratch::Write(const std::string &name, const std::string &text) const
{
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    // Whatever the umask: run as root, pelmora takes no drvmap.inf that its
    // group or others could write.
    fs::permissions(Path(name), fs::perms(0644));
}

void Scratch::Write(const std::string &name, const Bytes &bytes) const
{
    Write(name, std::string(bytes.begin(), bytes.end()));
}

Bytes Scratch::Read(const std::string &name) const
{
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Scratch::Exists(const std::string &name) const
{
    return fs::exists(Path(name));
}

void Scratch::Disk(const Bytes &image) const
{
    Write("disk.img", image);
    Write("drvmap.inf", "80=disk.img\n");
}

Bytes Scratch::Disk() const
{
    return Read("disk.img");
}

const std::vector<std::string> &RunEnvironment()
{
    static const std::vector<std::string> environment = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "PELMORA_TEST=passed on as it is"};
    return environment;
}

static std::string Chosen(const char *variable, const char *built)
{
    const char *chosen = getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

std::string BinaryUnderTest()
{
    return Chosen("PELMORA_BINARY", PELMORA_BINARY);
}

std::string ShowUnderTest()
{
    return Chosen("PELMORA_SHOW_BINARY", PELMORA_SHOW_BINARY);
}

// ctest shows a test's output only when it fails: each skip's reason goes,
// one line per test, to SKIPPED_TESTS_LOG as well, which ctest prints at its
// end (see CTestCustom.cmake in the build directory).
class SkipRecorder : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &test) override
    {
        const testing::TestResult &result = *test.result();
        for (int i = 0; i < result.total_part_count(); i++) {
            const testing::TestPartResult &part = result.GetTestPartResult(i);
            if (part.skipped())
                Record(CTestName(test) + ": " + part.message());
        }
    }

    // gtest_discover_tests names a test with a parameter by the parameter's
    // printed value in place of its index, and keeps a name that a test
    // suite gave it, with the value after it.
    static std::string CTestName(const testing::TestInfo &test)
    {
        std::string name = test.name();
        if (test.value_param() != nullptr) {
            size_t slash = name.rfind('/');
            bool numbered = slash != std::string::npos && slash + 1 < name.size() &&
                            name.find_first_not_of("0123456789", slash + 1) == std::string::npos;
            name = numbered ? name.substr(0, slash + 1) + test.value_param()
                            : name + "  # GetParam() = " + test.value_param();
        }
        return std::string(test.test_suite_name()) + "." + name;
    }

    static void Record(std::string line)
    {
        for (char &c : line)
            if (c == '\n')
                c = ' ';
        line += "\n";
        int log = open(SKIPPED_TESTS_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log != -1) {
            (void)!write(log, line.data(), line.size());  // one write: tests run side by side
            close(log);
        }
    }
};

[[maybe_unused]] static const bool skipsRecorded = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
    return true;
}();

bool UnderCI()
{
    const char *ci = getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

static std::string Joined(const std::vector<std::string> &args)
{
    std::string text;
    for (size_t i = 0; i < args.size(); i++)
        text += (i > 0 ? " " : "") + args[i];
    return text;
}

static bool TurnsRebootOff(const std::vector<std::string> &args)
{
    std::string text = Joined(args);
    return text.find("/NOREBOOT") != std::string::npos ||
           text.find("/noreboot") != std::string::npos;
}

static std::string Errno(const std::string &what)
{
    return what + ": " + strerror(errno);
}

// Mount and pid namespaces of our own, with an overlay on /usr whose
// changes vanish with them.
static std::string EnterNamespaces(const std::string &overlay)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
        return Errno("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("making / private");
    std::string upper = overlay + "/upper", work = overlay + "/work";
    if (mkdir(overlay.c_str(), 0700) != 0 || mkdir(upper.c_str(), 0755) != 0 ||
        mkdir(work.c_str(), 0700) != 0)
        return Errno("overlay directories");
    std::string options = "lowerdir=/usr,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0)
        return Errno("overlay on /usr");
    return "";
}

static std::string ScriptFake(const std::string &records, const std::string &name, int code,
                              bool shebang)
{
    std::string base = records + "/" + name;
    // The descriptors first, before the script opens any of its own.
    return std::string(shebang ? "#!/bin/sh\n" : "") + "# " + Marker + "\n" +
           "for fd in /proc/self/fd/*; do echo \"${fd##*/} $(readlink \"$fd\")\"; done >" +
           base + ".fds\n" + "exec 3</proc/self/environ\n" + "cat <&3 >" + base + ".env\n" +
           "printf '%s\\n' \"$0\" \"$@\" >" + base + ".args\n" + "echo $$ >" + base +
           ".pid\n" + "echo " + name + " shutdown ran\n" + "exit " + std::to_string(code) + "\n";
}

static std::string Install(const std::string &path, Fake fake, const std::string &records,
                           const std::string &name, int code)
{
    // Never write through what is there: the real command may be a link.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return Errno("removing " + path);
    if (fake == Fake::Missing)
        return "";
    std::error_code error;
    if (fake == Fake::NoShebang)
        std::ofstream(path) << ScriptFake(records, name, code, false);
    else
        fs::copy_file(FAKE_SHUTDOWN, path, error);
    std::ofstream(path + ".records") << records << " " << name << " " << code << "\n";
    if (error || chmod(path.c_str(), fake == Fake::NotExecutable ? 0644 : 0755) != 0)
        return "installing " + path;
    return "";
}

static std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every shutdown command pelmora can reach must be absent or one of ours.
static std::string VerifyFakes()
{
    for (const char *path : ShutdownPaths) {
        struct stat status;
        if (lstat(path, &status) != 0) {
            if (errno == ENOENT)
                continue;
            return Errno(path);
        }
        if (!S_ISREG(status.st_mode) || Slurp(path).find(Marker) == std::string::npos)
            return std::string(path) + " is not a fake";
    }
    return "";
}

static std::string MountReadOnly(const std::string &path)
{
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return Errno("read-only " + path);
    return "";
}

static std::string EnterSandbox(const Scratch &scratch, const Shutdowns &fakes,
                                const std::vector<std::string> &readOnly = {})
{
    std::string why = EnterNamespaces(scratch.Path("overlay"));
    for (auto name = readOnly.begin(); why.empty() && name != readOnly.end(); ++name)
        why = MountReadOnly(scratch.Path(*name));
    if (!why.empty())
        return why;
    std::string records = scratch.Path("records");
    if (mkdir(records.c_str(), 0755) != 0 || (mkdir("/usr/ucb", 0755) != 0 && errno != EEXIST))
        return Errno("sandbox directories");
    why = Install("/usr/sbin/shutdown", fakes.primary, records, "primary", 42);
    if (why.empty())
        why = Install("/usr/ucb/shutdown", fakes.fallback, records, "fallback", 43);
    return why.empty() ? VerifyFakes() : why;
}

std::string StraceUnavailable()
{
    for (const char *path : {"/usr/bin/strace", "/bin/strace"})
        if (access(path, X_OK) == 0)
            return "";
    return "strace is not installed";
}

std::string SandboxUnavailable()
{
    static const std::string why = [] {
        if (geteuid() != 0)
            return std::string("runs without /noreboot need root for a private mount namespace");
        Scratch probe;
        pid_t child = fork();
        if (child == 0) {
            std::string failure = EnterSandbox(probe, Shutdowns{});
            _exit(failure.empty() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return std::string();
        return std::string("cannot set up a mount namespace with fake shutdown commands here");
    }();
    return why;
}

struct ChildPlan {
    const char *name;  // argv[0]
    const Scratch &scratch;
    const std::vector<std::string> &args;
    const RunOptions &options;
    int out;     // descriptor for standard output
    int report;  // the harness's own complaints
};

[[noreturn]] static void Refuse(int report, const std::string &why)
{
    (void)!write(report, why.data(), why.size());
    _exit(125);
}

// A system call to fail, in each system call table that a build of pelmora
// may use; where argument is set, only with that as its second argument.
struct FailedCall {
    uint32_t arch, number;
    bool anyArgument;
    uint32_t argument;
};
constexpr FailedCall Fsyncs[] = {{AUDIT_ARCH_I386, 118, true, 0}, {AUDIT_ARCH_X86_64, 74, true, 0}};
// fcntl's F_SETFL, by which the descriptor would read past the page cache.
constexpr FailedCall DirectReads[] = {{AUDIT_ARCH_I386, 55, false, F_SETFL},
                                      {AUDIT_ARCH_I386, 221, false, F_SETFL},
                                      {AUDIT_ARCH_X86_64, 72, false, F_SETFL}};

// A filter in the kernel rather than a preloaded library, so that it holds
// for static builds too.
template <size_t N>
static bool FailCalls(const FailedCall (&calls)[N], int error)
{
    std::vector<sock_filter> program;
    constexpr uint32_t SecondArgument = offsetof(seccomp_data, args) + sizeof(uint64_t);
    for (const FailedCall &call : calls) {
        // Past the block to the next one unless all match.
        uint8_t left = call.anyArgument ? 3 : 5;
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.arch, 0, left));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.number, 0, uint8_t(left - 2)));
        if (!call.anyArgument) {
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SecondArgument));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.argument, 0, 1));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(error)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

[[noreturn]] static void StartProgram(const ChildPlan &plan)
{
    if (chdir(plan.scratch.dir.c_str()) != 0)
        Refuse(plan.report, Errno("chdir"));
    if (plan.options.sandbox != nullptr)
        std::ofstream(plan.scratch.Path("run.pid")) << getpid() << "\n";
    if (plan.options.fileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = rlim_t(plan.options.fileSizeLimit);
        struct rlimit fsize = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            Refuse(plan.report, Errno("setrlimit"));
    }
    int err = open(plan.scratch.Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(plan.out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Nothing else of ours stays open in the run: the shutdown fakes list
    // what they inherit.
    for (int spare : {plan.out, err})
        if (spare > STDERR_FILENO)
            close(spare);
    for (int fd : plan.options.closed)
        close(fd);

    if (plan.options.failFsync && !FailCalls(Fsyncs, EIO))
        Refuse(plan.report, Errno("seccomp filter for fsync"));
    if (plan.options.noDirectReads && !FailCalls(DirectReads, EINVAL))
        Refuse(plan.report, Errno("seccomp filter for fcntl"));
    const std::vector<std::string> &environment = RunEnvironment();
    std::vector<char *> argv, envp;
    for (const std::string &word : plan.options.wrapper)
        argv.push_back(const_cast<char *>(word.c_str()));
    bool wrapped = !plan.options.wrapper.empty();
    argv.push_back(const_cast<char *>(wrapped ? plan.options.binary.c_str() : plan.name));
    for (const std::string &arg : plan.args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string &setting : environment)
        envp.push_back(const_cast<char *>(setting.c_str()));
    // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
    static char noLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";
    if (wrapped)
        envp.push_back(noLeakCheck);
    envp.push_back(nullptr);
    const std::string &program = wrapped ? plan.options.wrapper[0] : plan.options.binary;
    execve(program.c_str(), argv.data(), envp.data());
    Refuse(plan.report, Errno("execve " + program));
}

[[noreturn]] static void RunChild(const ChildPlan &plan)
{
    int held = plan.options.signal;
    if (held != 0)
        setpgid(0, 0);  // the group that SignalRun signals
    if (plan.options.sandbox == nullptr)
        StartProgram(plan);
    std::string why = EnterSandbox(plan.scratch, *plan.options.sandbox, plan.options.readOnly);
    if (!why.empty())
        Refuse(plan.report, "sandbox refused: " + why);
    // The signal is for the binary: this process only passes on how the
    // run ended.
    if (held != 0)
        signal(held, SIG_IGN);
    pid_t run = fork();  // the first process of the new pid namespace
    if (run == 0) {
        if (held != 0)
            signal(held, SIG_DFL);
        StartProgram(plan);
    }
    int status = 0;
    waitpid(run, &status, 0);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    return text;
}

std::string ReadUntilEnded(pid_t child, int fd, int *status)
{
    std::string text = ReadAll(fd);
    close(fd);
    waitpid(child, status, 0);
    return text;
}

void ExecWords(const std::string &program, std::vector<std::string> words, int failed)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(failed);
}

static ShutdownRecord ReadRecord(const Scratch &scratch, const std::string &name)
{
    ShutdownRecord record;
    std::string base = "records/" + name;
    record.ran = scratch.Exists(base + ".args");
    record.args = Slurp(scratch.Path(base + ".args"));
    record.pid = Slurp(scratch.Path(base + ".pid"));
    record.environment = Slurp(scratch.Path(base + ".env"));
    record.descriptors = Slurp(scratch.Path(base + ".fds"));
    return record;
}

// The parent's end of standard output, and the child's.
static bool OpenOutput(const Scratch &scratch, Output output, int ends[2])
{
    if (output == Output::Pipe)
        return pipe2(ends, O_CLOEXEC) == 0;
    if (output == Output::File) {
        ends[0] = -1;
        ends[1] = open(scratch.Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return ends[1] != -1;
    }
    struct termios raw;
    cfmakeraw(&raw);
    return openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) == 0;
}

static void Collect(const Scratch &scratch, const RunOptions &options, int status,
                    Outcome &outcome)
{
    outcome.ran = true;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (options.output == Output::File)
        outcome.out = Slurp(scratch.Path("stdout"));
    outcome.err = Slurp(scratch.Path("stderr"));
    if (options.sandbox != nullptr) {
        outcome.pid = Slurp(scratch.Path("run.pid"));
        outcome.primary = ReadRecord(scratch, "primary");
        outcome.fallback = ReadRecord(scratch, "fallback");
    }
}

// The run's process group, once the binary has printed the empty line that
// every run of pelmora starts with: the process ids come from fork, so that
// this holds in a pid namespace whose /proc is the host's too. The
// sandbox's parent ignores the signal (see RunChild); strace, when it wraps
// the run, blocks it, and the first process of a pid namespace gets none
// from outside that it has no handler for.
static void SignalRun(pid_t child, int output, const RunOptions &options, Outcome &outcome)
{
    char first = 0;
    if (read(output, &first, 1) != 1) {
        ADD_FAILURE() << "the run printed nothing, so no signal was sent";
        return;
    }
    outcome.out.assign(1, first);
    usleep(useconds_t(options.signalAfterMs) * 1000);
    kill(-child, options.signal);
}

static Outcome Run(const char *name, const Scratch &scratch, const std::vector<std::string> &args,
                   const RunOptions &options)
{
    Outcome outcome;
    if (options.sandbox == nullptr && !options.readOnly.empty()) {
        ADD_FAILURE() << "only the sandbox mounts files read-only";
        return outcome;
    }
    if (options.signal != 0 && options.output != Output::Pipe) {
        ADD_FAILURE() << "a signal is sent once the run's first output comes through its pipe";
        return outcome;
    }
    int out[2], report[2];
    if (!OpenOutput(scratch, options.output, out) || pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << Errno("opening the output of the run");
        return outcome;
    }
    pid_t child = fork();
    if (child == 0)
        RunChild(ChildPlan{name, scratch, args, options, out[1], report[1]});
    close(out[1]);
    close(report[1]);
    if (options.signal != 0) {
        // Both sides set the group, so that it is there whichever runs first.
        setpgid(child, child);
        SignalRun(child, out[0], options, outcome);
    }
    if (out[0] != -1) {
        outcome.out += ReadAll(out[0]);
        close(out[0]);
    }
    std::string complaint = ReadAll(report[0]);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!complaint.empty()) {
        ADD_FAILURE() << complaint;
        return outcome;
    }
    Collect(scratch, options, status, outcome);
    return outcome;
}

Outcome RunPelmora(const Scratch &scratch, const std::vector<std::string> &args,
                   const RunOptions &options)
{
    if (options.sandbox == nullptr && !TurnsRebootOff(args)) {
        ADD_FAILURE() << "refusing to run pelmora without /noreboot outside the sandbox";
        return Outcome{};
    }
    return Run("pelmora", scratch, args, options);
}

Outcome RunShow(const Scratch &scratch, const std::vector<std::string> &args, RunOptions options,
                const std::string &binary)
{
    options.binary = binary;
    return Run("pelmora-show", scratch, args, options);
}
