// Tests of the JSON reader, the JSON text form and the value type's deep operations.
#include "settings/json.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

Q_DECLARE_METATYPE(JsonValue)

namespace {

// Bytes of a literal, embedded NULs included.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

JsonValue arr(std::initializer_list<JsonValue> elements)
{
    return JsonValue::array(std::vector<JsonValue>(elements));
}

JsonValue obj(std::initializer_list<std::pair<const char *, JsonValue>> members)
{
    JsonValue value = JsonValue::object();
    for (const auto &member : members)
        value.set(QString::fromUtf8(member.first), member.second);
    return value;
}

// Text with LF line breaks in the platform's form.
QByteArray lines(QByteArray text)
{
    return text.replace("\n", line_ending());
}

QByteArray nested(int depth, const char *open, const char *close)
{
    return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void rejects_data();
    void rejects();
    void nesting_limit_data();
    void nesting_limit();
    void duplicate_keys_keep_first_place_data();
    void duplicate_keys_keep_first_place();
    void writes_data();
    void writes();
    void real_text_data();
    void real_text();
    void reals_round_trip();
    void round_trip();
    void deep_values_need_no_stack();
};

void TestJson::reads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<JsonValue>("expected");

    // Integer versus real is decided by the literal's form alone.
    QTest::newRow("integer") << raw("1") << JsonValue(1);
    QTest::newRow("real with fraction") << raw("1.0") << JsonValue(1.0);
    QTest::newRow("real with exponent") << raw("1e0") << JsonValue(1.0);
    QTest::newRow("real with signed exponent") << raw("-25E-1") << JsonValue(-2.5);
    QTest::newRow("minus zero integer") << raw("-0") << JsonValue(0);
    QTest::newRow("minus zero real") << raw("-0.0") << JsonValue(-0.0);
    QTest::newRow("largest integer")
        << raw("9223372036854775807") << JsonValue(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest integer")
        << raw("-9223372036854775808") << JsonValue(std::numeric_limits<qint64>::min());
    QTest::newRow("integer beyond 64 bits")
        << raw("9223372036854775808") << JsonValue::oversized_integer("9223372036854775808");
    const QByteArray digits = "-1" + QByteArray(399, '7');
    QTest::newRow("400-digit integer") << digits << JsonValue::oversized_integer(digits);
    QTest::newRow("NaN") << raw("NaN") << JsonValue(std::nan(""));
    QTest::newRow("Infinity") << raw("Infinity") << JsonValue(HUGE_VAL);
    QTest::newRow("-Infinity") << raw(" -Infinity ") << JsonValue(-HUGE_VAL);
    QTest::newRow("overflow") << raw("1e400") << JsonValue(HUGE_VAL);
    QTest::newRow("negative overflow") << raw("-1.5e400") << JsonValue(-HUGE_VAL);
    QTest::newRow("overflow by digits") << "1" + QByteArray(400, '0') + ".0" << JsonValue(HUGE_VAL);
    QTest::newRow("overflow behind zeros")
        << "0." + QByteArray(20, '0') + "1e330" << JsonValue(HUGE_VAL);
    QTest::newRow("underflow") << raw("1e-400") << JsonValue(0.0);
    QTest::newRow("negative underflow") << raw("-1e-400") << JsonValue(-0.0);
    QTest::newRow("underflow of many digits")
        << "0." + QByteArray(400, '0') + "1e10" << JsonValue(0.0);
    QTest::newRow("denormal") << raw("5e-324")
                              << JsonValue(std::numeric_limits<double>::denorm_min());
    QTest::newRow("true is no number") << raw("true") << JsonValue(true);
    QTest::newRow("null") << raw("\t\r\n null \n") << JsonValue();

    QTest::newRow("escapes") << raw(R"("\"\\\/\b\f\n\r\t\u00e9\u00F8")")
                             << JsonValue(utf8("\"\\/\b\f\n\r\t\u00e9\u00f8"));
    QTest::newRow("escaped surrogate pair") << raw(R"("\ud83d\ude00")") << JsonValue(utf8("😀"));
    QTest::newRow("lone surrogate") << raw(R"(["\ud800", "a\udc00b"])")
                                    << arr({JsonValue(QString(QChar(0xd800))),
                                            JsonValue(QStringLiteral("a") + QChar(0xdc00) + "b")});
    QTest::newRow("escaped NUL") << raw(R"("a\u0000b")")
                                 << JsonValue(QString::fromLatin1("a\0b", 3));
    QTest::newRow("raw UTF-8") << raw("\"\xc3\xb8\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"")
                               << JsonValue(utf8("ø€😀\U0010FFFF"));
    QTest::newRow("raw DEL") << raw("\"\x7f\"") << JsonValue(QString(QChar(0x7f)));

    QTest::newRow("empty containers") << raw(" { } ") << JsonValue::object();
    QTest::newRow("nested") << raw(R"({"a": [1, {"b": null}, []], "c": {"d": "x"}})")
                            << obj({{"a", arr({JsonValue(1), obj({{"b", JsonValue()}}),
                                               JsonValue::array()})},
                                    {"c", obj({{"d", JsonValue(QStringLiteral("x"))}})}});
}

void TestJson::reads()
{
    QFETCH(QByteArray, text);
    QFETCH(JsonValue, expected);
    const std::optional<JsonValue> value = parse_json(text);
    QVERIFY(value);
    QCOMPARE(value->type(), expected.type());
    QVERIFY2(*value == expected, write_json(*value).constData());
}

void TestJson::rejects_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only spaces") << raw("  \n ");
    QTest::newRow("byte-order mark") << raw("\xef\xbb\xbf{}");
    QTest::newRow("trailing garbage") << raw("{} x");
    QTest::newRow("two values") << raw("{}{}");
    QTest::newRow("NUL after the value") << raw("{}\0");
    QTest::newRow("NUL before the value") << raw("\0{}");
    QTest::newRow("raw NUL in a string") << raw("\"a\0b\"");
    QTest::newRow("raw tab in a string") << raw("\"a\tb\"");
    QTest::newRow("raw line break in a string") << raw("\"a\nb\"");
    QTest::newRow("unterminated string") << raw("\"abc");
    QTest::newRow("bad escape") << raw(R"("\x")");
    QTest::newRow("short unicode escape") << raw(R"("\u12")");
    QTest::newRow("bad hex digit") << raw(R"("\u12g4")");
    QTest::newRow("single quotes") << raw("{'a': 1}");
    QTest::newRow("key not a string") << raw("{1: 2}");
    QTest::newRow("member without value") << raw(R"({"a"})");
    QTest::newRow("trailing comma in array") << raw("[1,]");
    QTest::newRow("trailing comma in object") << raw(R"({"a": 1,})");
    QTest::newRow("missing comma") << raw("[1 2]");
    QTest::newRow("unclosed") << raw("[1, [2]");
    QTest::newRow("unopened") << raw("]");
    QTest::newRow("leading zero") << raw("01");
    QTest::newRow("bare point") << raw("1.");
    QTest::newRow("no integer part") << raw(".5");
    QTest::newRow("plus sign") << raw("+1");
    QTest::newRow("lone minus") << raw("-");
    QTest::newRow("empty exponent") << raw("1e+");
    QTest::newRow("lower-case nan") << raw("nan");
    QTest::newRow("negative NaN") << raw("-NaN");
    QTest::newRow("short Infinity") << raw("Inf");
    QTest::newRow("truncated literal") << raw("tru");

    // Invalid UTF-8, inside and outside strings.
    QTest::newRow("stray continuation byte") << raw("\"\x80\"");
    QTest::newRow("overlong two bytes") << raw("\"\xc0\xaf\"");
    QTest::newRow("overlong three bytes") << raw("\"\xe0\x80\xaf\"");
    QTest::newRow("overlong four bytes") << raw("\"\xf0\x80\x80\xaf\"");
    QTest::newRow("encoded high surrogate") << raw("\"\xed\xa0\x80\"");
    QTest::newRow("encoded low surrogate") << raw("\"\xed\xbf\xbf\"");
    QTest::newRow("beyond U+10FFFF") << raw("\"\xf4\x90\x80\x80\"");
    QTest::newRow("byte F5") << raw("\"\xf5\x80\x80\x80\"");
    QTest::newRow("byte FF") << raw("\"\xff\"");
    QTest::newRow("truncated sequence") << raw("\"\xe2\x82\"");
    QTest::newRow("sequence cut by the end") << raw("\"\xe2\x82");
    QTest::newRow("non-ASCII outside strings") << raw("[1]\xc3\xb8");

    QTest::newRow("a million brackets") << QByteArray(1000000, '[');
    QTest::newRow("a million closed brackets") << nested(1000000, "[", "]");
    QTest::newRow("a million objects") << nested(1000000, R"({"a":)", "}");
}

void TestJson::rejects()
{
    QFETCH(QByteArray, text);
    QVERIFY(!parse_json(text));
}

void TestJson::nesting_limit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    const QByteArray arrays = nested(kMaxJsonDepth, "[", "]");
    const QByteArray mixed = nested(kMaxJsonDepth / 2, R"({"a":[)", "]}");
    QTest::newRow("arrays at the limit") << arrays << true;
    QTest::newRow("arrays beyond the limit") << "[" + arrays + "]" << false;
    QTest::newRow("objects and arrays at the limit") << mixed << true;
    QTest::newRow("objects and arrays beyond the limit") << "[" + mixed + "]" << false;
}

