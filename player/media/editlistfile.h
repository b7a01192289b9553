// A video file as the player should read it: an MP4 or QuickTime file whose first frame is
// shown late (an edit list that starts with an empty edit) is read as one that starts at once.
#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include <utility>
#include <vector>

// A read-only device over the file at `path` that reads every byte as it is, except the length
// of an empty edit at the start of a track's edit list (MP4, MOV: "show nothing for this long
// first"), which reads as 0. Such a file's timestamps then start at its first frame, as they
// do for files without one; Qt 6.4's FFmpeg backend bounds every position by the stream's
// length counted from 0, so in the file as it is the end of the video could never be reached
// by a jump. Any other file reads unchanged.
class EditListFile : public QIODevice
{
public:
    explicit EditListFile(const QString &path);
    ~EditListFile() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return _file.size(); }
    bool seek(qint64 position) override;

    // The empty edits read as 0 (one per track that had one).
    int shortened_edits() const { return int(_zeroed.size()); }

protected:
    qint64 readData(char *data, qint64 length) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    void find_empty_edits(qint64 begin, qint64 end, int depth);

    QFile _file;
    std::vector<std::pair<qint64, qint64>> _zeroed; // where, how many bytes
};
