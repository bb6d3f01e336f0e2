// The conversion run: the queue, the reserved output names, the worker and
// its simulated progress, and whole runs through the controller.
#include "window_support.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

using Fixture = WindowFixture;

// Lists every file, folder and link in the folder except "." and "..", sorted, so checks compare
// against a fixed expected list whatever order the directory returns. Folders and links are
// included, so anything occupying an output name counts.
QStringList outputs(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// True only if the file opens and its first four bytes are the ICO header: a zero reserved word
// followed by type 1. A file that cannot be opened counts as not an icon.
bool isIcoFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\0\0\1\0", 4);
}

// Reads each record's atomic status in list order, so a whole run can be compared with one
// QList<Status>.
QList<Status> statuses(const std::vector<JobList::Item>& records)
{
    QList<Status> result;
    for (const auto& record : records)
        result << record->status.load();
    return result;
}

} // namespace

class tst_wData_run : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void progressValues_data();
    void progressValues();
    void progressValuesOfEveryAmount();
    void scrollRows_data();
    void scrollRows();
    void destinations_data();
    void destinations();
    void reservations();
    void reservationWalksExistingNames();

    void queueOrderAndStop();
    void requestStopWakesAWaitingWorker();
    void requestStopBeforeTheStart();
    void progressOfARunningJob();
    void progressOfAJobAlreadyEnded();

    void runOfTenImages();
    void sameNamesGetDistinctOutputs();
    void namesInOtherLetterCaseAtOnce();
    void existingOutputIsKept_data();
    void existingOutputIsKept();
    void workerCount_data();
    void workerCount();
    void secondStartDuringARun();
    void startWithEmptyList();
    void clearDuringARun();
    void addedDuringARunStayNormal();
    void missingOutputFolderFailsEveryJob();
    void optimisedCopies();
    void scrollsAlongTheRun();
    void closeDuringARun();
};

void tst_wData_run::initTestCase()
{
    // Registers the res_images resource bundle once, before any test function runs.
    res_images::qInitResources();
}

// ---------------------------------------------------------------------------
// Pure rules

void tst_wData_run::progressValues_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QList<int>>("values");
    // For 10 steps, step s gives (s + 1) * 10, so the first report is 10 and the last is 100.
    QTest::newRow("10 steps") << 10 << QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    QList<int> fifty;
    for (int k = 1; k <= 50; ++k)
        fifty << 2 * k;
    fifty[28] = 57; // 29 / 50 * 100 is just below 58 in double precision
    QTest::newRow("50 steps") << 50 << fifty;
}

void tst_wData_run::progressValues()
{
    QFETCH(int, amount);
    QFETCH(QList<int>, values);
    QList<int> got;
    for (int step = 0; step < amount; ++step)
        got << progress_value(step, amount);
    QCOMPARE(got, values);
}

void tst_wData_run::progressValuesOfEveryAmount()
{
    // For every amount from 10 to 50 there are three checks. The first value lies between 100 / 50
    // = 2 and 100 / 10 = 10. The values never go down. The last step reaches exactly 100.
    for (int amount = 10; amount <= 50; ++amount) {
        const int first = progress_value(0, amount);
        QVERIFY2(first >= 2 && first <= 10, qPrintable(QString::number(amount)));
        for (int step = 1; step < amount; ++step)
            QVERIFY(progress_value(step, amount) >= progress_value(step - 1, amount));
        QCOMPARE(progress_value(amount - 1, amount), 100);
    }
}

void tst_wData_run::scrollRows_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("rows"); // per report, -1 for no scrolling
    // The expected rows fit records - refcount + 1. With 10 records, refcount 9 gives row 2, and
    // refcount 1 gives row 10, which is past the end, so it becomes -1.
    QTest::newRow("one record") << 1 << QList<int>{-1};
    QTest::newRow("two records") << 2 << QList<int>{-1, -1};
    QTest::newRow("three records") << 3 << QList<int>{2, -1, -1};
    QTest::newRow("ten records") << 10 << QList<int>{2, 3, 4, 5, 6, 7, 8, 9, -1, -1};
}

