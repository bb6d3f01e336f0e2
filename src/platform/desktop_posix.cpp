// POSIX half of the desktop services, on Qt where Qt already does the job.
#include "platform/desktop.h"

#include <QStandardPaths>
#include <stdexcept>

namespace platform {

std::string documents_folder()
{
    // Reads the XDG user-dirs file at every call and falls back to ~/Documents.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        throw std::runtime_error("the Documents folder is not known");
    return folder.toStdString();
}

} // namespace platform
