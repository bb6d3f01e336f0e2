// The progress dialog: its form, its construction, the updates of a batch and
// its keys.
#include "widgets/wProgress.h"

#include "common.h"
#include "widgets/style.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class tst_wProgress : public QObject {
    Q_OBJECT

private slots:
    // The generated form is set up on a plain QDialog so its own values can be checked apart from
    // what WProgress's constructor changes.
    void formOnAPlainDialog();
    void construction();
    void updates_data();
    void updates();
    void lastUpdateEndsExec();
    void updatesQueuedBeforeExec();
    void escapeIgnored_data();
    void escapeIgnored();
    void frameCloseEndsExec();
    void barKeepsItsHeight();
};

void tst_wProgress::formOnAPlainDialog()
{
    QDialog dialog;
    Ui_wProgress form;
    form.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("wProgress"));
    QCOMPARE(dialog.size(), QSize(527, 83));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.layout(), form.verticalLayout);
    QCOMPARE(form.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(form.verticalLayout->spacing(), 0);
    QCOMPARE(form.verticalLayout->contentsMargins(), QMargins(30, 15, 30, 15));
    QCOMPARE(form.verticalLayout->count(), 1);
    QCOMPARE(form.verticalLayout->itemAt(0)->widget(), form.progressBar);
    QCOMPARE(form.progressBar->objectName(), QStringLiteral("progressBar"));
    QCOMPARE(form.progressBar->parent(), &dialog);
    QCOMPARE(form.progressBar->minimumSize(), QSize(0, 15));
    // The maximum height equals the minimum height of 15, so the bar's height is fixed while its
    // width is left unbounded.
    QCOMPARE(form.progressBar->maximumSize(), QSize(16777215, 15));
    QCOMPARE(form.progressBar->value(), 0);
    QVERIFY(!form.progressBar->isTextVisible());
    QCOMPARE(form.progressBar->minimum(), 0);
    QCOMPARE(form.progressBar->maximum(), 100);
    QVERIFY(form.progressBar->styleSheet().isEmpty());
}

void tst_wProgress::construction()
{
    QWidget window;
    const WProgress dialog(&window);
    QCOMPARE(dialog.parentWidget(), &window);
    QCOMPARE(dialog.objectName(), QStringLiteral("wProgress"));
    // WProgress resizes the 527x83 of the form to 600x90.
    QCOMPARE(dialog.size(), QSize(600, 90));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.styleSheet(), style::fill(style::widget, QStringLiteral("#wProgress")));
    QCOMPARE(dialog.progressBar->styleSheet(), style::progressbar);
    // Construction sets no modality; open() and exec() make the dialog modal when they show it.
    QCOMPARE(dialog.windowModality(), Qt::NonModal);
    QVERIFY(!dialog.isVisible());

    const WProgress alone;
    QCOMPARE(alone.parentWidget(), nullptr);
}

void tst_wProgress::updates_data()
{
    QTest::addColumn<QList<double>>("progress");
    QTest::addColumn<QList<int>>("bar");  // every value the bar took
    QTest::addColumn<bool>("open");       // after the last update
    // A single update of 100 sets the bar to 100, then resets it to 0 for the next batch, and
    // closes the dialog.
    QTest::newRow("batch of one") << QList<double>{100.0} << QList<int>{100, 0} << false;
    // The values are truncated, not rounded: 33.33 gives 33 and 66.67 gives 66. After 100 the bar
    // is reset to 0.
    QTest::newRow("batch of three") << QList<double>{100.0 / 3, 200.0 / 3, 100.0} << QList<int>{33, 66, 100, 0}
                                    << false;
    // 99.9 truncates to 99 and is below 100, so the dialog stays open.
    QTest::newRow("99.9 keeps it open") << QList<double>{99.9} << QList<int>{99} << true;
    // The bar ignores a value outside its range; the test is made on the value received.
    QTest::newRow("above 100 closes") << QList<double>{150.0} << QList<int>{} << false;
}

