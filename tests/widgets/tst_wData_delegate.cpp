// The row painter and its mouse handling: column geometry, saving texts, what
// a row paints, and the outcome of each mouse event.
#include "capture.h"
#include "wData_support.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

// The colour the status text is expected to be drawn in for a successful record.
const QColor teal(QStringLiteral("#2A9D8F"));
// The colour the progress fill is expected to paint, measured by filledWidth.
const QColor fillColour(QStringLiteral("#d7f4f1"));
// Shown in init; a test that still finds this tip knows the painter left the tooltip alone.
const QString sentinel = QStringLiteral("sentinel tip");
const QString explore = QStringLiteral("Explore the processed image.");
const QString failedTip = QStringLiteral("Failed!");

QFont rowFont()
{
    // A fixed family and pixel size keep the text metrics, and so the column tops, the same
    // whatever the screen's resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

// What a paint drew, as the paint engine receives it.
struct DrawnText {
    QPointF at;
    QString text;
    QColor pen;
};

// A paint engine that draws nothing and keeps each text item with its position and the pen colour
// in force at that moment.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& changed) override
    {
        // Only pen changes are tracked; the last pen set is the one stored with the next text.
        if (changed.state() & QPaintEngine::DirtyPen)
            pen = changed.pen();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        texts.push_back({at, item.text(), pen.color()});
    }

    QList<DrawnText> texts;

private:
    QPen pen;
};

// A 1000 by 200 pixel device at 96 dots per inch whose painting goes to the recording engine.
class RecordingDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    QList<DrawnText> texts() const { return engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return 1000;
        case PdmHeight:
            return 200;
        case PdmWidthMM:
        case PdmHeightMM:
            return 100;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // mutable, since paintEngine() is const but must hand out a non-const engine.
    mutable RecordingEngine engine;
};

QStyleOptionViewItem rowOption(const QRect& rect)
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.font = rowFont();
    // Set from the font, because the painter reads the option's fontMetrics to lay out the row.
    option.fontMetrics = QFontMetrics(option.font);
    option.state = QStyle::State_Enabled;
    return option;
}

void writeBytes(const QString& path, qint64 count)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    // Writes count bytes, so a file of a known size exists; 0 gives an empty file.
    QCOMPARE(file.write(QByteArray(count, 'x')), count);
}

// The darkest pixel of an area (the core of a glyph), or white when nothing
// was drawn there.
QColor darkest(const QImage& image, const QRect& area)
{
    QColor found(Qt::white);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels are compared by grey level; on a tie the first one found is kept.
            if (qGray(pixel.rgb()) < qGray(found.rgb()))
                found = pixel;
        }
    return found;
}

bool near(const QColor& a, const QColor& b)
{
    // A tolerance of 3 per channel allows for anti-aliased glyph edges.
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

// The rightmost column of an area with anything drawn in it; -1 for none.
int inkedRight(const QImage& image, const QRect& area)
{
    // Columns are scanned from the right, so the first column with a non-white pixel is the
    // rightmost one inked.
    for (int x = area.right(); x >= area.left(); --x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y) != QColor(Qt::white))
                return x;
    return -1;
}

int filledWidth(const QImage& image, int y)
{
    int width = 0;
    // Counts the run of fill-colour pixels starting at x = 0 on line y; the first pixel of any
    // other colour ends it.
    while (width < image.width() && image.pixelColor(width, y) == fillColour)
        ++width;
    return width;
}

} // namespace

// init gives each test a product scope, an empty folder and the sentinel tooltip; cleanup drops
// the folder before the scope.
class tst_wData_delegate : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void columns_data();
    void columns();
    void percentTexts_data();
    void percentTexts();
    void savingTexts_data();
    void savingTexts();

    void constructorKeepsItsParent();
    void progressFill_data();
    void progressFill();
    void statusColours_data();
    void statusColours();
    void nextRowIsBlackAgain();
    void rowTexts_data();
    void rowTexts();
    void longTextsElidedInTheMiddle();
    void rowWithoutRecordPaintsNoText();

    void mouseOutcomes_data();
    void mouseOutcomes();
    void statusCellEdges_data();
    void statusCellEdges();
    void anyButtonCounts();
    void rowWithoutRecordEmitsNothing();
    void recordReadAgainAfterTheClick_data();
    void recordReadAgainAfterTheClick();
    void receiverErrorIsReported();

private:
    std::unique_ptr<ProductScope> product;
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_wData_delegate::init()
{
    // The product scope decides which status texts a row shows; rowTexts swaps it per row.
    product = std::make_unique<ProductScope>(Pictavo::class_name);
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QToolTip::showText(QPoint(10, 10), sentinel);
}

void tst_wData_delegate::cleanup()
{
    folder.reset();
    product.reset();
}

