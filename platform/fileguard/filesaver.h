// Every save of a file goes through FileSaver, so that a save that fails part-way (a full
// disk, a writer's own failure) leaves the file it was to replace whole.
//
// The new contents go to a new file beside the old one, which takes its place only once
// they are written completely. The new file keeps what the old one had: its mode (a file
// that is new gets 0666, or the mode its save asks for, less the process's umask, read
// without changing it), and its group where the process may
// give it. A path that is a symbolic link is saved into the file the link names, and the
// link stays a link. Where a new file beside the old one would part it from its other
// names (a file with more than one hard link), or the folder takes no new file while the
// file itself is writable, the file is written in place instead, so that every name sees
// the new contents.
//
// An existing target that is not a regular file (a directory, a named pipe, a device) is
// refused: a pipe would hold the save until it had a reader, and a device is no file. So
// is a file the process may not write, as an open for writing refuses it.
//
// Thread safety: an object is used by one thread; the process's umask is only read.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace qsrf {

class FileSaver {
public:
    FileSaver() = default;
    // A save not committed is dropped: the new file beside the old one is removed.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Opens the file the new contents are written to. A file that is new gets `newMode`
    // less the umask (a store private to its user asks for 0600). False with Error() set
    // when the path is empty, names something other than a regular file, or no file can
    // be made.
    bool Open(const std::string& path, mode_t newMode = 0666);

    // The open descriptor (blocking writes, close-on-exec); -1 when not open.
    int Fd() const { return fd_; }
    // A stream on Fd() for the C library's writes, made on the first call and closed by
    // Commit; null when none can be made.
    std::FILE* Stream();
    // Writes all `bytes` to Fd(); false with Error() set.
    bool Write(const void* data, size_t bytes);

    // For a writer that opens the file by its name: the file being written (the new file
    // beside the target, or the target itself when it is written in place). Call
    // CloseFd() first, so that the writer's own open is the only one.
    const std::string& WritePath() const { return inPlace_ ? target_ : temp_; }
    bool CloseFd();

    // Puts the new contents in the target's place: flushes the stream, forces the file to
    // disk, closes it and renames it over the target. False with Error() set; the target
    // then keeps its old contents (unless it was written in place).
    bool Commit();

    // True when the target itself is being written (see above).
    bool InPlace() const { return inPlace_; }
    // The file the contents go to once links are followed.
    const std::string& Target() const { return target_; }
    // The errno of the failure; 0 when none.
    int Error() const { return error_; }
    // The failure for a message: "a named pipe, not a regular file", or the system's text.
    std::string ErrorText() const;

    // The process's file-creation mask, read without changing it.
    static mode_t ProcessUmask();

private:
    bool Fail(int error);
    bool OpenInPlace(mode_t newMode);

    std::string target_, temp_;
    std::string notRegular_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    int error_ = 0;
    bool inPlace_ = false;
    bool committed_ = false;
};

}  // namespace qsrf
