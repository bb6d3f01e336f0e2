#pragma once
// Stand-ins for the desktop: a fake org.freedesktop.FileManager1 service on a
// private session bus that the test starts, and a receiver for what the
// desktop's URL handler would open, so that neither needs a desktop.
//
// The fake file manager answers on a thread of its own: the code under test
// blocks the main thread while it waits for the reply, and a fake on that
// thread would leave every call waiting for its timeout.

#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <memory>

struct FileManagerCall {
    QString method;
    QStringList urls;
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<FileManagerCall> calls()
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }
    void reset()
    {
        QMutexLocker lock(&mutex);
        recorded.clear();
    }

public slots:
    void ShowItems(const QStringList& urls, const QString&) { record(QStringLiteral("ShowItems"), urls); }
    void ShowFolders(const QStringList& urls, const QString&) { record(QStringLiteral("ShowFolders"), urls); }

private:
    void record(const QString& method, const QStringList& urls)
    {
        QMutexLocker lock(&mutex);
        recorded.append({method, urls});
    }

    QMutex mutex;
    QList<FileManagerCall> recorded;
};

// Starts dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it and serves the
// fake there. Check error() before use: it names what could not be set up,
// and is "" when all is well.
class PrivateFileManagerBus {
public:
    static constexpr const char* connectionName = "fake-file-manager";

    PrivateFileManagerBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            problem = QStringLiteral("dbus-daemon is not installed (Debian package dbus)");
            return;
        }
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) {
            problem = QStringLiteral("dbus-daemon did not start");
            return;
        }
        const QByteArray address = bus.readLine().trimmed();
        if (address.isEmpty()) {
            problem = QStringLiteral("dbus-daemon printed no address");
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        service = std::make_unique<FakeFileManager>();
        service->moveToThread(&serviceThread);
        serviceThread.start();
        auto connection = QDBusConnection::connectToBus(QString::fromUtf8(address), QLatin1String(connectionName));
        if (!connection.isConnected() ||
            !connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), service.get(),
                                       QDBusConnection::ExportAllSlots) ||
            !connection.registerService(QStringLiteral("org.freedesktop.FileManager1")))
            problem = QStringLiteral("the fake file manager could not be registered");
    }

    ~PrivateFileManagerBus()
    {
        serviceThread.quit();
        serviceThread.wait();
        service.reset();
        bus.kill();
        bus.waitForFinished();
    }

    PrivateFileManagerBus(const PrivateFileManagerBus&) = delete;
    PrivateFileManagerBus& operator=(const PrivateFileManagerBus&) = delete;

    QString error() const { return problem; }
    FakeFileManager& fake() { return *service; }
    QDBusConnection connection() const { return QDBusConnection(QLatin1String(connectionName)); }

private:
    QProcess bus;
    QThread serviceThread;
    std::unique_ptr<FakeFileManager> service;
    QString problem;
};

// Receives what the desktop's URL handler would have opened; install it with
// QDesktopServices::setUrlHandler(scheme, &sink, "open").
class UrlSink : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A file URL as the file-manager call carries it.
inline QString fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}