// With the list unchanged since Start, report k scrolls to row k + 1 while
// that row exists.
void tst_wData_run::scrollRows()
{
    QFETCH(int, records);
    QFETCH(QList<int>, rows);
    QList<int> got;
    // refcount counts down from records - 1, as it does after each report arrives.
    for (int refcount = records - 1; refcount >= 0; --refcount) {
        const int row = finished_row(records, refcount);
        // Any row outside 0..records-1 is folded to -1, so the table only records whether a scroll
        // happens and where.
        got << (row >= 0 && row < records ? row : -1);
    }
    QCOMPARE(got, rows);
    // Records added during the run move every later report's row down.
    QCOMPARE(finished_row(records + 2, records - 1), 4);
}

void tst_wData_run::destinations_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    const int icon = Base::Pictavo;
    const int copy = Base::Tersalo;
    // The icon product swaps the last extension for .ico or appends .ico; the copy product
    // prefixes optimized_ and keeps the extension as written.
    QTest::newRow("logo.png") << icon << "/in/logo.png" << "/out/logo.ico";
    QTest::newRow("last extension only") << icon << "/in/archive.tar.png" << "/out/archive.tar.ico";
    QTest::newRow("no dot") << icon << "/in/README" << "/out/README.ico";
    // A name that is only a leading dot has no extension to drop, so .ico is appended to it.
    QTest::newRow("only a leading dot") << icon << "/in/.png" << "/out/.png.ico";
    // A dot in the folder part is not taken for an extension.
    QTest::newRow("dot in the folder name") << icon << "/in.d/photo" << "/out/photo.ico";
    QTest::newRow("letter case kept") << copy << "/in/photo.JPG" << "/out/optimized_photo.JPG";
    QTest::newRow("optimised icon") << copy << "/in/a.ico" << "/out/optimized_a.ico";
}

void tst_wData_run::destinations()
{
    QFETCH(int, product);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QCOMPARE(destination_path(QStringLiteral("/out"), source, product), destination);
    // A trailing slash on the output folder must give the same path, with no doubled separator.
    QCOMPARE(destination_path(QStringLiteral("/out/"), source, product), destination);
}

void tst_wData_run::reservations()
{
    // A fresh temporary folder, so no existing file influences which names are free. It is removed
    // when the test ends.
    QTemporaryDir folder;
    const QString logo = folder.filePath(QStringLiteral("logo.ico"));
    // RESERVED_OUTPUTS is one shared registry. Each test releases every name it reserves, so later
    // tests and runs start with those names free.
    const QString first = RESERVED_OUTPUTS.reserve(logo);
    QCOMPARE(first, logo);
    // Not written yet, and still not the same name.
    const QString second = RESERVED_OUTPUTS.reserve(logo);
    // A taken name gets " - N" inserted before the extension, counting up from 1.
    QCOMPARE(second, folder.filePath(QStringLiteral("logo - 1.ico")));
    // Names are compared as Windows compares them.
    const QString third = RESERVED_OUTPUTS.reserve(folder.filePath(QStringLiteral("LOGO.ico")));
    // "LOGO.ico" clashes with both logo.ico and "logo - 1.ico" when case is ignored, so it gets 2.
    // The returned name keeps the letter case that was asked for.
    QCOMPARE(third, folder.filePath(QStringLiteral("LOGO - 2.ico")));

    // A failed conversion frees its name again.
    RESERVED_OUTPUTS.release(first);
    // Only the first name was released; the numbered ones are still held, yet the plain name is
    // given out again.
    QCOMPARE(RESERVED_OUTPUTS.reserve(logo), logo);
    // first and logo are the same name, so this loop also releases the reservation made just
    // above.
    for (const QString& name : {first, second, third})
        RESERVED_OUTPUTS.release(name);
    QCOMPARE(RESERVED_OUTPUTS.reserve(logo), logo);
    RESERVED_OUTPUTS.release(logo);
}

