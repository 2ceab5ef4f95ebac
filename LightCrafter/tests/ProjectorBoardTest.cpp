/*
 * Drives the projector against a simulated controller and board, and judges it by the values it
 * returns, the errors it throws and the exact messages it sends. The tests cover the iris motor,
 * heartbeat, fans, temperature sensors, EEPROM contents and the temperature regulator. A test
 * usually prepares the simulated hardware, connects, clears the message log and then makes the
 * call under test, so that only that call's messages are counted. Message codes select the kind of
 * command: 0x1A38 for GPIO pins, 0x1A3B for I2C transfers and 0x1A11 for fan duty. The regulator
 * tests add a clock moved by hand, so minutes of regulation pass without waiting.
 */
#include <LightCrafter/LightCrafter4500.h>
#include <LightCrafter/TemperatureRegulator.h>

#include "EepromRecordStore.h"
#include "ProjectorFixture.h"

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/SimulatedBoard.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

namespace Talvo {
namespace {

using Talvo::Testing::DLPC350Fault;
using Talvo::Testing::DLPC350State;
using Talvo::Testing::EepromImage;
using Talvo::Testing::expectThrowWithText;
using Bytes = std::vector<std::uint8_t>;

// Base of the board, EEPROM and regulator tests. It attaches a simulated board to the fixture's
// controller, so sensor, converter and EEPROM values set on the board are what the projector reads
// over I2C.
class ProjectorBoardTest : public Projector::Testing::ProjectorFixture {
protected:
    // The four coil phases written, one per four pin commands (pins 35, 34, 33, 36).
    std::vector<int> irisPhases()
    {
        std::vector<int> phases;
        const auto gpio = messagesWithCode(0x1A38);
        // An incomplete group of four at the end is left out, so a sequence broken off by an error
        // must be checked from the messages themselves.
        for (std::size_t i = 0; i + 3 < gpio.size(); i += 4) {
            EXPECT_EQ(gpio[i].payload[0], 35);
            EXPECT_EQ(gpio[i + 3].payload[0], 36);
            int phase = 0;
            // Bit 3 of the second payload byte is the pin's level. The first pin of a group
            // becomes the highest bit, so pins 33 and 36 high with 35 and 34 low read as binary
            // 0011, which is 3.
            for (int k = 0; k < 4; ++k)
                phase |= ((gpio[i + std::size_t(k)].payload[1] >> 3) & 1) << (3 - k);
            phases.push_back(phase);
        }
        return phases;
    }

