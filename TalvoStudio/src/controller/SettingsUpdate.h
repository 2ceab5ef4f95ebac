#pragma once

#include <TalvoAPI/Camera.h>

#include <TalvoCommon/Settings.h>

#include <exception>
#include <string>

namespace Talvo {

// A chain of leaf changes from the camera's current settings that reaches the camera as one
// setSettings call. Each set hands the settings on to the update it returns; apply hands them
// to the camera and may throw. An update that is destroyed while it still holds unapplied
// changes applies them itself, but only logs a failure: a destructor never throws. One that
// goes because an exception unwinds the chain applies nothing.
class SettingsUpdate {
public:
    explicit SettingsUpdate(Camera& camera);
    SettingsUpdate(Settings settings, Camera& camera);
    SettingsUpdate(SettingsUpdate&& other) noexcept;
    SettingsUpdate& operator=(SettingsUpdate&&) = delete;
    SettingsUpdate(const SettingsUpdate&) = delete;
    SettingsUpdate& operator=(const SettingsUpdate&) = delete;
    ~SettingsUpdate();

    // A public or an expert leaf, by its path and text form.
    template <class Leaf> [[nodiscard]] SettingsUpdate set(const Leaf& value)
    {
        constexpr bool publicLeaf = requires(Settings& root, const Leaf& leaf) { root.set(leaf); };
        return write(Leaf::path, value.toString(), publicLeaf);
    }

    void apply();

private:
    SettingsUpdate write(const char* path, const std::string& text, bool publicLeaf);

    bool active = true;
    int unwinding = std::uncaught_exceptions();
    Settings settings;
    Camera* camera;
};

} // namespace Talvo
