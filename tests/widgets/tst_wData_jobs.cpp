// The job record and the shared job list, its lock discipline included.
#include "wData_support.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <thread>

// Lets QTest::addColumn and QFETCH carry these optional types in the recordFromMeta rows; without
// the declarations those columns cannot be declared.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QSize>)
Q_DECLARE_METATYPE(std::optional<std::uint64_t>)

namespace {

// Gives a path that encodes its index, e.g. 3 gives "/images/3.png", so readersSeeWholeAppends can
// check that the record at a row is the one appended at that position.
QString numbered(int i)
{
    return QStringLiteral("/images/%1.png").arg(i);
}

} // namespace

class tst_wData_jobs : public QObject {
    Q_OBJECT

private slots:
    void statusNumbers();
    void recordFromMeta_data();
    void recordFromMeta();
    void newRecordIsNormalWithoutOutput();
    void emptyList();
    void operationsKeepOrder();
    void atOutsideTheList_data();
    void atOutsideTheList();
    void anyOfStopsAtFirstMatch();
    void anyOfMayTakeTheRecordLock();
    void appendRefusesEmptyHandle();
    void clearedRecordLivesOn();
    void requeuedRecordKeepsItsOutput();
    void readersSeeWholeAppends();
    void guardedFieldsUnderConcurrentWrites();
};

// Pins the numbers behind each Status, so reordering or inserting enumerators fails here.
void tst_wData_jobs::statusNumbers()
{
    QCOMPARE(static_cast<int>(Status::NORMAL), 1);
    QCOMPARE(static_cast<int>(Status::RUNNING), 2);
    QCOMPARE(static_cast<int>(Status::WAITING), 3);
    QCOMPARE(static_cast<int>(Status::SUCCESS), 4);
    QCOMPARE(static_cast<int>(Status::FAILED), 5);
}

// Each row gives the added path, the three ImageMeta fields and the filepath the record must take:
// a present meta path wins, otherwise the added path is cleaned and made absolute, e.g.
// "/pics//sub/../broken.png" becomes "/pics/broken.png".
void tst_wData_jobs::recordFromMeta_data()
{
    QTest::addColumn<QString>("added");
    QTest::addColumn<std::optional<QString>>("metaPath");
    QTest::addColumn<std::optional<QSize>>("metaResolution");
    QTest::addColumn<std::optional<std::uint64_t>>("metaSize");
    QTest::addColumn<QString>("filepath");

    // Taken when the rows are built, so the relative row expects "broken.png" resolved against
    // this same folder.
    const QString current = QDir::currentPath();
    QTest::newRow("complete: the canonical path wins over the added one")
        << "/pics/link.png" << std::optional<QString>("/real/a.png") << std::optional<QSize>(QSize(640, 480))
        << std::optional<std::uint64_t>(1234) << "/real/a.png";
    QTest::newRow("not an image: the added path, normalised")
        << "/pics//sub/../broken.png" << std::optional<QString>() << std::optional<QSize>()
        << std::optional<std::uint64_t>() << "/pics/broken.png";
    QTest::newRow("not an image, relative: made absolute")
        << "broken.png" << std::optional<QString>() << std::optional<QSize>() << std::optional<std::uint64_t>()
        << current + "/broken.png";
    // Path and resolution known but size absent: the record must keep the size empty rather than
    // invent one.
    QTest::newRow("size unreadable") << "/pics/a.png" << std::optional<QString>("/pics/a.png")
                                     << std::optional<QSize>(QSize(16, 16)) << std::optional<std::uint64_t>()
                                     << "/pics/a.png";
    // A zero size is a real value and must stay 0, not turn into an absent size.
    QTest::newRow("empty file") << "/pics/a.png" << std::optional<QString>("/pics/a.png")
                                << std::optional<QSize>(QSize(1, 1)) << std::optional<std::uint64_t>(0)
                                << "/pics/a.png";
}

void tst_wData_jobs::recordFromMeta()
{
    QFETCH(QString, added);
    QFETCH(std::optional<QString>, metaPath);
    QFETCH(std::optional<QSize>, metaResolution);
    QFETCH(std::optional<std::uint64_t>, metaSize);
    QFETCH(QString, filepath);

    const ItemData record(added, ImageMeta{metaPath, metaResolution, metaSize});
    QCOMPARE(record.filepath, filepath);
    QCOMPARE(record.resolution, metaResolution);
    QCOMPARE(record.size, metaSize);
}

// A fresh record starts NORMAL, at progress 0, with no output path yet.
void tst_wData_jobs::newRecordIsNormalWithoutOutput()
{
    const ItemData record(QStringLiteral("/a.png"), ImageMeta{});
    QVERIFY(record.status == Status::NORMAL);
    QCOMPARE(record.progress.load(), 0);
    QCOMPARE(record.dstfile(), QString());
}

