// A plugin that Qt's multimedia module would take as the FFmpeg backend (its interface and key)
// but that cannot load: it needs vorlune_missing_library, which lies where no search path leads.
#include <QObject>
#include <QtPlugin>

Q_DECL_IMPORT int vorlune_missing_function();

class BrokenBackend : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPlatformMediaPlugin" FILE "broken_backend.json")

public:
    BrokenBackend() { setProperty("missing", vorlune_missing_function()); }
};

#include "broken_backend.moc"
