// JsonValue: ordered JSON values with deep copies and an index for large objects.
#include "settings/json.h"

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
