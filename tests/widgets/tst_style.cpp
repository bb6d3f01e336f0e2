// The style-sheet table.
#include "widgets/style.h"

#include <QImage>
#include <QWidget>
#include <QtTest>

// Checks each sheet's text and its %s placeholders, what style::fill makes of a sheet and a value,
// and, on real pixels, which widget the filled widget sheet reaches.
class tst_style : public QObject {
    Q_OBJECT

private slots:
    void sheets_data();
    void sheets();
    void fill_data();
    void fill();
    void widgetSheetStylesOnlyTheNamedObject();
};

void tst_style::sheets_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("text"); // line breaks and indentation as single blanks
    // The count of "%s" placeholders in the sheet; style::fill puts its value there, so only
    // widget and toolbutton take a value and the rest are used as they stand.
    QTest::addColumn<int>("placeholders");

    // In the widget sheet the selector itself is the placeholder, so the value given to fill
    // decides which object the white background applies to.
    QTest::newRow("widget") << style::widget << "%s {background: #FFFFFF;}" << 1;
    QTest::newRow("button") << style::button
                            << "QPushButton {border: 0; color: #FFFFFF; border-radius: 3px; background-color: "
                               "#2A9D8F;} QPushButton::hover {background-color: #30b5a6;} QPushButton::pressed "
                               "{background-color: #2A9D8F;}"
                            << 0;
    QTest::newRow("toolbutton") << style::toolbutton
                                << "QToolButton {border: 0; color: %s;} QToolButton::hover {background: #d7f4f1;}" << 1;
    QTest::newRow("label") << style::label << "QLabel {color: #000000;}" << 0;
    QTest::newRow("listview") << style::listview
                              << "QListView {background: #FFFFFF; border: 0; outline: 0;} QListView::item {border: "
                                 "0; outline: 0; border-bottom: 1px solid #AFCEE9;} QListView::item:focus {border: "
                                 "0; outline: 0; border-bottom: 1px solid #AFCEE9;}"
                              << 0;
    QTest::newRow("line") << style::line << "QFrame {background: #AFCEE9;}" << 0;
    QTest::newRow("progressbar") << style::progressbar
                                 << "QProgressBar {border: 1px solid #2A9D8F; background: #FFFFFF;} "
                                    "QProgressBar::chunk {background: #2A9D8F; width: 20px; margin: 0; padding: 0;}"
                                 << 0;
    QTest::newRow("scrollbar")
        << style::scrollbar
        << "QScrollBar {background:transparent; border-left: 1px solid #AFCEE9; width: 15px;} "
           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: transparent;} "
           "QScrollBar::handle {background: #888888; border:2px solid transparent; border-radius:2px; min-height: "
           "60px;} QScrollBar::handle:hover {background: #A0A0A0;} QScrollBar::sub-line {background:transparent;} "
           "QScrollBar::add-line {background:transparent;}"
        << 0;
}

void tst_style::sheets()
{
    QFETCH(QString, sheet);
    QFETCH(QString, text);
    QFETCH(int, placeholders);
    // simplified() trims both ends and turns each run of line breaks and indentation into one
    // blank, so the expected text does not depend on how the sheet is laid out.
    QCOMPARE(sheet.simplified(), text);
    QCOMPARE(sheet.count(QLatin1String("%s")), placeholders);
}

void tst_style::fill_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("widget with #wMain") << style::widget << "#wMain" << "#wMain {background: #FFFFFF;}";
    QTest::newRow("widget with #wProgress") << style::widget << "#wProgress" << "#wProgress {background: #FFFFFF;}";
    QTest::newRow("toolbutton with #000000")
        << style::toolbutton << "#000000"
        << "QToolButton {border: 0; color: #000000;} QToolButton::hover {background: #d7f4f1;}";
    // The value is inserted verbatim: "%1 %s" is not read as further placeholders and comes out as
    // written, in front of the sheet's body.
    QTest::newRow("value taken as plain text") << style::widget << "%1 %s" << "%1 %s {background: #FFFFFF;}";
}

void tst_style::fill()
{
    QFETCH(QString, sheet);
    QFETCH(QString, value);
    QFETCH(QString, text);
    const QString filled = style::fill(sheet, value);
    QCOMPARE(filled.simplified(), text);
    // Only when the value brings no "%s" of its own can a leftover one come from the sheet, so
    // only then is its absence checked.
    if (!value.contains(QLatin1String("%s")))
        QVERIFY(!filled.contains(QLatin1String("%s")));
}

void tst_style::widgetSheetStylesOnlyTheNamedObject()
{
    QWidget window;
    window.setObjectName(QStringLiteral("wMain"));
    window.resize(100, 100);
    QPalette blue = window.palette();
    blue.setColor(QPalette::Window, Qt::blue);
    window.setPalette(blue);

    auto* child = new QWidget(&window);
    // The child covers 50 to 99 on both axes, so pixel (75, 75) lies on it and pixel (10, 10) on
    // the window alone.
    child->setGeometry(50, 50, 50, 50);
    // Without auto fill the child would paint no background of its own and the window's colour
    // would show through at (75, 75).
    child->setAutoFillBackground(true);
    QPalette red = child->palette();
    red.setColor(QPalette::Window, Qt::red);
    child->setPalette(red);

    window.setStyleSheet(style::fill(style::widget, QStringLiteral("#wMain")));
    const QImage image = window.grab().toImage();
    // The #wMain selector turns the window's blue palette background white, while the child keeps
    // its red palette, since an ID selector does not match its children.
    QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::white));
    QCOMPARE(QColor(image.pixel(75, 75)), QColor(Qt::red));
}

QTEST_MAIN(tst_style)
#include "tst_style.moc"
