// The main window: construction, the add dialog, drops and Clear.
#include "window_support.h"

#include "widgets/style.h"

#include "fake_desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Fixture = WindowFixture;

// What the add dialog showed, and the answer given to it.
struct AddDialog {
    QString caption;
    QString directory;
    QStringList filters;
    bool shown = false;
};

// Answers the next add dialog: chooses `files` (absolute paths), or cancels
// it when there are none.
void answerAddDialog(AddDialog& seen, const QStringList& files)
{
    // A zero-delay timer fires only once an event loop runs, here the modal loop the button click
    // enters, so the lambda sees the dialog the click opened. `seen` is captured by reference and
    // must outlive that click; `files` is copied.
    QTimer::singleShot(0, [&seen, files] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // When no file dialog is the active modal widget, nothing is recorded and `shown` stays
        // false. Any dialog that did open is then left for a DialogWatchdog to close.
        if (!dialog)
            return;
        seen.shown = true;
        seen.caption = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.filters = dialog->nameFilters();
        // An empty list stands for Cancel: reject() ends the dialog with nothing chosen, which
        // addDialogCancelled relies on.
        if (files.isEmpty()) {
            dialog->reject();
            return;
        }
        // Each path is wrapped in double quotes and the quoted paths are joined by spaces. Two
        // paths become one string of the form "…/b.jpg" "…/a.png", set as the selection in one
        // call.
        QStringList quoted;
        for (const QString& file : files)
            quoted << u'"' + file + u'"';
        dialog->selectFile(quoted.join(u' '));
        // accept is virtual, so the file dialog's own override still runs; the cast only makes the
        // name callable from here.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
}

} // namespace

// QtTest runs each private slot as a test, with init before and cleanup after every one. Each test
// therefore starts from a fresh WindowFixture: its own product, profile, temporary folders and
// window.
class tst_wMain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void toolButtons();
    void startButtonSize();
    void addDialog();
    void addDialogCancelled();
    void addDialogOfListedFiles();
    void dropReachesAddFiles();
    void clearGoesStraightToTheController();
    void startGoesToTheController();
    void outputOpensTheFolderOfTheMoment();
    void aboutText();
    void placeholdersFilledInOnePass_data();
    void placeholdersFilledInOnePass();
    void aboutBox();
    void closeWithoutARun();

private:
    // Rebuilt by init and destroyed by cleanup, so no window, listed file or profile value carries
    // over from one test to the next.
    std::unique_ptr<Fixture> f;
};

void tst_wMain::initTestCase()
{
    // Registers the compiled-in image resources once for the whole run, so icon paths such as
    // ":add.png" resolve for the window and for toolButtons.
    res_images::qInitResources();
}

void tst_wMain::init()
{
    f = std::make_unique<Fixture>();
}

void tst_wMain::cleanup()
{
    // The fixture's members are destroyed in reverse order: the window goes first, before the
    // image folder and the profile and product it was built over.
    f.reset();
}

void tst_wMain::construction()
{
    const WMain& window = f->window;
    QCOMPARE(window.parentWidget(), nullptr);
    QCOMPARE(window.objectName(), QStringLiteral("wMain"));
    QCOMPARE(window.size(), QSize(960, 600));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorren Pictavo v1.109"));
    QVERIFY(!window.windowIcon().isNull());
    // The window's sheet is the widget template with its placeholder filled by the window's own
    // object-name selector.
    QCOMPARE(window.styleSheet(), style::fill(style::widget, QStringLiteral("#wMain")));
    QCOMPARE(window.addedPath, USERPATH);
    // Guards the previous comparison from passing on two empty strings.
    QVERIFY(!USERPATH.isEmpty());

    QCOMPARE(window.btnAdd->toolTip(), QStringLiteral("Add images"));
    // The tip embeds the output folder the profile held when the window was built;
    // outputOpensTheFolderOfTheMoment shows that the tip does not follow later changes.
    QCOMPARE(window.btnOutput->toolTip(), QStringLiteral("Open the output path: ") + f->scope.output);
    QCOMPARE(window.btnClear->toolTip(), QStringLiteral("Clear all items"));
    QCOMPARE(window.btnStart->toolTip(), QStringLiteral("Click to start"));
    QCOMPARE(window.btnAbout->toolTip(), QStringLiteral("About"));

    QCOMPARE(window.line->minimumHeight(), 1);
    QCOMPARE(window.line->maximumHeight(), 1);
    QCOMPARE(window.line->lineWidth(), 0);
    QCOMPARE(window.line->styleSheet(), style::line);

    QVERIFY(window.wData);
    // The controller is a QObject child of the window, so it is destroyed together with the
    // window.
    QCOMPARE(window.wData->QObject::parent(), &window);
    QCOMPARE(window.btnAdd->text(), QStringLiteral("Add"));
    QCOMPARE(window.btnStart->text(), QStringLiteral("Start"));
}

