#include "coverfirst.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

namespace {

quint32 read32(const QByteArray &data, qsizetype at)
{
    return quint32(uchar(data[at])) << 24 | quint32(uchar(data[at + 1])) << 16 |
           quint32(uchar(data[at + 2])) << 8 | quint32(uchar(data[at + 3]));
}

struct Box
{
    qsizetype start = 0;
    qsizetype size = 0;
    QByteArray type;
};

// The boxes one after another in data[from, to) (32-bit sizes only, as FFmpeg writes a small
// file); empty when they do not fit.
QList<Box> boxes(const QByteArray &data, qsizetype from, qsizetype to)
{
    QList<Box> found;
    for (qsizetype at = from; at < to;) {
        if (to - at < 8) return {};
        const qsizetype size = read32(data, at);
        if (size < 8 || at + size > to) return {};
        found.append({at, size, data.mid(at + 4, 4)});
        at += size;
    }
    return found;
}

} // namespace

bool make_cover_first(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray data = in.readAll();
    const QList<Box> top = boxes(data, 0, data.size());
    const auto moov =
        std::find_if(top.begin(), top.end(), [](const Box &box) { return box.type == "moov"; });
    if (moov == top.end()) return false;
    const QList<Box> children = boxes(data, moov->start + 8, moov->start + moov->size);
    QByteArray metadata, tracks, rest;
    for (const Box &child : children) {
        QByteArray bytes = data.mid(child.start, child.size);
        if (child.type == "trak") {
            // trak/tkhd: version (1 byte) and flags (3 bytes); bit 0 of the flags: enabled.
            for (const Box &inner : boxes(bytes, 8, bytes.size())) {
                if (inner.type == "tkhd")
                    bytes[inner.start + 11] = char(bytes[inner.start + 11] & ~1);
            }
            tracks += bytes;
        } else if (child.type == "udta") {
            metadata += bytes;
        } else if (tracks.isEmpty()) {
            rest += bytes; // mvhd and whatever comes before the tracks
        } else {
            tracks += bytes;
        }
    }
    if (metadata.isEmpty() || tracks.isEmpty()) return false;
    const QByteArray body = rest + metadata + tracks;
    if (body.size() != moov->size - 8) return false;
    data.replace(moov->start + 8, body.size(), body);
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}
