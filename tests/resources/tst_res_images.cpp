// The embedded images: registered only on request, uncompressed, with the
// kinds and sizes the windows expect.
#include "res_images.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QResource>
#include <QtEndian>
#include <QtTest>

namespace {

// The order matters: pngs_data takes the first four entries as the PNG images, and icons_data
// names the last two by hand. rootHoldsTheSixFiles sorts a copy, so only that test ignores the
// order.
const QStringList names = {"add.png", "clear.png", "output.png", "about.png", "pictavo.ico", "tersalo.ico"};

// Gives an empty array when the file cannot be opened. Callers therefore cannot tell a missing
// file from an empty one, which is why paths rejects an empty source before comparing.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// There is no bounds check: the caller must make sure that at + 2 bytes (at + 4 for le32) lie
// inside bytes. icons checks the size of the whole directory before it reads any entry.
quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The default values are what pngHeader returns for a stream that is not a PNG, so every
// comparison against a real value fails.
struct PngHeader {
    quint32 width = 0;
    quint32 height = 0;
    int depth = -1;
    int colourType = -1;
    int interlace = -1;
};

// The IHDR fields of a PNG stream; all -1 when the stream is no PNG.
PngHeader pngHeader(const QByteArray& png)
{
    // The IHDR fields are read at fixed offsets: width at 16 and height at 20 (big-endian), bit
    // depth at 24, colour type at 25 and interlace at 28. A stream shorter than 33 bytes, or one
    // whose first chunk is not IHDR, is rejected before any of these reads.
    if (png.size() < 33 || !png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(12, 4) != "IHDR")
        return {};
    return {qFromBigEndian<quint32>(png.constData() + 16), qFromBigEndian<quint32>(png.constData() + 20),
            static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25]),
            static_cast<unsigned char>(png[28])};
}

} // namespace

class tst_res_images : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void paths_data();
    void paths();
    void rootHoldsTheSixFiles();
    void pngs_data();
    void pngs();
    void icons_data();
    void icons();
    void cleanupTestCase();

private:
    QStringList foldersBefore_;
};

// Runs once, before any test. Each name is checked while nothing has been registered yet.
void tst_res_images::initTestCase()
{
    // Nothing registers the images behind start-up's back.
    for (const QString& name : names)
        QVERIFY2(!QFile::exists(u':' + name), qPrintable(name));
    // The root folders must be recorded before registering, so that rootHoldsTheSixFiles can prove
    // the images added no folder.
    foldersBefore_ = QDir(QStringLiteral(":/")).entryList(QDir::Dirs);
    // Registration lasts until cleanupTestCase, and every test between the two relies on it.
    res_images::qInitResources();
}

void tst_res_images::paths_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_res_images::paths()
{
    QFETCH(QString, name);
    // RESOURCES_DIR is supplied by the build and points at the source copies. The embedded bytes
    // must match them exactly, under both the ":name" and ":/name" spellings.
    const QByteArray source = contents(QStringLiteral(RESOURCES_DIR "/") + name);
    QVERIFY(!source.isEmpty());
    QCOMPARE(contents(u':' + name), source);
    QCOMPARE(contents(QStringLiteral(":/") + name), source);

    const QResource resource(QStringLiteral(":/") + name);
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // No locale: every locale sees the same file.
    QVERIFY(QResource(QStringLiteral(":/") + name, QLocale(QLocale::German, QLocale::Austria)).isValid());
}

// The files at the root must be exactly the six names, with nothing extra. Folders are compared
// with the snapshot taken before registration, because other resources may already hold folders at
// the root.
void tst_res_images::rootHoldsTheSixFiles()
{
    QStringList expected = names;
    expected.sort();
    // QDir::Name orders the entries by name. This matches expected, which was sorted the same way,
    // and all six names are lower case.
    QCOMPARE(QDir(QStringLiteral(":/")).entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(QDir(QStringLiteral(":/")).entryList(QDir::Dirs), foldersBefore_);
}

void tst_res_images::pngs_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : names.mid(0, 4))
        QTest::newRow(qPrintable(name)) << name;
}

