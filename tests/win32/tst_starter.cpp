// The starters' diagnosis when the program library can't be loaded: which error codes mean a
// file that is missing and which a file that Windows or an antivirus program blocked, the
// imports read from a DLL, and the missing DLL found through a chain of imports, looked for only
// where the starters' restricted DLL search looks (never on PATH).
#include "starter_support.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <string>

using starter::LoadFailure;

Q_DECLARE_METATYPE(LoadFailure)

namespace {

QString wide(const wchar_t *text)
{
    return QString::fromWCharArray(text);
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

class TestStarter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void load_failure_kind_data();
    void load_failure_kind();
    void imports_of_a_dll();
    void missing_dll_data();
    void missing_dll();
    void nothing_blocked_in_a_clean_folder();
    void message_filled_data();
    void message_filled();

private:
    // A new folder holding the fixture DLLs named in `parts` (leaf, middle, top).
    QString folder_with(const QStringList &parts);

    QTemporaryDir _top;
    QString _fixtures;
    int _folders = 0;
};

void TestStarter::initTestCase()
{
    QVERIFY(_top.isValid());
    _fixtures = QStringLiteral(VORLUNE_STARTER_FIXTURES);
    for (const char *part : {"leaf", "middle", "top"})
        QVERIFY2(QFile::exists(QStringLiteral("%1/starter_%2.dll").arg(_fixtures, part)), part);
}

QString TestStarter::folder_with(const QStringList &parts)
{
    const QString folder = _top.filePath(QStringLiteral("case%1").arg(++_folders));
    if (!QDir().mkpath(folder)) return QString();
    for (const QString &part : parts) {
        const QString name = QStringLiteral("starter_%1.dll").arg(part);
        if (!QFile::copy(QDir(_fixtures).filePath(name), QDir(folder).filePath(name)))
            return QString();
    }
    return folder;
}

void TestStarter::load_failure_kind_data()
{
    QTest::addColumn<uint>("error");
    QTest::addColumn<LoadFailure>("kind");
    QTest::newRow("ERROR_MOD_NOT_FOUND") << 126u << LoadFailure::Missing;
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2u << LoadFailure::Missing;
    QTest::newRow("ERROR_PATH_NOT_FOUND") << 3u << LoadFailure::Missing;
    QTest::newRow("ERROR_VIRUS_INFECTED") << 225u << LoadFailure::Blocked;
    QTest::newRow("ERROR_VIRUS_DELETED") << 226u << LoadFailure::Blocked;
    QTest::newRow("ERROR_INVALID_IMAGE_HASH") << 577u << LoadFailure::Blocked;
    QTest::newRow("ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY") << 786u << LoadFailure::Blocked;
    QTest::newRow("ERROR_ACCESS_DISABLED_BY_POLICY") << 1260u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_ROLLBACK_DETECTED") << 4550u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION") << 4551u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_REPUTATION_MALICIOUS") << 4556u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_REPUTATION_OFFLINE") << 4559u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_REPUTATION_UNFRIENDLY_FILE")
        << 4580u << LoadFailure::Blocked;
    QTest::newRow("ERROR_SYSTEM_INTEGRITY_REPUTATION_UNATTAINABLE")
        << 4581u << LoadFailure::Blocked;
    // Next to them, and not blocks:
    QTest::newRow("4560") << 4560u << LoadFailure::Other;
    QTest::newRow("ERROR_ACCESS_DENIED") << 5u << LoadFailure::Other;
    QTest::newRow("ERROR_BAD_EXE_FORMAT") << 193u << LoadFailure::Other;
    QTest::newRow("ERROR_PROC_NOT_FOUND") << 127u << LoadFailure::Other;
    QTest::newRow("ERROR_DLL_INIT_FAILED") << 1114u << LoadFailure::Other;
}

void TestStarter::load_failure_kind()
{
    QFETCH(uint, error);
    QFETCH(LoadFailure, kind);
    QCOMPARE(starter::load_failure_kind(DWORD(error)), kind);
}

