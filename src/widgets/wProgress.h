#pragma once
// The modal progress dialog shown while a batch of added images is read.

#include "ui_w_wProgress.h"

#include <QDialog>
#include <QString>

class QKeyEvent;

class WProgress : public QDialog, public Ui_wProgress {
    Q_OBJECT

public:
    explicit WProgress(QWidget* parent = nullptr);

    // Shows `data` as the title and `progress` (percent of the batch) on the
    // bar; at 100 or more the bar goes back to 0 for the next batch and the
    // dialog closes, which ends its exec().
    void updateValue(const QString& data, double progress);

protected:
    // Escape, with or without modifiers, must not dismiss the dialog while its
    // batch is read; closing through the window frame stays possible.
    void keyPressEvent(QKeyEvent* event) override;
};