void TestJson::nesting_limit()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<JsonValue> value = parse_json(text);
    QCOMPARE(bool(value), valid);
    if (!valid) return;
    int depth = 1;
    for (const JsonValue *at = &*value; !at->elements().empty() || at->find(QStringLiteral("a"));
         ++depth)
        at = at->is_array() ? &at->elements().front() : at->find(QStringLiteral("a"));
    QCOMPARE(depth, kMaxJsonDepth);
}

void TestJson::duplicate_keys_keep_first_place_data()
{
    QTest::addColumn<int>("keys");
    QTest::newRow("small object") << 3;
    QTest::newRow("indexed object") << 1000;
}

// The last value counts, in the place of the first occurrence; look-ups agree with the members.
void TestJson::duplicate_keys_keep_first_place()
{
    QFETCH(int, keys);
    QByteArray text = "{";
    for (int i = 0; i < keys; ++i)
        text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ", ";
    text += R"("k0": "last", "k1": [2], "end": true})";
    const std::optional<JsonValue> value = parse_json(text);
    QVERIFY(value);
    const auto &members = value->members();
    QCOMPARE(members.size(), std::size_t(keys + 1));
    QCOMPARE(members[0].first, QStringLiteral("k0"));
    QVERIFY(members[0].second == JsonValue(QStringLiteral("last")));
    QCOMPARE(members[1].first, QStringLiteral("k1"));
    QVERIFY(members[1].second == arr({JsonValue(2)}));
    QCOMPARE(members.back().first, QStringLiteral("end"));
    for (int i = 2; i < keys; ++i) {
        const JsonValue *found = value->find("k" + QString::number(i));
        QVERIFY(found);
        QCOMPARE(found->to_integer(), qint64(i));
    }
    QVERIFY(*value->find(QStringLiteral("k0")) == JsonValue(QStringLiteral("last")));
    QVERIFY(!value->find(QStringLiteral("missing")));
}

