// Compiles Vorlune.exe's resources with the MinGW resource compiler and checks what Windows
// reads from them: the version resource's fixed file information, string table and translation,
// and the application manifest.
#include "packaging/version.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <optional>

namespace {

const quint16 kRtVersion = 16; // RT_VERSION
const quint16 kRtManifest = 24; // RT_MANIFEST
const quint16 kProcessManifestId = 1; // CREATEPROCESS_MANIFEST_RESOURCE_ID
const quint32 kFixedSignature = 0xFEEF04BD;

quint16 word_at(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

quint32 dword_at(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

qsizetype aligned(qsizetype offset)
{
    return (offset + 3) & ~qsizetype(3);
}

// One node of the VS_VERSIONINFO tree: key, value and children.
struct VersionNode
{
    QString key;
    bool text = false;
    QByteArray value;
    QList<VersionNode> children;

    const VersionNode *child(const QString &name) const
    {
        for (const VersionNode &node : children)
            if (node.key.compare(name, Qt::CaseInsensitive) == 0) return &node;
        return nullptr;
    }
    QString text_value() const
    {
        QString result = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.constData()),
                                            value.size() / 2);
        while (result.endsWith(QChar(0)))
            result.chop(1);
        return result;
    }
};

// A null-terminated UTF-16LE text at offset; `end` receives the offset after its terminator.
std::optional<QString> utf16_at(const QByteArray &data, qsizetype offset, qsizetype limit,
                                qsizetype *end)
{
    QString result;
    for (qsizetype at = offset; at + 2 <= limit; at += 2) {
        const quint16 unit = word_at(data, at);
        if (unit == 0) {
            *end = at + 2;
            return result;
        }
        result.append(QChar(unit));
    }
    return std::nullopt;
}

std::optional<VersionNode> parse_node(const QByteArray &data, qsizetype offset, QString *error)
{
    if (offset + 6 > data.size()) {
        *error = QStringLiteral("node header beyond the data at %1").arg(offset);
        return std::nullopt;
    }
    const qsizetype length = word_at(data, offset);
    const qsizetype value_length = word_at(data, offset + 2);
    const quint16 type = word_at(data, offset + 4);
    const qsizetype limit = offset + length;
    if (length < 6 || limit > data.size() || type > 1) {
        *error =
            QStringLiteral("bad node at %1 (length %2, type %3)").arg(offset).arg(length).arg(type);
        return std::nullopt;
    }
    VersionNode node;
    node.text = type == 1;
    qsizetype at = 0;
    const auto key = utf16_at(data, offset + 6, limit, &at);
    if (!key) {
        *error = QStringLiteral("unterminated key at %1").arg(offset);
        return std::nullopt;
    }
    node.key = *key;
    at = aligned(at);
    // Text values count UTF-16 units, binary values count bytes.
    const qsizetype value_bytes = node.text ? value_length * 2 : value_length;
    if (at + value_bytes > limit) {
        *error = QStringLiteral("value of %1 beyond its node").arg(node.key);
        return std::nullopt;
    }
    node.value = data.mid(at, value_bytes);
    for (at = aligned(at + value_bytes); at < limit;) {
        const auto child = parse_node(data, at, error);
        if (!child) return std::nullopt;
        at = aligned(at + word_at(data, at));
        node.children.append(*child);
    }
    return node;
}

// The data of the first entry of numeric type `type` in a .res file, and its numeric name (-1 for
// a named one) in *id.
std::optional<QByteArray> resource(const QByteArray &res, quint16 type, QString *error,
                                   int *id = nullptr)
{
    for (qsizetype entry = 0; entry + 16 <= res.size();) {
        const qsizetype data_size = dword_at(res, entry);
        const qsizetype header_size = dword_at(res, entry + 4);
        if (header_size < 16 || entry + header_size + data_size > res.size()) {
            *error = QStringLiteral("bad resource entry at %1").arg(entry);
            return std::nullopt;
        }
        // A numeric type is 0xFFFF followed by its number, and so is a numeric name after it.
        if (word_at(res, entry + 8) == 0xFFFF && word_at(res, entry + 10) == type) {
            if (id) *id = word_at(res, entry + 12) == 0xFFFF ? word_at(res, entry + 14) : -1;
            return res.mid(entry + header_size, data_size);
        }
        entry = aligned(entry + header_size + data_size);
    }
    *error = QStringLiteral("no resource of type %1").arg(type);
    return std::nullopt;
}

} // namespace

class TestVersionResource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fixed_file_info_data();
    void fixed_file_info();
    void strings_data();
    void strings();
    void string_table_holds_only_these_strings();
    void translation_is_us_english_unicode();
    void manifest_is_embedded();

private:
    QTemporaryDir _folder;
    QByteArray _res;
    VersionNode _root;
    const VersionNode *_table = nullptr;
};

