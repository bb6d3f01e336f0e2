/*
 * Builds the application's main window: styles its tool buttons, creates the controller that owns
 * the job list, and routes drops, Add, Clear and Start to that controller. Each button slot runs
 * inside a catch-all that hands any exception to report_escaped. Closing the window force-stops
 * the conversion workers and then the reader threads. The About box text comes from a template
 * filled in one pass.
 */
#include "widgets/wMain.h"

#include "products.h"
#include "widgets/style.h"
#include "widgets/wData.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QUrl>

// {2} and {3}, and {5} and {6}, receive the same value: the first of each pair is the link target,
// the second its visible text.
const QString ABOUT_TEMPLATE = QStringLiteral(
    "<table width=\"100%\" height=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n"
    "        <tr>\n"
    "        <td width=\"100%\" align=\"center\" colspan=\"2\">{0}</td>\n"
    "        </tr>\n"
    "        <tr>\n"
    "        <td width=\"100%\" align=\"right\">{1}: </td>\n"
    "        <td width=\"100%\" align=\"left\"><a href=mailto:{2}>{3}</a></td>\n"
    "        </tr>\n"
    "        <tr>\n"
    "        <td width=\"100%\" align=\"right\">{4}: </td>\n"
    "        <td width=\"100%\" align=\"left\"><a href=\"{5}\">{6}</a></td>\n"
    "        </tr>\n"
    "        </table>\n"
    "        ");

// Example: "a{1}b" with values {"x","y"} gives "ayb"; "{}" and "{7}" with seven values are copied
// unchanged.
QString fill_placeholders(const QString& pattern, const QStringList& values)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    QString text;
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == u'{') {
            qsizetype end = i + 1;
            while (end < pattern.size() && digit(pattern[end]))
                ++end;
            // A placeholder needs at least one digit and a closing brace straight after the
            // digits.
            if (end > i + 1 && end < pattern.size() && pattern[end] == u'}') {
                bool ok = false;
                const qsizetype n = pattern.sliced(i + 1, end - i - 1).toLongLong(&ok);
                // A digit run too long for a 64-bit number fails the conversion, so it stays
                // literal like an index past the end.
                if (ok && n < values.size()) {
                    text += values[n];
                    i = end + 1;
                    continue;
                }
            }
        }
        // After a rejected placeholder only the '{' is copied here, so the scan resumes at the
        // next character and copies the rest one by one.
        text += pattern[i++];
    }
    return text;
}

QString about_text()
{
    // The list's order follows the template's numbering, {0} to {6}.
    return fill_placeholders(ABOUT_TEMPLATE, {PRODUCT->product_name, ::tr(QStringLiteral("Contact")), PRODUCT->contact,
                                              PRODUCT->contact, ::tr(QStringLiteral("Help")), PRODUCT->website,
                                              PRODUCT->website});
}

WMain::WMain(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    resize(960, 600);
    setWindowIcon(QIcon(PRODUCT->icon));
    setWindowTitle(PRODUCT->product_name);
    setStyleSheet(style::fill(style::widget, QStringLiteral("#wMain")));
    // Replaced after each non-empty add by the folder of the first chosen file.
    addedPath = USERPATH;

    btnAdd->setToolTip(QStringLiteral("Add images"));
    btnOutput->setToolTip(QStringLiteral("Open the output path: ") + PROFILE->folder(QStringLiteral("output_path")));
    btnClear->setToolTip(QStringLiteral("Clear all items"));
    btnStart->setToolTip(QStringLiteral("Click to start"));
    btnAbout->setToolTip(QStringLiteral("About"));

    btnAdd->setIcon(QIcon(QStringLiteral(":add.png")));
    btnClear->setIcon(QIcon(QStringLiteral(":clear.png")));
    btnOutput->setIcon(QIcon(QStringLiteral(":output.png")));
    btnAbout->setIcon(QIcon(QStringLiteral(":about.png")));
    const QString toolbutton = style::fill(style::toolbutton, QStringLiteral("#000000"));
    for (QToolButton* button : {btnAdd, btnClear, btnOutput, btnAbout}) {
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setStyleSheet(toolbutton);
    }

    // The Start button's minimum size is its caption's measured size plus fixed margins.
    const QSize text = FONTMCS(*btnStart);
    btnStart->setMinimumSize(text.width() + 110, text.height() + 27);
    btnStart->setStyleSheet(style::button);

    // Created after setupUi, because the controller drives the form's list widgets.
    wData = new WData(this);
    connect(stackData, &StackData::signalDrop, wData, &WData::addFiles);

    line->setFixedHeight(1);
    line->setLineWidth(0);
    line->setStyleSheet(style::line);

    connect(btnStart, &QPushButton::clicked, this, &WMain::slotBtnStart);
    connect(btnAdd, &QToolButton::clicked, this, &WMain::slotBtnAdd);
    connect(btnOutput, &QToolButton::clicked, this, &WMain::slotBtnOutput);
    connect(btnClear, &QToolButton::clicked, wData, &WData::clearView);
    connect(btnAbout, &QToolButton::clicked, this, &WMain::slotBtnAbout);
}

void WMain::slotBtnStart()
{
    wData->start();
}

void WMain::slotBtnAdd()
{
    try {
        const QStringList files =
            QFileDialog::getOpenFileNames(this, QStringLiteral("Add images"), addedPath, PRODUCT->selectExts);
        if (files.isEmpty())
            return;
        // Only the first file's folder is kept for the next dialog, even when the selection spans
        // several folders.
        addedPath = QString::fromStdString(platform::path_folder(files.first().toStdString()));
        wData->addFiles(files);
    } catch (...) {
        report_escaped("WMain::slotBtnAdd");
    }
}

void WMain::slotBtnOutput()
{
    try {
        const QString folder = PROFILE->folder(QStringLiteral("output_path"));
        QDesktopServices::openUrl(QUrl(QString::fromStdString(platform::folder_url(folder.toStdString()))));
    } catch (...) {
        report_escaped("WMain::slotBtnOutput");
    }
}

void WMain::slotBtnAbout()
{
    try {
        QMessageBox::about(this, ::tr(QStringLiteral("About")), about_text());
    } catch (...) {
        report_escaped("WMain::slotBtnAbout");
    }
}

void WMain::closeEvent(QCloseEvent*)
{
    try {
        // Forced, so workers stop without waiting for the run's remaining jobs to be reported;
        // reader threads are stopped afterwards.
        wData->clean_threads(true);
        wData->stop_adding();
    } catch (...) {
        report_escaped("WMain::closeEvent");
    }
}
