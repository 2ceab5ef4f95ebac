/*
 * Checks how log records are encrypted and decrypted, down to the exact error texts, and that
 * lines can be exchanged with the openssl command. An encrypted line is the encoded form of a
 * 16-byte vector followed by AES-CBC blocks, so the tests derive sizes from that layout and split
 * a line at byte 16. An encryptor and a decryptor with the same cipher and key undo each other,
 * and both need a key before their first message. Refusals are compared as text through one helper
 * that turns a thrown exception into a string.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/LogEncryption.h>
#include <TalvoTesting/CapturingLogger.h>

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace Talvo;
using namespace Talvo::Encryption;

namespace {

const Base64Encoding base64;
const HexEncoding hex;

// The text of the exception that a call throws; empty when it throws none.
template <class Call> std::string failureOf(Call call)
{
    // Only exceptions derived from std::exception become text; anything else passes through and
    // fails the test. A call that wrongly succeeds gives an empty string, which cannot equal or
    // start with a non-empty expected text.
    try {
        call();
    } catch (const std::exception& e) {
        return Talvo::toString(e);
    }
    return {};
}

TEST(CipherDescriptors, ListDefaultAndKeyLengths)
{
    EXPECT_EQ(getDefaultSymmetricCipher(), "AES-192/CBC/PKCS7");
    ASSERT_EQ(getSymmetricCipherList(),
        (std::vector<std::string>{"AES-128/CBC/PKCS7", "AES-192/CBC/PKCS7", "AES-256/CBC/PKCS7"}));
    // Key lengths in bytes, in the order of the cipher list: 128 / 8 = 16, 192 / 8 = 24, 256 / 8 =
    // 32.
    const std::uint64_t lengths[] = {16, 24, 32};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& cipher = getSymmetricCipherList()[i];
        SCOPED_TRACE(cipher);
        EXPECT_EQ(getCipherKeyLength(cipher), lengths[i]);
        EXPECT_EQ(getHardcodedSymmetricKey(cipher).length(), lengths[i]);
        const auto generated = generateSymmetricKey(cipher);
        EXPECT_EQ(generated.length(), lengths[i]);
        // A second key drawn for the same cipher has to differ, so a generator that returns a
        // constant of the right length does not pass.
        EXPECT_NE(generated.getBytes(), generateSymmetricKey(cipher).getBytes());
    }
}

TEST(CipherDescriptors, RefusedDescriptors)
{
    EXPECT_EQ(failureOf([] { getCipherKeyLength(""); }),
        "The cipher descriptor cannot be empty. Invalid parameter: cipherDescriptor: ");
    EXPECT_EQ(failureOf([] { getCipherKeyLength("Foo/CBC/PKCS7"); }),
        "Did not recognize the specified symmetric cipher. Invalid parameter: cipherDescriptor: Foo/CBC/PKCS7");
    EXPECT_EQ(failureOf([] { getHardcodedSymmetricKey("DES/CBC/PKCS7"); }),
        "No hardcoded key is stored for the specified symmetric cipher. Invalid parameter: cipherDescriptor: "
        "DES/CBC/PKCS7");
    // rfind with start position 0 can match only at the start, so the result 0 means "starts
    // with". The rest, after the plus sign, is the nested cause, which is left open here.
    EXPECT_EQ(failureOf([] {
        LogEncryptor("Foo");
    }).rfind("Failed to create a symmetric encryptor with the specified cipher mode. \n    + ", 0),
        0u);
    EXPECT_EQ(failureOf([] {
        LogDecryptor("Foo");
    }).rfind("Failed to create a symmetric decryptor with the specified cipher mode\n    + ", 0),
        0u);
}

TEST(SymmetricKey, TextForms)
{
    const auto write = [](const SymmetricKey& key) {
        std::ostringstream os;
        os << key;
        return os.str();
    };
    // An empty key can be constructed and printed; it is refused only when it is set on an
    // encryptor or decryptor.
    EXPECT_EQ(write(SymmetricKey(std::vector<std::uint8_t>{})), "[]");
    const SymmetricKey key(std::vector<std::uint8_t>{1, 2, 255});
    EXPECT_EQ(write(key), "[1, 2, 255]");
    EXPECT_EQ(key.toString(hex), "0102FF");
    // The key goes out as text and back in with the same encoding; the bytes must survive the
    // trip.
    EXPECT_EQ(SymmetricKey(key.toString(base64), base64).getBytes(), key.getBytes());
}

TEST(SymmetricKey, KeyTextThatDoesNotDecodeIsNeverRepeated)
{
    // Has to exist before the key is parsed, so that what is logged during the failure is
    // captured.
    const Testing::CapturingLogger log;
    // The asterisk is outside the base-64 alphabet, which makes decoding fail. The text before it
    // is what the checks below search for.
    const std::string secret = "c2VjcmV0S2V5*VGV4dA==";
    const std::string failure = failureOf([&] { SymmetricKey(secret, base64); });
    EXPECT_EQ(failure.rfind("Parameter 'text' was invalid. The specified text could not be base-64 decoded.", 0), 0u);
    EXPECT_EQ(failure.find("c2VjcmV0"), std::string::npos);
    // Without a logged message the loop below would check nothing and pass.
    ASSERT_FALSE(log.messages().empty());
    for (const auto& message : log.messages())
        EXPECT_EQ(message.find("c2VjcmV0"), std::string::npos) << message;
}

// Reads the committed fixture: a key, a record and its line made by the openssl command.
struct OpensslFixture {
    // The key is hexadecimal text, the record is plain text with its CR LF, and the line is the
    // encoded cipher text without a line feed.
    std::string keyHex, record, line;
};

OpensslFixture readFixture()
{
    // If the file cannot be opened, the loop ends at once and every field stays empty.
    std::ifstream in(TALVO_LOG_FIXTURES "/openssl-aes192-cbc.txt");
    OpensslFixture fixture;
    for (std::string text; std::getline(in, text);) {
        // Only the first space separates the name from the value, so a value may itself contain
        // spaces. The CR LF of the record cannot stand in a file read line by line and is added
        // after reading.
        const auto space = text.find(' ');
        const auto name = text.substr(0, space), value = text.substr(space + 1);
        if (name == "key")
            fixture.keyHex = value;
        else if (name == "record")
            fixture.record = value + "\r\n";
        else if (name == "line")
            fixture.line = value;
    }
    return fixture;
}

TEST(LogDecryptor, ReadsALineMadeByOpenssl)
{
    const auto fixture = readFixture();
    // Catches a fixture that could not be read before its empty key leads to a confusing failure.
    ASSERT_FALSE(fixture.line.empty());
    const LogDecryptor decryptor("AES-192/CBC/PKCS7", SymmetricKey(fixture.keyHex, hex));
    EXPECT_EQ(decryptor.decrypt(fixture.line, base64), fixture.record);
}

TEST(LogEncryptor, WritesALineThatOpensslReads)
{
    const auto fixture = readFixture();
    const SymmetricKey key(fixture.keyHex, hex);
    const std::string line = LogEncryptor("AES-192/CBC/PKCS7", key).encrypt(fixture.record, base64);
    const std::string bytes = base64.decode(line);
    // 16 bytes of vector plus 96 bytes of cipher text. Padding adds 1 to 16 bytes, so 96 fits a
    // record of 80 to 95 bytes, CR LF included.
    ASSERT_EQ(bytes.size(), 16u + 96u);

    const Testing::TemporaryFolder dir;
    // The openssl command takes the vector as an argument, so only the bytes after the first 16 go
    // into its input file.
    Testing::writeFile(dir.path() / "cipher.bin", bytes.substr(16));
    const auto result = Testing::runChild(
        {"openssl", "enc", "-d", "-aes-192-cbc", "-K", fixture.keyHex, "-iv", hex.encode(bytes.substr(0, 16)), "-in",
            (dir.path() / "cipher.bin").string(), "-out", (dir.path() / "plain.txt").string()});
    ASSERT_TRUE(result.exited && result.code == 0);
    EXPECT_EQ(Testing::readFile(dir.path() / "plain.txt"), fixture.record);
}

TEST(LogEncryptor, RoundTripsEveryCipherWithAFreshVectorEachTime)
{
    for (const auto& cipher : getSymmetricCipherList()) {
        const auto key = generateSymmetricKey(cipher);
        const LogEncryptor encryptor(cipher, key);
        const LogDecryptor decryptor(cipher, key);
        // Sizes around the block limit of 16: nothing, one byte, one less than a block, exactly a
        // block, one more, and many blocks.
        for (const std::size_t size : {0, 1, 15, 16, 17, 1000}) {
            SCOPED_TRACE(cipher + " " + std::to_string(size));
            const std::string text(size, 'x');
            const std::string first = encryptor.encrypt(text, base64);
            const std::string second = encryptor.encrypt(text, base64);
            // Vector plus padded text. Padding adds a whole block when the text already fills its
            // last one: 15 bytes give 16 + 16 = 32, but 16 bytes give 16 + 32 = 48. Base-64 then
            // writes 4 characters for each started group of 3 bytes, so 32 bytes become 4 * 11 =
            // 44 characters and 48 become 64.
            const std::size_t bytes = 16 + 16 * (size / 16 + 1);
            EXPECT_EQ(first.size(), 4 * ((bytes + 2) / 3));
            // Equal text under an equal key still gives different lines, because each call uses a
            // new vector.
            EXPECT_NE(first, second);
            EXPECT_EQ(decryptor.decrypt(first, base64), text);
            EXPECT_EQ(decryptor.decrypt(second, base64), text);
        }
    }
    // An empty record still takes the vector and one block of padding: 32 bytes, or 44 characters.
    EXPECT_EQ(
        LogEncryptor("AES-192/CBC/PKCS7", getHardcodedSymmetricKey("AES-192/CBC/PKCS7")).encrypt("", base64).size(),
        44u);
}

TEST(LogEncryptor, RefusalsAndFailures)
{
    const std::string cipher = "AES-192/CBC/PKCS7";
    const auto key = generateSymmetricKey(cipher);
    const auto shortKey = generateSymmetricKey("AES-128/CBC/PKCS7");
    const std::string line = LogEncryptor(cipher, key).encrypt("a record\r\n", base64);
    // These two start without a key. The first rows of the table depend on that, and the rows that
    // try to set a bad key must leave them so.
    LogEncryptor encryptor(cipher);
    LogDecryptor decryptor(cipher);
    // "a record\r\n" under key 000102…17 with vector 00112233…ff; the other key's padding check fails.
    const std::string fixedLine = "ABEiM0RVZneImaq7zN3u/8STKKml5ub9ggkpk+HExAE=";
    const std::string fixedKeyHex = "000102030405060708090a0b0c0d0e0f1011121314151617";
    const std::string otherKeyHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f0102030405060708";
    // Shows that the fixed line is valid under its own key, so the failure with the other key
    // below comes from the key.
    ASSERT_EQ(LogDecryptor(cipher, SymmetricKey(fixedKeyHex, hex)).decrypt(fixedLine, base64), "a record\r\n");

    // The failures are produced while the table is initialised, row by row from the top. The two
    // short inputs differ: 15 bytes do not even hold a vector, while 16 bytes pass the length
    // check and fail later because no cipher block follows.
    const struct {
        std::string failure;
        std::string expected; // the start of the failure's text
    } table[] = {
        {failureOf([&] { encryptor.encrypt("x", base64); }),
            "Could not encrypt the message - attempted to encrypt without setting up an encryption key."},
        {failureOf([&] { decryptor.decrypt(line, base64); }),
            "Could not decrypt the message - attempted to decrypt without setting up a decryption key."},
        {failureOf([&] { encryptor.setEncryptionKey(SymmetricKey(std::vector<std::uint8_t>{})); }),
            "Parameter 'symmetricKey' was invalid. The symmetric key cannot be empty."},
        {failureOf([&] { decryptor.setDecryptionKey(shortKey); }),
            "Parameter 'symmetricKey' was invalid. The length of the symmetric key was invalid given the selected "
            "symmetric cipher: 'AES-192/CBC/PKCS7'."},
        // A fixed line and key: with a key drawn afresh, one decryption in about 256 ends in valid
        // padding by chance and gives garbage instead of a failure.
        {failureOf([&] { LogDecryptor(cipher, SymmetricKey(otherKeyHex, hex)).decrypt(fixedLine, base64); }),
            "Failed to decrypt the message\n    + "},
        {failureOf([&] { LogDecryptor(cipher, key).decrypt(base64.encode(std::string(15, 'a')), base64); }),
            "Parameter 'encryptedBytes' was invalid. The specified encrypted message was too short to be a valid "
            "message "
            "using the selected symmetric cipher: 'AES-192/CBC/PKCS7'."},
        {failureOf([&] { LogDecryptor(cipher, key).decrypt(base64.encode(std::string(16, 'a')), base64); }),
            "Failed to decrypt the message\n    + "},
        {failureOf([&] { LogDecryptor(cipher, key).decrypt("not base64!", base64); }),
            "The specified text could not be base-64 decoded. Invalid parameter: text: not base64!"},
    };
    // Only the start is compared, since nested causes may follow. An empty failure, from a call
    // that did not throw, does not match.
    for (const auto& row : table)
        EXPECT_EQ(row.failure.substr(0, row.expected.size()), row.expected);
    // A wrong-length key is refused without its bytes, and nothing changed.
    EXPECT_EQ(decryptor.getDecryptionKey(), nullptr);
    // The 16-byte key is refused by a cipher that needs 24 bytes, and its hexadecimal form must
    // not appear in the message.
    EXPECT_EQ(failureOf([&] { decryptor.setDecryptionKey(shortKey); }).find(shortKey.toString(hex)), std::string::npos);
    // After the refusals the same decryptor still accepts a proper key and reads the line.
    decryptor.setDecryptionKey(key);
    EXPECT_EQ(decryptor.decrypt(line, base64), "a record\r\n");
    EXPECT_EQ(decryptor.getDecryptionKey()->getBytes(), key.getBytes());
}

TEST(SymmetricKey, GeneratedOnManyThreadsAtOnce)
{
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own element, which needs no lock.
    std::vector<std::vector<std::uint8_t>> keys(8);
    std::vector<std::thread> threads;
    for (auto& key : keys)
        threads.emplace_back([&key] { key = generateSymmetricKey("AES-256/CBC/PKCS7").getBytes(); });
    // The keys may be read only after every thread has been joined.
    for (auto& thread : threads)
        thread.join();
    // A set drops duplicates, so a smaller size means that two threads received the same key.
    const std::set<std::vector<std::uint8_t>> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), keys.size());
}

} // namespace