void TestJson::writes_data()
{
    QTest::addColumn<JsonValue>("value");
    QTest::addColumn<QByteArray>("pretty");
    QTest::addColumn<QByteArray>("compact");

    QTest::newRow("nested") << obj({{"a", JsonValue(1)},
                                    {"b", arr({JsonValue(true), JsonValue(), JsonValue::object()})},
                                    {"c", obj({{"d", JsonValue::array()}})},
                                    {"e", JsonValue(2.5)}})
                            << lines("{\n"
                                     "  \"a\": 1,\n"
                                     "  \"b\": [\n"
                                     "    true,\n"
                                     "    null,\n"
                                     "    {}\n"
                                     "  ],\n"
                                     "  \"c\": {\n"
                                     "    \"d\": []\n"
                                     "  },\n"
                                     "  \"e\": 2.5\n"
                                     "}")
                            << QByteArray(R"({"a":1,"b":[true,null,{}],"c":{"d":[]},"e":2.5})");
    QTest::newRow("array of arrays")
        << arr({arr({JsonValue(1), JsonValue(2)}), JsonValue(false)})
        << lines("[\n  [\n    1,\n    2\n  ],\n  false\n]") << QByteArray("[[1,2],false]");
    QTest::newRow("empty array") << JsonValue::array() << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("empty object") << JsonValue::object() << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("escapes")
        << JsonValue(utf8("\"\\/\n\r\t\b\f\x01\x1f\x7f ~ø€😀") + QChar(0xd800) + QChar(0x0))
        << QByteArray(
               R"("\"\\/\n\r\t\b\f\u0001\u001f\u007f ~\u00f8\u20ac\ud83d\ude00\ud800\u0000")")
        << QByteArray(
               R"("\"\\/\n\r\t\b\f\u0001\u001f\u007f ~\u00f8\u20ac\ud83d\ude00\ud800\u0000")");
    QTest::newRow("escaped key") << obj({{"ø", JsonValue(0)}}) << lines("{\n  \"\\u00f8\": 0\n}")
                                 << QByteArray(R"({"\u00f8":0})");
    QTest::newRow("integers and reals")
        << arr({JsonValue(std::numeric_limits<qint64>::min()), JsonValue(10.0), JsonValue(1e16),
                JsonValue::oversized_integer("123456789012345678901234567890"), JsonValue(HUGE_VAL),
                JsonValue(std::nan(""))})
        << lines("[\n  -9223372036854775808,\n  10.0,\n  1e+16,\n"
                 "  123456789012345678901234567890,\n  Infinity,\n  NaN\n]")
        << QByteArray("[-9223372036854775808,10.0,1e+16,123456789012345678901234567890,Infinity,"
                      "NaN]");
    QTest::newRow("top-level scalar")
        << JsonValue(QStringLiteral("x")) << QByteArray("\"x\"") << QByteArray("\"x\"");
}