void tst_wData_run::reservationWalksExistingNames()
{
    QTemporaryDir folder;
    // A regular file, a folder and a dangling link each occupy one candidate name, and the
    // reservation must step past all three.
    QFile(folder.filePath(QStringLiteral("a.ico"))).open(QIODevice::WriteOnly);
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("a - 1.ico")));
    // The link target "gone" is never created, so the link dangles but still occupies "a - 2.ico".
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone")), folder.filePath(QStringLiteral("a - 2.ico"))));
    const QString chosen = RESERVED_OUTPUTS.reserve(folder.filePath(QStringLiteral("a.ico")));
    QCOMPARE(chosen, folder.filePath(QStringLiteral("a - 3.ico")));
    RESERVED_OUTPUTS.release(chosen);
}

// ---------------------------------------------------------------------------
// Queue and worker

void tst_wData_run::queueOrderAndStop()
{
    JobQueue queue;
    std::atomic<bool> stop{false};
    const auto a = makeRecord(QStringLiteral("/a.png"));
    const auto b = makeRecord(QStringLiteral("/b.png"));
    queue.put(a);
    queue.put(b);
    // An empty item is refused with std::invalid_argument and is not queued.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, queue.put({}));
    // Items come out first in, first out.
    QCOMPARE(queue.get(stop), a);
    // requestStop sets the flag it is given, as the next check shows.
    queue.requestStop(stop);
    QVERIFY(stop);
    // The stop test comes first: b stays queued.
    QCOMPARE(queue.get(stop), JobList::Item());
    // A caller with its own, unset flag still gets b. The flag passed to get decides, not the
    // queue.
    std::atomic<bool> other{false};
    QCOMPARE(queue.get(other), b);
}

void tst_wData_run::requestStopWakesAWaitingWorker()
{
    // Shared ownership, since the worker keeps the queue for its whole life.
    const auto queue = std::make_shared<JobQueue>();
    ThreadData worker(queue);
    QSignalSpy finished(&worker, &ThreadData::signalFinished);
    worker.start();
    // wait(50) times out because the thread is blocked on the empty queue.
    QVERIFY(!worker.wait(50)); // waiting on the empty queue
    // Must wake the blocked thread; otherwise the long wait below would time out.
    worker.requestStop();
    QVERIFY(worker.wait(30000));
    // No job was taken, so no finished report is sent.
    QCOMPARE(finished.count(), 0);
    // A second request after the thread has ended must neither hang nor fail.
    worker.requestStop(); // no further effect
}

void tst_wData_run::requestStopBeforeTheStart()
{
    const ProfileScope scope;
    const auto queue = std::make_shared<JobQueue>();
    const auto record = makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 1, Status::WAITING);
    queue->put(record);
    ThreadData worker(queue, scope.output);
    // Stopping before start means the worker ends without taking a job. The record stays WAITING
    // and gets no destination.
    worker.requestStop();
    worker.start();
    QVERIFY(worker.wait(30000));
    QCOMPARE(record->status.load(), Status::WAITING);
    QVERIFY(record->dstfile().isEmpty());

    // Built without a queue, the worker writes to "." by default. Stopped before start, it must
    // still end.
    ThreadData alone;
    QCOMPARE(alone.output_path, QStringLiteral("."));
    alone.requestStop();
    alone.start();
    QVERIFY(alone.wait(30000));
}

// Run on the test's thread, the emissions reach a direct receiver that sees
// each stored value.
void tst_wData_run::progressOfARunningJob()
{
    // th_evaluate_progress is called directly, so no thread is started and every emission happens
    // on this thread.
    ThreadData worker;
    const auto record = makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 1, Status::RUNNING);
    QList<int> seen;
    // With a direct connection the lambda runs inside each emission and records progress at that
    // moment. A queued delivery would only see the final value.
    connect(&worker, &ThreadData::signalUpdateUI, this, [&] { seen << record->progress.load(); },
            Qt::DirectConnection);
    worker.th_evaluate_progress(record);
    // The worker chooses the number of updates. Each stored value must match progress_value for
    // that count.
    const int amount = static_cast<int>(seen.size());
    QVERIFY2(amount >= 10 && amount <= 50, qPrintable(QString::number(amount)));
    for (int step = 0; step < amount; ++step)
        QCOMPARE(seen[step], progress_value(step, amount));
    // Simulated progress leaves the status alone.
    QCOMPARE(record->status.load(), Status::RUNNING);
}

