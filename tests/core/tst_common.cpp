// Platform constants and folders, and the small utilities of common.
#include "common.h"
#include "support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// A marker for "the variable is not set" in data tables.
const QByteArray unset = QByteArrayLiteral("<unset>");

// Applies one table cell to the environment: the `unset` marker removes the variable, while any
// other value, the empty one included, sets it, so rows can tell "not set" apart from "set to
// nothing".
void setVariable(const char* name, const QByteArray& value)
{
    if (value == unset)
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Creates `names` (files) and `folders` under the current folder.
void makeEntries(const QStringList& names, const QStringList& folders)
{
    // QVERIFY returns only from this helper, so after a failure the calling test goes on, but the
    // failure is still recorded against it.
    for (const QString& folder : folders)
        QVERIFY(QDir().mkpath(folder));
    for (const QString& name : names) {
        // A name without a slash, such as a Windows path on this system, has "." as its parent and
        // needs no folder; "out/a.ico" gets "out" made first.
        if (const QString parent = QFileInfo(name).path(); parent != QLatin1String("."))
            QVERIFY(QDir().mkpath(parent));
        QFile file(name);
        // Opening for writing creates the file empty; the entry only has to exist to count as
        // taken.
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
    }
}

// Runs the test body with a fresh temporary folder as the current folder.
class InTemporaryFolder {
public:
    // The QTemporaryDir member is built before the constructor body runs, so its path is ready to
    // become the current folder; the folder that was current is kept for the destructor.
    InTemporaryFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(folder_.path()); }
    // The old folder is made current again in the destructor body, before the QTemporaryDir member
    // is destroyed and deletes its folder, so the process never stands in a removed folder.
    ~InTemporaryFolder() { QDir::setCurrent(previous_); }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
    QString previous_;
};

} // namespace

// Each pair of slots `x_data` and `x` is data-driven: QtTest runs `x` once for each row that
// `x_data` adds, and `x` fetches the columns by name.
class tst_common : public QObject {
    Q_OBJECT

private slots:
    void constants();
    void folders_data();
    void folders();
    void missingLocalAppDataNamesTheVariable();
    void docPathFollowsTheDesktop();
    void printLine_data();
    void printLine();
    void reportEscaped_data();
    void reportEscaped();
    void trKeepsTheText();
    void fontmcs_data();
    void fontmcs();
    void byteIndices_data();
    void byteIndices();
    void byteFormat_data();
    void byteFormat();
    void getFilename_data();
    void getFilename();
    void getFilepath_data();
    void getFilepath();
    void validFilename_data();
    void validFilename();
    void keyIv_data();
    void keyIv();
};

void tst_common::constants()
{
    // Checked by the compiler, so a build configured with other platform flags fails to compile
    // this test instead of failing when it runs.
    static_assert(WIN && !MAC && PACKAGE);
}

void tst_common::folders_data()
{
    // Every row gives all six variables, so no value, not even the "changed" written at the end of
    // the previous row, carries over into the next.
    QTest::addColumn<QByteArray>("userprofile");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("homedrive");
    QTest::addColumn<QByteArray>("homepath");
    QTest::addColumn<QByteArray>("localappdata");
    QTest::addColumn<QByteArray>("xdgDataHome");
    QTest::addColumn<QString>("userpath");
    QTest::addColumn<QString>("profilepath");

    // With USERPROFILE set, HOME, HOMEDRIVE and HOMEPATH are all ignored for the user folder.
    QTest::newRow("USERPROFILE wins") << QByteArray("C:\\Users\\x") << QByteArray("/home/x") << QByteArray("D:")
                                      << QByteArray("\\y") << QByteArray("C:\\Local") << unset
                                      << "C:\\Users\\x" << "C:\\Local";
    // A set but empty USERPROFILE is taken as it is, giving "", instead of falling back to
    // HOMEDRIVE and HOMEPATH.
    QTest::newRow("empty USERPROFILE stays empty")
        << QByteArray("") << QByteArray("/home/x") << QByteArray("C:") << QByteArray("\\home") << QByteArray("L")
        << unset << "" << "L";
    // HOMEDRIVE and HOMEPATH are joined: "C:" and "\home" give "C:\home".
    QTest::newRow("HOMEDRIVE and HOMEPATH") << unset << unset << QByteArray("C:") << QByteArray("\\home")
                                            << QByteArray("L") << unset << "C:\\home" << "L";
    // A missing HOMEDRIVE counts as empty and leaves "\home"; a missing HOMEPATH, in the next row,
    // gives "~" even with HOMEDRIVE set.
    QTest::newRow("HOMEPATH alone") << unset << unset << unset << QByteArray("\\home") << QByteArray("L") << unset
                                    << "\\home" << "L";
    QTest::newRow("nothing gives ~") << unset << unset << QByteArray("C:") << unset << QByteArray("L") << unset
                                     << "~" << "L";
    QTest::newRow("HOME stands in for USERPROFILE")
        << unset << QByteArray("/home/x") << unset << unset << QByteArray("L") << unset << "/home/x" << "L";
    QTest::newRow("empty LOCALAPPDATA stays empty")
        << QByteArray("/u") << unset << unset << unset << QByteArray("") << QByteArray("/xdg") << "/u" << "";
    // For the profile folder an unset LOCALAPPDATA falls back to XDG_DATA_HOME, and only with both
    // unset to HOME with "/.local/share" appended.
    QTest::newRow("XDG_DATA_HOME stands in for LOCALAPPDATA")
        << QByteArray("/u") << unset << unset << unset << unset << QByteArray("/xdg") << "/u" << "/xdg";
    QTest::newRow("HOME/.local/share stands in last")
        << unset << QByteArray("/home/x") << unset << unset << unset << unset << "/home/x"
        << "/home/x/.local/share";
}

