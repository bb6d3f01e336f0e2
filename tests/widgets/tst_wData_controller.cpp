// The job controller: construction, adding files behind the progress dialog,
// Clear, the status click and the cursor.
#include "window_support.h"

#include "capture.h"
#include "fake_desktop.h"
#include "widgets/style.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Fixture = WindowFixture;

// Source paths of the list's records, read from one snapshot, in list order.
QStringList filepaths(const JobList& list)
{
    QStringList result;
    for (const auto& record : list.snapshot())
        result << record->filepath;
    return result;
}

// The second argument of each signalAdds emission, the percentage, in emission order.
QList<double> percents(const QSignalSpy& spy)
{
    QList<double> result;
    for (const auto& signal : spy)
        result << signal[1].toDouble();
    return result;
}

// The first argument of each signalAdds emission, the path, in emission order.
QStringList paths(const QSignalSpy& spy)
{
    QStringList result;
    for (const auto& signal : spy)
        result << signal[0].toString();
    return result;
}

} // namespace

// init builds a fresh window fixture for every test and cleanup drops it, so no rows, records or
// reader threads carry over; the file-manager bus lives for the whole case.
class tst_wData_controller : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void construction();
    void batchOfImagesAndABrokenFile();
    void duplicates_data();
    void duplicates();
    void nothingLeftToAdd_data();
    void nothingLeftToAdd();
    void dialogClosedEarlyLetsASecondBatchIn();
    void clearWhileAdding();
    void stopAdding();
    void stopAddingWithoutReader();
    void clearView_data();
    void clearView();
    void converting_data();
    void converting();
    void statusClick_data();
    void statusClick();
    void statusClickOnAVanishedFolder();
    void cursorFromTheRowPainter();
    void updateRepaintsAtOnce();

private:
    // Built once in initTestCase; when its error() is not empty the fake file manager is
    // unavailable, and the tests that need it skip with that text.
    std::unique_ptr<PrivateFileManagerBus> bus;
    std::unique_ptr<Fixture> f;
};

void tst_wData_controller::initTestCase()
{
    res_images::qInitResources();
    bus = std::make_unique<PrivateFileManagerBus>();
}

void tst_wData_controller::cleanupTestCase()
{
    bus.reset();
}

void tst_wData_controller::init()
{
    f = std::make_unique<Fixture>();
    // Forgets the calls recorded by earlier tests, so each test sees only its own; nothing is
    // reset when the bus failed to come up.
    if (bus->error().isEmpty())
        bus->fake().reset();
}

void tst_wData_controller::cleanup()
{
    f.reset();
}

void tst_wData_controller::construction()
{
    WMain& window = f->window;
    WData& controller = f->controller();
    // The controller hangs under the window both in the QObject tree and through its own parent
    // field.
    QCOMPARE(controller.QObject::parent(), &window);
    QCOMPARE(controller.parent, &window);
    QCOMPARE(controller.datas.length(), 0);
    QVERIFY(controller.addThs.empty());
    QVERIFY(!controller.addStop);

    // With no records the stack shows the no-data page.
    QCOMPARE(window.stackData->currentWidget(), window.pageNoData);
    QCOMPARE(window.labNoData->styleSheet(), style::label);
    QCOMPARE(window.labNoData->font().family(), window.font().family());
    QCOMPARE(window.labNoData->font().pointSize(), 15);
    QVERIFY(!window.labNoData->font().italic());
    QCOMPARE(window.viewData->styleSheet(), style::listview);

    // The view and the controller share one model and one painter, both owned by the controller.
    QCOMPARE(window.viewData->model(), controller.modelData);
    QCOMPARE(controller.modelData->QObject::parent(), &controller);
    QCOMPARE(window.viewData->itemDelegate(), controller.delegateData);
    QCOMPARE(controller.delegateData->QObject::parent(), &controller);
    QCOMPARE(controller.modelData->rowCount(), 0);

    QCOMPARE(controller.wProgress->parentWidget(), &window);
    QVERIFY(!controller.wProgress->isVisible());
}