void tst_wData_run::progressOfAJobAlreadyEnded()
{
    ThreadData worker;
    const auto record = makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 1, Status::SUCCESS, 0);
    QSignalSpy updates(&worker, &ThreadData::signalUpdateUI);
    // For a job that has already ended there is one update, and progress is set to 100 at once.
    worker.th_evaluate_progress(record);
    QCOMPARE(updates.count(), 1);
    QCOMPARE(record->progress.load(), 100);
    QCOMPARE(record->status.load(), Status::SUCCESS);
}

// ---------------------------------------------------------------------------
// Runs

void tst_wData_run::runOfTenImages()
{
    Fixture f;
    QStringList files;
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 3 and 6 become jpg and the rest png, so both decoders are used.
        const QString name = QStringLiteral("image%1.%2").arg(i).arg(i % 3 ? "png" : "jpg");
        // Widths from 16 to 80 make each image differ.
        QVERIFY(writeImage(f.path(name), QSize(16 + 8 * i, 24)));
        files << f.path(name);
    }
    {
        // Text with a .png name, so decoding fails and that job must end FAILED.
        QFile broken(f.path("broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("no image");
    }
    // Placed at index 4 so the failing job runs among working ones, not at either end.
    files.insert(4, f.path("broken.png"));
    f.add(files);
    QCOMPARE(f.controller().datas.length(), 10);

    WData& controller = f.controller();
    controller.start();
    // Ten records get three workers. The workerCount rows show the count is the number of records,
    // capped at 3.
    QCOMPARE(controller.ths.size(), 3);
    // refcount starts at the number of jobs; each finished report takes one off.
    QCOMPARE(controller.refcount, 10);
    for (const ThreadData* worker : controller.ths) {
        // Every worker is a child of the controller and writes to the fixture's output folder.
        QCOMPARE(worker->QObject::parent(), &controller);
        QCOMPARE(worker->output_path, f.scope.output);
    }
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    // Delivers any finished reports still queued, before refcount is checked.
    QCoreApplication::processEvents();
    QCOMPARE(controller.refcount, 0);

    QStringList expected;
    for (int i = 0; i < 9; ++i)
        expected << QStringLiteral("image%1.ico").arg(i);
    expected.sort();
    QCOMPARE(outputs(f.scope.output), expected);
    const auto records = controller.datas.snapshot();
    for (const auto& record : records) {
        const bool broken = record->filepath.endsWith(QLatin1String("broken.png"));
        QCOMPARE(record->status.load(), broken ? Status::FAILED : Status::SUCCESS);
        QCOMPARE(record->progress.load(), 100);
        // completeBaseName drops only the last suffix. The broken job still records its chosen
        // destination, but no file exists there.
        const QString name = QFileInfo(record->filepath).completeBaseName() + QStringLiteral(".ico");
        QCOMPARE(record->dstfile(), f.output(name));
        QCOMPARE(QFileInfo::exists(record->dstfile()), !broken);
        if (!broken)
            QVERIFY(isIcoFile(record->dstfile()));
    }
    QVERIFY(!controller.converting());
}

// Three sources of one name, converted in one run, never share an output.
void tst_wData_run::sameNamesGetDistinctOutputs()
{
    Fixture f;
    QStringList files;
    // Three folders each hold a file named logo.png.
    for (const char* folder : {"a", "b", "c"}) {
        QVERIFY(QDir(f.base).mkdir(QLatin1String(folder)));
        files << f.path(QStringLiteral("%1/logo.png").arg(QLatin1String(folder)));
        QVERIFY(writeImage(files.last(), QSize(20, 20)));
    }
    f.add(files);
    f.controller().start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(f.controller()), 60000);
    // Sorted, "logo - 1.ico" comes before "logo.ico" because a space sorts before a dot.
    QCOMPARE(outputs(f.scope.output), (QStringList{"logo - 1.ico", "logo - 2.ico", "logo.ico"}));
    QSet<QString> chosen;
    for (const auto& record : f.controller().datas.snapshot()) {
        QCOMPARE(record->status.load(), Status::SUCCESS);
        chosen.insert(record->dstfile());
    }
    QCOMPARE(chosen.size(), 3);
}

