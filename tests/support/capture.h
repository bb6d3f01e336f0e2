#pragma once
// Capturing what the code under test writes on a standard stream.

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

// Redirects a standard stream (1 or 2) into a temporary file until text() or
// the destructor puts it back.
class Capture {
public:
    explicit Capture(int fd) : fd_(fd), file_(std::tmpfile())
    {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        if (!file_ || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0)
            throw std::runtime_error("cannot capture a standard stream");
    }
    ~Capture()
    {
        restore();
        if (file_)
            std::fclose(file_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QByteArray text()
    {
        restore();
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
        return bytes;
    }

    // The captured text as lines, each of which must end with a line feed.
    QList<QByteArray> lines()
    {
        QByteArray all = text();
        if (all.isEmpty())
            return {};
        if (!all.endsWith('\n'))
            return {all + " <no line feed>"};
        all.chop(1);
        return all.split('\n');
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
