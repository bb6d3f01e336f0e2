// The product descriptions and the encrypted profile store.
#include "products.h"
#include "support.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using Record = Profile::Record;

namespace {

// The default record as JSON text: 26 bytes, and the text that a profile saved with these defaults
// decrypts to.
const QByteArray defaultText = QByteArrayLiteral(R"({"output_path": "D:\\Out"})");

Record defaults()
{
    return Record::parse(defaultText.toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<cannot read>");
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Uses Pictavo's product id and Base::plat, the key of every Pictavo profile in these tests; CFB8
// keeps the length, so n bytes of text give n bytes of file.
QByteArray encrypt(const QByteArray& text)
{
    return cfb8(text, testKey(Pictavo::pid, Base::plat), true);
}

QByteArray decrypt(const QByteArray& bytes)
{
    return cfb8(bytes, testKey(Pictavo::pid, Base::plat), false);
}

// Any name other than Pictavo's class name gives a Tersalo.
std::unique_ptr<Base> makeProduct(const QString& className)
{
    if (className == Pictavo::class_name)
        return std::make_unique<Pictavo>();
    return std::make_unique<Tersalo>();
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// nested(2) gives "[[]]": depth lists opened, then closed again.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The start of the line written when the product constructor cannot create one of its folders;
// tests check only this start, since the rest holds the system's message.
const QByteArray failurePrefix = QByteArrayLiteral("Create defaut directories failed - ");

// Gives the owner back every permission below `folder`, so that it can go.
void openUp(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    // The error_code overloads do not throw, so an entry that cannot be opened is passed over and
    // the others are still handled.
    std::error_code error;
    // Folders get every owner permission back, so that they can be listed and their entries
    // deleted; plain entries only need read and write.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // A link to a folder is not followed, so no permission outside the test folder changes.
        if (entry.is_directory(error) && !entry.is_symlink(error))
            openUp(entry.path());
        else
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                            error);
    }
}

} // namespace

// Each test gets a fresh temporary folder and environment from init; cleanup gives the permissions
// back and removes the folder.
class tst_products : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sharedFields();
    void productFields_data();
    void productFields();
    void computedPaths();
    void computedPathsWithEmptyLocalAppData();
    void constructorFolders_data();
    void constructorFolders();
    void constructorFolderDenied();

    void profileText_data();
    void profileText();
    void profileLoad_data();
    void profileLoad();
    void profileFolderInPlaceOfTheFile();
    void profileNamedPipeInPlaceOfTheFile();
    void profileSaveIntoMissingFolder();
    void profileSavesAreIdentical();
    void profileWriteSavesEveryTime();
    void profileNewKeyIsDroppedAtNextStart();
    void profileMissingKey();
    void profileFolderText_data();
    void profileFolderText();
    void profileUnreadable();
    void profileSaveDenied();

private:
    // These follow from init: HOME is "home" and LOCALAPPDATA is "local", so a Pictavo keeps its
    // profile in "local/Pictavo/profile" and its output in "home/Documents/Pictavo".
    QString path(const QString& relative) const { return folder_->filePath(relative); }
    QString localAppData() const { return path(QStringLiteral("local")); }
    QString profileFolder() const { return path(QStringLiteral("local/Pictavo")); }
    QString profileFile() const { return path(QStringLiteral("local/Pictavo/profile")); }
    QString outputFolder() const { return path(QStringLiteral("home/Documents/Pictavo")); }

    // Runs core_probe with `mode` as an unprivileged user over the test's
    // folder, or gives nothing and sets skipReason_ where that is impossible.
    // Run as root, the entries `ownedByChild` are handed to that user.
    std::optional<ChildRun> runUnprivileged(const QString& mode, const QStringList& ownedByChild);
    // Filled by run_unprivileged when the child cannot be run, then handed to QSKIP as the reason.
    QByteArray skipReason_;

    // Held by pointer, so that cleanup decides when the folder goes: only after its permissions
    // are given back.
    std::unique_ptr<QTemporaryDir> folder_;
    QString previousFolder_;
};