void tst_res_images::pngs()
{
    QFETCH(QString, name);
    // QImage decodes the file and may convert it. Its header bytes are therefore read separately
    // below to check how the file itself is stored.
    const QImage image(u':' + name);
    QCOMPARE(image.size(), QSize(512, 512));
    QVERIFY(image.hasAlphaChannel());

    const PngHeader header = pngHeader(contents(u':' + name));
    QCOMPARE(header.depth, 8);
    QCOMPARE(header.colourType, 6); // truecolour with alpha
    QCOMPARE(header.interlace, 0);
}

void tst_res_images::icons_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("pictavo.ico") << "pictavo.ico";
    QTest::newRow("tersalo.ico") << "tersalo.ico";
}

void tst_res_images::icons()
{
    QFETCH(QString, name);
    // The list is ordered by height, and the checks rely on that twice: offered is sorted the same
    // way, and the k-th directory entry must hold the k-th size, so the file must store its images
    // smallest first.
    const QList<QSize> sizes = {{15, 16}, {23, 24}, {30, 32}, {46, 48}, {61, 64}, {121, 128}, {243, 256}};

    QList<QSize> offered = QIcon(u':' + name).availableSizes();
    // availableSizes gives no promised order, so it is sorted before the comparison.
    std::sort(offered.begin(), offered.end(), [](QSize a, QSize b) { return a.height() < b.height(); });
    QCOMPARE(offered, sizes);

    // The layout the program's own ICO writer uses.
    const QByteArray ico = contents(u':' + name);
    // The file needs at least a 6-byte header plus seven 16-byte entries, which is 118 bytes,
    // before any of the le16 or le32 reads below.
    QVERIFY(ico.size() >= 6 + 16 * 7);
    // The header words are reserved 0, type 1 and an image count of 7.
    QCOMPARE(le16(ico, 0), quint16(0));
    QCOMPARE(le16(ico, 2), quint16(1));
    QCOMPARE(le16(ico, 4), quint16(7));
    // The first image starts right after the directory, at 118. Each following image starts where
    // the previous one ended.
    quint32 offset = 6 + 16 * 7;
    for (int k = 0; k < 7; ++k) {
        const qsizetype entry = 6 + 16 * k;
        // Width and height are single bytes, so 256 is stored as 0. For example, the last entry,
        // 243×256, must hold the bytes 243 and 0.
        QCOMPARE(int(static_cast<unsigned char>(ico[entry])), sizes[k].width() % 256);
        QCOMPARE(int(static_cast<unsigned char>(ico[entry + 1])), sizes[k].height() % 256);
        QCOMPARE(int(ico[entry + 2]), 0); // colour count
        QCOMPARE(int(ico[entry + 3]), 0); // reserved
        QCOMPARE(le16(ico, entry + 4), quint16(0)); // planes
        // 32 bits per pixel.
        QCOMPARE(le16(ico, entry + 6), quint16(32));
        QCOMPARE(le32(ico, entry + 12), offset);
        const quint32 length = le32(ico, entry + 8);
        // The image must lie inside the file before mid() cuts it out. A length running past the
        // end would otherwise yield a short slice that pngHeader rejects.
        QVERIFY(offset + length <= quint32(ico.size()));
        // Every image payload must itself be a PNG of the size listed for its entry.
        const PngHeader header = pngHeader(ico.mid(offset, length));
        QCOMPARE(QSize(int(header.width), int(header.height)), sizes[k]);
        QCOMPARE(header.depth, 8);
        QCOMPARE(header.colourType, 6);
        offset += length;
    }
    // The images are contiguous and nothing follows the last one.
    QCOMPARE(offset, quint32(ico.size()));
}

void tst_res_images::cleanupTestCase()
{
    // After unregistering, the names must vanish again.
    res_images::qCleanupResources();
    for (const QString& name : names)
        QVERIFY2(!QFile::exists(u':' + name), qPrintable(name));
}

// Creates a GUI application object, which QIcon needs.
QTEST_MAIN(tst_res_images)
#include "tst_res_images.moc"
