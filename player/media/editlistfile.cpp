#include "media/editlistfile.h"

#include "system/platform.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

EditListFile::EditListFile(const QString &path) : _file(path) {}

EditListFile::~EditListFile()
{
    close();
}

bool EditListFile::open(OpenMode mode)
{
    if (mode & (WriteOnly | Append | Truncate)) {
        setErrorString(QStringLiteral("read only"));
        return false;
    }
    if (!open_for_reading(_file)) { // others may write or replace the file meanwhile
        setErrorString(_file.errorString());
        return false;
    }
    _zeroed.clear();
    find_empty_edits(0, _file.size(), 0);
    if (!_file.seek(0)) return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void EditListFile::close()
{
    if (isOpen()) QIODevice::close();
    _file.close();
}

bool EditListFile::seek(qint64 position)
{
    return QIODevice::seek(position) && _file.seek(position);
}

qint64 EditListFile::writeData(const char *data, qint64 length)
{
    Q_UNUSED(data);
    Q_UNUSED(length);
    return -1;
}

qint64 EditListFile::readData(char *data, qint64 length)
{
    const qint64 start = _file.pos();
    const qint64 got = _file.read(data, length);
    if (got <= 0) return got;
    for (const auto &[where, count] : _zeroed) {
        const qint64 from = std::max(where, start);
        const qint64 to = std::min(where + count, start + got);
        if (from < to) std::memset(data + (from - start), 0, size_t(to - from));
    }
    return got;
}

// Walks the boxes between `begin` and `end` down to each track's edit list ("moov", "trak",
// "edts", "elst") and notes the length field of an empty first edit (media time -1).
void EditListFile::find_empty_edits(qint64 begin, qint64 end, int depth)
{
    qint64 at = begin;
    while (at + 8 <= end && depth < 4) {
        char header[16];
        if (!_file.seek(at) || _file.read(header, 8) != 8) return;
        qint64 length = qFromBigEndian<quint32>(header);
        qint64 body = at + 8;
        if (length == 1) { // a 64-bit length follows
            if (_file.read(header + 8, 8) != 8) return;
            length = qint64(qFromBigEndian<quint64>(header + 8));
            body = at + 16;
        } else if (length == 0) { // to the end of the file
            length = end - at;
        }
        if (length < body - at || at + length > end) return; // not boxes (another container)
        const QByteArray type(header + 4, 4);
        if (type == "moov" || type == "trak" || type == "edts") {
            find_empty_edits(body, at + length, depth + 1);
        } else if (type == "elst" && depth == 3) {
            char list[24];
            const qint64 have = std::min<qint64>(sizeof list, at + length - body);
            if (_file.seek(body) && have >= 8 && _file.read(list, have) == have) {
                const bool wide = list[0] == 1; // version 1: 64-bit fields
                const quint32 entries = qFromBigEndian<quint32>(list + 4);
                const qint64 entry = wide ? 16 : 8;
                if (entries >= 2 && have >= 8 + entry) {
                    const bool empty = wide ? qFromBigEndian<qint64>(list + 16) == -1
                                            : qFromBigEndian<qint32>(list + 12) == -1;
                    if (empty) _zeroed.emplace_back(body + 8, wide ? 8 : 4);
                }
            }
        }
        at += length;
    }
}