// Reading an empty list yields an empty handle, an empty snapshot and false from anyOf even with a
// predicate that is always true.
void tst_wData_jobs::emptyList()
{
    const JobList list;
    QCOMPARE(list.length(), 0);
    QVERIFY(!list.at(0));
    QVERIFY(list.snapshot().empty());
    QVERIFY(!list.anyOf([](const ItemData&) { return true; }));
}

void tst_wData_jobs::operationsKeepOrder()
{
    JobList list;
    const auto c = makeRecord(QStringLiteral("/c.png"));
    const auto a = makeRecord(QStringLiteral("/a.png"));
    list.append(c);
    list.append(a);
    // append keeps duplicates: one handle appended twice fills two rows.
    list.append(c); // the same record twice is two rows
    QCOMPARE(list.length(), 3);
    QCOMPARE(list.at(0), c);
    QCOMPARE(list.at(1), a);
    QCOMPARE(list.at(2), c);
    const auto copy = list.snapshot();
    QCOMPARE(copy.size(), std::size_t(3));
    QCOMPARE(copy[0], c);
    QCOMPARE(copy[1], a);
    QCOMPARE(copy[2], c);

    list.clear();
    QCOMPARE(list.length(), 0);
    // The snapshot holds its own handles, so clearing the list leaves its three entries in place.
    QCOMPARE(copy.size(), std::size_t(3)); // a snapshot is the caller's own
    list.append(a);
    QCOMPARE(list.at(0), a);
}

// Rows outside [0, length) of a two-record list: below it, exactly at it, and far past it.
void tst_wData_jobs::atOutsideTheList_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("negative") << -1;
    QTest::newRow("the length") << 2;
    QTest::newRow("far past the end") << 1000;
}

void tst_wData_jobs::atOutsideTheList()
{
    QFETCH(int, index);
    JobList list;
    list.append(makeRecord(QStringLiteral("/a.png")));
    list.append(makeRecord(QStringLiteral("/b.png")));
    QVERIFY(!list.at(index));
}

// Only record 3 is RUNNING, so anyOf must call the predicate on records 0 to 3 in list order and
// then stop.
void tst_wData_jobs::anyOfStopsAtFirstMatch()
{
    JobList list;
    for (int i = 0; i < 5; ++i)
        list.append(makeRecord(numbered(i)));
    list.at(3)->status = Status::RUNNING;

    QStringList tested;
    const bool found = list.anyOf([&](const ItemData& record) {
        tested << record.filepath;
        return record.status == Status::RUNNING;
    });
    QVERIFY(found);
    // Four entries prove both the order of the visits and that record 4 was never tested.
    QCOMPARE(tested, (QStringList{numbered(0), numbered(1), numbered(2), numbered(3)}));
    QVERIFY(!list.anyOf([](const ItemData& record) { return record.status == Status::FAILED; }));
    // The duplicate test compares paths exactly.
    QVERIFY(!list.anyOf([](const ItemData& record) { return record.filepath == QStringLiteral("/IMAGES/1.png"); }));
}

// Passes only if a predicate may call dstfile(), the accessor of the guarded output path, from
// inside anyOf without blocking.
void tst_wData_jobs::anyOfMayTakeTheRecordLock()
{
    JobList list;
    list.append(makeRecord(QStringLiteral("/a.png")));
    list.at(0)->setDstfile(QStringLiteral("/out/a.ico"));
    QVERIFY(list.anyOf([](const ItemData& record) { return record.dstfile() == QStringLiteral("/out/a.ico"); }));
}

// An empty handle is refused with std::invalid_argument and leaves the list unchanged.
void tst_wData_jobs::appendRefusesEmptyHandle()
{
    JobList list;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, list.append(nullptr));
    QCOMPARE(list.length(), 0);
}

// The list shares ownership: clear drops only its own reference, so the held record stays
// writable, and the weak_ptr expiring after reset shows the list kept no other.
void tst_wData_jobs::clearedRecordLivesOn()
{
    JobList list;
    JobList::Item held = makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 10, Status::RUNNING, 40);
    list.append(held);
    const std::weak_ptr<ItemData> watch = held;
    list.clear();

    held->progress = 100;
    held->setDstfile(QStringLiteral("/out/a.ico"));
    held->status = Status::SUCCESS;
    QCOMPARE(list.length(), 0);
    QVERIFY(held->status == Status::SUCCESS);
    QCOMPARE(held->progress.load(), 100);
    QCOMPARE(held->dstfile(), QStringLiteral("/out/a.ico"));

    held.reset();
    QVERIFY(watch.expired());
}