// ---------------------------------------------------------------------------
// Geometry and texts

void tst_wData_delegate::columns_data()
{
    QTest::addColumn<QRect>("row");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<QList<int>>("lefts");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("top");

    // The expected values fit 0.4, 0.2, 0.1 and 0.3 of the row width minus 60, 40, 30 and 50,
    // truncated, laid from x + 50 with 20-pixel gaps: at 800, 320 - 60 = 260 and 160 - 40 = 120,
    // and lefts 50, 330, 470, 540.
    QTest::newRow("800 wide, font 16") << QRect(0, 0, 800, 70) << 16 << QList<int>{50, 330, 470, 540}
                                       << QList<int>{260, 120, 50, 190} << 27;
    QTest::newRow("1000 wide") << QRect(0, 0, 1000, 70) << 16 << QList<int>{50, 410, 590, 680}
                               << QList<int>{340, 160, 70, 250} << 27;
    QTest::newRow("960 wide: status 652 to 889") << QRect(0, 0, 960, 70) << 16 << QList<int>{50, 394, 566, 652}
                                                 << QList<int>{324, 152, 66, 238} << 27;
    QTest::newRow("250 wide: widths of zero or less kept") << QRect(0, 0, 250, 70) << 16
                                                           << QList<int>{50, 110, 140, 155}
                                                           << QList<int>{40, 10, -5, 25} << 27;
    // Worked numbers: 0.4 of 799 is 319.6, less 60 is 259.6, truncated to 259; the next cell
    // starts at 50 + 259 + 20 = 329.
    QTest::newRow("799 wide") << QRect(0, 0, 799, 70) << 16 << QList<int>{50, 329, 468, 537}
                              << QList<int>{259, 119, 49, 189} << 27;
    QTest::newRow("font 15: 27.5 truncated") << QRect(0, 0, 800, 70) << 15 << QList<int>{50, 330, 470, 540}
                                             << QList<int>{260, 120, 50, 190} << 27;
    // The top is the row's y plus 35 less half the font height, truncated: 35 - 6.5 = 28.5 gives
    // 28, while height 16 gives 27.
    QTest::newRow("font 13") << QRect(0, 0, 800, 70) << 13 << QList<int>{50, 330, 470, 540}
                             << QList<int>{260, 120, 50, 190} << 28;
    QTest::newRow("font 101: -15.5 truncated toward zero")
        << QRect(0, 0, 800, 70) << 101 << QList<int>{50, 330, 470, 540} << QList<int>{260, 120, 50, 190} << -15;
    // The row's origin moves every cell: x = -10 shifts each left by 10, and y = 140 puts the top
    // at 140 + 27 = 167.
    QTest::newRow("third row, scrolled sideways")
        << QRect(-10, 140, 800, 70) << 16 << QList<int>{40, 320, 460, 530} << QList<int>{260, 120, 50, 190}
        << 167;
}

void tst_wData_delegate::columns()
{
    QFETCH(QRect, row);
    QFETCH(int, fontHeight);
    QFETCH(QList<int>, lefts);
    QFETCH(QList<int>, widths);
    QFETCH(int, top);

    const RowColumns columns = row_columns(row, fontHeight);
    const QList<QRect> rects{columns.filepath, columns.resolution, columns.size, columns.status};
    for (qsizetype k = 0; k < rects.size(); ++k) {
        QCOMPARE(rects[k].x(), lefts[k]);
        QCOMPARE(rects[k].width(), widths[k]);
        QCOMPARE(rects[k].y(), top);
        // Every cell is 25 pixels high, whatever the font.
        QCOMPARE(rects[k].height(), 25);
    }
}

void tst_wData_delegate::percentTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Percentages show up to two decimals with trailing zeros dropped but at least one kept, as
    // 40.0 and 12.5 show.
    QTest::newRow("40") << 40.0 << "40.0";
    QTest::newRow("100") << 100.0 << "100.0";
    QTest::newRow("0") << 0.0 << "0.0";
    QTest::newRow("12.5") << 12.5 << "12.5";
    QTest::newRow("a third") << 100.0 / 3 << "33.33";
    // 0.125 is held exactly in binary, so this is a true tie and goes to the even digit 2; 0.375
    // likewise goes to 8.
    QTest::newRow("0.125: a tie goes to even") << 0.125 << "0.12";
    QTest::newRow("0.375: a tie goes to even") << 0.375 << "0.38";
    QTest::newRow("0.00125") << 0.00125 << "0.0";
    QTest::newRow("0.005 is just above the tie") << 0.005 << "0.01";
    QTest::newRow("0.015 is just below the tie") << 0.015 << "0.01";
    // 2.675 is held slightly below itself in binary, so it rounds down to 2.67.
    QTest::newRow("2.675 is just below the tie") << 2.675 << "2.67";
    QTest::newRow("0.1 keeps one digit") << 0.1 << "0.1";
    QTest::newRow("99.999 rounds up") << 99.999 << "100.0";
    // Large values stay in fixed notation with no exponent.
    QTest::newRow("large growth stays fixed") << 1e16 << "10000000000000000.0";
}