void TestVersionResource::initTestCase()
{
    QVERIFY(_folder.isValid());
    const QString windres =
        QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-windres"));
    QVERIFY2(!windres.isEmpty(), "x86_64-w64-mingw32-windres not found (Debian: "
                                 "binutils-mingw-w64-x86-64, see tools/install-deps.sh)");
    const QString res = _folder.filePath(QStringLiteral("vorlune.res"));
    QProcess compiler;
    compiler.setProcessChannelMode(QProcess::MergedChannels);
    compiler.start(
        windres,
        {QStringLiteral("--preprocessor=" VORLUNE_PREPROCESSOR),
         QStringLiteral("--preprocessor-arg=-E"), QStringLiteral("--preprocessor-arg=-xc"),
         QStringLiteral("--preprocessor-arg=-DRC_INVOKED"),
         QStringLiteral("-I" VORLUNE_WINSDK_INCLUDE), QStringLiteral("-I" VORLUNE_GENERATED_INCLUDE),
         QStringLiteral("--input=" VORLUNE_RC_SCRIPT),
         QStringLiteral("--output-format=res"), QStringLiteral("--output=") + res});
    QVERIFY(compiler.waitForFinished(60000));
    QVERIFY2(compiler.exitStatus() == QProcess::NormalExit && compiler.exitCode() == 0,
             compiler.readAll().constData());

    QFile file(res);
    QVERIFY(file.open(QIODevice::ReadOnly));
    _res = file.readAll();
    QString error;
    const auto data = resource(_res, kRtVersion, &error);
    QVERIFY2(data, qPrintable(error));
    const auto root = parse_node(*data, 0, &error);
    QVERIFY2(root, qPrintable(error));
    _root = *root;
    QCOMPARE(_root.key, QStringLiteral("VS_VERSION_INFO"));
    const VersionNode *string_info = _root.child(QStringLiteral("StringFileInfo"));
    QVERIFY(string_info);
    QCOMPARE(string_info->children.size(), 1);
    _table = &string_info->children.first();
}

void TestVersionResource::fixed_file_info_data()
{
    QTest::addColumn<int>("index"); // of the DWORD in VS_FIXEDFILEINFO
    QTest::addColumn<quint32>("expected");
    QTest::newRow("dwSignature") << 0 << kFixedSignature;
    // The version of project(): MAJOR.MINOR in the high words, PATCH.0 in the low ones.
    const quint32 high = quint32(VORLUNE_VERSION_MAJOR) << 16 | quint32(VORLUNE_VERSION_MINOR);
    const quint32 low = quint32(VORLUNE_VERSION_PATCH) << 16;
    QTest::newRow("dwFileVersionMS") << 2 << high;
    QTest::newRow("dwFileVersionLS") << 3 << low;
    QTest::newRow("dwProductVersionMS") << 4 << high;
    QTest::newRow("dwProductVersionLS") << 5 << low;
    QTest::newRow("dwFileFlags none") << 7 << quint32(0);
    QTest::newRow("dwFileOS VOS_NT_WINDOWS32") << 8 << quint32(0x00040004);
    QTest::newRow("dwFileType VFT_APP") << 9 << quint32(1);
}

void TestVersionResource::fixed_file_info()
{
    QFETCH(int, index);
    QFETCH(quint32, expected);
    QVERIFY(!_root.text);
    QCOMPARE(_root.value.size(), 52); // sizeof(VS_FIXEDFILEINFO)
    QCOMPARE(dword_at(_root.value, index * 4), expected);
}

void TestVersionResource::strings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FileVersion") << "FileVersion" << VORLUNE_VERSION;
    QTest::newRow("ProductVersion") << "ProductVersion" << VORLUNE_VERSION;
    QTest::newRow("ProductName") << "ProductName"
                                 << "Vorlune";
    QTest::newRow("FileDescription") << "FileDescription"
                                     << "Vorlune";
    QTest::newRow("InternalName") << "InternalName"
                                  << "Vorlune";
    QTest::newRow("OriginalFilename") << "OriginalFilename"
                                      << "Vorlune.exe";
    QTest::newRow("CompanyName empty") << "CompanyName"
                                       << "";
}

void TestVersionResource::strings()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const VersionNode *entry = _table->child(name);
    QVERIFY2(entry, qPrintable(name + QStringLiteral(" missing from the string table")));
    QVERIFY(entry->text);
    QCOMPARE(entry->text_value(), expected);
}

void TestVersionResource::string_table_holds_only_these_strings()
{
    QStringList names;
    for (const VersionNode &entry : _table->children)
        names.append(entry.key);
    names.sort();
    QCOMPARE(names, QStringList({"CompanyName", "FileDescription", "FileVersion", "InternalName",
                                 "OriginalFilename", "ProductName", "ProductVersion"}));
}

void TestVersionResource::translation_is_us_english_unicode()
{
    const VersionNode *var_info = _root.child(QStringLiteral("VarFileInfo"));
    QVERIFY(var_info);
    const VersionNode *translation = var_info->child(QStringLiteral("Translation"));
    QVERIFY(translation);
    QVERIFY(!translation->text);
    QCOMPARE(translation->value.size(), 4);
    // Language 0x0409 (U.S. English) in the low word, code page 1200 (Unicode) in the high word.
    QCOMPARE(dword_at(translation->value, 0), quint32(0x04B00409));
    // Windows looks the strings up under the same language and code page.
    QCOMPARE(_table->key.toUpper(), QStringLiteral("040904B0"));
}

// The application manifest is resource 1 of type RT_MANIFEST, which Windows reads when it starts
// the process, and holds the file packaging/vorlune.manifest as it is.
void TestVersionResource::manifest_is_embedded()
{
    QString error;
    int id = 0;
    const auto manifest = resource(_res, kRtManifest, &error, &id);
    QVERIFY2(manifest, qPrintable(error));
    QCOMPARE(id, int(kProcessManifestId));
    QFile source(QStringLiteral(VORLUNE_MANIFEST));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(*manifest, source.readAll());
}

QTEST_GUILESS_MAIN(TestVersionResource)
#include "tst_version_resource.moc"
