// Runs start-up as the entry point does, for the product name given as the
// first argument, and closes the window as soon as the event loop runs.
// Tells on standard output what it saw: the titles of the windows shown, the
// number of arguments that reached Qt, the product and whether the embedded
// images were registered.
#include "common.h"
#include "products.h"
#include "products_main.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs as the application object is created.
void close_when_shown()
{
    QTimer::singleShot(0, [] {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                say(QStringLiteral("window: ") + widget->windowTitle());
        say(QStringLiteral("arguments: ") + QString::number(QCoreApplication::arguments().size()));
        QApplication::closeAllWindows();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(close_when_shown)

int main(int argc, char** argv)
{
    try {
        load_common();
        products::main(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    } catch (...) {
        report_escaped("startup_driver");
        return 1;
    }
    say(QStringLiteral("product: ") + (PRODUCT ? PRODUCT->class_name : QStringLiteral("none")));
    say(QStringLiteral("images: ") + (QFile::exists(QStringLiteral(":pictavo.ico")) ? "yes" : "no"));
    return 0;
}
