// Faults that must lose nothing: an output folder that goes away or refuses
// writes, a full disk, sources that change between Add and Start, a broken
// profile. Each ends with its error line or a FAILED job, leaves no partial
// file, and the next run works. The cases that need another user or a file
// size limit run conversion_probe in a child process.
#include "window_support.h"

#include "capture.h"
#include "unprivileged.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

using Fixture = WindowFixture;

const QByteArray iconFailure = "ERR - Convert to icon failed - ";

// Every name in the folder, hidden ones included.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QList<Status> statuses(const std::vector<JobList::Item>& records)
{
    QList<Status> result;
    for (const auto& record : records)
        result << record->status.load();
    return result;
}

// An image of noise, which no encoder can make small.
bool writeNoise(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image.save(path);
}

// The folders that start-up in conversion_probe uses, below one temporary
// folder that the child may reach: the home folder with its Documents and
// the default output folder, the local application-data folder with the
// profile's folder, and a folder of sources.
class ChildFolders {
public:
    ChildFolders()
    {
        if (!root.isValid())
            qFatal("no temporary folder for the child");
        for (const char* folder : {"home/Documents/Pictavo", "local/Pictavo", "config", "in"})
            QDir().mkpath(path(QLatin1String(folder)));
        qunsetenv("USERPROFILE");
        qputenv("HOME", QFile::encodeName(path("home")));
        qputenv("LOCALAPPDATA", QFile::encodeName(path("local")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    }
    QString path(const QString& relative) const { return root.path() + u'/' + relative; }
    QString output(const QString& name = {}) const
    {
        return path(QStringLiteral("home/Documents/Pictavo")) + (name.isEmpty() ? QString() : u'/' + name);
    }
    // What a child run as another user must own: all of it but the sources.
    static QStringList childsOwn()
    {
        return {"home", "home/Documents", "home/Documents/Pictavo", "local", "local/Pictavo", "config"};
    }

    QTemporaryDir root;
};

// Splits a child's output into its records ("STATUS DSTFILE") and the other lines.
struct ChildOutput {
    QList<QByteArray> records;
    QList<QByteArray> lines;
};

ChildOutput split(const QList<QByteArray>& lines)
{
    ChildOutput out;
    for (const QByteArray& line : lines)
        (line.startsWith("record ") ? out.records : out.lines) << (line.startsWith("record ") ? line.mid(7) : line);
    return out;
}

QByteArray record(const char* status, const QString& dstfile)
{
    return QByteArray(status) + ' ' + QFile::encodeName(dstfile);
}

} // namespace

class tst_wData_faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void outputFolderDeletedDuringARun();
    void readOnlyOutputFolder();
    void fullDisk();
    void sourceChangedBetweenAddAndStart_data();
    void sourceChangedBetweenAddAndStart();
    void brokenProfile_data();
    void brokenProfile();
};

void tst_wData_faults::initTestCase()
{
    res_images::qInitResources();
}

// The folder goes when the first job is done: the worker creates it again
// for nobody, the jobs after it fail with the system's error, and once it is
// back the same jobs convert.
void tst_wData_faults::outputFolderDeletedDuringARun()
{
    Fixture f;
    const auto queue = std::make_shared<JobQueue>();
    std::vector<JobList::Item> records;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        QVERIFY(writeImage(f.path(QLatin1String(name)), QSize(20, 20)));
        records.push_back(makeRecord(f.path(QLatin1String(name)), QSize(20, 20), 1, Status::WAITING));
        queue->put(records.back());
    }
    ThreadData worker(queue, f.scope.output);
    std::atomic<int> finished{0};
    // On the worker's thread, before it takes the next job.
    connect(
        &worker, &ThreadData::signalFinished, this,
        [&] {
            if (finished++ == 0)
                QDir(f.scope.output).removeRecursively();
        },
        Qt::DirectConnection);
    Capture out(STDOUT_FILENO);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 3, 60000);
    worker.requestStop();
    QVERIFY(worker.wait(60000));

    QCOMPARE(statuses(records), (QList<Status>{Status::SUCCESS, Status::FAILED, Status::FAILED}));
    QCOMPARE(out.lines(), (QList<QByteArray>{iconFailure + "'" + QFile::encodeName(f.output("b.ico")) +
                                                 "': No such file or directory",
                                             iconFailure + "'" + QFile::encodeName(f.output("c.ico")) +
                                                 "': No such file or directory"}));
    QVERIFY(!QFileInfo::exists(f.scope.output));

    QVERIFY(QDir().mkpath(f.scope.output));
    WData& controller = f.controller();
    for (const auto& item : records)
        controller.datas.append(item);
    controller.start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    QCOMPARE(statuses(records), QList<Status>(3, Status::SUCCESS));
    QCOMPARE(entries(f.scope.output), (QStringList{"a.ico", "b.ico", "c.ico"}));
    for (const QString& name : entries(f.scope.output))
        QCOMPARE(readIcoFile(f.output(name)).fault, QString());
}

