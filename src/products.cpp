/*
 * Stores a product's settings in an encrypted profile file and loads them back. Base describes a
 * product and, when built, creates its profile and output folders. Profile takes a caller's JSON
 * record, overlays values from the file for the keys the record already has, then writes the whole
 * record back at once. Saving serialises with the JSON writer below, encrypts with AES-256-CFB8
 * keyed by key_iv from the product's pid and plat, and replaces the file through
 * platform::replace_file. Loading reads, decrypts, checks UTF-8 and parses with a depth limit.
 * Failures in load and save are printed, not thrown.
 */
#include "products.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Record = Profile::Record;
using Bytes = std::vector<std::uint8_t>;

// Deeper nesting than any setting needs; it keeps a crafted profile from
// exhausting the stack of the recursive writer.
constexpr int max_json_depth = 256;

QString join(const QString& first, const QString& second)
{
    // Both names pass through std::string as UTF-8 and back.
    return QString::fromStdString(platform::path_join(first.toStdString(), second.toStdString()));
}

[[noreturn]] void throw_openssl(const char* what)
{
    std::string text = what;
    // ERR_get_error yields the oldest queued error. The rest are cleared so a later failure cannot
    // report a stale reason.
    if (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += std::string(": ") + reason;
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

// AES-256 in CFB mode with 8-bit segments, starting afresh from the IV, so the
// output is exactly as long as the input.
Bytes aes_cfb8(std::span<const std::uint8_t> input, const Base& product, bool encrypt)
{
    // The EVP calls take an int length.
    if (input.size() > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("the profile is too large");
    // Key and IV depend only on the product's pid and plat, so any run of the same product can
    // decrypt a profile it saved.
    const auto [key, iv] = key_iv(product.pid, product.plat);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb8(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        throw_openssl("cannot set up the profile cipher");
    // EVP_MAX_BLOCK_LENGTH gives room for the final call. CFB8 works byte by byte, so the resize
    // leaves exactly the input's length.
    Bytes output(input.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &finished) != 1)
        throw_openssl(encrypt ? "cannot encrypt the profile" : "cannot decrypt the profile");
    output.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(finished));
    return output;
}

// The offset of the first byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included),
// or npos.
std::size_t invalid_utf8_at(std::span<const std::uint8_t> bytes)
{
    // Scans lead bytes. The accepted lead ranges and the narrowed second-byte bounds reject
    // overlong forms (C0, C1, E0 below A0, F0 below 90), surrogates (ED above 9F) and values above
    // U+10FFFF (F4 above 8F, F5 and up). A truncated sequence at the end returns its lead's
    // offset, e.g. ED A0 80 fails at its lead.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (bytes.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return i;
        i += length;
    }
    return std::string::npos;
}

// Decodes one code point of text that is UTF-8 as a rule; a malformed byte
// gives U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    // Requires i < text.size(). Length comes from the lead byte and validity from invalid_utf8_at
    // on just that slice. A bad lead, including a stray continuation byte, advances one byte.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (bytes.size() - i < length || invalid_utf8_at(bytes.subspan(i, length)) != std::string::npos) {
        ++i;
        return 0xFFFD;
    }
    // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. C3 A9 gives (0x03 << 6) |
    // 0x29 = U+00E9.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (bytes[i + k] & 0x3F);
    i += length;
    return code;
}

void append_escape(std::string& out, char32_t unit)
{
    // Writes four lowercase hex digits, so unit must not exceed 0xFFFF.
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xF];
}

void append_text(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                out += static_cast<char>(c);
            } else if (c > 0xFFFF) {
                append_escape(out, 0xD800 + ((c - 0x10000) >> 10));
                append_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                append_escape(out, c);
            }
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double, in fixed notation
// with at least one decimal from 1e-4 up to 1e16 and in exponent notation
// beyond ("1.5", "100.0", "1e-05", "1e+16").
void append_double(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null"; // JSON has no literal for these
        return;
    }
    char digits[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same value. Its
    // exponent picks the form: 1234.5 is "1.2345e+03", so exponent 3 selects fixed "1234.5".
    auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::scientific);
    const std::string_view scientific(digits, static_cast<std::size_t>(result.ptr - digits));
    // stoi accepts the sign, e.g. "+03" or "-05".
    const int exponent = std::stoi(std::string(scientific.substr(scientific.find('e') + 1)));
    if (exponent < -4 || exponent >= 16) {
        out += scientific;
        return;
    }
    result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed);
    const std::string_view fixed(digits, static_cast<std::size_t>(result.ptr - digits));
    out += fixed;
    // Marks a whole-valued double as floating, e.g. fixed "100" becomes "100.0".
    if (fixed.find('.') == std::string_view::npos)
        out += ".0";
}

void append_value(std::string& out, const Record& value)
{
    // Keys follow Record's own iteration order, and ", " and ": " separate items. Signed and
    // unsigned integers are printed apart, so values beyond INT64_MAX stay exact. Binary and
    // discarded values fall back to null.
    switch (value.type()) {
    case Record::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            append_text(out, it.key());
            out += ": ";
            append_value(out, it.value());
        }
        out += '}';
        break;
    }
    case Record::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append_value(out, item);
        }
        out += ']';
        break;
    }
    case Record::value_t::string: append_text(out, value.get_ref<const std::string&>()); break;
    case Record::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Record::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Record::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Record::value_t::number_float: append_double(out, value.get<double>()); break;
    case Record::value_t::null:
    case Record::value_t::binary:
    case Record::value_t::discarded: out += "null"; break;
    }
}

