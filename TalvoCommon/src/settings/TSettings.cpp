/*
 * Wraps a node of the settings tree, t_setting_api, in handles that share ownership of it. Copying
 * a TSettings copies only the pointer, so a write through one handle shows through the others, and
 * clone() is the way to ask for a separate node. Most calls simply forward to the node. The typed
 * views at the end are the same kind of handle, with the node morphed to the matching type before
 * the view is handed out or its first value is stored.
 */
#include <TalvoCommon/TSettings.h>

#include "SettingsLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Talvo {

TSettings::TSettings(const std::string& name) : m_node(std::make_shared<t_setting_api>(name)) {}

// Makes a second node object with the copy constructor of t_setting_api, whereas the shared_ptr
// overload below joins in owning the existing one.
TSettings::TSettings(const t_setting_api& node) : m_node(std::make_shared<t_setting_api>(node)) {}

TSettings::TSettings(std::shared_ptr<t_setting_api> node) : m_node(std::move(node)) {}

TSettings::TSettings(const TSettings& other) = default;
// A moved-from handle holds no node; calls that reach for it would dereference null until another
// TSettings is assigned.
TSettings::TSettings(TSettings&& other) noexcept = default;
// Re-points this handle and leaves the old node's value alone, unlike the assignments from plain
// values below, which write into the node. Use assignValue to carry a value from one node to
// another.
TSettings& TSettings::operator=(const TSettings& other) = default;
TSettings& TSettings::operator=(TSettings&& other) noexcept = default;
TSettings::~TSettings() = default;

// A const handle still gives a mutable node, as its constness covers the pointer and not the
// setting.
t_setting_api& TSettings::node() const { return *m_node; }

TSettings& TSettings::operator=(bool value)
{
    // The bool that the node returns is dropped here; a caller who needs it uses setBool instead
    // of the assignment.
    m_node->setBool(value);
    return *this;
}

TSettings& TSettings::operator=(int value)
{
    m_node->setInt(value);
    return *this;
}

TSettings& TSettings::operator=(std::uint64_t value)
{
    m_node->setWideInt(value);
    return *this;
}

TSettings& TSettings::operator=(double value)
{
    m_node->setDouble(value);
    return *this;
}

TSettings& TSettings::operator=(std::chrono::duration<std::int64_t, std::milli> value)
{
    // Stored as a bare number of milliseconds: two seconds become 2000, and the reader has to know
    // the unit.
    m_node->setWideInt(static_cast<std::int64_t>(value.count()));
    return *this;
}

// Without this overload a string literal would select operator=(bool), because pointer to bool is
// a standard conversion and is preferred to building a std::string.
TSettings& TSettings::operator=(const char* value)
{
    if (value == nullptr)
        throw ArgumentNullException("value");
    m_node->setString(value);
    return *this;
}

TSettings& TSettings::operator=(const std::string& value)
{
    m_node->setString(value);
    return *this;
}

TSettings TSettings::operator[](const std::string& path) { return TSettings(m_node->getChild(path)); }

const TSettings TSettings::operator[](const std::string& path) const
{
    // The creating lookup also for a const handle: callers rely on the node being there.
    return TSettings(m_node->getChild(path));
}

bool TSettings::has(const std::string& path) const { return m_node->has(path); }

// Takes the key as one whole name, even with a "/" in it, where operator[] reads its argument as a
// path.
TSettings TSettings::childByKey(const std::string& key) const { return TSettings(m_node->getChildByKey(key)); }

bool TSettings::hasChildKey(const std::string& key) const { return m_node->hasChildKey(key); }

std::vector<std::string> TSettings::getKeys() const { return m_node->getKeys(); }

TSettings TSettings::add(const std::string& path, TSettings node) { return TSettings(m_node->add(path, *node.m_node)); }

TSettings TSettings::add(TSettings node) { return TSettings(m_node->add(*node.m_node)); }

TSettings TSettings::addBool(const std::string& path, bool value, const std::string& description)
{
    return TSettings(m_node->addBool(path, value, description));
}

TSettings TSettings::addInt(const std::string& path, int value, const std::string& description)
{
    return TSettings(m_node->addInt(path, value, description));
}

TSettings TSettings::addDouble(const std::string& path, double value, const std::string& description)
{
    return TSettings(m_node->addDouble(path, value, description));
}

TSettings TSettings::addString(const std::string& path, const std::string& value, const std::string& description)
{
    return TSettings(m_node->addString(path, value, description));
}

TSettings TSettings::addGroup(const std::string& path, const std::string& description)
{
    return TSettings(m_node->addGroup(path, description));
}

void TSettings::remove(const std::string& name) { m_node->remove(name); }

void TSettings::clear() { m_node->clear(); }

TSettings TSettings::clone() const { return TSettings(m_node->clone()); }

void TSettings::put(std::ostream& out, int indent) const { m_node->put(out, indent); }

std::string TSettings::getName() const { return m_node->getName(); }

std::string TSettings::getType() const { return m_node->getType(); }

std::string TSettings::getDescription() const { return m_node->getDescription(); }

void TSettings::setDescription(const std::string& description) { m_node->setDescription(description); }

// The cast checks no range, so a stored number that the enum does not name passes through
// unchanged.
SETTING_VISIBILITY TSettings::getVisibility() const { return static_cast<SETTING_VISIBILITY>(m_node->getVisibility()); }

void TSettings::setVisibility(SETTING_VISIBILITY visibility) { m_node->setVisibility(static_cast<int>(visibility)); }