// Five files, one of them not an image: every file is still listed, in the order given, and the
// percentages climb by a fifth per file.
void tst_wData_controller::batchOfImagesAndABrokenFile()
{
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("wide.png"), QSize(64, 32)));
    QVERIFY(writeImage(f->path("photo.jpg"), QSize(40, 30)));
    QVERIFY(writeImage(f->path("tall.png"), QSize(20, 50)));
    {
        QFile broken(f->path("broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
    }
    QVERIFY(writeImage(f->path("last.png"), QSize(16, 16)));
    const QStringList files = {f->path("wide.png"), f->path("photo.jpg"), f->path("tall.png"), f->path("broken.png"),
                               f->path("last.png")};

    QSignalSpy adds(&controller, &WData::signalAdds);
    QSignalSpy inserted(controller.modelData, &QAbstractItemModel::rowsInserted);
    // Guards the progress dialog: if it does not close itself, the watchdog fires, and the check
    // after addFiles reports it.
    const DialogWatchdog watchdog;
    controller.addFiles(files);
    QVERIFY2(!watchdog.fired(), "the progress dialog did not close itself");
    // The records are written by reader threads; this waits for them to end before the list is
    // read.
    waitForReaders(controller);

    QCOMPARE(paths(adds), files);
    const QList<double> got = percents(adds);
    QCOMPARE(got.size(), 5);
    for (int i = 0; i < 4; ++i) {
        // Worked numbers: (i + 1) / 5 * 100 gives 20, 40, 60 and 80, each below 100, so only the
        // last emission reports completion.
        QCOMPARE(got[i], static_cast<double>(i + 1) / 5 * 100);
        QVERIFY(got[i] < 100);
    }
    QCOMPARE(got.last(), 100.0);

    QCOMPARE(filepaths(controller.datas), files);
    const QList<std::optional<QSize>> resolutions = {QSize(64, 32), QSize(40, 30), QSize(20, 50), std::nullopt,
                                                     QSize(16, 16)};
    for (int i = 0; i < 5; ++i) {
        const auto record = controller.datas.at(i);
        QCOMPARE(record->resolution, resolutions[i]);
        // A size is recorded only for a file that opened as an image; broken.png has neither size
        // nor resolution.
        if (resolutions[i])
            QCOMPARE(record->size, std::optional<std::uint64_t>(QFileInfo(files[i]).size()));
        else
            QCOMPARE(record->size, std::nullopt);
        // Freshly added records wait in NORMAL at progress 0 and have no output file yet.
        QCOMPARE(record->status.load(), Status::NORMAL);
        QCOMPARE(record->progress.load(), 0);
        QVERIFY(record->dstfile().isEmpty());
    }

    // Rows reach the model later than the records reach the list, hence the retrying compare.
    QTRY_COMPARE(inserted.count(), 5);
    QCOMPARE(controller.modelData->rowCount(), 5);
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageData);
    QVERIFY(!controller.wProgress->isVisible());
    // The dialog keeps the last path it was told of as its title and its bar is back at 0 once it
    // closes.
    QCOMPARE(controller.wProgress->windowTitle(), f->path("last.png"));
    QCOMPARE(controller.wProgress->progressBar->value(), 0);
}

void tst_wData_controller::duplicates_data()
{
    QTest::addColumn<QString>("added"); // relative to the image folder; "@" stands for its path
    QTest::addColumn<bool>("skipped");
    // The first five spellings name a.png after normalising the path, so the file is dropped as
    // already listed; another letter case, a link to a.png or another file count as new paths.
    QTest::newRow("the listed path") << "@/a.png" << true;
    QTest::newRow("doubled separator") << "@//a.png" << true;
    QTest::newRow("dot component") << "@/./a.png" << true;
    QTest::newRow("dot-dot component") << "@/sub/../a.png" << true;
    QTest::newRow("trailing separator") << "@/a.png/" << true;
    QTest::newRow("other letter case") << "@/A.png" << false;
    QTest::newRow("through a link") << "@/link.png" << false;
    QTest::newRow("another file") << "@/b.png" << false;
}