// Putting a finished record back to WAITING with progress 0 must not clear its output path.
void tst_wData_jobs::requeuedRecordKeepsItsOutput()
{
    const auto record = makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 10, Status::SUCCESS, 100);
    record->setDstfile(QStringLiteral("/out/a.ico"));
    record->status = Status::WAITING;
    record->progress = 0;
    QVERIFY(record->status == Status::WAITING);
    QCOMPARE(record->progress.load(), 0);
    QCOMPARE(record->dstfile(), QStringLiteral("/out/a.ico"));
}

// A reader thread appends while this thread reads, as during an add batch.
// Every read must see the list before or after an append, never in between:
// the length grows one record at a time and the record at length - 1 is there
// and complete.
void tst_wData_jobs::readersSeeWholeAppends()
{
    // Many appends widen the window in which a torn read could be seen.
    constexpr int total = 5000;
    JobList list;
    // The model reads the same list, so its rowCount must never fall behind the length read just
    // before it.
    const ModelData model(nullptr, list);
    const std::jthread reader([&] {
        for (int i = 0; i < total; ++i)
            list.append(std::make_shared<ItemData>(numbered(i), ImageMeta{numbered(i), QSize(i, i), 100}));
    });

    int seen = 0;
    while (seen < total) {
        // Read once and then used for at(length - 1); that index stays valid because the list only
        // grows.
        const int length = list.length();
        QVERIFY2(length >= seen, "the list shrank");
        if (length > 0) {
            const JobList::Item last = list.at(length - 1);
            QVERIFY2(last, "no record below the length");
            QCOMPARE(last->filepath, numbered(length - 1));
            QCOMPARE(last->resolution, std::optional<QSize>(QSize(length - 1, length - 1)));
            const QString wanted = numbered(length - 1);
            QVERIFY(list.anyOf([&](const ItemData& record) { return record.filepath == wanted; }));
        }
        // Taken after the length was read, so it may be longer but never shorter.
        const auto copy = list.snapshot();
        QVERIFY(copy.size() >= static_cast<std::size_t>(length));
        if (!copy.empty())
            QCOMPARE(copy.back()->filepath, numbered(static_cast<int>(copy.size()) - 1));
        QVERIFY(model.rowCount() >= length);
        // The loop ends only once a read has seen all 5000 appends.
        seen = length;
    }
    QCOMPARE(list.length(), total);
    for (int i = 0; i < total; ++i)
        QCOMPARE(list.at(i)->filepath, numbered(i));
}

// A worker and a progress thread write a record's guarded fields while the
// GUI thread reads them; every value read is one that was written whole.
void tst_wData_jobs::guardedFieldsUnderConcurrentWrites()
{
    constexpr int rounds = 5000;
    JobList list;
    const auto record = makeRecord(QStringLiteral("/a.png"));
    list.append(record);
    const QString first = QStringLiteral("/out/a.ico");
    const QString second = QStringLiteral("/out/a - 1.ico");
    // Set by the progress thread when its loop ends; the block's closing brace joins both
    // jthreads, so the final check runs only after the worker has finished too.
    std::atomic<bool> done{false};
    {
        const std::jthread worker([&] {
            for (int i = 0; i < rounds; ++i) {
                record->status = Status::RUNNING;
                // Odd rounds write the first path and even rounds the second, so a torn string
                // would match neither.
                record->setDstfile(i % 2 ? first : second);
                // Rounds where i % 3 is 0, e.g. 0, 3 and 6, end FAILED.
                record->status = i % 3 ? Status::SUCCESS : Status::FAILED;
            }
        });
        const std::jthread progress([&] {
            for (int i = 0; i < rounds; ++i)
                record->progress = i % 101;
            done = true;
        });
        while (!done) {
            const JobList::Item read = list.at(0);
            const QString output = read->dstfile();
            QVERIFY2(output.isEmpty() || output == first || output == second, qPrintable(output));
            const int percent = read->progress;
            QVERIFY(percent >= 0 && percent <= 100);
            // The worker sets RUNNING before it ever writes an output path, so a record still seen
            // as NORMAL must have an empty one.
            QVERIFY(list.anyOf([](const ItemData& r) { return r.status != Status::NORMAL || r.dstfile().isEmpty(); }));
        }
    }
    // With both threads joined, the output path must be one of the two written whole.
    QVERIFY(record->dstfile() == first || record->dstfile() == second);
}

// Runs the tests on a core application, with no GUI.
QTEST_GUILESS_MAIN(tst_wData_jobs)
#include "tst_wData_jobs.moc"
