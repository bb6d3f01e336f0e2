#pragma once
// Running a helper program as a user whom file permissions bind. Root
// ignores them, so a test that runs as root runs the helper as 'nobody'
// through setpriv; any other user runs it as itself.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

struct ChildRun {
    int status = -1; // the exit status; -1 when the child did not exit
    QList<QByteArray> lines; // standard output
    QByteArray errors;       // standard error
};

// Runs `program` with `arguments` and the test's environment. Run as root,
// `folder` (the test's own) is opened to 'nobody' and the entries
// `handedOver`, relative to it, become theirs. Gives nothing, and the reason
// in `skipReason`, where the child cannot run so.
inline std::optional<ChildRun> run_unprivileged(const QString& program, const QStringList& arguments,
                                                const QString& folder, const QStringList& handedOver,
                                                QByteArray& skipReason)
{
    QStringList prefix;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            skipReason = "running as root and there is no user 'nobody' to run the case as";
            return std::nullopt;
        }
        // The child must reach the test folder; what it owns it may change.
        if (::chmod(QFile::encodeName(folder).constData(), 0755) != 0) {
            skipReason = "cannot open the test folder to the user 'nobody'";
            return std::nullopt;
        }
        for (const QString& entry : handedOver) {
            const QByteArray path = QFile::encodeName(folder + u'/' + entry);
            if (::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                skipReason = "cannot hand " + QFile::encodeName(entry) + " to the user 'nobody'";
                return std::nullopt;
            }
        }
        prefix = {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                  QStringLiteral("--")};
    }
    const auto run = [&](const QString& command, const QStringList& rest) {
        QProcess process;
        if (prefix.isEmpty())
            process.start(command, rest);
        else
            process.start(QStringLiteral("setpriv"), prefix + QStringList{command} + rest);
        ChildRun child;
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
            return child;
        child.status = process.exitCode();
        child.errors = process.readAllStandardError();
        QByteArray out = process.readAllStandardOutput();
        if (out.endsWith('\n'))
            out.chop(1);
        if (!out.isEmpty())
            child.lines = out.split('\n');
        return child;
    };
    const ChildRun check = run(QStringLiteral("test"), {QStringLiteral("-r"), folder, QStringLiteral("-a"),
                                                         QStringLiteral("-x"), folder});
    if (check.status != 0) {
        skipReason = "cannot run a child process as the user 'nobody' over " + QFile::encodeName(folder) + " (" +
                     check.errors.trimmed() + ")";
        return std::nullopt;
    }
    return run(program, arguments);
}
