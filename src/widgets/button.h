#pragma once

#include <QPushButton>

// A push button of the widgets package; it adds nothing to QPushButton.
class Button : public QPushButton {
    Q_OBJECT

public:
    explicit Button(QWidget* parent = nullptr);
};
