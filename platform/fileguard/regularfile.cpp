/*
 * Classifies and opens paths so that only regular files reach readers and diagnostic writers. Each
 * opener opens with O_NONBLOCK, checks the opened descriptor with fstat, and only then clears
 * O_NONBLOCK, so the type and size checks apply to the file actually opened rather than to
 * whatever the path named a moment earlier. IsRegularFile and WhyNotRegularFile only stat the path
 * and open nothing.
 */
#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qsrf {

bool IsRegularFile(const char* path)
{
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string WhyNotRegularFile(const char* path)
{
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0)
        return "not found";
    if (S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a named pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "not a regular file";
}

namespace {

// Takes O_NONBLOCK off again: it only kept the open from waiting for a pipe's writer.
bool MakeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Closes fd when it is open, records the reason when the caller asked for one, and returns -1 so
// callers can return its result directly.
int Refuse(int fd, OpenRefusal reason, OpenRefusal* why)
{
    if (fd >= 0)
        ::close(fd);
    if (why)
        *why = reason;
    return -1;
}

}  // namespace

int OpenRegularFile(const char* path, uint64_t maxBytes, OpenRefusal* why)
{
    if (why)
        *why = OpenRefusal::kNone;
    if (!path || !*path)
        return Refuse(-1, OpenRefusal::kNotFound, why);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Refuse(-1, OpenRefusal::kNotFound, why);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse(fd, OpenRefusal::kNotRegular, why);
    if (maxBytes != 0 && static_cast<uint64_t>(st.st_size) > maxBytes)
        return Refuse(fd, OpenRefusal::kTooLarge, why);
    // A failure to clear O_NONBLOCK closes the descriptor and is reported as kNotFound.
    if (!MakeBlocking(fd))
        return Refuse(fd, OpenRefusal::kNotFound, why);
    return fd;
}

std::FILE* OpenRegularStream(const char* path, const char* mode, uint64_t maxBytes, OpenRefusal* why)
{
    const int fd = OpenRegularFile(path, maxBytes, why);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        // When fdopen fails the stream does not own fd, so Refuse closes it and reports kNotFound.
        Refuse(fd, OpenRefusal::kNotFound, why);
        return nullptr;
    }
    return file;
}

std::FILE* OpenDiagnosticFile(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // Without blocking, so that a named pipe never holds the open; only a regular file is kept.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return nullptr;   // a pipe without reader (ENXIO), a directory, no such folder
    struct stat st;
    // ftruncate runs only after fstat has shown a regular file, so a pipe or device the open
    // reached is never truncated; any failure here closes fd and returns null.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 || !MakeBlocking(fd)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace qsrf
