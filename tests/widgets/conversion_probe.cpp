// Runs start-up as the entry point does and then converts images through the
// main window, in a process of its own, so that tests can run it as another
// user or under a file size limit. Arguments:
//   [--fsize-limit BYTES] SOURCE...
// The sources are added and one run converts them into the profile's output
// folder; every record is then printed as "record STATUS DSTFILE". With
// --fsize-limit no file may grow past BYTES during that run (SIGXFSZ is
// ignored, so the write fails with "File too large"); the limit is then
// lifted and a second run converts the same records again, printed the same
// way. The lines that the program writes itself appear on standard output
// among them, in order.
#include "window_support.h"

#include "products_main.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

QStringList sources;
rlim_t fsizeLimit = RLIM_INFINITY;

const char* statusName(Status status)
{
    switch (status) {
    case Status::NORMAL: return "NORMAL";
    case Status::RUNNING: return "RUNNING";
    case Status::WAITING: return "WAITING";
    case Status::SUCCESS: return "SUCCESS";
    case Status::FAILED: return "FAILED";
    }
    return "?";
}

bool setFileSizeLimit(rlim_t limit)
{
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return false;
    current.rlim_cur = limit == RLIM_INFINITY ? current.rlim_max : limit;
    return ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

void convertAndPrint(WData& controller)
{
    controller.start();
    if (!waitUntil([&] { return runEnded(controller); }))
        std::printf("the run did not end\n");
    for (const JobList::Item& record : controller.datas.snapshot())
        std::printf("record %s %s\n", statusName(record->status), qPrintable(record->dstfile()));
    std::fflush(stdout);
}

void drive()
{
    WMain* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<WMain*>(widget))
            window = main;
    if (!window) {
        std::printf("no main window\n");
        QApplication::exit(1);
        return;
    }
    WData& controller = *window->wData;
    const DialogWatchdog watchdog;
    controller.addFiles(sources);
    if (fsizeLimit != RLIM_INFINITY) {
        std::signal(SIGXFSZ, SIG_IGN);
        if (!setFileSizeLimit(fsizeLimit))
            std::printf("cannot limit the file size\n");
    }
    convertAndPrint(controller);
    if (fsizeLimit != RLIM_INFINITY) {
        setFileSizeLimit(RLIM_INFINITY);
        convertAndPrint(controller);
    }
    window->close();
}

void driveOnceShown()
{
    QTimer::singleShot(0, drive);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(driveOnceShown)

int main(int argc, char** argv)
{
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--fsize-limit") == 0 && k + 1 < argc)
            fsizeLimit = std::strtoull(argv[++k], nullptr, 10);
        else
            sources << QString::fromLocal8Bit(argv[k]);
    }
    try {
        load_common();
        products::main(Pictavo::class_name);
    } catch (...) {
        report_escaped("conversion_probe");
        return 1;
    }
    return 0;
}
