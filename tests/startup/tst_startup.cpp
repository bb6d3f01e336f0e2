// Start-up's ways of ending, each in a process of its own over temporary
// home, local application-data and Documents folders.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A status of -1 marks a child that timed out or crashed. In that case err holds the reason and
// out stays empty.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class tst_startup : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before every test function and every data row. Each run therefore starts
    // with empty folders, and created() sees only what that one child made.
    void init();

    void products_data();
    void products();
    void localAppDataUnavailable_data();
    void localAppDataUnavailable();
    void noDisplay();

private:
    QString home() const { return folder->filePath(QStringLiteral("home")); }
    QString local() const { return folder->filePath(QStringLiteral("local")); }
    // The path must match the XDG_DOCUMENTS_DIR line that init writes into user-dirs.dirs.
    QString documents() const { return folder->filePath(QStringLiteral("home/Docs")); }
    QString runtime() const { return folder->filePath(QStringLiteral("runtime")); }
    QProcessEnvironment environment() const;
    Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) const;
    QStringList created() const;

    std::unique_ptr<QTemporaryDir> folder;
};

void tst_startup::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir().mkpath(home()));
    QVERIFY(QDir().mkpath(local()));
    QVERIFY(QDir().mkpath(documents()));
    QVERIFY(QDir().mkpath(runtime()));
    // Owner-only access, as Qt expects of XDG_RUNTIME_DIR.
    QVERIFY(QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString config = folder->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // Qt reads user-dirs.dirs from XDG_CONFIG_HOME. This line moves the Documents folder to
    // home/Docs inside the temporary folder.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
}

QProcessEnvironment tst_startup::environment() const
{
    // Starts from the real environment and overrides both sets of location variables: the Windows
    // ones (USERPROFILE, LOCALAPPDATA) and the Unix ones (HOME, XDG_*). Either way, no child
    // writes outside the temporary folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("USERPROFILE"), home());
    env.insert(QStringLiteral("LOCALAPPDATA"), local());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    // The offscreen platform needs no display, so a window can be shown and closed anywhere.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The offscreen platform's own notices; the program writes no qWarning.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.warning=false"));
    return env;
}

Run tst_startup::run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) const
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Relative paths in the child resolve inside the temporary folder.
    process.setWorkingDirectory(folder->path());
    process.start(program, arguments);
    Run result;
    // The limit is 60 seconds. A child that is still running is killed and waited for, so no
    // process outlives the test.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = "did not end normally: " + process.readAllStandardError();
        return result;
    }
    result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Every folder and file below the local application-data and Documents
// folders, relative to the temporary folder.
QStringList tst_startup::created() const
{
    QStringList entries;
    for (const QString& top : {local(), documents()}) {
        // Hidden entries are included so that dot-folders count as created too. The paths come out
        // like "local/Pictavo/profile".
        QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder->path()).relativeFilePath(it.next());
    }
    // Sorted, so the rows can list their paths in a fixed order.
    entries.sort();
    return entries;
}

void tst_startup::products_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QByteArray>("out");

    const QByteArray none = "product: none\nimages: no\n";
    QTest::newRow("empty name") << "" << QStringList{} << none;
    QTest::newRow("unknown name") << "Nope" << QStringList{} << none;
    // The lower-case row shows that the product lookup is case-sensitive: "pictavo" finds nothing,
    // creates nothing and registers no images.
    QTest::newRow("other letter case") << "pictavo" << QStringList{} << none;
    QTest::newRow("Pictavo") << "Pictavo"
                             << QStringList{"home/Docs/Pictavo", "local/Pictavo", "local/Pictavo/profile"}
                             << QByteArray("window: Quorren Pictavo v1.109\narguments: 0\nproduct: Pictavo\nimages: yes\n");
    QTest::newRow("Tersalo") << "Tersalo"
                             << QStringList{"home/Docs/Tersalo", "local/Tersalo", "local/Tersalo/profile"}
                             << QByteArray("window: Quorren Tersalo v1.109\narguments: 0\nproduct: Tersalo\nimages: yes\n");
}

void tst_startup::products()
{
    QFETCH(QString, name);
    QFETCH(QStringList, created);
    QFETCH(QByteArray, out);
    const Run result = run(QStringLiteral(STARTUP_DRIVER), {name}, environment());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, out);
    QCOMPARE(this->created(), created);
}

void tst_startup::localAppDataUnavailable_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    // Both the real entry point and the driver must fail the same way. The entry point is given an
    // empty argument.
    QTest::newRow("entry point") << QStringLiteral(PICTAVO) << "";
    QTest::newRow("Pictavo") << QStringLiteral(STARTUP_DRIVER) << "Pictavo";
}

// No window, no folder, status 1 and one line that names the variable.
void tst_startup::localAppDataUnavailable()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QProcessEnvironment env = environment();
    // Removing all three variables leaves no local data folder to derive, whether the child
    // follows the Windows or the Unix rules.
    for (const char* variable : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"})
        env.remove(QString::fromLatin1(variable));
    const Run result = run(program, {name}, env);
    QCOMPARE(result.status, 1);
    // The error output must hold exactly one line feed, so it is a single line.
    QVERIFY2(result.err.contains("LOCALAPPDATA") && result.err.count('\n') == 1, result.err.constData());
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(created(), QStringList{});
}

// Qt's fatal message ends start-up like any escaping error: one report line
// and status 1, never an abort. Qt's other messages are printed as Qt prints them.
void tst_startup::noDisplay()
{
    QProcessEnvironment env = environment();
    // Forces the xcb plugin at a display that no server is expected to serve. WAYLAND_DISPLAY is
    // removed so that nothing else is tried.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Lifting the logging rules lets Qt's own messages through. The pattern prefixes each of them,
    // so they can be told apart from the program's report.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("qt says: %{message}"));
    const Run result = run(QStringLiteral(PICTAVO), {}, env);
    QCOMPARE(result.status, 1);
    QList<QByteArray> lines = result.err.split('\n');
    // The error text must end with a line feed, which leaves an empty last element. The element
    // before it is the report.
    QVERIFY2(lines.size() >= 2 && lines.takeLast().isEmpty(), result.err.constData());
    const QByteArray report = lines.takeLast();
    QVERIFY2(report.startsWith("pictavo: ") && report.contains("platform plugin"), result.err.constData());
    // Every line before the report must come from Qt.
    for (const QByteArray& line : lines)
        QVERIFY2(line.startsWith("qt says: "), result.err.constData());
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(created(), QStringList{});
}

// The test itself shows no window, so no GUI application object is needed; only the children need
// a platform.
QTEST_GUILESS_MAIN(tst_startup)
#include "tst_startup.moc"
