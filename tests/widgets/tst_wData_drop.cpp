// The drop area: which dragged files are taken, and how the drag is answered.
#include "capture.h"
#include "wData_support.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Opens the handlers, which Qt keeps protected, to synthetic events.
class OpenStack : public StackData {
public:
    using StackData::dragEnterEvent;
    using StackData::dragMoveEvent;
    using StackData::dropEvent;
};

// Checks how StackData picks dropped files and answers drags. Each test fills a QMimeData with
// URLs through carry, asks drapFiles for the local paths it takes, then feeds synthetic enter,
// move and drop events to an OpenStack and compares their acceptance and the signalDrop emissions.
// init builds a fresh temporary folder of sample files, a subfolder, a folder named like an image,
// a working link and a dangling link, and saves the current directory. cleanup restores that
// directory before deleting the folder and the product scope, so a test that changes either does
// not leak into the next row. copyOrMove is the action set every synthetic event offers.
const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;

} // namespace

// Qt Test runs init before and cleanup after every test function and every data row, so each row
// sees the files exactly as init made them, including the a.png that fileDeletedBeforeTheDrop
// removes.
class tst_wData_drop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructorSwitchesDropsOn();
    void takenFiles_data();
    void takenFiles();
    void dragWithoutUrlsIsRefused();
    void relativePathTakenAgainstCurrentFolder();
    void answeredAction_data();
    void answeredAction();
    void fileDeletedBeforeTheDrop_data();
    void fileDeletedBeforeTheDrop();
    void tersaloTakesTheSameExtensions();
    void receiverErrorIsReportedOnce();

private:
    // Absolute path of a name inside the temporary folder, usable only between init and cleanup
    // because cleanup resets folder.
    QString path(const QString& name) const { return folder->filePath(name); }
    QUrl url(const QString& entry) const
    {
        // Entries holding a scheme separator, such as the https row, are kept as URLs; anything
        // else becomes a local file URL inside the folder.
        return entry.contains(QLatin1String("://")) ? QUrl(entry) : QUrl::fromLocalFile(path(entry));
    }
    QStringList paths(const QStringList& names) const
    {
        QStringList result;
        for (const QString& name : names)
            result << path(name);
        return result;
    }
    void carry(QMimeData& mime, const QStringList& entries) const
    {
        // URLs keep the order of the entries, repeats included, so rows can test that drapFiles
        // keeps both.
        QList<QUrl> urls;
        for (const QString& entry : entries)
            urls << url(entry);
        mime.setUrls(urls);
    }
    // Drops `mime` and checks that exactly `expected` arrives, or that the drop
    // is refused without a signal when nothing is expected.
    static void dropExpecting(OpenStack& stack, const QMimeData& mime, const QStringList& expected)
    {
        QSignalSpy drops(&stack, &StackData::signalDrop);
        QDropEvent drop(QPointF(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
        stack.dropEvent(&drop);
        // An empty expectation means the drop must be refused with no signal; otherwise it must be
        // accepted and emit once, with the whole list as the first signal argument.
        QCOMPARE(drop.isAccepted(), !expected.isEmpty());
        if (expected.isEmpty()) {
            QCOMPARE(drops.count(), 0);
        } else {
            QCOMPARE(drops.count(), 1);
            QCOMPARE(drops[0][0].toStringList(), expected);
        }
    }
    void writeFile(const QString& name) const
    {
        QFile file(path(name));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        // The content is not an image, so rows that take these files show the choice rests on the
        // path alone.
        file.write("not an image");
    }

    // Released in cleanup after the folder; tersaloTakesTheSameExtensions replaces it partway
    // through a test.
    std::unique_ptr<ProductScope> product;
    std::unique_ptr<QTemporaryDir> folder;
    // Restored in cleanup because relativePathTakenAgainstCurrentFolder moves the process into the
    // temporary folder, which is deleted right after.
    QString savedCurrent;
};

void tst_wData_drop::init()
{
    product = std::make_unique<ProductScope>(Pictavo::class_name);
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    savedCurrent = QDir::currentPath();
    // A directory whose name carries an accepted extension, so rows can show that the extension
    // alone does not get an entry taken.
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("sub")));
    // Covers mixed case, each accepted extension, refused extensions, a double extension, names
    // starting with dots, a trailing dot and a file in a subfolder.
    for (const char* name : {"a.png", "b.Jpeg", "c.ico", "PHOTO.JPG", "d.jpeg", "a.gif", "a.bmp", "a.png.txt", ".png",
                             "..png", "name.", "sub/e.png"})
        writeFile(QString::fromLatin1(name));
    QVERIFY(QFile::link(path(QStringLiteral("a.png")), path(QStringLiteral("link.png"))));
    // gone.png is never written, so this link points at nothing while link.png points at a real
    // file.
    QVERIFY(QFile::link(path(QStringLiteral("gone.png")), path(QStringLiteral("dangling.png"))));
}