// A name chosen for a conversion still under way is taken before its file
// exists, whatever its letter case: the reservation alone keeps the names
// apart.
void tst_wData_run::namesInOtherLetterCaseAtOnce()
{
    Fixture f;
    QVERIFY(writeImage(f.path("logo.png"), QSize(20, 20)));
    f.add({f.path("logo.png")});
    // As another worker holds it while it converts a/Logo.png.
    const QString other = RESERVED_OUTPUTS.reserve(f.output("Logo.ico"));
    // With nothing else holding it, the reservation returns the name unchanged.
    QCOMPARE(other, f.output("Logo.ico"));
    f.controller().start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(f.controller()), 60000);
    // Released after the run so the name is free for later tests.
    RESERVED_OUTPUTS.release(other);

    const auto record = f.controller().datas.at(0);
    QCOMPARE(record->status.load(), Status::SUCCESS);
    // Logo.ico is held, and case is ignored, so logo.ico is taken and the job falls to " - 1".
    // Logo.ico itself is never written, so only one output exists.
    QCOMPARE(record->dstfile(), f.output("logo - 1.ico"));
    QCOMPARE(outputs(f.scope.output), QStringList{"logo - 1.ico"});
}

void tst_wData_run::existingOutputIsKept_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("file") << false;
    // Publishing at the link's name would fail, and nothing may be written
    // through it: the link takes the name as a file would.
    QTest::newRow("dangling link") << true;
}