void tst_common::folders()
{
    QFETCH(QByteArray, userprofile);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, homedrive);
    QFETCH(QByteArray, homepath);
    QFETCH(QByteArray, localappdata);
    QFETCH(QByteArray, xdgDataHome);
    QFETCH(QString, userpath);
    QFETCH(QString, profilepath);

    setVariable("USERPROFILE", userprofile);
    setVariable("HOME", home);
    setVariable("HOMEDRIVE", homedrive);
    setVariable("HOMEPATH", homepath);
    setVariable("LOCALAPPDATA", localappdata);
    setVariable("XDG_DATA_HOME", xdgDataHome);
    // load_common reads the variables into USERPATH and PROFILEPATH, so it has to run after all
    // six are applied.
    load_common();
    QCOMPARE(USERPATH, userpath);
    QCOMPARE(PROFILEPATH, profilepath);

    // Set once: a later change of the environment does not reach them.
    qputenv("USERPROFILE", "changed");
    qputenv("LOCALAPPDATA", "changed");
    QCOMPARE(USERPATH, userpath);
    QCOMPARE(PROFILEPATH, profilepath);
}

void tst_common::missingLocalAppDataNamesTheVariable()
{
    // USERPROFILE is set so that the user folder resolves; only the three sources of the profile
    // folder are removed, and the error text must name LOCALAPPDATA.
    qputenv("USERPROFILE", "/u");
    qunsetenv("LOCALAPPDATA");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    try {
        load_common();
        // QFAIL ends the test when no exception comes, so the handler below only ever sees a
        // runtime_error thrown by load_common.
        QFAIL("load_common() succeeded without LOCALAPPDATA");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QByteArray(error.what()).contains("LOCALAPPDATA"), error.what());
    }
}

void tst_common::docPathFollowsTheDesktop()
{
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    // Points the desktop configuration at an empty folder, so that the real user's user-dirs.dirs
    // cannot change the result; without that file the Documents folder is HOME plus "/Documents".
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    qputenv("HOME", QFile::encodeName(folder.filePath(QStringLiteral("first"))));
    // Captures standard output (descriptor 1) to show that doc_path prints nothing, not even for a
    // HOME folder that does not exist.
    Capture out(1);
    QCOMPARE(doc_path(), folder.filePath(QStringLiteral("first/Documents")));
    // Looked up again at every call.
    qputenv("HOME", QFile::encodeName(folder.filePath(QStringLiteral("second"))));
    QCOMPARE(doc_path(), folder.filePath(QStringLiteral("second/Documents")));

    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // "$HOME" in a user-dirs.dirs entry is replaced by the current HOME, so "$HOME/Papers" gives
    // ".../second/Papers".
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    QCOMPARE(doc_path(), folder.filePath(QStringLiteral("second/Papers")));
    QCOMPARE(out.text(), QByteArray());
}

void tst_common::printLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("plain") << QByteArray("Permission denied") << QByteArray("Permission denied\n");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\n");
    // Each "\r" and each "\n" becomes one blank, so "\r\n" turns into two blanks, and the written
    // text ends in exactly one line feed.
    QTest::newRow("line breaks become blanks") << QByteArray("a\nb\r\nc") << QByteArray("a b  c\n");
}

