/*
 * Keeps a download's bytes in a file named URLDownload_ plus six characters plus .tmp inside the
 * temporary directory, and reads and writes the JSON resume data that points back at such a file.
 * A sink opens either a fresh file from mkstemps or, after resumeFrom, appends to the earlier one;
 * finishWriting, close and discard end it. parse accepts resume data only when its path passes
 * isDownloadFile and the file on disk is regular, not a link, and exactly offset bytes long.
 */
#include "session/DownloadSink.h"

#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kFilePrefix = "URLDownload_";
constexpr std::string_view kFileSuffix = ".tmp";

std::string downloadFolder() {
    std::string dir = NSTemporaryDirectory();
    // Ending the folder in '/' lets isDownloadFile compare it as a plain prefix of a path.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Whether `path` names one of the files downloads write (see DownloadSink::open). The caller
// keeps resume data and hands it back: a path in it that names any other file is not
// continued, nor removed when the load fails.
bool isDownloadFile(std::string_view path) {
    const std::string folder = downloadFolder();
    if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return false;
    std::string_view name = path.substr(folder.size());
    // Example: URLDownload_a1b2c3.tmp passes; URLDownload_.tmp (16 characters, exactly prefix plus
    // suffix) fails, as does any name holding a further '/'.
    return name.size() > kFilePrefix.size() + kFileSuffix.size() && name.substr(0, kFilePrefix.size()) == kFilePrefix &&
           name.substr(name.size() - kFileSuffix.size()) == kFileSuffix &&
           name.find('/') == std::string_view::npos;
}
}  // namespace

std::optional<DownloadResumeData> DownloadResumeData::parse(const std::vector<uint8_t>& data) {
    Value info = NSJSONSerialization::JSONObjectWithData(data);
    DownloadResumeData resume;
    resume.url = std::string(info.objectForKey("url").stringValue());
    resume.path = std::string(info.objectForKey("path").stringValue());
    resume.offset = info.objectForKey("offset").integerValue();
    resume.validator = std::string(info.objectForKey("validator").stringValue());
    std::error_code ec;
    // A failed file_size sets ec and answers the largest uintmax_t, which as int64_t is -1 and so
    // never matches an offset above 0.
    if (!isDownloadFile(resume.path) || resume.offset <= 0 || !fs::is_regular_file(fs::symlink_status(resume.path, ec)) ||
        static_cast<int64_t>(fs::file_size(resume.path, ec)) != resume.offset)
        return std::nullopt;
    return resume;
}

std::vector<uint8_t> DownloadResumeData::encode() const {
    return NSJSONSerialization::dataWithJSONObject(
        Value::dict({{"url", url}, {"path", path}, {"offset", offset}, {"validator", validator}}));
}

void DownloadSink::resumeFrom(std::string path, int64_t offset) {
    path_ = std::move(path);
    offset_ = offset;
}

bool DownloadSink::open(bool append) {
    if (file_) return true;
    // A resumed file that cannot be opened fails the open rather than starting a new file;
    // O_NOFOLLOW refuses a link at that path.
    if (append && !path_.empty()) {
        const int fd = SandboxFile::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
        if (fd >= 0) file_.reset(fdopen(fd, "ab"));
        if (fd >= 0 && !file_) ::close(fd);
        return file_ != nullptr;
    }
    const std::string dir = downloadFolder();
    (void)SandboxFile::makeFolders(dir.c_str());
    std::string pattern = dir + std::string(kFilePrefix) + "XXXXXX" + std::string(kFileSuffix);
    // mkstemps writes its six characters into the buffer in place, so it must be a writable,
    // NUL-terminated copy; the 4 suffix characters stay after them.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), static_cast<int>(kFileSuffix.size()));
    if (fd < 0) return false;
    file_.reset(fdopen(fd, "wb"));
    if (!file_) {
        ::close(fd);
        return false;
    }
    path_ = name.data();
    // A new file holds nothing yet, so any offset left by resumeFrom no longer applies.
    offset_ = 0;
    return true;
}

bool DownloadSink::write(const char* bytes, size_t length) {
    return file_ && std::fwrite(bytes, 1, length, file_.get()) == length;
}

bool DownloadSink::finishWriting() {
    if (!file_) return true;
    // Written bytes may still wait in the stream's buffer: they reach the file as it closes.
    const bool flushed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    // release hands the stream to fclose alone, so file_ does not close it a second time; fclose's
    // own flush can still fail and is counted.
    return std::fclose(file_.release()) == 0 && flushed;
}

void DownloadSink::discard() {
    file_.reset();
    if (!path_.empty()) (void)SandboxFile::remove(path_.c_str());
    path_.clear();
    offset_ = 0;
}
