#include "vrax/platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vrax::platform {

PathPresence QueryPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return PathPresence::Present;
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return PathPresence::Missing;
        default:
            return PathPresence::Unknown;
    }
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RemoveFile(const std::string& path) {
    // unlink, unlike remove(), never takes an empty directory with it.
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyContents(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(out, buf, static_cast<size_t>(n))) return false;
    }
}

// A downloaded file must not make its copy run as its owner or group.
constexpr mode_t kCopiedModeBits = 07777 & ~(S_ISUID | S_ISGID);

// Opens a regular file for reading without waiting on it: a pipe opened
// without O_NONBLOCK would wait for a writer for ever. -1 when it is not a
// regular file.
int OpenRegularSource(const std::string& source, mode_t& mode) {
    int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return -1;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return -1;
    }
    mode = st.st_mode & kCopiedModeBits;
    return in;
}

// Contents and mode into `out`, made durable; false on any failure.
bool FillCopy(int in, int out, mode_t mode) {
    // The creation mode passed through the umask; set the bits wanted.
    bool ok = CopyContents(in, out) && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    return (::close(out) == 0) && ok;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new, empty file in the directory of `target`, named so that nothing
// else would use the name; -1 when the directory refuses it.
int CreateBeside(const std::string& target, std::string& name) {
    name = DirectoryOf(target) + "/.vrax-replace-XXXXXX";
    return ::mkostemp(name.data(), O_CLOEXEC);
}

}  // namespace

bool CopyFileNew(const std::string& source, const std::string& target) {
    mode_t mode = 0;
    int in = OpenRegularSource(source, mode);
    if (in < 0) return false;
    // O_EXCL: an existing target, or a link placed there, fails the copy.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool ok = FillCopy(in, out, mode);
    ::close(in);
    if (!ok) ::unlink(target.c_str());
    return ok;
}

ReplaceOutcome ReplaceWithCopy(const std::string& source, const std::string& target) {
    mode_t mode = 0;
    int in = OpenRegularSource(source, mode);
    if (in < 0) return ReplaceOutcome::CopyFailed;
    std::string temp;
    int out = CreateBeside(target, temp);
    if (out < 0) {
        ::close(in);
        return ReplaceOutcome::TargetKept;
    }
    const bool copied = FillCopy(in, out, mode);
    ::close(in);
    if (!copied) {
        ::unlink(temp.c_str());
        return ReplaceOutcome::CopyFailed;
    }
    // rename swaps the directory entry in one step: the target's name holds
    // the old file or the whole copy, never neither.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ReplaceOutcome::TargetKept;
    }
    return ReplaceOutcome::Replaced;
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
    std::string temp;
    int out = CreateBeside(path, temp);
    if (out < 0) return false;
    bool ok = WriteAll(out, bytes.data(), bytes.size()) && ::fchmod(out, 0644) == 0;
    ok = (::close(out) == 0) && ok;
    // The rename replaces a link at the path itself, not the file it names.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vrax::platform