void tst_common::printLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    Capture out(1);
    print_line(text.toStdString());
    QCOMPARE(out.text(), written);
}

void tst_common::reportEscaped_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("std::exception") << 0 << QByteArray("WData::slotAdds: disk full\n");
    QTest::newRow("text on two lines") << 1 << QByteArray("WData::slotAdds: first second\n");
    QTest::newRow("not a std::exception") << 2 << QByteArray("WData::slotAdds: unknown exception\n");
}

void tst_common::reportEscaped()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, written);
    // Descriptor 2: report_escaped writes to standard error, not to the standard output that
    // print_line uses.
    Capture err(2);
    try {
        if (kind == 0)
            throw std::runtime_error("disk full");
        if (kind == 1)
            throw std::logic_error("first\nsecond");
        // An int is not a std::exception and has no text, so it is reported as "unknown
        // exception".
        throw 42;
    } catch (...) {
        // report_escaped takes no exception argument, so it is called inside the handler while the
        // thrown value is still the current exception; the "first\nsecond" text comes out on one
        // line as "first second".
        report_escaped("WData::slotAdds");
    }
    QCOMPARE(err.text(), written);
}

void tst_common::trKeepsTheText()
{
    QCOMPARE(::tr(QStringLiteral("Explore the processed image.")), QStringLiteral("Explore the processed image."));
    // A null QString goes through and comes back empty, without an error.
    QCOMPARE(::tr(QString()), QString());
}

void tst_common::fontmcs_data()
{
    QTest::addColumn<bool>("button");
    QTest::addColumn<QString>("text");

    QTest::newRow("button") << true << "Start";
    QTest::newRow("button without text") << true << "";
    QTest::newRow("label") << false << "No images yet";
    QTest::newRow("label without text") << false << "";
}

void tst_common::fontmcs()
{
    QFETCH(bool, button);
    QFETCH(QString, text);

    // A font unlike the default, so that measuring with the wrong one shows.
    QFont font = QApplication::font();
    // 37 pixels is far from usual default sizes, so a size measured with the application font
    // instead of the control's font would not match.
    font.setPixelSize(37);
    const QFontMetrics metrics(font);
    QSize size;
    if (button) {
        QPushButton control(text);
        control.setFont(font);
        // FONTMCS measures the control's own text with the control's own font: the width is the
        // text's horizontal advance and the height the font height, for buttons and labels alike.
        size = FONTMCS(control);
    } else {
        QLabel control(text);
        control.setFont(font);
        size = FONTMCS(control);
    }
    QCOMPARE(size, QSize(metrics.horizontalAdvance(text), metrics.height()));
    // An empty text still has the font's full height, but its width is exactly 0.
    if (text.isEmpty())
        QCOMPARE(size.width(), 0);
    else
        QVERIFY(size.width() > 0);
}

void tst_common::byteIndices_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<quint64>("base");
    QTest::addColumn<quint64>("value");

    // The value is base raised to count; count 0 gives 1 whatever the base.
    QTest::newRow("count 0 gives 1") << 0 << quint64(1024) << quint64(1);
    QTest::newRow("KB") << 1 << quint64(1024) << quint64(1024);
    QTest::newRow("MB") << 2 << quint64(1024) << quint64(1048576);
    QTest::newRow("GB") << 3 << quint64(1024) << quint64(1073741824);
    QTest::newRow("TB") << 4 << quint64(1024) << quint64(1099511627776);
    QTest::newRow("base 1000") << 3 << quint64(1000) << quint64(1000000000);
}

void tst_common::byteIndices()
{
    QFETCH(int, count);
    QFETCH(quint64, base);
    QFETCH(quint64, value);
    QCOMPARE(::byteIndices(count, base), value);
    // Only the 1024 rows also test the one-argument form, whose base is 1024 when none is given.
    if (base == 1024)
        QCOMPARE(::byteIndices(count), value);
}