void tst_wData_drop::cleanup()
{
    // Done before the folder is deleted so the process is not left inside a removed directory.
    QDir::setCurrent(savedCurrent);
    folder.reset();
    product.reset();
}

void tst_wData_drop::constructorSwitchesDropsOn()
{
    QWidget window;
    // Built with a parent: the widget must accept drops at once and start with no entries.
    const StackData stack(&window);
    QVERIFY(stack.acceptDrops());
    QCOMPARE(stack.parentWidget(), &window);
    QCOMPARE(stack.count(), 0);
}

void tst_wData_drop::takenFiles_data()
{
    QTest::addColumn<QStringList>("dragged"); // names in the folder, or URLs
    QTest::addColumn<QStringList>("taken");   // names in the folder

    QTest::newRow("one file") << QStringList{"a.png"} << QStringList{"a.png"};
    QTest::newRow("single folder refused") << QStringList{"folder.png"} << QStringList{};
    QTest::newRow("folder and file: the file alone")
        << QStringList{"folder.png", "a.png"} << QStringList{"a.png"};
    QTest::newRow("upper- and mixed-case extensions")
        << QStringList{"PHOTO.JPG", "b.Jpeg"} << QStringList{"PHOTO.JPG", "b.Jpeg"};
    QTest::newRow("every accepted extension")
        << QStringList{"a.png", "PHOTO.JPG", "d.jpeg", "c.ico"} << QStringList{"a.png", "PHOTO.JPG", "d.jpeg", "c.ico"};
    QTest::newRow("other extensions refused")
        << QStringList{"a.gif", "a.bmp", "a.png.txt", "name."} << QStringList{};
    QTest::newRow("dot names have no extension") << QStringList{".png", "..png"} << QStringList{};
    QTest::newRow("web address skipped")
        << QStringList{"https://example.com/a.png", "c.ico"} << QStringList{"c.ico"};
    QTest::newRow("order kept") << QStringList{"c.ico", "a.png", "b.Jpeg"} << QStringList{"c.ico", "a.png", "b.Jpeg"};
    QTest::newRow("repeats kept") << QStringList{"a.png", "c.ico", "a.png"} << QStringList{"a.png", "c.ico", "a.png"};
    // The taken path is the link itself, not a.png, so drapFiles does not replace a link with its
    // target.
    QTest::newRow("link passes with its own path") << QStringList{"link.png"} << QStringList{"link.png"};
    QTest::newRow("dangling link refused") << QStringList{"dangling.png"} << QStringList{};
    QTest::newRow("missing file refused") << QStringList{"missing.png", "a.png"} << QStringList{"a.png"};
    // Decoded from %00: the system would see "a.png", the extension test ".jpg".
    QTest::newRow("NUL in the name refused")
        << QStringList{QStringLiteral("a.png") + QChar(u'\0') + QStringLiteral(".jpg"), "c.ico"} << QStringList{"c.ico"};
    // Traced: sub, then the dot is dropped, .. returns to the folder, the doubled slash collapses,
    // sub again, giving sub/e.png.
    QTest::newRow("dot components and doubled separators normalised")
        << QStringList{"sub/./..//sub/e.png"} << QStringList{"sub/e.png"};
}

