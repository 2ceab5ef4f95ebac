#include <TalvoStudio/StudioResources.h>

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a function of the global namespace.
static void initIcons() { Q_INIT_RESOURCE(icons); }

namespace TalvoQt {

void initStudioResources()
{
    static std::once_flag once;
    std::call_once(once, initIcons);
}

} // namespace TalvoQt