void tst_wData_delegate::percentTexts()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(percent_text(value), text);
}

void tst_wData_delegate::savingTexts_data()
{
    using Size = std::optional<std::uint64_t>;
    QTest::addColumn<Size>("source");
    QTest::addColumn<Size>("output");
    QTest::addColumn<QString>("text");

    // The output size plus the change against the source: (600 - 1000) / 1000 gives -40.0%.
    QTest::newRow("1000 to 600") << Size(1000) << Size(600) << "600 Btyes (-40.0%)";
    // No change is shown with a minus sign, as -0.0%.
    QTest::newRow("unchanged") << Size(1000) << Size(1000) << "1000 Btyes (-0.0%)";
    QTest::newRow("3 to 2") << Size(3) << Size(2) << "2 Btyes (-33.33%)";
    QTest::newRow("800 to 799: 0.125 rounds to even") << Size(800) << Size(799) << "799 Btyes (-0.12%)";
    QTest::newRow("800 to 797") << Size(800) << Size(797) << "797 Btyes (-0.38%)";
    // 79999 bytes are 78.1 KB, and the change of -0.00125% rounds to -0.0%.
    QTest::newRow("80000 to 79999") << Size(80000) << Size(79999) << "78.1 KB (-0.0%)";
    QTest::newRow("empty output") << Size(5000) << Size(0) << "0 Btyes (-100.0%)";
    // Worked numbers: 1250 bytes are 1.2 KB, and (1250 - 1000) / 1000 gives +25.0%.
    QTest::newRow("grown by a quarter") << Size(1000) << Size(1250) << "1.2 KB (+25.0%)";
    QTest::newRow("grown by a third") << Size(3) << Size(4) << "4 Btyes (+33.33%)";
    QTest::newRow("grown tenfold") << Size(10) << Size(100) << "100 Btyes (+900.0%)";
    // With an empty or unknown source no percentage is shown, only the output size.
    QTest::newRow("empty source") << Size(0) << Size(10) << "10 Btyes";
    QTest::newRow("source unreadable") << Size() << Size(10) << "10 Btyes";
    // Without an output size the text is empty, whatever the source.
    QTest::newRow("output unreadable") << Size(1000) << Size() << "";
    QTest::newRow("neither readable") << Size() << Size() << "";
}

void tst_wData_delegate::savingTexts()
{
    using Size = std::optional<std::uint64_t>;
    QFETCH(Size, source);
    QFETCH(Size, output);
    QFETCH(QString, text);
    QCOMPARE(saving_text(source, output), text);
}

// ---------------------------------------------------------------------------
// Painting

void tst_wData_delegate::constructorKeepsItsParent()
{
    QObject owner;
    JobList list;
    const auto* delegate = new DelegateData(&owner, list);
    // The delegate is deleted with its owner through the QObject tree.
    QCOMPARE(static_cast<const QObject*>(delegate)->parent(), &owner);
}

void tst_wData_delegate::progressFill_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("filled");
    // Worked numbers: 800 * 37 / 100 = 296; for 799 it is 295.63, truncated to 295.
    QTest::newRow("37 of 800") << 800 << 37 << int(Status::RUNNING) << 296;
    QTest::newRow("37 of 799") << 799 << 37 << int(Status::RUNNING) << 295;
    QTest::newRow("0") << 800 << 0 << int(Status::RUNNING) << 0;
    QTest::newRow("100") << 800 << 100 << int(Status::RUNNING) << 800;
    // Only a RUNNING record is filled, whatever its progress.
    QTest::newRow("not running: no fill") << 800 << 60 << int(Status::SUCCESS) << 0;
    QTest::newRow("waiting: no fill") << 800 << 60 << int(Status::WAITING) << 0;
}

void tst_wData_delegate::progressFill()
{
    QFETCH(int, width);
    QFETCH(int, progress);
    QFETCH(int, status);
    QFETCH(int, filled);

    JobList list;
    list.append(makeRecord(QStringLiteral("/pics/a.png"), QSize(8, 8), 10, Status(status), progress));
    const ModelData model(nullptr, list);
    const DelegateData delegate(nullptr, list);
    QImage image(width, 70, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        delegate.paint(&painter, rowOption(image.rect()), model.index(0));
    }
    // Above the texts, and on the last line but one.
    QCOMPARE(filledWidth(image, 2), filled);
    QCOMPARE(filledWidth(image, 68), filled);
    // The bottom line is left as it was.
    QCOMPARE(filledWidth(image, 69), 0);
}

