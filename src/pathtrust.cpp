// SPDX-License-Identifier: MIT
#include "pathtrust.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t WayBytes = PATH_MAX;
// The kernel's own limit for the links of one lookup.
constexpr int LinksFollowed = 40;
// OpenLast's answer where the last name was a link of root's, whose text
// is walked on: no descriptor yet, and no failure.
constexpr int WalkOn = -2;

// The way to the device as far as it is walked: done has no link in it
// and every directory in it is judged; rest, from at, is still to be
// looked up.
struct Way {
    char done[WayBytes];
    size_t length;
    char rest[WayBytes];
    size_t at;
    int links;
};

}  // namespace

// The effective user comes from the auxiliary vector, which costs no
// system call.
static bool AsRoot()
{
    return getauxval(AT_EUID) == 0;
}

// A directory of root's that neither its group nor others may write holds
// only what root puts there; in a sticky one nobody else can remove or
// rename root's entries either, as in /tmp.
static bool OnlyRootChanges(const struct stat &status)
{
    bool writable = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return status.st_uid == 0 && (!writable || (status.st_mode & S_ISVTX) != 0);
}

static void Refuse(DeviceReport *report, DeviceProblem problem, const struct stat &status,
                   const char *place)
{
    report->problem = problem;
    report->placeOwner = status.st_uid;
    report->placeMode = status.st_mode & 07777;
    report->placeLink = S_ISLNK(status.st_mode);
    size_t length = strnlen(place, PlaceChars);
    memcpy(report->place, place, length);
    report->place[length] = '\0';
    errno = EPERM;
}

// The current directory is judged by one stat, and drvmap.inf opened
// without following a link: nothing can come between the two but root.
int OpenDriveMapFile(const char *name, int flags, DeviceReport *report)
{
    bool root = AsRoot();
    struct stat directory;
    if (root && stat(".", &directory) != 0) {
        report->problem = DriveMapUnreadable;
        report->error = errno;
        return -1;
    }
    if (root && !OnlyRootChanges(directory)) {
        Refuse(report, DriveMapDirectoryNotRoots, directory, ".");
        return -1;
    }
    int file = open(name, flags | (root ? O_NOFOLLOW : 0));
    if (file == -1) {
        report->problem = root && errno == ELOOP ? DriveMapLinked : DriveMapUnreadable;
        report->error = errno;
    }
    return file;
}

static bool Append(Way *way, const char *name, size_t chars)
{
    bool slash = way->length > 0 && way->done[way->length - 1] != '/';
    if (way->length + slash + chars >= WayBytes) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (slash)
        way->done[way->length++] = '/';
    memcpy(way->done + way->length, name, chars);
    way->length += chars;
    way->done[way->length] = '\0';
    return true;
}

static void DropLast(Way *way)
{
    while (way->length > 0 && way->done[way->length - 1] != '/')
        way->length--;
    if (way->length > 1)
        way->length--;
    way->done[way->length] = '\0';
}

static bool EndsAbove(const Way &way)
{
    size_t length = way.length;
    return length == 0 ||
           (length >= 2 && strcmp(way.done + length - 2, "..") == 0 &&
            (length == 2 || way.done[length - 3] == '/'));
}

// "." is no step; ".." goes back along the way walked, whose directories
// are judged already, except above the current directory.
static bool Step(Way *way, const char *name, size_t chars, bool *judge)
{
    *judge = false;
    if (chars == 1 && name[0] == '.')
        return true;
    if (chars != 2 || strncmp(name, "..", 2) != 0) {
        *judge = true;
        return Append(way, name, chars);
    }
    if (strcmp(way->done, "/") == 0)
        return true;
    if (!EndsAbove(*way)) {
        DropLast(way);
        return true;
    }
    *judge = true;
    return Append(way, name, chars);
}

static bool JudgeRoot(Way *way, DeviceReport *report)
{
    struct stat status;
    way->length = 0;
    Append(way, "/", 1);
    if (lstat("/", &status) != 0)
        return false;
    if (OnlyRootChanges(status))
        return true;
    Refuse(report, DevicePathNotRoots, status, "/");
    return false;
}

// The link's text takes the place of its name on the way, and is walked
// from the link's directory, or from "/".
static bool Follow(Way *way, const struct stat &link, DeviceReport *report)
{
    if (link.st_uid != 0) {
        Refuse(report, DevicePathNotRoots, link, way->done);
        return false;
    }
    char target[WayBytes];
    ssize_t chars = readlink(way->done, target, sizeof target);
    if (chars < 0)
        return false;
    size_t after = strlen(way->rest + way->at);
    if (++way->links > LinksFollowed || size_t(chars) + after >= WayBytes) {
        errno = way->links > LinksFollowed ? ELOOP : ENAMETOOLONG;
        return false;
    }
    // What follows the link's name begins with its "/", if anything does.
    memmove(way->rest + chars, way->rest + way->at, after + 1);
    memcpy(way->rest, target, size_t(chars));
    way->at = 0;
    DropLast(way);
    return chars == 0 || target[0] != '/' || JudgeRoot(way, report);
}

static bool JudgeStep(Way *way, DeviceReport *report)
{
    struct stat status;
    if (lstat(way->done, &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode))
        return Follow(way, status, report);
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (OnlyRootChanges(status))
        return true;
    Refuse(report, DevicePathNotRoots, status, way->done);
    return false;
}

// The last name is opened without following a link, so that nobody can
// put one in its place after the look; only where it is a link is it
// looked at, and followed when it is root's.
static int OpenLast(Way *way, int flags, DeviceReport *report)
{
    int handle = open(way->length > 0 ? way->done : ".", flags | O_NOFOLLOW);
    struct stat link;
    if (handle != -1 || errno != ELOOP)
        return handle;
    if (lstat(way->done, &link) != 0)
        return -1;
    return Follow(way, link, report) ? WalkOn : -1;
}

static const char *NextName(const char *rest, size_t *chars)
{
    while (*rest == '/')
        rest++;
    *chars = strcspn(rest, "/");
    return rest;
}

int OpenDevicePath(const char *path, int flags, DeviceReport *report)
{
    if (!AsRoot() || path[0] == '\0')
        return open(path, flags);
    Way way;
    way.length = 0;
    way.done[0] = '\0';
    size_t length = strnlen(path, WayBytes - 1);
    memcpy(way.rest, path, length);
    way.rest[length] = '\0';
    way.at = 0;
    way.links = 0;
    if (path[0] == '/' && !JudgeRoot(&way, report))
        return -1;
    for (;;) {
        size_t chars;
        const char *name = NextName(way.rest + way.at, &chars);
        way.at = size_t(name + chars - way.rest);
        size_t next;
        bool last = *NextName(way.rest + way.at, &next) == '\0';
        bool slash = way.rest[way.at] == '/';
        bool judge;
        if (!Step(&way, name, chars, &judge))
            return -1;
        // A last name with a "/" after it must be a directory, as for open.
        if (last && slash && !Append(&way, "", 0))
            return -1;
        if (last) {
            int handle = OpenLast(&way, flags, report);
            if (handle != WalkOn)
                return handle;
        } else if (judge && !JudgeStep(&way, report)) {
            return -1;
        }
    }
}
