/*
 * Builds the package's push button, handing the parent straight to QPushButton.
 */
#include "widgets/button.h"

Button::Button(QWidget* parent) : QPushButton(parent) {}
