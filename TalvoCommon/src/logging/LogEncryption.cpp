/*
 * Encrypts and decrypts single log messages with a Botan cipher named by a descriptor, and creates
 * and prints the keys for it. A record is the initialization vector followed by the ciphertext,
 * made into text by the given encoding; decrypt splits it again at the same length. Encryptor and
 * decryptor each hold one cipher object, which needs a key before the first message. That object
 * is reset and restarted for each message, even though encrypt and decrypt are const, so threads
 * must not use one instance at the same time.
 */
#include <TalvoCommon/LogEncryption.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include "logging/SecretInput.h"

#include <botan/auto_rng.h>
#include <botan/cipher_mode.h>

#include <TalvoCommon/BoostFormat.h>

#include <algorithm>
#include <exception>

namespace Talvo {

namespace Encryption {

namespace {

// How often the generators reseed themselves, in requests.
constexpr std::size_t reseedInterval = 1024;

std::unique_ptr<Botan::Cipher_Mode> createMode(const std::string& descriptor, Botan::Cipher_Dir direction)
{
    return Botan::Cipher_Mode::create_or_throw(descriptor, direction);
}

} // namespace

SymmetricKey::SymmetricKey(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}

SymmetricKey::SymmetricKey(const std::string& text, const TextEncoding& encoding)
{
    const Detail::SecretInput secret;
    const std::string decoded = encoding.decode(text);
    bytes.assign(decoded.begin(), decoded.end());
}

std::string SymmetricKey::toString(const TextEncoding& encoding) const { return encoding.encode(bytes); }

std::ostream& operator<<(std::ostream& os, const SymmetricKey& key)
{
    os << '[';
    const char* separator = "";
    for (const auto byte : key.getBytes()) {
        // Widened because a stream would print a byte as a character; the bytes 1 and 255 give
        // "[1, 255]".
        os << separator << static_cast<unsigned>(byte);
        separator = ", ";
    }
    return os << ']';
}

const std::string& getDefaultSymmetricCipher()
{
    static const std::string descriptor = "AES-192/CBC/PKCS7";
    return descriptor;
}

// The list is not a limit: getCipherKeyLength accepts whatever descriptor Botan can create a mode
// for.
const std::vector<std::string>& getSymmetricCipherList()
{
    static const std::vector<std::string> list{"AES-128/CBC/PKCS7", "AES-192/CBC/PKCS7", "AES-256/CBC/PKCS7"};
    return list;
}

std::uint64_t getCipherKeyLength(const std::string& cipherDescriptor)
{
    if (cipherDescriptor.empty())
        throw ArgumentInvalidException("The cipher descriptor cannot be empty.", "cipherDescriptor", cipherDescriptor);
    std::unique_ptr<Botan::Cipher_Mode> mode;
    try {
        // Creating the mode is the test of the descriptor; the object then serves only to ask for
        // its key lengths.
        mode = createMode(cipherDescriptor, Botan::ENCRYPTION);
    } catch (...) {
        throw ArgumentInvalidException(
            "Did not recognize the specified symmetric cipher.", "cipherDescriptor", cipherDescriptor);
    }
    if (!mode)
        throw ArgumentNullException("symmetricCipher");
    const auto lengths = mode->key_spec();
    // In bytes. "AES-192/CBC/PKCS7" gives 24; a cipher whose longest key exceeds 64 bytes gets its
    // shortest length instead.
    return lengths.maximum_keylength() <= 64 ? lengths.maximum_keylength() : lengths.minimum_keylength();
}

SymmetricKey generateSymmetricKey(const std::string& cipherDescriptor)
{
    const auto length = getCipherKeyLength(cipherDescriptor);
    if (length == 0)
        throw RuntimeException(
            (boost::format("Attempted to create an empty key for the symmetric cipher '%s'") % cipherDescriptor).str());
    // One generator per thread: no lock is needed, and the first seeding is paid once per thread.
    thread_local Botan::AutoSeeded_RNG rng(reseedInterval);
    const auto bytes = rng.random_vec(length);
    return SymmetricKey(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace Encryption

namespace {

std::unique_ptr<Botan::Cipher_Mode> createCipher(
    const std::string& descriptor, Botan::Cipher_Dir direction, const char* failure)
{
    try {
        return Encryption::createMode(descriptor, direction);
    } catch (...) {
        // The caller gets one exception type with a plain message, and the cause stays reachable
        // as the nested exception.
        std::throw_with_nested(RuntimeException(failure));
    }
}

// Keys the cipher after the checks both directions make; the key's bytes are in no message.
void keyCipher(
    Botan::Cipher_Mode* cipher, const std::string& descriptor, const Encryption::SymmetricKey& key, const char* failure)
{
    if (key.length() == 0)
        throw ArgumentInvalidException("The symmetric key cannot be empty.", "symmetricKey");
    // The length is checked before set_key, so a wrong one is reported as a bad argument and not
    // as a failure of the cipher.
    if (!cipher || !cipher->valid_keylength(key.length()))
        throw ArgumentInvalidException(
            (boost::format("The length of the symmetric key was invalid given the selected symmetric cipher: '%s'")
                % descriptor)
                .str(),
            "symmetricKey");
    try {
        cipher->set_key(key.getBytes());
    } catch (...) {
        std::throw_with_nested(RuntimeException(failure));
    }
}

} // namespace

// Draws random bytes in blocks and hands them out piece by piece, each byte once, which saves a
// generator call per message. With the 16-byte vectors of AES in CBC mode, one block of 1024 lasts
// for 64 messages.
struct LogEncryptor::RandomAhead {
    static constexpr std::size_t size = 1024;
    Botan::secure_vector<std::uint8_t> bytes;
    std::size_t used = 0;

    // The next length bytes of the generator's output.
    const std::uint8_t* take(Botan::RandomNumberGenerator& rng, std::size_t length)
    {
        // The first call finds an empty block and fills it. used never exceeds the block's size,
        // so the subtraction cannot wrap; a remainder that is too short is dropped, and a request
        // above 1024 enlarges the block.
        if (bytes.size() - used < length) {
            bytes.resize(std::max(size, length));
            rng.randomize(bytes.data(), bytes.size());
            used = 0;
        }
        // Points into the block, so it is valid only until a later call refills it.
        const std::uint8_t* taken = bytes.data() + used;
        used += length;
        return taken;
    }
};

LogEncryptor::LogEncryptor() : LogEncryptor(Encryption::getDefaultSymmetricCipher()) {}

// Leaves the encryptor without a key: encrypt throws until setEncryptionKey has succeeded.
LogEncryptor::LogEncryptor(const std::string& cipherDescriptor)
    : rng(std::make_unique<Botan::AutoSeeded_RNG>(Encryption::reseedInterval)),
      cipherDescriptor(cipherDescriptor),
      cipher(createCipher(cipherDescriptor, Botan::ENCRYPTION,
          "Failed to create a symmetric encryptor with the specified cipher mode. ")),
      randomAhead(std::make_unique<RandomAhead>())
{
}

LogEncryptor::LogEncryptor(const std::string& cipherDescriptor, const Encryption::SymmetricKey& key)
    : LogEncryptor(cipherDescriptor)
{
    setEncryptionKey(key);
}

// Defined here because deleting the RandomAhead needs its complete type.
LogEncryptor::~LogEncryptor() = default;

void LogEncryptor::setEncryptionKey(const Encryption::SymmetricKey& newKey)
{
    // The cipher takes the key first: if the checks refuse it, they throw before the stored key is
    // replaced.
    keyCipher(cipher.get(), cipherDescriptor, newKey, "Failed to set the encryption key.");
    key = std::make_unique<Encryption::SymmetricKey>(newKey);
}

std::string LogEncryptor::encrypt(const std::string& text, const TextEncoding& encoding) const
{
    // A copy, because the cipher works in place; a secure_vector wipes its memory when released.
    Botan::secure_vector<std::uint8_t> buffer(text.begin(), text.end());
    if (!key)
        throw RuntimeException(
            "Could not encrypt the message - attempted to encrypt without setting up an encryption key.");
    if (!cipher)
        throw RuntimeException("Could not encrypt the message - the symmetric encryptor has not initialized.");
    if (!cipher->valid_keylength(key->length()))
        throw RuntimeException(
            "Could not encrypt the message - the seleced key length is not supported by the symmetric encryptor.");
    std::vector<std::uint8_t> record;
    try {
        // Drops what a message that failed halfway may have left in the cipher; the key stays set.
        cipher->reset();
        const std::size_t ivLength = cipher->default_nonce_length();
        // Every message gets a fresh vector, so equal texts do not give equal records.
        const std::uint8_t* iv = randomAhead->take(*rng, ivLength);
        cipher->start(iv, ivLength);
        // Replaces the text with the ciphertext, padding included. With AES in CBC mode "hello"
        // grows from 5 to 16 bytes, and the record with its vector has 32.
        cipher->finish(buffer);
        record.reserve(ivLength + buffer.size());
        // The vector is no secret and decrypt cannot start without it, so it leads the record
        // unencrypted.
        record.insert(record.end(), iv, iv + ivLength);
        record.insert(record.end(), buffer.begin(), buffer.end());
    } catch (...) {
        std::throw_with_nested(RuntimeException("Failed to encrypt the message. "));
    }
    return encoding.encode(record);
}

LogDecryptor::LogDecryptor() : LogDecryptor(Encryption::getDefaultSymmetricCipher()) {}

LogDecryptor::LogDecryptor(const std::string& cipherDescriptor)
    : cipherDescriptor(cipherDescriptor),
      cipher(createCipher(
          cipherDescriptor, Botan::DECRYPTION, "Failed to create a symmetric decryptor with the specified cipher mode"))
{
}

LogDecryptor::LogDecryptor(const std::string& cipherDescriptor, const Encryption::SymmetricKey& key)
    : LogDecryptor(cipherDescriptor)
{
    setDecryptionKey(key);
}

LogDecryptor::~LogDecryptor() = default;

void LogDecryptor::setDecryptionKey(const Encryption::SymmetricKey& newKey)
{
    keyCipher(cipher.get(), cipherDescriptor, newKey, "Failed to set the decryption key");
    // Kept besides the keyed cipher because decrypt uses it to tell whether a key was set.
    key = std::make_unique<Encryption::SymmetricKey>(newKey);
}

std::string LogDecryptor::decrypt(const std::string& text, const TextEncoding& encoding) const
{
    const std::string bytes = encoding.decode(text);
    if (!cipher)
        throw RuntimeException("Could not decrypt the message - the symmetric decryptor has not initialized.");
    const std::size_t ivLength = cipher->default_nonce_length();
    // Must come before the buffer is built: with fewer bytes its start would lie beyond the end of
    // the record.
    if (bytes.size() < ivLength)
        throw ArgumentInvalidException(
            (boost::format("The specified encrypted message was too short to be a valid message using the selected "
                           "symmetric cipher: '%s'")
                % cipherDescriptor)
                .str(),
            "encryptedBytes");
    if (!key)
        throw RuntimeException(
            "Could not decrypt the message - attempted to decrypt without setting up a decryption key.");
    if (!cipher->valid_keylength(key->length()))
        throw RuntimeException(
            "Could not decrypt the message - the seleced key length is not supported by the symmetric decryptor.");
    Botan::secure_vector<std::uint8_t> buffer(bytes.begin() + static_cast<std::ptrdiff_t>(ivLength), bytes.end());
    try {
        cipher->reset();
        // Starts from the vector at the head of the record; the buffer holds only what follows it.
        cipher->start(reinterpret_cast<const std::uint8_t*>(bytes.data()), ivLength);
        // Also removes the padding, so the 16 bytes of ciphertext made from "hello" shrink back to
        // 5.
        cipher->finish(buffer);
    } catch (...) {
        std::throw_with_nested(RuntimeException("Failed to decrypt the message"));
    }
    return std::string(buffer.begin(), buffer.end());
}

} // namespace Talvo