void tst_wData_delegate::statusColours_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QColor>("colour"); // invalid: nothing drawn
    // Successful rows draw in teal, waiting and failed rows in black, and normal and running rows
    // draw no status text.
    QTest::newRow("successful") << int(Status::SUCCESS) << teal;
    QTest::newRow("waiting") << int(Status::WAITING) << QColor(Qt::black);
    QTest::newRow("failed") << int(Status::FAILED) << QColor(Qt::black);
    QTest::newRow("normal: empty cell") << int(Status::NORMAL) << QColor();
    QTest::newRow("running: empty cell") << int(Status::RUNNING) << QColor();
}

void tst_wData_delegate::statusColours()
{
    QFETCH(int, status);
    QFETCH(QColor, colour);

    JobList list;
    list.append(makeRecord(QStringLiteral("/pics/a.png"), QSize(8, 8), 10, Status(status), 0));
    const ModelData model(nullptr, list);
    const DelegateData delegate(nullptr, list);
    QImage image(800, 70, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QStyleOptionViewItem option = rowOption(image.rect());
    delegate.paint(&painter, option, model.index(0));
    // The painter's pen is back to black after paint, so a teal status does not carry into the
    // next row.
    QCOMPARE(painter.pen().color(), QColor(Qt::black));
    painter.end();

    // The cell comes from the same layout function, fed the same font height the painter reads.
    const QRect cell = row_columns(option.rect, option.fontMetrics.height()).status;
    const QColor found = darkest(image, cell);
    if (!colour.isValid()) {
        QCOMPARE(found, QColor(Qt::white));
        return;
    }
    QVERIFY2(near(found, colour), qPrintable(found.name()));
    // Right-aligned: the ink ends at the cell's right edge, bar the glyph's
    // own bearing, and nothing spills past it.
    QVERIFY(inkedRight(image, cell.adjusted(0, 0, 20, 0)) <= cell.right());
    // The ink ends within three pixels of the right edge, so the text is right-aligned and not
    // merely inside the cell.
    QVERIFY(inkedRight(image, cell) >= cell.right() - 3);
}

// A failed row painted right after a successful one comes out black, not teal.
void tst_wData_delegate::nextRowIsBlackAgain()
{
    JobList list;
    list.append(makeRecord(QStringLiteral("/pics/a.png"), QSize(8, 8), 10, Status::SUCCESS));
    list.append(makeRecord(QStringLiteral("/pics/b.png"), QSize(8, 8), 10, Status::FAILED));
    const ModelData model(nullptr, list);
    const DelegateData delegate(nullptr, list);
    QImage image(800, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        delegate.paint(&painter, rowOption(QRect(0, 0, 800, 70)), model.index(0));
        delegate.paint(&painter, rowOption(QRect(0, 70, 800, 70)), model.index(1));
    }
    const QStyleOptionViewItem second = rowOption(QRect(0, 70, 800, 70));
    // The second row sits at y = 70, so its status cell is looked up with that row's rectangle.
    const QColor found = darkest(image, row_columns(second.rect, second.fontMetrics.height()).status);
    QVERIFY2(near(found, Qt::black), qPrintable(found.name()));
}

void tst_wData_delegate::rowTexts_data()
{
    QTest::addColumn<QString>("productClass");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("imageOpened");
    QTest::addColumn<bool>("sizeKnown");
    QTest::addColumn<qint64>("sourceBytes"); // -1: no file
    QTest::addColumn<qint64>("outputBytes"); // -1: no file
    QTest::addColumn<QString>("resolutionText");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QColor>("statusPen");

    const QColor black(Qt::black);
    // Resolutions show as width * height; a size of 2048 bytes shows as 2.0 KB.
    const QString pixels = QStringLiteral("512 * 256");
    const QString bytes = QStringLiteral("2.0 KB");
    QTest::newRow("normal") << Pictavo::class_name << int(Status::NORMAL) << true << true << 100LL << -1LL << pixels
                            << bytes << "" << black;
    QTest::newRow("running") << Pictavo::class_name << int(Status::RUNNING) << true << true << 100LL << -1LL << pixels
                             << bytes << "" << black;
    QTest::newRow("waiting") << Pictavo::class_name << int(Status::WAITING) << true << true << 100LL << -1LL << pixels
                             << bytes << "Waiting" << black;
    QTest::newRow("failed") << Pictavo::class_name << int(Status::FAILED) << true << true << 100LL << -1LL << pixels
                            << bytes << "Failed" << black;
    // For Pictavo a successful row says Successful, while for Tersalo it shows the output size and
    // its saving against the source.
    QTest::newRow("successful icon") << Pictavo::class_name << int(Status::SUCCESS) << true << true << 100LL << 50LL
                                     << pixels << bytes << "Successful" << teal;
    QTest::newRow("optimised copy 40% smaller") << Tersalo::class_name << int(Status::SUCCESS) << true << true
                                                << 1000LL << 600LL << pixels << bytes << "600 Btyes (-40.0%)" << teal;
    QTest::newRow("optimised copy grown") << Tersalo::class_name << int(Status::SUCCESS) << true << true << 1000LL
                                          << 1250LL << pixels << bytes << "1.2 KB (+25.0%)" << teal;
    QTest::newRow("optimised copy of an empty file") << Tersalo::class_name << int(Status::SUCCESS) << true << true
                                                     << 0LL << 10LL << pixels << bytes << "10 Btyes" << teal;
    QTest::newRow("source deleted since") << Tersalo::class_name << int(Status::SUCCESS) << true << true << -1LL
                                          << 10LL << pixels << bytes << "10 Btyes" << teal;
    // An output deleted since leaves the status cell empty but its colour teal.
    QTest::newRow("output deleted since") << Tersalo::class_name << int(Status::SUCCESS) << true << true << 1000LL
                                          << -1LL << pixels << bytes << "" << teal;
    QTest::newRow("optimising product waiting") << Tersalo::class_name << int(Status::WAITING) << true << true
                                                << 1000LL << 600LL << pixels << bytes << "Waiting" << black;
    // A record without image data draws neither resolution nor size.
    QTest::newRow("not an image: empty cells") << Pictavo::class_name << int(Status::FAILED) << false << false
                                               << 100LL << -1LL << "" << "" << "Failed" << black;
    QTest::newRow("size unknown: empty cell") << Pictavo::class_name << int(Status::NORMAL) << true << false << 100LL
                                              << -1LL << pixels << "" << "" << black;
}

// What each cell shows, where and in which colour, as the paint engine
// receives the texts; an empty cell draws nothing.
void tst_wData_delegate::rowTexts()
{
    QFETCH(QString, productClass);
    QFETCH(int, status);
    QFETCH(bool, imageOpened);
    QFETCH(bool, sizeKnown);
    QFETCH(qint64, sourceBytes);
    QFETCH(qint64, outputBytes);
    QFETCH(QString, resolutionText);
    QFETCH(QString, sizeText);
    QFETCH(QString, statusText);
    QFETCH(QColor, statusPen);

    // The old scope is dropped before the new one is built, so only one is alive at a time.
    product.reset();
    product = std::make_unique<ProductScope>(productClass);
    const QString source = folder->filePath(QStringLiteral("a.png"));
    const QString output = folder->filePath(QStringLiteral("optimized_a.png"));
    if (sourceBytes >= 0)
        writeBytes(source, sourceBytes);
    if (outputBytes >= 0)
        writeBytes(output, outputBytes);

    const ImageMeta meta = imageOpened
                               ? ImageMeta{source, QSize(512, 256), sizeKnown ? 2048 : std::optional<std::uint64_t>()}
                               : ImageMeta{};
    auto record = std::make_shared<ItemData>(source, meta);
    record->status = Status(status);
    record->setDstfile(output);
    JobList list;
    list.append(record);
    const ModelData model(nullptr, list);
    const DelegateData delegate(nullptr, list);

    RecordingDevice device;
    QPainter painter(&device);
    // The second row of a 1000-pixel wide view, at y = 70.
    const QStyleOptionViewItem option = rowOption(QRect(0, 70, 1000, 70));
    delegate.paint(&painter, option, model.index(0));
    QCOMPARE(painter.pen().color(), QColor(Qt::black));
    painter.end();

    const RowColumns columns = row_columns(option.rect, option.fontMetrics.height());
    struct Cell {
        QString text;
        QRect rect;
        bool right;
        QColor pen;
    };
    QList<Cell> expected;
    // Expected cells in the order the painter draws them; those with empty text are expected to
    // draw nothing.
    for (const Cell& cell : {Cell{source, columns.filepath, false, Qt::black},
                             Cell{resolutionText, columns.resolution, false, Qt::black},
                             Cell{sizeText, columns.size, false, Qt::black},
                             Cell{statusText, columns.status, true, statusPen}})
        if (!cell.text.isEmpty())
            expected << cell;

    const QList<DrawnText> drawn = device.texts();
    // The counts match only if every empty cell drew nothing at all.
    QCOMPARE(drawn.size(), expected.size());
    for (qsizetype k = 0; k < drawn.size(); ++k) {
        const DrawnText& text = drawn[k];
        const Cell& cell = expected[k];
        QCOMPARE(text.text, cell.text);
        QCOMPARE(text.pen, cell.pen);
        // Right alignment is checked on real pixels (statusColours): the
        // recording device lays text out without hinting.
        if (cell.right)
            QVERIFY(text.at.x() > cell.rect.center().x());
        else
            QCOMPARE(text.at.x(), qreal(cell.rect.x()));
        // The baseline lies in the 25-pixel band, so the text sits at its top.
        QVERIFY(text.at.y() > cell.rect.top() && text.at.y() < cell.rect.top() + 25);
    }
}

void tst_wData_delegate::longTextsElidedInTheMiddle()
{
    // A path of over 200 characters that cannot fit the 40-pixel path column of a 250-pixel row.
    const QString path = QStringLiteral("/pictures/") + QString(200, QLatin1Char('x')) + QStringLiteral("/end.png");
    JobList list;
    // A nine-digit resolution gives a long text for a 10-pixel column, so it is cut too.
    list.append(makeRecord(path, QSize(123456789, 987654321), 10, Status::WAITING));
    const ModelData model(nullptr, list);
    const DelegateData delegate(nullptr, list);
    RecordingDevice device;
    QPainter painter(&device);
    const QStyleOptionViewItem option = rowOption(QRect(0, 0, 250, 70));
    delegate.paint(&painter, option, model.index(0));
    painter.end();

    const QList<DrawnText> drawn = device.texts();
    QVERIFY(!drawn.isEmpty());
    const QString& shown = drawn[0].text;
    // U+2026 is the ellipsis; keeping the first and last characters shows the text was cut in the
    // middle.
    QVERIFY2(shown.startsWith(QStringLiteral("/")) && shown.endsWith(QStringLiteral("g")) &&
                 shown.contains(QChar(0x2026)),
             qPrintable(shown));
    const RowColumns columns = row_columns(option.rect, option.fontMetrics.height());
    // The cut path fits the path column's width.
    QVERIFY(option.fontMetrics.horizontalAdvance(shown) <= columns.filepath.width());
    // Every drawn text is short, so each column was cut to fit.
    for (const auto& text : drawn)
        QVERIFY2(text.text.size() < 20, qPrintable(text.text));
}

void tst_wData_delegate::rowWithoutRecordPaintsNoText()
{
    JobList list;
    list.append(makeRecord(QStringLiteral("/pics/a.png"), QSize(8, 8), 10, Status::WAITING));
    const ModelData model(nullptr, list);
    const QModelIndex index = model.index(0);
    list.clear(); // the view may paint a row once more before it learns of the removal
    const DelegateData delegate(nullptr, list);
    RecordingDevice device;
    QPainter painter(&device);
    // The index still names row 0 but the list is empty.
    delegate.paint(&painter, rowOption(QRect(0, 0, 800, 70)), index);
    QCOMPARE(painter.pen().color(), QColor(Qt::black));
    painter.end();
    QVERIFY(device.texts().isEmpty());
}

// ---------------------------------------------------------------------------
// Mouse handling

namespace {

// Row 1 of a list of two, 960 pixels wide: its status cell spans 652 to 889.
struct MouseRig {
    // Both receivers write to the log in the order the signals come; the status entry keeps the
    // tooltip current at that moment, showing whether the tip changed before or after the click.
    explicit MouseRig(Status status)
    {
        list.append(makeRecord(QStringLiteral("/pics/first.png"), QSize(8, 8), 10, Status::SUCCESS));
        list.append(makeRecord(QStringLiteral("/pics/second.png"), QSize(8, 8), 10, status));
        QObject::connect(&delegate, &DelegateData::signalStatus, &delegate, [this](int row) {
            log << QStringLiteral("status %1, tip %2").arg(row).arg(QToolTip::text());
        });
        QObject::connect(&delegate, &DelegateData::signalCursor, &delegate, [this](Qt::CursorShape shape) {
            log << (shape == Qt::PointingHandCursor ? QStringLiteral("hand") : QStringLiteral("arrow"));
        });
    }

    // The status cell of this rig's row, by the same layout the painter uses.
    QRect cell() const { return row_columns(option.rect, option.fontMetrics.height()).status; }

    // Moves report no buttons held, other events the given button; returns whether the painter
    // consumed the event.
    bool send(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton, int row = 1)
    {
        QMouseEvent event(type, at, QPointF(at) + QPointF(100, 100), button,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        return delegate.editorEvent(&event, &model, option, model.index(row));
    }

    JobList list;
    // Declared after list, so the model and the painter are built with a list that already exists.
    ModelData model{nullptr, list};
    DelegateData delegate{nullptr, list};
    QStyleOptionViewItem option = rowOption(QRect(0, 70, 960, 70));
    QStringList log;
};

} // namespace

void tst_wData_delegate::mouseOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("consumed");

    const int move = QEvent::MouseMove;
    const int press = QEvent::MouseButtonPress;
    const int release = QEvent::MouseButtonRelease;
    const int doubleClick = QEvent::MouseButtonDblClick;
    const QStringList arrow{"arrow"};
    const QStringList hand{"hand"};
    // The click's log entry when the tip was still the sentinel at the moment of emission.
    const QString clicked = QStringLiteral("status 1, tip ") + sentinel;

    struct State {
        const char* name;
        Status status;
    };
    const State states[] = {{"normal", Status::NORMAL},   {"waiting", Status::WAITING}, {"running", Status::RUNNING},
                            {"success", Status::SUCCESS}, {"failed", Status::FAILED}};
    const std::pair<const char*, int> events[] = {
        {"move", move}, {"press", press}, {"release", release}, {"double-click", doubleClick}};
    // Outside the status cell every event of every row gives the arrow alone.
    for (const State& state : states)
        for (const auto& [name, type] : events)
            QTest::addRow("%s, %s outside", state.name, name)
                << int(state.status) << type << false << arrow << sentinel << false;

    // Normal and waiting rows click on release, then report the arrow; nothing is consumed.
    for (const Status status : {Status::NORMAL, Status::WAITING}) {
        const char* name = status == Status::NORMAL ? "normal" : "waiting";
        QTest::addRow("%s, move", name) << int(status) << move << true << arrow << sentinel << false;
        QTest::addRow("%s, press", name) << int(status) << press << true << arrow << sentinel << false;
        QTest::addRow("%s, release: click, then arrow", name)
            << int(status) << release << true << QStringList{clicked, "arrow"} << sentinel << false;
        QTest::addRow("%s, double-click", name) << int(status) << doubleClick << true << arrow << sentinel << false;
    }
    // A running row gives no click at all.
    QTest::newRow("running, move") << int(Status::RUNNING) << move << true << arrow << sentinel << false;
    QTest::newRow("running, press") << int(Status::RUNNING) << press << true << arrow << sentinel << false;
    QTest::newRow("running, release: no click") << int(Status::RUNNING) << release << true << arrow << sentinel
                                                << false;
    QTest::newRow("running, double-click") << int(Status::RUNNING) << doubleClick << true << arrow << sentinel
                                           << false;
    // Successful and failed rows show the hand and their tip and consume move, press and release;
    // a double-click gives the arrow and is not consumed.
    QTest::newRow("success, move") << int(Status::SUCCESS) << move << true << hand << explore << true;
    QTest::newRow("success, press") << int(Status::SUCCESS) << press << true << hand << explore << true;
    // The log shows the sentinel at the click, so the tip changes after the signal.
    QTest::newRow("success, release: click before the tip")
        << int(Status::SUCCESS) << release << true << QStringList{clicked, "hand"} << explore << true;
    QTest::newRow("success, double-click") << int(Status::SUCCESS) << doubleClick << true << arrow << sentinel
                                           << false;
    QTest::newRow("failed, move") << int(Status::FAILED) << move << true << hand << failedTip << true;
    // A press does not click; only the release does.
    QTest::newRow("failed, press: no click") << int(Status::FAILED) << press << true << hand << failedTip << true;
    QTest::newRow("failed, release: click before the tip")
        << int(Status::FAILED) << release << true << QStringList{clicked, "hand"} << failedTip << true;
    QTest::newRow("failed, double-click") << int(Status::FAILED) << doubleClick << true << arrow << sentinel
                                          << false;
}

void tst_wData_delegate::mouseOutcomes()
{
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(bool, inside);
    QFETCH(QStringList, log);
    QFETCH(QString, tip);
    QFETCH(bool, consumed);

    MouseRig rig{Status(status)};
    // Worked numbers: at 960 wide the status cell starts at 0.3 * 960 - 50 = 238 wide after lefts
    // 50, 394 and 566, so at 652.
    QCOMPARE(rig.cell(), QRect(652, 70 + static_cast<int>(35 - rig.option.fontMetrics.height() / 2.0), 238, 25));
    // Inside: the middle of the status cell; outside: the path column.
    const QPoint at = inside ? rig.cell().center() : QPoint(100, rig.cell().center().y());
    QCOMPARE(rig.send(QEvent::Type(type), at), consumed);
    QCOMPARE(rig.log, log);
    QCOMPARE(QToolTip::text(), tip);
}

void tst_wData_delegate::statusCellEdges_data()
{
    QTest::addColumn<int>("dx"); // from the cell's left edge
    QTest::addColumn<int>("dy"); // from the cell's top
    QTest::addColumn<bool>("inside");
    QTest::newRow("top left corner") << 0 << 0 << true;
    // At width 238 and height 25 the last pixels inside are 237 and 24; 238 and 25 already lie
    // outside.
    QTest::newRow("bottom right corner") << 237 << 24 << true;
    QTest::newRow("left of the cell") << -1 << 10 << false;
    QTest::newRow("right of the cell") << 238 << 10 << false;
    QTest::newRow("above the cell") << 10 << -1 << false;
    QTest::newRow("below the cell") << 10 << 25 << false;
}

void tst_wData_delegate::statusCellEdges()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(bool, inside);
    MouseRig rig{Status::SUCCESS};
    const QPoint at = rig.cell().topLeft() + QPoint(dx, dy);
    QCOMPARE(rig.send(QEvent::MouseMove, at), inside);
    QCOMPARE(rig.log, QStringList{inside ? "hand" : "arrow"});
}

