/*
 * Holds the image jobs behind the main window's data page and runs their conversions. Each job is
 * an ItemData record shared by handle through a locked JobList. The model only reports the row
 * count and a fixed row size; DelegateData reads each record itself when it paints a row or
 * handles the mouse over it. WData ties these parts together. addFiles reads files on reader
 * threads, which append records and signal the GUI thread to insert rows. start() queues every
 * record in a JobQueue served by up to three ThreadData workers, and each finished job counts the
 * run down until the workers are told to stop.
 */
#include "widgets/wData.h"

#include "products.h"
#include "widgets/style.h"
#include "widgets/wMain.h"
#include "widgets/wProgress.h"

#include <QColor>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>

#include "functions/convImage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

// ---------------------------------------------------------------------------
// Job record and job list

namespace {

QString known_filepath(const QString& added, const ImageMeta& meta)
{
    // The metadata's own path wins; only without one is the path as added made absolute.
    if (meta.filepath)
        return *meta.filepath;
    return QString::fromStdString(platform::path_absolute(added.toStdString()));
}

} // namespace

ItemData::ItemData(const QString& added, const ImageMeta& meta)
    : filepath(known_filepath(added, meta)), resolution(meta.resolution), size(meta.size)
{
}

// Locked because a worker sets the destination while the GUI thread paints the row or opens its
// output.
QString ItemData::dstfile() const
{
    const std::lock_guard lock(dstfileMutex);
    return dstfile_;
}

void ItemData::setDstfile(const QString& path)
{
    const std::lock_guard lock(dstfileMutex);
    dstfile_ = path;
}

void JobList::append(Item item)
{
    // Refused because the readers below treat an empty handle as a row without a record.
    if (!item)
        throw std::invalid_argument("an empty job record cannot be listed");
    const std::lock_guard lock(mutex);
    items.push_back(std::move(item));
}

int JobList::length() const
{
    const std::lock_guard lock(mutex);
    return static_cast<int>(items.size());
}

JobList::Item JobList::at(int index) const
{
    const std::lock_guard lock(mutex);
    // An index outside the list gives an empty handle rather than throwing; the painter and the
    // mouse handler then leave that row alone.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        return {};
    return items[static_cast<std::size_t>(index)];
}

// Copies the handles under the lock, so the caller can walk them while reader threads keep
// appending.
std::vector<JobList::Item> JobList::snapshot() const
{
    const std::lock_guard lock(mutex);
    return items;
}

void JobList::clear()
{
    // Swapped out under the lock, so other threads see an empty list at once.
    std::vector<Item> dropped;
    {
        const std::lock_guard lock(mutex);
        dropped.swap(items);
    }
    // The last handles of records no longer held elsewhere go here, outside
    // the lock.
}

// ---------------------------------------------------------------------------
// Drop area

StackData::StackData(QWidget* parent) : QStackedWidget(parent)
{
    setAcceptDrops(true);
}

QStringList StackData::drapFiles(const QMimeData* mimeData) const
{
    QStringList files;
    // Null MIME data gives no files; so does a drag where no URL passes the tests below.
    if (!mimeData)
        return files;
    for (const QUrl& url : mimeData->urls()) {
        // A URL that names no local file gives "", which names the current
        // folder and so fails the file test.
        const std::string path = platform::path_absolute(url.toLocalFile().toStdString());
        // Only existing regular files are kept; folders are skipped, not walked.
        if (!platform::is_regular_file(path))
            continue;
        // The extension is lower-cased before the product's list is checked, so ".PNG" and ".png"
        // match alike.
        const QString extension = QString::fromStdString(platform::path_split_extension(path).extension).toLower();
        if (PRODUCT->inExts.contains(extension))
            files << QString::fromStdString(path);
    }
    return files;
}

// Qt sends move and drop events only after an accepted enter, so a drag without usable files never
// reaches dropEvent.
void StackData::dragEnterEvent(QDragEnterEvent* event)
{
    try {
        if (!drapFiles(event->mimeData()).isEmpty())
            event->accept();
        else
            event->ignore();
    } catch (...) {
        report_escaped("StackData::dragEnterEvent");
    }
}

