// Drives the real controller (a shown WMain and its WData, three workers)
// through a crowded conversion with Add, Clear and a second Start while it
// runs, closes the window, and then checks that nothing was lost, touched
// twice or left half done. bench/stress.sh repeats it and sums it up.
//
//   stress-queue [--images N] [--rounds N] [--seed N] [--close-early]
//
// --images N     valid sources per round (default 240), in 8 folders with
//                colliding names: the same name in several folders, names
//                differing only in letter case, outputs already present
// --rounds N     rounds in this process (default 1), each on fresh folders
// --seed N       varies sizes, batches and order (default 1)
// --close-early  closes the window right after the Clear, during the run
//
// Prints one line per round and exits with 1 when a check failed.
#include "capture.h"
#include "window_support.h"

#include "imaging/ico.h"
#include "imaging/pool.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

struct Options {
    int images = 240;
    int rounds = 1;
    unsigned seed = 1;
    bool closeEarly = false;
};

// What a source is, and so how its conversion must end.
enum class Kind {
    Valid,
    Replaced, // another image put in its place between Add and Start: converted as found
    Broken,   // not an image
    Pipe,     // a named pipe that nothing writes to
    Deleted,  // gone between Add and Start
    Folder,   // a folder with an image's name
};

bool mustSucceed(Kind kind)
{
    return kind == Kind::Valid || kind == Kind::Replaced;
}

struct Source {
    QString path;
    Kind kind = Kind::Valid;
    QSize size;
    QColor colour; // distinct per source; the one found in its outputs
};

// A file's bytes and times as they were, to tell whether anything touched it.
struct Snapshot {
    QByteArray digest;
    qint64 size = 0;
    struct timespec modified {};
};

std::optional<Snapshot> snapshot(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    QFile file(path);
    if (!S_ISREG(info.st_mode) || !file.open(QIODevice::ReadOnly))
        return Snapshot{{}, static_cast<qint64>(info.st_size), info.st_mtim};
    return Snapshot{QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
                    static_cast<qint64>(info.st_size), info.st_mtim};
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b)
{
    return a.digest == b.digest && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

// The threads of this process by id, each with its name.
std::map<QString, QString> processThreads()
{
    std::map<QString, QString> threads;
    for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
        threads[id] = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    }
    return threads;
}

bool nearColour(QColor a, QColor b)
{
    constexpr int tolerance = 8; // a flat JPEG comes back within a few levels
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool writeIco(const QString& path, QSize size, QColor colour)
{
    std::vector<std::uint8_t> pixels;
    for (int k = 0; k < size.width() * size.height(); ++k)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                                     static_cast<std::uint8_t>(colour.blue()), 255});
    auto image = imaging::Image::rgba(static_cast<std::uint32_t>(size.width()),
                                      static_cast<std::uint32_t>(size.height()), pixels);
    if (!image)
        return false;
    const auto bytes = imaging::encode_ico(image.value());
    QFile file(path);
    return bytes && file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.value().data()), qsizetype(bytes.value().size())) ==
               qsizetype(bytes.value().size());
}

bool writeSource(const QString& path, QSize size, QColor colour)
{
    if (path.endsWith(QLatin1String(".ico")))
        return writeIco(path, size, colour);
    return writeImage(path, size, colour);
}

// One round: its folders, its window and what it saw.
class Round {
public:
    Round(const Options& given, unsigned roundSeed) : options(given), seed(roundSeed), random(roundSeed) {}

    // Runs the scenario and the checks; the faults found, none when it held.
    QStringList run();

    int records() const { return static_cast<int>(all.size()); }
    int runs() const { return static_cast<int>(queued.size()); }
    int conversions = 0;
    int leftQueued = 0; // by an early close
    QStringList notes; // which actions met a run under way

private:
    void makeSources();
    void makeExistingOutputs();
    void add(const QStringList& files, bool closeDialog = false);
    void collect();
    void startAndTrack();
    void checkRecords();
    void checkOutputs();
    void checkSources();
    void checkThreadsAndNames();
    void fault(const QString& text) { faults << text; }
    const Source* sourceOf(const QString& filepath) const;