void tst_wProgress::updates()
{
    QFETCH(QList<double>, progress);
    QFETCH(QList<int>, bar);
    QFETCH(bool, open);
    WProgress dialog;
    // open() returns at once, unlike exec(), so the updates can be made synchronously from the
    // test.
    dialog.open();
    // The spy is attached after open(), so it records only the values the updates set.
    QSignalSpy values(dialog.progressBar, &QProgressBar::valueChanged);
    for (qsizetype i = 0; i < progress.size(); ++i) {
        const QString path = QStringLiteral("/images/%1.png").arg(i);
        dialog.updateValue(path, progress[i]);
        QCOMPARE(dialog.windowTitle(), path);
        // Every update except the last must leave the dialog shown.
        if (i + 1 < progress.size())
            QVERIFY(dialog.isVisible());
    }
    QList<int> seen;
    for (const auto& value : values)
        seen << value[0].toInt();
    QCOMPARE(seen, bar);
    QCOMPARE(dialog.isVisible(), open);
}

void tst_wProgress::lastUpdateEndsExec()
{
    WProgress dialog;
    // Posted through a timer so both updates run inside exec's event loop; the update of 100 is
    // what has to end it.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.updateValue(QStringLiteral("/a.png"), 50);
        dialog.updateValue(QStringLiteral("/b.png"), 100);
    });
    QTimer::singleShot(30000, &dialog, &QDialog::reject); // a fault fails below, not by hanging
    dialog.exec();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("/b.png"));
    // The bar is already reset to 0 when exec() returns.
    QCOMPARE(dialog.progressBar->value(), 0);

    // The next batch opens on the last path and an empty bar.
    dialog.open();
    // Reopening keeps the title of the last path and does not reset it.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("/b.png"));
    QCOMPARE(dialog.progressBar->value(), 0);
}

// Updates that were queued before exec() began close it as soon as its event
// loop delivers them.
void tst_wProgress::updatesQueuedBeforeExec()
{
    WProgress dialog;
    // The queued call is posted before exec() starts and is delivered by exec's own loop.
    QMetaObject::invokeMethod(&dialog, [&] { dialog.updateValue(QStringLiteral("/a.png"), 100); }, Qt::QueuedConnection);
    QTimer::singleShot(30000, &dialog, &QDialog::reject);
    dialog.exec();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("/a.png"));
}

void tst_wProgress::escapeIgnored_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Escape") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Shift+Escape") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Alt+Escape") << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier);
}

void tst_wProgress::escapeIgnored()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    WProgress dialog;
    dialog.open();
    // The dialog must be exposed before keys are sent, so the key events reach a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.updateValue(QStringLiteral("/a.png"), 40);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy finished(&dialog, &QDialog::finished);
    // Escape with any of the modifiers in the data rows neither rejects nor finishes the dialog.
    // The bar and the title keep the last update.
    QTest::keyClick(&dialog, Qt::Key_Escape, modifiers);
    QVERIFY(dialog.isVisible());
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(dialog.progressBar->value(), 40);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("/a.png"));

    // Other keys go to the dialog's own handling; with no buttons Return does nothing.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
}

// Closing through the window frame is not intercepted: exec() ends at once.
void tst_wProgress::frameCloseEndsExec()
{
    WProgress dialog;
    dialog.updateValue(QStringLiteral("/a.png"), 10);
    QTimer::singleShot(0, &dialog, [&] {
        QCloseEvent close;
        // A close event is sent directly, as the window frame's close button would send one;
        // nothing vetoes it, so exec() returns.
        QApplication::sendEvent(&dialog, &close);
    });
    QTimer::singleShot(30000, &dialog, &QDialog::reject);
    dialog.exec();
    QVERIFY(!dialog.isVisible());
    // A later update of the batch still sets the hidden dialog.
    dialog.updateValue(QStringLiteral("/b.png"), 60);
    // An update after the dialog was hidden still sets the bar and the title.
    QCOMPARE(dialog.progressBar->value(), 60);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("/b.png"));
    dialog.updateValue(QStringLiteral("/c.png"), 100);
    // An update of 100 to a hidden dialog still resets the bar and leaves the dialog hidden.
    QCOMPARE(dialog.progressBar->value(), 0);
    QVERIFY(!dialog.isVisible());
}

void tst_wProgress::barKeepsItsHeight()
{
    WProgress dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.resize(800, 200);
    // Width is the new 800 minus the form's 30-pixel left and right margins. QTRY waits for the
    // layout to apply the resize.
    QTRY_COMPARE(dialog.progressBar->width(), 800 - 60);
    QCOMPARE(dialog.progressBar->height(), 15);
    // The bar's x equals the left margin of 30.
    QCOMPARE(dialog.progressBar->x(), 30);
}

QTEST_MAIN(tst_wProgress)
#include "tst_wProgress.moc"
