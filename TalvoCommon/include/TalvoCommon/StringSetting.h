#pragma once

#include <TalvoCommon/Export.h>

#include <memory>

namespace Talvo {

class StringSettingImpl;

/// One setting held as text, with conversions to and from bool, int, float and double.
/// Copies share the text: an assignment through any copy is seen by all of them.
/// No locking; concurrent writers through copies must be serialised by the caller.
class TALVO_COMMON_API StringSetting {
public:
    StringSetting();
    /// Throws ArgumentNullException for a null pointer.
    StringSetting(const char* text);

    StringSetting& operator=(int value);
    /// "%f" text (six decimals).
    StringSetting& operator=(float value);
    /// "%f" text (six decimals).
    StringSetting& operator=(double value);
    /// "1" or "0".
    StringSetting& operator=(bool value);
    /// Throws ArgumentNullException for a null pointer.
    StringSetting& operator=(const char* value);

    // Failed conversions log an error and give false or 0.
    bool toBool() const;
    int toInt() const;
    float toFloat() const;
    double toDouble() const;
    /// Valid until the text is assigned again (through any copy) or the last copy goes.
    const char* toString() const;

private:
    std::shared_ptr<StringSettingImpl> m_impl;
};

} // namespace Talvo