// Types are told apart by name, so the text here must be spelled as in the calls to morphToType.
bool TSettings::isGroup() const { return getType() == "group"; }

bool TSettings::isNull() const { return getType() == "null"; }

bool TSettings::setBool(bool value) { return m_node->setBool(value); }

bool TSettings::setInt(int value) { return m_node->setInt(value); }

bool TSettings::setDouble(double value) { return m_node->setDouble(value); }

bool TSettings::setString(const std::string& value) { return m_node->setString(value); }

bool TSettings::toBool() const { return m_node->toBool(); }

int TSettings::toInt() const { return m_node->toInt(); }

double TSettings::toDouble() const { return m_node->toDouble(); }

std::string TSettings::toString() const { return m_node->toString(); }

bool TSettings::assignValue(const TSettings& other) { return m_node->setValue(*other.m_node); }

TDoubleSetting TSettings::asDouble()
{
    // Morphs the shared node itself and not a copy, so the other handles to this node are affected
    // too.
    m_node->morphToType("double");
    return TDoubleSetting(m_node);
}

TIntSetting TSettings::asInt()
{
    m_node->morphToType("int");
    return TIntSetting(m_node);
}

TStringSetting TSettings::asString()
{
    m_node->morphToType("string");
    return TStringSetting(m_node);
}

// Views

TBoolSetting::TBoolSetting(const std::string& name, bool value, const std::string& description) : TSettings(name)
{
    // The type comes before the value, so that the value is stored into a node that is already a
    // bool. The int, double and string views keep the same order.
    node().morphToType("bool");
    setBool(value);
    setDescription(description);
}

namespace {

// Toward zero, held inside the int range (a stored range number may be anything).
int truncateToInt(double value)
{
    // NaN has to be caught first: the comparisons in std::clamp would let it through, and
    // converting it to int is undefined.
    if (std::isnan(value))
        return 0;
    // Clamping comes before the cast because converting a double outside the int range is
    // undefined. 2.9 gives 2, -2.9 gives -2, and 1e12 gives INT_MAX.
    return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

TIntSetting::TIntSetting(const std::string& name, int value, const std::string& description) : TSettings(name)
{
    node().morphToType("int");
    setInt(value);
    setDescription(description);
}

// Takes the node as it is; asInt() has morphed it before calling this.
TIntSetting::TIntSetting(std::shared_ptr<t_setting_api> node) : TSettings(std::move(node)) {}

int TIntSetting::getMin() const { return truncateToInt(node().getMin()); }

int TIntSetting::getMax() const { return truncateToInt(node().getMax()); }

// A fractional step is cut down too: 0.5 reads as 0, so code that steps by this value must be
// ready for zero.
int TIntSetting::getInc() const { return truncateToInt(node().getInc()); }

void TIntSetting::setRange(int min, int max, int inc) { node().setScalarRange(min, max, inc); }

TDoubleSetting::TDoubleSetting(const std::string& name, double value, const std::string& description) : TSettings(name)
{
    node().morphToType("double");
    setDouble(value);
    setDescription(description);
}

TDoubleSetting::TDoubleSetting(std::shared_ptr<t_setting_api> node) : TSettings(std::move(node)) {}

double TDoubleSetting::getMin() const { return node().getMin(); }

double TDoubleSetting::getMax() const { return node().getMax(); }

double TDoubleSetting::getInc() const { return node().getInc(); }

void TDoubleSetting::setRange(double min, double max, double inc) { node().setScalarRange(min, max, inc); }

std::string TDoubleSetting::getUnit() const { return node().getUnit(); }

void TDoubleSetting::setUnit(const std::string& unit) { node().setUnit(unit); }

TStringSetting::TStringSetting(const std::string& name, const std::string& value, const std::string& description)
    : TSettings(name)
{
    node().morphToType("string");
    setString(value);
    setDescription(description);
}

TStringSetting::TStringSetting(std::shared_ptr<t_setting_api> node) : TSettings(std::move(node)) {}

std::vector<std::string> TStringSetting::getRange() const { return node().getStringRange(); }

void TStringSetting::setRange(const std::vector<std::string>& range) { node().setStringRange(range); }

// The number is the zero-based position of the current text in the range: with "low", "mid",
// "high", the text "mid" gives 1. The first match counts if a text occurs twice. Text that is not
// listed, as with an empty range, logs a warning and gives -1.
int TStringSetting::getEnumValue() const
{
    const auto range = getRange();
    const std::string value = toString();
    const auto found = std::find(range.begin(), range.end(), value);
    if (found != range.end())
        return static_cast<int>(found - range.begin());
    SettingsLog::write(SettingsLog::Warning, __FILE__, __LINE__,
        boost::format("Failed to _convert s[%s]=%s to integer: Out of range") % getName() % value);
    return -1;
}

void TStringSetting::setEnumValue(int index)
{
    const auto range = getRange();
    // An index outside the range leaves the setting as it was, with nothing logged, so passing
    // back the -1 of getEnumValue changes nothing.
    if (index >= 0 && static_cast<std::size_t>(index) < range.size())
        setString(range[static_cast<std::size_t>(index)]);
}

TGroupSettings::TGroupSettings(const std::string& name, const std::string& description) : TSettings(name)
{
    // A group gets no value of its own here, only its type, name and description.
    node().morphToType("group");
    node().setName(name);
    setDescription(description);
}

} // namespace Talvo
