// The POSIX file-manager stand-in, against a fake FileManager1 service on a
// private session bus.
#include "platform/desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <stdexcept>

namespace {

struct Call {
    QString method;
    QStringList urls;
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<Call> calls()
    {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    void reset()
    {
        QMutexLocker lock(&mutex_);
        calls_.clear();
    }

public slots:
    void ShowItems(const QStringList& urls, const QString&) { record("ShowItems", urls); }
    void ShowFolders(const QStringList& urls, const QString&) { record("ShowFolders", urls); }

private:
    void record(const QString& method, const QStringList& urls)
    {
        QMutexLocker lock(&mutex_);
        calls_.append({method, urls});
    }
    QMutex mutex_;
    QList<Call> calls_;
};

// Receives what the desktop's URL handler would have opened.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

QString url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

class tst_Desktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void emptyListDoesNothing();
    void selects_data();
    void selects();
    void missingFolderFails();
    void withoutFileManagerOpensTheFolder();

private:
    QString file(const QString& name) const { return dir_.filePath(name); }

    QProcess bus_;
    QThread serviceThread_;
    FakeFileManager* service_ = nullptr;
    QTemporaryDir dir_;
};

void tst_Desktop::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed (Debian package dbus)");
    bus_.start(daemon, {"--session", "--nofork", "--print-address=1"});
    QVERIFY2(bus_.waitForStarted(), "dbus-daemon did not start");
    QVERIFY(bus_.waitForReadyRead(10000));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY2(!address.isEmpty(), "dbus-daemon printed no address");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // The fake answers on its own thread: the code under test blocks the
    // main thread while it waits for the reply.
    service_ = new FakeFileManager;
    service_->moveToThread(&serviceThread_);
    serviceThread_.start();
    auto connection = QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-file-manager");
    QVERIFY(connection.isConnected());
    QVERIFY(connection.registerObject("/org/freedesktop/FileManager1", service_, QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService("org.freedesktop.FileManager1"));

    QVERIFY(dir_.isValid());
    for (const char* name : {"a.ico", "b.ico", "Logo.ico"}) {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir_.path()).mkdir("other"));
}

void tst_Desktop::cleanupTestCase()
{
    serviceThread_.quit();
    serviceThread_.wait();
    delete service_;
    bus_.kill();
    bus_.waitForFinished();
}

void tst_Desktop::init()
{
    if (service_)
        service_->reset();
}

void tst_Desktop::emptyListDoesNothing()
{
    platform::show_in_file_manager({});
    QVERIFY(service_->calls().isEmpty());
}

void tst_Desktop::selects_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("urls");

    const QString d = dir_.path();
    QTest::newRow("existing file") << QStringList{d + "/a.ico"} << "ShowItems" << QStringList{url(d + "/a.ico")};
    QTest::newRow("doubled separators and dot-dot") << QStringList{d + "//other/../a.ico"} << "ShowItems"
                                                    << QStringList{url(d + "/a.ico")};
    QTest::newRow("same file twice") << QStringList{d + "/a.ico", d + "/a.ico"} << "ShowItems"
                                     << QStringList{url(d + "/a.ico"), url(d + "/a.ico")};
    QTest::newRow("other folder matched by name in the first")
        << QStringList{d + "/a.ico", d + "/other/b.ico"} << "ShowItems"
        << QStringList{url(d + "/a.ico"), url(d + "/b.ico")};
    QTest::newRow("letter case differs: folder alone") << QStringList{d + "/logo.ico"} << "ShowFolders"
                                                       << QStringList{url(d)};
    QTest::newRow("deleted file: folder alone") << QStringList{d + "/gone.ico"} << "ShowFolders"
                                                << QStringList{url(d)};
}

void tst_Desktop::selects()
{
    QFETCH(QStringList, files);
    QFETCH(QString, method);
    QFETCH(QStringList, urls);

    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.toStdString());
    platform::show_in_file_manager(paths);

    const auto calls = service_->calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.front().method, method);
    QCOMPARE(calls.front().urls, urls);
}

void tst_Desktop::missingFolderFails()
{
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             platform::show_in_file_manager({file("missing/a.ico").toStdString()}));
    QVERIFY(service_->calls().isEmpty());
}

void tst_Desktop::withoutFileManagerOpensTheFolder()
{
    auto connection = QDBusConnection("fake-file-manager");
    QVERIFY(connection.unregisterService("org.freedesktop.FileManager1"));
    UrlSink sink;
    QDesktopServices::setUrlHandler("file", &sink, "open");

    platform::show_in_file_manager({file("a.ico").toStdString()});

    QDesktopServices::unsetUrlHandler("file");
    QVERIFY(connection.registerService("org.freedesktop.FileManager1"));
    QCOMPARE(sink.opened, QList<QUrl>{QUrl::fromLocalFile(dir_.path())});
}

QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