// The file test runs again on every move, because the data offered may change while the drag goes
// on.
void StackData::dragMoveEvent(QDragMoveEvent* event)
{
    try {
        if (!drapFiles(event->mimeData()).isEmpty()) {
            // Answered as a copy whenever the source offers one, even when it
            // proposed a move: the dropped files must stay where they are.
            event->acceptProposedAction();
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    } catch (...) {
        report_escaped("StackData::dragMoveEvent");
    }
}

void StackData::dropEvent(QDropEvent* event)
{
    try {
        const QStringList files = drapFiles(event->mimeData());
        // A drop with nothing usable is ignored and emits nothing; otherwise only the filtered
        // absolute paths are emitted.
        if (files.isEmpty()) {
            event->ignore();
            return;
        }
        event->accept();
        emit signalDrop(files);
    } catch (...) {
        report_escaped("StackData::dropEvent");
    }
}

// ---------------------------------------------------------------------------
// List view and model

ViewData::ViewData(QWidget* parent) : QListView(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(style::scrollbar);
    // Nothing answers the request, so a right-click shows no menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFocusPolicy(Qt::NoFocus);
    // No focus and no selection, so the style never draws a row as selected or focused.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The status cell's tool tip and cursor need moves without a button.
    setMouseTracking(true);
}

// The model holds no rows of its own; it refers to the controller's job list, which must outlive
// it.
ModelData::ModelData(QObject* parent, JobList& jobs) : QAbstractListModel(parent), datas(jobs) {}

// Counted from the job list at each call, not kept by the model.
int ModelData::rowCount(const QModelIndex&) const
{
    return datas.length();
}

// Rows answer only their size hint, 50 by 70. The delegate takes its text from the record, not
// from the model.
QVariant ModelData::data(const QModelIndex&, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(50, 70);
    return {};
}

// Only tells the views, because the records already sit in the job list. Row 3 with count 3
// announces rows 3 to 5.
bool ModelData::insertRows(int row, int count, const QModelIndex& parent)
{
    if (count < 1)
        return true;
    beginInsertRows(parent, row, row + count - 1);
    endInsertRows();
    return true;
}

// Only tells the views as well; the caller empties the job list itself, as clearView does right
// after.
bool ModelData::removeRows(int row, int count, const QModelIndex& parent)
{
    if (count < 1)
        return true;
    beginRemoveRows(parent, row, row + count - 1);
    endRemoveRows();
    return true;
}

// ---------------------------------------------------------------------------
// Row painter

namespace {

// The margin kept clear on each side of a row, in pixels.
constexpr int pad = 50;
constexpr int item_height = 25;
constexpr int item_space = 20;
// Shares of the width inside the margins for the path, resolution, size and status columns, in
// that order. They add up to 1.
constexpr std::array<double, 4> fractions = {0.4, 0.2, 0.1, 0.3};

const QColor black(QStringLiteral("#000000"));
const QColor success(QStringLiteral("#2A9D8F"));
const QColor fill(QStringLiteral("#d7f4f1"));

// Elided in the middle, so both the start of a long path and its file name stay visible.
void draw_elided(QPainter* painter, const QFontMetrics& fms, const QRect& rect, Qt::Alignment alignment,
                 const QString& text)
{
    painter->drawText(rect, static_cast<int>(alignment | Qt::TextSingleLine),
                      fms.elidedText(text, Qt::ElideMiddle, rect.width()));
}

// Without a resolution the cell stays empty; 640 by 480 reads "640 * 480".
QString resolution_text(const std::optional<QSize>& resolution)
{
    if (!resolution)
        return {};
    return QString::number(resolution->width()) + QStringLiteral(" * ") + QString::number(resolution->height());
}

} // namespace

RowColumns row_columns(const QRect& row, int fontHeight)
{
    // Halves in floating point and truncated toward zero, so a 15-pixel font
    // in a 70-pixel row sits at 27 and a font taller than the row above it.
    const int y_item = row.y() + static_cast<int>(row.height() / 2.0 - fontHeight / 2.0);
    std::array<QRect, 4> rects;
    // Each column loses item_space from its share. In a 900-pixel row at x 0, the 800 pixels
    // inside the margins give shares of 320, 160, 80 and 240, widths of 300, 140, 60 and 220, and
    // left edges at 50, 370, 530 and 610.
    int x_item = row.x() + pad;
    for (std::size_t k = 0; k < rects.size(); ++k) {
        const int share = static_cast<int>((row.width() - 2 * pad) * fractions[k]);
        const int item_width = share - item_space;
        rects[k] = QRect(x_item, y_item, item_width, item_height);
        x_item += item_width + item_space;
    }
    return {rects[0], rects[1], rects[2], rects[3]};
}

QString percent_text(double value)
{
    // 400 characters hold the fixed form of any finite double, which can run to about 309 digits
    // before the point.
    std::array<char, 400> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    // Fixed notation with a precision rounds the double's exact decimal
    // expansion, ties to even.
    const auto rounded_text = std::to_chars(first, last, value, std::chars_format::fixed, 2);
    if (rounded_text.ec != std::errc())
        throw std::system_error(std::make_error_code(rounded_text.ec), "percentage text");
    // Reading the rounded text back lets the shortest fixed form drop its trailing zeros: "12.50"
    // becomes "12.5", "50.00" becomes "50".
    double rounded = 0;
    std::from_chars(first, rounded_text.ptr, rounded);
    const auto shortest = std::to_chars(first, last, rounded, std::chars_format::fixed);
    if (shortest.ec != std::errc())
        throw std::system_error(std::make_error_code(shortest.ec), "percentage text");
    QString text = QString::fromLatin1(first, shortest.ptr - first);
    // Whole numbers get ".0", so "50" shows as "50.0".
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Without an output size the cell stays empty. Without a source size, or with a source size of
// zero, only the output size shows, which also avoids dividing by zero.
QString saving_text(std::optional<std::uint64_t> source, std::optional<std::uint64_t> output)
{
    if (!output)
        return {};
    const QString bytes = byte_format(*output);
    if (!source || *source == 0)
        return bytes;
    const std::uint64_t src = *source;
    const std::uint64_t dst = *output;
    const bool grown = dst > src;
    // The change is a percentage of the source. 200 bytes down to 150 gives 25, shown as "
    // (-25.0%)". Equal sizes count as not grown and show " (-0.0%)".
    const double change = static_cast<double>(grown ? dst - src : src - dst) / static_cast<double>(src) * 100;
    return bytes + (grown ? QStringLiteral(" (+") : QStringLiteral(" (-")) + percent_text(change) +
           QStringLiteral("%)");
}

// datas refers to the controller's job list, which must outlive the delegate.
DelegateData::DelegateData(QObject* owner, JobList& jobs) : QStyledItemDelegate(owner), parent(owner), datas(jobs) {}

// Errors are reported here, so no exception leaves paint() into Qt's event handling, and the pen
// goes back to black for the next row.
void DelegateData::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    try {
        paintRow(painter, option, index);
    } catch (...) {
        report_escaped("DelegateData::paint");
        painter->setPen(black);
    }
}

void DelegateData::paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style draws the row first, including the bottom line from the list view's sheet; the bar
    // and the text go on top.
    QStyledItemDelegate::paint(painter, option, index);
    const QFontMetrics fms(option.font);
    const QRect& row = option.rect;
    painter->setPen(black);

    // One read under the list's lock; the fields are then read from the handle.
    const JobList::Item record = datas.at(index.row());
    if (!record)
        return;
    const Status status = record->status.load();

    if (status == Status::RUNNING) {
        // Multiplied in 64 bits before dividing: a 600-pixel row at 45 percent gets a 270-pixel
        // bar.
        const qint64 product = static_cast<qint64>(row.width()) * record->progress.load();
        const int progress_width = static_cast<int>(static_cast<double>(product) / 100);
        // One pixel short, so the row's bottom line stays as the style drew it.
        painter->fillRect(QRect(row.x(), row.y(), progress_width, row.height() - 1), fill);
    }

    const RowColumns columns = row_columns(row, fms.height());
    draw_elided(painter, fms, columns.filepath, Qt::AlignLeft, record->filepath);
    draw_elided(painter, fms, columns.resolution, Qt::AlignLeft, resolution_text(record->resolution));
    draw_elided(painter, fms, columns.size, Qt::AlignLeft, record->size ? byte_format(*record->size) : QString());

    QString text;
    switch (status) {
    case Status::WAITING:
        text = QStringLiteral("Waiting");
        break;
    case Status::FAILED:
        text = QStringLiteral("Failed");
        break;
    case Status::SUCCESS:
        // Pictavo shows a plain word. Tersalo reads both file sizes from disk at every paint and
        // shows the output size with its change.
        if (PRODUCT->name == Base::Pictavo)
            text = QStringLiteral("Successful");
        else if (PRODUCT->name == Base::Tersalo)
            text = saving_text(platform::file_size(record->filepath.toStdString()),
                               platform::file_size(record->dstfile().toStdString()));
        // Only successful rows are coloured; the pen goes back to black after the status is drawn.
        painter->setPen(success);
        break;
    case Status::NORMAL:
    case Status::RUNNING:
        break;
    }
    draw_elided(painter, fms, columns.status, Qt::AlignRight, text);
    painter->setPen(black);
}

