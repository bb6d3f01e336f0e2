// POSIX half of the desktop services, on Qt where Qt already does the job.
#include "platform/desktop.h"
#include "platform/platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

namespace platform {
namespace {

// Long enough for the bus to start a file manager that is not running yet.
constexpr int file_manager_timeout_ms = 10000;

QString file_url(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
}

// The names of every entry of the folder, each mapped to its path.
std::map<std::string, std::string> name_table(const std::string& folder)
{
    // The system would list the folder named by the text before the NUL.
    if (folder.find('\0') != std::string::npos)
        throw std::system_error(EINVAL, std::generic_category(), quoted_path(folder));
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error)
        throw std::system_error(error, quoted_path(folder));
    std::map<std::string, std::string> table;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        table[name] = path_join(folder, name, Flavour::Posix);
    }
    return table;
}

// Asks the desktop's file manager over the session bus; false when none answers.
bool ask_file_manager(const QString& method, const QStringList& urls)
{
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"), method);
    call << urls << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, file_manager_timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

std::string documents_folder()
{
    // Reads the XDG user-dirs file at every call and falls back to ~/Documents.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        throw std::runtime_error("the Documents folder is not known");
    return folder.toStdString();
}

void show_in_file_manager(const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(path_normalise(file, Flavour::Posix));
    const std::string folder = path_folder(path_absolute(paths.front()), Flavour::Posix);
    const auto table = name_table(folder);

    QStringList selection;
    for (const auto& path : paths)
        if (const auto item = table.find(path_file_name(path, Flavour::Posix)); item != table.end())
            selection << file_url(item->second);

    // With nothing to select the folder is still shown, as on Windows.
    const bool shown = selection.isEmpty() ? ask_file_manager(QStringLiteral("ShowFolders"), {file_url(folder)})
                                           : ask_file_manager(QStringLiteral("ShowItems"), selection);
    if (shown)
        return;
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(folder_url(folder)))))
        throw std::runtime_error("no file manager could show " + quoted_path(folder));
}

} // namespace platform