void tst_wData_run::existingOutputIsKept()
{
    QFETCH(bool, link);
    Fixture f;
    QVERIFY(writeImage(f.path("logo.png"), QSize(20, 20)));
    if (link) {
        // The link points to nowhere.ico, which is never created.
        QVERIFY(QFile::link(f.output("nowhere.ico"), f.output("logo.ico")));
    } else {
        QFile existing(f.output("logo.ico"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // Known content, to prove below that the file was not overwritten.
        existing.write("keep me");
    }
    f.add({f.path("logo.png")});
    f.controller().start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(f.controller()), 60000);
    const auto record = f.controller().datas.at(0);
    QCOMPARE(record->status.load(), Status::SUCCESS);
    // In both cases the occupied name is skipped.
    QCOMPARE(record->dstfile(), f.output("logo - 1.ico"));
    if (link) {
        // The link still points where it did, and its target is still missing, so nothing was
        // written through it.
        QCOMPARE(QFileInfo(f.output("logo.ico")).symLinkTarget(), f.output("nowhere.ico"));
        QVERIFY(!QFileInfo::exists(f.output("nowhere.ico")));
    } else {
        QFile existing(f.output("logo.ico"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
    }
}

void tst_wData_run::workerCount_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("workers");
    QTest::newRow("1 record") << 1 << 1;
    QTest::newRow("2 records") << 2 << 2;
    QTest::newRow("3 records") << 3 << 3;
    QTest::newRow("10 records") << 10 << 3;
}

void tst_wData_run::workerCount()
{
    QFETCH(int, records);
    QFETCH(int, workers);
    Fixture f;
    WData& controller = f.controller();
    // Sources that do not exist: every job fails, quickly.
    for (int i = 0; i < records; ++i)
        controller.datas.append(makeRecord(f.path(QStringLiteral("missing%1.png").arg(i))));
    controller.start();
    QCOMPARE(controller.ths.size(), workers);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    QCoreApplication::processEvents();
    // Back to exactly 0: a missing or a doubled report would leave it off zero.
    QCOMPARE(controller.refcount, 0); // exactly one report per job
    QCOMPARE(statuses(controller.datas.snapshot()), QList<Status>(records, Status::FAILED));
    // Failed jobs leave nothing in the output folder.
    QCOMPARE(outputs(f.scope.output), QStringList());
}

// A Start during a run changes nothing; the next one converts every listed
// image again into new numbered outputs.
void tst_wData_run::secondStartDuringARun()
{
    Fixture f;
    QStringList files;
    for (int i = 0; i < 4; ++i) {
        files << f.path(QStringLiteral("p%1.png").arg(i));
        QVERIFY(writeImage(files.last(), QSize(20, 20)));
    }
    f.add(files);
    WData& controller = f.controller();
    controller.start();
    // The second call comes while the run is still going. It adds no workers and leaves refcount
    // at 4.
    controller.start();
    QCOMPARE(controller.ths.size(), 3);
    QCOMPARE(controller.refcount, 4);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    QCOMPARE(outputs(f.scope.output).size(), 4);

    controller.start();
    // A later start adds three more workers, and the ended ones stay listed, so the list grows to
    // 6.
    QCOMPARE(controller.ths.size(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    // The first run's outputs still exist, so every image of the second run gets a " - 1" name.
    QCOMPARE(outputs(f.scope.output), (QStringList{"p0 - 1.ico", "p0.ico", "p1 - 1.ico", "p1.ico", "p2 - 1.ico",
                                                   "p2.ico", "p3 - 1.ico", "p3.ico"}));
    QCOMPARE(statuses(controller.datas.snapshot()), QList<Status>(4, Status::SUCCESS));
}

void tst_wData_run::startWithEmptyList()
{
    Fixture f;
    // Zeroed first, so the check below shows that start() left it at zero.
    f.controller().refcount = 0;
    f.controller().start();
    // With nothing listed, no worker is created.
    QVERIFY(f.controller().ths.isEmpty());
    QCOMPARE(f.controller().refcount, 0);
}

// Clear empties the list at once; the queued jobs are still converted and
// reported, and the run ends as usual.
void tst_wData_run::clearDuringARun()
{
    Fixture f;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << f.path(QStringLiteral("p%1.png").arg(i));
        QVERIFY(writeImage(files.last(), QSize(64, 64)));
    }
    f.add(files);
    WData& controller = f.controller();
    // Handles taken before the clear keep the records readable after the list is emptied.
    const auto records = controller.datas.snapshot();
    controller.start();
    // Clicked right after start, while jobs are still queued or running.
    f.window.btnClear->click();
    QCOMPARE(controller.datas.length(), 0);
    // The controller stops reporting a conversion at once, although the workers go on.
    QVERIFY(!controller.converting());
    QCOMPARE(f.window.stackData->currentWidget(), f.window.pageNoData);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    QCOMPARE(statuses(records), QList<Status>(6, Status::SUCCESS));
    QCOMPARE(outputs(f.scope.output).size(), 6);
    // Reports arriving after the clear must not bring back the data page.
    QCOMPARE(f.window.stackData->currentWidget(), f.window.pageNoData);
}

void tst_wData_run::addedDuringARunStayNormal()
{
    Fixture f;
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        files << f.path(QStringLiteral("p%1.png").arg(i));
        QVERIFY(writeImage(files.last(), QSize(64, 64)));
    }
    f.add(files.mid(0, 4));
    WData& controller = f.controller();
    controller.start();
    // Added after start, so it is not queued for this run.
    f.add({files[4]});
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(controller), 60000);
    // The fifth record stays NORMAL and produces no output.
    QCOMPARE(controller.datas.at(4)->status.load(), Status::NORMAL);
    QCOMPARE(outputs(f.scope.output).size(), 4);
}

void tst_wData_run::missingOutputFolderFailsEveryJob()
{
    Fixture f;
    QVERIFY(writeImage(f.path("a.png"), QSize(20, 20)));
    QVERIFY(writeImage(f.path("b.png"), QSize(20, 20)));
    f.add({f.path("a.png"), f.path("b.png")});
    // The output folder is removed after adding but before start.
    QVERIFY(QDir(f.scope.output).removeRecursively());
    f.controller().start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(f.controller()), 60000);
    QCOMPARE(statuses(f.controller().datas.snapshot()), (QList<Status>{Status::FAILED, Status::FAILED}));
    // The run does not recreate the missing folder.
    QVERIFY(!QFileInfo::exists(f.scope.output));
}

