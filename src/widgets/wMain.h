#pragma once
// The application's one top-level window.

#include "ui_w_wMain.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QCloseEvent;
class WData;

// The About box's rich text, with the placeholders {0} to {6}: product name,
// "Contact", the address twice, "Help", the web site twice.
extern const QString ABOUT_TEMPLATE;

// `pattern` with each placeholder {n} replaced by values[n] in one pass: an
// inserted value is never searched again, and a placeholder without a value
// stays as it is.
QString fill_placeholders(const QString& pattern, const QStringList& values);

// The About box's text for the running product.
QString about_text();

class WMain : public QMainWindow, public Ui_wMain {
    Q_OBJECT

public:
    // Needs PRODUCT, PROFILE and the embedded images in place.
    explicit WMain(QWidget* parent = nullptr);

    QString addedPath; // where the next add dialog opens
    WData* wData = nullptr;

public slots:
    void slotBtnStart();
    void slotBtnAdd();
    void slotBtnOutput();
    void slotBtnAbout();

protected:
    // Stops and waits for every thread; the process then ends through the
    // event loop's return, with status 0.
    void closeEvent(QCloseEvent* event) override;
};
