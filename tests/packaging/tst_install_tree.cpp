// Installs the build the way the package is assembled (cmake --install into a fresh folder)
// and runs the installed program's self-test there: it must pass and count as frozen, and the
// loader must take Qt, its plugins and FFmpeg from _internal, nothing bundled from the system.
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

class TestInstallTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void ffmpeg_backend_is_the_programs_own();
    void self_test_runs_from_internal();

private:
    QTemporaryDir _work;
    QString _prefix;
};

void TestInstallTree::initTestCase()
{
    QVERIFY(_work.isValid());
    _prefix = _work.filePath(QStringLiteral("Vorlune"));
    const auto install =
        testsupport::run(QStringLiteral(VORLUNE_CMAKE),
                         {QStringLiteral("--install"), QStringLiteral(VORLUNE_BUILD_DIR),
                          QStringLiteral("--prefix"), _prefix},
                         QProcessEnvironment::systemEnvironment(), 600000);
    QVERIFY2(install.finished && install.exit_code == 0,
             (install.out.right(3000) + install.err.right(3000)).constData());
}

void TestInstallTree::layout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("present");
    QTest::newRow("executable") << "Vorlune" << true;
    QTest::newRow("qt.conf") << "qt.conf" << true;
    QTest::newRow("show video") << "media/veggshow.mp4" << true;
    QTest::newRow("QtCore") << "_internal/libQt6Core.so.6" << true;
    QTest::newRow("swscale") << "_internal/libswscale.so.6" << true;
    QTest::newRow("offscreen platform") << "_internal/plugins/platforms/libqoffscreen.so" << true;
    QTest::newRow("xcb platform") << "_internal/plugins/platforms/libqxcb.so" << true;
    QTest::newRow("xcb platform library") << "_internal/libQt6XcbQpa.so.6" << true;
    QTest::newRow("ffmpeg backend")
        << "_internal/plugins/multimedia/libffmpegmediaplugin.so" << true;
    QTest::newRow("no gstreamer backend")
        << "_internal/plugins/multimedia/libgstreamermediaplugin.so" << false;
    QTest::newRow("no xcb gl integrations") << "_internal/plugins/xcbglintegrations" << false;
    QTest::newRow("no image format plugins") << "_internal/plugins/imageformats" << false;
    QTest::newRow("no glibc") << "_internal/libc.so.6" << false;
    QTest::newRow("no loader") << "_internal/ld-linux-x86-64.so.2" << false;
    QTest::newRow("no libglvnd") << "_internal/libGLX.so.0" << false;
    QTest::newRow("no libstdc++") << "_internal/libstdc++.so.6" << false;
}

void TestInstallTree::layout()
{
    QFETCH(QString, path);
    QFETCH(bool, present);
    const QFileInfo info(QDir(_prefix).filePath(path));
    QCOMPARE(info.exists(), present);
    QVERIFY2(!info.isSymLink(), "the ZIP must hold plain files");
}

void TestInstallTree::ffmpeg_backend_is_the_programs_own()
{
    // The package ships the program's own build of Qt's FFmpeg backend (backend/), not Debian's.
    const auto digest = [](const QString &path) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex()
                                                                     : QByteArray();
    };
    const QString name = QStringLiteral("multimedia/libffmpegmediaplugin.so");
    const QByteArray shipped =
        digest(QDir(_prefix).filePath(QStringLiteral("_internal/plugins/") + name));
    QVERIFY(!shipped.isEmpty());
    QCOMPARE(shipped, digest(QStringLiteral(VORLUNE_BUILD_DIR "/bin/plugins/") + name));
    const QByteArray debian =
        digest(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(name));
    QVERIFY(!debian.isEmpty());
    QVERIFY(shipped != debian);
}

void TestInstallTree::self_test_runs_from_internal()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    QProcessEnvironment environment = testsupport::offscreen_environment(state.path());
    for (const char *name : {"LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        environment.remove(QString::fromLatin1(name));
    // The loader writes every object it initialises to <trace>.<pid>.
    const QString trace = _work.filePath(QStringLiteral("loader"));
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), trace);
    const QString report = _work.filePath(QStringLiteral("report/selftest.json"));
    const auto run = testsupport::run(
        QDir(_prefix).filePath(QStringLiteral("Vorlune")),
        {QStringLiteral("--self-test"), QStringLiteral("--report"), report}, environment, 120000);
    QVERIFY2(run.finished && run.exit_code == 0, run.err.right(3000).constData());

    const auto record = testsupport::read_json(report);
    QVERIFY(record);
    for (const char *key : {"frozen", "passed"}) {
        const JsonValue *value = record->find(QString::fromLatin1(key));
        QVERIFY2(value && value->is_bool() && value->to_bool(), key);
    }

    QStringList loaded;
    const QRegularExpression init(QStringLiteral("calling init: (\\S+)"));
    for (const QFileInfo &file :
         QDir(_work.path()).entryInfoList({QStringLiteral("loader.*")}, QDir::Files)) {
        QFile log(file.filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        for (auto match = init.globalMatch(QString::fromLocal8Bit(log.readAll())); match.hasNext();)
            loaded.append(QFileInfo(match.next().captured(1)).absoluteFilePath());
    }
    const QString internal = QDir(_prefix).filePath(QStringLiteral("_internal")) + QLatin1Char('/');
    for (const char *expected : {"libQt6Core.so.6", "libQt6Multimedia.so.6", "libswscale.so.6",
                                 "plugins/platforms/libqoffscreen.so",
                                 "plugins/multimedia/libffmpegmediaplugin.so", "libavcodec.so"}) {
        const QString path = internal + QString::fromLatin1(expected);
        const bool found = std::any_of(loaded.cbegin(), loaded.cend(), [&](const QString &object) {
            return object.startsWith(path);
        });
        QVERIFY2(found, qPrintable(path + QStringLiteral(" was not loaded")));
    }
    for (const QString &object : std::as_const(loaded)) {
        if (object.startsWith(internal)) continue;
        const QString name = QFileInfo(object).fileName();
        QVERIFY2(
            !QFileInfo::exists(internal + name),
            qPrintable(object + QStringLiteral(" came from the system though _internal has it")));
        QVERIFY2(!name.startsWith(QStringLiteral("libQt6")) &&
                     !object.contains(QStringLiteral("qt6/plugins")),
                 qPrintable(object + QStringLiteral(": Qt from the system")));
    }
}

QTEST_GUILESS_MAIN(TestInstallTree)
#include "tst_install_tree.moc"
