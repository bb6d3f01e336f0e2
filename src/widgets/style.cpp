/*
 * Defines the style sheet texts that the header declares, plus fill(), which puts one value into a
 * template. Only widget and toolbutton carry a "%s" placeholder and must go through fill() before
 * use. The other sheets are applied as they stand. The sheets share a palette: the teal of the
 * buttons also frames and fills the progress bar, and the pale blue of the line also underlines
 * list rows and edges the scroll bar.
 */
#include "widgets/style.h"

namespace style {

const QString widget = QStringLiteral("%s {background: #FFFFFF;}");

const QString button = QStringLiteral(
    "QPushButton {border: 0; color: #FFFFFF; border-radius: 3px; background-color: #2A9D8F;}\n"
    "QPushButton::hover {background-color: #30b5a6;}\n"
    // After the hover rule, so that a pressed button under the mouse shows it.
    "QPushButton::pressed {background-color: #2A9D8F;}");

const QString toolbutton = QStringLiteral(
    "QToolButton {border: 0; color: %s;}\n"
    "QToolButton::hover {background: #d7f4f1;}");

const QString label = QStringLiteral("QLabel {color: #000000;}");

const QString listview = QStringLiteral(
    "QListView {background: #FFFFFF; border: 0; outline: 0;}\n"
    "QListView::item {border: 0; outline: 0; border-bottom: 1px solid #AFCEE9;}\n"
    "QListView::item:focus {border: 0; outline: 0; border-bottom: 1px solid #AFCEE9;}");

const QString line = QStringLiteral("QFrame {background: #AFCEE9;}");

const QString progressbar = QStringLiteral(
    "QProgressBar {border: 1px solid #2A9D8F; background: #FFFFFF;}\n"
    "QProgressBar::chunk {background: #2A9D8F; width: 20px; margin: 0; padding: 0;}");

const QString scrollbar = QStringLiteral(
    "QScrollBar {background:transparent; border-left: 1px solid #AFCEE9; width: 15px;}\n"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: transparent;}\n"
    "QScrollBar::handle {background: #888888; border:2px solid transparent; border-radius:2px; min-height: 60px;}\n"
    "QScrollBar::handle:hover {background: #A0A0A0;}\n"
    "QScrollBar::sub-line {background:transparent;}\n"
    "QScrollBar::add-line {background:transparent;}");

QString fill(const QString& sheet, const QString& value)
{
    QString result = sheet;
    // Only the first "%s" is replaced. A sheet with none comes back unchanged, and the value goes
    // in as it is, so a "%s" inside the value survives.
    if (const auto at = result.indexOf(QLatin1String("%s")); at >= 0)
        result.replace(at, 2, value);
    return result;
}

} // namespace style
