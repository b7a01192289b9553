// The strict JSON reader of settings.json: parse_json.
#include "settings/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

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
    // The two-character escapes and what they stand for.
    static const char simple[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                     {'f', '\f'}, {'n', '\n'},   {'r', '\r'}, {'t', '\t'}};
    for (const auto &escape : simple) {
        if (c == escape[0]) {
            text.append(QLatin1Char(escape[1]));
            return true;
        }
    }
    if (c != 'u' || _end - _at < 4) return false;
    char16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(*_at++);
        if (digit < 0) return false;
        unit = char16_t(unit * 16 + digit);
    }
    text.append(QChar(unit));
    return true;
}

// One multi-byte UTF-8 sequence, strictly: no overlong forms, no encoded surrogates, nothing
// beyond U+10FFFF, no stray or missing continuation bytes.
bool JsonReader::read_utf8(QString &text)
{
    // The well-formed lead bytes, each with its sequence length, its payload bits and the
    // range allowed for the second byte (Unicode's table of well-formed UTF-8).
    struct Lead
    {
        uchar first, last;
        int length;
        uchar mask, low, high;
    };
    static const Lead leads[] = {
        {0xc2, 0xdf, 2, 0x1f, 0x80, 0xbf},
        {0xe0, 0xe0, 3, 0x0f, 0xa0, 0xbf}, // no overlong three-byte forms
        {0xe1, 0xec, 3, 0x0f, 0x80, 0xbf},
        {0xed, 0xed, 3, 0x0f, 0x80, 0x9f}, // no encoded surrogates
        {0xee, 0xef, 3, 0x0f, 0x80, 0xbf},
        {0xf0, 0xf0, 4, 0x07, 0x90, 0xbf}, // no overlong four-byte forms
        {0xf1, 0xf3, 4, 0x07, 0x80, 0xbf},
        {0xf4, 0xf4, 4, 0x07, 0x80, 0x8f}, // nothing beyond U+10FFFF
    };
    const uchar lead = uchar(*_at);
    const Lead *found = nullptr;
    for (const Lead &candidate : leads) {
        if (lead >= candidate.first && lead <= candidate.last) found = &candidate;
    }
    if (!found) return false;
    const int length = found->length;
    const uchar low = found->low, high = found->high;
    char32_t code = lead & found->mask;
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