void TestStarter::imports_of_a_dll()
{
    static wchar_t names[4096];
    QVERIFY(starter::imported_dlls(native(_fixtures + QStringLiteral("/starter_middle.dll")).c_str(),
                                   names, 4096));
    QStringList imports;
    for (const wchar_t *name = names; *name; name += lstrlenW(name) + 1)
        imports.append(wide(name).toLower());
    QVERIFY2(imports.contains(QStringLiteral("starter_leaf.dll")), qPrintable(imports.join(' ')));
    QVERIFY2(imports.contains(QStringLiteral("kernel32.dll")), qPrintable(imports.join(' ')));
    // Not a PE file at all.
    const QString text = _top.filePath(QStringLiteral("not-a-dll.dll"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("MZ but nothing more");
    file.close();
    QVERIFY(!starter::imported_dlls(native(text).c_str(), names, 4096));
    QVERIFY(!starter::imported_dlls(native(_top.filePath(QStringLiteral("none.dll"))).c_str(),
                                    names, 4096));
}

void TestStarter::missing_dll_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("missing"); // empty: none
    QTest::addColumn<QString>("importer");
    QTest::addColumn<bool>("copy_on_path");
    const QStringList all{"leaf", "middle", "top"};
    QTest::newRow("all there") << all << QString() << QString() << false;
    QTest::newRow("the direct import missing")
        << QStringList{"leaf", "top"} << "starter_middle.dll"
        << "starter_top.dll" << false;
    QTest::newRow("an import of an import missing")
        << QStringList{"middle", "top"} << "starter_leaf.dll"
        << "starter_middle.dll" << false;
    QTest::newRow("missing, with a copy on PATH")
        << QStringList{"middle", "top"} << "starter_leaf.dll"
        << "starter_middle.dll" << true;
}

void TestStarter::missing_dll()
{
    QFETCH(QStringList, present);
    QFETCH(QString, missing);
    QFETCH(QString, importer);
    QFETCH(bool, copy_on_path);
    const QString folder = folder_with(present);
    QVERIFY(!folder.isEmpty());
    const QByteArray path = qgetenv("PATH");
    if (copy_on_path) {
        // Another program's folder on PATH holds a DLL of that name: it does not count.
        const QString foreign = folder_with({QStringLiteral("leaf")});
        QVERIFY(!foreign.isEmpty());
        qputenv("PATH", QDir::toNativeSeparators(foreign).toLocal8Bit() + ';' + path);
    }
    static wchar_t found[starter::kPathCapacity];
    static wchar_t by[starter::kPathCapacity];
    found[0] = by[0] = 0;
    const bool any = starter::find_missing_dll(
        native(folder + QStringLiteral("/starter_top.dll")).c_str(), native(folder).c_str(), found,
        by);
    qputenv("PATH", path);
    QCOMPARE(any, !missing.isEmpty());
    QCOMPARE(wide(found), missing);
    QCOMPARE(wide(by), importer);
}

void TestStarter::nothing_blocked_in_a_clean_folder()
{
    const QString folder = folder_with({QStringLiteral("leaf"), QStringLiteral("middle"),
                                        QStringLiteral("top")});
    QVERIFY(!folder.isEmpty());
    static wchar_t blocked[starter::kPathCapacity];
    blocked[0] = 0;
    DWORD error = 0;
    QVERIFY(!starter::find_blocked_file(native(folder + QStringLiteral("/starter_top.dll")).c_str(),
                                        native(folder).c_str(), blocked, &error));
    QCOMPARE(wide(blocked), QString());
}

void TestStarter::message_filled_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("expected");
    QTest::newRow("each argument in its place")
        << "load %1: %2 is missing (%3 needs it; in %4)" << 200
        << "load C:\\V\\Vorlune.dll: a.dll is missing (b.dll needs it; in C:\\V)";
    QTest::newRow("an argument twice, out of order") << "%2/%1/%2" << 200 << "a.dll/C:\\V\\Vorlune.dll/a.dll";
    QTest::newRow("a percent in an argument is not read again") << "(%5)" << 200 << "(50%1 done)";
    QTest::newRow("%% and a number past the arguments") << "100%% %6 %9" << 200 << "100% %6 %9";
    QTest::newRow("a lone percent at the end") << "end %" << 200 << "end %";
    QTest::newRow("cut short, terminated") << "cannot load %1" << 12 << "cannot load";
}

void TestStarter::message_filled()
{
    QFETCH(QString, pattern);
    QFETCH(int, capacity);
    QFETCH(QString, expected);
    const std::wstring pattern_text = pattern.toStdWString();
    const wchar_t *const arguments[] = {L"C:\\V\\Vorlune.dll", L"a.dll", L"b.dll", L"C:\\V",
                                        L"50%1 done"};
    wchar_t target[256];
    std::fill(std::begin(target), std::end(target), L'#');
    starter::fill(target, DWORD(capacity), pattern_text.c_str(), arguments, 5);
    QCOMPARE(wide(target), expected);
    QCOMPARE(target[capacity], L'#'); // nothing written past the capacity
}

QTEST_GUILESS_MAIN(TestStarter)
#include "tst_starter.moc"
