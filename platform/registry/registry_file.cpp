// The registry file: its text format and the backend that keeps the tree in it.

#include "registry.h"

#include "filesaver.h"
#include "regularfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qsrf::registry {

// ---- text format ------------------------------------------------------------------------

static const char kHexDigits[] = "0123456789abcdef";

// Writes s between double quotes using exactly the escapes ParseQuoted reads back. A text with a
// line feed or any other control byte therefore still fits on one line. Bytes from 0x80 up pass
// through unchanged, so UTF-8 text is kept byte for byte.
static void AppendQuoted(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Any other control byte, and DEL, becomes \x and two lower-case digits, high nibble
            // first: byte 0x1b is written as \x1b.
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += kHexDigits[c >> 4];
                out += kHexDigits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Writes one value line, "name"=type:data, ending in '\n'; each type's prefix is one of the three
// ParseData accepts.
static void AppendValue(std::string& out, const std::string& name, const Value& v)
{
    AppendQuoted(out, name);
    out += '=';
    switch (v.type) {
    case ValueType::Integer: {
        char buf[16];
        // The integer is written as its unsigned 32-bit pattern in eight digits: 10 gives
        // dword:0000000a and -1 gives dword:ffffffff. ParseData casts the pattern back to int32_t,
        // so negative values survive a round trip. Sixteen bytes hold the 6-character prefix, 8
        // digits and the terminating NUL.
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(static_cast<uint32_t>(v.integer)));
        out += buf;
        break;
    }
    case ValueType::Binary:
        out += "hex:";
        // Two digits per byte, high nibble first; empty data gives a bare "hex:", which ParseData
        // reads back as empty binary data.
        for (uint8_t b : v.binary) {
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 15];
        }
        break;
    case ValueType::String:
        out += "sz:";
        AppendQuoted(out, v.text);
        break;
    }
    out += '\n';
}

