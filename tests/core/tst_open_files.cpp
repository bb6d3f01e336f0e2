// open_files: the file-manager call, its error line, and the Finder script.
#include "common.h"
#include "fake_desktop.h"
#include "support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_open_files : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void emptyListDoesNothing();
    void showsTheFileSelected();
    void missingFolderIsOneLine();
    void finderScript_data();
    void finderScript();

private:
    // The private bus with a fake file manager answering on it; its calls() lists each method call
    // received, and reset() clears that list.
    std::unique_ptr<PrivateFileManagerBus> bus;
    QTemporaryDir folder;
};

void tst_open_files::initTestCase()
{
    bus = std::make_unique<PrivateFileManagerBus>();
    // Without the tools the private bus needs, the whole test case is skipped; any other error
    // fails it.
    if (bus->error().contains(QLatin1String("not installed")))
        QSKIP(qPrintable(bus->error()));
    QVERIFY2(bus->error().isEmpty(), qPrintable(bus->error()));
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("a.ico")));
    // The file has to exist, because selecting a file in a missing folder is expected to fail.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_open_files::cleanupTestCase()
{
    bus.reset();
}

void tst_open_files::init()
{
    // Clears the calls of earlier tests, so each test counts only its own.
    bus->fake().reset();
}

void tst_open_files::emptyListDoesNothing()
{
    Capture out(1);
    open_files({});
    // An empty list neither prints a line nor calls the file manager.
    QVERIFY(out.lines().isEmpty());
    QVERIFY(bus->fake().calls().isEmpty());
}

void tst_open_files::showsTheFileSelected()
{
    const QString file = folder.filePath(QStringLiteral("a.ico"));
    Capture out(1);
    open_files({file});
    QCOMPARE(out.lines(), QList<QByteArray>());
    const auto calls = bus->fake().calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.front().method, QStringLiteral("ShowItems"));
    // One ShowItems call, carrying the file as a file URL.
    QCOMPARE(calls.front().urls, QStringList{fileUrl(file)});
}

void tst_open_files::missingFolderIsOneLine()
{
    Capture out(1);
    open_files({folder.filePath(QStringLiteral("gone/a.ico"))});
    const auto lines = out.lines();
    QCOMPARE(lines.size(), 1);
    // sizeof counts the terminating null: the prefix has 27 characters, sizeof gives 28, so the
    // line needs at least 29 bytes, which means a description follows the prefix.
    QVERIFY2(lines.front().startsWith("ERR - select files failed: ") &&
                 lines.front().size() > qsizetype(sizeof "ERR - select files failed: "),
             lines.front().constData());
    // The missing folder is noticed before the bus is called.
    QVERIFY(bus->fake().calls().isEmpty());
}

void tst_open_files::finderScript_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("script");

    const QString reveal = QStringLiteral("tell application \"Finder\" to reveal {");
    // The leading slash is dropped and each other slash becomes a colon; each file is bound to
    // txt0, txt1 and so on, and all are revealed in one list.
    QTest::newRow("one file") << QStringList{"/Users/ann/Pictavo/logo.ico"}
                              << "set txt0 to alias \"Users:ann:Pictavo:logo.ico\"\n" + reveal + "txt0}";
    QTest::newRow("two files") << QStringList{"/a/b.ico", "/c.ico"}
                               << "set txt0 to alias \"a:b.ico\"\nset txt1 to alias \"c.ico\"\n" + reveal +
                                      "txt0,txt1}";
    // A double quote and a backslash in a path each get a backslash in front, so the path cannot
    // end the string literal early.
    QTest::newRow("double quote stays inside the literal")
        << QStringList{"/x/a\" to alias \"b.ico"} << "set txt0 to alias \"x:a\\\" to alias \\\"b.ico\"\n" + reveal + "txt0}";
    QTest::newRow("backslash stays inside the literal")
        << QStringList{"/x/a\\\"b\\"} << "set txt0 to alias \"x:a\\\\\\\"b\\\\\"\n" + reveal + "txt0}";
    // A line feed gets no escape and is kept inside the literal as it is.
    QTest::newRow("line feed stays inside the literal")
        << QStringList{"/x/a\nb.ico"} << "set txt0 to alias \"x:a\nb.ico\"\n" + reveal + "txt0}";
    QTest::newRow("non-ASCII name") << QStringList{QStringLiteral("/Bilder/Größe.ico")}
                                    << QStringLiteral("set txt0 to alias \"Bilder:Größe.ico\"\n") + reveal + "txt0}";
}

void tst_open_files::finderScript()
{
    QFETCH(QStringList, files);
    QFETCH(QString, script);
    QCOMPARE(finder_script(files), script);
}

QTEST_MAIN(tst_open_files)
#include "tst_open_files.moc"