// ---------------------------------------------------------------------------
// Row mouse handling

bool DelegateData::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    try {
        return handleEvent(event, option, index);
    } catch (...) {
        report_escaped("DelegateData::editorEvent");
        return false;
    }
}

// Returns true only when the mouse is over the status cell of a row that has succeeded or failed.
// In that case it has shown a tool tip and asked for a pointing hand. Every other case asks for
// the arrow, or gives up when the row has lost its record, and lets the event go on.
bool DelegateData::handleEvent(QEvent* event, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const int row = index.row();
    // The record is taken anew at every step: a worker may finish, or Clear
    // may empty the list, while a receiver runs. A row that has lost its
    // record gets nothing more.
    const auto status_now = [&]() -> std::optional<Status> {
        const JobList::Item record = datas.at(row);
        if (!record)
            return std::nullopt;
        return record->status.load();
    };

    const auto status = status_now();
    if (!status)
        return false;
    if (*status != Status::RUNNING) {
        const QRect rect_status = row_columns(option.rect, QFontMetrics(option.font).height()).status;
        const QEvent::Type type = event->type();
        const bool mouse = type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
                           type == QEvent::MouseButtonRelease;
        // The cast is made only for the three mouse event types, the only ones that carry a
        // position here.
        const bool inside = mouse && rect_status.contains(static_cast<QMouseEvent*>(event)->position().toPoint());

        // Emitted for a release over the status cell of any row that is not running; slotStatus
        // opens only successful outputs.
        if (type == QEvent::MouseButtonRelease && inside)
            emit signalStatus(row);

        if (inside) {
            const auto again = status_now();
            if (!again)
                return false;
            if (*again == Status::SUCCESS || *again == Status::FAILED) {
                const auto shown = status_now();
                if (!shown)
                    return false;
                if (*shown == Status::SUCCESS) {
                    QToolTip::showText(QCursor::pos(), ::tr(QStringLiteral("Explore the processed image.")));
                } else {
                    const auto failed = status_now();
                    if (!failed)
                        return false;
                    if (*failed == Status::FAILED)
                        QToolTip::showText(QCursor::pos(), ::tr(QStringLiteral("Failed!")));
                }
                emit signalCursor(Qt::PointingHandCursor);
                return true;
            }
        }
    }
    // Running rows, mouse positions outside the cell, and waiting or untouched rows all get the
    // arrow.
    emit signalCursor(Qt::ArrowCursor);
    return false;
}

