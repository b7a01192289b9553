// The FFmpeg backend a program loads is the program's own build (backend/), wherever it runs
// from, never the system's (Debian's) or the Windows kit's, even when Qt is told to look there
// first: each row runs backend_probe and reads which plugin file the process holds.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

#ifdef Q_OS_WIN
const QString kPlugin = QStringLiteral("ffmpegmediaplugin.dll");
#else
const QString kPlugin = QStringLiteral("libffmpegmediaplugin.so");
#endif

// The plugin folder of the Qt the tests run with: Debian's, or under Wine the kit's, which
// the test environment names in QT_PLUGIN_PATH.
QString system_plugin_folder()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("QT_PLUGIN_PATH");
#else
    return QLibraryInfo::path(QLibraryInfo::PluginsPath);
#endif
}

// A file's canonical path, in the form two paths of one file compare equal (Windows ignores
// case).
QString canonical(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).canonicalFilePath().toLower();
#else
    return QFileInfo(path).canonicalFilePath();
#endif
}

} // namespace

class TestBackendPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void own_backend_is_loaded_data();
    void own_backend_is_loaded();

private:
    QTemporaryDir _top;
    int _sites = 0;
};

void TestBackendPlugin::initTestCase()
{
    QVERIFY(_top.isValid());
    // Without the system's plugin beside ours, a row would prove nothing.
    QVERIFY2(QFileInfo::exists(
                 QDir(system_plugin_folder()).filePath(QStringLiteral("multimedia/") + kPlugin)),
             qPrintable(system_plugin_folder()));
    QVERIFY(QFileInfo::exists(
        QDir(bin_folder()).filePath(QStringLiteral("plugins/multimedia/") + kPlugin)));
}

void TestBackendPlugin::own_backend_is_loaded_data()
{
    QTest::addColumn<QString>("place");     // "build tree", "installation" or "package"
    QTest::addColumn<bool>("system_first"); // QT_PLUGIN_PATH names the system's plugin folder
    QTest::newRow("build tree") << QStringLiteral("build tree") << false;
    QTest::newRow("build tree, QT_PLUGIN_PATH at the system's plugins")
        << QStringLiteral("build tree") << true;
    QTest::newRow("copy of the programs") << QStringLiteral("installation") << false;
    QTest::newRow("package folder (_internal)") << QStringLiteral("package") << false;
    QTest::newRow("package folder, QT_PLUGIN_PATH at the system's plugins")
        << QStringLiteral("package") << true;
}

void TestBackendPlugin::own_backend_is_loaded()
{
    QFETCH(QString, place);
    QFETCH(bool, system_first);
    const QString probe_name = executable_name(QStringLiteral("backend_probe"));
    QString probe = QDir(bin_folder()).filePath(probe_name);
    QString expected = QDir(bin_folder()).filePath(QStringLiteral("plugins/multimedia/") + kPlugin);
    if (place != QLatin1String("build tree")) {
        const bool frozen = place == QLatin1String("package");
        const QString root = _top.filePath(QStringLiteral("site-%1").arg(++_sites));
        QVERIFY(make_installation(root, QString(), frozen));
        QVERIFY(QFile::copy(probe, QDir(root).filePath(probe_name)));
        probe = QDir(root).filePath(probe_name);
        expected = QDir(root).filePath((frozen ? QStringLiteral("_internal/plugins/multimedia/")
                                               : QStringLiteral("plugins/multimedia/")) +
                                       kPlugin);
        QVERIFY2(QFileInfo::exists(expected), qPrintable(expected));
    }
    QProcessEnvironment environment = offscreen_environment(_top.filePath(QStringLiteral("state")));
    if (system_first)
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                           QDir::toNativeSeparators(system_plugin_folder()));

    const RunResult result = run(probe, {}, environment, 60000);
    QVERIFY2(result.finished && result.exit_code == 0, result.err.right(2000).constData());
    const QStringList lines =
        QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList modules;
    QString check;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("check: loaded ")))
            check = canonical(line.mid(14).trimmed());
        else if (line.startsWith(QLatin1String("check: ")))
            check = line.trimmed();
        else if (line.startsWith(QLatin1String("module: ")))
            modules.append(canonical(line.mid(8).trimmed()));
    }
    QCOMPARE(check, canonical(expected));                // the program's check loaded it
    QCOMPARE(modules, QStringList{canonical(expected)}); // and Qt took it, and no other
}

QTEST_GUILESS_MAIN(TestBackendPlugin)
#include "tst_backend_plugin.moc"