void tst_wData_run::optimisedCopies()
{
    // The fixture uses the copy product, which writes optimised copies rather than icons.
    Fixture f(Tersalo::class_name);
    QVERIFY(writeImage(f.path("photo.png"), QSize(20, 20)));
    f.add({f.path("photo.png")});
    f.controller().start();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(f.controller()), 60000);
    const auto record = f.controller().datas.at(0);
    QCOMPARE(record->status.load(), Status::SUCCESS);
    // The extension is kept and the prefix added, as in the destination rules.
    QCOMPARE(record->dstfile(), f.output("optimized_photo.png"));
    QVERIFY(!QImage(record->dstfile()).isNull());
}

// The first report of a ten-record run brings row 2 into view.
void tst_wData_run::scrollsAlongTheRun()
{
    Fixture f;
    WData& controller = f.controller();
    for (int i = 0; i < 10; ++i) {
        controller.datas.append(makeRecord(f.path(QStringLiteral("p%1.png").arg(i))));
        // Each row is announced as it is appended, so the view shows all ten.
        controller.modelData->insertRow(i);
    }
    f.window.stackData->setCurrentWidget(f.window.pageData);
    // With rows 70 pixels high, only the first rows fit.
    f.window.resize(960, 260); // about two rows show
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    ViewData* view = f.window.viewData;
    // Starting at the top puts row 2 out of view.
    view->scrollToTop();
    QCoreApplication::processEvents();
    const auto shown = [view](int row) {
        return view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0)));
    };
    QVERIFY(!shown(2));
    controller.refcount = 10;
    // refcount 10 drops to 9, and the report asks for row 10 - 9 + 1 = 2.
    controller.slotFinished();
    QCOMPARE(controller.refcount, 9);
    // Retried, since the scroll may land only after events are processed.
    QTRY_VERIFY(shown(2));
    // The ninth report computes row 10, past the end: no scrolling.
    view->scrollToTop();
    // refcount 2 drops to 1, giving row 10, which is past the last row.
    controller.refcount = 2;
    controller.slotFinished();
    QCoreApplication::processEvents();
    // Row 0 is still in view, so no scroll took place.
    QVERIFY(shown(0));
}

// Closing waits for the jobs under way and converts nothing still queued.
void tst_wData_run::closeDuringARun()
{
    Fixture f;
    QStringList files;
    // 24 copies of one 1500 by 1500 image make each job slow enough that some are still queued
    // when the window closes.
    for (int i = 0; i < 24; ++i) {
        files << f.path(QStringLiteral("p%1.png").arg(i));
        if (i == 0)
            QVERIFY(writeImage(files.last(), QSize(1500, 1500)));
        else
            QVERIFY(QFile::copy(files.first(), files.last()));
    }
    f.add(files);
    WData& controller = f.controller();
    const auto records = controller.datas.snapshot();
    f.window.show();
    controller.start();
    // close() is accepted, and the checks below show it returned only after every worker had
    // ended.
    QVERIFY(f.window.close());
    for (const ThreadData* worker : controller.ths)
        QVERIFY(worker->isFinished());
    QVERIFY(!f.window.isVisible());
    const QList<Status> after = statuses(records);
    // No job is left half done.
    QCOMPARE(after.count(Status::RUNNING), 0);
    const auto done = after.count(Status::SUCCESS) + after.count(Status::FAILED);
    // Every record that did not finish is still WAITING: queued jobs were never started.
    QCOMPARE(after.count(Status::WAITING), records.size() - done);
    QVERIFY2(after.count(Status::WAITING) > 0, "every job was converted before the close");
    // One output per successful job.
    QCOMPARE(outputs(f.scope.output).size(), after.count(Status::SUCCESS));
    QCoreApplication::processEvents();
    // Reports still queued must not change any status after the close.
    QCOMPARE(statuses(records), after);
}

QTEST_MAIN(tst_wData_run)
#include "tst_wData_run.moc"