// ---------------------------------------------------------------------------
// The conversion run

void JobQueue::put(JobList::Item item)
{
    // Refused because get() returns an empty handle to mean stop.
    if (!item)
        throw std::invalid_argument("an empty job record cannot be queued");
    {
        const std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    // Notified after the lock is dropped, so the woken worker can take the mutex at once.
    taken.notify_one();
}

// Blocks until a job or a stop request arrives. The stop flag is checked before the queue, so jobs
// still queued after a stop are left there.
JobList::Item JobQueue::get(const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex);
    for (;;) {
        if (stop)
            return {};
        if (!items.empty()) {
            JobList::Item item = std::move(items.front());
            items.pop_front();
            return item;
        }
        // Waking rechecks both conditions, which also covers spurious wake-ups.
        taken.wait(lock);
    }
}

// The flag is set under the queue's mutex, so a worker between its check and its wait cannot miss
// the notify.
void JobQueue::requestStop(std::atomic<bool>& stop)
{
    const std::lock_guard lock(mutex);
    stop = true;
    taken.notify_all();
}

namespace {

// Windows compares file names by upper-casing each UTF-16 unit on its own.
QString name_key(const QString& path)
{
    QString key = path;
    // Upper-casing each unit gives "a.ICO" and "A.ico" the same key.
    for (QChar& unit : key)
        unit = unit.toUpper();
    return key;
}

} // namespace

// One table for all workers: a name handed out and not yet released counts as taken when the next
// name is chosen.
ReservedOutputs RESERVED_OUTPUTS;