void tst_common::byteFormat_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("text");

    // Below 1024 the number of bytes is printed whole; from 1024 on the size is divided by the
    // largest unit not above it and printed with one decimal.
    QTest::newRow("zero") << quint64(0) << "0 Btyes";
    QTest::newRow("below the first limit") << quint64(1023) << "1023 Btyes";
    QTest::newRow("first limit") << quint64(1024) << "1.0 KB";
    // 1280 / 1024 = 1.25 exactly, so this is a true tie, and it goes to the even digit 2; likewise
    // 1792 / 1024 = 1.75 goes to 8.
    QTest::newRow("tie 1.25 goes to the even digit") << quint64(1280) << "1.2 KB";
    QTest::newRow("tie 1.75 goes to the even digit") << quint64(1792) << "1.8 KB";
    QTest::newRow("rounds to nearest") << quint64(1126) << "1.1 KB";
    // 1048575 is one byte below 1024 * 1024 and so stays in the KB band; 1048575 / 1024 =
    // 1023.999... then rounds to "1024.0 KB" instead of moving up to "1.0 MB".
    QTest::newRow("band chosen before rounding") << quint64(1048575) << "1024.0 KB";
    QTest::newRow("MB") << quint64(1048576) << "1.0 MB";
    QTest::newRow("MB with a fraction") << quint64(1572864) << "1.5 MB";
    QTest::newRow("GB") << quint64(1073741824) << "1.0 GB";
    QTest::newRow("last GB") << quint64(1099511627775) << "1024.0 GB";
    QTest::newRow("TB") << quint64(1099511627776) << "1.0 TB";
    // TB is the largest unit: 1024^5 bytes are shown as 1024.0 TB.
    QTest::newRow("TB goes on past 1024") << quint64(1125899906842624) << "1024.0 TB";
}

void tst_common::byteFormat()
{
    QFETCH(quint64, size);
    QFETCH(QString, text);
    QCOMPARE(byte_format(size), text);
}

void tst_common::getFilename_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("result");

    // On this system a Windows path is one file name in the current folder,
    // backslashes and all, so the Windows rows test existence for real too.
    QTest::newRow("Windows: free path unchanged") << true << "C:\\out\\a.ico" << QStringList() << QStringList()
                                                  << "C:\\out\\a.ico";
    // With "a.ico" and "a - 1.ico" both taken the counter goes on to 2; " - N" goes before the
    // last extension.
    QTest::newRow("Windows: first two taken")
        << true << "C:\\out\\a.ico" << QStringList{"C:\\out\\a.ico", "C:\\out\\a - 1.ico"} << QStringList()
        << "C:\\out\\a - 2.ico";
    // Any existing entry blocks a name, a folder as much as a file.
    QTest::newRow("Windows: a folder counts as taken")
        << true << "C:\\out\\a.ico" << QStringList() << QStringList{"C:\\out\\a.ico"} << "C:\\out\\a - 1.ico";
    QTest::newRow("Windows: last extension only") << true << "C:\\out\\archive.tar.gz"
                                                  << QStringList{"C:\\out\\archive.tar.gz"} << QStringList()
                                                  << "C:\\out\\archive.tar - 1.gz";
    QTest::newRow("Windows: no extension") << true << "C:\\out\\README" << QStringList{"C:\\out\\README"}
                                           << QStringList() << "C:\\out\\README - 1";
    // In ".ico" the only dot opens the name, so there is no extension and the number goes at the
    // end.
    QTest::newRow("Windows: leading dot starts no extension")
        << true << "C:\\out\\.ico" << QStringList{"C:\\out\\.ico"} << QStringList() << "C:\\out\\.ico - 1";
    QTest::newRow("Windows: dot in a folder name") << true << "C:\\my.dir\\file" << QStringList{"C:\\my.dir\\file"}
                                                   << QStringList() << "C:\\my.dir\\file - 1";
    // A trailing dot counts as an empty extension: "name." becomes "name - 1.".
    QTest::newRow("Windows: lone dot is the extension")
        << true << "C:\\out\\name." << QStringList{"C:\\out\\name."} << QStringList() << "C:\\out\\name - 1.";

    QTest::newRow("POSIX: free path unchanged") << false << "out/a.ico" << QStringList() << QStringList()
                                                << "out/a.ico";
    QTest::newRow("POSIX: first two taken") << false << "out/a.ico" << QStringList{"out/a.ico", "out/a - 1.ico"}
                                            << QStringList() << "out/a - 2.ico";
    QTest::newRow("POSIX: a folder counts as taken")
        << false << "out/a.ico" << QStringList() << QStringList{"out/a.ico"} << "out/a - 1.ico";
    QTest::newRow("POSIX: last extension only") << false << "out/archive.tar.gz" << QStringList{"out/archive.tar.gz"}
                                                << QStringList() << "out/archive.tar - 1.gz";
    QTest::newRow("POSIX: no extension") << false << "out/README" << QStringList{"out/README"} << QStringList()
                                         << "out/README - 1";
    QTest::newRow("POSIX: leading dot starts no extension")
        << false << "out/.ico" << QStringList{"out/.ico"} << QStringList() << "out/.ico - 1";
    QTest::newRow("POSIX: dot in a folder name") << false << "my.dir/file" << QStringList{"my.dir/file"}
                                                 << QStringList() << "my.dir/file - 1";
    QTest::newRow("POSIX: lone dot is the extension")
        << false << "out/name." << QStringList{"out/name."} << QStringList() << "out/name - 1.";
    // With the POSIX flavour a backslash is an ordinary character, so the last dot of the whole
    // text, in "my.dir", starts the extension ".dir\file" and the number goes before it.
    QTest::newRow("POSIX: a backslash separates nothing")
        << false << "C:\\my.dir\\file" << QStringList{"C:\\my.dir\\file"} << QStringList()
        << "C:\\my - 1.dir\\file";
}

