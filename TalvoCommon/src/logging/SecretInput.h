#pragma once

namespace Talvo::Detail {

// While one lives on a thread, decoding failures leave the input out of their exception,
// whose text would otherwise reach the log: used when the input is key material.
class SecretInput {
public:
    SecretInput();
    SecretInput(const SecretInput&) = delete;
    SecretInput& operator=(const SecretInput&) = delete;
    ~SecretInput();

    static bool active() noexcept;

private:
    bool previous;
};

} // namespace Talvo::Detail