    Talvo::Testing::SimulatedBoard board{controller()};
};

TEST_F(ProjectorBoardTest, IrisStepsThroughTheCoilPhases)
{
    connect();
    struct Case {
        int steps;
        std::vector<int> phases;
    };
    // Each move first writes the phase the motor stopped at, then one phase per step, then 0 to
    // switch the coils off. The cycle is 3, 5, 12, 10, run backwards for negative counts. The
    // position carries over between calls, so the order of the cases matters: the first starts
    // from 0 and ends at 5, which is where the -1 case begins. Zero steps write nothing.
    const Case cases[] = {
        {2, {0, 3, 5, 0}},
        {-1, {5, 3, 0}},
        {0, {}},
        {4, {3, 5, 12, 10, 3, 0}},
        {-3, {3, 10, 12, 5, 0}},
    };
    for (const auto& c : cases) {
        controller().clearLog();
        projector->stepIris(c.steps);
        EXPECT_EQ(irisPhases(), c.phases) << c.steps;
    }
    // Larger counts are cut to 72 steps in either direction: 72 phases plus the starting phase and
    // the final switch-off make 74 groups of four commands, or 296 messages.
    for (const int steps : {100, -100, std::numeric_limits<int>::max(), -std::numeric_limits<int>::max()}) {
        controller().clearLog();
        projector->stepIris(steps);
        EXPECT_EQ(messagesWithCode(0x1A38).size(), 72u * 4 + 8);
    }
    // A count that has no magnitude as an int is refused before a pin moves.
    controller().clearLog();
    EXPECT_THROW(projector->stepIris(std::numeric_limits<int>::min()), ArgumentOutOfRangeException);
    EXPECT_TRUE(messagesWithCode(0x1A38).empty());
    // Pins are outputs; a failing command still leaves the coils off.
    EXPECT_EQ(controller().state().gpio[33] & 0x20, 0x20);
    // Only the first pin command fails, so the four that switch the coils off can get through.
    controller().inject(DLPC350Fault::ErrorFlag, 0x1A38, 1);
    controller().clearLog();
    expectThrowWithText<DLPCException>(
        [&] { projector->stepIris(5); }, "Failed to configure a GPIO pin on the projector.");
    // irisPhases cannot be used here: the failed command shifts the groups of four by one, so the
    // messages are checked one by one.
    const auto gpio = messagesWithCode(0x1A38);
    ASSERT_EQ(gpio.size(), 5u) << "the failed command, then one attempt to switch the coils off";
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(gpio[i].payload[1] & 0x08, 0);
}

TEST_F(ProjectorBoardTest, HeartbeatIsOnePulseOnItsPin)
{
    connect();
    projector->sendHeartbeat();
    const auto gpio = messagesWithCode(0x1A38);
    // The two messages differ only in bit 3, the level: 0x28 raises the pin and 0x20 lowers it
    // again, keeping it an output.
    ASSERT_EQ(gpio.size(), 2u);
    EXPECT_EQ(gpio[0].payload, (Bytes{13, 0x28}));
    EXPECT_EQ(gpio[1].payload, (Bytes{13, 0x20}));
    controller().inject(DLPC350Fault::ErrorFlag, 0x1A38);
    const auto chain = Talvo::Testing::thrownChain<RuntimeException>([&] { projector->sendHeartbeat(); });
    // The chain runs from the outermost exception to its cause, so the caller sees which operation
    // failed as well as the command behind it.
    EXPECT_EQ(chain,
        (std::vector<std::string>{
            "Failed to send heartbeat pulse to the projector.", "Failed to configure a GPIO pin on the projector."}));
    // With revision 2 the heartbeat is skipped silently: nothing is sent and nothing is thrown.
    projector->setRevision(2);
    controller().clearLog();
    projector->sendHeartbeat();
    EXPECT_TRUE(controller().messages().empty());
}

// The auxiliary fan at full speed must not cost the main fan its full-power start.
TEST_F(ProjectorBoardTest, MainFanStartsAtFullPowerWhateverTheOtherFanDoes)
{
    connect();
    projector->setAuxiliaryFanSpeed(100);
    controller().clearLog();
    projector->setFanSpeed(30);
    Bytes duties;
    for (const auto& m : messagesWithCode(0x1A11))
        duties.push_back(m.payload.at(5));
    // Byte 5 of the payload is the duty, one less than the percentage: the start at full power is
    // sent as 99, then the requested 30 as 29.
    EXPECT_EQ(duties, (Bytes{99, 29}));
}

TEST_F(ProjectorBoardTest, SensorsReadThroughTheMultiplexerAndConverter)
{
    connect();
    struct Case {
        int sensor;
        float set;
        float expected;
    };
    // All these values are multiples of a sixteenth of a degree. The one just below zero shows
    // that the sign survives the conversion, and 100.25 that readings above 100 do too.
    const Case cases[] = {{0, 25.0f, 25.0f}, {1, -0.0625f, -0.0625f}, {2, 61.5f, 61.5f}, {1, 100.25f, 100.25f}};
    for (const auto& c : cases) {
        board.setTemperature(c.sensor, c.set);
        float t = 0;
        ASSERT_TRUE(projector->readTemperature(c.sensor, t)) << c.sensor;
        EXPECT_FLOAT_EQ(t, c.expected);
    }
    // Sensor 1 is the lens: the multiplexer's channel 1, then device 0x92 with pointer 0.
    controller().clearLog();
    float t = 0;
    projector->readTemperature(1, t);
    const auto i2c = messagesWithCode(0x1A3B);
    ASSERT_EQ(i2c.size(), 3u);
    EXPECT_EQ(i2c[0].payload.at(9), 0xE0);
    // The multiplexer takes a bit mask, not a number: channel 1 is bit 1, so the byte written is
    // 2.
    EXPECT_EQ(i2c[0].payload.back(), 2);
    EXPECT_EQ(i2c[2].payload.at(9), 0x92);
    EXPECT_EQ(i2c[2].payload.back(), 0);

    // Converter: raw 288 is 1.146 V (just under 100 degrees), 287 is below the valid span.
    board.setConverterRaw(288);
    // The voltage is raw * 0.0032226562 + 0.218, and the temperature falls as it rises. For 288
    // that is about 1.1461 V, 0.0011 above the lower limit of 1.145, which gives about 99.9
    // degrees. For 287 it is about 1.1429 V, so the read fails instead of returning a value above
    // 100.
    ASSERT_TRUE(projector->readTemperature(3, t));
    EXPECT_NEAR(t, 100.0f - (288 * 0.0032226562 + 0.218 - 1.145) * 90.46625, 1e-3);
    board.setConverterRaw(287);
    EXPECT_FALSE(projector->readTemperature(3, t));
    board.setSensorFailing(1, true);
    EXPECT_FALSE(projector->readTemperature(1, t));
    // Revision 2 loses the sensors behind the multiplexer but keeps the converter: sensor 0 is
    // refused with a log entry, while sensor 3 below still reads.
    projector->setRevision(2);
    EXPECT_FALSE(projector->readTemperature(0, t));
    EXPECT_TRUE(
        logger.contains(3, "The specified temperature sensor is only available in hardware revision 3 and above"));
    board.setConverterRaw(400);
    EXPECT_TRUE(projector->readTemperature(3, t));
    // Without a connection the read returns false and logs the reason rather than throwing, even
    // for a sensor that worked a moment ago.
    projector->disconnect();
    EXPECT_FALSE(projector->readTemperature(3, t));
    EXPECT_TRUE(logger.contains(3, "Cannot locate the DLP"));
}

const char* const unitInfo = "%YAML:1.0\ntalvo_model: \"T3D-1\"\nserial_number: \"TS-000123\"\n"
                             "internal_camera_serial: \"A1\"\nhardware_revision_major: 3\nhardware_revision_minor: 1\n";

// Builds a calibration index. The files and temperatures are lists separated by blanks, and the
// count is passed on its own so that a test can make it disagree with them.
std::string calibInfo(const std::string& files, const std::string& temperatures, int count)
{
    return "%YAML:1.0\ncalibration_method: \"ProjectorCameraMultiTemp\"\ncalibration_count: " + std::to_string(count)
        + "\ndate: \"2026-01-02\"\ntalvo_model_id: \"T3D-1\"\nversion_major: 1\nversion_minor: 2\n"
          "calibration_files: \""
        + files + "\"\ncalibration_temperatures: \"" + temperatures + "\"\n";
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps the line ends as they are, since the texts read back are compared byte for
    // byte. The temporary stream closes at the end of the statement, so the file is complete
    // before the image is built from it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ProjectorBoardTest, UnitAndCalibrationsComeFromAnImageBuiltFromFiles)
{
    Talvo::Testing::TemporaryFolder folder;
    const std::string calib25 = "%YAML:1.0\ntemperature: 25.0\nproj_KK: [1, 2, 3]\n";
    // Large enough for the 8 KiB block 9, which straddles two banks.
    const std::string calib35 = "%YAML:1.0\ntemperature: 35.0\npadding: \"" + std::string(7000, 'x') + "\"\n";
    writeFile(folder.path() / "unit_info.yml", unitInfo);
    writeFile(folder.path() / "calib_info.yml", calibInfo("calib_25.yml calib_35.yml", "25.0 35.0", 2));
    writeFile(folder.path() / "calib_25.yml", calib25);
    writeFile(folder.path() / "calib_35.yml", calib35);
    board.setEeprom(EepromImage::fromFolder(folder.path()));
    connect();

    EXPECT_TRUE(projector->hasEeprom());
    const EEPROMInfo info = projector->readUnitInformation();
    EXPECT_EQ(info.modelName, "T3D-1");
    EXPECT_EQ(info.serialNumber.toString(), "TS-000123");
    EXPECT_EQ(info.internalCameraId, "A1");
    EXPECT_EQ(info.usbPath, "sim:0");
    EXPECT_EQ(info.revision.majorRevision(), 3);
    EXPECT_EQ(info.revision.minorRevision(), 1);
    EXPECT_EQ(info.firmwareVersion, "TALVO 0.9.21");

    std::string index;
    std::vector<std::string> calibrations;
    ASSERT_TRUE(projector->readCalibrationFromEeprom(index, calibrations));
    EXPECT_EQ(index, calibInfo("calib_25.yml calib_35.yml", "25.0 35.0", 2));
    // The calibrations come back in the order in which the index lists their files, so each one
    // lines up with its temperature.
    EXPECT_EQ(calibrations, (std::vector<std::string>{calib25, calib35}));
    EXPECT_TRUE(logger.contains(1, "[EEPROM] Calibration data format version: 1.2 "));

    // No read transaction crosses a bank or carries more than 60 bytes.
    for (const auto& m : messagesWithCode(0x1A3B)) {
        // The EEPROM answers at the even addresses 0xA8 to 0xAE, one for each bank of 64 KiB.
        // Transfers to the multiplexer and the sensors use the same message code and are passed
        // over.
        if (m.payload.at(9) < 0xA8 || m.payload.at(9) > 0xAE)
            continue;
        // Bytes 15 and 16 hold the offset within the bank, high byte first, and byte 13 the number
        // of bytes to read. A read may end exactly at 0x10000, the end of its bank, but not beyond
        // it.
        const std::size_t address = std::size_t(m.payload.at(15)) << 8 | m.payload.at(16);
        const std::size_t count = m.payload.at(13);
        EXPECT_LE(count, 60u);
        EXPECT_LE(address + count, 0x10000u);
    }
}

// Direct checks of the store against hand-made images.
class EepromStoreTest : public ProjectorBoardTest {
protected:
    // Opens the device on first use, so a test can put its image on the board beforehand. The
    // store works on the device's context, so the device must outlive it: it is declared first and
    // therefore destroyed last.
    Projector::EepromRecordStore& store()
    {
        if (!records) {
            device = DLPC350MultiUSB::create(
                Talvo::Testing::SimulatedControllers::path(), Projector::Testing::shortTiming());
            records = std::make_unique<Projector::EepromRecordStore>(device->context());
        }
        return *records;
    }
    std::size_t eepromReads()
    {
        std::size_t n = 0;
        // Each comparison adds 0 or 1, so this counts the transfers addressed to any of the
        // EEPROM's banks.
        for (const auto& m : messagesWithCode(0x1A3B))
            n += m.payload.at(9) >= 0xA8 && m.payload.at(9) <= 0xAE;
        return n;
    }
    std::unique_ptr<DLPC350MultiUSB> device;
    std::unique_ptr<Projector::EepromRecordStore> records;
};

TEST_F(EepromStoreTest, ReadsAtTheEndsOfTheEeprom)
{
    EepromImage image;
    image.bytes.back() = 0x5A;
    board.setEeprom(image);
    store();
    controller().clearLog();
    std::uint8_t b[2] = {};
    // Two bytes from the last address would run past the end. The range is checked before any
    // transfer, so not even the first byte is requested.
    EXPECT_FALSE(Projector::readEeprom(device->context(), 0x3FFFF, b, 2));
    EXPECT_EQ(eepromReads(), 0u);
    ASSERT_TRUE(Projector::readEeprom(device->context(), 0x3FFFF, b, 1));
    EXPECT_EQ(b[0], 0x5A);
    const auto m = messagesWithCode(0x1A3B).back();
    // Address 0x3FFFF is bank 3 at offset 0xFFFF, and the device address is 0xA8 + 2 * 3 = 0xAE.
    EXPECT_EQ(m.payload.at(9), 0xAE);
    EXPECT_EQ((Bytes{m.payload.at(15), m.payload.at(16)}), (Bytes{0xFF, 0xFF}));
}

TEST_F(EepromStoreTest, EntriesAreFoundByNameAndChecked)
{
    EepromImage image;
    // One byte more than a single read can carry, under a name in mixed case: this entry serves
    // both the splitting of reads and the lookup that ignores case.
    image.addEntry("Unit_Info.yml", 30, std::string(61, 'u'));
    image.addEntry("empty", 31, "");
    image.addEntry("tampered", 32, "abcdef");
    // Flips one bit of the stored data after its checksum was made, turning the c of abcdef into a
    // b.
    image.bytes[std::size_t(EepromImage::blockAddress(32)) + 2] ^= 1;
    // The records are damaged byte by byte: byte 45 is the block number, byte 44 the length of the
    // name, bytes 46 and 47 belong to the size, and a 0 in byte 0 marks the record as free.
    // addEntry returns the index of its record, counted from 0, so record 5 is the entry named
    // past.
    image.record(image.addEntry("block56", 33, "x"))[45] = 56;
    image.record(image.addEntry("longname", 34, "x"))[44] = 41;
    image.addEntry("past", 55, "y"); // its size is then set past the EEPROM's end
    image.record(5)[46] = 0xFF;
    image.record(5)[47] = 0xFF;
    image.record(image.addEntry("freed", 35, "z"))[0] = 0;
    image.addEntry("unit_info.yml", 36, "second of the name");
    board.setEeprom(image);

    auto& s = store();
    controller().clearLog();
    EXPECT_TRUE(s.hasEntry("unit_info.yml"));
    EXPECT_FALSE(s.hasEntry("freed"));
    EXPECT_FALSE(s.hasEntry("longname")) << "a name past its field never matches";
    // The three lookups together load the table once. At 60 bytes a read, 4 KiB take 68 full reads
    // and one of 16 bytes.
    EXPECT_EQ(eepromReads(), 69u) << "master table";

    controller().clearLog();
    std::string text;
    ASSERT_TRUE(s.readEntryText("UNIT_INFO.YML", text));
    EXPECT_EQ(text, std::string(61, 'u')) << "the first record of a name wins";
    // Only the data is read here, because the table is kept from the first lookup.
    EXPECT_EQ(eepromReads(), 2u) << "60 and 1 bytes";
    controller().clearLog();
    EXPECT_TRUE(s.readEntryText("empty", text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(eepromReads(), 0u);

    const std::string invalid = "Found a record for the specified entry, but the state of the record was invalid.";
    const std::pair<const char*, std::string> refusals[] = {
        {"tampered", "Failure when verifying integrity of entry data - checksum mismatch detected."},
        {"block56", invalid},
        {"past", "Failed to read the specified entry from the eeprom."},
    };
    // hasEntry goes by the name alone, so it finds these entries too. Block, size and checksum are
    // judged only when the data is read, and each fault has its own message.
    for (const auto& [name, message] : refusals) {
        EXPECT_TRUE(s.hasEntry(name)) << name;
        expectThrowWithText<RuntimeException>([&] { s.readEntryText(name, text); }, message);
    }
    std::uint8_t small[10];
    std::size_t size = 0;
    // A buffer of 10 bytes for an entry of 61 is the caller's error and throws, whereas a name
    // that does not exist is an ordinary answer and returns false.
    EXPECT_THROW(s.readEntry("unit_info.yml", small, sizeof small, size), ArgumentInvalidException);
    EXPECT_FALSE(s.readEntry("missing", small, sizeof small, size));
}

TEST_F(ProjectorBoardTest, BadEntriesAreRefusedWithTheirTexts)
{
    struct Case {
        std::string index;
        std::vector<std::pair<std::string, std::string>> files;
        std::string message;
    };
    const auto calib = std::pair<std::string, std::string>{"a.yml", "%YAML:1.0\nx: 1\n"};
    const auto calibB = std::pair<std::string, std::string>{"b.yml", "%YAML:1.0\nx: 2\n"};
    // Lists are split at every single blank. Two blanks in a row give an empty third name, and an
    // empty list still counts as one name, which is why a count of 0 is refused as well. The last
    // case keeps 40 characters, which ends inside the quoted calibration method and leaves the
    // quote open.
    const Case cases[] = {
        {calibInfo("a.yml  b.yml", "25 35", 2), {calib, calibB},
            "Found an unexpected number of calibration files (found: 3, expected:2)"},
        {calibInfo("", "", 0), {}, "Found an unexpected number of calibration files (found: 1, expected:0)"},
        {calibInfo("a.yml b.yml", "25", 2), {calib, calibB},
            "Found an unexpected number of temperatures calibration sets (found: 1, expected:2)"},
        {calibInfo("a.yml b.yml", "25 35", 2), {calib}, "Did not find entry for calibration file b.yml"},
        {"calibration_count: 2\n", {}, "Calibration info entry not found in EEPROM"}, // not YAML to the reader
        {calibInfo("a.yml", "25", 1).substr(0, 40), {}, "Calibration info entry not found in EEPROM"}, // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EepromImage image;
        image.addEntry("calib_info.yml", 40, c.index);
        // The index sits in block 40 and the files follow from 41, so no two entries share a
        // block.
        int block = 41;
        for (const auto& [name, text] : c.files)
            image.addEntry(name, block++, text);
        board.setEeprom(image);
        projector->connect();
        std::string index;
        std::vector<std::string> calibrations;
        expectThrowWithText<RuntimeException>(
            [&] { projector->readCalibrationFromEeprom(index, calibrations); }, c.message);
        // Unit information that is missing or no YAML is no unit information, never a foreign exception.
        EXPECT_FALSE(projector->hasUnitInformation());
    }
    // The text has a key but no %YAML header, which is enough for the entry to count as not found.
    EepromImage image;
    image.addEntry("unit_info.yml", 40, "talvo_model: T3D-1\n");
    board.setEeprom(image);
    projector->connect();
    expectThrowWithText<RuntimeException>(
        [&] { projector->readUnitInformation(); }, "Unit information not found in EEPROM");
    EXPECT_FALSE(projector->hasUnitInformation());

    projector->disconnect();
    controller().clearLog();
    std::string index;
    std::vector<std::string> calibrations;
    // With no connection the call returns false before anything is sent, unlike a bad entry, which
    // throws.
    EXPECT_FALSE(projector->readCalibrationFromEeprom(index, calibrations));
    EXPECT_TRUE(controller().messages().empty());
}

// The stored texts are outside input: OpenCV's own reader crashes, loops or allocates without
// bound on some of them, so a strict parser refuses them first, with the entry's own message.
TEST_F(ProjectorBoardTest, MalformedYamlEntriesAreRefusedByTheStrictParser)
{
    // Pairs an entry of the EEPROM with the call that reads it and the message that call must
    // give. The cases below point to these objects, and the calls hold the test by reference, so
    // both must live as long as the loop over the cases.
    struct Entry {
        std::string name;
        std::string message;
        std::function<void()> read;
    };
    const Entry unit{
        "unit_info.yml", "Unit information not found in EEPROM", [&] { projector->readUnitInformation(); }};
    const Entry index{"calib_info.yml", "Calibration info entry not found in EEPROM", [&] {
                          std::string text;
                          std::vector<std::string> calibrations;
                          projector->readCalibrationFromEeprom(text, calibrations);
                      }};
    // Swaps one part of a valid text, so that each case is wrong in a single place. If the part is
    // not there the expectation fails and replace throws, so a case cannot go on with an unchanged
    // text.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const Entry* entry;
        std::string text;
        std::string cause; // the start of the nested cause; "%s" stands for the entry's name
    };
    // The texts cover a missing header, input that ends too early, 3000 nested brackets, and valid
    // YAML whose top level is a list instead of a map.
    std::vector<Case> cases;
    // No map of keys: refused the same way in either entry.
    for (const Entry* entry : {&unit, &index}) {
        for (const auto& [text, cause] : std::vector<std::pair<std::string, std::string>>{
                 {"<?xml version=", "There is no %YAML header at the start of %s"}, // OpenCV crashes on it
                 {"talvo_model: T3D-1\n", "There is no %YAML header at the start of %s"},
                 {"%YAML:1.0\n---\nkey: {rows: [", "yaml-cpp: error at line 3"},
                 {"%YAML:1.0\n" + std::string(3000, '['), "yaml-cpp: "},
                 {"%YAML:1.0\n---\n[1, 2]\n", "There is no map of keys at the top level of %s"},
             })
            cases.push_back({entry, text, cause});
    }
    const std::string index1 = calibInfo("a.yml", "25", 1);
    // Begins with the quote that closes the key's name, so it can be appended to any key. The
    // three ways to fail are x, which is no number, 1.5, which has a fraction, and 1e12, which
    // lies above the 32-bit limit of 2147483647.
    const std::string notWhole = "' of %s is not a whole number within the 32-bit range";
    cases.insert(cases.end(),
        {
            {&unit, replaced(unitInfo, "hardware_revision_major: 3", "hardware_revision_major: x"),
                "The entry 'hardware_revision_major" + notWhole},
            {&unit, replaced(unitInfo, "hardware_revision_minor: 1", "hardware_revision_minor: 1.5"),
                "The entry 'hardware_revision_minor" + notWhole},
            {&unit, replaced(unitInfo, "\"TS-000123\"", "[TS, 000123]"),
                "The entry 'serial_number' of %s is not a text"},
            {&index, replaced(index1, "calibration_count: 1", "calibration_count: 1e12"),
                "The entry 'calibration_count" + notWhole},
            {&index, replaced(index1, "\"a.yml\"", "{a: b}"), "The entry 'calibration_files' of %s is not a text"},
        });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry->name + ": " + c.text.substr(0, 60));
        EepromImage image;
        image.addEntry(c.entry->name, 10, c.text); // a block of 4 KiB
        // The file named by the index is present and valid, so a refusal can only come from the
        // index itself.
        image.addEntry("a.yml", 11, "%YAML:1.0\nx: 1\n");
        board.setEeprom(image);
        projector->connect();
        const auto chain = Talvo::Testing::thrownChain<RuntimeException>(c.entry->read);
        // Two levels are expected: the entry's general message outside and the precise cause
        // within. The loop reads both, so a wrong count must stop the test here.
        ASSERT_EQ(chain.size(), 2u) << (chain.empty() ? "" : chain[0]);
        EXPECT_EQ(chain[0], c.entry->message);
        std::string cause = c.cause;
        if (const std::size_t at = cause.find("%s"); at != std::string::npos)
            cause.replace(at, 2, c.entry->name);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The parser may add details after it.
        EXPECT_EQ(chain[1].rfind(cause, 0), 0u) << chain[1];
        if (c.entry == &unit) {
            EXPECT_FALSE(projector->hasUnitInformation());
        }
    }
}

// A clock that moves only when the test says so.
class ManualClock final : public RegulatorClock {
public:
    std::chrono::milliseconds stepTime() override { return time; }
    // Milliseconds convert to nanoseconds without loss, so both clocks show the same moment and
    // cannot drift apart.
    std::chrono::nanoseconds pidTime() override { return time; }
    std::chrono::milliseconds time{1'000'000};
};

TEST(TemperatureTrend, ClassifiesTheWindowsRate)
{
    struct Case {
        float rise; // of the newest 20 readings over the oldest 20
        int trend;
    };
    // The result runs from 1 for a strong fall over 3 for steady to 5 for a strong rise. A change
    // of 0.1 over the window still counts as steady.
    for (const Case c : {Case{1.0f, 5}, Case{0.3f, 4}, Case{-0.3f, 2}, Case{-1.0f, 1}, Case{0.1f, 3}}) {
        std::deque<TemperatureRegulator::Reading> history;
        // Ninety readings one second apart, stamped 0 to 89000 ms, so all of them lie within the
        // window of 90000 ms that ends at the last one. Only those from index 70 on carry the
        // rise.
        for (int i = 0; i < 90; ++i)
            history.push_back({i >= 70 ? 30.0f + c.rise : 30.0f, 1000 * std::int64_t(i)});
        EXPECT_EQ(TemperatureRegulator::classifyTrend(history, 89000, 90000), c.trend) << c.rise;
    }
    // No readings at all give 0, meaning no trend, while a single one has nothing to be compared
    // with and counts as steady.
    EXPECT_EQ(TemperatureRegulator::classifyTrend({}, 0, 90000), 0);
    EXPECT_EQ(TemperatureRegulator::classifyTrend({{30.0f, 0}}, 0, 90000), 3);
}

// Connects the projector and starts the lens at 30 degrees. Each test makes its own regulator,
// which works on the projector by reference and shares the clock with the fixture.
class RegulatorTest : public ProjectorBoardTest {
protected:
    void SetUp() override
    {
        connect();
        board.setTemperature(1, 30.0f);
    }
    std::unique_ptr<TemperatureRegulator> regulator()
    {
        return std::make_unique<TemperatureRegulator>(*projector, clock);
    }
    // One cycle of regulation: the lens temperature is set first, then a second passes, then the
    // regulator updates. The result is that of the update, which is false once failures have
    // lasted too long.
    bool step(TemperatureRegulator& r, float lens)
    {
        board.setTemperature(1, lens);
        clock->time += std::chrono::seconds(1);
        return r.update();
    }
    // The main fan is PWM channel 2, whose duty runs up to 99 for full speed.
    float mainDuty() { return float(controller().state().pwm[2].dutyCycle); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(RegulatorTest, FirstDecisionPicksTheNearerGridPoint)
{
    struct Case {
        float lens;
        TemperatureRegulator::State state;
        float setpoint;
    };
    // The setpoints lie 5 degrees apart. 37.5 is halfway between 35 and 40 and goes up, so the
    // lens must still warm. A sixteenth of a degree less goes down to 35, which the lens has
    // already passed, so regulating starts at once. 20 degrees still gets 35 and no lower point.
    for (const Case c : {Case{37.5f, TemperatureRegulator::Warming, 40},
             Case{37.4375f, TemperatureRegulator::Regulating, 35}, Case{20.0f, TemperatureRegulator::Warming, 35}}) {
        auto r = regulator();
        step(*r, c.lens);
        // A single reading decides nothing: the regulator stays in Start until the second step.
        EXPECT_EQ(r->state(), TemperatureRegulator::Start);
        step(*r, c.lens);
        EXPECT_EQ(r->state(), c.state) << c.lens;
        EXPECT_EQ(r->setpoint(), c.setpoint) << c.lens;
    }
}

TEST_F(RegulatorTest, RegulatingStepsLeaveForWarmingWhenTooColdOrOffForLong)
{
    auto r = regulator();
    step(*r, 40.0f);
    step(*r, 40.0f); // steady at 40: regulating at 40, fan from full speed
    ASSERT_EQ(r->state(), TemperatureRegulator::Regulating);
    EXPECT_FLOAT_EQ(r->fanOutput(), 100.0f);
    // 0.6 degrees below the setpoint is too cold for the fan to correct, so it is switched off and
    // the lens warms again towards the same setpoint.
    step(*r, 39.4f);
    EXPECT_EQ(r->state(), TemperatureRegulator::Warming);
    EXPECT_EQ(r->setpoint(), 40.0f);
    EXPECT_FALSE(controller().state().pwm[2].enabled) << "fan off";

    step(*r, 40.0f);
    ASSERT_EQ(r->state(), TemperatureRegulator::Regulating);
    // Hotter than the setpoint: the fan speeds up, within 0 to 100.
    for (int i = 0; i < 241; ++i)
        step(*r, 41.5f);
    EXPECT_EQ(r->state(), TemperatureRegulator::Warming) << "held too long more than the hysteresis away";
    EXPECT_EQ(r->setpoint(), 45.0f);
    // The output value stays at 100 although the fan itself is switched off while warming.
    EXPECT_FLOAT_EQ(r->fanOutput(), 100.0f);
    EXPECT_FALSE(controller().state().pwm[2].enabled);
}

TEST_F(RegulatorTest, FanAndSensorFailures)
{
    auto r = regulator();
    step(*r, 40.0f);
    step(*r, 40.0f);
    // Three commands fail, one in each of the next three steps. The first two failures are
    // tolerated, the third is reported, and the first step that succeeds clears the error.
    controller().inject(DLPC350Fault::ErrorFlag, 0x1A10, 3);
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_FALSE(step(*r, 40.0f));
    EXPECT_EQ(r->errorState(), TemperatureRegulatorError::NoResponseFromSystemFans);
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_EQ(r->errorState(), TemperatureRegulatorError::NoError);

    // A dead lens sensor: two misses are skipped, the third turns the main fan to full speed.
    board.setSensorFailing(1, true);
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_FALSE(step(*r, 40.0f));
    EXPECT_EQ(r->errorState(), TemperatureRegulatorError::NoResponseFromTemperatureSensors);
    EXPECT_EQ(mainDuty(), 99);
    EXPECT_TRUE(controller().state().pwm[2].enabled);
    // The error lasts as long as the sensor is silent: later misses are not granted two free steps
    // again. One good reading below is enough to recover.
    EXPECT_FALSE(step(*r, 40.0f));
    board.setSensorFailing(1, false);
    EXPECT_TRUE(step(*r, 40.0f));
    EXPECT_EQ(r->state(), TemperatureRegulator::Regulating) << "decided anew, from full speed";
    EXPECT_FLOAT_EQ(r->fanOutput(), 100.0f);
}

// Thirty minutes in simulated time over the thermal model: warm-up with the fan off, then the
// setpoint held with the fan's duty always within its range.
TEST_F(RegulatorTest, WarmUpOverTheThermalModel)
{
    Talvo::Testing::ThermalModel model;
    board.setTemperature(1, model.temperature);
    projector->setAuxiliaryFanSpeed(100);
    auto r = regulator();
    std::vector<std::pair<int, float>> transitions; // state, setpoint
    float lastHalf = 0, hottest = 0;
    for (int second = 0; second < 1800; ++second) {
        // The model advances with the fan duties left by the previous step, and the regulator then
        // sees the new temperature. Both move by one second in each round, which keeps them in
        // step.
        controller().inspect([&](const DLPC350State& s) { model.advance(1.0, s); });
        step(*r, model.temperature);
        // Adds an entry only when the state or the setpoint differs from the last one, so the list
        // shows the path taken and not one entry per second.
        if (transitions.empty() || transitions.back().first != int(r->state())
            || transitions.back().second != r->setpoint())
            transitions.emplace_back(int(r->state()), r->setpoint());
        controller().inspect([](const DLPC350State& s) {
            // The state is const here, so the channel is looked up with find. A channel that has
            // not been set yet counts as duty 0.
            const auto fan = s.pwm.find(2);
            EXPECT_LE(fan == s.pwm.end() ? 0 : int(fan->second.dutyCycle), 99);
        });
        EXPECT_GE(r->fanOutput(), 0.0f);
        EXPECT_LE(r->fanOutput(), 100.0f);
        // Gathers the largest distance from the setpoint over seconds 1500 to 1799, when the
        // warm-up should be over.
        if (second >= 1500)
            lastHalf = std::max(lastHalf, std::abs(model.temperature - r->setpoint()));
        hottest = std::max(hottest, model.temperature);
    }
    // Stops the test if the path is too short for the indexed checks below. Entry 0 comes from the
    // first step, before a decision is made.
    ASSERT_GE(transitions.size(), 3u);
    EXPECT_EQ(transitions[1], (std::pair<int, float>{1, 35.0f}));
    EXPECT_EQ(transitions[2].first, 3);
    EXPECT_LT(lastHalf, 1.5f) << "held near the setpoint in the last five minutes";
    // The peak of the whole run is held against the final setpoint, which limits how far the lens
    // may overshoot after warming.
    EXPECT_LT(hottest, r->setpoint() + 3.0f);
}

} // namespace
} // namespace Talvo