// Writes a blank line, the section line "[path]" and then the key's values in NameLess order. The
// path is neither quoted nor escaped, because ParseTree takes the key text up to the last ']' of
// the line.
static void AppendKey(std::string& out, const MemoryBackend::Node& node, const std::string& path)
{
    out += "\n[" + path + "]\n";
    for (const auto& [name, value] : node.values)
        AppendValue(out, name, value);
}
// Every key below the root gets a section even when it holds no values, so empty keys survive a
// reload. Parents come before their children. The root gets a "[]" section only when it holds
// values, since ParseTree always creates a root anyway.
std::string SerializeTree(const MemoryBackend::Node& root)
{
    std::string out =
        "# Registry of the current user: one [key] per section, below HKEY_CURRENT_USER,\n"
        "# then its values as \"name\"=dword:<hex>, \"name\"=hex:<bytes> or \"name\"=sz:\"text\".\n"
        "# Written by the program; the whole file is replaced at every change.\n";
    if (!root.values.empty())
        AppendKey(out, root, std::string());
    // Depth first, subkeys in name order, with an explicit stack and one path text that
    // grows and shrinks by one name, so neither the stack nor the work grows with the
    // square of the depth.
    struct Frame {
        const MemoryBackend::Node* node;
        std::map<std::string, std::unique_ptr<MemoryBackend::Node>, NameLess>::const_iterator next;
        size_t pathLength;   // of the path text before this node's name was added
    };
    std::string path;
    // The root's frame starts with path length 0. A frame stays on the stack until all its subkeys
    // have been written.
    std::vector<Frame> stack{{&root, root.subkeys.begin(), 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // This node's subkeys are done: the path text is cut back to its length before the node's
        // name was added, then the frame is dropped.
        if (top.next == top.node->subkeys.end()) {
            path.resize(top.pathLength);
            stack.pop_back();
            continue;
        }
        const auto& [name, child] = *top.next;
        // The iterator is advanced through top before push_back. Pushing can reallocate the vector
        // and leave top dangling, so top is not touched afterwards. name and child point into the
        // map, not the vector, and stay valid.
        ++top.next;
        const size_t before = path.size();
        // Only names below the first level get a separator. Example: root's child "Software" gives
        // "Software" with before = 0. Its child "Qsrf" then gives "Software\Qsrf" with before = 8.
        if (stack.size() > 1)
            path += '\\';
        path += name;
        AppendKey(out, *child, path);
        stack.push_back({child.get(), child->subkeys.begin(), before});
    }
    return out;
}

namespace {

// Returns 0 to 15 for a hex digit in either case and -1 otherwise; callers treat -1 as the place
// to stop or as an error.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::string& out, std::string& error)
{
    if (pos >= line.size() || line[pos] != '"') {
        error = "a quoted text was expected";
        return false;
    }
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash that is the last character of the line leaves the loop and is reported as an
        // unclosed text.
        if (pos >= line.size())
            break;
        const char e = line[pos++];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Both digits are bounds-checked before they are read, so "\x4" at the end of the line
            // fails instead of reading past it. Digits of either case are accepted.
            const int hi = pos < line.size() ? HexValue(line[pos]) : -1;
            const int lo = pos + 1 < line.size() ? HexValue(line[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x must be followed by two hex digits";
                return false;
            }
            // For example \x1b gives 1 * 16 + 11 = 27. Any byte, including NUL, can be produced
            // this way.
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    error = "the quoted text is not closed";
    return false;
}

// Also true when from is at or past the end of s, so "nothing follows" counts as blanks.
bool OnlyBlanks(const std::string& s, size_t from)
{
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\t')
            return false;
    return true;
}

// The comparison is limited to the characters present, so a line too short for the prefix gives
// false. The match is case-sensitive, so "DWORD:" is not accepted.
bool StartsWith(const std::string& s, size_t pos, const char* prefix)
{
    return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Reads the part after '=' of a value line.
bool ParseData(const std::string& line, size_t pos, Value& value, std::string& error)
{
    // All hex digits are consumed first and only then counted. A ninth digit overflows v, but that
    // result is rejected. Examples: "dword:a" gives 10, "dword:000000000" (9 digits) fails, and
    // trailing blanks are allowed.
    if (StartsWith(line, pos, "dword:")) {
        pos += 6;
        size_t end = pos;
        uint32_t v = 0;
        while (end < line.size() && HexValue(line[end]) >= 0) {
            v = v * 16 + static_cast<uint32_t>(HexValue(line[end]));
            ++end;
        }
        if (end == pos || end - pos > 8 || !OnlyBlanks(line, end)) {
            error = "dword: must be followed by 1 to 8 hex digits";
            return false;
        }
        value = Value::OfInteger(static_cast<int32_t>(v));
        return true;
    }
    if (StartsWith(line, pos, "hex:")) {
        pos += 4;
        std::vector<uint8_t> bytes;
        size_t end = pos;
        // Pairs are taken while two digits remain. An odd last digit is left over and fails the
        // blanks check, so "hex:abc" is an error while "hex:" gives empty data.
        while (end + 1 < line.size() && HexValue(line[end]) >= 0 && HexValue(line[end + 1]) >= 0) {
            bytes.push_back(static_cast<uint8_t>(HexValue(line[end]) * 16 + HexValue(line[end + 1])));
            end += 2;
        }
        if (!OnlyBlanks(line, end)) {
            error = "hex: must be followed by pairs of hex digits";
            return false;
        }
        value = Value::OfBinary(std::move(bytes));
        return true;
    }
    if (StartsWith(line, pos, "sz:")) {
        pos += 3;
        std::string text;
        if (!ParseQuoted(line, pos, text, error))
            return false;
        if (!OnlyBlanks(line, pos)) {
            error = "unexpected characters after the text";
            return false;
        }
        value = Value::OfString(std::move(text));
        return true;
    }
    error = "the value type must be dword:, hex: or sz:";
    return false;
}

}  // namespace

// Reads the text line by line with one current key. A bad line adds a message and is skipped;
// reading never stops. A section seen twice, or one differing only in case, adds to the same node.
// A later value of the same name (any case) replaces the earlier one and keeps the first spelling.
std::unique_ptr<MemoryBackend::Node> ParseTree(const std::string& text,
                                               std::vector<std::string>& errors)
{
    auto root = std::make_unique<MemoryBackend::Node>();
    MemoryBackend::Node* current = nullptr;
    bool skippingKey = false;   // the last key line was unreadable: its values are dropped
    size_t lineNo = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Without a final '\n', end is text.size(), so start passes the end and the loop stops
        // after that last line.
        start = end + 1;
        ++lineNo;
        // Lines ending in "\r\n" are read like lines ending in '\n'.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        // Blank and comment lines may be indented. Key and value lines must begin in the first
        // column, because line[0] is tested below; an indented key line ends up in the final
        // error.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        auto fail = [&](const std::string& why) {
            errors.push_back("line " + std::to_string(lineNo) + ": " + why);
        };

        if (line[0] == '[') {
            // The last ']' ends the key text, so a key name may itself contain ']': "[A]B]" names
            // the key "A]B".
            const size_t close = line.rfind(']');
            if (close == std::string::npos || !OnlyBlanks(line, close + 1)) {
                fail("a key line must end with ']'");
                current = nullptr;
                skippingKey = true;
                continue;
            }
            // For "[]" the key text is empty, and an empty path leaves n at the root below.
            const std::string keyText = line.substr(1, close - 1);
            std::optional<KeyPath> path = SplitKeyPath(keyText);
            // SplitKeyPath would accept a leading or trailing backslash, but SerializeTree never
            // writes one. Such lines are therefore refused here, so "[\A]" is an error.
            if (!path || (!keyText.empty() && (keyText.front() == '\\' || keyText.back() == '\\'))) {
                fail("\"" + keyText + "\" is not a key path");
                current = nullptr;
                skippingKey = true;
                continue;
            }
            // A key that is too deep creates no nodes at all, not even the allowed upper part of
            // its path.
            if (path->size() > kMaxKeyDepth) {
                fail(KeyTooDeepMessage(*path, path->size()));
                current = nullptr;
                skippingKey = true;
                continue;
            }
            MemoryBackend::Node* n = root.get();
            for (const std::string& name : *path) {
                // Missing keys above are created on the way, so a child's section may come before
                // its parent's. NameLess makes "software" reuse the node "Software" and keep the
                // spelling seen first.
                auto& child = n->subkeys[name];
                if (!child)
                    child = std::make_unique<MemoryBackend::Node>();
                n = child.get();
            }
            current = n;
            skippingKey = false;
            continue;
        }

        if (line[0] == '"') {
            // Values after an unreadable key line are dropped silently: only the key line is
            // reported, not each of its values. A value line that fails leaves current unchanged,
            // so later values still go to the same key.
            if (!current) {
                if (!skippingKey)
                    fail("a value before the first key");
                continue;
            }
            size_t pos = 0;
            std::string name, error;
            Value value;
            if (!ParseQuoted(line, pos, name, error)) {
                fail(error);
                continue;
            }
            if (pos >= line.size() || line[pos] != '=') {
                fail("'=' must follow the value name");
                continue;
            }
            if (!ParseData(line, pos + 1, value, error)) {
                fail(error);
                continue;
            }
            current->values[name] = std::move(value);
            continue;
        }
        fail("neither a key, a value nor a comment");
    }
    return root;
}

// ---- the file ---------------------------------------------------------------------------

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// The directory part of a path: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The results
// "/" and "." are returned unchanged by a second call, which ends MakeDirs' recursion.
std::string DirName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates the directory and those above it (mode 0700) when missing.
void MakeDirs(const std::string& dir, const std::string& forFile)
{
    // An existing directory ends the walk up. An existing file with that name is an error, not
    // something to replace.
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw RegistryIoError("The settings cannot be stored in \"" + forFile + "\": \"" + dir +
                              "\" is not a directory.");
    }
    const std::string parent = DirName(dir);
    if (parent != dir)
        MakeDirs(parent, forFile);
    // EEXIST is accepted because another process may create the same directory between the stat
    // and the mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw RegistryIoError("The settings cannot be stored in \"" + forFile +
                              "\": the directory \"" + dir +
                              "\" cannot be created: " + ErrnoText(errno) + ".");
}

}  // namespace

