#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace Talvo::Projector::Testing {

// Runs call and checks that it throws exactly an E (or a subclass) with exactly this text.
template <class E, class F>
void expectThrowText(F&& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "nothing thrown; expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception " << typeid(e).name() << ": " << e.what();
    }
}

} // namespace Talvo::Projector::Testing
