/*
 * Moves one Settings value through a chain of updates: write changes it, goes inactive and passes
 * it on, until apply or the last destructor calls setSettings.
 */
#include "SettingsUpdate.h"

#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/Exception.h>

#include <exception>
#include <utility>

namespace Talvo {

SettingsUpdate::SettingsUpdate(Camera& camera) : settings(camera.settings()), camera(&camera) {}

SettingsUpdate::SettingsUpdate(Settings settings, Camera& camera) : settings(std::move(settings)), camera(&camera) {}

SettingsUpdate::SettingsUpdate(SettingsUpdate&& other) noexcept
    : active(other.active), settings(std::move(other.settings)), camera(other.camera)
{
    other.active = false;
}

SettingsUpdate::~SettingsUpdate()
{
    // Compared with the count at construction, not with zero: a chain begun while another
    // exception unwinds sees 1 > 1, which is false, and still applies.
    if (!active || std::uncaught_exceptions() > unwinding)
        return;
    try {
        apply();
    } catch (const std::exception& e) {
        StudioLog::logError(std::string("Failed to apply the camera settings: ") + Talvo::toString(e));
    } catch (...) {
        StudioLog::logError("Failed to apply the camera settings");
    }
}

SettingsUpdate SettingsUpdate::write(const char* path, const std::string& text, bool publicLeaf)
{
    if (publicLeaf)
        settings.set(path, text);
    else
        settings.getSettingsInternal().set(path, text);
    active = false;
    return SettingsUpdate(std::move(settings), *camera);
}

void SettingsUpdate::apply()
{
    // Cleared first, so that when setSettings throws the destructor does not try again.
    active = false;
    camera->setSettings(settings);
}

} // namespace Talvo
