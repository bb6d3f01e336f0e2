#pragma once
// Capturing what the code under test writes on a standard stream, without Qt.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

// Redirects a standard descriptor (1 or 2) into a temporary file until
// text() or the destructor puts it back.
class StreamCapture {
public:
    explicit StreamCapture(int fd) : fd_(fd), file_(std::tmpfile())
    {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        if (!file_ || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0)
            throw std::runtime_error("cannot capture a standard stream");
    }
    ~StreamCapture()
    {
        restore();
        if (file_)
            std::fclose(file_);
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text()
    {
        restore();
        std::rewind(file_);
        std::string bytes;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    std::FILE* file_;
    int saved_ = -1;
};
