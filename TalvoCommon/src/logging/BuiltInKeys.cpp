#include <TalvoCommon/LogEncryption.h>

#include <TalvoCommon/InternalExceptions.h>

// The keys are deployment settings handed in by the build; their texts stay out of every
// message and log record.
#if !defined(TALVO_LOG_KEY_AES128) || !defined(TALVO_LOG_KEY_AES192) || !defined(TALVO_LOG_KEY_AES256)
#error "The build must define the three log keys"
#endif

namespace Talvo::Encryption {

SymmetricKey getHardcodedSymmetricKey(const std::string& cipherDescriptor)
{
    const char* text = nullptr;
    switch (getCipherKeyLength(cipherDescriptor)) {
    case 16:
        text = TALVO_LOG_KEY_AES128;
        break;
    case 24:
        text = TALVO_LOG_KEY_AES192;
        break;
    case 32:
        text = TALVO_LOG_KEY_AES256;
        break;
    default:
        throw ArgumentInvalidException(
            "No hardcoded key is stored for the specified symmetric cipher.", "cipherDescriptor", cipherDescriptor);
    }
    return SymmetricKey(text, Base64Encoding());
}

} // namespace Talvo::Encryption
