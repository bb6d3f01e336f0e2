// The main window's form: its widget tree in creation order, its properties
// and its texts, on a plain main window.
#include "ui_w_wMain.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Object names in list order, so children() can be compared with an expected creation order.
QStringList names(const QObjectList& objects)
{
    QStringList result;
    for (const QObject* object : objects)
        result << object->objectName();
    return result;
}

// What a layout holds, item by item: a widget's or layout's object name, or
// "spacer WxH" for a spacer item.
QStringList items(const QLayout* layout)
{
    QStringList result;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget())
            result << item->widget()->objectName();
        else if (item->layout())
            result << item->layout()->objectName();
        else if (const QSpacerItem* spacer = item->spacerItem())
            result << QStringLiteral("spacer %1x%2").arg(spacer->sizeHint().width()).arg(spacer->sizeHint().height());
    }
    return result;
}

QMargins margins(const QLayout* layout)
{
    return layout->contentsMargins();
}

} // namespace

// Each test sets the form up on a fresh plain QMainWindow. That way the values seen are the form's
// own, with nothing the window class's constructor adds.
class tst_w_wMain : public QObject {
    Q_OBJECT

private slots:
    void windowRightAfterSetup();
    void objectNameAlreadySetStays();
    void creationOrder();
    void layouts();
    void spacers();
    void widgetProperties();
    void texts_data();
    void texts();
    void nothingElseIsSet();
    void connectsNothing();
};

void tst_w_wMain::windowRightAfterSetup()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("wMain"));
    QCOMPARE(window.size(), QSize(806, 553));
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(window.centralWidget(), form.centralwidget);
    QCOMPARE(form.centralwidget->parent(), &window);
    // The form creates no menu bar and no status bar.
    QVERIFY(!window.menuWidget());
    QVERIFY(!window.findChild<QStatusBar*>());
}

void tst_w_wMain::objectNameAlreadySetStays()
{
    QMainWindow window;
    window.setObjectName(QStringLiteral("named"));
    Ui_wMain form;
    form.setupUi(&window);
    // setupUi keeps an object name that is already set and only names the window when it has none;
    // the widgets are still set up.
    QCOMPARE(window.objectName(), QStringLiteral("named"));
    QCOMPARE(form.btnAdd->text(), QStringLiteral("Add"));
}

// A widget's children are kept in the order of their creation.
void tst_w_wMain::creationOrder()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    // The vertical layout is listed first because it was created first. Line and stackData are
    // widgets parented to the central widget, so they appear here and not under a layout.
    QCOMPARE(names(form.centralwidget->children()),
             (QStringList{"verticalLayout", "btnAdd", "btnOutput", "btnClear", "btnAbout", "btnStart", "line",
                          "stackData"}));
    // A nested layout is a QObject child of the layout that holds it, so the vertical layout has
    // only the horizontal one as a child.
    QCOMPARE(names(form.verticalLayout->children()), QStringList{"horizontalLayout"});
    QCOMPARE(names(form.pageData->children()), (QStringList{"horizontalLayout_3", "viewData"}));
    QCOMPARE(names(form.pageNoData->children()), (QStringList{"horizontalLayout_2", "labNoData"}));

    // The stack and the view are the program's own subclasses, not plain Qt widgets.
    QVERIFY(qobject_cast<StackData*>(form.stackData));
    QVERIFY(qobject_cast<ViewData*>(form.viewData));
    QCOMPARE(form.stackData->count(), 2);
    QCOMPARE(form.stackData->widget(0), form.pageData);
    QCOMPARE(form.stackData->widget(1), form.pageNoData);
    // Right after setup the page with the list is current; the window switches to the empty-list
    // page itself.
    QCOMPARE(form.stackData->currentWidget(), form.pageData);
    QCOMPARE(form.viewData->parent(), form.pageData);
    QCOMPARE(form.labNoData->parent(), form.pageNoData);
}

