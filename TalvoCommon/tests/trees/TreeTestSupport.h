#pragma once

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace Talvo::Testing {

// The lowest and largest finite double in "%f" form: 309 digits and six decimals.
inline const std::string maxDoubleText
    = "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045"
      "89535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423"
      "04583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000";

// What an action must throw, as a row of a table: the exact class and the exact text.
struct Refusal {
    std::function<void(const std::function<void()>&)> check;
};

template <typename Exception> Refusal refusal(std::string message)
{
    return {[message](const std::function<void()>& action) { expectThrowExactlyWithText<Exception>(action, message); }};
}

inline void expectRefusal(const std::function<void()>& action, const Refusal& expected) { expected.check(action); }

inline std::string readFile(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& fileName, const std::string& text)
{
    std::ofstream(fileName, std::ios::binary) << text;
}

} // namespace Talvo::Testing
