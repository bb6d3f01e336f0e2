#pragma once
// Helpers of the window tests, the stress driver and the conversion probe:
// the product with a profile over a temporary output folder, image files
// made in the test, icon files read back whole, a hold that keeps the reader
// thread at one file for as long as a test needs, and waiting for a run.

#include "wData_support.h"

#include "res_images.h"
#include "widgets/wMain.h"
#include "widgets/wProgress.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

inline quint32 le32(const QByteArray& bytes, qsizetype at)
{
    const auto b = [&](qsizetype k) { return static_cast<quint32>(static_cast<quint8>(bytes[at + k])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

inline quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(bytes[at]) | static_cast<quint8>(bytes[at + 1]) << 8);
}

// The PNG images of a complete ICO file as this program writes it, or the
// reason why the file is not one.
struct IcoImages {
    std::vector<QImage> images;
    QString fault;
};

inline IcoImages readIco(const QByteArray& bytes)
{
    IcoImages result;
    const auto fail = [&](const QString& fault) {
        result.images.clear();
        result.fault = fault;
        return result;
    };
    if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1)
        return fail(QStringLiteral("no ICO header"));
    const qsizetype count = le16(bytes, 4);
    qsizetype expected = 6 + 16 * count;
    if (bytes.size() < expected)
        return fail(QStringLiteral("directory cut short"));
    static const QByteArray iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype entry = 6 + 16 * k;
        const qsizetype length = le32(bytes, entry + 8);
        const qsizetype offset = le32(bytes, entry + 12);
        if (offset != expected || offset + length > bytes.size())
            return fail(QStringLiteral("entry %1 outside the file or not in order").arg(k));
        const QByteArray png = bytes.mid(offset, length);
        if (!png.startsWith("\x89PNG\r\n\x1a\n") || !png.endsWith(iend))
            return fail(QStringLiteral("entry %1 is no complete PNG stream").arg(k));
        QImage image = QImage::fromData(png, "PNG");
        const int width = static_cast<quint8>(bytes[entry]);
        const int side = width ? width : 256;
        if (image.isNull() || image.width() != side)
            return fail(QStringLiteral("entry %1 does not decode to its size").arg(k));
        result.images.push_back(std::move(image));
        expected = offset + length;
    }
    if (expected != bytes.size())
        return fail(QStringLiteral("%1 bytes after the last image").arg(bytes.size() - expected));
    return result;
}

inline IcoImages readIcoFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read ") + path};
    return readIco(file.readAll());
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

// Holds a reader thread inside its signal for one path of its batch: that
// file's record is appended and the controller's own receiver has been
// called (it was connected first), but the reader goes no further until
// release(), or until the condition given to releaseWhen() holds.
class ReaderHold {
public:
    ReaderHold(WData& controller, const QString& path) : state(std::make_shared<State>())
    {
        QObject::connect(
            &controller, &WData::signalAdds, &context,
            [state = state, path](const QString& added, double) {
                if (added != path)
                    return;
                std::unique_lock lock(state->mutex);
                state->held = true;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            },
            Qt::DirectConnection);
    }
    // The reader may still be inside the receiver: it keeps the state alive.
    ~ReaderHold()
    {
        release();
        if (releaser.joinable())
            releaser.join();
    }

    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;

    // Returns once the reader is held, or when `patience` has run out; tells which.
    bool waitForReader(std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, patience, [&] { return state->held; });
    }
    void release()
    {
        const std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
    // From a thread of its own: releases the reader once `ready` holds.
    void releaseWhen(std::function<bool()> ready)
    {
        releaser = std::thread([this, ready = std::move(ready)] {
            while (!ready())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            release();
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state;
    QObject context;
    std::thread releaser;
};

// Waits for every reader thread of the controller and delivers what they
// emitted, so that their rows are in and a QSignalSpy on them may be read.
inline void waitForReaders(WData& controller)
{
    for (const auto& reader : controller.addThs)
        reader->wait();
    QCoreApplication::processEvents();
}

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

    // Adds the files as the add dialog would, and waits until they are listed.
    void add(const QStringList& files)
    {
        const DialogWatchdog watchdog;
        controller().addFiles(files);
        if (watchdog.fired())
            qFatal("the progress dialog did not close itself");
        waitForReaders(controller());
    }

    ProfileScope scope;
    QTemporaryDir images;
    QString base; // canonical
    WMain window;
};

// Every job of the controller's runs reported and every worker ended.
inline bool runEnded(const WData& controller)
{
    if (controller.refcount != 0)
        return false;
    for (const ThreadData* worker : controller.ths)
        if (!worker->isFinished())
            return false;
    return true;
}

// Runs the event loop until `done` holds or `limit` has passed; tells which.
// For programs that drive the window outside QtTest, which has QTRY_VERIFY.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(5))
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(limit.count()))
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}
