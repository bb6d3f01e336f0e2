#pragma once
// Helpers of the image list tests: a product over temporary folders and job
// records.

#include "products.h"
#include "widgets/wData.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

// Sets PRODUCT to a product of the given class for its lifetime. Every folder
// the product looks at (home, Documents, local application data) lies in a
// temporary folder, so no real folder is touched.
class ProductScope {
public:
    explicit ProductScope(const QString& className)
    {
        if (!folder.isValid())
            qFatal("no temporary folder for the product");
        const QString home = folder.filePath(QStringLiteral("home"));
        const QString local = folder.filePath(QStringLiteral("local"));
        QDir().mkpath(home);
        QDir().mkpath(local);
        // An empty XDG_CONFIG_HOME has no user-dirs file, so Documents is
        // HOME/Documents.
        QDir().mkpath(folder.filePath(QStringLiteral("config")));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("USERPROFILE", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
        qputenv("LOCALAPPDATA", QFile::encodeName(local));
        load_common();
        if (className == Tersalo::class_name)
            product = std::make_unique<Tersalo>();
        else
            product = std::make_unique<Pictavo>();
        if (!product->output_path().startsWith(folder.path()) || !product->profile_path().startsWith(folder.path()))
            qFatal("the product's folders are outside the temporary folder");
        PRODUCT = product.get();
    }
    ~ProductScope() { PRODUCT = nullptr; }

    ProductScope(const ProductScope&) = delete;
    ProductScope& operator=(const ProductScope&) = delete;

private:
    QTemporaryDir folder;
    std::unique_ptr<Base> product;
};

// A record as the reader thread builds it from a complete metadata record.
inline JobList::Item makeRecord(const QString& path, QSize resolution = QSize(512, 256),
                                std::optional<std::uint64_t> size = 2048, Status status = Status::NORMAL,
                                int progress = 0)
{
    auto record = std::make_shared<ItemData>(path, ImageMeta{path, resolution, size});
    record->status = status;
    record->progress = progress;
    return record;
}