// All fields are compared. Two missing-file stamps, both default, are equal, so a file that stays
// missing never triggers a reload.
bool FileBackend::Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
}

static void FillStamp(const struct stat& st, bool& exists, unsigned long long& dev,
                      unsigned long long& ino, unsigned long long& size, long long& sec,
                      long long& nsec)
{
    exists = true;
    dev = static_cast<unsigned long long>(st.st_dev);
    ino = static_cast<unsigned long long>(st.st_ino);
    size = static_cast<unsigned long long>(st.st_size);
    // Nanoseconds are kept, so a rewrite within the same second is noticed wherever the file
    // system records them. The inode also changes when WriteFileLocked's rename replaces the file.
    sec = static_cast<long long>(st.st_mtim.tv_sec);
    nsec = static_cast<long long>(st.st_mtim.tv_nsec);
}

FileBackend::Stamp FileBackend::StatFile() const
{
    Stamp s;
    struct stat st;
    // A failed stat leaves the default stamp, with exists false, exactly what LoadLocked stores
    // for a missing file.
    if (::stat(path_.c_str(), &st) == 0)
        FillStamp(st, s.exists, s.dev, s.ino, s.size, s.mtimeSec, s.mtimeNsec);
    return s;
}

// The file is read under the lock, because LoadLocked expects it held. An empty path is refused
// before anything is read.
FileBackend::FileBackend(std::string path) : path_(std::move(path))
{
    if (path_.empty())
        throw RegistryIoError("The settings file needs a path.");
    std::lock_guard<std::mutex> lock(mutex_);
    LoadLocked();
}

