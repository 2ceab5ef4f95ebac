/*
 * Turns a caught C++ exception and the causes nested in it into a heap-allocated chain that
 * managed code reads through C functions. errorFromCurrentException unnests and classifies the
 * exception, the caller reads depth, class and message by level, and talvo_net_error_free ends the
 * chain's life.
 */
#include "Errors.h"

#include <TalvoCommon/Exception.h>

#include <exception>
#include <new>

namespace Talvo::NET {

namespace {

// Handed out when even the chain cannot be built; never freed.
Error outOfMemory{{{ErrorClass::Other, "std::bad_alloc"}}};

} // namespace

// The first matching test wins, so the specific classes must stay ahead of Exception; moved to the
// front, it would claim whatever derives from it.
ErrorClass classify(const std::exception& e) noexcept
{
    if (dynamic_cast<const ArgumentException*>(&e))
        return ErrorClass::Argument;
    if (dynamic_cast<const IOException*>(&e))
        return ErrorClass::IO;
    if (dynamic_cast<const LogicException*>(&e))
        return ErrorClass::Logic;
    if (dynamic_cast<const RuntimeException*>(&e))
        return ErrorClass::Runtime;
    if (dynamic_cast<const Exception*>(&e))
        return ErrorClass::Talvo;
    return ErrorClass::Other;
}

std::vector<ErrorLevel> unnestException(std::exception_ptr e)
{
    std::vector<ErrorLevel> levels;
    // Rethrowing gives access to the object behind the pointer; a null pointer yields an empty
    // list.
    while (e) {
        std::exception_ptr nested;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& current) {
            levels.push_back({classify(current), current.what()});
            // rethrow_if_nested would end the program on a nested_exception that holds none.
            if (const auto* holder = dynamic_cast<const std::nested_exception*>(&current))
                nested = holder->nested_ptr();
        } catch (...) {
            // Nothing sets nested here, so the loop ends after this level.
            levels.push_back({ErrorClass::Other, unresolvedMessage});
        }
        e = nested;
    }
    return levels;
}

// Must run inside a catch handler: elsewhere there is no current exception and the chain would
// have no levels.
Error* errorFromCurrentException() noexcept
{
    try {
        auto error = std::make_unique<Error>();
        error->levels = unnestException(std::current_exception());
        return error.release();
    } catch (...) {
        return &outOfMemory;
    }
}

} // namespace Talvo::NET

using namespace Talvo::NET;

extern "C" {

TALVO_NET_API int talvo_net_error_depth(const Error* error) noexcept { return int(error->levels.size()); }

// The level must lie between 0 and depth - 1, as it indexes the vector directly.
TALVO_NET_API int talvo_net_error_class(const Error* error, int level) noexcept
{
    return int(error->levels[std::size_t(level)].errorClass);
}

// UTF-8, valid until the error is freed.
TALVO_NET_API const char* talvo_net_error_message(const Error* error, int level) noexcept
{
    return error->levels[std::size_t(level)].message.c_str();
}

TALVO_NET_API void talvo_net_error_free(Error* error) noexcept
{
    // The shared fallback has static storage and must not reach delete; null is harmless there.
    if (error != &outOfMemory)
        delete error;
}

} // extern "C"
