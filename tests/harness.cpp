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
#include <sstream>

namespace fs = std::filesystem;

// Runs pelmora or pelmora-show as a child process in a scratch directory and gathers its output,
// exit status and any shutdown records into an Outcome. A run that could restart the machine goes
// through a sandbox: private mount and pid namespaces with an overlay on /usr, where fake shutdown
// commands are installed and verified before the program starts. Setup trouble in the child comes
// back through a close-on-exec pipe, which the parent reads after standard output and before it
// reaps the child. Outside the sandbox, RunPelmora refuses arguments without /noreboot.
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

// VerifyFakes searches each command for this text. ScriptFake writes it as a shell comment, and
// the file at FAKE_SHUTDOWN must contain it too, or the sandbox is refused.
static const char Marker[] = "pelmora-test-fake";
// The fakes are installed in /usr/sbin, so the first path reaches one where /sbin is a link to
// /usr/sbin. Where it is a separate directory, a real command there fails VerifyFakes and nothing
// is run.
static const char *const ShutdownPaths[] = {"/sbin/shutdown", "/usr/ucb/shutdown"};

Scratch::Scratch()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/pelmora-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    dir = pattern;
}

Scratch::~Scratch()
{
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the whole test program.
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
}

void Scratch::Write(const std::string &name, const Bytes &bytes) const
{
    Write(name, std::string(bytes.begin(), bytes.end()));
}

Bytes Scratch::Read(const std::string &name) const
{
    // A missing file reads as empty; callers that must tell the two apart use Exists.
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
    // The relative name works because StartProgram changes to the scratch directory before it
    // starts the program.
    Write("drvmap.inf", "80=disk.img\n");
}

Bytes Scratch::Disk() const
{
    return Read("disk.img");
}

const std::vector<std::string> &RunEnvironment()
{
    // This is the entire environment of a run, apart from a sanitizer setting added under a
    // wrapper; nothing is inherited from the test program.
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
    // The switch may be attached to another word, as in "Linux/noreboot", so the joined text is
    // searched. A mixed-case spelling such as "/NoReboot" does not count, and such a run needs the
    // sandbox.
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
    // CLONE_NEWPID leaves the caller in its old pid namespace and applies to children forked
    // later, which is why RunChild forks once more.
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
        return Errno("unshare");
    // Where / is a shared mount, the overlay would otherwise propagate to the host's /usr and the
    // fakes would replace commands there.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("making / private");
    std::string upper = overlay + "/upper", work = overlay + "/work";
    // The overlay needs upper and work on one filesystem. The merged /usr takes its mode from
    // upper, so 0755 lets runs as another user in. An existing overlay directory is an error, so a
    // second sandboxed run in the same scratch directory is refused.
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
    // Each part of the record goes to its own file, such as records/primary.args. The shell itself
    // opens /proc/self/environ on descriptor 3, so the record shows the environment the script was
    // given; cat opening that path would show its own. Without the #! line, execve fails with
    // ENOEXEC and the caller has to hand the script to a shell.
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
    // The unlink above has already hidden any real command in the overlay, so the path is now
    // absent.
    if (fake == Fake::Missing)
        return "";
    std::error_code error;
    if (fake == Fake::NoShebang)
        std::ofstream(path) << ScriptFake(records, name, code, false);
    else
        fs::copy_file(FAKE_SHUTDOWN, path, error);
    // Both commands are copies of one file, so what differs is kept beside each: the records
    // directory, the name and the exit code, ending for example in "primary 42".
    std::ofstream(path + ".records") << records << " " << name << " " << code << "\n";
    // Without any execute bit even root gets EACCES from execve, so 0644 gives a command that
    // exists but cannot be started.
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
        // lstat does not follow a link at the end of the path, so a link to a real command is
        // rejected as not a regular file.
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
    // A first bind mount ignores MS_RDONLY, so the file is bound onto itself and then remounted
    // read-only.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return Errno("read-only " + path);
    return "";
}

