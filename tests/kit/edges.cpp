// SPDX-License-Identifier: MIT
#include "edges.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "loop_devices.h"

// Runs the tool under strace and watches it through /proc, so that a test can act while a chosen
// system call is held. TracedTo supplies the strace words for both the harness's wrapper option
// and StartTraced, which forks and executes them itself. RunHeldAtTheFlush joins the two halves:
// it starts a traced run, finds the tool among strace's children, waits until it sits in fsync,
// calls the test's function and then collects the output. A process that has vanished reads as
// empty text, not as an error.
std::vector<std::string> TracedTo(const std::string &file, const std::vector<std::string> &options)
{
    std::vector<std::string> wrapper = {"/usr/bin/strace", "-f", "-o", file};
    wrapper.insert(wrapper.end(), options.begin(), options.end());
    return wrapper;
}

std::vector<std::string> LinesNaming(const std::string &trace, const std::string &word)
{
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.find(word) != std::string::npos)
            found.push_back(line);
    return found;
}

int PreadsBeforeTheRecords(const Scratch &scratch, const Bytes &image)
{
    std::string trace = scratch.Path("preads");
    // The shell takes scratch.dir as $0 and the strace words as "$@", so the run starts in the
    // scratch directory without the path being quoted into the script.
    std::vector<std::string> words = {
        "sh", "-c", "cd \"$0\" && ASAN_OPTIONS=detect_leaks=0 exec \"$@\"", scratch.dir};
    for (const std::string &word : TracedTo(trace, {"-e", "trace=pread64"}))
        words.push_back(word);
    words.insert(words.end(), {BinaryUnderTest(), "Linux/noreboot"});
    Result traced = Command(words);
    // The traced run was a real one and may have stored its selection in the image.
    scratch.Write("disk.img", image);
    Bytes bytes = scratch.Read("preads");
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines = LinesNaming(text, "pread64(");
    // 32256 is ReadBytes, 63 sectors of 512 bytes, read at offset 0. The index of that line is the
    // count of earlier reads: a match at lines[3] returns 3.
    for (size_t at = 0; at < lines.size(); at++)
        if (lines[at].find(", 32256, 0)") != std::string::npos)
            return int(at);
    ADD_FAILURE() << "no read of the records in the trace: " << traced.output;
    return 0;
}

static void ApplyStart(TracedStart start)
{
    // A signal mask survives exec, so strace and the tool below it both inherit this one. _exit
    // leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (start.blocked != nullptr && sigprocmask(SIG_SETMASK, start.blocked, nullptr) != 0)
        _exit(125);
    if (!start.quiet)
        return;
    int null = open("/dev/null", O_RDWR);
    if (null == -1)
        _exit(125);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
}

pid_t StartTraced(const Scratch &scratch, const std::vector<std::string> &options, int out,
                  TracedStart start)
{
    std::vector<std::string> words = TracedTo("/dev/null", options);
    words.insert(words.end(), {BinaryUnderTest(), "Linux/noreboot"});
    pid_t tracer = fork();
    if (tracer != 0)
        return tracer;
    if (chdir(scratch.dir.c_str()) != 0)
        _exit(125);
    ApplyStart(start);
    // The duplicate on standard output does not carry close-on-exec, so it stays open through exec
    // while the pipe ends made with O_CLOEXEC close.
    dup2(out, STDOUT_FILENO);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ExecWords(words[0], words);
}

HeldAtTheFlush RunHeldAtTheFlush(const Scratch &scratch, const std::function<bool()> &meanwhile)
{
    HeldAtTheFlush run = {false, false, "", 0};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return run;
    // The delay is in microseconds: the first fsync is held for 1.5 seconds on entry, before the
    // kernel carries it out.
    pid_t tracer =
        StartTraced(scratch, {"-e", "inject=fsync:delay_enter=1500000:when=1"}, ends[1]);
    // The reader sees end of file only once every write end is closed, this process's own
    // included.
    close(ends[1]);
    run.held = HeldIn(ChildRunning(tracer, BinaryUnderTest()), Fsync);
    // This runs even when held is false, so done means little without held. HeldIn has already
    // used at least 100 ms of the delay.
    run.done = meanwhile();
    run.out = ReadUntilEnded(tracer, ends[0], &run.status);
    close(ends[0]);
    return run;
}