FileBackend::~FileBackend() = default;

// XDG_CONFIG_HOME is used only when it is absolute. Otherwise HOME is tried, then the password
// entry of the real user id. Trailing slashes are trimmed: "/home/u/.config/" gives
// "/home/u/.config/vistrel/registry.ini".
std::string FileBackend::DefaultPath()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir;
        if (home && home[0] == '/') {
            homeDir = home;
        } else {
            struct passwd pw;
            struct passwd* found = nullptr;
            std::vector<char> buf(16384);
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                homeDir = found->pw_dir;
        }
        if (homeDir.empty())
            throw RegistryIoError(
                "No home directory is known (HOME is not set): the settings file cannot be found.");
        base = homeDir + "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/vistrel/registry.ini";
}

std::string FileBackend::LoadProblem()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

// Sets root_, loaded_, writeBlocked_ and problem_ from the file. root_ is replaced only when the
// file is missing (by an empty tree) or was read completely. After any read failure the tree held
// before stays in use, and writing is blocked.
void FileBackend::LoadLocked()
{
    // Kept so that only a problem differing from the last one goes to stderr. Reloading the same
    // damaged file does not print again.
    const std::string before = problem_;
    // A named pipe or a device would block the read or never end it: only a regular file
    // is opened (and O_NONBLOCK keeps a pipe put in its place meanwhile from blocking).
    const std::string notRegular = qsrf::WhyNotRegularFile(path_.c_str());
    int fd = -1;
    // "not found" falls through to open(), which then reports ENOENT and takes the missing-file
    // path.
    if (!notRegular.empty() && notRegular != "not found") {
        problem_ = "The settings file \"" + path_ + "\" cannot be read: it is " +
                   (notRegular == "not a regular file" ? notRegular : notRegular + ", not a regular file") +
                   ". Settings are not stored, so that the file is not overwritten.";
        writeBlocked_ = true;
        // Stamping the file as it is now stops BeforeAccessLocked from retrying on every access
        // until the file changes again.
        loaded_ = StatFile();
    } else if ((fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) {
        const int err = errno;
        // A missing file is not a problem: the tree becomes empty and writing is allowed. If the
        // file is deleted while no changes are pending, the next access therefore sees an empty
        // tree.
        if (err == ENOENT) {
            root_ = std::make_unique<Node>();
            loaded_ = Stamp();
            writeBlocked_ = false;
            problem_.clear();
            return;
        }
        problem_ = "The settings file \"" + path_ + "\" cannot be read: " + ErrnoText(err) +
                   ". Settings are not stored, so that the file is not overwritten.";
        writeBlocked_ = true;
        loaded_ = StatFile();
    } else {
        struct stat st;
        Stamp stamp;
        std::string failure;   // why the file could not be read; empty when it was
        // fstat checks the file that was actually opened, which may differ from the one
        // WhyNotRegularFile looked at.
        if (::fstat(fd, &st) != 0)
            failure = ErrnoText(errno);
        else if (!S_ISREG(st.st_mode))
            failure = "it is not a regular file";   // replaced since it was looked at
        else
            FillStamp(st, stamp.exists, stamp.dev, stamp.ino, stamp.size, stamp.mtimeSec,
                      stamp.mtimeNsec);
        // Settings take a few kilobytes: a larger file is damaged beyond use, and neither
        // read nor copied.
        const std::string tooLong = " bytes long; a settings file holds at most " +
                                    std::to_string(kMaxSettingsFileSize) + " bytes";
        // Checked before reading: a 5 MiB file exceeds 4 << 20 = 4194304 bytes and is refused
        // unread.
        if (failure.empty() && static_cast<unsigned long long>(st.st_size) > kMaxSettingsFileSize)
            failure = "it is " + std::to_string(static_cast<unsigned long long>(st.st_size)) + tooLong;
        std::string text;
        char buf[8192];
        while (failure.empty()) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
            else if (n == 0)
                break;
            else if (errno != EINTR)
                failure = ErrnoText(errno);
            // Checked on every chunk, so a file that grows while it is read stops at about the
            // limit plus one buffer.
            if (text.size() > kMaxSettingsFileSize)   // grown since it was looked at
                failure = "it is more than " + std::to_string(kMaxSettingsFileSize) + tooLong;
        }
        ::close(fd);
        // The stamp is taken before reading. A change during the read therefore makes the next
        // stat differ and causes a reload. If fstat failed, the stamp is the default one.
        loaded_ = stamp;
        if (!failure.empty()) {
            problem_ = "The settings file \"" + path_ + "\" cannot be read: " + failure +
                       ". Settings are not stored, so that the file is not overwritten.";
            writeBlocked_ = true;
        } else {
            std::vector<std::string> errors;
            // The whole tree is replaced, dropping what was in memory. This is sound because
            // BeforeAccessLocked reloads only while no unstored changes exist.
            root_ = ParseTree(text, errors);
            problem_.clear();
            writeBlocked_ = false;
            if (!errors.empty()) {
                std::string list;
                // At most five messages are listed: with 8 errors, five are joined by "; " and ";
                // and 3 more" follows.
                for (size_t i = 0; i < errors.size() && i < 5; ++i)
                    list += (i ? "; " : "") + errors[i];
                if (errors.size() > 5)
                    list += "; and " + std::to_string(errors.size() - 5) + " more";
                const std::string badPath = path_ + ".bad";
                try {
                    // The copy goes through the same write path as the settings, replacing any
                    // earlier ".bad" file.
                    WriteFileLocked(badPath, text);
                    problem_ = "The settings file \"" + path_ + "\" is damaged (" + list +
                               "). Its readable settings are used; the damaged file was kept as \"" +
                               badPath + "\".";
                } catch (const RegistryIoError& e) {
                    problem_ = "The settings file \"" + path_ + "\" is damaged (" + list +
                               ") and no copy of it could be kept (" + e.what() +
                               "). Settings are not stored, so that the file is not overwritten.";
                    // The readable part stays in use, but nothing will be stored, so the damaged
                    // original is never lost.
                    writeBlocked_ = true;
                }
            }
        }
    }
    if (!problem_.empty() && problem_ != before)
        std::fprintf(stderr, "%s\n", problem_.c_str());
}