void tst_wData_controller::duplicates()
{
    QFETCH(QString, added);
    QFETCH(bool, skipped);
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("A.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.png"), QSize(8, 8)));
    QVERIFY(QFile::link(f->path("a.png"), f->path("link.png")));
    const DialogWatchdog watchdog;
    controller.addFiles({f->path("a.png")});
    // The first batch has listed a.png once.
    QCOMPARE(controller.datas.length(), 1);

    QSignalSpy adds(&controller, &WData::signalAdds);
    // Worked numbers: when the spelling is skipped only b.png is read, so one signal comes and it
    // reads 100; otherwise two come, 50 and 100, and the list grows to three.
    controller.addFiles({added.replace(u'@', f->base), f->path("b.png")});
    QVERIFY(!watchdog.fired());
    waitForReaders(controller);
    QCOMPARE(controller.datas.length(), skipped ? 2 : 3);
    QCOMPARE(adds.count(), skipped ? 1 : 2);
    QCOMPARE(percents(adds).last(), 100.0);
}

void tst_wData_controller::nothingLeftToAdd_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::newRow("empty list") << QStringList{};
    // Every path is already listed, one of them twice within the batch itself.
    QTest::newRow("all listed") << QStringList{"a.png", "b.png", "a.png"};
}

// No reader, no dialog, no page change and no row.
void tst_wData_controller::nothingLeftToAdd()
{
    QFETCH(QStringList, files);
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.png"), QSize(8, 8)));
    {
        // Scoped, so this watchdog is gone before the one that checks the second call is built.
        const DialogWatchdog watchdog;
        controller.addFiles({f->path("a.png"), f->path("b.png")});
    }
    waitForReaders(controller);
    QCoreApplication::processEvents();
    // Drops the ended readers, so an empty list after the next addFiles shows that no reader was
    // started.
    controller.addThs.clear();
    // Puts the no-data page back, so that a page change made by addFiles would show.
    f->window.stackData->setCurrentWidget(f->window.pageNoData);

    for (QString& file : files)
        file = f->path(file);
    QSignalSpy inserted(controller.modelData, &QAbstractItemModel::rowsInserted);
    const DialogWatchdog watchdog(std::chrono::milliseconds(2000));
    controller.addFiles(files);
    QVERIFY2(!watchdog.fired(), "a dialog was shown");
    QVERIFY(controller.addThs.empty());
    QCOMPARE(controller.datas.length(), 2);
    // Lets any queued row insertion arrive before the rows are counted.
    QCoreApplication::processEvents();
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageNoData);
}

