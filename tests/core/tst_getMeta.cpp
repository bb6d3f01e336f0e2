// get_meta: the canonical path, the size from the content whatever the name,
// and an empty record for anything that is not an image.
#include "common.h"
#include "imaging/ico.h"
#include "imaging/image.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <zlib.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds one PNG chunk: the big-endian length of the data, the four-byte type, the data, then a
// CRC-32 over type and data but not over the length; an IEND chunk with no data is 12 bytes.
QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return out + crc;
}

// A PNG signature and header that claim a size, with no pixel data behind.
QByteArray pngHeader(quint32 width, quint32 height)
{
    // The 13 bytes of IHDR data: width and height as big-endian 32-bit values at offsets 0 and 4,
    // then depth and colour type; compression, filter and interlace stay 0.
    QByteArray ihdr(13, '\0');
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // truecolour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", {});
}

QByteArray icoOf(int side)
{
    // Every channel of every pixel is 0x80; a side of 256 needs 256 * 256 * 4 = 262144 bytes.
    std::vector<std::uint8_t> pixels(std::size_t(side) * std::size_t(side) * 4, 0x80);
    auto image = imaging::Image::rgba(std::uint32_t(side), std::uint32_t(side), pixels);
    const auto bytes = imaging::encode_ico(image.value());
    return QByteArray(reinterpret_cast<const char*>(bytes.value().data()), qsizetype(bytes.value().size()));
}

} // namespace

class tst_getMeta : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void records_data();
    void records();
    void linkGivesTheTarget();
    void relativePathBecomesAbsolute();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// The files are made once, in dir_, and shared by all rows; a failing check here stops the whole
// test case.
void tst_getMeta::initTestCase()
{
    QVERIFY(dir_.isValid());
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QVERIFY(photo.save(path("photo.jpg"), "JPEG"));
    // JPEG bytes under a .png name, so that only reading the content can give 40 by 30.
    QVERIFY(photo.save(path("jpeg-named.png"), "JPEG"));
    QVERIFY(photo.save(path("picture.png"), "PNG"));
    writeFile(path("icon.ico"), icoOf(256));
    writeFile(path("text.png"), "just some text\n");
    writeFile(path("empty.png"), {});
    // The header claims 20000 * 10000 = 200,000,000 pixels with no pixel data behind them; the row
    // expects this file to be refused.
    writeFile(path("bomb.png"), pngHeader(20000, 10000));
    // The first 20 bytes are the 8 of the signature, the 4 of the IHDR length, the 4 of its type
    // and the 4 of the width, so the height is missing.
    writeFile(path("cut.png"), pngHeader(40, 30).left(20));
    QVERIFY(QDir(dir_.path()).mkdir("folder.png"));
    // A pipe that nothing writes to and a link to an endless device: waiting on either, or reading
    // it to its end, would never finish.
    QVERIFY(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600) == 0);
    QVERIFY(QFile::link("/dev/zero", path("zero.png")));
}

void tst_getMeta::records_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QSize>("resolution");

    QTest::newRow("JPEG") << "photo.jpg" << true << QSize(40, 30);
    QTest::newRow("PNG") << "picture.png" << true << QSize(40, 30);
    QTest::newRow("JPEG named .png: the content decides") << "jpeg-named.png" << true << QSize(40, 30);
    QTest::newRow("ICO: its largest image") << "icon.ico" << true << QSize(256, 256);
    QTest::newRow("text named .png") << "text.png" << false << QSize();
    QTest::newRow("empty file") << "empty.png" << false << QSize();
    QTest::newRow("more pixels than the limit") << "bomb.png" << false << QSize();
    QTest::newRow("header cut short") << "cut.png" << false << QSize();
    QTest::newRow("folder") << "folder.png" << false << QSize();
    // Neither may hold the reader thread: nothing writes to the pipe, and
    // the device never ends.
    QTest::newRow("named pipe") << "pipe.png" << false << QSize();
    QTest::newRow("device") << "zero.png" << false << QSize();
    QTest::newRow("missing") << "missing.png" << false << QSize();
}

void tst_getMeta::records()
{
    QFETCH(QString, name);
    QFETCH(bool, listed);
    QFETCH(QSize, resolution);

    const ImageMeta meta = get_meta(path(name));
    if (!listed) {
        // A file that is not listed gives a record with no path, no resolution and no size, not a
        // partly filled one.
        QVERIFY(!meta.filepath && !meta.resolution && !meta.size);
        return;
    }
    // Compared with the canonical form, so links and "." parts must be resolved.
    QCOMPARE(meta.filepath.value_or(QString()), QFileInfo(path(name)).canonicalFilePath());
    QCOMPARE(meta.resolution.value_or(QSize()), resolution);
    // The size is the file's byte count, not its pixel count.
    QCOMPARE(meta.size.value_or(0), std::uint64_t(QFileInfo(path(name)).size()));
}

void tst_getMeta::linkGivesTheTarget()
{
    QVERIFY(QFile::link(path("photo.jpg"), path("link.jpg")));
    // Both the "/./" and the link are resolved, so the path is the canonical one of photo.jpg.
    const ImageMeta meta = get_meta(dir_.path() + "/./link.jpg");
    QCOMPARE(meta.filepath.value_or(QString()), QFileInfo(path("photo.jpg")).canonicalFilePath());
    // The byte size is taken at the path given, links followed.
    QCOMPARE(meta.size.value_or(0), std::uint64_t(QFileInfo(path("photo.jpg")).size()));
}

void tst_getMeta::relativePathBecomesAbsolute()
{
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    const ImageMeta meta = get_meta("picture.png");
    // The old folder is restored before any comparison, because a failing QCOMPARE returns at once
    // and would leave the process standing in dir_.
    QDir::setCurrent(before);
    QCOMPARE(meta.filepath.value_or(QString()), QFileInfo(path("picture.png")).canonicalFilePath());
}

QTEST_GUILESS_MAIN(tst_getMeta)
#include "tst_getMeta.moc"