static std::string EnterSandbox(const Scratch &scratch, const Shutdowns &fakes,
                                const std::vector<std::string> &readOnly = {})
{
    // This must succeed before anything below touches /usr: the removals and installs would
    // otherwise change the real system.
    std::string why = EnterNamespaces(scratch.Path("overlay"));
    for (auto name = readOnly.begin(); why.empty() && name != readOnly.end(); ++name)
        why = MountReadOnly(scratch.Path(*name));
    if (!why.empty())
        return why;
    std::string records = scratch.Path("records");
    if (mkdir(records.c_str(), 0755) != 0 || (mkdir("/usr/ucb", 0755) != 0 && errno != EEXIST))
        return Errno("sandbox directories");
    // The exit codes differ, 42 here and 43 for the fallback, so a test can tell from the code
    // which command ran.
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
    // Tried once per test program, and the answer is kept for later calls.
    static const std::string why = [] {
        if (geteuid() != 0)
            return std::string("runs without /noreboot need root for a private mount namespace");
        Scratch probe;
        // The attempt is made in a child, because unshare would move the test program itself into
        // the new namespaces.
        pid_t child = fork();
        if (child == 0) {
            std::string failure = EnterSandbox(probe, Shutdowns{});
            // _exit skips the destructor of probe, so the parent alone removes the directory.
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
    // The parent judges by the text in the pipe, not by this code, so a program that exits with
    // 125 itself is not mistaken for a refusal.
    _exit(125);
}

// A system call to fail, in each system call table that a build of pelmora
// may use; where argument is set, only with that as its second argument.
struct FailedCall {
    // A number means something only within its table: 74 is fsync on x86_64 but a different call
    // on i386, so the filter compares both.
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
    // Arguments are 64 bits wide but a filter loads 32, so this offset, 16 + 8 = 24, reaches the
    // low half of the second one on little-endian x86.
    constexpr uint32_t SecondArgument = offsetof(seccomp_data, args) + sizeof(uint64_t);
    for (const FailedCall &call : calls) {
        // Past the block to the next one unless all match.
        uint8_t left = call.anyArgument ? 3 : 5;
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        // Jumps count from the next instruction. A block without an argument test has five: from
        // the second, skipping 3 lands just past the block, and from the fourth, left - 2 = 1 does
        // the same. The argument test adds two instructions, hence 5 and 3.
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
    // Without no_new_privs, installing a filter takes CAP_SYS_ADMIN. The filter survives execve
    // and is inherited by children, so it reaches a program started through a wrapper.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

[[noreturn]] static void StartProgram(const ChildPlan &plan)
{
    if (chdir(plan.scratch.dir.c_str()) != 0)
        Refuse(plan.report, Errno("chdir"));
    // Written before the size limit below, since a limit of 0 would leave the file empty. In the
    // sandbox the number is the one seen inside the pid namespace, like the pid a fake script
    // records.
    if (plan.options.sandbox != nullptr)
        std::ofstream(plan.scratch.Path("run.pid")) << getpid() << "\n";
    if (plan.options.fileSizeLimit >= 0) {
        // SIGXFSZ would kill the program at the limit. An ignored signal stays ignored across
        // execve, so the write fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = rlim_t(plan.options.fileSizeLimit);
        struct rlimit fsize = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            Refuse(plan.report, Errno("setrlimit"));
    }
    int err = open(plan.scratch.Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copies made by dup2 lack the close-on-exec flag, so these two outlive execve while the
    // originals and the report pipe do not.
    dup2(plan.out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Nothing else of ours stays open in the run: the shutdown fakes list
    // what they inherit.
    for (int spare : {plan.out, err})
        if (spare > STDERR_FILENO)
            close(spare);
    // Comes after the dup2 calls so that a test can take away standard output or standard error as
    // well.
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
    // A wrapper has to find the program, so it gets the full path: strace -f turns into strace,
    // -f, the binary and then the arguments. Unwrapped, the program sees its plain name as
    // argv[0].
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
    // execve does not search PATH, so the first word of a wrapper must be a path. On success the
    // report pipe closes unwritten, which tells the parent that the setup worked.
    execve(program.c_str(), argv.data(), envp.data());
    Refuse(plan.report, Errno("execve " + program));
}

[[noreturn]] static void RunChild(const ChildPlan &plan)
{
    if (plan.options.sandbox == nullptr)
        StartProgram(plan);
    std::string why = EnterSandbox(plan.scratch, *plan.options.sandbox, plan.options.readOnly);
    if (!why.empty())
        Refuse(plan.report, "sandbox refused: " + why);
    pid_t run = fork();  // the first process of the new pid namespace
    if (run == 0)
        StartProgram(plan);
    int status = 0;
    waitpid(run, &status, 0);
    // Dies by the same signal as the run, so that the parent's waitpid reports a signal rather
    // than an exit code.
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
    // Stops at end of file or at an error. On a terminal the error is the normal end: Linux gives
    // EIO once the other side is closed.
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    return text;
}

static ShutdownRecord ReadRecord(const Scratch &scratch, const std::string &name)
{
    ShutdownRecord record;
    std::string base = "records/" + name;
    // The .args file is the sign that the fake ran; without it the texts below are empty.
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
        // There is no end to read from: Run skips its read on -1, and Collect takes the text from
        // the file.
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

// A file of /proc, read with read(2): a process may be gone by then, and
// the stream library throws where the read fails.
static std::string ReadProcFile(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[512];
    for (ssize_t got; fd != -1 && (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    if (fd != -1)
        close(fd);
    return text;
}

// The parent of a process; 0 where it is gone.
static pid_t ParentOf(pid_t pid)
{
    std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or a ")", so the last one
    // is sought. From "12 (a) b) S 7", the text after it gives state S and parent 7.
    size_t end = stat.rfind(')');
    pid_t parent = 0;
    std::string state;
    if (end != std::string::npos)
        std::istringstream(stat.substr(end + 2)) >> state >> parent;
    return parent;
}

static bool Descends(pid_t pid, pid_t ancestor)
{
    // A process counts as its own descendant. The walk stops at pid 1, at 0 for a process that is
    // gone, or after 16 steps.
    for (int depth = 0; pid > 1 && depth < 16; depth++, pid = ParentOf(pid))
        if (pid == ancestor)
            return true;
    return false;
}

// The process below ancestor that runs binary, once it has started.
static pid_t FindRun(pid_t ancestor, const std::string &binary)
{
    // The exe links in /proc show resolved paths, so a binary given through a symbolic link would
    // not match without this.
    std::string wanted = fs::weakly_canonical(binary).string();
    // Four hundred rounds with pauses of 5 ms wait about two seconds, plus the time the scans
    // take.
    for (int attempt = 0; attempt < 400; attempt++) {
        std::error_code error;
        for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            std::string name = entry->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code gone;
            pid_t pid = std::stoi(name);
            // Until execve, exe still names the test program, so a match means the run has
            // started. A link that cannot be read gives an empty path, which does not match.
            if (fs::read_symlink(entry->path() / "exe", gone).string() == wanted &&
                Descends(pid, ancestor))
                return pid;
        }
        usleep(5000);
    }
    return 0;
}

static void SignalRun(pid_t child, const RunOptions &options)
{
    // The forked child may be a wrapper or the process waiting outside the pid namespace, so the
    // signal goes to the process that runs the binary itself.
    pid_t run = FindRun(child, options.binary);
    if (run == 0) {
        ADD_FAILURE() << "no process of " << options.binary << " to signal";
        return;
    }
    usleep(useconds_t(options.signalAfterMs) * 1000);
    kill(run, options.signal);
}

static Outcome Run(const char *name, const Scratch &scratch, const std::vector<std::string> &args,
                   const RunOptions &options)
{
    Outcome outcome;
    if (options.sandbox == nullptr && !options.readOnly.empty()) {
        ADD_FAILURE() << "only the sandbox mounts files read-only";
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
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out[1]);
    close(report[1]);
    // Comes before the reads, which block until the run closes its output and would delay the
    // signal past its end.
    if (options.signal != 0)
        SignalRun(child, options);
    if (out[0] != -1) {
        outcome.out = ReadAll(out[0]);
        close(out[0]);
    }
    std::string complaint = ReadAll(report[0]);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!complaint.empty()) {
        ADD_FAILURE() << complaint;
        // Returns before Collect, so the outcome is not marked as ran.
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
    // The options were passed by value, so the caller's copy keeps its own binary.
    options.binary = binary;
    return Run("pelmora-show", scratch, args, options);
}
