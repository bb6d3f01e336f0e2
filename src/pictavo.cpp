// The entry point: runs the icon product.
#include "common.h"
#include "products_main.h"

#include <QtGlobal>

#include <cstdlib>
#include <string>

namespace {

QtMessageHandler qt_handler = nullptr;

// After a fatal message, such as when no display can be reached, Qt would
// abort the process. It ends instead as an error escaping start-up does: one
// report line and status 1. Every other message is Qt's own to print.
void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qt_handler(type, context, message);
        return;
    }
    platform::write_line(platform::StdStream::Error, "pictavo: " + message.toStdString());
    // Nothing of the half-built start-up is torn down.
    std::_Exit(1);
}

} // namespace

int main(int, char**)
{
    try {
        platform::bind_missing_std_streams();
        qt_handler = qInstallMessageHandler(handle_message);
        load_common();
        products::main(QStringLiteral("Pictavo"));
    } catch (...) {
        report_escaped("pictavo");
        return 1;
    }
    return 0;
}
