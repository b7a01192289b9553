// A full-screen show window that no longer covers its display is put back: on the offscreen
// platform with two displays, the test delivers what a window system reports when a display gets
// a new resolution, when it resizes the window (Windows does, by the ratio of two displays'
// scales, when a window moves between them), and when it moves the window to another display.
// Qt itself leaves the window as it is in each case.
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>

namespace {

constexpr int kTimeout = 20000;
const QRect kFirst(0, 0, 1024, 768);
const QRect kSecond(1024, 0, 800, 600);

QJsonObject configuration(const QRect &second)
{
    QJsonArray screens;
    int index = 0;
    for (const QRect &r : {kFirst, second}) {
        screens.append(QJsonObject{{"name", QStringLiteral("S%1").arg(index++)},
                                   {"x", r.x()},
                                   {"y", r.y()},
                                   {"width", r.width()},
                                   {"height", r.height()}});
    }
    return QJsonObject{{"windowFrameMargins", false}, {"screens", screens}};
}

// The offscreen platform's own way to change its displays while the application runs.
bool reconfigure(const QJsonObject &config)
{
    using SetConfiguration = void (*)(const QJsonObject &, QPlatformNativeInterface *);
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    const auto set = reinterpret_cast<SetConfiguration>(
        native ? native->nativeResourceForIntegration("setConfiguration") : nullptr);
    if (!set) return false;
    set(config, native);
    return true;
}

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void put_back_data();
    void put_back();

private:
    QTemporaryDir _folder;
    QString _settings_path;
};

void TestWindowPlacement::initTestCase()
{
    QVERIFY(_folder.isValid());
    ROOT = _folder.path();
    QVERIFY(testsupport::make_clip(_folder.filePath(QStringLiteral("media/veggshow.mp4")), 4.0));
    _settings_path = _folder.filePath(QStringLiteral("settings.json"));
    SettingsRecord settings = pinned_settings(SettingsRecord());
    settings.screen_index = 1;
    QVERIFY(save_settings_file(_settings_path, settings));
    QCOMPARE(QGuiApplication::screens().size(), 2);
}

void TestWindowPlacement::cleanup()
{
    // The displays as they were, for the next case.
    QVERIFY(reconfigure(configuration(kSecond)));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().at(1)->geometry(), kSecond, kTimeout);
}

void TestWindowPlacement::put_back_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QRect>("display"); // the second display afterwards
    QTest::newRow("its display gets a new resolution") << "resolution" << QRect(1024, 0, 1280, 720);
    QTest::newRow("its display moves and gets a smaller one")
        << "resolution" << QRect(1024, 100, 640, 480);
    QTest::newRow("the system resizes the window by two thirds") << "resize" << kSecond;
    QTest::newRow("the system moves the window to the other display") << "move" << kSecond;
}

void TestWindowPlacement::put_back()
{
    QFETCH(QString, change);
    QFETCH(QRect, display);
    QScreen *screen = QGuiApplication::screens().at(1);
    SpiderPlayer window(_settings_path);
    window.show_player();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), kSecond, kTimeout);
    QCOMPARE(window.screen(), screen);
    QTRY_COMPARE_WITH_TIMEOUT(window.phase, QStringLiteral("PLAYING"), kTimeout);

    QWindow *native = window.windowHandle();
    if (change == QLatin1String("resolution")) {
        QVERIFY(reconfigure(configuration(display)));
        QTRY_COMPARE_WITH_TIMEOUT(screen->geometry(), display, kTimeout);
    } else if (change == QLatin1String("resize")) {
        QWindowSystemInterface::handleGeometryChange<QWindowSystemInterface::SynchronousDelivery>(
            native, QRect(kSecond.topLeft(), kSecond.size() * 2 / 3));
        QCOMPARE(window.size(), kSecond.size() * 2 / 3);
    } else {
        QScreen *other = QGuiApplication::screens().at(0);
        QWindowSystemInterface::handleWindowScreenChanged<QWindowSystemInterface::SynchronousDelivery>(
            native, other);
        QWindowSystemInterface::handleGeometryChange<QWindowSystemInterface::SynchronousDelivery>(
            native, kFirst);
        QCOMPARE(native->screen(), other);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(window.isFullScreen() && native->screen() == screen &&
                                  window.geometry() == display,
                              qPrintable(QStringLiteral("window at %1 on %2, display at %3")
                                             .arg(rect_text(window.geometry()),
                                                  native->screen()->name(),
                                                  rect_text(screen->geometry()))),
                              kTimeout);
    QCOMPARE(window.phase, QStringLiteral("PLAYING"));
}

int main(int argc, char **argv)
{
    // Two displays side by side; the show goes to the second.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tst_window_placement: cannot write %s\n", qPrintable(config));
        return 1;
    }
    file.write(QJsonDocument(configuration(kSecond)).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    TestWindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_placement.moc"
