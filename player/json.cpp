#include "json.h"

#include <QHash>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

// Objects this large keep a key index so that member look-ups (and thus reading a file with
// millions of keys) stay linear.
static constexpr std::size_t kIndexThreshold = 16;

struct JsonValue::Payload
{
    QString string;
    QByteArray literal;
    std::vector<JsonValue> elements;
    std::vector<Member> members;
    QHash<QString, std::size_t> index; // filled once members reach kIndexThreshold

    bool has_children() const { return !elements.empty() || !members.empty(); }

    // Everything but the children: type, scalar, string, literal, key index.
    static void copy_shallow(const JsonValue &from, JsonValue &to)
    {
        to._type = from._type;
        to._bool = from._bool;
        to._oversized = from._oversized;
        if (from._type == Type::Real)
            to._real = from._real;
        else
            to._integer = from._integer;
        if (from._payload) {
            to._payload = std::make_unique<Payload>();
            to._payload->string = from._payload->string;
            to._payload->literal = from._payload->literal;
            to._payload->index = from._payload->index;
        }
    }

    // Destroys a tree without recursion, however deep it is: children are detached onto a work
    // list before their parent dies, so every destructor that runs meets an empty payload.
    static void release(std::unique_ptr<Payload> root)
    {
        if (!root || !root->has_children()) return;
        std::vector<std::unique_ptr<Payload>> pending;
        pending.push_back(std::move(root));
        while (!pending.empty()) {
            std::unique_ptr<Payload> payload = std::move(pending.back());
            pending.pop_back();
            for (JsonValue &element : payload->elements)
                if (element._payload && element._payload->has_children())
                    pending.push_back(std::move(element._payload));
            for (Member &member : payload->members)
                if (member.second._payload && member.second._payload->has_children())
                    pending.push_back(std::move(member.second._payload));
        }
    }
};

JsonValue::JsonValue() = default;
JsonValue::JsonValue(std::nullptr_t) {}
JsonValue::JsonValue(bool value) : _type(Type::Bool), _bool(value) {}
JsonValue::JsonValue(int value) : _type(Type::Integer), _integer(value) {}
JsonValue::JsonValue(qint64 value) : _type(Type::Integer), _integer(value) {}
JsonValue::JsonValue(double value) : _type(Type::Real), _real(value) {}
JsonValue::JsonValue(const QString &value) : _type(Type::String)
{
    payload().string = value;
}

JsonValue JsonValue::array(std::vector<JsonValue> elements)
{
    JsonValue value;
    value._type = Type::Array;
    if (!elements.empty()) value.payload().elements = std::move(elements);
    return value;
}

JsonValue JsonValue::object()
{
    JsonValue value;
    value._type = Type::Object;
    return value;
}

JsonValue JsonValue::oversized_integer(const QByteArray &literal)
{
    JsonValue value;
    value._type = Type::Integer;
    value._oversized = true;
    value.payload().literal = literal;
    return value;
}

JsonValue::Payload &JsonValue::payload()
{
    if (!_payload) _payload = std::make_unique<Payload>();
    return *_payload;
}

double JsonValue::to_real() const
{
    if (_type == Type::Real) return _real;
    if (_type != Type::Integer) return 0.0;
    if (_oversized) return literal().startsWith('-') ? -HUGE_VAL : HUGE_VAL;
    return double(_integer);
}

const QString &JsonValue::to_string() const
{
    static const QString none;
    return _type == Type::String && _payload ? _payload->string : none;
}

const QByteArray &JsonValue::literal() const
{
    static const QByteArray none;
    return _oversized && _payload ? _payload->literal : none;
}

const std::vector<JsonValue> &JsonValue::elements() const
{
    static const std::vector<JsonValue> none;
    return _type == Type::Array && _payload ? _payload->elements : none;
}

void JsonValue::append(JsonValue value)
{
    if (_type == Type::Array) payload().elements.push_back(std::move(value));
}

const std::vector<JsonValue::Member> &JsonValue::members() const
{
    static const std::vector<Member> none;
    return _type == Type::Object && _payload ? _payload->members : none;
}

const JsonValue *JsonValue::find(const QString &key) const
{
    const std::vector<Member> &all = members();
    if (all.size() >= kIndexThreshold) {
        const auto it = _payload->index.constFind(key);
        return it == _payload->index.constEnd() ? nullptr : &all[*it].second;
    }
    for (const Member &member : all)
        if (member.first == key) return &member.second;
    return nullptr;
}