    const Options& options;
    const unsigned seed;
    std::mt19937 random;
    std::unique_ptr<WindowFixture> f;
    std::vector<Source> sources;
    std::map<QString, Snapshot> existing;      // outputs present before the run
    std::map<QString, Snapshot> sourceFiles;   // sources as they stand at Start
    std::vector<JobList::Item> all;            // every record ever listed, once
    std::vector<std::vector<JobList::Item>> queued; // per run that a Start began
    std::map<QString, QString> threadsBefore;
    QList<QByteArray> outLines;
    QByteArray errText;
    QStringList faults;
};

void Round::makeSources()
{
    static const char* const names[] = {"logo", "Logo", "LOGO", "photo", "Photo", "icon", "a", "archive.tar", "b"};
    static const char* const extensions[] = {".png", ".jpg", ".ico", ".jpeg"};
    constexpr int folders = 8;
    constexpr int combinations = std::size(names) * std::size(extensions);
    std::uniform_int_distribution<int> side(16, 40);
    for (int i = 0; i < options.images; ++i) {
        const QString folder = QStringLiteral("d%1/%2").arg(i % folders).arg(i / (folders * combinations));
        const int combo = (i / folders) % combinations;
        const QString name = QLatin1String(names[combo % std::size(names)]) +
                             QLatin1String(extensions[combo / std::size(names)]);
        Source source;
        source.path = f->path(folder + u'/' + name);
        source.size = QSize(side(random), side(random));
        source.colour = QColor(16 + 32 * (i % 7), 16 + 32 * (i / 7 % 7), 16 + 32 * (i / 49 % 7));
        sources.push_back(source);
    }
    // One under 16 pixels: its icon file holds no image.
    sources.push_back({f->path(QStringLiteral("d0/tiny.png")), Kind::Valid, QSize(8, 8), QColor(250, 250, 250)});
    sources.push_back({f->path(QStringLiteral("d1/replaced.png")), Kind::Replaced, QSize(24, 24), QColor(1, 2, 3)});
    sources.push_back({f->path(QStringLiteral("d2/broken.png")), Kind::Broken, {}, {}});
    sources.push_back({f->path(QStringLiteral("d3/pipe.png")), Kind::Pipe, {}, {}});
    sources.push_back({f->path(QStringLiteral("d4/deleted.png")), Kind::Deleted, QSize(20, 20), QColor(9, 9, 9)});
    sources.push_back({f->path(QStringLiteral("d5/folder.png")), Kind::Folder, {}, {}});

    for (const Source& source : sources) {
        QDir().mkpath(QFileInfo(source.path).path());
        bool made = true;
        switch (source.kind) {
        case Kind::Valid:
        case Kind::Replaced:
        case Kind::Deleted: made = writeSource(source.path, source.size, source.colour); break;
        case Kind::Broken: {
            QFile file(source.path);
            made = file.open(QIODevice::WriteOnly) && file.write("no image here") > 0;
            break;
        }
        case Kind::Pipe: made = ::mkfifo(QFile::encodeName(source.path).constData(), 0600) == 0; break;
        case Kind::Folder: made = QDir().mkpath(source.path); break;
        }
        if (!made)
            qFatal("cannot make the source %s", qPrintable(source.path));
    }
}

