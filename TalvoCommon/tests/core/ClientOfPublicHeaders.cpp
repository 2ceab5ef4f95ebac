// Compiled the way a client outside the project compiles (see CMakeLists.txt): every public
// header stands on its own, without the project's internal headers.
#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>
#include <TalvoCommon/LogEncryption.h>
#include <TalvoCommon/LogTail.h>
#include <TalvoCommon/Logger.h>
#include <TalvoCommon/Point.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Range.h>
#include <TalvoCommon/SemVersion.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/StringSetting.h>
#include <TalvoCommon/StringSettings.h>
#include <TalvoCommon/TSettings.h>
#include <TalvoCommon/TSettingsStorage.h>
#include <TalvoCommon/TSettingsTypeConverter.h>
#include <TalvoCommon/TSettingsYamlReaderWriter.h>
#include <TalvoCommon/TextEncoding.h>
#include <TalvoCommon/Time.h>
#include <TalvoCommon/Traits.h>
#include <TalvoCommon/TypedTree.h>
#include <TalvoCommon/Version.h>
#include <TalvoCommon/XmlParseSettings.h>
#include <TalvoCommon/t_settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>

int main() { return 0; }
