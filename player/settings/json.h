// Ordered JSON values, the strict reader for settings.json and the program's JSON text form.
//
// Our own small reader: RapidJSON rejects a whole document over one `1e400`, and QJsonDocument
// loses the integer/real distinction of literals and rejects NaN and Infinity.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A JSON value whose objects keep their members in insertion order.
//
// Numbers keep the form of their literal: an integer literal (no fraction, no exponent) is an
// Integer, anything else (1.0, 1e0, NaN, Infinity) is a Real. An integer literal too large for
// 64 bits is an Integer that is "oversized": it keeps its literal text and reads as +/-infinity.
class JsonValue
{
public:
    enum class Type { Null, Bool, Integer, Real, String, Array, Object };
    using Member = std::pair<QString, JsonValue>;

    // Constructors are defined out of line, where Payload is complete.
    JsonValue(); // null
    JsonValue(std::nullptr_t);
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(qint64 value);
    JsonValue(double value);
    JsonValue(const QString &value);
    JsonValue(const char *) = delete; // say QStringLiteral or QString: no silent bool conversion

    static JsonValue array(std::vector<JsonValue> elements = {});
    static JsonValue object();
    static JsonValue oversized_integer(const QByteArray &literal);

    Type type() const { return _type; }
    bool is_null() const { return _type == Type::Null; }
    bool is_bool() const { return _type == Type::Bool; }
    bool is_integer() const { return _type == Type::Integer; }
    bool is_real() const { return _type == Type::Real; }
    bool is_number() const { return _type == Type::Integer || _type == Type::Real; }
    bool is_string() const { return _type == Type::String; }
    bool is_array() const { return _type == Type::Array; }
    bool is_object() const { return _type == Type::Object; }
    // An integer literal beyond the 64-bit range; to_integer() is then meaningless.
    bool is_oversized() const { return _oversized; }

    bool to_bool() const { return _bool; }
    qint64 to_integer() const { return _type == Type::Integer ? _integer : 0; }
    // Integers convert exactly where they can; an oversized integer gives +/-infinity.
    double to_real() const;
    // Empty for anything that is not a string.
    const QString &to_string() const;
    // The literal text of an oversized integer (empty otherwise).
    const QByteArray &literal() const;

    // Empty for anything that is not an array.
    const std::vector<JsonValue> &elements() const;
    void append(JsonValue value);

    // Empty for anything that is not an object.
    const std::vector<Member> &members() const;
    // nullptr when the object has no such member.
    const JsonValue *find(const QString &key) const;
    // Replaces the value of an existing member in its place, or appends a new member.
    void set(const QString &key, JsonValue value);

    bool operator==(const JsonValue &other) const;
    bool operator!=(const JsonValue &other) const { return !(*this == other); }

private:
    struct Payload; // strings, oversized literals, elements, members and their key index
    Payload &payload();

    Type _type = Type::Null;
    bool _bool = false;
    bool _oversized = false;
    union {
        qint64 _integer = 0;
        double _real;
    };
    // Allocated only for strings, oversized integers, arrays and objects, so that a scalar stays
    // small; copies are deep.
    std::unique_ptr<Payload> _payload;

public:
    JsonValue(const JsonValue &other);
    JsonValue(JsonValue &&other) noexcept;
    JsonValue &operator=(const JsonValue &other);
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue();
};

// Parses a whole document. Returns nothing for anything that is not exactly one JSON value
// (surrounded by optional whitespace) in valid UTF-8: a byte-order mark, invalid UTF-8,
// trailing bytes, unbalanced or too deeply nested brackets (see kMaxJsonDepth) all fail.
// Beside standard JSON it accepts the literals NaN, Infinity and -Infinity as reals; when a
// key occurs twice in an object, the last value counts (in the first one's place).
std::optional<JsonValue> parse_json(const QByteArray &utf8);

// Nesting deeper than this counts as invalid JSON: far beyond any hand-written file, while it
// bounds the reader's work on hostile input. The reader, the writers, copies, comparison and
// destruction never recurse, at any depth.
constexpr int kMaxJsonDepth = 50000;

// The program's JSON text form: 2-space indentation, one member or element per line, "[]" and
// "{}" for empty containers, ASCII only (\u escapes in lowercase hex, surrogate pairs beyond
// U+FFFF), reals in shortest round-trip form with ".0" when whole and exponent form below 1e-4
// and from 1e16 on, the platform's line ending (CR LF on Windows, LF elsewhere). A final line
// ending is written only when asked for.
QByteArray write_json(const JsonValue &value, bool final_line_ending = false);

// The same value on one line without any spaces ([1,2], {"a":1}), with the same escapes and
// number forms.
QByteArray write_json_compact(const JsonValue &value);

// The shortest round-trip text of a real in the form above (1.0, 0.75, 1e-05, 1e+16).
QByteArray real_text(double value);

// The platform's line ending.
QByteArray line_ending();
