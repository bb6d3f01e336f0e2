#include "widgets/wProgress.h"

#include "common.h"
#include "widgets/style.h"

#include <QKeyEvent>

WProgress::WProgress(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    resize(600, 90);
    setStyleSheet(style::fill(style::widget, QStringLiteral("#wProgress")));
    progressBar->setStyleSheet(style::progressbar);
}

// The title is named apart from QWidget's own member `data`.
void WProgress::updateValue(const QString& title, double progress)
{
    progressBar->setValue(static_cast<int>(progress));
    setWindowTitle(title);
    // The value as received decides: 99.9 keeps the dialog open.
    if (progress >= 100) {
        progressBar->setValue(0);
        close();
    }
}

void WProgress::keyPressEvent(QKeyEvent* event)
{
    try {
        if (event->key() == Qt::Key_Escape)
            return;
        QDialog::keyPressEvent(event);
    } catch (...) {
        report_escaped("WProgress::keyPressEvent");
    }
}
