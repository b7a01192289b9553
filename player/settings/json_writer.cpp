// The program's JSON text form: write_json, write_json_compact and real_text.
#include "settings/json.h"

#include "system/platform.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

QByteArray line_ending()
{
    return QByteArray(kLineEnding);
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
