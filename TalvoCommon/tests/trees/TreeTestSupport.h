#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>

namespace Talvo::Testing {

// The lowest and largest finite double in "%f" form: 309 digits and six decimals.
inline const std::string maxDoubleText
    = "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045"
      "89535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423"
      "04583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000";

// What an action must throw: the exact class and the exact text.
struct Refusal {
    const std::type_info* type;
    std::string message;
};

template <typename Exception> Refusal refusal(std::string message) { return {&typeid(Exception), std::move(message)}; }

inline void expectRefusal(const std::function<void()>& action, const Refusal& expected)
{
    try {
        action();
        ADD_FAILURE() << "nothing thrown; expected " << expected.type->name() << ": " << expected.message;
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(e).name(), std::string(expected.type->name())) << e.what();
        EXPECT_EQ(e.what(), expected.message);
    }
}

// A fresh folder for one test, removed with everything in it afterwards.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvo-trees-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    const std::filesystem::path& path() const { return folder; }
    std::string file(const std::string& name) const { return (folder / name).string(); }

    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path folder;
};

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