void tst_products::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    previousFolder_ = QDir::currentPath();
    // The Windows user variables are removed, so the user folder comes from HOME.
    qunsetenv("USERPROFILE");
    qunsetenv("HOMEDRIVE");
    qunsetenv("HOMEPATH");
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    // An empty configuration folder keeps the real user-dirs.dirs out, so Documents lies under the
    // test's HOME.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("LOCALAPPDATA", QFile::encodeName(localAppData()));
    // load_common reads the variables once; without this call a test would see the folders of the
    // previous test.
    load_common();
}

void tst_products::cleanup()
{
    // The current folder is restored first, since computedPathsWithEmptyLocalAppData moves into
    // the folder that is about to be removed.
    QDir::setCurrent(previousFolder_);
    // Tests that take permissions away leave entries that QTemporaryDir could not delete, so
    // openUp gives them back first.
    if (folder_)
        openUp(QFile::encodeName(folder_->path()).toStdString());
    folder_.reset();
}

void tst_products::sharedFields()
{
    QCOMPARE(Base::Pictavo, 0);
    QCOMPARE(Base::Tersalo, 1);
    QCOMPARE(Base::plat, 1);
    QCOMPARE(Base::brand, QStringLiteral("Quorren"));
    QVERIFY(Base::website.startsWith(QStringLiteral("https://")));
    QVERIFY(Base::contact.contains(u'@'));
    QCOMPARE(Base::inExts, (QStringList{".png", ".jpg", ".jpeg", ".ico"}));
    QCOMPARE(Base::selectExts, QStringLiteral("All Images(*.png *.jpg *.jpeg *.ico);;\n    png(*.png);;\n    "
                                              "jpg(*.jpg *.jpeg);;\n    ico(*.ico);;\n    "));
    // 101 characters, line feeds and indenting blanks included, so any change of that layout
    // shows.
    QCOMPARE(Base::selectExts.size(), 101);

    // Read through the types, without an instance, as start-up chooses.
    QCOMPARE(Pictavo::class_name, QStringLiteral("Pictavo"));
    QCOMPARE(Tersalo::class_name, QStringLiteral("Tersalo"));
    QCOMPARE(Pictavo::product_name, QStringLiteral("Quorren Pictavo v1.109"));
    QCOMPARE(Tersalo::pid, 1003);
}

void tst_products::productFields_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("name");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("productName");

    QTest::newRow("Pictavo") << "Pictavo" << 0 << 1001 << "Quorren Pictavo" << ":pictavo.ico"
                             << "Quorren Pictavo v1.109";
    QTest::newRow("Tersalo") << "Tersalo" << 1 << 1003 << "Quorren Tersalo" << ":tersalo.ico"
                             << "Quorren Tersalo v1.109";
}

void tst_products::productFields()
{
    QFETCH(QString, className);
    QFETCH(int, name);
    QFETCH(int, pid);
    QFETCH(QString, title);
    QFETCH(QString, icon);
    QFETCH(QString, productName);

    const auto owned = makeProduct(className);
    const Base& product = *owned;
    QCOMPARE(product.class_name, className);
    QCOMPARE(product.name, name);
    QCOMPARE(product.pid, pid);
    QCOMPARE(product.plat, 1);
    QCOMPARE(product.ver, QStringLiteral("1.109"));
    QCOMPARE(product.title, title);
    QCOMPARE(product.icon, icon);
    QCOMPARE(product.product_name, productName);
    QCOMPARE(product.Pictavo, 0);
    QCOMPARE(product.Tersalo, 1);
    // name equals the Pictavo constant exactly when the class is Pictavo.
    QCOMPARE(product.name == product.Pictavo, className == QLatin1String("Pictavo"));
    QCOMPARE(product.inExts.size(), 4);
}

void tst_products::computedPaths()
{
    const Pictavo product;
    QCOMPARE(product.profile_path(), localAppData() + QStringLiteral("/Pictavo"));
    QCOMPARE(product.profile_file(), localAppData() + QStringLiteral("/Pictavo/profile"));
    QCOMPARE(product.output_path(), path(QStringLiteral("home/Documents/Pictavo")));

    // The Documents folder is looked up at every read; the profile folder
    // stays where start-up found it.
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("elsewhere"))));
    qputenv("LOCALAPPDATA", "/changed");
    // A HOME changed after construction moves the output folder at the next read, while
    // profile_path keeps the LOCALAPPDATA that load_common read.
    QCOMPARE(product.output_path(), path(QStringLiteral("elsewhere/Documents/Pictavo")));
    QCOMPARE(product.profile_path(), localAppData() + QStringLiteral("/Pictavo"));

    const Tersalo other;
    // Tersalo's profile lies under the same base, in a folder of its own name.
    QCOMPARE(other.profile_file(), localAppData() + QStringLiteral("/Tersalo/profile"));
}