RunOptions SignalledWhileHeld(const Shutdowns &fakes, const std::string &inject, int signal)
{
    // The options keep the address of fakes, which must outlive them.
    return {.sandbox = &fakes,
            .wrapper = TracedTo("/dev/null", {"-e", "inject=" + inject}),
            .signal = signal,
            .signalAfterMs = 300};
}

void PrintTo(const HeldSignal &held, std::ostream *out)
{
    *out << held.name;
}

// For SIGTERM, 15, either a death by signal 15 or exit code 143 passes.
void ExpectEndedBy(const Outcome &run, int signal)
{
    // strace, the namespace's first process, passes the signal on as its
    // exit status.
    EXPECT_TRUE(run.signal == signal || run.exitCode == 128 + signal)
        << "signal " << run.signal << ", exit code " << run.exitCode;
    EXPECT_EQ(run.out, "\n");
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
}

std::vector<std::string> AsUser(unsigned uid, unsigned gid)
{
    // The "--" ends setpriv's own options, so the words of the run can follow directly.
    return {Tool("setpriv"), "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            "--clear-groups", "--"};
}

std::string OtherUsersUnavailable()
{
    if (geteuid() != 0)
        return "runs as another user need root";
    if (Tool("setpriv").empty())
        return "setpriv is not installed";
    return "";
}

// /proc read with read(2): the process may be gone by then.
static std::string ReadProc(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return "";
    std::string text = ReadAll(fd);
    close(fd);
    return text;
}

bool InCall(pid_t pid, const SystemCall &call)
{
    // Empty text leaves -1 in place, and text that is not a number, such as "running", stores 0;
    // neither is the number of a call listed in the header.
    long number = -1;
    std::istringstream(ReadProc("/proc/" + std::to_string(pid) + "/syscall")) >> number;
    return number == call.x86_64 || number == call.i386;
}

bool HeldIn(pid_t pid, const SystemCall &call)
{
    // A pid of 0, ChildRunning's answer for no child, fails at once. The second look keeps a call
    // that is merely passing through from being taken for a held one.
    for (int attempt = 0; pid != 0 && attempt < 1500; attempt++) {
        if (InCall(pid, call)) {
            usleep(100000);
            if (InCall(pid, call))
                return true;
        }
        usleep(2000);
    }
    return false;
}

std::string StatusField(pid_t pid, const std::string &field)
{
    std::istringstream lines(ReadProc("/proc/" + std::to_string(pid) + "/status"));
    // The colon makes the whole field name match. A line "NSpid:\t812\t5" gives "812\t5".
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(field + ":"))
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return "";
}

// The number /proc knows a child of this thread by: /proc may belong to
// another pid namespace than the one fork counted in, such as the host's
// under "unshare -p -f". The last pid of a child's NSpid line is the one in
// this namespace, where fork gave it.
static pid_t ProcPidOfChild(pid_t child)
{
    std::istringstream children(ReadProc("/proc/thread-self/children"));
    for (pid_t seen = 0; children >> seen;) {
        // If fork gave 5 and the line reads "812 5", last ends as 5 and 812 is returned.
        std::istringstream pids(StatusField(seen, "NSpid"));
        pid_t last = 0;
        for (pid_t pid = 0; pids >> pid;)
            last = pid;
        if (last == child)
            return seen;
    }
    return child;
}

pid_t ChildRunning(pid_t parent, const std::string &binary)
{
    pid_t tracer = ProcPidOfChild(parent);
    std::string path = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                       "/children";
    // The exe link holds a resolved absolute path, so the wanted one is resolved too before they
    // are compared.
    std::string wanted = std::filesystem::weakly_canonical(binary).string();
    for (int attempt = 0; attempt < 2000; attempt++) {
        std::istringstream children(ReadProc(path));
        for (pid_t child = 0; children >> child;) {
            std::error_code gone;
            std::string exe = "/proc/" + std::to_string(child) + "/exe";
            // Before its exec a child still shows strace's own binary and does not match. With the
            // error code, a child that has gone gives an empty path instead of an exception.
            if (std::filesystem::read_symlink(exe, gone).string() == wanted)
                return child;
        }
        usleep(1000);
    }
    return 0;
}