void tst_wData_drop::takenFiles()
{
    QFETCH(QStringList, dragged);
    QFETCH(QStringList, taken);
    const QStringList expected = paths(taken);
    QMimeData mime;
    carry(mime, dragged);

    OpenStack stack;
    // drapFiles is the filter the three handlers are held to: each must accept exactly when it
    // returns a non-empty list.
    QCOMPARE(stack.drapFiles(&mime), expected);
    const bool accepted = !expected.isEmpty();

    // Enter and move must agree with the filter, so a drag the drop would refuse is already
    // refused while hovering.
    QDragEnterEvent enter(QPoint(5, 5), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    stack.dragEnterEvent(&enter);
    QCOMPARE(enter.isAccepted(), accepted);

    QDragMoveEvent move(QPoint(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    stack.dragMoveEvent(&move);
    QCOMPARE(move.isAccepted(), accepted);

    dropExpecting(stack, mime, expected);
}

void tst_wData_drop::dragWithoutUrlsIsRefused()
{
    QMimeData mime;
    mime.setText(path(QStringLiteral("a.png")));
    OpenStack stack;
    QSignalSpy drops(&stack, &StackData::signalDrop);
    QVERIFY(stack.drapFiles(&mime).isEmpty());

    QDragEnterEvent enter(QPoint(5, 5), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    // Each event is accepted beforehand, so the handler must actively ignore it; a handler that
    // simply left the event alone would fail here.
    enter.accept();
    stack.dragEnterEvent(&enter);
    QVERIFY(!enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    move.accept();
    stack.dragMoveEvent(&move);
    QVERIFY(!move.isAccepted());
    QDropEvent drop(QPointF(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.accept();
    stack.dropEvent(&drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(drops.count(), 0);
}

void tst_wData_drop::relativePathTakenAgainstCurrentFolder()
{
    // The URLs below are relative; the expected absolute paths show they are resolved against the
    // current directory, with the sub/.. detour removed.
    QVERIFY(QDir::setCurrent(folder->path()));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("a.png")), QUrl::fromLocalFile(QStringLiteral("sub/../c.ico"))});
    const StackData stack;
    QCOMPARE(stack.drapFiles(&mime), (QStringList{path(QStringLiteral("a.png")), path(QStringLiteral("c.ico"))}));
}

void tst_wData_drop::answeredAction_data()
{
    QTest::addColumn<bool>("enter"); // else a move
    QTest::addColumn<int>("action");
    // The plain accept of the enter handler leaves the action proposed.
    QTest::newRow("enter keeps the proposed move") << true << int(Qt::MoveAction);
    // A move is answered with a copy, so the dragged files stay where they are.
    QTest::newRow("move answers a proposed move with a copy") << false << int(Qt::CopyAction);
}

void tst_wData_drop::answeredAction()
{
    QFETCH(bool, enter);
    QFETCH(int, action);
    QMimeData mime;
    carry(mime, {QStringLiteral("a.png")});
    OpenStack stack;
    // QDragEnterEvent derives from QDragMoveEvent, so one check serves both the enter and the move
    // case.
    const auto check = [&](const QDragMoveEvent& event) {
        QVERIFY(event.isAccepted());
        QCOMPARE(event.dropAction(), Qt::DropAction(action));
    };
    // Shift makes the platform propose a move.
    if (enter) {
        QDragEnterEvent event(QPoint(5, 5), copyOrMove, &mime, Qt::LeftButton, Qt::ShiftModifier);
        // Guards the premise: if the proposed action were not a move, the later action check would
        // prove nothing.
        QCOMPARE(event.proposedAction(), Qt::MoveAction);
        stack.dragEnterEvent(&event);
        check(event);
    } else {
        QDragMoveEvent event(QPoint(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(event.proposedAction(), Qt::MoveAction);
        stack.dragMoveEvent(&event);
        check(event);
    }
}

void tst_wData_drop::fileDeletedBeforeTheDrop_data()
{
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<QStringList>("dropped"); // after a.png is deleted
    QTest::newRow("the only file") << QStringList{"a.png"} << QStringList{};
    QTest::newRow("one of two") << QStringList{"a.png", "c.ico"} << QStringList{"c.ico"};
}

void tst_wData_drop::fileDeletedBeforeTheDrop()
{
    QFETCH(QStringList, dragged);
    QFETCH(QStringList, dropped);
    QMimeData mime;
    carry(mime, dragged);
    OpenStack stack;

    QDragEnterEvent enter(QPoint(5, 5), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    stack.dragEnterEvent(&enter);
    QVERIFY(enter.isAccepted());
    // a.png is removed after the enter was accepted, so the drop handler must check the files
    // again instead of trusting the enter decision; with a.png alone that leaves a refused drop.
    QVERIFY(QFile::remove(path(QStringLiteral("a.png"))));
    dropExpecting(stack, mime, paths(dropped));
}

void tst_wData_drop::tersaloTakesTheSameExtensions()
{
    // The old scope is released before the new one is made, so two scopes never exist at the same
    // time.
    product.reset();
    product = std::make_unique<ProductScope>(Tersalo::class_name);
    QMimeData mime;
    mime.setUrls({url(QStringLiteral("PHOTO.JPG")), url(QStringLiteral("a.gif")), url(QStringLiteral("c.ico"))});
    const StackData stack;
    // Same result as with the Pictavo scope: PHOTO.JPG and c.ico taken, a.gif refused.
    QCOMPARE(stack.drapFiles(&mime), (QStringList{path(QStringLiteral("PHOTO.JPG")), path(QStringLiteral("c.ico"))}));
}

// An error escaping the receiver must not end the program from inside Qt's
// event handling: the drop handler reports it as one line and goes on.
void tst_wData_drop::receiverErrorIsReportedOnce()
{
    QMimeData mime;
    mime.setUrls({url(QStringLiteral("a.png"))});
    OpenStack stack;
    QObject receiver;
    connect(&stack, &StackData::signalDrop, &receiver, [](const QStringList&) {
        throw std::runtime_error("the batch could not start");
    });
    QDropEvent drop(QPointF(6, 6), copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    Capture capture(2);
    stack.dropEvent(&drop);
    const QByteArray text = capture.text();
    // Exactly one newline in the captured text, ending with the thrown message, and the drop still
    // counts as accepted after the receiver threw.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY2(text.endsWith("the batch could not start\n"), text.constData());
    QVERIFY(drop.isAccepted());
}

// Creates the application object the widgets need and runs each private slot, with init and
// cleanup around every one.
QTEST_MAIN(tst_wData_drop)
#include "tst_wData_drop.moc"