void tst_products::computedPathsWithEmptyLocalAppData()
{
    // An empty LOCALAPPDATA is kept as empty, which makes the profile folder the relative path
    // "Pictavo".
    qputenv("LOCALAPPDATA", "");
    load_common();
    // The relative profile folder is created in the current folder, so that has to be the test
    // folder.
    QVERIFY(QDir::setCurrent(folder_->path()));
    const Pictavo product;
    QCOMPARE(product.profile_path(), QStringLiteral("Pictavo"));
    QCOMPARE(product.profile_file(), QStringLiteral("Pictavo/profile"));
    QVERIFY(isFolder(path(QStringLiteral("Pictavo"))));
}

void tst_products::constructorFolders_data()
{
    QTest::addColumn<QString>("fileAt");     // a file put in the way, relative to the test folder
    QTest::addColumn<bool>("profileFirst"); // the profile folder exists beforehand
    // failureLine: exactly one line starting with failurePrefix; profileMade and outputMade:
    // whether each folder is a folder afterwards.
    QTest::addColumn<bool>("failureLine");
    QTest::addColumn<bool>("profileMade");
    QTest::addColumn<bool>("outputMade");

    QTest::newRow("both created with their parents") << "" << false << false << true << true;
    QTest::newRow("existing profile folder left alone") << "" << true << false << true << true;
    // A file at local/Pictavo gives no line, as an existing entry counts as done, and the profile
    // folder is still not a folder.
    QTest::newRow("a file at the profile folder counts as existing")
        << "local/Pictavo" << false << false << false << true;
    QTest::newRow("a file at the output folder counts as existing")
        << "home/Documents/Pictavo" << false << false << true << false;
    // A file at "local" makes creating local/Pictavo fail; after that one line the output folder
    // is not attempted, so neither exists.
    QTest::newRow("profile folder fails: output folder not tried") << "local" << false << true << false << false;
    QTest::newRow("output folder fails after the profile folder")
        << "home/Documents" << false << true << true << false;
    // The output folder fails the same way whether or not the profile folder was already there.
    QTest::newRow("output folder fails, profile folder existed") << "home/Documents" << true << true << true << false;
}

void tst_products::constructorFolders()
{
    QFETCH(QString, fileAt);
    QFETCH(bool, profileFirst);
    QFETCH(bool, failureLine);
    QFETCH(bool, profileMade);
    QFETCH(bool, outputMade);

    if (profileFirst)
        QVERIFY(QDir().mkpath(profileFolder()));
    if (!fileAt.isEmpty()) {
        // The parent is made so that the blocking file can be written; for "local" that is the
        // test folder itself.
        QVERIFY(QDir().mkpath(QFileInfo(path(fileAt)).path()));
        writeFile(path(fileAt), "in the way");
    }
    Capture out(1);
    const Pictavo product;
    const auto lines = out.lines();
    if (failureLine) {
        QCOMPARE(lines.size(), 1);
        // Longer than the prefix, so the system's message follows it.
        QVERIFY2(lines[0].startsWith(failurePrefix) && lines[0].size() > failurePrefix.size(), lines[0]);
    } else {
        QCOMPARE(lines, QList<QByteArray>());
    }
    QCOMPARE(isFolder(profileFolder()), profileMade);
    QCOMPARE(isFolder(outputFolder()), outputMade);
    // The blocking file keeps its content: nothing was written over it.
    if (!fileAt.isEmpty())
        QCOMPARE(readFile(path(fileAt)), QByteArray("in the way"));
}

std::optional<ChildRun> tst_products::runUnprivileged(const QString& mode, const QStringList& ownedByChild)
{
    // CORE_PROBE holds the probe program's path; the child works in this test's folder.
    return run_unprivileged(QString::fromUtf8(CORE_PROBE), {mode}, folder_->path(), ownedByChild, skipReason_);
}