void TestJson::writes()
{
    QFETCH(JsonValue, value);
    QFETCH(QByteArray, pretty);
    QFETCH(QByteArray, compact);
    QCOMPARE(write_json(value), pretty);
    QCOMPARE(write_json(value, true), pretty + line_ending());
    QCOMPARE(write_json_compact(value), compact);
}

void TestJson::real_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("whole") << 1.0 << QByteArray("1.0");
    QTest::newRow("ten") << 10.0 << QByteArray("10.0");
    QTest::newRow("fraction") << 0.75 << QByteArray("0.75");
    QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
    QTest::newRow("one tenth") << 0.1 << QByteArray("0.1");
    QTest::newRow("one third") << 1.0 / 3 << QByteArray("0.3333333333333333");
    QTest::newRow("sum of tenths") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("smallest fixed") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("small fixed") << 0.00012345 << QByteArray("0.00012345");
    QTest::newRow("largest exponent-free")
        << 1234567890123456.0 << QByteArray("1234567890123456.0");
    QTest::newRow("hundred thousand") << 100000.0 << QByteArray("100000.0");
    QTest::newRow("below 1e-4") << 1e-05 << QByteArray("1e-05");
    QTest::newRow("below 1e-4 with digits") << -1.2345e-07 << QByteArray("-1.2345e-07");
    QTest::newRow("1e16") << 1e16 << QByteArray("1e+16");
    QTest::newRow("1.5e16") << 1.5e16 << QByteArray("1.5e+16");
    QTest::newRow("three-digit exponent") << 1e100 << QByteArray("1e+100");
    QTest::newRow("largest") << std::numeric_limits<double>::max()
                             << QByteArray("1.7976931348623157e+308");
    QTest::newRow("denormal") << std::numeric_limits<double>::denorm_min() << QByteArray("5e-324");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    QTest::newRow("minus zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("NaN") << std::nan("") << QByteArray("NaN");
    QTest::newRow("Infinity") << HUGE_VAL << QByteArray("Infinity");
    QTest::newRow("-Infinity") << -HUGE_VAL << QByteArray("-Infinity");
}

void TestJson::real_text()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(::real_text(value), text);
}

// Shortest form or not, every finite real must read back as exactly the same bits.
void TestJson::reals_round_trip()
{
    QRandomGenerator random(20231030);
    for (int i = 0; i < 100000; ++i) {
        const quint64 bits = random.generate64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const QByteArray text = ::real_text(value);
        const std::optional<JsonValue> back = parse_json(text);
        QVERIFY2(back && back->is_real(), text.constData());
        const double read = back->to_real();
        quint64 read_bits;
        std::memcpy(&read_bits, &read, sizeof read_bits);
        QVERIFY2(read_bits == bits, text.constData());
    }
}

void TestJson::round_trip()
{
    JsonValue value = obj(
        {{"text", JsonValue(utf8("a\"\\\n\x01ø😀") + QChar(0xdfff))},
         {"numbers", arr({JsonValue(0), JsonValue(-7), JsonValue(0.1), JsonValue(-1e-300),
                          JsonValue(1e300), JsonValue::oversized_integer("-99999999999999999999"),
                          JsonValue(std::nan("")), JsonValue(-HUGE_VAL)})},
         {"flags", arr({JsonValue(true), JsonValue(false), JsonValue()})},
         {"empty", obj({{"", JsonValue::array()}, {"o", JsonValue::object()}})}});
    for (const QByteArray &text :
         {write_json(value), write_json(value, true), write_json_compact(value)}) {
        const std::optional<JsonValue> back = parse_json(text);
        QVERIFY2(back, text.constData());
        QVERIFY2(*back == value, text.constData());
    }
    JsonValue changed = value;
    changed.set(QStringLiteral("flags"), arr({JsonValue(true), JsonValue(false), JsonValue(0)}));
    QVERIFY(changed != value);
    QVERIFY(JsonValue(1) != JsonValue(1.0));
    QVERIFY(JsonValue(0.0) != JsonValue(-0.0));
}

// A value far deeper than the reader allows, built by hand: copying, comparing, writing and
// destroying it must not recurse.
void TestJson::deep_values_need_no_stack()
{
    const int depth = 1000000;
    JsonValue value;
    for (int i = 0; i < depth; ++i) {
        JsonValue inner = JsonValue::array();
        inner.append(std::move(value));
        JsonValue outer = JsonValue::object();
        outer.set(QStringLiteral("a"), std::move(inner));
        value = std::move(outer);
    }
    JsonValue copy = value;
    QVERIFY(copy == value);
    const QByteArray text = write_json_compact(copy);
    QCOMPARE(text.size(), qsizetype(depth) * 8 + 4);
    QVERIFY(text.startsWith(R"({"a":[{"a":[{)"));
    QVERIFY(!parse_json(text));
    copy = JsonValue(1); // releases the deep copy
    QVERIFY(copy != value);
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
