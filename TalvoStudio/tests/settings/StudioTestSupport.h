#pragma once

// What the settings tests share: one offscreen QApplication named as the program names itself,
// and a fresh settings store per test under a temporary XDG_CONFIG_HOME.

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

namespace TalvoQt::Testing {

class StoreTest : public ::testing::Test {
protected:
    StoreTest();
    ~StoreTest() override;

    // The store's INI file.
    QString storeFile() const;
    // Writes the INI file as a user or a crash would leave it (call before the store exists).
    void writeStoreFile(const std::string& text) const;
    // The store file's "key=value" lines of one INI section, in file order.
    QStringList section(const QString& name) const;

    Talvo::Testing::TemporaryFolder folder;

private:
    Talvo::Testing::ScopedEnvironment configHome;
};

} // namespace TalvoQt::Testing