void tst_products::constructorFolderDenied()
{
    // The local application-data folder belongs to root and is closed to the
    // child: it cannot create the profile folder, so it does not try the
    // output folder either.
    QVERIFY(QDir().mkpath(localAppData()));
    QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
    // Mode 0555 keeps the folder readable and searchable but gives no one write permission, so the
    // child cannot make "local/Pictavo" in it.
    QVERIFY(::chmod(QFile::encodeName(localAppData()).constData(), 0555) == 0);
    // Run as root, "home" goes to the child, so a missing output folder can only mean the program
    // did not try to make it.
    const auto child = runUnprivileged(QStringLiteral("product"), {QStringLiteral("home")});
    if (!child)
        QSKIP(skipReason_.constData());
    // Status 0: the failure is reported as a line and does not end the probe with an error.
    QCOMPARE(child->status, 0);
    QCOMPARE(child->lines.size(), 1);
    // "ermission denied" matches the system's message whatever the case of its first letter.
    QVERIFY2(child->lines[0].startsWith(failurePrefix) && child->lines[0].contains("ermission denied"),
             child->lines[0]);
    QVERIFY(!QFileInfo::exists(profileFolder()));
    QVERIFY(!QFileInfo::exists(outputFolder()));
}

void tst_products::profileText_data()
{
    QTest::addColumn<QByteArray>("record"); // as JSON text for nlohmann's parser
    QTest::addColumn<QByteArray>("written");

    // CFB8 adds no bytes, so the file is exactly as long as the text: 26 bytes.
    QTest::newRow("one text setting is 26 bytes") << defaultText << defaultText;
    QTest::newRow("non-ASCII as lower-case escapes")
        << QByteArray(R"({"output_path": "D:\\Bilder\\Gr)" "\xc3\xbc\xc3\x9f" R"(e"})")
        << QByteArray(R"({"output_path": "D:\\Bilder\\Gr\u00fc\u00dfe"})");
    QTest::newRow("above U+FFFF as a surrogate pair") << QByteArray("{\"k\": \"\xf0\x9f\x98\x80\"}")
                                                      << QByteArray(R"({"k": "\ud83d\ude00"})");
    QTest::newRow("short escapes, controls, DEL, slash kept")
        << QByteArray(R"({"k": "\"\\\b\f\n\r\t\u0001\u007f/"})")
        << QByteArray(R"({"k": "\"\\\b\f\n\r\t\u0001\u007f/"})");
    QTest::newRow("non-ASCII key") << QByteArray("{\"\xd0\xba\": 1}") << QByteArray(R"({"\u043a": 1})");
    QTest::newRow("empty record") << QByteArray("{}") << QByteArray("{}");
    // Keys come out in the order they were read, not sorted.
    QTest::newRow("key order kept") << QByteArray(R"({"b": 1, "a": 2})") << QByteArray(R"({"b": 1, "a": 2})");
    // List items are separated by ", " and keys from values by ": "; the largest unsigned 64-bit
    // number is kept exactly.
    QTest::newRow("other JSON types")
        << QByteArray(R"({"n":null,"t":true,"f":false,"i":-5,"u":18446744073709551615,"l":[1,"x",[]],"o":{"k":{}}})")
        << QByteArray(
               R"({"n": null, "t": true, "f": false, "i": -5, "u": 18446744073709551615, "l": [1, "x", []], "o": {"k": {}}})");
    // Whole floats keep ".0"; 1e15 is written out in full but 1e16 in exponent form, as is 0.00001
    // with a two-digit exponent "1e-05"; -0.0 keeps its sign.
    QTest::newRow("floats") << QByteArray(R"({"d": [1.5, 100.0, 1e15, 1e16, 0.0001, 0.00001, 1.5e-7, -0.0]})")
                            << QByteArray(
                                   R"({"d": [1.5, 100.0, 1000000000000000.0, 1e+16, 0.0001, 1e-05, 1.5e-07, -0.0]})");
}

void tst_products::profileText()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, written);

    const Pictavo product;
    Record settings = Record::parse(record.toStdString());
    Capture out(1);
    // The constructor saves the record; with no profile file present, it is written as given.
    const Profile profile(product, settings);
    QCOMPARE(out.lines(), QList<QByteArray>());
    const QByteArray file = readFile(profileFile());
    QCOMPARE(file.size(), written.size());
    QCOMPARE(decrypt(file), written);
    if (QTest::currentDataTag() == QLatin1String("one text setting is 26 bytes"))
        QCOMPARE(file.size(), 26);
}

