#include "widgets/wMain.h"

#include "products.h"
#include "widgets/style.h"
#include "widgets/wData.h"

#include <QFileDialog>
#include <QIcon>

WMain::WMain(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    resize(960, 600);
    setWindowIcon(QIcon(PRODUCT->icon));
    setWindowTitle(PRODUCT->product_name);
    setStyleSheet(style::fill(style::widget, QStringLiteral("#wMain")));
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

    const QSize text = FONTMCS(*btnStart);
    btnStart->setMinimumSize(text.width() + 110, text.height() + 27);
    btnStart->setStyleSheet(style::button);

    wData = new WData(this);
    connect(stackData, &StackData::signalDrop, wData, &WData::addFiles);

    line->setFixedHeight(1);
    line->setLineWidth(0);
    line->setStyleSheet(style::line);

    connect(btnAdd, &QToolButton::clicked, this, &WMain::slotBtnAdd);
    connect(btnClear, &QToolButton::clicked, wData, &WData::clearView);
}

void WMain::slotBtnAdd()
{
    try {
        const QStringList files =
            QFileDialog::getOpenFileNames(this, QStringLiteral("Add images"), addedPath, PRODUCT->selectExts);
        if (files.isEmpty())
            return;
        addedPath = QString::fromStdString(platform::path_folder(files.first().toStdString()));
        wData->addFiles(files);
    } catch (...) {
        report_escaped("WMain::slotBtnAdd");
    }
}