void tst_wMain::toolButtons()
{
    const WMain& window = f->window;
    // All four tool buttons share one sheet, the tool-button template filled with black; Start
    // instead uses the plain button sheet, checked after the loop.
    const QString sheet = style::fill(style::toolbutton, QStringLiteral("#000000"));
    const QList<std::pair<QToolButton*, QString>> buttons = {{window.btnAdd, ":add.png"},
                                                             {window.btnClear, ":clear.png"},
                                                             {window.btnOutput, ":output.png"},
                                                             {window.btnAbout, ":about.png"}};
    for (const auto& [button, resource] : buttons) {
        QVERIFY2(!button->icon().isNull(), qPrintable(resource));
        // QIcon has no equality, so both icons are rendered at 32 pixels and the images compared.
        // The second icon is loaded afresh from the same resource.
        QCOMPARE(button->icon().pixmap(32).toImage(), QIcon(resource).pixmap(32).toImage());
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(button->styleSheet(), sheet);
    }
    QCOMPARE(window.btnStart->styleSheet(), style::button);
}

void tst_wMain::startButtonSize()
{
    const WMain& window = f->window;
    const QSize text = FONTMCS(*window.btnStart);
    QVERIFY(text.width() > 0);
    // The minimum size is FONTMCS's size for the button plus a fixed 110 by 27. For example, 40x15
    // would give a minimum of 150x42.
    QCOMPARE(window.btnStart->minimumSize(), text + QSize(110, 27));
}

void tst_wMain::addDialog()
{
    WMain& window = f->window;
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.jpg"), QSize(8, 8)));
    // Each signalAdds carries the added path as its first argument, which is read back below as
    // adds[0][0].
    QSignalSpy adds(window.wData, &WData::signalAdds);

    AddDialog seen;
    // The files are chosen in the order b then a. The first signal naming b.jpg shows they are
    // added in the order the dialog returns them.
    answerAddDialog(seen, {f->path("b.jpg"), f->path("a.png")});
    const QString home = window.addedPath;
    {
        // The watchdog lives in an inner block so its timer is gone before the checks that follow.
        // fired() being false means every dialog the click raised closed by itself.
        const DialogWatchdog watchdog;
        window.btnAdd->click();
        QVERIFY(!watchdog.fired());
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("Add images"));
    // The dialog opens in the folder addedPath held before the click, captured above as `home`.
    QCOMPARE(seen.directory, QFileInfo(home).absoluteFilePath());
    // Only the first four filters are fixed here; any filter after them is not checked.
    QCOMPARE(seen.filters.mid(0, 4), (QStringList{"All Images(*.png *.jpg *.jpeg *.ico)", "png(*.png)",
                                                  "jpg(*.jpg *.jpeg)", "ico(*.ico)"}));
    QCOMPARE(window.addedPath, f->base);
    // The rows arrive from reader threads. Waiting for them and then delivering their queued
    // signals is what makes datas and the spy complete.
    waitForReaders(*window.wData);
    QCOMPARE(window.wData->datas.length(), 2);
    QCOMPARE(adds.count(), 2);
    QCOMPARE(adds[0][0].toString(), f->path("b.jpg"));

    // The next dialog opens where the last choice was made.
    answerAddDialog(seen, {});
    const DialogWatchdog watchdog;
    window.btnAdd->click();
    QCOMPARE(seen.directory, f->base);
}