void tst_products::profileLoad_data()
{
    QTest::addColumn<std::optional<QByteArray>>("stored"); // encrypted into the file; none: no file
    QTest::addColumn<bool>("raw");                          // written as it stands, unencrypted
    // Whether loading prints exactly one line.
    QTest::addColumn<bool>("failureLine");
    QTest::addColumn<QByteArray>("result"); // the record afterwards, which is also the file's text

    using Stored = std::optional<QByteArray>;
    // With no file the defaults are kept and written out.
    QTest::newRow("no file: defaults saved") << Stored() << false << false << defaultText;
    QTest::newRow("stored value taken") << Stored(R"({"output_path": "E:\\Mine"})") << false << false
                                        << QByteArray(R"({"output_path": "E:\\Mine"})");
    // Only keys that the defaults hold are taken from the file.
    QTest::newRow("unknown keys dropped") << Stored(R"({"other": 1, "output_path": "E:\\Mine", "more": [1]})")
                                          << false << false << QByteArray(R"({"output_path": "E:\\Mine"})");
    // Keys are compared with their case, so "Output_Path" is an unknown key and the default stays.
    QTest::newRow("key in other letter case not taken") << Stored(R"({"Output_Path": "E:\\Mine"})") << false
                                                        << false << defaultText;
    // A stored value replaces the default whatever its JSON type.
    QTest::newRow("number taken unchanged") << Stored(R"({"output_path": 123})") << false << false
                                            << QByteArray(R"({"output_path": 123})");
    QTest::newRow("null taken unchanged") << Stored(R"({"output_path": null})") << false << false
                                          << QByteArray(R"({"output_path": null})");
    // With a key twice, the later value is taken.
    QTest::newRow("last duplicate wins") << Stored(R"({"output_path": "a", "output_path": "b"})") << false
                                         << false << QByteArray(R"({"output_path": "b"})");
    QTest::newRow("escapes read back") << Stored(R"({"output_path": "D:\\Gr\u00fc\u00dfe \ud83d\ude00"})")
                                       << false << false
                                       << QByteArray(R"({"output_path": "D:\\Gr\u00fc\u00dfe \ud83d\ude00"})");
    QTest::newRow("nesting within reason taken")
        << Stored("{\"output_path\": " + nested(100) + "}") << false << false
        << QByteArray("{\"output_path\": " + nested(100) + "}");

    // Raw rows are written without encryption: here an empty file, and below bytes enciphered with
    // another pass phrase, which do not decrypt to JSON.
    QTest::newRow("empty file") << Stored("") << true << true << defaultText;
    // Text that parses but is not a JSON object also fails, and the defaults stand.
    QTest::newRow("JSON list") << Stored("[1, 2]") << false << true << defaultText;
    QTest::newRow("JSON text") << Stored(R"("D:\\Out")") << false << true << defaultText;
    QTest::newRow("not JSON") << Stored("output_path = D:") << false << true << defaultText;
    QTest::newRow("not UTF-8") << Stored("{\"output_path\": \"\xff\"}") << false << true << defaultText;
    // "\xed\xa0\x80" would encode U+D800, a surrogate, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate is not UTF-8") << Stored("{\"output_path\": \"\xed\xa0\x80\"}") << false
                                                    << true << defaultText;
    QTest::newRow("other pass phrase")
        << Stored(cfb8(R"({"output_path": "E:\\Mine"})", testKey(Pictavo::pid, Base::plat, "another-phrase"), true))
        << true << true << defaultText;
    // 100 levels are read, while 100000 are refused with one line.
    QTest::newRow("nesting too deep") << Stored("{\"output_path\": " + nested(100000) + "}") << false << true
                                      << defaultText;
}