void tst_wData_delegate::anyButtonCounts()
{
    MouseRig rig{Status::NORMAL};
    // A right-button release on a normal row still clicks.
    QVERIFY(!rig.send(QEvent::MouseButtonRelease, rig.cell().center(), Qt::RightButton));
    QCOMPARE(rig.log, (QStringList{QStringLiteral("status 1, tip ") + sentinel, "arrow"}));

    // Events other than the mouse's report the arrow, whatever the row.
    MouseRig success{Status::SUCCESS};
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    // A key event on a successful row reports the arrow and is not consumed.
    QVERIFY(!success.delegate.editorEvent(&key, &success.model, success.option, success.model.index(1)));
    QCOMPARE(success.log, QStringList{"arrow"});
}

void tst_wData_delegate::rowWithoutRecordEmitsNothing()
{
    MouseRig rig{Status::SUCCESS};
    const QModelIndex index = rig.model.index(1);
    // The list is emptied after the index was taken.
    rig.list.clear();
    QMouseEvent event(QEvent::MouseButtonRelease, rig.cell().center(), QPointF(0, 0), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QVERIFY(!rig.delegate.editorEvent(&event, &rig.model, rig.option, index));
    QVERIFY(rig.log.isEmpty());
    // No signal, and the tooltip is left alone.
    QCOMPARE(QToolTip::text(), sentinel);
}

void tst_wData_delegate::recordReadAgainAfterTheClick_data()
{
    QTest::addColumn<QString>("change"); // what the click's receiver does
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("consumed");
    // Emptied list: nothing follows the click; requeued: the arrow, unconsumed; failed: the hand
    // and the failed tip, consumed.
    QTest::newRow("list cleared: nothing more") << "clear" << QStringList{} << sentinel << false;
    QTest::newRow("queued again: arrow") << "requeue" << QStringList{"arrow"} << sentinel << false;
    QTest::newRow("failed meanwhile: its tip") << "fail" << QStringList{"hand"} << failedTip << true;
}

// The click's receiver runs inside the handler and may change the list; what
// follows goes by the list as it then stands.
void tst_wData_delegate::recordReadAgainAfterTheClick()
{
    QFETCH(QString, change);
    QFETCH(QStringList, after);
    QFETCH(QString, tip);
    QFETCH(bool, consumed);

    MouseRig rig{Status::SUCCESS};
    // Connected after the rig's logger, and receivers run in connection order, so the click is
    // logged with the sentinel tip before the list is changed.
    QObject::connect(&rig.delegate, &DelegateData::signalStatus, &rig.delegate, [&](int row) {
        if (change == QLatin1String("clear"))
            rig.list.clear();
        else if (change == QLatin1String("requeue"))
            rig.list.at(row)->status = Status::WAITING;
        else
            rig.list.at(row)->status = Status::FAILED;
    });
    QCOMPARE(rig.send(QEvent::MouseButtonRelease, rig.cell().center()), consumed);
    QCOMPARE(rig.log, QStringList{QStringLiteral("status 1, tip ") + sentinel} + after);
    QCOMPARE(QToolTip::text(), tip);
}

// An error escaping a receiver must not end the program from inside Qt's
// event handling: the handler reports it as one line and goes on.
void tst_wData_delegate::receiverErrorIsReported()
{
    MouseRig rig{Status::SUCCESS};
    QObject::connect(&rig.delegate, &DelegateData::signalStatus, &rig.delegate,
                     [](int) { throw std::runtime_error("the file manager is gone"); });
    Capture capture(2);
    QVERIFY(!rig.send(QEvent::MouseButtonRelease, rig.cell().center()));
    const QByteArray text = capture.text();
    // Exactly one line, ending with the error's message, and the event is not consumed.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY2(text.endsWith("the file manager is gone\n"), text.constData());
}

QTEST_MAIN(tst_wData_delegate)
#include "tst_wData_delegate.moc"