// A dialog closed through its frame before its batch is done lets the window
// start another batch; both readers go on, and the new dialog closes at the
// first signal of 100.
void tst_wData_controller::dialogClosedEarlyLetsASecondBatchIn()
{
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("slow.png"), QSize(4, 4)));
    QSignalSpy adds(&controller, &WData::signalAdds);
    // Holds the reader once it reaches a.png, until release is called.
    ReaderHold hold(controller, f->path("a.png"));
    // Closes the dialog as soon as events run, as a user closing it through its frame would, so
    // addFiles returns while the reader is still held.
    QTimer::singleShot(0, controller.wProgress, &QWidget::close);
    const DialogWatchdog watchdog;
    controller.addFiles({f->path("a.png"), f->path("slow.png")});
    QVERIFY(!watchdog.fired());
    QCOMPARE(controller.addThs.size(), std::size_t(1));
    // The first reader has listed a.png before the second batch starts,
    // however late its thread got a processor.
    QVERIFY(hold.waitForReader());

    // The second batch gets its own reader, which runs while the first one is still held.
    controller.addFiles({f->path("b.png")});
    QVERIFY2(!watchdog.fired(), "the second batch's dialog did not close itself");
    QCOMPARE(controller.addThs.size(), std::size_t(2));
    QVERIFY(!controller.addThs.front()->isFinished());

    hold.release();
    waitForReaders(controller);
    QTRY_COMPARE(controller.modelData->rowCount(), 3);
    // b.png lands between a.png and slow.png, since the first reader listed a.png and then stopped
    // until release.
    QCOMPARE(filepaths(controller.datas), (QStringList{f->path("a.png"), f->path("b.png"), f->path("slow.png")}));
    // Worked numbers: the first batch of two emits 50 for a.png, the second batch of one emits 100
    // for b.png, and the released first reader emits 100 for slow.png.
    QCOMPARE(percents(adds), (QList<double>{50, 100, 100}));
    QVERIFY(!controller.wProgress->isVisible());
    QCOMPARE(controller.wProgress->progressBar->value(), 0);

    // The next batch waits for the ended readers and drops them.
    QVERIFY(writeImage(f->path("c.png"), QSize(8, 8)));
    controller.addFiles({f->path("c.png")});
    QVERIFY(!watchdog.fired());
    // Only the new batch's reader is kept.
    QCOMPARE(controller.addThs.size(), std::size_t(1));
}

// Clear while a reader is held at a file: the records appended before the
// Clear go with it, the later ones are listed and get their rows.
void tst_wData_controller::clearWhileAdding()
{
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("slow.png"), QSize(4, 4)));
    // The reader is held after a.png, so a.png has its record and its row when Clear comes.
    ReaderHold hold(controller, f->path("a.png"));

    QTimer::singleShot(0, controller.wProgress, &QWidget::close);
    const DialogWatchdog watchdog;
    controller.addFiles({f->path("a.png"), f->path("slow.png"), f->path("b.png")});
    QVERIFY(!watchdog.fired());
    QTRY_COMPARE(controller.modelData->rowCount(), 1);

    QSignalSpy removed(controller.modelData, &QAbstractItemModel::rowsRemoved);
    controller.clearView();
    // Clear removes all rows with a single rowsRemoved signal.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(controller.datas.length(), 0);
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageNoData);

    hold.release();
    waitForReaders(controller);
    QTRY_COMPARE(controller.modelData->rowCount(), 2);
    QCOMPARE(filepaths(controller.datas), (QStringList{f->path("slow.png"), f->path("b.png")}));
    // Rows arriving after the Clear switch the stack back to the data page.
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageData);
    QVERIFY(!controller.wProgress->isVisible());
}

// The file under way is completed; no further file is read and no 100 comes.
void tst_wData_controller::stopAdding()
{
    WData& controller = f->controller();
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("c.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("slow.png"), QSize(4, 4)));

    QSignalSpy adds(&controller, &WData::signalAdds);
    // The reader is held at slow.png, the second of four files, after a.png has been read.
    ReaderHold hold(controller, f->path("slow.png"));
    QTimer::singleShot(0, controller.wProgress, &QWidget::close);
    const DialogWatchdog watchdog;
    controller.addFiles({f->path("a.png"), f->path("slow.png"), f->path("b.png"), f->path("c.png")});
    QVERIFY(!watchdog.fired());

    QVERIFY(hold.waitForReader());
    // The held reader is let go only once addStop is raised, so stop_adding is sure to set the
    // flag while slow.png is still under way.
    hold.releaseWhen([&] { return controller.addStop.load(); });
    controller.stop_adding();
    // stop_adding waits for the reader, drops it and lowers the flag again, so a later batch is
    // not stopped.
    QVERIFY(controller.addThs.empty());
    QVERIFY(!controller.addStop);
    QCOMPARE(filepaths(controller.datas), (QStringList{f->path("a.png"), f->path("slow.png")}));
    // Worked numbers: four files give 25 for a.png and 50 for slow.png, and no further signal once
    // the flag is seen.
    QCOMPARE(percents(adds), (QList<double>{25, 50}));

    // A later batch is read as usual.
    controller.addFiles({f->path("c.png")});
    QVERIFY(!watchdog.fired());
    // a.png and slow.png from before plus c.png.
    QCOMPARE(controller.datas.length(), 3);
}

void tst_wData_controller::stopAddingWithoutReader()
{
    WData& controller = f->controller();
    // With no reader to stop, stop_adding leaves the controller as it was built.
    controller.stop_adding();
    QVERIFY(controller.addThs.empty());
    QVERIFY(!controller.addStop);
}

void tst_wData_controller::clearView_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("empty list") << 0;
    QTest::newRow("one record") << 1;
    QTest::newRow("four records") << 4;
}