// Run as a user whom the folder's permissions bind.
void tst_wData_faults::readOnlyOutputFolder()
{
    ChildFolders c;
    QVERIFY(writeImage(c.path("in/a.png"), QSize(20, 20)));
    QVERIFY(writeImage(c.path("in/b.png"), QSize(20, 20)));
    QVERIFY(QFile::setPermissions(c.output(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QStringList handedOver = ChildFolders::childsOwn();
    handedOver.removeOne(QStringLiteral("home/Documents/Pictavo"));
    const QStringList sources{c.path("in/a.png"), c.path("in/b.png")};
    QByteArray skipReason;
    const auto denied = run_unprivileged(QStringLiteral(CONVERSION_PROBE), sources, c.root.path(), handedOver,
                                         skipReason);
    if (!denied)
        QSKIP(skipReason.constData());
    QCOMPARE(denied->status, 0);
    ChildOutput first = split(denied->lines);
    std::sort(first.lines.begin(), first.lines.end()); // the two workers fail in either order
    QCOMPARE(first.records, (QList<QByteArray>{record("FAILED", c.output("a.ico")), record("FAILED", c.output("b.ico"))}));
    QCOMPARE(first.lines, (QList<QByteArray>{iconFailure + "'" + QFile::encodeName(c.output("a.ico")) +
                                                 "': Permission denied",
                                             iconFailure + "'" + QFile::encodeName(c.output("b.ico")) +
                                                 "': Permission denied"}));
    QCOMPARE(entries(c.output()), QStringList());

    // Writable again, for everyone: the child may be another user.
    QVERIFY(::chmod(QFile::encodeName(c.output()).constData(), 0777) == 0);
    const auto allowed = run_unprivileged(QStringLiteral(CONVERSION_PROBE), sources, c.root.path(), {}, skipReason);
    QVERIFY(allowed);
    const ChildOutput next = split(allowed->lines);
    QCOMPARE(next.records, (QList<QByteArray>{record("SUCCESS", c.output("a.ico")), record("SUCCESS", c.output("b.ico"))}));
    QCOMPARE(next.lines, QList<QByteArray>());
    QCOMPARE(entries(c.output()), (QStringList{"a.ico", "b.ico"}));
}

// A file size limit stands in for a full disk: the large icon file cannot be
// written, the small one can, and nothing of the large one stays. With the
// limit lifted, the same jobs convert into new names.
void tst_wData_faults::fullDisk()
{
    ChildFolders c;
    QVERIFY(writeImage(c.path("in/small.png"), QSize(16, 16)));
    QVERIFY(writeNoise(c.path("in/large.png"), QSize(256, 256)));
    QProcess child;
    child.start(QStringLiteral(CONVERSION_PROBE),
                {QStringLiteral("--fsize-limit"), QStringLiteral("16384"), c.path("in/small.png"), c.path("in/large.png")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QByteArray text = child.readAllStandardOutput();
    text.chop(text.endsWith('\n') ? 1 : 0);
    const ChildOutput out = split(text.split('\n'));
    QCOMPARE(out.lines, QList<QByteArray>{iconFailure + "'" + QFile::encodeName(c.output("large.ico")) +
                                          "': File too large"});
    QCOMPARE(out.records, (QList<QByteArray>{record("SUCCESS", c.output("small.ico")),
                                             record("FAILED", c.output("large.ico")),
                                             record("SUCCESS", c.output("small - 1.ico")),
                                             record("SUCCESS", c.output("large.ico"))}));
    QCOMPARE(entries(c.output()), (QStringList{"large.ico", "small - 1.ico", "small.ico"}));
    for (const QString& name : entries(c.output()))
        QCOMPARE(readIcoFile(c.output(name)).fault, QString());
    QVERIFY(QFileInfo(c.output("large.ico")).size() > 16384);
}

void tst_wData_faults::sourceChangedBetweenAddAndStart_data()
{
    QTest::addColumn<QString>("added");   // what stands at the path at Add: "image" or "pipe"
    QTest::addColumn<QString>("atStart"); // what stands there at Start
    QTest::addColumn<QString>("error");   // the line's error, %1 the path; "" when it converts

    QTest::newRow("deleted") << "image" << "nothing" << "'%1': No such file or directory";
    QTest::newRow("replaced by another image") << "image" << "wide image" << "";
    QTest::newRow("replaced by a folder") << "image" << "folder" << "'%1': Is a directory";
    QTest::newRow("replaced by text") << "image" << "text" << "cannot identify image file '%1'";
    QTest::newRow("replaced by a named pipe") << "image" << "pipe" << "'%1': not a regular file";
    QTest::newRow("a named pipe added") << "pipe" << "pipe" << "'%1': not a regular file";
}

// The job converts what stands at the path when its turn comes. Once an
// image stands there again, the next run converts it.
void tst_wData_faults::sourceChangedBetweenAddAndStart()
{
    QFETCH(QString, added);
    QFETCH(QString, atStart);
    QFETCH(QString, error);

    Fixture f;
    const QString source = f.path("logo.png");
    const QByteArray name = QFile::encodeName(source);
    if (added == QLatin1String("pipe"))
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    else
        QVERIFY(writeImage(source, QSize(20, 20)));
    // Nothing writes to a pipe: the reader thread must not wait for it.
    f.add({source});
    WData& controller = f.controller();
    QCOMPARE(controller.datas.length(), 1);
    const JobList::Item item = controller.datas.at(0);
    QCOMPARE(item->filepath, source);
    QCOMPARE(item->resolution.has_value(), added == QLatin1String("image"));

    if (added != atStart) {
        QVERIFY(QFile::remove(source));
        if (atStart == QLatin1String("wide image")) {
            QVERIFY(writeImage(source, QSize(40, 20)));
        } else if (atStart == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(source));
        } else if (atStart == QLatin1String("pipe")) {
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        } else if (atStart == QLatin1String("text")) {
            QFile text(source);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("no image here");
        }
    }

    Capture out(STDOUT_FILENO);
    controller.start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    const auto lines = out.lines();
    if (error.isEmpty()) {
        QCOMPARE(item->status.load(), Status::SUCCESS);
        QCOMPARE(lines, QList<QByteArray>());
        QCOMPARE(entries(f.scope.output), QStringList{"logo.ico"});
        // The image found at Start: 40 by 20 gives one icon image of 16 by 8.
        const IcoImages ico = readIcoFile(f.output("logo.ico"));
        QCOMPARE(ico.fault, QString());
        QCOMPARE(ico.images.size(), std::size_t(1));
        QCOMPARE(ico.images.front().size(), QSize(16, 8));
    } else {
        QCOMPARE(item->status.load(), Status::FAILED);
        QCOMPARE(lines, QList<QByteArray>{iconFailure + error.arg(source).toUtf8()});
        QCOMPARE(entries(f.scope.output), QStringList());
    }

    if (QFileInfo(source).isDir())
        QVERIFY(QDir().rmdir(source));
    QFile::remove(source);
    QVERIFY(writeImage(source, QSize(20, 20)));
    controller.start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    QCOMPARE(item->status.load(), Status::SUCCESS);
    QCOMPARE(readIcoFile(item->dstfile()).fault, QString());
}

void tst_wData_faults::brokenProfile_data()
{
    QTest::addColumn<QString>("profile"); // what stands where the profile file belongs
    QTest::addColumn<QList<QByteArray>>("endings"); // how the lines about it end

    QTest::newRow("corrupt") << "corrupt" << QList<QByteArray>{""};
    QTest::newRow("empty") << "empty" << QList<QByteArray>{""};
    QTest::newRow("a folder") << "folder" << QList<QByteArray>{"Is a directory", ""};
    QTest::newRow("unreadable") << "unreadable" << QList<QByteArray>{"Permission denied"};
    QTest::newRow("a named pipe") << "pipe" << QList<QByteArray>{"not a regular file"};
}

// Start-up reports the profile, goes on with the defaults, and the run
// converts into the default output folder.
void tst_wData_faults::brokenProfile()
{
    QFETCH(QString, profile);
    QFETCH(QList<QByteArray>, endings);

    ChildFolders c;
    const QString file = c.path("local/Pictavo/profile");
    const QByteArray name = QFile::encodeName(file);
    QStringList handedOver = ChildFolders::childsOwn();
    if (profile == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(file));
    } else if (profile == QLatin1String("pipe")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        handedOver << QStringLiteral("local/Pictavo/profile");
    } else {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (profile != QLatin1String("empty"))
            out.write("\x13\x9f\xc2 not what the cipher made");
        out.close();
        if (profile == QLatin1String("unreadable"))
            QVERIFY(::chmod(name.constData(), 0) == 0);
        handedOver << QStringLiteral("local/Pictavo/profile");
    }
    QVERIFY(writeImage(c.path("in/a.png"), QSize(20, 20)));

    QByteArray skipReason;
    const auto child = run_unprivileged(QStringLiteral(CONVERSION_PROBE), {c.path("in/a.png")}, c.root.path(),
                                        handedOver, skipReason);
    if (!child)
        QSKIP(skipReason.constData());
    QCOMPARE(child->status, 0);
    const ChildOutput out = split(child->lines);
    QCOMPARE(out.lines.size(), endings.size());
    for (qsizetype k = 0; k < endings.size(); ++k)
        QVERIFY2(!out.lines[k].isEmpty() && out.lines[k].endsWith(endings[k]), out.lines[k]);
    QCOMPARE(out.records, QList<QByteArray>{record("SUCCESS", c.output("a.ico"))});
    QCOMPARE(readIcoFile(c.output("a.ico")).fault, QString());

    // Rewritten with the defaults where a file can stand, and no part of a
    // save left beside it.
    QCOMPARE(entries(c.path("local/Pictavo")), QStringList{"profile"});
    if (profile == QLatin1String("folder")) {
        QVERIFY(QFileInfo(file).isDir());
    } else {
        const QByteArray defaults = "{\"output_path\": \"" + QFile::encodeName(c.output()) + "\"}";
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(QFileInfo(file).size(), defaults.size());
    }
}

QTEST_MAIN(tst_wData_faults)
#include "tst_wData_faults.moc"