void tst_common::getFilename()
{
    QFETCH(bool, windows);
    QFETCH(QString, path);
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, result);

    // Runs in a fresh current folder, because relative and Windows paths are looked up there and
    // entries made for one row must not block the next.
    InTemporaryFolder folder;
    makeEntries(files, folders);
    // The flavour decides which characters separate folders; the existence check uses the real
    // file system either way.
    QCOMPARE(get_filename(path, windows ? platform::Flavour::Windows : platform::Flavour::Posix), result);
}

void tst_common::getFilepath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("result");

    QTest::newRow("free path unchanged") << "out/a.ico" << QStringList() << "out/a.ico";
    // get_filepath appends " - N" after the whole name, extension included, so "a.ico" becomes
    // "a.ico - 1".
    QTest::newRow("number at the very end") << "C:\\out\\a.ico" << QStringList{"C:\\out\\a.ico"}
                                            << "C:\\out\\a.ico - 1";
    QTest::newRow("first two taken") << "out/a.ico" << QStringList{"out/a.ico", "out/a.ico - 1"}
                                     << "out/a.ico - 2";
}

void tst_common::getFilepath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, files);
    QFETCH(QString, result);

    InTemporaryFolder folder;
    makeEntries(files, {});
    QCOMPARE(get_filepath(path), result);
}

void tst_common::validFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");

    // Removed characters are dropped, not replaced: the tab, the colon and both angle brackets
    // disappear from "a\tb:c<d>e.png".
    QTest::newRow("tab, colon and angle brackets") << "a\tb:c<d>e.png" << "abcde.png";
    QTest::newRow("clean name unchanged") << "photo 1 (copy).png" << "photo 1 (copy).png";
    QTest::newRow("empty") << "" << "";
    // Each of / : * ? < > | " ' and the backslash is removed, leaving an empty name.
    QTest::newRow("every listed character") << "/:*?<>|\"'\\" << "";
    // The length 7 is passed so that the embedded U+0000 stays in the string, since fromUtf16
    // without a size stops at the first null character; codes 1, 31 and 0 are all removed.
    QTest::newRow("codes 0 to 31") << QString::fromUtf16(u"a\u0001b\u001fc\u0000d", 7) << "abcd";
    // 0x7F lies above the removed range 0 to 31 and is kept, as are the letters beyond ASCII.
    QTest::newRow("DEL and non-ASCII kept") << QString::fromUtf16(u"Gr\u00fc\u00dfe\u007f") << QString::fromUtf16(u"Gr\u00fc\u00dfe\u007f");
}

void tst_common::validFilename()
{
    QFETCH(QString, name);
    QFETCH(QString, result);
    QCOMPARE(valid_filename(name), result);
}

void tst_common::keyIv_data()
{
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("plat");

    QTest::newRow("Pictavo on Windows") << 1001 << 1;
    QTest::newRow("Tersalo on Windows") << 1003 << 1;
    QTest::newRow("other platform") << 0 << 3;
}

void tst_common::keyIv()
{
    QFETCH(int, pid);
    QFETCH(int, plat);

    // key_iv gives a pair of key and IV; both are compared byte for byte with testKey, which
    // derives them on its own from the hashed text of pid, plat and the pass phrase.
    const auto [key, iv] = key_iv(pid, plat);
    const TestKey expected = testKey(pid, plat);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())), expected.key);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(iv.data()), qsizetype(iv.size())), expected.iv);
    // A different product id must change the key, so the pid is part of the hashed text.
    QVERIFY(key_iv(pid + 1, plat).first != key);
}

QTEST_MAIN(tst_common)
#include "tst_common.moc"