void tst_wData_controller::clearView()
{
    QFETCH(int, records);
    WData& controller = f->controller();
    for (int i = 0; i < records; ++i) {
        // Records and rows are put in directly, without readers or the dialog.
        controller.datas.append(makeRecord(f->path(QStringLiteral("%1.png").arg(i))));
        controller.modelData->insertRow(i);
    }
    if (records > 0)
        f->window.stackData->setCurrentWidget(f->window.pageData);
    QSignalSpy removed(controller.modelData, &QAbstractItemModel::rowsRemoved);
    f->window.btnClear->click();
    // One signal for the whole block: for four records it spans first row 0 and last row 3; an
    // empty list emits none.
    QCOMPARE(removed.count(), records > 0 ? 1 : 0);
    if (records > 0) {
        QCOMPARE(removed[0][1].toInt(), 0);
        QCOMPARE(removed[0][2].toInt(), records - 1);
    }
    QCOMPARE(controller.datas.length(), 0);
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageNoData);

    // The model and the painter still hold the same list.
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    const DialogWatchdog watchdog;
    controller.addFiles({f->path("a.png")});
    QVERIFY(!watchdog.fired());
    // One row after the add shows that the model reads the same list that Clear emptied.
    QCOMPARE(controller.modelData->rowCount(), 1);
    QCOMPARE(f->window.stackData->currentWidget(), f->window.pageData);
}

void tst_wData_controller::converting_data()
{
    QTest::addColumn<QList<Status>>("statuses");
    QTest::addColumn<bool>("converting");
    // Only a RUNNING record counts as converting; WAITING, SUCCESS, FAILED and NORMAL do not.
    QTest::newRow("empty list") << QList<Status>{} << false;
    QTest::newRow("no job running")
        << QList<Status>{Status::NORMAL, Status::WAITING, Status::SUCCESS, Status::FAILED} << false;
    QTest::newRow("one job running") << QList<Status>{Status::SUCCESS, Status::RUNNING, Status::WAITING} << true;
}

void tst_wData_controller::converting()
{
    QFETCH(QList<Status>, statuses);
    QFETCH(bool, converting);
    WData& controller = f->controller();
    for (const Status status : statuses)
        controller.datas.append(makeRecord(f->path("a.png"), QSize(8, 8), 1, status));
    QCOMPARE(controller.converting(), converting);
    controller.clearView();
    // After Clear no record is left, so nothing can be running.
    QVERIFY(!controller.converting());
}

void tst_wData_controller::statusClick_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("otherRunning");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("shown");
    // The file manager is asked only for a SUCCESS row while no other row runs; failed, normal and
    // waiting rows and a row past the end of the two records ask nothing.
    QTest::newRow("successful row") << Status::SUCCESS << false << 0 << true;
    QTest::newRow("successful row while another runs") << Status::SUCCESS << true << 0 << false;
    QTest::newRow("failed row") << Status::FAILED << false << 0 << false;
    QTest::newRow("normal row") << Status::NORMAL << false << 0 << false;
    QTest::newRow("waiting row") << Status::WAITING << false << 0 << false;
    QTest::newRow("row past the end") << Status::SUCCESS << false << 2 << false;
}

