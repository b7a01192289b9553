// The operating-system services of platform.h on Linux (POSIX).
#include "system/platform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString executable_path()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool replace_file(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool sync_file_handle(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void sync_folder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::optional<QByteArray> read_regular_file(const QString &path, qint64 limit)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> result;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
        QByteArray content;
        content.reserve(qsizetype(info.st_size));
        char buffer[65536];
        bool failed = false;
        while (content.size() <= limit) { // one byte past the limit tells a file that grew
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count == 0) break;
            if (count < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            content.append(buffer, qsizetype(count));
        }
        if (!failed && content.size() <= limit) result = std::move(content);
    }
    ::close(fd);
    return result;
}

FileStamp file_stamp(const QString &path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.file = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.modified_ns = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

bool open_for_reading(QFile &file)
{
    return file.open(QIODevice::ReadOnly);
}

QStringList program_arguments(int argc, char **argv)
{
    return local_arguments(argc, argv);
}

void write_text(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
