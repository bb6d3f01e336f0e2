#pragma once
// Helpers of the window tests: the product with a profile over a temporary
// output folder, image files made in the test, and a hold that keeps the
// reader thread at one file for as long as a test needs.

#include "wData_support.h"

#include "res_images.h"
#include "widgets/wMain.h"
#include "widgets/wProgress.h"

#include <QApplication>
#include <QColor>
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
