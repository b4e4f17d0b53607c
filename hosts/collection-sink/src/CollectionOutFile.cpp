#include <collection_sink/CollectionOutFile.h>

#include <platform_foundation/DescriptorWrite.h>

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

bool CollectionOutFile::append(const std::string& line, std::string* error) {
    const std::string text = line + "\n";
    std::lock_guard lock(mutex_);
    // Appends come only through this lock: the end of the file is where this line starts.
    struct stat before{};
    const bool sized = ::fstat(fd_, &before) == 0;
    if (sized && writeAllToDescriptor(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size()) &&
        ::fdatasync(fd_) == 0)
        return true;
    const int cause = errno;
    if (error) *error = "cannot write to " + path_ + ": " + std::strerror(cause);
    // A part of the line may have gone out: the file ends where it ended before.
    if (sized) (void)::ftruncate(fd_, before.st_size);
    return false;
}