// The base class's check runs first. With pending changes of its own, the backend never reloads
// and keeps them until the next Flush.
void FileBackend::BeforeAccessLocked(bool changing)
{
    MemoryBackend::BeforeAccessLocked(changing);
    if (dirty_)
        return;   // unstored changes of our own win over the file
    // Any difference in device, inode, size or modification time (including the file appearing or
    // vanishing) reloads the file, so changes by another process become visible.
    if (!(StatFile() == loaded_))
        LoadLocked();
}

void FileBackend::FlushLocked()
{
    // A blocked backend raises the load problem's own text, which already explains why nothing is
    // stored.
    if (writeBlocked_)
        throw RegistryIoError(problem_);
    WriteFileLocked(path_, SerializeTree(*root_));
    // The backend re-stamps after its own write, so that write does not look like a change by
    // someone else and force a reload.
    loaded_ = StatFile();
}

// Makes the missing directories, then opens, writes and commits through FileSaver. Any failing
// step raises RegistryIoError naming the target and the step.
void FileBackend::WriteFileLocked(const std::string& target, const std::string& text)
{
    const std::string dir = DirName(target);
    MakeDirs(dir, target);
    // failed always throws, so no step runs after one that fails.
    auto failed = [&](const char* step, const std::string& why) {
        throw RegistryIoError("The settings could not be stored in \"" + target + "\": " + step + " failed: " + why +
                              ".");
    };
    qsrf::FileSaver saver;
    // The settings are the user's own: a new file is private (0600).
    if (!saver.Open(target, 0600))
        failed("opening the file", saver.ErrorText());
    if (!saver.Write(text.data(), text.size()))
        failed("writing", saver.ErrorText());
    if (!saver.Commit())
        failed("storing the file", saver.ErrorText());
}

}  // namespace qsrf::registry
