#include "filesaver.h"

#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qsrf {

namespace {

// Links followed before the path counts as a loop, as the system's own open counts them.
constexpr int kMaxLinks = 40;

std::string DirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file `path` names once its links are followed; a link to nothing names the file
// an open would create. False with *error set for a loop or an unreadable link.
bool FollowLinks(std::string path, std::string* out, int* error)
{
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = path;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
            *error = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string link(buffer, static_cast<size_t>(n));
        path = link[0] == '/' ? link : DirOf(path) + link;
    }
    *error = ELOOP;
    return false;
}

// Takes O_NONBLOCK off again: it only kept the open from waiting for a pipe's reader.
bool MakeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

mode_t FileSaver::ProcessUmask()
{
    // umask() would have to set a mask to read it, and a file another thread creates
    // meanwhile would get that mask.
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(status);
    }
    return mask;
}

FileSaver::~FileSaver()
{
    CloseFd();
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

bool FileSaver::Fail(int error)
{
    error_ = error ? error : EIO;
    return false;
}

bool FileSaver::Open(const std::string& path, mode_t newMode)
{
    if (path.empty())
        return Fail(ENOENT);
    if (!FollowLinks(path, &target_, &error_))
        return false;
    struct stat old;
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        notRegular_ = WhyNotRegularFile(target_.c_str());
        return Fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    // A file the process may not write is not saved over: a new file beside it would
    // replace it all the same.
    if (exists) {
        const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            return Fail(errno);
        ::close(probe);
    }
    // A new file beside a file of several names would take the place of one name only.
    if (exists && old.st_nlink > 1)
        return OpenInPlace(newMode);

    const size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The name stays within the folder's limit of 255 bytes.
    std::string temp = DirOf(target_) + "." + base.substr(0, 200) + ".XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        // A folder that takes no new file: the file itself may still be writable.
        if (err == EACCES || err == EPERM || err == EROFS)
            return OpenInPlace(newMode);
        return Fail(err);
    }
    temp_ = temp;
    if (exists) {
        // The group first: changing it may clear the set-id bits, which the mode then gives back.
        if (old.st_gid != ::getegid())
            (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
        (void)::fchmod(fd_, old.st_mode & 07777);
    } else {
        (void)::fchmod(fd_, newMode & 07777 & ~ProcessUmask());
    }
    return true;
}

bool FileSaver::OpenInPlace(mode_t newMode)
{
    inPlace_ = true;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, newMode);
    if (fd_ < 0)
        return Fail(errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !MakeBlocking(fd_)) {
        // Something other than a file was put in its place meanwhile.
        CloseFd();
        notRegular_ = "not a regular file";
        return Fail(EINVAL);
    }
    return true;
}

std::FILE* FileSaver::Stream()
{
    if (!stream_ && fd_ >= 0) {
        stream_ = ::fdopen(fd_, "wb");
        if (!stream_)
            Fail(errno);
    }
    return stream_;
}

bool FileSaver::Write(const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO);
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool FileSaver::CloseFd()
{
    if (fd_ < 0)
        return true;
    bool ok = true;
    if (stream_) {
        ok = std::fclose(stream_) == 0;
        stream_ = nullptr;
    } else {
        ok = ::close(fd_) == 0;
    }
    fd_ = -1;
    return ok || Fail(errno);
}

bool FileSaver::Commit()
{
    if (target_.empty() || (temp_.empty() && !inPlace_))
        return Fail(error_ ? error_ : EBADF);
    if (stream_ && std::fflush(stream_) != 0)
        return Fail(errno);
    // A file system that cannot force a file to disk (EINVAL) still keeps it.
    if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL)
        return Fail(errno);
    if (!CloseFd())
        return false;
    if (!inPlace_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            return Fail(errno);
        // The rename itself made durable; the new file is in place whatever this returns.
        const std::string dir = DirOf(target_);
        const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
    }
    committed_ = true;
    return true;
}

std::string FileSaver::ErrorText() const
{
    if (!notRegular_.empty())
        return notRegular_ == "not a regular file" ? notRegular_ : notRegular_ + ", not a regular file";
    return std::strerror(error_ ? error_ : EIO);
}

}  // namespace qsrf