void tst_wData_controller::statusClick()
{
    QFETCH(Status, status);
    QFETCH(bool, otherRunning);
    QFETCH(int, row);
    QFETCH(bool, shown);
    // Needs the fake file manager on the bus.
    if (!bus->error().isEmpty())
        QSKIP(qPrintable(bus->error()));
    WData& controller = f->controller();
    const QString output = f->scope.output + QStringLiteral("/a.ico");
    // The output file is created so it exists when the file manager is asked to show it.
    QFile(output).open(QIODevice::WriteOnly);
    const auto record = makeRecord(f->path("a.png"), QSize(8, 8), 1, status);
    record->setDstfile(output);
    controller.datas.append(record);
    controller.datas.append(makeRecord(f->path("b.png"), QSize(8, 8), 1,
                                       otherRunning ? Status::RUNNING : Status::NORMAL));

    // Emitting the painter's signal directly reaches the controller's slot without any mouse
    // event.
    emit controller.delegateData->signalStatus(row);
    const auto calls = bus->fake().calls();
    QCOMPARE(calls.size(), shown ? 1 : 0);
    if (shown) {
        QCOMPARE(calls.front().method, QStringLiteral("ShowItems"));
        // The fake file manager is asked once, to show the output as a file URL.
        QCOMPARE(calls.front().urls, QStringList{fileUrl(output)});
    }
}

// open_files reports the failure itself; the slot and the list go on.
void tst_wData_controller::statusClickOnAVanishedFolder()
{
    if (!bus->error().isEmpty())
        QSKIP(qPrintable(bus->error()));
    WData& controller = f->controller();
    const auto record = makeRecord(f->path("a.png"), QSize(8, 8), 1, Status::SUCCESS);
    record->setDstfile(f->scope.output + QStringLiteral("/gone/a.ico"));
    controller.datas.append(record);
    // Captures the two output streams while the slot runs.
    Capture errors(2);
    Capture out(1);
    controller.slotStatus(0);
    const auto lines = out.lines();
    QCOMPARE(lines.size(), 1);
    // The failure is reported as a single ERR line on the out capture and nothing on errors.
    QVERIFY2(lines.front().startsWith("ERR - select files failed: "), lines.front().constData());
    QCOMPARE(errors.text(), QByteArray());
    QVERIFY(bus->fake().calls().isEmpty());
    // The record stays in the list after the failed call.
    QCOMPARE(controller.datas.length(), 1);
}

void tst_wData_controller::cursorFromTheRowPainter()
{
    WData& controller = f->controller();
    // The controller passes the painter's cursor shape on to the view.
    emit controller.delegateData->signalCursor(Qt::PointingHandCursor);
    QCOMPARE(f->window.viewData->cursor().shape(), Qt::PointingHandCursor);
    emit controller.delegateData->signalCursor(Qt::ArrowCursor);
    QCOMPARE(f->window.viewData->cursor().shape(), Qt::ArrowCursor);
}

namespace {

// Counts paint events reaching the viewport; returning false lets each event through, so painting
// is not changed.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// The view is painted before the slot returns, not at the next event loop turn.
void tst_wData_controller::updateRepaintsAtOnce()
{
    WData& controller = f->controller();
    controller.datas.append(makeRecord(f->path("a.png")));
    controller.modelData->insertRow(0);
    f->window.stackData->setCurrentWidget(f->window.pageData);
    f->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f->window));
    // The show and the expose cause paints of their own; these are let through first so only the
    // slot's paint is counted.
    QCoreApplication::processEvents();
    PaintCounter counter;
    f->window.viewData->viewport()->installEventFilter(&counter);
    controller.slotUpdateUI();
    // Exactly one paint has arrived by the time the slot returns.
    QCOMPARE(counter.paints, 1);
}

QTEST_MAIN(tst_wData_controller)
#include "tst_wData_controller.moc"