void tst_products::profileLoad()
{
    QFETCH(std::optional<QByteArray>, stored);
    QFETCH(bool, raw);
    QFETCH(bool, failureLine);
    QFETCH(QByteArray, result);

    const Pictavo product;
    if (stored)
        writeFile(profileFile(), raw ? *stored : encrypt(*stored));
    Record settings = defaults();
    Capture out(1);
    // The constructor reads the file, merges it into settings and saves.
    const Profile profile(product, settings);
    const auto lines = out.lines();
    QCOMPARE(lines.size(), failureLine ? 1 : 0);
    if (failureLine)
        QVERIFY2(!lines[0].isEmpty(), "the line gives no description");
    // The caller's record holds the merged values, and the file was rewritten.
    QVERIFY2(settings == Record::parse(result.toStdString()), settings.dump().c_str());
    // Every row rewrites the file, also those whose load failed.
    QCOMPARE(decrypt(readFile(profileFile())), result);
}

void tst_products::profileFolderInPlaceOfTheFile()
{
    const Pictavo product;
    // A folder stands where the file belongs: loading from it fails, and so does saving over it.
    QVERIFY(QDir().mkpath(profileFile()));
    Record settings = defaults();
    Capture out(1);
    const Profile profile(product, settings);
    QCOMPARE(out.lines().size(), 2); // the load, then the save
    QVERIFY(settings == defaults());
    QVERIFY(isFolder(profileFile()));
    // The failed save leaves no other entry in the profile folder.
    QCOMPARE(QDir(profileFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"profile"});
}

// Nothing writes to the pipe: start-up must not wait for it.
void tst_products::profileNamedPipeInPlaceOfTheFile()
{
    const Pictavo product;
    QVERIFY(::mkfifo(QFile::encodeName(profileFile()).constData(), 0600) == 0);
    Record settings = defaults();
    Capture out(1);
    const Profile profile(product, settings);
    const auto lines = out.lines();
    QCOMPARE(lines.size(), 1);
    // The line ends by naming why the entry was refused.
    QVERIFY2(lines[0].endsWith("not a regular file"), lines[0]);
    QVERIFY(settings == defaults());
    // The save puts a regular file holding the defaults in the pipe's place.
    QVERIFY(QFileInfo(profileFile()).isFile());
    QCOMPARE(decrypt(readFile(profileFile())), defaultText);
}

void tst_products::profileSaveIntoMissingFolder()
{
    const Pictavo product;
    // The product constructor made the folder; removing it makes both saves fail.
    QVERIFY(QDir(profileFolder()).removeRecursively());
    Record settings = defaults();
    Capture out(1);
    Profile profile(product, settings);
    profile.set(QStringLiteral("output_path"), "E:\\New");
    QCOMPARE(out.lines().size(), 2); // the save at construction and the one of the write
    // The new value is in the caller's record even though it could not be saved.
    QVERIFY(settings == Record::parse(R"({"output_path": "E:\\New"})"));
    // Saving does not create the missing folder.
    QVERIFY(!QFileInfo::exists(profileFolder()));
}

void tst_products::profileSavesAreIdentical()
{
    const Pictavo product;
    Record settings = Record::parse(R"({"output_path": "D:\\Bilder\\Gr\u00fc\u00dfe"})");
    Profile profile(product, settings);
    const QByteArray first = readFile(profileFile());
    // Every save uses the same key and IV, so saving the same record again gives the same bytes.
    profile.save();
    QCOMPARE(readFile(profileFile()), first);
    QCOMPARE(decrypt(first), QByteArray(R"({"output_path": "D:\\Bilder\\Gr\u00fc\u00dfe"})"));
}

void tst_products::profileWriteSavesEveryTime()
{
    const Pictavo product;
    Record settings = defaults();
    Profile profile(product, settings);
    QVERIFY(QFile::remove(profileFile()));
    // set saves even when the value does not change, which brings the deleted file back.
    profile.set(QStringLiteral("output_path"), "D:\\Out"); // the value it already holds
    QCOMPARE(decrypt(readFile(profileFile())), defaultText);

    profile.set(QStringLiteral("output_path"), "E:\\New");
    QVERIFY(profile[QStringLiteral("output_path")] == "E:\\New");
    // set writes through to the caller's record as well.
    QVERIFY(settings["output_path"] == "E:\\New");
    QCOMPARE(decrypt(readFile(profileFile())), QByteArray(R"({"output_path": "E:\\New"})"));
}