void JsonValue::set(const QString &key, JsonValue value)
{
    if (_type != Type::Object) return;
    Payload &p = payload();
    if (p.members.size() < kIndexThreshold) {
        for (Member &member : p.members) {
            if (member.first == key) {
                member.second = std::move(value);
                return;
            }
        }
        p.members.emplace_back(key, std::move(value));
        if (p.members.size() == kIndexThreshold)
            for (std::size_t i = 0; i < p.members.size(); ++i)
                p.index.insert(p.members[i].first, i);
        return;
    }
    const auto it = p.index.constFind(key);
    if (it != p.index.constEnd()) {
        p.members[*it].second = std::move(value);
        return;
    }
    p.index.insert(key, p.members.size());
    p.members.emplace_back(key, std::move(value));
}

// Reals are equal when they are the same number: NaN equals NaN, 0.0 and -0.0 differ (they are
// written differently). Integers never equal reals, and objects compare member by member in
// order. Iterative, like copying and destruction, so that no depth can exhaust the stack.
bool JsonValue::operator==(const JsonValue &other) const
{
    std::vector<std::pair<const JsonValue *, const JsonValue *>> work{{this, &other}};
    while (!work.empty()) {
        const auto [a, b] = work.back();
        work.pop_back();
        if (a->_type != b->_type) return false;
        switch (a->_type) {
        case Type::Null:
            break;
        case Type::Bool:
            if (a->_bool != b->_bool) return false;
            break;
        case Type::Integer:
            if (a->_oversized != b->_oversized ||
                (a->_oversized ? a->literal() != b->literal() : a->_integer != b->_integer))
                return false;
            break;
        case Type::Real:
            if (std::isnan(a->_real)
                    ? !std::isnan(b->_real)
                    : (a->_real != b->_real || std::signbit(a->_real) != std::signbit(b->_real)))
                return false;
            break;
        case Type::String:
            if (a->to_string() != b->to_string()) return false;
            break;
        case Type::Array: {
            const auto &x = a->elements(), &y = b->elements();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                work.emplace_back(&x[i], &y[i]);
            break;
        }
        case Type::Object: {
            const auto &x = a->members(), &y = b->members();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i].first != y[i].first) return false;
                work.emplace_back(&x[i].second, &y[i].second);
            }
            break;
        }
        }
    }
    return true;
}

JsonValue::JsonValue(const JsonValue &other)
{
    Payload::copy_shallow(other, *this);
    std::vector<std::pair<const Payload *, Payload *>> work;
    if (other._payload && other._payload->has_children())
        work.emplace_back(other._payload.get(), _payload.get());
    while (!work.empty()) {
        const auto [from, to] = work.back();
        work.pop_back();
        to->elements.resize(from->elements.size());
        for (std::size_t i = 0; i < from->elements.size(); ++i) {
            Payload::copy_shallow(from->elements[i], to->elements[i]);
            if (from->elements[i]._payload && from->elements[i]._payload->has_children())
                work.emplace_back(from->elements[i]._payload.get(), to->elements[i]._payload.get());
        }
        to->members.resize(from->members.size());
        for (std::size_t i = 0; i < from->members.size(); ++i) {
            const Member &source = from->members[i];
            Member &target = to->members[i];
            target.first = source.first;
            Payload::copy_shallow(source.second, target.second);
            if (source.second._payload && source.second._payload->has_children())
                work.emplace_back(source.second._payload.get(), target.second._payload.get());
        }
    }
}

JsonValue::JsonValue(JsonValue &&other) noexcept
    : _type(other._type), _bool(other._bool), _oversized(other._oversized),
      _payload(std::move(other._payload))
{
    if (_type == Type::Real)
        _real = other._real;
    else
        _integer = other._integer;
    other._type = Type::Null;
    other._oversized = false;
}

JsonValue &JsonValue::operator=(const JsonValue &other)
{
    if (this != &other) *this = JsonValue(other);
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    if (this == &other) return *this;
    // `other` may live inside the tree being replaced: detach it before releasing the old tree.
    std::unique_ptr<Payload> old = std::move(_payload);
    _type = other._type;
    _bool = other._bool;
    _oversized = other._oversized;
    if (_type == Type::Real)
        _real = other._real;
    else
        _integer = other._integer;
    _payload = std::move(other._payload);
    other._type = Type::Null;
    other._oversized = false;
    Payload::release(std::move(old));
    return *this;
}

