// The library the broken backend plugin needs and never finds (see CMakeLists.txt).
#include <QtGlobal>

Q_DECL_EXPORT int vorlune_missing_function()
{
    return 1;
}
