#include <collection_sink/CollectionOutFile.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<CollectionOutFile> CollectionOutFile::open(const std::string& path, std::string* error) {
    std::string scratch;
    std::string& message = error ? *error : scratch;
    // O_NONBLOCK: a FIFO at the path must not hold the start until a reader comes; it is refused
    // below like any other file that is not regular.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, or a device file.
        message = errno == ELOOP   ? "--out " + path + " is a symbolic link"
                  : errno == ENXIO ? "--out " + path + " is not a regular file"
                                   : "cannot open --out " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        message = "--out " + path + " is not a regular file";
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<CollectionOutFile>(new CollectionOutFile(fd, path));
}

CollectionOutFile::~CollectionOutFile() { ::close(fd_); }

bool CollectionOutFile::append(const std::string& line) {
    const std::string text = line + "\n";
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