// get_filename chooses the name, with the predicate marking the candidates already reserved; the
// choice stays reserved under its key until release().
QString ReservedOutputs::reserve(const QString& destination)
{
    const std::lock_guard lock(mutex);
    const QString chosen = get_filename(destination, platform::native,
                                        [&](const QString& candidate) { return keys.contains(name_key(candidate)); });
    keys.insert(name_key(chosen));
    return chosen;
}

void ReservedOutputs::release(const QString& path)
{
    const std::lock_guard lock(mutex);
    keys.erase(name_key(path));
}

// For photo.png, Pictavo gives photo.ico in the output folder and Tersalo gives
// optimized_photo.png.
QString destination_path(const QString& output_path, const QString& filepath, int product)
{
    const std::string name = platform::path_file_name(filepath.toStdString());
    const std::string file = product == Base::Pictavo ? platform::path_split_extension(name).stem + ".ico"
                                                      : "optimized_" + name;
    return QString::fromStdString(platform::path_join(output_path.toStdString(), file));
}

// step counts from zero, so the last step gives 100. Over 3 steps, steps 0, 1 and 2 give 33, 66
// and 100, truncated.
int progress_value(int step, int amount)
{
    return static_cast<int>(static_cast<double>(step + 1) / amount * 100);
}

// Called after the count has come down: with 10 records and 7 jobs left, it gives row 4.
int finished_row(int length, int refcount)
{
    return length - refcount + 1;
}

// The workers of a run share one queue; the output folder is fixed when the worker is made.
ThreadData::ThreadData(std::shared_ptr<JobQueue> jobs, QString output, QObject* parent)
    : QThread(parent), queue(std::move(jobs)), output_path(std::move(output))
{
}

ThreadData::~ThreadData()
{
    // Taking the lock waits for a startProgress or joinProgress call that holds it before the
    // members are destroyed.
    const std::lock_guard lock(progressLock);
}

// With a queue, the queue's mutex and notify also wake a worker blocked in get(); without one,
// only the flag is set.
void ThreadData::requestStop()
{
    if (queue)
        queue->requestStop(stopRequested);
    else
        stopRequested = true;
}

// An empty queue leaves the worker waiting in get(), and it ends only when a stop is requested. On
// the way out every progress thread is joined, even after an error.
void ThreadData::run()
{
    try {
        while (queue) {
            const JobList::Item record = queue->get(stopRequested);
            if (!record)
                break;
            convert(record);
        }
    } catch (...) {
        report_escaped("ThreadData::run");
    }
    joinProgress(true);
}

// An error inside the job fails that job alone: it is still reported
// finished, so the run's count comes down and no worker waits for ever.
void ThreadData::convert(const JobList::Item& record)
{
    // Stays false unless the conversion call returns true, so any exception marks the job failed.
    bool converted = false;
    QString reserved;
    try {
        record->status = Status::RUNNING;
        startProgress(record);
        reserved = RESERVED_OUTPUTS.reserve(destination_path(output_path, record->filepath, PRODUCT->name));
        record->setDstfile(reserved);
        const std::string srcfile = record->filepath.toStdString();
        const std::string dstfile = record->dstfile().toStdString();
        // Pictavo calls image2icon and any other product calls optimizeImage; the returned value
        // decides between success and failure.
        converted = PRODUCT->name == Base::Pictavo ? image2icon(srcfile, dstfile) : optimizeImage(srcfile, dstfile);
    } catch (...) {
        report_escaped("ThreadData::run");
    }
    // The name is released once the conversion is over, so later jobs may choose it again.
    if (!reserved.isEmpty())
        RESERVED_OUTPUTS.release(reserved);
    emit signalFinished(this);
    // Changing the status also ends the progress thread's loop at its next step, which then sets
    // progress to 100.
    record->status = converted ? Status::SUCCESS : Status::FAILED;
    emit signalUpdateUI();
}

