// SPDX-License-Identifier: MIT
// Stands in for a shutdown command inside the test sandbox: it records what
// it was started with, the files it was left holding open among them, and
// restarts nothing. The sandbox writes
// "<records directory> <name> <exit code>" into the file beside it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern const char FakeMarker[];
const char FakeMarker[] = "pelmora-test-fake";

static std::string Slurp(const std::string &path)
{
    std::string text;
    int file = open(path.c_str(), O_RDONLY);
    char chunk[4096];
    for (ssize_t got; file != -1 && (got = read(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    if (file != -1)
        close(file);
    return text;
}

// What each open descriptor refers to, one per line.
static std::string Descriptors()
{
    std::string list;
    DIR *fds = opendir("/proc/self/fd");
    for (dirent *entry; fds != nullptr && (entry = readdir(fds)) != nullptr;) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0)
            list += std::string(entry->d_name) + " " + target + "\n";
    }
    if (fds != nullptr)
        closedir(fds);
    return list;
}

static void Record(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr)
        exit(120);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

int main(int argc, char *argv[])
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 121;
    char dir[PATH_MAX], name[64];
    int code = 0;
    FILE *config = fopen((std::string(self) + ".records").c_str(), "r");
    if (config == nullptr || fscanf(config, "%4095s %63s %d", dir, name, &code) != 3)
        return 122;
    fclose(config);

    std::string args;
    for (int i = 0; i < argc; i++)
        args += std::string(argv[i]) + "\n";
    std::string base = std::string(dir) + "/" + name;
    Record(base + ".fds", Descriptors());
    Record(base + ".env", Slurp("/proc/self/environ"));
    Record(base + ".args", args);
    Record(base + ".pid", std::to_string(getpid()) + "\n");
    printf("%s shutdown ran\n", name);
    return code;
}