void tst_wMain::addDialogCancelled()
{
    WMain& window = f->window;
    QSignalSpy adds(window.wData, &WData::signalAdds);
    AddDialog seen;
    // Cancelling must leave addedPath as it was and start no reader thread, so neither the list
    // nor the spy changes.
    answerAddDialog(seen, {});
    const QString before = window.addedPath;
    const DialogWatchdog watchdog;
    window.btnAdd->click();
    QVERIFY(seen.shown);
    QCOMPARE(window.addedPath, before);
    QVERIFY(window.wData->addThs.empty());
    QCOMPARE(adds.count(), 0);
}

// The folder is remembered even when every chosen file was skipped.
void tst_wMain::addDialogOfListedFiles()
{
    WMain& window = f->window;
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    {
        const DialogWatchdog watchdog;
        // The file is listed first by calling addFiles directly, so the dialog below offers only
        // an already-listed file.
        window.wData->addFiles({f->path("a.png")});
    }
    // Resetting addedPath makes the change to the image folder visible as the effect of this click
    // alone.
    window.addedPath = USERPATH;
    AddDialog seen;
    answerAddDialog(seen, {f->path("a.png")});
    const DialogWatchdog watchdog;
    window.btnAdd->click();
    QCOMPARE(window.addedPath, f->base);
    // Still one row, so the already-listed file was skipped, yet the folder was still remembered.
    QCOMPARE(window.wData->datas.length(), 1);
}

void tst_wMain::dropReachesAddFiles()
{
    WMain& window = f->window;
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    const DialogWatchdog watchdog;
    // The stacked widget's drop signal is emitted directly, with no real drag event. Both copies
    // of the same path end up listed, unlike a file that is already in the list.
    emit window.stackData->signalDrop({f->path("a.png"), f->path("a.png")});
    QVERIFY(!watchdog.fired());
    QCOMPARE(window.wData->datas.length(), 2);
}

void tst_wMain::clearGoesStraightToTheController()
{
    WMain& window = f->window;
    // A record and a model row are put in by hand, so no reader thread is involved. Nothing
    // answers a dialog here, and the click is expected to return with the list empty and the
    // empty-list page shown.
    window.wData->datas.append(makeRecord(f->path("a.png")));
    window.wData->modelData->insertRow(0);
    window.btnClear->click();
    QCOMPARE(window.wData->datas.length(), 0);
    QCOMPARE(window.stackData->currentWidget(), window.pageNoData);
}

void tst_wMain::startGoesToTheController()
{
    WMain& window = f->window;
    window.btnStart->click();
    // With an empty list, Start starts no worker.
    QVERIFY(window.wData->ths.isEmpty()); // nothing listed
    window.wData->datas.append(makeRecord(f->path("missing.png")));
    window.btnStart->click();
    // One listed record, even of a file that does not exist, gives exactly one worker thread.
    QCOMPARE(window.wData->ths.size(), 1);
    // Waits up to a minute for the job count to fall to zero, so the worker has reported before
    // cleanup destroys the window.
    QTRY_COMPARE_WITH_TIMEOUT(window.wData->refcount, 0, 60000);
}

