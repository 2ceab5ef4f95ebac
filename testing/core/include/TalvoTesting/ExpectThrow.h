#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Talvo::Testing {

// The texts of an exception and of its nested causes, outermost first.
inline void collectChain(const std::exception& e, std::vector<std::string>& texts)
{
    texts.push_back(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        collectChain(inner, texts);
    } catch (...) {
        texts.push_back("(not a standard exception)");
    }
}

// Runs `action`, which must throw an Outer (or a class derived from it); returns the texts of
// its chain, outermost first (empty, with a test failure, when it throws nothing or something else).
template <class Outer, class Action> std::vector<std::string> thrownChain(Action&& action)
{
    std::vector<std::string> texts;
    try {
        std::forward<Action>(action)();
        ADD_FAILURE() << "nothing thrown; expected " << typeid(Outer).name();
    } catch (const std::exception& e) {
        if constexpr (std::is_same_v<Outer, std::exception>) {
            collectChain(e, texts);
        } else if (dynamic_cast<const Outer*>(&e) != nullptr) {
            collectChain(e, texts);
        } else {
            ADD_FAILURE() << "unexpected " << typeid(e).name() << ": " << e.what() << "; expected "
                          << typeid(Outer).name();
        }
    } catch (...) {
        ADD_FAILURE() << "something not derived from std::exception thrown; expected " << typeid(Outer).name();
    }
    return texts;
}

// Runs `action`, which must throw an Outer (or a class derived from it) whose own text is
// exactly `message`.
template <class Outer, class Action> void expectThrowWithText(Action&& action, const std::string& message)
{
    const std::vector<std::string> chain = thrownChain<Outer>(std::forward<Action>(action));
    if (!chain.empty()) {
        EXPECT_EQ(chain.front(), message);
    }
}

// The same, where the thrown class must be exactly Outer: a table of refusals that names each class.
template <class Outer, class Action> void expectThrowExactlyWithText(Action&& action, const std::string& message)
{
    try {
        std::forward<Action>(action)();
        ADD_FAILURE() << "nothing thrown; expected " << typeid(Outer).name() << ": " << message;
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(typeid(e).name()), typeid(Outer).name()) << e.what();
        EXPECT_EQ(e.what(), message);
    }
}

} // namespace Talvo::Testing
