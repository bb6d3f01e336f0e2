#pragma once
// Helpers of the window tests: the product with a profile over a temporary
// output folder, image files made in the test, and a FIFO that holds the
// reader thread at one file for as long as a test needs.

#include "wData_support.h"

#include "res_images.h"
#include "widgets/wMain.h"
#include "widgets/wProgress.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

// PRODUCT and PROFILE for the scope's life; the output folder is a new
// temporary folder.
class ProfileScope {
public:
    explicit ProfileScope(const QString& className = Pictavo::class_name) : product(className)
    {
        if (!folder.isValid())
            qFatal("no temporary folder for the output");
        output = QFileInfo(folder.path()).canonicalFilePath();
        record["output_path"] = output.toStdString();
        profile = std::make_unique<Profile>(*PRODUCT, record);
        PROFILE = profile.get();
    }
    ~ProfileScope() { PROFILE = nullptr; }

    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

    QString output; // canonical

private:
    ProductScope product;
    QTemporaryDir folder;
    Profile::Record record = Profile::Record::object();
    std::unique_ptr<Profile> profile;
};

// An opaque image of the given size; the format follows the extension.
inline bool writeImage(const QString& path, QSize size, QColor colour = QColor(42, 157, 143))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path);
}

inline QByteArray pngBytes(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Closes the application's modal dialogs when a test's step has not, so that
// a fault shows as a failure and not as a hang. fired() tells whether it had
// to.
class DialogWatchdog {
public:
    explicit DialogWatchdog(std::chrono::milliseconds after = std::chrono::seconds(30))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            fired_ = true;
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            // A dialog may stand behind the one just closed.
            timer.start(std::chrono::milliseconds(200));
        });
        timer.setSingleShot(true);
        timer.start(after);
    }
    bool fired() const { return fired_; }

private:
    QTimer timer;
    bool fired_ = false;
};

// A named pipe: a reader that opens it waits until feed() has written to it
// and closed it, so a test decides when the reader thread gets past this file.
class Fifo {
public:
    explicit Fifo(const QString& path) : path_(path), name(QFile::encodeName(path))
    {
        if (::mkfifo(name.constData(), 0600) != 0)
            qFatal("cannot make a FIFO");
    }
    // Lets a reader still waiting on the pipe go with an empty file.
    ~Fifo()
    {
        join();
        waitForReader(std::chrono::milliseconds(0));
        if (fd >= 0)
            ::close(fd);
    }

    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    // Returns once a reader has the pipe open (its open has then returned and
    // its read waits), or when `patience` has run out; tells which.
    bool waitForReader(std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (fd < 0) {
            // A write end opened without blocking exists only while a reader does.
            fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0 || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fd >= 0;
    }

    // From a thread of its own, once `ready` holds: waits for the reader,
    // writes `bytes` and closes the pipe.
    void feed(QByteArray bytes, std::function<bool()> ready = [] { return true; })
    {
        writer = std::thread([this, bytes = std::move(bytes), ready = std::move(ready)] {
            while (!ready())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!waitForReader())
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            qsizetype done = 0;
            while (done < bytes.size()) {
                const auto n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(fd);
            fd = -1;
        });
    }
    void join()
    {
        if (writer.joinable())
            writer.join();
    }
    const QString& path() const { return path_; }

private:
    QString path_;
    QByteArray name;
    int fd = -1; // the write end; the writer thread owns it while it runs
    std::thread writer;
};

// A main window over a fresh product, profile and image folder.
struct WindowFixture {
    explicit WindowFixture(const QString& product = Pictavo::class_name) : scope(product)
    {
        if (!images.isValid())
            qFatal("no temporary folder for the images");
        base = QFileInfo(images.path()).canonicalFilePath();
    }
    QString path(const QString& name) const { return base + u'/' + name; }
    QString output(const QString& name) const { return scope.output + u'/' + name; }
    WData& controller() const { return *window.wData; }

    ProfileScope scope;
    QTemporaryDir images;
    QString base; // canonical
    WMain window;
};

// Waits for every reader thread of the controller and delivers what they
// emitted, so that their rows are in and a QSignalSpy on them may be read.
inline void waitForReaders(WData& controller)
{
    for (const auto& reader : controller.addThs)
        reader->wait();
    QCoreApplication::processEvents();
}
