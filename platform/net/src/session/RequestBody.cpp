#include "session/RequestBody.h"

#include <platform_foundation/SandboxFile.h>
#include <platform_net/NSInputStream.h>

#include "session/BodyStreamReader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool RequestBody::open(const NSURLSessionTask::BodySource& source, const NSURLRequest& request) {
    *this = RequestBody();  // the last exchange's file closes; its stream stays as it is
    switch (source.kind) {
        case NSURLSessionTask::Body::Data:
            data_ = source.data;
            break;
        case NSURLSessionTask::Body::File: {
            // Only a file URL names a file: the path of a web URL is not read from the disk.
            std::string path = source.file && source.file->isFileURL() ? source.file->path() : std::string();
            if (path.find('\0') != std::string::npos) return false;  // names no file
            // A regular file, never reached through a link below the sandbox root.
            const int fd = SandboxFile::open(path.c_str(), O_RDONLY);
            if (fd >= 0) file_.reset(fdopen(fd, "rb"));
            if (!file_) {
                if (fd >= 0) ::close(fd);
                return false;
            }
            struct stat st {};
            expected_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
            present_ = true;
            break;
        }
        case NSURLSessionTask::Body::Stream:
        case NSURLSessionTask::Body::None:
            if (request.HTTPBodyStream())
                stream_ = request.HTTPBodyStream();
            else if (request.HTTPBody())
                data_ = &*request.HTTPBody();
            break;
    }
    if (data_) {
        present_ = true;
        expected_ = static_cast<int64_t>(data_->size());
    }
    // A stream's length is unknown to the task even when the request names one; the
    // Content-Length field only spares the body its chunked framing.
    if (stream_) {
        present_ = true;
        expected_ = -1;
        // Only a length in decimal digits counts: anything else ("-5", "12abc") is no length,
        // and the stream goes chunked.
        if (auto length = request.valueForHTTPHeaderField("Content-Length")) {
            curl_off_t value = 0;
            const char* first = length->data();
            const char* last = first + length->size();
            while (first != last && (*first == ' ' || *first == '\t')) ++first;
            while (last != first && (last[-1] == ' ' || last[-1] == '\t')) --last;
            auto [end, ec] = std::from_chars(first, last, value);
            if (first != last && *first >= '0' && *first <= '9' && ec == std::errc() && end == last) wireLength_ = value;
        }
    }
    return true;
}

void RequestBody::close() {
    file_.reset();
    if (stream_) closeBodyStream(stream_);
}

NSErrorPtr RequestBody::streamError() const { return stream_ ? stream_->streamError() : nullptr; }

bool RequestBody::readableAgain() {
    if (!readableAt_ || std::chrono::steady_clock::now() < *readableAt_) return false;
    readableAt_.reset();
    return true;
}

int RequestBody::seek(curl_off_t offset, int origin) {
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (data_) {
        if (static_cast<uint64_t>(offset) > data_->size()) return CURL_SEEKFUNC_FAIL;
        offset_ = static_cast<size_t>(offset);
    } else if (file_) {
        if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
        std::clearerr(file_.get());
    } else {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    bytesRead_ = static_cast<int64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t RequestBody::read(char* buffer, size_t capacity) {
    size_t got = 0;
    if (data_) {
        got = std::min(data_->size() - offset_, capacity);
        std::memcpy(buffer, data_->data() + offset_, got);
        offset_ += got;
    } else if (file_) {
        got = std::fread(buffer, 1, capacity, file_.get());
        if (got == 0 && std::ferror(file_.get())) {
            failed_ = true;
            return CURL_READFUNC_ABORT;
        }
    } else if (stream_) {
        double wait = 0;
        long n = readBodyStream(stream_, reinterpret_cast<uint8_t*>(buffer), capacity, &wait);
        if (n == kBodyStreamNotReady) {
            readableAt_ = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
            return CURL_READFUNC_PAUSE;
        }
        if (n < 0) {
            failed_ = true;
            return CURL_READFUNC_ABORT;
        }
        got = static_cast<size_t>(n);
        // The stream ended short of the length the request announced: the server would wait
        // for the rest until the time-out. The body is what failed.
        if (got == 0 && capacity > 0 && wireLength_ >= 0 && bytesRead_ < wireLength_) {
            failed_ = true;
            return CURL_READFUNC_ABORT;
        }
    }
    bytesRead_ += static_cast<int64_t>(got);
    return got;
}