void tst_w_wMain::layouts()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    QCOMPARE(form.centralwidget->layout(), form.verticalLayout);
    QCOMPARE(items(form.verticalLayout), (QStringList{"horizontalLayout", "line", "stackData"}));
    QCOMPARE(form.verticalLayout->spacing(), 0);
    QCOMPARE(margins(form.verticalLayout), QMargins(0, 0, 0, 0));

    // Add and Output sit left of the first spacer, Clear and About between the spacers, and Start
    // last.
    QCOMPARE(items(form.horizontalLayout), (QStringList{"btnAdd", "btnOutput", "spacer 40x20", "btnClear", "btnAbout",
                                                        "spacer 50x20", "btnStart"}));
    QCOMPARE(form.horizontalLayout->spacing(), 30);
    // Margins run left, top, right, bottom: 50 on each side and 15 above and below.
    QCOMPARE(margins(form.horizontalLayout), QMargins(50, 15, 50, 15));

    QCOMPARE(form.pageData->layout(), form.horizontalLayout_3);
    QCOMPARE(items(form.horizontalLayout_3), QStringList{"viewData"});
    QCOMPARE(form.horizontalLayout_3->spacing(), 0);
    QCOMPARE(margins(form.horizontalLayout_3), QMargins(0, 0, 0, 0));

    QCOMPARE(form.pageNoData->layout(), form.horizontalLayout_2);
    QCOMPARE(items(form.horizontalLayout_2), QStringList{"labNoData"});
    QCOMPARE(form.horizontalLayout_2->spacing(), 0);
    QCOMPARE(margins(form.horizontalLayout_2), QMargins(0, 0, 0, 0));
}

// The expanding spacer takes the extra width: Add and Output stay left,
// Clear, About and Start right.
void tst_w_wMain::spacers()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    // Only this first spacer expands, so it alone takes extra width; the second stays at its
    // 50-pixel hint.
    QCOMPARE(form.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(form.horizontalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(form.horizontalSpacer_2->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(form.horizontalSpacer_2->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Edges are measured at the form's width of 806 before widening.
    const int startRight = form.btnStart->geometry().right();
    const int addLeft = form.btnAdd->geometry().left();
    window.resize(1400, 553);
    QTRY_COMPARE(form.centralwidget->width(), 1400);
    QCOMPARE(form.btnAdd->geometry().left(), addLeft);
    // Widening from 806 to 1400 moves Start's right edge by 594 while Add's left edge stays put.
    QCOMPARE(form.btnStart->geometry().right(), startRight + 1400 - 806);
    // right() is left plus width minus one. With the 50-pixel right margin, Start ends at 1400 -
    // 50 - 1 = 1349.
    QCOMPARE(form.btnStart->geometry().right(), 1400 - 50 - 1);
}

void tst_w_wMain::widgetProperties()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    QCOMPARE(form.btnAdd->iconSize(), QSize(32, 32));
    QCOMPARE(form.line->frameShape(), QFrame::HLine);
    QCOMPARE(form.line->frameShadow(), QFrame::Sunken);
    QCOMPARE(form.viewData->frameShape(), QFrame::NoFrame);
    QCOMPARE(form.viewData->lineWidth(), 0);
    QCOMPARE(form.labNoData->alignment(), Qt::AlignCenter);
}

void tst_w_wMain::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("btnAdd") << "btnAdd" << "Add";
    QTest::newRow("btnOutput") << "btnOutput" << "Output";
    QTest::newRow("btnClear") << "btnClear" << "Clear";
    QTest::newRow("btnAbout") << "btnAbout" << "About";
    QTest::newRow("btnStart") << "btnStart" << "Start";
    QTest::newRow("labNoData") << "labNoData" << "Drag and drop images here";
}

void tst_w_wMain::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    // Looked up by object name, reading the "text" property that both the buttons and the label
    // have.
    const QObject* widget = window.findChild<QObject*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->property("text").toString(), text);
}

// No look, icon, tip or policy of its own: the window's constructor sets them.
void tst_w_wMain::nothingElseIsSet()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    const QList<QWidget*> members = {form.centralwidget, form.btnAdd,   form.btnOutput,  form.btnClear,
                                     form.btnAbout,      form.btnStart, form.line,       form.stackData,
                                     form.pageData,      form.viewData, form.pageNoData, form.labNoData};
    for (QWidget* widget : members) {
        QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
    }
    for (QToolButton* button : {form.btnAdd, form.btnOutput, form.btnClear, form.btnAbout})
        QVERIFY(button->icon().isNull());
    QVERIFY(window.styleSheet().isEmpty());
    // QIcon has no equality, so the cache keys show the window still uses the application's icon.
    QVERIFY(window.windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
}

void tst_w_wMain::connectsNothing()
{
    QMainWindow window;
    Ui_wMain form;
    form.setupUi(&window);
    const QList<QAbstractButton*> buttons = {form.btnAdd, form.btnOutput, form.btnClear, form.btnAbout, form.btnStart};
    // Disconnecting with a null receiver and method returns true only when some connection to
    // clicked existed, so false for each button means the form connected none.
    for (QAbstractButton* button : buttons)
        QVERIFY2(!QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr),
                 qPrintable(button->objectName()));
}

QTEST_MAIN(tst_w_wMain)
#include "tst_w_wMain.moc"