void ThreadData::startProgress(const JobList::Item& record)
{
    // Progress threads from earlier jobs that have finished are joined first, so the list keeps
    // only those still running.
    joinProgress(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own copies of the record handle and the done flag, so both live as long
    // as the thread does.
    std::thread thread([this, record, done] {
        th_evaluate_progress(record);
        *done = true;
    });
    const std::lock_guard lock(progressLock);
    progressThreads.push_back({std::move(thread), std::move(done)});
}

// Joins the progress threads whose bodies have returned, or all of them.
void ThreadData::joinProgress(bool all)
{
    // Every change to the list happens under progressLock, because the worker adds and joins
    // threads while the destructor waits on the lock.
    const std::lock_guard lock(progressLock);
    std::erase_if(progressThreads, [all](Progress& progress) {
        if (!all && !*progress.done)
            return false;
        if (progress.thread.joinable())
            progress.thread.join();
        return true;
    });
}

// The bar moves on a timer, not with the work: 10 to 50 steps in all, spread over a random 0.5 to
// 1 second. If the job ends first, progress jumps to 100.
void ThreadData::th_evaluate_progress(JobList::Item data)
{
    try {
        QRandomGenerator& random = *QRandomGenerator::global(); // safe from any thread
        // generateDouble() lies in [0, 1), so the whole animation takes from 0.5 up to just under
        // 1 second.
        const double stime = 0.5 + 0.5 * random.generateDouble();
        const int amount = random.bounded(10, 51);
        for (int step = 0; step < amount; ++step) {
            if (data->status != Status::RUNNING) {
                data->progress = 100;
                emit signalUpdateUI();
                return;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(stime / amount));
            // When the steps run out before the job ends, the bar stays full until the status
            // changes.
            data->progress = progress_value(step, amount);
            emit signalUpdateUI();
        }
    } catch (...) {
        report_escaped("ThreadData::th_evaluate_progress");
    }
}

// ---------------------------------------------------------------------------
// The controller

WData::WData(WMain* window) : QObject(window), parent(window)
{
    // The page starts empty. The model and the delegate share the controller's job list, and the
    // delegate's cursor and status signals come back here.
    parent->stackData->setCurrentWidget(parent->pageNoData);
    parent->labNoData->setStyleSheet(style::label);
    parent->labNoData->setFont(QFont(parent->font().family(), 15, -1, false));
    parent->viewData->setStyleSheet(style::listview);
    modelData = new ModelData(this, datas);
    parent->viewData->setModel(modelData);
    delegateData = new DelegateData(this, datas);
    connect(delegateData, &DelegateData::signalCursor, this, &WData::slotCursor);
    connect(delegateData, &DelegateData::signalStatus, this, &WData::slotStatus);
    parent->viewData->setItemDelegate(delegateData);
    wProgress = new WProgress(parent);
    // Emitted from reader threads; the automatic connection queues it, so slotAdds runs on the GUI
    // thread.
    connect(this, &WData::signalAdds, this, &WData::slotAdds);
}

// Workers are stopped and waited for first, then the readers, both while the job list they use
// still exists.
WData::~WData()
{
    clean_threads(true);
    stop_adding();
}

// A run counts as active only while a record is RUNNING; waiting records do not count.
bool WData::converting() const
{
    return datas.anyOf([](const ItemData& record) { return record.status == Status::RUNNING; });
}

void WData::slotCursor(Qt::CursorShape cursor)
{
    try {
        parent->viewData->setCursor(QCursor(cursor));
    } catch (...) {
        report_escaped("WData::slotCursor");
    }
}

// Does nothing while a job is running; otherwise opens the output of a successful row.
void WData::slotStatus(int row)
{
    try {
        if (converting())
            return;
        const JobList::Item record = datas.at(row);
        if (record && record->status == Status::SUCCESS)
            open_files({record->dstfile()});
    } catch (...) {
        report_escaped("WData::slotStatus");
    }
}

// The views are told about the removal first, then the records are dropped, then the empty page
// shows.
void WData::clearView()
{
    try {
        const int n = datas.length();
        if (n >= 1)
            modelData->removeRows(0, n, QModelIndex());
        datas.clear();
        parent->stackData->setCurrentWidget(parent->pageNoData);
    } catch (...) {
        report_escaped("WData::clearView");
    }
}

// Paths are normalised, and any that are already listed are skipped; nothing happens when none are
// left.
void WData::addFiles(const QStringList& files)
{
    try {
        QStringList batch;
        for (const QString& file : files) {
            const QString normalised = QString::fromStdString(platform::path_normalise(file.toStdString()));
            if (!datas.anyOf([&](const ItemData& record) { return record.filepath == normalised; }))
                batch << normalised;
        }
        if (batch.isEmpty())
            return;

        // Readers that have finished are waited for and dropped; those still reading stay.
        std::erase_if(addThs, [](const std::unique_ptr<QThread>& reader) {
            if (!reader->isFinished())
                return false;
            reader->wait();
            return true;
        });
        // The reader starts before the progress window opens, so its signals queue up for
        // slotAdds.
        addThs.emplace_back(QThread::create([this, batch] { th_adds(batch); }));
        addThs.back()->start();
        wProgress->exec();
    } catch (...) {
        report_escaped("WData::addFiles");
    }
}

// Each path becomes a record appended under the list's lock and is then signalled with its
// percentage: the 2nd of 4 files sends 50.
void WData::th_adds(const QStringList& vfiles)
{
    try {
        const auto n = static_cast<double>(vfiles.size());
        for (qsizetype i = 0; i < vfiles.size(); ++i) {
            // Checked between files, so a stop waits for at most one metadata read per reader.
            if (addStop)
                return;
            const QString& path = vfiles[i];
            // A file that is no readable image is listed all the same: its
            // conversion then fails with the imaging library's own error.
            datas.append(std::make_shared<ItemData>(path, get_meta(path)));
            emit signalAdds(path, static_cast<double>(i + 1) / n * 100);
        }
    } catch (...) {
        report_escaped("WData::th_adds");
    }
}

// An empty list shows the empty page and inserts no row.
void WData::slotAdds(const QString& filepath, double progress)
{
    try {
        if (datas.length() == 0) {
            parent->stackData->setCurrentWidget(parent->pageNoData);
            return;
        }
        parent->stackData->setCurrentWidget(parent->pageData);
        // Each queued signal announces one row at the current end of the list; at 100 percent the
        // view scrolls to the bottom.
        modelData->insertRow(datas.length() - 1, QModelIndex());
        wProgress->updateValue(filepath, progress);
        if (progress >= 100)
            parent->viewData->scrollToBottom();
    } catch (...) {
        report_escaped("WData::slotAdds");
    }
}

// Raises addStop, waits for every reader, then lowers it again so that later adds run.
void WData::stop_adding()
{
    if (addThs.empty())
        return;
    addStop = true;
    for (const auto& reader : addThs)
        reader->wait();
    addThs.clear();
    addStop = false;
}

// Refused while jobs of an earlier run are still counted. Every record goes back to WAITING with
// no progress and is queued before any worker starts.
void WData::start()
{
    try {
        if (refcount > 0)
            return;
        const std::vector<JobList::Item> records = datas.snapshot();
        if (records.empty())
            return;
        const auto queue = std::make_shared<JobQueue>();
        // The run's count of unfinished jobs; slotFinished takes one off for each finished job.
        refcount = static_cast<int>(records.size());
        for (const JobList::Item& record : records) {
            record->status = Status::WAITING;
            record->progress = 0;
            queue->put(record);
        }
        // At most three workers share the queue: 2 records get 2 workers, 10 get 3.
        const int workers = std::min(refcount, 3);
        for (int i = 0; i < workers; ++i) {
            // Each worker takes the profile's output folder as it stands now; a change applies to
            // the next run.
            auto* worker = new ThreadData(queue, PROFILE->folder(QStringLiteral("output_path")), this);
            ths.append(worker);
            connect(worker, &ThreadData::signalFinished, this, &WData::slotFinished);
            connect(worker, &ThreadData::signalUpdateUI, this, &WData::slotUpdateUI);
            worker->start();
        }
    } catch (...) {
        report_escaped("WData::start");
    }
}

// Runs on the GUI thread for each finished job. When the count reaches zero, clean_threads stops
// the workers waiting in get().
void WData::slotFinished()
{
    try {
        --refcount;
        // The view scrolls to the row that finished_row gives for the remaining count.
        parent->viewData->scrollTo(modelData->index(finished_row(datas.length(), refcount)));
        clean_threads();
    } catch (...) {
        report_escaped("WData::slotFinished");
    }
}

// Without force, nothing happens while jobs remain. With force, the stop is requested at once and
// every worker is waited for, as the destructor needs.
void WData::clean_threads(bool force)
{
    if (refcount > 0 && !force)
        return;
    for (ThreadData* worker : ths)
        worker->requestStop();
    if (force)
        for (ThreadData* worker : ths)
            worker->wait();
}

// repaint() paints at once rather than scheduling an update, so each progress step shows.
void WData::slotUpdateUI()
{
    try {
        parent->viewData->repaint();
    } catch (...) {
        report_escaped("WData::slotUpdateUI");
    }
}