void tst_wMain::outputOpensTheFolderOfTheMoment()
{
    WMain& window = f->window;
    UrlSink sink;
    // File URLs are routed to the sink's "open" slot instead of the desktop, which records each
    // URL it is given.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    window.btnOutput->click();
    const QString other = f->path("my output");
    // The output folder changes after the window was built; the second click opening it shows the
    // path is read again at each click.
    PROFILE->set(QStringLiteral("output_path"), other.toStdString());
    window.btnOutput->click();
    // The handler is removed before the checks, so a failing QCOMPARE does not leave it pointing
    // at the sink after the sink is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(sink.opened, (QList<QUrl>{QUrl::fromLocalFile(f->scope.output), QUrl::fromLocalFile(other)}));
    // Fully encoded, the space in "my output" becomes %20.
    QCOMPARE(sink.opened.last().toString(QUrl::FullyEncoded), QStringLiteral("file://") + f->base + "/my%20output");
    // The tool tip keeps the folder of construction time.
    QCOMPARE(window.btnOutput->toolTip(), QStringLiteral("Open the output path: ") + f->scope.output);
}

void tst_wMain::aboutText()
{
    // The expected text is built by hand around Base::contact and Base::website, whitespace
    // included, so any change to the template's layout shows up here.
    const QString expected = QStringLiteral(
        "<table width=\"100%\" height=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n"
        "        <tr>\n"
        "        <td width=\"100%\" align=\"center\" colspan=\"2\">Quorren Pictavo v1.109</td>\n"
        "        </tr>\n"
        "        <tr>\n"
        "        <td width=\"100%\" align=\"right\">Contact: </td>\n"
        "        <td width=\"100%\" align=\"left\"><a href=mailto:") + Base::contact + u'>' + Base::contact +
        QStringLiteral("</a></td>\n"
                       "        </tr>\n"
                       "        <tr>\n"
                       "        <td width=\"100%\" align=\"right\">Help: </td>\n"
                       "        <td width=\"100%\" align=\"left\"><a href=\"") + Base::website + QStringLiteral("\">") +
        Base::website +
        QStringLiteral("</a></td>\n"
                       "        </tr>\n"
                       "        </table>\n"
                       "        ");
    QCOMPARE(about_text(), expected);
    // Thirteen newlines, with indentation after the closing table tag as the last characters.
    QCOMPARE(ABOUT_TEMPLATE.count(u'\n'), 13);
    QVERIFY(ABOUT_TEMPLATE.endsWith(QStringLiteral("</table>\n        ")));
}

void tst_wMain::placeholdersFilledInOnePass_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::newRow("in order") << "{0}-{1}" << QStringList{"a", "b"} << "a-b";
    // One pass: {0} becomes "{1}" and that inserted text is not scanned again, so only the
    // original {1} takes "x".
    QTest::newRow("inserted text not searched again") << "{0} {1}" << QStringList{"{1}", "x"} << "{1} x";
    QTest::newRow("markup inserted as it is") << "<b>{0}</b>" << QStringList{"<i>&amp;</i>"} << "<b><i>&amp;</i></b>";
    // {2} has no value and stays as written.
    QTest::newRow("no value for it") << "{0}{2}" << QStringList{"a"} << "a{2}";
    QTest::newRow("not a placeholder") << "{x} {} {-1} {1" << QStringList{"a", "b"} << "{x} {} {-1} {1";
    // Eleven values make index 10 valid. {10} is read as one two-digit placeholder, not {1}
    // followed by 0, so the result is "v".
    QTest::newRow("two digits") << "{10}" << QStringList(11, "v") << "v";
}

void tst_wMain::placeholdersFilledInOnePass()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QCOMPARE(fill_placeholders(pattern, values), text);
}

void tst_wMain::aboutBox()
{
    WMain& window = f->window;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    // Runs inside the message box's modal loop, records what it shows, then closes it so the click
    // can return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        box->close();
    });
    const DialogWatchdog watchdog;
    window.btnAbout->click();
    QVERIFY(!watchdog.fired());
    QCOMPARE(title, QStringLiteral("About"));
    QCOMPARE(text, about_text());
    // The box is parented to the window, not shown as a top-level window of its own.
    QCOMPARE(parent, &window);
}

void tst_wMain::closeWithoutARun()
{
    WMain& window = f->window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With no run going, close() is accepted and returns true.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(window.wData->ths.isEmpty());
}

QTEST_MAIN(tst_wMain)
#include "tst_wMain.moc"
