#pragma once
// The application's one top-level window.

#include "ui_w_wMain.h"

#include <QMainWindow>
#include <QString>

class WData;

class WMain : public QMainWindow, public Ui_wMain {
    Q_OBJECT

public:
    // Needs PRODUCT, PROFILE and the embedded images in place.
    explicit WMain(QWidget* parent = nullptr);

    QString addedPath; // where the next add dialog opens
    WData* wData = nullptr;

public slots:
    void slotBtnAdd();
};
