#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/TextEncoding.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Botan {
class AutoSeeded_RNG;
class Cipher_Mode;
} // namespace Botan

namespace Talvo {

namespace Encryption {

class TALVO_COMMON_API SymmetricKey {
public:
    explicit SymmetricKey(std::vector<std::uint8_t> bytes);
    // The key decoded from its text; a text that does not decode is refused without
    // repeating it, since it is key material.
    SymmetricKey(const std::string& text, const TextEncoding& encoding);

    const std::vector<std::uint8_t>& getBytes() const { return bytes; }
    std::size_t length() const { return bytes.size(); }
    std::string toString(const TextEncoding& encoding) const;

private:
    std::vector<std::uint8_t> bytes;
};

// "[1, 2, 255]": the bytes in decimal.
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, const SymmetricKey& key);

// "AES-192/CBC/PKCS7"
TALVO_COMMON_API const std::string& getDefaultSymmetricCipher();
// AES-128, AES-192 and AES-256, each in CBC mode with PKCS#7 padding.
TALVO_COMMON_API const std::vector<std::string>& getSymmetricCipherList();
TALVO_COMMON_API std::uint64_t getCipherKeyLength(const std::string& cipherDescriptor);
TALVO_COMMON_API SymmetricKey generateSymmetricKey(const std::string& cipherDescriptor);
// The key this installation writes and reads its log files with.
TALVO_COMMON_API SymmetricKey getHardcodedSymmetricKey(const std::string& cipherDescriptor);

} // namespace Encryption

// Encrypts one record as a fresh initialisation vector followed by its ciphertext.
// Keeps cipher state between calls: one thread at a time.
class TALVO_COMMON_API LogEncryptor {
public:
    LogEncryptor();
    explicit LogEncryptor(const std::string& cipherDescriptor);
    LogEncryptor(const std::string& cipherDescriptor, const Encryption::SymmetricKey& key);
    LogEncryptor(const LogEncryptor&) = delete;
    LogEncryptor& operator=(const LogEncryptor&) = delete;
    ~LogEncryptor();

    void setEncryptionKey(const Encryption::SymmetricKey& key);
    const std::unique_ptr<Encryption::SymmetricKey>& getEncryptionKey() const { return key; }
    std::string getCipherDescriptor() const { return cipherDescriptor; }

    std::string encrypt(const std::string& text, const TextEncoding& encoding) const;

private:
    std::unique_ptr<Botan::AutoSeeded_RNG> rng;
    std::string cipherDescriptor;
    std::unique_ptr<Botan::Cipher_Mode> cipher;
    std::unique_ptr<Encryption::SymmetricKey> key;
    // Random bytes drawn from the generator ahead, for the next vectors: one large request
    // costs about what one small one does.
    struct RandomAhead;
    std::unique_ptr<RandomAhead> randomAhead;
};

// The mirror of LogEncryptor. Keeps cipher state between calls: one thread at a time.
class TALVO_COMMON_API LogDecryptor {
public:
    LogDecryptor();
    explicit LogDecryptor(const std::string& cipherDescriptor);
    LogDecryptor(const std::string& cipherDescriptor, const Encryption::SymmetricKey& key);
    LogDecryptor(const LogDecryptor&) = delete;
    LogDecryptor& operator=(const LogDecryptor&) = delete;
    ~LogDecryptor();

    void setDecryptionKey(const Encryption::SymmetricKey& key);
    const std::unique_ptr<Encryption::SymmetricKey>& getDecryptionKey() const { return key; }
    std::string getCipherDescriptor() const { return cipherDescriptor; }

    std::string decrypt(const std::string& text, const TextEncoding& encoding) const;

private:
    std::string cipherDescriptor;
    std::unique_ptr<Botan::Cipher_Mode> cipher;
    std::unique_ptr<Encryption::SymmetricKey> key;
};

} // namespace Talvo
