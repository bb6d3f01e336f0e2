// The main window: construction, the add dialog, drops and Clear.
#include "window_support.h"

#include "widgets/style.h"

#include <QFileDialog>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

struct Fixture {
    Fixture()
    {
        if (!images.isValid())
            qFatal("no temporary folder for the images");
        base = QFileInfo(images.path()).canonicalFilePath();
    }
    QString path(const QString& name) const { return base + u'/' + name; }

    ProfileScope scope;
    QTemporaryDir images;
    QString base; // canonical
    WMain window;
};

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
    QTimer::singleShot(0, [&seen, files] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.shown = true;
        seen.caption = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.filters = dialog->nameFilters();
        if (files.isEmpty()) {
            dialog->reject();
            return;
        }
        QStringList quoted;
        for (const QString& file : files)
            quoted << u'"' + file + u'"';
        dialog->selectFile(quoted.join(u' '));
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
}

} // namespace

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

private:
    std::unique_ptr<Fixture> f;
};

void tst_wMain::initTestCase()
{
    res_images::qInitResources();
}

void tst_wMain::init()
{
    f = std::make_unique<Fixture>();
}

void tst_wMain::cleanup()
{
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
    QCOMPARE(window.styleSheet(), style::fill(style::widget, QStringLiteral("#wMain")));
    QCOMPARE(window.addedPath, USERPATH);
    QVERIFY(!USERPATH.isEmpty());

    QCOMPARE(window.btnAdd->toolTip(), QStringLiteral("Add images"));
    QCOMPARE(window.btnOutput->toolTip(), QStringLiteral("Open the output path: ") + f->scope.output);
    QCOMPARE(window.btnClear->toolTip(), QStringLiteral("Clear all items"));
    QCOMPARE(window.btnStart->toolTip(), QStringLiteral("Click to start"));
    QCOMPARE(window.btnAbout->toolTip(), QStringLiteral("About"));

    QCOMPARE(window.line->minimumHeight(), 1);
    QCOMPARE(window.line->maximumHeight(), 1);
    QCOMPARE(window.line->lineWidth(), 0);
    QCOMPARE(window.line->styleSheet(), style::line);

    QVERIFY(window.wData);
    QCOMPARE(window.wData->QObject::parent(), &window);
    QCOMPARE(window.btnAdd->text(), QStringLiteral("Add"));
    QCOMPARE(window.btnStart->text(), QStringLiteral("Start"));
}

void tst_wMain::toolButtons()
{
    const WMain& window = f->window;
    const QString sheet = style::fill(style::toolbutton, QStringLiteral("#000000"));
    const QList<std::pair<QToolButton*, QString>> buttons = {{window.btnAdd, ":add.png"},
                                                             {window.btnClear, ":clear.png"},
                                                             {window.btnOutput, ":output.png"},
                                                             {window.btnAbout, ":about.png"}};
    for (const auto& [button, resource] : buttons) {
        QVERIFY2(!button->icon().isNull(), qPrintable(resource));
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
    QCOMPARE(window.btnStart->minimumSize(), text + QSize(110, 27));
}

void tst_wMain::addDialog()
{
    WMain& window = f->window;
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    QVERIFY(writeImage(f->path("b.jpg"), QSize(8, 8)));
    QSignalSpy adds(window.wData, &WData::signalAdds);

    AddDialog seen;
    answerAddDialog(seen, {f->path("b.jpg"), f->path("a.png")});
    const QString home = window.addedPath;
    {
        const DialogWatchdog watchdog;
        window.btnAdd->click();
        QVERIFY(!watchdog.fired());
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("Add images"));
    QCOMPARE(seen.directory, QFileInfo(home).absoluteFilePath());
    QCOMPARE(seen.filters.mid(0, 4), (QStringList{"All Images(*.png *.jpg *.jpeg *.ico)", "png(*.png)",
                                                  "jpg(*.jpg *.jpeg)", "ico(*.ico)"}));
    QCOMPARE(window.addedPath, f->base);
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
        window.wData->addFiles({f->path("a.png")});
    }
    window.addedPath = USERPATH;
    AddDialog seen;
    answerAddDialog(seen, {f->path("a.png")});
    const DialogWatchdog watchdog;
    window.btnAdd->click();
    QCOMPARE(window.addedPath, f->base);
    QCOMPARE(window.wData->datas.length(), 1);
}

void tst_wMain::dropReachesAddFiles()
{
    WMain& window = f->window;
    QVERIFY(writeImage(f->path("a.png"), QSize(8, 8)));
    const DialogWatchdog watchdog;
    emit window.stackData->signalDrop({f->path("a.png"), f->path("a.png")});
    QVERIFY(!watchdog.fired());
    QCOMPARE(window.wData->datas.length(), 2);
}

void tst_wMain::clearGoesStraightToTheController()
{
    WMain& window = f->window;
    window.wData->datas.append(makeRecord(f->path("a.png")));
    window.wData->modelData->insertRow(0);
    window.btnClear->click();
    QCOMPARE(window.wData->datas.length(), 0);
    QCOMPARE(window.stackData->currentWidget(), window.pageNoData);
}

QTEST_MAIN(tst_wMain)
#include "tst_wMain.moc"
