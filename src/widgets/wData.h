#pragma once
// The image list: the job record and the shared job list, the drop area, the
// list view with its model, and the row painter with its mouse handling.

#include "common.h"

#include <QAbstractListModel>
#include <QListView>
#include <QRect>
#include <QSize>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

class QMimeData;

// The state of one job. Compared for equality only: the numbers are never
// stored, shown or ordered.
enum class Status {
    NORMAL = 1,  // listed, not queued
    RUNNING = 2, // a worker converts it
    WAITING = 3, // queued by Start
    SUCCESS = 4,
    FAILED = 5,
};

// The record of one listed image.
//
// Guarding: `filepath`, `resolution` and `size` are fixed before the record is
// listed and read without a lock; `status` and `progress` are atomic;
// `dstfile` is read and written under the record's own mutex. A record is
// shared (std::shared_ptr) by the list, the job queue, its worker and its
// progress thread, and lives until the last of them lets go.
class ItemData {
public:
    // Built from what get_meta learnt of `added`. A file that cannot be opened
    // as an image still gets a record: its `filepath` is then `added` made
    // absolute and normalised, and whatever get_meta could not tell stays
    // unknown.
    ItemData(const QString& added, const ImageMeta& meta);

    ItemData(const ItemData&) = delete;
    ItemData& operator=(const ItemData&) = delete;

    const QString filepath;                   // canonical when the image opened
    const std::optional<QSize> resolution;    // pixels, when known
    const std::optional<std::uint64_t> size;  // bytes, when known
    std::atomic<Status> status{Status::NORMAL};
    std::atomic<int> progress{0};             // whole percent, 0 to 100

    // The output path; empty until a worker has chosen it.
    QString dstfile() const;
    void setDstfile(const QString& path);

private:
    mutable std::mutex dstfileMutex;
    QString dstfile_;
};

// The one shared list of job records, in the order of their appending; element
// i is row i of the view.
//
// Lock rule: every operation holds the list's mutex for its own duration only,
// and no caller holds it across a model notification, a signal emission or
// another operation, so the view's calls back into the model never wait on it.
// A test given to anyOf runs under the list's mutex: it reads the record it is
// given and may take that record's own mutex, never another lock.
class JobList {
public:
    using Item = std::shared_ptr<ItemData>;

    JobList() = default;
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;

    // Throws std::invalid_argument for an empty handle, which no row could show.
    void append(Item item);
    int length() const;
    // The record at `index`, or an empty handle outside the list.
    Item at(int index) const;
    std::vector<Item> snapshot() const;
    // Records still held elsewhere live on; only the list's handles go.
    void clear();

    // True when a record passes `test`, tried in list order up to the first
    // that does.
    template <typename Test>
    bool anyOf(Test&& test) const
    {
        const std::lock_guard lock(mutex);
        for (const auto& item : items)
            if (test(std::as_const(*item)))
                return true;
        return false;
    }

private:
    mutable std::mutex mutex;
    std::vector<Item> items;
};

// The list area of the main window: accepts drags that carry existing image
// files with an accepted extension, whichever page is shown.
class StackData : public QStackedWidget {
    Q_OBJECT

public:
    explicit StackData(QWidget* parent = nullptr);