void tst_products::profileNewKeyIsDroppedAtNextStart()
{
    const Pictavo product;
    {
        Record settings = defaults();
        Profile profile(product, settings);
        // set accepts a key that the defaults lack and saves it with the rest.
        profile.set(QStringLiteral("extra"), 7);
        QCOMPARE(decrypt(readFile(profileFile())), QByteArray(R"({"output_path": "D:\\Out", "extra": 7})"));
    }
    Record settings = defaults();
    Capture out(1);
    // The next start drops "extra" without a line and rewrites the file without it.
    const Profile profile(product, settings);
    QCOMPARE(out.lines(), QList<QByteArray>());
    QVERIFY(settings == defaults());
    QCOMPARE(decrypt(readFile(profileFile())), defaultText);
}

void tst_products::profileMissingKey()
{
    const Pictavo product;
    Record settings = defaults();
    const Profile profile(product, settings);
    Capture out(1);
    // Looking up an absent key throws nlohmann's out_of_range, with the key's case counting;
    // nothing is printed.
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::out_of_range, profile[QStringLiteral("missing")]);
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::out_of_range, profile.folder(QStringLiteral("Output_Path")));
    QCOMPARE(out.text(), QByteArray());
}

void tst_products::profileFolderText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("folder");

    QTest::newRow("text as it stands") << QByteArray(R"("D:\\Gr\u00fc\u00dfe")") << QString::fromUtf16(u"D:\\Gr\u00fc\u00dfe");
    QTest::newRow("number") << QByteArray("123") << "123";
    QTest::newRow("null") << QByteArray("null") << "null";
    QTest::newRow("boolean") << QByteArray("true") << "true";
    // A text value comes back as its characters, any other value as its JSON text, with ", "
    // between list items.
    QTest::newRow("list") << QByteArray(R"(["a",1])") << R"(["a", 1])";
}

void tst_products::profileFolderText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, folder);

    const Pictavo product;
    Record settings = {{"output_path", Record::parse(value.toStdString())}};
    const Profile profile(product, settings);
    QCOMPARE(profile.folder(QStringLiteral("output_path")), folder);
}

void tst_products::profileUnreadable()
{
    // The child owns a profile it may not read: one line, then the save puts
    // the defaults in its place.
    QVERIFY(QDir().mkpath(profileFolder()));
    QVERIFY(QDir().mkpath(path(QStringLiteral("home/Documents/Pictavo"))));
    writeFile(profileFile(), encrypt(R"({"output_path": "E:\\Mine"})"));
    // Mode 0: its owner may not read the file.
    QVERIFY(::chmod(QFile::encodeName(profileFile()).constData(), 0) == 0);
    // Run as root, the folders "local" and "local/Pictavo", the profile file and "home" go to the
    // child, so only the file's mode stands in its way.
    const auto child = runUnprivileged(QStringLiteral("profile"),
                                       {QStringLiteral("local"), QStringLiteral("local/Pictavo"),
                                        QStringLiteral("local/Pictavo/profile"), QStringLiteral("home")});
    if (!child)
        QSKIP(skipReason_.constData());
    QCOMPARE(child->status, 0);
    QCOMPARE(child->lines.size(), 1);
    QVERIFY2(child->lines[0].contains("ermission denied"), child->lines[0]);
    // The probe's defaults hold product.output_path(), which is home/Documents/Pictavo under the
    // test folder.
    const QByteArray expected = "{\"output_path\": \"" + QFile::encodeName(outputFolder()) + "\"}";
    QCOMPARE(decrypt(readFile(profileFile())), expected);
}

void tst_products::profileSaveDenied()
{
    // A profile folder the child may not write into: no file to load, and the
    // save fails with one line, leaving nothing behind.
    QVERIFY(QDir().mkpath(profileFolder()));
    QVERIFY(QDir().mkpath(outputFolder()));
    // The profile folder is not handed to the child and, with mode 0555, lets no one write into
    // it.
    QVERIFY(::chmod(QFile::encodeName(profileFolder()).constData(), 0555) == 0);
    const auto child = runUnprivileged(QStringLiteral("profile"), {});
    if (!child)
        QSKIP(skipReason_.constData());
    QCOMPARE(child->status, 0);
    QCOMPARE(child->lines.size(), 1);
    QVERIFY2(child->lines[0].contains("ermission denied"), child->lines[0]);
    // The failed save leaves no file at all, not even a partly written one.
    QCOMPARE(QDir(profileFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(tst_products)
#include "tst_products.moc"