JsonValue::~JsonValue()
{
    Payload::release(std::move(_payload));
}

// ---- Reading ----

namespace {

// A strict reader over UTF-8 bytes. Containers are kept on an explicit stack, never on the call
// stack, and nesting beyond kMaxJsonDepth fails.
class JsonReader
{
public:
    explicit JsonReader(const QByteArray &text)
        : _at(text.constData()), _end(text.constData() + text.size())
    {}

    std::optional<JsonValue> read();

private:
    struct Open
    {
        JsonValue container;
        QString key; // the member being read, for objects
    };

    void skip_space()
    {
        while (_at < _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t'))
            ++_at;
    }
    bool take(char c)
    {
        if (_at == _end || *_at != c) return false;
        ++_at;
        return true;
    }
    bool take_word(const char *word)
    {
        const std::size_t length = std::strlen(word);
        if (std::size_t(_end - _at) < length || std::memcmp(_at, word, length) != 0) return false;
        _at += length;
        return true;
    }
    bool read_key(QString &key);
    bool read_scalar(JsonValue &value);
    bool read_number(JsonValue &value);
    bool read_string(QString &text);
    bool read_escape(QString &text);
    bool read_utf8(QString &text);

    const char *_at;
    const char *_end;
};

std::optional<JsonValue> JsonReader::read()
{
    std::vector<Open> open;
    JsonValue value;
    for (;;) {
        // A value starts here: a scalar, or a container that may close at once.
        skip_space();
        bool complete = true;
        if (_at < _end && (*_at == '[' || *_at == '{')) {
            if (open.size() >= std::size_t(kMaxJsonDepth)) return std::nullopt;
            const bool is_array = *_at++ == '[';
            open.push_back({is_array ? JsonValue::array() : JsonValue::object(), QString()});
            skip_space();
            if (take(is_array ? ']' : '}')) {
                value = std::move(open.back().container);
                open.pop_back();
            } else if (is_array) {
                complete = false;
            } else if (read_key(open.back().key)) {
                complete = false;
            } else {
                return std::nullopt;
            }
        } else if (!read_scalar(value)) {
            return std::nullopt;
        }
        if (!complete) continue;

        // Place the value in its container; close every container that ends after it.
        for (;;) {
            if (open.empty()) {
                skip_space();
                if (_at != _end) return std::nullopt;
                return value;
            }
            Open &top = open.back();
            const bool is_array = top.container.is_array();
            if (is_array)
                top.container.append(std::move(value));
            else
                top.container.set(top.key, std::move(value));
            skip_space();
            if (take(',')) {
                if (!is_array && !read_key(top.key)) return std::nullopt;
                break;
            }
            if (!take(is_array ? ']' : '}')) return std::nullopt;
            value = std::move(top.container);
            open.pop_back();
        }
    }
}

bool JsonReader::read_key(QString &key)
{
    skip_space();
    if (!take('"') || !read_string(key)) return false;
    skip_space();
    return take(':');
}

bool JsonReader::read_scalar(JsonValue &value)
{
    if (_at == _end) return false;
    switch (*_at) {
    case '"': {
        ++_at;
        QString text;
        if (!read_string(text)) return false;
        value = JsonValue(text);
        return true;
    }
    case 't':
        value = JsonValue(true);
        return take_word("true");
    case 'f':
        value = JsonValue(false);
        return take_word("false");
    case 'n':
        value = JsonValue();
        return take_word("null");
    case 'N':
        value = JsonValue(std::nan(""));
        return take_word("NaN");
    case 'I':
        value = JsonValue(HUGE_VAL);
        return take_word("Infinity");
    case '-':
        if (take_word("-Infinity")) {
            value = JsonValue(-HUGE_VAL);
            return true;
        }
        return read_number(value);
    default:
        return read_number(value);
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a real literal that lies outside the range of a double: decides between
// overflow (+/-infinity) and underflow (+/-0) by the decimal exponent of its first non-zero
// digit. The literal is already known to be well formed.
double out_of_range_real(const char *begin, const char *end)
{
    const bool negative = *begin == '-';
    const char *at = begin + (negative ? 1 : 0);
    long long integer_digits = 0;
    long long lead = 0; // decimal exponent of the first non-zero digit
    bool found = false;
    for (; at < end && is_digit(*at); ++at, ++integer_digits) {
        if (!found && *at != '0') {
            found = true;
            lead = integer_digits;
        }
    }
    if (found) lead = integer_digits - 1 - lead;
    if (at < end && *at == '.') {
        long long position = 0;
        for (++at; at < end && is_digit(*at); ++at) {
            --position;
            if (!found && *at != '0') {
                found = true;
                lead = position;
            }
        }
    }
    long long exponent = 0;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool minus = at < end && *at == '-';
        if (at < end && (*at == '-' || *at == '+')) ++at;
        for (; at < end && is_digit(*at); ++at)
            exponent = std::min(exponent * 10 + (*at - '0'), 1000000000000LL);
        if (minus) exponent = -exponent;
    }
    const double magnitude = found && lead + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

bool JsonReader::read_number(JsonValue &value)
{
    const char *begin = _at;
    take('-');
    if (take('0')) {
    } else if (_at < _end && *_at >= '1' && *_at <= '9') {
        while (_at < _end && is_digit(*_at))
            ++_at;
    } else {
        return false;
    }
    bool integral = true;
    if (take('.')) {
        integral = false;
        if (_at == _end || !is_digit(*_at)) return false;
        while (_at < _end && is_digit(*_at))
            ++_at;
    }
    if (take('e') || take('E')) {
        integral = false;
        if (!take('+')) take('-');
        if (_at == _end || !is_digit(*_at)) return false;
        while (_at < _end && is_digit(*_at))
            ++_at;
    }
    if (integral) {
        long long number = 0;
        const auto result = std::from_chars(begin, _at, number);
        if (result.ec == std::errc::result_out_of_range)
            value = JsonValue::oversized_integer(QByteArray(begin, _at - begin));
        else
            value = JsonValue(qint64(number));
        return result.ec == std::errc() || result.ec == std::errc::result_out_of_range;
    }
    // std::from_chars ignores the C locale, which a Qt application sets from the environment.
    double number = 0.0;
    const auto result = std::from_chars(begin, _at, number, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        number = out_of_range_real(begin, _at);
    else if (result.ec != std::errc() || result.ptr != _at)
        return false;
    value = JsonValue(number);
    return true;
}

// Reads the rest of a string after its opening quote.
bool JsonReader::read_string(QString &text)
{
    text.clear();
    for (;;) {
        const char *run = _at;
        while (_at < _end && uchar(*_at) >= 0x20 && uchar(*_at) < 0x80 && *_at != '"' &&
               *_at != '\\')
            ++_at;
        if (_at > run) text.append(QLatin1String(run, _at - run));
        if (_at == _end) return false;
        const uchar c = uchar(*_at);
        if (c == '"') {
            ++_at;
            return true;
        }
        if (c < 0x20) // control characters must be escaped
            return false;
        if (!(c == '\\' ? read_escape(text) : read_utf8(text))) return false;
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A backslash escape; \uXXXX gives one UTF-16 unit, so a lone surrogate stays as it is.
bool JsonReader::read_escape(QString &text)
{
    ++_at; // the backslash
    if (_at == _end) return false;
    const char c = *_at++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        text.append(QLatin1Char(c));
        return true;
    case 'b':
        text.append(QLatin1Char('\b'));
        return true;
    case 'f':
        text.append(QLatin1Char('\f'));
        return true;
    case 'n':
        text.append(QLatin1Char('\n'));
        return true;
    case 'r':
        text.append(QLatin1Char('\r'));
        return true;
    case 't':
        text.append(QLatin1Char('\t'));
        return true;
    case 'u': {
        if (_end - _at < 4) return false;
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(*_at++);
            if (digit < 0) return false;
            unit = char16_t(unit * 16 + digit);
        }
        text.append(QChar(unit));
        return true;
    }
    default:
        return false;
    }
}

// One multi-byte UTF-8 sequence, strictly: no overlong forms, no encoded surrogates, nothing
// beyond U+10FFFF, no stray or missing continuation bytes.
bool JsonReader::read_utf8(QString &text)
{
    const uchar lead = uchar(*_at);
    int length = 0;
    uchar low = 0x80, high = 0xbf; // allowed range of the second byte
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return false;
    }
    if (_end - _at < length) return false;
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(_at[i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return false;
        code = (code << 6) | (next & 0x3f);
    }
    _at += length;
    if (code >= 0x10000) {
        text.append(QChar(QChar::highSurrogate(code)));
        text.append(QChar(QChar::lowSurrogate(code)));
    } else {
        text.append(QChar(char16_t(code)));
    }
    return true;
}

} // namespace

std::optional<JsonValue> parse_json(const QByteArray &utf8)
{
    return JsonReader(utf8).read();
}

// ---- Writing ----

QByteArray line_ending()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

// Shortest round-trip digits as Python's repr gives them: fixed notation for decimal exponents
// from -4 to 15 (with ".0" when whole), otherwise d.ddde+XX with at least two exponent digits.
QByteArray real_text(double value)
{
    if (std::isnan(value)) return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    if (value == 0.0)
        return std::signbit(value) ? QByteArrayLiteral("-0.0") : QByteArrayLiteral("0.0");

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific);
    // buffer holds "d[.ddd]e[+-]xx"
    QByteArray digits;
    const char *at = buffer;
    for (; at < result.ptr && *at != 'e'; ++at)
        if (*at != '.') digits.append(*at);
    int exponent = 0;
    std::from_chars(at + 1 + (at[1] == '+' ? 1 : 0), result.ptr, exponent);

    QByteArray text = value < 0 ? QByteArrayLiteral("-") : QByteArray();
    const int count = int(digits.size());
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            text += digits.left(whole);
            if (count < whole) text += QByteArray(whole - count, '0');
            text += '.';
            text += count > whole ? digits.mid(whole) : QByteArrayLiteral("0");
        } else {
            text += "0.";
            text += QByteArray(-exponent - 1, '0');
            text += digits;
        }
        return text;
    }
    text += digits.at(0);
    if (count > 1) {
        text += '.';
        text += digits.mid(1);
    }
    text += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) text += '0';
    text += QByteArray::number(magnitude);
    return text;
}