std::string json_text(const Record& value)
{
    std::string out;
    append_value(out, value);
    return out;
}

Bytes read_file(const std::string& path)
{
    platform::InputFile file(path);
    // Reads the size known at open, shrinking the vector if the file has since shrunk.
    Bytes bytes(file.size());
    bytes.resize(file.read(bytes));
    // What was appended since the open is read too.
    std::uint8_t more[4096];
    while (const std::size_t got = file.read(more))
        bytes.insert(bytes.end(), more, more + got);
    return bytes;
}

Record parse_profile(const Bytes& plain)
{
    // UTF-8 is checked before parsing so that the error can name the offending byte.
    if (const auto at = invalid_utf8_at(plain); at != std::string::npos)
        throw std::runtime_error("the profile is not valid UTF-8 (byte " + std::to_string(at) + ")");
    // The parser reports depth with each event. Beyond max_json_depth it throws; otherwise
    // returning true keeps every value.
    const auto limit_depth = [](int depth, nlohmann::json::parse_event_t, Record&) {
        if (depth > max_json_depth)
            throw std::runtime_error("the profile's JSON is nested too deeply");
        return true;
    };
    return Record::parse(plain.begin(), plain.end(), limit_depth);
}

} // namespace

const QString Base::brand = QStringLiteral("Quorren");
const QString Base::website = QStringLiteral("https://quorren.example");
const QString Base::contact = QStringLiteral("support@quorren.example");
const QStringList Base::inExts = {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                  QStringLiteral(".ico")};
const QString Base::selectExts = QStringLiteral("All Images(*.png *.jpg *.jpeg *.ico);;\n"
                                                "    png(*.png);;\n"
                                                "    jpg(*.jpg *.jpeg);;\n"
                                                "    ico(*.ico);;\n"
                                                "    ");

Base::Base(QString className, int productName, int productId, QString version, QString productTitle,
           QString iconPath)
    : class_name(std::move(className)),
      name(productName),
      pid(productId),
      ver(std::move(version)),
      title(std::move(productTitle)),
      icon(std::move(iconPath)),
      product_name(title + QStringLiteral(" v") + ver)
{
    // A folder that cannot be made is only printed, so the object is still built.
    try {
        // Both paths first, so the Documents folder is looked up once even
        // when the first folder fails.
        const std::string folders[] = {profile_path().toStdString(), output_path().toStdString()};
        for (const auto& folder : folders)
            if (!platform::exists(folder))
                platform::make_folders(folder);
    } catch (const std::exception& error) {
        print_line(std::string("Create defaut directories failed - ") + error.what());
    }
}

QString Base::profile_path() const
{
    return join(PROFILEPATH, class_name);
}

QString Base::output_path() const
{
    return join(doc_path(), class_name);
}

QString Base::profile_file() const
{
    return join(profile_path(), QStringLiteral("profile"));
}

Pictavo::Pictavo() : Base(class_name, name, pid, ver, title, icon) {}

Tersalo::Tersalo() : Base(class_name, name, pid, ver, title, icon) {}

// A null record becomes an empty object, and any other non-object is refused. Loading then saving
// at once means the file holds exactly the record's keys after construction.
Profile::Profile(const Base& owner, Record& record)
    : conf_data(record), product(owner), profile_file(owner.profile_file().toStdString())
{
    if (conf_data.is_null())
        conf_data = Record::object();
    else if (!conf_data.is_object())
        throw std::invalid_argument("the settings record must be a JSON object");
    load();
    save();
}

void Profile::load()
{
    // With no file, the record keeps the values it came with.
    if (!platform::exists(profile_file))
        return;
    Record content;
    try {
        content = parse_profile(aes_cfb8(read_file(profile_file), product, false));
    } catch (const std::exception& error) {
        print_line(error.what());
        return;
    }
    if (!content.is_object()) {
        print_line(std::string("the profile's JSON is ") + content.type_name() + ", not an object");
        return;
    }
    // Only keys the record already has are taken, with no type check. Record {"a":1,"b":2} and
    // file {"a":5,"c":9} give {"a":5,"b":2}, and "c" disappears at the next save.
    for (auto it = content.begin(); it != content.end(); ++it)
        if (const auto found = conf_data.find(it.key()); found != conf_data.end())
            *found = std::move(it.value());
}

void Profile::save()
{
    try {
        const std::string text = json_text(conf_data);
        const Bytes cipher = aes_cfb8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      product, true);
        platform::replace_file(profile_file, cipher);
    } catch (const std::exception& error) {
        print_line(error.what());
    }
}

const Profile::Record& Profile::operator[](const QString& key) const
{
    // at throws when the key is absent.
    return conf_data.at(key.toStdString());
}

QString Profile::folder(const QString& key) const
{
    const Record& value = (*this)[key];
    // A string value is returned as it is; any other value as its JSON text, e.g. 3 gives "3".
    return QString::fromStdString(value.is_string() ? value.get_ref<const std::string&>() : json_text(value));
}

void Profile::set(const QString& key, Record value)
{
    // Adds the key when it is absent, and saves the whole profile on every call.
    conf_data[key.toStdString()] = std::move(value);
    save();
}

// Both start null.
const Base* PRODUCT = nullptr;
Profile* PROFILE = nullptr;
