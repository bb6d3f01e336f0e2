#pragma once
// The style sheets that give the widgets their look.

#include <QString>

namespace style {

// Templates: fill them before use, `widget` with a selector such as "#wMain",
// `toolbutton` with a text colour such as "#000000".
extern const QString widget;
extern const QString toolbutton;

extern const QString button;
extern const QString label;
extern const QString listview;
extern const QString line;
extern const QString progressbar;
extern const QString scrollbar;

// The template with its one "%s" replaced by `value`, as plain text.
QString fill(const QString& sheet, const QString& value);

} // namespace style
