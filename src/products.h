#pragma once
// The product descriptions and the encrypted profile settings store.

#include "common.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// What every product shares, and the running product's own values, which the
// derived constructor passes in so that they read through a Base as well.
class Base {
public:
    // Product identifiers; a product's `name` is one of them.
    static constexpr int Pictavo = 0;
    static constexpr int Tersalo = 1;

    static constexpr int plat = WIN ? 1 : MAC ? 2 : 3;

    static const QString brand;
    static const QString website;
    static const QString contact;
    static const QStringList inExts;
    // The add-images dialog's filter list, line feeds and blanks included.
    static const QString selectExts;

    const QString class_name; // "Pictavo" or "Tersalo"
    const int name;
    const int pid;
    const QString ver;
    const QString title;
    const QString icon; // resource path of the window icon
    const QString product_name;

    // Computed at every read: the environment and the Documents folder may
    // change while the program runs.
    QString profile_path() const;
    QString output_path() const; // the default output folder
    QString profile_file() const;

    virtual ~Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

protected:
    // Creates the profile folder and the default output folder where nothing
    // stands at their paths; a failure is one line on standard output.
    Base(QString className, int productName, int productId, QString version, QString productTitle,
         QString iconPath);
};

class Pictavo final : public Base {
public:
    static inline const QString class_name = QStringLiteral("Pictavo");
    static constexpr int name = Base::Pictavo;
    static constexpr int pid = WIN ? 1001 : MAC ? 1002 : 0;
    static inline const QString ver = QStringLiteral("1.109");
    static inline const QString title = QStringLiteral("Quorren Pictavo");
    static inline const QString icon = QStringLiteral(":pictavo.ico");
    static inline const QString product_name = title + QStringLiteral(" v") + ver;

    Pictavo();
};

class Tersalo final : public Base {
public:
    static inline const QString class_name = QStringLiteral("Tersalo");
    static constexpr int name = Base::Tersalo;
    static constexpr int pid = WIN ? 1003 : MAC ? 1004 : 0;
    static inline const QString ver = QStringLiteral("1.109");
    static inline const QString title = QStringLiteral("Quorren Tersalo");
    static inline const QString icon = QStringLiteral(":tersalo.ico");
    static inline const QString product_name = title + QStringLiteral(" v") + ver;

    Tersalo();
};

// The settings store: a record of known keys with their values, loaded from
// and saved to the encrypted profile file. Used on the GUI thread only.
class Profile {
public:
    using Record = nlohmann::ordered_json;

    // Keeps `conf_data` itself (it must outlive the store): loads the profile
    // file, takes the values of the keys that the record holds, and saves the
    // result at once. Every failure is one line on standard output.
    Profile(const Base& product, Record& conf_data);

    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // The value held under `key`; a key the record does not hold throws
    // nlohmann::json::out_of_range.
    const Record& operator[](const QString& key) const;

    // The value under `key` as the folder text it means: a text as it stands,
    // any other value as its JSON text (so 123 names the folder "123").
    QString folder(const QString& key) const;

    // Puts the value under `key` (the key goes last if it is new) and saves.
    void set(const QString& key, Record value);

    // Writes the encrypted record over the profile file, atomically.
    void save();

private:
    void load();

    Record& conf_data;
    const Base& product;
    const std::string profile_file;
};

// The running product and its profile: nothing until start-up sets them,
// then never replaced.
extern const Base* PRODUCT;
extern Profile* PROFILE;
