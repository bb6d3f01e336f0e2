// The POSIX file-manager stand-in, against a fake FileManager1 service on a
// private session bus.
#include "platform/desktop.h"

#include "fake_desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <stdexcept>

// Qt Test runs initTestCase once, then init before each test slot, then cleanupTestCase. The files
// and the "other" folder made in initTestCase are shared by every test, so no test may change
// them.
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

    // bus_ owns the private bus, and service_ points at the fake it holds. For that reason
    // cleanupTestCase clears service_ before resetting bus_.
    std::unique_ptr<PrivateFileManagerBus> bus_;
    FakeFileManager* service_ = nullptr;
    QTemporaryDir dir_;
};

void tst_Desktop::initTestCase()
{
    bus_ = std::make_unique<PrivateFileManagerBus>();
    // A bus error that mentions "not installed" skips the whole test case. Any other non-empty
    // error fails it.
    if (bus_->error().contains(QLatin1String("not installed")))
        QSKIP(qPrintable(bus_->error()));
    QVERIFY2(bus_->error().isEmpty(), qPrintable(bus_->error()));
    service_ = &bus_->fake();

    QVERIFY(dir_.isValid());
    // Opening each file WriteOnly creates it empty. Only "Logo.ico" exists, with that letter case,
    // which the letter-case row relies on.
    for (const char* name : {"a.ico", "b.ico", "Logo.ico"}) {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir_.path()).mkdir("other"));
}

void tst_Desktop::cleanupTestCase()
{
    service_ = nullptr;
    bus_.reset();
}

void tst_Desktop::init()
{
    // Each test starts with no recorded calls. The guard covers the case where initTestCase
    // returned before service_ was set.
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
    QTest::newRow("existing file") << QStringList{d + "/a.ico"} << "ShowItems" << QStringList{fileUrl(d + "/a.ico")};
    QTest::newRow("doubled separators and dot-dot") << QStringList{d + "//other/../a.ico"} << "ShowItems"
                                                    << QStringList{fileUrl(d + "/a.ico")};
    QTest::newRow("same file twice") << QStringList{d + "/a.ico", d + "/a.ico"} << "ShowItems"
                                     << QStringList{fileUrl(d + "/a.ico"), fileUrl(d + "/a.ico")};
    // The second path's folder is ignored. Its name b.ico is looked up in the first file's folder,
    // where b.ico also exists, so the expected URL is d/b.ico.
    QTest::newRow("other folder matched by name in the first")
        << QStringList{d + "/a.ico", d + "/other/b.ico"} << "ShowItems"
        << QStringList{fileUrl(d + "/a.ico"), fileUrl(d + "/b.ico")};
    // "logo.ico" matches "Logo.ico" only if case is ignored, so the exact-name rule finds nothing
    // and only the folder is shown.
    QTest::newRow("letter case differs: folder alone") << QStringList{d + "/logo.ico"} << "ShowFolders"
                                                       << QStringList{fileUrl(d)};
    QTest::newRow("deleted file: folder alone") << QStringList{d + "/gone.ico"} << "ShowFolders"
                                                << QStringList{fileUrl(d)};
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
    // Every row expects exactly one call to the service, whether it is ShowItems or ShowFolders.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.front().method, method);
    QCOMPARE(calls.front().urls, urls);
}

void tst_Desktop::missingFolderFails()
{
    // A missing folder throws before the bus is called at all.
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             platform::show_in_file_manager({file("missing/a.ico").toStdString()}));
    QVERIFY(service_->calls().isEmpty());
}

void tst_Desktop::withoutFileManagerOpensTheFolder()
{
    auto connection = bus_->connection();
    // Taking the FileManager1 name off the bus forces the fallback, which opens the folder through
    // QDesktopServices. The sink's "open" slot receives it.
    QVERIFY(connection.unregisterService("org.freedesktop.FileManager1"));
    UrlSink sink;
    QDesktopServices::setUrlHandler("file", &sink, "open");

    platform::show_in_file_manager({file("a.ico").toStdString()});

    // The handler and the service name are restored before QCOMPARE, because a failing QCOMPARE
    // returns at once and would leave both changed for later tests.
    QDesktopServices::unsetUrlHandler("file");
    QVERIFY(connection.registerService("org.freedesktop.FileManager1"));
    QCOMPARE(sink.opened, QList<QUrl>{QUrl::fromLocalFile(dir_.path())});
}

QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