    // The dragged paths that are existing regular files (links followed) with
    // an extension of PRODUCT->inExts, made absolute and normalised, in the
    // drag's order with repeats kept.
    QStringList drapFiles(const QMimeData* mimeData) const;

signals:
    void signalDrop(const QStringList& files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The list of jobs: rows 70 pixels high, no selection, no focus, mouse moves
// passed on to the row painter.
class ViewData : public QListView {
    Q_OBJECT

public:
    explicit ViewData(QWidget* parent = nullptr);
};

// A model that holds nothing: the row count is the job list's live length, and
// the controller announces rows after it has appended them and before it
// clears them.
class ModelData : public QAbstractListModel {
    Q_OBJECT

public:
    ModelData(QObject* parent, JobList& jobs);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Both only announce; the list is not touched.
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    JobList& datas;
};

// The four text cells of a row: path, pixel size, byte size and status. The
// painter draws into them and the mouse handling hit-tests the status cell, so
// both use this one rule. Widths of zero or less are kept as they come.
struct RowColumns {
    QRect filepath;
    QRect resolution;
    QRect size;
    QRect status;
};
RowColumns row_columns(const QRect& row, int fontHeight);

// The status text of a successful optimised copy: the output's byte size and
// how much smaller (" (-x%)") or larger (" (+x%)") it is than its source; the
// byte size alone when the source is empty or unknown, nothing when the
// output's size is unknown.
QString saving_text(std::optional<std::uint64_t> source, std::optional<std::uint64_t> output);

// A percentage rounded to two places (ties to even on the double's exact
// value), as the shortest text that reads back as that double, with at least
// one digit after the point.
QString percent_text(double value);

// Paints each row from its job record and handles the mouse over the rows.
class DelegateData : public QStyledItemDelegate {
    Q_OBJECT

public:
    DelegateData(QObject* owner, JobList& jobs);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void signalCursor(Qt::CursorShape shape);
    void signalStatus(int row);

private:
    void paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    bool handleEvent(QEvent* event, const QStyleOptionViewItem& option, const QModelIndex& index);

    QObject* const parent; // the controller; also the Qt parent
    JobList& datas;
};

// ---------------------------------------------------------------------------
// The conversion run

// A run's first-in-first-out queue of job records, without a size limit. Its
// one mutex is held only inside put, get and requestStop.
class JobQueue {
public:
    JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Appends at the back and wakes one taker. Throws std::invalid_argument
    // for an empty handle, which a taker would read as a stop.
    void put(JobList::Item item);
    // The front record for a taker whose stop flag is `stop`; an empty handle
    // as soon as the flag is set, tested first, so records may stay queued.
    // Waits while the queue is empty.
    JobList::Item get(const std::atomic<bool>& stop);
    // Sets `stop` and wakes every taker, under the queue's mutex, so that a
    // taker about to wait cannot miss it.
    void requestStop(std::atomic<bool>& stop);

private:
    std::mutex mutex;
    std::condition_variable taken;
    std::deque<JobList::Item> items;
};

// The output paths chosen for conversions that have not returned yet, so that
// two jobs never receive the same name even before either file exists. Paths
// compare without regard to letter case, as Windows compares file names. One
// mutex, held for one choice or one release.
class ReservedOutputs {
public:
    // The first of get_filename's candidates for `destination` that neither
    // exists nor is reserved, now reserved.
    QString reserve(const QString& destination);
    // Frees the name once its conversion has returned: by then its file
    // exists, or the conversion failed and left none.
    void release(const QString& path);

private:
    std::mutex mutex;
    std::set<QString> keys;
};
extern ReservedOutputs RESERVED_OUTPUTS;

// Where the product writes the output of `filepath` in `output_path`, before
// the name is made unique: the icon product's "name.ico" (the last extension
// replaced), the other product's "optimized_" + the file name.
QString destination_path(const QString& output_path, const QString& filepath, int product);

// The simulated progress stored after step `step` (from 0) of `amount`:
// (step + 1) / amount * 100 in double precision, truncated toward zero.
int progress_value(int step, int amount);

// The row that the view is scrolled to after a finished job: the list's
// length less the jobs not yet reported, plus one. A row outside the list
// scrolls nothing.
int finished_row(int length, int refcount);

// A conversion worker: takes jobs from its run's queue until it is asked to
// stop, converting each while a progress thread of its own fills the row.
// Every job taken yields exactly one signalFinished, whatever happens inside
// it. The object lives on the GUI thread; only run() executes on the worker's
// thread, and it returns once its progress threads have ended.
class ThreadData : public QThread {
    Q_OBJECT

public:
    explicit ThreadData(std::shared_ptr<JobQueue> queue = {}, QString output_path = QStringLiteral("."),
                        QObject* parent = nullptr);
    ~ThreadData() override;

    // Returns at once, from any thread, at any time; a job under way is
    // completed first.
    void requestStop();

    // The body of a job's progress thread: raises the record's progress to
    // 100 in 10 to 50 steps over 0.5 to 1 second, and sooner once the job
    // has left RUNNING.
    void th_evaluate_progress(JobList::Item data);

    const std::shared_ptr<JobQueue> queue;
    const QString output_path;

signals:
    void signalFinished(ThreadData* worker);
    void signalUpdateUI();

protected:
    void run() override;

private:
    void convert(const JobList::Item& record);
    void startProgress(const JobList::Item& record);
    void joinProgress(bool all);

    std::atomic<bool> stopRequested{false};

    // A progress thread and whether its body has returned. Only the worker's
    // thread touches the list while it runs; the lock hands it over to the
    // thread that destroys the worker in a way that race detectors can see
    // (they cannot see inside QThread::wait()).
    struct Progress {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex progressLock;
    std::vector<Progress> progressThreads;
};

// ---------------------------------------------------------------------------
// The controller

class WMain;
class WProgress;

// Stands between the main window's list area and the job list: owns the list,
// reads added images on reader threads behind the progress dialog, and keeps
// the list area's page, cursor and rows up to date.
//
// Everything here runs on the GUI thread except th_adds, which runs on a
// reader thread of its own, one per batch. `refcount`, `ths` and `addThs` are
// touched on the GUI thread only; `addStop` is atomic; `datas` follows
// JobList's lock rule.
class WData : public QObject {
    Q_OBJECT

public:
    // `window` is the main window, whose form's list widgets the controller
    // drives; it is also the controller's Qt parent.
    explicit WData(WMain* window);
    // Stops and waits for every thread still running, which use the list and
    // the controller's signals.
    ~WData() override;

    WData(const WData&) = delete;
    WData& operator=(const WData&) = delete;

    // Whether a listed job is being converted now; jobs that a run still
    // converts after a Clear are not listed and do not count.
    bool converting() const;

    // Reads the paths that are not listed yet (by their normalised form,
    // compared exactly) on a new reader thread and shows the progress dialog
    // until the batch is read or the dialog is closed.
    void addFiles(const QStringList& files);
    // The body of a reader thread: one record and one signalAdds per path.
    void th_adds(const QStringList& vfiles);
    // Asks the reader threads to stop after the file each is reading, and
    // waits for them.
    void stop_adding();

    // Converts every listed record on up to three new workers. Does nothing
    // while a run is under way: its jobs finish, and what was added meanwhile
    // waits for the next Start.
    void start();
    // Asks the workers to stop once every job of the run has been reported,
    // or at once when forced, and then also waits for them.
    void clean_threads(bool force = false);

public slots:
    void slotCursor(Qt::CursorShape cursor);
    // Shows a successful row's output selected in the file manager, unless a
    // listed job is being converted.
    void slotStatus(int row);
    void clearView();
    void slotAdds(const QString& filepath, double progress);
    void slotFinished();
    void slotUpdateUI();

signals:
    // The path of the batch just read, and the percent of the batch done:
    // exactly 100 for its last path.
    void signalAdds(const QString& filepath, double progress);

public:
    WMain* const parent; // the main window; also the Qt parent
    JobList datas;       // row i of the view shows record i
    int refcount = 0;    // jobs of the run not yet reported finished
    QList<ThreadData*> ths; // every worker ever started; Qt children
    ModelData* modelData = nullptr;
    DelegateData* delegateData = nullptr;
    WProgress* wProgress = nullptr; // a child of the main window
    // Reader threads not waited for yet, in the order of their start.
    std::vector<std::unique_ptr<QThread>> addThs;
    std::atomic<bool> addStop{false};
};