void Round::makeExistingOutputs()
{
    // Names that the jobs will want, and a folder in one output's place.
    const char* const taken[] = {"logo.ico", "Logo - 1.ico", "photo.ico", "a - 2.ico", "tiny.ico", "notes.txt"};
    const struct timespec past[2] = {{1'000'000'000, 123}, {1'000'000'000, 456}};
    for (const char* name : taken) {
        const QString path = f->output(QLatin1String(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("was here first: " + QByteArray(name)) <= 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, 0);
    }
    QDir().mkpath(f->output(QStringLiteral("icon.ico")));
    for (const QString& name : QDir(f->scope.output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        existing[name] = *snapshot(f->output(name));
}

const Source* Round::sourceOf(const QString& filepath) const
{
    for (const Source& source : sources)
        if (source.path == filepath)
            return &source;
    return nullptr;
}

// Adds as the Add dialog would; `closeDialog` closes the dialog through its
// frame at once, so that the reader goes on behind the window.
void Round::add(const QStringList& files, bool closeDialog)
{
    const DialogWatchdog watchdog(std::chrono::seconds(60));
    if (closeDialog)
        QTimer::singleShot(0, f->controller().wProgress, &QWidget::close);
    f->controller().addFiles(files);
    if (watchdog.fired())
        fault(QStringLiteral("the progress dialog did not close itself"));
    collect();
}

// Keeps every record listed now, so that it is checked after a Clear too.
void Round::collect()
{
    for (const JobList::Item& record : f->controller().datas.snapshot())
        if (std::find(all.begin(), all.end(), record) == all.end())
            all.push_back(record);
}

// A Start that began a run queued every record listed at that moment.
void Round::startAndTrack()
{
    WData& controller = f->controller();
    const auto listed = controller.datas.snapshot();
    const auto workers = controller.ths.size();
    controller.start();
    if (controller.ths.size() > workers)
        queued.push_back(listed);
}

QStringList Round::run()
{
    threadsBefore = processThreads();
    f = std::make_unique<WindowFixture>();
    makeSources();
    makeExistingOutputs();

    QStringList paths;
    for (const Source& source : sources)
        paths << source.path;
    std::shuffle(paths.begin(), paths.end(), random);
    // Most in the first batch, hostile ones included; a few listed twice.
    QStringList first, second, third;
    for (const QString& path : paths) {
        const int roll = static_cast<int>(random() % 10);
        const Source* source = sourceOf(path);
        (roll < 7 || source->kind != Kind::Valid ? first : roll < 9 ? second : third) << path;
    }
    first << first.mid(0, 3);
    second << first.mid(5, 2); // listed already: skipped

    WData& controller = f->controller();
    f->window.show();
    {
        Capture out(STDOUT_FILENO);
        Capture err(STDERR_FILENO);
        add(first);
        for (const Source& source : sources) {
            if (source.kind == Kind::Deleted)
                QFile::remove(source.path);
            if (source.kind == Kind::Replaced) {
                const QString other = f->path(QStringLiteral("replacement.png"));
                if (!writeSource(other, source.size, QColor(200, 100, 50)) ||
                    ::rename(QFile::encodeName(other).constData(), QFile::encodeName(source.path).constData()) != 0)
                    qFatal("cannot replace %s", qPrintable(source.path));
            }
        }
        for (const Source& source : sources)
            if (const auto shot = snapshot(source.path))
                sourceFiles[source.path] = *shot;

        startAndTrack();
        const auto during = [&](const char* what) {
            notes << QLatin1String(what) + (controller.refcount > 0 ? QStringLiteral(" during") : QStringLiteral(" after"));
        };
        during("add");
        // On odd seeds the second batch's dialog is closed at once, and the
        // Clear may then meet its reader still appending.
        const bool readerBehind = seed % 2;
        add(second, readerBehind);
        during("start");
        startAndTrack();
        during("clear");
        if (readerBehind && !controller.addThs.empty() && !controller.addThs.back()->isFinished())
            notes << QStringLiteral("(reading)");
        controller.clearView();
        waitForReaders(controller);
        collect();
        if (!options.closeEarly) {
            during("add");
            add(third);
        }
        if (!options.closeEarly && !waitUntil([&] { return runEnded(controller); }))
            fault(QStringLiteral("the run did not end within five minutes"));
        if (!f->window.close())
            fault(QStringLiteral("the window refused to close"));
        outLines = out.lines();
        errText = err.text();
    }
    // Whatever the workers still had queued for the GUI thread arrives now.
    QCoreApplication::processEvents();

    checkRecords();
    checkOutputs();
    checkSources();
    checkThreadsAndNames();
    f.reset();
    return faults;
}

void Round::checkRecords()
{
    std::set<const ItemData*> inRuns;
    int failures = 0;
    for (const auto& records : queued) {
        for (const JobList::Item& record : records) {
            inRuns.insert(record.get());
            const Source* source = sourceOf(record->filepath);
            (source && mustSucceed(source->kind) ? conversions : failures) += 1;
        }
    }
    std::set<QString> chosen;
    for (const JobList::Item& record : all) {
        const Status status = record->status.load();
        const Source* source = sourceOf(record->filepath);
        const QString name = QFileInfo(record->filepath).fileName();
        if (!source) {
            fault(QStringLiteral("a record of an unknown file: ") + record->filepath);
            continue;
        }
        if (!inRuns.contains(record.get())) {
            if (status != Status::NORMAL)
                fault(QStringLiteral("%1 was never queued and is not NORMAL").arg(name));
            continue;
        }
        if (status == Status::RUNNING || (status == Status::WAITING && !options.closeEarly)) {
            fault(QStringLiteral("%1 was queued and did not end").arg(name));
            continue;
        }
        if (status == Status::WAITING) {
            ++leftQueued;
            continue;
        }
        if ((status == Status::SUCCESS) != mustSucceed(source->kind))
            fault(QStringLiteral("%1 ended %2").arg(name, status == Status::SUCCESS ? "SUCCESS" : "FAILED"));
        if (record->progress != 100)
            fault(QStringLiteral("%1 ended with its progress at %2").arg(name).arg(record->progress.load()));
        if (status != Status::SUCCESS)
            continue;
        const QString dstfile = record->dstfile();
        if (!chosen.insert(dstfile).second)
            fault(QStringLiteral("two successful jobs share the output ") + dstfile);
        const QString stem = QString::fromStdString(platform::path_split_extension(name.toStdString()).stem);
        const QString output = QFileInfo(dstfile).fileName();
        const QRegularExpression expected(QRegularExpression::escape(stem) + QStringLiteral("( - [0-9]+)?\\.ico"));
        if (QFileInfo(dstfile).path() != f->scope.output || !expected.match(output).hasMatch())
            fault(QStringLiteral("%1 was written as %2").arg(name, dstfile));
        if (existing.contains(output))
            fault(QStringLiteral("%1 claims the existing file %2").arg(name, output));
        if (!record->resolution) {
            fault(QStringLiteral("%1 succeeded without a known size").arg(name));
            continue;
        }
        const IcoImages ico = readIcoFile(dstfile);
        const auto sizes = imaging::icon_sizes({static_cast<std::uint32_t>(record->resolution->width()),
                                                static_cast<std::uint32_t>(record->resolution->height())});
        if (!ico.fault.isEmpty() || ico.images.size() != sizes.size())
            fault(QStringLiteral("the output of %1 is not its icon file: %2").arg(name, ico.fault));
        else if (!ico.images.empty()) {
            const QImage& image = ico.images.front();
            const QColor colour = source->kind == Kind::Replaced ? QColor(200, 100, 50) : source->colour;
            if (!nearColour(image.pixelColor(image.width() / 2, image.height() / 2), colour))
                fault(QStringLiteral("the output of %1 holds another image").arg(name));
        }
    }
    if (!options.closeEarly && outLines.size() != failures)
        fault(QStringLiteral("%1 error lines for %2 failed conversions").arg(outLines.size()).arg(failures));
    for (const QByteArray& line : outLines)
        if (!line.startsWith("ERR - Convert to icon failed - "))
            fault(QStringLiteral("an unexpected line on standard output: ") + QString::fromUtf8(line));
    if (!errText.isEmpty())
        fault(QStringLiteral("standard error: ") + QString::fromUtf8(errText).trimmed());
}

void Round::checkOutputs()
{
    int made = 0;
    const QDir out(f->scope.output);
    for (const QString& name : out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = out.filePath(name);
        if (existing.contains(name)) {
            const auto now = snapshot(path);
            if (!now || !sameSnapshot(*now, existing[name]))
                fault(QStringLiteral("the existing %1 was touched").arg(name));
            continue;
        }
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink() || name.startsWith(u'.') || !name.endsWith(QLatin1String(".ico"))) {
            fault(QStringLiteral("a stray entry in the output folder: ") + name);
            continue;
        }
        const IcoImages ico = readIcoFile(path);
        if (!ico.fault.isEmpty())
            fault(QStringLiteral("%1 is no complete icon file: %2").arg(name, ico.fault));
        ++made;
    }
    for (const auto& [name, before] : existing)
        if (!out.exists(name))
            fault(QStringLiteral("the existing %1 is gone").arg(name));
    if (options.closeEarly ? made > conversions : made != conversions)
        fault(QStringLiteral("%1 new files for %2 successful conversions").arg(made).arg(conversions));
    if (options.closeEarly)
        conversions = made;
}

void Round::checkSources()
{
    QDirIterator files(f->base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (QFileInfo(path).isDir() && !sourceOf(path))
            continue;
        const auto before = sourceFiles.find(path);
        const auto now = snapshot(path);
        if (before == sourceFiles.end())
            fault(QStringLiteral("a stray entry among the sources: ") + path);
        else if (!now || !sameSnapshot(*now, before->second))
            fault(QStringLiteral("the source %1 was touched").arg(path));
    }
}

void Round::checkThreadsAndNames()
{
    WData& controller = f->controller();
    for (const ThreadData* worker : controller.ths)
        if (!worker->isFinished())
            fault(QStringLiteral("a worker still runs after the close"));
    if (!controller.addThs.empty())
        fault(QStringLiteral("a reader thread was not waited for"));
    // Qt's global pool (its threads are named so) keeps idle threads for a
    // while; every other thread that is new since the round began is ours.
    for (const auto& [id, name] : processThreads())
        if (!threadsBefore.contains(id) && name != QLatin1String("Thread (pooled)"))
            fault(QStringLiteral("thread %1 (%2) outlived the close").arg(id, name));

    // A name is reserved only while its conversion runs.
    std::set<QString> destinations;
    for (const Source& source : sources)
        destinations.insert(destination_path(f->scope.output, source.path, Base::Pictavo));
    for (const QString& destination : destinations) {
        const QString chosen = RESERVED_OUTPUTS.reserve(destination);
        RESERVED_OUTPUTS.release(chosen);
        if (chosen != get_filename(destination))
            fault(QStringLiteral("a name is still reserved: ") + destination);
    }
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const auto number = [&] {
            if (k + 1 >= argc)
                std::exit(2);
            return std::atoi(argv[++k]);
        };
        if (arg == "--images")
            options.images = std::max(1, number());
        else if (arg == "--rounds")
            options.rounds = std::max(1, number());
        else if (arg == "--seed")
            options.seed = static_cast<unsigned>(number());
        else if (arg == "--close-early")
            options.closeEarly = true;
        else {
            std::fprintf(stderr, "usage: stress-queue [--images N] [--rounds N] [--seed N] [--close-early]\n");
            std::exit(2);
        }
    }
    return options;
}

// The offscreen platform's notes are expected; anything else Qt says counts.
QStringList qtMessages;
void collectQtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (!message.contains(QLatin1String("propagateSizeHints")))
        qtMessages << message;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    res_images::qInitResources();
    qInstallMessageHandler(collectQtMessage);
    // Started once for the process, so that its threads count as there before.
    imaging::ThreadPool::shared();

    int failed = 0;
    for (int k = 0; k < options.rounds; ++k) {
        QElapsedTimer clock;
        clock.start();
        const unsigned seed = options.seed + static_cast<unsigned>(k);
        Round round(options, seed);
        QStringList faults = round.run();
        faults << qtMessages;
        qtMessages.clear();
        std::printf("round %d seed %u: %s, %d records, %d run(s), %d conversions, %d left queued, %s, %.2f s\n",
                    k + 1, seed, faults.isEmpty() ? "ok" : "FAILED", round.records(), round.runs(), round.conversions,
                    round.leftQueued, qPrintable(round.notes.join(u' ')), static_cast<double>(clock.elapsed()) / 1000);
        for (const QString& fault : faults)
            std::printf("  %s\n", qPrintable(fault));
        std::fflush(stdout);
        failed += faults.isEmpty() ? 0 : 1;
    }
    return failed ? 1 : 0;
}
