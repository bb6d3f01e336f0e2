// The list view's settings and the list model.
#include "wData_support.h"

#include "widgets/style.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

class tst_wData_view : public QObject {
    Q_OBJECT

private slots:
    void viewSettings();
    void viewScrollBars();
    void rowCountIsTheLiveLength();
    void sizeHintForEveryIndex_data();
    void sizeHintForEveryIndex();
    void otherRolesHaveNoData_data();
    void otherRolesHaveNoData();
    void announcements_data();
    void announcements();
    void insertRowAnnouncesTheLastRow();
    void indexPastTheEndIsInvalid();
    void mouseMovesReachTheDelegate();
};

void tst_wData_view::viewSettings()
{
    QWidget page;
    // Built with a parent page, which becomes its parent widget.
    const ViewData view(&page);
    QCOMPARE(view.parentWidget(), &page);
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Only the vertical scroll bar gets the shared style sheet; the view itself has none.
    QCOMPARE(view.verticalScrollBar()->styleSheet(), style::scrollbar);
    QCOMPARE(view.styleSheet(), QString());
    QCOMPARE(view.contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
    QCOMPARE(view.selectionMode(), QAbstractItemView::NoSelection);
    // Mouse tracking lets moves without a pressed button reach the delegate, as the last test
    // shows.
    QVERIFY(view.hasMouseTracking());
    // Qt's defaults stay: list mode, top to bottom, no wrapping, no drops.
    QCOMPARE(view.viewMode(), QListView::ListMode);
    QCOMPARE(view.flow(), QListView::TopToBottom);
    QVERIFY(!view.isWrapping());
    QCOMPARE(view.spacing(), 0);
    QVERIFY(!view.acceptDrops());
}

void tst_wData_view::viewScrollBars()
{
    JobList list;
    // The model reads the list by reference. Appending alone does not notify a view; the row must
    // be announced.
    ModelData model(nullptr, list);
    ViewData view;
    view.setModel(&model);
    view.resize(120, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    for (int i = 0; i < 10; ++i) {
        list.append(makeRecord(QStringLiteral("/a%1.png").arg(i)));
        // Announced only after the append, so the row already exists when the view asks for it.
        model.insertRow(list.length() - 1);
    }
    QCoreApplication::processEvents();
    QTRY_VERIFY(view.verticalScrollBar()->isVisible());
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    // Rows are 70 high, so row 1 starts at y 70 and spans the full viewport width.
    QCOMPARE(view.visualRect(model.index(1)).height(), 70);
    QCOMPARE(view.visualRect(model.index(1)).top(), 70);
    QCOMPARE(view.visualRect(model.index(1)).width(), view.viewport()->width());

    // removeRows only announces, so the list is cleared separately.
    model.removeRows(0, list.length());
    list.clear();
    QTRY_VERIFY(!view.verticalScrollBar()->isVisible());
}

void tst_wData_view::rowCountIsTheLiveLength()
{
    JobList list;
    const ModelData model(nullptr, list);
    QCOMPARE(model.rowCount(), 0);
    for (int i = 0; i < 3; ++i)
        list.append(makeRecord(QStringLiteral("/a.png")));
    // Nothing was announced yet: the count runs ahead of the announcements.
    QCOMPARE(model.rowCount(), 3);
    // The parent argument is ignored; the list is flat.
    QCOMPARE(model.rowCount(model.index(0)), 3);
    list.clear();
    QCOMPARE(model.rowCount(), 0);
}

void tst_wData_view::sizeHintForEveryIndex_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("valid");
    QTest::newRow("invalid index") << -1 << false;
    QTest::newRow("first row") << 0 << true;
    QTest::newRow("row past the end") << 5 << false;
}

void tst_wData_view::sizeHintForEveryIndex()
{
    QFETCH(int, row);
    QFETCH(bool, valid);
    JobList list;
    list.append(makeRecord(QStringLiteral("/a.png")));
    const ModelData model(nullptr, list);
    const QModelIndex index = row < 0 ? QModelIndex() : model.index(row);
    QCOMPARE(index.isValid(), valid);
    // The 50 by 70 size hint comes back for every index, valid or not.
    QCOMPARE(model.data(index, Qt::SizeHintRole), QVariant(QSize(50, 70)));
}

void tst_wData_view::otherRolesHaveNoData_data()
{
    QTest::addColumn<int>("role");
    QTest::newRow("display") << int(Qt::DisplayRole);
    QTest::newRow("tool tip") << int(Qt::ToolTipRole);
    QTest::newRow("decoration") << int(Qt::DecorationRole);
    QTest::newRow("font") << int(Qt::FontRole);
}

void tst_wData_view::otherRolesHaveNoData()
{
    QFETCH(int, role);
    JobList list;
    list.append(makeRecord(QStringLiteral("/a.png")));
    const ModelData model(nullptr, list);
    // Only the size hint role carries data; other roles return an invalid QVariant.
    QVERIFY(!model.data(model.index(0), role).isValid());
}

void tst_wData_view::announcements_data()
{
    QTest::addColumn<bool>("insert"); // else remove
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("last"); // -1: nothing announced
    // last is row + count - 1: row 4 with count 1 gives 4, and row 0 with count 3 gives 2.
    QTest::newRow("insert row 4, count 1") << true << 4 << 1 << 4;
    QTest::newRow("insert row 0, count 3") << true << 0 << 3 << 2;
    // A zero or negative count still returns true but sends no signal.
    QTest::newRow("insert count 0") << true << 2 << 0 << -1;
    QTest::newRow("insert negative count") << true << 2 << -1 << -1;
    QTest::newRow("remove row 0, count 5") << false << 0 << 5 << 4;
    QTest::newRow("remove row 2, count 1") << false << 2 << 1 << 2;
    QTest::newRow("remove count 0") << false << 0 << 0 << -1;
}

// Both only announce, under the root, and leave the list as it is.
void tst_wData_view::announcements()
{
    QFETCH(bool, insert);
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(int, last);
    JobList list;
    for (int i = 0; i < 5; ++i)
        list.append(makeRecord(QStringLiteral("/a.png")));
    ModelData model(nullptr, list);
    QSignalSpy before(&model, insert ? &QAbstractItemModel::rowsAboutToBeInserted
                                     : &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy after(&model, insert ? &QAbstractItemModel::rowsInserted : &QAbstractItemModel::rowsRemoved);
    QSignalSpy other(&model, insert ? &QAbstractItemModel::rowsRemoved : &QAbstractItemModel::rowsInserted);

    // Both calls return true for every row of the table.
    QVERIFY(insert ? model.insertRows(row, count, QModelIndex()) : model.removeRows(row, count, QModelIndex()));
    // The list keeps its five records; the model only announces.
    QCOMPARE(list.length(), 5);
    QCOMPARE(other.count(), 0);
    if (last < 0) {
        QCOMPARE(before.count(), 0);
        QCOMPARE(after.count(), 0);
        return;
    }
    QCOMPARE(before.count(), 1);
    QCOMPARE(after.count(), 1);
    // Rows are announced under the root index.
    QCOMPARE(after[0][0].value<QModelIndex>(), QModelIndex());
    QCOMPARE(after[0][1].toInt(), row);
    QCOMPARE(after[0][2].toInt(), last);
}

void tst_wData_view::insertRowAnnouncesTheLastRow()
{
    JobList list;
    ModelData model(nullptr, list);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    list.append(makeRecord(QStringLiteral("/a.png")));
    list.append(makeRecord(QStringLiteral("/b.png")));
    QVERIFY(model.insertRow(list.length() - 1, QModelIndex()));
    QCOMPARE(inserted.count(), 1);
    // Inserting at row 1 announces first and last both as 1.
    QCOMPARE(inserted[0][1].toInt(), 1);
    QCOMPARE(inserted[0][2].toInt(), 1);
}

void tst_wData_view::indexPastTheEndIsInvalid()
{
    JobList list;
    list.append(makeRecord(QStringLiteral("/a.png")));
    const ModelData model(nullptr, list);
    QVERIFY(model.index(0).isValid());
    // One record means row 1 is past the end.
    QVERIFY(!model.index(1).isValid());
}

// With the settings above, a move without a button over a row's status cell
// reaches the row painter's mouse handling.
void tst_wData_view::mouseMovesReachTheDelegate()
{
    const ProductScope product(Pictavo::class_name);
    JobList list;
    ModelData model(nullptr, list);
    DelegateData delegate(nullptr, list);
    ViewData view;
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(800, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    list.append(makeRecord(QStringLiteral("/a.png"), QSize(8, 8), 1, Status::NORMAL));
    list.append(makeRecord(QStringLiteral("/b.png"), QSize(8, 8), 1, Status::SUCCESS));
    // Both rows are announced after both records exist.
    model.insertRows(0, 2);
    QCoreApplication::processEvents();

    QSignalSpy cursors(&delegate, &DelegateData::signalCursor);
    const QRect row = view.visualRect(model.index(1));
    // The row rectangle is split by font height into cells; only the status cell is used.
    const QRect cell = row_columns(row, QFontMetrics(view.font()).height()).status;
    QTest::mouseMove(view.viewport(), cell.center());
    QTRY_VERIFY(!cursors.isEmpty());
    // Over row 1, whose record has SUCCESS status, the delegate asks for a pointing hand.
    QCOMPARE(cursors.last()[0].value<Qt::CursorShape>(), Qt::PointingHandCursor);
}

QTEST_MAIN(tst_wData_view)
#include "tst_wData_view.moc"