namespace {

void write_string(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (unit >= 0x20 && unit < 0x7f) {
                out += char(unit);
            } else {
                const char escape[] = {'\\',
                                       'u',
                                       hex[(unit >> 12) & 0xf],
                                       hex[(unit >> 8) & 0xf],
                                       hex[(unit >> 4) & 0xf],
                                       hex[unit & 0xf]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out += '"';
}

void write_scalar(QByteArray &out, const JsonValue &value)
{
    switch (value.type()) {
    case JsonValue::Type::Null:
        out += "null";
        break;
    case JsonValue::Type::Bool:
        out += value.to_bool() ? "true" : "false";
        break;
    case JsonValue::Type::Integer:
        out += value.is_oversized() ? value.literal() : QByteArray::number(value.to_integer());
        break;
    case JsonValue::Type::Real:
        out += real_text(value.to_real());
        break;
    case JsonValue::Type::String:
        write_string(out, value.to_string());
        break;
    case JsonValue::Type::Array:
        out += "[]";
        break;
    case JsonValue::Type::Object:
        out += "{}";
        break;
    }
}

std::size_t child_count(const JsonValue &value)
{
    return value.is_array() ? value.elements().size() : value.members().size();
}

// Writes without recursion: the open containers and the next child of each are kept on a stack.
QByteArray write_value(const JsonValue &root, bool pretty)
{
    struct Open
    {
        const JsonValue *container;
        std::size_t next;
    };
    const QByteArray newline = line_ending();
    QByteArray out;
    std::vector<Open> open;
    const auto new_line = [&](std::size_t depth) {
        if (pretty) {
            out += newline;
            out += QByteArray(int(depth) * 2, ' ');
        }
    };
    const JsonValue *current = &root;
    while (current) {
        if (child_count(*current) > 0) {
            out += current->is_array() ? '[' : '{';
            open.push_back({current, 0});
        } else {
            write_scalar(out, *current);
        }
        current = nullptr;
        while (!open.empty() && !current) {
            Open &top = open.back();
            const bool is_array = top.container->is_array();
            if (top.next < child_count(*top.container)) {
                if (top.next > 0) out += ',';
                new_line(open.size());
                if (is_array) {
                    current = &top.container->elements()[top.next];
                } else {
                    const JsonValue::Member &member = top.container->members()[top.next];
                    write_string(out, member.first);
                    out += pretty ? ": " : ":";
                    current = &member.second;
                }
                ++top.next;
            } else {
                open.pop_back();
                new_line(open.size());
                out += is_array ? ']' : '}';
            }
        }
    }
    return out;
}

} // namespace

QByteArray write_json(const JsonValue &value, bool final_line_ending)
{
    QByteArray out = write_value(value, true);
    if (final_line_ending) out += line_ending();
    return out;
}

QByteArray write_json_compact(const JsonValue &value)
{
    return write_value(value, false);
}
